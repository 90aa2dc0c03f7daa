// The manager's component instances: their configuration and execution context, creation
// under a unique name, deletion, lookup and state changes.
#include <rtm/Manager.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>

#include <kurvana/message.h>

#include <rtm/StringUtil.h>

#include "ConfigFile.h"
#include "ManagerDetail.h"
#include "ManagerRecords.h"
#include "Preconnect.h"

namespace RTC {

namespace {

const char kExecTypeKey[] = "exec_cx.periodic.type";
const char kExecRateKey[] = "exec_cx.periodic.rate";
// The spelling today's configuration files use; the one above takes precedence.
const char kExecTypeKeyAlt[] = "exec_cxt.periodic.type";
const char kExecRateKeyAlt[] = "exec_cxt.periodic.rate";
// Above this a periodic context mostly spins: the cycles of a component that does any work
// take longer than the period, and the context's thread keeps a processor busy.
constexpr double kMaxSaneRate = 10000.0;

}  // namespace

// ---------------------------------------------------------------------------------------
// Components

void Manager::mergeComponentConfig(Properties& into, const std::string& key,
                                   const std::string& who) const {
  Properties level;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Properties* node = m_config.findNode(key);
    if (node == nullptr) return;
    level = *node;
  }
  const std::string file = level.getProperty("config_file");
  if (!file.empty()) {
    const std::string path = resolveConfigPath(file);
    struct stat st;
    int err = 0;
    if (::stat(path.c_str(), &st) != 0)
      err = errno;
    else if (S_ISDIR(st.st_mode))
      err = EISDIR;
    if (err != 0) {
      kurvana::Line() << "Manager: " << who << ": cannot open configuration file " << path << " ("
                      << key << ".config_file): " << std::strerror(err);
    } else {
      Properties fromFile;
      if (detail::loadConfigFile(path, fromFile)) into << fromFile;
    }
  }
  level.removeNode("config_file");
  into << level;
}

std::unique_ptr<ExecutionContextBase> Manager::makeContext(const Properties& props,
                                                           const std::string& who) const {
  std::string type = props.getProperty(kExecTypeKey);
  const char* typeKey = kExecTypeKey;
  if (type.empty()) {
    type = props.getProperty(kExecTypeKeyAlt);
    typeKey = kExecTypeKeyAlt;
  }
  if (type.empty()) type = "PeriodicExecutionContext";
  if (type != "PeriodicExecutionContext" && type != "ExtTrigExecutionContext") {
    kurvana::Line() << "Manager: " << who << ": unknown execution context type '" << type << "' ("
                    << typeKey << "); using PeriodicExecutionContext";
    type = "PeriodicExecutionContext";
  }
  std::string rateText = props.getProperty(kExecRateKey);
  const char* rateKey = kExecRateKey;
  if (rateText.empty()) {
    rateText = props.getProperty(kExecRateKeyAlt);
    rateKey = kExecRateKeyAlt;
  }
  double rate = 1000.0;
  if (!rateText.empty()) {
    double r = 0.0;
    if (stringTo(r, rateText.c_str()) && r > 0.0 && std::isfinite(r)) {
      rate = r;
      if (rate > kMaxSaneRate && type == "PeriodicExecutionContext") {
        kurvana::Line() << "Manager: " << who << ": " << rateKey << " '" << rateText
                        << "' is more than " << kMaxSaneRate
                        << " cycles a second; its context will keep a processor busy";
      }
    } else {
      kurvana::Line() << "Manager: " << who << ": " << rateKey << " '" << rateText
                      << "' is not a positive number; using 1000";
    }
  }
  return createExecutionContext(type, rate);
}

RTObject_impl* Manager::createComponent(const std::string& type_spec) {
  std::lock_guard<std::recursive_mutex> life(m_lifecycleMutex);
  std::unique_lock<std::recursive_mutex> ops(m_opsMutex);
  // "Type" or "Type?instance_name=Name&key=value": the extra keys become properties.
  const detail::Query query = detail::parseQuery(type_spec);
  const std::string& type = query.head;
  Properties extra;
  for (const detail::QueryParam& param : query.params) {
    if (param.key.empty() || !param.hasValue) {
      kurvana::Line() << "Manager: cannot create '" << type_spec << "': '" << param.text
                      << "' is not of the form key=value";
      return nullptr;
    }
    extra.setProperty(param.key, param.value);
  }
  if (m_shutdown) {
    kurvana::Line() << "Manager: cannot create a component of type " << type
                    << ": the manager is shut down";
    return nullptr;
  }
  Factory factory;
  if (!findFactory(type, factory)) {
    kurvana::Line() << "Manager: cannot create a component of type " << type
                    << ": no factory of that type (is its module loaded?)";
    return nullptr;
  }
  const std::string name = chooseInstanceName(factory, extra.getProperty("instance_name"));
  if (name.empty()) return nullptr;
  std::unique_ptr<Instance> inst = constructInstance(factory, name);
  if (!inst) return nullptr;
  RTObject_impl* comp = inst->comp;
  extra.removeNode("instance_name");
  composeProperties(*comp, factory, name, std::move(extra));
  if (!startComponent(*comp, name)) return nullptr;  // `inst` destroys it
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_instances.push_back(std::move(inst));
  }
  // Ports of components created before this one may be waiting for it.
  m_preconnector->connectAll();
  // Listeners may wait for threads that change component states: not under m_opsMutex.
  ops.unlock();
  notifyListeners(*comp, &ComponentListener::componentCreated, "creation");
  return comp;
}

std::string Manager::chooseInstanceName(const Factory& factory, const std::string& wanted) const {
  const std::string& type = factory.typeName;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  long limit = 0;
  const std::string maxText = factory.profile.getProperty("max_instance");
  if (!maxText.empty() && stringTo(limit, maxText.c_str()) && limit > 0) {
    const long count =
        std::count_if(m_instances.begin(), m_instances.end(),
                      [&type](const std::unique_ptr<Instance>& i) { return i->typeName == type; });
    if (count >= limit) {
      kurvana::Line() << "Manager: cannot create another component of type " << type
                      << ": max_instance " << limit << " reached";
      return std::string();
    }
  }
  auto used = [this](const std::string& n) {
    return std::any_of(m_instances.begin(), m_instances.end(),
                       [&n](const std::unique_ptr<Instance>& i) { return i->name == n; });
  };
  if (!wanted.empty()) {
    if (used(wanted)) {
      kurvana::Line() << "Manager: cannot create " << wanted << ": an instance of that name exists";
      return std::string();
    }
    return wanted;
  }
  for (unsigned long n = 0;; ++n) {
    std::string name = type + std::to_string(n);
    if (!used(name)) return name;
  }
}

std::unique_ptr<Manager::Instance> Manager::constructInstance(const Factory& factory,
                                                              const std::string& name) {
  std::unique_ptr<Instance> inst(new Instance);
  inst->name = name;
  inst->typeName = factory.typeName;
  inst->destroy = factory.destroy;
  try {
    inst->comp = factory.create(this);
  } catch (const std::exception& e) {
    kurvana::Line() << "Manager: cannot create " << name << ": its constructor threw an exception ("
                    << e.what() << ")";
    return nullptr;
  } catch (...) {
    kurvana::Line() << "Manager: cannot create " << name << ": its constructor threw an exception";
    return nullptr;
  }
  if (inst->comp == nullptr) {
    kurvana::Line() << "Manager: cannot create " << name << ": the factory returned no object";
    return nullptr;
  }
  return inst;
}

void Manager::composeProperties(RTObject_impl& comp, const Factory& factory,
                                const std::string& name, Properties extra) const {
  // The profile, the execution context keys of rtc.conf, the type's configuration, the
  // instance's configuration, the keys of the type name's query.
  Properties& props = comp.getProperties();
  props << factory.profile;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const char* key : {"exec_cx", "exec_cxt"}) {
      const Properties* node = m_config.findNode(key);
      if (node != nullptr) props.getNode(key) << *node;
    }
  }
  const std::string category = factory.profile.getProperty("category");
  if (!category.empty()) {
    mergeComponentConfig(props, category + "." + factory.typeName, name);
    mergeComponentConfig(props, category + "." + name, name);
  }
  props << extra;
  comp.setInstanceName(name);
}

bool Manager::startComponent(RTObject_impl& comp, const std::string& name) {
  m_preconnector->attach(comp);
  const ReturnCode_t rc = comp.initialize();
  if (rc != RTC_OK) {
    kurvana::Line() << "Manager: cannot create " << name << ": onInitialize returned "
                    << toString(rc);
    m_preconnector->detach(comp);
    return false;
  }
  std::unique_ptr<ExecutionContextBase> ec = makeContext(comp.getProperties(), name);
  ExecutionContextBase* ecRaw = ec.get();
  comp.attachOwnedContext(std::move(ec));
  ecRaw->start();
  return true;
}

bool Manager::deleteComponent(const std::string& instance_name) {
  std::lock_guard<std::recursive_mutex> life(m_lifecycleMutex);
  std::unique_ptr<Instance> inst;
  {
    std::lock_guard<std::recursive_mutex> ops(m_opsMutex);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it =
        std::find_if(m_instances.begin(), m_instances.end(),
                     [&](const std::unique_ptr<Instance>& i) { return i->name == instance_name; });
    if (it != m_instances.end()) {
      inst = std::move(*it);
      m_instances.erase(it);
    }
  }
  if (!inst) {
    kurvana::Line() << "Manager: cannot delete " << instance_name
                    << ": no component instance of that name";
    return false;
  }
  RTObject_impl* comp = inst->comp;
  // Unlisted but untouched: listeners withdraw what refers to it, and may wait for its
  // users, which may still change its state.
  notifyListeners(*comp, &ComponentListener::componentDeleting, "deletion");
  std::lock_guard<std::recursive_mutex> ops(m_opsMutex);
  comp->releaseContexts();  // deactivates it first when active, then stops the context
  comp->finalize();
  m_preconnector->detach(*comp);
  inst->destroyNow();
  return true;
}

RTObject_impl* Manager::getComponent(const std::string& instance_name) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const auto& i : m_instances) {
    if (i->name == instance_name) return i->comp;
  }
  return nullptr;
}

std::vector<RTObject_impl*> Manager::getComponents() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<RTObject_impl*> out;
  for (const auto& i : m_instances) out.push_back(i->comp);
  return out;
}

PortBase* Manager::findPort(const std::string& full_name) const {
  std::string inst, port;
  if (!detail::splitPortName(full_name, inst, port)) return nullptr;
  RTObject_impl* comp = getComponent(inst);
  return comp == nullptr ? nullptr : comp->getPort(comp->resolvePortName(port));
}

ReturnCode_t Manager::connect(const std::string& port_a, const std::string& port_b,
                              const std::string& connector_name) {
  std::lock_guard<std::recursive_mutex> lookup(m_preconnector->lookupMutex());
  PortBase* a = findPort(port_a);
  PortBase* b = findPort(port_b);
  if (a == nullptr || b == nullptr) {
    kurvana::Line() << "Manager: cannot connect " << port_a << " and " << port_b << ": no port "
                    << (a == nullptr ? port_a : port_b);
    return BAD_PARAMETER;
  }
  ConnectorProfile profile;
  profile.name = connector_name;
  return connectPorts(*a, *b, profile);
}

namespace {

enum class Transition { Activate, Deactivate, Reset };

const char* transitionVerb(Transition t) {
  return t == Transition::Activate     ? "activate"
         : t == Transition::Deactivate ? "deactivate"
                                       : "reset";
}

ReturnCode_t changeState(Manager& m, const std::string& name, Transition t) {
  RTObject_impl* comp = m.getComponent(name);
  if (comp == nullptr) {
    kurvana::Line() << "Manager: cannot " << transitionVerb(t) << " " << name
                    << ": no component instance of that name";
    return BAD_PARAMETER;
  }
  ExecutionContextBase* ec = comp->getExecutionContext(0);
  if (ec == nullptr) {
    kurvana::Line() << "Manager: cannot " << transitionVerb(t) << " " << name
                    << ": it has no execution context";
    return PRECONDITION_NOT_MET;
  }
  const LifeCycleState before = ec->get_component_state(comp);
  const ReturnCode_t rc = t == Transition::Activate     ? ec->activate_component(comp)
                          : t == Transition::Deactivate ? ec->deactivate_component(comp)
                                                        : ec->reset_component(comp);
  if (rc == RTC_OK) return rc;
  const LifeCycleState after = ec->get_component_state(comp);
  if (rc == RTC_ERROR && before == after) {
    return rc;  // the context reported the time-out
  }
  if (t == Transition::Activate && before == INACTIVE_STATE && after == ERROR_STATE) {
    kurvana::Line() << "Manager: activation of " << name
                    << " failed: onActivated returned an error; the component is in the error "
                       "state";
  } else if (t == Transition::Reset && after == ERROR_STATE && rc == RTC_ERROR) {
    kurvana::Line() << "Manager: reset of " << name
                    << " failed: onReset returned an error; the component stays in the error "
                       "state";
  } else {
    const char* needed = t == Transition::Activate     ? "INACTIVE"
                         : t == Transition::Deactivate ? "ACTIVE"
                                                       : "ERROR";
    kurvana::Line() << "Manager: cannot " << transitionVerb(t) << " " << name << ": it is "
                    << toString(after) << ", not " << needed;
  }
  return rc;
}

}  // namespace

ReturnCode_t Manager::activateComponent(const std::string& instance_name) {
  std::lock_guard<std::recursive_mutex> ops(m_opsMutex);
  return changeState(*this, instance_name, Transition::Activate);
}

ReturnCode_t Manager::deactivateComponent(const std::string& instance_name) {
  std::lock_guard<std::recursive_mutex> ops(m_opsMutex);
  return changeState(*this, instance_name, Transition::Deactivate);
}

ReturnCode_t Manager::resetComponent(const std::string& instance_name) {
  std::lock_guard<std::recursive_mutex> ops(m_opsMutex);
  return changeState(*this, instance_name, Transition::Reset);
}

LifeCycleState Manager::getComponentState(const std::string& instance_name) const {
  RTObject_impl* comp = getComponent(instance_name);
  if (comp == nullptr) return CREATED_STATE;
  ExecutionContextBase* ec = comp->getExecutionContext(0);
  return ec == nullptr ? CREATED_STATE : ec->get_component_state(comp);
}

}  // namespace RTC
