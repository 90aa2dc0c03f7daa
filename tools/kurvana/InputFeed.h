// InputFeed.h: the input of `kurvana plot -` (or of a file or a named pipe), read by this
// program first and handed on to the LineSource component through a pipe.
//
// Why a hand-over: the configuration needs the number of columns and their names before the
// plot starts, so the first line must be read here; lines cannot be put back into a pipe,
// so every line (the first ones too) goes on through a pipe of our own that LineSource reads.
//
// Gotchas:
// - LineSource opens the pipe by the path /dev/fd/N (Linux), which gives it an open file of
//   its own on the same pipe; ours stays open until the feed is destroyed, so LineSource
//   never sees an end of input, also not while the host shuts down after stop(). The end
//   of the real input is told here, in one line.
// - A header line goes on as a comment ("#" + the line) and an over-long line as an empty
//   one, so that LineSource counts lines as the input has them: its messages ("line 7: ...")
//   name the input's own line numbers.
// - The pipe is non-blocking on our side: a writer waiting for room (LineSource reads at
//   its own pace) is woken by stop() like a reader waiting for input.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <kurvana/fd.h>
#include <kurvana/lines/line_input.h>
#include <kurvana/wake_pipe.h>

namespace kurvana {
namespace cli {

/// Call first in main, before anything opens a descriptor: when the standard input is closed,
/// remembers that (InputFeed::open("-") then fails) and puts /dev/null on number 0, so that no
/// descriptor made later is taken for the standard input.
void holdClosedStandardInput();

/// One input being read and handed on. Not copyable. readHead() and start() are called on
/// one thread; the forwarding runs on a thread of its own until stop() or the destructor.
class InputFeed {
 public:
  /// Opens `source` ("-": the standard input, which is borrowed and never closed) and the
  /// pipe. Null with `error` set to one phrase ("cannot open 'x': No such file or
  /// directory") when that fails.
  static std::unique_ptr<InputFeed> open(const std::string& source, std::string& error);
  /// stop(), then closes the pipe.
  ~InputFeed();
  InputFeed(const InputFeed&) = delete;
  InputFeed& operator=(const InputFeed&) = delete;

  /// Reads up to the first line that is neither blank nor a '#' comment, waiting for it as
  /// long as it takes. A line of numbers gives the names "1", "2", ... (one per number); any
  /// other line is a header: its words, separated by blanks and/or commas, are the names
  /// (double quotes around a word are dropped). The lines read are kept for the hand-over.
  /// @return false with `error` set when the input ends before such a line, or cannot be
  ///         read.
  bool readHead(std::vector<std::string>& names, std::string& error);
  /// The path LineSource reads the lines from ("/dev/fd/N").
  std::string outlet() const;
  /// The input for legends: "standard input" or the path as given.
  const std::string& legend() const { return m_legend; }

  /// For a run that reads the input itself instead of handing it on (--output, --dump): the
  /// lines readHead() kept, as they would be handed on, and the input for the rest.
  const std::vector<std::string>& head() const { return m_head; }
  lines::LineInput& input() { return *m_input; }

  /// From start() on, the first line with more numbers than `columns` (the curves the plot
  /// draws) is said once: "kurvana: line N has M numbers, more than the K of the first line;
  /// only the first K are plotted". 0 (the default): not looked at.
  void reportColumnsBeyond(std::size_t columns) { m_columns = columns; }

  /// From start() on, says once when more samples arrive within `window` (a time window's
  /// length) than a history keeps (kHistoryMaxSamples, or about kHistoryMaxBytes of text): the
  /// plot then shows less than the window. 0 (the default): not looked at.
  void reportWindowCap(std::chrono::nanoseconds window) { m_capWindow = window; }

  /// Starts the hand-over on a thread: the lines readHead() kept, then each line as it
  /// comes. At the end of the input one line "kurvana: end of input after N lines of
  /// SOURCE" is written (a read error: "kurvana: REASON; reading stopped"), and the pipe
  /// stays open. @return false with `error` set when the thread cannot start.
  bool start(std::string& error);
  /// Ends the hand-over thread promptly, also while it waits for input or for room in the
  /// pipe, and joins it. Idempotent.
  void stop();

 private:
  InputFeed(std::unique_ptr<lines::LineInput> input, Pipe pipe, std::string legend);
  void run();
  void reportTooLong() const;
  void checkColumns(const std::string& line);
  void checkWindowCap(std::size_t lineBytes);
  /// Writes `data` into the pipe, waiting for room; false when stopped (or the pipe broke).
  bool send(const std::string& data);

  std::unique_ptr<lines::LineInput> m_input;
  Pipe m_pipe;
  std::string m_legend;
  std::vector<std::string> m_head;  // lines read by readHead(), each with its line end
  std::size_t m_columns = 0;        // see reportColumnsBeyond(); 0 once said
  std::vector<double> m_values;     // checkColumns()'s numbers
  // checkWindowCap(): the window, 0 once said, and the arrivals of its last kCapSlots parts.
  std::chrono::nanoseconds m_capWindow{0};
  static constexpr std::size_t kCapSlots = 64;
  struct CapSlot {
    std::int64_t part = -1;  // the part of time it counts, in window / kCapSlots
    std::size_t samples = 0;
    std::size_t bytes = 0;
  };
  CapSlot m_capSlots[kCapSlots];
  WakePipe m_wake;
  std::thread m_thread;
};

}  // namespace cli
}  // namespace kurvana
