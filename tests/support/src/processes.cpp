// processes.cpp: a look at the process table through /proc.
#include <kurvana/test/processes.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <kurvana/fd.h>
#include <kurvana/test/files.h>

namespace kurvana {
namespace test {

namespace {

// The fields of /proc/PID/stat after the command name (which may hold blanks and parentheses);
// "" when the process is gone.
std::string statAfterName(const std::string& pid) {
  // A process can vanish at any moment; its stat file then reads as "", which has no ')' and ends
  // up as "" here too.
  const std::string stat = readFile("/proc/" + pid + "/stat");
  const std::size_t paren = stat.rfind(')');
  // After the last ')' come a blank and the state: "7 (a) b) S 1" gives "S 1". The size check
  // keeps substr from throwing on a cut-off text.
  return paren == std::string::npos || paren + 2 > stat.size() ? std::string()
                                                               : stat.substr(paren + 2);
}

}  // namespace

std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Entries that are not processes, such as "self", become 0 and are skipped.
    const pid_t pid = static_cast<pid_t>(std::atoi(name.c_str()));
    if (pid <= 0) continue;
    std::istringstream in(statAfterName(name));
    char state = 0;
    long ppid = 0;
    // The extraction fails on "" when the process ended since the listing, so it is left out.
    if (in >> state >> ppid && ppid == parent) out.push_back(pid);
  }
  return out;
}

std::string commandName(pid_t pid) {
  std::string comm = readFile("/proc/" + std::to_string(pid) + "/comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name) {
  std::vector<pid_t> out;
  for (pid_t pid : childrenOf(parent)) {
    if (commandName(pid) == name) out.push_back(pid);
  }
  return out;
}

bool processGone(pid_t pid) {
  // Only ESRCH means gone: EPERM comes from a process that exists, and a zombie still accepts
  // signal 0.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

bool processZombie(pid_t pid) {
  const std::string rest = statAfterName(std::to_string(pid));
  return !rest.empty() && rest[0] == 'Z';
}

int unreadInput(pid_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/0";
  // Non-blocking: opening a pipe for reading would otherwise wait for a writer.
  UniqueFd fd(::open(link.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  int unread = 0;
  // Any failure counts as nothing unread, so a child that has ended or has no such input does not
  // hold up waitChildrenReadInput().
  if (!fd.valid() || ::ioctl(fd.get(), FIONREAD, &unread) != 0) return 0;
  return unread;
}

bool waitChildrenReadInput(std::chrono::milliseconds timeout) {
  return waitUntil(
      [] {
        // The children are listed anew at each look, so those started or ended during the wait are
        // taken into account.
        for (pid_t child : childrenOf(::getpid())) {
          if (unreadInput(child) != 0) return false;
        }
        return true;
      },
      timeout);
}

CpuTimes cpuTimes(pid_t pid) {
  CpuTimes t;
  unsigned long long run = 0, wait = 0;
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/schedstat");
  // The first two fields are nanoseconds spent on a CPU and nanoseconds spent waiting for one.
  t.ok = pid > 0 && std::sscanf(stat.c_str(), "%llu %llu", &run, &wait) == 2;
  t.running = static_cast<double>(run) * 1e-9;
  t.waiting = static_cast<double>(wait) * 1e-9;
  return t;
}

double blockedShare(const CpuTimes& a, const CpuTimes& b, double wall) {
  if (!a.ok || !b.ok || wall <= 0) return -1;
  // With 0.03 s more running and 0.03 s more waiting over 0.3 s of wall time, the share is 1 -
  // 0.06 / 0.3 = 0.8. Should busy exceed wall, the result is held at 0, as -1 is kept for
  // "unknown".
  const double busy = (b.running - a.running) + (b.waiting - a.waiting);
  return std::max(0.0, 1.0 - busy / wall);
}

}  // namespace test
}  // namespace kurvana
