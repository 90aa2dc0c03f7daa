// The bridge against our own peer (rtlink, a separate process that knows only the IDL):
// naming, profiles, activation, configuration sets, connections in both orders, samples of
// every family in both byte orders, malformed payloads and peers that vanish. rtlink's ports
// check for duplicates as older peers do, by asking the other ports of the profile for their
// connectors: the cases that name our port first ("target first") thereby check that our port
// lists a connector only once its notify chain has succeeded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>
#include <rtm/Manager.h>
#include <rtm/SampleRecorder.h>
#include <rtm/corba/Bridge.h>

#include <kurvana/test/stderr_capture.h>

#include "bridge_fixture.h"

using namespace bridge_test;

namespace {

// A component with an in port of every family, an out port and two parameters; its cycle
// publishes what it sees of the parameters.
class Probe : public RTC::DataFlowComponentBase {
 public:
  // Each InPort or OutPort member is built over one of the m_ variables and then wrapped in a
  // DataInPort or DataOutPort under the same name. The tests use both faces: the wrapper by name
  // through findPort("Probe0.DoubleSeqIn"), to count connections, and the typed member directly,
  // to read samples and buffer counters.
  explicit Probe(RTC::Manager* m)
      : DataFlowComponentBase(m),
        shortIn("ShortSeqIn", m_short),
        longIn("LongSeqIn", m_long),
        floatIn("FloatSeqIn", m_float),
        doubleIn("DoubleSeqIn", m_double),
        commandIn("Command", m_command),
        doubleOut("DoubleSeqOut", m_out) {
    // An empty property set: the ports add nothing of their own to their profiles. The wrappers
    // are allocated here and Probe keeps no pointer to them, so they are reached through the
    // manager afterwards.
    RTC::Properties none;
    registerPort(*new RTC::DataInPort("ShortSeqIn", shortIn, none));
    registerPort(*new RTC::DataInPort("LongSeqIn", longIn, none));
    registerPort(*new RTC::DataInPort("FloatSeqIn", floatIn, none));
    registerPort(*new RTC::DataInPort("DoubleSeqIn", doubleIn, none));
    registerPort(*new RTC::DataInPort("Command", commandIn, none));
    registerPort(*new RTC::DataOutPort("DoubleSeqOut", doubleOut, none));
  }
  RTC::ReturnCode_t onInitialize() override {
    // The defaults given here repeat the conf.default entries of kProbeSpec. Change both together,
    // since the profile test looks for the value "none".
    bindParameter("gpPeriodicExecCommand", m_periodic, "none");
    bindParameter("pCount", m_count, "1");
    return RTC::RTC_OK;
  }
  // Runs in the component's cycle while the test thread waits for a value to show up. Tests
  // therefore look at the copies made here under the mutex and not at the bound variables, which a
  // configuration change may rewrite.
  RTC::ReturnCode_t onExecute(RTC::UniqueId) override {
    std::lock_guard<std::mutex> lock(mutex);
    seenPeriodic = m_periodic;
    seenCount = m_count;
    return RTC::RTC_OK;
  }

  // Declared ahead of the ports on purpose: members are constructed in declaration order, so these
  // exist when the port constructors receive them, and they are destroyed after the ports.
  RTC::TimedShortSeq m_short;
  RTC::TimedLongSeq m_long;
  RTC::TimedFloatSeq m_float;
  RTC::TimedDoubleSeq m_double;
  RTC::TimedString m_command;
  RTC::TimedDoubleSeq m_out;
  RTC::InPort<RTC::TimedShortSeq> shortIn;
  RTC::InPort<RTC::TimedLongSeq> longIn;
  RTC::InPort<RTC::TimedFloatSeq> floatIn;
  RTC::InPort<RTC::TimedDoubleSeq> doubleIn;
  RTC::InPort<RTC::TimedString> commandIn;
  RTC::OutPort<RTC::TimedDoubleSeq> doubleOut;
  std::string m_periodic;
  int m_count = 0;

  // Guards seenPeriodic and seenCount, written by onExecute and read from the test thread.
  std::mutex mutex;
  std::string seenPeriodic;
  int seenCount = 0;
};

const char* const kProbeSpec[] = {"implementation_id",
                                  "Probe",
                                  "type_name",
                                  "Probe",
                                  "description",
                                  "bridge test probe",
                                  "version",
                                  "1.0.0",
                                  "vendor",
                                  "test",
                                  "category",
                                  "Test",
                                  "max_instance",
                                  "1",
                                  "conf.default.gpPeriodicExecCommand",
                                  "none",
                                  "conf.default.pCount",
                                  "1",
                                  "",
                                  ""};

// One name server, manager, component and bridge serve the whole suite, so state carries over from
// test to test. TearDown resets activation and connections, but not buffers, their write counters
// or configuration sets. That is why the tests compare write counts with a value taken beforehand
// and not with fixed numbers.
class BridgeTest : public ::testing::Test {
 protected:
  // The order matters: the name server must run before its address can go into the configuration,
  // the configuration is filled before the component is created, and the component exists before
  // the bridge starts on the manager. An ASSERT that fails here returns at once and leaves the
  // later pointers null.
  static void SetUpTestSuite() {
    names = new NameServer;
    manager = new RTC::Manager;
    manager->getConfig().setProperty("corba.nameservers", names->address());
    manager->getConfig().setProperty("exec_cx.periodic.rate", "200");
    RTC::Properties profile(kProbeSpec);
    manager->registerFactory(profile, RTC::Create<Probe>, RTC::Delete<Probe>);
    // A failed creation and a component of another class both end as a null pointer here, so the
    // one assertion below covers the two cases.
    probe = dynamic_cast<Probe*>(manager->createComponent("Probe"));
    ASSERT_NE(probe, nullptr);
    // start() hands over an owning pointer; release() moves the ownership to the static member,
    // and TearDownTestSuite deletes it.
    bridge = RTC::corba::Bridge::start(*manager).release();
    ASSERT_NE(bridge, nullptr);
  }
  // Takes things down in the reverse order of their making: the bridge goes while its manager
  // still exists, and the name server goes last, so that it is still there while the other two
  // close. The probe is not deleted here, because it was created through the manager.
  static void TearDownTestSuite() {
    delete bridge;
    bridge = nullptr;
    manager->shutdown();
    delete manager;
    delete names;
  }
  // Runs even when a test returned early from a failed ASSERT, so a component left active or a
  // connection left open does not spill into the next test. A port that is not found is skipped.
  void TearDown() override {
    if (manager->getComponentState("Probe0") == RTC::ACTIVE_STATE)
      manager->deactivateComponent("Probe0");
    auto* in = manager->findPort("Probe0.DoubleSeqIn");
    if (in) in->disconnect_all();
    for (const char* p : {"Probe0.ShortSeqIn", "Probe0.LongSeqIn", "Probe0.FloatSeqIn",
                          "Probe0.Command", "Probe0.DoubleSeqOut"})
      if (auto* port = manager->findPort(p)) port->disconnect_all();
  }

  // The component's full name as rtlink takes it: name server address, host context, then the
  // component. Tests append a port after a colon, as in path() + ":DoubleSeqIn".
  static std::string path() {
    return "/" + names->address() + "/" + hostName() + ".host_cxt/Probe0.rtc";
  }
  // For commands that end by themselves: the caller gets exit status, output and error text
  // together. A tool that must keep running while the test acts is started as a Child with
  // rtlinkArgs instead.
  static Result rtlink(std::vector<std::string> args) {
    args.insert(args.begin(), RTLINK_PATH);
    return run(args);
  }
  static std::vector<std::string> rtlinkArgs(std::vector<std::string> args) {
    args.insert(args.begin(), RTLINK_PATH);
    return args;
  }

  static NameServer* names;
  static RTC::Manager* manager;
  static Probe* probe;
  static RTC::corba::Bridge* bridge;
};

NameServer* BridgeTest::names = nullptr;
RTC::Manager* BridgeTest::manager = nullptr;
Probe* BridgeTest::probe = nullptr;
RTC::corba::Bridge* BridgeTest::bridge = nullptr;

TEST_F(BridgeTest, ListedInTheNamingServiceUnderHostContext) {
  Result r = rtlink({"ls", "-l", "/" + names->address()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(hostName() + ".host_cxt/"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(hostName() + ".host_cxt/Probe0.rtc  Inactive"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(".mgr"), std::string::npos) << "only a master host names its manager";
  // The bridge's own account of the name must agree with what the peer has just read from the name
  // server.
  EXPECT_EQ(bridge->namingNames("Probe0"), hostName() + ".host_cxt/Probe0.rtc");
}

TEST_F(BridgeTest, ComponentAndPortProfilesCarryWhatPeersCheck) {
  Result r = rtlink({"cat", "-l", path()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Each text is searched for on its own, so the order of the lines is free. The subscription type
  // is wanted with two different values, "Any" and "flush,new,periodic", and both must occur
  // somewhere in the listing.
  for (const char* want :
       {"Probe0\n", "type_name: Probe", "description: bridge test probe", "category: Test",
        "context 0: Inactive, running",
        "port Probe0.DoubleSeqIn: DataInPort IDL:RTC/TimedDoubleSeq:1.0",
        "port Probe0.ShortSeqIn: DataInPort IDL:RTC/TimedShortSeq:1.0",
        "port Probe0.Command: DataInPort IDL:RTC/TimedString:1.0",
        "port Probe0.DoubleSeqOut: DataOutPort IDL:RTC/TimedDoubleSeq:1.0",
        "dataport.interface_type: corba_cdr", "dataport.dataflow_type: push",
        "dataport.subscription_type: Any", "dataport.subscription_type: flush,new,periodic",
        "dataport.marshaling_types: cdr", "conf.default.gpPeriodicExecCommand: none",
        "instance_name: Probe0"}) {
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  }
}

// The values are passed to rtlink as separate arguments. For the string port they arrive joined by
// blanks: the four words of the Command case become the one sample "plot 'double[0]' with lines".
struct PushCase {
  const char* port;
  const char* type;
  std::vector<std::string> values;
};

// Five ports, two byte orders and two connection orders make 20 rounds, each with a fresh rtlink
// process and a fresh connection. The values are chosen to expose mix-ups: 70000 does not fit in
// 16 bits, negative numbers test the sign, and a short 1 read in the wrong byte order would be
// 256.
TEST_F(BridgeTest, SamplesOfEveryFamilyLandInTheRingBufferInBothByteOrdersAndBothOrders) {
  const PushCase cases[] = {
      {"ShortSeqIn", "TimedShortSeq", {"1", "-2", "300"}},
      {"LongSeqIn", "TimedLongSeq", {"70000", "-1"}},
      {"FloatSeqIn", "TimedFloatSeq", {"0.5", "-2.25"}},
      {"DoubleSeqIn", "TimedDoubleSeq", {"1.5", "-3", "6.25", "1e10"}},
      {"Command", "TimedString", {"plot", "'double[0]'", "with", "lines"}},
  };
  for (const auto& c : cases) {
    for (const char* endian : {"little", "big"}) {
      for (bool targetFirst : {false, true}) {
        SCOPED_TRACE(std::string(c.port) + " " + endian +
                     (targetFirst ? " target first" : " tool first"));
        std::vector<std::string> args = {"inject", "-e", endian, path() + ":" + c.port};
        // Position 1 puts the option right behind the subcommand, ahead of the port path and the
        // values.
        if (targetFirst) args.insert(args.begin() + 1, "--target-first");
        args.insert(args.end(), c.values.begin(), c.values.end());
        std::uint64_t before = 0;
        std::string port = c.port;
        // The in ports are different template instances and cannot share one table, so the buffer
        // is picked by name. The command port is what remains after the four sequence types.
        auto count = [&]() -> std::uint64_t {
          if (port == "ShortSeqIn") return probe->shortIn.buffer().writeCount();
          if (port == "LongSeqIn") return probe->longIn.buffer().writeCount();
          if (port == "FloatSeqIn") return probe->floatIn.buffer().writeCount();
          if (port == "DoubleSeqIn") return probe->doubleIn.buffer().writeCount();
          return probe->commandIn.buffer().writeCount();
        };
        before = count();
        Result r = rtlink(args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // Checked without waiting: the sample has to be in the buffer by the time rtlink has
        // exited. Exactly one more also rules out a sample delivered twice.
        ASSERT_EQ(count(), before + 1);
        // The component is inactive: this thread is the buffer's only reader.
        if (port == "ShortSeqIn") {
          EXPECT_EQ(probe->shortIn.read().data, (CORBA::Sequence<CORBA::Short>{1, -2, 300}));
        } else if (port == "LongSeqIn") {
          EXPECT_EQ(probe->longIn.read().data, (CORBA::Sequence<CORBA::Long>{70000, -1}));
        } else if (port == "FloatSeqIn") {
          // Both fractions are exact in binary, so comparing floats for equality is sound here.
          EXPECT_EQ(probe->floatIn.read().data, (CORBA::Sequence<CORBA::Float>{0.5f, -2.25f}));
        } else if (port == "DoubleSeqIn") {
          EXPECT_EQ(probe->doubleIn.read().data,
                    (CORBA::Sequence<CORBA::Double>{1.5, -3, 6.25, 1e10}));
        } else {
          EXPECT_EQ(probe->commandIn.read().data, "plot 'double[0]' with lines");
        }
        // The tool disconnected when done; the connection is gone on our side too.
        RTC::PortBase* p = manager->findPort(std::string("Probe0.") + c.port);
        // Polled, as our side may finish dropping the connection a little after the tool has
        // exited. The next round must not begin with this connection still listed.
        EXPECT_TRUE(waitUntil([&] { return p->connectionCount() == 0; }));
      }
    }
  }
}

// Samples from the network go through the in port's put(), so its sample listener (a history's
// recorder) hears every one of them, not only the newest.
TEST_F(BridgeTest, EverySampleFromTheNetworkReachesTheSampleListener) {
  RTC::SampleRecorder<RTC::TimedDoubleSeq> recorder;
  recorder.setLimits(10, -1);
  // The port is given a pointer to a local object, so it must be cleared before the recorder goes
  // out of scope. The loop below uses EXPECT and not ASSERT for this reason: a failing rtlink must
  // not return from the test with the pointer still set.
  probe->doubleIn.setSampleListener(&recorder);
  for (const char* value : {"1", "2", "3"}) {
    Result r = rtlink({"inject", path() + ":DoubleSeqIn", value});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  probe->doubleIn.setSampleListener(nullptr);
  RTC::SampleRecorder<RTC::TimedDoubleSeq>::Queue queue;
  recorder.take(queue);
  std::vector<double> values;
  // Each sample holds a single value. Three separate connections deliver them, and the list must
  // come out as 1, 2, 3 in that order; a listener told only of the newest sample would yield just
  // 3.
  for (const auto& entry : queue) values.push_back(entry.sample.data[0]);
  EXPECT_EQ(values, (std::vector<double>{1, 2, 3}));
}

TEST_F(BridgeTest, MalformedPayloadIsRefusedWithPortErrorAndNothingReachesTheBuffer) {
  // The one reference for the whole test: after two refused payloads the counter must still stand
  // here, and after the good sample at the end exactly one higher.
  std::uint64_t before = probe->doubleIn.buffer().writeCount();
  // The bridge runs inside this process, so its refusal is written to our own stderr, whereas
  // rtlink's messages come back in the Result. The capture is ended before its text is examined.
  kurvana::test::StderrCapture capture;
  // Declares 0x7fffffff doubles in 8 bytes; then a payload cut short inside a double.
  Result r1 = rtlink({"inject", "--raw", "01000000 02000000 ffffff7f 00000000 0000000000000000",
                      path() + ":DoubleSeqIn"});
  Result r2 = rtlink(
      {"inject", "--raw", "01000000 02000000 01000000 00000000 0000f0", path() + ":DoubleSeqIn"});
  capture.restore();
  const std::string err = capture.text();
  EXPECT_EQ(r1.status, 1);
  EXPECT_NE(r1.out.find("put returned 1"), std::string::npos) << r1.out << r1.err;  // PORT_ERROR
  EXPECT_NE(r2.out.find("put returned 1"), std::string::npos) << r2.out << r2.err;
  EXPECT_EQ(probe->doubleIn.buffer().writeCount(), before);
  EXPECT_NE(err.find("Refused a malformed TimedDoubleSeq sample on Probe0.DoubleSeqIn"),
            std::string::npos)
      << err;
  // The port still takes good samples.
  Result ok = rtlink({"inject", path() + ":DoubleSeqIn", "4", "5"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(probe->doubleIn.buffer().writeCount(), before + 1);
}

// Both ends are checked whichever side makes the connection: the same data type, one out port
// and one in port. rtlink's ports check nothing themselves, as some peers' ports do not; with
// --profile-type the connector names our port's type while the peer's port carries another, as
// a tool that copies the first port's type writes it.
TEST_F(BridgeTest, ConnectionsOfOtherTypesOrOfTwoPortsOfOneDirectionAreRefusedOnBothSides) {
  // One forbidden connection. The last three texts are put together into the exact refusal line
  // the bridge must print, so a change to that wording or to the way a port is described has to be
  // made here as well.
  struct Case {
    const char* what;
    std::vector<std::string> args;  // rtlink's
    const char* ourEnd;             // as the refusal names our port
    const char* otherEnd;
    const char* why;
  };
  const std::string lp = path() + ":LongSeqIn";
  const std::string din = path() + ":DoubleSeqIn";
  const std::string dout = path() + ":DoubleSeqOut";
  // The cases vary who is named first and what the connector profile claims, because the refusal
  // must depend on neither. In the last one both ends are ours, so otherEnd also names a port of
  // Probe0.
  const Case cases[] = {
      {"TimedLong out port into a TimedLongSeq in port, tool first",
       {"inject", "-t", "TimedLong", lp, "0"},
       "Probe0.LongSeqIn (in port, IDL:RTC/TimedLongSeq:1.0)",
       "rtlink.out (out port, IDL:RTC/TimedLong:1.0)",
       "the data types differ"},
      {"TimedLong out port into a TimedLongSeq in port, ours first, profile of our type",
       {"inject", "--target-first", "-t", "TimedLong", "--profile-type", "TimedLongSeq", lp, "0"},
       "Probe0.LongSeqIn (in port, IDL:RTC/TimedLongSeq:1.0)",
       "rtlink.out (out port, IDL:RTC/TimedLong:1.0)",
       "the data types differ"},
      {"TimedLong out port, tool first, profile of our type",
       {"inject", "-t", "TimedLong", "--profile-type", "TimedLongSeq", lp, "42"},
       "Probe0.LongSeqIn (in port, IDL:RTC/TimedLongSeq:1.0)",
       "rtlink.out (out port, IDL:RTC/TimedLong:1.0)",
       "the data types differ"},
      {"in port to our in port, tool first",
       {"print", din},
       "Probe0.DoubleSeqIn (in port, IDL:RTC/TimedDoubleSeq:1.0)",
       "rtlink.in (in port, IDL:RTC/TimedDoubleSeq:1.0)",
       "two in ports"},
      {"in port to our in port, ours first",
       {"print", "--target-first", din},
       "Probe0.DoubleSeqIn (in port, IDL:RTC/TimedDoubleSeq:1.0)",
       "rtlink.in (in port, IDL:RTC/TimedDoubleSeq:1.0)",
       "two in ports"},
      {"out port to our out port, ours first",
       {"inject", "--target-first", dout, "1"},
       "Probe0.DoubleSeqOut (out port, IDL:RTC/TimedDoubleSeq:1.0)",
       "rtlink.out (out port, IDL:RTC/TimedDoubleSeq:1.0)",
       "two out ports"},
      {"our out port into our in port of another type, in port first",
       {"connect", lp, dout},
       "Probe0.LongSeqIn (in port, IDL:RTC/TimedLongSeq:1.0)",
       "Probe0.DoubleSeqOut (out port, IDL:RTC/TimedDoubleSeq:1.0)",
       "the data types differ"},
  };
  // The full list is checked after each case, including ports that the case does not name, to
  // catch a connector left on the wrong port.
  const char* const ports[] = {"Probe0.LongSeqIn", "Probe0.DoubleSeqIn", "Probe0.DoubleSeqOut",
                               "Probe0.ShortSeqIn"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t before = probe->longIn.buffer().writeCount();
    // A new capture for each case, so that the count of refusals below covers this case alone.
    kurvana::test::StderrCapture capture;
    std::vector<std::string> args = c.args;
    // print would otherwise wait for samples if the connection were made by mistake; the limit
    // lets the case fail instead of hanging. It goes in behind the subcommand, giving for instance
    // print --timeout 1 --target-first and then the port.
    if (args[0] == "print") args.insert(args.begin() + 1, {"--timeout", "1"});
    Result r = rtlink(args);
    capture.restore();
    const std::string err = capture.text();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("connect failed: BAD_PARAMETER"), std::string::npos) << r.err;
    const std::string line =
        std::string("Refused a connection of ") + c.ourEnd + " with " + c.otherEnd + ": " + c.why;
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
    // First and last occurrence at the same place means that the refusal was printed once. Two
    // failed searches would also compare equal, but the check above has already ruled that out.
    EXPECT_EQ(err.find("Refused a connection"), err.rfind("Refused a connection")) << err;
    // Nothing half made: no connector on our side, no sample taken.
    for (const char* p : ports) EXPECT_EQ(manager->findPort(p)->connectionCount(), 0u) << p;
    EXPECT_EQ(probe->longIn.buffer().writeCount(), before);
  }
  // The ports still connect with what fits.
  EXPECT_EQ(rtlink({"inject", lp, "7"}).status, 0);
  EXPECT_EQ(probe->longIn.read().data, (CORBA::Sequence<CORBA::Long>{7}));
}

// A payload with a byte left over is not one sample: refused, said once for the connector, and
// counted when it closes.
TEST_F(BridgeTest, MalformedPayloadsOfOneConnectorAreSaidOnceAndCountedAtTheEnd) {
  // Three bad samples travel over one connector. The message about the first must stand alone, and
  // the total of 3 must be written by the time rtlink has exited, since the capture stops right
  // after that.
  const std::uint64_t before = probe->doubleIn.buffer().writeCount();
  kurvana::test::StderrCapture capture;
  Result r =
      rtlink({"inject", "-n", "3", "--raw",
              "01000000 02000000 01000000 00000000 000000000000f03f 00", path() + ":DoubleSeqIn"});
  capture.restore();
  const std::string err = capture.text();
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(probe->doubleIn.buffer().writeCount(), before);
  const std::string said = "Refused a malformed TimedDoubleSeq sample on Probe0.DoubleSeqIn";
  ASSERT_NE(err.find(said), std::string::npos) << err;
  // The closing total is worded differently ("samples refused in all"), so it does not count as a
  // second occurrence of this text.
  EXPECT_EQ(err.find(said), err.rfind(said)) << err;
  EXPECT_NE(err.find("1 bytes left over after the value"), std::string::npos) << err;
  EXPECT_NE(err.find(": 3 malformed TimedDoubleSeq samples refused in all"), std::string::npos)
      << err;
}

// A peer whose profile says big-endian but that sends little-endian (and one that says little
// but sends big): its samples are read as it sends them, and that is said once.
TEST_F(BridgeTest, SamplesInTheOtherByteOrderThanTheProfileSaysAreReadAsSent) {
  // The declared order goes to rtlink with -e, while the body is sent raw, byte for byte. That is
  // how the two can be made to contradict each other.
  struct Case {
    const char* declared;
    const char* body;  // TimedDoubleSeq {1.5, -2} in the other order
    const char* sends;
  };
  const Case cases[] = {
      {"big", "01000000 02000000 02000000 00000000 000000000000f83f 00000000000000c0",
       "sends little-endian samples although its connector says big"},
      {"little", "00000001 00000002 00000002 00000000 3ff8000000000000 c000000000000000",
       "sends big-endian samples although its connector says little"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared);
    const std::uint64_t before = probe->doubleIn.buffer().writeCount();
    kurvana::test::StderrCapture capture;
    // Two samples on one connector: a single one could not show that the note about the byte order
    // is said once and not per sample.
    Result r =
        rtlink({"inject", "-n", "2", "-e", c.declared, "--raw", c.body, path() + ":DoubleSeqIn"});
    capture.restore();
    const std::string err = capture.text();
    ASSERT_EQ(r.status, 0) << r.out << r.err << err;
    EXPECT_EQ(probe->doubleIn.buffer().writeCount(), before + 2);
    // A length of 2 read in the wrong byte order would be 33554432, so the right two values prove
    // that the sample was read in the order it was sent.
    EXPECT_EQ(probe->doubleIn.read().data, (CORBA::Sequence<CORBA::Double>{1.5, -2}));
    EXPECT_NE(err.find(c.sends), std::string::npos) << err;
    EXPECT_EQ(err.find(c.sends), err.rfind(c.sends)) << err;
    EXPECT_EQ(err.find("Refused"), std::string::npos) << err;
  }
}

// The state is compared directly after each command, without polling, so the change must be
// complete when rtlink returns. Activating a component that is already active is an error, and the
// component stays active, as the listing after it shows.
TEST_F(BridgeTest, ActivationThroughTheExecutionContext) {
  Result a = rtlink({"activate", path()});
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(manager->getComponentState("Probe0"), RTC::ACTIVE_STATE);
  Result again = rtlink({"activate", path()});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("PRECONDITION_NOT_MET"), std::string::npos) << again.err;
  Result c = rtlink({"cat", path()});
  EXPECT_NE(c.out.find("context 0: Active"), std::string::npos) << c.out;
  Result d = rtlink({"deactivate", path()});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(manager->getComponentState("Probe0"), RTC::INACTIVE_STATE);
}

TEST_F(BridgeTest, ConfigurationSetsOverTheWireReachTheBoundVariables) {
  // The component has to be active: only its cycle copies the bound variables to where the test
  // can see them.
  ASSERT_EQ(rtlink({"activate", path()}).status, 0);
  auto seen = [&] {
    std::lock_guard<std::mutex> lock(probe->mutex);
    return probe->seenPeriodic;
  };
  // Writing the active set applies it before the next cycle.
  Result s = rtlink({"conf", path(), "set", "gpPeriodicExecCommand", "replot"});
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_TRUE(waitUntil([&] { return seen() == "replot"; })) << seen();
  Result l = rtlink({"conf", path(), "list"});
  EXPECT_NE(l.out.find("*default\n  gpPeriodicExecCommand: replot"), std::string::npos) << l.out;

  // Writing another set leaves no set active until it is activated.
  Result o = rtlink({"conf", path(), "set", "-s", "other", "gpPeriodicExecCommand", "clear"});
  ASSERT_EQ(o.status, 0) << o.err;
  Result l2 = rtlink({"conf", path(), "list"});
  EXPECT_EQ(l2.out.find("*"), std::string::npos) << l2.out;
  EXPECT_NE(l2.out.find("-other\n  gpPeriodicExecCommand: clear"), std::string::npos) << l2.out;
  // With no set active there is nothing for a set command without -s to write to, so it fails. The
  // component meanwhile keeps the last value applied to it, "replot", and has not yet taken
  // "clear" from the other set.
  Result noSet = rtlink({"conf", path(), "set", "gpPeriodicExecCommand", "x"});
  EXPECT_EQ(noSet.status, 1);
  EXPECT_NE(noSet.err.find("No such configuration set"), std::string::npos) << noSet.err;
  EXPECT_EQ(seen(), "replot");

  Result act = rtlink({"conf", path(), "act", "other"});
  ASSERT_EQ(act.status, 0) << act.err;
  EXPECT_TRUE(waitUntil([&] { return seen() == "clear"; })) << seen();
  Result bad = rtlink({"conf", path(), "act", "__widget__"});
  EXPECT_EQ(bad.status, 1);
  // Going back to "default" brings "replot" again, which shows that the earlier write was stored
  // in the set and not just in the bound variable. TearDown does not undo this: later tests find
  // "default" with that value and the set "other" still there.
  ASSERT_EQ(rtlink({"conf", path(), "act", "default"}).status, 0);
  EXPECT_TRUE(waitUntil([&] { return seen() == "replot"; })) << seen();
}

TEST_F(BridgeTest, OurOutPortReachesAPeerInPortInBothOrdersAndByteOrders) {
  for (const char* endian : {"little", "big"}) {
    for (bool targetFirst : {false, true}) {
      SCOPED_TRACE(std::string(endian) + (targetFirst ? " target first" : " tool first"));
      std::vector<std::string> args = {"print", "-n", "3", "-e", endian, path() + ":DoubleSeqOut"};
      if (targetFirst) args.insert(args.begin() + 1, "--target-first");
      // Runs alongside the test, since the samples have to be written while the peer is connected.
      Child printer(rtlinkArgs(args));
      ASSERT_TRUE(printer.waitForOutput("connected")) << printer.err();
      RTC::PortBase* out = manager->findPort("Probe0.DoubleSeqOut");
      // The peer's word that it is connected is not enough: a sample written before our out port
      // lists the connector would be missed, and the printer would wait in vain for its third.
      ASSERT_TRUE(waitUntil([&] { return out->connectionCount() == 1; }));
      for (int i = 0; i < 3; ++i) {
        RTC::TimedDoubleSeq v;
        v.tm.sec = 10 + i;
        // The time and the first value change with i: the first sample is 10 s with {0, -1, 2.5},
        // the last 12 s with {1, -1, 2.5}. The output is searched for these two.
        v.data = CORBA::Sequence<CORBA::Double>{0.5 * i, -1.0, 2.5};
        EXPECT_TRUE(probe->doubleOut.write(v));
      }
      // The printer leaves by itself with status 0 after its three samples; a lost one would keep
      // it from finishing in order.
      EXPECT_EQ(printer.finish(std::chrono::seconds(60)), 0) << printer.err();
      EXPECT_NE(printer.out().find("TimedDoubleSeq 10.0: 0 -1 2.5"), std::string::npos)
          << printer.out();
      EXPECT_NE(printer.out().find("TimedDoubleSeq 12.0: 1 -1 2.5"), std::string::npos)
          << printer.out();
      // Without this wait the next round could take the old connection for its own when it waits
      // for a count of 1.
      EXPECT_TRUE(waitUntil([&] { return out->connectionCount() == 0; }));
    }
  }
}

TEST_F(BridgeTest, ToolConnectsTwoServedPortsInEitherOrderAndDisconnectsFromEitherSide) {
  RTC::PortBase* out = manager->findPort("Probe0.DoubleSeqOut");
  RTC::PortBase* in = manager->findPort("Probe0.DoubleSeqIn");
  for (bool inFirst : {false, true}) {
    SCOPED_TRACE(inFirst ? "in port first" : "out port first");
    std::string a = path() + (inFirst ? ":DoubleSeqIn" : ":DoubleSeqOut");
    std::string b = path() + (inFirst ? ":DoubleSeqOut" : ":DoubleSeqIn");
    Result c = rtlink({"connect", a, b});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(out->connectionCount(), 1u);
    EXPECT_EQ(in->connectionCount(), 1u);
    std::uint64_t before = probe->doubleIn.buffer().writeCount();
    RTC::TimedDoubleSeq v;
    v.data = CORBA::Sequence<CORBA::Double>{7, 8, 9};
    EXPECT_TRUE(probe->doubleOut.write(v));
    // Both ends live in this process and no wait is made, so the sample must have reached the in
    // port's buffer before write() returns.
    EXPECT_EQ(probe->doubleIn.buffer().writeCount(), before + 1);
    EXPECT_EQ(probe->doubleIn.read().data, v.data);
    // Disconnect from the side not named first.
    Result d = rtlink({"disconnect", b, a});
    ASSERT_EQ(d.status, 0) << d.err;
    // One disconnect, asked of either end, has to clear the connector at both.
    EXPECT_TRUE(
        waitUntil([&] { return out->connectionCount() == 0 && in->connectionCount() == 0; }));
  }
}

TEST_F(BridgeTest, PeerThatVanishesMidStreamIsDroppedAndNothingStops) {
  // A peer out port pushing into ours, killed while it sends.
  std::uint64_t before = probe->doubleIn.buffer().writeCount();
  {
    Child pusher(rtlinkArgs(
        {"inject", "-n", "100000", "--interval", "2", path() + ":DoubleSeqIn", "1", "2"}));
    // More than five samples show that the stream is well under way, so that the kill falls in the
    // middle of it.
    ASSERT_TRUE(waitUntil([&] { return probe->doubleIn.buffer().writeCount() > before + 5; }));
    // SIGKILL cannot be caught, so the peer has no chance to disconnect. Our side has to notice
    // the loss by itself.
    pusher.signal(SIGKILL);
    pusher.finish(std::chrono::seconds(60));
  }
  RTC::PortBase* in = manager->findPort("Probe0.DoubleSeqIn");
  EXPECT_TRUE(waitUntil([&] { return in->connectionCount() == 0; })) << "dead connection kept";
  // The newest sample is a whole one (the tool sends {1+k, 2+k} as sample k).
  const RTC::TimedDoubleSeq& last = probe->doubleIn.read();
  ASSERT_EQ(last.data.length(), 2u);
  // In a whole sample the two values are one apart, for instance {8, 9} for k = 7. A sample mixed
  // from two sends would break this.
  EXPECT_EQ(last.data[1] - last.data[0], 1.0);
  // A peer in port that dies: our writes go on, the connection is dropped.
  RTC::PortBase* out = manager->findPort("Probe0.DoubleSeqOut");
  {
    Child printer(rtlinkArgs({"print", "--hold", path() + ":DoubleSeqOut"}));
    ASSERT_TRUE(printer.waitForOutput("connected"));
    ASSERT_TRUE(waitUntil([&] { return out->connectionCount() == 1; }));
    printer.signal(SIGKILL);
    printer.finish(std::chrono::seconds(60));
  }
  RTC::TimedDoubleSeq v;
  v.data = CORBA::Sequence<CORBA::Double>{1};
  // Writes again on each try, so that a dead reader can be noticed through our own calls to it.
  // The result is ignored here because a write to the dead peer may fail; what counts is that the
  // connector goes away.
  EXPECT_TRUE(waitUntil([&] {
    probe->doubleOut.write(v);
    return out->connectionCount() == 0;
  }));
  EXPECT_TRUE(probe->doubleOut.write(v));  // nothing left to fail
  // And the ports still connect afterwards.
  EXPECT_EQ(rtlink({"inject", path() + ":DoubleSeqIn", "3"}).status, 0);
}

}  // namespace
