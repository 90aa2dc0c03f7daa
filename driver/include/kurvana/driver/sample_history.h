// sample_history.h: the recent samples of one data port, kept as the text of its data file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

/// How the data file of a history reads.
enum class HistoryLayout {
  /// One line per sample, oldest first: the sample's time in seconds since the first sample
  /// (six decimals), a blank, then each value followed by a blank.
  Series,
  /// Each sample in the plain data-file layout (a blank after each value, a line feed after every
  /// `columns`-th one), its last line ended, two blank lines between two samples: gnuplot's data
  /// sets, `index 0` the oldest.
  Snapshots,
};

/// What a history keeps.
struct HistoryRule {
  HistoryLayout layout = HistoryLayout::Series;
  /// Most samples kept (at least 1); the oldest go first.
  std::size_t maxSamples = 1;
  /// When 0 or more: the samples whose time lies more than this many nanoseconds before the
  /// newest one's are dropped as well. Negative: no time window.
  std::int64_t windowNs = -1;

  friend bool operator==(const HistoryRule& a, const HistoryRule& b) {
    return a.layout == b.layout && a.maxSamples == b.maxSamples && a.windowNs == b.windowNs;
  }
  friend bool operator!=(const HistoryRule& a, const HistoryRule& b) { return !(a == b); }
};

/// The last samples of one data port as the text of its data file (Gnuplot::setData()).
/// Each sample is formatted once, when it is appended, with the numbers of the plain data files;
/// the file is the kept text, in at most two pieces (text()), so rewriting it costs about one
/// write() of its bytes. Memory: the kept text, 16 bytes a sample and up to as much again of
/// room, since the text store grows by doubling; it never grows while what is kept stays alike.
/// Used by one thread at a time.
class SampleHistory {
 public:
  SampleHistory() = default;
  SampleHistory(const SampleHistory&) = delete;
  SampleHistory& operator=(const SampleHistory&) = delete;
  SampleHistory(SampleHistory&&) noexcept = default;
  SampleHistory& operator=(SampleHistory&&) noexcept = default;

  /// Keeps what `rule` says from now on; what it no longer allows is dropped at once. A change
  /// of layout drops every sample (their text is in the old one); the time origin stays.
  void setRule(const HistoryRule& rule);
  const HistoryRule& rule() const { return m_rule; }

  /// Most bytes of text kept, whatever the rule (the newest sample always): a rule that asks for
  /// more than memory holds (a million snapshots of big arrays) drops the oldest samples instead
  /// of the host. kDefaultMaxBytes unless set.
  void setMaxBytes(std::size_t bytes) {
    m_maxBytes = bytes;
    trim();
  }
  static constexpr std::size_t kDefaultMaxBytes = std::size_t{256} << 20;

  /// Drops every sample and the time origin, and releases the memory: the next sample appended
  /// is time 0.
  void restart() noexcept;
  /// Drops every sample and releases the memory; the time origin stays.
  void clear() noexcept;

  /// True once a time origin is set (by setOrigin() or the first sample appended).
  bool hasOrigin() const { return m_hasOrigin; }
  /// Makes `timeNs` time 0 for the samples to come, when no origin is set yet (a first sample
  /// that was dropped before it got here still counts as the first).
  void setOrigin(std::int64_t timeNs) {
    if (m_hasOrigin) return;
    m_originNs = timeNs;
    m_hasOrigin = true;
  }

  /// Appends one sample of `count` values, then drops what the rule no longer allows.
  /// `timeNs` is the sample's time in nanoseconds from any fixed origin; without setOrigin(),
  /// the first sample since construction or restart() becomes time 0 (0.000000). `columns` (below 1
  /// counts as 1) is the values per line of the Snapshots layout; Series ignores it.
  /// @return 0 appended; 1 out of memory ("Error in SampleHistory::append(): BAD ALLOC
  ///         Exception"), the sample dropped and the history as before.
  int append(std::int64_t timeNs, const std::int32_t* values, std::size_t count,
             std::int32_t columns);
  int append(std::int64_t timeNs, const float* values, std::size_t count, std::int32_t columns);
  int append(std::int64_t timeNs, const double* values, std::size_t count, std::int32_t columns);

  /// Number of samples kept.
  std::size_t size() const { return m_entries.size(); }

  /// The text of the data file: `first` followed by `second` (either may be empty).
  struct Text {
    const char* first = nullptr;
    std::size_t firstSize = 0;
    const char* second = nullptr;
    std::size_t secondSize = 0;
  };
  Text text() const;

  /// Bytes of memory held (text store and sample records), for accounting.
  std::size_t memoryBytes() const;

 private:
  struct Entry {
    std::int64_t timeNs;  // relative to m_originNs
    std::size_t bytes;    // of its text in the store
  };

  template <typename T>
  int appendValues(std::int64_t timeNs, const T* values, std::size_t count, std::int32_t columns);
  void dropOldest() noexcept;
  void trim() noexcept;
  void reserveText(std::size_t bytes);
  void storeText(const char* data, std::size_t size) noexcept;
  void clearSamples() noexcept;

  HistoryRule m_rule;
  std::size_t m_maxBytes = kDefaultMaxBytes;
  bool m_hasOrigin = false;
  std::int64_t m_originNs = 0;
  std::deque<Entry> m_entries;
  // The kept text, a ring of m_capacity bytes: m_bytes of it from m_head on, wrapping at the end.
  std::unique_ptr<char[]> m_store;
  std::size_t m_capacity = 0;
  std::size_t m_head = 0;
  std::size_t m_bytes = 0;
  // One sample's text while it is formatted (its capacity is reused).
  std::string m_scratch;
};
