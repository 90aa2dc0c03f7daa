// plot_peer_test.cpp: `kurvana plot PATH:port` against a peer host on loopback (rtcd serving a
// signal source through a private naming service): the ports are found by their paths,
// connected with Kurvana's ports of the matching families, plotted into the recording gnuplot
// stand-in, and disconnected at Ctrl-C, the peer left as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <kurvana/test/files.h>
#include <kurvana/test/stand_in.h>

#include "bridge_fixture.h"

using namespace bridge_test;
using kurvana::test::readFile;

namespace {

std::string hostName() {
  char buf[256] = {0};
  gethostname(buf, sizeof buf - 1);
  return buf;
}

// kurvana in a folder of its own (its data files go there), plotting into the stand-in.
struct Plotter {
  kurvana::test::TempDir dir{"kurvana-plot-peer"};
  std::string record = dir.file("record");
  std::unique_ptr<Child> child;

  explicit Plotter(const std::vector<std::string>& args) {
    ::mkdir(record.c_str(), 0755);
    kurvana::test::Spawn spawn;
    spawn.argv = {KURVANA_PATH};
    spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
    spawn.env = {"PATH=" + kurvana::test::pathWith(KURVANA_FAKE_GNUPLOT_DIR),
                 "KURVANA_FAKE_GNUPLOT_RECORD=" + record, "DISPLAY=:kurvana-test"};
    spawn.cwd = dir.path();
    child = std::make_unique<Child>(spawn);
  }
  kurvana::test::StandInRun gnuplot() const { return kurvana::test::StandInRecord{record}.run(1); }
  // The data file of the n-th file named in gnuplot's first plot command.
  std::string dataFile(int n) const {
    const std::string input = gnuplot().input();
    std::size_t at = 0;
    for (int i = 0; i <= n; ++i) {
      at = input.find("'./data", at);
      if (at == std::string::npos) return "";
      at += 3;
    }
    return dir.path() + "/" + input.substr(at, input.find('\'', at) - at);
  }
};

class PlotPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // A constant signal (offset 2, amplitude 0), three values a sample: the data files are
    // known to the byte. A Kurvana there too, idle, for its in port.
    m_peer = std::make_unique<Child>(std::vector<std::string>{
        RTCD_PATH, "-o", "corba.nameservers:" + m_names.address(), "-o",
        "manager.modules.load_path:" MODULE_DIR, "-o",
        "manager.modules.preload:SignalSource.so, Kurvana.so", "-o",
        "manager.components.precreate:SignalSource, Kurvana", "-o",
        "manager.components.preactivation:SignalSource0", "-o", "exec_cx.periodic.rate:20", "-o",
        "example.SignalSource.conf.default.length:3", "-o",
        "example.SignalSource.conf.default.amplitude:0", "-o",
        "example.SignalSource.conf.default.offset:2"});
    ASSERT_TRUE(waitUntil(
        [&] {
          return rtlink({"cat", m_ns + "SignalSource0.rtc"}).status == 0;
        },
        std::chrono::seconds(30)))
        << m_peer->err();
  }

  static Result rtlink(std::vector<std::string> args) {
    args.insert(args.begin(), RTLINK_PATH);
    return run(args);
  }
  // The line of `port` in `rtlink cat -l` of the source: "... N connection(s)".
  std::string portLine(const std::string& port) {
    const Result r = rtlink({"cat", "-l", m_ns + "SignalSource0.rtc"});
    for (const std::string& line : kurvana::test::splitLines(r.out))
      if (line.find("port SignalSource0." + port + ":") != std::string::npos) return line;
    return "(none) " + r.out + r.err;
  }

  NameServer m_names;
  const std::string m_ns = "/" + m_names.address() + "/" + hostName() + ".host_cxt/";
  std::unique_ptr<Child> m_peer;
};

TEST_F(PlotPeer, PortsAreConnectedByFamilyPlottedAndLetGoAtCtrlC) {
  const std::string doubles = m_ns + "SignalSource0.rtc:DoubleOut";
  const std::string longs = m_ns + "SignalSource0.rtc:LongOut";
  Plotter plot({"plot", "--snapshot", doubles, longs});
  ASSERT_TRUE(plot.gnuplot().waitInput("'./data")) << plot.child->err();
  const std::string doubleFile = plot.dataFile(0), longFile = plot.dataFile(1);
  EXPECT_TRUE(waitUntil([&] { return readFile(doubleFile) == "2 \n2 \n2 \n"; }))
      << readFile(doubleFile);
  EXPECT_TRUE(waitUntil([&] { return readFile(longFile) == "2 \n2 \n2 \n"; }))
      << readFile(longFile);
  // The first plot command, the data files named by their aliases again: in the order given.
  const std::vector<std::string> lines = kurvana::test::splitLines(plot.gnuplot().input());
  ASSERT_GE(lines.size(), 2u);
  std::string command = lines[1];
  for (const auto& [file, alias] : {std::pair{doubleFile, "double[0]"}, {longFile, "long[0]"}}) {
    const std::string name = "./" + file.substr(plot.dir.path().size() + 1);
    command.replace(command.find(name), name.size(), alias);
  }
  EXPECT_EQ(command,
            " if(!exists('kurvana_setup')){kurvana_setup=1;set terminal x11 noraise;set grid;"
            "set key noenhanced;set style data lines};plot 'double[0]' title '" +
                doubles + "', 'long[0]' title '" + longs + "'");
  EXPECT_NE(portLine("DoubleOut").find(", 1 connection(s)"), std::string::npos);
  EXPECT_NE(portLine("LongOut").find(", 1 connection(s)"), std::string::npos);

  plot.child->signal(SIGINT);
  EXPECT_EQ(plot.child->finish(), 0);
  const std::vector<std::string> err = kurvana::test::splitLines(plot.child->err());
  const auto said = [&](const std::string& line) {
    return std::find(err.begin(), err.end(), line) != err.end();
  };
  EXPECT_TRUE(said("kurvana: connected " + doubles + " to Kurvana0.DoubleSeqData0"))
      << plot.child->err();
  EXPECT_TRUE(said("kurvana: connected " + longs + " to Kurvana0.LongSeqData0"));
  EXPECT_TRUE(said("kurvana: disconnected " + doubles));
  EXPECT_TRUE(said("kurvana: disconnected " + longs));
  // The peer as it was: no connection left, still active, and nothing of ours named.
  EXPECT_NE(portLine("DoubleOut").find(", 0 connection(s)"), std::string::npos);
  EXPECT_NE(portLine("LongOut").find(", 0 connection(s)"), std::string::npos);
  const Result ls = rtlink({"ls", "-l", "/" + m_names.address()});
  EXPECT_EQ(kurvana::test::splitLines(ls.out),
            (std::vector<std::string>{hostName() + ".host_cxt/",
                                      hostName() + ".host_cxt/SignalSource0.rtc  Active",
                                      hostName() + ".host_cxt/Kurvana0.rtc  Inactive"}))
      << ls.out;
}

// A port's history: one line per sample, the time, then its values.
TEST_F(PlotPeer, APortsHistoryHoldsEachSampleWithItsTime) {
  const std::string doubles = m_ns + "SignalSource0.rtc:DoubleOut";
  Plotter plot({"plot", doubles, "--history", "5"});
  ASSERT_TRUE(plot.gnuplot().waitInput("'./data")) << plot.child->err();
  const std::string data = plot.dataFile(0);
  std::vector<std::string> lines;
  ASSERT_TRUE(waitUntil([&] {
    lines = kurvana::test::readLines(data);
    return lines.size() == 5;
  })) << readFile(data);
  for (const std::string& line : lines) {
    const std::size_t blank = line.find(' ');
    ASSERT_NE(blank, std::string::npos) << line;
    EXPECT_EQ(line.substr(blank), " 2 2 2 ") << line;
    EXPECT_EQ(blank - line.find('.'), 7u) << "six decimals: " << line;
  }
  plot.child->signal(SIGTERM);
  EXPECT_EQ(plot.child->finish(), 0) << plot.child->err();
}

// Without --history a port is drawn as its newest sample, which fits wide samples; said once.
TEST_F(PlotPeer, APortIsASnapshotByDefault) {
  const std::string doubles = m_ns + "SignalSource0.rtc:DoubleOut";
  Plotter plot({"plot", doubles});
  ASSERT_TRUE(plot.gnuplot().waitInput("'./data")) << plot.child->err();
  const std::string data = plot.dataFile(0);
  EXPECT_TRUE(waitUntil([&] { return readFile(data) == "2 \n2 \n2 \n"; })) << readFile(data);
  plot.child->signal(SIGTERM);
  EXPECT_EQ(plot.child->finish(), 0) << plot.child->err();
  const std::string err = plot.child->err();
  EXPECT_NE(err.find("kurvana: each port is drawn as its newest sample (a snapshot); --history "
                     "10s draws its values over time\n"),
            std::string::npos)
      << err;
}

// A recording of ports: a column per value of each port, named by its path; a row per sample
// holding every port's newest values; played back, the same curves.
TEST_F(PlotPeer, PortsAreRecordedAndPlayedBackAsTheSameCurves) {
  const std::string doubles = m_ns + "SignalSource0.rtc:DoubleOut";
  const std::string longs = m_ns + "SignalSource0.rtc:LongOut";
  kurvana::test::TempDir keep{"kurvana-port-record"};
  const std::string recording = keep.file("ports.csv");
  const std::vector<std::string> columns = {doubles, doubles + "[1]", doubles + "[2]",
                                            longs,   longs + "[1]",   longs + "[2]"};
  {
    Plotter plot({"plot", "--history", "10s", doubles, longs, "--record", recording});
    ASSERT_TRUE(waitUntil([&] { return kurvana::test::readLines(recording).size() > 10; }))
        << plot.child->err();
    plot.child->signal(SIGINT);
    EXPECT_EQ(plot.child->finish(), 0) << plot.child->err();
    EXPECT_NE(plot.child->err().find("kurvana: connected " + doubles + " to KurvanaRecorder0.in0"),
              std::string::npos)
        << plot.child->err();
  }
  const std::vector<std::string> lines = kurvana::test::readLines(recording);
  ASSERT_GT(lines.size(), 10u);
  std::string header = "time";
  for (const std::string& c : columns) header += "," + c;
  EXPECT_EQ(lines[0], header);
  double last = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const double t = std::strtod(lines[i].c_str(), nullptr);
    EXPECT_GE(t, last) << lines[i];
    last = t;
    // Only the first row may come before the other port spoke.
    if (i > 1) {
      EXPECT_EQ(lines[i].substr(lines[i].find(',')), ",2,2,2,2,2,2") << lines[i];
    }
  }
  EXPECT_GT(last, 1.7e9);

  Plotter replay({"plot", recording, "--replay", "20", "--history", "1000"});
  ASSERT_TRUE(replay.gnuplot().waitInput("plot '")) << replay.child->err();
  const std::string input = replay.gnuplot().input();
  for (const std::string& c : columns)
    EXPECT_NE(input.find("title '" + c + "'"), std::string::npos) << c << "\n" << input;
  ASSERT_TRUE(waitUntil([&] {
    replay.child->pump(std::chrono::milliseconds(100));
    return replay.child->err().find("end of input") != std::string::npos;
  })) << replay.child->err();
  replay.child->signal(SIGINT);
  EXPECT_EQ(replay.child->finish(), 0) << replay.child->err();
}

TEST_F(PlotPeer, PathsThatLeadNowhereAreToldInOneLine) {
  const std::string source = m_ns + "SignalSource0.rtc";
  const int deadPort = freeLoopbackPort();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {m_ns + "Kurvana0.rtc:Command",
       "'Command' is not an out port (DataInPort); kurvana plots out ports"},
      {source + ":Nope", hostName() + ".host_cxt/SignalSource0.rtc has no port 'Nope' (its ports: "
                                      "ShortOut, LongOut, FloatOut, DoubleOut)"},
      {m_ns + "Nobody0.rtc:out", "no component " + hostName() +
                                     ".host_cxt/Nobody0.rtc in the naming service at " +
                                     m_names.address()},
      {"/127.0.0.1:" + std::to_string(deadPort) + "/x.host_cxt/A0.rtc:out",
       "no naming service answers at 127.0.0.1:" + std::to_string(deadPort) + " (TRANSIENT)"},
  };
  for (const auto& c : cases) {
    Plotter plot({"plot", source + ":DoubleOut", c.first});
    EXPECT_EQ(plot.child->finish(), 1) << c.first;
    EXPECT_EQ(kurvana::test::splitLines(plot.child->err()),
              std::vector<std::string>{"kurvana: " + c.first + ": " + c.second});
    EXPECT_EQ(plot.gnuplot().started(), false) << "nothing was started for " << c.first;
  }
  EXPECT_NE(portLine("DoubleOut").find(", 0 connection(s)"), std::string::npos);
}

}  // namespace
