// component_bench.cpp: one execution cycle of a Kurvana instance loaded from Kurvana.so, against
// the driver's setData alone for the same files, in the same run.
//
// BM_Cycle/N          N double ports, each with a new 1,000-value sample, periodic command
//                     "replot": the time of one tick() (samples are written before the clock
//                     starts). Interleaved in the same loop, the same N files are rewritten
//                     through a Gnuplot driver of the benchmark's own; counters:
//                       cycles_per_s, values_per_s   the cycle's throughput
//                       setData_us, cycle_us         microseconds per iteration of each
//                       cycle_vs_setData             cycle time / setData time (target <= 1.25)
// BM_DriverSetData/N  the driver alone: N setData calls of 1,000 values, for the table.
// BM_IdleCycle/64     64 double ports, no new data: one tick() (target < 5 us).
//
// gnuplot is the recording stand-in with nothing to record, which reads its input and drops it,
// so no window opens.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <kurvana/driver/gnuplot_driver.h>

#include "hosted_kurvana.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kValues = 1000;

std::vector<double> makeValues() {
  std::vector<double> v(kValues);
  for (std::size_t i = 0; i < kValues; ++i)
    v[i] = std::sin(static_cast<double>(i) * 0.01) * 1000.0 + 0.5;
  return v;
}

using bench::Workspace;

/// One active instance with `ports` double ports, each fed by an out port of the benchmark.
class Host {
 public:
  explicit Host(int ports)
      : m_kurvana(
            {{"pDoubleInPortNum", std::to_string(ports)}, {"gpPeriodicExecCommand", "replot"}}) {
    if (!m_kurvana.active()) return;
    for (int k = 0; k < ports; ++k) {
      m_feeds.emplace_back(new bench::Feed<RTC::TimedDoubleSeq>);
      if (!m_kurvana.connect(*m_feeds.back()->port, "DoubleSeqData" + std::to_string(k))) return;
    }
    m_kurvana.tick();  // the settings are taken in the first cycle
    m_ok = true;
  }
  bool ok() const { return m_ok; }
  void feedAll(const RTC::TimedDoubleSeq& sample) {
    for (auto& f : m_feeds) f->out.write(sample);
  }
  void tick() { m_kurvana.tick(); }

 private:
  bench::HostedKurvana m_kurvana;  // goes after the feeds, which leave their connections first
  std::vector<std::unique_ptr<bench::Feed<RTC::TimedDoubleSeq>>> m_feeds;
  bool m_ok = false;
};

void BM_Cycle(benchmark::State& state) {
  const int ports = static_cast<int>(state.range(0));
  const std::unique_ptr<Workspace> ws = Workspace::open(state, "kurvana-cbench");
  if (ws == nullptr) return;
  const std::vector<double> values = makeValues();
  RTC::TimedDoubleSeq sample;
  sample.data.assign(values.data(), values.size());
  Gnuplot driver("./");  // its files ./baseXXXXXX lie beside the component's ./dataXXXXXX
  for (int k = 0; k < ports; ++k) {
    if (driver.addData("base") != 0) {
      state.SkipWithError("addData failed");
      return;
    }
  }
  Host host(ports);
  if (!host.ok()) {
    state.SkipWithError("component not active");
    return;
  }
  double cycleSeconds = 0, setSeconds = 0;
  for (auto _ : state) {
    host.feedAll(sample);
    const Clock::time_point t0 = Clock::now();
    host.tick();
    const Clock::time_point t1 = Clock::now();
    for (int k = 0; k < ports; ++k) driver.setData(static_cast<std::uint32_t>(k), values, 1);
    const Clock::time_point t2 = Clock::now();
    const double cycle = std::chrono::duration<double>(t1 - t0).count();
    cycleSeconds += cycle;
    setSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(cycle);
  }
  const double n = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * ports * static_cast<std::int64_t>(kValues));
  state.counters["cycles_per_s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["values_per_s"] =
      benchmark::Counter(n * ports * static_cast<double>(kValues), benchmark::Counter::kIsRate);
  state.counters["cycle_us"] = cycleSeconds / n * 1e6;
  state.counters["setData_us"] = setSeconds / n * 1e6;
  state.counters["cycle_vs_setData"] = setSeconds > 0 ? cycleSeconds / setSeconds : 0;
}

void BM_DriverSetData(benchmark::State& state) {
  const int ports = static_cast<int>(state.range(0));
  const std::unique_ptr<Workspace> ws = Workspace::open(state, "kurvana-cbench");
  if (ws == nullptr) return;
  const std::vector<double> values = makeValues();
  Gnuplot driver("./");
  for (int k = 0; k < ports; ++k) {
    if (driver.addData("data") != 0) {
      state.SkipWithError("addData failed");
      return;
    }
  }
  for (auto _ : state) {
    for (int k = 0; k < ports; ++k) driver.setData(static_cast<std::uint32_t>(k), values, 1);
  }
  state.SetItemsProcessed(state.iterations() * ports * static_cast<std::int64_t>(kValues));
  state.counters["rewrites_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_IdleCycle(benchmark::State& state) {
  const int ports = static_cast<int>(state.range(0));
  const std::unique_ptr<Workspace> ws = Workspace::open(state, "kurvana-cbench");
  if (ws == nullptr) return;
  Host host(ports);
  if (!host.ok()) {
    state.SkipWithError("component not active");
    return;
  }
  for (auto _ : state) host.tick();
  state.counters["cycles_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_DriverSetData)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Cycle)->Arg(1)->Arg(8)->Arg(64)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleCycle)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
