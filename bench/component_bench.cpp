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
// so no window opens; except in
// BM_PacedCycle/64    64 double ports of 10 values, all 64 curves in the periodic command, drawn
//                     by the real gnuplot on the X server that DISPLAY names (run the benchmark
//                     under xvfb-run, or skipped); cycles paced at 1 kHz as a periodic context
//                     paces them (the next period, or at once when behind), a new sample on every
//                     port before each, 2 s an iteration; then, in the same iteration, 1 s with
//                     new samples on 8 of the 64 ports only, and 1 s of an instance of 8 ports fed
//                     on all 8. Counters:
//                       cycles_of_asked   cycles reached / cycles asked, all 64 fed (target >=
//                       0.95) cycle_us          mean time of one cycle, all 64 fed fed64_vs_fed8 /
//                       the same instance's with 8 fed: grows with samples ports64_vs_ports8 8 fed
//                       of 64 ports / 8 fed of 8 ports: about 1 when the
//                                         cycle's cost does not grow with ports
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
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
  explicit Host(int ports, const std::string& periodic = "replot")
      : m_kurvana(
            {{"pDoubleInPortNum", std::to_string(ports)}, {"gpPeriodicExecCommand", periodic}}) {
    if (!m_kurvana.active()) return;
    for (int k = 0; k < ports; ++k) {
      m_feeds.emplace_back(new bench::Feed<RTC::TimedDoubleSeq>);
      if (!m_kurvana.connect(*m_feeds.back()->port, "DoubleSeqData" + std::to_string(k))) return;
    }
    m_kurvana.tick();  // the settings are taken in the first cycle
    m_ok = true;
  }
  bool ok() const { return m_ok; }
  void feedAll(const RTC::TimedDoubleSeq& sample) { feed(sample, m_feeds.size()); }
  /// A new sample on the first `count` ports.
  void feed(const RTC::TimedDoubleSeq& sample, std::size_t count) {
    for (std::size_t k = 0; k < count && k < m_feeds.size(); ++k) m_feeds[k]->out.write(sample);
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

/// One curve of 10 values on each of `ports` ports, as a periodic command (blanks escaped).
std::string plotAll(int ports) {
  std::string text = "plot";
  for (int k = 0; k < ports; ++k)
    text += (k == 0 ? "\\_" : ",\\_") + std::string("'double[") + std::to_string(k) + "]'\\_w\\_l";
  return text;
}

struct Paced {
  std::size_t cycles = 0;
  std::size_t asked = 0;
  double busySeconds = 0;  // inside tick()
  double meanUs() const {
    return cycles == 0 ? 0 : busySeconds / static_cast<double>(cycles) * 1e6;
  }
};

/// Cycles of `host` paced at `rate` for `secs`, a new sample on its first `fed` ports before each.
Paced pace(Host& host, const RTC::TimedDoubleSeq& sample, std::size_t fed, double rate,
           double secs) {
  Paced p;
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
  const Clock::time_point start = Clock::now();
  const Clock::time_point end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
  for (Clock::time_point next = start; Clock::now() < end;) {
    host.feed(sample, fed);
    const Clock::time_point t0 = Clock::now();
    host.tick();
    p.busySeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    ++p.cycles;
    next += period;
    const Clock::time_point after = Clock::now();
    if (next < after - period) next = after;
    std::this_thread::sleep_until(next);
  }
  p.asked = static_cast<std::size_t>(
      std::chrono::duration<double>(Clock::now() - start).count() * rate + 0.5);
  return p;
}

void BM_PacedCycle(benchmark::State& state) {
  const int ports = static_cast<int>(state.range(0));
  constexpr int kFewer = 8;
  constexpr double kRate = 1000;
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs an X server in DISPLAY (run under xvfb-run)");
    return;
  }
  const std::unique_ptr<Workspace> ws = Workspace::open(state, "kurvana-cbench", true);
  if (ws == nullptr) return;
  RTC::TimedDoubleSeq sample;
  sample.data.length(10);
  for (CORBA::ULong i = 0; i < 10; ++i) sample.data[i] = std::sin(i * 0.6);
  Host many(ports, plotAll(ports));
  Host few(kFewer, plotAll(kFewer));
  if (!many.ok() || !few.ok()) {
    state.SkipWithError("component not active");
    return;
  }
  Paced all, manyFewFed, fewAll;
  for (auto _ : state) {
    const Paced a = pace(many, sample, static_cast<std::size_t>(ports), kRate, 2);
    const Paced b = pace(many, sample, kFewer, kRate, 1);
    const Paced c = pace(few, sample, kFewer, kRate, 1);
    for (auto [sum, one] : {std::pair{&all, &a}, {&manyFewFed, &b}, {&fewAll, &c}}) {
      sum->cycles += one->cycles;
      sum->asked += one->asked;
      sum->busySeconds += one->busySeconds;
    }
    state.SetIterationTime(2);
  }
  state.counters["cycles_of_asked"] =
      static_cast<double>(all.cycles) / static_cast<double>(std::max<std::size_t>(all.asked, 1));
  state.counters["cycle_us"] = all.meanUs();
  state.counters["fed64_vs_fed8"] =
      manyFewFed.meanUs() > 0 ? all.meanUs() / manyFewFed.meanUs() : 0;
  state.counters["ports64_vs_ports8"] =
      fewAll.meanUs() > 0 ? manyFewFed.meanUs() / fewAll.meanUs() : 0;
}

BENCHMARK(BM_DriverSetData)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Cycle)->Arg(1)->Arg(8)->Arg(64)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleCycle)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PacedCycle)->Arg(64)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
