// PlotConfig.h: the host configuration that `kurvana plot` generates, as one set of
// properties: the rtc.conf keys, the component configurations of Kurvana (and LineSource
// for an input) as inline conf.default keys, and the connections to make with the ports of
// a running system. Nothing is written to a file; --print-config shows it, in a form that
// rtcd -f also reads.
#pragma once

#include <string>
#include <vector>

#include <kurvana/component/names.h>
#include <rtm/Properties.h>

#include "PlotLayout.h"
#include "PlotOptions.h"

namespace kurvana {
namespace cli {

/// What was learned of an input before the plot starts (see InputFeed).
struct InputShape {
  std::string feed;    ///< the path LineSource reads the lines from
  std::string legend;  ///< the title of a snapshot: "standard input" or the path
  /// One per column, in order: the names of a header line, or "1", "2", ...
  std::vector<std::string> names;
};

/// An out port of a running system, looked up in its naming service.
struct PeerPort {
  std::string path;  ///< as given on the command line
  /// The family of Kurvana's port that takes its samples; never null.
  const viewer::Family* family = viewer::familyOf(RTC::SampleKind::DoubleSeq);
};

/// One connection for the host to make: a peer's out port and Kurvana's in port.
struct PeerLink {
  std::string path;  ///< the peer's port path
  std::string port;  ///< Kurvana0's port name ("DoubleSeqData0")
};

/// The configuration for plotting an input: LineSource reads `shape.feed` and sends every
/// line as one sample of doubles to Kurvana's one double port; modules from `module_dir`.
RTC::Properties inputConfig(const PlotOptions& options, const InputShape& shape,
                            const std::string& module_dir);

/// The configuration for plotting `ports` (at least one), in the order given: Kurvana gets
/// one port of the matching family for each, and the network bridge serves it on
/// options.endpoint (127.0.0.1 when empty) without joining any naming service.
RTC::Properties portsConfig(const PlotOptions& options, const std::vector<PeerPort>& ports,
                            const std::string& module_dir);

/// The connections a configuration of portsConfig() asks for, in order (none for others).
std::vector<PeerLink> peerLinks(const RTC::Properties& config);

/// The curves of an input, read from `file` (a gnuplot word: inputFile() for the live plot):
/// one per column (the x column aside), or the snapshot's one.
std::vector<Curve> inputCurves(const PlotOptions& options, const InputShape& shape,
                               const std::string& file);

/// The curves of `ports`: one per port, its values iterated over with a history.
std::vector<Curve> portsCurves(const PlotOptions& options, const std::vector<PeerPort>& ports);

/// The data file of an input's live plot, as a gnuplot word ("'double[0]'").
std::string inputFile();

/// The gnuplot commands of an input's plot: those run once first, and the plot command.
struct PlotCommands {
  std::vector<std::string> setup;
  std::string plot;
};
PlotCommands inputCommands(const PlotOptions& options, const InputShape& shape,
                           const std::string& file);

/// The instance that plots, in every generated configuration.
extern const std::string kPlotterInstance;
/// The instance that reads an input, in the configuration of inputConfig().
extern const std::string kLineSourceInstance;

/// The file beside --png FILE that each frame is drawn into before it is renamed to FILE.
std::string pngSideFile(const PlotOptions& options);

/// `text` as a gnuplot string expression that gives it as typed: in single quotes, with each
/// quote, a backslash before a quote or at the end, and a '[' after an alias keyword as
/// double-quoted pieces joined on with '.' ('it'."'".'s', 'double'."[".'0]'), so that neither
/// gnuplot's lexer nor the component's alias conversion changes it.
std::string gnuplotString(const std::string& text);

/// `text` as one word for a Kurvana text parameter, whose escapes turn it back: each blank
/// or tab as \_ and each backslash as \\.
std::string parameterWord(const std::string& text);

}  // namespace cli
}  // namespace kurvana
