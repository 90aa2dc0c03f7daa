// Terminal.cpp: pausing and resetting the plot, and the keys that do it.
#include "Terminal.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include <kurvana/component/names.h>
#include <kurvana/fd.h>
#include <kurvana/message.h>

#include "PlotChannels.h"
#include "PlotConfig.h"

namespace kurvana {
namespace cli {
namespace {

// Steers the running plot by changing the configuration parameters of its component, and reads the
// keys that ask for it. PlotControl keeps the configured values, so that a pause or a reset can
// put them back, and does nothing until a channel's start() has attached the manager. One channel
// just attaches; the other also switches the terminal to single keys and runs a thread that turns
// them into PlotControl calls. Its stop() wakes and joins that thread before it restores the
// terminal.
std::string kurvanaKey(const char* parameter) {
  return std::string(viewer::kConfigPrefix) + parameter;
}

// The terminal's mode before the keys changed it, for a process cut off by a second signal
// (which passes by no destructor): a plain copy, read by an async-signal-safe call.
termios g_savedMode{};

void restoreSavedMode() {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedMode);
}

// Waits `ms` or until `wake_fd` is readable; false when woken.
bool pause(int ms, int wake_fd) {
  pollfd fd{wake_fd, POLLIN, 0};
  // Without a descriptor poll() watches nothing and is a plain sleep. The wake pipe is not read
  // here, so it stays readable and ends the key loop too.
  const int n = retryOnEintr([&] { return ::poll(&fd, wake_fd >= 0 ? 1 : 0, ms); });
  return n <= 0;
}

}  // namespace

PlotControl::PlotControl(const RTC::Properties& config)
    : m_command(config.getProperty(kurvanaKey(viewer::kPeriodicExecCommand))),
      m_history(config.getProperty(kurvanaKey(viewer::kHistory))) {
  // One "1x" for each colon-separated entry: "100:50" gives "1x:1x". Without a history m_emptied
  // stays empty, and resetHistory() refuses.
  for (std::size_t at = 0; !m_history.empty();) {
    m_emptied += "1x";
    at = m_history.find(':', at);
    if (at == std::string::npos) break;
    m_emptied += ':';
    ++at;
  }
  const double rate =
      std::strtod(config.getProperty("exec_cx.periodic.rate", "20").c_str(), nullptr);
  // Three cycles: the change is taken before a cycle, and the one after it has written.
  if (rate > 0.0) m_cycleMs = std::clamp(static_cast<int>(3000.0 / rate), 30, 3000);
}

void PlotControl::attach(RTC::Manager& manager) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_manager = &manager;
}

// The caller holds m_mutex. The component is looked up on each call, so one that is not there
// gives false instead of a stale pointer.
bool PlotControl::set(const char* parameter, const std::string& value) {
  if (m_manager == nullptr) return false;
  RTC::RTObject_impl* plotter = m_manager->getComponent(kPlotterInstance);
  return plotter != nullptr && plotter->getConfigAdmin().setParameter(parameter, value);
}

bool PlotControl::togglePause() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_manager == nullptr) return false;
  m_paused = !m_paused;
  set(viewer::kPeriodicExecCommand, m_paused ? "*" : m_command);
  return m_paused;
}

// The order matters: drawing off, history emptied, a wait for the plot to take it, then history
// and drawing back. The mutex is held throughout, waits included, so a togglePause() from another
// thread cannot put the command back midway.
bool PlotControl::resetHistory(int wake_fd) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_manager == nullptr || m_history.empty()) return false;
  // No frame of the snapshots in between: the plot would read them as a series.
  if (!m_paused) set(viewer::kPeriodicExecCommand, "*");
  set(viewer::kHistory, m_emptied);
  const bool waited = pause(m_cycleMs, wake_fd);
  set(viewer::kHistory, m_history);
  // A plot that was paused before stays paused.
  if (!m_paused) set(viewer::kPeriodicExecCommand, m_command);
  // When the first wait is cut short the second is skipped, but the configured values are back in
  // either case.
  return waited && pause(m_cycleMs, wake_fd);
}

namespace {

class ControlChannel : public rtcd::Channel {
 public:
  explicit ControlChannel(PlotControl& control) : m_control(control) {}
  bool start(RTC::Manager& manager) override {
    m_control.attach(manager);
    return true;
  }
  void stop() override {}

 private:
  PlotControl& m_control;
};

class TerminalChannel : public rtcd::Channel {
 public:
  TerminalChannel(PlotControl& control, bool stdin_is_data)
      : m_control(control), m_enabled(!stdin_is_data && ::isatty(STDIN_FILENO) == 1) {}
  ~TerminalChannel() override { stop(); }

  bool start(RTC::Manager& manager) override {
    // Attached even when no keys will be read, so that other users of the control can steer the
    // plot.
    m_control.attach(manager);
    // Keys are an extra: without a terminal or a wake pipe the channel still counts as started.
    if (!m_enabled || !m_wake.valid() || ::tcgetattr(STDIN_FILENO, &m_saved) != 0) return true;
    termios keys = m_saved;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // With VMIN 1 and VTIME 0 a read returns as soon as one key is there, and waits without limit
    // until then.
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    // Mode saved first, hook set second, terminal changed last: from the moment the mode differs,
    // a forced exit can put it back.
    g_savedMode = m_saved;
    rtcd::SignalRouter::setForcedExitHook(&restoreSavedMode);
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0) {
      rtcd::SignalRouter::setForcedExitHook(nullptr);
      return true;
    }
    // Set before the thread is started, as restore() in the handler below does nothing without it.
    m_raw = true;
    try {
      m_thread = std::thread([this, &manager] { run(manager); });
    } catch (const std::system_error&) {
      restore();
      return true;  // the plot runs on without keys
    }
    writeLine("kurvana: keys: space pauses and resumes the plot, r resets its history, q quits");
    return true;
  }

  void stop() override {
    if (m_thread.joinable()) {
      // Ends the poll() in run() and also the waits of a reset in progress, which watch the same
      // pipe; the join would otherwise last until they are over.
      m_wake.signal();
      m_thread.join();
    }
    restore();
  }

 private:
  void restore() {
    if (!m_raw) return;
    rtcd::SignalRouter::setForcedExitHook(nullptr);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
    m_raw = false;
  }

  void run(RTC::Manager& manager) {
    for (;;) {
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {m_wake.fd(), POLLIN, 0}};
      // The wake pipe is looked at before the key, so a stop wins over a key pressed at the same
      // time.
      if (retryOnEintr([&] { return ::poll(fds, 2, -1); }) < 0 || fds[1].revents != 0) return;
      char key = 0;
      // End of input or a read error ends just this thread; the terminal's mode is put back by
      // stop().
      if (retryOnEintr([&] { return ::read(STDIN_FILENO, &key, 1); }) != 1) return;
      switch (key) {
        case ' ':
          writeLine(m_control.togglePause() ? "kurvana: paused (space resumes; data is still taken)"
                                            : "kurvana: resumed");
          break;
        case 'r':
        case 'R':
          if (m_control.resetHistory(m_wake.fd()))
            writeLine("kurvana: history reset");
          else
            writeLine("kurvana: nothing to reset (the plot keeps no history)");
          break;
        case 'q':
        case 'Q':
          writeLine("kurvana: quit");
          manager.terminate();
          // The thread cannot join itself; it leaves, and stop() joins it.
          return;
        default:
          break;
      }
    }
  }

  PlotControl& m_control;
  const bool m_enabled;
  WakePipe m_wake;
  termios m_saved{};
  bool m_raw = false;
  std::thread m_thread;
};

}  // namespace

// The channel keeps a reference to `control`, which has to outlive it.
std::unique_ptr<rtcd::Channel> makeTerminalChannel(PlotControl& control, bool stdin_is_data) {
  return std::make_unique<TerminalChannel>(control, stdin_is_data);
}

std::unique_ptr<rtcd::Channel> makeControlChannel(PlotControl& control) {
  return std::make_unique<ControlChannel>(control);
}

}  // namespace cli
}  // namespace kurvana
