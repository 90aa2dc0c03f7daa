// kurvana_host.h: Kurvana.so hosted in the test process: a manager with the module loaded, in a
// private working folder (the component's data directory "./"), stderr captured and, unless told
// otherwise, the recording gnuplot stand-in first on PATH. Header-only; a test that includes it
// links the runtime (kurvana_rtm) and the dynamic loader.
#pragma once

#include <kurvana/noncopyable.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <rtm/ExecutionContext.h>
#include <rtm/Manager.h>
#include <rtm/RTObject.h>

#include <kurvana/test/env.h>
#include <kurvana/test/feeder.h>
#include <kurvana/test/files.h>
#include <kurvana/test/processes.h>
#include <kurvana/test/stand_in.h>
#include <kurvana/test/stderr_capture.h>
#include <kurvana/test/wait.h>

namespace kurvana {
namespace test {

/// A manager in this process with Kurvana.so loaded. Components get externally triggered
/// contexts unless a periodic rate is given. Everything it changed (working folder, PATH, the
/// stand-in's variables) is put back when it goes, after the manager has shut down.
class KurvanaHost : private kurvana::NonCopyable {
 public:
  struct Options {
    std::string module;       ///< the path of Kurvana.so
    std::string standIn;      ///< the stand-in's folder, first on PATH; empty: PATH as it is
    double periodicRate = 0;  ///< 0: externally triggered contexts
    std::string workDir;      ///< empty: a fresh temporary folder
    const char* tag = "kurvana-host";
  };

  /// Throws std::runtime_error when a step fails.
  explicit KurvanaHost(const Options& options)
      : m_ownDir(options.workDir.empty() ? new TempDir(options.tag) : nullptr),
        m_dir(m_ownDir ? m_ownDir->path() : options.workDir),
        m_cwd(m_dir),
        m_record((std::string(options.tag) + "-record").c_str()),
        m_recordEnv("KURVANA_FAKE_GNUPLOT_RECORD", m_record.path().c_str()),
        m_modeEnv("KURVANA_FAKE_GNUPLOT_MODE", nullptr) {
    if (!options.standIn.empty()) m_pathEnv.emplace("PATH", pathWith(options.standIn).c_str());
    err.reset(new StderrCapture);
    mgr.reset(new RTC::Manager);
    RTC::Properties& config = mgr->getConfig();
    if (options.periodicRate > 0) {
      config.setProperty("exec_cx.periodic.type", "PeriodicExecutionContext");
      std::ostringstream rate;
      rate << options.periodicRate;
      config.setProperty("exec_cx.periodic.rate", rate.str());
    } else {
      config.setProperty("exec_cx.periodic.type", "ExtTrigExecutionContext");
    }
    if (!mgr->load(options.module)) throw std::runtime_error(options.module + " did not load");
  }

  /// A new instance with these configuration values (applied before its next callback); null
  /// when the manager refuses it.
  RTC::RTObject_impl* create(const std::map<std::string, std::string>& conf = {}) {
    RTC::RTObject_impl* comp = mgr->createComponent("Kurvana");
    if (comp == nullptr) return nullptr;
    for (const auto& kv : conf) set(*comp, kv.first, kv.second);
    return comp;
  }
  static void set(RTC::RTObject_impl& comp, const std::string& name, const std::string& value) {
    EXPECT_TRUE(comp.getConfigAdmin().setParameter(name, value)) << name;
  }
  RTC::ReturnCode_t activate(RTC::RTObject_impl& comp) {
    return mgr->activateComponent(comp.getInstanceName());
  }
  RTC::ReturnCode_t deactivate(RTC::RTObject_impl& comp) {
    return mgr->deactivateComponent(comp.getInstanceName());
  }
  RTC::LifeCycleState state(RTC::RTObject_impl& comp) {
    return mgr->getComponentState(comp.getInstanceName());
  }
  /// The component's own context; throws std::runtime_error when it is not externally
  /// triggered.
  static RTC::ExtTrigExecutionContext& context(RTC::RTObject_impl& comp) {
    auto* ec = dynamic_cast<RTC::ExtTrigExecutionContext*>(comp.getExecutionContext(0));
    if (ec == nullptr) throw std::runtime_error("no externally triggered context");
    return *ec;
  }
  /// `cycles` cycles of the component's own context.
  static void tick(RTC::RTObject_impl& comp, int cycles = 1) {
    for (int i = 0; i < cycles; ++i) context(comp).tick();
  }
  /// As tick(), each cycle between waits until every gnuplot (stand-in) has read all it was
  /// sent: a gnuplot that keeps up. The next cycle then finds it idle, so it sends that cycle's
  /// periodic command and writes that cycle's data files at once; without the wait, whether they
  /// go out or wait for the frame being drawn would depend on when the stand-in was scheduled.
  static void tickKeptUp(RTC::RTObject_impl& comp, int cycles = 1) {
    for (int i = 0; i < cycles; ++i) {
      // Also before the first: what a step before it sent (a Command text, say) is read too.
      waitChildrenReadInput();
      context(comp).tick();
      waitChildrenReadInput();
    }
  }
  static std::vector<std::string> ports(const RTC::RTObject_impl& comp) {
    return comp.getPortNames();
  }

  /// The n-th gnuplot the host started (1, 2, ...).
  StandInRun run(int n) const { return record().run(n); }
  int runs() const { return record().runs(); }
  StandInRecord record() const { return StandInRecord{m_record.path()}; }
  const std::string& dir() const { return m_dir; }

  /// Entries of the working folder whose names start with "data", sorted ("./data...").
  std::vector<std::string> dataFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(m_dir, ec)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("data", 0) == 0) names.push_back("./" + name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  /// The paths that `aliases` (words separated by blanks) stand for in `comp`: sent through a
  /// connected command feeder (and one cycle, when `tick`), read back from the last line of
  /// run `n` that holds as many paths. The echo of the command goes to stderr.
  std::vector<std::string> resolve(RTC::RTObject_impl& comp, Feeder<RTC::TimedString>& command,
                                   int n, const std::string& aliases, bool tick = true) {
    std::size_t words = 0;
    {
      std::istringstream in(aliases);
      for (std::string w; in >> w;) ++words;
    }
    command.write(text(aliases));
    if (tick) KurvanaHost::tick(comp);
    std::vector<std::string> found;
    waitUntil([&] {
      for (const std::string& line : splitLines(run(n).input())) {
        std::vector<std::string> paths;
        std::istringstream in(line);
        for (std::string w; in >> w;) paths.push_back(w);
        if (paths.size() == words &&
            std::all_of(paths.begin(), paths.end(),
                        [](const std::string& p) { return p.rfind("./data", 0) == 0; })) {
          found = paths;
        }
      }
      return !found.empty();
    });
    return found;
  }

 private:
  // Declared in the order of set-up: the manager goes first, the working folder last.
  std::unique_ptr<TempDir> m_ownDir;
  std::string m_dir;
  ScopedCwd m_cwd;
  TempDir m_record;
  ScopedEnv m_recordEnv;
  ScopedEnv m_modeEnv;
  std::optional<ScopedEnv> m_pathEnv;

 public:
  std::unique_ptr<StderrCapture> err;
  std::unique_ptr<RTC::Manager> mgr;
};

}  // namespace test
}  // namespace kurvana
