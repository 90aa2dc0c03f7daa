// processes.h: a look at the process table (/proc) for tests that check what runs and what is
// left behind, and at what a child has not yet read of its input.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include <kurvana/test/wait.h>

namespace kurvana {
namespace test {

/// Process ids whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent);

/// The command name of `pid` ("" when it is gone).
std::string commandName(pid_t pid);

/// Children of `parent` whose command name is `name`.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name);

/// True when `pid` does not exist at all any more (ended and reaped: no zombie).
bool processGone(pid_t pid);

/// True when `pid` has ended but is not reaped yet.
bool processZombie(pid_t pid);

/// Bytes written into the pipe on the standard input of `pid` that it has not read yet: FIONREAD
/// on the pipe, opened anew through /proc/PID/fd/0. 0 when that is no pipe or `pid` is gone.
int unreadInput(pid_t pid);

/// Time a process has spent on a CPU and waiting in the run queue for one, in seconds
/// (/proc/PID/schedstat); `ok` false when `pid` is gone or the kernel does not tell.
struct CpuTimes {
  bool ok = false;
  double running = 0;
  double waiting = 0;
};
CpuTimes cpuTimes(pid_t pid);

/// The share of `wall` seconds between two snapshots in which the process neither ran nor waited
/// for a CPU: it was blocked (on a pipe, a lock, a sleep). Unlike a rate, this does not depend on
/// how busy the machine is. -1 when either snapshot is unknown.
double blockedShare(const CpuTimes& a, const CpuTimes& b, double wall);

/// Waits until no child of this process has unread bytes in the pipe on its standard input; true
/// then. A child that reads at once (the gnuplot stand-in) has by then read all it was sent.
bool waitChildrenReadInput(std::chrono::milliseconds timeout = kDefaultWait);

}  // namespace test
}  // namespace kurvana
