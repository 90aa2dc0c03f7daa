// The bridge's shared state: property trees as name/value lists, the worker thread, nil
// references and the registry of served components.
#include "BridgeInternal.h"

#include <kurvana/message.h>

namespace RTC {
namespace corba {

namespace {

// The non-empty dot-separated parts of `name` number at most `limit`.
bool fewParts(const char* name, std::size_t limit) {
  std::size_t parts = 0;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c != '.' && (c == name || c[-1] == '.') && ++parts > limit) return false;
  }
  return true;
}

}  // namespace

Properties toProperties(const Wire::SDOPackage::NVList& nv) {
  Properties p;
  for (CORBA::ULong i = 0; i < nv.length(); ++i) {
    const char* name = nv[i].name;
    const char* value = nullptr;
    // A tree node per part: a peer's name of a million parts would be walked (and freed) to a
    // depth that no stack holds.
    if (!fewParts(name, kMaxNameParts)) continue;
    if (nv[i].value >>= value) p.setProperty(name, value ? value : "");
  }
  return p;
}

Wire::SDOPackage::NVList toNVList(const Properties& p) {
  Wire::SDOPackage::NVList nv;
  for (const std::string& key : p.propertyNames()) appendString(nv, key, p.getProperty(key));
  return nv;
}

Worker::Worker() : m_thread([this] { run(); }) {}

Worker::~Worker() {
  stop();
}

void Worker::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_quit) {
      m_tasks.push_back(std::move(task));
      m_cv.notify_all();
      return;
    }
  }
  task();
}

void Worker::drain() {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_thread.get_id() == std::this_thread::get_id()) return;
  m_cv.wait(lock, [this] { return (m_tasks.empty() && !m_busy) || !m_thread.joinable(); });
}

void Worker::stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quit = true;
    m_cv.notify_all();
  }
  if (m_thread.joinable()) m_thread.join();
}

void Worker::run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_cv.wait(lock, [this] { return m_quit || !m_tasks.empty(); });
    if (m_tasks.empty()) return;  // quitting with nothing left
    std::function<void()> task = std::move(m_tasks.front());
    m_tasks.pop_front();
    m_busy = true;
    lock.unlock();
    try {
      task();
    } catch (const CORBA::Exception& e) {
      kurvana::Line() << "Network bridge: background task failed: " << e._name();
    } catch (const std::exception& e) {
      kurvana::Line() << "Network bridge: background task failed: " << e.what();
    }
    lock.lock();
    m_busy = false;
    m_cv.notify_all();
  }
}

void makeNilReferences() {
  Wire::SDOPackage::SDOSystemElement::_nil();
  Wire::SDOPackage::SDO::_nil();
  Wire::SDOPackage::SDOService::_nil();
  Wire::SDOPackage::Configuration::_nil();
  Wire::SDOPackage::Monitoring::_nil();
  Wire::SDOPackage::Organization::_nil();
  Wire::RTC::ComponentAction::_nil();
  Wire::RTC::LightweightRTObject::_nil();
  Wire::RTC::ExecutionContext::_nil();
  Wire::RTC::ExecutionContextService::_nil();
  Wire::RTC::DataFlowComponentAction::_nil();
  Wire::RTC::DataFlowComponent::_nil();
  Wire::RTC::PortService::_nil();
  Wire::RTC::RTObject::_nil();
  Wire::OpenRTM::DataFlowComponent::_nil();
  Wire::OpenRTM::ExtTrigExecutionContextService::_nil();
  Wire::OpenRTM::InPortCdr::_nil();
  Wire::OpenRTM::OutPortCdr::_nil();
}

std::shared_ptr<ComponentEntry> Core::findComponent(CORBA::Object_ptr ref) const {
  std::lock_guard<std::mutex> lock(registryMutex);
  for (const auto& c : components) {
    if (sameObject(c->ref.in(), ref)) return c;
  }
  return nullptr;
}

std::shared_ptr<ComponentEntry> Core::findComponent(const RTObject_impl* comp) const {
  std::lock_guard<std::mutex> lock(registryMutex);
  for (const auto& c : components) {
    if (c->comp == comp) return c;
  }
  return nullptr;
}

PortableServer::ObjectId* Core::activate(PortableServer::ServantBase* servant) {
  PortableServer::ObjectId_var oid = poa->activate_object(servant);
  servant->_remove_ref();  // the POA holds the servant from now on
  return oid._retn();
}

void Core::deactivate(PortableServer::ObjectId_var& oid) {
  if (oid.operator->() == nullptr) return;  // never activated
  try {
    poa->deactivate_object(oid.in());
  } catch (const CORBA::Exception&) {
    // Already gone (deactivated twice, or the POA is being destroyed): nothing to undo.
  }
}

}  // namespace corba
}  // namespace RTC
