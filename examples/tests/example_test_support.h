// example_test_support.h: what the example tests add to the shared test support: a manager that
// steps components by tick() and an in port that records every sample.
#pragma once

#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <rtm/BasicDataType.h>
#include <rtm/DataInPort.h>
#include <rtm/ExecutionContext.h>
#include <rtm/InPort.h>
#include <rtm/Manager.h>
#include <rtm/PortBase.h>
#include <rtm/RTObject.h>

namespace example_tests {

template <class T>
struct ValueHolder {
  T value{};
};

/// An in port that keeps every sample delivered to it, in order, besides buffering it.
template <class T>
class RecordingInPort : private ValueHolder<T>, public RTC::InPort<T> {
 public:
  explicit RecordingInPort(const char* name) : RTC::InPort<T>(name, ValueHolder<T>::value) {}

  RTC::PortStatus put(const T& value) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_samples.push_back(value);
    }
    return RTC::InPort<T>::put(value);
  }
  std::vector<T> samples() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples;
  }
  std::size_t count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples.size();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<T> m_samples;
};

/// The numbers of a sequence sample as doubles.
template <class Sample>
std::vector<double> valuesOf(const Sample& sample) {
  std::vector<double> out;
  for (CORBA::ULong i = 0; i < sample.data.length(); ++i)
    out.push_back(static_cast<double>(sample.data[i]));
  return out;
}

/// A recording port plus its registered face, connected to an out port of a component.
/// Declare it after the manager, so that it is disconnected before the manager goes.
template <class T>
struct Probe {
  RecordingInPort<T> port;
  RTC::Properties props;
  RTC::DataInPort face;

  explicit Probe(const char* name) : port(name), face(name, port, props) {}

  /// Connect to `out` (a port of a component); false with a message when refused.
  bool connectTo(RTC::PortBase* out) {
    if (out == nullptr) return false;
    RTC::ConnectorProfile profile;
    profile.name = "probe";
    return RTC::connectPorts(*out, face, profile) == RTC::RTC_OK;
  }
  std::vector<std::vector<double>> values() const {
    std::vector<std::vector<double>> out;
    for (const auto& s : port.samples()) out.push_back(valuesOf(s));
    return out;
  }
};

/// A probe on each out port of a source: s on "ShortOut", l on "LongOut", f on "FloatOut", d
/// on "DoubleOut".
struct FamilyProbes {
  Probe<RTC::TimedShortSeq> s{"S"};
  Probe<RTC::TimedLongSeq> l{"L"};
  Probe<RTC::TimedFloatSeq> f{"F"};
  Probe<RTC::TimedDoubleSeq> d{"D"};

  /// Connect each probe to its port of `source`; false when one is refused.
  bool connectTo(RTC::RTObject_impl& source) {
    return s.connectTo(source.getPort("ShortOut")) && l.connectTo(source.getPort("LongOut")) &&
           f.connectTo(source.getPort("FloatOut")) && d.connectTo(source.getPort("DoubleOut"));
  }
};

/// A manager whose components run in externally triggered contexts at `rate` Hz, with the
/// example modules' folder on its load path.
inline void configureSteppedManager(RTC::Manager& manager, const std::string& lib_dir,
                                    double rate) {
  RTC::Properties& config = manager.getConfig();
  config.setProperty("exec_cx.periodic.type", "ExtTrigExecutionContext");
  std::ostringstream r;
  r << rate;
  config.setProperty("exec_cx.periodic.rate", r.str());
  config.setProperty("manager.modules.load_path", lib_dir);
}

/// One cycle of the component's own context (an ExtTrigExecutionContext).
inline void tick(RTC::RTObject_impl* component) {
  auto* ec = dynamic_cast<RTC::ExtTrigExecutionContext*>(component->getExecutionContext(0));
  if (ec == nullptr) throw std::runtime_error("component has no externally triggered context");
  ec->tick();
}

}  // namespace example_tests
