// Tests of PortDataVect, InPortVect and DynamicInPort: ownership, order, names, binding, messages.
#include <kurvana/ports/dynamic_inport.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <rtm/BasicDataType.h>
#include <rtm/RingBuffer.h>

#include <kurvana/test/stderr_capture.h>
#include <kurvana/test/wait.h>

#include "short_port_types.h"

namespace {

using namespace ports_test;

// The exact text of the given lines, each ended by a line feed.
std::string linesOf(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

// The two elements are consecutive, so a reader can tell a whole sample from a mixed one:
// sample(-5, 3) gives data {-5, -4} with tm.sec 3.
RTC::TimedShortSeq sample(CORBA::Short first, CORBA::ULong sec) {
  RTC::TimedShortSeq s;
  s.tm.sec = sec;
  s.data = {first, static_cast<CORBA::Short>(first + 1)};
  return s;
}

// Feeds a distinct sample into every port of the set and reads it; each must land in the value at
// the same index, and only there.
void expectEachPortBoundToItsValue(ShortSet& set) {
  // ASSERT_* returns from this helper only, so the calling test goes on after a failure here. The
  // size checks come first because the loops index all three vectors with the same i.
  const std::size_t n = set.m_portNames.size();
  ASSERT_EQ(set.m_inport.m_vect.size(), n);
  ASSERT_EQ(set.m_data.m_vect.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    // Port 0 gets {100, 101}, port 1 gets {200, 201} and so on, so a value written through the
    // wrong port shows up. The cast to Short keeps the numbers distinct and positive only while
    // the set has at most 327 ports.
    const RTC::TimedShortSeq s = sample(static_cast<CORBA::Short>(100 * (i + 1)), 7);
    auto* port = set.m_inport.m_vect[i];
    EXPECT_EQ(port->put(s), RTC::PORT_OK);
    EXPECT_TRUE(port->isNew());
    // read() moves the sample from the port's buffer into the bound value. The isNew() checks
    // around it show that the single sample was pending before and is used up after.
    port->read();
    EXPECT_FALSE(port->isNew());
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i) {
        EXPECT_EQ(set.m_data.m_vect[j]->data, s.data) << "port " << i;
        EXPECT_EQ(set.m_data.m_vect[j]->tm.sec, 7u);
      } else {
        EXPECT_NE(set.m_data.m_vect[j]->data, s.data) << "port " << i << " wrote value " << j;
      }
    }
    set.m_data.m_vect[i]->data.length(0);  // unmark, so the next port's check is independent
    set.m_data.m_vect[i]->tm.sec = 0;
  }
}

// --- Destruction order: a value type and a buffer that log their own destruction by address. ---

std::vector<const void*>& destroyedLog() {
  // One log serves every test in the program, so a test clears it just before the destruction it
  // watches. The entries are addresses of objects that are already gone: compare them, never
  // dereference them.
  static std::vector<const void*> log;
  return log;
}

// Copies and temporaries log themselves too, since the destructor runs for every instance. A test
// therefore filters the log through destroyedAmong() instead of comparing it whole.
struct Tracked {
  RTC::Time tm;
  int data = 0;
  ~Tracked() { destroyedLog().push_back(this); }
};

// The inherited constructors let this stand in wherever RTC::RingBuffer is the buffer argument.
// The destructor body runs before the base's, so the address is logged at the moment the buffer
// starts to go.
template <class T>
class TrackingBuffer : public RTC::RingBuffer<T> {
 public:
  using RTC::RingBuffer<T>::RingBuffer;
  ~TrackingBuffer() { destroyedLog().push_back(this); }
};

// The logged addresses that belong to `watched`, in the order they were destroyed.
std::vector<const void*> destroyedAmong(const std::vector<const void*>& watched) {
  // The outer loop walks the log, so the result follows the order of destruction and the order of
  // `watched` does not matter. An address logged twice comes out twice, which makes an exact
  // comparison fail if something is destroyed a second time.
  std::vector<const void*> out;
  for (const void* p : destroyedLog()) {
    for (const void* w : watched) {
      if (p == w) {
        out.push_back(p);
      }
    }
  }
  return out;
}

}  // namespace

namespace RTC {
// A specialization has to be declared in the template's own namespace and before anything would
// instantiate the general template for Tracked. That is why the unnamed namespace closes here and
// opens again below, ahead of TrackedSet.
template <>
struct DataTypeName<Tracked> {
  static const char* name() { return "Tracked"; }
  static const char* id() { return "IDL:Tracked:1.0"; }
};
}  // namespace RTC

namespace {

using TrackedSet = DynamicInPort<Tracked, TrackingBuffer>;

// ---------------------------------------------------------------------------------------------
// PortDataVect

TEST(PortDataVect, AddedValuesAreEmptyAndKeepTheirAddresses) {
  StderrCapture err(kHeld);
  ShortValues values;
  ASSERT_EQ(values.addData(), 0);
  ASSERT_EQ(values.addData(), 0);
  RTC::TimedShortSeq* second = values.m_vect[1];
  EXPECT_EQ(second->data.length(), 0u);
  EXPECT_EQ(second->tm.sec, 0u);
  // Marking the value lets the last checks tell this very object from a fresh one that happened to
  // be put in its place.
  second->data = {42};

  for (int i = 0; i < 200; ++i) {  // many reallocations of the vector
    ASSERT_EQ(values.addData(), 0);
  }
  EXPECT_EQ(values.m_vect.size(), 202u);
  // The vector stores pointers, so its growth moves the pointers and not the values. Ports depend
  // on this, because they stay bound to a value by its address.
  EXPECT_EQ(values.m_vect[1], second);

  ASSERT_EQ(values.deleteData(0), 0);  // an element before it goes: its index drops by one
  EXPECT_EQ(values.m_vect.size(), 201u);
  EXPECT_EQ(values.m_vect[0], second);
  EXPECT_EQ(second->data, (CORBA::Sequence<CORBA::Short>{42}));
  EXPECT_EQ(err.text(), "");
}

// Traces {a, b, c} to {b, c} to {b}: index 1 means c in the second call because the first removal
// shifted it down. before[0] and before[2] point to deleted values afterwards and serve for
// comparison at most.
TEST(PortDataVect, RemovingTheFrontShiftsTheRest) {
  ShortValues values;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(values.addData(), 0);
  }
  const std::vector<RTC::TimedShortSeq*> before = values.m_vect;
  ASSERT_EQ(values.deleteData(0), 0);
  EXPECT_EQ(values.m_vect, (std::vector<RTC::TimedShortSeq*>{before[1], before[2]}));
  ASSERT_EQ(values.deleteData(1), 0);  // the last one
  EXPECT_EQ(values.m_vect, (std::vector<RTC::TimedShortSeq*>{before[1]}));
}

// m_vect is public, so a caller can put a null pointer into it. Removing that slot must return 0,
// print nothing and leave its neighbour in place.
TEST(PortDataVect, NullSlotIsRemovedLikeAnyOther) {
  StderrCapture err(kHeld);
  ShortValues values;
  ASSERT_EQ(values.addData(), 0);
  RTC::TimedShortSeq* kept = values.m_vect[0];
  values.m_vect.insert(values.m_vect.begin(), nullptr);
  EXPECT_EQ(values.deleteData(0), 0);
  EXPECT_EQ(values.m_vect, (std::vector<RTC::TimedShortSeq*>{kept}));
  EXPECT_EQ(err.text(), "");
}

// ---------------------------------------------------------------------------------------------
// InPortVect

TEST(InPortVect, NewPortCopiesItsNameIsBoundAndHasNoNewData) {
  StderrCapture err(kHeld);
  ShortPorts ports;
  RTC::TimedShortSeq value;
  char name[] = "ShortSeqData7";
  ASSERT_EQ(ports.addInPort(name, value), 0);
  ASSERT_EQ(ports.m_vect.size(), 1u);
  name[0] = 'X';  // the port keeps its own copy

  auto* port = ports.m_vect[0];
  EXPECT_STREQ(port->name(), "ShortSeqData7");
  // The addresses are compared because the port must refer to the caller's object; a port holding
  // a copy would pass a comparison of contents.
  EXPECT_EQ(&port->value(), &value);
  EXPECT_EQ(port->bufferLength(), 64);
  EXPECT_FALSE(port->isNew());
  EXPECT_TRUE(port->isEmpty());

  const RTC::TimedShortSeq s = sample(-5, 3);
  port->write(s);
  EXPECT_TRUE(port->isNew());
  EXPECT_EQ(value.data.length(), 0u);  // nothing is delivered before read()
  port->read();
  EXPECT_FALSE(port->isNew());
  EXPECT_EQ(value.data, s.data);
  EXPECT_EQ(value.tm.sec, 3u);
  EXPECT_EQ(err.text(), "");
}

TEST(InPortVect, RemovingTheFrontKeepsEachPortOnItsValue) {
  ShortPorts ports;
  RTC::TimedShortSeq values[3];
  const char* names[] = {"P0", "P1", "P2"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ports.addInPort(names[i], values[i]), 0);
  }
  const std::vector<ShortPorts::Port*> before = ports.m_vect;
  ASSERT_EQ(ports.deleteInPort(0), 0);
  ASSERT_EQ(ports.m_vect, (std::vector<ShortPorts::Port*>{before[1], before[2]}));
  // After the removal, slot i holds the port that was added as number i + 1. Slot 0 thus writes
  // {10, 11} into values[1], and slot 1 writes {20, 21} into values[2].
  for (int i = 0; i < 2; ++i) {
    EXPECT_STREQ(ports.m_vect[i]->name(), names[i + 1]);
    ports.m_vect[i]->write(sample(static_cast<CORBA::Short>(10 * (i + 1)), 0));
    ports.m_vect[i]->read();
  }
  EXPECT_EQ(values[0].data.length(), 0u);  // the removed port's value is left alone
  EXPECT_EQ(values[1].data, sample(10, 0).data);
  EXPECT_EQ(values[2].data, sample(20, 0).data);
}

// ---------------------------------------------------------------------------------------------
// PortDataVect and InPortVect alike

// What the tests of both containers need of each: how to add and remove an element, the message
// of a bad index, and the object whose destruction stands for an element's (the value itself; a
// port's buffer, since a port must leave its bound value alone).
struct DataVectOps {
  // The alias lets one typed test choose both the element and the buffer type: TimedShortSeq with
  // RingBuffer for the index checks, Tracked with TrackingBuffer for the order of destruction.
  template <class T, template <class> class B>
  using Container = PortDataVect<T, B>;
  static constexpr const char* kName = "PortDataVect";
  static constexpr const char* kInvalidIndex =
      "Error in PortDataVect::deleteData(): Invalid argument";
  static constexpr bool kBindsValues = false;
  template <class C, class Values>
  static int add(C& c, Values& /*bound values: ports only*/) {
    return c.addData();
  }
  template <class C>
  static int remove(C& c, unsigned int index) {
    return c.deleteData(index);
  }
  template <class C>
  static const void* owned(const C& c, std::size_t i) {
    return c.m_vect[i];
  }
};

// Must offer the same members as DataVectOps, since the typed tests compile against both. Here
// `values` is really used, and the caller has to keep it alive as long as the container.
struct InPortVectOps {
  template <class T, template <class> class B>
  using Container = InPortVect<T, B>;
  static constexpr const char* kName = "InPortVect";
  static constexpr const char* kInvalidIndex =
      "Error in InPortVect::deleteInPort(): Invalid argument";
  static constexpr bool kBindsValues = true;
  template <class C, class Values>
  static int add(C& c, Values& values) {
    // Each port keeps a reference to its element, so `values` must be a container such as
    // std::deque, whose emplace_back leaves references to earlier elements valid. A std::vector
    // would leave them dangling when it grows.
    values.emplace_back();
    return c.addInPort("P", values.back());
  }
  template <class C>
  static int remove(C& c, unsigned int index) {
    return c.deleteInPort(index);
  }
  template <class C>
  static const void* owned(const C& c, std::size_t i) {
    // This goes through the live port to find its buffer, so the address has to be taken before
    // the container is destroyed.
    return &c.m_vect[i]->buffer();
  }
};

template <class Ops>
class PortContainer : public ::testing::Test {};

// Gives the instantiated suites readable names, such as PortContainer/InPortVect, in place of
// numbers. The type's index is passed in but not needed.
struct OpsName {
  template <class Ops>
  static std::string GetName(int) {
    return Ops::kName;
  }
};
using ContainerOps = ::testing::Types<DataVectOps, InPortVectOps>;
TYPED_TEST_SUITE(PortContainer, ContainerOps, OpsName);

TYPED_TEST(PortContainer, IndexOutOfRangeReportsAndChangesNothing) {
  using Ops = TypeParam;
  using Container = typename Ops::template Container<RTC::TimedShortSeq, RTC::RingBuffer>;
  struct Case {
    int size;
    unsigned int index;
  };
  // The cases cover an empty container, the first index past the end, one further, and the largest
  // index. UINT_MAX catches a bounds check written as index + 1 > size, where the sum wraps to 0
  // and the index would be accepted.
  for (const Case c : {Case{0, 0}, Case{0, 1}, Case{3, 3}, Case{3, 4}, Case{3, UINT_MAX}}) {
    SCOPED_TRACE("size " + std::to_string(c.size) + ", index " + std::to_string(c.index));
    std::deque<RTC::TimedShortSeq> values;  // what ports are bound to; outlives the container
    Container container;
    for (int i = 0; i < c.size; ++i) {
      ASSERT_EQ(Ops::add(container, values), 0);
    }
    // A copy of the pointers, so the comparison at the end notices a removed, replaced or
    // reordered element and not just a changed size.
    const auto before = container.m_vect;
    // The capture starts only after filling, so the expected text is exactly what the failed
    // removal prints.
    StderrCapture err(kHeld);
    EXPECT_EQ(Ops::remove(container, c.index), 1);
    EXPECT_EQ(err.text(), linesOf({Ops::kInvalidIndex}));
    EXPECT_TRUE(err.flushed());
    EXPECT_EQ(container.m_vect, before);
  }
}

TYPED_TEST(PortContainer, DestructionRemovesLastFirstSilently) {
  using Ops = TypeParam;
  using Container = typename Ops::template Container<Tracked, TrackingBuffer>;
  std::deque<Tracked> values;  // what ports are bound to; outlives the container
  std::vector<const void*> owned;
  StderrCapture err(kHeld);
  {
    Container container;
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(Ops::add(container, values), 0);
    }
    ASSERT_EQ(container.m_vect.size(), 4u);
    // Collected while the container still exists; once the block ends, only these addresses remain
    // to match against the log.
    for (std::size_t i = 0; i < 4; ++i) owned.push_back(Ops::owned(container, i));
    // Drops whatever temporaries logged while the container was being filled. Reserving room for
    // 64 entries then keeps the push_back in the destructors from allocating while the container
    // is torn down.
    destroyedLog().clear();
    destroyedLog().reserve(64);
  }
  EXPECT_EQ(destroyedAmong(owned),
            (std::vector<const void*>{owned[3], owned[2], owned[1], owned[0]}));
  // With DataVectOps, add() ignores `values` and the deque stays empty, so values[0] would be out
  // of range. The branch is therefore compiled only for the container that binds values.
  if constexpr (Ops::kBindsValues) {
    // Destroying a port leaves its bound value alone.
    EXPECT_TRUE(destroyedAmong({&values[0], &values[1], &values[2], &values[3]}).empty());
  }
  { Container empty; }
  EXPECT_EQ(err.text(), "");
}

// ---------------------------------------------------------------------------------------------
// DynamicInPort

TEST(DynamicInPort, FirstPortIsNumberZero) {
  StderrCapture err(kHeld);
  ShortSet set("ShortSeqData");
  EXPECT_EQ(set.m_count, 0u);
  EXPECT_EQ(set.m_baseName, "ShortSeqData");
  EXPECT_TRUE(set.m_portNames.empty());
  // An index without a port yields a null pointer, not an empty string, so callers must test the
  // result before using it as text.
  EXPECT_EQ(set.getName(0), nullptr);

  ASSERT_EQ(set.addPort(), 0);
  EXPECT_EQ(set.m_count, 1u);
  ASSERT_EQ(set.m_portNames.size(), 1u);
  EXPECT_STREQ(set.getName(0), "ShortSeqData0");
  EXPECT_STREQ(set.m_inport.m_vect[0]->name(), "ShortSeqData0");
  EXPECT_EQ(&set.m_inport.m_vect[0]->value(), set.m_data.m_vect[0]);
  EXPECT_EQ(set.m_inport.m_vect[0]->bufferLength(), 64);
  EXPECT_FALSE(set.m_inport.m_vect[0]->isNew());
  expectEachPortBoundToItsValue(set);
  EXPECT_EQ(err.text(), "");
}

TEST(DynamicInPort, NameIsBaseNameAndCounterInDecimal) {
  struct Case {
    const char* base;
    std::uint32_t count;
    const char* name;
  };
  const Case cases[] = {
      {"ShortSeqData", 9, "ShortSeqData9"},
      {"ShortSeqData", 10, "ShortSeqData10"},  // one more digit: the buffer must grow
      {"ShortSeqData", 12, "ShortSeqData12"},
      {"DoubleSeqData", 99, "DoubleSeqData99"},
      {"DoubleSeqData", 100, "DoubleSeqData100"},
      {"LongSeqData", 2147483647u, "LongSeqData2147483647"},
      {"LongSeqData", 2147483648u, "LongSeqData2147483648"},  // past the signed range: no sign
      {"", 7, "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShortSet set(c.base);
    // Setting the counter directly reaches large numbers without adding that many ports. The next
    // port takes the current count and then raises it: a count of 9 names the port ShortSeqData9
    // and leaves 10.
    set.m_count = c.count;
    ASSERT_EQ(set.addPort(), 0);
    EXPECT_EQ(set.m_count, c.count + 1);
    EXPECT_STREQ(set.getName(0), c.name);
    EXPECT_STREQ(set.m_inport.m_vect[0]->name(), c.name);
  }
}

// A set keeps names, ports and values in three parallel vectors, and index i must mean the same
// port in each. Removing the front is the hardest case, as every remaining element changes its
// index.
TEST(DynamicInPort, RemovingTheFrontShiftsPortsValuesAndNamesTogether) {
  ShortSet set("ShortSeqData");
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(set.addPort(), 0);
  }
  const auto portsBefore = set.m_inport.m_vect;
  const auto valuesBefore = set.m_data.m_vect;

  StderrCapture err(kHeld);
  ASSERT_EQ(set.deletePort(0), 0);
  // The counter does not go down with a removal. If it dropped to 2 here, the next port would be
  // called ShortSeqData2, a name that is still in use.
  EXPECT_EQ(set.m_count, 3u);
  ASSERT_EQ(set.m_portNames, (std::vector<std::string>{"ShortSeqData1", "ShortSeqData2"}));
  EXPECT_EQ(set.m_inport.m_vect, (std::vector<ShortPorts::Port*>{portsBefore[1], portsBefore[2]}));
  EXPECT_EQ(set.m_data.m_vect,
            (std::vector<RTC::TimedShortSeq*>{valuesBefore[1], valuesBefore[2]}));
  for (unsigned i = 0; i < 2; ++i) {
    EXPECT_STREQ(set.m_inport.m_vect[i]->name(), set.getName(i));
  }
  expectEachPortBoundToItsValue(set);

  ASSERT_EQ(set.deletePort(1), 0);  // now the last one
  EXPECT_EQ(set.m_portNames, (std::vector<std::string>{"ShortSeqData1"}));
  EXPECT_EQ(set.m_inport.m_vect, (std::vector<ShortPorts::Port*>{portsBefore[1]}));
  expectEachPortBoundToItsValue(set);
  EXPECT_EQ(err.text(), "");
}

TEST(DynamicInPort, IndexOutOfRangeReportsAndChangesNothing) {
  struct Case {
    int size;
    unsigned int index;
  };
  for (const Case c : {Case{0, 0}, Case{3, 3}, Case{3, 4}, Case{3, UINT_MAX}}) {
    SCOPED_TRACE("size " + std::to_string(c.size) + ", index " + std::to_string(c.index));
    ShortSet set("ShortSeqData");
    for (int i = 0; i < c.size; ++i) {
      ASSERT_EQ(set.addPort(), 0);
    }
    // All three vectors are copied, because a removal that failed halfway could change one of them
    // and leave the others as they were.
    const auto names = set.m_portNames;
    const auto ports = set.m_inport.m_vect;
    const auto values = set.m_data.m_vect;
    StderrCapture err(kHeld);
    EXPECT_EQ(set.deletePort(c.index), 1);
    EXPECT_EQ(err.text(), linesOf({"Error in DynamicInPort::deletePort(): Invalid argument"}));
    EXPECT_TRUE(err.flushed());
    // Empties the capture, so that the takeText() below shows only what getName() printed.
    err.take();
    EXPECT_EQ(set.getName(c.index), nullptr);
    EXPECT_EQ(err.takeText(), "");  // getName is silent
    EXPECT_EQ(set.m_portNames, names);
    EXPECT_EQ(set.m_inport.m_vect, ports);
    EXPECT_EQ(set.m_data.m_vect, values);
    EXPECT_EQ(set.m_count, static_cast<std::uint32_t>(c.size));
  }
}

// Round 0 makes ports 0 and 1, round 1 makes 2 and 3, round 2 makes 4 and 5. Emptying the set does
// not reset the counter, which stands at 2 * round + 2 after each round.
TEST(DynamicInPort, NumberingContinuesAfterEmptying) {
  ShortSet set("ShortSeqData");
  for (int round = 0; round < 3; ++round) {  // like activations and deactivations
    ASSERT_EQ(set.addPort(), 0);
    ASSERT_EQ(set.addPort(), 0);
    const std::string first = "ShortSeqData" + std::to_string(2 * round);
    const std::string second = "ShortSeqData" + std::to_string(2 * round + 1);
    EXPECT_EQ(set.m_portNames, (std::vector<std::string>{first, second}));
    EXPECT_STREQ(set.m_inport.m_vect[1]->name(), second.c_str());
    expectEachPortBoundToItsValue(set);
    // Removing from the back leaves the indexes of the other ports unchanged. The ASSERT also ends
    // the test if a removal fails, where the loop would otherwise never finish.
    while (!set.m_portNames.empty()) {
      ASSERT_EQ(set.deletePort(static_cast<unsigned>(set.m_portNames.size() - 1)), 0);
    }
    EXPECT_TRUE(set.m_inport.m_vect.empty());
    EXPECT_TRUE(set.m_data.m_vect.empty());
    EXPECT_EQ(set.m_count, static_cast<std::uint32_t>(2 * round + 2));
  }
}

// restartNumbering() returns 0 and sets the counter to 0 only while the set is empty; otherwise it
// returns 1, changes nothing and prints nothing. The second round shows that an emptied set can
// start at 0 again.
TEST(DynamicInPort, EmptySetRestartsNumberingAndAFilledOneRefuses) {
  StderrCapture err;
  ShortSet set("ShortSeqData");
  for (int round = 0; round < 2; ++round) {  // like activations with stable port names
    ASSERT_EQ(set.restartNumbering(), 0);
    EXPECT_EQ(set.m_count, 0u);
    ASSERT_EQ(set.addPort(), 0);
    ASSERT_EQ(set.addPort(), 0);
    EXPECT_EQ(set.m_portNames, (std::vector<std::string>{"ShortSeqData0", "ShortSeqData1"}));
    EXPECT_STREQ(set.m_inport.m_vect[1]->name(), "ShortSeqData1");
    expectEachPortBoundToItsValue(set);

    // Restarting with ports in the set would give the next one a name already in use.
    EXPECT_EQ(set.restartNumbering(), 1);
    EXPECT_EQ(set.m_count, 2u);
    // One remaining port is enough for a refusal. The counter stays at 2, so the port added next
    // becomes ShortSeqData2 beside ShortSeqData0, and the freed number 1 is not used again.
    ASSERT_EQ(set.deletePort(1), 0);
    EXPECT_EQ(set.restartNumbering(), 1);
    ASSERT_EQ(set.addPort(), 0);
    EXPECT_EQ(set.m_portNames, (std::vector<std::string>{"ShortSeqData0", "ShortSeqData2"}));
    while (!set.m_portNames.empty()) {
      ASSERT_EQ(set.deletePort(static_cast<unsigned>(set.m_portNames.size() - 1)), 0);
    }
  }
  EXPECT_EQ(err.text(), "");
}

// The destructor must work backwards and, for each index, delete the value before the port. For a
// moment a port is bound to a value that no longer exists, so destroying a port must not touch its
// value.
TEST(DynamicInPort, DestructionRemovesLastFirstValueBeforePortSilently) {
  std::vector<const void*> values;
  std::vector<const void*> buffers;
  StderrCapture err(kHeld);
  {
    TrackedSet set("TrackedData");
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(set.addPort(), 0);
    }
    for (unsigned i = 0; i < 3; ++i) {
      values.push_back(set.m_data.m_vect[i]);
      buffers.push_back(&set.m_inport.m_vect[i]->buffer());
    }
    destroyedLog().clear();
    destroyedLog().reserve(256);
  }
  std::vector<const void*> watched = values;
  watched.insert(watched.end(), buffers.begin(), buffers.end());
  // `watched` lists all values and then all buffers, but the result comes in log order, so the
  // interleaving seen here is the real order of destruction.
  EXPECT_EQ(destroyedAmong(watched), (std::vector<const void*>{values[2], buffers[2], values[1],
                                                               buffers[1], values[0], buffers[0]}));
  { TrackedSet empty("TrackedData"); }
  EXPECT_EQ(err.text(), "");
}

TEST(DynamicInPort, DestructorStopsOnVectorsOutOfStep) {
  // A caller that broke the invariant through the public members must not hang the destructor.
  StderrCapture err(kHeld);
  {
    ShortSet set("ShortSeqData");
    ASSERT_EQ(set.addPort(), 0);
    // Now there are two names but one port and one value. The destructor starts from the last
    // name, index 1, which deleteData() rejects with the first message; the destructor then adds
    // its own message and stops instead of retrying forever.
    set.m_portNames.push_back("Stray");
  }
  EXPECT_EQ(err.text(), linesOf({"Error in PortDataVect::deleteData(): Invalid argument",
                                 "Error in DynamicInPort::~DynamicInPort()"}));
  EXPECT_TRUE(err.flushed());
}

TEST(DynamicInPort, TransportFeedsAPortWhileTheSetChanges) {
  // A transport thread holds its port, not the containers: adding and removing other ports,
  // which reallocates the vectors, must not disturb it.
  ShortSet set("ShortSeqData");
  ASSERT_EQ(set.addPort(), 0);
  // Both pointers are taken once, before the thread starts, so the thread never reads the vectors
  // that the main thread is changing.
  auto* fed = set.m_inport.m_vect[0];
  RTC::TimedShortSeq* fedValue = set.m_data.m_vect[0];
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread transport([&] {
    CORBA::Short n = 0;
    while (!stop.load()) {
      fed->put(sample(n, 1));
      // Wrapping at 1000 keeps n and n + 1 well inside the range of Short, so the check that the
      // second element is the first plus one holds for every sample.
      n = static_cast<CORBA::Short>((n + 1) % 1000);
      written.fetch_add(1);
    }
  });
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(set.addPort(), 0);
    }
    // The transport may not have delivered anything new since the last round; such a round skips
    // the read and only exercises the adding and removing.
    if (fed->isNew()) {
      fed->read();
      EXPECT_EQ(fedValue->data.length(), 2u);
      EXPECT_EQ(fedValue->data[1], fedValue->data[0] + 1);  // never a torn sample
    }
    // Stops at one port, since index 0 is the one being fed and has to survive all rounds.
    while (set.m_portNames.size() > 1) {
      ASSERT_EQ(set.deletePort(static_cast<unsigned>(set.m_portNames.size() - 1)), 0);
    }
  }
  // Let at least one more sample arrive after the last read, then stop the transport.
  const int writtenBefore = written.load();
  // Waits for two more counts because put() comes before fetch_add(). With a count of 5, the sixth
  // sample may already have been put and read, but the seventh put can only start after the count
  // was loaded, so reaching 7 proves that a sample arrived after the last read.
  kurvana::test::waitUntil([&] { return written.load() > writtenBefore + 1; });
  stop.store(true);
  // Joining before the final checks means no further put() can run, so isNew() and the value read
  // stay as they are.
  transport.join();
  // The result of the wait is not used, so this is the check that the samples really came.
  ASSERT_GT(written.load(), writtenBefore + 1);
  ASSERT_TRUE(fed->isNew());
  fed->read();
  EXPECT_EQ(fedValue->data.length(), 2u);
  EXPECT_EQ(set.m_inport.m_vect[0], fed);
  EXPECT_STREQ(set.getName(0), "ShortSeqData0");
}

}  // namespace
