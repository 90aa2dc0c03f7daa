// Name/value lists, the worker thread and object identity for the bridge.
#include "BridgeInternal.h"

#include <iostream>

namespace RTC {
namespace corba {

// Converts between property trees and CORBA name/value lists, runs posted tasks one after another
// on a background thread, and looks up and activates the bridge's objects. Reading a list passes
// over entries whose value is not a string. A Worker guards its queue and flags with one mutex,
// and one condition variable wakes both its thread and those waiting in drain(). The registry
// lookups return shared pointers, so an entry stays alive after the registry lock is released.
Properties toProperties(const W::SDOPackage::NVList& nv) {
  Properties p;
  for (CORBA::ULong i = 0; i < nv.length(); ++i) {
    const char* value = nullptr;
    if (nv[i].value >>= value)
      p.setProperty(static_cast<const char*>(nv[i].name), value ? value : "");
  }
  return p;
}

W::SDOPackage::NVList toNVList(const Properties& p) {
  W::SDOPackage::NVList nv;
  for (const std::string& key : p.propertyNames()) appendString(nv, key, p.getProperty(key));
  return nv;
}

void appendString(W::SDOPackage::NVList& nv, const std::string& name, const std::string& value) {
  CORBA::ULong n = nv.length();
  nv.length(n + 1);
  nv[n].name = CORBA::string_dup(name.c_str());
  nv[n].value <<= value.c_str();
}

bool findString(const W::SDOPackage::NVList& nv, const std::string& name, std::string& value) {
  for (CORBA::ULong i = 0; i < nv.length(); ++i) {
    if (name != static_cast<const char*>(nv[i].name)) continue;
    const char* s = nullptr;
    // An entry of that name with another kind of value does not end the search; a later one may
    // hold a string.
    if (nv[i].value >>= s) {
      value = s ? s : "";
      return true;
    }
  }
  return false;
}

bool hasKeyPrefix(const W::SDOPackage::NVList& nv, const std::string& prefix) {
  for (CORBA::ULong i = 0; i < nv.length(); ++i) {
    if (std::string(static_cast<const char*>(nv[i].name)).compare(0, prefix.size(), prefix) == 0)
      return true;
  }
  return false;
}

Worker::Worker() : m_thread([this] { run(); }) {}

Worker::~Worker() {
  stop();
}

// Once stop() has set m_quit, the task runs at once on the calling thread and outside the lock,
// because the worker thread may no longer look at the queue.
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
  // A task that waited here for itself to finish would never return.
  if (m_thread.get_id() == std::this_thread::get_id()) return;
  m_cv.wait(lock, [this] { return (m_tasks.empty() && !m_busy) || !m_thread.joinable(); });
}

// Tasks queued before m_quit was set still run, as run() returns only once the queue is empty.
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
    // Set under the same lock as the pop, so drain() cannot see an empty queue while the task has
    // yet to run.
    m_busy = true;
    // Unlocked so that the task itself can call post().
    lock.unlock();
    try {
      task();
    } catch (const CORBA::Exception& e) {
      std::cerr << "Network bridge: background task failed: " << e._name() << std::endl;
    } catch (const std::exception& e) {
      std::cerr << "Network bridge: background task failed: " << e.what() << std::endl;
    }
    lock.lock();
    m_busy = false;
    m_cv.notify_all();
  }
}

void makeNilReferences() {
  W::SDOPackage::SDOSystemElement::_nil();
  W::SDOPackage::SDO::_nil();
  W::SDOPackage::SDOService::_nil();
  W::SDOPackage::Configuration::_nil();
  W::SDOPackage::Monitoring::_nil();
  W::SDOPackage::Organization::_nil();
  W::RTC::ComponentAction::_nil();
  W::RTC::LightweightRTObject::_nil();
  W::RTC::ExecutionContext::_nil();
  W::RTC::ExecutionContextService::_nil();
  W::RTC::DataFlowComponentAction::_nil();
  W::RTC::DataFlowComponent::_nil();
  W::RTC::PortService::_nil();
  W::RTC::RTObject::_nil();
  W::OpenRTM::DataFlowComponent::_nil();
  W::OpenRTM::ExtTrigExecutionContextService::_nil();
  W::OpenRTM::InPortCdr::_nil();
  W::OpenRTM::OutPortCdr::_nil();
}

bool sameObject(CORBA::Object_ptr a, CORBA::Object_ptr b) {
  if (CORBA::is_nil(a) || CORBA::is_nil(b)) return false;
  try {
    return a->_is_equivalent(b);
  } catch (const CORBA::Exception&) {
    return false;
  }
}

// For a remote object this is a network call, so it can take a while.
bool peerAlive(CORBA::Object_ptr obj) {
  if (CORBA::is_nil(obj)) return false;
  try {
    return !obj->_non_existent();
  } catch (const CORBA::Exception&) {
    return false;
  }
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

// Expects a servant with the one reference its creation gave it. That reference is dropped here,
// so the servant is deleted when the POA lets go of it. The caller owns the returned id.
PortableServer::ObjectId* Core::activate(PortableServer::ServantBase* servant) {
  PortableServer::ObjectId_var oid = poa->activate_object(servant);
  servant->_remove_ref();  // the POA holds the servant from now on
  return oid._retn();
}

// Does not wait for calls already in progress on the servant; ComponentEntry::unserve() closes the
// entry's Liveness for that.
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
