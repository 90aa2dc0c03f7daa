// input_shapes_test.cpp: lines of time stamps and named values rewritten into numbers, the
// plot commands of the input shapes, the option sets of shapes, recording and replay, and
// what a recording holds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <kurvana/driver/configuration_manip.h>
#include <kurvana/test/files.h>

#include "InputShapes.h"
#include "OneShot.h"
#include "PlotConfig.h"
#include "PlotOptions.h"
#include "plot_args.h"
#include "Recording.h"

using namespace kurvana::cli;

namespace {

using plot_args::parse;
using plot_args::parsed;

// The live periodic command, as gnuplot will get it.
std::string liveCommand(const PlotOptions& options, const InputShape& shape) {
  // The third argument is the module folder. It ends up in manager.modules.load_path and plays no
  // part in the command read below.
  const RTC::Properties config = inputConfig(options, shape, "/lib");
  std::string word = config.getProperty("generic.Kurvana.conf.default.gpPeriodicExecCommand");
  // The conversion rewrites word in place and answers 0 on success, so what is returned is the
  // text after the escapes are resolved. A failure is only recorded here: the caller still gets
  // the word and goes on comparing.
  EXPECT_EQ(convert_escape_seq(word), 0);
  return word;
}

// Each row is parsed by itself. The row with +02:30 shows the offset being taken off: 12:30 there
// is 10:00 UTC, the same second as the row with Z, and a stamp without a zone is read as UTC too.
// A given format replaces the built-in forms, so an ISO stamp is refused under %d/%m/%Y, and the
// whole text must be used up, so a trailing x is refused. A fraction may still follow the seconds
// of a format.
TEST(InputShapes, TimeStampsAreRecognisedByThemselves) {
  struct Case {
    const char* text;
    const char* format;
    bool ok;
    // Compared only where ok is true; the 0 in the refused rows is a filler.
    double seconds;
  };
  // 2026-12-21T10:00:00Z is 1797847200.
  const std::vector<Case> cases = {
      {"2026-12-21T10:00:00.25", "", true, 1797847200.25},
      {"2026-12-21T10:00:00Z", "", true, 1797847200},
      {"2026-12-21T12:30:00+02:30", "", true, 1797847200},
      {"2026-12-21T10:00", "", true, 1797847200},
      {"1970-01-01T00:00:00", "", true, 0},
      {"2000-02-29T00:00:00", "", true, 951782400},  // a leap day
      {"1797847200.5", "", true, 1797847200.5},      // seconds since the epoch
      {"2026-13-21T10:00:00", "", false, 0},
      {"2026-12-21 10:00:00", "", false, 0},
      {"2026-12-21T10:00:00+2", "", false, 0},
      {"10:00:00", "", false, 0},
      {"nan", "", false, 0},
      {"21/12/2026-10:00:00", "%d/%m/%Y-%H:%M:%S", true, 1797847200},
      {"21/12/2026 10:00:00.5", "%d/%m/%Y %H:%M:%S", true, 1797847200.5},
      {"2026-12-21T10:00:00", "%d/%m/%Y-%H:%M:%S", false, 0},
      {"21/12/2026-10:00:00x", "%d/%m/%Y-%H:%M:%S", false, 0},
  };
  for (const Case& c : cases) {
    // Starts at a value no row expects. From 0, the row for the epoch itself would pass even if
    // the parser wrote nothing.
    double seconds = -1;
    EXPECT_EQ(parseTimeStamp(c.text, c.format, seconds), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.text;
    }
  }
  // Counts the blank-separated fields a stamp takes up, so that the shaper knows how many words of
  // a line belong to it before the values start. Here the date is one and the time of day the
  // other.
  EXPECT_EQ(stampFields("%d/%m/%Y %H:%M"), 2u);
  EXPECT_EQ(stampFields("%s"), 1u);
}

TEST(InputShapes, LinesBecomeNumbers) {
  // One row is a whole stream: lines and out run in parallel, and a later line depends on the
  // earlier ones.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> lines;
    std::vector<std::string> out;  // "!" + error, "=" for a line handed on as it is
    // Columns after the last line, in order of first appearance, with x in front when the line
    // starts with it. An empty list means the names are not checked.
    std::vector<std::string> names;
  };
  // In the first row "temp 22" gives "22 0.2", because rain keeps its last value, and "wind 3,temp
  // 23" adds a third column at the end, so that temp and rain stay where they were. With
  // --maxcurves 1 the name a takes the only place, and "b 3 a 4" comes out as "4".
  const std::vector<Case> cases = {
      {"named values: a curve per name as it appears, the last value held",
       {"plot", "-", "--dataid"},
       {"temp 21.5 rain 0.2", "# a comment", "temp 22", "wind 3,temp 23", "rain x", "temp"},
       {"21.5 0.2", "=", "22 0.2", "23 0.2 3", "!'x', the value of rain, is not a number",
        "!'temp' is a name without a value (--dataid: NAME VALUE ...)"},
       {"temp", "rain", "wind"}},
      {"the cap on curves: further names left out",
       {"plot", "-", "--dataid", "--maxcurves", "1"},
       {"a 1 b 2", "b 3 a 4"},
       {"1", "4"},
       {"a"}},
      {"x first, then named values",
       {"plot", "-", "--dataid", "--x", "first"},
       {"0.5 a 1", "0.75 b 2"},
       {"0.5 1", "0.75 1 2"},
       {"x", "a", "b"}},
      {"time stamps as seconds since the epoch",
       {"plot", "-", "--x", "time"},
       {"2026-12-21T10:00:00.25 1,2", "yesterday 1", ""},
       {"1797847200.250000 1 2",
        "!'yesterday' is not a time stamp (ISO 8601 such as 2026-12-21T10:00:00.25, or seconds "
        "since the epoch)",
        "="},
       {}},
      {"a stamp of two fields",
       {"plot", "-", "--x", "time", "--timefmt", "%d/%m/%Y %H:%M"},
       {"21/12/2026 10:00 7", "21/12/2026"},
       {"1797847200.000000 7", "!no time stamp"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One shaper serves all lines of a row, since it carries the names seen and the values held
    // from line to line. A new one for each line would forget both.
    LineShaper shaper(parsed(c.args));
    ASSERT_TRUE(shaper.active());
    for (std::size_t k = 0; k < c.lines.size(); ++k) {
      std::string out, error, warning;
      const LineShaper::Result r = shaper.shape(c.lines[k], out, error, warning);
      // The three results are folded into one string, so that a single comparison checks the kind
      // of result and its text together.
      const std::string got = r == LineShaper::Result::Same        ? "="
                              : r == LineShaper::Result::Malformed ? "!" + error
                                                                   : out;
      EXPECT_EQ(got, c.out[k]) << c.lines[k];
    }
    if (!c.names.empty()) {
      EXPECT_EQ(shaper.names(), c.names);
    }
  }
  // Without named values or time stamps there is nothing to rewrite, and the shaper says so.
  EXPECT_FALSE(LineShaper(parsed({"plot", "-"})).active());
}

TEST(InputShapes, ShapesGiveTheirPlotCommands) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> names;
    // Already a gnuplot string, quotes included, as it is placed straight after load.
    std::string namesFile;
    std::string plot;   // the live plot command, after the setup
    std::string setup;  // found in the setup
  };
  // Column 1 is the arrival time, so the input's own columns start at 2. With error bars each
  // curve takes two: a and da are 3 and 4, b and db are 5 and 6, and --legend 2 means the second
  // curve, b, not the second column. For --dataid the loop starts after the columns already named:
  // with temp and rain in 2 and 3 it begins at 4, and a third name in kurvana_names makes it end
  // at 1+3=4, titled by word 4-1=3.
  const std::vector<Case> cases = {
      {"time stamps on x, drawn as times",
       {"plot", "-", "--x", "time"},
       {"when", "temp"},
       "",
       "plot 'double[0]' using 2:3 title 'temp'",
       "set xlabel 'when' noenhanced;set xdata time;set timefmt '%s';set format x '%H:%M:%S';"
       "set xtics rotate by 45 right"},
      {"error bars: a value and its error a curve",
       {"plot", "-", "--x", "first", "--errorbars", "--legend", "2", "B"},
       {"x", "a", "da", "b", "db"},
       "",
       "plot 'double[0]' using 2:3:4 title 'a', '' using 2:5:6 title 'B'",
       "set style data yerrorlines"},
      {"error bars as points",
       {"plot", "-", "--errorbars", "--points"},
       {"1", "2"},
       "",
       "plot 'double[0]' using 1:2:3 title '1'",
       "set style data yerrorbars"},
      {"3D: x and y, then a z curve per column",
       {"plot", "-", "--3d"},
       {"x", "y", "z", "w"},
       "",
       "splot 'double[0]' using 2:3:4 title 'z', '' using 2:3:5 title 'w'",
       "set xlabel 'x' noenhanced"},
      {"named values: the first line's names, then the names still to come",
       {"plot", "-", "--dataid", "--y2", "rain"},
       {"temp", "rain"},
       "'kurvana-names1'",
       "load 'kurvana-names1';set ytics nomirror;set y2tics;plot 'double[0]' using 1:2 title "
       "'temp', '' using 1:3 title 'rain' axes x1y2, for [i=4:1+words(kurvana_names)] "
       "'double[0]' using 1:i title word(kurvana_names,i-1)",
       ""},
      {"named values with x first: the names count from the column after x",
       {"plot", "-", "--dataid", "--x", "first"},
       {"x", "a"},
       "'n'",
       "load 'n';plot 'double[0]' using 2:3 title 'a', for [i=4:2+words(kurvana_names)] "
       "'double[0]' using 2:i title word(kurvana_names,i-2)",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PlotOptions options = parsed(c.args);
    InputShape shape{"/dev/fd/7", "standard input", c.names, c.namesFile};
    std::string error;
    // Curve names given in options are checked against the curves of the input before a command is
    // built from them; a row that fails here stops the test.
    ASSERT_TRUE(checkCurveNames(options, inputCurves(options, shape, inputFile()), error)) << error;
    const std::string command = liveCommand(options, shape);
    // The first "};" closes the block that gnuplot runs once. What follows is the part repeated at
    // each redraw, and it must match in full, while the setup is only searched for the piece of
    // interest.
    const std::size_t end = command.find("};");
    ASSERT_NE(end, std::string::npos) << command;
    EXPECT_EQ(command.substr(end + 2), c.plot);
    EXPECT_NE(command.substr(0, end).find(c.setup), std::string::npos) << command;
  }
  // Names are joined by blanks, as gnuplot's words() and word() split them. The quote in it's
  // cannot stand inside a single-quoted string, so it is joined on as a double-quoted piece.
  EXPECT_EQ(namesFileText({"temp", "it's"}), "kurvana_names='temp it'.\"'\".'s'\n");
}

// A one-shot run draws after the input has ended, when all the names are known. So each curve is
// written out with its column, 2 to 4 after the time, and no names file has to be loaded.
TEST(InputShapes, OneShotNamesEveryCurveOfNamedValues) {
  const PlotOptions options = parsed({"plot", "-", "--dataid", "--dump"});
  const InputShape shape{"", "standard input", {"a", "b", "c"}, ""};
  const std::string script = oneShotScript(options, shape, {{0.0, {1, 2, 3}}}, "");
  EXPECT_NE(script.find("plot $kurvana using 1:2 title 'a', '' using 1:3 title 'b', '' using 1:4 "
                        "title 'c'\n"),
            std::string::npos)
      << script;
  EXPECT_EQ(script.find("load"), std::string::npos) << script;
}

TEST(InputShapes, BadShapesAndRecordingsSayWhatIsWrong) {
  const std::string port = "/localhost/h.host_cxt/Sine0.rtc:out";
  // Pairs of a command line and the exact message it must give. Most rows hold two options that
  // contradict each other, or one that lacks the option it depends on.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"plot", "-", "--dataid", "--3d"}, "--dataid and --3d do not go together"},
      {{"plot", "-", "--errorbars", "--3d"}, "--3d and --errorbars do not go together"},
      {{"plot", "-", "--dataid", "--snapshot"},
       "--dataid and --snapshot do not go together: a snapshot is one line"},
      {{"plot", "-", "--maxcurves", "3"},
       "--maxcurves caps the curves of --dataid, which is not given"},
      {{"plot", "-", "--dataid", "--maxcurves", "0"},
       "--maxcurves takes the most curves --dataid makes, 1 to 9999, not '0'"},
      {{"plot", "-", "--dataid", "--maxcurves", "-1"},
       "--maxcurves takes the most curves --dataid makes, 1 to 9999, not '-1'"},
      {{"plot", "-", "--timefmt", "%s"},
       "--timefmt reads the time stamps of --x time, which is not given"},
      {{"plot", "-", "--x", "time", "--timefmt", "dd/mm"},
       "--timefmt takes a strptime() form such as '%d/%m/%Y-%H:%M:%S', not 'dd/mm'"},
      {{"plot", "-", "--3d", "--x", "first"},
       "--3d takes x, y and z from each line: --x, --y2, --pane and --histogram do not go with it"},
      {{"plot", "-", "--monotonic"},
       "--monotonic watches x for a jump back: it needs --x first or --x time"},
      {{"plot", "rec.csv", "--replay", "0"},
       "--replay takes a speed above 0 (2: twice the recorded pace), not '0'"},
      {{"plot", port, "--replay"},
       "--replay plays a recording back (a file made by --record), not ports"},
      {{"plot", "rec.csv", "--replay", "--dataid"},
       "--replay plays a recording's numbers: its --dataid names were applied when it was "
       "recorded"},
      {{"plot", "rec.csv", "--replay", "--output", "p.png"},
       "--output and --replay do not go together (a one-shot run draws at once)"},
      {{"plot", "-", "--record", "r.csv", "--dump"},
       "--dump and --record do not go together (a one-shot run draws at once)"},
      {{"plot", "r.csv", "--record", "r.csv"}, "--record r.csv would overwrite the input it plots"},
      {{"plot", "-", "--record"}, "option --record needs a value"},
  };
  for (const auto& c : cases) {
    std::string joined;
    // Only for the failure message, to tell which command line went wrong.
    for (const std::string& a : c.first) joined += a + " ";
    PlotOptions options;
    std::string error;
    EXPECT_FALSE(parse(c.first, options, error)) << joined;
    EXPECT_EQ(error, c.second) << joined;
  }
  // A speed is taken only when it is a number: the source may follow --replay.
  EXPECT_EQ(parsed({"plot", "--replay", "rec.csv"}).replay, 1.0);
  // Here the word after --replay is a number and is taken as the speed, which leaves rec.csv as
  // the source.
  EXPECT_EQ(parsed({"plot", "--replay", "2.5", "rec.csv"}).replay, 2.5);
  EXPECT_EQ(parsed({"plot", "rec.csv", "--replay"}).sources, std::vector<std::string>{"rec.csv"});
  EXPECT_EQ(parsed({"plot", "-", "--x", "arrival"}).x, XAxis::Time);
}

TEST(Recording, HoldsEverySampleUnderItsNamesAndReadsBack) {
  kurvana::test::TempDir dir;
  const std::string path = dir.file("rec.csv");
  std::string error;
  {
    // The header starts with two names; the third arrives only with close(). The inner block ends
    // the recording's life before the file is read.
    std::unique_ptr<Recording> r = Recording::create(path, {"a", "b"}, error);
    ASSERT_TRUE(r) << error;
    // The time goes first with six decimals, then the values joined by single commas: "3,4  5"
    // becomes 3,4,5.
    r->add(1797847200.25, "1 2");
    r->add(1797847200.5, "3,4  5");
    // Curves that came later (--dataid) are named in the header when it closes.
    r->close({"a", "b", "c"});
  }
  // The first row keeps its two values under a header of three names: rows already written are not
  // filled up.
  EXPECT_EQ(kurvana::test::readFile(path),
            "time,a,b,c\n1797847200.250000,1,2\n1797847200.500000,3,4,5\n");

  double t = 0;
  std::string values;
  // The line is cut at its first comma, and the rest comes back unsplit.
  ASSERT_TRUE(splitRecorded("1797847200.500000,3,4", t, values));
  EXPECT_DOUBLE_EQ(t, 1797847200.5);
  EXPECT_EQ(values, "3,4");
  // The header line is told from a sample by its first field, which is not a number.
  EXPECT_FALSE(splitRecorded("time,a,b", t, values));

  // A folder that does not exist gives a null pointer and a message in error, not an exception.
  EXPECT_FALSE(Recording::create(dir.file("no/such/folder.csv"), {"a"}, error));
  EXPECT_NE(error.find("cannot create the recording"), std::string::npos) << error;
}

TEST(Recording, ReplayIsDueAtTheRecordedPaceTimesTheSpeed) {
  ReplayClock clock(2.0);
  EXPECT_EQ(clock.waitFor(100.0), 0);   // the first sample starts the clock
  const int ms = clock.waitFor(110.0);  // 10 s recorded: 5 s at twice the pace
  // The wait is measured from the real moment of the first call, so it shrinks by the time spent
  // between the two calls. The test allows 100 ms for that; a full 5000 is right when no time has
  // passed.
  EXPECT_GT(ms, 4900);
  EXPECT_LE(ms, 5000);
  // (99-100)/2 is half a second in the past, and the answer is 0, not a negative wait.
  EXPECT_EQ(clock.waitFor(99.0), 0);  // a time before the first is due at once
}

}  // namespace
