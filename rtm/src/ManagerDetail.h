// ManagerDetail.h: small helpers the manager's source files share (not installed).
#pragma once

#include <string>
#include <vector>

namespace RTC {
namespace detail {

/// "Kurvana0.Command" -> ("Kurvana0", "Command"), split at the first '.'; false without a
/// non-empty part on each side.
bool splitPortName(const std::string& full, std::string& instance, std::string& port);

/// One item of a query: "key=value", or "key" alone.
struct QueryParam {
  std::string text;       ///< the item as written, trimmed
  std::string key;        ///< before the first '=', trimmed
  std::string value;      ///< after it, trimmed; empty without one
  bool hasValue = false;  ///< whether the item has an '='
};

/// A text of the form "head?key=value&key=value".
struct Query {
  std::string head;                ///< before the first '?', trimmed
  std::vector<QueryParam> params;  ///< the items after it, in order; empty items dropped
};

/// Splits `text` into its head and items. The one reader of this form, which component types
/// ("Type?instance_name=Name") and preconnect entries ("A.out?port=B.in") share; each
/// caller decides which items it accepts.
Query parseQuery(const std::string& text);

/// True when `path` names something that exists (a file or a directory).
bool fileExists(const std::string& path);

}  // namespace detail
}  // namespace RTC
