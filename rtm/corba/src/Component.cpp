// The component, execution-context and configuration servants over the runtime.
#include "BridgeInternal.h"

namespace RTC {
namespace corba {
namespace {

// Lets CORBA peers see and drive a component of this process: its profile, ports, execution
// contexts and configuration. ComponentEntry::serve() activates a servant for the component, one
// per owned context and one for the configuration, then follows the ports as they come and go;
// unserve() takes this back. The servants share the entry by shared_ptr and can outlive the
// component, so a method takes a Liveness::Use before it touches the component or a context, and
// answers with an error, an exception or a default when that fails. unserve() closes the Liveness
// to wait for calls in progress.
Wire::RTC::ReturnCode_t wire(ReturnCode_t rc) {
  return static_cast<Wire::RTC::ReturnCode_t>(rc);
}

// The component's property tree as strings, without reading the configuration node (which
// the configuration administrator may change meanwhile); its sets are read through the
// administrator instead.
Wire::SDOPackage::NVList componentProperties(RTObject_impl& comp) {
  Wire::SDOPackage::NVList nv;
  const Properties& root = comp.getProperties();
  for (const Properties* child : root.getLeaf()) {
    const std::string& name = child->getName();
    if (name == "conf") continue;
    // A node's own value goes in only when it or its default is set, so a node that merely groups
    // others adds no empty entry under its own name.
    if (!child->getValue().empty() || !child->getDefaultValue().empty())
      appendString(nv, name, root.getProperty(name));
    for (const std::string& key : child->propertyNames())
      appendString(nv, name + "." + key, child->getProperty(key));
  }
  ConfigAdmin& admin = comp.getConfigAdmin();
  for (const std::string& set : admin.getConfigurationSetNames()) {
    Properties values = admin.getConfigurationSet(set);
    // Key "gain" of set "default" becomes the entry "conf.default.gain".
    for (const std::string& key : values.propertyNames())
      appendString(nv, "conf." + set + "." + key, values.getProperty(key));
  }
  return nv;
}

// ---- execution contexts ------------------------------------------------------------------

template <class Skel>
class ContextServantT : public Skel {
 public:
  // Skel is the generated skeleton, so the same methods serve a plain context and an externally
  // triggered one. `ec` is kept as a bare pointer and may be used only under a Use of the owner.
  ContextServantT(std::shared_ptr<ComponentEntry> owner, ExecutionContextBase* ec)
      : m_owner(std::move(owner)), m_ec(ec) {}

  CORBA::Boolean is_running() override {
    // The Use tests false once unserve() has closed the entry, and the && then leaves m_ec
    // untouched.
    Liveness::Use use(m_owner->life);
    return use && m_ec->is_running();
  }
  Wire::RTC::ReturnCode_t start() override {
    Liveness::Use use(m_owner->life);
    return use ? wire(m_ec->start()) : Wire::RTC::RTC_ERROR;
  }
  Wire::RTC::ReturnCode_t stop() override {
    Liveness::Use use(m_owner->life);
    return use ? wire(m_ec->stop()) : Wire::RTC::RTC_ERROR;
  }
  // A rate of 0.0 stands for a component that is gone, as the result has no room for an error
  // code.
  CORBA::Double get_rate() override {
    Liveness::Use use(m_owner->life);
    return use ? m_ec->get_rate() : 0.0;
  }
  Wire::RTC::ReturnCode_t set_rate(CORBA::Double rate) override {
    Liveness::Use use(m_owner->life);
    return use ? wire(m_ec->set_rate(rate)) : Wire::RTC::RTC_ERROR;
  }
  // Like the four methods after it, this only names the call to make; onComponent() turns the
  // reference into the local component and holds the Uses meanwhile.
  Wire::RTC::ReturnCode_t add_component(Wire::RTC::LightweightRTObject_ptr comp) override {
    return onComponent(comp, [this](RTObject_impl* c) { return m_ec->add_component(c); });
  }
  Wire::RTC::ReturnCode_t remove_component(Wire::RTC::LightweightRTObject_ptr comp) override {
    return onComponent(comp, [this](RTObject_impl* c) { return m_ec->remove_component(c); });
  }
  Wire::RTC::ReturnCode_t activate_component(Wire::RTC::LightweightRTObject_ptr comp) override {
    return onComponent(comp, [this](RTObject_impl* c) { return m_ec->activate_component(c); });
  }
  Wire::RTC::ReturnCode_t deactivate_component(Wire::RTC::LightweightRTObject_ptr comp) override {
    return onComponent(comp, [this](RTObject_impl* c) { return m_ec->deactivate_component(c); });
  }
  Wire::RTC::ReturnCode_t reset_component(Wire::RTC::LightweightRTObject_ptr comp) override {
    return onComponent(comp, [this](RTObject_impl* c) { return m_ec->reset_component(c); });
  }
  // Written out rather than sent through onComponent(), since the result is a state and not a
  // return code. CREATED_STATE is also the answer when the owner or the component asked about is
  // gone, or when that component is not served here.
  Wire::RTC::LifeCycleState get_component_state(Wire::RTC::LightweightRTObject_ptr comp) override {
    Liveness::Use use(m_owner->life);
    auto target = m_owner->core.findComponent(comp);
    if (!use || !target) return Wire::RTC::CREATED_STATE;
    Liveness::Use useTarget(target->life);
    if (!useTarget) return Wire::RTC::CREATED_STATE;
    return static_cast<Wire::RTC::LifeCycleState>(m_ec->get_component_state(target->comp));
  }
  Wire::RTC::ExecutionKind get_kind() override {
    Liveness::Use use(m_owner->life);
    return use ? static_cast<Wire::RTC::ExecutionKind>(m_ec->get_kind()) : Wire::RTC::PERIODIC;
  }
  // The defaults go in before the Use is tried, so for a gone component a peer gets kind PERIODIC,
  // rate 0.0 and no participants instead of an exception.
  Wire::RTC::ExecutionContextProfile* get_profile() override {
    auto* p = new Wire::RTC::ExecutionContextProfile;
    p->kind = Wire::RTC::PERIODIC;
    p->rate = 0.0;
    Liveness::Use use(m_owner->life);
    if (!use) return p;
    p->kind = static_cast<Wire::RTC::ExecutionKind>(m_ec->get_kind());
    p->rate = m_ec->get_rate();
    // The profile releases the reference it holds, so it needs a duplicate of its own.
    p->owner = Wire::RTC::RTObject::_duplicate(m_owner->ref.in());
    std::vector<RTObject_impl*> participants = m_ec->getParticipants();
    for (RTObject_impl* c : participants) {
      auto entry = m_owner->core.findComponent(c);
      // A participant without an entry has no reference to give and is left out, which is why the
      // list grows one by one and is not sized from participants.size().
      if (!entry) continue;
      CORBA::ULong n = p->participants.length();
      p->participants.length(n + 1);
      p->participants[n] = Wire::RTC::RTObject::_duplicate(entry->ref.in());
    }
    p->properties = toNVList(m_ec->getProperties());
    return p;
  }

 protected:
  // Runs `f` on the local component behind `comp`. The owner's Use covers m_ec and the target's
  // covers the component handed to `f`; both last until `f` has returned. RTC_ERROR means that the
  // context's owner is gone, BAD_PARAMETER that `comp` is nil, unknown here or gone.
  template <class F>
  Wire::RTC::ReturnCode_t onComponent(Wire::RTC::LightweightRTObject_ptr comp, F f) {
    Liveness::Use use(m_owner->life);
    if (!use) return Wire::RTC::RTC_ERROR;
    auto target = m_owner->core.findComponent(comp);
    if (!target) return Wire::RTC::BAD_PARAMETER;  // not a component of this process
    Liveness::Use useTarget(target->life);
    if (!useTarget) return Wire::RTC::BAD_PARAMETER;
    return wire(f(target->comp));
  }

  std::shared_ptr<ComponentEntry> m_owner;
  ExecutionContextBase* m_ec;
};

using ContextServant = ContextServantT<POA_Wire::RTC::ExecutionContextService>;

class ExtTrigContextServant
    : public ContextServantT<POA_Wire::OpenRTM::ExtTrigExecutionContextService> {
 public:
  ExtTrigContextServant(std::shared_ptr<ComponentEntry> owner, ExtTrigExecutionContext* ec)
      : ContextServantT(std::move(owner), ec), m_trig(ec) {}
  // There is no result to report through, so a tick for a gone component is dropped silently.
  void tick() override {
    Liveness::Use use(m_owner->life);
    if (use) m_trig->tick();
  }

 private:
  // The same object as m_ec, kept with its derived type for tick(); the same rule holds, so it is
  // used only under a Use.
  ExtTrigExecutionContext* m_trig;
};

// ---- configuration -----------------------------------------------------------------------

class ConfigurationServant : public POA_Wire::SDOPackage::Configuration {
 public:
  // The methods that reach the administrator share one pattern: take the Use, throw NotAvailable
  // when that fails, and work on the ConfigAdmin only while the Use lasts.
  explicit ConfigurationServant(std::shared_ptr<ComponentEntry> owner)
      : m_owner(std::move(owner)) {}

  // Device, service and organization profiles are not kept: refused, which makes only the
  // tools that need them (loggers, observers) fail.
  CORBA::Boolean set_device_profile(const Wire::SDOPackage::DeviceProfile&) override {
    return false;
  }
  CORBA::Boolean add_service_profile(const Wire::SDOPackage::ServiceProfile&) override {
    return false;
  }
  CORBA::Boolean add_organization(Wire::SDOPackage::Organization_ptr) override { return false; }
  CORBA::Boolean remove_service_profile(const char*) override { return false; }
  CORBA::Boolean remove_organization(const char*) override { return false; }

  // Gives an empty list even when the component has parameters; their names and values come from
  // get_configuration_parameter_values().
  Wire::SDOPackage::ParameterList* get_configuration_parameters() override {
    return new Wire::SDOPackage::ParameterList;
  }
  Wire::SDOPackage::NVList* get_configuration_parameter_values() override {
    Liveness::Use use(m_owner->life);
    if (!use) throw Wire::SDOPackage::NotAvailable("the component is gone");
    ConfigAdmin& admin = m_owner->comp->getConfigAdmin();
    auto* nv = new Wire::SDOPackage::NVList;
    for (const std::string& name : admin.getParameterNames())
      appendString(*nv, name, admin.getParameter(name));
    return nv;
  }
  CORBA::Any* get_configuration_parameter_value(const char* name) override {
    Liveness::Use use(m_owner->life);
    if (!use) throw Wire::SDOPackage::NotAvailable("the component is gone");
    ConfigAdmin& admin = m_owner->comp->getConfigAdmin();
    if (name == nullptr || !admin.isExist(name))
      throw Wire::SDOPackage::InvalidParameter("no such parameter");
    auto* any = new CORBA::Any;
    *any <<= admin.getParameter(name).c_str();
    return any;
  }
  // Only a string is accepted: an Any that holds a number fails the extraction and gives
  // InvalidParameter. The extracted text still belongs to `value`, so it is not freed here.
  CORBA::Boolean set_configuration_parameter(const char* name, const CORBA::Any& value) override {
    Liveness::Use use(m_owner->life);
    if (!use) throw Wire::SDOPackage::NotAvailable("the component is gone");
    const char* text = nullptr;
    if (name == nullptr || !(value >>= text))
      throw Wire::SDOPackage::InvalidParameter("a text value is expected");
    return m_owner->comp->getConfigAdmin().setParameter(name, text);
  }

  Wire::SDOPackage::ConfigurationSetList* get_configuration_sets() override {
    Liveness::Use use(m_owner->life);
    if (!use) throw Wire::SDOPackage::NotAvailable("the component is gone");
    ConfigAdmin& admin = m_owner->comp->getConfigAdmin();
    auto* list = new Wire::SDOPackage::ConfigurationSetList;
    for (const std::string& id : admin.getConfigurationSetNames()) {
      CORBA::ULong n = list->length();
      list->length(n + 1);
      fill((*list)[n], id, admin.getConfigurationSet(id));
    }
    return list;
  }
  // Null, empty and unknown ids all give InternalError, whereas the methods that add, remove or
  // activate a set throw InvalidParameter for an empty id.
  Wire::SDOPackage::ConfigurationSet* get_configuration_set(const char* id) override {
    Liveness::Use use(m_owner->life);
    if (!use) throw Wire::SDOPackage::NotAvailable("the component is gone");
    ConfigAdmin& admin = m_owner->comp->getConfigAdmin();
    if (id == nullptr || *id == '\0' || !admin.haveConfig(id))
      throw Wire::SDOPackage::InternalError("no such configuration set");
    auto* cs = new Wire::SDOPackage::ConfigurationSet;
    fill(*cs, id, admin.getConfigurationSet(id));
    return cs;
  }
  CORBA::Boolean set_configuration_set_values(
      const Wire::SDOPackage::ConfigurationSet& cs) override {
    Liveness::Use use(m_owner->life);
    if (!use) throw Wire::SDOPackage::NotAvailable("the component is gone");
    return setConfigurationSetFromPeer(m_owner->comp->getConfigAdmin(), cs);
  }
  // An empty active id means that no set is active. That gives NotAvailable just as a gone
  // component does, so only the text tells the two apart.
  Wire::SDOPackage::ConfigurationSet* get_active_configuration_set() override {
    Liveness::Use use(m_owner->life);
    if (!use) throw Wire::SDOPackage::NotAvailable("the component is gone");
    ConfigAdmin& admin = m_owner->comp->getConfigAdmin();
    std::string id = admin.getActiveId();
    if (id.empty()) throw Wire::SDOPackage::NotAvailable("no configuration set is active");
    auto* cs = new Wire::SDOPackage::ConfigurationSet;
    fill(*cs, id, admin.getConfigurationSet(id));
    return cs;
  }
  CORBA::Boolean add_configuration_set(const Wire::SDOPackage::ConfigurationSet& cs) override {
    Liveness::Use use(m_owner->life);
    if (!use) throw Wire::SDOPackage::NotAvailable("the component is gone");
    std::string id = static_cast<const char*>(cs.id);
    if (id.empty()) throw Wire::SDOPackage::InvalidParameter("empty configuration set id");
    return m_owner->comp->getConfigAdmin().addConfigurationSet(id,
                                                               toProperties(cs.configuration_data));
  }
  CORBA::Boolean remove_configuration_set(const char* id) override {
    Liveness::Use use(m_owner->life);
    if (!use) throw Wire::SDOPackage::NotAvailable("the component is gone");
    if (id == nullptr || *id == '\0')
      throw Wire::SDOPackage::InvalidParameter("empty configuration set id");
    return m_owner->comp->getConfigAdmin().removeConfigurationSet(id);
  }
  CORBA::Boolean activate_configuration_set(const char* id) override {
    Liveness::Use use(m_owner->life);
    if (!use) throw Wire::SDOPackage::NotAvailable("the component is gone");
    return activateConfigurationSetForPeer(m_owner->comp->getConfigAdmin(), id);
  }

 private:
  // The callers have no description to pass, so it goes out empty; on the way in,
  // setConfigurationSetFromPeer() does not read the peer's description either.
  static void fill(Wire::SDOPackage::ConfigurationSet& cs, const std::string& id,
                   const Properties& values) {
    cs.id = CORBA::string_dup(id.c_str());
    cs.description = CORBA::string_dup("");
    cs.configuration_data = toNVList(values);
  }

  std::shared_ptr<ComponentEntry> m_owner;
};

// ---- the component -----------------------------------------------------------------------

class ComponentServant : public POA_Wire::OpenRTM::DataFlowComponent {
 public:
  // Sharing the entry keeps it valid for as long as the POA holds this servant, so a late call
  // still finds it; only the component behind it may be gone.
  explicit ComponentServant(std::shared_ptr<ComponentEntry> entry) : m_e(std::move(entry)) {}

  // Component actions are the runtime's to call, not a peer's.
  Wire::RTC::ReturnCode_t on_initialize() override { return Wire::RTC::UNSUPPORTED; }
  Wire::RTC::ReturnCode_t on_finalize() override { return Wire::RTC::UNSUPPORTED; }
  Wire::RTC::ReturnCode_t on_startup(Wire::RTC::ExecutionContextHandle_t) override {
    return Wire::RTC::UNSUPPORTED;
  }
  Wire::RTC::ReturnCode_t on_shutdown(Wire::RTC::ExecutionContextHandle_t) override {
    return Wire::RTC::UNSUPPORTED;
  }
  Wire::RTC::ReturnCode_t on_activated(Wire::RTC::ExecutionContextHandle_t) override {
    return Wire::RTC::UNSUPPORTED;
  }
  Wire::RTC::ReturnCode_t on_deactivated(Wire::RTC::ExecutionContextHandle_t) override {
    return Wire::RTC::UNSUPPORTED;
  }
  Wire::RTC::ReturnCode_t on_aborting(Wire::RTC::ExecutionContextHandle_t) override {
    return Wire::RTC::UNSUPPORTED;
  }
  Wire::RTC::ReturnCode_t on_error(Wire::RTC::ExecutionContextHandle_t) override {
    return Wire::RTC::UNSUPPORTED;
  }
  Wire::RTC::ReturnCode_t on_reset(Wire::RTC::ExecutionContextHandle_t) override {
    return Wire::RTC::UNSUPPORTED;
  }
  Wire::RTC::ReturnCode_t on_execute(Wire::RTC::ExecutionContextHandle_t) override {
    return Wire::RTC::UNSUPPORTED;
  }
  Wire::RTC::ReturnCode_t on_state_update(Wire::RTC::ExecutionContextHandle_t) override {
    return Wire::RTC::UNSUPPORTED;
  }
  Wire::RTC::ReturnCode_t on_rate_changed(Wire::RTC::ExecutionContextHandle_t) override {
    return Wire::RTC::UNSUPPORTED;
  }

  // Our host initializes and finalizes its components itself.
  Wire::RTC::ReturnCode_t initialize() override { return Wire::RTC::PRECONDITION_NOT_MET; }
  Wire::RTC::ReturnCode_t finalize() override { return Wire::RTC::PRECONDITION_NOT_MET; }

  // True for a context that this component owns; whether that context is running plays no part.
  CORBA::Boolean is_alive(Wire::RTC::ExecutionContext_ptr ec) override { return handleOf(ec) >= 0; }
  Wire::RTC::ReturnCode_t exit() override {
    // Under a Use: the bridge cannot be stopped while the request is being handed on.
    Liveness::Use use(m_e->life);
    if (!use) return Wire::RTC::PRECONDITION_NOT_MET;
    if (m_e->core.requestExit) m_e->core.requestExit(m_e->name);
    return Wire::RTC::RTC_OK;
  }
  // Taking part in another component's context is not offered.
  Wire::RTC::ExecutionContextHandle_t attach_context(Wire::RTC::ExecutionContext_ptr) override {
    return -1;
  }
  Wire::RTC::ReturnCode_t detach_context(Wire::RTC::ExecutionContextHandle_t) override {
    return Wire::RTC::UNSUPPORTED;
  }
  // A handle is an index into `contexts`, as handleOf() gives it: with two contexts, 0 and 1 are
  // valid, while 2 or -1 gives nil.
  Wire::RTC::ExecutionContext_ptr get_context(Wire::RTC::ExecutionContextHandle_t h) override {
    if (h < 0 || static_cast<std::size_t>(h) >= m_e->contexts.size())
      return Wire::RTC::ExecutionContext::_nil();
    return Wire::RTC::ExecutionContextService::_duplicate(m_e->contexts[h].ref.in());
  }
  // Position i in this list is also the handle of that context. The list owns its elements, hence
  // a duplicate for each.
  Wire::RTC::ExecutionContextList* get_owned_contexts() override {
    auto* list = new Wire::RTC::ExecutionContextList;
    list->length(static_cast<CORBA::ULong>(m_e->contexts.size()));
    for (std::size_t i = 0; i < m_e->contexts.size(); ++i)
      (*list)[static_cast<CORBA::ULong>(i)] =
          Wire::RTC::ExecutionContextService::_duplicate(m_e->contexts[i].ref.in());
    return list;
  }
  // Stays empty, in line with attach_context(), which accepts no foreign context.
  Wire::RTC::ExecutionContextList* get_participating_contexts() override {
    return new Wire::RTC::ExecutionContextList;
  }
  Wire::RTC::ExecutionContextHandle_t get_context_handle(
      Wire::RTC::ExecutionContext_ptr ec) override {
    return handleOf(ec);
  }

  Wire::SDOPackage::OrganizationList* get_owned_organizations() override {
    return new Wire::SDOPackage::OrganizationList;
  }
  // The name was copied into the entry at construction, so no Use is needed; get_sdo_type() reads
  // the component's own properties and does need one.
  char* get_sdo_id() override { return CORBA::string_dup(m_e->name.c_str()); }
  char* get_sdo_type() override {
    Liveness::Use use(m_e->life);
    if (!use) throw Wire::SDOPackage::NotAvailable("the component is gone");
    return CORBA::string_dup(m_e->comp->getProperties().getProperty("description").c_str());
  }
  Wire::SDOPackage::DeviceProfile* get_device_profile() override {
    return new Wire::SDOPackage::DeviceProfile;
  }
  Wire::SDOPackage::ServiceProfileList* get_service_profiles() override {
    return new Wire::SDOPackage::ServiceProfileList;
  }
  Wire::SDOPackage::ServiceProfile* get_service_profile(const char*) override {
    throw Wire::SDOPackage::InvalidParameter("no such service");
  }
  Wire::SDOPackage::SDOService_ptr get_sdo_service(const char*) override {
    throw Wire::SDOPackage::InvalidParameter("no such service");
  }
  Wire::SDOPackage::Configuration_ptr get_configuration() override {
    return Wire::SDOPackage::Configuration::_duplicate(m_e->config.in());
  }
  Wire::SDOPackage::Monitoring_ptr get_monitoring() override {
    throw Wire::SDOPackage::InterfaceNotImplemented("monitoring is not offered");
  }
  Wire::SDOPackage::OrganizationList* get_organizations() override {
    return new Wire::SDOPackage::OrganizationList;
  }
  Wire::SDOPackage::NVList* get_status_list() override { return new Wire::SDOPackage::NVList; }
  CORBA::Any* get_status(const char*) override {
    throw Wire::SDOPackage::InvalidParameter("no such status");
  }

  Wire::RTC::ComponentProfile* get_component_profile() override {
    auto* p = new Wire::RTC::ComponentProfile;
    fillComponentProfile(*m_e, *p);
    return p;
  }
  // ports() returns a copy, so the length set here and the loop agree even when a port is added or
  // removed meanwhile.
  Wire::RTC::PortServiceList* get_ports() override {
    auto ports = m_e->ports();
    auto* list = new Wire::RTC::PortServiceList;
    list->length(static_cast<CORBA::ULong>(ports.size()));
    for (std::size_t i = 0; i < ports.size(); ++i)
      (*list)[static_cast<CORBA::ULong>(i)] = Wire::RTC::PortService::_duplicate(ports[i]->ref());
    return list;
  }

 private:
  // Compares through sameObject(), so a nil or unknown context gives -1, which is_alive() turns
  // into false.
  Wire::RTC::ExecutionContextHandle_t handleOf(CORBA::Object_ptr ec) {
    for (std::size_t i = 0; i < m_e->contexts.size(); ++i) {
      if (sameObject(m_e->contexts[i].ref.in(), ec))
        return static_cast<Wire::RTC::ExecutionContextHandle_t>(i);
    }
    return -1;
  }

  std::shared_ptr<ComponentEntry> m_e;
};

}  // namespace

// A false result comes from the administrator; an empty id throws instead.
bool setConfigurationSetFromPeer(ConfigAdmin& admin, const Wire::SDOPackage::ConfigurationSet& cs) {
  const std::string id = static_cast<const char*>(cs.id);
  if (id.empty()) throw Wire::SDOPackage::InvalidParameter("empty configuration set id");
  return admin.setConfigurationSetValues(id, toProperties(cs.configuration_data));
}

// Ids that begin with '_' are refused like unknown ones, so "_x" throws even when a set of that
// name exists. The function does not return false: a refusal by the administrator throws as well.
bool activateConfigurationSetForPeer(ConfigAdmin& admin, const char* id) {
  if (id == nullptr || *id == '\0' || *id == '_' || !admin.haveConfig(id))
    throw Wire::SDOPackage::InvalidParameter("no configuration set of that id can be activated");
  if (!admin.activateConfigurationSet(id))
    throw Wire::SDOPackage::InvalidParameter("the configuration set cannot be activated");
  return true;
}

// The name and the nil parent are set before the Use is tried, so a gone component still gives a
// profile with its name, but without ports or properties.
void fillComponentProfile(ComponentEntry& entry, Wire::RTC::ComponentProfile& p) {
  p.instance_name = CORBA::string_dup(entry.name.c_str());
  p.parent = Wire::RTC::RTObject::_nil();
  Liveness::Use use(entry.life);
  if (!use) return;
  const Properties& props = entry.comp->getProperties();
  p.type_name = CORBA::string_dup(props.getProperty("type_name").c_str());
  p.description = CORBA::string_dup(props.getProperty("description").c_str());
  p.version = CORBA::string_dup(props.getProperty("version").c_str());
  p.vendor = CORBA::string_dup(props.getProperty("vendor").c_str());
  p.category = CORBA::string_dup(props.getProperty("category").c_str());
  auto ports = entry.ports();
  p.port_profiles.length(static_cast<CORBA::ULong>(ports.size()));
  for (std::size_t i = 0; i < ports.size(); ++i)
    ports[i]->fillProfile(p.port_profiles[static_cast<CORBA::ULong>(i)]);
  p.properties = componentProperties(*entry.comp);
  std::string names = entry.names();
  // Must follow the assignment to p.properties above, which replaces the whole list.
  if (!names.empty()) appendString(p.properties, "naming.names", names);
}

// The name is copied because servants still answer with it after the component is gone.
ComponentEntry::ComponentEntry(Core& c, RTObject_impl& component)
    : core(c), comp(&component), name(component.getInstanceName()) {}

ComponentEntry::~ComponentEntry() = default;

// The entry must already be owned by a shared_ptr, as shared_from_this() requires, so this cannot
// be called from the constructor. `ref` has to be set before the ports are gone through, because
// portRegistered() passes it to each PortState.
void ComponentEntry::serve() {
  auto self = shared_from_this();
  oid = core.activate(new ComponentServant(self));
  CORBA::Object_var obj = core.poa->id_to_reference(oid.in());
  ref = Wire::OpenRTM::DataFlowComponent::_narrow(obj);

  for (ExecutionContextBase* ec : comp->getOwnedContexts()) {
    ContextEntry ce;
    ce.ec = ec;
    // Only an externally triggered context gets the servant with tick(). The order of this loop
    // fixes the handles that peers use.
    if (auto* trig = dynamic_cast<ExtTrigExecutionContext*>(ec)) {
      ce.oid = core.activate(new ExtTrigContextServant(self, trig));
    } else {
      ce.oid = core.activate(new ContextServant(self, ec));
    }
    CORBA::Object_var eo = core.poa->id_to_reference(ce.oid.in());
    ce.ref = Wire::RTC::ExecutionContextService::_narrow(eo);
    contexts.push_back(std::move(ce));
  }

  configOid = core.activate(new ConfigurationServant(self));
  CORBA::Object_var co = core.poa->id_to_reference(configOid.in());
  config = Wire::SDOPackage::Configuration::_narrow(co);

  // Listening starts before the existing ports are gone through, so that a port added in between
  // is not missed. If it is then seen twice, portRegistered() ignores the second time.
  comp->addPortListener(this);
  for (const std::string& portName : comp->getPortNames()) {
    if (PortBase* port = comp->getPort(portName)) portRegistered(*comp, *port);
  }
}

void ComponentEntry::unserve() {
  // No new requests (the POA answers OBJECT_NOT_EXIST), then wait for those in progress on
  // the component and its contexts. They may still register or remove ports (an
  // activation in progress): we go on listening until the ports are shut down.
  core.deactivate(oid);
  for (auto& ce : contexts) core.deactivate(ce.oid);
  core.deactivate(configOid);
  life.close();
  std::vector<std::shared_ptr<PortState>> all;
  {
    std::lock_guard<std::mutex> lock(portsMutex);
    withdrawn = true;  // a port registered from now on is not served
    // Copied so that shutdown() can run outside the lock while the shared pointers keep each state
    // alive.
    all = portStates;
  }
  // A port being removed meanwhile: its portRemoving waits for this shutdown to end.
  for (auto& p : all) p->shutdown();
  // Called without portsMutex: the notification it waits for may itself need that lock, and
  // holding it here would be a deadlock.
  comp->removePortListener(this);  // waits for a notification in progress
  std::lock_guard<std::mutex> lock(portsMutex);
  // Cleared last, so that a portRemoving() running meanwhile still finds its port and does not
  // return before the shutdown is done.
  portStates.clear();
}

void ComponentEntry::portRegistered(RTObject_impl&, PortBase& port) {
  // Under the lock throughout, so that unserve() either shuts the new port down or finds
  // it refused here.
  std::lock_guard<std::mutex> lock(portsMutex);
  if (withdrawn) return;
  for (auto& p : portStates)
    if (p->port() == &port) return;
  auto state = std::make_shared<PortState>(core, port, ref.in());
  state->activate();
  portStates.push_back(std::move(state));
}

// Takes the state out under the lock but shuts it down outside, so that ports() is not blocked
// meanwhile; `gone` keeps the state alive after the erase. unserve() may be shutting down the same
// state, so PortState::shutdown() has to cope with two calls. A port that was not served is
// ignored.
void ComponentEntry::portRemoving(RTObject_impl&, PortBase& port) {
  std::shared_ptr<PortState> gone;
  {
    std::lock_guard<std::mutex> lock(portsMutex);
    for (auto it = portStates.begin(); it != portStates.end(); ++it) {
      if ((*it)->port() == &port) {
        gone = *it;
        portStates.erase(it);
        break;
      }
    }
  }
  if (gone) gone->shutdown();
}

// Returns a copy, so that callers can go through it without the lock; the shared pointers keep a
// state alive even when portRemoving() takes it out meanwhile.
std::vector<std::shared_ptr<PortState>> ComponentEntry::ports() {
  std::lock_guard<std::mutex> lock(portsMutex);
  return portStates;
}

}  // namespace corba
}  // namespace RTC
