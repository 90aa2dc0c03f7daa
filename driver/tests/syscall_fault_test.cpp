// syscall_fault_test.cpp: data-file operations when close() or unlink() fails or write() is
// interrupted. Linked with -Wl,--wrap=close,--wrap=write,--wrap=unlink: the wrappers below sit
// between the driver and the C library and misbehave only while a test arms them.
#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <kurvana/driver/gnuplot_driver.h>

#include <kurvana/test/files.h>
#include <kurvana/test/stderr_capture.h>

#include "test_support.h"

using namespace kurvana::test;
using driver_test::DataDir;

extern "C" int __real_close(int fd);
extern "C" ssize_t __real_write(int fd, const void* data, size_t size);
extern "C" int __real_unlink(const char* path);

namespace {

std::atomic<int> g_failingCloses{0};
std::atomic<bool> g_choppyWrites{false};
std::atomic<int> g_writeCalls{0};
std::atomic<bool> g_tempUnlinksFail{false};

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

// Like a directory whose write permission was taken away: the temporary files of a rewrite (their
// names have a full stop; data files' names do not) cannot be removed.
extern "C" int __wrap_unlink(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (g_tempUnlinksFail.load() &&
      std::strchr(slash != nullptr ? slash + 1 : path, '.') != nullptr) {
    errno = EACCES;
    return -1;
  }
  return __real_unlink(path);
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
  driver_test::expectFirstAddDataLeftNothing(m_gnuplot, err, "Close failed", m_dir.path());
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
    values.push_back(i * 0.5 - 77.0);  // at most six digits: the stream writes them in full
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

// A rewrite can leave a temporary file behind that it cannot remove at once: the old content it
// swapped out, or its own new content when the rewrite failed. Each is removed after the next
// rewrite or at finalize(), once removing works again.
struct Leftover {
  const char* what;
  std::function<void(Gnuplot&)> leave;  // a rewrite that leaves one temporary file behind
  std::string content;                  // of the data file afterwards
};

std::vector<Leftover> leftovers() {
  return {
      {"the swapped-out old content",
       [](Gnuplot& g) {
         EXPECT_EQ(g.setData(0, std::vector<std::int32_t>{3, 4}, 2), 0);
       },
       "3 4 \n"},
      {"the new content of a rewrite whose close failed",
       [](Gnuplot& g) {
         StderrCapture err;
         g_failingCloses = 1;
         EXPECT_EQ(g.setData(0, std::vector<std::int32_t>{3, 4}, 2), 2);
         g_failingCloses = 0;
         EXPECT_EQ(err.lines(),
                   std::vector<std::string>{"Error in Gnuplot::getData(): Cannot open file"});
       },
       "1 2 \n"},
  };
}

// One data file holding "1 2 \n", then the case's rewrite while temporary files cannot be removed.
void leaveOne(Gnuplot& gnuplot, const Leftover& c) {
  ASSERT_EQ(gnuplot.addData("data"), 0);
  ASSERT_EQ(gnuplot.setData(0, std::vector<std::int32_t>{1, 2}, 2), 0);
  g_tempUnlinksFail = true;
  c.leave(gnuplot);
  g_tempUnlinksFail = false;
  EXPECT_EQ(readFile(gnuplot.getDataFilename(0)), c.content);
}

TEST_F(SyscallFaults, ATemporaryFileThatCouldNotBeRemovedIsRemovedAtFinalize) {
  for (const Leftover& c : leftovers()) {
    SCOPED_TRACE(c.what);
    Gnuplot gnuplot(m_dir.prefix());
    leaveOne(gnuplot, c);
    EXPECT_EQ(listDir(m_dir.path()).size(), 2u);
    StderrCapture err;
    gnuplot.finalize();
    EXPECT_TRUE(err.lines().empty());
    EXPECT_TRUE(listDir(m_dir.path()).empty());
  }
}

TEST_F(SyscallFaults, ATemporaryFileThatCouldNotBeRemovedIsRemovedAfterTheNextRewrite) {
  for (const Leftover& c : leftovers()) {
    SCOPED_TRACE(c.what);
    Gnuplot gnuplot(m_dir.prefix());
    leaveOne(gnuplot, c);
    const std::string data = std::string(gnuplot.getDataFilename(0)).substr(m_dir.prefix().size());
    ASSERT_EQ(gnuplot.setData(0, std::vector<std::int32_t>{5}, 2), 0);
    EXPECT_EQ(listDir(m_dir.path()), std::vector<std::string>{data});
    EXPECT_EQ(readFile(gnuplot.getDataFilename(0)), "5 ");
  }
}

TEST_F(SyscallFaults, ATemporaryFileThatStillCannotBeRemovedAtFinalizeIsNamed) {
  ASSERT_EQ(m_gnuplot.addData("data"), 0);
  ASSERT_EQ(m_gnuplot.setData(0, std::vector<std::int32_t>{1, 2}, 2), 0);
  g_tempUnlinksFail = true;
  EXPECT_EQ(m_gnuplot.setData(0, std::vector<std::int32_t>{3, 4}, 2), 0);
  std::vector<std::string> names = listDir(m_dir.path());
  ASSERT_EQ(names.size(), 2u);
  const std::string temp = names[0].find('.') != std::string::npos ? names[0] : names[1];
  std::vector<std::string> lines;
  {
    StderrCapture err;
    m_gnuplot.finalize();
    lines = err.lines();
  }
  g_tempUnlinksFail = false;
  EXPECT_EQ(lines, std::vector<std::string>{"Error in Gnuplot::finalize(): Cannot remove " +
                                            m_dir.prefix() + temp + ": Permission denied"});
  EXPECT_EQ(listDir(m_dir.path()), std::vector<std::string>{temp});
  // Named once: the driver has given it up.
  StderrCapture err;
  m_gnuplot.finalize();
  EXPECT_TRUE(err.lines().empty());
}

}  // namespace
