// test_support.h: what the driver's tests add to the shared test support: a temporary folder
// handed to the driver as its data directory, and the check that a failed addData() left
// nothing behind.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kurvana/driver/gnuplot_driver.h>
#include <kurvana/test/files.h>
#include <kurvana/test/stderr_capture.h>

namespace driver_test {

/// A fresh temporary folder, removed with its content at the end; prefix() is its path as the
/// driver takes a data directory, with a trailing separator.
class DataDir : public kurvana::test::TempDir {
 public:
  DataDir() : kurvana::test::TempDir("kurvana-driver") {}
  std::string prefix() const { return path() + "/"; }
};

/// After the first addData() failed with `reason`: index 0 is unknown, the failure and that
/// lookup are the only stderr lines, and `dir` holds no file.
inline void expectFirstAddDataLeftNothing(const Gnuplot& gnuplot, kurvana::test::StderrCapture& err,
                                          const std::string& reason, const std::string& dir) {
  EXPECT_EQ(gnuplot.getDataFilename(0), nullptr);
  EXPECT_EQ(err.lines(),
            (std::vector<std::string>{"Error in Gnuplot::addData(): " + reason,
                                      "Error in Gnuplot::getDataFilename(): Invaled argument"}));
  EXPECT_TRUE(kurvana::test::listDir(dir).empty());
}

}  // namespace driver_test
