// TestFlow.so: a source with an out port and a sink whose in port exists only while it is
// active, for the preconnect and data-flow tests; "FlowNumberedSink" names its in port anew
// at each activation (in0, in1, ...) and gives it the alias long[0], as Kurvana does.
#include <string>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/InPort.h>
#include <rtm/Manager.h>
#include <rtm/OutPort.h>

#include "test_log.h"

using kurvana_testmodule::testLog;

namespace {

/// What every component here logs: "NAME onFinalize", "destroy NAME", and its own notes.
class LoggingComponent : public RTC::DataFlowComponentBase {
 public:
  using RTC::DataFlowComponentBase::DataFlowComponentBase;
  ~LoggingComponent() override { testLog("destroy " + getInstanceName()); }
  RTC::ReturnCode_t onFinalize() override { return log("onFinalize"); }

 protected:
  /// Logs "NAME what". @return RTC_OK
  RTC::ReturnCode_t log(const std::string& what) {
    testLog(getInstanceName() + " " + what);
    return RTC::RTC_OK;
  }
};

/// Writes 1, 2, 3, ... on "out", one sample per cycle while active.
class FlowSource : public LoggingComponent {
 public:
  explicit FlowSource(RTC::Manager* manager) : LoggingComponent(manager), m_out("out", m_data) {
    addOutPort("out", m_out);
  }

  RTC::ReturnCode_t onActivated(RTC::UniqueId) override { return log("onActivated"); }
  RTC::ReturnCode_t onExecute(RTC::UniqueId) override {
    m_data.data.length(1);
    m_data.data[0] = ++m_count;
    m_out.write();
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId) override { return log("onDeactivated"); }

 private:
  RTC::TimedLongSeq m_data;
  RTC::OutPort<RTC::TimedLongSeq> m_out;
  CORBA::Long m_count = 0;
};

/// Registers "in" at activation and removes it at deactivation; logs the first samples it
/// receives in each activation ("FlowSink0 got 17"). Numbered: the port is "in" and the
/// number of the activation, with the alias "long[0]".
class FlowSink : public LoggingComponent {
 public:
  explicit FlowSink(RTC::Manager* manager, bool numbered = false)
      : LoggingComponent(manager), m_in("in", m_data), m_numbered(numbered) {}

  RTC::ReturnCode_t onActivated(RTC::UniqueId) override {
    m_received = 0;
    m_portName = m_numbered ? "in" + std::to_string(m_activations++) : "in";
    if (m_numbered) setPortAlias("long[0]", m_portName);
    addInPort(m_portName, m_in);
    return log("onActivated" + (m_numbered ? " " + m_portName : ""));
  }
  RTC::ReturnCode_t onExecute(RTC::UniqueId) override {
    if (!m_in.isNew()) return RTC::RTC_OK;
    m_in.read();
    if (m_received++ < 3 && m_data.data.length() == 1) log("got " + std::to_string(m_data.data[0]));
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId) override {
    deletePortByName(m_portName.c_str());
    return log("onDeactivated");
  }

 private:
  RTC::TimedLongSeq m_data;
  RTC::InPort<RTC::TimedLongSeq> m_in;
  const bool m_numbered;
  std::string m_portName;
  long m_activations = 0;
  long m_received = 0;
};

class FlowNumberedSink : public FlowSink {
 public:
  explicit FlowNumberedSink(RTC::Manager* manager) : FlowSink(manager, true) {}
};

const char* const source_spec[] = {"type_name",    "FlowSource", "category", "test",
                                   "max_instance", "4",          ""};
const char* const sink_spec[] = {"type_name",    "FlowSink", "category", "test",
                                 "max_instance", "4",        ""};
const char* const numbered_sink_spec[] = {
    "type_name", "FlowNumberedSink", "category", "test", "max_instance", "4", ""};

struct UnloadNote {
  ~UnloadNote() { testLog("unload TestFlow"); }
} unloadNote;

}  // namespace

KURVANA_TESTMODULE_EXPORT void TestFlowInit(RTC::Manager* manager) {
  RTC::Properties source(source_spec);
  manager->registerFactory(source, RTC::Create<FlowSource>, RTC::Delete<FlowSource>);
  RTC::Properties sink(sink_spec);
  manager->registerFactory(sink, RTC::Create<FlowSink>, RTC::Delete<FlowSink>);
  RTC::Properties numbered(numbered_sink_spec);
  manager->registerFactory(numbered, RTC::Create<FlowNumberedSink>, RTC::Delete<FlowNumberedSink>);
}
