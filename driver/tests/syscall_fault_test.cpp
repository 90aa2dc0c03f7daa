// syscall_fault_test.cpp: data-file operations when close() fails or write() is interrupted.
// Linked with -Wl,--wrap=close,--wrap=write: the wrappers below sit between the driver and the C
// library and misbehave only while a test arms them.
#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "gnuplot_driver.h"

#include <kurvana/test/files.h>
#include <kurvana/test/stderr_capture.h>

#include "test_support.h"

using namespace kurvana::test;
using driver_test::DataDir;

extern "C" int __real_close(int fd);
extern "C" ssize_t __real_write(int fd, const void* data, size_t size);

namespace {

std::atomic<int> g_failingCloses{0};
std::atomic<bool> g_choppyWrites{false};
std::atomic<int> g_writeCalls{0};

}  // namespace

// Like a close() on a file system that reports a late write error: the descriptor is released, the
// call fails all the same.
extern "C" int __wrap_close(int fd) {
  const int result = __real_close(fd);
  if (g_failingCloses.load() > 0) {
    --g_failingCloses;
    errno = EIO;
    return -1;
  }
  return result;
}

// Every other call is interrupted before writing anything; the others write at most 7 bytes.
extern "C" ssize_t __wrap_write(int fd, const void* data, size_t size) {
  if (!g_choppyWrites.load()) return __real_write(fd, data, size);
  if (g_writeCalls.fetch_add(1) % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return __real_write(fd, data, size < 7 ? size : 7);
}

namespace {

class SyscallFaults : public ::testing::Test {
 protected:
  DataDir m_dir;
  Gnuplot m_gnuplot{m_dir.prefix()};
};

TEST_F(SyscallFaults, AddDataWhoseCloseFailsRemovesTheNewFile) {
  StderrCapture err;
  g_failingCloses = 1;
  EXPECT_EQ(m_gnuplot.addData("data"), 3);
  g_failingCloses = 0;
  EXPECT_EQ(m_gnuplot.getDataFilename(0), nullptr);
  EXPECT_EQ(err.lines(),
            (std::vector<std::string>{"Error in Gnuplot::addData(): Close failed",
                                      "Error in Gnuplot::getDataFilename(): Invaled argument"}));
  EXPECT_TRUE(listDir(m_dir.path()).empty());
}

TEST_F(SyscallFaults, SetDataWhoseCloseFailsKeepsTheOldContent) {
  ASSERT_EQ(m_gnuplot.addData("data"), 0);
  ASSERT_EQ(m_gnuplot.setData(0, std::vector<std::int32_t>{1, 2}, 2), 0);
  StderrCapture err;
  g_failingCloses = 1;
  EXPECT_EQ(m_gnuplot.setData(0, std::vector<std::int32_t>{3, 4}, 2), 2);
  g_failingCloses = 0;
  EXPECT_EQ(err.lines(), std::vector<std::string>{"Error in Gnuplot::getData(): Cannot open file"});
  EXPECT_EQ(readFile(m_gnuplot.getDataFilename(0)), "1 2 \n");
  EXPECT_EQ(listDir(m_dir.path()).size(), 1u);
}

TEST_F(SyscallFaults, InterruptedAndShortWritesStillWriteEveryByte) {
  ASSERT_EQ(m_gnuplot.addData("data"), 0);
  std::vector<double> values;
  std::ostringstream expected;
  for (int i = 0; i < 3000; ++i) {
    values.push_back(i * 1.125 - 77.0);
    expected << values.back() << ' ' << (i % 3 == 2 ? "\n" : "");
  }
  g_writeCalls = 0;
  g_choppyWrites = true;
  const int result = m_gnuplot.setData(0, values, 3);
  g_choppyWrites = false;
  EXPECT_EQ(result, 0);
  EXPECT_GT(g_writeCalls.load(), 1000) << "the write() wrapper was not in the way";
  EXPECT_EQ(readFile(m_gnuplot.getDataFilename(0)), expected.str());
}

}  // namespace
