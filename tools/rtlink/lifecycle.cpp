// A component's life cycle: activate, deactivate, reset and exit.
#include <functional>

#include <rtm/corba/Wire.h>

#include "rtlink.h"

namespace rtlink {

namespace {

using Transition = std::function<Wire::RTC::ReturnCode_t(Wire::RTC::RTObject_ptr)>;

// `what` done to the component at the one PATH of `args`.
Status change(Orb& orb, const std::string& what, const Args& args, const Transition& step) {
  if (args.size() != 1) return fail(what + " needs a PATH");
  Path p;
  RTLINK_TRY(parsePath(args[0], false, p));
  Wire::RTC::RTObject_var rtc;
  RTLINK_TRY(resolveComponent(orb, p, rtc));
  Wire::RTC::ReturnCode_t rc = step(rtc);
  if (rc == Wire::RTC::RTC_OK) return Status();
  return fail(what + " failed: " + RTC::corba::codeName(rc));
}

using ContextTransition = std::function<Wire::RTC::ReturnCode_t(Wire::RTC::ExecutionContext_ptr,
                                                                Wire::RTC::RTObject_ptr)>;

// `what` done by the component's first execution context.
Status changeInContext(Orb& orb, const std::string& what, const Args& args,
                       const ContextTransition& step) {
  std::string error;
  Status s = change(orb, what, args, [&](Wire::RTC::RTObject_ptr rtc) {
    Wire::RTC::ExecutionContextList_var ecs = rtc->get_owned_contexts();
    if (ecs->length() == 0) {
      error = "the component owns no execution context";
      return Wire::RTC::RTC_OK;
    }
    return step(ecs[0].in(), rtc);
  });
  return error.empty() ? s : fail(error);
}

}  // namespace

Status cmdActivate(Orb& orb, const Args& args) {
  return changeInContext(orb, "activate", args,
                         [](auto ec, auto rtc) { return ec->activate_component(rtc); });
}

Status cmdDeactivate(Orb& orb, const Args& args) {
  return changeInContext(orb, "deactivate", args,
                         [](auto ec, auto rtc) { return ec->deactivate_component(rtc); });
}

Status cmdReset(Orb& orb, const Args& args) {
  return changeInContext(orb, "reset", args,
                         [](auto ec, auto rtc) { return ec->reset_component(rtc); });
}

Status cmdExit(Orb& orb, const Args& args) {
  return change(orb, "exit", args, [](Wire::RTC::RTObject_ptr rtc) { return rtc->exit(); });
}

}  // namespace rtlink
