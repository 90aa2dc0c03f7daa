// The typed seam between a data transport and an in port: whoever delivers samples
// (an in-process out port today, a network bridge later) calls put() on it.
#pragma once

#include <rtm/BasicDataType.h>
#include <rtm/RTC.h>

namespace RTC {

/// Untyped face of whatever carries samples of one type (ports, receivers, consumers), so that
/// two ends can be matched by type name without knowing the type.
class DataTyped {
 public:
  virtual ~DataTyped() = default;
  /// Short type name, as DataTypeName<T>::name() ("TimedDoubleSeq").
  virtual const char* dataTypeName() const = 0;
};

/// `Base` whose dataTypeName() is the name of T.
template <class T, class Base>
class DataTypedAs : public Base {
 public:
  const char* dataTypeName() const override { return DataTypeName<T>::name(); }
};

/// Untyped face of a receiver, so that ports can be connected without knowing the type.
class DataReceiverBase : public DataTyped {};

/// A receiver of samples of type T. put() may be called from any thread, concurrently.
template <class T>
class DataReceiver : public DataTypedAs<T, DataReceiverBase> {
 public:
  virtual PortStatus put(const T& value) = 0;
};

/// Untyped face of a sample sink attached to an out port (one per connection).
class DataConsumerBase : public DataTyped {};

/// One connection's delivery path as seen from an out port.
template <class T>
class DataConsumer : public DataTypedAs<T, DataConsumerBase> {
 public:
  virtual PortStatus push(const T& value) = 0;
};

/// In-process delivery: straight into the receiving port's buffer.
template <class T>
class LocalConsumer final : public DataConsumer<T> {
 public:
  explicit LocalConsumer(DataReceiver<T>& receiver) : m_receiver(receiver) {}
  PortStatus push(const T& value) override { return m_receiver.put(value); }

 private:
  DataReceiver<T>& m_receiver;
};

}  // namespace RTC
