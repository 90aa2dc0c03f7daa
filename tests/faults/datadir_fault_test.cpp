// datadir_fault_test.cpp: the data directory (Kurvana's "./", the host's working folder) full,
// read-only or removed while an instance is active. Expected: the data-file messages, no crash,
// cycles going on, and data files written again once the folder is usable again.
//
// As root, permissions do not stop writes, so the folder is a small tmpfs that the test fills
// up or remounts read-only. The test runs in a mount namespace of its own (entered in main(),
// before any thread exists, so every thread shares it), so nothing is mounted outside it.
#include <kurvana/noncopyable.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fault_support.h"

namespace {

using fault::Feeder;
using fault::Host;

std::string g_noNamespace;  // why the tmpfs cases cannot run, or empty

const char kCannotOpen[] = "Error in Gnuplot::getData(): Cannot open file";

// A tmpfs mounted on a fresh folder of its own; unmounted at the end.
class Tmpfs : private kurvana::NonCopyable {
 public:
  explicit Tmpfs(const std::string& options) {
    if (::mount("kurvana-fault", m_dir.path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
      m_error = std::strerror(errno);
    }
  }
  ~Tmpfs() {
    if (m_error.empty()) ::umount2(m_dir.path().c_str(), MNT_DETACH);
  }
  const std::string& error() const { return m_error; }
  const std::string& path() const { return m_dir.path(); }
  bool remount(bool readOnly) {
    const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
    return ::mount("kurvana-fault", m_dir.path().c_str(), "tmpfs", flags, nullptr) == 0;
  }

 private:
  fault::TempDir m_dir{"kurvana-fault-tmpfs"};
  std::string m_error;
};

// Fills the file system of `dir` with one file until it is full.
void fill(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(65536, 'f');
  for (;;) {
    const ssize_t n = ::write(fd, block.data(), block.size());
    if (n <= 0) break;
  }
  ::close(fd);
}

/// A host's options with `dir` as its working folder.
Host::Options workingIn(const std::string& dir) {
  Host::Options options;
  options.workDir = dir;
  return options;
}

class DataDirFault : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_noNamespace.empty()) GTEST_SKIP() << g_noNamespace;
  }
  RTC::RTObject_impl& start(Host& host) {
    RTC::RTObject_impl& comp = host.create(
        {{"pDoubleInPortNum", "1"}, {"pLongInPortNum", "1"}, {"gpPeriodicExecCommand", "replot"}});
    EXPECT_TRUE(m_command.connect(comp, "Command"));
    EXPECT_EQ(host.activate(comp), RTC::RTC_OK);
    EXPECT_TRUE(m_longs.connect(comp, "LongSeqData0"));
    EXPECT_TRUE(m_doubles.connect(comp, "DoubleSeqData0"));
    return comp;
  }
  // A sample of 2000 values on each port (about 12 kB a file), then one cycle.
  void cycle(RTC::RTObject_impl& comp, int k) {
    std::vector<CORBA::Long> l(2000, k);
    std::vector<double> d(2000, k + 0.25);
    m_longs.write(fault::longs(l));
    m_doubles.write(fault::doubles(d));
    Host::tickKeptUp(comp);
  }
  // Both data files hold sample k in full.
  static bool holds(Host& host, int k) {
    const std::vector<std::string> files = host.dataFiles();
    if (files.size() != 2) return false;
    std::string l, d;
    for (int i = 0; i < 2000; ++i) {
      l += std::to_string(k) + " \n";
      d += std::to_string(k) + ".25 \n";
    }
    const std::string a = fault::readFile(host.dir() + "/" + files[0].substr(2));
    const std::string b = fault::readFile(host.dir() + "/" + files[1].substr(2));
    return (a == l && b == d) || (a == d && b == l);
  }
  static std::size_t replots(Host& host) {
    const std::string in = host.run(1).input();
    std::size_t n = 0;
    for (std::size_t at = in.find(" replot\n"); at != std::string::npos;
         at = in.find(" replot\n", at + 1))
      ++n;
    return n;
  }

  Feeder<RTC::TimedString> m_command;
  Feeder<RTC::TimedLongSeq> m_longs;
  Feeder<RTC::TimedDoubleSeq> m_doubles;
};

// A full file system: each write fails with the data-file message and leaves the previous
// sample whole in the file; no periodic command goes out for a cycle that wrote nothing; once
// there is room again the next samples are written and plotted.
TEST_F(DataDirFault, FullFileSystemThenRoomAgain) {
  Tmpfs fs("size=1m,mode=0700");
  ASSERT_TRUE(fs.error().empty()) << fs.error();
  Host host(workingIn(fs.path()));
  RTC::RTObject_impl& comp = start(host);
  cycle(comp, 1);
  ASSERT_TRUE(holds(host, 1));
  ASSERT_TRUE(host.run(1).waitInput(" replot\n"));
  host.err->take();

  fill(fs.path() + "/filler");
  for (int k = 2; k < 12; ++k) cycle(comp, k);
  const std::vector<std::string> lines = host.err->take();
  EXPECT_EQ(fault::countOf(lines, kCannotOpen), 20u) << "one message per port and cycle";
  EXPECT_EQ(lines.size(), 20u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(holds(host, 1)) << "a failed write must leave the previous sample";
  EXPECT_EQ(replots(host), 1u);
  EXPECT_EQ(host.dataFiles().size(), 2u) << "no temporary file left behind";

  m_command.write(fault::text("set title 'still here'"));
  Host::tick(comp);
  EXPECT_TRUE(host.run(1).waitInput(" set title 'still here'\n"));

  ASSERT_EQ(::unlink((fs.path() + "/filler").c_str()), 0);
  cycle(comp, 20);
  EXPECT_TRUE(holds(host, 20));
  EXPECT_TRUE(fault::waitUntil([&] { return replots(host) == 2; }));
  EXPECT_EQ(host.err->take(), (std::vector<std::string>{"set title 'still here'"}));
  EXPECT_EQ(host.deactivate(comp), RTC::RTC_OK);
  EXPECT_TRUE(host.dataFiles().empty());
}

// No inode left: activation cannot create the data files (the addData message, RTC_ERROR, the
// abort removes what was made); with room again, a reset and a new activation work.
TEST_F(DataDirFault, NoRoomForDataFilesAtActivation) {
  Tmpfs fs("size=1m,nr_inodes=16,mode=0700");
  ASSERT_TRUE(fs.error().empty()) << fs.error();
  Host host(workingIn(fs.path()));
  std::vector<std::string> fillers;
  for (int i = 0; i < 64; ++i) {
    const std::string path = fs.path() + "/f" + std::to_string(i);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) break;
    ::close(fd);
    fillers.push_back(path);
  }
  ASSERT_LT(fillers.size(), 64u) << "the inode limit did not take";
  RTC::RTObject_impl& comp = host.create({{"pDoubleInPortNum", "2"}});
  fault::expectFailedActivation(host, comp, "Error in Gnuplot::addData(): Cannot open file");

  for (const std::string& f : fillers) ::unlink(f.c_str());
  EXPECT_EQ(host.mgr->resetComponent(comp.getInstanceName()), RTC::RTC_OK);
  EXPECT_EQ(host.activate(comp), RTC::RTC_OK);
  EXPECT_EQ(host.dataFiles().size(), 2u);
}

// The folder made read-only and writable again: messages while read-only, the last good sample
// kept, writing again afterwards; deactivation while read-only reports the files it cannot remove.
TEST_F(DataDirFault, ReadOnlyThenWritableAgain) {
  Tmpfs fs("size=4m,mode=0700");
  ASSERT_TRUE(fs.error().empty()) << fs.error();
  Host host(workingIn(fs.path()));
  RTC::RTObject_impl& comp = start(host);
  cycle(comp, 1);
  ASSERT_TRUE(holds(host, 1));
  host.err->take();

  ASSERT_TRUE(fs.remount(true));
  for (int k = 2; k < 6; ++k) cycle(comp, k);
  EXPECT_EQ(host.err->take(), std::vector<std::string>(8, kCannotOpen));
  EXPECT_TRUE(holds(host, 1));
  ASSERT_TRUE(fs.remount(false));
  cycle(comp, 7);
  EXPECT_TRUE(holds(host, 7));
  EXPECT_TRUE(host.err->take().empty());

  ASSERT_TRUE(fs.remount(true));
  EXPECT_EQ(host.deactivate(comp), RTC::RTC_OK);
  EXPECT_EQ(host.err->take(),
            std::vector<std::string>(2, "cannot delete data: Read-only file system"));
  ASSERT_TRUE(fs.remount(false));
}

// The folder removed while active: every write reports the data-file message, the host goes on,
// and deactivation reports each file it cannot remove. The host's working folder is then gone
// for good ("./" names the removed folder); once it has one again, activation works.
TEST(DataDirRemoved, RemovedWhileActive) {
  fault::TempDir parent("kurvana-fault-removed");
  const std::string dir = parent.file("work");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  Host host(workingIn(dir));
  Feeder<RTC::TimedDoubleSeq> data;
  RTC::RTObject_impl& comp =
      host.create({{"pDoubleInPortNum", "1"}, {"gpPeriodicExecCommand", "replot"}});
  ASSERT_EQ(host.activate(comp), RTC::RTC_OK);
  ASSERT_TRUE(data.connect(comp, "DoubleSeqData0"));
  data.write(fault::doubles({1, 2}));
  Host::tickKeptUp(comp);
  host.err->take();

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  ASSERT_FALSE(ec);
  for (int k = 0; k < 5; ++k) {
    data.write(fault::doubles({double(k)}));
    Host::tickKeptUp(comp);
  }
  EXPECT_EQ(host.err->take(), std::vector<std::string>(5, kCannotOpen));
  EXPECT_EQ(host.deactivate(comp), RTC::RTC_OK);
  EXPECT_EQ(host.err->take(),
            (std::vector<std::string>{"cannot delete data: No such file or directory"}));

  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  ASSERT_EQ(host.activate(comp), RTC::RTC_OK);
  ASSERT_TRUE(data.connect(comp, "DoubleSeqData1"));
  data.write(fault::doubles({3, 4}));
  Host::tick(comp);
  ASSERT_EQ(host.dataFiles().size(), 1u);
  EXPECT_EQ(fault::readFile(dir + "/" + host.dataFiles()[0].substr(2)), "3 \n4 \n");
  EXPECT_EQ(host.err->take(),
            (std::vector<std::string>{"Set separate position list.", "1 ", "Set command: replot"}));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A mount namespace of this process alone, with no mount events going back to the host's.
  if (::unshare(CLONE_NEWNS) != 0) {
    g_noNamespace = std::string("no mount namespace of our own (") + std::strerror(errno) + ")";
  } else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    g_noNamespace = std::string("cannot make the mounts private (") + std::strerror(errno) + ")";
  }
  return RUN_ALL_TESTS();
}
