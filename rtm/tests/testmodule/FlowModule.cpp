// TestFlow.so: a source with an out port and a sink whose in port exists only while it is
// active, for the preconnect and data-flow tests.
#include <string>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>
#include <rtm/InPort.h>
#include <rtm/Manager.h>
#include <rtm/OutPort.h>

#include "test_log.h"

using kurvana_testmodule::testLog;

namespace {

/// Writes 1, 2, 3, ... on "out", one sample per cycle while active.
class FlowSource : public RTC::DataFlowComponentBase {
 public:
  explicit FlowSource(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_out("out", m_data) {
    registerPort(*new RTC::DataOutPort("out", m_out, m_properties.getNode("port.dataport.out")));
  }
  ~FlowSource() override { testLog("destroy " + getInstanceName()); }

  RTC::ReturnCode_t onActivated(RTC::UniqueId) override {
    testLog(getInstanceName() + " onActivated");
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onExecute(RTC::UniqueId) override {
    m_data.data.length(1);
    m_data.data[0] = ++m_count;
    m_out.write();
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId) override {
    testLog(getInstanceName() + " onDeactivated");
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onFinalize() override {
    testLog(getInstanceName() + " onFinalize");
    return RTC::RTC_OK;
  }

 private:
  RTC::TimedLongSeq m_data;
  RTC::OutPort<RTC::TimedLongSeq> m_out;
  CORBA::Long m_count = 0;
};

/// Registers "in" at activation and removes it at deactivation; logs the first samples it
/// receives in each activation ("FlowSink0 got 17").
class FlowSink : public RTC::DataFlowComponentBase {
 public:
  explicit FlowSink(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_in("in", m_data) {}
  ~FlowSink() override { testLog("destroy " + getInstanceName()); }

  RTC::ReturnCode_t onActivated(RTC::UniqueId) override {
    m_received = 0;
    registerPort(*new RTC::DataInPort("in", m_in, m_properties.getNode("port.dataport.in")));
    testLog(getInstanceName() + " onActivated");
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onExecute(RTC::UniqueId) override {
    if (!m_in.isNew()) return RTC::RTC_OK;
    m_in.read();
    if (m_received++ < 3 && m_data.data.length() == 1)
      testLog(getInstanceName() + " got " + std::to_string(m_data.data[0]));
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId) override {
    deletePortByName("in");
    testLog(getInstanceName() + " onDeactivated");
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onFinalize() override {
    testLog(getInstanceName() + " onFinalize");
    return RTC::RTC_OK;
  }

 private:
  RTC::TimedLongSeq m_data;
  RTC::InPort<RTC::TimedLongSeq> m_in;
  long m_received = 0;
};

const char* const source_spec[] = {"type_name",    "FlowSource", "category", "test",
                                   "max_instance", "4",          ""};
const char* const sink_spec[] = {"type_name",    "FlowSink", "category", "test",
                                 "max_instance", "4",        ""};

struct UnloadNote {
  ~UnloadNote() { testLog("unload TestFlow"); }
} unloadNote;

}  // namespace

KURVANA_TESTMODULE_EXPORT void TestFlowInit(RTC::Manager* manager) {
  RTC::Properties source(source_spec);
  manager->registerFactory(source, RTC::Create<FlowSource>, RTC::Delete<FlowSource>);
  RTC::Properties sink(sink_spec);
  manager->registerFactory(sink, RTC::Create<FlowSink>, RTC::Delete<FlowSink>);
}
