// Kurvana.cpp: the viewer component: ports, activation, settings tracking, the cycle and
// the module entry.
#include "Kurvana.h"

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include <rtm/DataInPort.h>
#include <rtm/Factory.h>
#include <rtm/Properties.h>

#include "configuration_manip.h"
#include "separate_pos.h"

namespace {

// Component profile: key/value pairs, ended by an empty key.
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
    "conf.default.gpOpenOption",
    "*",
    "conf.default.gpSeparatePos",
    "1",
    "conf.default.gpPeriodicExecCommand",
    "*",
    "conf.default.pShortInPortNum",
    "0",
    "conf.default.pLongInPortNum",
    "0",
    "conf.default.pFloatInPortNum",
    "0",
    "conf.default.pDoubleInPortNum",
    "0",
    "",
};
static_assert(sizeof(kurvana_spec) / sizeof(kurvana_spec[0]) == 37,
              "18 key/value pairs and the empty key");

// Alias keywords and marks, in family order.
const std::string kShort = "short";
const std::string kLong = "long";
const std::string kFloat = "float";
const std::string kDouble = "double";
const std::string kOpen = "[";
const std::string kClose = "]";

// Most data ports one family may have.
constexpr int kMaxPortsPerFamily = 1000;

// One message line on stderr, written in one piece and flushed, so that lines of several
// instances do not interleave.
void errorLine(const std::string& text) {
  std::string line = text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string portNodeKey(const std::string& port_name) {
  return "port.dataport." + port_name + ".tcp_any";
}

// Adds `count` ports to `set` and registers each with `owner`. A port the set fails to add
// is skipped: the set has written why.
template <class Set>
void addDataPorts(RTC::RTObject_impl& owner, Set& set, int count, const char* parameter) {
  // Each port costs a registration, a buffer and a data file: a count that no host can serve
  // (the framework takes anything up to 2147483647) would hold the activation for ever.
  if (count > kMaxPortsPerFamily) {
    errorLine(std::string("Invalid command: ") + parameter);
    return;
  }
  for (int k = 0; k < count; ++k) {
    if (set.addPort() != 0) continue;
    const unsigned int i = static_cast<unsigned int>(set.m_portNames.size() - 1);
    auto& inport = *set.m_inport.m_vect[i];
    const std::string name = set.getName(i);
    const std::string key = portNodeKey(name);
    RTC::Properties& props = owner.getProperties();
    props[key];
    RTC::Properties& node = props.getNode(key);
    owner.registerPort(*new RTC::DataInPort(name.c_str(), inport, node));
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

// Reads the newest sample of every port of `set` that has one into its value list and has the
// driver rewrite the port's data file. `first` is the set's first global port index and
// `lists` points at the set's first value list (one per port).
// @return true when at least one data file was written
template <class Set, class Value>
bool writeNewSamples(Gnuplot& gnuplot, Set& set, std::size_t first, std::vector<Value>* lists,
                     const std::vector<std::int32_t>& columns) {
  bool written = false;
  for (std::size_t i = 0; i < set.m_portNames.size(); ++i) {
    auto& inport = *set.m_inport.m_vect[i];
    if (!inport.isNew()) continue;
    inport.read();
    const auto& sample = set.m_data.m_vect[i]->data;
    const std::size_t g = first + i;
    std::vector<Value>& values = lists[i];
    values.clear();
    const std::size_t n = sample.length();
    values.reserve(n);
    for (std::size_t k = 0; k < n; ++k)
      values.push_back(static_cast<Value>(sample[static_cast<CORBA::ULong>(k)]));
    // The tracking step keeps one entry per data port; 1 only guards a list that lacks one.
    const std::int32_t cols = g < columns.size() ? columns[g] : 1;
    if (gnuplot.setData(static_cast<std::uint32_t>(g), values, cols) == 0) written = true;
  }
  return written;
}

}  // namespace

Kurvana::Kurvana(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_CommandIn("Command", m_Command, 64, false, false, 0, 0),
      m_ShortSeqDataIn("ShortSeqData"),
      m_LongSeqDataIn("LongSeqData"),
      m_FloatSeqDataIn("FloatSeqData"),
      m_DoubleSeqDataIn("DoubleSeqData"),
      m_gnuplot("./") {
  const std::string key = portNodeKey("Command");
  m_properties[key];
  RTC::Properties& node = m_properties.getNode(key);
  registerPort(*new RTC::DataInPort("Command", m_CommandIn, node));
}

Kurvana::~Kurvana() {
  // The runtime frees registered port objects only after the members are gone, and each of
  // them refers to one of our InPorts; take them away while those still exist.
  unregisterDataPorts(*this, m_DoubleSeqDataIn);
  unregisterDataPorts(*this, m_FloatSeqDataIn);
  unregisterDataPorts(*this, m_LongSeqDataIn);
  unregisterDataPorts(*this, m_ShortSeqDataIn);
  if (getPort("Command") != nullptr) deletePortByName("Command");
}

RTC::ReturnCode_t Kurvana::onInitialize() {
  bindParameter("gpOpenOption", m_gpOpenOption, "*");
  bindParameter("gpSeparatePos", m_gpSeparatePos, "1");
  bindParameter("gpPeriodicExecCommand", m_gpPeriodicExecCommand, "*");
  bindParameter("pShortInPortNum", m_pShortInPortNum, "0");
  bindParameter("pLongInPortNum", m_pLongInPortNum, "0");
  bindParameter("pFloatInPortNum", m_pFloatInPortNum, "0");
  bindParameter("pDoubleInPortNum", m_pDoubleInPortNum, "0");
  return RTC::RTC_OK;
}

RTC::ReturnCode_t Kurvana::onActivated(RTC::UniqueId /*ec_id*/) {
  // A command that arrived while inactive is not new to the first cycle.
  m_CommandIn.read();

  addDataPorts(*this, m_ShortSeqDataIn, m_pShortInPortNum, "pShortInPortNum");
  addDataPorts(*this, m_LongSeqDataIn, m_pLongInPortNum, "pLongInPortNum");
  addDataPorts(*this, m_FloatSeqDataIn, m_pFloatInPortNum, "pFloatInPortNum");
  addDataPorts(*this, m_DoubleSeqDataIn, m_pDoubleInPortNum, "pDoubleInPortNum");

  std::string option = m_gpOpenOption;
  int started;
  if (option.empty() || option == "*") {
    started = m_gnuplot.initialize();
  } else if (convert_escape_seq(option) == 0) {
    started = m_gnuplot.initialize(option);
  } else {
    errorLine("Invalid command: gpOpenOption");
    errorLine("Open gnuplot without option");
    started = m_gnuplot.initialize();
  }
  if (started != 0) return RTC::RTC_ERROR;

  // One data file per data port, in global port index order (all families, in order).
  const std::size_t ports =
      m_ShortSeqDataIn.m_portNames.size() + m_LongSeqDataIn.m_portNames.size() +
      m_FloatSeqDataIn.m_portNames.size() + m_DoubleSeqDataIn.m_portNames.size();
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
  m_separatePosList.clear();
  m_periodicCommand.clear();
  m_gnuplot.finalize();
  removeDataPorts(*this, m_ShortSeqDataIn);
  removeDataPorts(*this, m_LongSeqDataIn);
  removeDataPorts(*this, m_FloatSeqDataIn);
  removeDataPorts(*this, m_DoubleSeqDataIn);
}

void Kurvana::trackSeparatePos() {
  const std::size_t total =
      m_ShortSeqDataIn.m_portNames.size() + m_LongSeqDataIn.m_portNames.size() +
      m_FloatSeqDataIn.m_portNames.size() + m_DoubleSeqDataIn.m_portNames.size();
  if (total == 0) return;
  if (m_gpSeparatePos == separate_prev && !m_separatePosList.empty()) return;

  m_separatePosList.clear();
  separate_prev = m_gpSeparatePos;
  bool valid = true;
  m_separatePosList = derive_separate_pos(m_gpSeparatePos, total, &valid);
  if (!valid) errorLine("Invalid command: gpSeparatePos");

  errorLine("Set separate position list.");
  separate_prev = m_gpSeparatePos;
  std::string line;
  for (std::int32_t columns : m_separatePosList) {
    line += std::to_string(columns);
    line += ' ';
  }
  errorLine(line);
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
    errorLine("Set command: " + m_periodicCommand);
    return true;
  }
  // The unresolved text stays the periodic command from the next cycle on.
  errorLine("Invalid command: gpPeriodicExecCommand");
  return false;
}

RTC::ReturnCode_t Kurvana::onExecute(RTC::UniqueId /*ec_id*/) {
  const std::size_t nS = m_ShortSeqDataIn.m_portNames.size();
  const std::size_t nL = m_LongSeqDataIn.m_portNames.size();
  const std::size_t nF = m_FloatSeqDataIn.m_portNames.size();
  const std::size_t nD = m_DoubleSeqDataIn.m_portNames.size();

  // Per-cycle state.
  std::vector<std::vector<std::int32_t>> intLists(nS + nL);
  std::vector<std::vector<double>> floatLists(nF + nD);
  bool written = false;
  std::string command;

  trackSeparatePos();
  if (!trackPeriodicCommand()) return RTC::RTC_OK;

  const auto resolveAliases = [&](std::string& text) {
    convert_alias_to_filename(m_gnuplot, text, kShort, kOpen, kClose, 0,
                              static_cast<std::uint32_t>(nS));
    convert_alias_to_filename(m_gnuplot, text, kLong, kOpen, kClose, static_cast<std::uint32_t>(nS),
                              static_cast<std::uint32_t>(nL));
    convert_alias_to_filename(m_gnuplot, text, kFloat, kOpen, kClose,
                              static_cast<std::uint32_t>(nS + nL), static_cast<std::uint32_t>(nF));
    convert_alias_to_filename(m_gnuplot, text, kDouble, kOpen, kClose,
                              static_cast<std::uint32_t>(nS + nL + nF),
                              static_cast<std::uint32_t>(nD));
  };

  if (m_CommandIn.isNew()) {
    m_CommandIn.read();
    command = m_Command.data;
    if (!command.empty()) {
      errorLine(command);
      resolveAliases(command);
      m_gnuplot.sendCommand(command);
    }
  }

  // The lists of the long ports follow those of the short ports; float and double alike.
  if (writeNewSamples(m_gnuplot, m_ShortSeqDataIn, 0, intLists.data(), m_separatePosList))
    written = true;
  if (writeNewSamples(m_gnuplot, m_LongSeqDataIn, nS, intLists.data() + nS, m_separatePosList))
    written = true;
  if (writeNewSamples(m_gnuplot, m_FloatSeqDataIn, nS + nL, floatLists.data(), m_separatePosList))
    written = true;
  if (writeNewSamples(m_gnuplot, m_DoubleSeqDataIn, nS + nL + nF, floatLists.data() + nF,
                      m_separatePosList))
    written = true;

  if (!m_periodicCommand.empty() && written) {
    command = m_periodicCommand;
    resolveAliases(command);
    m_gnuplot.sendCommand(command);
  }
  return RTC::RTC_OK;
}

// Module entry, called once by the manager right after it has loaded this library.
// Registers the factory of the component type "Kurvana" with the profile kurvana_spec and the
// pair RTC::Create<Kurvana> / RTC::Delete<Kurvana>. The profile is built on the stack; the
// manager keeps its own copy. Keeps no state, reports nothing; an exception from the manager
// passes on after the profile has been destroyed.
extern "C" KURVANA_EXPORT void KurvanaInit(RTC::Manager* manager) {
  RTC::Properties profile(kurvana_spec, LONG_MAX);
  manager->registerFactory(profile, RTC::Create<Kurvana>, RTC::Delete<Kurvana>);
}
