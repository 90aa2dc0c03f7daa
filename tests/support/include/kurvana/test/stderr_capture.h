// stderr_capture.h: the one capture of the standard error stream in the tests, a pipe put in
// place of descriptor 2, so that lines of every thread, of loaded modules and of children that
// inherit it are caught, and compared as whole lines.
#pragma once

#include <kurvana/noncopyable.h>
#include <kurvana/fd.h>
#include <kurvana/wake_pipe.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kurvana {
namespace test {

/// While alive, whatever is written to descriptor 2 goes into a pipe that a thread of its own
/// drains, so that no writer ever blocks on it. Readers see every byte whose write finished
/// before they asked. When the running test has failed, the destructor echoes the end of what it
/// caught to the real stderr.
///
/// Children started meanwhile inherit the pipe: end them before the capture goes, or their next
/// write to stderr meets a pipe without a reader.
class StderrCapture : private kurvana::NonCopyable {
 public:
  /// What std::cerr does while the capture runs.
  enum class Cerr {
    /// Writes through to descriptor 2 at once, as it always does.
    PassThrough,
    /// Keeps what is written (in a fixed buffer that never allocates) until the code under test
    /// flushes (std::endl, std::flush); flushed() then tells whether it did. For tests of one
    /// thread only: std::cerr is not safe to share meanwhile.
    HoldUntilFlush,
  };

  /// Starts capturing. Throws std::runtime_error when the pipe or the thread cannot be made.
  explicit StderrCapture(Cerr cerr = Cerr::PassThrough);
  ~StderrCapture();

  /// Everything that reached descriptor 2 so far.
  std::string text();
  /// The lines of text(), without line ends.
  std::vector<std::string> lines();
  /// What reached descriptor 2 since the previous take (or the start).
  std::string takeText();
  /// The lines of takeText().
  std::vector<std::string> take();
  /// With Cerr::HoldUntilFlush: true when nothing written to std::cerr waits for a flush.
  bool flushed() const;

  /// Sends descriptor 2 (and std::cerr) back where they went before; once, the destructor does
  /// it too. What was caught stays readable.
  void restore();

 private:
  class HeldCerr;

  void drainLocked();
  void readerLoop();

  std::unique_ptr<HeldCerr> m_cerr;
  UniqueFd m_saved;  // where descriptor 2 went before
  UniqueFd m_read;   // the pipe's read end (non-blocking)
  WakePipe m_stop;
  std::mutex m_mutex;
  std::string m_text;
  std::size_t m_taken = 0;
  bool m_ended = false;  // no writer holds the pipe any more
  std::thread m_reader;
};

/// While alive, descriptor 2 goes to /dev/null: for benchmarks, where a capture's thread and
/// memory would be measured too and what is written is of no interest.
class QuietStderr : private kurvana::NonCopyable {
 public:
  QuietStderr();
  ~QuietStderr();

 private:
  UniqueFd m_saved;  // where descriptor 2 went before
};

}  // namespace test
}  // namespace kurvana
