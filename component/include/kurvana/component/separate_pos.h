// separate_pos.h: the values-per-line list derived from the gpSeparatePos setting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// Derive the separate position list for `ports` data ports from a gpSeparatePos text:
/// colon-separated fields of decimal digits, field k for global port index k; an empty
/// field counts as 1 (a colon at the end adds no field); ports beyond the last field get 1,
/// fields beyond the last port are dropped. A field too large for int32 saturates.
/// A text with any character other than digits and colons gives 1 for every port and sets
/// `*valid` to false. The result always has exactly `ports` entries, each 0 or greater.
std::vector<std::int32_t> derive_separate_pos(const std::string& text, std::size_t ports,
                                              bool* valid);
