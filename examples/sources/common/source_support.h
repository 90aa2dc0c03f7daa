// source_support.h: small pieces the example source components share: the export mark of
// a module entry and the registration of a source type, one out port per number sequence type
// with its registration, and the conversion of a number into an element of such a sequence.
#pragma once

#include <kurvana/noncopyable.h>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <rtm/BasicDataType.h>
#include <rtm/Factory.h>
#include <rtm/Manager.h>
#include <rtm/OutPort.h>
#include <rtm/Profile.h>
#include <rtm/RTObject.h>
#include <rtm/SampleTypes.h>

/// Marks the one symbol a source module exports (the modules build with hidden visibility).
#define KURVANA_SOURCE_EXPORT __attribute__((visibility("default")))

namespace example_sources {

/// Register the factory of the source type `Component` (category "example", periodic, at
/// most 10 instances) under `typeName`, with its configuration parameters' defaults. The
/// manager keeps its own copy of the profile.
template <class Component>
void registerSourceType(RTC::Manager& manager, const char* typeName, const char* description,
                        const std::vector<RTC::ParameterDefault>& parameters) {
  RTC::Properties profile =
      RTC::makeProfile({typeName, description, "example", "PERIODIC", "10"}, parameters);
  manager.registerFactory(profile, RTC::Create<Component>, RTC::Delete<Component>);
}

/// `value` as an element of type T: integers are rounded to the nearest and held within the
/// type's range (a value that is not a number becomes 0), floating-point types take it as is.
template <class T>
T toElement(double value) {
  if constexpr (std::numeric_limits<T>::is_integer) {
    if (std::isnan(value)) return 0;
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (value <= lo) return std::numeric_limits<T>::min();
    if (value >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(std::llround(value));
  } else {
    return static_cast<T>(value);
  }
}

/// Fill a number sequence sample from doubles.
template <class Sample, class Values>
void fillSample(Sample& sample, const Values& values) {
  using Element = typename std::remove_reference<decltype(sample.data[0])>::type;
  sample.tm = RTC::currentTime();
  sample.data.length(static_cast<CORBA::ULong>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    sample.data[static_cast<CORBA::ULong>(i)] = toElement<Element>(values[i]);
  }
}

/// The out port name of a number sequence type: its family keyword with a capital, and "Out"
/// ("double" -> "DoubleOut").
inline std::string outPortName(const RTC::SampleType& type) {
  std::string name = type.family;
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = char(name[0] - 'a' + 'A');
  return name + "Out";
}

/// The out ports of a source: one per number sequence type of <rtm/SampleTypes.h>, in the
/// list's order ("ShortOut", "LongOut", "FloatOut", "DoubleOut"), each with its own sample.
/// A new number sequence type there gives every source a port more.
class SequenceOutPorts : private kurvana::NonCopyable {
 public:
  SequenceOutPorts() {
    RTC::forEachSampleType([&](auto sample) {
      using Sample = typename decltype(sample)::type;
      // The text is the one sample type that is no sequence of numbers.
      if constexpr (RTC::SampleTraits<Sample>::kind != RTC::SampleKind::String)
        m_ports.push_back(std::make_unique<Port<Sample>>(sample.info));
    });
  }

  /// Register every port with `owner`, in order.
  void registerWith(RTC::RTObject_impl& owner) {
    for (const auto& port : m_ports) port->registerWith(owner);
  }
  /// Unregister the ports still registered. A source's destructor calls it: the registered
  /// ports refer to the ports held here, which go before the base class would free them;
  /// normally finalize() has removed them already.
  void unregisterFrom(RTC::RTObject_impl& owner) {
    for (const auto& port : m_ports) {
      if (owner.getPort(port->name()) != nullptr) owner.deletePortByName(port->name().c_str());
    }
  }
  /// Write `values` as one sample to the port of `kind`; nothing when there is none.
  void write(RTC::SampleKind kind, const std::vector<double>& values) {
    for (const auto& port : m_ports)
      if (port->kind() == kind) port->write(values);
  }
  /// Write `values` as one sample to every port, in order.
  void writeAll(const std::vector<double>& values) {
    for (const auto& port : m_ports) port->write(values);
  }

 private:
  class PortBase : private kurvana::NonCopyable {
   public:
    explicit PortBase(const RTC::SampleType& type) : m_type(type), m_name(outPortName(type)) {}
    virtual ~PortBase() = default;
    RTC::SampleKind kind() const { return m_type.kind; }
    const std::string& name() const { return m_name; }
    virtual void registerWith(RTC::RTObject_impl& owner) = 0;
    virtual void write(const std::vector<double>& values) = 0;

   private:
    const RTC::SampleType& m_type;
    const std::string m_name;
  };

  template <class Sample>
  class Port : public PortBase {
   public:
    explicit Port(const RTC::SampleType& type) : PortBase(type), m_port(name().c_str(), m_sample) {}
    void registerWith(RTC::RTObject_impl& owner) override { owner.addOutPort(name(), m_port); }
    void write(const std::vector<double>& values) override {
      fillSample(m_sample, values);
      m_port.write();
    }

   private:
    Sample m_sample;
    RTC::OutPort<Sample> m_port;
  };

  std::vector<std::unique_ptr<PortBase>> m_ports;
};

}  // namespace example_sources
