// ManagerDetail.cpp: port names, queries and file tests for the manager.
#include "ManagerDetail.h"

#include <sys/stat.h>

#include <rtm/Properties.h>

namespace RTC {
namespace detail {

bool splitPortName(const std::string& full, std::string& instance, std::string& port) {
  const std::string::size_type dot = full.find('.');
  // Without the last test "A." would pass with an empty port. On false, `instance` and `port` keep
  // their old contents.
  if (dot == std::string::npos || dot == 0 || dot + 1 >= full.size()) return false;
  instance = full.substr(0, dot);
  port = full.substr(dot + 1);
  return true;
}

Query parseQuery(const std::string& text) {
  Query query;
  const std::string::size_type q = text.find('?');
  // With no '?', `q` is npos and substr() takes the whole text, so the head is everything.
  query.head = trim(text.substr(0, q));
  if (q == std::string::npos) return query;
  for (std::string& item : splitList(text.substr(q + 1), '&')) {
    QueryParam param;
    const std::string::size_type eq = item.find('=');
    param.key = trim(item.substr(0, eq));
    param.hasValue = eq != std::string::npos;
    if (param.hasValue) param.value = trim(item.substr(eq + 1));
    // The move comes last because `key` and `value` are cut from `item`, which is left unspecified
    // afterwards. For "port=B.in" they are "port" and "B.in".
    param.text = std::move(item);
    query.params.push_back(std::move(param));
  }
  return query;
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace detail
}  // namespace RTC
