// InputShapes.h: inputs whose lines are not plain columns of numbers (--dataid, --x time),
// turned into the lines of numbers that LineSource takes, and the curves and settings of the
// shapes that are drawn differently (--errorbars, --3d, --x time).
//
// Why here and not in LineSource: LineSource sends a line as one sample of doubles, and a
// time stamp or a curve's name is no double; so this program rewrites each line before it
// hands it on, and LineSource and Kurvana stay as they are.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "PlotLayout.h"
#include "PlotOptions.h"

namespace kurvana {
namespace cli {

struct InputShape;

/// Reads a time stamp: ISO 8601 (2026-12-21T10:00:00.25, with Z or +hh:mm, -hh:mm; without a
/// zone taken as UTC, so that it is drawn as written) or seconds since the epoch (a plain
/// number), or, when `format` is not empty, a strptime() form (with optional fractional
/// seconds after it, ".25"). @return false when `text` is none of them.
bool parseTimeStamp(const std::string& text, const std::string& format, double& seconds);

/// The fields a time stamp of `format` spans: one, and one more for each blank in it.
std::size_t stampFields(const std::string& format);

/// Rewrites the lines of an input into lines of numbers, as the options' shape asks. Not
/// thread-safe; one reader uses it.
class LineShaper {
 public:
  explicit LineShaper(const PlotOptions& options);

  /// True when lines are rewritten at all (--dataid or --x time).
  bool active() const { return m_dataid || m_stamp; }

  enum class Result {
    Same,       ///< hand the line on as it is (no shape, or a blank or comment line)
    Shaped,     ///< `out` holds the line of numbers
    Malformed,  ///< `error` says why, one phrase; the line is not a sample
  };
  /// `line` (without its line end) as a line of numbers. `warning` gets one phrase when the
  /// line was taken but part of it was left out (a name beyond --maxcurves), else "".
  Result shape(const std::string& line, std::string& out, std::string& error, std::string& warning);

  /// With --dataid: the curves' names in the order they appeared (with --x first or time,
  /// the x column's name "x" first); changes as names appear.
  const std::vector<std::string>& names() const { return m_names; }
  /// How many of names() name the x column (0 or 1), not a curve.
  std::size_t xNames() const { return m_dataid && m_xFirst ? 1 : 0; }

 private:
  bool m_dataid;
  bool m_stamp;
  bool m_xFirst;  // a first field that is x, not a name
  std::size_t m_maxCurves;
  std::string m_timefmt;
  std::vector<std::string> m_names;
  std::vector<std::string> m_held;  // each --dataid curve's last value, as typed
  std::map<std::string, std::size_t> m_columns;
  std::vector<std::string> m_fields;  // scratch
  bool m_toldCap = false;
};

/// True when the curves of an input are made by shapedCurves() instead of one per column.
bool shapedCurvesNeeded(const PlotOptions& options);

/// The curves of an input with --errorbars (a value and its error, a pair of columns each),
/// --3d (x, y, then one curve for each further column) or --dataid (the names of the first
/// line, then one iteration over the names that come later, titled from `names_var`).
/// `x_column` and `first_column` are the data file's columns of x and the first value.
std::vector<Curve> shapedCurves(const PlotOptions& options, const InputShape& shape,
                                const std::string& file, int x_column, int first_column);

/// The setup commands of the shapes, run after the defaults: times on x for --x time, the
/// error bars' style.
std::vector<std::string> shapeSetup(const PlotOptions& options);

/// The plot command of a shape: "splot" for --3d; with --dataid, the names of the curves
/// read anew from `names_file` (a gnuplot string; "" for a one-shot plot, whose names are
/// all known) before each plot.
std::string shapedPlot(const PlotOptions& options, const std::string& plot,
                       const std::string& names_file);

/// The gnuplot variable --dataid's names file sets: the names, one word each.
extern const char kNamesVariable[];

/// The text of the names file: "kurvana_names='temp rain'".
std::string namesFileText(const std::vector<std::string>& names);

}  // namespace cli
}  // namespace kurvana
