// Allocation failure in PortDataVect::addData, InPortVect::addInPort and DynamicInPort::addPort:
// every allocation in turn is made to fail, and each failure must be reported and rolled back.
// Run under AddressSanitizer, its leak check at exit proves that the rollbacks free everything.
#include <kurvana/ports/dynamic_inport.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failing_new.h"
#include "short_port_types.h"

namespace {

using namespace ports_test;

// No operation here needs more allocations than this; reaching it means a failure went unnoticed.
constexpr long kMaxAllocations = 64;

// Runs `op` with the allocation after the next `n` failing; returns its status.
template <class Op>
int withAllocationFailingAfter(long n, Op op) {
  kurvana_test::failAllocationAfter(n);
  const int status = op();
  kurvana_test::disarmAllocationFailure();
  return status;
}

// Runs `op` with its first, second, ... allocation failing until it succeeds. Each failure
// must return 1 with `message` written and flushed, and leave `state()` as it was; the success
// must write nothing. @return the number of failures, -1 (with a test failure) when a status
// disagreed with the allocation failure or no attempt succeeded
template <class Op, class State>
int failEachAllocation(Op op, const std::string& message, State state) {
  const auto before = state();
  int failures = 0;
  for (long n = 0; n < kMaxAllocations; ++n) {
    StderrCapture err(kHeld);
    const int status = withAllocationFailingAfter(n, op);
    EXPECT_EQ(kurvana_test::allocationFailed(), status != 0) << "n " << n;
    if (kurvana_test::allocationFailed() != (status != 0)) return -1;
    if (status == 0) {
      EXPECT_EQ(err.text(), "");
      return failures;
    }
    ++failures;
    EXPECT_EQ(status, 1) << "n " << n;
    EXPECT_EQ(err.text(), message) << "n " << n;
    EXPECT_TRUE(err.flushed());
    EXPECT_EQ(state(), before) << "n " << n;
  }
  ADD_FAILURE() << "no attempt succeeded within " << kMaxAllocations << " allocations";
  return -1;
}

TEST(PortDataVectAllocation, AddDataRollsBackEveryFailure) {
  for (int existing : {0, 1, 2, 4}) {  // 1, 2 and 4 make the vector grow on the next append
    SCOPED_TRACE("existing values: " + std::to_string(existing));
    ShortValues values;
    for (int i = 0; i < existing; ++i) {
      ASSERT_EQ(values.addData(), 0);
    }
    const std::vector<RTC::TimedShortSeq*> before = values.m_vect;
    const bool mustGrow = values.m_vect.size() == values.m_vect.capacity();
    const int failures = failEachAllocation(
        [&] { return values.addData(); }, "Error in PortDataVect::addData(): BAD ALLOC Exception\n",
        [&] { return values.m_vect; });
    ASSERT_GE(failures, 0);
    // The value itself always; the vector's storage whenever it must grow.
    EXPECT_EQ(failures, mustGrow ? 2 : 1);
    ASSERT_EQ(values.m_vect.size(), before.size() + 1);
    EXPECT_EQ(values.m_vect.back()->data.length(), 0u);
  }
}

TEST(InPortVectAllocation, AddInPortRollsBackEveryFailure) {
  // A long name needs storage of its own, so its copy is one more allocation that can fail.
  for (const char* name : {"ShortSeqData0", "ThisPortNameIsTooLongForAnyInlineStringBuffer"}) {
    SCOPED_TRACE(name);
    ShortPorts ports;
    RTC::TimedShortSeq values[2];
    ASSERT_EQ(ports.addInPort("First", values[0]), 0);
    const bool mustGrow = ports.m_vect.size() == ports.m_vect.capacity();
    const bool longName = std::string(name).size() > std::string().capacity();
    const int failures = failEachAllocation(
        [&] { return ports.addInPort(name, values[1]); },
        "Error in InPortVect::addInPort(): BAD ALLOC Exception\n", [&] { return ports.m_vect; });
    ASSERT_GE(failures, 0);
    // The port object, its name's copy when it is long, the vector's storage when it must grow.
    EXPECT_EQ(failures, 1 + (longName ? 1 : 0) + (mustGrow ? 1 : 0));
    ASSERT_EQ(ports.m_vect.size(), 2u);
    auto* port = ports.m_vect[1];
    EXPECT_STREQ(port->name(), name);
    EXPECT_EQ(port->bufferLength(), 64);
    EXPECT_FALSE(port->isNew());
    RTC::TimedShortSeq s;
    s.data = {1, 2, 3};
    port->write(s);
    port->read();
    EXPECT_EQ(values[1].data, s.data);
  }
}

const char* addPortMessage(int status) {
  switch (status) {
    case 1:
      return "Error in DynamicInPort<DataType, Buffer>::addPort(): BAD ALLOC Exception\n";
    case 2:
      return "Error in PortDataVect::addData(): BAD ALLOC Exception\n";
    case 3:
      return "Error in InPortVect::addInPort(): BAD ALLOC Exception\n";
    default:
      return "(no message for this status)";
  }
}

// A set with `existing` ports, built the same way every time, so that its vectors have the same
// spare capacity in every round.
void fill(ShortSet& set, int existing) {
  for (int i = 0; i < existing; ++i) {
    ASSERT_EQ(set.addPort(), 0);
  }
}

// Allocations a vector makes when one element is appended.
int growth(std::size_t size, std::size_t capacity) {
  return size == capacity ? 1 : 0;
}

TEST(DynamicInPortAllocation, EveryFailingStepOfAddPortRollsBack) {
  struct Case {
    const char* base;
    int existing;  // ports added before the failures start
  };
  const Case cases[] = {
      {"ShortSeqData", 0},
      {"ShortSeqData", 1},
      {"DoubleSeqData", 3},
      // Long names need storage of their own: the formatted name's copy and the port's name.
      {"ABaseNameTooLongForAnyInlineStringBuffer", 0},
      {"ABaseNameTooLongForAnyInlineStringBuffer", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " after " + std::to_string(c.existing) + " ports");
    // Every round starts from a fresh set: storage a failed call leaves behind (spare vector
    // capacity) would otherwise spare later rounds an allocation and skip its failure.
    std::vector<int> statuses;
    std::vector<int> expected;
    long n = 0;
    for (; n < kMaxAllocations; ++n) {
      ShortSet set(c.base);
      fill(set, c.existing);
      const std::uint32_t count = set.m_count;
      const std::vector<std::string> names = set.m_portNames;
      const auto ports = set.m_inport.m_vect;
      const auto values = set.m_data.m_vect;
      if (n == 0) {
        // One failure for each allocation of each step, in the order of the steps.
        const std::string name = std::string(c.base) + std::to_string(count);
        const int longName = name.size() > std::string().capacity() ? 1 : 0;
        expected.insert(expected.end(),
                        1 + longName + growth(names.size(), set.m_portNames.capacity()), 1);
        expected.insert(expected.end(), 1 + growth(values.size(), set.m_data.m_vect.capacity()), 2);
        expected.insert(expected.end(),
                        1 + longName + growth(ports.size(), set.m_inport.m_vect.capacity()), 3);
      }

      StderrCapture err(kHeld);
      const int status = withAllocationFailingAfter(n, [&] { return set.addPort(); });
      ASSERT_EQ(kurvana_test::allocationFailed(), status != 0) << "n " << n;
      if (status == 0) {
        EXPECT_EQ(err.text(), "");
        // The failed calls used up no number.
        EXPECT_EQ(set.m_count, count + 1);
        ASSERT_EQ(set.m_portNames.size(), names.size() + 1);
        const std::string name = std::string(c.base) + std::to_string(count);
        EXPECT_EQ(set.m_portNames.back(), name);
        EXPECT_STREQ(set.m_inport.m_vect.back()->name(), name.c_str());
        EXPECT_EQ(&set.m_inport.m_vect.back()->value(), set.m_data.m_vect.back());
        EXPECT_EQ(set.m_inport.m_vect.size(), set.m_portNames.size());
        EXPECT_EQ(set.m_data.m_vect.size(), set.m_portNames.size());
        break;
      }
      statuses.push_back(status);
      ASSERT_GE(status, 1) << "n " << n;
      ASSERT_LE(status, 3) << "n " << n;
      EXPECT_EQ(err.text(), addPortMessage(status)) << "n " << n;
      EXPECT_TRUE(err.flushed());
      EXPECT_EQ(set.m_count, count) << "n " << n;
      EXPECT_EQ(set.m_portNames, names) << "n " << n;
      EXPECT_EQ(set.m_inport.m_vect, ports) << "n " << n;
      EXPECT_EQ(set.m_data.m_vect, values) << "n " << n;
      // The set is still whole: the next add succeeds and takes the same number.
      ASSERT_EQ(set.addPort(), 0) << "n " << n;
      EXPECT_EQ(set.m_portNames.back(), std::string(c.base) + std::to_string(count));
    }
    ASSERT_LT(n, kMaxAllocations);
    EXPECT_EQ(statuses, expected);
  }
}

}  // namespace
