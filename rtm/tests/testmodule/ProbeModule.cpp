// TestProbe.so: a component that logs every action, for the manager and host tests.
//
// Types: "Probe" (max_instance 2; parameters value, label, fail_activate, fail_reset,
// deactivate_ms, how long onDeactivated takes, and print, which makes every onExecute write a
// line to the standard output), "Thrower" (its constructor throws) and "FailInit"
// (onInitialize returns RTC_ERROR).
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/Manager.h>
#include <rtm/Profile.h>

#include "test_log.h"

using kurvana_testmodule::testLog;

namespace {

// Gives the manager components whose life can be followed, and made to fail, from outside through
// the test log. TestProbeInit registers a create and a delete function for each type; the manager
// then drives the callbacks, which report through testLog. Probe binds its parameters in
// onInitialize, and its later callbacks read the bound members to decide whether to fail, wait or
// print. The other two types fail earlier, during construction and initialization.
class Probe : public RTC::DataFlowComponentBase {
 public:
  explicit Probe(RTC::Manager* manager) : RTC::DataFlowComponentBase(manager) {}
  // The base class is still intact while this body runs, so the instance name can still be read.
  ~Probe() override { testLog("destroy " + getInstanceName()); }

  RTC::ReturnCode_t onInitialize() override {
    // Names and defaults here repeat those of the profile in TestProbeInit; change both together.
    bindParameter("value", m_value, "0");
    bindParameter("label", m_label, "none");
    bindParameter("fail_activate", m_failActivate, "0");
    bindParameter("deactivate_ms", m_deactivateMs, "0");
    bindParameter("fail_reset", m_failReset, "0");
    bindParameter("print", m_print, "0");
    log("onInitialize");
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onFinalize() override { return log("onFinalize"); }
  RTC::ReturnCode_t onStartup(RTC::UniqueId) override { return log("onStartup"); }
  RTC::ReturnCode_t onShutdown(RTC::UniqueId) override { return log("onShutdown"); }
  RTC::ReturnCode_t onActivated(RTC::UniqueId) override {
    // With instance name Probe0, value 5 and label left, the line reads "Probe0 onActivated
    // value=5 label=left". It is written before the result is chosen, so a refused activation
    // leaves it too.
    log("onActivated value=" + std::to_string(m_value) + " label=" + m_label);
    // Starting over here gives each activation its own single onExecute line.
    m_cycles = 0;
    return m_failActivate != 0 ? RTC::RTC_ERROR : RTC::RTC_OK;
  }
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId) override {
    log("onDeactivated");
    // The wait follows the log line, so a test can see that deactivation has begun while the
    // calling thread is still held here.
    std::this_thread::sleep_for(std::chrono::milliseconds(m_deactivateMs));
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onAborting(RTC::UniqueId) override { return log("onAborting"); }
  RTC::ReturnCode_t onReset(RTC::UniqueId) override {
    log("onReset");
    return m_failReset != 0 ? RTC::RTC_ERROR : RTC::RTC_OK;
  }
  RTC::ReturnCode_t onExecute(RTC::UniqueId) override {
    // The first cycle only: a periodic context runs many.
    if (m_cycles++ == 0) log("onExecute");
    // The counter has already gone up above, so the first line printed in an activation says cycle
    // 1.
    if (m_print != 0) {
      // As a component's own output would: a plain write, nothing held off.
      const std::string line = getInstanceName() + " cycle " + std::to_string(m_cycles) + "\n";
      const ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
      if (n < 0) log("stdout: write failed");
    }
    return RTC::RTC_OK;
  }

 private:
  // Returns RTC_OK so that a callback with nothing else to do can log and succeed in one
  // statement.
  RTC::ReturnCode_t log(const std::string& what) {
    testLog(getInstanceName() + " " + what);
    return RTC::RTC_OK;
  }

  int m_value = -1;
  std::string m_label;
  int m_failActivate = 0;
  int m_deactivateMs = 0;
  int m_failReset = 0;
  int m_print = 0;
  long m_cycles = 0;
};

class Thrower : public RTC::DataFlowComponentBase {
 public:
  explicit Thrower(RTC::Manager* manager) : RTC::DataFlowComponentBase(manager) {
    // The base is already built and is unwound, but a destructor of Thrower never runs for an
    // object whose constructor threw.
    throw std::runtime_error("no resources for a Thrower");
  }
};

class FailInit : public RTC::DataFlowComponentBase {
 public:
  explicit FailInit(RTC::Manager* manager) : RTC::DataFlowComponentBase(manager) {}
  // Shows in the log that a component was destroyed even though its onInitialize failed.
  ~FailInit() override { testLog("destroy FailInit"); }
  RTC::ReturnCode_t onInitialize() override { return RTC::RTC_ERROR; }
};

// Keys and values alternate, and the empty string ends the list.
const char* const thrower_spec[] = {"type_name", "Thrower", "category", "test", ""};
const char* const failinit_spec[] = {"type_name", "FailInit", "category", "test", ""};

// A static object's destructor also runs at normal process exit, so this line alone does not prove
// that the module was closed early.
struct UnloadNote {
  ~UnloadNote() { testLog("unload TestProbe"); }
} unloadNote;  // destroyed when the module is closed

}  // namespace

/// Registers the three types.
KURVANA_TESTMODULE_EXPORT void TestProbeInit(RTC::Manager* manager) {
  RTC::Properties probe =
      RTC::makeProfile({"Probe", "Logs its actions", "test", "PERIODIC", "2", "Kurvana tests"},
                       {{"value", "0"},
                        {"label", "none"},
                        {"fail_activate", "0"},
                        {"deactivate_ms", "0"},
                        {"fail_reset", "0"},
                        {"print", "0"}});
  manager->registerFactory(probe, RTC::Create<Probe>, RTC::Delete<Probe>);
  RTC::Properties thrower(thrower_spec);
  manager->registerFactory(thrower, RTC::Create<Thrower>, RTC::Delete<Thrower>);
  RTC::Properties failinit(failinit_spec);
  manager->registerFactory(failinit, RTC::Create<FailInit>, RTC::Delete<FailInit>);
  // Comes last, so the line appears only after all three registerFactory calls have returned.
  testLog("init TestProbe");
}
