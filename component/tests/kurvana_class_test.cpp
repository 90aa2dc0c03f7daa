// Tests of the Kurvana class itself, built into the test from the module's own objects: what
// needs the raw factory functions, with no manager in between.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <rtm/Factory.h>

#include <kurvana/component/Kurvana.h>
#include "component_test_support.h"

namespace kurvana_test {
namespace {

using Lines = std::vector<std::string>;

TEST_F(ComponentTest, DestroyFunctionIgnoresNull) {
  RTC::Delete<Kurvana>(nullptr);
  EXPECT_EQ(err->take(), Lines{});
}

// The destroy function on an instance whose ports are still registered and fed by writers on
// other threads: the ports go away before the objects they deliver into, gnuplot is stopped
// and the data files are removed, without onDeactivated.
TEST_F(ComponentTest, DestroyingAnActiveInstanceUnregistersItsPortsBeforeTheyGo) {
  RTC::RTObject_impl* comp = RTC::Create<Kurvana>(mgr);
  ASSERT_NE(comp, nullptr);
  comp->setInstanceName("Direct0");
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  comp->getConfigAdmin().setParameter("pDoubleInPortNum", "2");
  comp->getConfigAdmin().update();
  ASSERT_EQ(comp->onActivated(0), RTC::RTC_OK);
  ASSERT_EQ(dataFiles().size(), 2u);

  Feeder<RTC::TimedString> cmd;
  Feeder<RTC::TimedDoubleSeq> d0, d1;
  ASSERT_TRUE(cmd.connect(*comp, "Command"));
  ASSERT_TRUE(d0.connect(*comp, "DoubleSeqData0"));
  ASSERT_TRUE(d1.connect(*comp, "DoubleSeqData1"));
  std::atomic<bool> stop{false};
  std::atomic<long> writes{0};
  std::vector<std::thread> writers;
  writers.emplace_back([&] {
    while (!stop) {
      cmd.write(text("replot"));
      ++writes;
    }
  });
  writers.emplace_back([&] {
    while (!stop) {
      d0.write(doubles({1, 2, 3}));
      d1.write(doubles({4}));
      ++writes;
    }
  });
  ASSERT_TRUE(waitUntil([&] { return writes > 100; }));

  RTC::Delete<Kurvana>(comp);
  stop = true;
  for (auto& t : writers) t.join();

  EXPECT_EQ(cmd.connections(), 0u);
  EXPECT_EQ(d0.connections(), 0u);
  EXPECT_EQ(d1.connections(), 0u);
  EXPECT_TRUE(run(1).ended());
  EXPECT_EQ(dataFiles(), Lines{});
  EXPECT_EQ(run(1).input(), sent({"set terminal x11"}));
}

}  // namespace
}  // namespace kurvana_test
