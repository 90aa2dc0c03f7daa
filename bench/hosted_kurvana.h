// hosted_kurvana.h: what the benchmarks that host Kurvana.so in their own process share: a
// private working folder with a gnuplot that drops its input, an instance on an externally
// triggered context (optionally with a frame sink of the host's), and out ports of the benchmark
// that feed it. Header-only: the benchmark defines KURVANA_MODULE_PATH and
// KURVANA_FAKE_GNUPLOT_DIR and links the runtime and the test-support library.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <rtm/DataOutPort.h>
#include <rtm/ExecutionContext.h>
#include <rtm/FrameSink.h>
#include <rtm/Manager.h>
#include <rtm/OutPort.h>

#include <kurvana/test/env.h>
#include <kurvana/test/files.h>
#include <kurvana/test/stand_in.h>
#include <kurvana/test/stderr_capture.h>

namespace bench {

/// A private working folder (the component's data directory "./") with the gnuplot stand-in
/// first on PATH and nothing for it to record, so that it reads its input and drops it (or, with
/// `realGnuplot`, PATH as it is); puts everything back when it goes.
class Workspace {
 public:
  explicit Workspace(const char* tag, bool realGnuplot = false)
      : m_dir(tag),
        m_cwd(m_dir.path()),
        m_path("PATH", realGnuplot ? std::getenv("PATH")
                                   : kurvana::test::pathWith(KURVANA_FAKE_GNUPLOT_DIR).c_str()),
        m_record("KURVANA_FAKE_GNUPLOT_RECORD", nullptr),
        m_mode("KURVANA_FAKE_GNUPLOT_MODE", nullptr) {}

  /// A workspace, or null with the benchmark skipped and told why.
  static std::unique_ptr<Workspace> open(benchmark::State& state, const char* tag,
                                         bool realGnuplot = false) {
    try {
      return std::make_unique<Workspace>(tag, realGnuplot);
    } catch (const std::exception& e) {
      state.SkipWithError((std::string("no working folder: ") + e.what()).c_str());
      return nullptr;
    }
  }

 private:
  kurvana::test::TempDir m_dir;
  kurvana::test::ScopedCwd m_cwd;
  kurvana::test::ScopedEnv m_path;
  kurvana::test::ScopedEnv m_record;
  kurvana::test::ScopedEnv m_mode;
};

/// An out port of the benchmark with its registered face: write `value`, or a sample of its own.
template <class T>
struct Feed {
  T value;
  RTC::OutPort<T> out{"feed", value};
  RTC::Properties props;
  std::unique_ptr<RTC::DataOutPort> port{new RTC::DataOutPort("feed", out, props)};
};

/// A Kurvana instance (Kurvana.so loaded by a manager in this process) on an externally
/// triggered context, configured with `parameters` and activated; stderr quiet meanwhile. With
/// `sink`, the manager serves it as the host's frame sink (a live view) from the instance's
/// activation on, as a host with a live view does.
class HostedKurvana {
 public:
  explicit HostedKurvana(const std::vector<std::pair<const char*, std::string>>& parameters,
                         std::shared_ptr<RTC::FrameSink> sink = nullptr) {
    m_mgr.getConfig().setProperty("exec_cx.periodic.type", "ExtTrigExecutionContext");
    // The component looks the sink up when it activates.
    if (sink) m_mgr.setFrameSink(std::move(sink));
    if (!m_mgr.load(KURVANA_MODULE_PATH)) return;
    m_comp = m_mgr.createComponent("Kurvana");
    if (m_comp == nullptr) return;
    for (const auto& [name, value] : parameters) m_comp->getConfigAdmin().setParameter(name, value);
    if (m_mgr.activateComponent(m_comp->getInstanceName()) != RTC::RTC_OK) return;
    m_ec = dynamic_cast<RTC::ExtTrigExecutionContext*>(m_comp->getExecutionContext(0));
  }
  ~HostedKurvana() { m_mgr.shutdown(); }
  HostedKurvana(const HostedKurvana&) = delete;
  HostedKurvana& operator=(const HostedKurvana&) = delete;
  bool active() const { return m_ec != nullptr; }
  /// The instance's name ("Kurvana0"), under which it publishes its frames; "" without one.
  std::string instanceName() const {
    return m_comp != nullptr ? m_comp->getInstanceName() : std::string();
  }

  /// Connects `out` to the instance's port `name`.
  bool connect(RTC::PortBase& out, const std::string& name) {
    RTC::PortBase* in = m_comp->getPort(name);
    RTC::ConnectorProfile profile;
    profile.name = "bench_" + name;
    return in != nullptr && RTC::connectPorts(out, *in, profile) == RTC::RTC_OK;
  }
  void tick() { m_ec->tick(); }

 private:
  kurvana::test::QuietStderr m_quiet;  // declared first: quiet until the manager has shut down
  RTC::Manager m_mgr;
  RTC::RTObject_impl* m_comp = nullptr;
  RTC::ExtTrigExecutionContext* m_ec = nullptr;
};

}  // namespace bench
