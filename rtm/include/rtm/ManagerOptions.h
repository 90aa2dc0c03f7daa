// ManagerOptions.h: the manager's command line (-f FILE, -o key:value), read in one place for
// the manager and for host programs that have options of their own besides.
#pragma once

#include <string>
#include <vector>

namespace RTC {

/// What a command line gives the manager, each list in the order given. Manager::configure()
/// reads the files first, then sets the overrides, so that -o wins over every file.
struct ManagerOptions {
  std::vector<std::string> configFiles;  ///< -f FILE
  std::vector<std::string> overrides;    ///< -o key:value (the first ':' or '=' separates them)
};

/// How parseManagerArg() took one argument.
enum class ManagerArg {
  Taken,         ///< a manager option, now in the options
  NotOurs,       ///< neither -f nor -o: for the caller to handle
  MissingValue,  ///< -f or -o as the last argument, without its value
};

/// Reads the manager option at argv[i], if there is one: "-f FILE", "-fFILE",
/// "-o key:value" or "-okey:value". Taken: its value is added to `out` and `i` left on the
/// option's last argument, so that a loop's ++i goes on after it. Otherwise nothing changes.
/// Whether an override has the key:value form is checked when it is applied.
ManagerArg parseManagerArg(int argc, char** argv, int& i, ManagerOptions& out);

}  // namespace RTC
