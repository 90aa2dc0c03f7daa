// manager_fixture.h: the fixture of the manager's tests: a manager that loads the small test
// modules (TestProbe.so, TestFlow.so), which write their events into a log of their own.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/Manager.h>

#include <kurvana/test/files.h>
#include <kurvana/test/wait.h>

#ifndef TEST_MODULE_DIR
#error "TEST_MODULE_DIR must name the folder of the test modules"
#endif

namespace manager_test {

using kurvana::test::indexOf;

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KURVANA_TEST_LOG", m_log.c_str(), 1);
    mgr.getConfig().setProperty("manager.modules.load_path", TEST_MODULE_DIR);
  }
  void TearDown() override {
    mgr.shutdown();
    ::unsetenv("KURVANA_TEST_LOG");
  }

  std::vector<std::string> log() const { return kurvana::test::readLines(m_log); }
  bool logHas(const std::string& line) const { return indexOf(log(), line) >= 0; }
  bool waitForLog(const std::string& line) const {
    return kurvana::test::waitUntil([&] { return logHas(line); });
  }
  // Lines that start with `prefix`.
  int countPrefix(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : log()) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
  }

  kurvana::test::TempDir dir;
  std::string m_log = dir.file("events.log");
  RTC::Manager mgr;
};

/// A component of the test's own, for factories registered by hand.
class Local : public RTC::DataFlowComponentBase {
 public:
  explicit Local(RTC::Manager* m) : RTC::DataFlowComponentBase(m) {}
};

}  // namespace manager_test
