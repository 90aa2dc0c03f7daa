// KurvanaMain.h: the `kurvana` program: one command that plots a pipe, a file or the ports of
// a running system, by hosting Kurvana (and what the job needs) in this process with a
// configuration it generates, the way rtcd hosts components from an rtc.conf.
//
// A run: the command line is read (PlotOptions), the input's first line is read or the ports
// are looked up in their naming service (their types decide Kurvana's ports), the
// configuration is generated (PlotConfig), and the host of tools/rtcd runs it with one
// channel of ours: the input hand-over (InputFeed) or the network connections (PeerPorts),
// until SIGINT, SIGTERM or SIGHUP.
#pragma once

#include <string>

namespace kurvana {
namespace cli {

/// Where Kurvana.so and LineSource.so are looked for: the module folder of the build tree
/// this program is in (build/normal/bin/kurvana: build/normal/lib), or of its installation,
/// as rtcd finds them (rtcd::defaultLoadPath()), but never the working folder.
std::string moduleDirectory();

/// main() of kurvana. @return the exit code: 0 after a clean end (Ctrl-C), 1 when the plot
/// could not start, 2 for a bad command line or no display without --png; --help and
/// --print-config print to the standard output and return 0.
int kurvanaMain(int argc, char** argv);

}  // namespace cli
}  // namespace kurvana
