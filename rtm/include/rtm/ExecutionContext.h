// Execution contexts: what runs the components' cycles and carries out state changes.
#pragma once

#include <kurvana/noncopyable.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <rtm/Properties.h>
#include <rtm/RTC.h>

namespace RTC {

class RTObject_impl;

/// Common part: the participants, their life cycle states and the transitions.
/// Callbacks of a participant are always invoked on the context's own thread of execution
/// (the periodic thread, or the caller of tick()), one at a time.
///
/// Requests (start, stop, rate, add/remove, activate/deactivate/reset) may come from any
/// thread. One made from inside an action of this context (a component deactivating itself
/// in onExecute) cannot wait for itself: it is queued, answered RTC_OK once its
/// preconditions hold, and carried out right after that action's cycle or transition.
class ExecutionContextBase : private kurvana::NonCopyable {
 public:
  ExecutionContextBase();
  virtual ~ExecutionContextBase();

  /// "PeriodicExecutionContext" or "ExtTrigExecutionContext".
  virtual const char* getTypeName() const = 0;
  virtual ExecutionKind get_kind() const { return PERIODIC; }

  virtual bool is_running() const;
  /// Start executing; runs onStartup of every participant (on the periodic context's own
  /// thread). PRECONDITION_NOT_MET if running.
  virtual ReturnCode_t start();
  /// Stop executing; runs onShutdown of every participant. PRECONDITION_NOT_MET if stopped.
  /// States stay as they are: an active component is active again once restarted.
  virtual ReturnCode_t stop();
  double get_rate() const;
  /// BAD_PARAMETER for a rate of 0 or less (or not finite); runs onRateChanged of every
  /// participant (without waiting for it). A periodic context uses the new period at once.
  virtual ReturnCode_t set_rate(double rate);

  /// Take a component in (inactive). BAD_PARAMETER for null or a participant already.
  /// Its actions get the handle the component knows the context by: the index among the
  /// component's owned contexts, or 1000 for a context it does not own (as peers number
  /// participating contexts).
  ReturnCode_t add_component(RTObject_impl* comp);
  /// Let a component go; it must not be active. BAD_PARAMETER when unknown,
  /// PRECONDITION_NOT_MET when active.
  ReturnCode_t remove_component(RTObject_impl* comp);
  /// Inactive -> active (onActivated; RTC_ERROR from it leads to error, onAborting runs).
  /// BAD_PARAMETER when not a participant, PRECONDITION_NOT_MET when not inactive.
  /// Returns once the transition has been carried out (or RTC_ERROR if it could not be
  /// within the context's transition time-out, 10 s; a request not begun by then is
  /// withdrawn). An activation that ended in the error state returns PRECONDITION_NOT_MET,
  /// as peers answer a synchronous activation.
  ReturnCode_t activate_component(RTObject_impl* comp);
  /// Active -> inactive (onDeactivated, whose result does not change that).
  /// PRECONDITION_NOT_MET when not active.
  ReturnCode_t deactivate_component(RTObject_impl* comp);
  /// Error -> inactive (onReset). PRECONDITION_NOT_MET when not in error; RTC_ERROR when
  /// onReset fails (the component stays in error).
  ReturnCode_t reset_component(RTObject_impl* comp);
  /// CREATED_STATE for a component that is not a participant.
  LifeCycleState get_component_state(RTObject_impl* comp) const;
  std::vector<RTObject_impl*> getParticipants() const;

  /// The context's properties (type, rate, ...), as peers show them.
  Properties getProperties() const;
  RTObject_impl* getOwner() const { return m_owner; }
  void setOwner(RTObject_impl* owner) { m_owner = owner; }

 protected:
  /// One cycle over every participant: onExecute + onStateUpdate for the active ones,
  /// onError for those in error; pending transitions are carried out first, and those that
  /// the cycle's actions asked for right after it. Caller holds a WorkScope.
  void runCycle();
  /// Carry out the transition requests queued by other threads. Caller holds a WorkScope.
  void processRequests();
  /// True when requests are carried out by the caller's thread (no thread of our own).
  /// Called with m_mutex held.
  virtual bool synchronousRequests() const = 0;
  /// Wake the context's own thread after a request was queued or the rate changed.
  virtual void wake() {}

  enum class RequestKind { Activate, Deactivate, Reset, Remove, Startup, Shutdown, RateChanged };
  struct Request;
  struct Participant;
  /// Hand one request over. On the thread that runs our actions (a callback asking) it is
  /// queued and carried out right after the current action, RTC_OK at once. With
  /// synchronousRequests() it is carried out on the caller. Otherwise it is queued for the
  /// context's thread and, when `wait`, awaited up to m_transitionTimeout (RTC_ERROR with
  /// one stderr line when that passes).
  ReturnCode_t submit(RequestKind kind, RTObject_impl* comp, bool wait);
  /// Submit `kind` for the participant `comp` and wait: BAD_PARAMETER when it is none,
  /// PRECONDITION_NOT_MET when `allowed` refuses its state.
  ReturnCode_t submitFrom(RequestKind kind, RTObject_impl* comp, bool (*allowed)(LifeCycleState));
  /// Carry out one request. Caller holds a WorkScope.
  ReturnCode_t carryOut(RequestKind kind, RTObject_impl* comp);
  Participant* findLocked(RTObject_impl* comp) const;
  void setState(Participant& p, LifeCycleState state);
  LifeCycleState stateOf(const Participant& p) const;
  bool onWorkerThread() const;

  /// Held while actions run: actions of this context's participants never overlap, and the
  /// holder's thread is known, so that requests made from inside an action are queued.
  class WorkScope : private kurvana::NonCopyable {
   public:
    explicit WorkScope(ExecutionContextBase& ec);
    ~WorkScope();

   private:
    ExecutionContextBase& m_ec;
    std::lock_guard<std::mutex> m_lock;
  };

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::unique_ptr<Participant>> m_participants;
  std::vector<std::shared_ptr<Request>> m_requests;
  std::atomic<bool> m_running{false};
  double m_rate = 1000.0;
  bool m_rateChanged = false;
  RTObject_impl* m_owner = nullptr;
  double m_transitionTimeout = 10.0;
  std::mutex m_workMutex;
  std::atomic<std::thread::id> m_workerId{};
};

/// Runs cycles on a thread of its own at `rate` Hz. When the cycles take longer than the
/// period it runs them one after the other, without a burst to catch up; if that keeps it
/// below half its rate over a few seconds, it says so in one stderr line, once per rate.
class PeriodicExecutionContext : public ExecutionContextBase {
 public:
  explicit PeriodicExecutionContext(double rate = 1000.0);
  ~PeriodicExecutionContext() override;
  const char* getTypeName() const override { return "PeriodicExecutionContext"; }
  ReturnCode_t start() override;
  ReturnCode_t stop() override;

 protected:
  bool synchronousRequests() const override { return !m_accepting; }
  void wake() override { m_wakeup.notify_all(); }

 private:
  using clock = std::chrono::steady_clock;
  /// Whether the cycles keep the rate, judged over windows of some seconds. The thread's own.
  struct RateWatch {
    static constexpr double kWindowSeconds = 2.0;
    clock::time_point start;
    long cycles = 0;
    double judged = 0.0;  ///< the rate the window is judged against
    bool said = false;    ///< the shortfall has been reported at that rate
    void restart(clock::time_point now);
    /// One cycle ended at `now`: at the end of a window, reports a shortfall (once).
    void cycleDone(clock::time_point now, double rate, const RTObject_impl* owner);
  };

  void threadMain();
  std::mutex m_startStopMutex;
  std::thread m_thread;
  std::condition_variable m_wakeup;
  // Under m_mutex: the thread takes requests (from start() until it leaves its loop).
  bool m_accepting = false;
  bool m_quit = false;
};

/// Runs one cycle per tick(), on the caller's thread; how tests and scripts step
/// components deterministically. Transition requests complete before they return.
class ExtTrigExecutionContext : public ExecutionContextBase {
 public:
  ExtTrigExecutionContext();
  const char* getTypeName() const override { return "ExtTrigExecutionContext"; }
  /// Run one cycle now. Ignored (with no message) while the context is stopped.
  void tick();

 protected:
  bool synchronousRequests() const override { return true; }
};

/// A context of the named type ("PeriodicExecutionContext" or "ExtTrigExecutionContext");
/// null with one stderr line for any other name.
std::unique_ptr<ExecutionContextBase> createExecutionContext(const std::string& type, double rate);

}  // namespace RTC
