// Recording.h: --record FILE, every sample a plot received with the time it came, as CSV
// under a header of the curves' names; and the pace of --replay, which plays such a file
// back.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kurvana {
namespace cli {

/// The recording file. Not thread-safe: the one thread that hands the samples on writes it.
class Recording {
 public:
  /// Creates (or truncates) `path` and writes the header "time,NAME,...". Null with `error`
  /// set to one phrase when that fails.
  static std::unique_ptr<Recording> create(const std::string& path,
                                           const std::vector<std::string>& names,
                                           std::string& error);
  /// close().
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  /// One sample: its values (numbers as the line gave them, separated by blanks) at `seconds`
  /// since the epoch. A write error is told once, and the recording ends there.
  void add(double seconds, const std::string& values);
  /// The time now, in seconds since the epoch.
  static double now();
  /// Writes what is buffered; when `names` differ from the header's (curves made by --dataid
  /// after the start), the file is written anew under a header of `names`. Idempotent.
  void close(const std::vector<std::string>& names = {});

 private:
  Recording(std::FILE* file, std::string path, std::vector<std::string> names);
  void fail(const char* what);

  std::FILE* m_file;
  std::string m_path;
  std::vector<std::string> m_names;
  std::string m_line;
  std::chrono::steady_clock::time_point m_flushed;
  bool m_failed = false;
};

/// The header of a recording: "time,NAME,..." .
std::string recordingHeader(const std::vector<std::string>& names);

/// The pace of a replay: each recorded time is due `(time - first) / speed` after the first
/// sample was played.
class ReplayClock {
 public:
  explicit ReplayClock(double speed) : m_speed(speed) {}
  /// Milliseconds to wait before the sample recorded at `seconds` is due (0 when it is).
  int waitFor(double seconds);

 private:
  double m_speed;
  bool m_started = false;
  double m_first = 0.0;
  std::chrono::steady_clock::time_point m_start;
};

/// Splits a recorded line into its time (the first field) and the rest (`values`, the
/// fields separated by blanks). False when the first field is no number.
bool splitRecorded(const std::string& line, double& seconds, std::string& values);

}  // namespace cli
}  // namespace kurvana
