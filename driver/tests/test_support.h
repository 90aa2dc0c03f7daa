// test_support.h: what the driver's tests add to the shared test support: a temporary folder
// handed to the driver as its data directory.
#pragma once

#include <string>

#include <kurvana/test/files.h>

namespace driver_test {

/// A fresh temporary folder, removed with its content at the end; prefix() is its path as the
/// driver takes a data directory, with a trailing separator.
class DataDir : public kurvana::test::TempDir {
 public:
  DataDir() : kurvana::test::TempDir("kurvana-driver") {}
  std::string prefix() const { return path() + "/"; }
};

}  // namespace driver_test
