// Kurvana.cpp: the viewer component: family and parameter tables, ports, activation, settings
// tracking, the cycle and the module entry.
#include "Kurvana.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <kurvana/ascii.h>
#include <kurvana/message.h>
#include <rtm/DataInPort.h>
#include <rtm/Factory.h>

#include "configuration_manip.h"
#include "frame_view.h"
#include "history_setting.h"
#include "separate_pos.h"

namespace {

// Fixed part of the component profile: key/value pairs, ended by an empty key. The
// conf.default. entries follow from the parameter table (Kurvana::profile).
const char* const kurvana_spec[] = {
    "implementation_id",
    "Kurvana",
    "type_name",
    "Kurvana",
    "description",
    "Versatile viewer component using gnuplot",
    "version",
    "1.0.0",
    "vendor",
    "Kurvana Project",
    "category",
    "generic",
    "activity_type",
    "SPORADIC",
    "kind",
    "DataFlowComponent",
    "max_instance",
    "10",
    "language",
    "C++",
    "lang_type",
    "compile",
    "",
};
static_assert(sizeof(kurvana_spec) / sizeof(kurvana_spec[0]) == 23,
              "11 key/value pairs and the empty key");

// Marks around the port number of an alias.
const std::string kOpen = "[";
const std::string kClose = "]";

// Most data ports one family may have.
constexpr int kMaxPortsPerFamily = 1000;

// Registers `inport` with `owner` under `name`, with the property node
// port.dataport.NAME.tcp_any (created when missing). The runtime owns the port object.
template <class Port>
void registerInPort(RTC::RTObject_impl& owner, const std::string& name, Port& inport) {
  const std::string key = "port.dataport." + name + ".tcp_any";
  RTC::Properties& props = owner.getProperties();
  props[key];
  RTC::Properties& node = props.getNode(key);
  owner.registerPort(*new RTC::DataInPort(name.c_str(), inport, node));
}

// Adds `count` ports to `set`. A port the set fails to add is skipped: the set has written why.
template <class Set>
void addDataPorts(Set& set, int count, const char* parameter) {
  // Each port costs a registration, a buffer and a data file: a count that no host can serve
  // (the framework takes anything up to 2147483647) would hold the activation for ever.
  if (count > kMaxPortsPerFamily) {
    kurvana::writeLine(std::string("Invalid command: ") + parameter);
    return;
  }
  for (int k = 0; k < count; ++k) set.addPort();
}

// Registers every port of `set` with `owner`, in index order, each also named by its alias of
// this activation ("double[0]"), so that connections named so follow it from activation to
// activation.
template <class Set>
void registerDataPorts(RTC::RTObject_impl& owner, Set& set, const char* keyword) {
  for (unsigned int i = 0; i < set.m_portNames.size(); ++i) {
    auto& inport = *set.m_inport.m_vect[i];
    // Before the registration, which tells the preconnector of the port.
    owner.setPortAlias(keyword + kOpen + std::to_string(i) + kClose, set.getName(i));
    registerInPort(owner, set.getName(i), inport);
    // A sample that reached the buffer before this activation is not new to the cycle.
    inport.read();
  }
}

// Unregisters and deletes every port of `set`, last first.
template <class Set>
void removeDataPorts(RTC::RTObject_impl& owner, Set& set) {
  while (!set.m_portNames.empty()) {
    const unsigned int i = static_cast<unsigned int>(set.m_portNames.size() - 1);
    owner.deletePortByName(set.getName(i));
    set.deletePort(i);
  }
}

// Unregisters the ports of `set` that are still registered; the set keeps its ports.
template <class Set>
void unregisterDataPorts(RTC::RTObject_impl& owner, Set& set) {
  for (std::size_t i = set.m_portNames.size(); i > 0; --i) {
    const std::string& name = set.m_portNames[i - 1];
    if (owner.getPort(name) != nullptr) owner.deletePortByName(name.c_str());
  }
}

// The elements of `sample` as `Value`s in `values` (emptied first).
template <class Value, class Sample>
void copyValues(const Sample& sample, std::vector<Value>& values) {
  values.clear();
  const std::size_t n = sample.data.length();
  values.reserve(n);
  for (std::size_t k = 0; k < n; ++k)
    values.push_back(static_cast<Value>(sample.data[static_cast<CORBA::ULong>(k)]));
}

// Gives port `port` of a set what `field` asks: a history that its in port's recorder feeds, or
// none (the plain data file). A history turned off forgets its samples, not its time origin.
template <class Port, class History>
void applyHistory(Port& port, std::unique_ptr<History>& slot, const HistoryField& field) {
  if (field) {
    if (!slot) slot = std::make_unique<History>();
    slot->recorder.setLimits(field->maxSamples, field->windowNs);
    slot->history.setRule(*field);
    if (!slot->listening) port.setSampleListener(&slot->recorder);
    slot->listening = true;
  } else if (slot && slot->listening) {
    port.setSampleListener(nullptr);
    slot->listening = false;
    slot->recorder.take(slot->arrivals);
    slot->arrivals.clear();
    slot->history.clear();
  }
}

// Rewrites the data file of every port of `set` that received something since the last cycle:
// with the samples its history keeps, or else with its newest sample, its elements converted to
// `Value`. `first` is the set's first global port index.
// @return true when at least one data file was written
template <class Value, class Set, class Histories>
bool writeNewSamples(Gnuplot& gnuplot, Set& set, Histories& histories, std::size_t first,
                     const std::vector<std::int32_t>& columns) {
  bool written = false;
  std::vector<Value> values;
  for (std::size_t i = 0; i < set.m_portNames.size(); ++i) {
    const std::size_t g = first + i;
    // The tracking step keeps one entry per data port; 1 only guards a list that lacks one.
    const std::int32_t cols = g < columns.size() ? columns[g] : 1;
    auto* h = i < histories.size() ? histories[i].get() : nullptr;
    if (h != nullptr && h->listening) {
      h->recorder.take(h->arrivals);
      if (h->arrivals.empty()) continue;
      // Times count from the port's first sample, though the recorder may have dropped it.
      std::int64_t origin;
      if (!h->history.hasOrigin() && h->recorder.firstTime(origin)) h->history.setOrigin(origin);
      for (const auto& arrival : h->arrivals) {
        copyValues(arrival.sample, values);
        h->history.append(arrival.timeNs, values.data(), values.size(), cols);
      }
      if (gnuplot.setData(static_cast<std::uint32_t>(g), h->history) == 0) written = true;
      continue;
    }
    auto& inport = *set.m_inport.m_vect[i];
    if (!inport.isNew()) continue;
    inport.read();
    copyValues(*set.m_data.m_vect[i], values);
    if (gnuplot.setData(static_cast<std::uint32_t>(g), values, cols) == 0) written = true;
  }
  return written;
}

}  // namespace

struct Kurvana::Tables {
  /// One data family. Its samples' elements become `Value`s in the value lists that the
  /// driver writes (integers widen to 32 bits; floats stay floats, so that each is written as
  /// the shortest text of the float it is, not of the double it widens to).
  template <class Sample, class Value>
  struct Family {
    using ValueType = Value;
    DynamicInPort<Sample, RTC::RingBuffer> Kurvana::*ports;
    PortHistories<Sample> Kurvana::*histories;  // one slot per port once histories are given
    const char* baseName;                       // ports are named baseName + running number
    int Kurvana::*count;                        // ports to create at activation
    const char* countParameter;                 // the parameter bound to `count`
    const char* keyword;                        // alias keyword in command texts
  };

  // In family order: that order fixes the global port index, the data files and the aliases.
  static constexpr Family<RTC::TimedShortSeq, std::int32_t> kShort{
      &Kurvana::m_ShortSeqDataIn,  &Kurvana::m_ShortSeqHistory, "ShortSeqData",
      &Kurvana::m_pShortInPortNum, "pShortInPortNum",           "short"};
  static constexpr Family<RTC::TimedLongSeq, std::int32_t> kLong{
      &Kurvana::m_LongSeqDataIn,  &Kurvana::m_LongSeqHistory, "LongSeqData",
      &Kurvana::m_pLongInPortNum, "pLongInPortNum",           "long"};
  static constexpr Family<RTC::TimedFloatSeq, float> kFloat{
      &Kurvana::m_FloatSeqDataIn,  &Kurvana::m_FloatSeqHistory, "FloatSeqData",
      &Kurvana::m_pFloatInPortNum, "pFloatInPortNum",           "float"};
  static constexpr Family<RTC::TimedDoubleSeq, double> kDouble{
      &Kurvana::m_DoubleSeqDataIn,  &Kurvana::m_DoubleSeqHistory, "DoubleSeqData",
      &Kurvana::m_pDoubleInPortNum, "pDoubleInPortNum",           "double"};

  /// Calls `visit` with each family descriptor, in family order.
  template <class Visit>
  static void forEachFamily(Visit&& visit) {
    visit(kShort);
    visit(kLong);
    visit(kFloat);
    visit(kDouble);
  }
  /// Calls `visit` with each family descriptor, the last family first.
  template <class Visit>
  static void forEachFamilyLastFirst(Visit&& visit) {
    visit(kDouble);
    visit(kFloat);
    visit(kLong);
    visit(kShort);
  }

  /// One configuration parameter: its name, its default text (the profile's conf.default.
  /// entry and the binding's default alike) and the variable bound to it.
  struct Parameter {
    const char* name;
    const char* defaultText;
    std::variant<std::string Kurvana::*, int Kurvana::*> variable;
  };

  // In binding order, which is also the order of the profile's conf.default. entries.
  static constexpr Parameter kParameters[] = {
      {"gpOpenOption", "*", &Kurvana::m_gpOpenOption},
      {"gpSeparatePos", "1", &Kurvana::m_gpSeparatePos},
      {"gpPeriodicExecCommand", "*", &Kurvana::m_gpPeriodicExecCommand},
      {kShort.countParameter, "0", kShort.count},
      {kLong.countParameter, "0", kLong.count},
      {kFloat.countParameter, "0", kFloat.count},
      {kDouble.countParameter, "0", kDouble.count},
      {"pStablePortNames", "NO", &Kurvana::m_pStablePortNames},
      {"pHistory", "0", &Kurvana::m_pHistory},
  };
};

RTC::Properties Kurvana::profile() {
  RTC::Properties profile(kurvana_spec, LONG_MAX);
  for (const Tables::Parameter& parameter : Tables::kParameters)
    profile.setProperty(std::string("conf.default.") + parameter.name, parameter.defaultText);
  return profile;
}

Kurvana::Kurvana(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_CommandIn("Command", m_Command, 64, false, false, 0, 0),
      m_ShortSeqDataIn(Tables::kShort.baseName),
      m_LongSeqDataIn(Tables::kLong.baseName),
      m_FloatSeqDataIn(Tables::kFloat.baseName),
      m_DoubleSeqDataIn(Tables::kDouble.baseName),
      m_gnuplot("./") {
  registerInPort(*this, "Command", m_CommandIn);
}

Kurvana::~Kurvana() {
  // The runtime frees registered port objects only after the members are gone, and each of
  // them refers to one of our InPorts; take them away while those still exist, newest first
  // as they were created.
  Tables::forEachFamilyLastFirst(
      [this](const auto& family) { unregisterDataPorts(*this, this->*family.ports); });
  detachHistories();
  if (getPort("Command") != nullptr) deletePortByName("Command");
}

RTC::ReturnCode_t Kurvana::onInitialize() {
  for (const Tables::Parameter& parameter : Tables::kParameters) {
    std::visit(
        [&](auto variable) {
          bindParameter(parameter.name, this->*variable, parameter.defaultText);
        },
        parameter.variable);
  }
  return RTC::RTC_OK;
}

RTC::ReturnCode_t Kurvana::onActivated(RTC::UniqueId /*ec_id*/) {
  // A command that arrived while inactive is not new to the first cycle.
  m_CommandIn.read();

  // Stable names: each activation numbers its ports from 0, so that connections saved while
  // the instance was active (by name) find the same ports after a new activation.
  if (kurvana::equalsIgnoreCase(m_pStablePortNames, "YES")) {
    Tables::forEachFamily([this](const auto& family) { (this->*family.ports).restartNumbering(); });
  }
  Tables::forEachFamily([this](const auto& family) {
    addDataPorts(this->*family.ports, this->*family.count, family.countParameter);
  });
  // Histories before registration: a port with one hears every sample from the first on.
  trackHistory();
  Tables::forEachFamily([this](const auto& family) {
    registerDataPorts(*this, this->*family.ports, family.keyword);
  });

  // A host that serves a live view gets this instance's frames (set before gnuplot starts).
  m_view = kurvana::attachFrameView(m_gnuplot, getManager(), getInstanceName(), getPortNames());

  std::string option = m_gpOpenOption;
  int started;
  if (option.empty() || option == "*") {
    started = m_gnuplot.initialize();
  } else if (convert_escape_seq(option) == 0) {
    started = m_gnuplot.initialize(option);
  } else {
    kurvana::writeLine("Invalid command: gpOpenOption");
    kurvana::writeLine("Open gnuplot without option");
    started = m_gnuplot.initialize();
  }
  if (started != 0) return RTC::RTC_ERROR;

  // One data file per data port, in global port index order (all families, in order).
  const std::size_t ports = dataPortCount();
  for (std::size_t g = 0; g < ports; ++g) {
    if (m_gnuplot.addData("data") != 0) return RTC::RTC_ERROR;
  }
  return RTC::RTC_OK;
}

RTC::ReturnCode_t Kurvana::onDeactivated(RTC::UniqueId /*ec_id*/) {
  teardown();
  return RTC::RTC_OK;
}

RTC::ReturnCode_t Kurvana::onAborting(RTC::UniqueId /*ec_id*/) {
  teardown();
  return RTC::RTC_OK;
}

void Kurvana::teardown() {
  if (m_view) m_view->describe(getInstanceName(), getPortNames(), "INACTIVE");
  m_view.reset();
  m_separatePosList.clear();
  m_periodicCommand.clear();
  m_gnuplot.finalize();
  detachHistories();
  Tables::forEachFamily([this](const auto& family) {
    removeDataPorts(*this, this->*family.ports);
    (this->*family.histories).clear();
  });
  m_historyList.clear();
  m_historyApplied = false;
}

void Kurvana::detachHistories() {
  Tables::forEachFamily([this](const auto& family) {
    auto& set = this->*family.ports;
    for (std::size_t i = 0; i < set.m_portNames.size(); ++i)
      set.m_inport.m_vect[i]->setSampleListener(nullptr);
  });
}

std::size_t Kurvana::dataPortCount() const {
  std::size_t total = 0;
  Tables::forEachFamily(
      [&](const auto& family) { total += (this->*family.ports).m_portNames.size(); });
  return total;
}

void Kurvana::resolveAliases(std::string& text) {
  // A family's aliases count from 0 within it; its data files start after the earlier ones.
  std::uint32_t first = 0;
  Tables::forEachFamily([&](const auto& family) {
    const auto count = static_cast<std::uint32_t>((this->*family.ports).m_portNames.size());
    convert_alias_to_filename(m_gnuplot, text, family.keyword, kOpen, kClose, first, count);
    first += count;
  });
}

void Kurvana::trackSeparatePos() {
  const std::size_t total = dataPortCount();
  if (total == 0) return;
  if (m_gpSeparatePos == separate_prev && !m_separatePosList.empty()) return;

  bool valid = true;
  m_separatePosList = derive_separate_pos(m_gpSeparatePos, total, &valid);
  // Taken only once derived: should deriving fail, the next cycle tries again.
  separate_prev = m_gpSeparatePos;
  if (!valid) kurvana::writeLine("Invalid command: gpSeparatePos");

  kurvana::writeLine("Set separate position list.");
  std::string line;
  for (std::int32_t columns : m_separatePosList) {
    line += std::to_string(columns);
    line += ' ';
  }
  kurvana::writeLine(line);
}

bool Kurvana::trackPeriodicCommand() {
  if (m_gpPeriodicExecCommand == pec_prev && !m_periodicCommand.empty()) return true;

  if (m_gpPeriodicExecCommand.empty() || m_gpPeriodicExecCommand == "*") {
    pec_prev.clear();
    m_periodicCommand.clear();
    return true;
  }
  pec_prev = m_gpPeriodicExecCommand;
  m_periodicCommand = m_gpPeriodicExecCommand;
  if (convert_escape_seq(m_periodicCommand) == 0) {
    kurvana::writeLine("Set command: " + m_periodicCommand);
    return true;
  }
  // The unresolved text stays the periodic command from the next cycle on.
  kurvana::writeLine("Invalid command: gpPeriodicExecCommand");
  return false;
}

void Kurvana::restartEndedGnuplot(bool forCommandText) {
  const int result = m_gnuplot.restart(forCommandText);
  if (result == Gnuplot::kRestarted) {
    kurvana::writeLine("Restart gnuplot");
  } else if (result == Gnuplot::kGivenUp) {
    const Gnuplot::RestartPolicy& policy = m_gnuplot.restartPolicy();
    kurvana::Line() << "Error in Kurvana::onExecute(): gnuplot ended within "
                    << policy.quickEnd.count() << " ms of each of its last "
                    << policy.maxQuickRestarts + 1
                    << " starts; not restarted until the instance is activated again";
  }
}

void Kurvana::sendPeriodicCommand() {
  restartEndedGnuplot(false);
  std::string command = m_periodicCommand;
  resolveAliases(command);
  m_gnuplot.sendPeriodicCommand(command);
}

void Kurvana::trackHistory() {
  if (dataPortCount() == 0) return;
  if (m_pHistory == history_prev && m_historyApplied) return;

  history_prev = m_pHistory;
  if (std::optional<std::vector<HistoryField>> fields = parse_history(m_pHistory)) {
    m_historyList = std::move(*fields);
  } else {
    kurvana::writeLine("Invalid command: pHistory");  // the last valid list stays
  }
  m_historyApplied = true;
  std::size_t g = 0;
  Tables::forEachFamily([&](const auto& family) {
    auto& set = this->*family.ports;
    auto& histories = this->*family.histories;
    histories.resize(set.m_portNames.size());
    for (std::size_t i = 0; i < set.m_portNames.size(); ++i, ++g) {
      const HistoryField none;
      applyHistory(*set.m_inport.m_vect[i], histories[i],
                   g < m_historyList.size() ? m_historyList[g] : none);
    }
  });
}

RTC::ReturnCode_t Kurvana::onExecute(RTC::UniqueId /*ec_id*/) {
  // Notices a gnuplot that ended and writes on what still waits for room in its pipe.
  m_gnuplot.poll();
  trackSeparatePos();
  if (!trackPeriodicCommand()) return RTC::RTC_OK;
  trackHistory();

  if (m_CommandIn.isNew()) {
    m_CommandIn.read();
    std::string command = m_Command.data;
    if (!command.empty()) {
      kurvana::writeLine(command);
      resolveAliases(command);
      restartEndedGnuplot(true);
      m_gnuplot.sendCommand(command);
    }
  }

  bool written = false;
  std::size_t first = 0;
  Tables::forEachFamily([&](const auto& family) {
    using Value = typename std::decay_t<decltype(family)>::ValueType;
    auto& set = this->*family.ports;
    if (writeNewSamples<Value>(m_gnuplot, set, this->*family.histories, first, m_separatePosList))
      written = true;
    first += set.m_portNames.size();
  });

  if (!m_periodicCommand.empty() && written) sendPeriodicCommand();
  return RTC::RTC_OK;
}

// Module entry, called once by the manager right after it has loaded this library.
// Registers the factory of the component type "Kurvana" with Kurvana::profile() and the pair
// RTC::Create<Kurvana> / RTC::Delete<Kurvana>. The profile is built on the stack; the manager
// keeps its own copy. Keeps no state, reports nothing; an exception from the manager passes on
// after the profile has been destroyed.
extern "C" KURVANA_EXPORT void KurvanaInit(RTC::Manager* manager) {
  RTC::Properties profile = Kurvana::profile();
  manager->registerFactory(profile, RTC::Create<Kurvana>, RTC::Delete<Kurvana>);
}
