// ManagerOptions.cpp: the manager's command-line options.
#include <rtm/ManagerOptions.h>

namespace RTC {

ManagerArg parseManagerArg(int argc, char** argv, int& i, ManagerOptions& out) {
  const std::string arg = argv[i] != nullptr ? argv[i] : "";
  if (arg.size() < 2 || arg[0] != '-' || (arg[1] != 'f' && arg[1] != 'o')) {
    return ManagerArg::NotOurs;
  }
  std::string value;
  // "-fa.conf" carries its own value; "-f a.conf" takes the next argument and moves the caller's
  // `i` onto it, so a loop that then increments `i` skips the value.
  if (arg.size() > 2) {
    value = arg.substr(2);
  } else if (i + 1 < argc && argv[i + 1] != nullptr) {
    value = argv[++i];
  } else {
    return ManagerArg::MissingValue;
  }
  (arg[1] == 'f' ? out.configFiles : out.overrides).push_back(value);
  return ManagerArg::Taken;
}

}  // namespace RTC
