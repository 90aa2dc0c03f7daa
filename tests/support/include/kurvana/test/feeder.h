// feeder.h: an out port of the test connected to an in port of a component, and the samples to
// write through it. Header-only; a test that includes it links the runtime (kurvana_rtm).
#pragma once

#include <kurvana/noncopyable.h>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <rtm/BasicDataType.h>
#include <rtm/DataOutPort.h>
#include <rtm/OutPort.h>
#include <rtm/PortBase.h>
#include <rtm/RTObject.h>

namespace kurvana {
namespace test {

/// An out port of the test, connected to one in port of a component. Declare it after the
/// manager, so that it is disconnected before the manager goes.
template <class T>
class Feeder : private kurvana::NonCopyable {
 public:
  Feeder() : m_out("feeder", m_value), m_port(new RTC::DataOutPort("feeder", m_out, m_props)) {}
  ~Feeder() { m_port.reset(); }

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

inline RTC::TimedString text(const std::string& t) {
  RTC::TimedString s;
  s.data = t;
  return s;
}

/// A sequence sample of type `T` holding `values`.
template <class T, class E>
T sample(const std::vector<E>& values) {
  T s;
  s.data.length(static_cast<CORBA::ULong>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) s.data[static_cast<CORBA::ULong>(i)] = values[i];
  return s;
}

inline RTC::TimedShortSeq shorts(const std::vector<CORBA::Short>& v) {
  return sample<RTC::TimedShortSeq>(v);
}
inline RTC::TimedLongSeq longs(const std::vector<CORBA::Long>& v) {
  return sample<RTC::TimedLongSeq>(v);
}
inline RTC::TimedFloatSeq floats(const std::vector<CORBA::Float>& v) {
  return sample<RTC::TimedFloatSeq>(v);
}
inline RTC::TimedDoubleSeq doubles(const std::vector<CORBA::Double>& v) {
  return sample<RTC::TimedDoubleSeq>(v);
}

}  // namespace test
}  // namespace kurvana
