// Samples across the bridge: decoding into an in port's buffer, encoding from an out port.
#include "BridgeInternal.h"

#include <chrono>

#include <kurvana/message.h>

namespace RTC {
namespace corba {
namespace {

template <class T>
class TypedInlet final : public Inlet {
 public:
  TypedInlet(DataReceiver<T>& receiver, ByteOrder order, std::string where)
      : m_receiver(&receiver), m_order(order), m_where(std::move(where)) {}

  Wire::OpenRTM::PortStatus put(const CORBA::Octet* data, std::size_t size) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_receiver == nullptr) return Wire::OpenRTM::PORT_ERROR;
    std::string why;
    // Decoded into a scratch value first: only a complete sample reaches the buffer.
    if (!cdrDecode(data, size, m_order, m_scratch, why)) {
      reportRefused(why);
      return Wire::OpenRTM::PORT_ERROR;
    }
    switch (m_receiver->put(m_scratch)) {
      case PORT_OK:
        return Wire::OpenRTM::PORT_OK;
      case BUFFER_FULL:
        return Wire::OpenRTM::BUFFER_FULL;
      case BUFFER_TIMEOUT:
        return Wire::OpenRTM::BUFFER_TIMEOUT;
      case PORT_ERROR:
        return Wire::OpenRTM::PORT_ERROR;
      default:
        return Wire::OpenRTM::UNKNOWN_ERROR;
    }
  }

  void close() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_receiver = nullptr;
  }

  void setByteOrder(ByteOrder order) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_order = order;
  }

 private:
  // One line per refused payload, at most one a second per connection, so that a broken
  // peer cannot flood the error stream.
  void reportRefused(const std::string& why) {
    auto now = std::chrono::steady_clock::now();
    ++m_refused;
    if (m_reported && now - m_lastReport < std::chrono::seconds(1)) return;
    kurvana::Line line;
    line << "Refused a malformed " << DataTypeName<T>::name() << " sample on " << m_where << ": "
         << why;
    if (m_refused > 1) line << " (" << m_refused << " refused so far)";
    m_reported = true;
    m_lastReport = now;
  }

  std::mutex m_mutex;
  DataReceiver<T>* m_receiver;
  ByteOrder m_order;
  std::string m_where;
  T m_scratch;
  unsigned long m_refused = 0;
  bool m_reported = false;
  std::chrono::steady_clock::time_point m_lastReport;
};

template <class T>
class RemoteConsumer final : public DataConsumer<T> {
 public:
  RemoteConsumer(Wire::OpenRTM::InPortCdr_ptr peer, ByteOrder order, Core& core,
                 std::function<void(const std::string&)> lost)
      : m_peer(Wire::OpenRTM::InPortCdr::_duplicate(peer)),
        m_order(order),
        m_core(core),
        m_lost(std::move(lost)) {}

  // Called by the out port's write(), one at a time per port.
  PortStatus push(const T& value) override {
    if (m_dead.load(std::memory_order_acquire)) return PORT_ERROR;
    cdrEncode(value, m_order, m_buffer);
    Wire::OpenRTM::CdrData data(static_cast<CORBA::ULong>(m_buffer.size()),
                             static_cast<CORBA::ULong>(m_buffer.size()), m_buffer.data(), false);
    try {
      switch (m_peer->put(data)) {
        case Wire::OpenRTM::PORT_OK:
          return PORT_OK;
        case Wire::OpenRTM::BUFFER_FULL:
          return BUFFER_FULL;
        case Wire::OpenRTM::BUFFER_TIMEOUT:
          return BUFFER_TIMEOUT;
        case Wire::OpenRTM::PORT_ERROR:
          return PORT_ERROR;
        default:
          return UNKNOWN_ERROR;
      }
    } catch (const CORBA::SystemException& e) {
      // The peer is gone (or hangs past the call time-out): stop sending and let the
      // connection be dropped (and that said) outside the port's write.
      if (!m_dead.exchange(true) && m_lost) {
        m_core.worker.post([lost = m_lost, why = std::string(e._name())] { lost(why); });
      }
      return PORT_ERROR;
    }
  }

 private:
  Wire::OpenRTM::InPortCdr_var m_peer;
  ByteOrder m_order;
  Core& m_core;
  std::function<void(const std::string&)> m_lost;
  std::vector<std::uint8_t> m_buffer;
  std::atomic<bool> m_dead{false};
};

}  // namespace

std::shared_ptr<Inlet> makeInlet(const std::string& type_name, DataReceiverBase& receiver,
                                 ByteOrder order, const std::string& where) {
  std::shared_ptr<Inlet> inlet;
  forSampleType<RuntimeSampleTypes>(sampleTypeNamed(type_name), [&](auto sample) {
    using T = typename decltype(sample)::type;
    if (auto* typed = dynamic_cast<DataReceiver<T>*>(&receiver))
      inlet = std::make_shared<TypedInlet<T>>(*typed, order, where);
  });
  return inlet;
}

std::shared_ptr<DataConsumerBase> makeRemoteConsumer(const std::string& type_name,
                                                     Wire::OpenRTM::InPortCdr_ptr peer,
                                                     ByteOrder order, Core& core,
                                                     std::function<void(const std::string&)> lost) {
  std::shared_ptr<DataConsumerBase> consumer;
  forSampleType<RuntimeSampleTypes>(sampleTypeNamed(type_name), [&](auto sample) {
    using T = typename decltype(sample)::type;
    consumer = std::make_shared<RemoteConsumer<T>>(peer, order, core, std::move(lost));
  });
  return consumer;
}

Wire::OpenRTM::PortStatus InPortCdrServant::put(const Wire::OpenRTM::CdrData& data) {
  return m_inlet->put(data.get_buffer(), data.length());
}

}  // namespace corba
}  // namespace RTC
