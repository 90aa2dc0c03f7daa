// PlotOptions.h: the command line of `kurvana plot`, read into one plain record that the
// configuration generator turns into a host configuration.
//
// Adding an option: give PlotOptions a field, and plotOptionTable() (PlotOptionTable.cpp) one row:
// its name, whether it takes a value, its --help text and the function that checks the value
// and stores it in the field; the parser and --help follow from the table. Options that must
// not go together are checked after the whole line is read (checkCombinations()). Then add the
// option to the table of option sets in tools/kurvana/tests/plot_config_test.cpp.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <rtm/ManagerOptions.h>

namespace kurvana {
namespace cli {

/// How each line or sample is drawn.
enum class Style { Lines, Points, Circles };

/// What x is in a history.
enum class XAxis {
  Time,   ///< the sample's time of arrival in seconds
  Stamp,  ///< the first column, a time stamp (see InputShapes.h), drawn as times
  First,  ///< the first column (the first value of a sample)
  Index,  ///< the sample's place in the history, oldest 0
};

/// What the command line asked for. The defaults are the first plot a new user sees: a
/// 10 s time window, lines, redrawn 20 times a second.
struct PlotOptions {
  bool help = false;         ///< -h / --help (anywhere)
  bool printConfig = false;  ///< --print-config: show the generated configuration, run nothing
  bool verbose = false;      ///< --verbose: the component's and gnuplot's log lines too
  bool snapshot = false;     ///< --snapshot: the newest sample alone (`history` is then empty)
  /// Port paths without --history, --snapshot or --x: snapshots, which fit samples of many
  /// values (a history draws a curve per value); `snapshot` is then set too.
  bool snapshotByDefault = false;
  /// What to plot: one input ("-" for the standard input, a file or a named pipe), or one
  /// or more port paths (/host[:port]/context/.../Name.rtc:port).
  std::vector<std::string> sources;
  /// The history window of every data port, as a pHistory field: a whole number of samples
  /// ("1000") or a time ("10s", "1.5s", "250ms"). Empty with --snapshot.
  std::string history = "10s";
  XAxis x = XAxis::Time;  ///< --x arrival | time | first | index
  Style style = Style::Lines;
  std::string title;              ///< --title: the plot's title ("" for none)
  std::string yrange;             ///< --yrange MIN:MAX as given ("" for autoscale)
  std::vector<std::string> sets;  ///< --set: gnuplot commands, run once before the first plot
  std::string png;                ///< --png FILE: plot into FILE instead of a window
  std::string web;                ///< --web ADDRESS: a live view in a browser ("" for none)
  /// Not an option: set by the program for --web where there is no display, so that the plot
  /// names no terminal and the driver draws for the view alone.
  bool viewOnly = false;
  double rate = 20.0;           ///< --rate HZ: redraws per second at most
  std::string rateText = "20";  ///< the same as written into the configuration
  std::string endpoint;         ///< --endpoint: where peers reach our ports (corba.endpoints)
  RTC::ManagerOptions manager;  ///< -o key:value: configuration keys that win over ours

  // Axes, curves and panes (laid out by PlotLayout.cpp). A CURVE is a header name, a port
  // path or a number, resolved once the curves are known.
  std::optional<std::string> xlabel;  ///< --xlabel: replaces the generated x label
  std::string ylabel;                 ///< --ylabel
  std::string y2label;                ///< --y2label
  std::string xrange;                 ///< --xrange MIN:MAX as given
  std::string y2range;                ///< --y2range MIN:MAX as given
  std::vector<std::string> y2;        ///< --y2 CURVE: curves on the second y axis
  std::vector<std::string> unsets;    ///< --unset: gnuplot settings unset after ours
  std::string size;                   ///< --size W,H: the picture's size in pixels
  bool square = false;                ///< --square: x and y of one length
  /// --legend CURVE TEXT and --style CURVE STYLE, in the order given (the last one wins).
  std::vector<std::pair<std::string, std::string>> legends;
  std::vector<std::pair<std::string, std::string>> styles;
  std::string styleAll;  ///< --style-all STYLE: for the curves without a --style
  std::string with;      ///< --with CLAUSE: how every curve is drawn ("" for the style flag)
  /// --histogram CURVE: curves drawn as the histogram of their values, in bins of
  /// --binwidth (1 by default; the text as given).
  std::vector<std::string> histograms;
  std::string binwidth = "1";
  /// --pane CURVE[,CURVE...]: one pane each, top to bottom.
  std::vector<std::vector<std::string>> panes;

  // One-shot runs (OneShot.cpp).
  std::string output;  ///< --output FILE: draw once at the end of the input, then exit
  bool dump = false;   ///< --dump: print the gnuplot commands and data instead of running

  // Input shapes (InputShapes.cpp): how a line becomes a sample of numbers.
  bool dataid = false;          ///< --dataid: NAME VALUE pairs, a curve per name
  std::size_t maxCurves = 100;  ///< --maxcurves: the most curves --dataid makes
  std::string timefmt;          ///< --timefmt: strptime() form of the time stamps of --x time
  bool threeD = false;          ///< --3d: x y z (and more z) a line
  bool errorbars = false;       ///< --errorbars: each value followed by its error
  bool monotonic = false;       ///< --monotonic: a jump back in x starts the plot anew

  // Recording and replay (Recording.cpp).
  std::string record;   ///< --record FILE: every sample with its time, as CSV
  double replay = 0.0;  ///< --replay [SPEED]: a recording at SPEED times its pace; 0: no replay
};

/// How an option takes its value.
enum class OptionValue {
  None,      ///< a flag: "--points"
  Separate,  ///< "--name VALUE" or "--name=VALUE"; one line
  Attached,  ///< "-o VALUE" or "-oVALUE"
  Pair,      ///< "--name FIRST SECOND"; handed to apply() as "FIRST\nSECOND"
  Optional,  ///< "--name [NUMBER]": the next word when it is a number, else "" (--replay 2)
};

/// One option of `kurvana plot`: one row of plotOptionTable().
struct PlotOption {
  const char* name;       ///< "--history"
  const char* shortName;  ///< another name, shown first in --help ("-h"); null for none
  OptionValue value;
  /// The value as --help shows it ("N | Ts | Tms"); null for a flag. For an attached value
  /// it is also what a missing value's error asks for ("option -o needs key:value").
  const char* valueName;
  bool mayBeEmpty;  ///< a separate value may be "" (--title "")
  /// The --help text; each '\n' starts a line of its own under the first.
  const char* help;
  /// Checks `value` ("" for a flag) and stores it; false with `error` set to one line.
  bool (*apply)(PlotOptions& out, const std::string& value, std::string& error);
};

/// Every option, in the order --help lists them.
const std::vector<PlotOption>& plotOptionTable();

/// True when `source` names a port of a running system rather than an input: it starts with
/// '/' and its last part holds ".rtc:" (/localhost/host.host_cxt/Sine0.rtc:out).
bool isPortPath(const std::string& source);

/// True when `text` is a history window: a whole number of samples of at least 1, or a
/// positive decimal number of seconds followed by "s" or "ms".
bool isHistoryWindow(const std::string& text);

/// Parse argv[1..] ("plot" first, then options and sources in any order; "--" ends the
/// options). `kurvana --help` and `kurvana plot --help` set `help` and nothing else is
/// checked. @return false with `error` set to one line (without the program's name) for an
/// unknown option, a missing or bad option value, a missing "plot", no source, or sources
/// that do not go together (an input with port paths, two inputs).
bool parsePlotArguments(int argc, char** argv, PlotOptions& out, std::string& error);

/// True when `text` is a finite number in C syntax, the whole text, then in `value`.
bool readNumber(const std::string& text, double& value);

/// The usage line.
std::string usageLine();

/// The --help text: usage, options, examples.
std::string helpText();

/// The OPTIONS section of the manual page (troff, from ".SH OPTIONS" on): the option table,
/// as --help lists it.
std::string manOptions();

}  // namespace cli
}  // namespace kurvana
