// Tests of the Kurvana component, driven as a host drives it: the manager loads the built
// Kurvana.so, creates instances through its factory, configures, activates and steps them on
// externally triggered contexts; out ports of the test feed them; the recording gnuplot stand-in
// shows what gnuplot would have received.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "component_test_support.h"

namespace kurvana_test {
namespace {

using Lines = std::vector<std::string>;

// Values 1..n written with `columns` per line, as a data file holds them.
std::string rows(int n, int columns) {
  // The remainder below would divide by zero for 0. A separate position of 0 is expected to give
  // one value per line, just like 1.
  if (columns < 1) columns = 1;
  std::string out;
  for (int v = 1; v <= n; ++v) {
    out += std::to_string(v) + " ";
    // Only a full line is closed: rows(5, 2) is "1 2 \n3 4 \n5 ", with a blank after each value
    // and no line end after the 5.
    if (v % columns == 0) out += "\n";
  }
  return out;
}

// Keeps the blank after the last entry, as the component prints it: {3, 2, 1} becomes "3 2 1 ".
std::string listLine(const std::vector<int>& list) {
  std::string out;
  for (int v : list) out += std::to_string(v) + " ";
  return out;
}

// The order counts: the list is compared whole with the names the component binds, and the
// defaults in the test of a new instance are matched to it by index.
const Lines kParameters = {"gpOpenOption",     "gpSeparatePos",    "gpPeriodicExecCommand",
                           "pShortInPortNum",  "pLongInPortNum",   "pFloatInPortNum",
                           "pDoubleInPortNum", "pStablePortNames", "pHistory"};

// The keys are compared as one list, so an additional entry or a changed order fails as well; the
// values follow one by one to name the key that differs.
TEST_F(ComponentTest, ProfileHoldsExactlyTheFixedEntriesAndOneDefaultPerParameter) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"implementation_id", "Kurvana"},
      {"type_name", "Kurvana"},
      {"description", "Versatile viewer component using gnuplot"},
      {"version", "1.0.0"},
      {"vendor", "Kurvana Project"},
      {"category", "generic"},
      {"activity_type", "SPORADIC"},
      {"kind", "DataFlowComponent"},
      {"max_instance", "10"},
      {"language", "C++"},
      {"lang_type", "compile"},
      {"conf.default.gpOpenOption", "*"},
      {"conf.default.gpSeparatePos", "1"},
      {"conf.default.gpPeriodicExecCommand", "*"},
      {"conf.default.pShortInPortNum", "0"},
      {"conf.default.pLongInPortNum", "0"},
      {"conf.default.pFloatInPortNum", "0"},
      {"conf.default.pDoubleInPortNum", "0"},
      {"conf.default.pStablePortNames", "NO"},
      {"conf.default.pHistory", "0"},
  };
  const std::vector<RTC::Properties> profiles = mgr->getFactoryProfiles();
  ASSERT_EQ(profiles.size(), 1u);
  Lines keys;
  for (const auto& e : expected) keys.push_back(e.first);
  EXPECT_EQ(profiles[0].propertyNames(), keys);
  for (const auto& e : expected) EXPECT_EQ(profiles[0].getProperty(e.first), e.second) << e.first;

  // The module exports its entry function and nothing of the class or the driver.
  void* handle = ::dlopen(KURVANA_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD gives a handle only for a library that is already in the process, so this also
  // shows that the manager has loaded the module.
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(::dlsym(handle, "KurvanaInit"), nullptr);
  // These are mangled names, and a null result is what passes. If either signature changes, the
  // name has to change with it, or the check passes without testing the export.
  EXPECT_EQ(::dlsym(handle, "_ZN7KurvanaC1EPN3RTC7ManagerE"), nullptr);
  EXPECT_EQ(::dlsym(handle, "_ZN7Gnuplot8finalizeEv"), nullptr);
  ::dlclose(handle);
}

TEST_F(ComponentTest, NewInstanceHasOnlyTheCommandPortAndItsParameters) {
  RTC::RTObject_impl* c = create();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ports(*c), Lines{"Command"});
  EXPECT_TRUE(c->getProperties().hasKey("port.dataport.Command.tcp_any"));
  EXPECT_STREQ(c->getPort("Command")->getDataTypeName(), "TimedString");
  EXPECT_EQ(c->getProperties().getProperty("description"),
            "Versatile viewer component using gnuplot");

  RTC::ConfigAdmin& admin = c->getConfigAdmin();
  EXPECT_EQ(admin.getParameterNames(), kParameters);
  const Lines defaults = {"*", "1", "*", "0", "0", "0", "0", "NO", "0"};
  // Pairs the two lists by position; a new parameter needs its default at the same place.
  for (std::size_t i = 0; i < kParameters.size(); ++i) {
    EXPECT_EQ(admin.getDefaultValue(kParameters[i]), defaults[i]) << kParameters[i];
  }
  // A second initialization binds nothing new.
  EXPECT_EQ(c->onInitialize(), RTC::RTC_OK);
  EXPECT_EQ(admin.getParameterNames(), kParameters);
  // Construction starts no gnuplot.
  EXPECT_FALSE(run(1).started());
}

// Two numberings are told apart here: the digits in a port's name go on over activations,
// separately for each data type, while the indices used in aliases such as short[1] restart at 0.
TEST_F(ComponentTest, ActivationRegistersDataPortsAndReactivationKeepsCounting) {
  RTC::RTObject_impl* c = create({{"pShortInPortNum", "2"}, {"pFloatInPortNum", "1"}});
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(activate(*c), RTC::RTC_OK);
  EXPECT_EQ(ports(*c), (Lines{"Command", "ShortSeqData0", "ShortSeqData1", "FloatSeqData0"}));
  for (const char* name : {"ShortSeqData0", "ShortSeqData1", "FloatSeqData0"}) {
    EXPECT_TRUE(c->getProperties().hasKey(std::string("port.dataport.") + name + ".tcp_any"))
        << name;
  }
  EXPECT_STREQ(c->getPort("ShortSeqData1")->getDataTypeName(), "TimedShortSeq");
  EXPECT_STREQ(c->getPort("FloatSeqData0")->getDataTypeName(), "TimedFloatSeq");
  EXPECT_EQ(dataFiles().size(), 3u);
  ASSERT_TRUE(waitUntil([&] { return run(1).started(); }));
  EXPECT_EQ(run(1).argv(), Lines{});

  // A count changed while active waits for the next activation.
  set(*c, "pFloatInPortNum", "3");
  // Runs a cycle with the new count in place; the ports must stay at four, Command and the three
  // data ports.
  tick(*c);
  EXPECT_EQ(ports(*c).size(), 4u);

  ASSERT_EQ(deactivate(*c), RTC::RTC_OK);
  EXPECT_EQ(ports(*c), Lines{"Command"});
  EXPECT_EQ(dataFiles(), Lines{});
  EXPECT_TRUE(run(1).ended());
  // Without a command or a periodic command the terminal setting is the only thing gnuplot gets.
  EXPECT_EQ(run(1).input(), sent({"set terminal x11"}));

  set(*c, "pFloatInPortNum", "1");
  ASSERT_EQ(activate(*c), RTC::RTC_OK);
  // The first activation used up ShortSeqData0, ShortSeqData1 and FloatSeqData0, so the names go
  // on at 2 and 3 for short and at 1 for float.
  EXPECT_EQ(ports(*c), (Lines{"Command", "ShortSeqData2", "ShortSeqData3", "FloatSeqData1"}));

  // Global port indices start at 0 again: short[1] is ShortSeqData3, float[0] FloatSeqData1.
  Feeder<RTC::TimedString> cmd;
  Feeder<RTC::TimedShortSeq> s3;
  Feeder<RTC::TimedFloatSeq> f1;
  ASSERT_TRUE(cmd.connect(*c, "Command"));
  ASSERT_TRUE(s3.connect(*c, "ShortSeqData3"));
  ASSERT_TRUE(f1.connect(*c, "FloatSeqData1"));
  s3.write(shorts({7}));
  f1.write(floats({0.5f}));
  // Sends the aliases as a command and gets them back as the paths gnuplot received. The 2 picks
  // the second gnuplot run, the one started by the second activation.
  const Lines files = resolve(*c, cmd, 2, "short[0] short[1] float[0]");
  ASSERT_EQ(files.size(), 3u);
  // The files come back in alias order, which need not be the order of dataFiles(), so a sorted
  // copy is compared.
  Lines sorted = files;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, dataFiles());
  // Nothing was written to ShortSeqData2, so its file exists but is empty; that the 7 is in the
  // next one shows which index the port got.
  EXPECT_EQ(readFile(files[0]), "");
  EXPECT_EQ(readFile(files[1]), "7 \n");
  EXPECT_EQ(readFile(files[2]), "0.5 \n");
}

TEST_F(ComponentTest, CommandWrittenWhileInactiveIsNotSent) {
  RTC::RTObject_impl* c = create({{"pDoubleInPortNum", "1"}});
  ASSERT_NE(c, nullptr);
  Feeder<RTC::TimedString> cmd;
  ASSERT_TRUE(cmd.connect(*c, "Command"));
  cmd.write(text("replot"));
  ASSERT_EQ(activate(*c), RTC::RTC_OK);
  // Three cycles give the early command every chance to slip through. The later "show version"
  // then proves that the connection works, so that the absence of "replot" means something.
  tick(*c, 3);
  cmd.write(text("show version"));
  tick(*c);
  ASSERT_EQ(deactivate(*c), RTC::RTC_OK);
  EXPECT_EQ(run(1).input(), sent({"set terminal x11", "show version"}));
}

TEST_F(ComponentTest, FailedActivationIsUndoneByTheAbortAndTheNextActivationWorks) {
  RTC::RTObject_impl* c = create({{"pShortInPortNum", "1"}, {"pDoubleInPortNum", "2"}});
  ASSERT_NE(c, nullptr);
  err->take();
  {
    TempDir noGnuplot;
    ScopedEnv path("PATH", noGnuplot.path().c_str());  // no gnuplot to be found
    // The result is not checked here; the failure is read from the manager's component state
    // below. PATH has to be back before the last activation, hence the inner block.
    activate(*c);
  }
  const Lines lines = err->take();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "Error in Gnuplot::initialize(): Cannot open gnuplot"),
      lines.end());
  // The failed start must leave the component in the error state, and the teardown must have
  // happened already, without a call from the test.
  EXPECT_EQ(mgr->getComponentState(c->getInstanceName()), RTC::ERROR_STATE);
  // onAborting has removed the ports the activation had made.
  EXPECT_EQ(ports(*c), Lines{"Command"});
  EXPECT_EQ(dataFiles(), Lines{});

  // Tearing down again, with nothing left, is harmless and silent.
  EXPECT_EQ(c->onDeactivated(0), RTC::RTC_OK);
  EXPECT_EQ(c->onAborting(0), RTC::RTC_OK);
  EXPECT_EQ(err->take(), Lines{});

  // The component is in the error state and has to be reset before it can be activated again.
  ASSERT_EQ(mgr->resetComponent(c->getInstanceName()), RTC::RTC_OK);
  ASSERT_EQ(activate(*c), RTC::RTC_OK);
  // The failed activation had already used short 0 and double 0 and 1, so the names go on at 1, 2
  // and 3 although those ports never served.
  EXPECT_EQ(ports(*c), (Lines{"Command", "ShortSeqData1", "DoubleSeqData2", "DoubleSeqData3"}));
  EXPECT_EQ(dataFiles().size(), 3u);
}

// Each case goes through a good activation, a failed one, a reset and another good one. Without
// stable names this uses short 0 and 1 and double 0 to 3 first, which leaves ShortSeqData2,
// DoubleSeqData4 and DoubleSeqData5 for the last. The setting is matched without regard to case
// but as a whole word, so YESPLEASE counts as NO.
TEST_F(ComponentTest, StablePortNamesNumberEveryActivationFromZero) {
  struct Case {
    const char* setting;
    Lines second;  // the ports of the activation after a failed one and a good one
  };
  const Case cases[] = {
      {"NO", {"Command", "ShortSeqData2", "DoubleSeqData4", "DoubleSeqData5"}},
      {"YES", {"Command", "ShortSeqData0", "DoubleSeqData0", "DoubleSeqData1"}},
      {"yes", {"Command", "ShortSeqData0", "DoubleSeqData0", "DoubleSeqData1"}},
      {"YESPLEASE", {"Command", "ShortSeqData2", "DoubleSeqData4", "DoubleSeqData5"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.setting);
    RTC::RTObject_impl* c = create(
        {{"pShortInPortNum", "1"}, {"pDoubleInPortNum", "2"}, {"pStablePortNames", tc.setting}});
    ASSERT_NE(c, nullptr);
    const std::string name = c->getInstanceName();
    ASSERT_EQ(activate(*c), RTC::RTC_OK);
    // Holds for each case, as the numbering belongs to the instance and a new one starts at 0
    // whatever its predecessors used.
    EXPECT_EQ(ports(*c), (Lines{"Command", "ShortSeqData0", "DoubleSeqData0", "DoubleSeqData1"}));
    ASSERT_EQ(deactivate(*c), RTC::RTC_OK);
    // A failed activation uses numbers too, unless the names are stable.
    {
      TempDir noGnuplot;
      ScopedEnv path("PATH", noGnuplot.path().c_str());
      activate(*c);
    }
    ASSERT_EQ(mgr->getComponentState(name), RTC::ERROR_STATE);
    ASSERT_EQ(mgr->resetComponent(name), RTC::RTC_OK);
    ASSERT_EQ(activate(*c), RTC::RTC_OK);
    EXPECT_EQ(ports(*c), tc.second);
    EXPECT_EQ(dataFiles().size(), 3u);
    ASSERT_EQ(deactivate(*c), RTC::RTC_OK);
    ASSERT_TRUE(mgr->deleteComponent(name));
  }
}

TEST_F(ComponentTest, AbortTearsDownLikeDeactivation) {
  RTC::RTObject_impl* c = create({{"pLongInPortNum", "2"}, {"gpPeriodicExecCommand", "replot"}});
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(activate(*c), RTC::RTC_OK);
  // Lets the first cycle print its announcements, which are then dropped, so that what is left in
  // stderr comes from the abort alone.
  tick(*c);
  err->take();
  // Called directly and not through the context, so the teardown is tested without a failure that
  // leads to it.
  EXPECT_EQ(c->onAborting(0), RTC::RTC_OK);
  EXPECT_EQ(ports(*c), Lines{"Command"});
  EXPECT_EQ(dataFiles(), Lines{});
  EXPECT_TRUE(run(1).ended());
  EXPECT_EQ(err->take(), Lines{});
}

// One setting with the number of double ports, the columns expected for each port and whether the
// text is reported as invalid.
struct SeparateCase {
  std::string setting;
  int ports;
  std::vector<int> list;
  bool invalid;
};

TEST_F(ComponentTest, SeparatePositionListIsParsedPaddedAndCut) {
  // The list is fitted to the ports: missing or empty entries become 1 and surplus ones are cut,
  // so "4:" with two ports gives 4 and 1, and "2:4:6:8" gives 2 and 4. With "1,2" the text is
  // reported and both ports get 1.
  const std::vector<SeparateCase> cases = {
      {"3:2", 3, {3, 2, 1}, false},
      {"2:4:6:8", 2, {2, 4}, false},
      {":5", 2, {1, 5}, false},
      {"2::5", 3, {2, 1, 5}, false},
      {"4:", 2, {4, 1}, false},
      {"::", 3, {1, 1, 1}, false},
      {"0:2", 2, {0, 2}, false},
      {"007", 1, {7}, false},
      {"1,2", 2, {1, 1}, true},
      {"2 3", 2, {2, 1}, false},                // one word is taken: "2"
      {"99999999999", 1, {2147483647}, false},  // saturates
  };
  // Each case starts one gnuplot, so the count of activations is also the number of the run to
  // read from.
  int runNo = 0;
  for (const SeparateCase& tc : cases) {
    SCOPED_TRACE("gpSeparatePos " + tc.setting);
    RTC::RTObject_impl* c =
        create({{"pDoubleInPortNum", std::to_string(tc.ports)}, {"gpSeparatePos", tc.setting}});
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(activate(*c), RTC::RTC_OK);
    ++runNo;
    Feeder<RTC::TimedString> cmd;
    ASSERT_TRUE(cmd.connect(*c, "Command"));
    std::vector<std::unique_ptr<Feeder<RTC::TimedDoubleSeq>>> feeders;
    std::string aliases;
    for (int k = 0; k < tc.ports; ++k) {
      feeders.emplace_back(new Feeder<RTC::TimedDoubleSeq>);
      ASSERT_TRUE(feeders.back()->connect(*c, "DoubleSeqData" + std::to_string(k)));
      feeders.back()->write(doubles({1, 2, 3, 4, 5}));
      aliases += (k ? " double[" : "double[") + std::to_string(k) + "]";
    }
    // Drops what activation printed, so the lines compared below come from the cycle that resolve
    // runs.
    err->take();
    const Lines files = resolve(*c, cmd, runNo, aliases);
    Lines expected;
    // The order is part of the check: the complaint comes first, then the list in use, then the
    // echo of the command.
    if (tc.invalid) expected.push_back("Invalid command: gpSeparatePos");
    expected.push_back("Set separate position list.");
    expected.push_back(listLine(tc.list));
    expected.push_back(aliases);  // the echo of the command
    EXPECT_EQ(err->take(), expected);
    ASSERT_EQ(files.size(), static_cast<std::size_t>(tc.ports));
    for (int k = 0; k < tc.ports; ++k) {
      // The five values show the column count: 2 gives "1 2 \n3 4 \n5 ". The saturated position
      // gives a single line that is never closed, and 0 gives one value per line.
      EXPECT_EQ(readFile(files[static_cast<std::size_t>(k)]),
                rows(5, tc.list[static_cast<std::size_t>(k)]))
          << "port " << k;
    }
    // Taken once: later cycles with the same setting write nothing.
    tick(*c, 2);
    EXPECT_EQ(err->take(), Lines{});
    ASSERT_TRUE(mgr->deleteComponent(c->getInstanceName()));
  }
}

TEST_F(ComponentTest, SeparatePositionListIsRederivedOnChangeAndAfterReactivation) {
  RTC::RTObject_impl* c = create();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(activate(*c), RTC::RTC_OK);
  err->take();
  // Without data ports the setting is not looked at.
  set(*c, "gpSeparatePos", "2:2");
  tick(*c, 2);
  EXPECT_EQ(err->take(), Lines{});
  ASSERT_EQ(deactivate(*c), RTC::RTC_OK);

  set(*c, "pDoubleInPortNum", "2");
  ASSERT_EQ(activate(*c), RTC::RTC_OK);
  tick(*c);
  // The setting made before this activation is first used now that there are ports to apply it to.
  EXPECT_EQ(err->take(), (Lines{"Set separate position list.", "2 2 "}));
  set(*c, "gpSeparatePos", "2:2");
  tick(*c);
  // The text is the same as the one already taken, so setting it again must not be announced.
  EXPECT_EQ(err->take(), Lines{});
  set(*c, "gpSeparatePos", "3");
  tick(*c);
  // A single entry covers the first port only; the second falls back to 1.
  EXPECT_EQ(err->take(), (Lines{"Set separate position list.", "3 1 "}));
  set(*c, "gpSeparatePos", "");  // no word: the default text
  tick(*c);
  EXPECT_EQ(err->take(), (Lines{"Set separate position list.", "1 1 "}));

  ASSERT_EQ(deactivate(*c), RTC::RTC_OK);
  ASSERT_EQ(activate(*c), RTC::RTC_OK);
  tick(*c);
  // The setting has not changed since the last cycle, but a new activation forgets the text it had
  // taken, so the list is derived and announced again.
  EXPECT_EQ(err->take(), (Lines{"Set separate position list.", "1 1 "}));
}

struct PeriodicCase {
  std::string setting;
  Lines firstErr;   // stderr of the first cycle (after the separate position lines)
  Lines firstSent;  // what gnuplot got in the first cycle
  // What the data file holds after the first cycle: empty where a refused command ended the cycle
  // before the sample was written.
  std::string firstFile;
  Lines secondSent;  // in the second cycle
};

TEST_F(ComponentTest, PeriodicCommandIsTakenResolvedAndSentAfterWritingCycles) {
  // P stands for the data file of short[0].
  const std::vector<PeriodicCase> cases = {
      {"replot", {"Set command: replot"}, {"replot"}, "1 \n", {"replot"}},
      {"plot\\_'short[0]'", {"Set command: plot 'short[0]'"}, {"plot 'P'"}, "1 \n", {"plot 'P'"}},
      {"*", {}, {}, "1 \n", {}},
      {"", {}, {}, "1 \n", {}},  // no word: the default "*"
      {"set grid", {"Set command: set"}, {"set"}, "1 \n", {"set"}},
      {"a\\\\\\_b", {"Set command: a\\ b"}, {"a\\ b"}, "1 \n", {"a\\ b"}},
      // A bad escape cuts one cycle short; then the text is sent as written.
      {"replot\\n", {"Invalid command: gpPeriodicExecCommand"}, {}, "", {"replot\\n"}},
  };
  int runNo = 0;
  for (const PeriodicCase& tc : cases) {
    SCOPED_TRACE("gpPeriodicExecCommand " + tc.setting);
    RTC::RTObject_impl* c =
        create({{"pShortInPortNum", "1"}, {"gpPeriodicExecCommand", tc.setting}});
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(activate(*c), RTC::RTC_OK);
    ++runNo;
    const Lines files = dataFiles();
    ASSERT_EQ(files.size(), 1u);
    // Puts the real path in place of the P, which is known only after activation. The offset of 1
    // steps over the opening quote, and a line without 'P' is left alone.
    const auto withPath = [&](const Lines& in) {
      Lines out;
      for (std::string l : in) {
        const auto p = l.find("'P'");
        if (p != std::string::npos) l.replace(p + 1, 1, files[0]);
        out.push_back(l);
      }
      return out;
    };
    Feeder<RTC::TimedShortSeq> data;
    ASSERT_TRUE(data.connect(*c, "ShortSeqData0"));
    err->take();

    data.write(shorts({1}));
    tick(*c);
    // The position list is announced in the first cycle even when the periodic command is refused,
    // so it precedes the lines of each case.
    Lines expectedErr = {"Set separate position list.", "1 "};
    expectedErr.insert(expectedErr.end(), tc.firstErr.begin(), tc.firstErr.end());
    EXPECT_EQ(err->take(), expectedErr);
    EXPECT_EQ(readFile(files[0]), tc.firstFile);

    data.write(shorts({2}));
    tick(*c);
    // The text was taken in the first cycle, so the second is silent for each case, including the
    // refused one.
    EXPECT_EQ(err->take(), Lines{});
    // The file is rewritten, not extended: without a history the 2 replaces the 1.
    EXPECT_EQ(readFile(files[0]), "2 \n");
    tick(*c);  // nothing new: nothing sent

    // Deleting the instance ends its gnuplot, so the input read below is complete.
    ASSERT_TRUE(mgr->deleteComponent(c->getInstanceName()));
    std::string expected = sent({"set terminal x11"});
    // Each periodic command is followed by the empty line gnuplot acknowledges it with.
    for (const auto& l : withPath(tc.firstSent)) expected += " " + l + "\n \n";
    // The second cycle is listed apart from the first because the refused text sends nothing at
    // first and goes out unresolved later. The idle third cycle adds nothing in any case.
    for (const auto& l : withPath(tc.secondSent)) expected += " " + l + "\n \n";
    EXPECT_EQ(run(runNo).input(), expected);
  }
}

TEST_F(ComponentTest, PeriodicCommandChangesTakeEffectAtTheNextCycle) {
  RTC::RTObject_impl* c = create({{"pDoubleInPortNum", "1"}, {"gpPeriodicExecCommand", "replot"}});
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(activate(*c), RTC::RTC_OK);
  Feeder<RTC::TimedDoubleSeq> data;
  ASSERT_TRUE(data.connect(*c, "DoubleSeqData0"));
  data.write(doubles({1}));
  tick(*c);
  err->take();
  set(*c, "gpPeriodicExecCommand", "*");  // removed silently
  data.write(doubles({2}));
  // A new sample was written for this cycle, so only the "*" can be the reason that no replot
  // follows.
  tick(*c);
  EXPECT_EQ(err->take(), Lines{});
  set(*c, "gpPeriodicExecCommand", "clear");
  data.write(doubles({3}));
  tick(*c);
  EXPECT_EQ(err->take(), Lines{"Set command: clear"});
  ASSERT_EQ(deactivate(*c), RTC::RTC_OK);
  // Three writing cycles give two commands: replot from the first, nothing from the second and
  // clear from the third, each with its empty line.
  EXPECT_EQ(run(1).input(), sent({"set terminal x11", "replot", "", "clear", ""}));
}

TEST_F(ComponentTest, OnlyTheNewestCommandIsSentWithItsAliasesReplaced) {
  RTC::RTObject_impl* c = create({{"pShortInPortNum", "1"}, {"pLongInPortNum", "1"}});
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(activate(*c), RTC::RTC_OK);
  Feeder<RTC::TimedString> cmd;
  Feeder<RTC::TimedShortSeq> s0;
  Feeder<RTC::TimedLongSeq> l0;
  ASSERT_TRUE(cmd.connect(*c, "Command"));
  ASSERT_TRUE(s0.connect(*c, "ShortSeqData0"));
  ASSERT_TRUE(l0.connect(*c, "LongSeqData0"));
  // Tell the two files apart by their content.
  s0.write(shorts({1}));
  l0.write(longs({2}));
  tick(*c);
  std::string shortFile, longFile;
  // The conditional picks the variable to assign to: the file with "1 \n" is that of the short
  // port, any other that of the long port.
  for (const auto& f : dataFiles()) (readFile(f) == "1 \n" ? shortFile : longFile) = f;
  ASSERT_FALSE(shortFile.empty());
  ASSERT_FALSE(longFile.empty());
  err->take();

  // There is only one short port, so short[1] names no file and has to reach gnuplot unchanged.
  const std::string third = "plot 'short[0]' with lines, 'long[0]', 'short[1]'";
  cmd.write(text("first"));
  cmd.write(text("second"));
  cmd.write(text(third));
  tick(*c);
  // The echo shows the aliases and not the paths, and neither of the two commands overwritten
  // before the cycle.
  EXPECT_EQ(err->take(), Lines{third});  // echoed as received
  // An empty command is neither echoed nor sent, and not new in the next cycle.
  cmd.write(text(""));
  tick(*c, 2);
  EXPECT_EQ(err->take(), Lines{});

  ASSERT_EQ(deactivate(*c), RTC::RTC_OK);
  EXPECT_EQ(run(1).input(), sent({"set terminal x11", "plot '" + shortFile + "' with lines, '" +
                                                          longFile + "', 'short[1]'"}));
}

// The global index runs through the ports by type: short takes 0 and 1, long 2 and float 3. The
// entries of gpSeparatePos follow this index, so 2:1:3:2 gives the long port three columns and the
// float port two.
TEST_F(ComponentTest, SamplesAreWrittenToTheFileOfTheirGlobalPortIndex) {
  RTC::RTObject_impl* c = create({{"pShortInPortNum", "2"},
                                  {"pLongInPortNum", "1"},
                                  {"pFloatInPortNum", "1"},
                                  {"gpSeparatePos", "2:1:3:2"},
                                  {"gpPeriodicExecCommand", "replot"}});
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(activate(*c), RTC::RTC_OK);
  Feeder<RTC::TimedString> cmd;
  Feeder<RTC::TimedShortSeq> s0;
  Feeder<RTC::TimedLongSeq> l0;
  Feeder<RTC::TimedFloatSeq> f0;
  ASSERT_TRUE(cmd.connect(*c, "Command"));
  ASSERT_TRUE(s0.connect(*c, "ShortSeqData0"));
  ASSERT_TRUE(l0.connect(*c, "LongSeqData0"));
  ASSERT_TRUE(f0.connect(*c, "FloatSeqData0"));

  s0.write(shorts({-1, 32767}));
  l0.write(longs({1, 2, 3, 4}));
  f0.write(floats({0.5f, -2.25f, 1e-5f}));
  const Lines files = resolve(*c, cmd, 1, "short[0] short[1] long[0] float[0]");
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(readFile(files[0]), "-1 32767 \n");
  EXPECT_EQ(readFile(files[1]), "");
  EXPECT_EQ(readFile(files[2]), "1 2 3 \n4 ");  // LongSeqData0 is global index 2, with entry 2
  // Two of the three values fill a line, and the last stays on an open one. 0.00001 is printed in
  // the short exponent form.
  EXPECT_EQ(readFile(files[3]), "0.5 -2.25 \n1e-05 ");

  // A sample of length 0 empties its file; the write counts, so the periodic command follows.
  s0.write(shorts({}));
  tick(*c);
  EXPECT_EQ(readFile(files[0]), "");
  tick(*c);  // nothing new

  ASSERT_EQ(deactivate(*c), RTC::RTC_OK);
  // Within a cycle the command goes out before the periodic one. The two replots belong to the
  // cycle of the command and to that of the empty sample; the last cycle had no write and adds
  // none.
  EXPECT_EQ(run(1).input(),
            sent({"set terminal x11", files[0] + " " + files[1] + " " + files[2] + " " + files[3],
                  "replot", "", "replot", ""}));
}

TEST_F(ComponentTest, PeriodicCommandIsSentOncePerWritingCycleAndNeverWithoutAWrite) {
  RTC::RTObject_impl* c = create({{"pDoubleInPortNum", "2"}, {"gpPeriodicExecCommand", "replot"}});
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(activate(*c), RTC::RTC_OK);
  Feeder<RTC::TimedDoubleSeq> d0, d1;
  ASSERT_TRUE(d0.connect(*c, "DoubleSeqData0"));
  ASSERT_TRUE(d1.connect(*c, "DoubleSeqData1"));
  tick(*c, 2);  // no data yet: nothing sent
  d0.write(doubles({1}));
  d0.write(doubles({2}));
  d0.write(doubles({3}));
  d1.write(doubles({4}));
  tick(*c);
  Lines contents;
  for (const auto& f : dataFiles()) contents.push_back(readFile(f));
  // The order of the files need not be that of the ports, so the contents are sorted before they
  // are compared.
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (Lines{"3 \n", "4 \n"}));  // only the newest sample of each port
  tick(*c, 3);
  ASSERT_EQ(deactivate(*c), RTC::RTC_OK);
  // Four samples on two ports in one cycle give a single replot, and the cycles before and after
  // it give none.
  EXPECT_EQ(run(1).input(), sent({"set terminal x11", "replot", ""}));
}

TEST_F(ComponentTest, WithoutDataPortsCommandsAreForwardedAndThePeriodicCommandNeverSent) {
  RTC::RTObject_impl* c = create({{"gpPeriodicExecCommand", "replot"}});
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(activate(*c), RTC::RTC_OK);
  EXPECT_EQ(dataFiles(), Lines{});
  Feeder<RTC::TimedString> cmd;
  ASSERT_TRUE(cmd.connect(*c, "Command"));
  err->take();
  cmd.write(text("show version"));
  tick(*c, 3);
  // The periodic command is taken and announced all the same. It is not sent because that takes a
  // written data file, which cannot happen without a data port.
  EXPECT_EQ(err->take(), (Lines{"Set command: replot", "show version"}));
  ASSERT_EQ(deactivate(*c), RTC::RTC_OK);
  EXPECT_EQ(run(1).input(), sent({"set terminal x11", "show version"}));
}

TEST_F(ComponentTest, OpenOptionReachesGnuplotWithItsEscapesResolved) {
  struct Case {
    std::string option;
    Lines argv;
    Lines err;
  };
  // The escaped blank separates arguments, so -geometry\_320x200 arrives as two. A bad escape is
  // reported and gnuplot is opened without arguments, so activation still succeeds.
  const std::vector<Case> cases = {
      {"*", {}, {}},
      {"-persist", {"-persist"}, {}},
      {"-geometry\\_320x200", {"-geometry", "320x200"}, {}},
      {"-p\\n", {}, {"Invalid command: gpOpenOption", "Open gnuplot without option"}},
  };
  int runNo = 0;
  for (const Case& tc : cases) {
    SCOPED_TRACE("gpOpenOption " + tc.option);
    RTC::RTObject_impl* c = create({{"gpOpenOption", tc.option}});
    ASSERT_NE(c, nullptr);
    err->take();
    ASSERT_EQ(activate(*c), RTC::RTC_OK);
    ++runNo;
    EXPECT_EQ(err->take(), tc.err);
    // Deleted before the arguments are read, so that the run is over and its record is there.
    ASSERT_TRUE(mgr->deleteComponent(c->getInstanceName()));
    EXPECT_EQ(run(runNo).argv(), tc.argv);
  }
}

TEST_F(ComponentTest, PortCountsAreTakenAsLeadingIntegers) {
  // Leading blanks are skipped and reading stops at the first character that is no digit, so "2x"
  // gives 2. Text without a number and a negative count both give no data port.
  const std::vector<std::pair<std::string, std::size_t>> cases = {{"3", 3},   {" 3", 3}, {"2x", 2},
                                                                  {"abc", 0}, {"-1", 0}, {"0", 0}};
  for (const auto& tc : cases) {
    SCOPED_TRACE("pFloatInPortNum '" + tc.first + "'");
    RTC::RTObject_impl* c = create({{"pFloatInPortNum", tc.first}});
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(activate(*c), RTC::RTC_OK);
    EXPECT_EQ(ports(*c).size(), 1 + tc.second);
    EXPECT_EQ(dataFiles().size(), tc.second);
    ASSERT_TRUE(mgr->deleteComponent(c->getInstanceName()));
  }
}

TEST_F(ComponentTest, InstancesWithDifferentSettingsDoNotReannounceEachOther) {
  RTC::RTObject_impl *a = nullptr, *b = nullptr;
  // A fatal failure in the helper only leaves the helper; without this check the test would go on
  // with null pointers.
  ASSERT_NO_FATAL_FAILURE(activateTwoAnnouncing("1", a, b));
  err->take();
  tick(*a);
  EXPECT_EQ(err->take(), (Lines{"Set separate position list.", "2 ", "Set command: replot"}));
  tick(*b);
  EXPECT_EQ(err->take(), (Lines{"Set separate position list.", "3 ", "Set command: clear"}));
  // The two instances take turns with different settings. If the text last taken were shared
  // between them, each turn would look like a change and be announced again.
  for (int i = 0; i < 3; ++i) {
    tick(*a);
    tick(*b);
  }
  EXPECT_EQ(err->take(), Lines{});
}

TEST_F(ComponentTest, InstancesCycleConcurrentlyOnTheirOwnThreads) {
  RTC::RTObject_impl *a = nullptr, *b = nullptr;
  ASSERT_NO_FATAL_FAILURE(activateTwoAnnouncing("2", a, b));
  Feeder<RTC::TimedDoubleSeq> fa, fb;
  ASSERT_TRUE(fa.connect(*a, "DoubleSeqData0"));
  ASSERT_TRUE(fb.connect(*b, "DoubleSeqData1"));
  err->take();
  constexpr int kCycles = 200;
  // Each thread feeds and steps its own component. One sample is written before each cycle, so
  // each cycle writes a file and sends the periodic command once.
  const auto cycle = [](RTC::RTObject_impl* comp, Feeder<RTC::TimedDoubleSeq>* feeder) {
    for (int i = 0; i < kCycles; ++i) {
      feeder->write(doubles({1.0 * i, 2.0 * i, 3.0 * i}));
      tick(*comp);
    }
  };
  std::thread ta(cycle, a, &fa);
  std::thread tb(cycle, b, &fb);
  ta.join();
  tb.join();
  Lines lines = err->take();
  // The threads may print in any order, so the lines are compared sorted: one set of announcements
  // from each instance and no mixed or repeated line.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (Lines{"2 1 ", "3 1 ", "Set command: clear", "Set command: replot",
                          "Set separate position list.", "Set separate position list."}));
  ASSERT_EQ(deactivate(*a), RTC::RTC_OK);
  ASSERT_EQ(deactivate(*b), RTC::RTC_OK);
  // Both inputs are built in full, so that a lost or doubled command among the 200 cycles shows,
  // as does one sent to the wrong gnuplot.
  std::string replots = sent({"set terminal x11"}), clears = replots;
  for (int i = 0; i < kCycles; ++i) {
    replots += " replot\n \n";
    clears += " clear\n \n";
  }
  const std::string in1 = run(1).input(), in2 = run(2).input();
  // Either instance may have been the first to start its gnuplot, so both assignments are
  // accepted, but not a mixture.
  EXPECT_TRUE((in1 == replots && in2 == clears) || (in1 == clears && in2 == replots));
}

TEST_F(ComponentTest, DestroyingAnActiveInstanceStopsItsGnuplotAndLeavesOthersAlone) {
  RTC::RTObject_impl* a = create({{"pDoubleInPortNum", "2"}});
  RTC::RTObject_impl* b = create({{"pDoubleInPortNum", "1"}, {"gpPeriodicExecCommand", "replot"}});
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // `a` is active in a context of the test's own, not in the one the manager gave it, so the
  // manager's deletion finds it inactive there and goes straight to the destroy function
  // of the module's factory: no onDeactivated runs.
  RTC::ExtTrigExecutionContext foreign;
  ASSERT_EQ(foreign.start(), RTC::RTC_OK);
  ASSERT_EQ(foreign.add_component(a), RTC::RTC_OK);
  ASSERT_EQ(foreign.activate_component(a), RTC::RTC_OK);
  // Runs are numbered as they start, so a's gnuplot must be up before b is activated.
  ASSERT_TRUE(waitUntil([&] { return run(1).started(); }));  // run 1 is a's gnuplot
  ASSERT_EQ(activate(*b), RTC::RTC_OK);
  ASSERT_EQ(dataFiles().size(), 3u);
  ASSERT_TRUE(waitUntil([&] { return run(2).started(); }));
  foreign.tick();
  tick(*b);

  ASSERT_TRUE(mgr->deleteComponent(a->getInstanceName()));
  // `a` is gone; `foreign` must not be used again.
  EXPECT_TRUE(run(1).ended());
  // The gnuplot of b must still be running; its port, file and periodic command are checked after
  // this.
  EXPECT_FALSE(run(2).ended());
  EXPECT_EQ(dataFiles().size(), 1u);
  EXPECT_EQ(ports(*b), (Lines{"Command", "DoubleSeqData0"}));

  Feeder<RTC::TimedDoubleSeq> data;
  ASSERT_TRUE(data.connect(*b, "DoubleSeqData0"));
  data.write(doubles({5}));
  tick(*b);
  EXPECT_EQ(readFile(dataFiles().at(0)), "5 \n");
  ASSERT_EQ(deactivate(*b), RTC::RTC_OK);
  EXPECT_EQ(run(2).input(), sent({"set terminal x11", "replot", ""}));
}

// Doubles stamped with a time given in seconds, which must not be negative.
RTC::TimedDoubleSeq stampedDoubles(double seconds, const std::vector<CORBA::Double>& v) {
  RTC::TimedDoubleSeq s = doubles(v);
  s.tm.sec = static_cast<CORBA::ULong>(seconds);
  // The whole seconds are set first, since they are subtracted here. The 0.5 rounds to the nearest
  // nanosecond: 1000.001 s must give 1000000 and not 999999, although the fraction is not exact in
  // binary.
  s.tm.nsec = static_cast<CORBA::ULong>((seconds - s.tm.sec) * 1e9 + 0.5);
  return s;
}

// Three double ports; between two cycles port k receives k1, k2, k3 (1, 2, 3 for port 0) at 1, 2
// and 3 s. What each pHistory text makes of them: a port without a field keeps the newest alone.
TEST_F(ComponentTest, EachPortGetsTheHistoryOfItsField) {
  struct Case {
    std::string setting;
    Lines files;
    Lines messages;  // at activation
  };
  // Without a history a file holds the newest value alone and has no time column.
  const std::string plain0 = "3 \n", plain1 = "13 \n", plain2 = "23 \n";
  // Times count from the first sample received, not from the oldest one kept: "2" keeps the
  // samples of 2 s and 3 s and shows them at 1 and 2. The 1500 ms window reaches back from 3 s to
  // 1.5 s, so it keeps the same two. Snapshots have no time column and are set apart by two empty
  // lines. The refused text takes no effect even for its valid first field.
  const std::vector<Case> cases = {
      {"0", {plain0, plain1, plain2}, {}},
      {"2", {"1.000000 2 \n2.000000 3 \n", plain1, plain2}, {}},
      {":1500ms", {plain0, "1.000000 12 \n2.000000 13 \n", plain2}, {}},
      {"0:0:2x", {plain0, plain1, "22 \n\n\n23 \n"}, {}},
      {"5:5:5:5",  // a field beyond the last port is not used
       {"0.000000 1 \n1.000000 2 \n2.000000 3 \n", "0.000000 11 \n1.000000 12 \n2.000000 13 \n",
        "0.000000 21 \n1.000000 22 \n2.000000 23 \n"},
       {}},
      {"3:abc",
       {plain0, plain1, plain2},
       {"Invalid command: pHistory '3:abc': field 2 'abc' is none of N, Nx, Ts or Tms; the "
        "last valid one stays"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("pHistory " + c.setting);
    RTC::RTObject_impl* comp = create({{"pDoubleInPortNum", "3"}, {"pHistory", c.setting}});
    ASSERT_NE(comp, nullptr);
    err->take();
    ASSERT_EQ(activate(*comp), RTC::RTC_OK);
    EXPECT_EQ(err->take(), c.messages);
    Feeder<RTC::TimedString> cmd;
    Feeder<RTC::TimedDoubleSeq> feed[3];
    ASSERT_TRUE(cmd.connect(*comp, "Command"));
    const Lines names = ports(*comp);
    for (int k = 0; k < 3; ++k) {
      // The first name is Command, so data port k is found one place further on.
      ASSERT_TRUE(feed[k].connect(*comp, names[static_cast<std::size_t>(k) + 1]));
      // Three samples arrive before a single cycle, so a history has to collect them between
      // cycles and cannot rely on the newest value.
      for (int i = 1; i <= 3; ++i) feed[k].write(stampedDoubles(i, {10.0 * k + i}));
    }
    // The run number is the place of the case in the list, counted from 1. This needs c to be a
    // reference into the vector; a copy would make the subtraction meaningless.
    const Lines files = resolve(*comp, cmd, static_cast<int>(&c - cases.data()) + 1,
                                "double[0] double[1] double[2]");
    ASSERT_EQ(files.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(readFile(files[k]), c.files[k]) << "port " << k;
    EXPECT_EQ(err->take(),
              (Lines{"Set separate position list.", "1 1 1 ", "double[0] double[1] double[2]"}));
    tick(*comp);  // settings unchanged, nothing new: no message, no rewrite
    EXPECT_EQ(err->take(), Lines{});
    ASSERT_EQ(deactivate(*comp), RTC::RTC_OK);
    ASSERT_TRUE(mgr->deleteComponent(comp->getInstanceName()));
  }
}

// A source that sets no time stamp: each sample's time is that of its arrival.
TEST_F(ComponentTest, SamplesWithoutATimeStampTakeTheTimeOfTheirArrival) {
  RTC::RTObject_impl* c = create({{"pDoubleInPortNum", "1"}, {"pHistory", "10"}});
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(activate(*c), RTC::RTC_OK);
  Feeder<RTC::TimedDoubleSeq> d0;
  ASSERT_TRUE(d0.connect(*c, "DoubleSeqData0"));
  d0.write(doubles({1}));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  d0.write(doubles({2}));
  tick(*c);
  // Arrives after a cycle, so the history must also carry samples and their time origin over from
  // one cycle to the next.
  d0.write(doubles({3}));
  tick(*c);
  const Lines lines = splitLines(readFile(dataFiles().at(0)));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "0.000000 1 ");
  double previous = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t blank = lines[i].find(' ');
    ASSERT_NE(blank, std::string::npos);
    EXPECT_EQ(lines[i].substr(blank), " " + std::to_string(i + 1) + " ");
    const double t = std::stod(lines[i].substr(0, blank));
    EXPECT_GE(t, previous);
    EXPECT_LT(t, 60.0) << "the arrival time, not an unset stamp read as 1970";
    previous = t;
  }
  // Allows a millisecond less than the sleep, and sets no tight upper bound, as a busy machine may
  // sleep longer.
  EXPECT_GE(std::stod(lines[1]), 0.019) << "the 20 ms between the first two arrivals";
  ASSERT_EQ(deactivate(*c), RTC::RTC_OK);
}

// A source far faster than the cycle, writing while the cycles run: the history holds every
// sample, none twice, in order.
TEST_F(ComponentTest, EverySampleCountsWhileTheCyclesRun) {
  constexpr int kSamples = 20000;
  // The history is exactly as long as the number of samples, so a missing line means a lost sample
  // and not one pushed out.
  RTC::RTObject_impl* c =
      create({{"pDoubleInPortNum", "1"}, {"pHistory", std::to_string(kSamples)}});
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(activate(*c), RTC::RTC_OK);
  Feeder<RTC::TimedDoubleSeq> d0;
  ASSERT_TRUE(d0.connect(*c, "DoubleSeqData0"));
  std::atomic<bool> done{false};
  std::thread source([&] {
    for (int i = 0; i < kSamples; ++i)
      d0.write(stampedDoubles(1000 + i * 0.001, {static_cast<double>(i)}));
    // Set only after the last write, so the loop below keeps cycling for as long as samples can
    // arrive.
    done = true;
  });
  int cycles = 0;
  while (!done) {
    tick(*c);
    ++cycles;
  }
  // Joined before the assertions, since leaving the test with a joinable thread would terminate
  // the program.
  source.join();
  // Takes the samples that came in after the last cycle of the loop.
  tick(*c);
  const Lines lines = splitLines(readFile(dataFiles().at(0)));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kSamples)) << "after " << cycles << " cycles";
  for (int i = 0; i < kSamples; ++i) {
    const std::string& line = lines[static_cast<std::size_t>(i)];
    // Comparing each value with its line number finds gaps, repeats and swaps at once, without
    // relying on the times.
    ASSERT_EQ(line.substr(line.find(' ')), " " + std::to_string(i) + " ") << "line " << i;
  }
  // The first stamp is 1000 s and the last 1000 + 19999 * 0.001 = 1019.999 s, which leaves 19.999
  // in the file.
  EXPECT_EQ(lines.back(), "19.999000 19999 ");
  ASSERT_EQ(deactivate(*c), RTC::RTC_OK);
}

}  // namespace
}  // namespace kurvana_test
