// Tests of the execution contexts: the life cycle with its error path, both kinds of
// context, requests from inside actions, time-outs, and configuration applied right before
// actions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/ExecutionContext.h>

#include <kurvana/test/stderr_capture.h>
#include <kurvana/test/wait.h>

namespace {

using RTC::ReturnCode_t;
using RTC::UniqueId;

// Records its actions (with the thread each ran on) and returns what the test sets.
class Recorder : public RTC::DataFlowComponentBase {
 public:
  // There is no manager here: the tests hand the component to a context directly. Its name is
  // therefore set by hand, and it is the prefix of the messages that the tests compare, as in
  // "Rec0: onExecute threw".
  Recorder() : RTC::DataFlowComponentBase(nullptr) {
    setInstanceName("Rec0");
    // Ties the configuration parameter to the member, with the text "0" as its default. The timing
    // tests at the end set the parameter as text and watch when the member follows.
    bindParameter("value", value, "0");
  }

  // The return codes and switches are atomic because the test's thread sets them while a periodic
  // context's thread may be running the actions that read them.
  std::atomic<int> activatedRc{RTC::RTC_OK};
  std::atomic<int> executeRc{RTC::RTC_OK};
  std::atomic<int> stateUpdateRc{RTC::RTC_OK};
  std::atomic<int> resetRc{RTC::RTC_OK};
  std::atomic<bool> throwInExecute{false};
  std::atomic<bool> deactivateSelfInExecute{false};
  std::atomic<int> executeSleepMs{0};
  // Needed only with deactivateSelfInExecute. It is a plain pointer, so a test sets it before the
  // context is started.
  RTC::ExecutionContextBase* ec = nullptr;

  // Written by configuration updates only; read by actions.
  int value = 0;
  // Starts at -1, which differs from the parameter's default 0, so "the action never ran" can be
  // told from "it ran with the default".
  std::atomic<int> valueInActivated{-1};
  std::atomic<int> valueSeenInExecute{-1};
  std::atomic<int> tornReads{0};

  // Returns a copy made under the lock, so a test can compare it at leisure while the context's
  // thread goes on appending.
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  int count(const std::string& e) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const auto& x : m_events) n += x == e;
    return n;
  }
  // Gives the thread of the first event with this name, so later runs of the same action on
  // another thread do not show. If there is no such event, the result is the default id, which
  // belongs to no running thread.
  std::thread::id threadOf(const std::string& e) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::size_t i = 0; i < m_events.size(); ++i) {
      if (m_events[i] == e) return m_threads[i];
    }
    return std::thread::id();
  }
  // Both vectors are emptied under one lock, because threadOf relies on equal indices in them.
  void clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
    m_threads.clear();
  }

  ReturnCode_t onStartup(UniqueId) override { return rec("onStartup"); }
  ReturnCode_t onShutdown(UniqueId) override { return rec("onShutdown"); }
  ReturnCode_t onActivated(UniqueId) override {
    // Stored before the event is recorded, so a test that has seen "onActivated" also finds the
    // value that was in force.
    valueInActivated = value;
    rec("onActivated");
    return static_cast<ReturnCode_t>(activatedRc.load());
  }
  ReturnCode_t onDeactivated(UniqueId) override { return rec("onDeactivated"); }
  ReturnCode_t onAborting(UniqueId) override { return rec("onAborting"); }
  ReturnCode_t onError(UniqueId) override { return rec("onError"); }
  ReturnCode_t onReset(UniqueId) override {
    rec("onReset");
    return static_cast<ReturnCode_t>(resetRc.load());
  }
  ReturnCode_t onExecute(UniqueId) override {
    // The value is read here and again after the sleep and the yield. These widen the window in
    // which an update arriving during the action would show up as a difference.
    const int before = value;
    // Recorded before the sleep, so the count rises when a cycle begins and not when it ends. A
    // test can thus tell that a long cycle is under way.
    rec("onExecute");
    if (executeSleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(executeSleepMs));
    std::this_thread::yield();
    if (value != before) ++tornReads;  // configuration must never change during an action
    valueSeenInExecute = value;
    if (throwInExecute) throw std::runtime_error("boom");
    if (deactivateSelfInExecute && ec != nullptr) {
      // Cleared before the request is made, so that one setting leads to one request even if
      // further cycles follow.
      deactivateSelfInExecute = false;
      // Asked from inside an action: queued, carried out right after it.
      if (ec->deactivate_component(this) != RTC::RTC_OK) rec("deactivate refused");
    }
    // Reached only if nothing was thrown above. The code is kept as an int in the atomic and is
    // cast back here.
    return static_cast<ReturnCode_t>(executeRc.load());
  }
  ReturnCode_t onStateUpdate(UniqueId) override {
    rec("onStateUpdate");
    return static_cast<ReturnCode_t>(stateUpdateRc.load());
  }
  ReturnCode_t onRateChanged(UniqueId) override { return rec("onRateChanged"); }

 private:
  // Appends the event and its thread under one lock, which keeps index i of both vectors about the
  // same call. It returns RTC_OK, so actions with a settable result ignore that and return their
  // own code.
  ReturnCode_t rec(const char* e) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(e);
    m_threads.push_back(std::this_thread::get_id());
    return RTC::RTC_OK;
  }
  mutable std::mutex m_mutex;
  std::vector<std::string> m_events;
  std::vector<std::thread::id> m_threads;
};

// ---------------------------------------------------------------------------------------
// Life cycle, stepped with the externally triggered context.

enum class Op { Activate, Deactivate, Reset, Tick };

// The common start of a test that drives an active component cycle by cycle.
void addStartAndActivate(RTC::ExecutionContextBase& ec, Recorder& comp) {
  // A failed ASSERT leaves only this function, not the test that called it. Callers therefore wrap
  // the call in ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_EQ(ec.add_component(&comp), RTC::RTC_OK);
  ASSERT_EQ(ec.start(), RTC::RTC_OK);
  ASSERT_EQ(ec.activate_component(&comp), RTC::RTC_OK);
}

// One row of the state machine table: a request or tick, the codes prepared for the actions, and
// what must be seen afterwards. The events are compared as a whole, so an action that should not
// have run fails the step just as a missing one does.
struct Step {
  Op op;
  int activatedRc, executeRc, stateUpdateRc, resetRc;  // what the actions return this step
  ReturnCode_t expectRc;                               // of the request (ticks: ignored)
  RTC::LifeCycleState expectState;
  std::vector<std::string> expectEvents;
};

TEST(ExecutionContextLifeCycle, TransitionsFollowTheStateMachine) {
  const int OK = RTC::RTC_OK, ERR = RTC::RTC_ERROR;
  const ReturnCode_t PNM = RTC::PRECONDITION_NOT_MET;
  // Each row starts in the state that the row before it left, so the order matters and a new row
  // must fit between its neighbours. For example, step 7 fails in onActivated and leaves ERROR;
  // steps 8 to 12 are all judged in that state, and only the successful reset in step 13 leads
  // back to INACTIVE.
  const std::vector<Step> steps = {
      {Op::Tick, OK, OK, OK, OK, RTC::RTC_OK, RTC::INACTIVE_STATE, {}},
      {Op::Deactivate, OK, OK, OK, OK, PNM, RTC::INACTIVE_STATE, {}},
      {Op::Reset, OK, OK, OK, OK, PNM, RTC::INACTIVE_STATE, {}},
      {Op::Activate, OK, OK, OK, OK, RTC::RTC_OK, RTC::ACTIVE_STATE, {"onActivated"}},
      {Op::Activate, OK, OK, OK, OK, PNM, RTC::ACTIVE_STATE, {}},
      {Op::Tick, OK, OK, OK, OK, RTC::RTC_OK, RTC::ACTIVE_STATE, {"onExecute", "onStateUpdate"}},
      {Op::Deactivate, OK, OK, OK, OK, RTC::RTC_OK, RTC::INACTIVE_STATE, {"onDeactivated"}},
      // onActivated fails: error, onAborting, then onError each cycle.
      {Op::Activate, ERR, OK, OK, OK, PNM, RTC::ERROR_STATE, {"onActivated", "onAborting"}},
      {Op::Tick, OK, OK, OK, OK, RTC::RTC_OK, RTC::ERROR_STATE, {"onError"}},
      {Op::Tick, OK, OK, OK, OK, RTC::RTC_OK, RTC::ERROR_STATE, {"onError"}},
      {Op::Activate, OK, OK, OK, OK, PNM, RTC::ERROR_STATE, {}},
      {Op::Deactivate, OK, OK, OK, OK, PNM, RTC::ERROR_STATE, {}},
      {Op::Reset, OK, OK, OK, ERR, RTC::RTC_ERROR, RTC::ERROR_STATE, {"onReset"}},
      {Op::Reset, OK, OK, OK, OK, RTC::RTC_OK, RTC::INACTIVE_STATE, {"onReset"}},
      // onExecute fails: onStateUpdate is skipped.
      {Op::Activate, OK, OK, OK, OK, RTC::RTC_OK, RTC::ACTIVE_STATE, {"onActivated"}},
      {Op::Tick, OK, ERR, OK, OK, RTC::RTC_OK, RTC::ERROR_STATE, {"onExecute", "onAborting"}},
      {Op::Tick, OK, OK, OK, OK, RTC::RTC_OK, RTC::ERROR_STATE, {"onError"}},
      {Op::Reset, OK, OK, OK, OK, RTC::RTC_OK, RTC::INACTIVE_STATE, {"onReset"}},
      // onStateUpdate fails too.
      {Op::Activate, OK, OK, OK, OK, RTC::RTC_OK, RTC::ACTIVE_STATE, {"onActivated"}},
      {Op::Tick,
       OK,
       OK,
       ERR,
       OK,
       RTC::RTC_OK,
       RTC::ERROR_STATE,
       {"onExecute", "onStateUpdate", "onAborting"}},
  };
  // Declared before the context and therefore destroyed after it, so the pointer held by the
  // context stays valid for the context's whole life. The other tests keep this order too.
  Recorder comp;
  RTC::ExtTrigExecutionContext ec;
  ASSERT_EQ(ec.add_component(&comp), RTC::RTC_OK);
  EXPECT_EQ(ec.get_component_state(&comp), RTC::INACTIVE_STATE);
  ASSERT_EQ(ec.start(), RTC::RTC_OK);
  // Drops what adding and starting recorded, such as onStartup, because step 0 expects no events
  // at all.
  comp.clear();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    // All codes are set before the request, since this context runs the actions within the call
    // itself.
    comp.activatedRc = s.activatedRc;
    comp.executeRc = s.executeRc;
    comp.stateUpdateRc = s.stateUpdateRc;
    comp.resetRc = s.resetRc;
    // A tick yields no code, so rc keeps this value. That is why tick rows expect RTC_OK even
    // where an action fails and the state becomes ERROR.
    ReturnCode_t rc = RTC::RTC_OK;
    switch (s.op) {
      case Op::Activate:
        rc = ec.activate_component(&comp);
        break;
      case Op::Deactivate:
        rc = ec.deactivate_component(&comp);
        break;
      case Op::Reset:
        rc = ec.reset_component(&comp);
        break;
      case Op::Tick:
        ec.tick();
        break;
    }
    // These are EXPECTs, so one wrong step does not hide the rest. The number printed counts the
    // table's rows from 0.
    EXPECT_EQ(rc, s.expectRc) << "step " << i;
    EXPECT_EQ(ec.get_component_state(&comp), s.expectState) << "step " << i;
    EXPECT_EQ(comp.events(), s.expectEvents) << "step " << i;
    comp.clear();
  }
}

TEST(ExecutionContextLifeCycle, ParticipantsAndPreconditions) {
  Recorder a, b;
  RTC::ExtTrigExecutionContext ec;
  // The refusals come in two kinds: BAD_PARAMETER for a component that is null, unknown to the
  // context or already added, and PRECONDITION_NOT_MET for a participant in the wrong state.
  EXPECT_EQ(ec.add_component(nullptr), RTC::BAD_PARAMETER);
  EXPECT_EQ(ec.activate_component(&a), RTC::BAD_PARAMETER);
  EXPECT_EQ(ec.deactivate_component(&a), RTC::BAD_PARAMETER);
  EXPECT_EQ(ec.reset_component(&a), RTC::BAD_PARAMETER);
  EXPECT_EQ(ec.remove_component(&a), RTC::BAD_PARAMETER);
  // For a component that does not take part, the state query still answers, with CREATED; adding
  // it makes it INACTIVE.
  EXPECT_EQ(ec.get_component_state(&a), RTC::CREATED_STATE);
  ASSERT_EQ(ec.add_component(&a), RTC::RTC_OK);
  EXPECT_EQ(ec.add_component(&a), RTC::BAD_PARAMETER);
  ASSERT_EQ(ec.add_component(&b), RTC::RTC_OK);
  // Participants are listed in the order in which they were added.
  EXPECT_EQ(ec.getParticipants(), (std::vector<RTC::RTObject_impl*>{&a, &b}));
  ASSERT_EQ(ec.start(), RTC::RTC_OK);
  ASSERT_EQ(ec.activate_component(&a), RTC::RTC_OK);
  // An active component cannot be removed and has to be deactivated first, while b, which is still
  // inactive, can go although the context is running.
  EXPECT_EQ(ec.remove_component(&a), RTC::PRECONDITION_NOT_MET);
  EXPECT_EQ(ec.remove_component(&b), RTC::RTC_OK);
  EXPECT_EQ(ec.getParticipants(), std::vector<RTC::RTObject_impl*>{&a});
  ec.tick();
  EXPECT_EQ(a.count("onExecute"), 1);
  EXPECT_EQ(b.count("onExecute"), 0);
}

TEST(ExecutionContextLifeCycle, StartStopAndTicksWhileStopped) {
  Recorder comp;
  RTC::ExtTrigExecutionContext ec;
  ASSERT_EQ(ec.add_component(&comp), RTC::RTC_OK);
  EXPECT_FALSE(ec.is_running());
  // Requests work while stopped; cycles do not.
  ASSERT_EQ(ec.activate_component(&comp), RTC::RTC_OK);
  // The component is already active here, so the missing onExecute is due to the stopped context
  // alone.
  ec.tick();
  EXPECT_EQ(comp.count("onExecute"), 0);
  EXPECT_EQ(ec.stop(), RTC::PRECONDITION_NOT_MET);
  ASSERT_EQ(ec.start(), RTC::RTC_OK);
  EXPECT_EQ(ec.start(), RTC::PRECONDITION_NOT_MET);
  EXPECT_TRUE(ec.is_running());
  ec.tick();
  EXPECT_EQ(comp.count("onExecute"), 1);
  ASSERT_EQ(ec.stop(), RTC::RTC_OK);
  // Exactly one of each, although start and stop were both called twice: the refused calls must
  // not run the actions again.
  EXPECT_EQ(comp.count("onStartup"), 1);
  EXPECT_EQ(comp.count("onShutdown"), 1);
  EXPECT_EQ(ec.getTypeName(), std::string("ExtTrigExecutionContext"));
}

TEST(ExecutionContextLifeCycle, ThrowingActionLeadsToTheErrorState) {
  Recorder comp;
  RTC::ExtTrigExecutionContext ec;
  ASSERT_NO_FATAL_FAILURE(addStartAndActivate(ec, comp));
  // Set only after the activation, so that the first cycle to throw is the single tick below.
  comp.throwInExecute = true;
  comp.clear();
  kurvana::test::StderrCapture err;
  ec.tick();
  err.restore();
  EXPECT_EQ(ec.get_component_state(&comp), RTC::ERROR_STATE);
  // An exception takes the same path as a returned error: onStateUpdate is skipped and onAborting
  // follows.
  EXPECT_EQ(comp.events(), (std::vector<std::string>{"onExecute", "onAborting"}));
  // The line names the instance and the action and carries the exception's what() text in
  // brackets. It is compared whole, so a change of wording has to be made here too.
  EXPECT_EQ(err.lines(), std::vector<std::string>{
                             "Rec0: onExecute threw an exception (boom); taken as RTC_ERROR"});
}

TEST(ExecutionContextLifeCycle, SetRateRunsOnRateChanged) {
  Recorder comp;
  RTC::ExtTrigExecutionContext ec;
  ASSERT_EQ(ec.add_component(&comp), RTC::RTC_OK);
  EXPECT_EQ(ec.get_rate(), 1000.0);
  // Zero and negative rates are refused, and the single onRateChanged counted below shows that
  // these refusals did not reach the component.
  EXPECT_EQ(ec.set_rate(0.0), RTC::BAD_PARAMETER);
  EXPECT_EQ(ec.set_rate(-3.0), RTC::BAD_PARAMETER);
  EXPECT_EQ(ec.set_rate(25.0), RTC::RTC_OK);
  EXPECT_EQ(ec.get_rate(), 25.0);
  // The action runs although the context was never started and the component is inactive.
  EXPECT_EQ(comp.count("onRateChanged"), 1);
  // The property follows the new rate and is written in its shortest form, "25" without decimals.
  EXPECT_EQ(ec.getProperties().getProperty("rate"), "25");
  EXPECT_EQ(ec.getProperties().getProperty("type"), "ExtTrigExecutionContext");
}

TEST(ExecutionContextLifeCycle, ActionMayAskForItsOwnDeactivation) {
  Recorder comp;
  RTC::ExtTrigExecutionContext ec;
  comp.ec = &ec;
  ASSERT_NO_FATAL_FAILURE(addStartAndActivate(ec, comp));
  comp.clear();
  comp.deactivateSelfInExecute = true;
  // One tick is enough to show the whole course: onExecute makes the request and gets RTC_OK for
  // it, the cycle still finishes with onStateUpdate, and only then does onDeactivated run.
  ec.tick();
  // Carried out right after the cycle, not inside onExecute.
  EXPECT_EQ(comp.events(),
            (std::vector<std::string>{"onExecute", "onStateUpdate", "onDeactivated"}));
  EXPECT_EQ(ec.get_component_state(&comp), RTC::INACTIVE_STATE);
}

TEST(ExecutionContextLifeCycle, CreateByTypeName) {
  auto p = RTC::createExecutionContext("PeriodicExecutionContext", 50.0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->getTypeName(), std::string("PeriodicExecutionContext"));
  EXPECT_EQ(p->get_rate(), 50.0);
  auto e = RTC::createExecutionContext("ExtTrigExecutionContext", 1000.0);
  ASSERT_NE(e, nullptr);
  EXPECT_NE(dynamic_cast<RTC::ExtTrigExecutionContext*>(e.get()), nullptr);
  kurvana::test::StderrCapture err;
  // A type name that is not known gives a null pointer and one line on stderr, not an exception.
  EXPECT_EQ(RTC::createExecutionContext("OpenHRPExecutionContext", 1000.0), nullptr);
  err.restore();
  EXPECT_EQ(err.lines().size(), 1u);
}

// ---------------------------------------------------------------------------------------
// The periodic context

TEST(PeriodicExecutionContext, CyclesAndTransitionsRunOnItsThread) {
  Recorder comp;
  RTC::PeriodicExecutionContext ec(500.0);
  ASSERT_EQ(ec.add_component(&comp), RTC::RTC_OK);
  ASSERT_EQ(ec.start(), RTC::RTC_OK);
  EXPECT_EQ(ec.start(), RTC::PRECONDITION_NOT_MET);
  // Asked from the test's thread, the transition is carried out on the context's thread while the
  // caller waits for it.
  ASSERT_EQ(ec.activate_component(&comp), RTC::RTC_OK);
  // The request returns once the transition is done.
  EXPECT_EQ(ec.get_component_state(&comp), RTC::ACTIVE_STATE);
  EXPECT_EQ(comp.count("onActivated"), 1);
  // Five cycles take about 10 ms at 500 Hz, but the test polls for them instead of sleeping a
  // fixed time, so a loaded machine only makes it slower.
  ASSERT_TRUE(kurvana::test::waitUntil([&] { return comp.count("onExecute") >= 5; }));
  // One less than the five above, because the fifth cycle may have recorded its onExecute but not
  // yet its onStateUpdate.
  EXPECT_GE(comp.count("onStateUpdate"), 4);

  const std::thread::id ecThread = comp.threadOf("onExecute");
  EXPECT_NE(ecThread, std::this_thread::get_id());
  EXPECT_EQ(comp.threadOf("onStartup"), ecThread);
  EXPECT_EQ(comp.threadOf("onActivated"), ecThread);

  ASSERT_EQ(ec.deactivate_component(&comp), RTC::RTC_OK);
  EXPECT_EQ(ec.get_component_state(&comp), RTC::INACTIVE_STATE);
  EXPECT_EQ(comp.threadOf("onDeactivated"), ecThread);
  // Nothing runs for an inactive component after its deactivation returned.
  const std::vector<std::string> afterDeactivation = comp.events();
  EXPECT_EQ(afterDeactivation.back(), "onDeactivated");
  // At 500 Hz a period is 2 ms, so 30 ms leaves room for about 15 cycles in which a stray action
  // would be seen.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(comp.events(), afterDeactivation);

  ASSERT_EQ(ec.stop(), RTC::RTC_OK);
  EXPECT_FALSE(ec.is_running());
  EXPECT_EQ(comp.threadOf("onShutdown"), ecThread);
  EXPECT_EQ(ec.stop(), RTC::PRECONDITION_NOT_MET);
}

TEST(PeriodicExecutionContext, RequestsRunOnTheCallerWhileStopped) {
  Recorder comp;
  RTC::PeriodicExecutionContext ec(100.0);
  ASSERT_EQ(ec.add_component(&comp), RTC::RTC_OK);
  ASSERT_EQ(ec.activate_component(&comp), RTC::RTC_OK);
  // With no thread running, there is nobody to hand the transition to, so it runs on the thread
  // that asks.
  EXPECT_EQ(comp.threadOf("onActivated"), std::this_thread::get_id());
  // Started and stopped again, requests still run on the caller.
  ASSERT_EQ(ec.start(), RTC::RTC_OK);
  ASSERT_TRUE(kurvana::test::waitUntil([&] { return comp.count("onExecute") >= 1; }));
  ASSERT_EQ(ec.stop(), RTC::RTC_OK);
  ASSERT_EQ(ec.deactivate_component(&comp), RTC::RTC_OK);
  EXPECT_EQ(comp.threadOf("onDeactivated"), std::this_thread::get_id());
  // Restarted: cycles resume on a new thread.
  ASSERT_EQ(ec.activate_component(&comp), RTC::RTC_OK);
  // The count still holds the cycles of the first run, so the restart is judged by growth beyond
  // it. Nothing adds to it between this line and the start, as the context is stopped.
  const int before = comp.count("onExecute");
  ASSERT_EQ(ec.start(), RTC::RTC_OK);
  ASSERT_TRUE(kurvana::test::waitUntil([&] { return comp.count("onExecute") > before; }));
}

TEST(PeriodicExecutionContext, RateIsHonouredAndChangesApplyAtOnce) {
  Recorder comp;
  RTC::PeriodicExecutionContext ec(20.0);
  ASSERT_NO_FATAL_FAILURE(addStartAndActivate(ec, comp));
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int atTwentyHz = comp.count("onExecute");
  // The time is measured after the count was taken, so it covers at least the interval counted. A
  // sleep that overruns therefore raises the limit along with the count.
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // About 10 at 20 Hz; far from the 500 of the default rate, whatever the machine's load.
  EXPECT_GE(atTwentyHz, 1);
  // With 0.5 s elapsed the limit is 0.5 * 20 + 3 = 13. The 3 allows for cycles before t0 and at
  // the edges of the interval.
  EXPECT_LE(atTwentyHz, static_cast<int>(elapsed * 20.0) + 3);

  // From 2 Hz, a change to 1000 Hz takes effect during the current wait: 100 cycles then
  // come long before the next 2 Hz period would have been due in a few seconds.
  ASSERT_EQ(ec.set_rate(2.0), RTC::RTC_OK);
  // Gives the context time to settle into a wait of the 2 Hz rate, whose period is 500 ms, before
  // the rate changes again.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int base = comp.count("onExecute");
  ASSERT_EQ(ec.set_rate(1000.0), RTC::RTC_OK);
  // At 1000 Hz the 100 cycles take about 0.1 s; at 2 Hz they would take 50 s, well beyond the 20 s
  // allowed, so passing proves that the new rate is in use.
  EXPECT_TRUE(kurvana::test::waitUntil([&] { return comp.count("onExecute") >= base + 100; },
                                       std::chrono::seconds(20)));
  EXPECT_EQ(comp.count("onRateChanged"), 2);
  EXPECT_NE(comp.threadOf("onRateChanged"), std::this_thread::get_id());
}

TEST(PeriodicExecutionContext, ActionMayAskForItsOwnDeactivation) {
  Recorder comp;
  RTC::PeriodicExecutionContext ec(500.0);
  comp.ec = &ec;
  ASSERT_EQ(ec.add_component(&comp), RTC::RTC_OK);
  ASSERT_EQ(ec.start(), RTC::RTC_OK);
  // Set before the activation, so that the very first onExecute makes the request. The activation
  // itself must still succeed.
  comp.deactivateSelfInExecute = true;
  ASSERT_EQ(ec.activate_component(&comp), RTC::RTC_OK);
  // The deactivation happens on the context's thread at a time the test does not control, hence
  // the polling.
  EXPECT_TRUE(kurvana::test::waitUntil(
      [&] { return ec.get_component_state(&comp) == RTC::INACTIVE_STATE; }));
  EXPECT_EQ(comp.count("onDeactivated"), 1);
  EXPECT_EQ(comp.count("deactivate refused"), 0);
}

// A context with a short transition time-out, to see what a request does when the context's
// thread is busy.
class QuickTimeoutContext : public RTC::PeriodicExecutionContext {
 public:
  // The time-out is in seconds, so this is 100 ms, ten periods of the 100 Hz chosen here.
  QuickTimeoutContext() : RTC::PeriodicExecutionContext(100.0) { m_transitionTimeout = 0.1; }
};

TEST(PeriodicExecutionContext, RequestGivesUpAfterTheTimeOut) {
  // Both components share one context and so one thread: while a cycle of the first sleeps,
  // nothing can be done for the second.
  Recorder busy, other;
  busy.setInstanceName("Busy0");
  other.setInstanceName("Other0");
  QuickTimeoutContext ec;
  ASSERT_EQ(ec.add_component(&busy), RTC::RTC_OK);
  ASSERT_EQ(ec.add_component(&other), RTC::RTC_OK);
  ASSERT_EQ(ec.start(), RTC::RTC_OK);
  ASSERT_EQ(ec.activate_component(&busy), RTC::RTC_OK);
  busy.executeSleepMs = 800;  // one cycle blocks the thread far beyond the time-out
  // The count rises at the start of a cycle, before its sleep, so waiting here lets the request
  // below meet a cycle that holds the thread for 800 ms against a time-out of 100 ms.
  ASSERT_TRUE(kurvana::test::waitUntil([&] { return busy.count("onExecute") >= 2; }));
  kurvana::test::StderrCapture err;
  EXPECT_EQ(ec.activate_component(&other), RTC::RTC_ERROR);
  err.restore();
  // Later cycles are short again; a sleep already begun still runs to its end.
  busy.executeSleepMs = 0;
  EXPECT_EQ(err.lines(),
            std::vector<std::string>{
                "ExecutionContext: activation of Other0 was not carried out within 0.1 s"});
  // The withdrawn request is not carried out later.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  // The 900 ms just waited outlast the 800 ms sleep, so the thread has been free again and a
  // request left in the queue would have been carried out by now.
  EXPECT_EQ(other.count("onActivated"), 0);
  EXPECT_EQ(ec.get_component_state(&other), RTC::INACTIVE_STATE);
  ASSERT_EQ(ec.stop(), RTC::RTC_OK);
}

// Cycles that take longer than the period (10 instances with 7 ports each at 1 kHz on a slow
// disk, say) keep a context below its rate: said once, naming the owner; a context that keeps
// its rate says nothing.
TEST(PeriodicExecutionContext, ARateThatCannotBeKeptIsSaidOnce) {
  Recorder slow, fine;
  slow.setInstanceName("Slow0");
  fine.setInstanceName("Fine0");
  RTC::PeriodicExecutionContext slowEc(100.0), fineEc(20.0);
  // The owner supplies the name in the message, here "Slow0's context".
  slowEc.setOwner(&slow);
  fineEc.setOwner(&fine);
  // The pairs hold pointers, so the loop works on the contexts and components themselves and not
  // on copies.
  for (auto [ec, comp] : {std::pair{&slowEc, &slow}, std::pair{&fineEc, &fine}}) {
    ASSERT_EQ(ec->add_component(comp), RTC::RTC_OK);
    ASSERT_EQ(ec->start(), RTC::RTC_OK);
  }
  // Cycles of 30 ms or more allow 1000 / 30, about 33 a second, against the 100 asked for.
  // Sleeping makes this hold on a fast machine too.
  slow.executeSleepMs = 30;  // at most 33 cycles a second, whatever the machine
  kurvana::test::StderrCapture err;
  ASSERT_EQ(slowEc.activate_component(&slow), RTC::RTC_OK);
  ASSERT_EQ(fineEc.activate_component(&fine), RTC::RTC_OK);
  ASSERT_TRUE(kurvana::test::waitUntil([&] { return !err.lines().empty(); },
                                       std::chrono::milliseconds(30000)));
  // Another window and more go by without a second line; a new rate is judged afresh.
  const int atLine = slow.count("onExecute");
  // A hundred more cycles of at least 30 ms each take 3 s or longer, time enough for a repeated
  // line to appear.
  ASSERT_TRUE(kurvana::test::waitUntil([&] { return slow.count("onExecute") >= atLine + 100; },
                                       std::chrono::milliseconds(30000)));
  EXPECT_EQ(err.lines().size(), 1u) << err.text();
  // The new period is 5 ms, still far below the 30 ms of a cycle, so a second line is due, this
  // time naming 200.
  ASSERT_EQ(slowEc.set_rate(200.0), RTC::RTC_OK);
  ASSERT_TRUE(kurvana::test::waitUntil([&] { return err.lines().size() >= 2; },
                                       std::chrono::milliseconds(30000)));
  // Both contexts are stopped before the capture ends, so that no cycle runs on while the lines
  // are being judged.
  for (RTC::PeriodicExecutionContext* ec : {&slowEc, &fineEc}) ASSERT_EQ(ec->stop(), RTC::RTC_OK);
  err.restore();
  const std::vector<std::string> lines = err.lines();
  ASSERT_EQ(lines.size(), 2u) << err.text();
  // The figures in the middle of a line are measured and differ from run to run, so only its fixed
  // start and end are compared.
  const std::string end = " s (one cycle of its components takes longer than a period); said once";
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string start = "ExecutionContext: Slow0's context cannot keep its rate of " +
                              std::string(i == 0 ? "100" : "200") + " cycles a second: it ran ";
    EXPECT_EQ(lines[i].compare(0, start.size(), start), 0) << lines[i];
    // Guards the subtraction below: sizes are unsigned, so with a shorter line it would wrap round
    // to a huge position and substr would throw.
    ASSERT_GT(lines[i].size(), end.size());
    EXPECT_EQ(lines[i].substr(lines[i].size() - end.size()), end) << lines[i];
  }
  // More than 40 cycles at 20 Hz mean over 2 s of running, so the silence about Fine0 is not just
  // due to a short run. Both captured lines were checked above to name Slow0.
  EXPECT_GT(fine.count("onExecute"), 40) << "Fine0 ran through two windows and more";
}

TEST(PeriodicExecutionContext, RemovalWhileRunning) {
  Recorder a, b;
  RTC::PeriodicExecutionContext ec(500.0);
  ASSERT_EQ(ec.add_component(&a), RTC::RTC_OK);
  ASSERT_EQ(ec.add_component(&b), RTC::RTC_OK);
  ASSERT_EQ(ec.start(), RTC::RTC_OK);
  ASSERT_EQ(ec.activate_component(&a), RTC::RTC_OK);
  ASSERT_TRUE(kurvana::test::waitUntil([&] { return a.count("onExecute") >= 2; }));
  // The removal is asked for while the context's thread is cycling through a, and must neither
  // fail nor disturb it.
  EXPECT_EQ(ec.remove_component(&b), RTC::RTC_OK);
  EXPECT_EQ(ec.getParticipants(), std::vector<RTC::RTObject_impl*>{&a});
  EXPECT_EQ(ec.remove_component(&a), RTC::PRECONDITION_NOT_MET);
}

// ---------------------------------------------------------------------------------------
// Configuration reaches the variables on the context's thread, right before an action.

TEST(ConfigurationTiming, ValueSetBeforeActivationIsInForceInOnActivated) {
  // Both kinds of context must keep the same rule, although one acts on the caller's thread and
  // the other on its own.
  for (const char* type : {"ExtTrigExecutionContext", "PeriodicExecutionContext"}) {
    Recorder comp;
    auto ec = RTC::createExecutionContext(type, 200.0);
    ASSERT_EQ(ec->add_component(&comp), RTC::RTC_OK);
    ASSERT_EQ(ec->start(), RTC::RTC_OK);
    // onStartup may still be due on the context's thread; after it nothing runs for an
    // inactive component, so the variable can be looked at.
    ASSERT_TRUE(kurvana::test::waitUntil([&] { return comp.count("onStartup") == 1; }));
    // This only stores the new text with the component's configuration; the variable is left alone
    // until the context applies it.
    ASSERT_TRUE(comp.getConfigAdmin().setParameter("value", "42"));
    EXPECT_EQ(comp.value, 0) << type;  // not yet: only right before the next action
    ASSERT_EQ(ec->activate_component(&comp), RTC::RTC_OK);
    // Reads the copy that onActivated took, which shows that the update came before the action and
    // not merely before the request returned.
    EXPECT_EQ(comp.valueInActivated, 42) << type;
    ASSERT_EQ(ec->stop(), RTC::RTC_OK);
  }
}

TEST(ConfigurationTiming, ValueSetWhileActiveArrivesBetweenCycles) {
  Recorder comp;
  RTC::PeriodicExecutionContext ec(1000.0);
  ASSERT_NO_FATAL_FAILURE(addStartAndActivate(ec, comp));
  // Change the value many times while cycles run; onExecute checks that it never changes
  // under its feet (and the thread sanitizer build that nothing races).
  for (int v = 1; v <= 200; ++v) {
    ASSERT_TRUE(comp.getConfigAdmin().setParameter("value", std::to_string(v)));
    // A pause after every 20 values, ten in all, each about two periods of 1 ms long, so that
    // cycles fall between the changes and not only after the last one.
    if (v % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Values may be passed over when several are set within one cycle, so only the last one, 200, is
  // sure to be seen.
  EXPECT_TRUE(kurvana::test::waitUntil([&] { return comp.valueSeenInExecute == 200; }));
  EXPECT_EQ(comp.tornReads, 0);
  ASSERT_EQ(ec.stop(), RTC::RTC_OK);
}

TEST(ConfigurationTiming, ExtTrigAppliesRightBeforeTheNextTick) {
  Recorder comp;
  RTC::ExtTrigExecutionContext ec;
  ASSERT_NO_FATAL_FAILURE(addStartAndActivate(ec, comp));
  ec.tick();
  EXPECT_EQ(comp.valueSeenInExecute, 0);
  ASSERT_TRUE(comp.getConfigAdmin().setParameter("value", "7"));
  // The variable can be read directly here, because this context runs its actions on the test's
  // own thread within tick().
  EXPECT_EQ(comp.value, 0);
  ec.tick();
  EXPECT_EQ(comp.valueSeenInExecute, 7);
}

}  // namespace
