// base_test.cpp: the base library's owners, guard, wake pipe and helpers.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include <kurvana/ascii.h>
#include <kurvana/clock.h>
#include <kurvana/fd.h>
#include <kurvana/fifo.h>
#include <kurvana/sigpipe.h>
#include <kurvana/wake_pipe.h>

namespace {

// Exercises the base helpers on real kernel objects: anonymous pipes, /dev/null and a named pipe
// in a temporary directory. Ownership is checked by asking the kernel whether a remembered
// descriptor number is still open, which works only while nothing has reused that number. Each
// test builds its own objects and shares no state with the others, so they can run in any order.
bool isOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFdTest, OwnsMovesAndCloses) {
  kurvana::Pipe p;
  ASSERT_EQ(kurvana::makePipe(p, O_CLOEXEC), 0);
  const int fd = p.read.get();
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);

  kurvana::UniqueFd moved(std::move(p.read));
  EXPECT_FALSE(p.read.valid());
  EXPECT_EQ(moved.get(), fd);

  kurvana::UniqueFd other;
  other = std::move(moved);  // move-assign into an empty owner
  EXPECT_EQ(other.get(), fd);

  // The duplicate has its own number, so closing it in the move assignment below leaves p.write
  // open for the release check at the end.
  kurvana::UniqueFd second(::dup(p.write.get()));
  const int secondFd = second.get();
  second = std::move(other);  // move-assign releases the old descriptor
  EXPECT_FALSE(isOpen(secondFd));
  EXPECT_EQ(second.get(), fd);

  EXPECT_EQ(second.close(), 0);
  EXPECT_FALSE(isOpen(fd));
  EXPECT_EQ(second.close(), 0);  // closing an empty owner is harmless

  // After release() the number belongs to the test, which has to close it by hand; p.write then
  // has nothing left to close.
  const int released = p.write.release();
  EXPECT_TRUE(isOpen(released));
  ::close(released);
}

TEST(UniqueFdTest, DestructorCloses) {
  int fd = -1;
  {
    kurvana::UniqueFd owner(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    fd = owner.get();
    ASSERT_TRUE(isOpen(fd));
  }
  EXPECT_FALSE(isOpen(fd));
}

TEST(WriteAllTest, WritesEverythingAndReportsEpipeWithoutDying) {
  kurvana::Pipe p;
  ASSERT_EQ(kurvana::makePipe(p, O_CLOEXEC), 0);
  const std::string text(1000, 'x');
  // Writer and reader are the same thread, so the text must fit into the pipe's buffer: 1000 bytes
  // do, and a single read then returns them all.
  ASSERT_EQ(kurvana::writeAll(p.write.get(), text.data(), text.size()), 0);
  std::string got(1000, '\0');
  ASSERT_EQ(::read(p.read.get(), &got[0], got.size()), 1000);
  EXPECT_EQ(got, text);

  p.read.reset();
  kurvana::SigpipeGuard guard;  // without it, the write below ends the test process
  EXPECT_EQ(kurvana::writeAll(p.write.get(), "y", 1), EPIPE);
}

TEST(LiftAboveStdioTest, MovesLowDescriptorsOnly) {
  kurvana::UniqueFd high(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // With 0, 1 and 2 open in the test process, open() returns 3 or more, so there is nothing to
  // lift.
  const int before = high.get();
  ASSERT_EQ(kurvana::liftAboveStdio(high), 0);
  EXPECT_EQ(high.get(), before);  // already above 2: unchanged
}

// A reader of a named pipe follows it from writer to writer: after the first writer has gone
// (hang-up, end of input), the reopened descriptor waits quietly and reads the next one.
TEST(FifoTest, ReopenedAfterTheLastWriterItReadsTheNextOne) {
  char dir[] = "/tmp/kurvana-fifo-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/fifo";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Without O_NONBLOCK this open would wait for a writer, which only this same thread could
  // supply.
  kurvana::UniqueFd reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader.valid());
  EXPECT_TRUE(kurvana::isFifo(reader.get()));
  kurvana::UniqueFd file(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(kurvana::isFifo(file.get()));

  // One call is one complete writer: w closes on return. A non-blocking open for writing fails
  // with ENXIO when the pipe has no reader, so w.valid() also proves that one exists. `text` must
  // hold at least two bytes.
  const auto writeOnce = [&](const char* text) {
    kurvana::UniqueFd w(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(w.valid()) << "a reader is always there";
    ASSERT_EQ(kurvana::writeAll(w.get(), text, 2), 0);
  };
  // Takes `reader` by reference, so after a reopen it polls the new descriptor. A timeout gives 0,
  // the same as no events.
  const auto poll = [&](int timeoutMs) {
    pollfd p{reader.get(), POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0 ? p.revents : 0;
  };
  char buffer[8];
  writeOnce("a\n");
  // Bytes outlive their writer: the first read still gets both, and only the drained pipe reads as
  // 0, the end of input.
  EXPECT_EQ(::read(reader.get(), buffer, sizeof buffer), 2);
  EXPECT_NE(poll(0) & POLLHUP, 0) << "the writer has gone";
  EXPECT_EQ(::read(reader.get(), buffer, sizeof buffer), 0);

  const int old = reader.get();
  ASSERT_EQ(kurvana::reopenFifo(reader, path), 0);
  // The numbers differ because the new descriptor is opened while the old one is still held;
  // closing first would let open() hand out the same number again.
  EXPECT_NE(reader.get(), old);
  EXPECT_EQ(::fcntl(old, F_GETFD), -1) << "the old descriptor is closed";
  EXPECT_EQ(poll(0), 0) << "no hang-up before a next writer";
  writeOnce("b\n");
  EXPECT_NE(poll(1000) & POLLIN, 0);
  ASSERT_EQ(::read(reader.get(), buffer, sizeof buffer), 2);
  EXPECT_EQ(std::string(buffer, 2), "b\n");

  const int kept = reader.get();
  EXPECT_EQ(kurvana::reopenFifo(reader, std::string(dir) + "/gone"), ENOENT);
  EXPECT_EQ(reader.get(), kept) << "left as it was";
  reader.reset();
  ::unlink(path.c_str());
  ::rmdir(dir);
}

TEST(WakePipeTest, SignalMakesReadableAndClearDrains) {
  kurvana::WakePipe wake;
  ASSERT_TRUE(wake.valid());
  char byte;
  EXPECT_EQ(::read(wake.fd(), &byte, 1), -1);  // non-blocking and empty
  EXPECT_EQ(errno, EAGAIN);
  // More one-byte signals than a default Linux pipe of 65536 bytes can hold, so the later writes
  // meet EAGAIN.
  for (int i = 0; i < 100000; ++i) wake.signal();  // a full pipe must not block the signaller
  EXPECT_EQ(::read(wake.fd(), &byte, 1), 1);
  // Tens of thousands of bytes are still queued here, so one read of clear()'s 64-byte buffer
  // would not do; it has to loop until the pipe is empty.
  wake.clear();
  EXPECT_EQ(::read(wake.fd(), &byte, 1), -1);
}

TEST(AsciiTest, LowerCompareTrim) {
  EXPECT_EQ(kurvana::asciiLower("YeS-No_\xC3\x84"), "yes-no_\xC3\x84");  // non-ASCII untouched
  EXPECT_TRUE(kurvana::equalsIgnoreCase("LITTLE", "little"));
  EXPECT_FALSE(kurvana::equalsIgnoreCase("little", "littl"));
  EXPECT_EQ(kurvana::trimAscii(" \t a b \r\n"), "a b");
  EXPECT_EQ(kurvana::trimAscii("   "), "");
}

TEST(AsciiTest, NamedSetsKeepTheirMeaning) {
  using namespace kurvana;
  // A directive's blanks leave a carriage return and a form feed in place; white space does not.
  EXPECT_EQ(trimAscii(" \tx\r\f ", kAsciiBlanks), "x\r\f");
  EXPECT_EQ(trimAscii("\v\r x \n", kAsciiWhitespace), "x");
  // The line feed is not in this set, so the left trim stops at once and keeps the space behind
  // it, while the carriage return at the end goes.
  EXPECT_EQ(trimAscii("\n x \r", kAsciiLineBlanks), "\n x");
  EXPECT_EQ(trimAsciiLeft(" \tx ", kAsciiBlanks), "x ");
  EXPECT_EQ(trimAsciiRight(" x\t ", kAsciiBlanks), " x");
  EXPECT_EQ(trimAscii(" \t ", kAsciiBlanks), "");
  EXPECT_TRUE(isAsciiBlank('\t'));
  EXPECT_FALSE(isAsciiBlank('\r'));
  EXPECT_FALSE(inAsciiSet('\0', kAsciiWhitespace));  // the terminator is not a member
  // Holds the range test against the walk over the set for all 256 char values, so a change to
  // only one of them fails here.
  for (int c = -128; c < 128; ++c) {
    const char ch = static_cast<char>(c);
    EXPECT_EQ(isAsciiLineBlank(ch), inAsciiSet(ch, kAsciiLineBlanks) && ch != '\0') << c;
  }
  EXPECT_TRUE(isAsciiDigit('0') && isAsciiDigit('9'));
  // '/' and ':' are the direct neighbours of '0' and '9'. '\xB2' is negative where char is signed
  // and above '9' where it is not, so it fails either way.
  EXPECT_FALSE(isAsciiDigit('/') || isAsciiDigit(':') || isAsciiDigit('\xB2'));
}

TEST(ClockTest, WallClockIsNowAndSleepWaits) {
  const kurvana::WallTime t = kurvana::wallClockNow();
  EXPECT_GT(t.sec, 1600000000u);
  EXPECT_LT(t.nsec, 1000000000u);
  // Measured on the steady clock, since the wall clock can be set during the sleep. Only the lower
  // bound is checked: a busy machine may wake the thread late.
  const auto start = std::chrono::steady_clock::now();
  kurvana::sleepFor(std::chrono::milliseconds(20));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

}  // namespace
