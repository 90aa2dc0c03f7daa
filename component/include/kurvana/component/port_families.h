// port_families.h: the data in ports of the viewer's families (<kurvana/component/names.h>),
// with the history each port may have, the aliases they are known by and the step that writes
// their new samples into the driver's data files.
//
// One object serves one output: the component owns one beside its gnuplot driver; another
// output of the same ports would own its own and reuse every step here.
//
// The global port index runs over the families in their order in kFamilies, each family's
// ports in index order: it fixes the data files, the aliases and the fields of gpSeparatePos
// and pHistory.
//
// Threads: the owner calls every member from one thread at a time; samples reach the ports'
// buffers and recorders on transport threads, which those make safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <rtm/RTObject.h>
#include <rtm/RingBuffer.h>
#include <rtm/SampleRecorder.h>
#include <rtm/SampleTypes.h>

#include <kurvana/component/history_setting.h>
#include <kurvana/component/names.h>
#include <kurvana/driver/gnuplot_driver.h>
#include <kurvana/ports/dynamic_inport.h>

namespace kurvana {
namespace viewer {

/// The runtime's sample struct of a kind, from the one list of sample types.
template <RTC::SampleKind K>
struct SampleStruct;
#define KURVANA_SAMPLE_STRUCT(k, type, element, family) \
  template <>                                           \
  struct SampleStruct<RTC::SampleKind::k> {             \
    using Type = RTC::type;                             \
  };
KURVANA_SAMPLE_TYPES(KURVANA_SAMPLE_STRUCT)
#undef KURVANA_SAMPLE_STRUCT

}  // namespace viewer
}  // namespace kurvana

/// The pHistory text that waits to be taken, seen from the threads that deliver samples: a
/// change is taken only at the next cycle, and the samples that arrive before it belong to the
/// new history already. Thread safe.
class PendingHistory {
 public:
  /// Reads the waiting text from `admin` (the owner's) from now on; null: none.
  void watch(RTC::ConfigAdmin* admin);
  /// The text in force (the owner's, at the cycle that takes it).
  void setApplied(const std::string& text);
  /// True, with `rule` set, when a text that differs from the one in force waits and gives the
  /// port of global index `g` a history.
  bool ruleFor(std::size_t g, HistoryRule& rule);

 private:
  std::mutex m_mutex;
  RTC::ConfigAdmin* m_admin = nullptr;
  std::string m_applied;
  std::string m_parsedText;  // the waiting text last parsed, and its fields
  std::vector<HistoryField> m_parsed;
};

/// The data in ports of every family, their histories and aliases.
class DataPortFamilies {
 public:
  /// Port sets named after their families' base names, with no ports yet.
  DataPortFamilies() = default;
  /// The owner unregisters the ports first (unregisterPorts): transports may reach them.
  ~DataPortFamilies() = default;
  DataPortFamilies(const DataPortFamilies&) = delete;
  DataPortFamilies& operator=(const DataPortFamilies&) = delete;

  /// Every family numbers its next ports from 0 again.
  void restartNumbering();
  /// Adds `count` ports to the family at `index` in kFamilies. A count above the most
  /// one family may have adds none, with one line naming the family's count parameter; a port
  /// the set fails to add is skipped (the set has written why).
  void addPorts(std::size_t index, int count);
  /// Registers every port with `owner`, families in order, each in index order, each also
  /// named by its alias of this activation ("double[0]"), so that connections named so follow
  /// it from activation to activation. A sample already in a port is not new to the cycle.
  void registerPorts(RTC::RTObject_impl& owner);
  /// Unregisters and deletes every port (families in order, each last first), and forgets
  /// the histories. Histories must be detached first (detachHistories).
  void removePorts(RTC::RTObject_impl& owner);
  /// Unregisters the ports still registered, the last family first; the ports stay.
  void unregisterPorts(RTC::RTObject_impl& owner);
  /// Tells no recorder of samples any more (before recorders or ports go).
  void detachHistories();

  /// Ports of all families: the number of data files and of settings fields.
  std::size_t size() const;
  /// Replaces the aliases of every family in `text` by the paths of `gnuplot`'s data files.
  /// @return false when an alias named a position without a data file (reported).
  bool resolveAliases(Gnuplot& gnuplot, std::string& text) const;
  /// Gives each port the history its field in `fields` (by global port index) asks for, or
  /// none when it has no field. A history turned off forgets its samples, not its time origin.
  void applyHistories(const std::vector<HistoryField>& fields);
  /// From now on a port without a history records what arrives while a pHistory text that
  /// gives it one waits in `admin` (null: no more), so that the history starts with it.
  void watchPendingHistory(RTC::ConfigAdmin* admin) { m_pendingHistory.watch(admin); }
  /// The pHistory text in force, once applyHistories() took it.
  void setAppliedHistory(const std::string& text) { m_pendingHistory.setApplied(text); }
  /// Takes every new sample off the ports: a port with a history appends all its recorder
  /// handed over, any other keeps its newest sample; either way its data file is then pending.
  /// Writes nothing. `columns` as for writePending(): a history lays out each sample with the
  /// columns of the cycle that takes it. @return true when at least one sample was taken
  bool takeNewSamples(const std::vector<std::int32_t>& columns);
  /// True while a data file holds less than its port has taken.
  bool pending() const noexcept { return m_pending != 0; }
  /// Rewrites the data file of every pending port: with the samples its history keeps, or else
  /// with its newest sample; `columns` holds the values per line by global port index (1 where
  /// it has no entry). A port whose file could not be written is no longer pending (the driver
  /// said why; its next sample tries again).
  /// `staged`: the new contents are staged in the driver instead (Gnuplot::stageData()), to be
  /// written by its writer thread; the ports are no longer pending all the same.
  /// @return true when at least one data file was written (or staged)
  bool writePending(Gnuplot& gnuplot, const std::vector<std::int32_t>& columns,
                    bool staged = false);

 private:
  /// The history of one data port: the recorder its in port tells of every sample while it
  /// listens, and the samples kept for its data file.
  template <class Sample>
  struct PortHistory;
  /// The listener of a port without a history: hands a sample to the port's recorder only while
  /// a waiting pHistory text gives the port one.
  template <class Sample>
  class PendingGate final : public RTC::SampleListener<Sample> {
   public:
    PendingGate(PendingHistory& pending, std::size_t g, RTC::SampleRecorder<Sample>& recorder,
                std::atomic<bool>& letThrough)
        : m_pending(pending), m_g(g), m_recorder(recorder), m_letThrough(letThrough) {}
    void onSample(const Sample& sample) override {
      HistoryRule rule;
      if (!m_pending.ruleFor(m_g, rule)) return;
      m_recorder.setLimits(rule.maxSamples, rule.windowNs);
      m_recorder.onSample(sample);
      m_letThrough.store(true, std::memory_order_release);
    }

   private:
    PendingHistory& m_pending;
    const std::size_t m_g;
    RTC::SampleRecorder<Sample>& m_recorder;
    std::atomic<bool>& m_letThrough;
  };
  template <class Sample>
  struct PortHistory {
    RTC::SampleRecorder<Sample> recorder;
    /// The port's listener while it has no history; null before it first had none.
    std::unique_ptr<PendingGate<Sample>> gate;
    /// Set by the gate when it let a sample through: an idle cycle costs no lock.
    std::atomic<bool> letThrough{false};
    SampleHistory history;
    /// What the recorder handed over in the current cycle (its storage is reused).
    typename RTC::SampleRecorder<Sample>::Queue arrivals;
    bool listening = false;
    bool gated = false;  // the gate is the port's listener
  };

  /// The ports of family `I` of kFamilies. Its samples' elements become `Value`s in the value
  /// lists that the driver writes (integers widen to 32 bits; floats stay floats, so that each
  /// is written as the shortest text of the float it is, not of the double it widens to).
  template <std::size_t I>
  struct Family {
    static constexpr const kurvana::viewer::Family& names = kurvana::viewer::kFamilies[I];
    using Sample = typename kurvana::viewer::SampleStruct<names.kind>::Type;
    using Element = typename RTC::SampleTraits<Sample>::element;
    using Value = std::conditional_t<std::is_integral<Element>::value, std::int32_t, Element>;

    Family() : ports(names.baseName) {}

    /// By index in the port set; null for a port that never had a history in this activation.
    /// Declared before the ports, so that the in ports, which point at the recorders, go first.
    std::vector<std::unique_ptr<PortHistory<Sample>>> histories;
    DynamicInPort<Sample, RTC::RingBuffer> ports;
    /// By index in the port set: the newest sample taken of a port without a history (its
    /// storage reused from sample to sample), and whether the port's data file is pending.
    std::vector<std::vector<Value>> newest;
    std::vector<char> pending;
  };

  template <class Indices>
  struct FamilyTuple;
  template <std::size_t... I>
  struct FamilyTuple<std::index_sequence<I...>> {
    using Type = std::tuple<Family<I>...>;
  };
  static constexpr std::size_t kFamilyCount =
      sizeof(kurvana::viewer::kFamilies) / sizeof(kurvana::viewer::kFamilies[0]);
  using Families = typename FamilyTuple<std::make_index_sequence<kFamilyCount>>::Type;

  /// Calls `visit` with each family, in order.
  template <class Visit>
  void forEach(Visit&& visit) {
    std::apply([&](auto&... family) { (visit(family), ...); }, m_families);
  }
  template <class Visit>
  void forEach(Visit&& visit) const {
    std::apply([&](const auto&... family) { (visit(family), ...); }, m_families);
  }
  /// Calls `visit` with each family, the last first.
  template <class Visit>
  void forEachLastFirst(Visit&& visit) {
    forEachLastFirst(std::forward<Visit>(visit), std::make_index_sequence<kFamilyCount>());
  }
  template <class Visit, std::size_t... I>
  void forEachLastFirst(Visit&& visit, std::index_sequence<I...>) {
    (visit(std::get<kFamilyCount - 1 - I>(m_families)), ...);
  }

  // Before the families: the gates of their ports refer to it.
  PendingHistory m_pendingHistory;
  Families m_families;
  /// Ports whose data file is pending, over all families.
  std::size_t m_pending = 0;
};
