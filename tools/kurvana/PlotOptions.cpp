// PlotOptions.cpp: reading and checking the command line of `kurvana plot`.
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

bool readNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && errno == 0 && std::isfinite(value);
}

namespace {

// Digits, with a decimal fraction when `allow_fraction` ("1.5"; not ".5" or "5."): how a
// history window is written, nothing more (no sign, no exponent, no blanks).
bool isPlainNumber(std::string_view text, bool allow_fraction) {
  const std::size_t point = allow_fraction ? text.find('.') : std::string_view::npos;
  const auto digitsOnly = [](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), isAsciiDigit);
  };
  if (point == std::string_view::npos) return digitsOnly(text);
  return digitsOnly(text.substr(0, point)) && digitsOnly(text.substr(point + 1));
}

bool hasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

// One bound of a range: empty or "*" (autoscale) or a number.
bool isRangeBound(const std::string& text) {
  double unused = 0.0;
  return text.empty() || text == "*" || readNumber(text, unused);
}

// Storing functions for the rows whose value needs no check of its own.
template <std::string PlotOptions::*Field>
bool store(PlotOptions& out, const std::string& value, std::string&) {
  out.*Field = value;
  return true;
}
template <bool PlotOptions::*Field>
bool raise(PlotOptions& out, const std::string&, std::string&) {
  out.*Field = true;
  return true;
}

// The component refuses a window beyond these, and the plot would break at its start.
bool historyWithinLimits(const std::string& value, std::string& error) {
  const bool isTime = value.back() == 's';
  bool within;
  if (isTime) {
    const bool ms = value.size() > 2 && value.compare(value.size() - 2, 2, "ms") == 0;
    const double seconds = std::strtod(value.c_str(), nullptr) / (ms ? 1000.0 : 1.0);
    within = seconds <= static_cast<double>(viewer::kHistoryMaxSeconds);
  } else {
    const std::size_t digits = value.size() - std::min(value.find_first_not_of('0'), value.size());
    within = digits <= 7 && std::strtoull(value.c_str(), nullptr, 10) <= viewer::kHistoryMaxSamples;
  }
  if (within) return true;
  error = "--history takes at most " + std::to_string(viewer::kHistoryMaxSamples) + " samples or " +
          std::to_string(viewer::kHistoryMaxSeconds) + " s, not '" + value + "'";
  return false;
}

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

bool applySet(PlotOptions& out, const std::string& value, std::string&) {
  out.sets.push_back(value);
  return true;
}

bool applyRate(PlotOptions& out, const std::string& value, std::string& error) {
  double rate = 0.0;
  if (!readNumber(value, rate) || rate <= 0.0 || rate > 1000.0) {
    error = "--rate takes redraws per second, above 0 and at most 1000, not '" + value + "'";
    return false;
  }
  out.rate = rate;
  out.rateText = value;
  return true;
}

template <Style S>
bool applyStyle(PlotOptions& out, const std::string&, std::string&) {
  out.style = S;
  return true;
}

bool applyOverride(PlotOptions& out, const std::string& value, std::string&) {
  out.manager.overrides.push_back(value);
  return true;
}

// The options of axes, curves and panes.

// MIN:MAX, each side a number, "*" or nothing.
bool isRange(const std::string& value) {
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

template <std::string PlotOptions::*Field>
bool applyRange(PlotOptions& out, const std::string& value, std::string& error) {
  if (!isRange(value)) {
    error = std::string(Field == &PlotOptions::xrange ? "--xrange" : "--y2range") +
            " takes MIN:MAX (numbers; * or nothing for autoscale), not '" + value + "'";
    return false;
  }
  out.*Field = value;
  return true;
}

bool applyXlabel(PlotOptions& out, const std::string& value, std::string&) {
  out.xlabel = value;
  return true;
}

template <std::vector<std::string> PlotOptions::*Field>
bool append(PlotOptions& out, const std::string& value, std::string&) {
  (out.*Field).push_back(value);
  return true;
}

bool applySize(PlotOptions& out, const std::string& value, std::string& error) {
  const std::size_t comma = value.find(',');
  const auto side = [](std::string_view text) {
    if (!isPlainNumber(text, false) || text.size() > 5) return false;
    const int n = std::atoi(std::string(text).c_str());
    return n >= 16 && n <= 20000;
  };
  if (comma == std::string::npos || !side(std::string_view(value).substr(0, comma)) ||
      !side(std::string_view(value).substr(comma + 1))) {
    error = "--size takes WIDTH,HEIGHT in pixels (16 to 20000 each, such as 800,600), not '" +
            value + "'";
    return false;
  }
  out.size = value;
  return true;
}

// The two values of a pair option.
std::pair<std::string, std::string> splitPair(const std::string& value) {
  const std::size_t at = value.find('\n');
  return {value.substr(0, at), value.substr(at + 1)};
}

template <std::vector<std::pair<std::string, std::string>> PlotOptions::*Field>
bool appendPair(PlotOptions& out, const std::string& value, std::string&) {
  (out.*Field).push_back(splitPair(value));
  return true;
}

bool applyPane(PlotOptions& out, const std::string& value, std::string& error) {
  std::vector<std::string> curves;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = std::min(value.find(',', start), value.size());
    curves.push_back(value.substr(start, comma - start));
    if (curves.back().empty()) {
      error = "--pane takes CURVE[,CURVE...] (names or numbers, no empty one), not '" + value + "'";
      return false;
    }
    if (comma == value.size()) break;
    start = comma + 1;
  }
  out.panes.push_back(std::move(curves));
  return true;
}

bool applyBinwidth(PlotOptions& out, const std::string& value, std::string& error) {
  double width = 0.0;
  if (!readNumber(value, width) || width <= 0.0) {
    error =
        "--binwidth takes the width of a histogram's bins, a number above 0, not '" + value + "'";
    return false;
  }
  out.binwidth = value;
  return true;
}

bool applyOutput(PlotOptions& out, const std::string& value, std::string& error) {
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
  if (!isPlainNumber(value, false) || value.size() > 4 || std::atoi(value.c_str()) < 1) {
    error = "--maxcurves takes the most curves --dataid makes, 1 to 9999, not '" + value + "'";
    return false;
  }
  out.maxCurves = static_cast<std::size_t>(std::atoi(value.c_str()));
  return true;
}

bool applyTimefmt(PlotOptions& out, const std::string& value, std::string& error) {
  if (value.find('%') == std::string::npos) {
    error = "--timefmt takes a strptime() form such as '%d/%m/%Y-%H:%M:%S', not '" + value + "'";
    return false;
  }
  out.timefmt = value;
  return true;
}

bool applyReplay(PlotOptions& out, const std::string& value, std::string& error) {
  double speed = 1.0;
  if (!value.empty() && (!readNumber(value, speed) || speed <= 0.0 || speed > 1e6)) {
    error = "--replay takes a speed above 0 (2: twice the recorded pace), not '" + value + "'";
    return false;
  }
  out.replay = speed;
  return true;
}

// True when `arg` is `o` itself: a flag by one of its names, an option with a separate value
// by its name with or without "=VALUE".
bool names(const PlotOption& o, const std::string& arg) {
  switch (o.value) {
    case OptionValue::None:
      return arg == o.name || (o.shortName != nullptr && arg == o.shortName);
    case OptionValue::Separate:
      return arg.substr(0, arg.find('=')) == o.name;
    case OptionValue::Pair:
    case OptionValue::Optional:
      return arg == o.name;
    case OptionValue::Attached:
      break;
  }
  return false;
}

// The row of the option `arg` gives; null for none. Whole names win over an attached value,
// which starts right after the name (-okey:value).
const PlotOption* findOption(const std::string& arg) {
  for (const PlotOption& o : plotOptionTable())
    if (names(o, arg)) return &o;
  for (const PlotOption& o : plotOptionTable()) {
    if (o.value == OptionValue::Attached && arg.compare(0, std::strlen(o.name), o.name) == 0)
      return &o;
  }
  return nullptr;
}

// The two values after a pair option, as "FIRST\nSECOND": neither holds a line break, so the
// break between them is unambiguous. The first (a curve) must not be empty.
bool takePair(const PlotOption& option, int argc, char** argv, int& i, std::string& value,
              std::string& error) {
  if (i + 2 >= argc || argv[i + 1] == nullptr || argv[i + 2] == nullptr) {
    error = std::string("option ") + option.name + " needs " + option.valueName;
    return false;
  }
  const std::string first = argv[i + 1];
  const std::string second = argv[i + 2];
  i += 2;
  if (first.empty() || (!option.mayBeEmpty && second.empty())) {
    error = std::string("option ") + option.name + " needs " + option.valueName;
    return false;
  }
  if (hasLineBreak(first) || hasLineBreak(second)) {
    error = std::string("the values of ") + option.name + " must be one line each";
    return false;
  }
  value = first + '\n' + second;
  return true;
}

// Takes the value of `option` at argv[i] into `value`, as its row says.
bool takeValue(const PlotOption& option, int argc, char** argv, int& i, std::string& value,
               std::string& error) {
  value.clear();
  if (option.value == OptionValue::None) return true;
  if (option.value == OptionValue::Pair) return takePair(option, argc, argv, i, value, error);
  if (option.value == OptionValue::Optional) {
    // A number after it is its value; anything else is the next option or a source.
    double unused = 0.0;
    if (i + 1 < argc && argv[i + 1] != nullptr && readNumber(argv[i + 1], unused))
      value = argv[++i];
    return true;
  }
  const std::string arg = argv[i];
  const bool attached = option.value == OptionValue::Attached;
  const std::size_t inline_at = attached ? std::strlen(option.name) : arg.find('=');
  if (inline_at != std::string::npos && inline_at < arg.size()) {
    value = arg.substr(inline_at + (attached ? 0 : 1));
  } else if (i + 1 < argc && argv[i + 1] != nullptr) {
    value = argv[++i];
  } else {
    error = std::string("option ") + option.name + " needs " +
            (attached ? option.valueName : "a value");
    return false;
  }
  if (attached) return true;
  if (!option.mayBeEmpty && value.empty()) {
    error = std::string("option ") + option.name + " needs a value";
    return false;
  }
  if (hasLineBreak(value)) {
    error = std::string("the value of ") + option.name + " must be one line";
    return false;
  }
  return true;
}

// -h or --help anywhere before "--" asks for the help alone, whatever else the line holds;
// the value of an option is no option, whatever it looks like.
bool asksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return false;
    const PlotOption* option = findOption(arg);
    if (option == nullptr) continue;
    if (option->apply == raise<&PlotOptions::help>) return true;
    if (option->value == OptionValue::Separate) ++i;
    if (option->value == OptionValue::Pair) i += 2;
    double unused = 0.0;
    if (option->value == OptionValue::Optional && i + 1 < argc && argv[i + 1] != nullptr &&
        readNumber(argv[i + 1], unused))
      ++i;
  }
  return false;
}

// The command, "plot", first.
bool checkCommand(int argc, char** argv, std::string& error) {
  if (argc < 2 || argv[1] == nullptr) {
    error = "no command given";
    return false;
  }
  if (std::string(argv[1]) != "plot") {
    error = "unknown command '" + std::string(argv[1]) + "' (kurvana plot ...)";
    return false;
  }
  return true;
}

bool given(const std::vector<const PlotOption*>& options, const char* name) {
  for (const PlotOption* o : options)
    if (std::strcmp(o->name, name) == 0) return true;
  return false;
}

// The input shapes that do not go together, or need another option.
bool checkShapes(const PlotOptions& out, const std::vector<const PlotOption*>& options,
                 std::string& error) {
  const char* shapes[] = {"--dataid", "--3d", "--errorbars"};
  const char* shape = nullptr;
  for (const char* s : shapes) {
    if (!given(options, s)) continue;
    if (shape != nullptr) {
      error = std::string(shape) + " and " + s + " do not go together";
      return false;
    }
    shape = s;
  }
  if (shape != nullptr && out.snapshot) {
    error = std::string(shape) + " and --snapshot do not go together: a snapshot is one line";
    return false;
  }
  if (given(options, "--maxcurves") && !out.dataid) {
    error = "--maxcurves caps the curves of --dataid, which is not given";
    return false;
  }
  if (!out.timefmt.empty() && out.x != XAxis::Stamp) {
    error = "--timefmt reads the time stamps of --x time, which is not given";
    return false;
  }
  if (out.threeD &&
      (out.x != XAxis::Time || !out.y2.empty() || !out.panes.empty() || !out.histograms.empty())) {
    error =
        "--3d takes x, y and z from each line: --x, --y2, --pane and --histogram do not go "
        "with it";
    return false;
  }
  if (out.monotonic && out.x != XAxis::First && out.x != XAxis::Stamp) {
    error = "--monotonic watches x for a jump back: it needs --x first or --x time";
    return false;
  }
  return true;
}

// Options that do not go together; a snapshot has no history window.
bool checkCombinations(PlotOptions& out, const std::vector<const PlotOption*>& options,
                       std::string& error) {
  if (!checkShapes(out, options, error)) return false;
  // The view shows what the window would; a plot drawn into a file has none.
  if (!out.web.empty() && !out.png.empty()) {
    error = "--web and --png do not go together (the view shows the plot the window would)";
    return false;
  }
  if (!out.snapshot) return true;
  if (given(options, "--history")) {
    error = "--snapshot and --history do not go together";
    return false;
  }
  if (out.x != XAxis::Time) {
    error =
        "--x first and --x index need a history: a snapshot is one line, drawn against its "
        "positions";
    return false;
  }
  out.history.clear();
  return true;
}

// The sources must make one plot: one input, or port paths only.
bool checkSources(const PlotOptions& out, std::string& error) {
  if (out.sources.empty()) {
    error = "nothing to plot: give - (the standard input), a file or port paths";
    return false;
  }
  std::size_t ports = 0;
  for (const std::string& s : out.sources)
    if (isPortPath(s)) ++ports;
  if (ports == out.sources.size()) return true;
  if (ports > 0) {
    error = "an input (- or a file) and port paths do not go together; plot them apart";
    return false;
  }
  if (out.sources.size() > 1) {
    error = "one input at a time, not '" + out.sources[0] + "' and '" + out.sources[1] + "'";
    return false;
  }
  return true;
}

// A one-shot run draws what an input held, once it ended: ports never end.
bool checkOneShot(const PlotOptions& out, std::string& error) {
  const char* oneShot = !out.output.empty() ? "--output" : out.dump ? "--dump" : nullptr;
  if (oneShot == nullptr) return true;
  if (isPortPath(out.sources[0])) {
    error = std::string(oneShot) + " draws an input once it ends (- or a file); ports never end";
    return false;
  }
  if (!out.png.empty()) {
    error = std::string(oneShot) + " and --png do not go together (--output FILE.png draws once)";
    return false;
  }
  if (!out.web.empty()) {
    error = std::string(oneShot) + " and --web do not go together (a one-shot run draws no view)";
    return false;
  }
  if (out.printConfig) {
    error = std::string(oneShot) + " and --print-config do not go together";
    return false;
  }
  if (!out.record.empty() || out.replay > 0.0) {
    error = std::string(oneShot) + " and " + (out.replay > 0.0 ? "--replay" : "--record") +
            " do not go together (a one-shot run draws at once)";
    return false;
  }
  return true;
}

// A replay plays an input back; a recording is written beside none of its sources.
bool checkRecording(const PlotOptions& out, std::string& error) {
  if (out.replay > 0.0 && isPortPath(out.sources[0])) {
    error = "--replay plays a recording back (a file made by --record), not ports";
    return false;
  }
  if (out.replay > 0.0 && out.dataid) {
    error =
        "--replay plays a recording's numbers: its --dataid names were applied when it "
        "was recorded";
    return false;
  }
  for (const std::string& s : out.sources) {
    if (!out.record.empty() && s == out.record) {
      error = "--record " + out.record + " would overwrite the input it plots";
      return false;
    }
  }
  return true;
}

// Ports draw snapshots unless asked for a history: a port's samples are often wide (a spectrum,
// a scan), and a history of one draws a curve per value.
void choosePortDefault(PlotOptions& out, const std::vector<const PlotOption*>& options) {
  if (out.sources.empty() || !isPortPath(out.sources[0]) || out.snapshot ||
      given(options, "--history") || out.x != XAxis::Time)
    return;
  out.snapshot = true;
  out.snapshotByDefault = true;
  out.history.clear();
}

}  // namespace

bool isPortPath(const std::string& source) {
  if (source.size() < 2 || source[0] != '/') return false;
  const std::size_t slash = source.find_last_of('/');
  if (slash == 0) return false;  // no naming service part before the component
  return source.find(".rtc:", slash) != std::string::npos;
}

bool isHistoryWindow(const std::string& text) {
  std::string_view t = text;
  if (isPlainNumber(t, false)) return t.find_first_not_of('0') != std::string_view::npos;
  std::size_t unit = 0;
  if (t.size() > 2 && t.substr(t.size() - 2) == "ms") {
    unit = 2;
  } else if (t.size() > 1 && t.back() == 's') {
    unit = 1;
  } else {
    return false;
  }
  const std::string_view number = t.substr(0, t.size() - unit);
  if (!isPlainNumber(number, true)) return false;
  return number.find_first_not_of("0.") != std::string_view::npos;  // above zero
}

const std::vector<PlotOption>& plotOptionTable() {
  using V = OptionValue;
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

bool parsePlotArguments(int argc, char** argv, PlotOptions& out, std::string& error) {
  out = PlotOptions();
  if (asksForHelp(argc, argv)) {
    out.help = true;
    return true;
  }
  if (!checkCommand(argc, argv, error)) return false;
  bool optionsEnded = false;
  std::vector<const PlotOption*> seen;
  for (int i = 2; i < argc && argv[i] != nullptr; ++i) {
    const std::string arg = argv[i];
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      out.sources.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const PlotOption* option = findOption(arg);
    if (option == nullptr) {
      error = "unknown option '" + arg + "'";
      return false;
    }
    std::string value;
    if (!takeValue(*option, argc, argv, i, value, error) || !option->apply(out, value, error))
      return false;
    seen.push_back(option);
  }
  if (!checkCombinations(out, seen, error) || !checkSources(out, error) ||
      !checkOneShot(out, error) || !checkRecording(out, error))
    return false;
  choosePortDefault(out, seen);
  return true;
}

std::string usageLine() {
  return "usage: kurvana plot [options] - | FILE | /host/context/Name.rtc:port...";
}

namespace {

// The options as --help lists them: the names and the value in a column of their own, the
// help text beside them (below, when the names are too wide).
std::string optionLines() {
  constexpr std::size_t kHelpColumn = 23;
  std::string out;
  for (const PlotOption& o : plotOptionTable()) {
    std::string left = "  ";
    if (o.shortName != nullptr) left += std::string(o.shortName) + ", ";
    left += o.name;
    if (o.valueName != nullptr) left += std::string(" ") + o.valueName;
    left += left.size() + 2 <= kHelpColumn ? std::string(kHelpColumn - left.size(), ' ') : "  ";
    std::string_view help = o.help;
    for (std::size_t line = 0; !help.empty(); ++line) {
      const std::size_t end = std::min(help.find('\n'), help.size());
      out += (line == 0 ? left : std::string(kHelpColumn, ' '));
      out.append(help.substr(0, end));
      out += '\n';
      help.remove_prefix(std::min(end + 1, help.size()));
    }
  }
  return out;
}

// `text` as troff reads it verbatim: backslashes and minus signs escaped, and no line that
// starts with a control character.
std::string troff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      if ((c == '.' || c == '\'') && (out.empty() || out.back() == '\n')) out += "\\&";
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string manOptions() {
  std::string out = ".SH OPTIONS\n";
  for (const PlotOption& o : plotOptionTable()) {
    out += ".TP\n";
    if (o.shortName != nullptr) out += "\\fB" + troff(o.shortName) + "\\fP, ";
    out += "\\fB" + troff(o.name) + "\\fP";
    if (o.valueName != nullptr) out += " \\fI" + troff(o.valueName) + "\\fP";
    std::string help = o.help;
    for (char& c : help)
      if (c == '\n') c = ' ';
    out += "\n" + troff(help) + ".\n";
  }
  return out;
}

std::string helpText() {
  return usageLine() + R"(

Plots with gnuplot, in a window (or into a PNG file), until Ctrl-C:
  -                    the standard input: each line one sample of numbers (separated by
  FILE                 blanks and/or commas), each column a curve, titled 1, 2, ... or by
                       a first line of names; a named pipe works the same way
  /host/.../Name.rtc:port
                       out ports of a running system, found in the naming service of
                       host[:port] (2809 when omitted) and connected over the network;
                       legends are the paths; Ctrl-C disconnects them again

Options:
)" + optionLines() +
         R"(
Examples:
  seq 1 1000 | kurvana plot -
  seq 1 1000 | kurvana plot - --history 1000 --x index
  vmstat 1 | awk '{print $13, $14; fflush()}' | kurvana plot - --history 60s --title CPU
  kurvana plot measurements.csv --x first --history 100000 --points
  kurvana plot log.csv --x first --pane temp,dew --y2 rain --output report.pdf
  logger | kurvana plot - --x time --monotonic --record run.csv
  kurvana plot run.csv --replay 4 --x time
  kurvana plot - --snapshot --yrange -1:1 < spectrum.txt
  kurvana plot /localhost/myhost.host_cxt/SignalSource0.rtc:DoubleOut --snapshot
  kurvana plot /localhost/myhost.host_cxt/Sine0.rtc:out --png sine.png

Exit status: 0 after Ctrl-C (or SIGTERM, SIGHUP); 1 when the plot could not start (an input
that cannot be read, a port that cannot be found or connected, no gnuplot); 2 for a bad
command line or no display without --png.)";
}

}  // namespace cli
}  // namespace kurvana
