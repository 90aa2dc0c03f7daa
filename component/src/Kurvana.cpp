// Kurvana.cpp: the viewer component: its profile and parameters, activation and teardown,
// settings tracking, the cycle and the module entry.
#include <kurvana/component/Kurvana.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <kurvana/ascii.h>
#include <kurvana/message.h>
#include <rtm/Factory.h>
#include <rtm/Profile.h>

#include <kurvana/component/frame_view.h>
#include <kurvana/component/history_setting.h>
#include <kurvana/component/names.h>
#include <kurvana/component/separate_pos.h>
#include <kurvana/driver/configuration_manip.h>

namespace names = kurvana::viewer;

struct Kurvana::Tables {
  /// The variable that counts the ports of each family, in the order of names::kFamilies.
  static constexpr int Kurvana::*kCounts[] = {
      &Kurvana::m_pShortInPortNum,
      &Kurvana::m_pLongInPortNum,
      &Kurvana::m_pFloatInPortNum,
      &Kurvana::m_pDoubleInPortNum,
  };
  static_assert(sizeof(kCounts) / sizeof(kCounts[0]) ==
                    sizeof(names::kFamilies) / sizeof(names::kFamilies[0]),
                "one count variable per family");

  /// One configuration parameter: its name, its default text (the profile's conf.default.
  /// entry and the binding's default alike) and the variable bound to it.
  struct Parameter {
    const char* name;
    const char* defaultText;
    std::variant<std::string Kurvana::*, int Kurvana::*> variable;
  };

  // In binding order, which is also the order of the profile's conf.default. entries.
  static constexpr Parameter kParameters[] = {
      {names::kOpenOption, "*", &Kurvana::m_gpOpenOption},
      {names::kSeparatePos, "1", &Kurvana::m_gpSeparatePos},
      {names::kPeriodicExecCommand, "*", &Kurvana::m_gpPeriodicExecCommand},
      {names::kFamilies[0].countParameter, "0", kCounts[0]},
      {names::kFamilies[1].countParameter, "0", kCounts[1]},
      {names::kFamilies[2].countParameter, "0", kCounts[2]},
      {names::kFamilies[3].countParameter, "0", kCounts[3]},
      {names::kStablePortNames, "NO", &Kurvana::m_pStablePortNames},
      {names::kHistory, "0", &Kurvana::m_pHistory},
  };
};

RTC::Properties Kurvana::profile() {
  std::vector<RTC::ParameterDefault> defaults;
  for (const Tables::Parameter& parameter : Tables::kParameters)
    defaults.push_back({parameter.name, parameter.defaultText});
  return RTC::makeProfile({names::kTypeName, "Versatile viewer component using gnuplot",
                           names::kCategory, "SPORADIC", "10"},
                          defaults);
}

Kurvana::Kurvana(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_CommandIn(names::kCommandPort, m_Command, 64, false, false, 0, 0),
      m_gnuplot("./") {
  addInPort(names::kCommandPort, m_CommandIn, "tcp_any");
}

Kurvana::~Kurvana() {
  // The runtime frees registered port objects only after the members are gone, and each of
  // them refers to one of our InPorts; take them away while those still exist, newest first
  // as they were created.
  m_dataPorts.unregisterPorts(*this);
  m_dataPorts.detachHistories();
  if (getPort(names::kCommandPort) != nullptr) deletePortByName(names::kCommandPort);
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
  if (kurvana::equalsIgnoreCase(m_pStablePortNames, "YES")) m_dataPorts.restartNumbering();
  for (std::size_t f = 0; f < sizeof(Tables::kCounts) / sizeof(Tables::kCounts[0]); ++f)
    m_dataPorts.addPorts(f, this->*Tables::kCounts[f]);
  // Histories before registration: a port with one hears every sample from the first on, and
  // one without hears what arrives while a text that gives it one waits.
  m_dataPorts.watchPendingHistory(&getConfigAdmin());
  trackHistory();
  m_dataPorts.registerPorts(*this);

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
  const std::size_t ports = m_dataPorts.size();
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
  // What gnuplot still has queued may name the data files until finalize() removes them.
  writePendingData();
  m_unplotted = false;
  m_stagedUnplotted = false;
  m_batchQueued = false;
  m_resolvedFrom.clear();
  m_separatePosList.clear();
  m_periodicCommand.clear();
  m_gnuplot.finalize();
  m_dataPorts.detachHistories();
  m_dataPorts.removePorts(*this);
  m_historyList.clear();
  m_historyApplied = false;
}

bool Kurvana::resolveAliases(std::string& text) {
  return m_dataPorts.resolveAliases(m_gnuplot, text);
}

void Kurvana::trackSeparatePos() {
  const std::size_t total = m_dataPorts.size();
  if (total == 0) return;
  if (m_gpSeparatePos == m_separatePrev && !m_separatePosList.empty()) return;

  bool valid = true;
  m_separatePosList = derive_separate_pos(m_gpSeparatePos, total, &valid);
  // Taken only once derived: should deriving fail, the next cycle tries again.
  m_separatePrev = m_gpSeparatePos;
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
  if (m_gpPeriodicExecCommand == m_pecPrev && !m_periodicCommand.empty()) return true;

  if (m_gpPeriodicExecCommand.empty() || m_gpPeriodicExecCommand == "*") {
    m_pecPrev.clear();
    m_periodicCommand.clear();
    return true;
  }
  m_pecPrev = m_gpPeriodicExecCommand;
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

void Kurvana::sendPeriodicCommand(bool queue) {
  m_unplotted = false;
  m_stagedUnplotted = false;
  // The data files of an activation keep their paths: a periodic command is resolved once
  // (unless an alias in it fails, which is then reported at every frame, as it always was).
  if (m_resolvedFrom != m_periodicCommand) {
    m_resolvedPeriodic = m_periodicCommand;
    if (resolveAliases(m_resolvedPeriodic))
      m_resolvedFrom = m_periodicCommand;
    else
      m_resolvedFrom.clear();
  }
  const std::string& command = m_resolvedPeriodic;
  if (queue) {
    m_gnuplot.queueFrame(command);
    return;
  }
  // A batch still being written is not in this frame: its end asks for another.
  m_batchQueued = false;
  m_gnuplot.sendPeriodicCommand(command);
}

void Kurvana::trackHistory() {
  if (m_dataPorts.size() == 0) return;
  if (m_pHistory == m_historyPrev && m_historyApplied) return;

  m_historyPrev = m_pHistory;
  std::string why;
  if (std::optional<std::vector<HistoryField>> fields = parse_history(m_pHistory, &why)) {
    m_historyList = std::move(*fields);
  } else {
    // The last valid list stays.
    kurvana::writeLine("Invalid command: pHistory '" + m_pHistory + "': " + why +
                       "; the last valid one stays");
  }
  m_historyApplied = true;
  // A port whose history comes or goes writes from the other store: what is pending goes first.
  writePendingData();
  m_dataPorts.applyHistories(m_historyList);
  m_dataPorts.setAppliedHistory(getConfigAdmin().getParameter(names::kHistory));
}

void Kurvana::writePendingData() {
  if (!m_dataPorts.pending()) return;
  // A batch still being written could otherwise put older contents over these.
  if (m_gnuplot.writingStaged()) m_gnuplot.settleData();
  takeStagedWrites();
  if (m_dataPorts.writePending(m_gnuplot, m_separatePosList) && !m_periodicCommand.empty())
    m_unplotted = true;
}

void Kurvana::takeStagedWrites() {
  if (m_gnuplot.stagedWritten() && !m_periodicCommand.empty()) {
    // The frame queued with the batch shows it.
    if (m_batchQueued) {
      m_batchQueued = false;
      return;
    }
    m_unplotted = true;
    m_stagedUnplotted = true;
  }
}

bool Kurvana::stagePendingData(std::chrono::steady_clock::time_point now) {
  if (!m_dataPorts.writePending(m_gnuplot, m_separatePosList, true)) return false;
  m_gnuplot.writeStaged();
  m_stagedAt = now;
  return true;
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
      // Any command may read the data files: it sees the samples of the cycles before.
      writePendingData();
      resolveAliases(command);
      restartEndedGnuplot(true);
      m_gnuplot.sendCommand(command);
    }
  }

  // Every sample is taken now; a data file is written only when something will read it.
  const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  m_dataPorts.takeNewSamples(m_separatePosList);
  takeStagedWrites();
  bool writing = m_gnuplot.writingStaged();
  if (!m_periodicCommand.empty() && (m_dataPorts.pending() || m_unplotted)) {
    restartEndedGnuplot(false);
    // A queued frame goes out the moment gnuplot is done, sent by the driver.
    const bool queued = m_gnuplot.frameQueued();
    const bool drawing = m_gnuplot.drawing();
    // With a frame ahead gnuplot may take one while it draws: that one's batch is staged too.
    if (!queued && !drawing && m_gnuplot.frameWanted()) {
      // Files written while gnuplot drew go out at once; newer samples follow in the next frame.
      if (!m_stagedUnplotted && !writing) writePendingData();
      if (m_unplotted && (m_stagedUnplotted || !writing)) sendPeriodicCommand(false);
    } else if (!writing && (queued || drawing)) {
      // gnuplot draws: the writer thread writes the next frame's batch meanwhile, and the frame
      // is queued with it. A newer batch replaces it while one can be written before then.
      if (m_dataPorts.pending() &&
          (!queued || m_gnuplot.stageFits() || now - m_stagedAt >= kPendingWait) &&
          stagePendingData(now)) {
        m_batchQueued = true;
        sendPeriodicCommand(true);
      } else if (m_unplotted && !queued) {
        sendPeriodicCommand(true);
      }
    }
  }
  // An idle gnuplot may read a file at any time (a mouse zoom), an outside reader too. While
  // gnuplot draws, the writer thread writes them for the next frame, so that the cycle does not
  // wait for the disk; again once the last batch is kPendingWait old.
  writing = m_gnuplot.writingStaged();
  if (m_dataPorts.pending() && !writing) {
    if (!m_gnuplot.drawing())
      writePendingData();
    else if (m_periodicCommand.empty() && (!m_stagedUnplotted || now - m_stagedAt >= kPendingWait))
      stagePendingData(now);
  }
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
