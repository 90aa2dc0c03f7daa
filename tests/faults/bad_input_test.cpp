// bad_input_test.cpp: what other components and configurations may throw at a Kurvana instance:
// a 10 MB command, a sample of 10 million doubles, NUL bytes and invalid UTF-8 in commands,
// negative, out-of-range and huge port counts, and junk in every setting. Expected: the
// messages the component's rules give, where they give one; otherwise the bytes passed on as
// they are; never a crash or a hang.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"

namespace {

using fault::Feeder;
using fault::Host;
using fault::milliseconds;

std::string fileOf(Host& host, std::size_t index) {
  const std::vector<std::string> files = host.dataFiles();
  return index < files.size() ? fault::readFile(host.dir() + "/" + files[index].substr(2))
                              : std::string();
}

// The paths of the instance's data files by global port index, through the aliases.
std::vector<std::string> pathsOf(Host& host, RTC::RTObject_impl& comp,
                                 Feeder<RTC::TimedString>& command, const std::string& aliases) {
  return fault::resolve(host, comp, command, 1, aliases);
}

// An active instance of `conf` that `command` feeds on its Command port, and the data file
// paths its `aliases` resolve to; what it wrote to stderr until then is dropped.
struct Commanded {
  Host host;
  Feeder<RTC::TimedString> command;
  std::vector<std::string> paths;

  void start(const std::map<std::string, std::string>& conf, const std::string& aliases,
             std::size_t count) {
    m_comp = &host.create(conf);
    ASSERT_TRUE(command.connect(*m_comp, "Command"));
    ASSERT_EQ(host.activate(*m_comp), RTC::RTC_OK);
    paths = pathsOf(host, *m_comp, command, aliases);
    ASSERT_EQ(paths.size(), count);
    host.err->take();
  }
  RTC::RTObject_impl& comp() { return *m_comp; }

 private:
  RTC::RTObject_impl* m_comp = nullptr;
};

// rtcd run in `work` on its rtc.conf there, its output into the files stdout and stderr there,
// with the gnuplot stand-in recording into `record`.
kurvana::test::Spawn rtcdOn(const fault::TempDir& work, const fault::TempDir& record) {
  return fault::withFiles(
      {RTCD_PATH, "-f", work.file("rtc.conf")}, work.file("stdout"), work.file("stderr"),
      {"PATH=" + std::string(KURVANA_FAKE_GNUPLOT_DIR) + ":" + std::getenv("PATH"),
       "KURVANA_FAKE_GNUPLOT_RECORD=" + record.path()},
      work.path());
}

// A 10 MB command of aliases and text: echoed whole, every alias replaced, sent as one line;
// converted in about the time it takes to copy it. The cycle does not wait for gnuplot to read it:
// what the pipe does not take at once goes out in the cycles that follow.
TEST(BadInput, TenMegabyteCommand) {
  Commanded k;
  ASSERT_NO_FATAL_FAILURE(k.start({{"pDoubleInPortNum", "2"}}, "double[0] double[1]", 2u));

  std::string text, want;
  const std::string piece = "plot 'double[0]' using 1:2, 'double[1]' with lines, 'double[2]', ";
  const std::string pieceWant =
      "plot '" + k.paths[0] + "' using 1:2, '" + k.paths[1] + "' with lines, 'double[2]', ";
  while (text.size() < 10u * 1000 * 1000) {
    text += piece;
    want += pieceWant;
  }
  k.command.write(fault::text(text));
  const auto begin = fault::Clock::now();
  Host::tick(k.comp());
  const double took = fault::secondsSince(begin);
  EXPECT_LT(took, 60.0);
  std::printf("10 MB command: one cycle in %.3f s\n", took);
  const std::string sentLine = " " + want + "\n";
  ASSERT_TRUE(fault::waitUntil([&] {
    Host::tick(k.comp());
    return k.host.run(1).input().size() >= sentLine.size();
  }));
  const std::string input = k.host.run(1).input();
  EXPECT_TRUE(input.size() >= sentLine.size() &&
              input.compare(input.size() - sentLine.size(), sentLine.size(), sentLine) == 0)
      << "the command did not reach gnuplot whole";
  EXPECT_TRUE(k.host.err->takeText() == text + "\n") << "the echo is not the whole command";
}

// A sample of 10 million doubles: written in full, 1000 to a line as gpSeparatePos says.
TEST(BadInput, SampleOfTenMillionDoubles) {
  Host host;
  Feeder<RTC::TimedDoubleSeq> data;
  RTC::RTObject_impl& comp = host.create(
      {{"pDoubleInPortNum", "1"}, {"gpSeparatePos", "1000"}, {"gpPeriodicExecCommand", "replot"}});
  ASSERT_EQ(host.activate(comp), RTC::RTC_OK);
  ASSERT_TRUE(data.connect(comp, "DoubleSeqData0"));
  {
    RTC::TimedDoubleSeq big;
    big.data.length(10u * 1000 * 1000);
    for (CORBA::ULong i = 0; i < big.data.length(); ++i)
      big.data[i] = static_cast<int>(i % 1000) - 500;
    ASSERT_TRUE(data.write(big));
  }
  Host::tick(comp);
  const std::string content = fileOf(host, 0);
  std::size_t lines = 0, values = 0;
  for (char c : content) {
    lines += c == '\n';
    values += c == ' ';
  }
  EXPECT_EQ(values, 10u * 1000 * 1000);
  EXPECT_EQ(lines, 10u * 1000);
  std::string lastLine;
  for (int v = 0; v < 1000; ++v) lastLine += std::to_string(v - 500) + " ";
  lastLine += "\n";
  EXPECT_TRUE(content.size() > lastLine.size() &&
              content.compare(content.size() - lastLine.size(), lastLine.size(), lastLine) == 0);
  EXPECT_TRUE(host.run(1).waitInput(" replot\n"));
  // And back to a small sample: the big one leaves nothing behind in the file.
  ASSERT_TRUE(data.write(fault::doubles({1.5})));
  Host::tick(comp);
  EXPECT_EQ(fileOf(host, 0), "1.5 ");
}

// NUL bytes, invalid UTF-8, control characters: echoed and sent byte for byte (with the
// driver's leading blank), aliases next to them replaced.
TEST(BadInput, NulBytesAndInvalidUtf8InCommands) {
  Commanded k;
  ASSERT_NO_FATAL_FAILURE(k.start({{"pLongInPortNum", "1"}}, "long[0]", 1u));

  using S = std::string;
  const std::vector<std::pair<S, S>> cases = {
      {S("\0", 1), S("\0", 1)},
      {S("plot 'long[0]'\0 trailing", 24), S("plot '") + k.paths[0] + S("'\0 trailing", 11)},
      {S("\0long[0]\0", 9), S("\0", 1) + k.paths[0] + S("\0", 1)},
      {"\xff\xfe\xfd invalid", "\xff\xfe\xfd invalid"},
      {"\xc3\x28 \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 long[0]",
       "\xc3\x28 \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 " + k.paths[0]},
      {"long\xc3[0] long[0\xff] lo\0ng[0]", "long\xc3[0] long[0\xff] lo\0ng[0]"},
      {"\x01\x02\x1b[31m\x7f\r", "\x01\x02\x1b[31m\x7f\r"},
  };
  std::string expectedInput = k.host.run(1).input();
  std::string expectedEcho;
  for (const auto& c : cases) {
    k.command.write(fault::text(c.first));
    Host::tick(k.comp());
    expectedInput += " " + c.second + "\n";
    expectedEcho += c.first + "\n";
  }
  EXPECT_TRUE(fault::waitUntil([&] { return k.host.run(1).input() == expectedInput; }))
      << ::testing::PrintToString(k.host.run(1).input());
  EXPECT_TRUE(k.host.err->takeText() == expectedEcho);
  EXPECT_EQ(k.host.state(k.comp()), RTC::ACTIVE_STATE);
}

// Port counts the framework converts: negative and out-of-range values give no port, text after
// a number is ignored, and an activation with them works.
TEST(BadInput, NegativeAndOutOfRangePortCounts) {
  struct Case {
    std::string setting;
    std::size_t ports;
  };
  const std::vector<Case> cases = {
      {"-1", 0},
      {"-2147483648", 0},
      {"2147483648", 0},
      {"99999999999999999999", 0},
      {"abc", 0},
      {"", 0},
      {" 3", 3},
      {"2x", 2},
      {"+2", 2},
      {"0x10", 0},
      {"1e3", 1},
      {"-0", 0},
      {std::string(1000, '9'), 0},
  };
  Host host;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("pFloatInPortNum '") + c.setting + "'");
    RTC::RTObject_impl& comp =
        host.create({{"pFloatInPortNum", c.setting}, {"pShortInPortNum", c.setting}});
    ASSERT_EQ(host.activate(comp), RTC::RTC_OK);
    EXPECT_EQ(comp.getPortNames().size(), 1 + 2 * c.ports);
    EXPECT_EQ(host.dataFiles().size(), 2 * c.ports);
    Host::tick(comp);
    EXPECT_EQ(host.deactivate(comp), RTC::RTC_OK);
    EXPECT_TRUE(host.mgr->deleteComponent(comp.getInstanceName()));
  }
}

// Junk in gpSeparatePos: the rules' message for a text with other characters than digits and
// colons, a list of exactly one entry per port in every case, huge texts taken at once.
TEST(BadInput, JunkSeparatePositions) {
  struct Case {
    std::string setting;
    bool invalid;
    std::string list;
  };
  std::string huge;
  while (huge.size() < 4u * 1000 * 1000) huge += "7:";
  const std::vector<Case> cases = {
      {"abc", true, "1 1 1 "},
      {"1,2", true, "1 1 1 "},
      {"-1:2", true, "1 1 1 "},
      {"1:2:\xff", true, "1 1 1 "},
      {std::string("1\0002", 3), false, "1 1 1 "},  // the framework's texts end at a NUL
      {"99999999999999999999:0", false, "2147483647 0 1 "},
      {"::::::::", false, "1 1 1 "},
      {huge, false, "7 7 7 "},
      {huge + "x", true, "1 1 1 "},
      {std::string(3u * 1000 * 1000, '9'), false, "2147483647 1 1 "},
  };
  Commanded k;
  ASSERT_NO_FATAL_FAILURE(k.start({{"pDoubleInPortNum", "3"}}, "double[0]", 1u));
  Feeder<RTC::TimedDoubleSeq> data;
  ASSERT_TRUE(data.connect(k.comp(), "DoubleSeqData0"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.substr(0, 40));
    Host::set(k.comp(), "gpSeparatePos", c.setting);
    const auto begin = fault::Clock::now();
    data.write(fault::doubles({1, 2, 3, 4}));
    Host::tick(k.comp());
    EXPECT_LT(fault::secondsSince(begin), 20.0);
    std::vector<std::string> want;
    if (c.invalid) want.push_back("Invalid command: gpSeparatePos");
    want.push_back("Set separate position list.");
    want.push_back(c.list);
    EXPECT_EQ(k.host.err->take(), want);
    const std::string first = c.list.substr(0, c.list.find(' '));
    const std::string content = fault::readFile(k.host.dir() + "/" + k.paths[0].substr(2));
    if (first == "1") {
      EXPECT_EQ(content, "1 \n2 \n3 \n4 \n");
    } else if (first == "7") {
      EXPECT_EQ(content, "1 2 3 4 ");
    }
  }
}

// Junk in gpPeriodicExecCommand and gpOpenOption: the rules' messages, the bad escape kept as
// text from the next cycle on, a huge command sent whole, an option too long to start gnuplot
// with reported by the driver and the activation failing cleanly.
TEST(BadInput, JunkCommandAndOptionSettings) {
  Host host;
  {
    Feeder<RTC::TimedDoubleSeq> data;
    RTC::RTObject_impl& comp =
        host.create({{"pDoubleInPortNum", "1"}, {"gpPeriodicExecCommand", "replot\\"}});
    ASSERT_EQ(host.activate(comp), RTC::RTC_OK);
    ASSERT_TRUE(data.connect(comp, "DoubleSeqData0"));
    host.err->take();
    data.write(fault::doubles({1}));
    Host::tick(comp);
    EXPECT_EQ(host.err->take(),
              (std::vector<std::string>{"Set separate position list.", "1 ",
                                        "Invalid command: gpPeriodicExecCommand"}));
    // The sample waited a cycle; the text with its backslash goes out now, with a blank after
    // it, so that gnuplot does not join it with the next line.
    Host::tick(comp);
    EXPECT_TRUE(host.run(1).waitInput(" replot\\ \n \n"));
    EXPECT_EQ(fileOf(host, 0), "1 \n");

    std::string huge = "set\\_title\\_'";
    huge += std::string(5u * 1000 * 1000, 'h');
    huge += "'";
    Host::set(comp, "gpPeriodicExecCommand", huge);
    data.write(fault::doubles({2}));
    Host::tick(comp);
    const std::string sentLine = " set title '" + std::string(5u * 1000 * 1000, 'h') + "'\n \n";
    EXPECT_TRUE(fault::waitUntil([&] {
      Host::tick(comp);  // no new sample: only writes on what waits
      const std::string in = host.run(1).input();
      return in.size() >= sentLine.size() &&
             in.compare(in.size() - sentLine.size(), sentLine.size(), sentLine) == 0;
    }));
    const std::vector<std::string> lines = host.err->take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0] == "Set command: set title '" + std::string(5u * 1000 * 1000, 'h') + "'");
    EXPECT_EQ(host.deactivate(comp), RTC::RTC_OK);
  }
  {
    RTC::RTObject_impl& comp = host.create({{"gpOpenOption", "-persist\\q"}});
    host.err->take();
    ASSERT_EQ(host.activate(comp), RTC::RTC_OK);
    EXPECT_EQ(host.err->take(), (std::vector<std::string>{"Invalid command: gpOpenOption",
                                                          "Open gnuplot without option"}));
    EXPECT_TRUE(fault::waitUntil([&] { return host.run(2).started(); }));
    EXPECT_EQ(host.run(2).argv(), std::vector<std::string>{});
    EXPECT_EQ(host.deactivate(comp), RTC::RTC_OK);
  }
  {
    RTC::RTObject_impl& comp = host.create({{"gpOpenOption", "$(touch\\_x)\\_;\\_'\"\\_|\\_`id`"}});
    ASSERT_EQ(host.activate(comp), RTC::RTC_OK);
    EXPECT_TRUE(fault::waitUntil([&] { return host.run(3).started(); }));
    EXPECT_EQ(host.run(3).argv(),
              (std::vector<std::string>{"$(touch", "x)", ";", "'\"", "|", "`id`"}));
    EXPECT_FALSE(fault::exists(host.dir() + "/x"));
    EXPECT_EQ(host.deactivate(comp), RTC::RTC_OK);
  }
  {
    // Far more argument bytes than the system takes at once.
    std::string option;
    while (option.size() < 4u * 1000 * 1000) option += "-word\\_";
    RTC::RTObject_impl& comp = host.create({{"gpOpenOption", option}, {"pDoubleInPortNum", "1"}});
    host.err->take();
    EXPECT_NE(host.activate(comp), RTC::RTC_OK);
    const std::vector<std::string> lines = host.err->take();
    EXPECT_EQ(fault::countOf(lines, "Error in Gnuplot::initialize(): Cannot open gnuplot"), 1u)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(comp.getPortNames(), std::vector<std::string>{"Command"});
    EXPECT_EQ(host.dataFiles(), std::vector<std::string>{});
  }
  EXPECT_EQ(host.runs(), 3);
}

// A port count the framework takes (2147483647) but no host can serve: the activation must still
// end in bounded time and the host stay up. Run in rtcd, so that a component that tries to
// create them all can be ended by the test.
TEST(BadInput, HugePortCountDoesNotHangTheHost) {
  fault::TempDir work("kurvana-fault-hugeports");
  fault::TempDir record("kurvana-fault-hugeports-record");
  fault::writeFile(work.file("kurvana.conf"), "conf.default.pShortInPortNum: 2147483647\n");
  fault::writeFile(work.file("rtc.conf"), "manager.modules.load_path: " KURVANA_MODULE_DIR
                                          "\n"
                                          "manager.modules.preload: Kurvana.so\n"
                                          "manager.components.precreate: Kurvana\n"
                                          "manager.components.preactivation: Kurvana0\n"
                                          "exec_cx.periodic.type: PeriodicExecutionContext\n"
                                          "exec_cx.periodic.rate: 100\n"
                                          "generic.Kurvana.config_file: " +
                                              work.file("kurvana.conf") + "\n");
  fault::Child rtcd(rtcdOn(work, record));
  ASSERT_TRUE(rtcd.started());
  // Activation is over once gnuplot has started, or once it was reported as failed.
  const bool over = fault::waitUntil(
      [&] {
        return fault::exists(record.path() + "/1/stdin") ||
               fault::readFile(work.file("stderr")).find("activation of Kurvana0 failed") !=
                   std::string::npos ||
               !rtcd.running();
      },
      milliseconds(20000), milliseconds(20));
  EXPECT_TRUE(over) << "activation with 2147483647 ports still runs after 20 s";
  EXPECT_TRUE(rtcd.running()) << fault::readFile(work.file("stderr")).substr(0, 2000);
  rtcd.signal(SIGTERM);
  if (!rtcd.waitEnd(milliseconds(over ? 30000 : 5000))) rtcd.signal(SIGKILL);
  if (over) {
    EXPECT_EQ(rtcd.exitCode(), 0) << fault::readFile(work.file("stderr")).substr(0, 2000);
  }
}

// A configuration file with a key of a million dot-separated parts (2 MB on one line): the host
// must read it (or skip the line) and run as configured, not crash.
TEST(BadInput, ConfigurationKeyOfAMillionParts) {
  fault::TempDir work("kurvana-fault-deepkey");
  fault::TempDir record("kurvana-fault-deepkey-record");
  std::string deep;
  for (int i = 0; i < 1000000; ++i) deep += "a.";
  fault::writeFile(work.file("rtc.conf"), deep +
                                              "b: x\n"
                                              "manager.modules.load_path: " KURVANA_MODULE_DIR
                                              "\n"
                                              "manager.modules.preload: Kurvana.so\n"
                                              "manager.components.precreate: Kurvana\n"
                                              "manager.components.preactivation: Kurvana0\n"
                                              "exec_cx.periodic.type: PeriodicExecutionContext\n");
  fault::Child rtcd(rtcdOn(work, record));
  ASSERT_TRUE(rtcd.started());
  EXPECT_TRUE(
      fault::waitUntil([&] { return fault::exists(record.path() + "/1/stdin") || !rtcd.running(); },
                       milliseconds(30000)));
  EXPECT_TRUE(rtcd.running()) << "rtcd ended (signal " << rtcd.termSignal() << ")";
  rtcd.signal(SIGTERM);
  ASSERT_TRUE(rtcd.waitEnd(milliseconds(30000)));
  EXPECT_EQ(rtcd.exitCode(), 0) << "signal " << rtcd.termSignal() << ": "
                                << fault::readFile(work.file("stderr")).substr(0, 500);
}

}  // namespace
