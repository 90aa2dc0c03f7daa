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
// gnuplot is a sink (a script that reads its input to the end), so no window opens.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <rtm/DataOutPort.h>
#include <rtm/ExecutionContext.h>
#include <rtm/Manager.h>
#include <rtm/OutPort.h>

#include <kurvana/driver/gnuplot_driver.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kValues = 1000;

std::vector<double> makeValues() {
  std::vector<double> v(kValues);
  for (std::size_t i = 0; i < kValues; ++i)
    v[i] = std::sin(static_cast<double>(i) * 0.01) * 1000.0 + 0.5;
  return v;
}

/// A private working folder (the component's data directory "./") with a gnuplot sink first on
/// PATH; restores both when it goes.
class Workspace {
 public:
  Workspace() {
    std::string templ = (std::filesystem::temp_directory_path() / "kurvana-cbench-XXXXXX").string();
    if (::mkdtemp(&templ[0]) == nullptr) return;
    m_dir = templ;
    const std::string bin = m_dir + "/bin";
    ::mkdir(bin.c_str(), 0755);
    {
      std::ofstream script(bin + "/gnuplot");
      script << "#!/bin/sh\nexec cat >/dev/null\n";
    }
    ::chmod((bin + "/gnuplot").c_str(), 0755);
    m_oldCwd = std::filesystem::current_path().string();
    const char* path = std::getenv("PATH");
    m_oldPath = path != nullptr ? path : "";
    ::setenv("PATH", (bin + ":" + m_oldPath).c_str(), 1);
    m_ok = ::chdir(m_dir.c_str()) == 0;
  }
  ~Workspace() {
    if (m_dir.empty()) return;
    ::setenv("PATH", m_oldPath.c_str(), 1);
    if (::chdir(m_oldCwd.c_str()) != 0) std::perror("chdir");
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  bool ok() const { return m_ok; }
  const std::string& dir() const { return m_dir; }

 private:
  std::string m_dir;
  std::string m_oldCwd;
  std::string m_oldPath;
  bool m_ok = false;
};

/// Sends descriptor 2 to /dev/null while it lives: the component confirms its settings there.
class QuietStderr {
 public:
  QuietStderr() : m_saved(::dup(STDERR_FILENO)) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDERR_FILENO);
      ::close(null);
    }
  }
  ~QuietStderr() {
    if (m_saved < 0) return;
    std::fflush(stderr);
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int m_saved;
};

/// One active instance with `ports` double ports, each fed by an out port of the benchmark.
class Host {
 public:
  explicit Host(int ports) {
    m_mgr.getConfig().setProperty("exec_cx.periodic.type", "ExtTrigExecutionContext");
    if (!m_mgr.load(KURVANA_MODULE_PATH)) return;
    m_comp = m_mgr.createComponent("Kurvana");
    if (m_comp == nullptr) return;
    m_comp->getConfigAdmin().setParameter("pDoubleInPortNum", std::to_string(ports));
    m_comp->getConfigAdmin().setParameter("gpPeriodicExecCommand", "replot");
    if (m_mgr.activateComponent(m_comp->getInstanceName()) != RTC::RTC_OK) return;
    m_ec = dynamic_cast<RTC::ExtTrigExecutionContext*>(m_comp->getExecutionContext(0));
    if (m_ec == nullptr) return;
    for (int k = 0; k < ports; ++k) {
      m_feeds.emplace_back(new Feed);
      RTC::PortBase* in = m_comp->getPort("DoubleSeqData" + std::to_string(k));
      RTC::ConnectorProfile profile;
      profile.name = "bench";
      if (in == nullptr || RTC::connectPorts(*m_feeds.back()->port, *in, profile) != RTC::RTC_OK)
        return;
    }
    m_ec->tick();  // the settings are taken in the first cycle
    m_ok = true;
  }
  ~Host() {
    m_feeds.clear();
    m_mgr.shutdown();
  }
  bool ok() const { return m_ok; }
  void feedAll(const RTC::TimedDoubleSeq& sample) {
    for (auto& f : m_feeds) f->out.write(sample);
  }
  void tick() { m_ec->tick(); }

 private:
  struct Feed {
    RTC::TimedDoubleSeq value;
    RTC::OutPort<RTC::TimedDoubleSeq> out{"bench", value};
    RTC::Properties props;
    std::unique_ptr<RTC::DataOutPort> port{new RTC::DataOutPort("bench", out, props)};
  };
  QuietStderr m_quiet;  // declared first: quiet until the manager has shut down
  RTC::Manager m_mgr;
  RTC::RTObject_impl* m_comp = nullptr;
  RTC::ExtTrigExecutionContext* m_ec = nullptr;
  std::vector<std::unique_ptr<Feed>> m_feeds;
  bool m_ok = false;
};

void BM_Cycle(benchmark::State& state) {
  const int ports = static_cast<int>(state.range(0));
  Workspace ws;
  if (!ws.ok()) {
    state.SkipWithError("no working folder");
    return;
  }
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
  Workspace ws;
  if (!ws.ok()) {
    state.SkipWithError("no working folder");
    return;
  }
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
  Workspace ws;
  if (!ws.ok()) {
    state.SkipWithError("no working folder");
    return;
  }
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
