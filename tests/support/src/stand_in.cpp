// stand_in.cpp: reading what the recording gnuplot stand-in wrote down.
#include <kurvana/test/stand_in.h>

#include <algorithm>
#include <cstdlib>

#include <kurvana/test/files.h>

namespace kurvana {
namespace test {

// Reads back the files a run leaves in its folder, and builds a PATH that searches a given folder
// first. Each call reads the files anew, so answers can grow while the run goes on. A file not
// there yet reads as empty, which makes the pid 0.
std::string pathWith(const std::string& dir) {
  const char* path = std::getenv("PATH");
  return dir + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

bool StandInRun::started() const {
  return exists(dir + "/stdin");
}

pid_t StandInRun::pid() const {
  return static_cast<pid_t>(std::atol(readFile(dir + "/pid").c_str()));
}

std::vector<std::string> StandInRun::argv() const {
  return readLines(dir + "/argv");
}

std::string StandInRun::input() const {
  return readFile(dir + "/stdin");
}

std::vector<std::string> StandInRun::events() const {
  return readLines(dir + "/events");
}

bool StandInRun::saw(const std::string& event) const {
  return countOf(events(), event) > 0;
}

bool StandInRun::waitInput(const std::string& needle, std::chrono::milliseconds timeout) const {
  return waitUntil([&] { return input().find(needle) != std::string::npos; }, timeout);
}

int StandInRecord::runs() const {
  // Runs are numbered from 1 and counting stops at the first gap: 1, 2 and 4 give 2.
  int n = 0;
  while (exists(dir + "/" + std::to_string(n + 1))) ++n;
  return n;
}

}  // namespace test
}  // namespace kurvana
