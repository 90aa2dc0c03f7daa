// The component base: default actions, initialize/finalize, protected invocation, the port
// registry and the owned execution contexts.
#include <rtm/RTObject.h>

#include <algorithm>
#include <exception>

#include <kurvana/message.h>

#include <rtm/ExecutionContext.h>

namespace RTC {

// Runs a component's actions and owns its ports and execution contexts. initialize() applies the
// configuration around onInitialize(); contexts then enter through invoke(), which applies pending
// configuration and picks the callback from a table; finalize() releases the contexts, calls
// onFinalize() and removes the ports. m_actionMutex keeps actions apart, and their exceptions
// become RTC_ERROR. Port changes hold m_portChangeMutex across the listener calls and take
// m_portMutex inside it for short list accesses; m_ecMutex guards the context list.
RTObject_impl::RTObject_impl(Manager* manager)
    : m_pManager(manager), m_configsets(m_properties.getNode("conf")) {}

RTObject_impl::~RTObject_impl() {
  // The derived part is gone already: stop our contexts before anything else, so that no
  // context thread calls into what is left of us, then free the ports last first.
  m_destroying = true;
  // Swapped out under the lock but stopped outside it, so no context is stopped while m_ecMutex is
  // held.
  std::vector<std::unique_ptr<ExecutionContextBase>> contexts;
  {
    std::lock_guard<std::mutex> lock(m_ecMutex);
    contexts.swap(m_ownedContexts);
  }
  for (auto& ec : contexts) {
    if (ec->is_running()) ec->stop();
  }
  contexts.clear();
  removeAllPorts();
}

std::string RTObject_impl::who() const {
  return m_instanceName.empty() ? std::string("(unnamed component)") : m_instanceName;
}

// Takes no lock itself: callers hold m_actionMutex. Both handlers fall through to the RTC_ERROR at
// the end, so no exception from `action` reaches a context thread.
ReturnCode_t RTObject_impl::invokeProtected(const char* what,
                                            const std::function<ReturnCode_t()>& action) {
  try {
    return action();
  } catch (const std::exception& e) {
    kurvana::Line() << who() << ": " << what << " threw an exception (" << e.what()
                    << "); taken as RTC_ERROR";
  } catch (...) {
    kurvana::Line() << who() << ": " << what << " threw an exception; taken as RTC_ERROR";
  }
  return RTC_ERROR;
}

ReturnCode_t RTObject_impl::initialize() {
  std::lock_guard<std::recursive_mutex> lock(m_actionMutex);
  // A finalized component cannot be initialized again.
  if (m_initialized || m_finalized) return PRECONDITION_NOT_MET;
  // The initial active set: configuration.active_config when that set exists.
  const std::string wanted = m_properties.getProperty("configuration.active_config", "default");
  if (wanted != "default" && !m_configsets.activateConfigurationSet(wanted)) {
    kurvana::Line() << who() << ": configuration set '" << wanted
                    << "' (configuration.active_config) does not exist or cannot be activated; "
                       "using 'default'";
  }
  ReturnCode_t rc = invokeProtected("onInitialize", [this] {
    m_configsets.update();
    return onInitialize();
  });
  // m_initialized is still false, so initialize() may be tried again after a failure, while
  // finalize() would answer PRECONDITION_NOT_MET.
  if (rc != RTC_OK) return rc;
  // Bring the texts of the active set (say, from a configuration file) into the variables
  // that onInitialize has just bound, before any context runs an action.
  invokeProtected("configuration update", [this] {
    // An exception here is reported, but the result is dropped and initialization goes on.
    m_configsets.update();
    return RTC_OK;
  });
  m_configsets.reportMisspeltParameters();
  m_initialized = true;
  return RTC_OK;
}

ReturnCode_t RTObject_impl::finalize() {
  {
    // The flags change under the lock, so a second finalize() is turned away. The lock is then
    // dropped for releaseContexts(): a context thread may be waiting for it in invoke(), and
    // stopping that context could otherwise deadlock.
    std::lock_guard<std::recursive_mutex> lock(m_actionMutex);
    if (!m_initialized || m_finalized) return PRECONDITION_NOT_MET;
    m_finalized = true;
    m_initialized = false;
  }
  // No context may run an action of ours from here on.
  releaseContexts();
  ReturnCode_t rc;
  {
    std::lock_guard<std::recursive_mutex> lock(m_actionMutex);
    rc = invokeProtected("onFinalize", [this] {
      m_configsets.update();
      return onFinalize();
    });
  }
  // Comes after onFinalize(), which can still use the ports, and happens even when that returned
  // an error.
  removeAllPorts();
  return rc;
}

bool RTObject_impl::isInitialized() const {
  return m_initialized;
}

namespace {

// What each context action runs and how messages name it, in the order of
// RTObject_impl::Action.
struct ActionEntry {
  RTObject_impl::Action action;
  const char* name;
  ReturnCode_t (RTObject_impl::*callback)(UniqueId);
};
using A = RTObject_impl::Action;
// Searched by the action field, not by position. An action without an entry makes invoke() return
// RTC_ERROR and is named "unknown action" in messages.
const ActionEntry kActions[] = {
    {A::Startup, "onStartup", &RTObject_impl::onStartup},
    {A::Shutdown, "onShutdown", &RTObject_impl::onShutdown},
    {A::Activated, "onActivated", &RTObject_impl::onActivated},
    {A::Deactivated, "onDeactivated", &RTObject_impl::onDeactivated},
    {A::Aborting, "onAborting", &RTObject_impl::onAborting},
    {A::Error, "onError", &RTObject_impl::onError},
    {A::Reset, "onReset", &RTObject_impl::onReset},
    {A::Execute, "onExecute", &RTObject_impl::onExecute},
    {A::StateUpdate, "onStateUpdate", &RTObject_impl::onStateUpdate},
    {A::RateChanged, "onRateChanged", &RTObject_impl::onRateChanged},
};

// The entry of `action`; null for a value outside the enumeration.
const ActionEntry* findAction(RTObject_impl::Action action) {
  for (const ActionEntry& entry : kActions)
    if (entry.action == action) return &entry;
  return nullptr;
}

}  // namespace

const char* RTObject_impl::actionName(Action action) {
  const ActionEntry* entry = findAction(action);
  return entry != nullptr ? entry->name : "unknown action";
}

ReturnCode_t RTObject_impl::invoke(Action action, UniqueId ec_id) {
  // Recursive, so an action that leads to another invoke() on the same thread does not deadlock.
  std::lock_guard<std::recursive_mutex> lock(m_actionMutex);
  // Set by the destructor, when the derived callbacks no longer exist: a late call is answered
  // without running anything.
  if (m_destroying) return RTC_OK;
  return invokeProtected(actionName(action), [this, action, ec_id] {
    // Pending configuration reaches the variables here, on the caller's (the context's)
    // thread and never while another action of ours runs.
    m_configsets.update();
    const ActionEntry* entry = findAction(action);
    return entry != nullptr ? (this->*entry->callback)(ec_id) : RTC_ERROR;
  });
}

// ---------------------------------------------------------------------------------------
// Ports

bool RTObject_impl::registerPort(PortBase& port) {
  // Takes ownership through the reference, so the port must come from new. If another port already
  // has its name, it has been freed when this returns false.
  return registerPort(std::unique_ptr<PortBase>(&port));
}

bool RTObject_impl::registerPort(std::unique_ptr<PortBase> port) {
  if (!port) return false;
  // Held through the listener calls too, so listeners see port changes from different threads one
  // at a time and in order.
  std::lock_guard<std::recursive_mutex> change(m_portChangeMutex);
  std::vector<PortListener*> listeners;
  // `port` is null after the move into m_ports; the object itself stays where it is, so this
  // reference remains good.
  PortBase& registered = *port;
  {
    std::unique_lock<std::recursive_mutex> lock(m_portMutex);
    // Identity is checked before names: an object registered twice would also match its own name
    // below, and `port` would then free it while m_ports still owns it.
    for (const auto& p : m_ports) {
      if (p.get() == port.get()) {
        // The very object we own already: refusing must not free it.
        port.release();
        lock.unlock();
        kurvana::Line() << who() << ": port " << registered.getName() << " is registered already";
        return false;
      }
    }
    for (const auto& p : m_ports) {
      if (p->getName() == registered.getName()) {
        lock.unlock();
        kurvana::Line() << who() << ": a port named " << registered.getName()
                        << " is registered already; the new one is refused";
        return false;  // `port` frees the refused port
      }
    }
    // Set before the listeners run, so getFullName() already includes the instance name for them.
    registered.setOwner(this);
    m_ports.push_back(std::move(port));
    listeners = m_portListeners;
  }
  for (PortListener* l : listeners) l->portRegistered(*this, registered);
  return true;
}

// Name out with subnode in gives port.dataport.out.in; getNode() creates the nodes that are
// missing.
Properties& RTObject_impl::dataPortNode(const std::string& name, const std::string& subnode) {
  std::string key = "port.dataport." + name;
  if (!subnode.empty()) key += "." + subnode;
  return m_properties.getNode(key);
}

void RTObject_impl::removeAllPorts() {
  std::lock_guard<std::recursive_mutex> change(m_portChangeMutex);
  // The list is read anew each round because removePort() changes it and calls listeners. `last`
  // stays valid without m_portMutex, since removals need the change lock held here.
  for (;;) {
    PortBase* last = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(m_portMutex);
      if (m_ports.empty()) break;
      last = m_ports.back().get();
    }
    removePort(last);
  }
}

// The caller holds m_portChangeMutex. Listeners are told while the port is still registered and
// whole; then it leaves the list, is disconnected, and is freed last.
void RTObject_impl::removePort(PortBase* port) {
  std::vector<PortListener*> listeners;
  {
    std::lock_guard<std::recursive_mutex> lock(m_portMutex);
    listeners = m_portListeners;
  }
  for (PortListener* l : listeners) l->portRemoving(*this, *port);
  std::unique_ptr<PortBase> owned;
  {
    std::lock_guard<std::recursive_mutex> lock(m_portMutex);
    auto it = std::find_if(m_ports.begin(), m_ports.end(),
                           [port](const std::unique_ptr<PortBase>& p) { return p.get() == port; });
    if (it == m_ports.end()) return;  // cannot happen while m_portChangeMutex is held
    owned = std::move(*it);
    m_ports.erase(it);
    // Its aliases go with it: the next activation's port of that alias may have another name.
    const std::string& name = owned->getName();
    m_portAliases.erase(std::remove_if(m_portAliases.begin(), m_portAliases.end(),
                                       [&name](const auto& a) { return a.second == name; }),
                        m_portAliases.end());
  }
  // Outside the lock: disconnecting waits for samples in flight to this port.
  owned->disconnect_all();
  // Freed after disconnect_all(), so the teardown still works on a complete port object.
  owned.reset();
}

bool RTObject_impl::deletePortByName(const char* port_name) {
  if (port_name == nullptr) {
    kurvana::Line() << who() << ": cannot delete a port without a name";
    return false;
  }
  std::lock_guard<std::recursive_mutex> change(m_portChangeMutex);
  // Looks up real names only, so an alias is refused. The change lock keeps the pointer valid
  // until removePort() is done with it.
  PortBase* port = getPort(port_name);
  if (port == nullptr) {
    kurvana::Line() << who() << ": cannot delete port " << port_name << ": no port of that name";
    return false;
  }
  removePort(port);
  return true;
}

// Compares addresses, so another port of the same name is not deleted by mistake. After true the
// reference is dangling.
bool RTObject_impl::deletePort(PortBase& port) {
  std::lock_guard<std::recursive_mutex> change(m_portChangeMutex);
  bool found;
  {
    std::lock_guard<std::recursive_mutex> lock(m_portMutex);
    found = std::any_of(m_ports.begin(), m_ports.end(),
                        [&port](const std::unique_ptr<PortBase>& p) { return p.get() == &port; });
  }
  if (!found) {
    kurvana::Line() << who() << ": cannot delete port " << port.getName()
                    << ": it is not registered with this component";
    return false;
  }
  removePort(&port);
  return true;
}

std::vector<std::string> RTObject_impl::getPortNames() const {
  std::lock_guard<std::recursive_mutex> lock(m_portMutex);
  std::vector<std::string> names;
  names.reserve(m_ports.size());
  for (const auto& p : m_ports) names.push_back(p->getName());
  return names;
}

// The pointer is borrowed: it is good until the port is removed, which the caller has to rule out
// while using it.
PortBase* RTObject_impl::getPort(const std::string& port_name) const {
  std::lock_guard<std::recursive_mutex> lock(m_portMutex);
  for (const auto& p : m_ports) {
    if (p->getName() == port_name) return p.get();
  }
  return nullptr;
}

// Each alias has one entry, and setting it again redirects it. The port name is not checked, so an
// alias may be set before its port exists.
void RTObject_impl::setPortAlias(const std::string& alias, const std::string& port_name) {
  std::lock_guard<std::recursive_mutex> lock(m_portMutex);
  for (auto& a : m_portAliases) {
    if (a.first == alias) {
      a.second = port_name;
      return;
    }
  }
  m_portAliases.emplace_back(alias, port_name);
}

std::string RTObject_impl::resolvePortName(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> lock(m_portMutex);
  // A real port name wins over an equal alias. With alias double[0] for pos, double[0] gives pos
  // unless a port is itself called double[0]; an unknown name comes back unchanged.
  if (getPort(name) != nullptr) return name;
  for (const auto& a : m_portAliases) {
    if (a.first == name) return a.second;
  }
  return name;
}

// Null and repeated listeners are ignored. Ports registered earlier are not announced to the new
// listener.
void RTObject_impl::addPortListener(PortListener* listener) {
  if (listener == nullptr) return;
  std::lock_guard<std::recursive_mutex> change(m_portChangeMutex);
  std::lock_guard<std::recursive_mutex> lock(m_portMutex);
  if (std::find(m_portListeners.begin(), m_portListeners.end(), listener) == m_portListeners.end())
    m_portListeners.push_back(listener);
}

void RTObject_impl::removePortListener(PortListener* listener) {
  // Taking the change lock waits for a notification in progress, so the listener may go
  // away once this returns.
  std::lock_guard<std::recursive_mutex> change(m_portChangeMutex);
  std::lock_guard<std::recursive_mutex> lock(m_portMutex);
  m_portListeners.erase(std::remove(m_portListeners.begin(), m_portListeners.end(), listener),
                        m_portListeners.end());
}

// The name is kept in three places, which messages, property readers and the configuration sets
// use; change it through here so that they agree.
void RTObject_impl::setInstanceName(const std::string& name) {
  m_instanceName = name;
  m_properties.setProperty("instance_name", name);
  m_configsets.setOwnerName(name);
}

// ---------------------------------------------------------------------------------------
// Execution contexts

ExecutionContextBase* RTObject_impl::getExecutionContext(UniqueId ec_id) const {
  std::lock_guard<std::mutex> lock(m_ecMutex);
  // A handle is an index into the list, so the -1 that attachOwnedContext() returns for a null
  // context gives null here.
  if (ec_id < 0 || static_cast<std::size_t>(ec_id) >= m_ownedContexts.size()) return nullptr;
  return m_ownedContexts[static_cast<std::size_t>(ec_id)].get();
}

std::vector<ExecutionContextBase*> RTObject_impl::getOwnedContexts() const {
  std::lock_guard<std::mutex> lock(m_ecMutex);
  std::vector<ExecutionContextBase*> out;
  out.reserve(m_ownedContexts.size());
  for (const auto& ec : m_ownedContexts) out.push_back(ec.get());
  return out;
}

UniqueId RTObject_impl::attachOwnedContext(std::unique_ptr<ExecutionContextBase> ec) {
  if (!ec) return -1;
  ExecutionContextBase* raw = ec.get();
  UniqueId handle;
  {
    std::lock_guard<std::mutex> lock(m_ecMutex);
    // The index stays valid as a handle because contexts are not removed singly: the whole list is
    // swapped out at release. The context must be listed before add_component() looks for it.
    handle = static_cast<UniqueId>(m_ownedContexts.size());
    m_ownedContexts.push_back(std::move(ec));
  }
  raw->setOwner(this);
  // Outside m_ecMutex: add_component asks for our handle of the context.
  raw->add_component(this);
  return handle;
}

void RTObject_impl::releaseContexts() {
  std::vector<std::unique_ptr<ExecutionContextBase>> contexts;
  {
    // From the swap on, getExecutionContext() returns null, also to code that runs during the
    // steps below.
    std::lock_guard<std::mutex> lock(m_ecMutex);
    contexts.swap(m_ownedContexts);
  }
  for (auto& ec : contexts) {
    // Deactivation comes before stop(), while the context may still be running; the component is
    // removed once the context has been told to stop.
    if (ec->get_component_state(this) == ACTIVE_STATE) ec->deactivate_component(this);
    if (ec->is_running()) ec->stop();
    ec->remove_component(this);
  }
  contexts.clear();
}

}  // namespace RTC
