// soak_bench.cpp: 1,000,000 samples through eight ports of one Kurvana instance (Kurvana.so
// loaded by a manager in this process), as fast as the machine goes, and whether memory grows;
// then through a port with a history, fast and at 1 kHz by the clock, and whether any is lost.
//
// BM_Soak            eight out ports of the benchmark, connected to ShortSeqData0..1,
//                    LongSeqData0..1, FloatSeqData0..1 and DoubleSeqData0..1, each get a
//                    64-value sample; then one cycle of the instance's execution context
//                    (externally triggered, so each cycle is run the moment the previous one is
//                    done: the highest rate there is, and no sample is overwritten unread). The
//                    periodic command plots all eight files; gnuplot is the recording stand-in
//                    with nothing to record, which reads its input and drops it. Counters:
//                      samples_per_s        samples written into data files per second
//                      baseline_samples_per_s  the same number of data-file rewrites through
//                                           a Gnuplot driver alone, in the same run
//                      vs_baseline          samples_per_s / baseline_samples_per_s
//                      rss_10k_kB, rss_end_kB  resident memory after the first 10,000 samples
//                                           and after all of them
//                      rss_end_vs_10k       their ratio (no growth: within 1 +- 0.05)
//                      peak_rss_kB          VmHWM at the end
// KURVANA_SOAK_SAMPLES sets another sample count (for a quick look).
//
// BM_HistorySoak     the same 1,000,000 samples, of one value each, into one double port with a
//                    10,000-sample history (pHistory 10000), one cycle after every 50 (a 1 kHz
//                    source read by a 20 Hz cycle, without waiting for the clock). Counters:
//                      lines, lost          lines of the data file at the end, and how many of
//                                           the last 10,000 sequence numbers it lacks (want 0)
//                      rss_100k_kB, rss_200k_kB, rss_end_kB  resident memory once the history
//                                           is full, once its lines have their final width
//                                           (from sample 100,000 on, sequence numbers have six
//                                           digits and times three before the point: the text
//                                           grows by a ninth), and at the end
//                      rss_end_vs_200k      want within 1 +- 0.05 (rss_end_vs_100k for the
//                                           record)
//                      cycle_us             microseconds per cycle (appending 50 samples and
//                                           rewriting a 10,000-line file)
// BM_HistoryAt1kHz/S a source thread writing one-value samples at 1 kHz by the clock, a cycle
//                    at 20 Hz by the clock, for S seconds (60), pHistory 10000. Counters:
//                      sent, lines, lost    samples sent, lines at the end, sequence numbers
//                                           missing from the last 10,000 sent (want 0)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <kurvana/driver/gnuplot_driver.h>

#include "hosted_kurvana.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPorts = 8;
constexpr std::size_t kValues = 64;

std::int64_t samplesWanted() {
  const char* v = std::getenv("KURVANA_SOAK_SAMPLES");
  const long long n = v != nullptr ? std::atoll(v) : 0;
  return n > 0 ? n : 1000000;
}

/// A value of /proc/self/status in kB ("VmRSS", "VmHWM"), or -1.
long statusKb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, key.size() + 1, key + ":") == 0)
      return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

using bench::Feed;
using bench::HostedKurvana;
using bench::Workspace;

template <class T, class E>
void fill(T& sample, std::int64_t seq, int port) {
  sample.data.length(static_cast<CORBA::ULong>(kValues));
  for (std::size_t i = 0; i < kValues; ++i) {
    sample.data[static_cast<CORBA::ULong>(i)] =
        static_cast<E>((seq * 7 + static_cast<std::int64_t>(i) + port) % 30000);
  }
}

/// One active instance with two ports of each family, each fed by a Feed.
class Soak {
 public:
  Soak()
      : m_kurvana({{"pShortInPortNum", "2"},
                   {"pLongInPortNum", "2"},
                   {"pFloatInPortNum", "2"},
                   {"pDoubleInPortNum", "2"},
                   {"gpSeparatePos", "8:8:8:8:8:8:8:8"},
                   {"gpPeriodicExecCommand",
                    "plot\\_'short[0]',\\_'short[1]',\\_'long[0]',\\_'long[1]',\\_'float[0]',"
                    "\\_'float[1]',\\_'double[0]',\\_'double[1]'"}}) {
    bool ok = m_kurvana.active();
    for (int k = 0; k < 2; ++k) {
      ok = ok && m_kurvana.connect(*m_short[k].port, "ShortSeqData" + std::to_string(k)) &&
           m_kurvana.connect(*m_long[k].port, "LongSeqData" + std::to_string(k)) &&
           m_kurvana.connect(*m_float[k].port, "FloatSeqData" + std::to_string(k)) &&
           m_kurvana.connect(*m_double[k].port, "DoubleSeqData" + std::to_string(k));
    }
    m_ok = ok;
  }
  bool ok() const { return m_ok; }

  /// One sample on every port, then one cycle.
  void step(std::int64_t seq) {
    for (int k = 0; k < 2; ++k) {
      fill<RTC::TimedShortSeq, CORBA::Short>(m_short[k].value, seq, k);
      fill<RTC::TimedLongSeq, CORBA::Long>(m_long[k].value, seq, 2 + k);
      fill<RTC::TimedFloatSeq, CORBA::Float>(m_float[k].value, seq, 4 + k);
      fill<RTC::TimedDoubleSeq, CORBA::Double>(m_double[k].value, seq, 6 + k);
      m_short[k].out.write();
      m_long[k].out.write();
      m_float[k].out.write();
      m_double[k].out.write();
    }
    m_kurvana.tick();
  }

 private:
  HostedKurvana m_kurvana;
  Feed<RTC::TimedShortSeq> m_short[2];
  Feed<RTC::TimedLongSeq> m_long[2];
  Feed<RTC::TimedFloatSeq> m_float[2];
  Feed<RTC::TimedDoubleSeq> m_double[2];
  bool m_ok = false;
};

// The floor: the same data-file rewrites through a driver alone (integer lists for the first four
// files, doubles for the others), with the same values.
double baselineSeconds(std::int64_t cycles) {
  Gnuplot driver("./");
  for (int k = 0; k < kPorts; ++k) {
    if (driver.addData("base") != 0) return -1;
  }
  std::vector<std::int32_t> ints(kValues);
  std::vector<double> reals(kValues);
  const Clock::time_point start = Clock::now();
  for (std::int64_t seq = 0; seq < cycles; ++seq) {
    for (int k = 0; k < kPorts; ++k) {
      for (std::size_t i = 0; i < kValues; ++i) {
        const std::int64_t v = (seq * 7 + static_cast<std::int64_t>(i) + k) % 30000;
        if (k < 4)
          ints[i] = static_cast<std::int32_t>(v);
        else
          reals[i] = static_cast<double>(v);
      }
      if (k < 4)
        driver.setData(static_cast<std::uint32_t>(k), ints, 8);
      else
        driver.setData(static_cast<std::uint32_t>(k), reals, 8);
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_Soak(benchmark::State& state) {
  const std::int64_t samples = samplesWanted();
  const std::int64_t cycles = (samples + kPorts - 1) / kPorts;
  const std::int64_t warmCycles = std::min<std::int64_t>(cycles, 10000 / kPorts);
  const std::unique_ptr<Workspace> ws = Workspace::open(state, "kurvana-soak");
  if (ws == nullptr) return;
  double soakSeconds = 0;
  long rss10k = 0, rssEnd = 0, peak = 0;
  for (auto _ : state) {
    Soak soak;
    if (!soak.ok()) {
      state.SkipWithError("component not active");
      return;
    }
    const Clock::time_point start = Clock::now();
    std::int64_t seq = 0;
    for (; seq < warmCycles; ++seq) soak.step(seq);
    rss10k = statusKb("VmRSS");
    for (; seq < cycles; ++seq) soak.step(seq);
    soakSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    rssEnd = statusKb("VmRSS");
    peak = statusKb("VmHWM");
    state.SetIterationTime(soakSeconds);
  }
  const double base = baselineSeconds(cycles);
  const double done = static_cast<double>(cycles * kPorts);
  state.SetItemsProcessed(cycles * kPorts);
  state.counters["samples"] = done;
  state.counters["samples_per_s"] = done / soakSeconds;
  state.counters["baseline_samples_per_s"] = base > 0 ? done / base : 0;
  state.counters["vs_baseline"] = base > 0 ? base / soakSeconds : 0;
  state.counters["rss_10k_kB"] = static_cast<double>(rss10k);
  state.counters["rss_end_kB"] = static_cast<double>(rssEnd);
  state.counters["rss_end_vs_10k"] =
      rss10k > 0 ? static_cast<double>(rssEnd) / static_cast<double>(rss10k) : 0;
  state.counters["peak_rss_kB"] = static_cast<double>(peak);
}

BENCHMARK(BM_Soak)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

constexpr int kHistory = 10000;

/// One active instance with one double port keeping a 10,000-sample history, fed by a Feed of
/// one-value samples: value n for the n-th sample, stamped n ms.
class HistorySoak {
 public:
  HistorySoak()
      : m_kurvana({{"pDoubleInPortNum", "1"},
                   {"pHistory", std::to_string(kHistory)},
                   {"gpPeriodicExecCommand", "plot\\_'double[0]'\\_using\\_1:2"}}) {
    m_ok = m_kurvana.active() && m_kurvana.connect(*m_feed.port, "DoubleSeqData0");
    m_feed.value.data.length(1);
  }
  bool ok() const { return m_ok; }

  /// Sample `seq`. Safe from one thread other than the one that ticks.
  void send(std::int64_t seq) {
    m_feed.value.tm.sec = static_cast<CORBA::ULong>(seq / 1000);
    m_feed.value.tm.nsec = static_cast<CORBA::ULong>(seq % 1000 * 1000000);
    m_feed.value.data[0] = static_cast<double>(seq);
    m_feed.out.write();
  }
  void tick() { m_kurvana.tick(); }

  /// The values of the data file's lines ("TIME VALUE "), in order.
  std::vector<std::int64_t> values() const {
    std::vector<std::int64_t> out;
    std::ifstream in(std::filesystem::current_path() / dataFile());
    for (std::string line; std::getline(in, line);) {
      const std::size_t blank = line.find(' ');
      if (blank != std::string::npos) out.push_back(std::atoll(line.c_str() + blank + 1));
    }
    return out;
  }

 private:
  static std::string dataFile() {
    for (const auto& e : std::filesystem::directory_iterator(".")) {
      const std::string name = e.path().filename().string();
      if (name.compare(0, 4, "data") == 0) return name;
    }
    return "";
  }

  HostedKurvana m_kurvana;
  Feed<RTC::TimedDoubleSeq> m_feed;
  bool m_ok = false;
};

/// How many of the sequence numbers sent - kHistory .. sent - 1 are not in `values`.
double lostOfLast(const std::vector<std::int64_t>& values, std::int64_t sent) {
  const std::int64_t first = std::max<std::int64_t>(0, sent - kHistory);
  std::vector<bool> seen(static_cast<std::size_t>(sent - first), false);
  for (std::int64_t v : values) {
    if (v >= first && v < sent) seen[static_cast<std::size_t>(v - first)] = true;
  }
  return static_cast<double>(std::count(seen.begin(), seen.end(), false));
}

/// Runs `run(soak)` once on a fresh HistorySoak in a fresh working folder, as the benchmark's
/// one iteration, timed by its result (seconds); the file's values at the end go to `values`.
template <class Run>
void runHistory(benchmark::State& state, std::vector<std::int64_t>& values, Run&& run) {
  const std::unique_ptr<Workspace> ws = Workspace::open(state, "kurvana-soak");
  if (ws == nullptr) return;
  for (auto _ : state) {
    HistorySoak soak;
    if (!soak.ok()) {
      state.SkipWithError("component not active");
      return;
    }
    state.SetIterationTime(run(soak));
    values = soak.values();
  }
}

void BM_HistorySoak(benchmark::State& state) {
  const std::int64_t samples = samplesWanted();
  const std::int64_t full = std::min<std::int64_t>(samples, 100000);
  const std::int64_t wide = std::min<std::int64_t>(samples, 200000);
  long rssFull = 0, rssWide = 0, rssEnd = 0;
  double seconds = 0;
  std::vector<std::int64_t> values;
  runHistory(state, values, [&](HistorySoak& soak) {
    const Clock::time_point start = Clock::now();
    for (std::int64_t seq = 0; seq < samples; ++seq) {
      soak.send(seq);
      if (seq % 50 == 49) soak.tick();
      if (seq + 1 == full) rssFull = statusKb("VmRSS");
      if (seq + 1 == wide) rssWide = statusKb("VmRSS");
    }
    soak.tick();
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rssEnd = statusKb("VmRSS");
    return seconds;
  });
  state.SetItemsProcessed(samples);
  state.counters["lines"] = static_cast<double>(values.size());
  state.counters["lost"] = lostOfLast(values, samples);
  const auto ratio = [](long a, long b) {
    return b > 0 ? static_cast<double>(a) / static_cast<double>(b) : 0;
  };
  state.counters["rss_100k_kB"] = static_cast<double>(rssFull);
  state.counters["rss_200k_kB"] = static_cast<double>(rssWide);
  state.counters["rss_end_kB"] = static_cast<double>(rssEnd);
  state.counters["rss_end_vs_200k"] = ratio(rssEnd, rssWide);
  state.counters["rss_end_vs_100k"] = ratio(rssEnd, rssFull);
  state.counters["cycle_us"] = seconds / static_cast<double>(samples / 50 + 1) * 1e6;
}

BENCHMARK(BM_HistorySoak)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_HistoryAt1kHz(benchmark::State& state) {
  const auto duration = std::chrono::seconds(state.range(0));
  std::int64_t sent = 0;
  std::vector<std::int64_t> values;
  runHistory(state, values, [&](HistorySoak& soak) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + duration;
    std::thread source([&] {
      for (Clock::time_point next = start; next < end; next += std::chrono::milliseconds(1)) {
        std::this_thread::sleep_until(next);
        soak.send(sent++);
      }
    });
    for (Clock::time_point next = start; next < end; next += std::chrono::milliseconds(50)) {
      std::this_thread::sleep_until(next);
      soak.tick();
    }
    source.join();
    soak.tick();
    return std::chrono::duration<double>(Clock::now() - start).count();
  });
  state.counters["sent"] = static_cast<double>(sent);
  state.counters["lines"] = static_cast<double>(values.size());
  state.counters["lost"] = lostOfLast(values, sent);
}

BENCHMARK(BM_HistoryAt1kHz)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
