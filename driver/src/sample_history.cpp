// sample_history.cpp: a port's recent samples, each formatted once, kept in one ring of text.
#include <kurvana/driver/sample_history.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include <kurvana/message.h>

#include "number_format.h"

using kurvana::driver::detail::format_seconds;
using kurvana::driver::detail::kMaxFormattedValue;
using kurvana::driver::detail::ValueLayout;

namespace {

// Every snapshot's text ends with the two blank lines that part it from the next one; the file
// leaves them out after the last.
constexpr char kSnapshotEnd[] = "\n\n";
constexpr std::size_t kSnapshotEndSize = 2;

// Smallest text store: a few hundred one-value lines.
constexpr std::size_t kMinStore = 4096;

}  // namespace

void SampleHistory::setRule(const HistoryRule& rule) {
  if (rule.layout != m_rule.layout) clearSamples();
  m_rule = rule;
  if (m_rule.maxSamples < 1) m_rule.maxSamples = 1;
  trim();
}

void SampleHistory::restart() noexcept {
  clear();
  m_hasOrigin = false;
  m_originNs = 0;
}

void SampleHistory::clear() noexcept {
  clearSamples();
  std::deque<Entry>().swap(m_entries);
  m_store.reset();
  m_capacity = 0;
  std::string().swap(m_scratch);
}

int SampleHistory::append(std::int64_t timeNs, const std::int32_t* values, std::size_t count,
                          std::int32_t columns) {
  return appendValues(timeNs, values, count, columns);
}

int SampleHistory::append(std::int64_t timeNs, const float* values, std::size_t count,
                          std::int32_t columns) {
  return appendValues(timeNs, values, count, columns);
}

int SampleHistory::append(std::int64_t timeNs, const double* values, std::size_t count,
                          std::int32_t columns) {
  return appendValues(timeNs, values, count, columns);
}

template <typename T>
int SampleHistory::appendValues(std::int64_t timeNs, const T* values, std::size_t count,
                                std::int32_t columns) {
  const std::int64_t origin = m_hasOrigin ? m_originNs : timeNs;
  const std::int64_t relative = timeNs - origin;
  try {
    // The time, every value with its blank and line feed, and a line end or the snapshot end.
    m_scratch.resize(kMaxFormattedValue + (count + 1) * kMaxFormattedValue);
    char* const begin = &m_scratch[0];
    char* out = begin;
    ValueLayout layout(m_rule.layout == HistoryLayout::Series ? INT32_MAX : columns);
    if (m_rule.layout == HistoryLayout::Series) {
      out = format_seconds(out, relative);
      *out++ = ' ';
    }
    for (std::size_t i = 0; i < count; ++i) out = layout.put(out, values[i]);
    if (m_rule.layout == HistoryLayout::Series) {
      *out++ = '\n';
    } else {
      if (!layout.atLineStart()) *out++ = '\n';
      std::memcpy(out, kSnapshotEnd, kSnapshotEndSize);
      out += kSnapshotEndSize;
    }
    const std::size_t size = static_cast<std::size_t>(out - begin);
    // What the byte bound will drop anyway goes first, so that the store need not grow for it.
    while (!m_entries.empty() && m_bytes + size > m_maxBytes) dropOldest();
    reserveText(size);
    m_entries.push_back(Entry{relative, size});
    storeText(begin, size);
  } catch (const std::bad_alloc&) {
    kurvana::writeLine("Error in SampleHistory::append(): BAD ALLOC Exception");
    return 1;
  }
  m_originNs = origin;
  m_hasOrigin = true;
  trim();
  return 0;
}

SampleHistory::Text SampleHistory::text() const {
  Text text;
  if (m_bytes == 0) return text;
  const std::size_t total =
      m_bytes - (m_rule.layout == HistoryLayout::Snapshots ? kSnapshotEndSize : 0);
  text.first = m_store.get() + m_head;
  text.firstSize = std::min(total, m_capacity - m_head);
  text.second = m_store.get();
  text.secondSize = total - text.firstSize;
  return text;
}

std::size_t SampleHistory::memoryBytes() const {
  return m_capacity + m_scratch.capacity() + m_entries.size() * sizeof(Entry);
}

void SampleHistory::dropOldest() noexcept {
  const std::size_t bytes = m_entries.front().bytes;
  m_entries.pop_front();
  m_bytes -= bytes;
  m_head = m_bytes == 0 ? 0 : (m_head + bytes) % m_capacity;
}

void SampleHistory::trim() noexcept {
  while (m_entries.size() > m_rule.maxSamples || (m_bytes > m_maxBytes && m_entries.size() > 1))
    dropOldest();
  if (m_rule.windowNs < 0) return;
  // Both times lie within +-2^62 of the origin, so the difference cannot overflow.
  while (!m_entries.empty() && m_entries.back().timeNs - m_entries.front().timeNs > m_rule.windowNs)
    dropOldest();
}

void SampleHistory::reserveText(std::size_t bytes) {
  if (m_bytes + bytes <= m_capacity) return;
  // Doubling, but not past the byte bound (unless one sample needs more).
  const std::size_t capacity =
      std::max(m_bytes + bytes, std::min(std::max(2 * m_capacity, kMinStore), m_maxBytes));
  std::unique_ptr<char[]> store(new char[capacity]);
  const std::size_t first = std::min(m_bytes, m_capacity - m_head);
  if (first > 0) std::memcpy(store.get(), m_store.get() + m_head, first);
  if (m_bytes > first) std::memcpy(store.get() + first, m_store.get(), m_bytes - first);
  m_store = std::move(store);
  m_capacity = capacity;
  m_head = 0;
}

void SampleHistory::storeText(const char* data, std::size_t size) noexcept {
  const std::size_t tail = (m_head + m_bytes) % m_capacity;
  const std::size_t first = std::min(size, m_capacity - tail);
  std::memcpy(m_store.get() + tail, data, first);
  if (size > first) std::memcpy(m_store.get(), data + first, size - first);
  m_bytes += size;
}

void SampleHistory::clearSamples() noexcept {
  m_entries.clear();
  m_head = 0;
  m_bytes = 0;
}
