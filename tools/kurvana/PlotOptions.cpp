// PlotOptions.cpp: reading and checking the command line of `kurvana plot`.
#include "PlotOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace kurvana {
namespace cli {
namespace {

// Digits, with a decimal fraction when `allow_fraction` ("1.5"; not ".5" or "5."): how a
// history window is written, nothing more (no sign, no exponent, no blanks).
bool isPlainNumber(std::string_view text, bool allow_fraction) {
  // Without fractions the point is never looked for, so "1.5" reaches digitsOnly whole and fails
  // on its '.'.
  const std::size_t point = allow_fraction ? text.find('.') : std::string_view::npos;
  const auto digitsOnly = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (point == std::string_view::npos) return digitsOnly(text);
  // The split is at the first point: "1.5" gives "1" and "5", while "1.2.3" leaves "2.3", which is
  // not all digits. The empty half of ".5" or "5." fails too.
  return digitsOnly(text.substr(0, point)) && digitsOnly(text.substr(point + 1));
}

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

bool hasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

// One bound of a range: empty or "*" (autoscale) or a number.
bool isRangeBound(const std::string& text) {
  double unused = 0.0;
  return text.empty() || text == "*" || readNumber(text, unused);
}

// The options that take a value, "--name VALUE" or "--name=VALUE".
const char* const kValueOptions[] = {"--history", "--x",   "--title", "--yrange",
                                     "--set",     "--png", "--rate",  "--endpoint"};

// Takes the value of the option at argv[i] into `value`: "--name=VALUE" or the next argument.
// `name` is set to the option's name either way.
bool takeValue(int argc, char** argv, int& i, std::string& name, std::string& value,
               std::string& error) {
  const std::string arg = argv[i];
  const std::size_t eq = arg.find('=');
  // Cut at the first '=', so "--title=a=b" has the name "--title" and the value "a=b". Without '='
  // the position is npos and substr keeps the whole argument.
  name = arg.substr(0, eq);
  if (eq != std::string::npos) {
    // May be empty, as in "--title="; applyValue decides which options allow that.
    value = arg.substr(eq + 1);
    return true;
  }
  if (i + 1 >= argc || argv[i + 1] == nullptr) {
    error = "option " + name + " needs a value";
    return false;
  }
  // Moves the caller's index onto the value, so its loop does not read the value again as an
  // argument. A leading '-' is no obstacle: "--yrange -1:1" takes "-1:1".
  value = argv[++i];
  return true;
}

bool isValueOption(const std::string& arg) {
  const std::string name = arg.substr(0, arg.find('='));
  for (const char* option : kValueOptions)
    if (name == option) return true;
  return false;
}

// Checks one option value and stores it.
bool applyValue(const std::string& name, const std::string& value, PlotOptions& out,
                bool& history_given, std::string& error) {
  if (name != "--set" && name != "--title" && value.empty()) {
    error = "option " + name + " needs a value";
    return false;
  }
  // Holds for --set and --title too: their text is joined with ';' into a single periodic gnuplot
  // command.
  if (hasLineBreak(value)) {
    error = "the value of " + name + " must be one line";
    return false;
  }
  if (name == "--history") {
    if (!isHistoryWindow(value)) {
      error = "--history takes a number of samples (1000) or a time (10s, 250ms), not '" + value +
              "' (--snapshot plots the newest sample alone)";
      return false;
    }
    out.history = value;
    // The text in out.history cannot show whether the user gave it or it is the default, and the
    // --snapshot check needs to know.
    history_given = true;
  } else if (name == "--x") {
    if (value == "time") {
      out.x = XAxis::Time;
    } else if (value == "first") {
      out.x = XAxis::First;
    } else if (value == "index") {
      out.x = XAxis::Index;
    } else {
      error =
          "--x takes 'time', 'first' (the first column is x) or 'index' (the sample's place), "
          "not '" +
          value + "'";
      return false;
    }
  } else if (name == "--title") {
    out.title = value;
  } else if (name == "--yrange") {
    // Exactly one colon is needed: "-1:1" and ":5" pass, "3" and "1:2:3" do not. The bounds are
    // not compared, so "5:1" passes as well.
    const std::size_t colon = value.find(':');
    if (colon == std::string::npos || value.find(':', colon + 1) != std::string::npos ||
        !isRangeBound(value.substr(0, colon)) || !isRangeBound(value.substr(colon + 1))) {
      error = "--yrange takes MIN:MAX (numbers; * or nothing for autoscale), not '" + value + "'";
      return false;
    }
    out.yrange = value;
  } else if (name == "--set") {
    // Repeated --set options add up in the order given, whereas a repeated option of another name
    // replaces its earlier value.
    out.sets.push_back(value);
  } else if (name == "--png") {
    out.png = value;
  } else if (name == "--rate") {
    double rate = 0.0;
    if (!readNumber(value, rate) || rate <= 0.0 || rate > 1000.0) {
      error = "--rate takes redraws per second, above 0 and at most 1000, not '" + value + "'";
      return false;
    }
    out.rate = rate;
    // The configuration gets the rate as typed, so no digits change by formatting the number
    // again.
    out.rateText = value;
  } else {  // --endpoint
    // Reached for --endpoint alone as long as each other name in kValueOptions has a branch above;
    // a name added there without one would overwrite the endpoint.
    out.endpoint = value;
  }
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

}  // namespace

bool isPortPath(const std::string& source) {
  if (source.size() < 2 || source[0] != '/') return false;
  const std::size_t slash = source.find_last_of('/');
  if (slash == 0) return false;  // no naming service part before the component
  // The search starts at the last slash, so ".rtc:" in a directory name does not count:
  // "/data/a.rtc:b/log.csv" is a file, "/localhost/Sine0.rtc:out" a port.
  return source.find(".rtc:", slash) != std::string::npos;
}

bool isHistoryWindow(const std::string& text) {
  std::string_view t = text;
  // Digits alone are a number of samples; "0" and "000" are refused, since a window must hold
  // something.
  if (isPlainNumber(t, false)) return t.find_first_not_of('0') != std::string_view::npos;
  std::size_t unit = 0;
  // Tested before 's' because "250ms" ends in 's' too, and cutting off one character would leave
  // "250m", which is no number.
  if (t.size() > 2 && t.substr(t.size() - 2) == "ms") {
    unit = 2;
  } else if (t.size() > 1 && t.back() == 's') {
    unit = 1;
  } else {
    return false;
  }
  const std::string_view number = t.substr(0, t.size() - unit);
  if (!isPlainNumber(number, true)) return false;
  // A character other than '0' and '.' must be a digit from 1 to 9 here, so "0.5s" passes and
  // "0.0s" does not.
  return number.find_first_not_of("0.") != std::string_view::npos;  // above zero
}

bool parsePlotArguments(int argc, char** argv, PlotOptions& out, std::string& error) {
  out = PlotOptions();
  // This pass comes before the checks of the command, so "kurvana --help" works although it names
  // no command. It ends at "--", since what follows are sources.
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg == "-h" || arg == "--help") {
      out.help = true;
      // The other options keep their defaults and sources stays empty, so a caller must look at
      // help before using the rest.
      return true;
    }
    if (isValueOption(arg)) ++i;  // its value is no option, whatever it looks like
  }
  if (argc < 2 || argv[1] == nullptr) {
    error = "no command given";
    return false;
  }
  if (std::string(argv[1]) != "plot") {
    error = "unknown command '" + std::string(argv[1]) + "' (kurvana plot ...)";
    return false;
  }
  bool optionsEnded = false;
  bool historyGiven = false;
  bool snapshot = false;
  for (int i = 2; i < argc && argv[i] != nullptr; ++i) {
    const std::string arg = argv[i];
    // A lone "-" is the standard input, not an option. After "--" everything is a source, which
    // allows a file named "--lines".
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      out.sources.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--snapshot") {
      snapshot = true;
    } else if (arg == "--lines") {
      out.style = Style::Lines;
    } else if (arg == "--points") {
      out.style = Style::Points;
    } else if (arg == "--print-config") {
      out.printConfig = true;
    } else if (isValueOption(arg)) {
      std::string name, value;
      // The value is checked only if one was found; whichever call fails has already set the
      // error.
      if (!takeValue(argc, argv, i, name, value, error) ||
          !applyValue(name, value, out, historyGiven, error))
        return false;
    } else if (arg.compare(0, 2, "-o") == 0) {
      if (RTC::parseManagerArg(argc, argv, i, out.manager) != RTC::ManagerArg::Taken) {
        error = "option -o needs key:value";
        return false;
      }
    } else {
      error = "unknown option '" + arg + "'";
      return false;
    }
  }
  // Checked after the loop, so the order of the options does not matter: "--snapshot --history 5"
  // and "--history 5 --snapshot" are both refused.
  if (snapshot) {
    if (historyGiven) {
      error = "--snapshot and --history do not go together";
      return false;
    }
    // An explicit "--x time" stores the same value that is accepted here, so it may go with
    // --snapshot.
    if (out.x != XAxis::Time) {
      error =
          "--x first and --x index need a history: a snapshot is one line, drawn against its "
          "positions";
      return false;
    }
    // An empty history is how the configuration recognises a snapshot: it then sets no pHistory
    // and plots without "using" columns.
    out.history.clear();
  }
  return checkSources(out, error);
}

std::string usageLine() {
  return "usage: kurvana plot [options] - | FILE | /host/context/Name.rtc:port...";
}

std::string helpText() {
  // The raw text opens with a line break, which ends the usage line. It closes without one, so
  // printing the text needs its own.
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
  --history N | Ts | Tms  keep the last N samples, or those within T seconds (10s, 1.5s)
                       or milliseconds (250ms) of the newest, drawn against their time in
                       seconds (default: 10s)
  --snapshot           the newest sample alone, as one curve against its positions
  --x first            the first column (the first value of a sample) is x
  --x index            x is the sample's place in the history (0 the oldest), not its time
  --lines, --points    how curves are drawn (default: lines)
  --title TEXT         the plot's title
  --yrange MIN:MAX     a fixed y range (* or nothing for autoscale on that side)
  --set 'COMMAND'      a gnuplot command run once before the first plot (repeatable)
  --png FILE           plot into FILE, rewritten at every redraw, instead of a window
                       (needed where DISPLAY is not set)
  --rate HZ            redraw at most HZ times a second (default: 20)
  --endpoint ADDRESS   where peers on other machines reach this program (corba.endpoints;
                       default 127.0.0.1: this machine only)
  -o key:value         a host configuration key of your own (wins over the generated ones)
  --print-config       show the generated host configuration and run nothing
  -h, --help           this text

Examples:
  seq 1 1000 | kurvana plot -
  seq 1 1000 | kurvana plot - --history 1000 --x index
  vmstat 1 | awk '{print $13, $14; fflush()}' | kurvana plot - --history 60s --title CPU
  kurvana plot measurements.csv --x first --history 100000 --points
  kurvana plot - --snapshot --yrange -1:1 < spectrum.txt
  kurvana plot /localhost/myhost.host_cxt/SignalSource0.rtc:DoubleOut --snapshot
  kurvana plot /localhost/myhost.host_cxt/Sine0.rtc:out --png sine.png

Exit status: 0 after Ctrl-C (or SIGTERM, SIGHUP); 1 when the plot could not start (an input
that cannot be read, a port that cannot be found or connected, no gnuplot); 2 for a bad
command line or no display without --png.)";
}

}  // namespace cli
}  // namespace kurvana
