// Components coming and going under the bridge: served and named as soon as they are
// created, withdrawn before they are destroyed (also while peers call into them), and a
// naming service that comes up late is joined.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>
#include <rtm/Manager.h>
#include <rtm/corba/Bridge.h>

#include <kurvana/test/stderr_capture.h>

#include "bridge_fixture.h"

using namespace bridge_test;

namespace {

// Taken by the test thread when it looks at a Target and by ~Target: a Target may be
// deleted on the bridge's worker after a request from another process, an order the race
// detector cannot see.
std::mutex g_lookMutex;

// Registers one more port when activated and removes it when deactivated (as Kurvana does
// with its data ports), and writes its out port in every cycle.
class Target : public RTC::DataFlowComponentBase {
 public:
  explicit Target(RTC::Manager* m)
      : DataFlowComponentBase(m),
        doubleIn("DoubleSeqIn", m_in),
        doubleOut("DoubleSeqOut", m_out),
        extraOut("Extra", m_extra) {
    RTC::Properties none;
    registerPort(*new RTC::DataInPort("DoubleSeqIn", doubleIn, none));
    registerPort(*new RTC::DataOutPort("DoubleSeqOut", doubleOut, none));
  }
  ~Target() override { std::lock_guard<std::mutex> lock(g_lookMutex); }
  std::uint64_t samplesIn() {
    std::lock_guard<std::mutex> lock(g_lookMutex);
    return doubleIn.buffer().writeCount();
  }
  RTC::ReturnCode_t onInitialize() override {
    bindParameter("gain", m_gain, "1");
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onActivated(RTC::UniqueId) override {
    RTC::Properties none;
    registerPort(*new RTC::DataOutPort("Extra", extraOut, none));
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId) override {
    deletePortByName("Extra");
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onExecute(RTC::UniqueId) override {
    m_out.data = CORBA::Sequence<CORBA::Double>{1.0 * m_gain, 2.0};
    doubleOut.write(m_out);
    return RTC::RTC_OK;
  }

  RTC::TimedDoubleSeq m_in, m_out, m_extra;
  RTC::InPort<RTC::TimedDoubleSeq> doubleIn;
  RTC::OutPort<RTC::TimedDoubleSeq> doubleOut;
  RTC::OutPort<RTC::TimedDoubleSeq> extraOut;
  double m_gain = 1.0;
};

const char* const kTargetSpec[] = {
    "implementation_id", "Target", "type_name", "Target", "description", "lifecycle test target",
    "version",           "1.0.0",  "vendor",    "test",   "category",    "Test",
    "conf.default.gain", "1",      "",          ""};

class LifecycleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { names = new NameServer; }
  static void TearDownTestSuite() {
    delete names;
    names = nullptr;
  }
  void SetUp() override {
    manager = std::make_unique<RTC::Manager>();
    manager->getConfig().setProperty("corba.nameservers", names->address());
    manager->getConfig().setProperty("exec_cx.periodic.rate", "200");
    RTC::Properties profile(kTargetSpec);
    ASSERT_TRUE(manager->registerFactory(profile, RTC::Create<Target>, RTC::Delete<Target>));
  }
  void TearDown() override {
    bridge.reset();
    manager->shutdown();
    manager.reset();
  }
  void startBridge() {
    bridge = RTC::corba::Bridge::start(*manager);
    ASSERT_NE(bridge, nullptr);
  }
  Target* create() { return dynamic_cast<Target*>(manager->createComponent("Target")); }

  static std::string listing(const std::string& server) {
    Result r = run({RTLINK_PATH, "ls", "/" + server});
    return r.status == 0 ? r.out : "rtlink ls failed: " + r.err;
  }
  static bool listed(const std::string& server, const std::string& instance) {
    return listing(server).find(hostName() + ".host_cxt/" + instance + ".rtc") != std::string::npos;
  }
  static std::string path(const std::string& instance) {
    return "/" + names->address() + "/" + hostName() + ".host_cxt/" + instance + ".rtc";
  }

  static NameServer* names;
  std::unique_ptr<RTC::Manager> manager;
  std::unique_ptr<RTC::corba::Bridge> bridge;
};

NameServer* LifecycleTest::names = nullptr;

TEST_F(LifecycleTest, ComponentsAreNamedAsSoonAsCreatedAndUnnamedAsSoonAsDeleted) {
  ASSERT_NE(create(), nullptr);  // before the bridge: served when it starts
  startBridge();
  EXPECT_TRUE(listed(names->address(), "Target0")) << listing(names->address());
  // No waiting: the bridge hears of a creation before createComponent() returns.
  ASSERT_NE(create(), nullptr);
  EXPECT_TRUE(listed(names->address(), "Target1")) << listing(names->address());
  const std::string ior = bridge->componentReference("Target1");
  ASSERT_FALSE(ior.empty());
  EXPECT_EQ(bridge->namingNames("Target1"), hostName() + ".host_cxt/Target1.rtc");

  ASSERT_TRUE(manager->deleteComponent("Target1"));
  EXPECT_FALSE(listed(names->address(), "Target1")) << listing(names->address());
  EXPECT_TRUE(listed(names->address(), "Target0"));
  EXPECT_EQ(bridge->componentReference("Target1"), "");
  // Whoever kept the reference hears that the object is gone.
  Result r = run({BUSY_PEER_PATH, ior, "20"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("gone OBJECT_NOT_EXIST after 0 rounds"), std::string::npos)
      << r.out << r.err;
}

enum class Removal { Delete, PeerExit, Shutdown };

class RemovalUnderLoad : public LifecycleTest, public ::testing::WithParamInterface<Removal> {};

TEST_P(RemovalUnderLoad, PeersCallingIntoAComponentGetACleanErrorWhenItGoes) {
  Target* victim = create();
  ASSERT_NE(victim, nullptr);
  ASSERT_NE(create(), nullptr);  // a bystander
  startBridge();
  // The peers find the component by name: on a loaded machine the naming service may refuse
  // the first binding, which the bridge then retries (sync() retries at once).
  ASSERT_TRUE(waitUntil([&] {
    bridge->sync();
    return listed(names->address(), "Target0");
  })) << listing(names->address());
  // One peer toggles its activation (so ports come and go) and reads profiles and
  // configuration in a loop, one pushes samples into its in port, one takes its samples.
  Child busy({BUSY_PEER_PATH, bridge->componentReference("Target0"), "120"});
  Child pusher({RTLINK_PATH, "inject", "-n", "100000000", "--interval", "1",
                path("Target0") + ":DoubleSeqIn", "1", "2"});
  Child printer({RTLINK_PATH, "print", "--hold", path("Target0") + ":DoubleSeqOut"});
  ASSERT_TRUE(busy.waitForOutput("running")) << busy.out() << busy.err();
  ASSERT_TRUE(pusher.waitForOutput("connected")) << pusher.err();
  ASSERT_TRUE(printer.waitForOutput("connected")) << printer.err();
  const std::uint64_t before = victim->samplesIn();
  ASSERT_TRUE(waitUntil([&] { return victim->samplesIn() > before + 3; }));

  switch (GetParam()) {
    case Removal::Delete:
      ASSERT_TRUE(manager->deleteComponent("Target0"));
      break;
    case Removal::PeerExit: {
      Result r = run({RTLINK_PATH, "exit", path("Target0")});
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_TRUE(waitUntil([&] { return manager->getComponent("Target0") == nullptr; }));
      break;
    }
    case Removal::Shutdown:
      manager->shutdown();  // before the bridge stops
      break;
  }
  victim = nullptr;

  EXPECT_EQ(busy.finish(std::chrono::seconds(60)), 0) << busy.out() << busy.err();
  EXPECT_NE(busy.out().find("gone OBJECT_NOT_EXIST"), std::string::npos) << busy.out();
  // The pusher's next put finds the object gone, unless the notice of the disconnection
  // (sent as the ports are withdrawn) reaches it first.
  EXPECT_EQ(pusher.finish(std::chrono::seconds(60)), 1) << pusher.out();
  EXPECT_TRUE(pusher.err() == "rtlink inject: OBJECT_NOT_EXIST\n" ||
              pusher.err() == "rtlink inject: the connection was dropped\n")
      << pusher.err();
  EXPECT_FALSE(listed(names->address(), "Target0")) << listing(names->address());
  EXPECT_EQ(bridge->componentReference("Target0"), "");
  const bool bystanderStays = GetParam() != Removal::Shutdown;
  EXPECT_EQ(listed(names->address(), "Target1"), bystanderStays) << listing(names->address());
  EXPECT_EQ(bridge->componentReference("Target1").empty(), !bystanderStays);
}

INSTANTIATE_TEST_SUITE_P(EveryWayToGo, RemovalUnderLoad,
                         ::testing::Values(Removal::Delete, Removal::PeerExit, Removal::Shutdown),
                         [](const ::testing::TestParamInfo<Removal>& info) {
                           return info.param == Removal::Delete ? std::string("DeleteComponent")
                                  : info.param == Removal::PeerExit
                                      ? std::string("PeerExit")
                                      : std::string("ManagerShutdown");
                         });

TEST_F(LifecycleTest, NamingServiceThatComesUpLaterIsJoinedWithinTheUpdateInterval) {
  const int latePort = freeLoopbackPort();
  const std::string late = "127.0.0.1:" + std::to_string(latePort);
  manager->getConfig().setProperty("corba.nameservers", names->address() + "," + late);
  manager->getConfig().setProperty("naming.update.interval", "0.2");
  ASSERT_NE(create(), nullptr);
  kurvana::test::StderrCapture capture;
  startBridge();
  bridge->sync();  // a few more tries: still one line for the outage
  bridge->sync();
  capture.restore();
  const std::string err = capture.text();
  EXPECT_EQ(err, "Warning: naming service corbaloc:iiop:" + late +
                     "/NameService does not answer (TRANSIENT); going on without it, trying again "
                     "every 0.2 s\n");
  EXPECT_TRUE(listed(names->address(), "Target0"));  // the one that answers is used at once

  NameServer lateServer(latePort);
  EXPECT_TRUE(waitUntil([&] { return listed(late, "Target0"); })) << listing(late);
  // Joined: creation and deletion reach it at once.
  ASSERT_NE(create(), nullptr);
  EXPECT_TRUE(listed(late, "Target1")) << listing(late);
  ASSERT_TRUE(manager->deleteComponent("Target1"));
  EXPECT_FALSE(listed(late, "Target1")) << listing(late);
  EXPECT_TRUE(listed(late, "Target0"));
}

TEST_F(LifecycleTest, BadUpdateIntervalIsOneLine) {
  manager->getConfig().setProperty("naming.update.interval", "soon");
  kurvana::test::StderrCapture capture;
  startBridge();
  capture.restore();
  const std::string err = capture.text();
  EXPECT_EQ(err,
            "Network bridge: naming.update.interval 'soon' is not a positive number of seconds; "
            "using 10\n");
}

}  // namespace
