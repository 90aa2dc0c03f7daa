// PlotLayout.cpp: axes, labels, per-curve decorations and panes of `kurvana plot`.
#include "PlotLayout.h"

#include <cstdlib>
#include <cstring>

#include "PlotConfig.h"

namespace kurvana {
namespace cli {
namespace {

// gnuplotString() in parentheses when it is a concatenation, for places that take one word.
std::string textWord(const std::string& text) {
  const std::string expression = gnuplotString(text);
  const bool joined =
      expression.find("'.") != std::string::npos || expression.find("\".") != std::string::npos;
  return joined ? "(" + expression + ")" : expression;
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool endsWith(const std::string& text, const char* end) {
  const std::size_t n = std::strlen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// The curve `name` gives: a name of its own first, then a number. -1 for none.
int findCurve(const std::vector<Curve>& curves, const std::string& name) {
  for (std::size_t level = 0; level < 2; ++level) {
    for (std::size_t k = 0; k < curves.size(); ++k) {
      const std::vector<std::string>& names = curves[k].names;
      if (level < names.size() && names[level] == name) return static_cast<int>(k);
    }
  }
  return -1;
}

bool checkOne(const char* option, const std::string& name, const std::vector<Curve>& curves,
              std::string& error) {
  if (findCurve(curves, name) >= 0) return true;
  std::string known;
  for (const Curve& c : curves) {
    if (!known.empty()) known += ", ";
    known += c.names.empty() ? "?" : c.names[0];
  }
  error = std::string(option) + ": no curve '" + name + "' (the curves: " + known +
          "; a header name, a port path or a number from 1)";
  return false;
}

// The last value given for curve `k` in `pairs`, or null.
const std::string* valueFor(const std::vector<std::pair<std::string, std::string>>& pairs,
                            const std::vector<Curve>& curves, std::size_t k) {
  const std::string* found = nullptr;
  for (const auto& p : pairs)
    if (findCurve(curves, p.first) == static_cast<int>(k)) found = &p.second;
  return found;
}

bool named(const std::vector<std::string>& list, const std::vector<Curve>& curves, std::size_t k) {
  for (const std::string& name : list)
    if (findCurve(curves, name) == static_cast<int>(k)) return true;
  return false;
}

bool onY2(const PlotOptions& o, const std::vector<Curve>& curves, std::size_t k) {
  for (const std::string& name : o.y2)
    if (findCurve(curves, name) == static_cast<int>(k)) return true;
  return false;
}

const char* styleWord(Style style) {
  switch (style) {
    case Style::Points:
      return "points";
    case Style::Circles:
      return "circles";
    case Style::Lines:
      break;
  }
  return "lines";
}

std::string legendTitle(const Curve& c, const std::string& legend) {
  if (c.iterationFrom == 0) return textWord(legend);
  // One legend entry per port, however wide its samples: an empty title is none.
  const std::string first = std::to_string(c.iterationFrom);
  return "(i==" + first + "?" + gnuplotString(legend) + ":'')";
}

// One curve's clause; `same_file` when the clause before it in the same plot reads its file.
std::string clause(const PlotOptions& o, const std::vector<Curve>& curves, std::size_t k,
                   bool same_file) {
  const Curve& c = curves[k];
  const bool histogram = named(o.histograms, curves, k);
  std::string spec = c.spec;
  if (histogram) {
    // Each value counted in the bin it falls into, drawn at the bin's middle.
    const std::string& w = o.binwidth;
    spec = " using (" + w + "*floor(column(" + c.column + ")/" + w + ")+" + w +
           "/2.0):(1) smooth frequency";
  }
  std::string out = c.prefix + (same_file ? std::string("''") : c.file) + spec + " title ";
  const std::string* legend = valueFor(o.legends, curves, k);
  out += legend != nullptr ? legendTitle(c, *legend) : c.title;
  if (onY2(o, curves, k)) out += " axes x1y2";
  const std::string* style = valueFor(o.styles, curves, k);
  if (style == nullptr && !o.styleAll.empty()) style = &o.styleAll;
  if (!o.with.empty() || style != nullptr || histogram) {
    out += " with " + (!o.with.empty() ? o.with
                       : histogram     ? std::string("boxes")
                                       : std::string(styleWord(o.style)));
    if (style != nullptr && !style->empty()) out += " " + *style;
  }
  // Each pane's plot would start the line types anew: a curve keeps its own across panes.
  if (!o.panes.empty()) out += " lt " + std::to_string(k + 1);
  return out;
}

std::string plotOf(const PlotOptions& o, const std::vector<Curve>& curves,
                   const std::vector<std::size_t>& members) {
  std::string out = "plot ";
  for (std::size_t m = 0; m < members.size(); ++m) {
    const std::size_t k = members[m];
    const bool same = m > 0 && curves[members[m - 1]].file == curves[k].file &&
                      curves[k].prefix.empty() && curves[members[m - 1]].prefix.empty();
    if (m > 0) out += ", ";
    out += clause(o, curves, k, same);
  }
  return out;
}

// The second y axis's tics where a plot has curves on it (and y's own tics on the left alone,
// or none when every curve is on y2: an axis without data would be warned about at every
// frame), none where it has not.
std::string y2Tics(const PlotOptions& o, const std::vector<Curve>& curves,
                   const std::vector<std::size_t>& members) {
  std::size_t onSecond = 0;
  for (std::size_t k : members)
    if (onY2(o, curves, k)) ++onSecond;
  if (onSecond == 0) return "set ytics mirror;unset y2tics;";
  return onSecond == members.size() ? "unset ytics;set y2tics;" : "set ytics nomirror;set y2tics;";
}

}  // namespace

bool checkCurveNames(const PlotOptions& o, const std::vector<Curve>& curves, std::string& error) {
  for (const std::string& name : o.y2)
    if (!checkOne("--y2", name, curves, error)) return false;
  for (const auto& p : o.legends)
    if (!checkOne("--legend", p.first, curves, error)) return false;
  for (const auto& p : o.styles)
    if (!checkOne("--style", p.first, curves, error)) return false;
  for (const std::string& name : o.histograms)
    if (!checkOne("--histogram", name, curves, error)) return false;
  for (const std::vector<std::string>& pane : o.panes)
    for (const std::string& name : pane)
      if (!checkOne("--pane", name, curves, error)) return false;
  return true;
}

std::string xLabelCommand(const std::string& x_label) {
  return "set xlabel " + gnuplotString(x_label) + " noenhanced";
}

bool titleOnPanes(const PlotOptions& o) {
  return !o.panes.empty();
}

std::string plotCommand(const PlotOptions& o, const std::vector<Curve>& curves,
                        const std::string& x_label) {
  std::vector<std::size_t> all;
  for (std::size_t k = 0; k < curves.size(); ++k) all.push_back(k);
  const bool y2 = !o.y2.empty();
  if (o.panes.empty()) return (y2 ? y2Tics(o, curves, all) : "") + plotOf(o, curves, all);

  std::vector<std::vector<std::size_t>> panes;
  std::vector<bool> placed(curves.size(), false);
  for (const std::vector<std::string>& names : o.panes) {
    panes.emplace_back();
    for (const std::string& name : names) {
      const int k = findCurve(curves, name);
      if (k < 0) continue;
      panes.back().push_back(static_cast<std::size_t>(k));
      placed[static_cast<std::size_t>(k)] = true;
    }
    if (panes.back().empty()) panes.pop_back();
  }
  std::vector<std::size_t> rest;
  for (std::size_t k = 0; k < curves.size(); ++k)
    if (!placed[k]) rest.push_back(k);
  if (!rest.empty()) panes.push_back(rest);

  // The x label once, under the bottom pane; each frame sets it anew, since the panes above
  // unset it.
  // Fixed margins line the panes' axes up, whatever the width of their tic labels.
  std::string out = std::string("set lmargin 10;") + (y2 ? "set rmargin 10;" : "") +
                    "set multiplot layout " + std::to_string(panes.size()) + ",1";
  if (!o.title.empty()) out += " title " + textWord(o.title) + " noenhanced";
  out += ";";
  for (std::size_t p = 0; p < panes.size(); ++p) {
    const bool last = p + 1 == panes.size();
    if (p == 0 && panes.size() > 1) out += "unset xlabel;";
    if (last && panes.size() > 1 && !x_label.empty()) out += xLabelCommand(x_label) + ";";
    if (y2) out += y2Tics(o, curves, panes[p]);
    out += plotOf(o, curves, panes[p]) + ";";
  }
  return out + "unset multiplot";
}

const char* outputTerminal(const std::string& file) {
  const std::string name = lower(file);
  if (endsWith(name, ".png") && name.size() > 4) return "pngcairo";
  if (endsWith(name, ".svg") && name.size() > 4) return "svg";
  if (endsWith(name, ".pdf") && name.size() > 4) return "pdfcairo";
  return nullptr;
}

std::string terminalCommand(const PlotOptions& o) {
  // Without noraise the window would jump to the front at every redraw.
  const char* terminal = !o.output.empty() ? outputTerminal(o.output)
                         : !o.png.empty()  ? "pngcairo"
                                           : nullptr;
  std::string out =
      terminal == nullptr ? "set terminal x11 noraise" : std::string("set terminal ") + terminal;
  if (o.size.empty()) return out;
  if (terminal != nullptr && std::strcmp(terminal, "pdfcairo") == 0) {
    const std::size_t comma = o.size.find(',');
    const auto inches = [](const std::string& pixels) {
      std::string text = std::to_string(std::atoi(pixels.c_str()) / 96.0);
      return text.substr(0, text.find('.') + 3) + "in";
    };
    return out + " size " + inches(o.size.substr(0, comma)) + "," +
           inches(o.size.substr(comma + 1));
  }
  return out + " size " + o.size;
}

std::vector<std::string> layoutSetup(const PlotOptions& o) {
  std::vector<std::string> setup;
  if (!o.ylabel.empty()) setup.push_back("set ylabel " + gnuplotString(o.ylabel) + " noenhanced");
  if (!o.y2label.empty())
    setup.push_back("set y2label " + gnuplotString(o.y2label) + " noenhanced");
  if (!o.xrange.empty()) setup.push_back("set xrange [" + o.xrange + "]");
  if (!o.y2range.empty()) setup.push_back("set y2range [" + o.y2range + "]");
  if (o.square) setup.push_back("set size square");
  for (const std::string& setting : o.unsets) setup.push_back("unset " + setting);
  return setup;
}

}  // namespace cli
}  // namespace kurvana
