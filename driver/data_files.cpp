// data_files.cpp: data files created with mkstemp, rewritten whole through a swap, removed.
#include "data_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <new>

#include <kurvana/fd.h>
#include <kurvana/message.h>

#include "number_format.h"

namespace kurvana::driver::detail {
namespace {

// Largest piece of a data file formatted in memory before it is written out. A million doubles
// take about a dozen writes; the memory stays bounded however big a sample is.
constexpr std::size_t kDataChunk = std::size_t{1} << 20;

// Put the finished file `temp` in place of `path`, atomically for readers. Swapping the two
// names (renameat2 RENAME_EXCHANGE) and then removing the old content is as atomic as a
// rename over the old file, but ext4 forces the new data to disk on a rename over (or a
// truncation of) an existing file, which made every rewrite about eight times slower here.
// Where the swap is not available, or the old file is gone, a plain rename does it.
bool publish_file(const std::string& temp, const std::string& path) {
#ifdef RENAME_EXCHANGE
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    // `temp` now names the old content; a reader that has it open keeps it.
    if (::unlink(temp.c_str()) == 0 || errno == ENOENT) return true;
    // What was swapped out is no plain file (say, a directory put in its place): swap
    // back and fail, as a rename over it would.
    ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
    return false;
  }
#endif
  return ::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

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
  while (!m_dataFilenames.empty()) remove(static_cast<std::uint32_t>(m_dataFilenames.size() - 1));
}

int DataFiles::write(std::uint32_t index, const std::vector<std::int32_t>& values,
                     std::int32_t columns) {
  return rewrite(index, values, columns);
}

int DataFiles::write(std::uint32_t index, const std::vector<double>& values, std::int32_t columns) {
  return rewrite(index, values, columns);
}

template <typename T>
int DataFiles::rewrite(std::uint32_t index, const std::vector<T>& values, std::int32_t columns) {
  if (columns < 1) columns = 1;
  if (index >= m_dataFilenames.size()) {
    writeLine("Error in Gnuplot::getData(): Invaled argument");
    return 1;
  }
  const std::string& path = m_dataFilenames[index];
  std::string temp;
  try {
    if (!m_dataBuffer) m_dataBuffer.reset(new char[kDataChunk]);
    temp = path + ".XXXXXX";
  } catch (const std::bad_alloc&) {
    writeLine("Error in Gnuplot::getData(): BAD ALLOC Exception");
    return 2;
  }

  // A new file renamed over the old path: gnuplot may be reading the old one right now.
  UniqueFd fd(::mkostemp(&temp[0], O_CLOEXEC));
  if (!fd.valid()) {
    writeLine("Error in Gnuplot::getData(): Cannot open file");
    return 2;
  }
  char* const buffer = m_dataBuffer.get();
  char* const limit = buffer + kDataChunk;
  char* out = buffer;
  bool ok = true;
  std::int32_t column = 0;
  for (const T value : values) {
    if (static_cast<std::size_t>(limit - out) < kMaxFormattedValue) {
      ok = writeAll(fd.get(), buffer, static_cast<std::size_t>(out - buffer)) == 0;
      if (!ok) break;
      out = buffer;
    }
    out = format_value(out, limit, value);
    *out++ = ' ';
    if (++column == columns) {
      *out++ = '\n';
      column = 0;
    }
  }
  if (ok) ok = writeAll(fd.get(), buffer, static_cast<std::size_t>(out - buffer)) == 0;
  if (fd.close() != 0) ok = false;
  if (ok) ok = publish_file(temp, path);
  if (!ok) {
    ::unlink(temp.c_str());
    writeLine("Error in Gnuplot::getData(): Cannot open file");
    return 2;
  }
  return 0;
}

const char* DataFiles::filename(std::uint32_t index) const {
  if (index >= m_dataFilenames.size()) {
    writeLine("Error in Gnuplot::getDataFilename(): Invaled argument");
    return nullptr;
  }
  return m_dataFilenames[index].c_str();
}

}  // namespace kurvana::driver::detail
