// ConfigKeys.h: the configuration keys the host reads, to point out one that is misspelt
// (not installed).
#pragma once

#include <string>
#include <vector>

#include <rtm/Properties.h>

namespace RTC {
namespace detail {

/// For each key of `config` that nothing reads but that is a typo away from a key the manager,
/// the host or its network bridge reads (CATEGORY.NAME.config_file for each of `categories`
/// among them), one line: "Manager: unknown configuration key 'K' (ignored); did you mean
/// 'M'?". Keys far from all of them (other programs' settings) pass in silence.
void reportMisspeltKeys(const Properties& config, const std::vector<std::string>& categories);

}  // namespace detail
}  // namespace RTC
