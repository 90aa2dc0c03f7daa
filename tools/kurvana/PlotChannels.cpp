// PlotChannels.cpp: the input hand-over as a host channel, and the shared start check.
#include "PlotChannels.h"

#include <condition_variable>
#include <system_error>
#include <mutex>
#include <thread>

#include <kurvana/message.h>
#include <rtm/ExecutionContext.h>

namespace kurvana {
namespace cli {
namespace {

// Two host channels act between the host's start and stop calls. One starts and stops an input
// feed that it only refers to, once both the plotter and the line source are active. The other
// raises the plotter's cycle rate for a while and restores it from a thread of its own, reporting
// success even when it can do nothing.
class FeedChannel : public rtcd::Channel {
 public:
  explicit FeedChannel(InputFeed& feed) : m_feed(feed) {}
  bool start(RTC::Manager& manager) override {
    // The `||` stops at the first inactive component, so at most one line is printed.
    if (!requireActive(manager, kPlotterInstance) || !requireActive(manager, kLineSourceInstance))
      return false;
    std::string error;
    if (!m_feed.start(error)) {
      Line() << "kurvana: " << error;
      return false;
    }
    return true;
  }
  void stop() override { m_feed.stop(); }

 private:
  InputFeed& m_feed;
};

class FirstFrameChannel : public rtcd::Channel {
 public:
  FirstFrameChannel(double fastRate, std::chrono::milliseconds fastTime)
      : m_fastRate(fastRate), m_fastTime(fastTime) {}
  // Destroying a std::thread that is still joinable would end the program; after an earlier stop()
  // this finds nothing to join.
  ~FirstFrameChannel() override { stop(); }

  bool start(RTC::Manager& manager) override {
    RTC::RTObject_impl* plotter = manager.getComponent(kPlotterInstance);
    m_context = plotter != nullptr ? plotter->getExecutionContext(0) : nullptr;
    if (m_context == nullptr) return true;
    m_ownRate = m_context->get_rate();
    // With a fast rate of 50, an own rate of 10 is raised, while 60 stays as it is and no thread
    // starts.
    if (m_ownRate >= m_fastRate) return true;
    m_context->set_rate(m_fastRate);
    try {
      m_thread = std::thread([this] { settle(); });
    } catch (const std::system_error&) {
      m_context->set_rate(m_ownRate);  // no first frame sooner, but no faster frames either
    }
    return true;
  }

  void stop() override {
    {
      // Setting the flag under the mutex keeps settle() from missing the wake-up between its test
      // and its sleep.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopped = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  void settle() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Ends when the time is up or on stop(), whichever comes first; both ways lead to the rate
    // being restored.
    m_wake.wait_for(lock, m_fastTime, [this] { return m_stopped; });
    m_context->set_rate(m_ownRate);
  }

  const double m_fastRate;
  const std::chrono::milliseconds m_fastTime;
  RTC::ExecutionContextBase* m_context = nullptr;
  double m_ownRate = 0.0;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stopped = false;
  std::thread m_thread;
};

}  // namespace

std::unique_ptr<rtcd::Channel> makeFirstFrameChannel(double fastRate,
                                                     std::chrono::milliseconds fastTime) {
  return std::make_unique<FirstFrameChannel>(fastRate, fastTime);
}

bool requireActive(RTC::Manager& manager, const std::string& instance) {
  if (manager.getComponentState(instance) == RTC::ACTIVE_STATE) return true;
  Line() << "kurvana: the plot could not start: " << instance
         << " is not active (the lines above say why)";
  return false;
}

std::unique_ptr<rtcd::Channel> makeFeedChannel(InputFeed& feed) {
  return std::make_unique<FeedChannel>(feed);
}

}  // namespace cli
}  // namespace kurvana
