// plot_config_test.cpp: the command line of `kurvana plot` and the configuration generated
// for it, for a table of option sets. The periodic command is read back through Kurvana's own
// escape conversion, so that what is checked is the text gnuplot will receive.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "OneShot.h"
#include "PlotChannels.h"
#include "PlotConfig.h"
#include "PlotOptions.h"
#include "plot_args.h"
#include <kurvana/driver/configuration_manip.h>

using namespace kurvana::cli;
using kurvana::viewer::familyNamed;

namespace {

// Prefix of the keys in Kurvana's default configuration set. It is a char array, so one side of
// each + must be a std::string.
const char kConf[] = "generic.Kurvana.conf.default.";

using plot_args::parse;
using plot_args::parsed;

// Gives the message of a refused command line. A line that parses gives "(accepted)", so that good
// and bad command lines can stand in one table of expected texts.
std::string parseError(const std::vector<std::string>& args) {
  PlotOptions options;
  std::string error;
  return parse(args, options, error) ? "(accepted)" : error;
}

// The periodic command as Kurvana turns it into a gnuplot line: one word, escapes resolved.
std::string gnuplotLine(const RTC::Properties& config) {
  // Works on a copy, so config keeps the escaped form and can be checked or printed afterwards.
  std::string word = config.getProperty(std::string(kConf) + "gpPeriodicExecCommand");
  // This must come before the conversion: the blanks of the gnuplot line are still written as
  // escapes here and become real blanks only in the next step.
  EXPECT_EQ(word.find_first_of(" \t\r\n"), std::string::npos) << "not one word: " << word;
  EXPECT_EQ(convert_escape_seq(word), 0) << word;
  return word;
}

// Every key of `config` that is expected, with its value; keys not listed must be absent.
void expectKeys(const RTC::Properties& config,
                const std::vector<std::pair<std::string, std::string>>& expected) {
  // The comparison runs both ways. First each expected key must be there with its value, then each
  // key present must be among the expected ones, so that a key generated by mistake fails the test
  // as well as one left out.
  std::vector<std::string> names = config.propertyNames();
  for (const auto& kv : expected) {
    EXPECT_EQ(config.getProperty(kv.first), kv.second) << kv.first;
    // The value alone does not tell a missing key from an empty one, so presence is asked for
    // separately.
    EXPECT_TRUE(config.hasKey(kv.first)) << kv.first;
  }
  for (const std::string& name : names) {
    // The command is long and escaped, so it is left to gnuplotLine(), which compares it in the
    // form gnuplot reads. Without this exception each table row would have to list it.
    if (name == std::string(kConf) + "gpPeriodicExecCommand") continue;  // checked apart
    bool listed = false;
    for (const auto& kv : expected) listed = listed || kv.first == name;
    EXPECT_TRUE(listed) << "unexpected key " << name << ": " << config.getProperty(name);
  }
}

// The opening of the setup block, left without its closing "};" so that a row can add its own
// setup commands before it. The variable kurvana_setup makes gnuplot run the block once, though
// the whole command is sent again at each redraw. The text has to end in "lines": one row below
// cuts off the last five characters to put another style there.
const std::string kSetup =
    "if(!exists('kurvana_setup')){kurvana_setup=1;set terminal x11 noraise;set grid;"
    "set key noenhanced;set style data lines";

// One command line with what the input offered, and the configuration and gnuplot line that must
// come out of the two.
struct InputCase {
  const char* what;
  std::vector<std::string> args;
  std::vector<std::string> names;                                // what the input's first line gave
  // Keys are given without the kConf prefix, which the loop puts in front.
  std::vector<std::pair<std::string, std::string>> kurvanaKeys;  // besides the fixed ones
  std::string rate;
  // Compared whole, after the escapes are resolved, so the order of the setup commands counts too.
  std::string command;  // the gnuplot line
};

TEST(PlotConfig, InputOptionSetsGiveTheirConfiguration) {
  // Column 1 holds the arrival time, so two input columns are drawn as 1:2 and 1:3. With --x first
  // the first of them becomes x, hence 2:3 and 2:4, and --x index uses gnuplot's column 0, the row
  // number. A snapshot has no pHistory key and no using. The PNG row quotes its file name twice,
  // once for the shell that runs mv and once for gnuplot's string around it. The plain "set
  // output" before mv closes the file, so that a finished picture is renamed.
  const std::vector<InputCase> cases = {
      {"defaults: a 10 s window, a curve per column titled by number",
       {"plot", "-"},
       {"1", "2"},
       {{"pHistory", "10s"}},
       "20",
       kSetup + ";set xlabel 'time [s]' noenhanced};"
                "plot 'double[0]' using 1:2 title '1', '' using 1:3 title '2'"},
      {"a header's names; samples counted; the first column as x",
       {"plot", "data.csv", "--history", "1000", "--x", "first"},
       {"time", "it's hot", "rain"},
       {{"pHistory", "1000"}},
       "20",
       kSetup + ";set xlabel 'time' noenhanced};"
                "plot 'double[0]' using 2:3 title 'it'.\"'\".'s hot', '' using 2:4 title 'rain'"},
      {"the sample's place as x, as a stream of numbers counts them",
       {"plot", "-", "--x", "index", "--history", "1000"},
       {"1", "2"},
       {{"pHistory", "1000"}},
       "20",
       kSetup + ";set xlabel 'sample' noenhanced};"
                "plot 'double[0]' using 0:2 title '1', '' using 0:3 title '2'"},
      {"a snapshot with the look options, the user's commands last",
       {"plot", "--snapshot", "--points", "--title", "A \\ B", "--yrange", "-1:*", "--set",
        "set logscale y", "--set", "set format y '%g'", "--rate", "2.5", "spectrum.txt"},
       {"1", "2", "3"},
       {},
       "2.5",
       "if(!exists('kurvana_setup')){kurvana_setup=1;set terminal x11 noraise;set grid;"
       "set key noenhanced;set style data points;set title 'A \\ B' noenhanced;"
       "set yrange [-1:*];set logscale y;set format y '%g'};"
       "plot 'double[0]' title 'spectrum.txt'"},
      {"into a PNG file, drawn beside it and renamed when complete",
       {"plot", "-", "--png", "out/it's.png", "--history=250ms"},
       {"1"},
       {{"pHistory", "250ms"}},
       "20",
       "if(!exists('kurvana_setup')){kurvana_setup=1;set terminal pngcairo;set grid;"
       "set key noenhanced;set style data lines;set xlabel 'time [s]' noenhanced};"
       "set output 'out/it'.\"'\".'s.png.part';plot 'double[0]' using 1:2 title '1';set output;"
       "system 'mv -f -- '.\"'\".'out/it'.\"'\".\"\\\\\".\"'\".\"'\".'s.png.part'.\"'\".' '.\"'\"."
       "'out/it'.\"'\".\"\\\\\".\"'\".\"'\".'s.png'.\"'\""},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.what);
    const PlotOptions options = parsed(c.args);
    // The first member is what LineSource opens, the second the name shown to the user: it becomes
    // the title of a snapshot. The standard input has no file name to show, so it gets a phrase
    // instead.
    InputShape shape{"/dev/fd/7", options.sources[0] == "-" ? "standard input" : options.sources[0],
                     c.names};
    const RTC::Properties config = inputConfig(options, shape, "/opt/k/lib");
    // The same for each input row: LineSource reads the lines and its DoubleOut port feeds
    // Kurvana0. The rate of a row is that of the general periodic context, which --rate changes,
    // while LineSource keeps its own rate of 100 even in the row with --rate 2.5.
    std::vector<std::pair<std::string, std::string>> keys = {
        {"manager.modules.load_path", "/opt/k/lib"},
        {"manager.modules.preload", "Kurvana.so, LineSource.so"},
        {"manager.components.precreate", "Kurvana, LineSource"},
        {"manager.components.preconnect", "LineSource0.DoubleOut:Kurvana0.DoubleSeqData0"},
        {"manager.components.preactivation", "Kurvana0, LineSource0"},
        {"exec_cx.periodic.type", "PeriodicExecutionContext"},
        {"exec_cx.periodic.rate", c.rate},
        {std::string(kConf) + "pDoubleInPortNum", "1"},
        {"example.LineSource.conf.default.file", "/dev/fd/7"},
        {"example.LineSource.conf.default.family", "double"},
        {"example.LineSource.conf.default.lines_per_cycle", "0"},
        {"example.LineSource.exec_cx.periodic.rate", "100"},
    };
    // The row's own keys join the fixed ones before the check, because expectKeys() refuses each
    // key that is not in the list.
    for (const auto& kv : c.kurvanaKeys) keys.emplace_back(kConf + kv.first, kv.second);
    expectKeys(config, keys);
    EXPECT_EQ(gnuplotLine(config), c.command);
  }
}

// Like InputCase, but the data come from ports of other components, so a row also says what type
// of data each port was found to have.
struct PortsCase {
  const char* what;
  std::vector<std::string> args;
  // In the order of the paths on the command line, with options between them skipped.
  std::vector<const char*> families;  // what the look-ups found, one per path: family keywords
  std::vector<std::pair<std::string, std::string>> keys;  // besides the fixed ones
  std::string command;
};

// Ports are linked by kurvana.connect.N keys instead of a LineSource. The families are given by
// hand, so no port has to exist and no name server is asked.
TEST(PlotConfig, PortOptionSetsGiveTheirConfiguration) {
  const std::string a = "/localhost/h.host_cxt/Sine0.rtc:out";
  // A path with an address, a port number and a percent sign, to show that the path reaches the
  // link key and the curve's title unchanged.
  const std::string b = "/127.0.0.1:2810/h.host_cxt/Count_1%.rtc:n";
  const std::string c = "/localhost/h.host_cxt/Ramp0.rtc:out";
  // N in kurvana.connect.N counts over all ports, while the number in DoubleSeqData0 counts within
  // one family: a double and a long are both 0, two doubles are 0 and 1 with pDoubleInPortNum 2.
  // The width of a sample is not known beforehand, so a loop over i draws its columns, and the
  // title is given only at the first, i==2, or i==3 when the first value serves as x. In the first
  // row the window appears once for each of the two ports, 10s:10s. --x index brings in a 10s
  // window even without --history.
  const std::vector<PortsCase> cases = {
      {"each port's values over a window, one port per family, one legend entry each",
       {"plot", a, b, "--history", "10s"},
       {"double", "long"},
       {{"corba.endpoints", "127.0.0.1"},
        {"kurvana.connect.0.from", a},
        {"kurvana.connect.0.to", "DoubleSeqData0"},
        {"kurvana.connect.1.from", b},
        {"kurvana.connect.1.to", "LongSeqData0"},
        {std::string(kConf) + "pDoubleInPortNum", "1"},
        {std::string(kConf) + "pLongInPortNum", "1"},
        {std::string(kConf) + "pHistory", "10s:10s"}},
       kSetup +
           ";set xlabel 'time [s]' noenhanced};"
           "plot for [i=2:*] 'double[0]' using 1:i title (i==2?'" +
           a + "':''), for [i=2:*] 'long[0]' using 1:i title (i==2?'" + b + "':'')"},
      {"ports without --history: snapshots, which fit wide samples",
       {"plot", a},
       {"double"},
       {{"corba.endpoints", "127.0.0.1"},
        {"kurvana.connect.0.from", a},
        {"kurvana.connect.0.to", "DoubleSeqData0"},
        {std::string(kConf) + "pDoubleInPortNum", "1"}},
       kSetup + "};plot 'double[0]' title '" + a + "'"},
      {"snapshots of two ports of one family, numbered within it; our own endpoint",
       {"plot", "--snapshot", a, "--endpoint", "192.168.1.5:", c, "--rate", "50"},
       {"double", "double"},
       {{"corba.endpoints", "192.168.1.5:"},
        {"exec_cx.periodic.rate", "50"},
        {"kurvana.connect.0.from", a},
        {"kurvana.connect.0.to", "DoubleSeqData0"},
        {"kurvana.connect.1.from", c},
        {"kurvana.connect.1.to", "DoubleSeqData1"},
        {std::string(kConf) + "pDoubleInPortNum", "2"}},
       kSetup + "};plot 'double[0]' title '" + a + "', 'double[1]' title '" + c + "'"},
      {"the sample's place as x",
       {"plot", "--x", "index", a},
       {"short"},
       {{"corba.endpoints", "127.0.0.1"},
        {"kurvana.connect.0.from", a},
        {"kurvana.connect.0.to", "ShortSeqData0"},
        {std::string(kConf) + "pShortInPortNum", "1"},
        {std::string(kConf) + "pHistory", "10s"}},
       kSetup +
           ";set xlabel 'sample' noenhanced};plot for [i=2:*] 'short[0]' using 0:i title (i==2?'" +
           a + "':'')"},
      {"the first value as x, after the time column",
       {"plot", "--x", "first", "--history", "500", a},
       {"float"},
       {{"corba.endpoints", "127.0.0.1"},
        {"kurvana.connect.0.from", a},
        {"kurvana.connect.0.to", "FloatSeqData0"},
        {std::string(kConf) + "pFloatInPortNum", "1"},
        {std::string(kConf) + "pHistory", "500"}},
       kSetup + "};plot for [i=3:*] 'float[0]' using 2:i title (i==3?'" + a + "':'')"},
  };
  for (const PortsCase& t : cases) {
    SCOPED_TRACE(t.what);
    const PlotOptions options = parsed(t.args);
    // The loop below reads both lists with one index, so a different number of paths must end the
    // test here.
    ASSERT_EQ(options.sources.size(), t.families.size());
    std::vector<PeerPort> ports;
    for (std::size_t k = 0; k < t.families.size(); ++k)
      ports.push_back(PeerPort{options.sources[k], familyNamed(t.families[k])});
    const RTC::Properties config = portsConfig(options, ports, "/opt/k/lib");
    // Without an input there is no LineSource to load, create, connect or activate, and these keys
    // show its absence.
    std::vector<std::pair<std::string, std::string>> keys = {
        {"manager.modules.load_path", "/opt/k/lib"},
        {"manager.modules.preload", "Kurvana.so"},
        {"manager.components.precreate", "Kurvana"},
        {"manager.components.preactivation", "Kurvana0"},
        {"exec_cx.periodic.type", "PeriodicExecutionContext"},
    };
    // A row with --rate brings the rate key itself. Adding the default of 20 as well would expect
    // two values for one key, and one of them would have to fail.
    bool rateGiven = false;
    for (const auto& kv : t.keys) rateGiven = rateGiven || kv.first == "exec_cx.periodic.rate";
    if (!rateGiven) keys.emplace_back("exec_cx.periodic.rate", "20");
    keys.insert(keys.end(), t.keys.begin(), t.keys.end());
    expectKeys(config, keys);
    EXPECT_EQ(gnuplotLine(config), t.command);

    // The links are read back out of the configuration just made, which checks that the writer and
    // the reader of the kurvana.connect keys agree on names and order.
    std::vector<PeerLink> links = peerLinks(config);
    ASSERT_EQ(links.size(), ports.size());
    for (std::size_t k = 0; k < links.size(); ++k) EXPECT_EQ(links[k].path, ports[k].path);
  }
}

// The look options: labels, ranges, the second y axis, legends, styles and panes, on an input
// whose first line named its columns (t, sine, cos, ramp) or had three numbers.
TEST(PlotConfig, LayoutOptionsShapeThePlotCommand) {
  // The first column is called t and serves as x in the rows with --x first, which leaves sine,
  // cos and ramp as curves.
  const std::vector<std::string> header = {"t", "sine", "cos", "ramp"};
  const std::vector<std::string> numbers = {"1", "2", "3"};
  // The usual setup closed right after the x label taken from the header. Rows that add setup
  // commands of their own start from kSetup instead, since nothing can be put inside the block
  // once it is closed.
  const std::string byFirst = kSetup + ";set xlabel 't' noenhanced};";
  struct Case {
    const char* what;
    // Only the options under test; the loop puts "plot -" in front.
    std::vector<std::string> args;
    std::vector<std::string> names;
    // Only the part within the braces runs once; the rest runs at each redraw. Gnuplot keeps
    // settings from one pane to the next, so each pane sets or unsets its y and y2 tics anew when
    // some curve is on y2, and the x label is taken away before the first pane and put back before
    // the last.
    std::string command;
  };
  // A number means the input's column, also when x takes the first: --y2 4 is ramp, which gnuplot
  // finds in column 5 after the time. In the pane rows lt follows the curve and not the pane, so
  // curve 3 keeps line type 3 even when drawn first. The histogram maps a value to the middle of
  // its bin: with a width of 0.5, 0.7 gives floor(1.4)=1, then 0.5*1+0.25=0.75, and "smooth
  // frequency" adds up the ones that fall on the same middle.
  const std::vector<Case> cases = {
      {"labels shown as typed, ranges, square, unset after ours and before --set",
       {"--xlabel", "k [1]", "--ylabel", "double[0] V", "--y2label", "it's", "--xrange", "0:*",
        "--y2range", "-1:1", "--square", "--unset", "grid", "--set", "set key left"},
       numbers,
       kSetup + ";set xlabel 'k [1]' noenhanced;set ylabel 'double'.\"[\".'0] V' noenhanced;"
                "set y2label 'it'.\"'\".'s' noenhanced;set xrange [0:*];set y2range [-1:1];"
                "set size square;unset grid;set key left};"
                "plot 'double[0]' using 1:2 title '1', '' using 1:3 title '2', '' using 1:4 "
                "title '3'"},
      {"an empty --xlabel drops the generated one",
       {"--xlabel", ""},
       {"1"},
       kSetup + "};plot 'double[0]' using 1:2 title '1'"},
      {"curves by name and by number on y2; a legend; a style of one and of all",
       {"--x", "first", "--history", "1000", "--y2", "cos", "--y2", "4", "--legend", "cos",
        "double[0] cos", "--style", "sine", "lw 3", "--style-all", "dt 2"},
       header,
       byFirst +
           "set ytics nomirror;set y2tics;plot 'double[0]' using 2:3 title 'sine' with "
           "lines lw 3, '' using 2:4 title ('double'.\"[\".'0] cos') axes x1y2 with lines dt 2, "
           "'' using 2:5 title 'ramp' axes x1y2 with lines dt 2"},
      {"--with for every curve wins over the style flag; the last legend of a curve wins",
       {"--x", "first", "--history", "1000", "--circles", "--with", "linespoints pt 7", "--legend",
        "2", "a", "--legend", "sine", "b"},
       header,
       kSetup.substr(0, kSetup.size() - 5) +
           "circles;set xlabel 't' noenhanced};plot 'double[0]' using 2:3 title 'b' with "
           "linespoints pt 7, '' using 2:4 title 'cos' with linespoints pt 7, '' using 2:5 "
           "title 'ramp' with linespoints pt 7"},
      {"panes top to bottom, the rest in the last, the x label and the title once",
       {"--pane", "3", "--pane", "1", "--title", "T [0]"},
       numbers,
       kSetup + ";set xlabel 'time [s]' noenhanced};set lmargin 10;set multiplot layout 3,1 title "
                "'T [0]' noenhanced;unset xlabel;plot 'double[0]' using 1:4 title '3' lt 3;"
                "plot 'double[0]' using 1:2 title '1' lt 1;set xlabel 'time [s]' noenhanced;"
                "plot 'double[0]' using 1:3 title '2' lt 2;unset multiplot"},
      {"y2 tics in a pane with y2 curves; no y tics where all of them are",
       {"--x", "first", "--history", "1000", "--pane", "sine,ramp", "--y2", "ramp", "--y2", "cos"},
       header,
       byFirst + "set lmargin 10;set rmargin 10;set multiplot layout 2,1;unset xlabel;"
                 "set ytics nomirror;set y2tics;plot 'double[0]' using 2:3 title 'sine' lt 1, '' "
                 "using 2:5 title 'ramp' axes x1y2 lt 3;set xlabel 't' noenhanced;"
                 "unset ytics;set y2tics;plot 'double[0]' using 2:4 title 'cos' axes x1y2 lt 2;"
                 "unset multiplot"},
      {"no y2 tics without y2 curves",
       {"--x", "first", "--history", "1000", "--pane", "sine", "--y2", "ramp"},
       header,
       byFirst + "set lmargin 10;set rmargin 10;set multiplot layout 2,1;unset xlabel;"
                 "set ytics mirror;unset y2tics;plot 'double[0]' using 2:3 title 'sine' lt 1;"
                 "set xlabel 't' noenhanced;set ytics nomirror;set y2tics;plot 'double[0]' using "
                 "2:4 title 'cos' lt 2, '' using 2:5 title 'ramp' axes x1y2 lt 3;unset multiplot"},
      {"a histogram of one curve's values in bins of --binwidth, boxes unless --with",
       {"--x", "first", "--history", "1000", "--histogram", "sine", "--binwidth", "0.5"},
       header,
       byFirst + "plot 'double[0]' using (0.5*floor(column(3)/0.5)+0.5/2.0):(1) smooth frequency "
                 "title 'sine' with boxes, '' using 2:4 title 'cos', '' using 2:5 title 'ramp'"},
      {"a snapshot's one curve is 1 or its legend",
       {"--snapshot", "--legend", "1", "newest", "--size", "800,600"},
       numbers,
       "if(!exists('kurvana_setup')){kurvana_setup=1;set terminal x11 noraise size 800,600;"
       "set grid;set key noenhanced;set style data lines};plot 'double[0]' title 'newest'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"plot", "-"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const PlotOptions options = parsed(args);
    const InputShape shape{"/dev/fd/7", "standard input", c.names};
    std::string error;
    // The rows name curves that exist, so the name check has to let each of them pass before the
    // command is compared.
    EXPECT_TRUE(checkCurveNames(options, inputCurves(options, shape, inputFile()), error)) << error;
    EXPECT_EQ(gnuplotLine(inputConfig(options, shape, "lib")), c.command);
  }
}

// A port is a curve by its path or its number; a legend titles each of its values.
TEST(PlotConfig, PortCurvesTakeLegendsAndTheSecondAxis) {
  // Both ports are on one host and differ in family, so each is number 0 of its own: double[0] and
  // long[0].
  const std::string a = "/localhost/h.host_cxt/Sine0.rtc:out";
  const std::string b = "/localhost/h.host_cxt/Ramp0.rtc:out";
  // The first port is picked by its number and the second by its path, to show that both ways lead
  // to a curve. The percent sign in the legend must come through as typed.
  const PlotOptions options = parsed(
      {"plot", a, b, "--legend", "1", "sine 5%", "--y2", b, "--png", "p.png", "--size", "400,300"});
  const std::vector<PeerPort> ports = {{a, familyNamed("double")}, {b, familyNamed("long")}};
  std::string error;
  EXPECT_TRUE(checkCurveNames(options, portsCurves(options, ports), error)) << error;
  // Only pieces of the line are searched for, as the renaming of the PNG file around them is
  // checked in the table of inputs.
  const std::string line = gnuplotLine(portsConfig(options, ports, "lib"));
  EXPECT_NE(line.find("set terminal pngcairo size 400,300;"), std::string::npos) << line;
  // Ports draw their newest samples by default.
  EXPECT_NE(line.find("set ytics nomirror;set y2tics;plot 'double[0]' title 'sine 5%', 'long[0]' "
                      "title '" +
                      b + "' axes x1y2;set output;"),
            std::string::npos)
      << line;
  // With a history, one legend entry a port, however wide its samples.
  const PlotOptions timed = parsed(
      {"plot", a, b, "--history", "10s", "--legend", "1", "sine 5%", "--y2", b, "--png", "p.png"});
  // The legend and the y2 axis must hold in the looped form too. There the axis applies to all
  // columns of the second port, while the legend sits in the condition that titles its first
  // column only.
  const std::string series = gnuplotLine(portsConfig(timed, ports, "lib"));
  EXPECT_NE(series.find("set ytics nomirror;set y2tics;plot for [i=2:*] 'double[0]' using 1:i "
                        "title (i==2?'sine 5%':''), for [i=2:*] 'long[0]' using 1:i title (i==2?'" +
                        b + "':'') axes x1y2;set output;"),
            std::string::npos)
      << series;
}

TEST(PlotConfig, CurvesThatAreNotThereAreNamed) {
  const std::vector<std::string> header = {"t", "sine", "cos"};
  // The list leaves out t, which is the x column under --x first and so not a curve.
  const std::string known =
      " (the curves: sine, cos; a header name, a port path or a number from 1)";
  // The refused names show the limits of the look-up: 4 lies past the three columns, Cos differs
  // from cos only in its capital, and 0 lies below the first number. In a list such as sine,Cos
  // the message names just the entry that was not found.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--y2", "rain"}, "--y2: no curve 'rain'" + known},
      {{"--legend", "1", "x"}, "--legend: no curve '1'" + known},  // 1 is the x column
      {{"--style", "4", "lw 2"}, "--style: no curve '4'" + known},
      {{"--pane", "sine,Cos"}, "--pane: no curve 'Cos'" + known},
      {{"--histogram", "0"}, "--histogram: no curve '0'" + known},
  };
  for (const auto& c : cases) {
    // --x first is what turns column 1 into x here; the table's messages depend on it.
    std::vector<std::string> args = {"plot", "-", "--x", "first", "--history", "9"};
    args.insert(args.end(), c.first.begin(), c.first.end());
    const PlotOptions options = parsed(args);
    std::string error;
    EXPECT_FALSE(checkCurveNames(
        options, inputCurves(options, InputShape{"f", "standard input", header}, "f"), error));
    EXPECT_EQ(error, c.second);
  }
}

// A one-shot run keeps what the live history would, and its script carries the data itself.
TEST(OneShot, WindowsKeepWhatTheLivePlotKeeps) {
  std::vector<TimedSample> samples;
  // Five samples one second apart, at 0 to 4 s, so that a sample's time also tells its place.
  for (int k = 0; k < 5; ++k) samples.push_back(TimedSample{double(k), {double(k * 10)}});
  // A bare number counts samples, and one with a unit reaches back from the newest time, 4 s. So
  // 2s keeps all from 4-2=2 on, the sample at exactly 2 included, 1.5s starts at 2.5 and keeps 3
  // and 4, and 250ms leaves only the last. A count above the number of samples keeps them all.
  const std::vector<std::pair<std::string, std::vector<double>>> cases = {
      {"2", {3, 4}},    {"9", {0, 1, 2, 3, 4}}, {"2s", {2, 3, 4}},
      {"1.5s", {3, 4}}, {"250ms", {4}},         {"", {4}},  // a snapshot: the newest
  };
  for (const auto& c : cases) {
    std::vector<double> times;
    for (const TimedSample& s : keptByWindow(c.first, samples)) times.push_back(s.time);
    EXPECT_EQ(times, c.second) << c.first;
  }
  // With no samples there is no newest one to measure from, and the result is simply empty.
  EXPECT_TRUE(keptByWindow("5", {}).empty());
}

TEST(OneShot, TheScriptHoldsSetupDataAndPlot) {
  // The name's extension picks the pdfcairo terminal, whose size is in inches: 960,480 pixels
  // become 10 by 5, at 96 pixels an inch.
  const PlotOptions options = parsed({"plot", "-", "--x", "first", "--history", "9", "--output",
                                      "r.pdf", "--size", "960,480", "--legend", "b", "double[1]"});
  const InputShape shape{"", "standard input", {"t", "a", "b"}};
  // The values are chosen for how they print: 0.1 without a tail of digits, 1e-05 in short form
  // and 1700000000 with all its digits, as rounding would spoil large numbers such as time stamps.
  const std::vector<TimedSample> samples = {{0.0, {1, 0.1, -2}}, {0.25, {2, 1e-05, 1700000000}}};
  // The data stand in the script between "<< EOD" and EOD, and the plot reads them from $kurvana.
  // The time is still written as column 1, so x and the curves keep the column numbers of the live
  // plot, 2:3 and 2:4. The output is set before the plot and unset after it, which closes the
  // file.
  EXPECT_EQ(oneShotScript(options, shape, samples, "r.pdf.part"),
            "set terminal pdfcairo size 10.00in,5.00in\nset grid\nset key noenhanced\n"
            "set style data lines\nset xlabel 't' noenhanced\nset output 'r.pdf.part'\n"
            "$kurvana << EOD\n0.000000 1 0.1 -2\n0.250000 2 1e-05 1700000000\nEOD\n"
            "plot $kurvana using 2:3 title 'a', '' using 2:4 title ('double'.\"[\".'1]')\n"
            "unset output\n");
  // --dump alone: the live terminal, no output file; a snapshot's values one a line.
  const PlotOptions dump = parsed({"plot", "-", "--snapshot", "--dump"});
  // The sample's time is left out here, and its two values become two rows, which gnuplot draws
  // against their place.
  EXPECT_EQ(oneShotScript(dump, InputShape{"", "in", {"1", "2"}}, {{0.5, {3, 4}}}, ""),
            "set terminal x11 noraise\nset grid\nset key noenhanced\nset style data lines\n"
            "$kurvana << EOD\n3\n4\nEOD\nplot $kurvana title 'in'\n");
}

// --print-config prints what rtcd -f reads back: every key and value survive the round trip,
// the periodic command with its backslashes too.
TEST(PlotConfig, PrintedConfigurationReadsBackAsAnRtcConf) {
  // The title ends in a backslash, and the label brings quotes, blanks and a comma: characters
  // that a text form of the configuration could alter.
  const PlotOptions options =
      parsed({"plot", "-", "--title", "a\\", "--set", "set label 1 'x' at 0,0", "--png", "p.png"});
  const RTC::Properties config = inputConfig(options, InputShape{"/dev/fd/9", "x", {"1"}}, "lib");
  std::stringstream text;
  config.store(text);
  RTC::Properties back;
  // load() answers 0 on success. Its second argument only names the source of the text.
  EXPECT_EQ(back.load(text, "printed"), 0);
  // Comparing the names first shows a key that was lost or added; the loop over the original keys
  // would not notice an extra one.
  EXPECT_EQ(back.propertyNames(), config.propertyNames());
  for (const std::string& key : config.propertyNames())
    EXPECT_EQ(back.getProperty(key), config.getProperty(key)) << key;
}

TEST(PlotOptions, BadCommandLinesSayWhatIsWrong) {
  const std::string port = "/localhost/h.host_cxt/Sine0.rtc:out";
  // The limits of --history are tried from both sides: 1000000s passes and 1000001s does not, and
  // 1000000001ms is one millisecond too long. The number of twenty digits is more than 64 bits
  // hold, and must be refused as too large instead of wrapping round to a small one. Leading zeros
  // do not count as size, so 0001000000 is accepted. The pair --snapshot and --x gives the same
  // message in either order.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "no command given"},
      {{"show", "-"}, "unknown command 'show' (kurvana plot ...)"},
      {{"plot"}, "nothing to plot: give - (the standard input), a file or port paths"},
      {{"plot", "-", "--frobnicate"}, "unknown option '--frobnicate'"},
      {{"plot", "-", "--history"}, "option --history needs a value"},
      {{"plot", "-", "--history="}, "option --history needs a value"},
      {{"plot", "-", "--history", "0"},
       "--history takes a number of samples (1000) or a time (10s, 250ms), not '0' (--snapshot "
       "plots the newest sample alone)"},
      {{"plot", "-", "--history", "10 s"},
       "--history takes a number of samples (1000) or a time (10s, 250ms), not '10 s' (--snapshot "
       "plots the newest sample alone)"},
      {{"plot", "-", "--history", "2000000"},
       "--history takes at most 1000000 samples or 1000000 s, not '2000000'"},
      {{"plot", "-", "--history", "99999999999999999999"},
       "--history takes at most 1000000 samples or 1000000 s, not '99999999999999999999'"},
      {{"plot", "-", "--history", "1000001s"},
       "--history takes at most 1000000 samples or 1000000 s, not '1000001s'"},
      {{"plot", "-", "--history", "1000000001ms"},
       "--history takes at most 1000000 samples or 1000000 s, not '1000000001ms'"},
      {{"plot", "-", "--history", "0001000000"}, "(accepted)"},
      {{"plot", "-", "--history", "1000000s"}, "(accepted)"},
      {{"plot", "-", "--snapshot", "--history", "5"},
       "--snapshot and --history do not go together"},
      {{"plot", "-", "--snapshot", "--x", "first"},
       "--x first and --x index need a history: a snapshot is one line, drawn against its "
       "positions"},
      {{"plot", "-", "--x", "index", "--snapshot"},
       "--x first and --x index need a history: a snapshot is one line, drawn against its "
       "positions"},
      {{"plot", "-", "--x", "last"},
       "--x takes 'arrival', 'time' (the first column is a time stamp), 'first' (the first "
       "column is x) or 'index' (the sample's place), not 'last'"},
      {{"plot", "-", "--yrange", "1"},
       "--yrange takes MIN:MAX (numbers; * or nothing for autoscale), not '1'"},
      {{"plot", "-", "--yrange", "a:b"},
       "--yrange takes MIN:MAX (numbers; * or nothing for autoscale), not 'a:b'"},
      {{"plot", "-", "--rate", "0"},
       "--rate takes redraws per second, above 0 and at most 1000, not '0'"},
      {{"plot", "-", "--rate", "fast"},
       "--rate takes redraws per second, above 0 and at most 1000, not 'fast'"},
      {{"plot", "-", "--set", "set grid\nset key"}, "the value of --set must be one line"},
      {{"plot", "-", "-o", "nokey"}, "(accepted)"},  // -o is checked when it is applied
      {{"plot", "-", "-o"}, "option -o needs key:value"},
      {{"plot", "-", port},
       "an input (- or a file) and port paths do not go together; plot them apart"},
      {{"plot", "a.txt", "b.txt"}, "one input at a time, not 'a.txt' and 'b.txt'"},
      {{"plot", "-", "--xrange", "1"},
       "--xrange takes MIN:MAX (numbers; * or nothing for autoscale), not '1'"},
      {{"plot", "-", "--y2range", "a:"},
       "--y2range takes MIN:MAX (numbers; * or nothing for autoscale), not 'a:'"},
      {{"plot", "-", "--size", "800"},
       "--size takes WIDTH,HEIGHT in pixels (16 to 20000 each, such as 800,600), not '800'"},
      {{"plot", "-", "--size", "800,0"},
       "--size takes WIDTH,HEIGHT in pixels (16 to 20000 each, such as 800,600), not '800,0'"},
      {{"plot", "-", "--size", "-8,600"},
       "--size takes WIDTH,HEIGHT in pixels (16 to 20000 each, such as 800,600), not '-8,600'"},
      {{"plot", "-", "--binwidth", "0"},
       "--binwidth takes the width of a histogram's bins, a number above 0, not '0'"},
      {{"plot", "-", "--legend", "1"}, "option --legend needs CURVE TEXT"},
      {{"plot", "-", "--legend", "", "x"}, "option --legend needs CURVE TEXT"},
      {{"plot", "-", "--style", "1", ""}, "option --style needs CURVE 'STYLE'"},
      {{"plot", "-", "--legend", "1", "a\nb"}, "the values of --legend must be one line each"},
      {{"plot", "-", "--pane", "a,,b"},
       "--pane takes CURVE[,CURVE...] (names or numbers, no empty one), not 'a,,b'"},
      {{"plot", "-", "--pane", "a,"},
       "--pane takes CURVE[,CURVE...] (names or numbers, no empty one), not 'a,'"},
      {{"plot", "-", "--output", "plot.jpg"},
       "--output makes a PNG, SVG or PDF file by its name's extension (.png, .svg, .pdf), not "
       "'plot.jpg'"},
      {{"plot", "-", "--output", ".pdf"},
       "--output makes a PNG, SVG or PDF file by its name's extension (.png, .svg, .pdf), not "
       "'.pdf'"},
      {{"plot", port, "--output", "p.pdf"},
       "--output draws an input once it ends (- or a file); ports never end"},
      {{"plot", port, "--dump"},
       "--dump draws an input once it ends (- or a file); ports never end"},
      {{"plot", "-", "--output", "p.svg", "--png", "p.png"},
       "--output and --png do not go together (--output FILE.png draws once)"},
      {{"plot", "-", "--dump", "--print-config"}, "--dump and --print-config do not go together"},
      {{"plot", "-", "--output", "p.svg", "--web", "127.0.0.1:8080"},
       "--output and --web do not go together (a one-shot run draws no view)"},
      {{"plot", "-", "--web", "127.0.0.1:8080", "--png", "p.png"},
       "--web and --png do not go together (the view shows the plot the window would)"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& a : c.first) joined += a + " ";
    // On success the result is "(accepted)", which rows can expect as well as a message.
    EXPECT_EQ(parseError(c.first), c.second) << joined;
  }
}

TEST(PlotOptions, HelpWinsAndOptionValuesAreNotOptions) {
  // Help needs no command, though an empty command line is an error.
  EXPECT_TRUE(parsed({"--help"}).help);
  // The unknown option comes first and would be refused by itself, yet the later -h decides.
  EXPECT_TRUE(parsed({"plot", "--frobnicate", "-h"}).help);
  // A value that looks like an option stays a value; "--" ends the options.
  const PlotOptions o = parsed({"plot", "--title", "--help", "--yrange", "-2:2", "--", "-x.txt"});
  // --help stood where --title takes its value, so it must not have been read as an option.
  EXPECT_FALSE(o.help);
  EXPECT_EQ(o.title, "--help");
  EXPECT_EQ(o.yrange, "-2:2");
  // After "--" a word with a leading dash is a source.
  EXPECT_EQ(o.sources, std::vector<std::string>{"-x.txt"});
  // The text after -o is handed on whole, without being split at the colon.
  EXPECT_EQ(parsed({"plot", "-", "-o", "exec_cx.periodic.rate:5"}).manager.overrides,
            std::vector<std::string>{"exec_cx.periodic.rate:5"});
}

// The ways of giving a value that the option table allows, and flags that take none.
TEST(PlotOptions, ValueFormsFollowTheOptionTable) {
  // An empty title is a value like any other, in both spellings, while --png refuses an empty one
  // further down.
  EXPECT_EQ(parsed({"plot", "-", "--title="}).title, "");
  EXPECT_EQ(parsed({"plot", "-", "--title", ""}).title, "");
  EXPECT_EQ(parsed({"plot", "-", "--set="}).sets, std::vector<std::string>{""});
  // Only the first = parts the name from the value; later ones belong to the file name.
  EXPECT_EQ(parsed({"plot", "-", "--png=a=b.png"}).png, "a=b.png");
  // The short option takes its value attached or as the next word, and repeated ones add up in the
  // order given.
  EXPECT_EQ(parsed({"plot", "-", "-okey:v", "-o", "k2:w"}).manager.overrides,
            (std::vector<std::string>{"key:v", "k2:w"}));
  // Of several style flags the last one counts.
  EXPECT_EQ(parsed({"plot", "-", "--points", "--lines"}).style, Style::Lines);
  // A snapshot is stored as an empty history, the form in which keptByWindow() takes it too.
  EXPECT_TRUE(parsed({"plot", "-", "--snapshot"}).history.empty());
  // A flag has no form with a value, so the whole word is looked up and reported as unknown.
  EXPECT_EQ(parseError({"plot", "-", "--points=1"}), "unknown option '--points=1'");
  EXPECT_EQ(parseError({"plot", "-", "--png="}), "option --png needs a value");
}

// --help is made from the table: every option with the first line of its text beside it, the
// further lines under it.
TEST(PlotOptions, HelpListsEveryOptionOfTheTable) {
  const std::string help = helpText();
  // The search starts at this heading, so that an option mentioned earlier in the help does not
  // count as its entry.
  std::size_t from = help.find("Options:");
  ASSERT_NE(from, std::string::npos);
  for (const PlotOption& o : plotOptionTable()) {
    // Builds the start of an entry as help prints it: a new line, two blanks, the short name if
    // there is one, the long name and the name of its value. The leading line break keeps the
    // search from matching an option mentioned within another's text.
    std::string names = std::string("\n  ") + (o.shortName ? std::string(o.shortName) + ", " : "") +
                        o.name + (o.valueName ? std::string(" ") + o.valueName : "");
    const std::string text = o.help;
    const std::size_t at = help.find(names, from);
    ASSERT_NE(at, std::string::npos) << o.name;
    // The search begins one further on, because at itself points to the line break in front of the
    // entry.
    const std::size_t lineEnd = help.find('\n', at + 1);
    EXPECT_NE(help.substr(at, lineEnd - at).find(text.substr(0, text.find('\n'))),
              std::string::npos)
        << o.name;
    if (text.find('\n') != std::string::npos) {
      // Further lines are indented by 23 blanks. The first of them is checked, right after the end
      // of the entry's first line.
      EXPECT_EQ(help.substr(lineEnd + 1, 23), std::string(23, ' ')) << o.name;
    }
    from = lineEnd;  // in table order
  }
}

// The manual page holds the OPTIONS section made from the table, so that it lists what --help
// lists; the troff keeps texts verbatim. build/.../kurvana_man_options prints it anew.
TEST(PlotOptions, TheManualPageListsTheOptionsOfTheTable) {
  const std::string options = manOptions();
  // Dashes are written as \- in the page, so that troff prints them as minus signs that can be
  // copied into a shell.
  EXPECT_NE(options.find(".TP\n\\fB\\-h\\fP, \\fB\\-\\-help\\fP\nthis text.\n"), std::string::npos)
      << options;
  EXPECT_NE(options.find("\\fB\\-\\-size\\fP \\fIW,H\\fP\n"), std::string::npos);
  // The path of the page comes in as a macro from the build. If the file cannot be opened the text
  // stays empty, and the search for the heading below fails with that path.
  std::ifstream in(KURVANA_MAN_PAGE);
  std::stringstream page;
  page << in.rdbuf();
  const std::string text = page.str();
  const std::size_t from = text.find(".SH OPTIONS\n"), to = text.find(".SH EXAMPLES\n");
  ASSERT_NE(from, std::string::npos) << KURVANA_MAN_PAGE;
  ASSERT_NE(to, std::string::npos);
  // The part compared starts at its own heading and ends just before the next one, so manOptions()
  // has to give the heading and the last line break as well. A change to the option table makes
  // this fail until the page gets the new section.
  EXPECT_EQ(text.substr(from, to - from), options);
}

// Texts for the user as gnuplot strings: only what gnuplot's lexer or the alias conversion
// would change is written apart.
TEST(PlotConfig, GnuplotStringsKeepTextsAsTyped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "''"},
      {"time [s]", "'time [s]'"},
      {"A \\ B", "'A \\ B'"},
      {"it's", "'it'.\"'\".'s'"},
      {"'", "\"'\""},
      {"a\\", "'a'.\"\\\\\""},
      {"a\\'b", "'a'.\"\\\\\".\"'\".'b'"},
      {"double[0] and short[1]", "'double'.\"[\".'0] and short'.\"[\".'1]'"},
      {"x[0]", "'x[0]'"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(gnuplotString(text), expected) << text;
}

TEST(PlotOptions, HistoryWindowsAndPortPaths) {
  // Leading zeros and fractions of a unit are fine as long as the amount is above zero.
  for (const char* good : {"1", "1000", "007", "10s", "1.5s", "250ms", "0.5s", "0.001ms"})
    EXPECT_TRUE(isHistoryWindow(good)) << good;
  // Zero is refused with or without a unit, and so are signs, exponents and a dot without digits
  // on both sides. 1.5 fails because a count of samples must be whole, while 1.5s is a time and
  // passes.
  for (const char* bad : {"", "0", "0s", "0.0ms", "-5", "+5", "1e3", ".5s", "5.s", "s", "ms",
                          "10 s", "10sec", "10m", "1.5", "5ms5"})
    EXPECT_FALSE(isHistoryWindow(bad)) << bad;

  // A port path starts with a slash and a host, may have contexts between, and ends in a
  // component's .rtc name with a port after the colon.
  for (const char* port :
       {"/localhost/h.host_cxt/Sine0.rtc:out", "/h:2810/a/b/C.rtc:in", "/localhost/Sine0.rtc:out"})
    EXPECT_TRUE(isPortPath(port)) << port;
  // /Sine0.rtc:out has no host in front, and in /tmp/x.rtc:y/data.txt the .rtc: part is not in the
  // last place, so both count as files.
  for (const char* input : {"-", "data.txt", "/tmp/data.txt", "/Sine0.rtc:out",
                            "/tmp/x.rtc:y/data.txt", "./h.host_cxt/Sine0.rtc:out"})
    EXPECT_FALSE(isPortPath(input)) << input;
}

}  // namespace

#ifdef KURVANA_HAVE_CORBA
namespace {

// A port's data type, as profiles give it, decides the family of Kurvana's port.
TEST(PlotPorts, PlottableTypesAndTheRest) {
  // The type may come as a full repository id or as the bare name; both lead to the same family.
  const std::vector<std::pair<std::string, std::string>> plottable = {
      {"IDL:RTC/TimedShortSeq:1.0", "short"}, {"IDL:RTC/TimedLongSeq:1.0", "long"},
      {"IDL:RTC/TimedFloatSeq:1.0", "float"}, {"IDL:RTC/TimedDoubleSeq:1.0", "double"},
      {"TimedDoubleSeq", "double"},           {"TimedShortSeq", "short"},
  };
  for (const auto& c : plottable) {
    // Starts from a family other than the expected one, so that a call that succeeds without
    // setting it is noticed.
    const kurvana::viewer::Family* family = familyNamed(c.second == "short" ? "double" : "short");
    std::string error;
    EXPECT_TRUE(plottableType(c.first, family, error)) << c.first << ": " << error;
    ASSERT_NE(family, nullptr) << c.first;
    EXPECT_EQ(family->keyword, c.second) << c.first;
  }
  const std::string kinds =
      " cannot be plotted (TimedShortSeq, TimedLongSeq, TimedFloatSeq or "
      "TimedDoubleSeq)";
  // The name must match as a whole, so a letter added to TimedDoubleSeq is enough to refuse it,
  // and a single TimedDouble is refused because only sequences are plotted. The message shows the
  // bare name, without the IDL: prefix, the module and the version.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"IDL:RTC/TimedString:1.0", "its data type TimedString" + kinds},
      {"IDL:RTC/TimedDouble:1.0", "its data type TimedDouble" + kinds},
      {"IDL:RTC/TimedOctetSeq:1.0", "its data type TimedOctetSeq" + kinds},
      {"IDL:Mine:1.0", "its data type Mine" + kinds},
      {"TimedDoubleSeqX", "its data type TimedDoubleSeqX" + kinds},
      {"", "its data type (none given)" + kinds},
  };
  for (const auto& c : refused) {
    const kurvana::viewer::Family* family = familyNamed("double");
    std::string error;
    EXPECT_FALSE(plottableType(c.first, family, error)) << c.first;
    EXPECT_EQ(error, c.second);
  }
}

}  // namespace
#endif
