// Typed input port: a named buffer whose newest sample is read into a bound value, and that can
// tell a listener of every sample it receives.
#pragma once

#include <kurvana/noncopyable.h>
#include <atomic>
#include <mutex>
#include <string>

#include <rtm/BasicDataType.h>
#include <rtm/DataReceiver.h>
#include <rtm/RingBuffer.h>

namespace RTC {

/// Told of every sample an in port receives: the buffer keeps only the newest, a listener sees
/// them all (InPort::setSampleListener()).
template <class DataType>
class SampleListener {
 public:
  virtual ~SampleListener() = default;
  /// One sample, before it becomes the port's newest, on the thread that delivers it: a
  /// connection's writer, the network bridge, a script. Calls for one port never overlap. Keep
  /// it short (the sender waits), and do not call back into the port.
  virtual void onSample(const DataType& sample) = 0;
};

/// Input port of samples of DataType over the buffer template Buffer.
///
/// Arriving samples (put(), from transport threads) go into the buffer; the owner's thread
/// tests isNew() and calls read(), which copies the newest sample into the bound value.
/// Reads and writes never block; the blocking flags and time-outs are accepted for the
/// familiar constructor but only their non-blocking, zero values have a meaning here.
/// Every sample put() or write() receives is shown to the sample listener first, if one is set.
template <class DataType, template <class> class Buffer = RingBuffer>
class InPort : public DataReceiver<DataType>, private kurvana::NonCopyable {
 public:
  /// @param name  port name (copied)
  /// @param value bound value; must outlive the port at the same address
  InPort(const char* name, DataType& value, long bufsize = 64, bool read_block = false,
         bool write_block = false, int read_timeout = 0, int write_timeout = 0)
      : m_name(name), m_value(value), m_buffer(bufsize) {
    (void)read_block;
    (void)write_block;
    (void)read_timeout;
    (void)write_timeout;
  }

  const char* name() const { return m_name.c_str(); }

  /// True while the newest sample has not been read.
  bool isNew() const { return m_buffer.isNew(); }
  /// The opposite of isNew().
  bool isEmpty() const { return m_buffer.isEmpty(); }

  /// Copy the newest sample into the bound value and mark it read; returns the bound value.
  const DataType& read() {
    m_buffer.read(m_value);
    return m_value;
  }
  /// Stream form of read().
  InPort& operator>>(DataType& out) {
    out = read();
    return *this;
  }

  /// Transport entry: store a sample as the newest. Safe from any thread.
  PortStatus put(const DataType& value) override { return write(value) ? PORT_OK : BUFFER_FULL; }
  /// Same as put(), for direct feeding by tests and tools.
  bool write(const DataType& value) {
    notify(value);
    return m_buffer.write(value);
  }

  /// Shows every sample received from now on to `listener` (null: to none), in place of the
  /// listener set before. When this returns, no call to the one before is under way, so it may
  /// go. The port does not own it; it must stay until it is replaced or the port is gone.
  void setSampleListener(SampleListener<DataType>* listener) {
    std::lock_guard<std::mutex> lock(m_listenerCall);
    m_listener.store(listener, std::memory_order_release);
  }

  long bufferLength() const { return m_buffer.length(); }
  Buffer<DataType>& buffer() { return m_buffer; }
  DataType& value() { return m_value; }

 private:
  // Without a listener, a sample costs one atomic load more than the buffer's write.
  void notify(const DataType& value) {
    if (m_listener.load(std::memory_order_acquire) == nullptr) return;
    std::lock_guard<std::mutex> lock(m_listenerCall);
    // Read again under the lock: it may have been replaced meanwhile.
    if (SampleListener<DataType>* listener = m_listener.load(std::memory_order_relaxed))
      listener->onSample(value);
  }

  std::string m_name;
  DataType& m_value;
  Buffer<DataType> m_buffer;
  // Held around each call of the listener and while it is replaced.
  std::mutex m_listenerCall;
  std::atomic<SampleListener<DataType>*> m_listener{nullptr};
};

}  // namespace RTC
