// A system saved while it runs and restored after its components were stopped and started
// again, with our tool alone (rtlink save / restore): a signal source and Kurvana in one host,
// joined over the bridge, plotting into the recording stand-in for gnuplot.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "bridge_fixture.h"
#include <kurvana/test/files.h>

using namespace bridge_test;
using kurvana::test::readFile;

namespace {

Result rtlink(std::vector<std::string> args) {
  args.insert(args.begin(), RTLINK_PATH);
  return run(args);
}

struct Case {
  const char* stable;     // pStablePortNames
  const char* portAfter;  // Kurvana's data port after the components were started again
  bool restored;          // the saved connection finds its port again
};

class SaveRestore : public ::testing::TestWithParam<Case> {};

TEST_P(SaveRestore, SavedConnectionsFindTheirPortsAfterStopAndStartOnlyWithStableNames) {
  const Case& c = GetParam();
  NameServer names;
  ViewerFolder folder(std::string("conf.default.pDoubleInPortNum: 1\n"
                                  "conf.default.gpPeriodicExecCommand: "
                                  "plot\\_'double[0]'\\_with\\_lines\n"
                                  "conf.default.pStablePortNames: ") +
                      c.stable + "\n");
  // Restored with the instances active: Kurvana's data ports exist only then.
  Child host({RTCD_PATH, "-o", "corba.nameservers:" + names.address(), "-o",
              "manager.modules.load_path:" MODULE_DIR, "-o",
              "manager.modules.preload:Kurvana.so,SignalSource.so", "-o",
              "manager.components.precreate:Kurvana,SignalSource", "-o",
              "manager.components.preactivation:Kurvana0,SignalSource0", "-o",
              "exec_cx.periodic.rate:20", "-o", "generic.Kurvana.config_file:" + folder.config()});
  const std::string ns = "/" + names.address() + "/" + hostName() + ".host_cxt/";
  const std::string viewer = ns + "Kurvana0.rtc", source = ns + "SignalSource0.rtc";
  ASSERT_TRUE(waitUntil(
      [&] {
        return rtlink({"cat", viewer}).out.find("Kurvana0.DoubleSeqData0") != std::string::npos;
      },
      std::chrono::seconds(30)))
      << host.err();
  Result c1 = rtlink({"connect", "-n", "sine", "-p", "dataport.subscription_type=new",
                      source + ":DoubleOut", viewer + ":DoubleSeqData0"});
  ASSERT_EQ(c1.status, 0) << c1.err;
  const std::string id = c1.out.substr(0, c1.out.find('\n'));

  Result saved = rtlink({"save", viewer, source});
  ASSERT_EQ(saved.status, 0) << saved.err;
  for (const std::string& want :
       {"conf " + viewer + " set -s default pStablePortNames " + c.stable,
        "conf " + viewer + " act default",
        "connect -i " + id + " -n sine -p dataport.subscription_type=new",
        std::string(" -p dataport.dataflow_type=push -p dataport.interface_type=corba_cdr"),
        " " + source + ":DoubleOut " + viewer + ":DoubleSeqData0\n"}) {
    EXPECT_NE(saved.out.find(want), std::string::npos) << want << "\n" << saved.out;
  }
  EXPECT_EQ(saved.out.find("corba_cdr.inport"), std::string::npos) << saved.out;
  kurvana::test::TempDir scratch("kurvana-system");
  const std::string file = scratch.file("system");
  kurvana::test::writeFile(file, saved.out);

  // Stopped and started as a whole; the connection went with the port.
  for (const char* what : {"deactivate", "activate"}) {
    for (const std::string& comp : {viewer, source}) {
      Result r = rtlink({what, comp});
      ASSERT_EQ(r.status, 0) << what << " " << comp << ": " << r.err;
    }
  }
  Result cat = rtlink({"cat", viewer});
  EXPECT_NE(cat.out.find(std::string("port Kurvana0.") + c.portAfter +
                         ": DataInPort IDL:RTC/TimedDoubleSeq:1.0, 0 connection(s)"),
            std::string::npos)
      << cat.out;

  Result restored = rtlink({"restore", file});
  if (!c.restored) {
    EXPECT_EQ(restored.status, 1);
    EXPECT_NE(restored.err.find(": no port DoubleSeqData0"), std::string::npos) << restored.err;
  } else {
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(restored.out, id + "\n");  // the saved connector id again
    // Restoring again leaves the connection as it is.
    Result again = rtlink({"restore", file});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "");
    Result after = rtlink({"cat", viewer});
    EXPECT_NE(after.out.find("port Kurvana0.DoubleSeqData0: DataInPort "
                             "IDL:RTC/TimedDoubleSeq:1.0, 1 connection(s)\n    connector sine " +
                             id),
              std::string::npos)
        << after.out;
    // The second gnuplot (of the second activation) plots the signal again.
    std::string dataFile;
    ASSERT_TRUE(waitUntil([&] { return !(dataFile = folder.plottedFile(2)).empty(); },
                          std::chrono::seconds(30)))
        << folder.run(2).input() << host.err();
    const std::string data = readFile(dataFile);
    EXPECT_NE(data.find_first_of("0123456789"), std::string::npos) << data;
  }
  host.signal(SIGTERM);
  EXPECT_EQ(host.finish(std::chrono::seconds(60)), 0) << host.err();
}

INSTANTIATE_TEST_SUITE_P(PortNames, SaveRestore,
                         ::testing::Values(Case{"YES", "DoubleSeqData0", true},
                                           Case{"NO", "DoubleSeqData1", false}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.restored ? "Stable" : "Rising");
                         });

}  // namespace
