// fuzz_separate_pos.cpp: derive_separate_pos against the gpSeparatePos rules done step by step.
//
// Input: an optional first line with the number of data ports (decimal, at most 100000; default
// 3), then the gpSeparatePos text. Checked: exactly one entry per data port, each 0 or greater;
// the validity flag set exactly when the text holds only digits and colons; the entries equal to
// those of the step-by-step split (an invalid text gives 1 for every port; fields too large for
// int32 saturate).
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include <kurvana/component/separate_pos.h>

namespace {

using fuzz_support::fail;

constexpr std::size_t kMaxPorts = 100000;

std::int32_t decimal(const std::string& digits) {
  std::int64_t v = 0;
  for (char c : digits) {
    v = v * 10 + (c - '0');
    if (v > INT32_MAX) return INT32_MAX;
  }
  return static_cast<std::int32_t>(v);
}

// Steps 3 to 6 of the settings tracking, as written.
std::vector<std::int32_t> steps(const std::string& setting, std::size_t ports, bool& valid) {
  std::vector<std::int32_t> list;
  std::string work = setting;
  valid = work.find_first_not_of("1234567890:") == std::string::npos;
  if (valid) {
    while (!work.empty()) {
      const std::size_t colon = work.find(':');
      if (colon == std::string::npos) {
        list.push_back(decimal(work));
        break;
      }
      list.push_back(colon == 0 ? 1 : decimal(work.substr(0, colon)));
      work.erase(0, colon + 1);
      if (list.size() > ports) break;  // later fields are dropped by step 6 anyway
    }
  }
  while (list.size() < ports) list.push_back(1);
  list.resize(ports);
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t ports = 3;
  std::string text = input;
  const std::size_t newline = input.find('\n');
  if (newline != std::string::npos) {
    ports = fuzz_support::parseCount(input.substr(0, newline), 3);
    if (ports > kMaxPorts) ports = kMaxPorts;
    text = input.substr(newline + 1);
  }

  bool valid = !text.empty();  // overwritten by the call
  const std::vector<std::int32_t> list = derive_separate_pos(text, ports, &valid);
  if (list.size() != ports)
    fail("not one entry per data port",
         std::to_string(list.size()) + " for " + std::to_string(ports));
  for (std::int32_t v : list) {
    if (v < 0) fail("negative column count");
  }
  bool expectedValid = false;
  const std::vector<std::int32_t> expected = steps(text, ports, expectedValid);
  if (valid != expectedValid) fail("validity flag wrong");
  if (list != expected) fail("entries differ from the step-by-step split");

  // A null flag is allowed and changes nothing.
  if (derive_separate_pos(text, ports, nullptr) != list) fail("result depends on the flag pointer");
  return 0;
}
