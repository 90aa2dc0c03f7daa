// The typed seam between a data transport and an in port: whoever delivers samples
// (an in-process out port today, a network bridge later) calls put() on it.
#pragma once

#include <rtm/BasicDataType.h>
#include <rtm/RTC.h>

namespace RTC {

/// Untyped face of a receiver, so that ports can be connected without knowing the type.
class DataReceiverBase {
 public:
  virtual ~DataReceiverBase() = default;
  /// Short type name, as DataTypeName<T>::name() ("TimedDoubleSeq").
  virtual const char* dataTypeName() const = 0;
};

/// A receiver of samples of type T. put() may be called from any thread, concurrently.
template <class T>
class DataReceiver : public DataReceiverBase {
 public:
  virtual PortStatus put(const T& value) = 0;
  const char* dataTypeName() const override { return DataTypeName<T>::name(); }
};

/// Untyped face of a sample sink attached to an out port (one per connection).
class DataConsumerBase {
 public:
  virtual ~DataConsumerBase() = default;
  virtual const char* dataTypeName() const = 0;
};

/// One connection's delivery path as seen from an out port.
template <class T>
class DataConsumer : public DataConsumerBase {
 public:
  virtual PortStatus push(const T& value) = 0;
  const char* dataTypeName() const override { return DataTypeName<T>::name(); }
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
