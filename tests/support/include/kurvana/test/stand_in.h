// stand_in.h: what the recording gnuplot stand-in (driver/tests/fake_gnuplot.cpp) wrote down:
// one folder per run, N = 1, 2, ... inside its record folder (KURVANA_FAKE_GNUPLOT_RECORD).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include <kurvana/test/wait.h>

namespace kurvana {
namespace test {

/// This process's PATH with `dir` first (the folder of the stand-in, named "gnuplot").
std::string pathWith(const std::string& dir);

/// One run of the stand-in: the n-th gnuplot started with one record folder.
struct StandInRun {
  std::string dir;

  /// True once it runs: its pid, argv and fds files are complete then.
  bool started() const;
  pid_t pid() const;
  /// Its arguments after argv[0].
  std::vector<std::string> argv() const;
  /// Every byte it read from its standard input so far.
  std::string input() const;
  /// Its events so far ("eof", "quit", "exit", "term", "pause").
  std::vector<std::string> events() const;
  bool saw(const std::string& event) const;
  /// True once it has read the end of its input.
  bool ended() const { return saw("eof"); }
  /// Waits until its input holds `needle`.
  bool waitInput(const std::string& needle, std::chrono::milliseconds timeout = kDefaultWait) const;
};

/// The record folder of the stand-in.
struct StandInRecord {
  std::string dir;

  /// The n-th run (1, 2, ...).
  StandInRun run(int n) const { return StandInRun{dir + "/" + std::to_string(n)}; }
  /// How many runs have started to record.
  int runs() const;
};

}  // namespace test
}  // namespace kurvana
