// ConfigFile.cpp: configuration files whose paths are relative to their own folder.
#include "ConfigFile.h"

#include <rtm/Properties.h>

#include "ManagerDetail.h"

namespace RTC {
namespace detail {

// Loads a configuration file into a Properties tree and rewrites the paths in it so that they no
// longer depend on the working directory. loadConfigFile() reads the file, takes its folder from
// folderOf(), then goes once through the keys: values holding the placeholder get the folder put
// in, and relative config_file values are redirected when the file exists there.
const char kConfigDirPlaceholder[] = "${config_dir}";

namespace {

// Matches whole last parts only: "config_file" and "a.b.config_file" pass, "my_config_file" does
// not.
bool isConfigFileKey(const std::string& key) {
  static const std::string kLast = "config_file";
  return key == kLast || (key.size() > kLast.size() &&
                          key.compare(key.size() - kLast.size(), kLast.size(), kLast) == 0 &&
                          key[key.size() - kLast.size() - 1] == '.');
}

std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
  // The search resumes behind the inserted text, so a folder name that contains `what` cannot make
  // it loop.
  for (std::string::size_type at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

}  // namespace

std::string folderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool loadConfigFile(const std::string& path, Properties& out) {
  if (!out.loadFile(path)) return false;
  const std::string folder = folderOf(path);
  for (const std::string& key : out.propertyNames()) {
    const std::string value = out.getNode(key).getValue();
    if (value.find(kConfigDirPlaceholder) != std::string::npos) {
      out.setProperty(key, replaceAll(value, kConfigDirPlaceholder, folder));
    } else if (isConfigFileKey(key) && !value.empty() && value[0] != '/' && folder != ".") {
      // Written next to the file that names it; "." would be the working directory again.
      const std::string beside = (folder == "/" ? folder : folder + "/") + value;
      if (fileExists(beside)) out.setProperty(key, beside);
    }
  }
  return true;
}

}  // namespace detail
}  // namespace RTC
