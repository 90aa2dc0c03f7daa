// env.h: an environment variable or the working folder set for the lifetime of an object.
#pragma once

#include <kurvana/noncopyable.h>
#include <string>

namespace kurvana {
namespace test {

/// Sets an environment variable for its lifetime (null: unsets it) and restores it after.
class ScopedEnv : private kurvana::NonCopyable {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();

 private:
  std::string m_name;
  std::string m_old;
  bool m_had = false;
};

/// Changes the working folder for its lifetime. Throws std::runtime_error when it cannot.
class ScopedCwd : private kurvana::NonCopyable {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();

 private:
  std::string m_old;
};

}  // namespace test
}  // namespace kurvana
