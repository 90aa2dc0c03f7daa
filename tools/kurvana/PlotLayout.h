// PlotLayout.h: the look of `kurvana plot` beyond its defaults: axes, labels, ranges, the
// second y axis, per-curve legends and styles, and panes stacked on one page. The
// configuration generator hands over its curves; this unit names them (for the options that
// take a CURVE), decorates them and lays out the plot command.
#pragma once

#include <string>
#include <vector>

#include "PlotOptions.h"

namespace kurvana {
namespace cli {

/// One curve of the plot as the configuration generator makes it: for an input, a column;
/// for a port, the port (its values over time iterate in one clause).
struct Curve {
  /// What a CURVE argument may give to name it, most specific first: a header name or a
  /// port path, then its number ("3").
  std::vector<std::string> names;
  std::string file;    ///< the data file as a gnuplot word: "'double[0]'"
  std::string prefix;  ///< before the file: "for [i=2:*] " for a port's values
  std::string spec;    ///< after the file: " using 1:2" (or "")
  std::string title;   ///< the title expression, as generated without --legend
  std::string column;  ///< the column of its values, for a histogram: "3", or "i" (a port's)
  /// 0 for one curve; else the first column of the iteration, whose title is the legend, the
  /// further values that legend and "[k]".
  int iterationFrom = 0;
};

/// Checks every CURVE that the options name (--y2, --legend, --style, --histogram, --pane) against
/// `curves`. @return false with `error` set to one line for a curve that is not there.
bool checkCurveNames(const PlotOptions& options, const std::vector<Curve>& curves,
                     std::string& error);

/// The plot command of `curves`, decorated and laid out: one "plot ..." or, with panes, the
/// multiplot of one plot per pane (the x label on the bottom one alone). `x_label` is the
/// plot's x label ("" for none). Curves that no option can find stay undecorated.
std::string plotCommand(const PlotOptions& options, const std::vector<Curve>& curves,
                        const std::string& x_label);

/// The terminal command: the window, or the file terminal of --png or --output (by its
/// extension), with --size.
std::string terminalCommand(const PlotOptions& options);

/// The file terminal an --output file's name asks for ("pngcairo", "svg", "pdfcairo");
/// null for any other extension.
const char* outputTerminal(const std::string& file);

/// The setup commands of the layout options, run after the defaults and before --set: the
/// labels, ranges, the second y axis, --square, then --unset.
std::vector<std::string> layoutSetup(const PlotOptions& options);

/// The command that sets the x label `x_label`, shown as typed.
std::string xLabelCommand(const std::string& x_label);

/// True when the title goes to the multiplot of the panes instead of `set title`.
bool titleOnPanes(const PlotOptions& options);

}  // namespace cli
}  // namespace kurvana
