// env.h: an environment variable or the working folder set for the lifetime of an object.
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

/// Changes the working folder for its lifetime. Throws std::runtime_error when it cannot.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string m_old;
};

}  // namespace test
}  // namespace kurvana
