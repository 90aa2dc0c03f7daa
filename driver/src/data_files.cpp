// data_files.cpp: data files created with mkstemp, rewritten whole through a swap, removed.
#include <kurvana/driver/data_files.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <type_traits>

#include <kurvana/fd.h>
#include <kurvana/message.h>

#include <kurvana/driver/sample_history.h>

#include "number_format.h"

namespace kurvana::driver::detail {
namespace {

// Largest piece of a data file formatted in memory before it is written out. A million doubles
// take about a dozen writes; the memory stays bounded however big a sample is.
constexpr std::size_t kDataChunk = std::size_t{1} << 20;

// How long the writer thread holds old contents open (longer than gnuplot reads a file of
// 20,000 points), and how many at most.
constexpr std::chrono::milliseconds kOldHold{5};
constexpr std::size_t kOldHeldMax = 16;

// Formats `values` into `buffer` (kDataChunk bytes), written out to `fd` whenever it fills.
template <typename T>
bool write_values(int fd, char* buffer, const std::vector<T>& values, std::int32_t columns) {
  char* const limit = buffer + kDataChunk;
  char* out = buffer;
  ValueLayout layout(columns);
  for (const T value : values) {
    if (static_cast<std::size_t>(limit - out) < kMaxFormattedValue) {
      if (writeAll(fd, buffer, static_cast<std::size_t>(out - buffer)) != 0) return false;
      out = buffer;
    }
    out = layout.put(out, value);
  }
  return writeAll(fd, buffer, static_cast<std::size_t>(out - buffer)) == 0;
}

// Copies `from` into `to`, keeping the storage `to` already has when it held the same kind.
template <typename Content, typename Value>
void assign_content(Content& to, const Value& from) {
  if (Value* same = std::get_if<Value>(&to)) {
    same->assign(from.begin(), from.end());
  } else {
    to.template emplace<Value>(from);
  }
}

}  // namespace

DataFiles::~DataFiles() {
  removeAll();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quit = true;
  }
  m_wake.notify_all();
  if (m_writer.joinable()) m_writer.join();
}

int DataFiles::add(const std::string& prefix) {
  std::string path;
  try {
    path = m_dataDirectory + prefix + "XXXXXX";
    m_dataFilenames.reserve(m_dataFilenames.size() + 1);  // so that the append cannot fail
  } catch (const std::bad_alloc&) {
    writeLine("Error in Gnuplot::addData(): BAD ALLOC Exception");
    return 1;
  }
  UniqueFd fd(::mkostemp(&path[0], O_CLOEXEC));
  if (!fd.valid()) {
    writeLine("Error in Gnuplot::addData(): Cannot open file");
    return 2;
  }
  if (fd.close() != 0) {
    ::unlink(path.c_str());
    writeLine("Error in Gnuplot::addData(): Close failed");
    return 3;
  }
  m_dataFilenames.push_back(std::move(path));
  return 0;
}

int DataFiles::remove(std::uint32_t index) {
  settle();  // the writer thread may be about to put the file back
  if (index >= m_dataFilenames.size()) {
    writeLine("Error in Gnuplot::deleteData(): Invaled argument");
    return 1;
  }
  if (std::remove(m_dataFilenames[index].c_str()) != 0) std::perror("cannot delete data");
  m_dataFilenames.erase(m_dataFilenames.begin() + static_cast<std::ptrdiff_t>(index));
  return 0;
}

int DataFiles::remove(const std::string& name) {
  for (std::size_t i = 0; i < m_dataFilenames.size(); ++i) {
    if (m_dataFilenames[i] == name) {
      remove(static_cast<std::uint32_t>(i));
      return 0;
    }
  }
  writeLine("Error in Gnuplot::deleteData(): Invaled argument");
  return 1;
}

void DataFiles::removeAll() noexcept {
  settle();
  if (m_writer.joinable()) {
    // The old contents the writer still holds go with the files.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_letGo = true;
    m_wake.notify_all();
    m_wake.wait(lock, [this] { return !m_letGo; });
  }
  m_gathered = 0;
  while (!m_dataFilenames.empty()) remove(static_cast<std::uint32_t>(m_dataFilenames.size() - 1));
  removeLeftovers(true);
}

int DataFiles::write(std::uint32_t index, const SampleHistory& history) {
  return replace(index, [&history](int fd) {
    const SampleHistory::Text text = history.text();
    return writeAll(fd, text.first, text.firstSize) == 0 &&
           writeAll(fd, text.second, text.secondSize) == 0;
  });
}

template <typename T>
int DataFiles::write(std::uint32_t index, const std::vector<T>& values, std::int32_t columns) {
  if (!m_dataBuffer && index < m_dataFilenames.size()) {
    try {
      m_dataBuffer.reset(new char[kDataChunk]);
    } catch (const std::bad_alloc&) {
      writeLine("Error in Gnuplot::getData(): BAD ALLOC Exception");
      return 2;
    }
  }
  return replace(index,
                 [&](int fd) { return write_values(fd, m_dataBuffer.get(), values, columns); });
}

template <typename Fill>
int DataFiles::replace(std::uint32_t index, Fill&& fill) {
  if (index >= m_dataFilenames.size()) {
    writeLine("Error in Gnuplot::getData(): Invaled argument");
    return 1;
  }
  const std::string& path = m_dataFilenames[index];
  std::string temp;
  try {
    temp = path + ".XXXXXX";
    m_leftovers.reserve(m_leftovers.size() + 1);  // so that keeping `temp` cannot fail
  } catch (const std::bad_alloc&) {
    writeLine("Error in Gnuplot::getData(): BAD ALLOC Exception");
    return 2;
  }

  const Published published = swapIn(temp, path, fill);
  if (published == Published::kNotCreated) {
    writeLine("Error in Gnuplot::getData(): Cannot open file");
    return 2;
  }
  if (published != Published::kReplaced) discard(std::move(temp));
  if (published == Published::kFailed) {
    writeLine("Error in Gnuplot::getData(): Cannot open file");
    return 2;
  }
  if (!m_leftovers.empty()) removeLeftovers(false);
  return 0;
}

template <typename Fill>
DataFiles::Published DataFiles::swapIn(std::string& temp, const std::string& path, Fill&& fill,
                                       UniqueFd* old) {
  // A new file renamed over the old path: gnuplot may be reading the old one right now.
  UniqueFd fd(::mkostemp(&temp[0], O_CLOEXEC));
  if (!fd.valid()) return Published::kNotCreated;
  bool ok = fill(fd.get());
  if (fd.close() != 0) ok = false;
  return ok ? publish(temp, path, old) : Published::kFailed;
}

// Swapping the two names (renameat2 RENAME_EXCHANGE) and then removing the old content is as
// atomic as a rename over the old file, but ext4 forces the new data to disk on a rename over (or
// a truncation of) an existing file, which made every rewrite about eight times slower here.
// Where the swap is not available, or the old file is gone, a plain rename does it.
DataFiles::Published DataFiles::publish(const std::string& temp, const std::string& path,
                                        UniqueFd* old) {
#ifdef RENAME_EXCHANGE
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    // `temp` now names the old content; a reader that has it open keeps it.
    if (old != nullptr) old->reset(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
    if (::unlink(temp.c_str()) == 0 || errno == ENOENT) return Published::kReplaced;
    // The new content is in place; only the old one could not go (yet).
    if (errno != EISDIR) return Published::kOldContentLeft;
    // What was swapped out is a directory put in its place: swap back and fail, as a rename
    // over it would.
    ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
    return Published::kFailed;
  }
#endif
  return ::rename(temp.c_str(), path.c_str()) == 0 ? Published::kReplaced : Published::kFailed;
}

void DataFiles::discard(std::string&& temp) noexcept {
  if (::unlink(temp.c_str()) == 0 || errno == ENOENT) return;
  m_leftovers.push_back(std::move(temp));  // room was reserved: cannot throw
}

void DataFiles::removeLeftovers(bool report) noexcept {
  std::size_t kept = 0;
  for (std::string& name : m_leftovers) {
    if (::unlink(name.c_str()) == 0 || errno == ENOENT) continue;
    if (report) {
      const int error = errno;
      try {
        writeLine("Error in Gnuplot::finalize(): Cannot remove " + name + ": " +
                  std::strerror(error));
      } catch (const std::bad_alloc&) {
        writeLine("Error in Gnuplot::finalize(): Cannot remove a temporary data file");
      }
      continue;
    }
    if (&m_leftovers[kept] != &name) m_leftovers[kept] = std::move(name);
    ++kept;
  }
  m_leftovers.resize(kept);
}

DataFiles::Staged* DataFiles::nextStaged(std::uint32_t index) {
  if (index >= m_dataFilenames.size()) {
    writeLine("Error in Gnuplot::getData(): Invaled argument");
    return nullptr;
  }
  try {
    if (m_gathered == m_gathering.size()) m_gathering.emplace_back();
    Staged& entry = m_gathering[m_gathered];
    entry.path = m_dataFilenames[index];
    ++m_gathered;
    return &entry;
  } catch (const std::bad_alloc&) {
    writeLine("Error in Gnuplot::getData(): BAD ALLOC Exception");
    return nullptr;
  }
}

template <typename T>
int DataFiles::stage(std::uint32_t index, const std::vector<T>& values, std::int32_t columns) {
  Staged* entry = nextStaged(index);
  if (entry == nullptr) return index >= m_dataFilenames.size() ? 1 : 2;
  try {
    assign_content(entry->content, values);
  } catch (const std::bad_alloc&) {
    --m_gathered;
    writeLine("Error in Gnuplot::getData(): BAD ALLOC Exception");
    return 2;
  }
  entry->columns = columns;
  return 0;
}

int DataFiles::stage(std::uint32_t index, const SampleHistory& history) {
  Staged* entry = nextStaged(index);
  if (entry == nullptr) return index >= m_dataFilenames.size() ? 1 : 2;
  try {
    if (!std::holds_alternative<std::string>(entry->content)) entry->content.emplace<std::string>();
    std::string& text = std::get<std::string>(entry->content);
    const SampleHistory::Text parts = history.text();
    text.assign(parts.first, parts.firstSize);
    text.append(parts.second, parts.secondSize);
  } catch (const std::bad_alloc&) {
    --m_gathered;
    writeLine("Error in Gnuplot::getData(): BAD ALLOC Exception");
    return 2;
  }
  return 0;
}

bool DataFiles::writeStaged() {
  if (m_gathered == 0) return true;
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_busy) return false;
  if (m_finished) {
    lock.unlock();
    reapWritten();
    lock.lock();
  }
  if (!m_writer.joinable()) {
    try {
      m_writer = std::thread(&DataFiles::writerLoop, this);
    } catch (const std::exception&) {
      // No thread: the batch is written here and now.
      std::swap(m_gathering, m_writing);
      m_toWrite = m_gathered;
      m_gathered = 0;
      lock.unlock();
      std::unique_ptr<char[]> buffer(new (std::nothrow) char[kDataChunk]);
      for (std::size_t k = 0; k < m_toWrite; ++k) writeEntry(m_writing[k], buffer.get());
      lock.lock();
      m_finished = true;
      return true;
    }
  }
  std::swap(m_gathering, m_writing);
  m_toWrite = m_gathered;
  m_gathered = 0;
  m_busy = true;
  lock.unlock();
  m_wake.notify_all();
  return true;
}

bool DataFiles::writingStaged() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_busy;
}

bool DataFiles::takeWritten() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_busy || !m_finished) return false;
  }
  reapWritten();
  return true;
}

std::chrono::nanoseconds DataFiles::lastBatchTime() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastBatch;
}

void DataFiles::settle() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_wake.wait(lock, [this] { return !m_busy; });
}

void DataFiles::reapWritten() {
  bool failed = false;
  for (std::size_t k = 0; k < m_toWrite; ++k) {
    Staged& entry = m_writing[k];
    failed = failed || entry.failed;
    if (entry.leftover.empty()) continue;
    try {
      m_leftovers.push_back(std::move(entry.leftover));
    } catch (const std::bad_alloc&) {
    }
    entry.leftover.clear();
  }
  m_toWrite = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finished = false;
  }
  if (failed) writeLine("Error in Gnuplot::getData(): Cannot open file");
  if (!m_leftovers.empty()) removeLeftovers(false);
}

void DataFiles::writeEntry(Staged& entry, char* buffer, UniqueFd* old) {
  entry.failed = false;
  entry.leftover.clear();
  std::string temp;
  try {
    temp = entry.path + ".XXXXXX";
  } catch (const std::bad_alloc&) {
    entry.failed = true;
    return;
  }
  const Published published = swapIn(
      temp, entry.path,
      [&](int fd) {
        return std::visit(
            [&](const auto& content) {
              using Content = std::decay_t<decltype(content)>;
              if constexpr (std::is_same_v<Content, std::string>) {
                return writeAll(fd, content.data(), content.size()) == 0;
              } else {
                return buffer != nullptr && write_values(fd, buffer, content, entry.columns);
              }
            },
            entry.content);
      },
      old);
  if (published == Published::kNotCreated || published == Published::kFailed) entry.failed = true;
  if (published == Published::kNotCreated || published == Published::kReplaced) return;
  if (::unlink(temp.c_str()) == 0 || errno == ENOENT) return;
  entry.leftover = std::move(temp);
}

void DataFiles::writerLoop() {
  using Clock = std::chrono::steady_clock;
  // Its own buffer: the caller's thread may rewrite files through m_dataBuffer meanwhile.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kDataChunk]);
  // The old contents swapped out lately, held open a little while: a gnuplot that still reads
  // one then does not have to free it on a disk file system when it closes it (a tenth of a small
  // frame on ext4); this thread does, once they are kOldHold old.
  struct Held {
    UniqueFd fd;
    Clock::time_point at;
  };
  std::deque<Held> held;
  const auto release = [&held](Clock::time_point now) {
    while (!held.empty() && (held.size() > kOldHeldMax || now - held.front().at >= kOldHold)) {
      held.pop_front();
    }
  };
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    const auto wanted = [this] { return m_busy || m_quit || m_letGo; };
    if (held.empty()) {
      m_wake.wait(lock, wanted);
    } else if (!m_wake.wait_until(lock, held.front().at + kOldHold, wanted)) {
      lock.unlock();
      release(Clock::now());
      lock.lock();
      continue;
    }
    if (m_quit) return;
    if (m_letGo) {
      lock.unlock();
      held.clear();
      lock.lock();
      m_letGo = false;
      m_wake.notify_all();
      continue;
    }
    const std::size_t count = m_toWrite;
    lock.unlock();
    const auto start = Clock::now();
    for (std::size_t k = 0; k < count; ++k) {
      UniqueFd old;
      writeEntry(m_writing[k], buffer.get(), &old);
      if (!old.valid()) continue;
      try {
        held.push_back({std::move(old), start});
      } catch (const std::bad_alloc&) {
        // Closed here, as it would have been.
      }
    }
    const auto took = Clock::now() - start;
    release(Clock::now());
    lock.lock();
    m_lastBatch = std::chrono::duration_cast<std::chrono::nanoseconds>(took);
    m_busy = false;
    m_finished = true;
    m_wake.notify_all();
  }
}

const char* DataFiles::filename(std::uint32_t index) const {
  if (index >= m_dataFilenames.size()) {
    writeLine("Error in Gnuplot::getDataFilename(): Invaled argument");
    return nullptr;
  }
  return m_dataFilenames[index].c_str();
}

// The sample types the driver writes (the header's write() and stage() promise these).
template int DataFiles::write(std::uint32_t, const std::vector<std::int32_t>&, std::int32_t);
template int DataFiles::write(std::uint32_t, const std::vector<float>&, std::int32_t);
template int DataFiles::write(std::uint32_t, const std::vector<double>&, std::int32_t);
template int DataFiles::stage(std::uint32_t, const std::vector<std::int32_t>&, std::int32_t);
template int DataFiles::stage(std::uint32_t, const std::vector<float>&, std::int32_t);
template int DataFiles::stage(std::uint32_t, const std::vector<double>&, std::int32_t);

}  // namespace kurvana::driver::detail
