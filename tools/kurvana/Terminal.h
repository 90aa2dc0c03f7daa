// Terminal.h: the running plot steered while it runs: paused and resumed, its history reset
// (by the keys of the terminal, or by --monotonic when x jumps back), and ended with q.
//
// How: Kurvana's parameters are changed as `rtcd --script`'s set does. A pause takes the
// periodic command away (the data files are still rewritten, a recording still written);
// a reset switches the history to snapshots for a few cycles, which empties it, and back.
//
// Gotchas:
// - The terminal is put out of line mode (no echo, one key at a time) only while the plot
//   runs and only when the standard input is a terminal that is not the data; its mode is
//   restored when the channel stops, which every end of the host passes through (Ctrl-C,
//   SIGTERM and SIGHUP too: the host turns them into a shutdown), and by the destructor;
//   a process cut off by a second signal restores it just before it exits.
// - Ctrl-C still signals: the terminal keeps ISIG.
#pragma once

#include <termios.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <kurvana/wake_pipe.h>
#include <rtm/Properties.h>

#include "Host.h"

namespace kurvana {
namespace cli {

/// Pauses and resets the plot of a running host. Thread-safe.
class PlotControl {
 public:
  /// The plot's values of the parameters changed, as `config` (the generated configuration)
  /// gives them.
  explicit PlotControl(const RTC::Properties& config);
  PlotControl(const PlotControl&) = delete;
  PlotControl& operator=(const PlotControl&) = delete;

  /// The host whose Kurvana instance is steered; before that, every call does nothing.
  void attach(RTC::Manager& manager);
  /// Pauses or resumes the redraws. @return true when paused now.
  bool togglePause();
  /// Empties the history of every data port and waits until the plot has taken it, a few of
  /// its cycles; `wake_fd` (-1: none) readable cuts the wait short. False when the plot has
  /// no history or is not attached.
  bool resetHistory(int wake_fd);

 private:
  bool set(const char* parameter, const std::string& value);

  std::mutex m_mutex;
  RTC::Manager* m_manager = nullptr;
  std::string m_command;  // the periodic command as configured
  std::string m_history;  // pHistory as configured ("" for none)
  std::string m_emptied;  // pHistory that empties each port's history ("1x:1x")
  int m_cycleMs = 50;
  bool m_paused = false;
};

/// A channel that takes keys from the standard input while the host runs: space pauses and
/// resumes, r resets the history, q ends the host. Does nothing when the standard input is
/// not a terminal or `stdin_is_data`. One line at start names the keys.
std::unique_ptr<rtcd::Channel> makeTerminalChannel(PlotControl& control, bool stdin_is_data);

/// A channel that attaches `control` to the host when it starts (for --monotonic, without keys).
std::unique_ptr<rtcd::Channel> makeControlChannel(PlotControl& control);

}  // namespace cli
}  // namespace kurvana
