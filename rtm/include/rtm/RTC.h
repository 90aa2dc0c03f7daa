// Basic codes and states of the component runtime, numbered as peers on the wire number them.
#pragma once

#include <cstdint>

namespace RTC {

/// Result of a component action or an execution-context request.
enum ReturnCode_t {
  RTC_OK = 0,
  RTC_ERROR = 1,
  BAD_PARAMETER = 2,
  UNSUPPORTED = 3,
  OUT_OF_RESOURCES = 4,
  PRECONDITION_NOT_MET = 5
};

/// Life cycle of a light-weight RT-component within one execution context.
enum LifeCycleState { CREATED_STATE = 0, INACTIVE_STATE = 1, ACTIVE_STATE = 2, ERROR_STATE = 3 };

/// What drives an execution context.
enum ExecutionKind { PERIODIC = 0, EVENT_DRIVEN = 1, OTHER = 2 };

/// Outcome of handing one sample to a data port.
enum PortStatus {
  PORT_OK = 0,
  PORT_ERROR = 1,
  BUFFER_FULL = 2,
  BUFFER_EMPTY = 3,
  BUFFER_TIMEOUT = 4,
  UNKNOWN_ERROR = 5
};

/// Handle of an execution context as seen by a component (owned contexts count from 0).
typedef long UniqueId;
typedef UniqueId ExecutionContextHandle_t;

/// Text of a return code, for messages.
const char* toString(ReturnCode_t code);
/// Text of a life cycle state ("CREATED", "INACTIVE", "ACTIVE", "ERROR").
const char* toString(LifeCycleState state);

}  // namespace RTC
