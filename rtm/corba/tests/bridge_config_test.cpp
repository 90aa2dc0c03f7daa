// How the bridge reads its configuration: names from naming.formats, ORB endpoints from
// corba.endpoints, and what it says when the network is not as configured.
#include <gtest/gtest.h>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/Manager.h>
#include <rtm/corba/Bridge.h>

#include <kurvana/test/stderr_capture.h>
#include <kurvana/test/wait.h>

#include "refusing_port.h"

namespace {

// The expected names carry the rules: a comma separates names and the blank after it goes, a blank
// inside a name stays, %% gives one percent sign, and an unknown code such as %q is left as
// written.
TEST(BridgeConfig, NamingFormats) {
  RTC::Properties comp;
  comp.setProperty("instance_name", "Kurvana0");
  comp.setProperty("type_name", "Kurvana");
  comp.setProperty("implementation_id", "Kurvana");
  comp.setProperty("category", "Viewer");
  comp.setProperty("vendor", "AIST");
  comp.setProperty("version", "1.0.0");
  struct Case {
    const char* formats;
    std::vector<std::string> names;
  } cases[] = {
      {"%h.host_cxt/%n.rtc", {"myhost.host_cxt/Kurvana0.rtc"}},
      {"%n.rtc, %c.cat_cxt/%t/%V-%v.rtc",
       {"Kurvana0.rtc", "Viewer.cat_cxt/Kurvana/AIST-1.0.0.rtc"}},
      {"%i%N.rtc %% %M", {"Kurvana0.rtc % mgr"}},
      {"%q.rtc", {"%q.rtc"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RTC::corba::formatNames(c.formats, comp, "myhost", "mgr"), c.names) << c.formats;
}

TEST(BridgeConfig, EndpointsStayOnLoopbackUnlessOpenedExplicitly) {
  struct Case {
    const char* endpoints;
    std::vector<std::string> options;
    bool beyond;
  } cases[] = {
      {"", {"giop:tcp:127.0.0.1:"}, false},
      {"127.0.0.1:2810", {"giop:tcp:127.0.0.1:2810"}, false},
      {"localhost:, [::1]:5000", {"giop:tcp:localhost:", "giop:tcp:[::1]:5000"}, false},
      {"192.168.1.5:", {"giop:tcp:192.168.1.5:"}, true},
      {":2810", {"giop:tcp::2810"}, true},
      {"all", {"giop:tcp::"}, true},
      {"127.0.0.1,all", {"giop:tcp:127.0.0.1:", "giop:tcp::"}, true},
  };
  for (const auto& c : cases) {
    // Starting from the opposite of the expected value makes the case fail if endpointOptions()
    // does not write the flag.
    bool beyond = !c.beyond;
    EXPECT_EQ(RTC::corba::endpointOptions(c.endpoints, beyond), c.options) << c.endpoints;
    EXPECT_EQ(beyond, c.beyond) << c.endpoints;
  }
}

// Adds nothing to the base class; the factory below just needs a concrete component to create.
class Plain : public RTC::DataFlowComponentBase {
 public:
  using DataFlowComponentBase::DataFlowComponentBase;
};

TEST(BridgeConfig, WantedOnlyWhenConfigured) {
  RTC::Properties config;
  EXPECT_FALSE(RTC::corba::Bridge::wanted(config));
  config.setProperty("corba.nameservers", "localhost");
  EXPECT_TRUE(RTC::corba::Bridge::wanted(config));
  // A second, fresh set of properties shows that the endpoints alone are enough, without name
  // servers.
  RTC::Properties other;
  other.setProperty("corba.endpoints", "127.0.0.1:2810");
  EXPECT_TRUE(RTC::corba::Bridge::wanted(other));
}

// A name server that does not answer is one warning line; the component is served anyway.
// Opening the endpoints beyond loopback is one warning line about the Command port.
TEST(BridgeConfig, SilentNameServerAndOpenEndpointsAreOneWarningEach) {
  RTC::Manager manager;
  bridge_unit::RefusingPort refusing;
  // The port stays 0 when the socket could not be set up, and the test would then prove nothing.
  ASSERT_NE(refusing.port(), 0);
  manager.getConfig().setProperty("corba.nameservers",
                                  "127.0.0.1:" + std::to_string(refusing.port()));
  manager.getConfig().setProperty("corba.endpoints", ":");
  // Names and values alternate. Two instances are allowed because the test creates one component
  // before the bridge starts and one after.
  const char* spec[] = {"implementation_id", "Plain", "type_name", "Plain",
                        "max_instance",      "2",     "",          ""};
  RTC::Properties profile(spec);
  manager.registerFactory(profile, RTC::Create<Plain>, RTC::Delete<Plain>);
  ASSERT_NE(manager.createComponent("Plain"), nullptr);
  kurvana::test::StderrCapture capture;
  auto bridge = RTC::corba::Bridge::start(manager);
  ASSERT_NE(bridge, nullptr);
  ASSERT_NE(manager.createComponent("Plain"), nullptr);  // picked up later; no second warning
  // The later component is picked up some time after createComponent() returns, so its reference
  // is polled for instead of read once.
  EXPECT_TRUE(
      kurvana::test::waitUntil([&] { return !bridge->componentReference("Plain1").empty(); }));
  capture.restore();
  const std::string err = capture.text();
  EXPECT_EQ(bridge->componentReference("Plain0").compare(0, 4, "IOR:"), 0);
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    // Each search resumes one character past the last hit, so at grows every round and the loop
    // ends.
    for (std::size_t at = err.find(what); at != std::string::npos; at = err.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Warning: naming service"), 1u) << err;
  EXPECT_EQ(count("whoever reaches the Command port can run commands as this user"), 1u) << err;
  // Two line ends in all means that the two warnings above are the whole output; any further line
  // fails the test.
  EXPECT_EQ(count("\n"), 2u) << err;
  // The bridge goes first, while the manager it was started on is still running.
  bridge.reset();
  manager.shutdown();
}

}  // namespace
