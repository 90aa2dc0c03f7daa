// OneShot.cpp: reading a whole input and drawing it once.
#include "OneShot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <kurvana/fd.h>
#include <kurvana/lines/line_parser.h>
#include <kurvana/message.h>
#include <kurvana/sigpipe.h>

extern char** environ;

namespace kurvana {
namespace cli {
namespace {

// The data block the script holds; gnuplot's own name for it.
const char kBlock[] = "$kurvana";

// The shortest text that reads back as the same double, as the live data files hold it;
// whole numbers in plain digits (1700000000, not 1.7e+09).
std::string numberText(double value) {
  if (value == std::floor(value) && std::fabs(value) < 1e15)
    return std::to_string(static_cast<long long>(value));
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string timeText(double seconds) {
  char text[40];
  std::snprintf(text, sizeof text, "%.6f", seconds);
  return text;
}

// The window's length: a count of samples (count > 0) or a time in seconds.
void readWindow(const std::string& history, std::size_t& count, double& seconds) {
  count = 0;
  seconds = 0.0;
  if (history.size() > 2 && history.compare(history.size() - 2, 2, "ms") == 0) {
    seconds = std::strtod(history.c_str(), nullptr) / 1000.0;
  } else if (!history.empty() && history.back() == 's') {
    seconds = std::strtod(history.c_str(), nullptr);
  } else {
    count = static_cast<std::size_t>(std::strtoull(history.c_str(), nullptr, 10));
  }
}

// The samples of the input, with their times: the lines readHead() kept, then the rest.
// Malformed lines are told and skipped as LineSource does. False (`error` set) on a read error.
bool readSamples(InputFeed& feed, std::vector<TimedSample>& out, std::string& error) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  bool first = true;
  Clock::time_point origin;
  std::uint64_t number = 0;
  const auto take = [&](const std::string& line) {
    ++number;
    std::vector<double> values;
    std::string why;
    switch (lines::parseLine(line, RTC::SampleKind::DoubleSeq, values, why)) {
      case lines::LineKind::Sample: {
        const Clock::time_point now = first ? start : Clock::now();
        if (first) origin = now;
        first = false;
        out.push_back(
            TimedSample{std::chrono::duration<double>(now - origin).count(), std::move(values)});
        break;
      }
      case lines::LineKind::Malformed:
        Line() << "kurvana: line " << number << ": " << why << ", line skipped";
        break;
      case lines::LineKind::Skip:
        break;
    }
  };
  for (const std::string& kept : feed.head()) take(kept.substr(0, kept.size() - 1));
  for (;;) {
    std::string line;
    switch (feed.input().next(line, -1)) {
      case lines::LineInput::Status::Line:
        take(line);
        continue;
      case lines::LineInput::Status::TooLong:
        ++number;
        Line() << "kurvana: line " << number << ": longer than " << lines::LineInput::kMaxLine
               << " characters, line skipped";
        continue;
      case lines::LineInput::Status::End:
        return true;
      case lines::LineInput::Status::Error:
        error = line;
        return false;
      case lines::LineInput::Status::Woken:
        continue;
    }
  }
}

// Runs gnuplot with `script` on its standard input and waits for it. 0, or 1 with one line.
int runGnuplot(const std::string& script) {
  Pipe pipe;
  if (const int err = makePipe(pipe, O_CLOEXEC); err != 0) {
    Line() << "kurvana: cannot create a pipe to gnuplot: " << std::strerror(err);
    return 1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe.read.get(), STDIN_FILENO);
  char name[] = "gnuplot";
  char* argv[] = {name, nullptr};
  pid_t pid = -1;
  const int err = posix_spawnp(&pid, name, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  pipe.read.reset();
  if (err != 0) {
    Line() << "kurvana: cannot run gnuplot: " << std::strerror(err);
    return 1;
  }
  {
    SigpipeGuard guard;
    // A gnuplot that quit early has said why on its standard error; its status tells below.
    (void)writeAll(pipe.write.get(), script.data(), script.size());
    pipe.write.reset();
  }
  int status = 0;
  if (retryOnEintr([&] { return ::waitpid(pid, &status, 0); }) < 0) {
    Line() << "kurvana: cannot wait for gnuplot: " << std::strerror(errno);
    return 1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Line() << "kurvana: gnuplot failed ("
           << (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                 : "killed by signal " + std::to_string(WTERMSIG(status)))
           << "); its messages are above";
    return 1;
  }
  return 0;
}

}  // namespace

bool endsSomeTime(const std::string& source, std::string& error) {
  struct stat st {};
  if (source != "-" && ::stat(source.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    error = source +
            " is a named pipe, which never ends: --output and --dump draw an input "
            "that ends (a file, or - with a pipe)";
    return false;
  }
  return true;
}

std::vector<TimedSample> keptByWindow(const std::string& history,
                                      std::vector<TimedSample> samples) {
  if (samples.empty()) return samples;
  if (history.empty()) return {std::move(samples.back())};
  std::size_t count = 0;
  double seconds = 0.0;
  readWindow(history, count, seconds);
  std::size_t from = 0;
  if (count > 0) {
    from = samples.size() > count ? samples.size() - count : 0;
  } else {
    const double newest = samples.back().time;
    while (newest - samples[from].time > seconds) ++from;
  }
  samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(from));
  return samples;
}

std::string oneShotScript(const PlotOptions& options, const InputShape& shape,
                          const std::vector<TimedSample>& samples, const std::string& target) {
  const PlotCommands commands = inputCommands(options, shape, kBlock);
  std::string script;
  for (const std::string& c : commands.setup) script += c + "\n";
  if (!target.empty()) script += "set output " + gnuplotString(target) + "\n";
  script += std::string(kBlock) + " << EOD\n";
  for (const TimedSample& s : samples) {
    if (options.history.empty()) {
      // A snapshot: the values one a line, drawn against their positions.
      for (double v : s.values) script += numberText(v) + "\n";
      continue;
    }
    std::string line = timeText(s.time);
    for (double v : s.values) line += " " + numberText(v);
    script += line + "\n";
  }
  script += "EOD\n" + commands.plot + "\n";
  if (!target.empty()) script += "unset output\n";
  return script;
}

int runOneShot(const PlotOptions& options, const InputShape& shape, InputFeed& feed) {
  std::vector<TimedSample> samples;
  std::string error;
  if (!readSamples(feed, samples, error)) {
    Line() << "kurvana: " << error;
    return 1;
  }
  if (samples.empty()) {
    Line() << "kurvana: " << shape.legend << " held no line of numbers: nothing to draw";
    return 1;
  }
  samples = keptByWindow(options.history, std::move(samples));
  if (options.dump) {
    std::cout << oneShotScript(options, shape, samples, options.output) << std::flush;
    return 0;
  }
  // Drawn beside the file and renamed, so that a failed run leaves no half picture.
  const std::string part = options.output + ".part";
  const int status = runGnuplot(oneShotScript(options, shape, samples, part));
  if (status != 0) {
    ::unlink(part.c_str());
    return status;
  }
  if (std::rename(part.c_str(), options.output.c_str()) != 0) {
    Line() << "kurvana: cannot rename " << part << " to " << options.output << ": "
           << std::strerror(errno);
    ::unlink(part.c_str());
    return 1;
  }
  Line() << "kurvana: drew " << samples.size() << " samples into " << options.output;
  return 0;
}

}  // namespace cli
}  // namespace kurvana
