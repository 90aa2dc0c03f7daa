// InputShapes.cpp: time stamps, named values, and the curves of error bars and 3D plots.
#include "InputShapes.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <kurvana/ascii.h>

#include "PlotConfig.h"

namespace kurvana {
namespace cli {

// Turns input lines with time stamps or named values into plain columns of numbers, and builds the
// gnuplot text that draws those columns. LineShaper::shape() fills one column per name from values
// it holds between calls, so lines must pass through one shaper in input order. shapedCurves(),
// shapeSetup() and shapedPlot() describe the columns to gnuplot. The variable declared here joins
// both sides: namesFileText() assigns the names to it and the loop from shapedCurves() reads them
// back, so a name met after the start gets its curve too.
const char kNamesVariable[] = "kurvana_names";

namespace {

// Digits only, exactly `n` of them, at `at`.
bool digitsAt(const std::string& text, std::size_t at, std::size_t n, int& value) {
  // Checked before the loop, so callers may ask beyond the end of a short text and simply get
  // false.
  if (at + n > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (!isAsciiDigit(text[i])) return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian), without the time zone of the
// machine: timegm() is not standard.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  // Counts years from March, so that a leap day is the last day of its year and the month lengths
  // follow one formula. 1970-01-01 becomes year 1969, era 4, year 369 of the era, day 306 of the
  // year: 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Rounds towards minus infinity, where plain division would round towards zero; this keeps yoe
  // within 0 to 399 for negative years as well.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// ".25" after the seconds: the fraction; `at` moves past it.
bool fraction(const std::string& text, std::size_t& at, double& value) {
  value = 0.0;
  // No fraction is a success with value 0 and `at` unmoved; a point or comma without a digit after
  // it is a failure.
  if (at >= text.size() || (text[at] != '.' && text[at] != ',')) return true;
  std::size_t end = at + 1;
  while (end < text.size() && isAsciiDigit(text[end])) ++end;
  if (end == at + 1) return false;
  value = std::strtod(("0." + text.substr(at + 1, end - at - 1)).c_str(), nullptr);
  at = end;
  return true;
}

// YYYY-MM-DDTHH:MM[:SS[.fff]][Z|+hh:mm|-hh:mm]
bool parseIso(const std::string& t, double& seconds) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The checks rely on their order: 16 is the length of YYYY-MM-DDTHH:MM, and the size is tested
  // before any separator is indexed.
  if (!digitsAt(t, 0, 4, year) || t.size() < 16 || t[4] != '-' || !digitsAt(t, 5, 2, month) ||
      t[7] != '-' || !digitsAt(t, 8, 2, day) || t[10] != 'T' || !digitsAt(t, 11, 2, hour) ||
      t[13] != ':' || !digitsAt(t, 14, 2, minute))
    return false;
  std::size_t at = 16;
  double part = 0.0;
  if (at < t.size() && t[at] == ':') {
    if (!digitsAt(t, at + 1, 2, second)) return false;
    at += 3;
    if (!fraction(t, at, part)) return false;
  }
  int offset = 0;  // minutes east of UTC
  if (at < t.size() && t[at] == 'Z') {
    ++at;
  } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    int oh = 0, om = 0;
    if (!digitsAt(t, at + 1, 2, oh) || at + 3 >= t.size() || t[at + 3] != ':' ||
        !digitsAt(t, at + 4, 2, om) || oh > 23 || om > 59)
      return false;
    // Minutes to take off again below: 12:00+02:00 gives 120, so 7200 seconds are subtracted and
    // the result is 10:00 UTC.
    offset = (t[at] == '+' ? 1 : -1) * (oh * 60 + om);
    at += 6;
  }
  // Text left over after the zone refuses the stamp. Hour 24 and second 60 are let through and
  // carry over in the sum: 24:00 is midnight of the next day.
  if (at != t.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 ||
      minute > 59 || second > 60)
    return false;
  const long long days =
      daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // Whole seconds are summed as integers and the fraction is added last. `seconds` is written only
  // on success, so parseTimeStamp() can try another reading after a failure.
  seconds =
      static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second - offset * 60) + part;
  return true;
}

bool parseFormatted(const std::string& text, const std::string& format, double& seconds) {
  std::tm tm{};
  const char* end = ::strptime(text.c_str(), format.c_str(), &tm);
  if (end == nullptr) return false;
  std::size_t at = static_cast<std::size_t>(end - text.c_str());
  double part = 0.0;
  // strptime() stops where the format ends, so a fraction may follow that point, but nothing else
  // may.
  if (!fraction(text, at, part) || at != text.size()) return false;
  // tm counts years from 1900 and months from 0, hence the additions.
  const long long days = daysFromCivil(tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1),
                                       static_cast<unsigned>(tm.tm_mday));
  seconds =
      static_cast<double>(days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) + part;
  return true;
}

// The fields of a line: separated by blanks and/or commas, as LineSource separates numbers.
void splitFields(const std::string& line, std::vector<std::string>& fields) {
  // The caller's vector is reused from line to line. Runs of separators count as one, so "1,,2"
  // gives two fields and no field is ever empty.
  fields.clear();
  std::string field;
  for (char c : line) {
    if (inAsciiSet(c, kAsciiLineBlanks) || c == ',') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (!field.empty()) fields.push_back(field);
}

std::string secondsText(double seconds) {
  char text[40];
  std::snprintf(text, sizeof text, "%.6f", seconds);
  return text;
}

}  // namespace

// A given format is the only one accepted. Without one, ISO 8601 is tried first, then a plain
// number taken as seconds.
bool parseTimeStamp(const std::string& text, const std::string& format, double& seconds) {
  if (!format.empty()) return parseFormatted(text, format, seconds);
  return parseIso(text, seconds) || readNumber(text, seconds);
}

// Says how many fields of a split line shape() must join again to get the stamp: "%Y-%m-%d
// %H:%M:%S" has one run of blanks, so 2. An empty format gives 1.
std::size_t stampFields(const std::string& format) {
  std::size_t n = 1;
  bool inBlank = false;
  for (char c : format) {
    const bool blank = c == ' ' || c == '\t';
    if (blank && !inBlank) ++n;
    inBlank = blank;
  }
  return n;
}

LineShaper::LineShaper(const PlotOptions& o)
    : m_dataid(o.dataid),
      m_stamp(o.x == XAxis::Stamp),
      m_xFirst(o.x == XAxis::First || o.x == XAxis::Stamp),
      m_maxCurves(o.maxCurves),
      m_timefmt(o.timefmt) {
  // The x column takes a name here but no entry in m_held, so with an x column the names run one
  // ahead of the held values. InputFeed::writeNamesFile() drops this name again.
  if (m_dataid && m_xFirst) m_names.push_back(m_stamp ? "time" : "x");
}

// On Same the caller passes its own line on and `out` is not to be used; on Malformed `out` may
// already hold the stamp or x. `error` is set only for Malformed, while `warning` is cleared on
// each call.
LineShaper::Result LineShaper::shape(const std::string& line, std::string& out, std::string& error,
                                     std::string& warning) {
  warning.clear();
  if (!active()) return Result::Same;
  std::size_t first = 0;
  while (first < line.size() && inAsciiSet(line[first], kAsciiLineBlanks)) ++first;
  if (first == line.size() || line[first] == '#') return Result::Same;
  splitFields(line, m_fields);
  out.clear();
  std::size_t at = 0;
  if (m_stamp) {
    const std::size_t n = stampFields(m_timefmt);
    if (m_fields.size() < n) {
      error = "no time stamp";
      return Result::Malformed;
    }
    std::string stamp = m_fields[0];
    // Joined with single blanks, whatever blanks or commas stood between the fields in the line.
    for (std::size_t k = 1; k < n; ++k) stamp += " " + m_fields[k];
    double seconds = 0.0;
    if (!parseTimeStamp(stamp, m_timefmt, seconds)) {
      error = "'" + stamp + "' is not a time stamp (" +
              (m_timefmt.empty() ? std::string("ISO 8601 such as 2026-12-21T10:00:00.25, or "
                                               "seconds since the epoch")
                                 : "of the form " + m_timefmt) +
              ")";
      return Result::Malformed;
    }
    out = secondsText(seconds);
    at = n;
  } else if (m_dataid && m_xFirst) {
    // A line of commas alone gets this far, as it is neither blank nor a comment, yet has no
    // fields.
    if (m_fields.empty()) return Result::Same;
    out = m_fields[0];
    at = 1;
  }
  if (!m_dataid) {
    for (std::size_t k = at; k < m_fields.size(); ++k) out += " " + m_fields[k];
    return Result::Shaped;
  }
  // Names and values must pair up after the stamp or x: "10 temp 20 hum" leaves three fields after
  // x, so "hum" is reported.
  if ((m_fields.size() - at) % 2 != 0) {
    error = "'" + m_fields.back() + "' is a name without a value (--dataid: NAME VALUE ...)";
    return Result::Malformed;
  }
  if (m_fields.size() == at) {
    error = "no NAME VALUE pair (--dataid)";
    return Result::Malformed;
  }
  // Checked as a whole first, so that a malformed line changes no curve.
  for (std::size_t k = at; k < m_fields.size(); k += 2) {
    double unused = 0.0;
    if (!readNumber(m_fields[k + 1], unused)) {
      error = "'" + m_fields[k + 1] + "', the value of " + m_fields[k] + ", is not a number";
      return Result::Malformed;
    }
  }
  for (std::size_t k = at; k < m_fields.size(); k += 2) {
    auto found = m_columns.find(m_fields[k]);
    if (found == m_columns.end()) {
      if (m_held.size() >= m_maxCurves) {
        // Said once per shaper. Only the pair with the surplus name is dropped; known names on the
        // same line still get their new values.
        if (!m_toldCap) {
          warning = "'" + m_fields[k] + "' would be curve " + std::to_string(m_maxCurves + 1) +
                    ", over --maxcurves " + std::to_string(m_maxCurves) +
                    "; further names are left out";
        }
        m_toldCap = true;
        continue;
      }
      // The index is the size before the new entry is added. Columns are only ever appended, so a
      // name keeps its column for the whole run.
      found = m_columns.emplace(m_fields[k], m_held.size()).first;
      m_held.emplace_back();
      m_names.push_back(m_fields[k]);
    }
    // Keeps the value's text as written. When a name occurs twice on a line, the last value wins.
    m_held[found->second] = m_fields[k + 1];
  }
  // Writes every known curve, also those this line does not name: "temp 20 hum 50" followed by
  // "hum 55" gives "20 50", then "20 55".
  for (const std::string& v : m_held) out += (out.empty() ? "" : " ") + v;
  return Result::Shaped;
}

bool shapedCurvesNeeded(const PlotOptions& o) {
  return !o.history.empty() && (o.errorbars || o.threeD || o.dataid);
}

std::vector<Curve> shapedCurves(const PlotOptions& o, const InputShape& shape,
                                const std::string& file, int x_column, int first_column) {
  const std::string x = std::to_string(x_column);
  std::vector<Curve> curves;
  // Column c (0 the first) of the input is column c + 2 of the data file, after the time.
  const auto column = [&](std::size_t c) { return static_cast<int>(c) + 2; };
  // Turns a data file column back into an index into shape.names, so first_column must be at least
  // 2. With x in column 2 and first_column 3, the curves start at index 1, past the x name.
  const std::size_t from = static_cast<std::size_t>(first_column - 2);
  std::size_t number = 0;
  if (o.errorbars) {
    // Takes columns in pairs, a value and its error; a last value without an error column gets no
    // curve.
    for (std::size_t c = from; c + 1 < shape.names.size(); c += 2) {
      const std::string value = std::to_string(column(c));
      curves.push_back(Curve{{shape.names[c], std::to_string(++number)},
                             file,
                             "",
                             " using " + x + ":" + value + ":" + std::to_string(column(c + 1)),
                             gnuplotString(shape.names[c]),
                             value});
    }
    return curves;
  }
  if (o.threeD) {
    // x and y are the first two values; each further one is z of a curve.
    for (std::size_t c = 2; c < shape.names.size(); ++c) {
      const std::string z = std::to_string(column(c));
      curves.push_back(Curve{{shape.names[c], std::to_string(++number)},
                             file,
                             "",
                             " using 2:3:" + z,
                             gnuplotString(shape.names[c]),
                             z});
    }
    return curves;
  }
  // --dataid: the names the first line gave, and the names still to come.
  for (std::size_t c = from; c < shape.names.size(); ++c) {
    const std::string value = std::to_string(column(c));
    curves.push_back(Curve{{shape.names[c], std::to_string(++number)},
                           file,
                           "",
                           " using " + x + ":" + value,
                           gnuplotString(shape.names[c]),
                           value});
  }
  if (!shape.namesFile.empty()) {
    // Curve k (1 the first) of the names is in column first_column + k - 1.
    const int later = first_column + static_cast<int>(curves.size());
    // With first_column 3 and two curves known, the loop is [i=5:2+words(...)]. Two names end it
    // at 4, so it draws nothing; a third ends it at 5, and its title is word 5-2=3.
    const std::string base = std::to_string(first_column - 1);
    curves.push_back(
        Curve{{},
              file,
              "for [i=" + std::to_string(later) + ":" + base + "+words(" + kNamesVariable + ")] ",
              " using " + x + ":i",
              "word(" + std::string(kNamesVariable) + ",i-" + base + ")",
              "i"});
  }
  return curves;
}

std::vector<std::string> shapeSetup(const PlotOptions& o) {
  std::vector<std::string> setup;
  if (o.x == XAxis::Stamp && !o.history.empty()) {
    // The data file holds seconds since the epoch; gnuplot's times are UTC.
    setup.push_back("set xdata time");
    setup.push_back("set timefmt '%s'");
    setup.push_back("set format x '%H:%M:%S'");
    // Slanted: at 640 px, level labels of a few minutes' span run into each other.
    setup.push_back("set xtics rotate by 45 right");
  }
  // An explicit `with` takes precedence, so no default style is set then.
  if (o.errorbars && o.with.empty())
    setup.push_back(std::string("set style data ") +
                    (o.style == Style::Points ? "yerrorbars" : "yerrorlines"));
  return setup;
}

std::string shapedPlot(const PlotOptions& o, const std::string& plot,
                       const std::string& names_file) {
  std::string out = plot;
  // Must come before the load command is put in front, since the test looks for "plot " at the
  // very start.
  if (o.threeD && out.compare(0, 5, "plot ") == 0) out = "s" + out;
  // Loading ahead of the plot command refreshes the names each time this text is run. names_file
  // is inserted as it stands, so it must already be quoted for gnuplot.
  if (o.dataid && !names_file.empty()) out = "load " + names_file + ";" + out;
  return out;
}

std::string namesFileText(const std::vector<std::string>& names) {
  std::string words;
  // Blanks separate the names because gnuplot's word() and words() split there; names from
  // splitFields() contain none. An empty list assigns an empty string, which counts as zero words.
  for (const std::string& n : names) words += (words.empty() ? "" : " ") + n;
  return std::string(kNamesVariable) + "=" + gnuplotString(words) + "\n";
}

}  // namespace cli
}  // namespace kurvana
