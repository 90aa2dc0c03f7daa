// Typed output port: write() hands a sample to every connected consumer.
#pragma once

#include <kurvana/noncopyable.h>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <rtm/BasicDataType.h>
#include <rtm/DataReceiver.h>
#include <rtm/RingBuffer.h>

namespace RTC {

/// Untyped face of an out port, used by the connection machinery.
class OutPortBase : public DataTyped {
 public:
  virtual const char* name() const = 0;
  /// A consumer that delivers into `receiver`, or null when the types differ.
  virtual std::shared_ptr<DataConsumerBase> makeLocalConsumer(DataReceiverBase& receiver) = 0;
  /// Attach a consumer under a connection id; false when its type differs from the port's.
  virtual bool addConsumer(const std::string& id, std::shared_ptr<DataConsumerBase> consumer) = 0;
  /// Detach the consumer of a connection id. When this returns, no write is still
  /// delivering through it, so its receiver may go away. Unknown ids are ignored.
  virtual void removeConsumer(const std::string& id) = 0;
  virtual std::size_t consumerCount() const = 0;
};

/// Output port of samples of DataType. Buffer is accepted for symmetry with InPort;
/// delivery is a push to every connection at write time, so nothing is buffered here.
template <class DataType, template <class> class Buffer = RingBuffer>
class OutPort : public DataTypedAs<DataType, OutPortBase>, private kurvana::NonCopyable {
 public:
  /// @param value bound value, written by write() without argument
  OutPort(const char* name, DataType& value, long bufsize = 64) : m_name(name), m_value(value) {
    (void)bufsize;
  }

  const char* name() const override { return m_name.c_str(); }

  /// Deliver `value` to every connection. True when every connection took it (also with
  /// no connection at all). Safe against connections coming and going meanwhile.
  bool write(const DataType& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    bool ok = true;
    for (auto& c : m_consumers) {
      if (c.consumer->push(value) != PORT_OK) ok = false;
    }
    return ok;
  }
  /// Deliver the bound value.
  bool write() { return write(m_value); }
  OutPort& operator<<(const DataType& value) {
    write(value);
    return *this;
  }

  std::shared_ptr<DataConsumerBase> makeLocalConsumer(DataReceiverBase& receiver) override {
    auto* typed = dynamic_cast<DataReceiver<DataType>*>(&receiver);
    if (!typed) return nullptr;
    return std::make_shared<LocalConsumer<DataType>>(*typed);
  }

  bool addConsumer(const std::string& id, std::shared_ptr<DataConsumerBase> consumer) override {
    auto typed = std::dynamic_pointer_cast<DataConsumer<DataType>>(consumer);
    if (!typed) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_consumers.push_back(Entry{id, std::move(typed)});
    return true;
  }

  void removeConsumer(const std::string& id) override {
    std::shared_ptr<DataConsumer<DataType>> dropped;  // released outside the lock
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_consumers.begin(); it != m_consumers.end(); ++it) {
      if (it->id == id) {
        dropped = std::move(it->consumer);
        m_consumers.erase(it);
        break;
      }
    }
  }

  std::size_t consumerCount() const override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_consumers.size();
  }

  DataType& value() { return m_value; }

 private:
  struct Entry {
    std::string id;
    std::shared_ptr<DataConsumer<DataType>> consumer;
  };
  std::string m_name;
  DataType& m_value;
  // Held while delivering, so that removeConsumer() returning means no delivery is in flight.
  mutable std::mutex m_mutex;
  std::vector<Entry> m_consumers;
};

}  // namespace RTC
