// Execution contexts: participants and their states, transition requests, the periodic
// thread and the externally triggered context.
#include <rtm/ExecutionContext.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>

#include <kurvana/message.h>

#include <rtm/RTObject.h>

namespace RTC {

// Runs the actions of the components that take part in a context and keeps each one's life-cycle
// state. A transition request is checked against that state, then either queued for the context's
// worker or carried out on the caller's thread; carryOut() checks it again, invokes the action and
// moves the state. runCycle() does the repeated work between two drains of the queue, driven by
// threadMain() or by tick(). Two mutexes share the job: m_workMutex, taken through WorkScope, lets
// one thread at a time run actions, while m_mutex guards the participants, states, queue and rate.
// Actions are invoked with m_mutex released, so they may call back into the context.
struct ExecutionContextBase::Participant {
  RTObject_impl* comp;
  LifeCycleState state;
  UniqueId ecId;  // the handle under which the component knows this context
};

// Shared by the queue and the caller waiting in submit(), so either may let go first: a caller
// that times out leaves while the worker still writes its result here. The fields result, started
// and done are read and written under m_mutex.
struct ExecutionContextBase::Request {
  Request(RequestKind k, RTObject_impl* c) : kind(k), comp(c) {}
  RequestKind kind;
  RTObject_impl* comp;
  ReturnCode_t result = RTC_OK;
  bool started = false;
  bool done = false;
};

namespace {

// Handles of contexts a component takes part in without owning them, as peers number them.
constexpr UniqueId kParticipatingHandleBase = 1000;

// Indexed by the number of a RequestKind, so the names have to stand in the order of its
// enumerators; a number outside the table gives "request".
const char* requestName(int kind) {
  static const char* const names[] = {"activation", "deactivation", "reset",      "removal",
                                      "start-up",   "shut-down",    "rate change"};
  return (kind >= 0 && kind < 7) ? names[kind] : "request";
}

// Default stream format, six significant digits: 0.5 gives "0.5", 1234567 gives "1.23457e+06".
std::string formatNumber(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

}  // namespace

// The thread id is stored only once m_workMutex is held, so m_workerId names the thread that is
// running actions, be it a context's own thread or a caller's.
ExecutionContextBase::WorkScope::WorkScope(ExecutionContextBase& ec)
    : m_ec(ec), m_lock(ec.m_workMutex) {
  m_ec.m_workerId.store(std::this_thread::get_id());
}

// This body runs before m_lock is released. Clearing the id after the release could wipe out that
// of the next holder.
ExecutionContextBase::WorkScope::~WorkScope() {
  m_ec.m_workerId.store(std::thread::id());
}

ExecutionContextBase::ExecutionContextBase() = default;
ExecutionContextBase::~ExecutionContextBase() = default;

bool ExecutionContextBase::is_running() const {
  return m_running;
}

// False for every thread while no work is in progress, since a default-constructed id equals that
// of no running thread.
bool ExecutionContextBase::onWorkerThread() const {
  return m_workerId.load() == std::this_thread::get_id();
}

// The exchange lets just one of two simultaneous calls through. Startup is submitted with
// m_running already true; its result does not change the answer.
ReturnCode_t ExecutionContextBase::start() {
  bool expected = false;
  if (!m_running.compare_exchange_strong(expected, true)) return PRECONDITION_NOT_MET;
  submit(RequestKind::Startup, nullptr, true);
  return RTC_OK;
}

// m_running falls before Shutdown is submitted, so a tick() that begins after that returns at
// once.
ReturnCode_t ExecutionContextBase::stop() {
  bool expected = true;
  if (!m_running.compare_exchange_strong(expected, false)) return PRECONDITION_NOT_MET;
  submit(RequestKind::Shutdown, nullptr, true);
  return RTC_OK;
}

double ExecutionContextBase::get_rate() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_rate;
}

ReturnCode_t ExecutionContextBase::set_rate(double rate) {
  // Written as a negation so that NaN, for which every comparison is false, is refused too;
  // infinity passes the first test and fails the second.
  if (!(rate > 0.0) || !std::isfinite(rate)) return BAD_PARAMETER;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rate = rate;
    m_rateChanged = true;
  }
  wake();
  // Not waited for: a queued RateChanged action may still be outstanding when this returns, though
  // get_rate() already gives the new rate.
  submit(RequestKind::RateChanged, nullptr, false);
  return RTC_OK;
}

// The caller holds m_mutex. Participants are held by pointer, so the result survives growth of the
// list and ends only when carryOut() removes that participant.
ExecutionContextBase::Participant* ExecutionContextBase::findLocked(RTObject_impl* comp) const {
  for (const auto& p : m_participants) {
    if (p->comp == comp) return p.get();
  }
  return nullptr;
}

// Takes m_mutex itself, so calling it with that mutex held would deadlock; the same goes for
// stateOf().
void ExecutionContextBase::setState(Participant& p, LifeCycleState state) {
  std::lock_guard<std::mutex> lock(m_mutex);
  p.state = state;
}

LifeCycleState ExecutionContextBase::stateOf(const Participant& p) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return p.state;
}

// A context the component owns is known to it by its index among the owned ones (the second gets
// handle 1), any other by 1000. The component enters as INACTIVE and no action is run here; adding
// it twice is refused.
ReturnCode_t ExecutionContextBase::add_component(RTObject_impl* comp) {
  if (comp == nullptr) return BAD_PARAMETER;
  UniqueId handle = kParticipatingHandleBase;
  const std::vector<ExecutionContextBase*> owned = comp->getOwnedContexts();
  for (std::size_t i = 0; i < owned.size(); ++i) {
    if (owned[i] == this) handle = static_cast<UniqueId>(i);
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (findLocked(comp) != nullptr) return BAD_PARAMETER;
  m_participants.push_back(
      std::unique_ptr<Participant>(new Participant{comp, INACTIVE_STATE, handle}));
  return RTC_OK;
}

// Checks early so that a hopeless request is refused at once, even from inside an action, where
// submit() can only answer "queued". The lock is released before submit(), which takes it again.
ReturnCode_t ExecutionContextBase::submitFrom(RequestKind kind, RTObject_impl* comp,
                                              bool (*allowed)(LifeCycleState)) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    Participant* p = findLocked(comp);
    if (p == nullptr) return BAD_PARAMETER;
    if (!allowed(p->state)) return PRECONDITION_NOT_MET;
  }
  return submit(kind, comp, true);
}

// A component in the error state may be removed without a reset; an active one must be deactivated
// first.
ReturnCode_t ExecutionContextBase::remove_component(RTObject_impl* comp) {
  return submitFrom(RequestKind::Remove, comp, [](LifeCycleState s) { return s != ACTIVE_STATE; });
}

ReturnCode_t ExecutionContextBase::activate_component(RTObject_impl* comp) {
  return submitFrom(RequestKind::Activate, comp,
                    [](LifeCycleState s) { return s == INACTIVE_STATE; });
}

ReturnCode_t ExecutionContextBase::deactivate_component(RTObject_impl* comp) {
  return submitFrom(RequestKind::Deactivate, comp,
                    [](LifeCycleState s) { return s == ACTIVE_STATE; });
}

ReturnCode_t ExecutionContextBase::reset_component(RTObject_impl* comp) {
  return submitFrom(RequestKind::Reset, comp, [](LifeCycleState s) { return s == ERROR_STATE; });
}

LifeCycleState ExecutionContextBase::get_component_state(RTObject_impl* comp) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  Participant* p = findLocked(comp);
  return p == nullptr ? CREATED_STATE : p->state;
}

std::vector<RTObject_impl*> ExecutionContextBase::getParticipants() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<RTObject_impl*> out;
  out.reserve(m_participants.size());
  for (const auto& p : m_participants) out.push_back(p->comp);
  return out;
}

Properties ExecutionContextBase::getProperties() const {
  Properties props;
  props.setProperty("type", getTypeName());
  props.setProperty("kind", get_kind() == PERIODIC       ? "PERIODIC"
                            : get_kind() == EVENT_DRIVEN ? "EVENT_DRIVEN"
                                                         : "OTHER");
  props.setProperty("rate", formatNumber(get_rate()));
  props.setProperty("sync_transition", "YES");
  props.setProperty("transition_timeout", formatNumber(m_transitionTimeout));
  return props;
}

// Three ways: on the worker thread the request is only queued and RTC_OK means no more than that;
// with a worker to serve it, it is queued and, if `wait`, awaited up to m_transitionTimeout;
// otherwise it runs here on the caller's thread, with no time limit.
ReturnCode_t ExecutionContextBase::submit(RequestKind kind, RTObject_impl* comp, bool wait) {
  auto req = std::make_shared<Request>(kind, comp);
  if (onWorkerThread()) {
    // Asked from inside one of our actions: carrying it out now would nest actions.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(std::move(req));
    return RTC_OK;
  }
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Asked and queued under one hold of m_mutex. threadMain() clears m_accepting under the same
    // mutex and empties the queue afterwards, so a request queued before that is still carried
    // out.
    if (!synchronousRequests()) {
      m_requests.push_back(req);
      lock.unlock();
      wake();
      lock.lock();
      if (!wait) return RTC_OK;
      // One deadline for the whole wait: wake-ups for other callers' requests do not extend it.
      const auto deadline = std::chrono::steady_clock::now() +
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(m_transitionTimeout));
      // The worker may have finished while the lock was released for wake(); testing done before
      // waiting keeps that notification from being missed.
      while (!req->done) {
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout && !req->done) {
          // A request not yet begun is withdrawn and will not run later. One already started goes
          // on, so the state may still change after the caller got RTC_ERROR.
          if (!req->started) {
            m_requests.erase(std::remove(m_requests.begin(), m_requests.end(), req),
                             m_requests.end());
          }
          lock.unlock();
          {
            kurvana::Line line;
            line << "ExecutionContext: " << requestName(static_cast<int>(kind));
            if (comp != nullptr) line << " of " << comp->getInstanceName();
            line << " was not carried out within " << m_transitionTimeout << " s";
          }
          return RTC_ERROR;
        }
      }
      return req->result;
    }
  }
  // Waits here while another thread runs a cycle or a request.
  WorkScope work(*this);
  ReturnCode_t rc = carryOut(kind, comp);
  processRequests();  // what the actions just run asked for
  return rc;
}

// The caller holds a WorkScope. Requests go in order of arrival, and those queued by the actions
// run here are served before it returns.
void ExecutionContextBase::processRequests() {
  for (;;) {
    std::shared_ptr<Request> req;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_requests.empty()) return;
      req = m_requests.front();
      m_requests.erase(m_requests.begin());
      req->started = true;
    }
    ReturnCode_t rc = carryOut(req->kind, req->comp);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      req->result = rc;
      req->done = true;
    }
    // All waiters share m_changed, each looking for its own request, so all must be woken.
    m_changed.notify_all();
  }
}

// Runs under a WorkScope with m_mutex free. Start-up, shut-down and rate change go to every
// participant whatever its state, and their results are ignored.
ReturnCode_t ExecutionContextBase::carryOut(RequestKind kind, RTObject_impl* comp) {
  using Action = RTObject_impl::Action;
  if (kind == RequestKind::Startup || kind == RequestKind::Shutdown ||
      kind == RequestKind::RateChanged) {
    const Action action = kind == RequestKind::Startup    ? Action::Startup
                          : kind == RequestKind::Shutdown ? Action::Shutdown
                                                          : Action::RateChanged;
    std::vector<std::pair<RTObject_impl*, UniqueId>> all;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (const auto& p : m_participants) all.emplace_back(p->comp, p->ecId);
    }
    for (const auto& p : all) p.first->invoke(action, p.second);
    return RTC_OK;
  }

  Participant* p;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    p = findLocked(comp);
  }
  // States may have moved since the request was checked: check again.
  if (p == nullptr) return BAD_PARAMETER;
  const LifeCycleState state = stateOf(*p);
  switch (kind) {
    case RequestKind::Activate: {
      if (state != INACTIVE_STATE) return PRECONDITION_NOT_MET;
      // The state stays INACTIVE until the action has succeeded, so a deactivation asked for from
      // inside it is refused by submitFrom().
      if (comp->invoke(Action::Activated, p->ecId) == RTC_OK) {
        setState(*p, ACTIVE_STATE);
        return RTC_OK;
      }
      // Set before Aborting runs, so that this action may already ask for a reset.
      setState(*p, ERROR_STATE);
      comp->invoke(Action::Aborting, p->ecId);
      // As peers answer a synchronous activation that ended in the error state.
      return PRECONDITION_NOT_MET;
    }
    case RequestKind::Deactivate:
      if (state != ACTIVE_STATE) return PRECONDITION_NOT_MET;
      // The result is ignored: a failing action still leaves the component INACTIVE.
      comp->invoke(Action::Deactivated, p->ecId);
      setState(*p, INACTIVE_STATE);
      return RTC_OK;
    case RequestKind::Reset:
      if (state != ERROR_STATE) return PRECONDITION_NOT_MET;
      // A failed reset keeps the error state, and can be asked for again.
      if (comp->invoke(Action::Reset, p->ecId) != RTC_OK) return RTC_ERROR;
      setState(*p, INACTIVE_STATE);
      return RTC_OK;
    case RequestKind::Remove: {
      if (state == ACTIVE_STATE) return PRECONDITION_NOT_MET;
      std::lock_guard<std::mutex> lock(m_mutex);
      m_participants.erase(
          std::remove_if(m_participants.begin(), m_participants.end(),
                         [p](const std::unique_ptr<Participant>& q) { return q.get() == p; }),
          m_participants.end());
      return RTC_OK;
    }
    default:
      return BAD_PARAMETER;
  }
}

// Requests go first, so a component activated by one is executed in this same cycle. Each state is
// read once: a component failing in cycle 5 gets Aborting in cycle 5 and Error from cycle 6 on,
// until it is reset or removed.
void ExecutionContextBase::runCycle() {
  using Action = RTObject_impl::Action;
  processRequests();
  std::vector<Participant*> all;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    all.reserve(m_participants.size());
    for (const auto& p : m_participants) all.push_back(p.get());
  }
  // Removal is a request, carried out only between cycles, so these stay valid.
  for (Participant* p : all) {
    const LifeCycleState state = stateOf(*p);
    if (state == ACTIVE_STATE) {
      ReturnCode_t rc = p->comp->invoke(Action::Execute, p->ecId);
      if (rc == RTC_OK) rc = p->comp->invoke(Action::StateUpdate, p->ecId);
      if (rc != RTC_OK) {
        setState(*p, ERROR_STATE);
        p->comp->invoke(Action::Aborting, p->ecId);
      }
    } else if (state == ERROR_STATE) {
      p->comp->invoke(Action::Error, p->ecId);
    }
  }
  // A deactivation asked for during Execute takes effect here, before the next cycle.
  processRequests();
}

// ---------------------------------------------------------------------------------------
// PeriodicExecutionContext

PeriodicExecutionContext::PeriodicExecutionContext(double rate) {
  if (rate > 0.0 && std::isfinite(rate)) m_rate = rate;
}

PeriodicExecutionContext::~PeriodicExecutionContext() {
  // After a stop() from inside an action the context is not running but its thread is still
  // joinable, hence the separate join: destroying a joinable std::thread ends the program.
  if (is_running()) stop();
  std::lock_guard<std::mutex> lock(m_startStopMutex);
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

ReturnCode_t PeriodicExecutionContext::start() {
  // Restarting from inside one of our own actions would have to join this very thread.
  if (onWorkerThread()) return PRECONDITION_NOT_MET;
  std::lock_guard<std::mutex> guard(m_startStopMutex);
  if (m_running) return PRECONDITION_NOT_MET;
  // A thread that was told to stop from inside one of its own actions ends by itself.
  if (m_thread.joinable()) m_thread.join();
  {
    // Only after the join: clearing m_quit earlier could make the old thread miss its order to
    // end.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quit = false;
    m_accepting = true;
  }
  m_running = true;
  m_thread = std::thread(&PeriodicExecutionContext::threadMain, this);
  return RTC_OK;
}

// From another thread this returns after the cycle in progress, the queued requests and the
// Shutdown actions are over; m_running stays true until then.
ReturnCode_t PeriodicExecutionContext::stop() {
  if (onWorkerThread()) {
    // From inside one of our own actions: neither the stop lock (a stop() on another thread
    // may hold it while it joins this very thread) nor a join; the thread ends by itself
    // after this cycle, and start() or the destructor joins it.
    bool running = true;
    if (!m_running.compare_exchange_strong(running, false)) return PRECONDITION_NOT_MET;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_quit = true;
    }
    m_wakeup.notify_all();
    return RTC_OK;
  }
  std::lock_guard<std::mutex> guard(m_startStopMutex);
  if (!m_running) return PRECONDITION_NOT_MET;
  {
    // Set under m_mutex so that the notification cannot fall between the thread's test of m_quit
    // and its wait.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quit = true;
  }
  m_wakeup.notify_all();
  if (m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
  m_running = false;
  return RTC_OK;
}

namespace {

std::chrono::steady_clock::duration periodOf(double rate) {
  // Bounded so that extreme rates neither overflow the clock nor spin without end.
  double seconds = 1.0 / rate;
  // Rate 1000 gives 1 ms; 1e12 is held at 1 ns, and 1e-6, a million seconds, at one day.
  seconds = std::min(std::max(seconds, 1e-9), 86400.0);
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

}  // namespace

void PeriodicExecutionContext::RateWatch::restart(clock::time_point now) {
  start = now;
  cycles = 0;
}

// Counts cycles over a window and compares the rate kept with the one asked for. At 0.1 cycles a
// second the window lasts at least 100 s, so it spans about ten periods.
void PeriodicExecutionContext::RateWatch::cycleDone(clock::time_point now, double rate,
                                                    const RTObject_impl* owner) {
  if (rate != judged) {  // a new rate: judged afresh, and said again if it cannot be kept
    judged = rate;
    said = false;
    restart(now);
    return;
  }
  ++cycles;
  const double elapsed = std::chrono::duration<double>(now - start).count();
  // A window long enough that a stall of the machine does not count as falling behind.
  if (elapsed < std::max(kWindowSeconds, 10.0 / rate)) return;
  const double kept = cycles / elapsed;
  // At a rate of 100, 400 cycles in 10 s make 40 a second, below 50, and are reported; 60 a second
  // are not.
  if (!said && kept < rate / 2) {
    said = true;
    kurvana::Line line;
    line << "ExecutionContext: ";
    if (owner != nullptr) {
      line << owner->getInstanceName() << "'s context";
    } else {
      line << "a periodic context";
    }
    line << " cannot keep its rate of " << rate << " cycles a second: it ran "
         << static_cast<long>(kept + 0.5) << " a second over the last "
         << static_cast<long>(elapsed + 0.5)
         << " s (one cycle of its components takes longer than a period); said once";
  }
  restart(now);
}

void PeriodicExecutionContext::threadMain() {
  {
    WorkScope work(*this);
    carryOut(RequestKind::Startup, nullptr);
    processRequests();
  }
  // Each cycle is due one period after the previous one was due (not after it ended), so
  // the time an action takes does not add up into drift.
  clock::time_point due = clock::now();
  RateWatch watch;
  watch.restart(due);
  for (;;) {
    {
      WorkScope work(*this);
      runCycle();
    }
    // Before the lock: a line to a stderr that blocks must not hold requests back.
    watch.cycleDone(clock::now(), get_rate(), m_owner);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_quit) break;
    // Cleared under the same lock that reads m_rate below, so no later change is lost.
    m_rateChanged = false;
    clock::duration period = periodOf(m_rate);
    clock::time_point next = due + period;
    // With a 10 ms period and a cycle due at 0: ending at 15 ms, the next is due at 10 and starts
    // at once, keeping the beat; ending at 35 ms, the missed ones are dropped and the beat
    // restarts from there.
    if (next + period < clock::now()) next = clock::now();  // far behind: no burst of cycles
    while (!m_quit) {
      if (!m_requests.empty()) {
        lock.unlock();
        {
          WorkScope work(*this);
          processRequests();
        }
        lock.lock();
        // Transitions (a slow onActivated, say) are not cycles: their time does not count.
        watch.restart(clock::now());
        continue;
      }
      if (m_rateChanged) {
        m_rateChanged = false;
        period = periodOf(m_rate);
        // Counted from the last due time: going from 1 to 100 cycles a second 300 ms into the wait
        // makes the next cycle due at once.
        next = due + period;
        watch.restart(clock::now());
      }
      if (clock::now() >= next) break;
      m_wakeup.wait_until(lock, next);
    }
    if (m_quit) break;
    due = next;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accepting = false;  // from here on requests run on their callers
  }
  // One scope for all that follows, so no caller's own request slips in between the last queued
  // ones and Shutdown.
  WorkScope work(*this);
  processRequests();
  carryOut(RequestKind::Shutdown, nullptr);
  processRequests();
}

// ---------------------------------------------------------------------------------------
// ExtTrigExecutionContext

ExtTrigExecutionContext::ExtTrigExecutionContext() = default;

// Runs one whole cycle on the caller's thread; ticks from several threads take turns at the
// WorkScope.
void ExtTrigExecutionContext::tick() {
  if (!m_running || onWorkerThread()) return;  // a tick from inside a cycle would nest it
  WorkScope work(*this);
  runCycle();
}

std::unique_ptr<ExecutionContextBase> createExecutionContext(const std::string& type, double rate) {
  std::unique_ptr<ExecutionContextBase> ec;
  if (type == "PeriodicExecutionContext") {
    ec.reset(new PeriodicExecutionContext(rate));
  } else if (type == "ExtTrigExecutionContext") {
    ec.reset(new ExtTrigExecutionContext());
  } else {
    kurvana::Line() << "Unknown execution context type '" << type
                    << "' (PeriodicExecutionContext or ExtTrigExecutionContext)";
    return nullptr;
  }
  // Sets the rate of either type, as only the periodic constructor takes one. A bad rate is
  // reported but the context is still returned, with the rate it had.
  if (ec->set_rate(rate) != RTC_OK) {
    kurvana::Line() << "Execution context rate " << rate << " is not a positive number; using "
                    << ec->get_rate();
  }
  return ec;
}

}  // namespace RTC
