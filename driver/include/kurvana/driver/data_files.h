// data_files.h: the data files that gnuplot reads, one per data port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SampleHistory;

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
  /// Removes every file, last first, and the swapped-out files that could not be removed before
  /// (each one that still cannot be is named in one line); the lists end empty.
  void removeAll() noexcept;
  /// Gnuplot::setData().
  int write(std::uint32_t index, const std::vector<std::int32_t>& values, std::int32_t columns);
  int write(std::uint32_t index, const std::vector<float>& values, std::int32_t columns);
  int write(std::uint32_t index, const std::vector<double>& values, std::int32_t columns);
  int write(std::uint32_t index, const SampleHistory& history);
  /// Gnuplot::getDataFilename().
  const char* filename(std::uint32_t index) const;

 private:
  template <typename T>
  int rewrite(std::uint32_t index, const std::vector<T>& values, std::int32_t columns);
  /// Writes a new content for file `index` with `fill(fd)` (false: it failed) into a temporary
  /// file beside it and swaps it in; the result and messages of Gnuplot::setData().
  template <typename Fill>
  int replace(std::uint32_t index, Fill&& fill);
  enum class Published { kReplaced, kOldContentLeft, kFailed };
  /// Puts the finished file `temp` in place of `path`. kReplaced: `temp` is gone;
  /// kOldContentLeft: the new content is in place and `temp` names the old one, which could not
  /// be removed; kFailed: nothing changed and `temp` still names the new content.
  Published publish(const std::string& temp, const std::string& path);
  /// Removes `temp`, or keeps its name for a later try when that fails. Room for one more name
  /// must have been reserved in m_leftovers.
  void discard(std::string&& temp) noexcept;
  /// Tries again to remove the files discard() kept; with `report`, names each one that still
  /// cannot be removed, and forgets it.
  void removeLeftovers(bool report) noexcept;

  /// Directory prefix of all data files, used verbatim.
  std::string m_dataDirectory;
  /// Paths of the data files, in order of creation.
  std::vector<std::string> m_dataFilenames;
  /// Swapped-out or unfinished temporary files whose removal failed (a directory whose write
  /// permission came and went): tried again after each rewrite and at removeAll().
  std::vector<std::string> m_leftovers;
  /// Reused formatting buffer of rewrite() (allocated on first use).
  std::unique_ptr<char[]> m_dataBuffer;
};

}  // namespace kurvana::driver::detail
