// The host program's parts: command line, signal routing and one run of a manager.
#include "Host.h"

#include "BridgeChannel.h"
#include "WebChannel.h"
#include "ModulePath.h"
#include "ScriptChannel.h"

#include <signal.h>
#include <unistd.h>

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

SignalRouter::SignalRouter(RTC::Manager& manager) {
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
    kurvana::Line() << "rtcd: cannot watch for signals (" << e.what()
                    << "); SIGINT, SIGTERM and SIGHUP end the host at once";
    pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
  }
}

SignalRouter::~SignalRouter() {
  if (m_waiter.joinable()) {
    m_done.store(true);
    pthread_kill(m_waiter.native_handle(), SIGTERM);  // taken by its sigwait(), as a wake-up
    m_waiter.join();
    pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
  }
  ::sigaction(SIGPIPE, &m_oldPipe, nullptr);
}

void SignalRouter::waitForSignals(RTC::Manager& manager) {
  bool first = true;
  for (;;) {
    int sig = 0;
    if (sigwait(&m_signals, &sig) != 0) continue;
    if (m_done.load()) return;
    if (!first) {
      static const char msg[] = "rtcd: second signal during shutdown; exiting at once\n";
      ssize_t n = ::write(2, msg, sizeof msg - 1);
      (void)n;
      ::_exit(130);
    }
    first = false;
    manager.terminate();
  }
}

int Host::run(const Options& options) {
  if (!m_manager.configure(options.manager)) return 2;

  SignalRouter signals(m_manager);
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
  return rc;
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
