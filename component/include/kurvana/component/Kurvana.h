// Kurvana.h: the viewer component: plots the data of its input ports with gnuplot.
//
// An active instance runs one gnuplot child, offers as many data input ports per family
// (short, long, float, double sequences) as configured, writes every new sample of a port
// into that port's data file and forwards command texts, with aliases such as double[0]
// replaced by data file paths, to gnuplot.
//
// Every cycle takes every new sample off the ports, but a data file is written only when it
// will be read: right before a periodic command or a Command text goes to gnuplot, whenever
// gnuplot is not drawing a frame (an idle one may replot at any time, a mouse zoom), at
// deactivation. While gnuplot draws, the driver's writer thread writes them for the next frame
// (once a frame, and again when kPendingWait has passed), which is sent the moment gnuplot has
// carried out the last one. So a cycle costs what it takes, not a file write per port, while
// gnuplot draws: the cycle stays short for the components sharing its context.
//
// A port with a history (pHistory) has its in port tell a recorder of every sample, so that
// none is lost between two cycles; its data file holds the samples the history keeps.
//
// Threads: the runtime calls the callbacks of one instance one at a time; samples arrive in
// the ports' buffers and recorders on transport threads, which those make safe. The component
// takes no lock; its driver writes staged data files on a thread of its own. Instances share
// nothing, so different instances may run on different threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/InPort.h>
#include <rtm/Manager.h>
#include <rtm/Properties.h>

#include <kurvana/component/history_setting.h>
#include <kurvana/component/port_families.h>
#include <kurvana/driver/gnuplot_driver.h>

#define KURVANA_EXPORT __attribute__((visibility("default")))

/// The component class. Created and destroyed only through the factory that KurvanaInit
/// registers (RTC::Create<Kurvana>, RTC::Delete<Kurvana>).
///
/// Configuration parameters (bound in onInitialize):
/// - gpOpenOption ("*"): gnuplot's command-line words, escapes resolved; "*" for none.
///   Read at activation.
/// - gpSeparatePos ("1"): colon-separated values-per-line counts, one field per data port in
///   global port index order; an empty field counts as 1. Read every cycle.
/// - gpPeriodicExecCommand ("*"): command sent, right after the data files that have new
///   samples are written, in the first cycle in which gnuplot has carried out the one sent
///   before; escapes resolved once, aliases at each send; "*" for none. Read every cycle.
/// - pShortInPortNum, pLongInPortNum, pFloatInPortNum, pDoubleInPortNum ("0"): ports per
///   family. Read at activation.
/// - pStablePortNames ("NO"): "YES" numbers each activation's data ports from 0 again, so
///   that they have the same names every time (saved connections can be restored); otherwise
///   the numbers keep rising across activations. Read at activation.
/// - pHistory ("0"): colon-separated history fields, one per data port in global port index
///   order (parse_history()); a port without one keeps its newest sample alone. Read at
///   activation and every cycle.
class Kurvana : public RTC::DataFlowComponentBase {
 public:
  /// Builds the members and registers the command port "Command".
  explicit Kurvana(RTC::Manager* manager);
  /// Destroys the members; a running gnuplot is stopped and its data files removed. Ports
  /// still registered are unregistered first, so that no transport can reach a port object
  /// that is already gone.
  ~Kurvana() override;

  Kurvana(const Kurvana&) = delete;
  Kurvana& operator=(const Kurvana&) = delete;

  /// The profile of the component type "Kurvana" that KurvanaInit registers: the fixed
  /// entries, then one conf.default.NAME entry per configuration parameter, in binding order.
  static RTC::Properties profile();

  /// Binds the configuration parameters to their defaults. Always RTC_OK.
  RTC::ReturnCode_t onInitialize() override;
  /// Creates the data ports, gives those with a history their recorders and registers them,
  /// starts gnuplot and creates one data file per data port in global port index order.
  /// RTC_ERROR when gnuplot or a data file could not be started or created (what was made
  /// stays until deactivation or abort).
  RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
  /// Stops gnuplot, removes the data files, the data ports (last first) and their histories.
  /// Always RTC_OK.
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id) override;
  /// One cycle: a look at gnuplot, settings, command port, data ports, periodic command. Never
  /// waits for gnuplot. Always RTC_OK.
  RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;
  /// Same as onDeactivated. Always RTC_OK.
  RTC::ReturnCode_t onAborting(RTC::UniqueId ec_id) override;

 protected:
  /// The two settings-tracking steps at the start of a cycle.
  void trackSeparatePos();
  /// @return false when the periodic command has a bad escape (the cycle then ends).
  bool trackPeriodicCommand();
  /// Takes pHistory when it changed, or first after an activation, and gives each data port
  /// the history its field asks for.
  void trackHistory();
  /// Shared by onDeactivated and onAborting.
  void teardown();
  /// Replaces the aliases of every family in `text` by data file paths.
  bool resolveAliases(std::string& text);
  /// Starts gnuplot again, as at activation, when it has ended by itself, and says so in one
  /// line. `forCommandText`: for a text of the Command port, the only thing that restarts a
  /// gnuplot ended by an exit or quit command. The driver's restart policy decides (at most
  /// every 2 s; after 4 ends at start in a row one line, and no more until re-activation).
  void restartEndedGnuplot(bool forCommandText);
  /// The periodic command, with its aliases resolved; the data files are then plotted. `queue`:
  /// while gnuplot draws, the driver sends it the moment gnuplot is done.
  void sendPeriodicCommand(bool queue);
  /// Writes the data files of the ports that took samples since their last write (after the
  /// batch the driver's writer thread may be writing).
  void writePendingData();
  /// Hands the data files of the ports that took samples to the driver's writer thread; false
  /// when none had.
  bool stagePendingData(std::chrono::steady_clock::time_point now);
  /// Takes note of a batch the writer thread has finished: the next frame may go at once.
  void takeStagedWrites();

  /// Longest that a data file waits behind the samples its port took.
  static constexpr std::chrono::milliseconds kPendingWait{50};

  // Configuration variables, written by the runtime right before a callback.
  std::string m_gpOpenOption;
  std::string m_gpSeparatePos;
  std::string m_gpPeriodicExecCommand;
  int m_pShortInPortNum = 0;
  int m_pLongInPortNum = 0;
  int m_pFloatInPortNum = 0;
  int m_pDoubleInPortNum = 0;
  std::string m_pStablePortNames;
  std::string m_pHistory;

  RTC::TimedString m_Command;
  RTC::InPort<RTC::TimedString, RTC::RingBuffer> m_CommandIn;

  /// The data ports of every family, their histories and aliases. Before the driver, which
  /// therefore goes first.
  DataPortFamilies m_dataPorts;

  Gnuplot m_gnuplot;
  std::shared_ptr<RTC::FrameSink> m_view;  // the host's live view while active; null without

  /// Values per data-file line, one entry per data port by global port index.
  std::vector<std::int32_t> m_separatePosList;
  /// gpPeriodicExecCommand with its escapes resolved and its aliases kept; empty: none.
  std::string m_periodicCommand;

  // What this instance last took from gpSeparatePos and gpPeriodicExecCommand. Kept per
  // instance: instances with different settings would otherwise re-derive them every cycle
  // and, on different threads, race on shared texts.
  std::string m_separatePrev;
  std::string m_pecPrev;

  /// The fields of the last valid pHistory text (by global port index), the text last looked
  /// at, and whether the ports of this activation have been given theirs.
  std::vector<HistoryField> m_historyList;
  std::string m_historyPrev;
  bool m_historyApplied = false;

  /// When the last batch went to the writer thread (see kPendingWait).
  std::chrono::steady_clock::time_point m_stagedAt;
  /// A data file was written since the last periodic command was sent.
  bool m_unplotted = false;
  /// ... by the writer thread.
  bool m_stagedUnplotted = false;
  /// A staged batch whose frame is queued in the driver already.
  bool m_batchQueued = false;
  /// The periodic command with its aliases resolved, and the text it was resolved from (empty:
  /// none in this activation yet, or an alias failed and it is resolved again each time).
  std::string m_resolvedPeriodic;
  std::string m_resolvedFrom;

 private:
  // The table of the configuration parameters, defined in Kurvana.cpp; nested, so that its
  // entries may point at the members above.
  struct Tables;
};

extern "C" {
/// Module entry; see Kurvana.cpp.
KURVANA_EXPORT void KurvanaInit(RTC::Manager* manager);
}
