// PortRecorder.cpp: the rows of a port-mode recording, and the component that takes them.
#include "PortRecorder.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include <kurvana/component/names.h>
#include <kurvana/message.h>
#include <rtm/Factory.h>
#include <rtm/InPort.h>
#include <rtm/Profile.h>

namespace kurvana {
namespace cli {
namespace {

// Merges the samples of several ports into rows that hold each port's newest values, and passes
// those rows as text to a Recording. A component with one in port per path receives the samples;
// each port's listener turns them into doubles and calls PortRecorder::add(), which holds rows
// back until the column widths are settled and writes straight through afterwards. One mutex
// guards the widths, the newest row, the held rows and the recording. The in ports keep a
// reference to the PortRecorder, so it has to stay alive until they are detached.
constexpr const char* kRecorderType = "KurvanaRecorder";
// Rows held for the widths of ports still unheard, at most: then they are written anyway.
constexpr std::size_t kMaxHeld = 10000;
constexpr double kMaxHeldSeconds = 5.0;

}  // namespace

PortRecorder::PortRecorder(std::vector<std::string> paths, std::unique_ptr<Recording> recording)
    : m_paths(std::move(paths)), m_recording(std::move(recording)), m_widths(m_paths.size(), 0) {
  // One empty vector per port, so that write() can index a row by port before that port has
  // spoken.
  m_newest.values.resize(m_paths.size());
}

// The caller holds m_mutex, which is not recursive: finish() has it locked already and so cannot
// call names(). A path "p" of width 3 gives p, p[1], p[2]; width 0 still gives p, as write() gives
// such a port one column.
std::vector<std::string> PortRecorder::namesLocked() const {
  std::vector<std::string> out;
  for (std::size_t p = 0; p < m_paths.size(); ++p) {
    out.push_back(m_paths[p]);
    for (std::size_t k = 1; k < m_widths[p]; ++k)
      out.push_back(m_paths[p] + "[" + std::to_string(k) + "]");
  }
  return out;
}

std::vector<std::string> PortRecorder::names() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return namesLocked();
}

// The caller holds m_mutex. With widths {2, 1} and values {{1}, {}} the line is "1 nan nan ",
// three columns as in namesLocked(). Recording::add() turns the blanks into commas, so the
// trailing one does no harm.
void PortRecorder::write(const Row& row) {
  m_line.clear();
  // The longest "%.17g" text of a double has 24 characters, and 17 digits read back as the same
  // double.
  char number[32];
  for (std::size_t p = 0; p < m_paths.size(); ++p) {
    const std::vector<double>& v = row.values[p];
    // A port's columns stay its own: a shorter sample is padded with gaps, a longer one cut.
    for (std::size_t k = 0; k < std::max<std::size_t>(m_widths[p], 1); ++k) {
      if (k < v.size())
        std::snprintf(number, sizeof number, "%.17g", v[k]);
      else
        std::snprintf(number, sizeof number, "nan");
      m_line += number;
      m_line += ' ';
    }
  }
  m_recording->add(row.seconds, m_line);
}

void PortRecorder::add(std::size_t index, double seconds, const std::vector<double>& values) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_recording || index >= m_paths.size()) return;
  // The first sample fixes the width for good. An empty one counts as width 1, because 0 means
  // that the port is unheard.
  if (m_widths[index] == 0) m_widths[index] = std::max<std::size_t>(values.size(), 1);
  m_newest.seconds = seconds;
  m_newest.values[index] = values;
  if (m_holding) {
    // A full copy, since m_newest goes on changing with the next sample of whichever port.
    m_held.push_back(m_newest);
    bool all = true;
    for (std::size_t w : m_widths) all = all && w != 0;
    // Checked on the arrival of a sample, not by a timer. If the first row came at 100.0 and one
    // port stays silent, a sample at 105.0 ends the holding, as 5.0 is no longer below the limit.
    if (!all && m_held.size() < kMaxHeld && seconds - m_held.front().seconds < kMaxHeldSeconds)
      return;
    // Ports still unheard get one column from here on. If such a port later sends three values,
    // its width is no longer 0 and write() keeps just the first.
    for (std::size_t& w : m_widths) w = std::max<std::size_t>(w, 1);
    for (const Row& row : m_held) write(row);
    m_held.clear();
    m_holding = false;
    // The newest row was the last of those held; going on to the write below would record it
    // twice.
    return;
  }
  write(m_newest);
}

void PortRecorder::finish() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_recording) return;
  // Settles the widths before the held rows and the header are written, so that both have the same
  // columns even if a port never spoke.
  for (std::size_t& w : m_widths) w = std::max<std::size_t>(w, 1);
  for (const Row& row : m_held) write(row);
  m_held.clear();
  m_recording->close(namesLocked());
  // The null pointer is what makes add() drop later samples and a second finish() return at once.
  m_recording.reset();
}

namespace {

// One in port of the recorder: every sample it receives goes to the recorder as doubles.
class TapPort {
 public:
  virtual ~TapPort() = default;
  virtual void detach() = 0;
};

template <class Sample>
class TypedTapPort final : public TapPort, public RTC::SampleListener<Sample> {
 public:
  TypedTapPort(PortRecorder& recorder, std::size_t index, const std::string& name)
      : m_recorder(recorder), m_index(index), m_port(name.c_str(), m_value) {
    m_port.setSampleListener(this);
  }
  RTC::InPort<Sample>& port() { return m_port; }
  void onSample(const Sample& sample) override {
    m_values.clear();
    for (CORBA::ULong k = 0; k < sample.data.length(); ++k)
      m_values.push_back(static_cast<double>(sample.data[k]));
    // The time is that of arrival here, not a time carried in the sample.
    m_recorder.add(m_index, Recording::now(), m_values);
  }
  void detach() override { m_port.setSampleListener(nullptr); }

 private:
  PortRecorder& m_recorder;
  const std::size_t m_index;
  // Declared before m_port, which is built on it: constructed earlier and destroyed later.
  Sample m_value;
  RTC::InPort<Sample> m_port;
  std::vector<double> m_values;
};

class RecorderComponent final : public RTC::RTObject_impl {
 public:
  explicit RecorderComponent(RTC::Manager* manager) : RTC::RTObject_impl(manager) {}
  ~RecorderComponent() override { detach(); }

  // Adds the in port for `kurvana_port`'s family; false when the family is unknown.
  bool tap(PortRecorder& recorder, std::size_t index, const std::string& kurvana_port) {
    const std::string name = recorderPortName(index);
    for (const viewer::Family& f : viewer::kFamilies) {
      const std::string base = f.baseName;
      // A prefix match, as port names carry a number after the family's base name; the first
      // family that matches decides.
      if (kurvana_port.compare(0, base.size(), base) != 0) continue;
      switch (f.kind) {
        case RTC::SampleKind::ShortSeq:
          return add<RTC::TimedShortSeq>(recorder, index, name);
        case RTC::SampleKind::LongSeq:
          return add<RTC::TimedLongSeq>(recorder, index, name);
        case RTC::SampleKind::FloatSeq:
          return add<RTC::TimedFloatSeq>(recorder, index, name);
        case RTC::SampleKind::DoubleSeq:
          return add<RTC::TimedDoubleSeq>(recorder, index, name);
        default:
          return false;
      }
    }
    return false;
  }
  void detach() {
    for (std::unique_ptr<TapPort>& p : m_ports) p->detach();
  }

 private:
  template <class Sample>
  bool add(PortRecorder& recorder, std::size_t index, const std::string& name) {
    auto port = std::make_unique<TypedTapPort<Sample>>(recorder, index, name);
    // Taken before the move. The port lives on the heap, so the reference, and the listener
    // pointer it holds to its owner, stay valid when m_ports grows.
    RTC::InPort<Sample>& in = port->port();
    m_ports.push_back(std::move(port));
    return addInPort(name, in);
  }

  // Before the ports the runtime frees: declared last, gone first; detached before either.
  std::vector<std::unique_ptr<TapPort>> m_ports;
};

}  // namespace

std::string recorderPortName(std::size_t index) {
  return "in" + std::to_string(index);
}

std::string createRecorderComponent(RTC::Manager& manager, PortRecorder& recorder,
                                    const std::vector<std::string>& kurvana_ports) {
  RTC::Properties profile = RTC::makeProfile(
      {kRecorderType, "Records the samples of kurvana plot's ports", "kurvana", "PERIODIC", "1"});
  manager.registerFactory(profile, RTC::Create<RecorderComponent>, RTC::Delete<RecorderComponent>);
  auto* rtc = dynamic_cast<RecorderComponent*>(manager.createComponent(kRecorderType));
  if (rtc == nullptr) {
    Line() << "kurvana: cannot record the ports: the recorder component cannot be created";
    return "";
  }
  for (std::size_t i = 0; i < kurvana_ports.size(); ++i) {
    // The index ties a port to its column, so `kurvana_ports` must be in the order of the paths
    // given to the PortRecorder.
    if (rtc->tap(recorder, i, kurvana_ports[i])) continue;
    Line() << "kurvana: cannot record the ports: no recorder port for " << kurvana_ports[i];
    // The component stays in the manager, so the ports made before the failing one must let go of
    // the recorder.
    rtc->detach();
    return "";
  }
  return rtc->getInstanceName();
}

void detachRecorderComponent(RTC::Manager& manager, const std::string& instance) {
  if (auto* rtc = dynamic_cast<RecorderComponent*>(manager.getComponent(instance))) rtc->detach();
}

}  // namespace cli
}  // namespace kurvana
