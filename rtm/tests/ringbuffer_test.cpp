// Tests of RTC::RingBuffer: newest-sample semantics, memory bound, and concurrent use.
#include <rtm/BasicDataType.h>
#include <rtm/RingBuffer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

using RTC::RingBuffer;
using RTC::TimedDoubleSeq;
using RTC::TimedLongSeq;

TimedDoubleSeq sample(double v, CORBA::ULong n = 3) {
  TimedDoubleSeq s;
  s.tm.sec = static_cast<CORBA::ULong>(v);
  s.data.length(n);
  for (CORBA::ULong i = 0; i < n; ++i) s.data[i] = v;
  return s;
}

TEST(RingBuffer, ReportsItsLength) {
  EXPECT_EQ(RingBuffer<TimedDoubleSeq>().length(), 64);
  EXPECT_EQ(RingBuffer<TimedDoubleSeq>(8).length(), 8);
  EXPECT_EQ(RingBuffer<TimedDoubleSeq>(1).length(), 1);
  EXPECT_EQ(RingBuffer<TimedDoubleSeq>(0).length(), 64);
  EXPECT_EQ(RingBuffer<TimedDoubleSeq>(-3).length(), 64);
}

TEST(RingBuffer, ReadBeforeAnyWriteGivesADefaultValue) {
  RingBuffer<TimedDoubleSeq> buf;
  EXPECT_FALSE(buf.isNew());
  EXPECT_TRUE(buf.isEmpty());
  EXPECT_FALSE(buf.isFull());
  TimedDoubleSeq out = sample(7);
  EXPECT_TRUE(buf.read(out));
  EXPECT_EQ(out.data.length(), 0u);
  EXPECT_EQ(out.tm.sec, 0u);
  EXPECT_FALSE(buf.isNew());
}

TEST(RingBuffer, ReadCopiesTheNewestAndClearsItsMark) {
  RingBuffer<TimedDoubleSeq> buf;
  ASSERT_TRUE(buf.write(sample(1)));
  EXPECT_TRUE(buf.isNew());
  EXPECT_FALSE(buf.isEmpty());
  TimedDoubleSeq out;
  buf.read(out);
  EXPECT_EQ(out.data, sample(1).data);
  EXPECT_FALSE(buf.isNew());
  EXPECT_TRUE(buf.isEmpty());

  // Without a new value the value read last comes again, still not new.
  TimedDoubleSeq again;
  buf.read(again);
  EXPECT_EQ(again.data, sample(1).data);
  EXPECT_FALSE(buf.isNew());

  // Older values are never delivered: only the newest of 2 and 3.
  buf.write(sample(2));
  buf.write(sample(3, 5));
  buf.read(out);
  EXPECT_EQ(out.data, sample(3, 5).data);
  buf.read(out);
  EXPECT_EQ(out.data, sample(3, 5).data);
  EXPECT_EQ(buf.writeCount(), 3u);
}

TEST(RingBuffer, NeverFullAndOnlyTheNewestOfManySurvives) {
  RingBuffer<TimedDoubleSeq> buf(4);
  for (int i = 1; i <= 1000; ++i) {
    ASSERT_TRUE(buf.write(sample(i, 1 + i % 5)));
    ASSERT_FALSE(buf.isFull());
    ASSERT_TRUE(buf.isNew());
  }
  TimedDoubleSeq out;
  buf.read(out);
  EXPECT_EQ(out.data, sample(1000, 1).data);
  EXPECT_EQ(out.tm.sec, 1000u);
  EXPECT_TRUE(buf.isEmpty());
  EXPECT_EQ(buf.writeCount(), 1000u);
}

TEST(RingBuffer, MoveWriteTakesTheValue) {
  RingBuffer<RTC::TimedString> buf;
  RTC::TimedString s;
  s.data = std::string(1000, 'x');
  buf.write(std::move(s));
  RTC::TimedString out;
  buf.read(out);
  EXPECT_EQ(out.data, std::string(1000, 'x'));
}

// Bytes held by every CountedSeq in existence, to see what the buffer keeps alive.
std::atomic<long long> g_liveBytes{0};

template <class T>
struct CountingAllocator {
  using value_type = T;
  CountingAllocator() = default;
  template <class U>
  CountingAllocator(const CountingAllocator<U>&) {}
  T* allocate(std::size_t n) {
    g_liveBytes += static_cast<long long>(n * sizeof(T));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    g_liveBytes -= static_cast<long long>(n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  friend bool operator==(const CountingAllocator&, const CountingAllocator&) { return true; }
  friend bool operator!=(const CountingAllocator&, const CountingAllocator&) { return false; }
};
using CountedSeq = std::vector<double, CountingAllocator<double>>;

TEST(RingBuffer, HoldsAtMostThreeValuesHoweverManyArrive) {
  const std::size_t n = 100000;
  const long long one = static_cast<long long>(n * sizeof(double));
  CountedSeq in(n, 1.0);
  CountedSeq out;
  out.reserve(n);
  const long long outside = g_liveBytes;  // the writer's and the reader's own values
  {
    RingBuffer<CountedSeq> buf;
    long long peak = 0;
    for (int i = 0; i < 200; ++i) {
      in[0] = i;
      buf.write(in);
      if (i % 7 == 0) buf.read(out);
      peak = std::max(peak, g_liveBytes - outside);
    }
    buf.read(out);
    EXPECT_EQ(out[0], 199);
    EXPECT_LE(peak, 3 * one);
  }
  EXPECT_EQ(g_liveBytes, outside);
}

// Concurrent use: every element of a sample equals its counter and its length follows from
// it, so a torn or mixed sample shows; counters never go backwards; the last one arrives.
CORBA::ULong lengthOf(CORBA::Long c) {
  return 1 + static_cast<CORBA::ULong>(c) * 7 % 300;
}

void fill(TimedLongSeq& s, CORBA::Long writer, CORBA::Long c) {
  s.tm.sec = static_cast<CORBA::ULong>(c);
  s.tm.nsec = static_cast<CORBA::ULong>(writer);
  s.data.length(lengthOf(c) + 1);
  s.data[0] = writer;
  for (CORBA::ULong i = 1; i < s.data.length(); ++i) s.data[i] = c;
}

// Checks one sample read; returns its counter, or -1 (with a failure) when it is torn.
CORBA::Long check(const TimedLongSeq& s) {
  const CORBA::Long c = static_cast<CORBA::Long>(s.tm.sec);
  const CORBA::Long w = static_cast<CORBA::Long>(s.tm.nsec);
  bool whole = s.data.length() == lengthOf(c) + 1 && s.data[0] == w;
  for (CORBA::ULong i = 1; whole && i < s.data.length(); ++i) whole = s.data[i] == c;
  EXPECT_TRUE(whole) << "torn sample, counter " << c << " writer " << w;
  return whole ? c : -1;
}

void runWritersAndReader(int writers, CORBA::Long per_writer) {
  RingBuffer<TimedLongSeq> buf;
  std::atomic<int> running{writers};
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      TimedLongSeq s;
      for (CORBA::Long c = 1; c <= per_writer; ++c) {
        fill(s, w, c);
        buf.write(s);
      }
      --running;
    });
  }
  std::vector<CORBA::Long> last(writers, 0);
  TimedLongSeq out;
  long reads = 0;
  bool torn = false;
  for (;;) {
    const bool finished = running == 0;  // before the test, so the final value is seen
    if (buf.isNew()) {
      buf.read(out);
      ++reads;
      const CORBA::Long c = check(out);
      const auto w = static_cast<std::size_t>(out.tm.nsec);
      if (c < 0 || w >= last.size()) {
        torn = true;
        break;
      }
      EXPECT_GT(c, last[w]) << "writer " << w << " went backwards";
      last[w] = c;
    } else if (finished) {
      break;
    } else {
      std::this_thread::yield();
    }
  }
  for (auto& t : threads) t.join();
  ASSERT_FALSE(torn);
  EXPECT_GT(reads, 0);
  // The last write of all is some writer's last one, and it was delivered.
  EXPECT_EQ(static_cast<CORBA::Long>(out.tm.sec), per_writer);
  EXPECT_EQ(buf.writeCount(), static_cast<std::uint64_t>(writers) * per_writer);
}

TEST(RingBufferConcurrent, OneWriterOneReaderNeverSeeATornSample) {
  runWritersAndReader(1, 50000);
}

TEST(RingBufferConcurrent, TwoWritersOneReaderNeverSeeATornSample) {
  runWritersAndReader(2, 25000);
}

}  // namespace
