// KurvanaMain.cpp: the steps of one `kurvana plot` run.
#include "KurvanaMain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include <kurvana/ascii.h>
#include <kurvana/message.h>

#include "Host.h"
#include "InputFeed.h"
#include "ModulePath.h"
#include "OneShot.h"
#include "NoiseFilter.h"
#include "PlotChannels.h"
#include "PlotConfig.h"
#include "PlotOptions.h"
#include "PortRecorder.h"
#include "WebChannel.h"
#include "Recording.h"
#include "Terminal.h"

namespace kurvana {
namespace cli {
namespace {

// The cycles a second until the first frame, and how long they last from the start.
constexpr double kFirstFrameRate = 20.0;
constexpr std::chrono::milliseconds kFirstFrameTime{2000};

bool haveDisplay() {
  const char* display = std::getenv("DISPLAY");
  // A DISPLAY that is set but empty counts as none.
  return display != nullptr && *display != '\0';
}

// The host of a port path ("localhost" of /localhost:2809/...).
std::string hostOf(const std::string& path) {
  // In "/localhost:2809/x" the second slash is at 15, so 14 characters from 1 on give
  // "localhost:2809", and the next line cuts at the colon. Without a second slash or a colon, npos
  // makes substr take all the rest.
  const std::string server = path.substr(1, path.find('/', 1) - 1);
  return server.substr(0, server.find(':'));
}

bool isThisMachine(const std::string& host) {
  if (host == "localhost" || host.compare(0, 4, "127.") == 0 || host == "::1") return true;
  char name[256] = {0};
  // One byte less than the buffer is offered, so the last one stays zero and the name is
  // terminated even when it is cut off.
  return ::gethostname(name, sizeof name - 1) == 0 && equalsIgnoreCase(host, name);
}

// Whether --png FILE can be written, as each frame writes it: into the side file, renamed onto
// FILE. Checked before anything starts, since gnuplot would only say so once and draw nothing.
bool checkPngTarget(const PlotOptions& options, std::string& error) {
  struct stat st {};
  if (::stat(options.png.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = "cannot plot into '" + options.png + "': it is a folder";
    return false;
  }
  const std::string side = pngSideFile(options);
  const int fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 && errno != EEXIST) {
    error = "cannot plot into '" + options.png + "': cannot create '" + side +
            "': " + std::strerror(errno);
    return false;
  }
  if (fd >= 0) {
    ::close(fd);
    ::unlink(side.c_str());
  }
  return true;
}

// The length of a time window ("10s", "250ms"); 0 for a count of samples or none.
std::chrono::nanoseconds timeWindowOf(const std::string& history) {
  if (history.empty() || history.back() != 's') return std::chrono::nanoseconds{0};
  const bool ms = history.size() > 2 && history[history.size() - 2] == 'm';
  const double seconds = std::strtod(history.c_str(), nullptr) / (ms ? 1000.0 : 1.0);
  return std::chrono::nanoseconds{static_cast<std::int64_t>(seconds * 1e9)};
}

// Runs the host with `config` (and the -o keys over it) and our channels, until a signal.
int runHost(const PlotOptions& options, const RTC::Properties& config,
            std::vector<std::unique_ptr<rtcd::Channel>> channels) {
  RTC::Manager& manager = RTC::Manager::instance();
  manager.getConfig() << config;
  rtcd::Options hostOptions;
  hostOptions.manager = options.manager;
  hostOptions.program = "kurvana";
  rtcd::Host host(manager);
  for (std::unique_ptr<rtcd::Channel>& channel : channels) host.addChannel(std::move(channel));
  // The first frame as soon as there is data: an input's first line is read before the host
  // starts, and a running peer sends within its period.
  host.addChannel(makeFirstFrameChannel(kFirstFrameRate, kFirstFrameTime));
  // The user asked for the view: an address that cannot be served ends the program with 1.
  if (!options.web.empty()) {
    manager.getConfig().setProperty("web.address", options.web);
    host.addChannel(rtcd::makeWebChannel(true, hostOptions.program));
  }
  const int rc = host.run(hostOptions);
  // gnuplot has been reaped: a frame that it was cut off in left its side file.
  if (!options.png.empty()) ::unlink(pngSideFile(options).c_str());
  return rc;
}

// A new file in the working folder for --dataid's curve names; "" with `error` set.
std::string namesFile(std::string& error) {
  char name[] = "kurvana-namesXXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) {
    error = std::string("cannot create a file for the curves' names in the working folder: ") +
            std::strerror(errno);
    return "";
  }
  ::close(fd);
  return name;
}

int plotInput(const PlotOptions& options, const std::string& modules) {
  std::string error;
  if ((options.dump || !options.output.empty()) && !endsSomeTime(options.sources[0], error)) {
    Line() << "kurvana: " << error;
    return 2;
  }
  // Outlives the host: LineSource reads its pipe until the host has shut down.
  std::unique_ptr<InputFeed> feed = InputFeed::open(options.sources[0], error);
  if (!feed) {
    Line() << "kurvana: " << error;
    return 1;
  }
  feed->configure(options);
  InputShape shape;
  shape.feed = feed->outlet();
  shape.legend = feed->legend();
  if (!feed->readHead(shape.names, error)) {
    Line() << "kurvana: " << error;
    return 1;
  }
  if (options.x == XAxis::First && shape.names.size() < 2) {
    Line() << "kurvana: --x first needs two columns or more, and the first line of "
           << feed->legend() << " has one";
    return 2;
  }
  // A snapshot draws each line whole; a history's curves are the first line's columns.
  if (!options.history.empty()) feed->reportColumnsBeyond(shape.names.size());
  feed->reportWindowCap(timeWindowOf(options.history));
  if (!checkCurveNames(options, inputCurves(options, shape, inputFile()), error)) {
    Line() << "kurvana: " << error;
    return 2;
  }
  if (options.dump || !options.output.empty()) return runOneShot(options, shape, *feed);
  if (options.dataid && !options.history.empty() && !options.printConfig) {
    const std::string names = namesFile(error);
    if (names.empty() || !feed->keepNamesFile(names, error)) {
      if (!names.empty()) ::unlink(names.c_str());
      Line() << "kurvana: " << error;
      return 1;
    }
    shape.namesFile = gnuplotString(names);
  }
  const RTC::Properties config = inputConfig(options, shape, modules);
  if (options.printConfig) {
    config.store(std::cout);
    return 0;
  }
  if (!options.record.empty()) {
    std::unique_ptr<Recording> recording = Recording::create(options.record, shape.names, error);
    if (!recording) {
      Line() << "kurvana: " << error;
      return 1;
    }
    feed->record(std::move(recording));
  }
  PlotControl control(config);
  feed->monitor(&control);
  std::vector<std::unique_ptr<rtcd::Channel>> channels;
  channels.push_back(makeFeedChannel(*feed));
  channels.push_back(makeTerminalChannel(control, options.sources[0] == "-"));
  return runHost(options, config, std::move(channels));
}

int plotPorts(const PlotOptions& options, const std::string& modules) {
  std::string error;
  std::vector<PeerPort> ports;
  if (!lookUpPorts(options.sources, ports, error)) {
    Line() << "kurvana: " << error;
    return 1;
  }
  if (!checkCurveNames(options, portsCurves(options, ports), error)) {
    Line() << "kurvana: " << error;
    return 2;
  }
  const RTC::Properties config = portsConfig(options, ports, modules);
  if (options.printConfig) {
    config.store(std::cout);
    return 0;
  }
  if (options.snapshotByDefault)
    writeLine(
        "kurvana: each port is drawn as its newest sample (a snapshot); --history 10s draws "
        "its values over time");
  if (options.endpoint.empty()) {
    for (const std::string& path : options.sources) {
      if (isThisMachine(hostOf(path))) continue;
      Line() << "kurvana: warning: " << path << " is served from another machine, which reaches "
             << "this program only with --endpoint ADDRESS (an address of this machine)";
      break;
    }
  }
  // Outlives the host, whose peer channel hands it the samples.
  std::unique_ptr<PortRecorder> recorder;
  if (!options.record.empty()) {
    std::unique_ptr<Recording> recording =
        Recording::create(options.record, options.sources, error);
    if (!recording) {
      Line() << "kurvana: " << error;
      return 1;
    }
    recorder = std::make_unique<PortRecorder>(options.sources, std::move(recording));
  }
  PlotControl control(config);
  std::vector<std::unique_ptr<rtcd::Channel>> channels;
  channels.push_back(makePeerChannel(peerLinks(config), recorder.get()));
  channels.push_back(makeTerminalChannel(control, false));
  return runHost(options, config, std::move(channels));
}

}  // namespace

std::string moduleDirectory() {
  // rtcd's own default, without its leading ".": kurvana runs from any folder, and a module
  // that happens to lie there is not ours to load.
  std::string folders = rtcd::defaultLoadPath(rtcd::programFolder(), rtcd::builtInModuleFolders());
  if (folders == ".") return folders;
  // ".,/a/lib" becomes "/a/lib".
  if (folders.compare(0, 2, ".,") == 0) folders.erase(0, 2);
  return folders;
}

int kurvanaMain(int argc, char** argv) {
  PlotOptions options;
  std::string error;
  if (!parsePlotArguments(argc, argv, options, error)) {
    Line() << "kurvana: " << error << " (" << usageLine() << "; kurvana --help tells more)";
    return 2;
  }
  if (options.help) {
    std::cout << helpText() << std::endl;
    return 0;
  }
  const bool oneShot = options.dump || !options.output.empty();
  if (!options.printConfig && !oneShot && options.png.empty() && options.web.empty() &&
      !haveDisplay()) {
    writeLine(
        "kurvana: no display (DISPLAY is not set): give --png FILE to plot into a file, or --web "
        "ADDRESS to see the plot in a browser");
    return 2;
  }
  options.viewOnly = !options.web.empty() && !haveDisplay();
  if (!options.printConfig && !options.png.empty() && !checkPngTarget(options, error)) {
    Line() << "kurvana: " << error;
    return 1;
  }
  if (!options.printConfig && !options.verbose) {
    NoiseRules rules;
    rules.pngMode = !options.png.empty();
    if (!startNoiseFilter(rules, error)) Line() << "kurvana: warning: " << error;
  }
  const std::string modules = moduleDirectory();
  return isPortPath(options.sources[0]) ? plotPorts(options, modules) : plotInput(options, modules);
}

}  // namespace cli
}  // namespace kurvana
