// The host's bridge channel as built without omniORB: network settings are not served, and
// the host says so in one line instead of ignoring them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <rtm/Manager.h>

#include "BridgeChannel.h"
#include <kurvana/test/stderr_capture.h>

namespace {

const char kTail[] =
    " is set, but this rtcd was built without the network bridge (omniORB was not found): the "
    "components are not served on the network; install libomniorb4-dev omniidl "
    "omniorb-nameserver and rebuild";

struct Case {
  const char* what;
  std::vector<std::pair<const char*, const char*>> settings;
  std::vector<std::string> lines;  // what the channel writes at start
};

TEST(NoBridgeChannel, NamesTheFirstNetworkSettingAndTheHostGoesOn) {
  const Case cases[] = {
      {"no settings", {}, {}},
      {"other keys only", {{"naming.formats", "%n.rtc"}, {"manager.is_master", "YES"}}, {}},
      {"a corba key without a value", {{"corba.nameservers", ""}}, {}},
      {"name servers",
       {{"corba.nameservers", "localhost"}},
       {std::string("rtcd: corba.nameservers") + kTail}},
      {"endpoints", {{"corba.endpoints", "all"}}, {std::string("rtcd: corba.endpoints") + kTail}},
      {"ORB options only",
       {{"corba.args", "-ORBtraceLevel 10"}},
       {std::string("rtcd: corba.args") + kTail}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RTC::Manager manager;
    for (const auto& kv : c.settings) manager.getConfig().setProperty(kv.first, kv.second);
    std::unique_ptr<rtcd::Channel> channel = rtcd::makeBridgeChannel();
    kurvana::test::StderrCapture capture;
    EXPECT_TRUE(channel->start(manager));
    channel->stop();
    EXPECT_EQ(capture.lines(), c.lines);
  }
}

}  // namespace
