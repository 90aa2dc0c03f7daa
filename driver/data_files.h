// data_files.h: the data files that gnuplot reads, one per data port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kurvana::driver::detail {

/// Owns the data files of one Gnuplot: creates them with mkstemp, rewrites them whole and
/// removes them. Failures are reported in the words of the Gnuplot operation that the caller
/// used (Gnuplot::addData() and so on); results and messages are documented there.
/// Never copied or moved: it owns files on the disk.
class DataFiles {
 public:
  /// `dir` is the directory prefix, used verbatim (it carries its own trailing "/").
  explicit DataFiles(const std::string& dir) : m_dataDirectory(dir) {}
  /// Removes every file still listed.
  ~DataFiles() { removeAll(); }

  DataFiles(const DataFiles&) = delete;
  DataFiles& operator=(const DataFiles&) = delete;

  /// Gnuplot::addData().
  int add(const std::string& prefix);
  /// Gnuplot::deleteData(index).
  int remove(std::uint32_t index);
  /// Gnuplot::deleteData(name).
  int remove(const std::string& name);
  /// Removes every file, last first; the list ends empty.
  void removeAll() noexcept;
  /// Gnuplot::setData().
  int write(std::uint32_t index, const std::vector<std::int32_t>& values, std::int32_t columns);
  int write(std::uint32_t index, const std::vector<double>& values, std::int32_t columns);
  /// Gnuplot::getDataFilename().
  const char* filename(std::uint32_t index) const;

 private:
  template <typename T>
  int rewrite(std::uint32_t index, const std::vector<T>& values, std::int32_t columns);

  /// Directory prefix of all data files, used verbatim.
  std::string m_dataDirectory;
  /// Paths of the data files, in order of creation.
  std::vector<std::string> m_dataFilenames;
  /// Reused formatting buffer of rewrite() (allocated on first use).
  std::unique_ptr<char[]> m_dataBuffer;
};

}  // namespace kurvana::driver::detail
