// script_test_support.h: rtcd run as a child with a script on its standard input (a pipe the
// test writes), its answers read line by line from a pipe and its stderr in a file; built on the
// shared Child.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <kurvana/test/child.h>
#include <kurvana/test/files.h>
#include <kurvana/test/wait.h>

namespace script_test {

using kurvana::test::readFile;
using kurvana::test::splitLines;
using kurvana::test::waitUntil;
using kurvana::test::writeFile;

/// How long the tests wait for an answer or for rtcd's end.
constexpr std::chrono::milliseconds kPatience{30000};

/// A fresh directory, removed with everything in it at the end.
class TempDir : public kurvana::test::TempDir {
 public:
  TempDir() : kurvana::test::TempDir("kurvana-script") {}
};

/// How to start rtcd.
struct Launch {
  std::vector<std::string> args;   ///< after argv[0]
  std::string cwd;                 ///< its working directory
  std::vector<std::string> env;    ///< KEY=VALUE added to (or replacing in) ours
  std::string stderrFile;          ///< where its stderr goes
  bool pipeStdin = true;           ///< else /dev/null
  bool closeStdoutReader = false;  ///< answers go to a pipe nobody reads
};

/// One rtcd process: the child, its script pipe and its answer pipe. Throws std::runtime_error
/// when rtcd cannot start.
class Rtcd {
 public:
  explicit Rtcd(const Launch& launch) : m_stderrFile(launch.stderrFile), m_child(spawn(launch)) {
    if (!m_child.started()) throw std::runtime_error(m_child.startError());
    if (launch.closeStdoutReader) m_child.closeOutput();
  }

  /// Write text to its standard input; false when that failed (the host has gone).
  bool send(const std::string& text) { return m_child.send(text); }
  void closeInput() { m_child.closeInput(); }

  /// Waits until `count` answer lines have come in all (or `timeout` passes, or the output
  /// ends); every line so far.
  std::vector<std::string> answers(std::size_t count,
                                   std::chrono::milliseconds timeout = kPatience) {
    return m_child.outLines(count, timeout);
  }
  /// Sends one directive and returns its answer ("" when none came).
  std::string ask(const std::string& directive) {
    const std::size_t before = answers(0).size();
    if (!send(directive + "\n")) return "";
    const auto lines = answers(before + 1);
    return lines.size() > before ? lines[before] : "";
  }
  /// Everything it wrote on stdout until it closed it (the end of the process).
  std::vector<std::string> allAnswers(std::chrono::milliseconds timeout = kPatience) {
    return answers(std::numeric_limits<std::size_t>::max(), timeout);
  }

  /// True once rtcd has read everything sent to its standard input.
  bool inputDrained() const { return m_child.unsentInput() == 0; }

  /// Bytes of answers written but not read yet.
  std::size_t unreadOutput() const { return m_child.unreadOutput(); }

  void signal(int sig) { m_child.signal(sig); }
  bool running() { return m_child.running(); }
  /// Its exit code once it ended; -1 for a death by signal or no end within `timeout`.
  int exitCode(std::chrono::milliseconds timeout = kPatience) { return m_child.waitExit(timeout); }
  std::string errText() const { return readFile(m_stderrFile); }

 private:
  static kurvana::test::Spawn spawn(const Launch& launch) {
    using kurvana::test::Stream;
    kurvana::test::Spawn s;
    s.argv = {RTCD_PATH};
    s.argv.insert(s.argv.end(), launch.args.begin(), launch.args.end());
    s.env = launch.env;
    s.cwd = launch.cwd;
    s.in = launch.pipeStdin ? Stream::pipe() : Stream::null();
    s.out = Stream::pipe();
    s.err = Stream::file(launch.stderrFile);
    return s;
  }

  std::string m_stderrFile;
  kurvana::test::Child m_child;
};

}  // namespace script_test
