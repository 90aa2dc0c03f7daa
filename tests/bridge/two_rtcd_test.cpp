// Two host processes on one machine, a signal source in one and Kurvana in the other,
// joined through the naming service by our tool, plot into a recording stand-in for gnuplot.
#include <gtest/gtest.h>

#include <string>

#include "bridge_fixture.h"

using namespace bridge_test;

namespace {

using kurvana::test::readFile;

TEST(TwoHosts, SignalSourceInOneHostPlotsThroughKurvanaInTheOther) {
  NameServer names;
  // The viewer host runs with the stand-in first on PATH.
  ViewerFolder folder(
      "conf.default.pDoubleInPortNum: 1\n"
      "conf.default.gpPeriodicExecCommand: plot\\_'double[0]'\\_with\\_lines\n");
  const std::string common = "corba.nameservers:" + names.address();
  Child viewer({RTCD_PATH, "-o", common, "-o", "manager.modules.load_path:" MODULE_DIR, "-o",
                "manager.modules.preload:Kurvana.so", "-o", "manager.components.precreate:Kurvana",
                "-o", "manager.components.preactivation:Kurvana0", "-o", "exec_cx.periodic.rate:20",
                "-o", "generic.Kurvana.config_file:" + folder.config()});
  Child source(
      {RTCD_PATH, "-o", common, "-o", "manager.modules.load_path:" MODULE_DIR, "-o",
       "manager.modules.preload:SignalSource.so", "-o", "manager.components.precreate:SignalSource",
       "-o", "manager.components.preactivation:SignalSource0", "-o", "exec_cx.periodic.rate:20"});

  const std::string ns = "/" + names.address() + "/" + hostName() + ".host_cxt/";
  auto rtlink = [](std::vector<std::string> args) {
    args.insert(args.begin(), RTLINK_PATH);
    return run(args);
  };
  // Kurvana's data ports appear once it is active.
  ASSERT_TRUE(waitUntil(
      [&] {
        return rtlink({"cat", ns + "Kurvana0.rtc"}).out.find("Kurvana0.DoubleSeqData0") !=
               std::string::npos;
      },
      std::chrono::seconds(30)))
      << viewer.err();
  ASSERT_TRUE(waitUntil(
      [&] {
        return rtlink({"cat", ns + "SignalSource0.rtc"}).status == 0;
      },
      std::chrono::seconds(30)));
  Result c =
      rtlink({"connect", ns + "SignalSource0.rtc:DoubleOut", ns + "Kurvana0.rtc:DoubleSeqData0"});
  ASSERT_EQ(c.status, 0) << c.err;

  // gnuplot (the stand-in) receives the plot command naming the data file, which holds the
  // signal's numbers.
  std::string dataFile;
  ASSERT_TRUE(waitUntil([&] { return !(dataFile = folder.plottedFile(1)).empty(); },
                        std::chrono::seconds(30)))
      << folder.run(1).input() << viewer.err();
  const std::string data = readFile(dataFile);
  EXPECT_FALSE(data.empty()) << dataFile;
  EXPECT_NE(data.find_first_of("0123456789"), std::string::npos) << data;

  // exit() from the tool removes the source; its host, left without components, ends.
  Result e = rtlink({"exit", ns + "SignalSource0.rtc"});
  EXPECT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(source.finish(std::chrono::seconds(30)), 0) << source.err();
  EXPECT_EQ(rtlink({"cat", ns + "SignalSource0.rtc"}).status, 1);  // unbound
  viewer.signal(SIGTERM);
  EXPECT_EQ(viewer.finish(std::chrono::seconds(60)), 0) << viewer.err();
  EXPECT_TRUE(folder.run(1).ended());
}

}  // namespace
