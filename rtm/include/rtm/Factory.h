// Creation and destruction functions that a module hands to the manager with its profile.
#pragma once

#include <rtm/RTObject.h>

namespace RTC {

class Manager;

typedef RTObject_impl* (*RtcNewFunc)(Manager* manager);
typedef void (*RtcDeleteFunc)(RTObject_impl* rtc);

/// Create a component of class T for `manager`. If the constructor throws, the memory is
/// released and the exception passes on.
template <class T>
RTObject_impl* Create(Manager* manager) {
  return new T(manager);
}

/// Destroy a component through its virtual destructor; null is ignored.
template <class T>
void Delete(RTObject_impl* rtc) {
  delete rtc;
}

}  // namespace RTC
