// A component's configuration sets: conf list, set and act.
#include <iostream>

#include <rtm/corba/Wire.h>

#include "rtlink.h"

namespace rtlink {

namespace {

// The id of the active set; "" when none is (one was written but not activated).
std::string activeSet(Wire::SDOPackage::Configuration_ptr conf) {
  try {
    Wire::SDOPackage::ConfigurationSet_var a = conf->get_active_configuration_set();
    return static_cast<const char*>(a->id);
  } catch (const Wire::SDOPackage::NotAvailable&) {
    return "";
  }
}

// A set named __NAME__ describes the parameters; shown only with -a.
bool describingSet(const std::string& id) {
  // The length test keeps the two pairs of underscores from overlapping and asks for something
  // between them: "__a__" (5 characters) matches, "____" (4) does not.
  return id.size() > 4 && id.compare(0, 2, "__") == 0 && id.compare(id.size() - 2, 2, "__") == 0;
}

Status listSets(Wire::SDOPackage::Configuration_ptr conf, const Args& args,
                const std::string& active) {
  // The arguments count from PATH, so -a is seen only after the word list is spelled out, as in
  // "PATH list -a".
  const bool all = args.size() > 2 && args[2] == "-a";
  Wire::SDOPackage::ConfigurationSetList_var sets = conf->get_configuration_sets();
  for (CORBA::ULong i = 0; i < sets->length(); ++i) {
    std::string id = static_cast<const char*>(sets[i].id);
    if (!all && describingSet(id)) continue;
    std::cout << (id == active ? "*" : "-") << id << std::endl;
    printNV(sets[i].configuration_data, "  ");
  }
  return Status();
}

Status setValue(Wire::SDOPackage::Configuration_ptr conf, const Args& args,
                const std::string& active) {
  std::string set = active;
  // This runs only when args[1] is "set", so at least two arguments exist and `rest` may be empty
  // but never out of range.
  std::vector<std::string> rest(args.begin() + 2, args.end());
  if (rest.size() >= 2 && rest[0] == "-s") {
    set = rest[1];
    rest.erase(rest.begin(), rest.begin() + 2);
  }
  // Exactly PARAM and VALUE must be left, so a value with blanks has to arrive as one argument.
  if (rest.size() != 2) return fail("conf set [-s SET] PARAM VALUE");
  if (set.empty()) return fail("No such configuration set");
  Wire::SDOPackage::ConfigurationSet cs;
  try {
    Wire::SDOPackage::ConfigurationSet_var got = conf->get_configuration_set(set.c_str());
    // A deep copy, which outlives `got` and can be changed below.
    cs = got.in();
  } catch (const CORBA::UserException&) {
    // A set the component does not know starts out empty under the requested name. System
    // exceptions, such as a lost connection, are not caught here, so they never pass for a missing
    // set.
    cs.id = CORBA::string_dup(set.c_str());
    cs.description = CORBA::string_dup("");
  }
  RTC::corba::setString(cs.configuration_data, rest[0], rest[1]);
  if (!conf->set_configuration_set_values(cs)) return fail("set_configuration_set_values refused");
  // Only a change to the active set is followed by an activation; another set is just stored. When
  // the activation is refused, the new values have already been written.
  if (set == active && !conf->activate_configuration_set(set.c_str()))
    return fail("activation refused");
  return Status();
}

Status activateSet(Wire::SDOPackage::Configuration_ptr conf, const Args& args) {
  if (args.size() != 3) return fail("conf PATH act SET");
  try {
    conf->activate_configuration_set(args[2].c_str());
  } catch (const Wire::SDOPackage::InvalidParameter&) {
    return fail("No such configuration set: " + args[2]);
  }
  return Status();
}

}  // namespace

Status cmdConf(Orb& orb, const Args& args) {
  if (args.empty()) return fail("conf needs a PATH");
  Path p;
  RTLINK_TRY(parsePath(args[0], false, p));
  Wire::RTC::RTObject_var rtc;
  RTLINK_TRY(resolveComponent(orb, p, rtc));
  Wire::SDOPackage::Configuration_var conf = rtc->get_configuration();
  const std::string sub = args.size() > 1 ? args[1] : "list";
  // Read once before the dispatch: list marks this set with "*", and set writes to it unless -s
  // names another.
  const std::string active = activeSet(conf);
  if (sub == "list") return listSets(conf, args, active);
  if (sub == "set") return setValue(conf, args, active);
  if (sub == "act") return activateSet(conf, args);
  return fail("unknown conf command " + sub);
}

}  // namespace rtlink
