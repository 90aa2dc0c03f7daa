// PlotOptionTable.cpp: the options of `kurvana plot`, a row each, and how each applies its value.
#include "PlotOptions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <kurvana/ascii.h>
#include <kurvana/component/names.h>

#include "PlotLayout.h"

namespace kurvana {
namespace cli {
namespace {

// Digits, with a decimal fraction when `allow_fraction` ("1.5"; not ".5" or "5."): how a
// history window is written, nothing more (no sign, no exponent, no blanks).
bool isPlainNumber(std::string_view text, bool allow_fraction) {
  // Without `allow_fraction` no point is looked for, so a '.' stays in the text and fails the
  // digit test: "1.5" is refused as a sample count.
  const std::size_t point = allow_fraction ? text.find('.') : std::string_view::npos;
  const auto digitsOnly = [](std::string_view part) {
    // all_of() is true for an empty range, so the empty test is what refuses "", ".5" and "5.".
    return !part.empty() && std::all_of(part.begin(), part.end(), isAsciiDigit);
  };
  if (point == std::string_view::npos) return digitsOnly(text);
  // The text is split at its first point, so "1.2.3" leaves "2.3" as the fraction, whose own point
  // is not a digit, and is refused.
  return digitsOnly(text.substr(0, point)) && digitsOnly(text.substr(point + 1));
}

// One bound of a range: empty or "*" (autoscale) or a number.
bool isRangeBound(const std::string& text) {
  // readNumber() serves as a check here and its result is dropped: a range is kept and passed on
  // as text.
  double unused = 0.0;
  return text.empty() || text == "*" || readNumber(text, unused);
}

// Storing functions for the rows whose value needs no check of its own.
template <std::string PlotOptions::*Field>
bool store(PlotOptions& out, const std::string& value, std::string&) {
  // The value is stored as typed, and a repeated option replaces the earlier value.
  out.*Field = value;
  return true;
}
// For rows without a value: the value argument is ignored, and giving the option twice changes
// nothing.
template <bool PlotOptions::*Field>
bool raise(PlotOptions& out, const std::string&, std::string&) {
  out.*Field = true;
  return true;
}

// The component refuses a window beyond these, and the plot would break at its start.
bool historyWithinLimits(const std::string& value, std::string& error) {
  // Needs a value that isHistoryWindow() has accepted: back() requires a non-empty text, and the
  // last character alone then tells a time ("10s", "250ms") from a count ("1000").
  const bool isTime = value.back() == 's';
  bool within;
  if (isTime) {
    const bool ms = value.size() > 2 && value.compare(value.size() - 2, 2, "ms") == 0;
    // strtod() stops at the unit letter, so "250ms" reads as 250 and becomes 0.25 s, while "10s"
    // stays 10. The limit is compared in seconds for both units.
    const double seconds = std::strtod(value.c_str(), nullptr) / (ms ? 1000.0 : 1.0);
    within = seconds <= static_cast<double>(viewer::kHistoryMaxSeconds);
  } else {
    // Counts the digits after any leading zeros, so "0001000" has 4. The min() turns npos, found
    // when there is no other digit than 0, into the text's length, which makes the count 0 instead
    // of wrapping around.
    const std::size_t digits = value.size() - std::min(value.find_first_not_of('0'), value.size());
    // The digit count is tested first, so a number of any length is turned away before it is
    // converted. A limit above 9999999 samples would need more than 7 digits allowed here.
    within = digits <= 7 && std::strtoull(value.c_str(), nullptr, 10) <= viewer::kHistoryMaxSamples;
  }
  if (within) return true;
  error = "--history takes at most " + std::to_string(viewer::kHistoryMaxSamples) + " samples or " +
          std::to_string(viewer::kHistoryMaxSeconds) + " s, not '" + value + "'";
  return false;
}

// The form is checked before the limits, because historyWithinLimits() relies on it. The option is
// written last, so a refused value leaves the earlier window in place and `error` says why.
bool applyHistory(PlotOptions& out, const std::string& value, std::string& error) {
  if (!isHistoryWindow(value)) {
    error = "--history takes a number of samples (1000) or a time (10s, 250ms), not '" + value +
            "' (--snapshot plots the newest sample alone)";
    return false;
  }
  if (!historyWithinLimits(value, error)) return false;
  out.history = value;
  return true;
}

bool applyX(PlotOptions& out, const std::string& value, std::string& error) {
  // The words and the enumerators cross over: 'arrival' is XAxis::Time, while 'time', the stamp in
  // the first column, is XAxis::Stamp.
  if (value == "arrival") {
    out.x = XAxis::Time;
  } else if (value == "time") {
    out.x = XAxis::Stamp;
  } else if (value == "first") {
    out.x = XAxis::First;
  } else if (value == "index") {
    out.x = XAxis::Index;
  } else {
    error =
        "--x takes 'arrival', 'time' (the first column is a time stamp), 'first' (the first "
        "column is x) or 'index' (the sample's place), not '" +
        value + "'";
    return false;
  }
  return true;
}

// Commands gather in the order given, one entry for each --set.
bool applySet(PlotOptions& out, const std::string& value, std::string&) {
  out.sets.push_back(value);
  return true;
}

bool applyRate(PlotOptions& out, const std::string& value, std::string& error) {
  double rate = 0.0;
  // Zero is refused along with negative rates, and 1000 itself is still accepted.
  if (!readNumber(value, rate) || rate <= 0.0 || rate > 1000.0) {
    error = "--rate takes redraws per second, above 0 and at most 1000, not '" + value + "'";
    return false;
  }
  // The number and its text are set together so that both describe the same rate; code that
  // changes one must change the other.
  out.rate = rate;
  out.rateText = value;
  return true;
}

// The style is a template argument so that every instance has the same signature as the other
// rows' functions. All instances write one field, so the last of --lines, --points and --circles
// wins.
template <Style S>
bool applyStyle(PlotOptions& out, const std::string&, std::string&) {
  out.style = S;
  return true;
}

// Collected in the order given, with no check of the key:value form at this point.
bool applyOverride(PlotOptions& out, const std::string& value, std::string&) {
  out.manager.overrides.push_back(value);
  return true;
}

// The options of axes, curves and panes.

// MIN:MAX, each side a number, "*" or nothing.
bool isRange(const std::string& value) {
  // Exactly one colon is required: "0:10", "*:5" and ":" pass, the last with both sides on
  // autoscale, while "5" and "1:2:3" are refused.
  const std::size_t colon = value.find(':');
  return colon != std::string::npos && value.find(':', colon + 1) == std::string::npos &&
         isRangeBound(value.substr(0, colon)) && isRangeBound(value.substr(colon + 1));
}

bool applyYrange(PlotOptions& out, const std::string& value, std::string& error) {
  if (!isRange(value)) {
    error = "--yrange takes MIN:MAX (numbers; * or nothing for autoscale), not '" + value + "'";
    return false;
  }
  out.yrange = value;
  return true;
}

// Shared by --xrange and --y2range, with the field's address choosing the name in the message. A
// further field needs its own case there, since whatever is not xrange is reported as --y2range.
template <std::string PlotOptions::*Field>
bool applyRange(PlotOptions& out, const std::string& value, std::string& error) {
  if (!isRange(value)) {
    error = std::string(Field == &PlotOptions::xrange ? "--xrange" : "--y2range") +
            " takes MIN:MAX (numbers; * or nothing for autoscale), not '" + value + "'";
    return false;
  }
  // layoutSetup() puts this text between the brackets of a gnuplot range as it stands, so the form
  // checked above is the form gnuplot gets.
  out.*Field = value;
  return true;
}

// An empty text is a value like any other here, since it asks for no label in place of the
// generated one.
bool applyXlabel(PlotOptions& out, const std::string& value, std::string&) {
  out.xlabel = value;
  return true;
}

// For repeatable options, kept in the order given. Curve names are stored unchecked because the
// curves are not known yet; checkCurveNames() compares them with the curves later.
template <std::vector<std::string> PlotOptions::*Field>
bool append(PlotOptions& out, const std::string& value, std::string&) {
  (out.*Field).push_back(value);
  return true;
}

bool applySize(PlotOptions& out, const std::string& value, std::string& error) {
  const std::size_t comma = value.find(',');
  const auto side = [](std::string_view text) {
    // The length is tested before atoi(), which keeps the number far inside the range of int.
    // Leading zeros count towards the five digits, so "000800" is refused.
    if (!isPlainNumber(text, false) || text.size() > 5) return false;
    const int n = std::atoi(std::string(text).c_str());
    return n >= 16 && n <= 20000;
  };
  // The test for a missing comma must come first: npos + 1 wraps to 0, and the second side would
  // then be the whole text. A second comma falls into the second side and fails there, as in
  // "800,600,1".
  if (comma == std::string::npos || !side(std::string_view(value).substr(0, comma)) ||
      !side(std::string_view(value).substr(comma + 1))) {
    error = "--size takes WIDTH,HEIGHT in pixels (16 to 20000 each, such as 800,600), not '" +
            value + "'";
    return false;
  }
  // Kept as text because terminalCommand() appends it unchanged for pixel terminals. For pdfcairo
  // it divides each side by 96 and cuts to two decimals: "800,600" becomes 8.33in,6.25in.
  out.size = value;
  return true;
}

// The two values of a pair option.
std::pair<std::string, std::string> splitPair(const std::string& value) {
  // Both values arrive in one string, joined by a newline: "temp", newline, "Room 1" gives
  // {"temp", "Room 1"}. Further newlines stay in the second value. The newline has to be there,
  // since without it both halves would be the whole text.
  const std::size_t at = value.find('\n');
  return {value.substr(0, at), value.substr(at + 1)};
}

// Pairs for the same curve are all kept, and valueFor() picks the last: after --legend 1 A and
// --legend 1 B, curve 1 is titled B.
template <std::vector<std::pair<std::string, std::string>> PlotOptions::*Field>
bool appendPair(PlotOptions& out, const std::string& value, std::string&) {
  (out.*Field).push_back(splitPair(value));
  return true;
}

// Splits at each comma, so a curve whose name contains a comma has to be given by its number.
bool applyPane(PlotOptions& out, const std::string& value, std::string& error) {
  std::vector<std::string> curves;
  std::size_t start = 0;
  for (;;) {
    // The min() turns npos into the text's length, so the last name is cut out like the others.
    // For "a,b" the first pass takes "a" up to 1, and the second starts at 2 and takes "b" up to
    // 3.
    const std::size_t comma = std::min(value.find(',', start), value.size());
    curves.push_back(value.substr(start, comma - start));
    if (curves.back().empty()) {
      error = "--pane takes CURVE[,CURVE...] (names or numbers, no empty one), not '" + value + "'";
      return false;
    }
    // Leaving the loop after the name is stored, and not when `start` reaches the end, lets a
    // trailing comma show: "a," gives a second, empty name and is refused.
    if (comma == value.size()) break;
    start = comma + 1;
  }
  // The pane is added once its whole list has passed, so a refused value adds no partial pane.
  out.panes.push_back(std::move(curves));
  return true;
}

bool applyBinwidth(PlotOptions& out, const std::string& value, std::string& error) {
  double width = 0.0;
  // Zero must be refused because clause() divides by the width.
  if (!readNumber(value, width) || width <= 0.0) {
    error =
        "--binwidth takes the width of a histogram's bins, a number above 0, not '" + value + "'";
    return false;
  }
  // The text goes into the gnuplot expression as typed. With "0.5", a value of 1.3 gives
  // floor(2.6) = 2, so it is counted at 2*0.5 + 0.25 = 1.25, the middle of the bin from 1.0 to
  // 1.5.
  out.binwidth = value;
  return true;
}

bool applyOutput(PlotOptions& out, const std::string& value, std::string& error) {
  // The extension is matched without regard to case, and a bare ".png" is refused.
  // terminalCommand() asks outputTerminal() again and takes null to mean the x11 window, so a name
  // must pass here to be drawn into a file.
  if (outputTerminal(value) == nullptr) {
    error =
        "--output makes a PNG, SVG or PDF file by its name's extension (.png, .svg, .pdf), "
        "not '" +
        value + "'";
    return false;
  }
  out.output = value;
  return true;
}

// The input shapes, recording and replay.

bool applyMaxCurves(PlotOptions& out, const std::string& value, std::string& error) {
  // The length test keeps atoi() to four digits. Leading zeros count, so "0100" is 100 but "00100"
  // is refused.
  if (!isPlainNumber(value, false) || value.size() > 4 || std::atoi(value.c_str()) < 1) {
    error = "--maxcurves takes the most curves --dataid makes, 1 to 9999, not '" + value + "'";
    return false;
  }
  out.maxCurves = static_cast<std::size_t>(std::atoi(value.c_str()));
  return true;
}

bool applyTimefmt(PlotOptions& out, const std::string& value, std::string& error) {
  // This asks for at least one conversion and does not examine the rest of the format.
  if (value.find('%') == std::string::npos) {
    error = "--timefmt takes a strptime() form such as '%d/%m/%Y-%H:%M:%S', not '" + value + "'";
    return false;
  }
  out.timefmt = value;
  return true;
}

bool applyReplay(PlotOptions& out, const std::string& value, std::string& error) {
  // A --replay without a speed arrives as an empty value, skips the checks below and plays at 1.0,
  // the recorded pace.
  double speed = 1.0;
  if (!value.empty() && (!readNumber(value, speed) || speed <= 0.0 || speed > 1e6)) {
    error = "--replay takes a speed above 0 (2: twice the recorded pace), not '" + value + "'";
    return false;
  }
  out.replay = speed;
  return true;
}

}  // namespace

bool isPortPath(const std::string& source) {
  // The length test comes first so that source[0] exists.
  if (source.size() < 2 || source[0] != '/') return false;
  // The component is what follows the last slash. In "/localhost/Sensor0.rtc:out" that slash is at
  // 10 and ".rtc:" comes after it, so this is a port; "/tmp/log.csv" has no ".rtc:" and is not.
  const std::size_t slash = source.find_last_of('/');
  if (slash == 0) return false;  // no naming service part before the component
  return source.find(".rtc:", slash) != std::string::npos;
}

bool isHistoryWindow(const std::string& text) {
  std::string_view t = text;
  // A bare number is a sample count, which takes no fraction and must have a digit other than 0:
  // "1000" passes, "000" does not.
  if (isPlainNumber(t, false)) return t.find_first_not_of('0') != std::string_view::npos;
  std::size_t unit = 0;
  // "ms" is tested before "s", since "250ms" also ends in 's' and would leave "250m" as its
  // number. The size tests make sure that at least one character precedes the unit.
  if (t.size() > 2 && t.substr(t.size() - 2) == "ms") {
    unit = 2;
  } else if (t.size() > 1 && t.back() == 's') {
    unit = 1;
  } else {
    return false;
  }
  const std::string_view number = t.substr(0, t.size() - unit);
  if (!isPlainNumber(number, true)) return false;
  // Looks for a character other than '0' and '.', so "0.05s" passes on its 5 and "0.0s" is
  // refused, with no conversion to a double.
  return number.find_first_not_of("0.") != std::string_view::npos;  // above zero
}

// The table is built at the first call and lives until the program ends, so callers may keep
// references to its rows.
const std::vector<PlotOption>& plotOptionTable() {
  using V = OptionValue;
  // A row ends with the function that applies its value, which returns false with `error` set when
  // it refuses. The function must suit the row's kind: V::None rows use raise or applyStyle, which
  // ignore the value, and V::Pair rows need appendPair, which splits it.
  static const std::vector<PlotOption> table = {
      {"--history", nullptr, V::Separate, "N | Ts | Tms", false,
       "keep the last N samples, or those within T seconds (10s, 1.5s)\n"
       "or milliseconds (250ms) of the newest, drawn against their time in\n"
       "seconds (default: 10s for an input; ports draw snapshots)",
       applyHistory},
      {"--snapshot", nullptr, V::None, nullptr, false,
       "the newest sample alone, as one curve against its positions",
       raise<&PlotOptions::snapshot>},
      {"--x", nullptr, V::Separate, "arrival|time|first|index", false,
       "x is the sample's time of arrival in seconds (default); the first\n"
       "column as a time stamp (ISO 8601 such as 2026-12-21T10:00:00.25,\n"
       "or seconds since the epoch), drawn as times in UTC; the first\n"
       "column (the first value of a sample); or the sample's place in the\n"
       "history (0 the oldest)",
       applyX},
      {"--timefmt", nullptr, V::Separate, "FORMAT", false,
       "the form of --x time's stamps, for strptime() ('%d/%m/%Y %H:%M';\n"
       "a stamp takes one field more for each blank in FORMAT)",
       applyTimefmt},
      {"--dataid", nullptr, V::None, nullptr, false,
       "each value preceded by its curve's name (temp 21.5 rain 0.2): a\n"
       "curve for each name as it appears; a name a line leaves out keeps\n"
       "its last value",
       raise<&PlotOptions::dataid>},
      {"--maxcurves", nullptr, V::Separate, "N", false,
       "the most curves --dataid makes (default: 100); further names are\n"
       "told once and left out",
       applyMaxCurves},
      {"--3d", nullptr, V::None, nullptr, false,
       "x, y and z a line (more columns: more z curves), drawn in 3D", raise<&PlotOptions::threeD>},
      {"--errorbars", nullptr, V::None, nullptr, false,
       "each value followed by its error, drawn as an error bar", raise<&PlotOptions::errorbars>},
      {"--monotonic", nullptr, V::None, nullptr, false,
       "a jump back in x (--x first or time) starts the plot anew, as\n"
       "after a restarted logger",
       raise<&PlotOptions::monotonic>},
      {"--record", nullptr, V::Separate, "FILE", false,
       "write every sample plotted into FILE while plotting: a CSV of its\n"
       "time (seconds since the epoch) and values, under a header of names",
       store<&PlotOptions::record>},
      {"--replay", nullptr, V::Optional, "[SPEED]", false,
       "play a recording of --record back at its recorded pace, or at\n"
       "SPEED times it (2: twice as fast)",
       applyReplay},
      {"--lines", nullptr, V::None, nullptr, false, "curves drawn as lines (the default)",
       applyStyle<Style::Lines>},
      {"--points", nullptr, V::None, nullptr, false, "curves drawn as points",
       applyStyle<Style::Points>},
      {"--title", nullptr, V::Separate, "TEXT", true, "the plot's title",
       store<&PlotOptions::title>},
      {"--yrange", nullptr, V::Separate, "MIN:MAX", false,
       "a fixed y range (* or nothing for autoscale on that side)", applyYrange},
      {"--set", nullptr, V::Separate, "'COMMAND'", true,
       "a gnuplot command run once before the first plot (repeatable)", applySet},
      {"--png", nullptr, V::Separate, "FILE", false,
       "plot into FILE, rewritten at every redraw, instead of a window\n"
       "(needed where DISPLAY is not set)",
       store<&PlotOptions::png>},
      {"--web", nullptr, V::Separate, "ADDRESS", false,
       "also show the plot live in a browser, served on ADDRESS (such as\n"
       "127.0.0.1:8080; loopback unless you name another); with no display, the only view",
       store<&PlotOptions::web>},
      {"--rate", nullptr, V::Separate, "HZ", false,
       "redraw at most HZ times a second (default: 20)", applyRate},
      {"--endpoint", nullptr, V::Separate, "ADDRESS", false,
       "where peers on other machines reach this program (corba.endpoints;\n"
       "default 127.0.0.1: this machine only)",
       store<&PlotOptions::endpoint>},
      {"-o", nullptr, V::Attached, "key:value", false,
       "a host configuration key of your own (wins over the generated ones)", applyOverride},
      {"--xlabel", nullptr, V::Separate, "TEXT", true,
       "the x axis's label (replaces the generated one; \"\" for none)", applyXlabel},
      {"--ylabel", nullptr, V::Separate, "TEXT", true, "the y axis's label",
       store<&PlotOptions::ylabel>},
      {"--y2label", nullptr, V::Separate, "TEXT", true, "the second y axis's label (see --y2)",
       store<&PlotOptions::y2label>},
      {"--xrange", nullptr, V::Separate, "MIN:MAX", false,
       "a fixed x range (* or nothing for autoscale on that side)",
       applyRange<&PlotOptions::xrange>},
      {"--y2", nullptr, V::Separate, "CURVE", false,
       "draw CURVE against a second y axis, on the right (repeatable);\n"
       "a CURVE is a header name, a port path or the column's (port's)\n"
       "number: 1 the first",
       append<&PlotOptions::y2>},
      {"--y2range", nullptr, V::Separate, "MIN:MAX", false, "a fixed range of the second y axis",
       applyRange<&PlotOptions::y2range>},
      {"--unset", nullptr, V::Separate, "'SETTING'", false,
       "a gnuplot setting unset after the defaults ('grid'; repeatable)",
       append<&PlotOptions::unsets>},
      {"--size", nullptr, V::Separate, "W,H", false,
       "the picture's size in pixels (PDF: 96 of them an inch)", applySize},
      {"--square", nullptr, V::None, nullptr, false, "a square plot: x and y of one length",
       raise<&PlotOptions::square>},
      {"--legend", nullptr, V::Pair, "CURVE TEXT", true, "CURVE's legend, shown as typed",
       appendPair<&PlotOptions::legends>},
      {"--style", nullptr, V::Pair, "CURVE 'STYLE'", false,
       "gnuplot style words for CURVE ('lw 3 dt 2'), after its with-clause",
       appendPair<&PlotOptions::styles>},
      {"--style-all", nullptr, V::Separate, "'STYLE'", false,
       "style words for every curve without a --style of its own", store<&PlotOptions::styleAll>},
      {"--with", nullptr, V::Separate, "'CLAUSE'", false,
       "how every curve is drawn, a gnuplot with-clause ('steps',\n"
       "'linespoints pt 7'); wins over --lines, --points and --circles",
       store<&PlotOptions::with>},
      {"--circles", nullptr, V::None, nullptr, false, "curves drawn as circles",
       applyStyle<Style::Circles>},
      {"--histogram", nullptr, V::Separate, "CURVE", false,
       "draw CURVE as the histogram of its values (repeatable)", append<&PlotOptions::histograms>},
      {"--binwidth", nullptr, V::Separate, "W", false,
       "the width of the histograms' bins (default: 1)", applyBinwidth},
      {"--pane", nullptr, V::Separate, "CURVE[,CURVE...]", false,
       "a pane of its own for these curves (repeatable): the panes are\n"
       "stacked on one page, top to bottom, over one x axis; the curves\n"
       "no --pane names share one more, at the bottom",
       applyPane},
      {"--output", nullptr, V::Separate, "FILE", false,
       "draw once, when the input ends, into FILE (PNG, SVG or PDF by\n"
       "its extension), then exit; no display needed",
       applyOutput},
      {"--dump", nullptr, V::None, nullptr, false,
       "print the gnuplot commands and the data that --output would draw\n"
       "from, instead of running gnuplot, and exit",
       raise<&PlotOptions::dump>},
      {"--verbose", nullptr, V::None, nullptr, false,
       "also the log lines of the plotting component and of gnuplot", raise<&PlotOptions::verbose>},
      {"--print-config", nullptr, V::None, nullptr, false,
       "show the generated host configuration and run nothing", raise<&PlotOptions::printConfig>},
      {"--help", "-h", V::None, nullptr, false, "this text", raise<&PlotOptions::help>},
  };
  return table;
}
}  // namespace cli
}  // namespace kurvana
