// env.h: an environment variable set for the lifetime of an object.
#pragma once

#include <string>

namespace kurvana {
namespace test {

/// Sets an environment variable for its lifetime (null: unsets it) and restores it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::string m_old;
  bool m_had = false;
};

}  // namespace test
}  // namespace kurvana
