// Tests of typed ports, registered data ports and in-process connections.
#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>
#include <rtm/InPort.h>
#include <rtm/OutPort.h>
#include <rtm/PortBase.h>

#include <gtest/gtest.h>

#include <kurvana/test/stderr_capture.h>
#include <kurvana/test/wait.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace RTC;

// A typed port with its bound value and its registered face, as a component holds them.
template <class T, class Port, class Face>
struct Registered {
  // Members are built in declaration order, so value exists before port binds to it, and port and
  // node exist before data registers them. Destruction runs backwards: data goes first, while port
  // and value are still alive for any connection it has to undo. Keep the field order when adding
  // members.
  explicit Registered(const char* name) : port(name, value), data(name, port, node) {}
  Properties node;
  T value;
  Port port;
  Face data;
};
template <class T>
using In = Registered<T, InPort<T, RingBuffer>, DataInPort>;
template <class T>
using Out = Registered<T, OutPort<T, RingBuffer>, DataOutPort>;

// Fills data only; the time stamp keeps its default, so the tests compare data and not whole
// samples.
TimedDoubleSeq doubles(std::initializer_list<double> v) {
  TimedDoubleSeq s;
  s.data = CORBA::Sequence<CORBA::Double>(v);
  return s;
}

// The 8-4-4-4-12 form of a random (version 4) id.
bool isUuid(const std::string& id) {
  // The length check comes first because the indexing of positions 14 and 19 below relies on it.
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    // The groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 8+1+4 = 13, 18 and 23.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Comparing the two flags rejects both a missing dash and a dash in the wrong place.
    if (dash != (id[i] == '-')) return false;
    // Upper-case hex digits fail here too; ids are expected in lower case.
    if (!dash && std::string("0123456789abcdef").find(id[i]) == std::string::npos) return false;
  }
  // Position 14 opens the third group and holds the version digit. Position 19 opens the fourth,
  // whose top two bits must be 10, which leaves 8, 9, a or b.
  return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

TEST(Ports, RegisteredPortsDescribeThemselves) {
  Properties node;
  // Set before registration, so that the check on din below shows the node's settings reaching the
  // registered port.
  node.setProperty("dataport.buffer.length", "8");
  TimedDoubleSeq v;
  InPort<TimedDoubleSeq, RingBuffer> in("DoubleSeqData0", v);
  DataInPort din("DoubleSeqData0", in, node);
  EXPECT_EQ(din.getName(), "DoubleSeqData0");
  EXPECT_EQ(din.getFullName(), "DoubleSeqData0");  // no owner yet
  EXPECT_STREQ(din.getPortType(), "DataInPort");
  EXPECT_STREQ(din.getDataTypeName(), "TimedDoubleSeq");
  EXPECT_EQ(din.getProperties().getProperty("port.port_type"), "DataInPort");
  // The property carries the full repository id, whereas getDataTypeName gives the short name.
  EXPECT_EQ(din.getProperties().getProperty("dataport.data_type"), "IDL:RTC/TimedDoubleSeq:1.0");
  EXPECT_EQ(din.getProperties().getProperty("dataport.buffer.length"), "8");
  // The typed port still reports 64 although the node asks for 8: registering it does not resize
  // its own buffer.
  EXPECT_EQ(in.bufferLength(), 64);
  EXPECT_STREQ(in.name(), "DoubleSeqData0");

  RTC::TimedString s;
  OutPort<TimedString, RingBuffer> out("Command", s);
  DataOutPort dout("Command", out, node);
  EXPECT_STREQ(dout.getPortType(), "DataOutPort");
  EXPECT_STREQ(dout.getDataTypeName(), "TimedString");
  EXPECT_EQ(dout.getProperties().getProperty("dataport.data_type"), "IDL:RTC/TimedString:1.0");
}

TEST(Ports, InPortReadFillsTheBoundValue) {
  TimedLongSeq v;
  InPort<TimedLongSeq, RingBuffer> in("LongSeqData0", v);
  EXPECT_FALSE(in.isNew());
  EXPECT_TRUE(in.isEmpty());
  TimedLongSeq s;
  s.data.length(2);
  s.data[0] = 4;
  s.data[1] = -5;
  // Putting straight into the port needs no connection, so this test covers the buffer and the
  // bound variable alone.
  EXPECT_EQ(in.put(s), PORT_OK);
  EXPECT_TRUE(in.isNew());
  const TimedLongSeq& r = in.read();
  // read hands back the bound variable itself, not a copy, so a component may use either the
  // result or its own member.
  EXPECT_EQ(&r, &v);
  EXPECT_EQ(v.data, s.data);
  EXPECT_FALSE(in.isNew());
  // Nothing new has arrived since the read, yet extraction still yields the last sample (4, -5)
  // instead of an empty one.
  TimedLongSeq copy;
  in >> copy;
  EXPECT_EQ(copy.data, s.data);
}

TEST(Connections, OutToInDeliversInEitherArgumentOrder) {
  for (bool out_first : {true, false}) {
    SCOPED_TRACE(out_first ? "out, in" : "in, out");
    Out<TimedDoubleSeq> out("out");
    In<TimedDoubleSeq> in("in");
    ConnectorProfile prof;
    ReturnCode_t rc =
        out_first ? connectPorts(out.data, in.data, prof) : connectPorts(in.data, out.data, prof);
    ASSERT_EQ(rc, RTC_OK);
    // The profile went in without an id; connectPorts generates one and writes it back for later
    // lookups and disconnects.
    EXPECT_TRUE(isUuid(prof.connector_id)) << prof.connector_id;
    // The out port is listed first whichever argument came first, and the default name is joined
    // from the names in that same order.
    EXPECT_EQ(prof.ports, (std::vector<std::string>{"out", "in"}));
    EXPECT_EQ(prof.name, "out_in");
    EXPECT_EQ(prof.properties.getProperty("dataport.dataflow_type"), "push");
    EXPECT_EQ(prof.properties.getProperty("dataport.data_type"), "IDL:RTC/TimedDoubleSeq:1.0");
    EXPECT_EQ(out.data.connectionCount(), 1u);
    EXPECT_EQ(in.data.connectionCount(), 1u);
    // This must hold before the next line indexes the profile list, which would otherwise be
    // empty.
    ASSERT_TRUE(in.data.findConnector(prof.connector_id));
    EXPECT_EQ(in.data.getConnectorProfiles()[0].connector_id, prof.connector_id);

    EXPECT_TRUE(out.port.write(doubles({1.5, 2.5})));
    // Checked without waiting: an in-process write has delivered by the time it returns.
    ASSERT_TRUE(in.port.isNew());
    in.port.read();
    EXPECT_EQ(in.value.data, doubles({1.5, 2.5}).data);
    // A write without an argument sends what the bound variable holds at that moment, so it is
    // assigned first.
    out.value = doubles({3});
    out.port.write();  // the bound value
    in.port.read();
    EXPECT_EQ(in.value.data, doubles({3}).data);
  }
}

TEST(Connections, OneOutPortFeedsEveryConnectedInPortAndBack) {
  Out<TimedDoubleSeq> out("out"), out2("out2");
  In<TimedDoubleSeq> a("a"), b("b");
  ConnectorProfile p1, p2, p3;
  ASSERT_EQ(connectPorts(out.data, a.data, p1), RTC_OK);
  ASSERT_EQ(connectPorts(out.data, b.data, p2), RTC_OK);
  // Port a now has two sources while out has two receivers, so both fan-in and fan-out are
  // covered.
  ASSERT_EQ(connectPorts(out2.data, a.data, p3), RTC_OK);
  EXPECT_NE(p1.connector_id, p2.connector_id);
  EXPECT_EQ(out.port.consumerCount(), 2u);
  out.port.write(doubles({1}));
  // Both ports are checked before either is read, which shows that each holds its own sample and
  // reading one does not use up the other's.
  ASSERT_TRUE(a.port.isNew());
  ASSERT_TRUE(b.port.isNew());
  EXPECT_EQ(a.port.read().data, doubles({1}).data);
  EXPECT_EQ(b.port.read().data, doubles({1}).data);
  out2.port.write(doubles({2}));
  EXPECT_EQ(a.port.read().data, doubles({2}).data);
  // b is not joined to out2 and its only sample was read above, so anything new here would have
  // been misrouted.
  EXPECT_FALSE(b.port.isNew());
}

TEST(Connections, MismatchesAreRefusedWithOneLine) {
  Out<TimedDoubleSeq> dout("dout");
  Out<TimedString> sout("sout");
  In<TimedLongSeq> lin("lin");
  In<TimedDoubleSeq> din("din");
  struct Case {
    PortBase* a;
    PortBase* b;
    const char* err;
  };
  // Messages name the ports in argument order but the types with the out port's first: for lin and
  // sout the text says TimedString, then TimedLongSeq. The direction is checked before the types,
  // since din and lin differ in type as well and yet only the direction is reported.
  const Case cases[] = {
      {&dout.data, &lin.data,
       "Cannot connect dout and lin: data types differ (TimedDoubleSeq and TimedLongSeq)\n"},
      {&lin.data, &sout.data,
       "Cannot connect lin and sout: data types differ (TimedString and TimedLongSeq)\n"},
      {&din.data, &lin.data,
       "Cannot connect din and lin: an out port must be joined to an in port\n"},
      {&dout.data, &sout.data,
       "Cannot connect dout and sout: an out port must be joined to an in port\n"},
      {&din.data, &din.data,
       "Cannot connect din and din: an out port must be joined to an in port\n"},
  };
  for (const Case& c : cases) {
    ConnectorProfile prof;
    kurvana::test::StderrCapture err;
    EXPECT_EQ(connectPorts(*c.a, *c.b, prof), BAD_PARAMETER);
    EXPECT_EQ(err.takeText(), c.err);
    // The last argument silences the message but not the refusal. takeText emptied the capture
    // above, so the second comparison sees only what this call printed.
    EXPECT_EQ(connectPorts(*c.a, *c.b, prof, true), BAD_PARAMETER);
    EXPECT_EQ(err.takeText(), "");
  }
  // The casts give the list one element type, as the ports are of two different classes. Ten
  // refused calls, two for each of the five cases, must leave no entry on either side.
  for (PortBase* p : {static_cast<PortBase*>(&dout.data), static_cast<PortBase*>(&sout.data),
                      static_cast<PortBase*>(&lin.data), static_cast<PortBase*>(&din.data)}) {
    EXPECT_EQ(p->connectionCount(), 0u) << p->getName();
  }
  EXPECT_EQ(dout.port.consumerCount(), 0u);
}

TEST(Connections, AGivenIdIsKeptAndCannotBeUsedTwice) {
  Out<TimedDoubleSeq> out("out");
  In<TimedDoubleSeq> a("a"), b("b");
  ConnectorProfile prof;
  prof.connector_id = "conn-1";
  prof.name = "mine";
  ASSERT_EQ(connectPorts(out.data, a.data, prof), RTC_OK);
  EXPECT_EQ(prof.connector_id, "conn-1");
  EXPECT_EQ(prof.name, "mine");
  ConnectorProfile again;
  again.connector_id = "conn-1";
  kurvana::test::StderrCapture err;
  // The id is taken on out only; b has never seen it. One side using it is enough to refuse, and
  // the refusal comes before b is given an entry.
  EXPECT_EQ(connectPorts(out.data, b.data, again), PRECONDITION_NOT_MET);
  EXPECT_EQ(err.text(), "Cannot connect out and b: connector id conn-1 is in use\n");
  EXPECT_EQ(b.data.connectionCount(), 0u);
  EXPECT_EQ(out.data.connectionCount(), 1u);
}

TEST(Connections, DisconnectFromEitherSide) {
  enum class How { FromOut, FromIn, AllFromOut, AllFromIn, ConnectorItself };
  for (How how :
       {How::FromOut, How::FromIn, How::AllFromOut, How::AllFromIn, How::ConnectorItself}) {
    // The trace shows the enumerator's number, from 0 for FromOut to 4 for ConnectorItself.
    SCOPED_TRACE(static_cast<int>(how));
    Out<TimedDoubleSeq> out("out");
    In<TimedDoubleSeq> in("in");
    ConnectorProfile prof;
    ASSERT_EQ(connectPorts(out.data, in.data, prof), RTC_OK);
    // Holding a shared pointer keeps the connector object alive after both ports have dropped it,
    // so its state can still be asked below.
    std::shared_ptr<Connector> conn = out.data.findConnector(prof.connector_id);
    ASSERT_TRUE(conn);
    switch (how) {
      case How::FromOut:
        EXPECT_EQ(out.data.disconnect(prof.connector_id), RTC_OK);
        break;
      case How::FromIn:
        EXPECT_EQ(in.data.disconnect(prof.connector_id), RTC_OK);
        break;
      case How::AllFromOut:
        EXPECT_EQ(out.data.disconnect_all(), RTC_OK);
        break;
      case How::AllFromIn:
        EXPECT_EQ(in.data.disconnect_all(), RTC_OK);
        break;
      case How::ConnectorItself:
        conn->disconnect();
        break;
    }
    EXPECT_FALSE(conn->isConnected());
    EXPECT_EQ(out.data.connectionCount(), 0u);
    EXPECT_EQ(in.data.connectionCount(), 0u);
    EXPECT_EQ(out.port.consumerCount(), 0u);
    // Once the connection is gone its id is unknown to both ports, so disconnecting by id reports
    // an error, while the connector's own disconnect may be repeated.
    EXPECT_EQ(out.data.disconnect(prof.connector_id), BAD_PARAMETER);
    EXPECT_EQ(in.data.disconnect(prof.connector_id), BAD_PARAMETER);
    conn->disconnect();  // idempotent
    out.port.write(doubles({1}));
    EXPECT_FALSE(in.port.isNew());
  }
}

TEST(Connections, DestroyingAPortRemovesItsConnectionsFirst) {
  Out<TimedDoubleSeq> out("out");
  // Held by pointer so that the port can be destroyed in mid-test while its peers live on.
  auto in = std::make_unique<In<TimedDoubleSeq>>("in");
  In<TimedDoubleSeq> other("other");
  ConnectorProfile p1, p2;
  ASSERT_EQ(connectPorts(out.data, in->data, p1), RTC_OK);
  ASSERT_EQ(connectPorts(out.data, other.data, p2), RTC_OK);
  in.reset();
  EXPECT_EQ(out.data.connectionCount(), 1u);
  EXPECT_EQ(out.port.consumerCount(), 1u);
  EXPECT_FALSE(out.data.findConnector(p1.connector_id));
  out.port.write(doubles({4}));
  EXPECT_EQ(other.port.read().data, doubles({4}).data);

  auto out2 = std::make_unique<Out<TimedDoubleSeq>>("out2");
  ConnectorProfile p3;
  // The same check from the other end: other holds p2 and p3, and destroying out2 must take away
  // p3 alone.
  ASSERT_EQ(connectPorts(other.data, out2->data, p3), RTC_OK);
  EXPECT_EQ(other.data.connectionCount(), 2u);
  out2.reset();
  EXPECT_EQ(other.data.connectionCount(), 1u);
  EXPECT_FALSE(other.data.findConnector(p3.connector_id));
}

// A transport keeps writing while the receiving port goes away: once the registered port
// is gone no write may reach the freed in port (the address sanitizer would see it).
TEST(Connections, AnInPortDestroyedDuringWritesLeavesNothingDangling) {
  Out<TimedDoubleSeq> out("out");
  std::atomic<bool> stop{false};
  std::atomic<long> writes{0};
  // The thread uses out, stop and writes by reference, so it has to be joined before they go out
  // of scope.
  std::thread writer([&] {
    TimedDoubleSeq s = doubles({1, 2, 3, 4, 5, 6, 7, 8});
    while (!stop) {
      s.tm.sec++;
      out.port.write(s);
      ++writes;
    }
  });
  for (int round = 0; round < 30; ++round) {
    auto in = std::make_unique<In<TimedDoubleSeq>>("in");
    ConnectorProfile prof;
    ASSERT_EQ(connectPorts(out.data, in->data, prof), RTC_OK);
    // Waiting for a sample proves that the writer is really using this connection before the port
    // is destroyed under it.
    ASSERT_TRUE(kurvana::test::waitUntil([&] { return in->port.isNew(); }));
    in->port.read();
    // Eight elements mean the sample arrived whole although the writer is still running.
    EXPECT_EQ(in->value.data.length(), 8u);
    in.reset();
    EXPECT_EQ(out.data.connectionCount(), 0u);
  }
  // Ten more writes after the last port has gone show that no teardown left the writer blocked.
  const long before = writes;
  EXPECT_TRUE(kurvana::test::waitUntil([&] { return writes > before + 10; }));
  stop = true;
  writer.join();
  EXPECT_EQ(out.port.consumerCount(), 0u);
}

// Both sides tear the same connection down at once, as a peer and the owner might.
TEST(Connections, ConcurrentDisconnectsFromBothSides) {
  for (int round = 0; round < 100; ++round) {
    Out<TimedDoubleSeq> out("out");
    auto in = std::make_unique<In<TimedDoubleSeq>>("in");
    ConnectorProfile prof;
    ASSERT_EQ(connectPorts(out.data, in->data, prof), RTC_OK);
    // Both threads spin on this flag, so the two teardowns start as close together as possible
    // instead of one finishing while the other thread is still being created.
    std::atomic<bool> go{false};
    std::thread a([&] {
      while (!go) std::this_thread::yield();
      // The result is ignored: if the other thread wins, the id is already unknown and an error is
      // the right answer.
      out.data.disconnect(prof.connector_id);
    });
    std::thread b([&] {
      while (!go) std::this_thread::yield();
      in.reset();  // destroys the in port, disconnecting first
    });
    go = true;
    a.join();
    b.join();
    EXPECT_EQ(out.data.connectionCount(), 0u);
    EXPECT_EQ(out.port.consumerCount(), 0u);
  }
}

// Connections made while another thread tears down everything: whatever the interleaving,
// each side ends up listing only live connections and the out port has no stray consumer.
TEST(Connections, ConnectRacingDisconnectLeavesNoStaleEntries) {
  // The ports outlive all the rounds, so an entry left behind in one round would show up in a
  // later check.
  Out<TimedDoubleSeq> out("out");
  In<TimedDoubleSeq> in("in");
  for (int round = 0; round < 300; ++round) {
    std::atomic<bool> connecting{true};
    std::thread sweeper([&] {
      // The body runs at least once even if the connecting loop has already ended. The last sweep
      // may have begun before the last connection was made, so up to three connections can survive
      // a round.
      do {
        in.data.disconnect_all();
        out.data.disconnect_all();
      } while (connecting);
    });
    for (int i = 0; i < 3; ++i) {
      ConnectorProfile prof;
      ASSERT_EQ(connectPorts(out.data, in.data, prof), RTC_OK);
    }
    connecting = false;
    sweeper.join();
    // Survivors are allowed, but each one listed must be live. The sweeper has been joined, so the
    // lists cannot change between reading a profile and looking up its connector.
    for (const PortBase* p :
         {static_cast<const PortBase*>(&out.data), static_cast<const PortBase*>(&in.data)}) {
      for (const ConnectorProfile& c : p->getConnectorProfiles()) {
        EXPECT_TRUE(p->findConnector(c.connector_id)->isConnected())
            << p->getName() << " round " << round;
      }
    }
    // Two surviving connections, for example, must mean exactly two consumers on the typed out
    // port.
    EXPECT_EQ(out.port.consumerCount(), out.data.connectionCount()) << "round " << round;
    // Clearing from the out side only is deliberate: an entry known to the in port alone would
    // remain there and fail the next check.
    out.data.disconnect_all();
    ASSERT_EQ(in.data.connectionCount(), 0u) << "round " << round;
    ASSERT_EQ(out.port.consumerCount(), 0u) << "round " << round;
  }
}

}  // namespace
