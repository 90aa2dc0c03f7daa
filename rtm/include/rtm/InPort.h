// Typed input port: a named buffer whose newest sample is read into a bound value.
#pragma once

#include <string>

#include <rtm/BasicDataType.h>
#include <rtm/DataReceiver.h>
#include <rtm/RingBuffer.h>

namespace RTC {

/// Input port of samples of DataType over the buffer template Buffer.
///
/// Arriving samples (put(), from transport threads) go into the buffer; the owner's thread
/// tests isNew() and calls read(), which copies the newest sample into the bound value.
/// Reads and writes never block; the blocking flags and time-outs are accepted for the
/// familiar constructor but only their non-blocking, zero values have a meaning here.
template <class DataType, template <class> class Buffer = RingBuffer>
class InPort : public DataReceiver<DataType> {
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

  InPort(const InPort&) = delete;
  InPort& operator=(const InPort&) = delete;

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
  PortStatus put(const DataType& value) override {
    return m_buffer.write(value) ? PORT_OK : BUFFER_FULL;
  }
  /// Same as put(), for direct feeding by tests and tools.
  bool write(const DataType& value) { return m_buffer.write(value); }

  long bufferLength() const { return m_buffer.length(); }
  Buffer<DataType>& buffer() { return m_buffer; }
  DataType& value() { return m_value; }

 private:
  std::string m_name;
  DataType& m_value;
  Buffer<DataType> m_buffer;
};

}  // namespace RTC
