// A sample listener that keeps every sample an in port receives, with its time, until the owner
// takes them: what a port needs to keep a history, where its buffer keeps only the newest.
#pragma once

#include <kurvana/noncopyable.h>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include <rtm/BasicDataType.h>
#include <rtm/InPort.h>

namespace RTC {

/// The time of a sample in nanoseconds: its time stamp, or `arrival` when it carries none
/// (both fields zero).
inline std::int64_t sampleTimeNs(const Time& stamp, const Time& arrival) {
  const Time& t = stamp.sec == 0 && stamp.nsec == 0 ? arrival : stamp;
  return static_cast<std::int64_t>(t.sec) * 1000000000 + static_cast<std::int64_t>(t.nsec);
}

/// Keeps the samples it is told of (set it with InPort::setSampleListener()), oldest first, each
/// with its time, until take() hands them over. Bounded: at most setLimits()' count, the oldest
/// going first, and with a time window nothing that lies more than the window before the newest
/// sample. So between two takes it holds at most one cycle's arrivals, and never more than the
/// history they go to can keep.
///
/// Threads: onSample() from the delivering threads, everything else from the owner's; a small
/// lock of its own, held for one copy of a sample or one exchange of the queues.
template <class DataType>
class SampleRecorder final : public SampleListener<DataType>, private kurvana::NonCopyable {
 public:
  struct Entry {
    std::int64_t timeNs;  // sampleTimeNs() of the sample
    DataType sample;
  };
  using Queue = std::deque<Entry>;

  SampleRecorder() = default;

  /// Keeps at most `maxEntries` (at least 1) from now on and, when `windowNs` is 0 or more, only
  /// the samples within `windowNs` of the newest one. What no longer fits goes at once.
  void setLimits(std::size_t maxEntries, std::int64_t windowNs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_maxEntries = maxEntries < 1 ? 1 : maxEntries;
    m_windowNs = windowNs;
    trimLocked();
  }

  void onSample(const DataType& sample) override {
    const std::int64_t time = sampleTimeNs(sample.tm, arrivalTime(sample.tm));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(Entry{time, sample});
    if (m_received++ == 0) m_firstTimeNs = time;
    trimLocked();
  }

  /// Hands every sample kept so far to `out` (emptied first), oldest first; keeps none.
  void take(Queue& out) {
    out.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.swap(out);
  }

  /// Samples received since construction, kept or dropped.
  std::uint64_t received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
  }

  /// The time of the first sample received since construction, dropped or not; false before
  /// there was one.
  bool firstTime(std::int64_t& timeNs) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    timeNs = m_firstTimeNs;
    return m_received > 0;
  }

 private:
  // The clock is read only for samples that need it.
  static Time arrivalTime(const Time& stamp) {
    return stamp.sec == 0 && stamp.nsec == 0 ? currentTime() : Time{};
  }

  void trimLocked() {
    while (m_queue.size() > m_maxEntries) m_queue.pop_front();
    if (m_windowNs < 0) return;
    while (!m_queue.empty() && m_queue.back().timeNs - m_queue.front().timeNs > m_windowNs)
      m_queue.pop_front();
  }

  mutable std::mutex m_mutex;
  Queue m_queue;
  std::size_t m_maxEntries = 1;
  std::int64_t m_windowNs = -1;
  std::uint64_t m_received = 0;
  std::int64_t m_firstTimeNs = 0;
};

}  // namespace RTC
