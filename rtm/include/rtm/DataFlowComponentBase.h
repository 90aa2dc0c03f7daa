// Base class of data-flow components.
#pragma once

#include <rtm/RTObject.h>

namespace RTC {

/// A data-flow RT-component: executed periodically by its execution context.
class DataFlowComponentBase : public RTObject_impl {
 public:
  explicit DataFlowComponentBase(Manager* manager) : RTObject_impl(manager) {}
  ~DataFlowComponentBase() override = default;
};

}  // namespace RTC
