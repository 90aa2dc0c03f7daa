// PortRecorder.h: --record FILE in port mode. Kurvana's in ports keep their sample listeners
// for their histories, so the recording taps the peers another way: a small component of our
// own in the same host, whose in ports are connected with the same peer ports.
//
// Gotchas:
// - A port's width (its values a sample) is known only from its first sample, and each row
//   holds every port's newest values: rows are held until every port has spoken (or a few
//   seconds went by), then written under a header of the widths seen.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <rtm/Manager.h>

#include "Recording.h"

namespace kurvana {
namespace cli {

/// The rows of a port-mode recording. Thread-safe: each port's samples come on its own thread.
class PortRecorder {
 public:
  /// `paths`: the ports as given, in order; `recording` already created (its header is
  /// written anew under the columns' names at finish()).
  PortRecorder(std::vector<std::string> paths, std::unique_ptr<Recording> recording);
  PortRecorder(const PortRecorder&) = delete;
  PortRecorder& operator=(const PortRecorder&) = delete;

  /// One sample of port `index` at `seconds` since the epoch.
  void add(std::size_t index, double seconds, const std::vector<double>& values);
  /// Writes what is held and closes the recording. Idempotent; later samples are dropped.
  void finish();
  /// The header's names: PATH, PATH[1], ... per port, by the widths seen (1 for a port unheard).
  std::vector<std::string> names() const;

 private:
  struct Row {
    double seconds;
    std::vector<std::vector<double>> values;  // by port; empty for a port unheard so far
  };
  void write(const Row& row);
  std::vector<std::string> namesLocked() const;

  mutable std::mutex m_mutex;
  const std::vector<std::string> m_paths;
  std::unique_ptr<Recording> m_recording;
  std::vector<std::size_t> m_widths;  // 0 until a port's first sample
  Row m_newest;
  std::vector<Row> m_held;  // until every width is known
  bool m_holding = true;
  std::string m_line;
};

/// Creates, in `manager`, the component whose in ports hand every sample to `recorder`: one
/// port per path, of the family `types` gives (RTC sample kinds as Kurvana's port names
/// them: "DoubleSeqData0" and the like). @return its instance name, or "" with one line.
std::string createRecorderComponent(RTC::Manager& manager, PortRecorder& recorder,
                                    const std::vector<std::string>& kurvana_ports);
/// The in port of the recorder component for the `index`-th path.
std::string recorderPortName(std::size_t index);
/// Lets go of `recorder`: no sample reaches it once this returns.
void detachRecorderComponent(RTC::Manager& manager, const std::string& instance);

}  // namespace cli
}  // namespace kurvana
