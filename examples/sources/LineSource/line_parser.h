// line_parser.h: one line of text as one sample of numbers, checked against the family
// the sample goes out as.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace line_source {

/// The four sequence families, in their usual order.
enum class Family { Short, Long, Float, Double };

/// "short", "long", "float" or "double" -> family; false for any other text.
bool familyFromName(const std::string& name, Family& family);
/// The family's data type name ("TimedShortSeq", ...).
const char* familyTypeName(Family family);

enum class LineKind {
  Skip,       ///< blank, or a comment starting with '#': no sample
  Sample,     ///< `values` holds the sample
  Malformed,  ///< `error` says why (one phrase, no line number)
};

/// Parse one line (without its line end) into `values` (replaced).
///
/// Numbers are separated by white space and/or single commas ("1 2", "1,2", "1, 2" all give
/// 1 and 2); an empty field (a comma at the start or the end, two commas in a row) is an
/// error. Each number is a C-locale floating-point text that must be finite and fit the
/// family: short and long take whole numbers within 16 and 32 bits, float takes numbers
/// within the single-precision range (rounded to the nearest float when sent).
LineKind parseLine(std::string_view line, Family family, std::vector<double>& values,
                   std::string& error);

}  // namespace line_source
