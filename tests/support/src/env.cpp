// env.cpp: an environment variable or the working folder set for the lifetime of an object.
#include <kurvana/test/env.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace kurvana {
namespace test {

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name) {
  const char* old = std::getenv(name);
  m_had = old != nullptr;
  if (m_had) m_old = old;
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (m_had) {
    ::setenv(m_name.c_str(), m_old.c_str(), 1);
  } else {
    ::unsetenv(m_name.c_str());
  }
}

ScopedCwd::ScopedCwd(const std::string& dir) : m_old(std::filesystem::current_path().string()) {
  if (::chdir(dir.c_str()) != 0) throw std::runtime_error("cannot change into " + dir);
}

ScopedCwd::~ScopedCwd() {
  if (::chdir(m_old.c_str()) != 0) std::perror("ScopedCwd: chdir back");
}

}  // namespace test
}  // namespace kurvana
