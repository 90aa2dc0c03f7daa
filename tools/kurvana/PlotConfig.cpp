// PlotConfig.cpp: the generated host configuration and the gnuplot commands in it.
#include "PlotConfig.h"

#include <cstddef>
#include <iterator>
#include <string_view>

#include "InputShapes.h"
#include "PlotLayout.h"

namespace kurvana {
namespace cli {

namespace {
// The source component of an input's configuration.
const char kLineSource[] = "LineSource";
}  // namespace

// The generated configurations create one instance of each type: the first, numbered 0.
const std::string kPlotterInstance = std::string(viewer::kTypeName) + "0";
const std::string kLineSourceInstance = std::string(kLineSource) + "0";

namespace {

// An input is sent as doubles, to Kurvana's first port of that family.
constexpr RTC::SampleKind kInputKind = RTC::SampleKind::DoubleSeq;

const std::string kLineSourceConf = std::string("example.") + kLineSource + ".conf.default.";
const char kLinkPrefix[] = "kurvana.connect.";
// Gnuplot variable that marks the once-only setup as done.
const char kSetupDone[] = "kurvana_setup";
// LineSource runs faster than the redraws, so that lines reach Kurvana as they come.
const char kLineSourceRate[] = "100";

std::string replaceAll(std::string_view text, char what, std::string_view with) {
  std::string out;
  for (char c : text) {
    if (c == what)
      out += with;
    else
      out += c;
  }
  return out;
}

bool endsWithAliasKeyword(std::string_view text) {
  for (const viewer::Family& f : viewer::kFamilies) {
    const std::string_view keyword = f.keyword;
    if (text.size() >= keyword.size() && text.substr(text.size() - keyword.size()) == keyword)
      return true;
  }
  return false;
}

// `text` quoted for /bin/sh.
std::string shellWord(const std::string& text) {
  return "'" + replaceAll(text, '\'', "'\\''") + "'";
}

std::string join(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// The commands run once, before the first plot: terminal, the look, then the user's own.
std::vector<std::string> setupCommands(const PlotOptions& o, const std::string& x_label) {
  std::vector<std::string> setup;
  // With only the view, the driver's own terminal draws the frames.
  if (!o.viewOnly || !o.output.empty()) setup.push_back(terminalCommand(o));
  setup.push_back("set grid");
  // Legends are names and paths, not enhanced-text markup ("host_cxt" would subscript).
  setup.push_back("set key noenhanced");
  setup.push_back(std::string("set style data ") + (o.style == Style::Points    ? "points"
                                                    : o.style == Style::Circles ? "circles"
                                                                                : "lines"));
  if (!x_label.empty()) setup.push_back(xLabelCommand(x_label));
  if (!o.title.empty() && !titleOnPanes(o))
    setup.push_back("set title " + gnuplotString(o.title) + " noenhanced");
  if (!o.yrange.empty()) setup.push_back("set yrange [" + o.yrange + "]");
  const std::vector<std::string> shapes = shapeSetup(o);
  setup.insert(setup.end(), shapes.begin(), shapes.end());
  const std::vector<std::string> layout = layoutSetup(o);
  setup.insert(setup.end(), layout.begin(), layout.end());
  setup.insert(setup.end(), o.sets.begin(), o.sets.end());
  return setup;
}

// The periodic command: the setup once (guarded by a gnuplot variable, since the command
// runs at every redraw), then the plot. Into a PNG file, each frame is drawn into a side file
// that is renamed when complete, so that a viewer never reads half a picture.
std::string periodicCommand(const PlotOptions& o, const std::string& x_label,
                            const std::string& plot) {
  std::string command = "if(!exists('" + std::string(kSetupDone) + "')){" + kSetupDone + "=1;" +
                        join(setupCommands(o, x_label), ";") + "};";
  if (o.png.empty()) return command + plot;
  const std::string part = pngSideFile(o);
  return command + "set output " + gnuplotString(part) + ";" + plot + ";set output;system " +
         gnuplotString("mv -f -- " + shellWord(part) + " " + shellWord(o.png));
}

std::string alias(const viewer::Family& family, std::size_t index) {
  return std::string(family.keyword) + "[" + std::to_string(index) + "]";
}

// The name of a port of Kurvana's: the family's base name and its number.
std::string viewerPort(const viewer::Family& family, std::size_t index) {
  return family.baseName + std::to_string(index);
}

// LineSource's out port of a family: the keyword with a capital, and "Out".
std::string lineSourcePort(const viewer::Family& family) {
  std::string name = family.keyword;
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name + "Out";
}

// The history data file's columns: 1 the time, then the values. x is the time, the first
// value (--x first) or gnuplot's pseudo-column 0, the line's place in the file (--x index).
int xColumn(const PlotOptions& o) {
  switch (o.x) {
    case XAxis::First:
    case XAxis::Stamp:
      return 2;
    case XAxis::Index:
      return 0;
    case XAxis::Time:
      break;
  }
  return 1;
}

// The column of the first curve: the first value, or the second with --x first.
int firstCurveColumn(const PlotOptions& o) {
  return o.x == XAxis::First || o.x == XAxis::Stamp ? 3 : 2;
}

std::string xLabelOf(const PlotOptions& o, const std::string& first_name) {
  if (o.xlabel) return *o.xlabel;
  if (o.history.empty()) return "";
  if (o.threeD) return first_name;  // x is the first column, not the time
  switch (o.x) {
    case XAxis::Stamp:
      return first_name == "1" ? "time" : first_name;
    case XAxis::First:
      return first_name;
    case XAxis::Index:
      return "sample";
    case XAxis::Time:
      break;
  }
  return "time [s]";
}

}  // namespace

std::vector<Curve> inputCurves(const PlotOptions& o, const InputShape& shape,
                               const std::string& file) {
  if (o.history.empty())
    return {Curve{{shape.legend, "1"}, file, "", "", gnuplotString(shape.legend), "1"}};
  if (shapedCurvesNeeded(o)) return shapedCurves(o, shape, file, xColumn(o), firstCurveColumn(o));
  const std::string x = std::to_string(xColumn(o));
  std::vector<Curve> curves;
  for (std::size_t c = static_cast<std::size_t>(firstCurveColumn(o) - 2); c < shape.names.size();
       ++c) {
    curves.push_back(Curve{{shape.names[c], std::to_string(c + 1)},
                           file,
                           "",
                           " using " + x + ":" + std::to_string(c + 2),
                           gnuplotString(shape.names[c]),
                           std::to_string(c + 2)});
  }
  return curves;
}

std::vector<Curve> portsCurves(const PlotOptions& o, const std::vector<PeerPort>& ports) {
  // Ports are numbered within their family, in the order given.
  std::size_t perFamily[std::size(viewer::kFamilies)] = {};
  std::vector<Curve> curves;
  for (std::size_t k = 0; k < ports.size(); ++k) {
    const PeerPort& port = ports[k];
    std::size_t& index = perFamily[port.family - viewer::kFamilies];
    const std::string file = "'" + alias(*port.family, index++) + "'";
    const std::vector<std::string> names = {port.path, std::to_string(k + 1)};
    if (o.history.empty()) {
      curves.push_back(Curve{names, file, "", "", gnuplotString(port.path), "1"});
      continue;
    }
    // Each of its values over time, as many as the samples hold: the iteration ends at the
    // last column. One legend entry per port, however wide its samples: an empty title is none.
    const int from = firstCurveColumn(o);
    const std::string first = std::to_string(from);
    curves.push_back(Curve{names, file, "for [i=" + first + ":*] ",
                           " using " + std::to_string(xColumn(o)) + ":i",
                           "(i==" + first + "?" + gnuplotString(port.path) + ":'')", "i", from});
  }
  return curves;
}

PlotCommands inputCommands(const PlotOptions& o, const InputShape& shape, const std::string& file) {
  const std::string firstName = shape.names.empty() ? std::string() : shape.names[0];
  const std::string xLabel = xLabelOf(o, firstName);
  return PlotCommands{setupCommands(o, xLabel),
                      shapedPlot(o, plotCommand(o, inputCurves(o, shape, file), xLabel), "")};
}

namespace {

void setCommon(RTC::Properties& c, const PlotOptions& o, const std::string& module_dir) {
  c.setProperty("manager.modules.load_path", module_dir);
  c.setProperty("exec_cx.periodic.type", "PeriodicExecutionContext");
  c.setProperty("exec_cx.periodic.rate", o.rateText);
}

void setKurvana(RTC::Properties& c, const std::string& parameter, const std::string& value) {
  c.setProperty(viewer::kConfigPrefix + parameter, value);
}

// pHistory: the same window for each of `ports` data ports.
void setHistory(RTC::Properties& c, const PlotOptions& o, std::size_t ports) {
  if (o.history.empty()) return;
  std::string fields;
  for (std::size_t i = 0; i < ports; ++i) fields += (i > 0 ? ":" : "") + o.history;
  setKurvana(c, viewer::kHistory, fields);
}

}  // namespace

std::string pngSideFile(const PlotOptions& o) {
  return o.png + ".part";
}

std::string inputFile() {
  return "'" + alias(*viewer::familyOf(kInputKind), 0) + "'";
}

std::string gnuplotString(const std::string& text) {
  // Two things would change the text on its way: gnuplot's lexer takes a backslash before a
  // quote as an escape even in single quotes (and '' at the start of a string as an empty one),
  // and the component replaces an alias (double[0]) anywhere in a command. So a quote, a
  // backslash at the end of a single-quoted run and the '[' after an alias keyword go as
  // double-quoted pieces of their own, joined on with '.'.
  std::string out;
  std::string run;
  const auto piece = [&](const std::string& p) {
    if (!out.empty()) out += '.';
    out += p;
  };
  const auto endRun = [&] {
    if (!run.empty()) piece("'" + run + "'");
    run.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool runEnds = i + 1 == text.size() || text[i + 1] == '\'';
    if (c == '\'') {
      endRun();
      piece("\"'\"");
    } else if (c == '\\' && runEnds) {
      endRun();
      piece("\"\\\\\"");
    } else if (c == '[' && endsWithAliasKeyword(std::string_view(text).substr(0, i))) {
      endRun();
      piece("\"[\"");
    } else {
      run += c;
    }
  }
  endRun();
  return out.empty() ? "''" : out;
}

std::string parameterWord(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '\t')
      out += "\\_";
    else if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

RTC::Properties inputConfig(const PlotOptions& options, const InputShape& shape,
                            const std::string& module_dir) {
  const viewer::Family& family = *viewer::familyOf(kInputKind);
  const std::string kurvana = viewer::kTypeName;
  RTC::Properties c;
  setCommon(c, options, module_dir);
  c.setProperty("manager.modules.preload", kurvana + ".so, " + kLineSource + ".so");
  c.setProperty("manager.components.precreate", kurvana + ", " + kLineSource);
  c.setProperty("manager.components.preconnect",
                kLineSourceInstance + "." + lineSourcePort(family) + ":" + kPlotterInstance + "." +
                    viewerPort(family, 0));
  c.setProperty("manager.components.preactivation", kPlotterInstance + ", " + kLineSourceInstance);
  setKurvana(c, family.countParameter, "1");
  setHistory(c, options, 1);
  const std::string firstName = shape.names.empty() ? std::string() : shape.names[0];
  const std::string xLabel = xLabelOf(options, firstName);
  setKurvana(c, viewer::kPeriodicExecCommand,
             parameterWord(periodicCommand(
                 options, xLabel,
                 shapedPlot(options,
                            plotCommand(options, inputCurves(options, shape, inputFile()), xLabel),
                            shape.namesFile))));
  c.setProperty(kLineSourceConf + "file", shape.feed);
  c.setProperty(kLineSourceConf + "family", family.keyword);
  // Every line that came in since the last cycle is sent, each as its own sample.
  c.setProperty(kLineSourceConf + "lines_per_cycle", "0");
  c.setProperty(std::string("example.") + kLineSource + ".exec_cx.periodic.rate", kLineSourceRate);
  return c;
}

RTC::Properties portsConfig(const PlotOptions& options, const std::vector<PeerPort>& ports,
                            const std::string& module_dir) {
  RTC::Properties c;
  setCommon(c, options, module_dir);
  const std::string kurvana = viewer::kTypeName;
  c.setProperty("manager.modules.preload", kurvana + ".so");
  c.setProperty("manager.components.precreate", kurvana);
  c.setProperty("manager.components.preactivation", kPlotterInstance);
  // Served on the network for the peers to push to, but named nowhere: the system's naming
  // service keeps only what its own hosts put there.
  c.setProperty("corba.endpoints", options.endpoint.empty() ? "127.0.0.1" : options.endpoint);

  // Ports are numbered within their family, in the order given.
  std::size_t perFamily[std::size(viewer::kFamilies)] = {};
  for (std::size_t k = 0; k < ports.size(); ++k) {
    const viewer::Family& f = *ports[k].family;
    std::size_t& index = perFamily[&f - viewer::kFamilies];
    const std::string link = kLinkPrefix + std::to_string(k);
    c.setProperty(link + ".from", ports[k].path);
    c.setProperty(link + ".to", viewerPort(f, index));
    ++index;
  }
  for (const viewer::Family& f : viewer::kFamilies) {
    const std::size_t count = perFamily[&f - viewer::kFamilies];
    if (count > 0) setKurvana(c, f.countParameter, std::to_string(count));
  }
  setHistory(c, options, ports.size());
  // With --x first each port has its own x: no one label fits them all.
  const std::string xLabel = xLabelOf(options, "");
  setKurvana(c, viewer::kPeriodicExecCommand,
             parameterWord(periodicCommand(
                 options, xLabel, plotCommand(options, portsCurves(options, ports), xLabel))));
  return c;
}

std::vector<PeerLink> peerLinks(const RTC::Properties& config) {
  std::vector<PeerLink> links;
  for (std::size_t k = 0;; ++k) {
    const std::string link = kLinkPrefix + std::to_string(k);
    if (!config.hasKey(link + ".from")) return links;
    links.push_back(PeerLink{config.getProperty(link + ".from"), config.getProperty(link + ".to")});
  }
}

}  // namespace cli
}  // namespace kurvana
