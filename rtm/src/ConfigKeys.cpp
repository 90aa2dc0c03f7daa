// ConfigKeys.cpp: the known keys and the check against them.
#include "ConfigKeys.h"

#include <kurvana/message.h>

#include "Spelling.h"

namespace RTC {
namespace detail {
namespace {

// Every key read from rtc.conf, in one place: the manager's, the execution context's (in both
// spellings), the network bridge's and the host's live view. A "*" part stands for any name.
const char* const kKnownKeys[] = {
    "manager.modules.load_path",
    "manager.modules.preload",
    "manager.components.precreate",
    "manager.components.preconnect",
    "manager.components.preactivation",
    "manager.instance_name",
    "manager.shutdown_on_nortcs",
    "exec_cx.periodic.type",
    "exec_cx.periodic.rate",
    "exec_cxt.periodic.type",
    "exec_cxt.periodic.rate",
    "corba.nameservers",
    "corba.endpoints",
    "corba.endpoint",
    "corba.args",
    "naming.formats",
    "naming.update.enable",
    "naming.update.interval",
    "web.address",
};

std::vector<std::string> parts(const std::string& key) {
  return splitList(key, '.');
}

/// `pattern` with its "*" parts taken from `key` (which has as many parts); "" otherwise.
std::string instantiate(const std::vector<std::string>& pattern,
                        const std::vector<std::string>& key) {
  if (pattern.size() != key.size()) return std::string();
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (i > 0) out += '.';
    out += pattern[i] == "*" ? key[i] : pattern[i];
  }
  return out;
}

}  // namespace

void reportMisspeltKeys(const Properties& config, const std::vector<std::string>& categories) {
  std::vector<std::vector<std::string>> patterns;
  for (const char* k : kKnownKeys) patterns.push_back(parts(k));
  for (const std::string& category : categories) patterns.push_back({category, "*", "config_file"});
  for (const std::string& key : config.propertyNames()) {
    const std::vector<std::string> keyParts = parts(key);
    std::vector<std::string> candidates;
    for (const auto& pattern : patterns) {
      std::string candidate = instantiate(pattern, keyParts);
      if (!candidate.empty()) candidates.push_back(std::move(candidate));
    }
    const std::string meant = likelyMeant(key, candidates);
    if (!meant.empty()) {
      kurvana::Line() << "Manager: unknown configuration key '" << key
                      << "' (ignored); did you mean '" << meant << "'?";
    }
  }
}

}  // namespace detail
}  // namespace RTC
