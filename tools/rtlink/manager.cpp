// The manager object of a master host: mgr.
#include <algorithm>
#include <cstdlib>
#include <iostream>

#include <Manager.hh>

#include <rtm/corba/Wire.h>

#include "rtlink.h"

namespace rtlink {

namespace {

using RTC::corba::stringValue;

// A manager named by a naming-service path (/host[:port]/.../manager.mgr) or reached by its
// corbaloc address (corbaloc::host:port/manager).
Status resolveManager(Orb& orb, const std::string& where, Wire::RTM::Manager_var& mgr) {
  CORBA::Object_var obj;
  try {
    if (where.compare(0, 9, "corbaloc:") == 0) {
      obj = orb.orb()->string_to_object(where.c_str());
    } else {
      Path p;
      RTLINK_TRY(parsePath(where, false, p));
      CosNaming::NamingContext_var root;
      RTLINK_TRY(rootContext(orb, p.server, root));
      obj = root->resolve(RTC::corba::toName(p.parts));
    }
    mgr = Wire::RTM::Manager::_narrow(obj);
    if (CORBA::is_nil(mgr)) return fail("not a manager: " + where);
    return Status();
  } catch (const CosNaming::NamingContext::NotFound&) {
    return fail("no such name in the naming service");
  } catch (const CORBA::Exception& e) {
    return fail(std::string("the manager does not answer (") + e._name() + ")");
  }
}

// One property of each module profile, a line each.
void printModules(const Wire::RTM::ModuleProfileList& list, const char* key) {
  for (CORBA::ULong i = 0; i < list.length(); ++i)
    std::cout << stringValue(list[i].properties, key) << std::endl;
}

Status checked(const std::string& sub, Wire::RTC::ReturnCode_t rc) {
  if (rc != Wire::RTC::RTC_OK) return fail(sub + " failed: " + RTC::corba::codeName(rc));
  return Status();
}

Status listComponents(Wire::RTM::Manager_ptr mgr) {
  Wire::RTC::ComponentProfileList_var profiles = mgr->get_component_profiles();
  for (CORBA::ULong i = 0; i < profiles->length(); ++i)
    std::cout << static_cast<const char*>(profiles[i].instance_name) << std::endl;
  return Status();
}

// The value of `key` in the query of a create spec (TYPE?key=value&...); "" when absent.
std::string queryValue(const std::string& spec, const std::string& key) {
  const std::size_t q = spec.find('?');
  if (q == std::string::npos) return "";
  std::size_t at = q + 1;
  while (at <= spec.size()) {
    std::size_t end = spec.find('&', at);
    if (end == std::string::npos) end = spec.size();
    const std::string param = spec.substr(at, end - at);
    if (param.compare(0, key.size() + 1, key + "=") == 0) return param.substr(key.size() + 1);
    at = end + 1;
  }
  return "";
}

// Why the manager refused to create `spec`, from what it tells of its factories and
// components (the interface's answer is only a nil reference).
std::string whyNotCreated(Wire::RTM::Manager_ptr mgr, const std::string& spec) {
  const std::string type = spec.substr(0, spec.find('?'));
  if (type.empty()) return "no component type named";
  Wire::RTM::ModuleProfileList_var factories = mgr->get_factory_profiles();
  std::string known, maxInstance;
  bool found = false;
  for (CORBA::ULong i = 0; i < factories->length(); ++i) {
    const std::string id = stringValue(factories[i].properties, "implementation_id");
    known += (known.empty() ? "" : ", ") + id;
    if (id == type || stringValue(factories[i].properties, "type_name") == type) {
      found = true;
      maxInstance = stringValue(factories[i].properties, "max_instance");
    }
  }
  if (!found)
    return "no factory of type " + type + " (it has " + (known.empty() ? "none" : known) +
           "; nor is " + type + ".so in its load path)";
  Wire::RTC::ComponentProfileList_var comps = mgr->get_component_profiles();
  const std::string wanted = queryValue(spec, "instance_name");
  long ofType = 0;
  for (CORBA::ULong i = 0; i < comps->length(); ++i) {
    if (!wanted.empty() && wanted == static_cast<const char*>(comps[i].instance_name))
      return "an instance named " + wanted + " exists already";
    if (type == static_cast<const char*>(comps[i].type_name)) ++ofType;
  }
  char* end = nullptr;
  const long limit = std::strtol(maxInstance.c_str(), &end, 10);
  if (!maxInstance.empty() && *end == '\0' && limit > 0 && ofType >= limit)
    return "max_instance " + maxInstance + " of type " + type + " reached";
  return "the manager's log says why";
}

Status createComponent(Wire::RTM::Manager_ptr mgr, const Args& rest) {
  if (rest.size() != 1) return fail("mgr MANAGER create TYPE[?instance_name=NAME&key=value...]");
  Wire::RTC::RTObject_var rtc = mgr->create_component(rest[0].c_str());
  if (CORBA::is_nil(rtc))
    return fail("the manager could not create " + rest[0] + ": " + whyNotCreated(mgr, rest[0]));
  Wire::RTC::ComponentProfile_var cp = rtc->get_component_profile();
  std::cout << static_cast<const char*>(cp->instance_name) << std::endl;
  return Status();
}

// What one mgr sub-command does with the manager and the words after it.
Status runSub(Wire::RTM::Manager_ptr mgr, const std::string& sub, const Args& rest) {
  if (sub == "list") return listComponents(mgr);
  if (sub == "loadable" || sub == "loaded" || sub == "factories") {
    Wire::RTM::ModuleProfileList_var list = sub == "loadable" ? mgr->get_loadable_modules()
                                            : sub == "loaded" ? mgr->get_loaded_modules()
                                                              : mgr->get_factory_profiles();
    printModules(list.in(), sub == "loadable" ? "module_file_path"
                            : sub == "loaded" ? "file_path"
                                              : "implementation_id");
    return Status();
  }
  if (sub == "profile") {
    Wire::RTM::ManagerProfile_var p = mgr->get_profile();
    printNV(p->properties, "");
    return Status();
  }
  if (sub == "conf") {
    Wire::SDOPackage::NVList_var nv = mgr->get_configuration();
    printNV(nv.in(), "");
    return Status();
  }
  if (sub == "load") {
    if (rest.empty() || rest.size() > 2) return fail("mgr MANAGER load FILE [INITFUNC]");
    return checked(sub, mgr->load_module(rest[0].c_str(), rest.size() > 1 ? rest[1].c_str() : ""));
  }
  if (sub == "create") return createComponent(mgr, rest);
  if (sub == "delete") {
    if (rest.size() != 1) return fail("mgr MANAGER delete NAME");
    return checked(sub, mgr->delete_component(rest[0].c_str()));
  }
  if (sub == "shutdown") return checked(sub, mgr->shutdown());
  return fail("unknown mgr command " + sub);
}

}  // namespace

Status cmdMgr(Orb& orb, const Args& args) {
  if (args.empty())
    return fail("mgr needs a manager (PATH of NAME.mgr, or corbaloc::host:port/manager)");
  Wire::RTM::Manager_var mgr;
  RTLINK_TRY(resolveManager(orb, args[0], mgr));
  const std::string sub = args.size() > 1 ? args[1] : "list";
  const Args rest(args.begin() + std::min<std::size_t>(args.size(), 2), args.end());
  return runSub(mgr, sub, rest);
}

}  // namespace rtlink
