// Tests of the component base: port registry, listeners, protected actions, initialize and
// finalize, configuration at initialization, owned contexts.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>
#include <rtm/ExecutionContext.h>

#include <kurvana/test/stderr_capture.h>

namespace {

// Tests a component through Comp, a small subclass whose hooks count their calls and whose newIn
// and newOut make heap ports to hand over to the registry. Registration passes ownership, so the
// tests judge freeing by g_portsDestroyed, which the CountedInPort destructor raises and the
// fixture resets before each test. Recorder logs what a port listener is told and looks the port
// up in its owner at that moment. Tests of refusals and exceptions capture standard error around
// the call and then compare the return value, the registry and the lines written. The last test
// changes the registry while another thread reads it.
std::atomic<int> g_portsDestroyed{0};

// A registered in port that counts its destruction.
class CountedInPort : public RTC::DataInPort {
 public:
  template <class P>
  CountedInPort(const char* name, P& inport, RTC::Properties& prop)
      : RTC::DataInPort(name, inport, prop) {}
  ~CountedInPort() override { ++g_portsDestroyed; }
};

class Comp : public RTC::DataFlowComponentBase {
 public:
  // The in and out ports built here are members; the registry knows none of them until a test
  // wraps one by newIn, newOut, addIn or addOut.
  Comp()
      : RTC::DataFlowComponentBase(nullptr),
        m_inA("a", m_valA),
        m_inB("b", m_valB),
        m_out("o", m_valO) {}

  // Hands out a raw pointer that nobody owns until registerPort takes it. Each port made here
  // wraps the same m_inA and the same property node, whatever its name, which is enough for tests
  // of the registry.
  RTC::PortBase* newIn(const char* name) {
    return new CountedInPort(name, m_inA, m_properties.getNode("port.x"));
  }
  // Makes a plain DataOutPort, so its destruction does not show in g_portsDestroyed.
  RTC::PortBase* newOut(const char* name) {
    return new RTC::DataOutPort(name, m_out, m_properties.getNode("port.y"));
  }
  // Unlike newIn, leaves it to the component to make the port and find its properties. With an
  // empty subnode they come from port.dataport.<name>, otherwise from the node of that name below
  // it.
  bool addIn(const std::string& name, const std::string& subnode = std::string()) {
    return addInPort(name, m_inA, subnode);
  }
  bool addOut(const std::string& name) { return addOutPort(name, m_out); }

  // The third argument is the default as text. It stays in the variable only where the active
  // configuration set has no value for that parameter.
  RTC::ReturnCode_t onInitialize() override {
    ++initCalls;
    bindParameter("value", value, "1");
    bindParameter("label", label, "none");
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onFinalize() override {
    ++finalizeCalls;
    portsAtFinalize = getPortNames().size();
    return RTC::RTC_OK;
  }
  // Chooses the outcome by throwWhat: 1 throws a std::exception that carries a text, 2 throws an
  // int that has none, and 0 returns normally.
  RTC::ReturnCode_t onExecute(RTC::UniqueId) override {
    if (throwWhat == 1) throw std::runtime_error("disk on fire");
    if (throwWhat == 2) throw 42;
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId) override {
    ++deactivations;
    return RTC::RTC_OK;
  }

  int initCalls = 0;
  int finalizeCalls = 0;
  // Starts at 99, not 0, so that an onFinalize that never ran cannot pass for one that found no
  // ports.
  std::size_t portsAtFinalize = 99;
  int deactivations = 0;
  int throwWhat = 0;
  int value = 0;
  std::string label;

 private:
  // Declared before the ports bound to them: members are constructed in this order and destroyed
  // in reverse, so the variables outlive the ports that refer to them.
  RTC::TimedLongSeq m_valA, m_valB, m_valO;
  RTC::InPort<RTC::TimedLongSeq> m_inA;
  RTC::InPort<RTC::TimedLongSeq> m_inB;
  RTC::OutPort<RTC::TimedLongSeq> m_out;
};

// Records notifications and looks at the owner from inside them, as the manager does.
class Recorder : public RTC::PortListener {
 public:
  // Adds "?" to the event when the owner does not find this very port under its name. Because it
  // calls back into the owner, a registry that notified while holding a non-recursive lock would
  // hang here.
  void portRegistered(RTC::RTObject_impl& owner, RTC::PortBase& port) override {
    events.push_back("+" + port.getName() + (owner.getPort(port.getName()) == &port ? "" : "?"));
    namesSeen = owner.getPortNames().size();
  }
  // The suffix " connected" records whether connections still existed at the moment of the notice,
  // which tells a notice sent before disconnecting from one sent after.
  void portRemoving(RTC::RTObject_impl& owner, RTC::PortBase& port) override {
    events.push_back("-" + port.getName() + (owner.getPort(port.getName()) == &port ? "" : "?") +
                     (port.connectionCount() > 0 ? " connected" : ""));
    namesSeen = owner.getPortNames().size();
  }
  std::vector<std::string> events;
  std::size_t namesSeen = 0;
};

class RTObjectTest : public ::testing::Test {
 protected:
  // The counter is global to the test program, so without this reset the ports freed by one test
  // would count in the next.
  void SetUp() override { g_portsDestroyed = 0; }
};

TEST_F(RTObjectTest, RegisteredPortsAreListedInOrderAndOwned) {
  Comp c;
  c.setInstanceName("Comp0");
  RTC::PortBase* p1 = c.newIn("Command");
  RTC::PortBase* p2 = c.newOut("Out");
  // Takes a reference and yet takes over the port, so p1 and p2 are not deleted here and serve
  // only for comparing.
  EXPECT_TRUE(c.registerPort(*p1));
  EXPECT_TRUE(c.registerPort(*p2));
  EXPECT_EQ(c.getPortNames(), (std::vector<std::string>{"Command", "Out"}));
  EXPECT_EQ(c.getPort("Out"), p2);
  EXPECT_EQ(c.getPort("Nope"), nullptr);
  EXPECT_EQ(p1->getOwner(), &c);
  EXPECT_EQ(p1->getFullName(), "Comp0.Command");
  EXPECT_EQ(c.getProperties().getProperty("instance_name"), "Comp0");
}

TEST_F(RTObjectTest, DuplicateNameIsRefusedAndTheRefusedPortFreed) {
  Comp c;
  c.setInstanceName("Comp0");
  RTC::PortBase* first = c.newIn("a");
  ASSERT_TRUE(c.registerPort(*first));
  kurvana::test::StderrCapture err;
  // No pointer to the second port is kept, since the refusal frees it and the pointer would
  // dangle.
  EXPECT_FALSE(c.registerPort(*c.newIn("a")));
  // Puts standard error back before the checks; what was captured can still be read through
  // lines().
  err.restore();
  EXPECT_EQ(g_portsDestroyed, 1);  // the refused one, not the registered one
  EXPECT_EQ(c.getPortNames(), std::vector<std::string>{"a"});
  EXPECT_EQ(c.getPort("a"), first);
  ASSERT_EQ(err.lines().size(), 1u);
  EXPECT_EQ(err.lines()[0], "Comp0: a port named a is registered already; the new one is refused");
}

TEST_F(RTObjectTest, AddedPortsTakeTheirPropertiesFromTheirDataPortNode) {
  Comp c;
  c.getProperties().setProperty("port.dataport.in.buffer.length", "4");
  c.getProperties().setProperty("port.dataport.cmd.tcp_any.note", "kept");
  // Sits one level above the node that the subnode "tcp_any" selects. If the port took its
  // properties from cmd itself, note would read "not this level".
  c.getProperties().setProperty("port.dataport.cmd.note", "not this level");
  ASSERT_TRUE(c.addIn("in"));
  ASSERT_TRUE(c.addIn("cmd", "tcp_any"));
  ASSERT_TRUE(c.addOut("out"));
  EXPECT_EQ(c.getPortNames(), (std::vector<std::string>{"in", "cmd", "out"}));

  const RTC::PortBase* in = c.getPort("in");
  ASSERT_NE(in, nullptr);
  // Keys are relative to the port's own node: port.dataport.in.buffer.length of the component is
  // buffer.length here.
  EXPECT_EQ(in->getProperties().getProperty("buffer.length"), "4");
  EXPECT_EQ(in->getProperties().getProperty("port.port_type"), "DataInPort");
  EXPECT_EQ(c.getPort("cmd")->getProperties().getProperty("note"), "kept");
  EXPECT_EQ(c.getPort("out")->getProperties().getProperty("port.port_type"), "DataOutPort");
  // The node is made when missing, as a component's own registration made it.
  EXPECT_TRUE(c.getProperties().hasKey("port.dataport.out"));
  EXPECT_TRUE(c.getProperties().hasKey("port.dataport.cmd.tcp_any"));

  kurvana::test::StderrCapture err;
  EXPECT_FALSE(c.addIn("in"));
  // In and out ports share one set of names, so an in port called "out" clashes with the out port.
  // The unique_ptr overload owns its argument from the call on, so the refused port is freed.
  EXPECT_FALSE(c.registerPort(std::unique_ptr<RTC::PortBase>(c.newIn("out"))));
  EXPECT_FALSE(c.registerPort(std::unique_ptr<RTC::PortBase>()));
  err.restore();
  EXPECT_EQ(g_portsDestroyed, 1);  // the refused counted port; the registered ones stay
  EXPECT_EQ(c.getPortNames().size(), 3u);
  EXPECT_EQ(err.lines().size(), 2u);
}

TEST_F(RTObjectTest, RegisteringTheSameObjectTwiceKeepsIt) {
  Comp c;
  RTC::PortBase* p = c.newIn("a");
  ASSERT_TRUE(c.registerPort(*p));
  kurvana::test::StderrCapture err;
  // The rule that a refused port is freed must not apply here: the refused object is the
  // registered one, and freeing it would leave the registry with a dangling pointer.
  EXPECT_FALSE(c.registerPort(*p));
  err.restore();
  EXPECT_EQ(g_portsDestroyed, 0);
  EXPECT_EQ(c.getPort("a"), p);
  EXPECT_EQ(err.lines().size(), 1u);
}

TEST_F(RTObjectTest, DeleteByNameDisconnectsAndFrees) {
  Comp sink, source;
  sink.setInstanceName("Sink0");
  source.setInstanceName("Src0");
  ASSERT_TRUE(sink.registerPort(*sink.newIn("in")));
  ASSERT_TRUE(source.registerPort(*source.newOut("out")));
  RTC::ConnectorProfile prof;
  ASSERT_EQ(RTC::connectPorts(*source.getPort("out"), *sink.getPort("in"), prof), RTC::RTC_OK);
  ASSERT_EQ(source.getPort("out")->connectionCount(), 1u);

  EXPECT_TRUE(sink.deletePortByName("in"));
  EXPECT_EQ(g_portsDestroyed, 1);
  EXPECT_TRUE(sink.getPortNames().empty());
  // The peer has to drop its end as well, or it would keep a connection to a port that no longer
  // exists.
  EXPECT_EQ(source.getPort("out")->connectionCount(), 0u);
}

// An alias names a port for those who find ports by name; it may come before the port, goes
// with it, is replaced when set again, and never hides a port of its own name.
TEST_F(RTObjectTest, AliasesNameAPortUntilItGoes) {
  Comp c;
  c.setPortAlias("long[0]", "LongSeqData3");
  EXPECT_EQ(c.resolvePortName("long[0]"), "LongSeqData3") << "before the port, for its listeners";
  ASSERT_TRUE(c.registerPort(*c.newIn("LongSeqData3")));
  ASSERT_TRUE(c.registerPort(*c.newIn("long[1]")));
  c.setPortAlias("long[1]", "LongSeqData3");
  c.setPortAlias("first", "LongSeqData3");
  c.setPortAlias("first", "long[1]");
  const std::vector<std::pair<std::string, std::string>> resolved = {
      {"long[0]", "LongSeqData3"}, {"LongSeqData3", "LongSeqData3"},
      {"long[1]", "long[1]"},  // a port of that name wins over the alias
      {"first", "long[1]"},    // replaced
      {"unknown", "unknown"},
  };
  // A name with neither a port nor an alias comes back unchanged, as "unknown" does, so callers
  // need no separate failure case.
  for (const auto& r : resolved) EXPECT_EQ(c.resolvePortName(r.first), r.second) << r.first;
  ASSERT_TRUE(c.deletePortByName("LongSeqData3"));
  EXPECT_EQ(c.resolvePortName("long[0]"), "long[0]") << "gone with its port";
  // This alias pointed to the deleted port at first, but it was set again to long[1] and so
  // survives the deletion.
  EXPECT_EQ(c.resolvePortName("first"), "long[1]");
}

TEST_F(RTObjectTest, DeletingAnUnknownNameChangesNothing) {
  Comp c;
  c.setInstanceName("Comp0");
  ASSERT_TRUE(c.registerPort(*c.newIn("in")));
  kurvana::test::StderrCapture err;
  EXPECT_FALSE(c.deletePortByName("out"));
  // Null is refused with a line of its own, just like an unknown name. It has to be caught before
  // a std::string is built from it, which is undefined for null.
  EXPECT_FALSE(c.deletePortByName(nullptr));
  err.restore();
  EXPECT_EQ(c.getPortNames(), std::vector<std::string>{"in"});
  EXPECT_EQ(g_portsDestroyed, 0);
  const auto lines = err.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Comp0: cannot delete port out: no port of that name");
}

TEST_F(RTObjectTest, DeletePortByReferenceRefusesAForeignPort) {
  Comp a, b;
  RTC::PortBase* p = b.newIn("in");
  ASSERT_TRUE(b.registerPort(*p));
  kurvana::test::StderrCapture err;
  // The port belongs to b, so a must leave it alive; the deletion through b below still uses it.
  EXPECT_FALSE(a.deletePort(*p));
  err.restore();
  EXPECT_EQ(err.lines().size(), 1u);
  EXPECT_TRUE(b.deletePort(*p));
  EXPECT_EQ(g_portsDestroyed, 1);
}

TEST_F(RTObjectTest, DestructionFreesEveryPortStillRegistered) {
  {
    // The inner scope destroys the component before the count is checked.
    Comp c;
    ASSERT_TRUE(c.registerPort(*c.newIn("a")));
    ASSERT_TRUE(c.registerPort(*c.newIn("b")));
  }
  EXPECT_EQ(g_portsDestroyed, 2);
}

TEST_F(RTObjectTest, ListenersHearRegistrationAndRemovalAndMayLookAtTheOwner) {
  Comp sink, source;
  Recorder rec;
  sink.addPortListener(&rec);
  sink.addPortListener(&rec);  // once only
  ASSERT_TRUE(sink.registerPort(*sink.newIn("in")));
  // One name seen from inside the callback means the port was already in the registry when the
  // listener was told.
  EXPECT_EQ(rec.namesSeen, 1u);
  ASSERT_TRUE(source.registerPort(*source.newOut("out")));
  RTC::ConnectorProfile prof;
  ASSERT_EQ(RTC::connectPorts(*source.getPort("out"), *sink.getPort("in"), prof), RTC::RTC_OK);
  ASSERT_TRUE(sink.deletePortByName("in"));
  // Removal is announced while the port is still registered and connected.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"+in", "-in connected"}));
  // The component holds the listener by pointer, and rec, declared last, is destroyed before sink.
  // Taking it out here also keeps sink from holding a pointer to a dead object. The event count
  // stays at 2 although in2 is registered next.
  sink.removePortListener(&rec);
  ASSERT_TRUE(sink.registerPort(*sink.newIn("in2")));
  EXPECT_EQ(rec.events.size(), 2u);
}

TEST_F(RTObjectTest, ActionExceptionsBecomeRtcErrorWithOneLine) {
  Comp c;
  c.setInstanceName("Comp0");
  struct Case {
    int what;
    const char* line;
  } cases[] = {
      {1, "Comp0: onExecute threw an exception (disk on fire); taken as RTC_ERROR"},
      {2, "Comp0: onExecute threw an exception; taken as RTC_ERROR"},
  };
  for (const Case& k : cases) {
    c.throwWhat = k.what;
    // A fresh capture for each case, so that the comparison below proves exactly one line per
    // exception.
    kurvana::test::StderrCapture err;
    EXPECT_EQ(c.invoke(RTC::RTObject_impl::Action::Execute, 0), RTC::RTC_ERROR);
    err.restore();
    EXPECT_EQ(err.lines(), std::vector<std::string>{k.line});
  }
  // A caught exception leaves no lasting mark: the same component runs its action normally
  // afterwards.
  c.throwWhat = 0;
  EXPECT_EQ(c.invoke(RTC::RTObject_impl::Action::Execute, 0), RTC::RTC_OK);
}

TEST_F(RTObjectTest, DefaultActionsReturnOk) {
  RTC::DataFlowComponentBase base(nullptr);
  using A = RTC::RTObject_impl::Action;
  // The list is written by hand, so a new action is tested only once it is added here.
  for (A a : {A::Startup, A::Shutdown, A::Activated, A::Deactivated, A::Aborting, A::Error,
              A::Reset, A::Execute, A::StateUpdate, A::RateChanged}) {
    EXPECT_EQ(base.invoke(a, 0), RTC::RTC_OK) << RTC::RTObject_impl::actionName(a);
  }
  EXPECT_STREQ(RTC::RTObject_impl::actionName(A::StateUpdate), "onStateUpdate");
}

TEST_F(RTObjectTest, InitializeAndFinalizeRunOnce) {
  Comp c;
  // The life cycle runs one way: initialize once, then finalize once. Calls out of that order are
  // refused without running the hook, so three calls of finalize in this test leave finalizeCalls
  // at 1.
  EXPECT_EQ(c.finalize(), RTC::PRECONDITION_NOT_MET);  // never initialized
  EXPECT_FALSE(c.isInitialized());
  EXPECT_EQ(c.initialize(), RTC::RTC_OK);
  EXPECT_TRUE(c.isInitialized());
  EXPECT_EQ(c.initialize(), RTC::PRECONDITION_NOT_MET);
  EXPECT_EQ(c.initCalls, 1);
  ASSERT_TRUE(c.registerPort(*c.newIn("a")));
  ASSERT_TRUE(c.registerPort(*c.newIn("b")));
  EXPECT_EQ(c.finalize(), RTC::RTC_OK);
  EXPECT_EQ(c.finalizeCalls, 1);
  EXPECT_EQ(c.portsAtFinalize, 2u);  // onFinalize first, then the ports go
  EXPECT_TRUE(c.getPortNames().empty());
  EXPECT_EQ(g_portsDestroyed, 2);
  EXPECT_EQ(c.finalize(), RTC::PRECONDITION_NOT_MET);
  EXPECT_EQ(c.initialize(), RTC::PRECONDITION_NOT_MET);
  EXPECT_EQ(c.finalizeCalls, 1);
}

TEST_F(RTObjectTest, InitializeBringsTheActiveSetIntoTheVariables) {
  struct Case {
    const char* active;  // configuration.active_config, or null
    int value;
    const char* label;
    std::size_t stderrLines;
  } cases[] = {
      {nullptr, 5, "fromfile", 0},
      {"fast", 9, "none", 0},  // the set lacks label: it keeps its bound default
      {"nosuch", 5, "fromfile", 1},
  };
  // With no active set named, the default set gives 5 and "fromfile". With "fast", value becomes 9
  // and label stays "none", not the default set's "fromfile", so sets are not merged. An unknown
  // name falls back to the default set and costs one line on standard error.
  for (const Case& k : cases) {
    Comp c;
    c.setInstanceName("Comp0");
    RTC::Properties& p = c.getProperties();
    p.setProperty("conf.default.value", "5");
    p.setProperty("conf.default.label", "fromfile");
    p.setProperty("conf.fast.value", "9");
    if (k.active) p.setProperty("configuration.active_config", k.active);
    kurvana::test::StderrCapture err;
    ASSERT_EQ(c.initialize(), RTC::RTC_OK);
    err.restore();
    EXPECT_EQ(c.value, k.value) << (k.active ? k.active : "(none)");
    EXPECT_EQ(c.label, k.label);
    EXPECT_EQ(err.lines().size(), k.stderrLines);
  }
}

TEST_F(RTObjectTest, OwnedContextIsHandleZeroAndReleaseDeactivatesFirst) {
  Comp c;
  ASSERT_EQ(c.initialize(), RTC::RTC_OK);
  std::unique_ptr<RTC::ExecutionContextBase> ec(new RTC::ExtTrigExecutionContext);
  // Taken before the move, which leaves ec null; the checks below need the address.
  RTC::ExecutionContextBase* raw = ec.get();
  EXPECT_EQ(c.attachOwnedContext(std::move(ec)), 0);
  EXPECT_EQ(c.getExecutionContext(0), raw);
  EXPECT_EQ(c.getExecutionContext(1), nullptr);
  EXPECT_EQ(c.getExecutionContext(-1), nullptr);
  EXPECT_EQ(raw->getOwner(), &c);
  EXPECT_EQ(raw->getParticipants(), std::vector<RTC::RTObject_impl*>{&c});
  ASSERT_EQ(raw->start(), RTC::RTC_OK);
  ASSERT_EQ(raw->activate_component(&c), RTC::RTC_OK);
  // The context is never ticked in this test, so the one deactivation counted below has to come
  // from the release itself.
  c.releaseContexts();
  EXPECT_EQ(c.deactivations, 1);
  EXPECT_TRUE(c.getOwnedContexts().empty());
}

// The registry is changed by a context thread (ports made at activation) while others list
// and look up ports; the thread sanitizer build checks this for races.
TEST_F(RTObjectTest, RegistryIsSafeAgainstConcurrentReaders) {
  Comp c;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      // A port found may go any moment: look, but do not touch.
      for (const std::string& n : c.getPortNames()) EXPECT_TRUE(n == "p" || n == "q") << n;
      (void)c.getPort("q");
    }
  });
  // Each round registers and deletes two counted ports, so 300 rounds must free exactly 600.
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(c.registerPort(*c.newIn("p")));
    ASSERT_TRUE(c.registerPort(*c.newIn("q")));
    ASSERT_TRUE(c.deletePortByName("p"));
    ASSERT_TRUE(c.deletePortByName("q"));
  }
  // Has to come before the join, since the reader loops until it sees the flag.
  stop = true;
  reader.join();
  EXPECT_EQ(g_portsDestroyed, 600);
}

}  // namespace
