// ConfigFile.h: one configuration file read for the manager, its paths taken relative to the
// file itself rather than to the working directory (not installed).
#pragma once

#include <string>

namespace RTC {

class Properties;

namespace detail {

/// Written in a value of a configuration file, stands for the folder of that file.
extern const char kConfigDirPlaceholder[];

/// The folder of `path` as it is named: "examples/demo" for "examples/demo/rtc.conf", "/" for
/// "/rtc.conf", "." for a bare file name.
std::string folderOf(const std::string& path);

/// Reads the configuration file `path` into `out` (Properties::loadFile()), then:
/// - every "${config_dir}" in a value becomes folderOf(path);
/// - a relative value of a key named config_file (at any level) that names a file in the
///   folder of `path` is made to name that file; other values stay as written (so a file
///   that is only found from the working directory still is).
/// False, after loadFile()'s line, when the file cannot be read.
bool loadConfigFile(const std::string& path, Properties& out);

}  // namespace detail
}  // namespace RTC
