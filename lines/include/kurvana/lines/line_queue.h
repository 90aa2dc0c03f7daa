// line_queue.h: the hand-over of lines from the reader thread to the execution context.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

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
class LineQueue {
 public:
  /// Room for `max_entries` entries or `max_bytes` bytes of text, whichever is reached
  /// first; a single entry is always taken into an empty queue.
  LineQueue(std::size_t max_entries, std::size_t max_bytes)
      : m_maxEntries(max_entries), m_maxBytes(max_bytes) {}

  /// Append, waiting for room. Once stopped it appends without waiting and returns false,
  /// so that an entry read already is never lost.
  bool push(LineEntry entry) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_room.wait(lock, [&] { return m_stopped || fits(entry); });
    m_bytes += entry.text.size();
    m_entries.push_back(std::move(entry));
    return !m_stopped;
  }
  /// Take the oldest entry; false when there is none.
  bool tryPop(LineEntry& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_entries.empty()) return false;
    out = std::move(m_entries.front());
    m_entries.pop_front();
    m_bytes -= out.text.size();
    m_room.notify_all();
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
  void clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
    m_bytes = 0;
    m_room.notify_all();
  }

 private:
  bool fits(const LineEntry& entry) const {
    return m_entries.empty() ||
           (m_entries.size() < m_maxEntries && m_bytes + entry.text.size() <= m_maxBytes);
  }

  const std::size_t m_maxEntries;
  const std::size_t m_maxBytes;
  std::mutex m_mutex;
  std::condition_variable m_room;
  std::deque<LineEntry> m_entries;
  std::size_t m_bytes = 0;
  bool m_stopped = false;
};

}  // namespace lines
}  // namespace kurvana
