// line_queue.h: the hand-over of lines from the reader thread to the execution context.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace kurvana {
namespace lines {

/// What the reader found: a line, a skipped over-long line, the end, or a read error.
struct LineEntry {
  enum class Kind { Line, TooLong, End, Error };
  Kind kind = Kind::Line;
  std::uint64_t number = 0;  ///< line number (Line, TooLong); lines read in all (End)
  std::string text;          ///< the line (Line) or the reason (Error)
};

/// Bounded first-in first-out queue of entries. The reader waits while it is full, which
/// paces a file to the execution context; stop() releases a waiting reader at once.
/// Thread-safe.
///
/// No allocation per line: the entries live in a ring that only grows, and push() and
/// tryPop() swap texts with its slots, so the string buffers go round between the reader,
/// the ring and the taker. The reader takes the lock once a line, the taker once a batch, and
/// wakes the reader only when it waits for room. One taker (tryPop, clear) at a time.
class LineQueue {
 public:
  /// Room for `max_entries` entries or `max_bytes` bytes of text, whichever is reached
  /// first; a single entry is always taken into an empty queue.
  LineQueue(std::size_t max_entries, std::size_t max_bytes)
      : m_maxEntries(max_entries), m_maxBytes(max_bytes) {}

  /// Append, waiting for room. Once stopped it appends without waiting and returns false,
  /// so that an entry read already is never lost. `entry` is left with a text buffer of
  /// the queue's (its content unspecified), for the caller to read the next line into.
  bool push(LineEntry&& entry) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_stopped && !fits(entry)) {
      m_readerWaits = true;
      m_room.wait(lock, [&] { return m_stopped || fits(entry); });
      m_readerWaits = false;
    }
    if (m_count == m_ring.size()) grow();
    LineEntry& slot = m_ring[(m_head + m_count) % m_ring.size()];
    slot.kind = entry.kind;
    slot.number = entry.number;
    slot.text.swap(entry.text);
    m_bytes += slot.text.size();
    ++m_count;
    return !m_stopped;
  }
  /// Take the oldest entry; false when there is none. `out`'s text buffer goes into the
  /// queue for a later entry. The taker takes the lock once a batch: it swaps the whole ring
  /// for its own empty one and serves from that, which still counts as queued until empty.
  bool tryPop(LineEntry& out) {
    if (m_takenCount == 0 && !takeBatch()) return false;
    LineEntry& slot = m_taken[m_takenHead];
    out.kind = slot.kind;
    out.number = slot.number;
    out.text.swap(slot.text);
    m_takenHead = (m_takenHead + 1) % m_taken.size();
    --m_takenCount;
    return true;
  }
  /// Release waiting and future pushes (see push()).
  void stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    m_room.notify_all();
  }
  /// Make push() wait for room again.
  void restart() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = false;
  }
  /// Drops every entry. From the taker's thread.
  void clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (; m_count > 0; --m_count, m_head = (m_head + 1) % m_ring.size())
      m_ring[m_head].text.clear();
    m_head = 0;
    m_takenCount = 0;
    m_takenHead = 0;
    m_held = 0;
    m_bytes = 0;
    m_heldBytes = 0;
    m_room.notify_all();
  }

 private:
  bool fits(const LineEntry& entry) const {
    const std::size_t count = m_count + m_held;
    return count == 0 ||
           (count < m_maxEntries && m_bytes + m_heldBytes + entry.text.size() <= m_maxBytes);
  }
  /// The taker's batch is done: returns its room and takes what the reader queued since.
  bool takeBatch() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = 0;
    m_heldBytes = 0;
    if (m_readerWaits) m_room.notify_all();
    if (m_count == 0) return false;
    std::swap(m_ring, m_taken);
    m_takenHead = m_head;
    m_takenCount = m_count;
    m_held = m_count;
    m_heldBytes = m_bytes;
    m_head = 0;
    m_count = 0;
    m_bytes = 0;
    return true;
  }
  /// Doubles the ring (oldest entry first again); the slots keep their buffers.
  void grow() {
    std::rotate(m_ring.begin(), m_ring.begin() + static_cast<std::ptrdiff_t>(m_head), m_ring.end());
    m_head = 0;
    m_ring.resize(m_ring.empty() ? 64 : 2 * m_ring.size());
  }

  const std::size_t m_maxEntries;
  const std::size_t m_maxBytes;
  std::mutex m_mutex;
  std::condition_variable m_room;
  std::vector<LineEntry> m_ring;
  std::size_t m_head = 0;   // the oldest entry
  std::size_t m_count = 0;  // entries from m_head on, round the ring
  std::size_t m_bytes = 0;
  bool m_stopped = false;
  bool m_readerWaits = false;
  // The taker's batch: touched by the taker alone, but for the counts it still holds.
  std::vector<LineEntry> m_taken;
  std::size_t m_takenHead = 0;
  std::size_t m_takenCount = 0;
  std::size_t m_held = 0;       // entries of the batch when taken (under the lock)
  std::size_t m_heldBytes = 0;  // and their bytes
};

}  // namespace lines
}  // namespace kurvana
