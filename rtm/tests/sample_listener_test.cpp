// Tests of the sample listener of in ports and of the recorder that keeps what it is told.
#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>
#include <rtm/InPort.h>
#include <rtm/OutPort.h>
#include <rtm/PortBase.h>
#include <rtm/SampleRecorder.h>

#include <gtest/gtest.h>

#include <kurvana/test/wait.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace RTC;

TimedDoubleSeq stamped(std::uint32_t sec, std::uint32_t nsec, std::initializer_list<double> v) {
  TimedDoubleSeq s;
  s.tm.sec = sec;
  s.tm.nsec = nsec;
  s.data = CORBA::Sequence<CORBA::Double>(v);
  return s;
}

// Remembers what it was shown, and what the port's buffer held as new at that moment.
struct Seen final : SampleListener<TimedDoubleSeq> {
  explicit Seen(InPort<TimedDoubleSeq>& p) : port(p) {}
  void onSample(const TimedDoubleSeq& sample) override {
    values.push_back(sample.data[0]);
    newBefore.push_back(port.isNew());
  }
  InPort<TimedDoubleSeq>& port;
  std::vector<double> values;
  std::vector<bool> newBefore;
};

// Every way a sample reaches an in port shows it to the listener: put() (the seam of every
// transport: connections, the network bridge, scripts), write(), an in-process connection. The
// buffer still delivers the newest alone.
TEST(SampleListener, SeesEverySampleOnEveryPathBeforeTheBufferHasIt) {
  Properties node;
  TimedDoubleSeq value;
  InPort<TimedDoubleSeq> port("DoubleSeqData0", value);
  DataInPort in("DoubleSeqData0", port, node);
  TimedDoubleSeq outValue;
  OutPort<TimedDoubleSeq> outPort("out", outValue);
  DataOutPort out("out", outPort, node);
  ConnectorProfile profile;
  ASSERT_EQ(connectPorts(out, in, profile), RTC_OK);

  Seen seen(port);
  port.setSampleListener(&seen);
  EXPECT_EQ(port.put(stamped(0, 0, {1})), PORT_OK);
  port.read();
  EXPECT_TRUE(port.write(stamped(0, 0, {2})));
  EXPECT_TRUE(outPort.write(stamped(0, 0, {3})));
  EXPECT_TRUE(outPort.write(stamped(0, 0, {4})));
  EXPECT_EQ(seen.values, (std::vector<double>{1, 2, 3, 4}));
  // Shown before it is stored: the first after a read finds nothing new yet.
  EXPECT_EQ(seen.newBefore, (std::vector<bool>{false, false, true, true}));
  port.read();
  EXPECT_EQ(value.data[0], 4);

  port.setSampleListener(nullptr);
  EXPECT_EQ(port.put(stamped(0, 0, {5})), PORT_OK);
  EXPECT_EQ(seen.values.size(), 4u) << "a removed listener hears nothing more";
}

// Shown a sample, it waits until the test lets it go.
struct Holding final : SampleListener<TimedDoubleSeq> {
  void onSample(const TimedDoubleSeq&) override {
    inside = true;
    while (!release) std::this_thread::yield();
    inside = false;
  }
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
};

// Once setSampleListener() returns, the listener it replaced is not in use, so that its owner may
// free it: a call under way is waited for.
TEST(SampleListener, ReplacingWaitsForACallUnderWay) {
  TimedDoubleSeq value;
  InPort<TimedDoubleSeq> port("DoubleSeqData0", value);
  Holding holding;
  port.setSampleListener(&holding);
  std::thread sender([&] { port.put(stamped(0, 0, {1})); });
  ASSERT_TRUE(kurvana::test::waitUntil([&] { return holding.inside.load(); }));

  std::atomic<bool> replaced{false};
  std::atomic<bool> stillInside{false};
  std::thread owner([&] {
    port.setSampleListener(nullptr);
    stillInside = holding.inside.load();
    replaced = true;
  });
  // A replacement that did not wait would be done by now; one that waits cannot be.
  EXPECT_FALSE(
      kurvana::test::waitUntil([&] { return replaced.load(); }, std::chrono::milliseconds(100)));
  holding.release = true;
  owner.join();
  sender.join();
  EXPECT_TRUE(replaced);
  EXPECT_FALSE(stillInside);
}

using Recorder = SampleRecorder<TimedDoubleSeq>;

std::vector<std::int64_t> times(const Recorder::Queue& queue) {
  std::vector<std::int64_t> out;
  for (const Recorder::Entry& e : queue) out.push_back(e.timeNs);
  return out;
}

// A sample's time is its time stamp in nanoseconds; one without (both fields zero) gets the
// wall-clock time of its arrival. take() hands over everything, oldest first, and keeps nothing.
TEST(SampleRecorder, KeepsEverySampleWithItsTimeUntilTaken) {
  Recorder recorder;
  recorder.setLimits(100, -1);
  std::int64_t first = -1;
  EXPECT_FALSE(recorder.firstTime(first));
  recorder.onSample(stamped(12, 500000000, {1}));
  recorder.onSample(stamped(4294967295u, 999999999, {2}));
  const Time before = currentTime();
  recorder.onSample(stamped(0, 0, {3}));
  const Time after = currentTime();
  Recorder::Queue queue;
  recorder.take(queue);
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue[0].timeNs, 12500000000);
  EXPECT_EQ(queue[1].timeNs, 4294967295999999999);
  EXPECT_GE(queue[2].timeNs, sampleTimeNs(before, before));
  EXPECT_LE(queue[2].timeNs, sampleTimeNs(after, after));
  EXPECT_EQ(queue[2].sample.data[0], 3);
  recorder.take(queue);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(recorder.received(), 3u);
  EXPECT_TRUE(recorder.firstTime(first));
  EXPECT_EQ(first, 12500000000) << "the first sample's time outlives the sample";
}

// Between two takes the recorder holds no more than the history it feeds can keep.
TEST(SampleRecorder, ACountAndATimeWindowBoundWhatItHolds) {
  struct Case {
    const char* what;
    std::size_t maxEntries;
    std::int64_t windowNs;
    std::vector<std::uint32_t> seconds;  // time stamps of the samples
    std::vector<std::int64_t> kept;      // in seconds
  };
  const std::vector<Case> cases = {
      {"count", 2, -1, {1, 2, 3, 4}, {3, 4}},
      {"window, the edge included", 100, 2000000000, {1, 2, 3, 4, 5}, {3, 4, 5}},
      {"both", 2, 10000000000, {1, 2, 3}, {2, 3}},
      {"count 0 counts as 1", 0, -1, {1, 2}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder recorder;
    recorder.setLimits(c.maxEntries, c.windowNs);
    for (std::uint32_t s : c.seconds) recorder.onSample(stamped(s, 0, {0}));
    Recorder::Queue queue;
    recorder.take(queue);
    std::vector<std::int64_t> kept;
    for (std::int64_t t : times(queue)) kept.push_back(t / 1000000000);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(recorder.received(), c.seconds.size());
    std::int64_t first = 0;
    EXPECT_TRUE(recorder.firstTime(first));
    EXPECT_EQ(first, std::int64_t{c.seconds.front()} * 1000000000) << "dropped, still the first";
  }
  // New limits apply at once to what is held.
  Recorder recorder;
  recorder.setLimits(10, -1);
  for (std::uint32_t s = 1; s <= 5; ++s) recorder.onSample(stamped(s, 0, {0}));
  recorder.setLimits(10, 1000000000);
  Recorder::Queue queue;
  recorder.take(queue);
  EXPECT_EQ(times(queue), (std::vector<std::int64_t>{4000000000, 5000000000}));
}

// Senders on several threads and an owner taking now and then: no sample is lost or repeated,
// and each sender's samples stay in their order.
TEST(SampleRecorder, ConcurrentSendersLoseNothing) {
  constexpr int kSenders = 4;
  constexpr int kSamples = 20000;
  TimedDoubleSeq value;
  InPort<TimedDoubleSeq> port("DoubleSeqData0", value);
  Recorder recorder;
  recorder.setLimits(kSenders * kSamples, -1);
  port.setSampleListener(&recorder);
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&port, s] {
      for (int i = 0; i < kSamples; ++i)
        port.put(stamped(static_cast<std::uint32_t>(s + 1), static_cast<std::uint32_t>(i), {0}));
    });
  }
  std::vector<int> next(kSenders, 0);
  bool ordered = true;
  std::size_t total = 0;
  Recorder::Queue queue;
  const auto drain = [&] {
    recorder.take(queue);
    for (const Recorder::Entry& e : queue) {
      const int s = static_cast<int>(e.sample.tm.sec) - 1;
      if (static_cast<int>(e.sample.tm.nsec) != next[s]) ordered = false;
      next[s] = static_cast<int>(e.sample.tm.nsec) + 1;
    }
    total += queue.size();
  };
  while (total < static_cast<std::size_t>(kSenders * kSamples) &&
         recorder.received() < static_cast<std::uint64_t>(kSenders * kSamples))
    drain();
  for (std::thread& t : senders) t.join();
  drain();
  port.setSampleListener(nullptr);
  EXPECT_EQ(total, static_cast<std::size_t>(kSenders * kSamples));
  EXPECT_TRUE(ordered);
}

}  // namespace
