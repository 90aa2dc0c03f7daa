// PlotChannels.cpp: the input hand-over as a host channel, and the shared start check.
#include "PlotChannels.h"

#include <kurvana/message.h>

namespace kurvana {
namespace cli {
namespace {

class FeedChannel : public rtcd::Channel {
 public:
  explicit FeedChannel(InputFeed& feed) : m_feed(feed) {}
  bool start(RTC::Manager& manager) override {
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

}  // namespace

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
