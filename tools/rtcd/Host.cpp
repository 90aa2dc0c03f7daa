// The host program's parts: command line, signal routing and one run of a manager.
#include "Host.h"

#include "BridgeChannel.h"
#include "WebChannel.h"
#include "ModulePath.h"
#include "ScriptChannel.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <iostream>
#include <system_error>

#include <kurvana/message.h>

#ifndef KURVANA_VERSION
#error "the build must define KURVANA_VERSION (see tools/rtcd/CMakeLists.txt)"
#endif

namespace rtcd {

bool parseCommandLine(int argc, char** argv, Options& out, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i] != nullptr ? argv[i] : "";
    if (arg == "-h" || arg == "--help") {
      out.help = true;
    } else if (arg == "--version") {
      out.version = true;
    } else if (arg == "--script" || arg.compare(0, 9, "--script=") == 0) {
      std::string value;
      if (arg.size() > 8) {
        value = arg.substr(9);
      } else if (i + 1 < argc && argv[i + 1] != nullptr) {
        value = argv[++i];
      }
      if (value.empty()) {
        error = "option --script needs a file name (\"-\" for the standard input)";
        return false;
      }
      if (!out.script.empty()) {
        error = "option --script given twice";
        return false;
      }
      out.script = value;
    } else {
      switch (RTC::parseManagerArg(argc, argv, i, out.manager)) {
        case RTC::ManagerArg::Taken:
          break;
        case RTC::ManagerArg::MissingValue:
          error = "option " + arg + " needs an argument";
          return false;
        case RTC::ManagerArg::NotOurs:
          error = !arg.empty() && arg[0] == '-' ? "unknown option '" + arg + "'"
                                                : "unexpected argument '" + arg + "'";
          return false;
      }
    }
  }
  return true;
}

std::string versionLine() {
  return "rtcd (Kurvana) " KURVANA_VERSION;
}

std::string usage() {
  return "usage: rtcd [-f rtc.conf] [-o key:value ...] [--script FILE]";
}

std::size_t killChildren() noexcept {
  // The kernel's own list, not one of ours: it holds every child whoever started it, also one
  // started a moment ago by a gnuplot restart, and needs no lock that a busy thread may hold.
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  const pid_t self = ::getpid();
  std::size_t found = 0;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    char stat[512];
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0) continue;
    stat[n] = '\0';
    // "pid (comm) state ppid pgrp ...": comm may hold blanks and parentheses.
    const char* close = std::strrchr(stat, ')');
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (close == nullptr || std::sscanf(close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3)
      continue;
    if (ppid != self) continue;
    ++found;
    // gnuplot leads a group of its own, with its X11 window process and whatever its
    // `system` runs.
    if (pgrp == pid) ::kill(static_cast<pid_t>(-pid), SIGKILL);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  ::closedir(proc);
  return found;
}

SignalRouter::SignalRouter(RTC::Manager& manager, std::string program)
    : m_program(std::move(program)) {
  // Taken by a thread of our own with sigwait(), not by a handler: it may do anything, and a
  // signal is never left pending on a thread that happens to sleep. Blocked here, before the
  // contexts and channels start, so that every thread the host creates inherits the mask.
  sigemptyset(&m_signals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&m_signals, sig);
  pthread_sigmask(SIG_BLOCK, &m_signals, &m_oldMask);
  // Whatever a component, a module or the host writes to a reader that went away (a closed
  // terminal, `rtcd ... | head -1`) then fails with EPIPE instead of ending the host.
  // Children start with the default action again (the gnuplot driver sees to it).
  struct sigaction ignore;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ignore.sa_flags = 0;
  ::sigaction(SIGPIPE, &ignore, &m_oldPipe);
  try {
    m_waiter = std::thread([this, &manager] { waitForSignals(manager); });
  } catch (const std::system_error& e) {
    kurvana::Line() << m_program << ": cannot watch for signals (" << e.what()
                    << "); SIGINT, SIGTERM and SIGHUP end the host at once";
    pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
  }
}

SignalRouter::~SignalRouter() {
  finish();
}

void SignalRouter::finish() noexcept {
  if (m_finished) return;
  m_finished = true;
  if (m_waiter.joinable()) {
    m_done.store(true);
    pthread_kill(m_waiter.native_handle(), SIGTERM);  // taken by its sigwait(), as a wake-up
    m_waiter.join();
    pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
  }
  ::sigaction(SIGPIPE, &m_oldPipe, nullptr);
}

void SignalRouter::waitForSignals(RTC::Manager& manager) {
  using Clock = std::chrono::steady_clock;
  bool first = true;
  Clock::time_point firstAt{};
  for (;;) {
    int sig = 0;
    if (sigwait(&m_signals, &sig) != 0) continue;
    if (m_done.load()) return;
    if (first) {
      first = false;
      firstAt = Clock::now();
      manager.terminate();
      continue;
    }
    // One stop sent to the host and to its process group arrives twice within microseconds;
    // a person's second Ctrl-C comes far later than this.
    if (Clock::now() - firstAt < kSameStop) continue;
    m_forced.store(true);
    kurvana::Line() << m_program << ": second signal during shutdown; stopping gnuplot at once";
    cutShutdownShort();
    return;
  }
}

namespace {
std::atomic<SignalRouter::ForcedExitHook> g_forcedExitHook{nullptr};
}  // namespace

void SignalRouter::setForcedExitHook(ForcedExitHook hook) noexcept {
  g_forcedExitHook.store(hook);
}

void SignalRouter::cutShutdownShort() {
  // Killed children end the shutdown's waits for them at once, and the shutdown goes on to
  // remove the data files; killed again and again, since a cycle may start a gnuplot anew.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + kForcedExitWait;
  const timespec step{0, 20 * 1000 * 1000};
  for (;;) {
    killChildren();
    if (m_done.load()) return;
    if (Clock::now() >= deadline) {
      kurvana::Line() << m_program << ": the shutdown did not end within "
                      << kForcedExitWait.count() / 1000
                      << " s of the second signal; exiting at once";
      if (ForcedExitHook hook = g_forcedExitHook.load()) hook();
      ::_exit(130);
    }
    // Further signals change nothing; finish() wakes this wait with one.
    sigtimedwait(&m_signals, nullptr, &step);
  }
}

int Host::run(const Options& options) {
  if (!m_manager.configure(options.manager)) return 2;

  SignalRouter signals(m_manager, options.program);
  for (auto& channel : m_channels) channel->prepare(m_manager);
  // Steps that failed were reported, one line each; the rest runs, as a host should.
  m_manager.activateManager();
  int rc = 0;
  std::size_t started = 0;
  for (; started < m_channels.size(); ++started) {
    if (!m_channels[started]->start(m_manager)) {
      rc = 1;
      m_manager.terminate();
      ++started;  // stop() it too
      break;
    }
  }
  m_manager.runManager();
  while (started > 0) m_channels[--started]->stop();
  m_manager.shutdown();
  signals.finish();
  return signals.forced() ? 130 : rc;
}

int rtcdMain(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parseCommandLine(argc, argv, options, error)) {
    kurvana::Line() << "rtcd: " << error << " (" << usage() << ")";
    return 2;
  }
  if (options.help) {
    std::cout << usage() << "\n"
              << scriptHelp() << "\n"
              << "  --version      print the version and exit" << std::endl;
    return 0;
  }
  if (options.version) {
    std::cout << versionLine() << std::endl;
    return 0;
  }
  RTC::Manager& manager = RTC::Manager::instance();
  // A default, not a value: a load path that the configuration names replaces it whole.
  manager.getConfig().setDefault("manager.modules.load_path",
                                 defaultLoadPath(programFolder(), builtInModuleFolders()));
  Host host(manager);
  host.addChannel(makeBridgeChannel());
  host.addChannel(makeWebChannel());
  // Added last, so stopped first: no directive runs once the other channels stop.
  if (!options.script.empty()) host.addChannel(makeScriptChannel(options.script));
  return host.run(options);
}

}  // namespace rtcd
