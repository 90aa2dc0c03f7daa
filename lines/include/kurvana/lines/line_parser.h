// line_parser.h: one line of text as one sample of numbers, checked against the sample type
// the sample goes out as.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <rtm/SampleTypes.h>

namespace kurvana {
namespace lines {

enum class LineKind {
  Skip,       ///< blank, or a comment starting with '#': no sample
  Sample,     ///< `values` holds the sample
  Malformed,  ///< `error` says why (one phrase, no line number)
};

/// Parse one line (without its line end) into `values` (replaced).
///
/// Numbers are separated by white space and/or single commas ("1 2", "1,2", "1, 2" all give
/// 1 and 2); an empty field (a comma at the start or the end, two commas in a row) is an
/// error. "nan" (any case) is a missing value, for floating-point elements only. Each other
/// number is a C-locale floating-point text that must be finite and fit the
/// element type of `kind` (a number sequence of <rtm/SampleTypes.h>): integer elements take
/// whole numbers within their range, floating-point elements numbers within theirs (rounded
/// to the nearest element when sent).
/// The fields of `line` as parseLine() splits it (runs of characters other than blanks and
/// commas), without reading them: no sample of `line` has more values. Cheap, for a caller that
/// only needs to know whether a line could be wider than another.
std::size_t countFields(std::string_view line);

LineKind parseLine(std::string_view line, RTC::SampleKind kind, std::vector<double>& values,
                   std::string& error);

}  // namespace lines
}  // namespace kurvana
