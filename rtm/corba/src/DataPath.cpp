// Samples across the bridge: decoding into an in port's buffer, encoding from an out port.
#include "BridgeInternal.h"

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
    if (!cdrDecode(data, size, m_order, m_scratch, why) && !learnOrder(data, size)) {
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
    if (m_receiver != nullptr && m_refused > 0)
      kurvana::Line() << "Closed the connection of " << m_where << ": " << m_refused
                      << " malformed " << DataTypeName<T>::name() << " sample"
                      << (m_refused == 1 ? "" : "s") << " refused in all";
    m_receiver = nullptr;
  }

  void setByteOrder(ByteOrder order) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_learnt) m_order = order;
  }

 private:
  // Some peers send one byte order while their connector profile names the other. A payload
  // that is refused in the agreed order but is exactly one sample in the other tells which:
  // that order is kept for the connector from then on (once; after that a refusal is one).
  bool learnOrder(const CORBA::Octet* data, std::size_t size) {
    if (m_learnt) return false;
    const ByteOrder other = m_order == ByteOrder::Little ? ByteOrder::Big : ByteOrder::Little;
    std::string why;
    if (!cdrDecode(data, size, other, m_scratch, why)) return false;
    kurvana::Line() << "Network bridge: the peer of " << m_where << " sends "
                    << (other == ByteOrder::Little ? "little" : "big")
                    << "-endian samples although its connector says "
                    << (m_order == ByteOrder::Little ? "little" : "big")
                    << "; read as it sends them";
    m_order = other;
    m_learnt = true;
    return true;
  }

  // The first refused payload of a connector is said; the rest are counted and the count said
  // when it closes, so that a broken peer cannot flood the error stream.
  void reportRefused(const std::string& why) {
    if (m_refused++ > 0) return;
    kurvana::Line() << "Refused a malformed " << DataTypeName<T>::name() << " sample on " << m_where
                    << ": " << why << " (further ones are counted until it closes)";
  }

  std::mutex m_mutex;
  DataReceiver<T>* m_receiver;
  ByteOrder m_order;
  bool m_learnt = false;  // m_order was taken from what the peer sends
  std::string m_where;
  T m_scratch;
  unsigned long m_refused = 0;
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
