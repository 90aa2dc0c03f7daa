// The data-port buffer: newest-sample delivery, safe between a transport and a reader thread.
#pragma once

#include <kurvana/noncopyable.h>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace RTC {

/// Buffer of a data port. It presents `length()` slots (64 unless told otherwise), never
/// blocks, has no time-outs and never reports full: an arriving value takes the place of the
/// oldest and is marked new. Only the newest value is ever delivered, so the values older
/// than it are not kept at all: the buffer holds three values whatever its length (a
/// triple buffer), so a port fed huge samples uses about three samples' worth of memory.
///
/// Threads: any number of writers (transports, one per connection) and one reader (the
/// execution context) at a time. Writers are serialised by a small lock of their own;
/// the reader never waits for a writer and never sees a torn or mixed value, because a
/// writer fills a slot the reader cannot reach and then publishes it with one atomic
/// exchange. The component side needs no lock.
template <class DataType>
class RingBuffer : private kurvana::NonCopyable {
 public:
  static constexpr long kDefaultLength = 64;

  /// @param length slots reported by length(); values below 1 count as the default.
  explicit RingBuffer(long length = kDefaultLength)
      : m_length(length > 0 ? length : kDefaultLength) {}

  /// Number of slots the buffer presents.
  long length() const { return m_length; }

  /// Store a value as the newest and mark it new. Never blocks for the reader, never fails.
  bool write(const DataType& value) {
    WriterLock lock(m_writerBusy);
    m_slots[m_back] = value;
    publish();
    return true;
  }

  /// As write(), but takes the value's storage instead of copying it.
  bool write(DataType&& value) {
    WriterLock lock(m_writerBusy);
    m_slots[m_back] = std::move(value);
    publish();
    return true;
  }

  /// True while the newest value has arrived and not been read yet. Reader thread only.
  bool isNew() const { return (m_state.load(std::memory_order_acquire) & kNewFlag) != 0; }

  /// The opposite of isNew(): no unread newest value.
  bool isEmpty() const { return !isNew(); }

  /// Never: an arriving value always finds room.
  bool isFull() const { return false; }

  /// Copy the newest value into `out` and clear its new mark. Without a new value, the
  /// value read last (or a default value before any write) is copied again. Reader only.
  bool read(DataType& out) {
    takeNewest();
    out = m_slots[m_front];
    return true;
  }

  /// Number of values written since construction (for statistics and tests).
  std::uint64_t writeCount() const { return m_writes.load(std::memory_order_relaxed); }

 private:
  static constexpr unsigned kIndexMask = 3u;
  static constexpr unsigned kNewFlag = 4u;

  // Writers exclude each other only; held for the copy of one value.
  class WriterLock : private kurvana::NonCopyable {
   public:
    explicit WriterLock(std::atomic_flag& f) : m_flag(f) {
      unsigned spins = 0;
      while (m_flag.test_and_set(std::memory_order_acquire)) {
        if (++spins > 64) std::this_thread::yield();
      }
    }
    ~WriterLock() { m_flag.clear(std::memory_order_release); }

   private:
    std::atomic_flag& m_flag;
  };

  // Swap the filled back slot with the middle one and mark it new (writer lock held).
  void publish() {
    unsigned old = m_state.exchange(m_back | kNewFlag, std::memory_order_acq_rel);
    m_back = old & kIndexMask;
    // Writers are serialised here, so a plain increment suffices (no second atomic RMW).
    m_writes.store(m_writes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }

  // Take the middle slot as the front one if it holds an unread value (reader only).
  void takeNewest() {
    if (m_state.load(std::memory_order_acquire) & kNewFlag) {
      unsigned old = m_state.exchange(m_front, std::memory_order_acq_rel);
      m_front = old & kIndexMask;
    }
  }

  const long m_length;
  DataType m_slots[3];
  // Middle slot index plus the new flag; the only state shared by writers and the reader.
  std::atomic<unsigned> m_state{2u};
  unsigned m_back = 1;   // owned by the writer holding m_writerBusy
  unsigned m_front = 0;  // owned by the reader
  std::atomic_flag m_writerBusy = ATOMIC_FLAG_INIT;
  std::atomic<std::uint64_t> m_writes{0};
};

}  // namespace RTC
