// source_support.h: small pieces the example source components share: the export mark of
// a module entry, the registration of their out ports and the conversion of a number into an
// element of the four sequence families.
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include <rtm/BasicDataType.h>
#include <rtm/DataOutPort.h>
#include <rtm/OutPort.h>
#include <rtm/RTObject.h>

/// Marks the one symbol a source module exports (the modules build with hidden visibility).
#define KURVANA_SOURCE_EXPORT __attribute__((visibility("default")))

namespace example_sources {

/// The out port names every source offers, one per family.
constexpr const char* kOutPortNames[] = {"ShortOut", "LongOut", "FloatOut", "DoubleOut"};

/// Register `port` with `owner` under `name`, with its node port.dataport.NAME.
template <class Sample>
void registerOutPort(RTC::RTObject_impl& owner, const char* name, RTC::OutPort<Sample>& port) {
  RTC::Properties& node = owner.getProperties().getNode(std::string("port.dataport.") + name);
  owner.registerPort(*new RTC::DataOutPort(name, port, node));
}

/// Unregister the out ports still registered. A source's destructor calls it: the registered
/// ports refer to its OutPort members, which go before the base class would free the ports;
/// normally finalize() has removed them already.
inline void unregisterOutPorts(RTC::RTObject_impl& owner) {
  for (const char* name : kOutPortNames) {
    if (owner.getPort(name) != nullptr) owner.deletePortByName(name);
  }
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

/// Fill a sequence sample (TimedShortSeq, ...) from doubles.
template <class Sample, class Values>
void fillSample(Sample& sample, const Values& values) {
  using Element = typename std::remove_reference<decltype(sample.data[0])>::type;
  sample.tm = RTC::currentTime();
  sample.data.length(static_cast<CORBA::ULong>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    sample.data[static_cast<CORBA::ULong>(i)] = toElement<Element>(values[i]);
  }
}

}  // namespace example_sources
