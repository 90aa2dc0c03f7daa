// The host program's parts: its command line, its signal handling and the run of one
// manager from configuration to shutdown.
//
// A run: the manager is configured with the -f and -o options (read by the manager's own
// parser), SIGINT, SIGTERM and SIGHUP are routed to Manager::terminate() and SIGPIPE is
// ignored, the channels prepare, activateManager() carries out the configuration (failed steps are
// reported and the host goes on, as a host should), the channels start, the manager waits until
// terminated, the channels stop, and the manager shuts down: every component is deactivated,
// finalized and destroyed, then the modules are closed.
//
// Adding a way to drive a running host (for instance "--script FILE", reading directives):
// give Options a field and parseCommandLine() a branch for the option, implement a Channel,
// and add it in rtcdMain() before Host::run().
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <rtm/Manager.h>

namespace rtcd {

/// What the command line asked for.
struct Options {
  RTC::ManagerOptions manager;   ///< -f FILE, -o key:value: handed to the manager as they are
  std::string script;            ///< --script FILE: directives ("-": standard input)
  std::string program = "rtcd";  ///< the name the host's own lines begin with
  bool help = false;             ///< -h / --help
  bool version = false;          ///< --version
};

/// Parse argv[1..]. Accepts "-h", "--help", "--version", "--script FILE", "--script=FILE"
/// (once), and the
/// manager's "-f FILE", "-fFILE", "-o key:value", "-okey:value" (RTC::parseManagerArg()).
/// @return false with `error` set to one line for an unknown option, a stray argument or a
/// missing option argument.
bool parseCommandLine(int argc, char** argv, Options& out, std::string& error);

/// The usage line.
std::string usage();

/// Something that drives the manager while the host runs, besides its configuration.
class Channel {
 public:
  virtual ~Channel() = default;
  /// Called on the main thread once the configuration is read, before activateManager():
  /// for what the components look up as they start (the live view's frame sink).
  virtual void prepare(RTC::Manager& /*manager*/) {}
  /// Called on the main thread after activateManager(). Must return promptly (start a
  /// thread for long work); may call manager.terminate() to end the host. @return false
  /// (after one stderr line) when the channel cannot work; the host then ends with 1.
  virtual bool start(RTC::Manager& manager) = 0;
  /// Called once the manager stopped waiting, before it shuts down, also after a failed
  /// start(): end and join whatever start() began.
  virtual void stop() = 0;
};

/// While alive, SIGINT, SIGTERM and SIGHUP (a closed terminal, a dropped ssh session) make
/// `manager` terminate. They are blocked in the constructing thread and in every thread
/// created after it, and taken by a thread of the router's own. SIGPIPE is ignored meanwhile:
/// a write to a reader that went away fails with EPIPE. Construct it before any other thread
/// starts; the previous mask and SIGPIPE action are restored on destruction.
///
/// A second signal, for a shutdown that takes too long, cuts the waiting short: every child
/// of the process (gnuplot, and its process group when it leads one) is killed at once, again
/// and again while the shutdown runs, so that the shutdown's waits for them end and it still
/// removes what it owns (data files and the like); forced() is then true. A shutdown that
/// still has not ended kForcedExitWait later is cut off with _exit(130). A signal that comes
/// within kSameStop of the first is the same stop delivered twice (GNU timeout and any kill
/// of a process group signal the host and its group alike), not a second one.
class SignalRouter {
 public:
  /// What must be undone even when the process is cut off (a terminal's mode): called just
  /// before _exit(130), so it must be async-signal-safe. One at a time; null: none.
  using ForcedExitHook = void (*)();
  static void setForcedExitHook(ForcedExitHook hook) noexcept;

  static constexpr std::chrono::milliseconds kSameStop{100};
  static constexpr std::chrono::milliseconds kForcedExitWait{5000};

  /// `program` begins the router's own lines ("rtcd: second signal ...").
  SignalRouter(RTC::Manager& manager, std::string program);
  ~SignalRouter();
  SignalRouter(const SignalRouter&) = delete;
  SignalRouter& operator=(const SignalRouter&) = delete;

  /// Stops taking signals and restores the mask and SIGPIPE (the destructor does it too).
  void finish() noexcept;
  /// True once a second signal came: the run ends with 130. Final after finish().
  bool forced() const noexcept { return m_forced.load(); }

 private:
  void waitForSignals(RTC::Manager& manager);
  /// After a second signal: kills the children until finish(), or ends the process once
  /// kForcedExitWait has passed.
  void cutShutdownShort();

  std::string m_program;
  sigset_t m_signals;  // the signals that end the host
  sigset_t m_oldMask;
  struct sigaction m_oldPipe;
  std::atomic<bool> m_done{false};
  std::atomic<bool> m_forced{false};
  bool m_finished = false;
  std::thread m_waiter;
};

/// Kills (SIGKILL) every child of this process, the whole process group of each child that
/// leads one. @return how many were found
std::size_t killChildren() noexcept;

/// One run of a manager from configuration to shutdown.
class Host {
 public:
  explicit Host(RTC::Manager& manager) : m_manager(manager) {}
  void addChannel(std::unique_ptr<Channel> channel) { m_channels.push_back(std::move(channel)); }
  /// @return the exit code: 0 after a clean shutdown; 2 when the configuration cannot be
  ///         read (nothing was started); 1 when a channel could not start; 130 after a
  ///         second signal.
  int run(const Options& options);

 private:
  RTC::Manager& m_manager;
  std::vector<std::unique_ptr<Channel>> m_channels;
};

/// The version line: "rtcd (Kurvana) VERSION".
std::string versionLine();

/// main() of rtcd: parse, run the process-wide manager, return the exit code (2 for a bad
/// command line, after one stderr line). Without manager.modules.load_path in the
/// configuration, modules are looked for where defaultLoadPath() says.
int rtcdMain(int argc, char** argv);

}  // namespace rtcd
