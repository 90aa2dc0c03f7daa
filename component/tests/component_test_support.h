// component_test_support.h: a manager with the built Kurvana.so loaded, in a private working
// folder, with the recording gnuplot stand-in first on PATH and stderr captured.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <kurvana_test_support.h>

#include <rtm/DataOutPort.h>
#include <rtm/ExecutionContext.h>
#include <rtm/Manager.h>
#include <rtm/OutPort.h>
#include <rtm/PortBase.h>

namespace kurvana_test {

using kurvana::test::exists;
using kurvana::test::readFile;
using kurvana::test::splitLines;

/// What the driver sends for these command lines: each line starts with one blank (a
/// guard against gnuplot's x11 terminal eating first bytes) and ends with a line feed.
inline std::string sent(std::initializer_list<std::string> lines) {
  std::string out;
  for (const auto& l : lines) out += " " + l + "\n";
  return out;
}

/// Polls `condition` until it holds or `limit` has passed; true if it held.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  return kurvana::test::waitUntil(condition, limit);
}

/// Redirects descriptor 2 into a temporary file while it lives. take() returns the lines written
/// since the previous take(). What a failing test captured is echoed to the real stderr.
class StderrCapture : public kurvana::test::StderrCapture {
 public:
  StderrCapture() = default;
  ~StderrCapture() {
    const std::string all = textFrom(0);
    restore();
    if (::testing::Test::HasFailure() && !all.empty()) {
      std::fprintf(stderr, "---- captured stderr ----\n%s---- end ----\n", all.c_str());
    }
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::vector<std::string> take() {
    std::cerr.flush();
    const std::string text = textFrom(m_taken);
    m_taken += static_cast<long>(text.size());
    return splitLines(text);
  }

 private:
  long m_taken = 0;
};

/// An out port of the test, connected to one in port of a component.
template <class T>
class Feeder {
 public:
  Feeder() : m_out("feeder", m_value), m_port(new RTC::DataOutPort("feeder", m_out, m_props)) {}
  ~Feeder() { m_port.reset(); }
  Feeder(const Feeder&) = delete;
  Feeder& operator=(const Feeder&) = delete;

  /// @return true when the component has the port and the connection was made
  bool connect(RTC::RTObject_impl& comp, const std::string& port_name) {
    RTC::PortBase* in = comp.getPort(port_name);
    if (in == nullptr) return false;
    RTC::ConnectorProfile profile;
    profile.name = "feeder_" + port_name;
    return RTC::connectPorts(*m_port, *in, profile) == RTC::RTC_OK;
  }
  bool write(const T& value) { return m_out.write(value); }
  std::size_t connections() const { return m_port->connectionCount(); }

 private:
  T m_value;
  RTC::OutPort<T> m_out;
  RTC::Properties m_props;
  std::unique_ptr<RTC::DataOutPort> m_port;
};

template <class T, class E>
T sample(std::initializer_list<E> values) {
  T s;
  s.data.length(static_cast<CORBA::ULong>(values.size()));
  CORBA::ULong i = 0;
  for (E v : values) s.data[i++] = v;
  return s;
}

inline RTC::TimedShortSeq shorts(std::initializer_list<CORBA::Short> v) {
  return sample<RTC::TimedShortSeq>(v);
}
inline RTC::TimedLongSeq longs(std::initializer_list<CORBA::Long> v) {
  return sample<RTC::TimedLongSeq>(v);
}
inline RTC::TimedFloatSeq floats(std::initializer_list<CORBA::Float> v) {
  return sample<RTC::TimedFloatSeq>(v);
}
inline RTC::TimedDoubleSeq doubles(std::initializer_list<CORBA::Double> v) {
  return sample<RTC::TimedDoubleSeq>(v);
}
inline RTC::TimedString text(const std::string& t) {
  RTC::TimedString s;
  s.data = t;
  return s;
}

/// One run of the recording stand-in (the n-th gnuplot started in this test).
struct GnuplotRun {
  std::string dir;
  std::vector<std::string> argv() const { return splitLines(readFile(dir + "/argv")); }
  std::string input() const { return readFile(dir + "/stdin"); }
  std::vector<std::string> events() const { return splitLines(readFile(dir + "/events")); }
  bool started() const { return exists(dir + "/stdin"); }
  bool ended() const {
    const auto ev = events();
    return std::find(ev.begin(), ev.end(), "eof") != ev.end();
  }
  /// Waits until the stand-in has received exactly `expected`; returns what it has then.
  std::string waitInput(const std::string& expected) const {
    waitUntil([&] { return input() == expected; });
    return input();
  }
};

/// Per test: a fresh working folder (the component's data directory "./"), the stand-in on PATH,
/// a manager with Kurvana.so loaded and components on externally triggered contexts.
class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "kurvana-comp-XXXXXX").string();
    ASSERT_NE(::mkdtemp(&templ[0]), nullptr);
    m_dir = templ;
    m_oldCwd = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(m_dir.c_str()), 0);
    m_record = m_dir + "/.record";
    ASSERT_EQ(::mkdir(m_record.c_str(), 0755), 0);
    m_emptyBin = m_dir + "/.nobin";
    ASSERT_EQ(::mkdir(m_emptyBin.c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    m_oldPath = path != nullptr ? path : "";
    if (m_standIn)
      ::setenv("PATH", (std::string(KURVANA_FAKE_GNUPLOT_DIR) + ":" + m_oldPath).c_str(), 1);
    ::setenv("KURVANA_FAKE_GNUPLOT_RECORD", m_record.c_str(), 1);
    ::unsetenv("KURVANA_FAKE_GNUPLOT_MODE");

    err.reset(new StderrCapture);
    mgr.reset(new RTC::Manager);
    mgr->getConfig().setProperty("exec_cx.periodic.type", "ExtTrigExecutionContext");
    ASSERT_TRUE(mgr->load(KURVANA_MODULE_PATH));
  }

  void TearDown() override {
    mgr.reset();  // shuts down: instances deactivated and destroyed, module unloaded
    // Nothing of the component may outlive it: no data file, no gnuplot still reading.
    EXPECT_EQ(dataFiles(), std::vector<std::string>{});
    for (int n = 1; exists(m_record + "/" + std::to_string(n)); ++n) {
      EXPECT_TRUE(run(n).ended()) << "gnuplot run " << n << " never saw the end of its input";
    }
    err.reset();
    ::setenv("PATH", m_oldPath.c_str(), 1);
    ::unsetenv("KURVANA_FAKE_GNUPLOT_RECORD");
    if (!m_oldCwd.empty()) {
      EXPECT_EQ(::chdir(m_oldCwd.c_str()), 0);
    }
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
  }

  /// A new instance with these configuration values (applied before its next callback).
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
  static RTC::ExtTrigExecutionContext& context(RTC::RTObject_impl& comp) {
    auto* ec = dynamic_cast<RTC::ExtTrigExecutionContext*>(comp.getExecutionContext(0));
    if (ec == nullptr) throw std::runtime_error("no externally triggered context");
    return *ec;
  }
  /// Runs `cycles` cycles; after each, waits until every gnuplot (stand-in) has read all it was
  /// sent. So the stand-in is a gnuplot that reads at once: the driver sends a periodic command
  /// only once gnuplot has read the previous one, and without this wait whether the next cycle's
  /// goes out would depend on when the stand-in was scheduled.
  static void tick(RTC::RTObject_impl& comp, int cycles = 1) {
    for (int i = 0; i < cycles; ++i) {
      context(comp).tick();
      kurvana::test::waitChildrenReadInput(std::chrono::seconds(10));
    }
  }
  static std::vector<std::string> ports(const RTC::RTObject_impl& comp) {
    return comp.getPortNames();
  }

  GnuplotRun run(int n) const { return GnuplotRun{m_record + "/" + std::to_string(n)}; }

  /// Data files in the working folder, sorted.
  std::vector<std::string> dataFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(m_dir)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("data", 0) == 0) names.push_back("./" + name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  /// The paths the aliases stand for: sends them, separated by blanks, through "Command" in one
  /// cycle and reads them back from the last line of run `n` that holds as many paths. The
  /// echo of the command goes to stderr.
  std::vector<std::string> resolve(RTC::RTObject_impl& comp, Feeder<RTC::TimedString>& command,
                                   int n, const std::string& aliases) {
    std::size_t count = 0;
    {
      std::istringstream in(aliases);
      std::string w;
      while (in >> w) ++count;
    }
    command.write(text(aliases));
    tick(comp);
    std::vector<std::string> found;
    waitUntil([&] {
      for (const std::string& line : splitLines(run(n).input())) {
        std::vector<std::string> words;
        std::istringstream in(line);
        std::string w;
        while (in >> w) words.push_back(w);
        const bool paths = words.size() == count &&
                           std::all_of(words.begin(), words.end(), [](const std::string& p) {
                             return p.rfind("./data", 0) == 0;
                           });
        if (paths) found = words;
      }
      return !found.empty();
    });
    return found;
  }

  /// False for tests of the real gnuplot: PATH is left as it is.
  bool m_standIn = true;
  std::string m_dir;
  std::string m_record;
  std::string m_emptyBin;
  std::string m_oldPath;
  std::string m_oldCwd;
  std::unique_ptr<StderrCapture> err;
  std::unique_ptr<RTC::Manager> mgr;
};

}  // namespace kurvana_test
