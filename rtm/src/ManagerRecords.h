// ManagerRecords.h: the manager's records of a factory and of an instance, which its source
// files share (not installed).
#pragma once

#include <exception>
#include <string>

#include <kurvana/message.h>

#include <rtm/Manager.h>
#include <rtm/Properties.h>

namespace RTC {

struct Manager::Factory {
  Properties profile;
  std::string typeName;
  RtcNewFunc create = nullptr;
  RtcDeleteFunc destroy = nullptr;
};

// One component instance. Owns the object through the destroy function of its factory.
struct Manager::Instance {
  std::string name;
  std::string typeName;
  RTObject_impl* comp = nullptr;
  RtcDeleteFunc destroy = nullptr;

  Instance() = default;
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  ~Instance() { destroyNow(); }

  void destroyNow() noexcept {
    RTObject_impl* c = comp;
    comp = nullptr;
    if (c == nullptr) return;
    try {
      destroy(c);
    } catch (const std::exception& e) {
      kurvana::Line() << "Manager: destroying " << name << " threw an exception (" << e.what()
                      << ")";
    } catch (...) {
      kurvana::Line() << "Manager: destroying " << name << " threw an exception";
    }
  }
};

}  // namespace RTC
