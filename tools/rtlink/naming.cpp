// Paths in a naming service, the components and ports they name, and the commands that show
// them: ls and cat.
#include <iostream>
#include <utility>

#include <rtm/corba/Wire.h>

#include "rtlink.h"

namespace rtlink {

using RTC::corba::splitPath;
using RTC::corba::stringValue;
using RTC::corba::toName;

Status parsePath(const std::string& text, bool with_port, Path& p) {
  if (text.empty() || text[0] != '/') return fail("a path starts with /host[:port]: " + text);
  p = Path();
  p.parts = splitPath(text);
  if (p.parts.empty()) return fail("no name server in path " + text);
  p.server = p.parts.front();
  p.parts.erase(p.parts.begin());
  if (p.server.find(':') == std::string::npos) p.server += ":2809";
  if (with_port) {
    if (p.parts.empty()) return fail("no component in path " + text);
    std::string& last = p.parts.back();
    std::size_t colon = last.rfind(':');
    if (colon == std::string::npos) return fail("no port in " + text + " (PATH:port)");
    p.port = last.substr(colon + 1);
    last = last.substr(0, colon);
  }
  return Status();
}

Status rootContext(Orb& orb, const std::string& server, CosNaming::NamingContext_var& ctx) {
  std::string url = "corbaloc:iiop:" + server + "/NameService";
  try {
    CORBA::Object_var obj = orb.orb()->string_to_object(url.c_str());
    ctx = CosNaming::NamingContext::_narrow(obj);
    if (CORBA::is_nil(ctx)) return fail("not a naming service: " + url);
    return Status();
  } catch (const CORBA::Exception& e) {
    return fail("naming service " + url + " does not answer (" + e._name() + ")");
  }
}

Status resolveComponent(Orb& orb, const Path& p, Wire::RTC::RTObject_var& rtc) {
  CosNaming::NamingContext_var root;
  RTLINK_TRY(rootContext(orb, p.server, root));
  try {
    CORBA::Object_var obj = root->resolve(toName(p.parts));
    rtc = Wire::RTC::RTObject::_narrow(obj);
    if (CORBA::is_nil(rtc)) return fail("not an RT-component");
    return Status();
  } catch (const CosNaming::NamingContext::NotFound&) {
    return fail("no such name in the naming service");
  } catch (const CORBA::Exception& e) {
    return fail(std::string("component does not answer (") + e._name() + ")");
  }
}

Status findPort(Wire::RTC::RTObject_ptr rtc, const std::string& port,
                Wire::RTC::PortService_var& found) {
  Wire::RTC::PortServiceList_var ports = rtc->get_ports();
  for (CORBA::ULong i = 0; i < ports->length(); ++i) {
    Wire::RTC::PortProfile_var pp = ports[i]->get_port_profile();
    std::string name = static_cast<const char*>(pp->name);
    std::size_t dot = name.find('.');
    std::string shortName = dot == std::string::npos ? name : name.substr(dot + 1);
    if (shortName == port || name == port) {
      found = Wire::RTC::PortService::_duplicate(ports[i].in());
      return Status();
    }
  }
  return fail("no port " + port);
}

Status resolvePort(Orb& orb, const std::string& text, Path& path,
                   Wire::RTC::PortService_var& port) {
  RTLINK_TRY(parsePath(text, true, path));
  Wire::RTC::RTObject_var rtc;
  RTLINK_TRY(resolveComponent(orb, path, rtc));
  return findPort(rtc, path.port, port);
}

void printNV(const Wire::SDOPackage::NVList& nv, const std::string& indent) {
  for (CORBA::ULong i = 0; i < nv.length(); ++i) {
    const char* s = nullptr;
    std::cout << indent << static_cast<const char*>(nv[i].name) << ": ";
    if (nv[i].value >>= s)
      std::cout << s;
    else
      std::cout << "(not a text)";
    std::cout << std::endl;
  }
}

namespace {

const char* stateName(Wire::RTC::LifeCycleState s) {
  static constexpr std::pair<Wire::RTC::LifeCycleState, const char*> kNames[] = {
      {Wire::RTC::CREATED_STATE, "Created"},
      {Wire::RTC::INACTIVE_STATE, "Inactive"},
      {Wire::RTC::ACTIVE_STATE, "Active"},
      {Wire::RTC::ERROR_STATE, "Error"},
  };
  for (const auto& [state, name] : kNames)
    if (state == s) return name;
  return "Unknown";
}

// The -l flag and the one path of ls and cat.
struct ListRequest {
  bool detail = false;
  std::string path;
};

ListRequest parseList(const Args& args, std::string path) {
  ListRequest r;
  r.path = std::move(path);
  for (const auto& a : args) {
    if (a == "-l")
      r.detail = true;
    else
      r.path = a;
  }
  return r;
}

// "  State" of a bound component for ls -l; "*" before the entry when nobody answers.
void describeComponent(CosNaming::NamingContext_ptr ctx, const CosNaming::Name& one, bool detail,
                       std::string& entry, std::string& state) {
  try {
    CORBA::Object_var obj = ctx->resolve(one);
    Wire::RTC::RTObject_var rtc = Wire::RTC::RTObject::_narrow(obj);
    if (detail) {
      Wire::RTC::ExecutionContextList_var ecs = rtc->get_owned_contexts();
      state = ecs->length() ? std::string("  ") + stateName(ecs[0]->get_component_state(rtc))
                            : "  Created";
    }
  } catch (const CORBA::Exception&) {
    entry = "*" + entry;  // bound, but nobody answers
  }
}

void listContext(CosNaming::NamingContext_ptr ctx, const std::string& prefix, bool detail) {
  CosNaming::BindingList_var list;
  CosNaming::BindingIterator_var it;
  ctx->list(1000, list.out(), it.out());
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    const CosNaming::Binding& b = list[i];
    std::string id = static_cast<const char*>(b.binding_name[0].id);
    std::string kind = static_cast<const char*>(b.binding_name[0].kind);
    std::string entry = kind.empty() ? id : id + "." + kind;
    CosNaming::Name one;
    one.length(1);
    one[0] = b.binding_name[0];
    if (b.binding_type == CosNaming::ncontext) {
      std::cout << prefix << entry << "/" << std::endl;
      CORBA::Object_var obj = ctx->resolve(one);
      CosNaming::NamingContext_var sub = CosNaming::NamingContext::_narrow(obj);
      if (!CORBA::is_nil(sub)) listContext(sub, prefix + entry + "/", detail);
      continue;
    }
    std::string state;
    if (kind == "rtc") describeComponent(ctx, one, detail, entry, state);
    std::cout << prefix << entry << state << std::endl;
  }
  if (!CORBA::is_nil(it)) it->destroy();
}

void printContexts(Wire::RTC::RTObject_ptr rtc, bool detail) {
  Wire::RTC::ExecutionContextList_var ecs = rtc->get_owned_contexts();
  for (CORBA::ULong i = 0; i < ecs->length(); ++i) {
    Wire::RTC::ExecutionContextService_var service =
        Wire::RTC::ExecutionContextService::_narrow(ecs[i].in());
    std::cout << "  context " << rtc->get_context_handle(ecs[i].in()) << ": "
              << stateName(ecs[i]->get_component_state(rtc)) << ", "
              << (ecs[i]->is_running() ? "running" : "stopped") << ", rate " << ecs[i]->get_rate()
              << " Hz" << std::endl;
    if (detail && !CORBA::is_nil(service)) {
      Wire::RTC::ExecutionContextProfile_var ep = service->get_profile();
      printNV(ep->properties, "    ");
    }
  }
}

void printPorts(const Wire::RTC::ComponentProfile& cp, bool detail) {
  for (CORBA::ULong i = 0; i < cp.port_profiles.length(); ++i) {
    const Wire::RTC::PortProfile& pp = cp.port_profiles[i];
    std::cout << "  port " << static_cast<const char*>(pp.name) << ": "
              << stringValue(pp.properties, "port.port_type") << " "
              << stringValue(pp.properties, "dataport.data_type") << ", "
              << pp.connector_profiles.length() << " connection(s)" << std::endl;
    if (detail) printNV(pp.properties, "    ");
    for (CORBA::ULong j = 0; j < pp.connector_profiles.length(); ++j)
      std::cout << "    connector " << static_cast<const char*>(pp.connector_profiles[j].name)
                << " " << static_cast<const char*>(pp.connector_profiles[j].connector_id)
                << std::endl;
  }
}

}  // namespace

Status cmdLs(Orb& orb, const Args& args) {
  const ListRequest r = parseList(args, "/localhost");
  Path p;
  RTLINK_TRY(parsePath(r.path, false, p));
  CosNaming::NamingContext_var root;
  RTLINK_TRY(rootContext(orb, p.server, root));
  CosNaming::NamingContext_var ctx = CosNaming::NamingContext::_duplicate(root);
  if (!p.parts.empty()) {
    CORBA::Object_var obj = root->resolve(toName(p.parts));
    ctx = CosNaming::NamingContext::_narrow(obj);
    if (CORBA::is_nil(ctx)) return fail("not a naming context: " + r.path);
  }
  listContext(ctx, "", r.detail);
  return Status();
}

Status cmdCat(Orb& orb, const Args& args) {
  const ListRequest r = parseList(args, "");
  if (r.path.empty()) return fail("cat needs a PATH");
  Path p;
  RTLINK_TRY(parsePath(r.path, false, p));
  Wire::RTC::RTObject_var rtc;
  RTLINK_TRY(resolveComponent(orb, p, rtc));
  Wire::RTC::ComponentProfile_var cp = rtc->get_component_profile();
  std::cout << static_cast<const char*>(cp->instance_name) << std::endl;
  std::cout << "  type_name: " << static_cast<const char*>(cp->type_name) << std::endl;
  std::cout << "  description: " << static_cast<const char*>(cp->description) << std::endl;
  std::cout << "  version: " << static_cast<const char*>(cp->version) << std::endl;
  std::cout << "  vendor: " << static_cast<const char*>(cp->vendor) << std::endl;
  std::cout << "  category: " << static_cast<const char*>(cp->category) << std::endl;
  printContexts(rtc, r.detail);
  printPorts(cp.in(), r.detail);
  if (r.detail) {
    std::cout << "  properties:" << std::endl;
    printNV(cp->properties, "    ");
  }
  return Status();
}

}  // namespace rtlink
