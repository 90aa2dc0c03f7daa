// Tests of the manager's component listeners: when they hear of creations and deletions, what
// they may do meanwhile, their removal and their exceptions, and concurrent creations.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/Manager.h>

#include <kurvana/test/files.h>
#include <kurvana/test/stderr_capture.h>
#include <kurvana/test/wait.h>

#include "manager_fixture.h"

namespace {

using kurvana::test::indexOf;
using manager_test::Local;
using manager_test::ManagerTest;

// Writes what it hears into the shared event log, with how the manager and the component
// looked right then; `onDeleting` may do more in componentDeleting.
class LoggingListener : public RTC::ComponentListener {
 public:
  LoggingListener(RTC::Manager& m, std::string tag, std::string log_path)
      : m_mgr(m), m_tag(std::move(tag)), m_log(std::move(log_path)) {}
  void componentCreated(RTC::RTObject_impl& comp) override {
    note("created", comp);
    if (onCreated) onCreated(comp);
  }
  void componentDeleting(RTC::RTObject_impl& comp) override {
    note("deleting", comp);
    if (onDeleting) onDeleting(comp);
  }
  std::function<void(RTC::RTObject_impl&)> onCreated;
  std::function<void(RTC::RTObject_impl&)> onDeleting;

 private:
  void note(const char* what, RTC::RTObject_impl& comp) {
    const std::string name = comp.getInstanceName();
    RTC::ExecutionContextBase* ec = comp.getExecutionContext(0);
    std::ofstream(m_log, std::ios::app)
        << m_tag << " " << what << " " << name << " "
        << (m_mgr.getComponent(name) == &comp ? "listed" : "unlisted") << " "
        << (ec == nullptr ? "no-context" : RTC::toString(ec->get_component_state(&comp)))
        << (ec != nullptr && ec->is_running() ? " running" : " stopped") << "\n";
  }
  RTC::Manager& m_mgr;
  std::string m_tag;
  std::string m_log;
};

TEST_F(ManagerTest, ListenersHearOfCreationAfterItAndOfDeletionBeforeIt) {
  ASSERT_TRUE(mgr.load("TestProbe.so"));
  ASSERT_NE(mgr.createComponent("Probe"), nullptr);
  LoggingListener a(mgr, "A", m_log), b(mgr, "B", m_log);
  // Added late, a listener first hears of what exists; added twice, it hears nothing more.
  mgr.addComponentListener(&a);
  mgr.addComponentListener(&a);
  EXPECT_EQ(countPrefix("A created"), 1);
  EXPECT_TRUE(logHas("A created Probe0 listed INACTIVE running"));
  mgr.addComponentListener(&b);
  ASSERT_NE(mgr.createComponent("Probe"), nullptr);
  kurvana::test::StderrCapture err;
  EXPECT_EQ(mgr.createComponent("FailInit"), nullptr);  // never announced
  err.restore();
  EXPECT_TRUE(logHas("A created Probe1 listed INACTIVE running"));
  EXPECT_TRUE(logHas("B created Probe1 listed INACTIVE running"));
  EXPECT_EQ(countPrefix("A created FailInit"), 0);

  ASSERT_EQ(mgr.activateComponent("Probe0"), RTC::RTC_OK);
  ASSERT_TRUE(mgr.deleteComponent("Probe0"));
  auto l = log();
  const int deleting = indexOf(l, "A deleting Probe0 unlisted ACTIVE running");
  ASSERT_GE(deleting, 0);
  // The active component's cycles log too; among the listeners' lines B comes right after A.
  const int bDeleting = indexOf(l, "B deleting Probe0 unlisted ACTIVE running");
  ASSERT_GT(bDeleting, deleting);
  for (int i = deleting + 1; i < bDeleting; ++i) {
    EXPECT_NE(l[i].rfind("A ", 0), 0u) << l[i];
    EXPECT_NE(l[i].rfind("B ", 0), 0u) << l[i];
    EXPECT_EQ(l[i].find("onDeactivated"), std::string::npos) << l[i];
  }
  EXPECT_LT(deleting, indexOf(l, "Probe0 onDeactivated"));

  // Shutdown: every listener hears of every component before anyone is deactivated.
  ASSERT_NE(mgr.createComponent("Probe"), nullptr);  // Probe0 again, the last created
  ASSERT_EQ(mgr.activateComponent("Probe0"), RTC::RTC_OK);
  ASSERT_EQ(mgr.activateComponent("Probe1"), RTC::RTC_OK);
  mgr.removeComponentListener(&b);
  mgr.shutdown();
  l = log();
  const int first = indexOf(l, "A deleting Probe0 unlisted ACTIVE running", deleting + 1);
  const int second = indexOf(l, "A deleting Probe1 unlisted ACTIVE running");
  ASSERT_GE(first, 0);
  EXPECT_GT(second, first);  // the last created first
  const int deactivated =
      std::min(indexOf(l, "Probe0 onDeactivated", first), indexOf(l, "Probe1 onDeactivated"));
  EXPECT_LT(second, deactivated);
  EXPECT_EQ(countPrefix("B deleting"), 1);  // removed: it heard no more
}

TEST_F(ManagerTest, ListenerMayWaitForThreadsThatChangeStatesAndUseTheComponent) {
  // What a network server does in componentDeleting: withdraw, then wait for requests in
  // progress, which may activate or deactivate components through the manager or a context.
  ASSERT_TRUE(mgr.load("TestProbe.so"));
  ASSERT_NE(mgr.createComponent("Probe"), nullptr);
  ASSERT_NE(mgr.createComponent("Probe"), nullptr);
  ASSERT_EQ(mgr.activateComponent("Probe0"), RTC::RTC_OK);
  LoggingListener listener(mgr, "L", m_log);
  std::future<std::pair<RTC::ReturnCode_t, RTC::ReturnCode_t>> request;
  bool finished = false;
  listener.onDeleting = [&](RTC::RTObject_impl& comp) {
    request = std::async(std::launch::async, [&] {
      RTC::ExecutionContextBase* ec = comp.getExecutionContext(0);
      return std::make_pair(ec->deactivate_component(&comp), mgr.activateComponent("Probe1"));
    });
    finished = request.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  };
  mgr.addComponentListener(&listener);
  ASSERT_TRUE(mgr.deleteComponent("Probe0"));
  ASSERT_TRUE(finished) << "a thread the listener waited for was held up by the manager";
  const auto rc = request.get();
  EXPECT_EQ(rc.first, RTC::RTC_OK);
  EXPECT_EQ(rc.second, RTC::RTC_OK);
  EXPECT_EQ(mgr.getComponentState("Probe1"), RTC::ACTIVE_STATE);
  EXPECT_TRUE(logHas("destroy Probe0"));
  mgr.removeComponentListener(&listener);
}

TEST_F(ManagerTest, RemovingAListenerWaitsForItsNotificationInProgress) {
  ASSERT_TRUE(mgr.load("TestProbe.so"));
  ASSERT_NE(mgr.createComponent("Probe"), nullptr);
  auto listener = std::make_unique<LoggingListener>(mgr, "L", m_log);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> inside{false};
  listener->onDeleting = [&](RTC::RTObject_impl&) {
    inside = true;
    released.wait();
  };
  mgr.addComponentListener(listener.get());
  std::thread deleter([&] { mgr.deleteComponent("Probe0"); });
  ASSERT_TRUE(kurvana::test::waitUntil([&] { return inside.load(); }));
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    mgr.removeComponentListener(listener.get());
    removed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(removed.load()) << "returned while the listener was still being called";
  release.set_value();
  remover.join();
  deleter.join();
  EXPECT_TRUE(removed.load());
  listener.reset();  // safe now: nobody calls it any more
  ASSERT_NE(mgr.createComponent("Probe"), nullptr);
  EXPECT_EQ(countPrefix("L created"), 1);
}

TEST_F(ManagerTest, ListenerExceptionsAreReportedAndCreationAndDeletionGoOn) {
  ASSERT_TRUE(mgr.load("TestProbe.so"));
  LoggingListener thrower(mgr, "T", m_log), after(mgr, "A", m_log);
  thrower.onCreated = [](RTC::RTObject_impl&) { throw std::runtime_error("boom"); };
  thrower.onDeleting = [](RTC::RTObject_impl&) { throw 42; };
  mgr.addComponentListener(&thrower);
  mgr.addComponentListener(&after);
  kurvana::test::StderrCapture err;
  RTC::RTObject_impl* comp = mgr.createComponent("Probe");
  EXPECT_TRUE(mgr.deleteComponent("Probe0"));
  err.restore();
  EXPECT_NE(comp, nullptr);
  EXPECT_EQ(err.lines(),
            (std::vector<std::string>{
                "Manager: a component listener threw an exception on the creation of Probe0 (boom)",
                "Manager: a component listener threw an exception on the deletion of Probe0"}));
  EXPECT_TRUE(logHas("A created Probe0 listed INACTIVE running"));  // the next one still hears
  EXPECT_TRUE(logHas("A deleting Probe0 unlisted INACTIVE running"));
  EXPECT_TRUE(logHas("destroy Probe0"));
  mgr.removeComponentListener(&thrower);
  mgr.removeComponentListener(&after);
}

// Creations and deletions on several threads: each component is announced once, created
// before deleting, and never while another notification runs.
class CountingListener : public RTC::ComponentListener {
 public:
  void componentCreated(RTC::RTObject_impl& comp) override { step(comp, true); }
  void componentDeleting(RTC::RTObject_impl& comp) override { step(comp, false); }
  std::mutex mutex;
  std::map<std::string, std::string> seen;  // instance name -> "c" then "cd"
  std::vector<std::string> faults;

 private:
  void step(RTC::RTObject_impl& comp, bool created) {
    if (m_inside.exchange(true)) note("notifications overlap");
    const std::string name = comp.getInstanceName();  // the component still exists
    {
      std::lock_guard<std::mutex> lock(mutex);
      std::string& s = seen[name];
      if (s != (created ? "" : "c"))
        faults.push_back(name + (created ? " created again" : " deleted before created"));
      s += created ? "c" : "d";
    }
    std::this_thread::yield();
    m_inside = false;
  }
  void note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    faults.push_back(what);
  }
  std::atomic<bool> m_inside{false};
};

TEST_F(ManagerTest, ConcurrentCreationAndDeletionAreAnnouncedInOrder) {
  const char* const spec[] = {"type_name", "Local", "category", "unit", ""};
  RTC::Properties profile(spec);
  ASSERT_TRUE(mgr.registerFactory(profile, RTC::Create<Local>, RTC::Delete<Local>));
  CountingListener listener;
  mgr.addComponentListener(&listener);
  constexpr int kPerThread = 15;
  std::atomic<int> creatorsDone{0};
  std::vector<std::thread> creators;
  for (int t = 0; t < 2; ++t) {
    creators.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i)
        mgr.createComponent("Local?instance_name=L" + std::to_string(t) + "_" + std::to_string(i));
      ++creatorsDone;
    });
  }
  // Deletes whatever is listed, often while its creation is still being announced.
  std::thread deleter([&] {
    while (creatorsDone.load() < 2) {
      // Only this thread deletes: what getComponents() lists stays valid until then.
      std::vector<std::string> names;
      for (RTC::RTObject_impl* c : mgr.getComponents()) names.push_back(c->getInstanceName());
      for (const std::string& n : names) mgr.deleteComponent(n);
      std::this_thread::yield();
    }
  });
  for (auto& c : creators) c.join();
  deleter.join();
  mgr.shutdown();
  mgr.removeComponentListener(&listener);
  std::lock_guard<std::mutex> lock(listener.mutex);
  EXPECT_EQ(listener.faults, std::vector<std::string>{});
  ASSERT_EQ(listener.seen.size(), 2u * kPerThread);
  for (const auto& kv : listener.seen) EXPECT_EQ(kv.second, "cd") << kv.first;
}

}  // namespace
