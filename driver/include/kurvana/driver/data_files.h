// data_files.h: the data files that gnuplot reads, one per data port.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <kurvana/fd.h>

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
  /// Removes every file still listed; the writer thread ends first.
  ~DataFiles();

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
  /// Gnuplot::setData(); T is std::int32_t, float or double (the instances data_files.cpp makes).
  template <typename T>
  int write(std::uint32_t index, const std::vector<T>& values, std::int32_t columns);
  int write(std::uint32_t index, const SampleHistory& history);
  /// Gnuplot::getDataFilename().
  const char* filename(std::uint32_t index) const;

  /// Gnuplot::stageData(): a copy of the new content of file `index` joins the next batch; T as
  /// for write().
  template <typename T>
  int stage(std::uint32_t index, const std::vector<T>& values, std::int32_t columns);
  int stage(std::uint32_t index, const SampleHistory& history);
  /// Gnuplot::writeStaged().
  bool writeStaged();
  /// Gnuplot::writingStaged().
  bool writingStaged() const;
  /// Gnuplot::stagedWritten().
  bool takeWritten();
  /// Gnuplot::settleData(): waits until the writer thread is idle.
  void settle();
  /// How long the writer thread took for the last batch (zero before the first). Any thread.
  std::chrono::nanoseconds lastBatchTime() const;

 private:
  /// One file's new content in a batch: a copy of the text or of the values, formatted by the
  /// writer thread. Entries are reused from batch to batch, so a steady stream allocates nothing.
  struct Staged {
    std::string path;
    std::variant<std::string, std::vector<std::int32_t>, std::vector<float>, std::vector<double>>
        content;
    std::int32_t columns = 1;
    bool failed = false;
    std::string leftover;  // the temporary file that could not be removed, if any
  };
  /// The next entry of the batch being gathered, for file `index`; null when there is none.
  Staged* nextStaged(std::uint32_t index);
  /// The writer thread: writes each batch handed to it, entry by entry, as replace() does.
  void writerLoop();
  /// Writes one entry of a batch (`buffer`: kDataChunk bytes for formatting, or null when none
  /// could be had, which fails values); records a failure and a leftover in the entry. `old`
  /// (optional) as swapIn().
  void writeEntry(Staged& entry, char* buffer, UniqueFd* old = nullptr);
  /// Reports the failures of the batch just written and adopts its leftovers (caller's thread,
  /// writer idle).
  void reapWritten();
  /// Writes a new content for file `index` with `fill(fd)` (false: it failed) into a temporary
  /// file beside it and swaps it in; the result and messages of Gnuplot::setData().
  template <typename Fill>
  int replace(std::uint32_t index, Fill&& fill);
  enum class Published { kReplaced, kOldContentLeft, kFailed, kNotCreated };
  /// Creates the temporary file named by the pattern `temp` (its name then), fills it with
  /// `fill(fd)` and publishes it in place of `path`; kNotCreated: there is no temporary file.
  /// Touches no member: the writer thread uses it too.
  /// `old` (optional): gets the old content open for reading, when there was one.
  template <typename Fill>
  Published swapIn(std::string& temp, const std::string& path, Fill&& fill,
                   UniqueFd* old = nullptr);
  /// Puts the finished file `temp` in place of `path`. kReplaced: `temp` is gone;
  /// kOldContentLeft: the new content is in place and `temp` names the old one, which could not
  /// be removed; kFailed: nothing changed and `temp` still names the new content. `old` as
  /// swapIn().
  Published publish(const std::string& temp, const std::string& path, UniqueFd* old = nullptr);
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
  /// Reused formatting buffer of write() (allocated on first use).
  std::unique_ptr<char[]> m_dataBuffer;

  // Staged writes. m_gathering belongs to the caller's thread; m_writing to the writer thread
  // while m_busy, to the caller's otherwise. The mutex guards the flags.
  std::vector<Staged> m_gathering;
  std::size_t m_gathered = 0;
  std::vector<Staged> m_writing;
  std::size_t m_toWrite = 0;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_busy = false;
  bool m_finished = false;
  bool m_quit = false;
  /// Asks the writer to close the old contents it holds (removeAll()); it clears the flag.
  bool m_letGo = false;
  std::chrono::nanoseconds m_lastBatch{0};
  std::thread m_writer;  // started with the first batch
};

}  // namespace kurvana::driver::detail
