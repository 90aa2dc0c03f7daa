// rtm_bench.cpp: the runtime's data path, each against a baseline in the same run.
//
//   BM_RingBufferVsMutexDeque/N   write + new-data test + read of an N-double sample through
//       RTC::RingBuffer, against a std::mutex-guarded std::deque of 64 samples that drops the
//       oldest (the baseline). Time is the ring buffer's. Counters:
//         ring_Mpairs/s, baseline_Mpairs/s   millions of write+read pairs per second
//         speedup_vs_mutex_deque             baseline time / ring time (target >= 2)
//   BM_PortWriteVsMemcpy/N        OutPort::write of an N-double sample through an in-process
//       connection into an InPort's buffer, against memcpy of the same bytes. Time is the
//       port write's. Counters: time_vs_memcpy = port time / memcpy time (target <= 3 at
//       100,000), port_GB/s, memcpy_GB/s.
//   BM_PortPeakMemory             a connected port pair fed 1,000 samples of 1,000,000
//       doubles (the reader takes every tenth). Counter peak_in_samples: the most bytes the
//       ports and their connection held at once, in units of one sample (target < 4). The
//       sender's sample and the receiver's bound value are the components' own and are
//       allocated before counting starts. Bytes are counted by the global operator new and
//       delete of this program.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>
#include <rtm/InPort.h>
#include <rtm/OutPort.h>
#include <rtm/PortBase.h>
#include <rtm/RingBuffer.h>

// Allocation accounting. Each block carries its size and whether it was made while counting,
// so blocks from before the window never disturb the count when they are freed inside it.
namespace {

std::atomic<bool> g_counting{false};
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

struct alignas(16) BlockHeader {
  std::size_t size;
  std::size_t counted;
};
static_assert(sizeof(BlockHeader) == 16, "header keeps the default new alignment");

void* allocateBlock(std::size_t n) noexcept {
  auto* h = static_cast<BlockHeader*>(std::malloc(n + sizeof(BlockHeader)));
  if (h == nullptr) return nullptr;
  h->size = n;
  h->counted = g_counting.load(std::memory_order_relaxed) ? 1 : 0;
  if (h->counted) {
    const long long live = g_live.fetch_add(static_cast<long long>(n)) + static_cast<long long>(n);
    long long peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
  }
  return h + 1;
}

void releaseBlock(void* p) noexcept {
  if (p == nullptr) return;
  BlockHeader* h = static_cast<BlockHeader*>(p) - 1;
  if (h->counted) g_live.fetch_sub(static_cast<long long>(h->size));
  std::free(h);
}

void* allocateOrThrow(std::size_t n) {
  void* p = allocateBlock(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t n) {
  return allocateOrThrow(n);
}
void* operator new[](std::size_t n) {
  return allocateOrThrow(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return allocateBlock(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return allocateBlock(n);
}
void operator delete(void* p) noexcept {
  releaseBlock(p);
}
void operator delete[](void* p) noexcept {
  releaseBlock(p);
}
void operator delete(void* p, std::size_t) noexcept {
  releaseBlock(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  releaseBlock(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  releaseBlock(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  releaseBlock(p);
}

namespace {

using Clock = std::chrono::steady_clock;
using RTC::TimedDoubleSeq;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

TimedDoubleSeq makeSample(std::size_t n) {
  TimedDoubleSeq s;
  s.data.length(static_cast<CORBA::ULong>(n));
  for (std::size_t i = 0; i < n; ++i)
    s.data[static_cast<CORBA::ULong>(i)] = 0.5 * static_cast<double>(i);
  return s;
}

// The baseline: the obvious locked queue of the last 64 samples, read newest first.
template <class T>
class MutexDequeBuffer {
 public:
  void write(const T& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queue.size() == kLength) m_queue.pop_front();
    m_queue.push_back(value);
    m_new = true;
  }
  bool isNew() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_new;
  }
  void read(T& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_queue.empty()) out = m_queue.back();
    m_new = false;
  }

 private:
  static constexpr std::size_t kLength = 64;
  std::mutex m_mutex;
  std::deque<T> m_queue;
  bool m_new = false;
};

void BM_RingBufferVsMutexDeque(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  constexpr int kPairs = 1000;  // per iteration and side, so the clock's cost does not count
  TimedDoubleSeq sample = makeSample(n);
  TimedDoubleSeq out;
  RTC::RingBuffer<TimedDoubleSeq> ring;
  MutexDequeBuffer<TimedDoubleSeq> baseline;
  double ringSeconds = 0, baseSeconds = 0;
  long lost = 0;
  // kPairs write/read pairs through `buffer`; counts a pass whose last read missed the newest.
  auto pass = [&](auto& buffer) {
    for (int i = 0; i < kPairs; ++i) {
      sample.tm.sec = static_cast<CORBA::ULong>(i);
      buffer.write(sample);
      if (buffer.isNew()) buffer.read(out);
      benchmark::DoNotOptimize(out.data.get_buffer());
    }
    lost += out.tm.sec != kPairs - 1;
  };
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    pass(ring);
    const Clock::time_point t1 = Clock::now();
    pass(baseline);
    const Clock::time_point t2 = Clock::now();
    ringSeconds += seconds(t0, t1);
    baseSeconds += seconds(t1, t2);
    state.SetIterationTime(seconds(t0, t1));
  }
  if (lost != 0) state.SkipWithError("a read missed the newest sample");
  if (ringSeconds <= 0 || baseSeconds <= 0) return;
  const double pairs = static_cast<double>(state.iterations()) * kPairs;
  state.SetItemsProcessed(static_cast<std::int64_t>(pairs));
  state.counters["ring_Mpairs/s"] = pairs / ringSeconds / 1e6;
  state.counters["baseline_Mpairs/s"] = pairs / baseSeconds / 1e6;
  state.counters["speedup_vs_mutex_deque"] = baseSeconds / ringSeconds;
}
BENCHMARK(BM_RingBufferVsMutexDeque)
    ->Arg(1)
    ->Arg(16)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// An out port connected to an in port, as two components in one process hold them.
struct PortPair {
  explicit PortPair(TimedDoubleSeq& bound)
      : outPort("out", outValue),
        out("out", outPort, outNode),
        inPort("in", bound),
        in("in", inPort, inNode) {
    RTC::ConnectorProfile prof;
    connected = RTC::connectPorts(out, in, prof) == RTC::RTC_OK;
  }
  RTC::Properties outNode, inNode;
  TimedDoubleSeq outValue;
  RTC::OutPort<TimedDoubleSeq, RTC::RingBuffer> outPort;
  RTC::DataOutPort out;
  RTC::InPort<TimedDoubleSeq, RTC::RingBuffer> inPort;
  RTC::DataInPort in;
  bool connected = false;
};

void BM_PortWriteVsMemcpy(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const int batch = static_cast<int>(std::max<std::size_t>(1, 100000 / n));
  TimedDoubleSeq sample = makeSample(n);
  TimedDoubleSeq bound;
  PortPair ports(bound);
  if (!ports.connected) {
    state.SkipWithError("connect failed");
    return;
  }
  std::vector<double> target(n);
  double portSeconds = 0, copySeconds = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < batch; ++i) {
      sample.data[0] = i;
      ports.outPort.write(sample);
    }
    const Clock::time_point t1 = Clock::now();
    for (int i = 0; i < batch; ++i) {
      sample.data[0] = i;
      std::memcpy(target.data(), sample.data.get_buffer(), n * sizeof(double));
      benchmark::DoNotOptimize(target.data());
      benchmark::ClobberMemory();
    }
    const Clock::time_point t2 = Clock::now();
    portSeconds += seconds(t0, t1);
    copySeconds += seconds(t1, t2);
    state.SetIterationTime(seconds(t0, t1) / batch);
  }
  ports.inPort.read();
  if (bound.data.length() != n || bound.data[0] != batch - 1)
    state.SkipWithError("sample not delivered");
  if (portSeconds <= 0 || copySeconds <= 0) return;
  const double bytes =
      static_cast<double>(state.iterations()) * batch * static_cast<double>(n * sizeof(double));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes / batch));
  state.counters["port_GB/s"] = bytes / portSeconds / 1e9;
  state.counters["memcpy_GB/s"] = bytes / copySeconds / 1e9;
  state.counters["time_vs_memcpy"] = portSeconds / copySeconds;
}
BENCHMARK(BM_PortWriteVsMemcpy)
    ->Arg(1000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_PortPeakMemory(benchmark::State& state) {
  constexpr std::size_t kDoubles = 1000000;
  constexpr int kSamples = 1000;
  const double sampleBytes = static_cast<double>(kDoubles * sizeof(double));
  double peakSamples = 0;
  bool delivered = true;
  for (auto _ : state) {
    TimedDoubleSeq sample = makeSample(kDoubles);  // the sender's
    TimedDoubleSeq bound = makeSample(kDoubles);   // the receiver's, as after its first read
    g_live = 0;
    g_peak = 0;
    g_counting = true;
    {
      auto ports = std::make_unique<PortPair>(bound);
      for (int i = 0; i < kSamples; ++i) {
        sample.data[0] = i;
        ports->outPort.write(sample);
        if (i % 10 == 9 && ports->inPort.isNew()) ports->inPort.read();
      }
      ports->inPort.read();
      delivered = delivered && ports->connected && bound.data[0] == kSamples - 1;
    }
    g_counting = false;
    peakSamples = static_cast<double>(g_peak.load()) / sampleBytes;
  }
  if (!delivered) state.SkipWithError("sample not delivered");
  state.counters["peak_in_samples"] = peakSamples;
  state.counters["peak_MB"] = peakSamples * sampleBytes / 1e6;
}
BENCHMARK(BM_PortPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
