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

// A finite number in C syntax, the whole text.
bool readNumber(const std::string& text, double& value) {
  // For empty text strtod stops where it began, which is also the end of the text, so the test
  // below would accept it as 0.
  if (text.empty()) return false;
  // strtod sets errno on a range error but does not clear it on success, so a value left by an
  // earlier call would reject a good number.
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // Three different failures: "5x" stops short of the end, "1e999" overflows and sets errno, and
  // "inf" or "nan" are read completely by strtod but are not finite.
  return end == text.c_str() + text.size() && errno == 0 && std::isfinite(value);
}

namespace {

bool hasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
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
    if (std::strcmp(option->name, "--help") == 0) return true;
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
  // The list is not empty here, so equality means that every source is a port path.
  if (ports == out.sources.size()) return true;
  if (ports > 0) {
    error = "an input (- or a file) and port paths do not go together; plot them apart";
    return false;
  }
  // No ports are left at this point, so each source is an input. Naming the same one twice, as in
  // "- -", also counts as two.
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
