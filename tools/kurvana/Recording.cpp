// Recording.cpp: the recording file and the replay's clock.
#include "Recording.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <kurvana/ascii.h>
#include <kurvana/message.h>

namespace kurvana {
namespace cli {
namespace {

// Buffered lines reach the file at least this often, so that a run that is killed loses
// little of its recording.
constexpr std::chrono::milliseconds kFlushEvery{500};

}  // namespace

std::string recordingHeader(const std::vector<std::string>& names) {
  std::string header = "time";
  for (const std::string& n : names) header += "," + n;
  return header + "\n";
}

// The header is flushed at once, so that a file that cannot be written is told before the first
// sample.
std::unique_ptr<Recording> Recording::create(const std::string& path,
                                             const std::vector<std::string>& names,
                                             std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "we");
  if (file == nullptr) {
    error = "cannot create the recording '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  // Owns the file from here on: the error return below closes it through the destructor.
  std::unique_ptr<Recording> r(new Recording(file, path, names));
  const std::string header = recordingHeader(names);
  if (std::fputs(header.c_str(), file) == EOF || std::fflush(file) != 0) {
    error = "cannot write the recording '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  return r;
}

Recording::Recording(std::FILE* file, std::string path, std::vector<std::string> names)
    : m_file(file),
      m_path(std::move(path)),
      m_names(std::move(names)),
      m_flushed(std::chrono::steady_clock::now()) {}

Recording::~Recording() {
  close();
}

// The system clock, because the times are stored in the file; the flush interval and the replay
// use the steady clock, which does not jump when the time is set.
double Recording::now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void Recording::fail(const char* what) {
  Line() << "kurvana: cannot " << what << " the recording '" << m_path
         << "': " << std::strerror(errno) << "; recording stopped";
  m_failed = true;
}

void Recording::add(double seconds, const std::string& values) {
  if (m_file == nullptr || m_failed) return;
  char time[40];
  std::snprintf(time, sizeof time, "%.6f", seconds);
  m_line = time;
  bool inField = false;
  for (char c : values) {
    const bool blank = inAsciiSet(c, kAsciiLineBlanks) || c == ',';
    if (!blank && !inField) m_line += ',';
    if (!blank) m_line += c;
    inField = !blank;
  }
  m_line += '\n';
  if (std::fwrite(m_line.data(), 1, m_line.size(), m_file) != m_line.size()) return fail("write");
  const auto now = std::chrono::steady_clock::now();
  // Looked at just when a line is added: after the last sample, buffered text waits for close().
  if (now - m_flushed >= kFlushEvery) {
    m_flushed = now;
    if (std::fflush(m_file) != 0) fail("write");
  }
}

void Recording::close(const std::vector<std::string>& names) {
  if (m_file == nullptr) return;
  std::FILE* file = m_file;
  // Cleared first, so that a second close() and later add() calls return at once.
  m_file = nullptr;
  // fclose() writes the rest of the buffer and can fail on it; an error told before is not told
  // again.
  if (std::fclose(file) != 0 && !m_failed) fail("write");
  // Without names, as from the destructor, the header stays as create() wrote it.
  if (m_failed || names.empty() || names == m_names) return;
  // Curves that came later: the header names them too, written beside and renamed.
  const std::string part = m_path + ".part";
  std::FILE* in = std::fopen(m_path.c_str(), "re");
  std::FILE* out = in != nullptr ? std::fopen(part.c_str(), "we") : nullptr;
  bool ok = in != nullptr && out != nullptr;
  if (ok) {
    ok = std::fputs(recordingHeader(names).c_str(), out) != EOF;
    int c = 0;
    // Skips the old header up to its line end; what follows is copied byte for byte, so the rows
    // keep the number of fields they were written with.
    while ((c = std::fgetc(in)) != EOF && c != '\n') {
    }  // the old header
    char chunk[1 << 16];
    std::size_t n = 0;
    while (ok && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0)
      ok = std::fwrite(chunk, 1, n, out) == n;
  }
  if (in != nullptr) std::fclose(in);
  // A late write error shows up here, and must be known before the rename replaces the good
  // recording with the copy.
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  if (ok && std::rename(part.c_str(), m_path.c_str()) == 0) return;
  Line() << "kurvana: cannot name the later curves in the header of '" << m_path
         << "': " << std::strerror(errno);
  ::remove(part.c_str());
}

int ReplayClock::waitFor(double seconds) {
  const auto now = std::chrono::steady_clock::now();
  if (!m_started) {
    m_started = true;
    m_first = seconds;
    m_start = now;
    return 0;
  }
  // At speed 2 with a first time of 100, a sample of 103 is due after 1.5 s; if 0.5 s have passed,
  // the result is 1000. A time before the first gives a negative value and thus no wait.
  const double due = (seconds - m_first) / m_speed;
  const double elapsed = std::chrono::duration<double>(now - m_start).count();
  if (due <= elapsed) return 0;
  // Rounded up, so that the wait does not end early. The cap of an hour keeps the number within an
  // int; for a longer gap the caller has to ask again after waiting.
  return static_cast<int>(std::ceil(std::min(due - elapsed, 3600.0) * 1000.0));
}

// "1.5, 2 3" gives 1.5 and "2 3"; separators inside the rest are left as they are. On false,
// `seconds` may have been overwritten while `values` is untouched.
bool splitRecorded(const std::string& line, double& seconds, std::string& values) {
  std::size_t begin = 0;
  while (begin < line.size() && inAsciiSet(line[begin], kAsciiLineBlanks)) ++begin;
  std::size_t end = begin;
  while (end < line.size() && !inAsciiSet(line[end], kAsciiLineBlanks) && line[end] != ',') ++end;
  const std::string first = line.substr(begin, end - begin);
  char* stop = nullptr;
  errno = 0;
  seconds = std::strtod(first.c_str(), &stop);
  // The whole field must be a number: "time" and "12x" fail on `stop`, an out-of-range value on
  // errno, and "nan" or "inf" on isfinite().
  if (first.empty() || stop != first.c_str() + first.size() || errno != 0 ||
      !std::isfinite(seconds))
    return false;
  std::size_t rest = end;
  while (rest < line.size() && (inAsciiSet(line[rest], kAsciiLineBlanks) || line[rest] == ','))
    ++rest;
  values = line.substr(rest);
  return true;
}

}  // namespace cli
}  // namespace kurvana
