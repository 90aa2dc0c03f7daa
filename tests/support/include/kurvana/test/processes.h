// processes.h: a look at the process table (/proc) for tests that check what runs and what is
// left behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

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

}  // namespace test
}  // namespace kurvana
