// line_input.h: lines from a file, a named pipe or the standard input, read without ever
// blocking where nobody can stop it.
//
// Gotchas:
// - A named pipe is opened non-blocking (a blocking open waits for a writer and cannot be
//   interrupted), then switched back to blocking reads; poll() on it reports nothing until
//   a writer has come, and a hang-up once the last writer has gone. That is not the end:
//   the pipe is opened anew (kurvana::reopenFifo) and the next writer is waited for, as
//   `tail -F` does, so `seq 1 10 > FIFO` may run again and again. A named pipe never ends.
// - The standard input is borrowed: never closed, and its flags are never changed, since
//   the descriptor is shared with the shell that started the process.
// - Every read follows a poll() that also watches a wake-up descriptor (the read end of a
//   kurvana::WakePipe), so a reader blocked on a silent pipe stops as soon as it is woken.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <kurvana/fd.h>

namespace kurvana {
namespace lines {

/// One source of lines. Not thread-safe: one thread at a time reads from it.
class LineInput {
 public:
  /// Longest line taken; a longer one is skipped as a whole and reported as TooLong.
  static constexpr std::size_t kMaxLine = 1 << 20;

  /// Open `path` for reading, "-" meaning the standard input. Null with `error` set (the
  /// reason, e.g. "cannot open 'x': No such file or directory") when that fails.
  static std::unique_ptr<LineInput> open(const std::string& path, std::string& error);
  LineInput(const LineInput&) = delete;
  LineInput& operator=(const LineInput&) = delete;

  enum class Status {
    Line,     ///< `line` holds the next line, without its line end
    TooLong,  ///< a line longer than kMaxLine was skipped
    End,      ///< no more input (also on every later call); never for a named pipe
    Error,    ///< reading failed; `line` holds the reason; no more input afterwards
    Woken,    ///< `wake_fd` became readable first; nothing was consumed
  };

  /// The next line, waiting for it if need be (without a busy loop) until input arrives,
  /// the input ends, or `wake_fd` (-1: none) becomes readable.
  Status next(std::string& line, int wake_fd);
  /// True when next() would return without waiting: a whole line is read already, or the
  /// input has ended. A caller that gathers lines passes them on before it waits.
  bool ready() const noexcept;
  /// Lines handed out so far (TooLong ones included): the number of the last line.
  std::uint64_t lineNumber() const { return m_lines; }
  /// "standard input" or the path in quotes, for messages.
  const std::string& description() const { return m_description; }
  /// True once End or Error was returned.
  bool finished() const { return m_finished; }

 private:
  /// Reads the borrowed descriptor `fd` (the standard input), which stays open.
  LineInput(int fd, std::string description);
  /// Reads the descriptor `owned` holds (a file or a named pipe), closed with this input.
  LineInput(kurvana::UniqueFd owned, std::string description);
  /// Read what is there into the buffer; false at the end of input or on an error.
  bool fill(int wake_fd, Status& stop, std::string& reason);
  /// The last writer of the named pipe has gone: its unterminated last line ends here, and
  /// the pipe is opened anew for the next writer. False (`reason` set) when that fails.
  bool awaitNextWriter(std::string& reason);

  kurvana::UniqueFd m_owner;  // empty for a borrowed descriptor
  int m_fd;
  std::string m_description;
  std::string m_fifoPath;  // the path of a named pipe (opened anew for each writer); else empty
  std::string m_buffer;    // bytes read but not handed out, from m_start on
  std::size_t m_start = 0;
  std::size_t m_scanned = 0;  // bytes after m_start known to hold no line end
  bool m_discarding = false;  // inside an over-long line, dropping bytes to its end
  bool m_eof = false;
  bool m_finished = false;
  std::uint64_t m_lines = 0;
};

}  // namespace lines
}  // namespace kurvana
