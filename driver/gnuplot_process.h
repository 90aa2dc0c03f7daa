// gnuplot_process.h: the gnuplot child process and the pipe to its standard input.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace kurvana::driver::detail {

/// One gnuplot child and the non-blocking pipe that feeds it command lines (see the Gotchas of
/// gnuplot_driver.h: no shell, close-on-exec, SIGPIPE, leading blank, bounded writes and stop).
/// Failures are reported in the words of the Gnuplot operation that the caller used.
/// Never copied or moved: it owns a child process.
class GnuplotProcess {
 public:
  GnuplotProcess() = default;
  /// Stops a running child (stop()).
  ~GnuplotProcess() { stop(); }

  GnuplotProcess(const GnuplotProcess&) = delete;
  GnuplotProcess& operator=(const GnuplotProcess&) = delete;

  /// True from a successful start() until stop().
  bool isOpen() const noexcept { return m_pipe != nullptr; }

  /// Starts gnuplot with the words of `option` (split at runs of blanks, tabs and line feeds)
  /// as its arguments and sends `firstLine` as its first command line. Must not be open.
  /// @return true started; false with "Error in Gnuplot::initialize(): Cannot open gnuplot"
  ///         when the words, the pipe or the child could not be had (no child is left then).
  bool start(const std::string& option, const std::string& firstLine);

  /// Sends the lines of `text` with the bounded wait; messages as Gnuplot::sendCommand().
  /// Must be open.
  void send(const std::string& text);

  /// Closes the pipe after one more bounded wait for what is pending, then waits (bounded) for
  /// the child to exit, stops it with SIGTERM, then SIGKILL, if it does not, and reaps it.
  /// Harmless when closed.
  void stop() noexcept;

  void setExitWait(std::chrono::milliseconds wait) noexcept { m_exitWait = wait; }
  void setSendWait(std::chrono::milliseconds wait) noexcept { m_sendWait = wait; }

 private:
  /// Appends `line` as it goes to gnuplot (leading blank, datablock rules) to `out`.
  void appendLine(std::string& out, const char* line, std::size_t length);
  /// Writes m_pending, waiting at most `wait` for room; true once all of it went out (or
  /// gnuplot has ended), false with the rest still pending.
  bool drain(std::chrono::milliseconds wait);
  /// The send wait, or none for a gnuplot that already ignored a whole one.
  std::chrono::milliseconds currentWait() const noexcept;
  void reapChild() noexcept;

  /// Buffered stream on the write end of the pipe to gnuplot; null while closed.
  std::FILE* m_pipe = nullptr;
  /// The running gnuplot, or -1.
  pid_t m_child = -1;
  /// While inside a datablock: the word that ends it; empty otherwise.
  std::string m_datablockEnd;
  /// Bytes for gnuplot not yet taken by the pipe.
  std::string m_pending;
  /// gnuplot ignored its input for a whole send wait; cleared once it reads again.
  bool m_stalled = false;
  /// How long stop() waits for gnuplot to exit by itself.
  std::chrono::milliseconds m_exitWait{3000};
  /// How long send() waits for room in a full pipe, counted from the last progress.
  std::chrono::milliseconds m_sendWait{1000};
};

}  // namespace kurvana::driver::detail
