// The host program's parts: command line, signal routing and one run of a manager.
#include "Host.h"

#include "BridgeChannel.h"
#include "ModulePath.h"
#include "ScriptChannel.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>

#include <kurvana/message.h>

#ifndef KURVANA_VERSION
#error "the build must define KURVANA_VERSION (see tools/rtcd/CMakeLists.txt)"
#endif

namespace rtcd {

namespace {

// Set while a SignalRouter is alive; read by the handler.
std::atomic<RTC::Manager*> g_manager{nullptr};
volatile sig_atomic_t g_signals = 0;
struct sigaction g_oldInt;
struct sigaction g_oldTerm;

extern "C" void onTerminationSignal(int) {
  if (g_signals++ > 0) {
    static const char msg[] = "rtcd: second signal during shutdown; exiting at once\n";
    ssize_t n = ::write(2, msg, sizeof msg - 1);
    (void)n;
    ::_exit(130);
  }
  RTC::Manager* m = g_manager.load();
  if (m != nullptr) m->terminate();
}

}  // namespace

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
  g_signals = 0;
  g_manager.store(&manager);
  struct sigaction sa;
  sa.sa_handler = onTerminationSignal;
  sigemptyset(&sa.sa_mask);
  // Restarted system calls: the other threads (contexts, components) need not expect EINTR.
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &g_oldInt);
  ::sigaction(SIGTERM, &sa, &g_oldTerm);
}

SignalRouter::~SignalRouter() {
  ::sigaction(SIGINT, &g_oldInt, nullptr);
  ::sigaction(SIGTERM, &g_oldTerm, nullptr);
  g_manager.store(nullptr);
}

int Host::run(const Options& options) {
  if (!m_manager.configure(options.manager)) return 2;

  SignalRouter signals(m_manager);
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
  // Added last, so stopped first: no directive runs once the other channels stop.
  if (!options.script.empty()) host.addChannel(makeScriptChannel(options.script));
  return host.run(options);
}

}  // namespace rtcd
