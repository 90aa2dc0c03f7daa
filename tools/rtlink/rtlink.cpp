// rtlink: reach RT-components through a CORBA naming service, for when the usual shell
// tools are not at hand. It speaks only the wire interfaces (our IDL), so it works with
// any peer that does, and it brings its own minimal data ports for inject and print. Those
// ports refuse a connection, as older peers do, when another port of the profile already lists
// a connector with them.
//
//   rtlink ls [-l] [/host[:port][/path]]
//   rtlink cat [-l] PATH
//   rtlink connect [-p key=value]... [-i ID] [-n NAME] PATH:port PATH:port
//   rtlink disconnect PATH:port [PATH:port | -i ID]
//   rtlink activate | deactivate | reset | exit PATH
//   rtlink conf PATH [list | set [-s SET] PARAM VALUE | act SET]
//   rtlink inject [-t TYPE] [-n COUNT] [--interval MS] [-e little|big] [--target-first]
//                 [--raw HEX] [--hold] PATH:port VALUE...
//   rtlink print [-n COUNT] [--timeout S] [-e little|big] [--target-first] PATH:port
//   rtlink mgr MANAGER [list | loadable | loaded | factories | profile | conf |
//                      load FILE [INIT] | create TYPE[?options] | delete NAME | shutdown]
//   rtlink save PATH...
//   rtlink restore FILE
//
// PATH is /host[:port]/ctx.kind/.../Name.rtc (port 2809 when omitted); MANAGER is such a path
// to a NAME.mgr binding, or corbaloc::host:port/manager.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <BasicDataType.hh>
#include <DataPort.hh>
#include <Manager.hh>
#include <OpenRTM.hh>
#include <RTC.hh>
#include <SDOPackage.hh>
#include <omniORB4/cdrStream.h>

#include <kurvana/ascii.h>
#include <kurvana/message.h>

#include <rtm/corba/ByteOrder.h>
#include <rtm/corba/Wire.h>

namespace W = ::Wire;

namespace {

using RTC::forSampleType;
using RTC::sampleTypeWithId;
using RTC::corba::ByteOrder;
using RTC::corba::codeName;
using RTC::corba::hasKey;
using RTC::corba::positionIn;
using RTC::corba::sameObject;
using RTC::corba::setString;
using RTC::corba::splitPath;
using RTC::corba::stringValue;
using RTC::corba::toName;
using RTC::corba::WireSampleTypes;

CORBA::ORB_var g_orb;
PortableServer::POA_var g_poa;

struct Failure {
  std::string what;
};

[[noreturn]] void fail(const std::string& what) {
  throw Failure{what};
}

// ---- paths and the naming service --------------------------------------------------------

struct Path {
  std::string server;  // host:port
  std::vector<std::string> parts;
  std::string port;  // after ':' in the last part, if any
};

Path parsePath(const std::string& text, bool with_port) {
  if (text.empty() || text[0] != '/') fail("a path starts with /host[:port]: " + text);
  Path p;
  p.parts = splitPath(text);
  if (p.parts.empty()) fail("no name server in path " + text);
  p.server = p.parts.front();
  p.parts.erase(p.parts.begin());
  if (p.server.find(':') == std::string::npos) p.server += ":2809";
  if (with_port) {
    if (p.parts.empty()) fail("no component in path " + text);
    std::string& last = p.parts.back();
    std::size_t colon = last.rfind(':');
    if (colon == std::string::npos) fail("no port in " + text + " (PATH:port)");
    p.port = last.substr(colon + 1);
    last = last.substr(0, colon);
  }
  return p;
}

CosNaming::NamingContext_ptr rootContext(const std::string& server) {
  std::string url = "corbaloc:iiop:" + server + "/NameService";
  try {
    CORBA::Object_var obj = g_orb->string_to_object(url.c_str());
    CosNaming::NamingContext_var ctx = CosNaming::NamingContext::_narrow(obj);
    if (CORBA::is_nil(ctx)) fail("not a naming service: " + url);
    return ctx._retn();
  } catch (const CORBA::Exception& e) {
    fail("naming service " + url + " does not answer (" + e._name() + ")");
  }
}

W::RTC::RTObject_ptr resolveComponent(const Path& p) {
  CosNaming::NamingContext_var root = rootContext(p.server);
  try {
    CORBA::Object_var obj = root->resolve(toName(p.parts));
    W::RTC::RTObject_var rtc = W::RTC::RTObject::_narrow(obj);
    if (CORBA::is_nil(rtc)) fail("not an RT-component");
    return rtc._retn();
  } catch (const CosNaming::NamingContext::NotFound&) {
    fail("no such name in the naming service");
  } catch (const CORBA::Exception& e) {
    fail(std::string("component does not answer (") + e._name() + ")");
  }
}

W::RTC::PortService_ptr findPort(W::RTC::RTObject_ptr rtc, const std::string& port) {
  W::RTC::PortServiceList_var ports = rtc->get_ports();
  for (CORBA::ULong i = 0; i < ports->length(); ++i) {
    W::RTC::PortProfile_var pp = ports[i]->get_port_profile();
    std::string name = static_cast<const char*>(pp->name);
    std::size_t dot = name.find('.');
    std::string shortName = dot == std::string::npos ? name : name.substr(dot + 1);
    if (shortName == port || name == port) return W::RTC::PortService::_duplicate(ports[i].in());
  }
  fail("no port " + port);
}

W::RTC::ExecutionContext_ptr firstContext(W::RTC::RTObject_ptr rtc) {
  W::RTC::ExecutionContextList_var ecs = rtc->get_owned_contexts();
  if (ecs->length() == 0) fail("the component owns no execution context");
  return W::RTC::ExecutionContext::_duplicate(ecs[0].in());
}

const char* stateName(W::RTC::LifeCycleState s) {
  switch (s) {
    case W::RTC::CREATED_STATE:
      return "Created";
    case W::RTC::INACTIVE_STATE:
      return "Inactive";
    case W::RTC::ACTIVE_STATE:
      return "Active";
    case W::RTC::ERROR_STATE:
      return "Error";
    default:
      return "Unknown";
  }
}

// ---- ls / cat ----------------------------------------------------------------------------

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
    if (kind == "rtc") {
      try {
        CORBA::Object_var obj = ctx->resolve(one);
        W::RTC::RTObject_var rtc = W::RTC::RTObject::_narrow(obj);
        if (detail) {
          W::RTC::ExecutionContextList_var ecs = rtc->get_owned_contexts();
          state = ecs->length() ? std::string("  ") + stateName(ecs[0]->get_component_state(rtc))
                                : "  Created";
        }
      } catch (const CORBA::Exception&) {
        entry = "*" + entry;  // bound, but nobody answers
      }
    }
    std::cout << prefix << entry << state << std::endl;
  }
  if (!CORBA::is_nil(it)) it->destroy();
}

int cmdLs(std::vector<std::string> args) {
  bool detail = false;
  std::string path = "/localhost";
  for (const auto& a : args) {
    if (a == "-l")
      detail = true;
    else
      path = a;
  }
  Path p = parsePath(path, false);
  CosNaming::NamingContext_var root = rootContext(p.server);
  CosNaming::NamingContext_var ctx = CosNaming::NamingContext::_duplicate(root);
  if (!p.parts.empty()) {
    CORBA::Object_var obj = root->resolve(toName(p.parts));
    ctx = CosNaming::NamingContext::_narrow(obj);
    if (CORBA::is_nil(ctx)) fail("not a naming context: " + path);
  }
  listContext(ctx, "", detail);
  return 0;
}

void printNV(const W::SDOPackage::NVList& nv, const std::string& indent) {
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

int cmdCat(std::vector<std::string> args) {
  bool detail = false;
  std::string path;
  for (const auto& a : args) {
    if (a == "-l")
      detail = true;
    else
      path = a;
  }
  if (path.empty()) fail("cat needs a PATH");
  W::RTC::RTObject_var rtc = resolveComponent(parsePath(path, false));
  W::RTC::ComponentProfile_var cp = rtc->get_component_profile();
  std::cout << static_cast<const char*>(cp->instance_name) << std::endl;
  std::cout << "  type_name: " << static_cast<const char*>(cp->type_name) << std::endl;
  std::cout << "  description: " << static_cast<const char*>(cp->description) << std::endl;
  std::cout << "  version: " << static_cast<const char*>(cp->version) << std::endl;
  std::cout << "  vendor: " << static_cast<const char*>(cp->vendor) << std::endl;
  std::cout << "  category: " << static_cast<const char*>(cp->category) << std::endl;
  W::RTC::ExecutionContextList_var ecs = rtc->get_owned_contexts();
  for (CORBA::ULong i = 0; i < ecs->length(); ++i) {
    W::RTC::ExecutionContextService_var ecs_ =
        W::RTC::ExecutionContextService::_narrow(ecs[i].in());
    std::cout << "  context " << rtc->get_context_handle(ecs[i].in()) << ": "
              << stateName(ecs[i]->get_component_state(rtc)) << ", "
              << (ecs[i]->is_running() ? "running" : "stopped") << ", rate " << ecs[i]->get_rate()
              << " Hz" << std::endl;
    if (detail && !CORBA::is_nil(ecs_)) {
      W::RTC::ExecutionContextProfile_var ep = ecs_->get_profile();
      printNV(ep->properties, "    ");
    }
  }
  for (CORBA::ULong i = 0; i < cp->port_profiles.length(); ++i) {
    const W::RTC::PortProfile& pp = cp->port_profiles[i];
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
  if (detail) {
    std::cout << "  properties:" << std::endl;
    printNV(cp->properties, "    ");
  }
  return 0;
}

// ---- connect / disconnect / state --------------------------------------------------------

// What a connect command line asks for.
struct ConnectRequest {
  std::vector<std::string> paths;
  std::string id, name;
  W::SDOPackage::NVList props;
};

ConnectRequest parseConnect(const std::vector<std::string>& args) {
  ConnectRequest r;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "-p" || args[i] == "-i" || args[i] == "-n") && i + 1 < args.size()) {
      const std::string& v = args[++i];
      if (args[i - 1] == "-i") {
        r.id = v;
      } else if (args[i - 1] == "-n") {
        r.name = v;
      } else {
        std::size_t eq = v.find('=');
        if (eq == std::string::npos) fail("-p takes key=value");
        setString(r.props, v.substr(0, eq), v.substr(eq + 1));
      }
    } else {
      r.paths.push_back(args[i]);
    }
  }
  if (r.paths.size() != 2) fail("connect needs two PATH:port");
  return r;
}

// True when the request names a connector id that its first port lists already.
bool alreadyConnected(const std::vector<std::string>& args) {
  ConnectRequest r = parseConnect(args);
  if (r.id.empty()) return false;
  Path a = parsePath(r.paths[0], true);
  W::RTC::RTObject_var ra = resolveComponent(a);
  W::RTC::PortService_var pa = findPort(ra, a.port);
  W::RTC::ConnectorProfileList_var cps = pa->get_connector_profiles();
  for (CORBA::ULong i = 0; i < cps->length(); ++i)
    if (r.id == static_cast<const char*>(cps[i].connector_id)) return true;
  return false;
}

int cmdConnect(std::vector<std::string> args) {
  ConnectRequest r = parseConnect(args);
  const std::string& id = r.id;
  const std::string& name = r.name;
  W::SDOPackage::NVList& props = r.props;
  Path a = parsePath(r.paths[0], true), b = parsePath(r.paths[1], true);
  W::RTC::RTObject_var ra = resolveComponent(a), rb = resolveComponent(b);
  W::RTC::PortService_var pa = findPort(ra, a.port), pb = findPort(rb, b.port);
  W::RTC::PortProfile_var ppa = pa->get_port_profile();
  if (!hasKey(props, "dataport.dataflow_type")) setString(props, "dataport.dataflow_type", "push");
  if (!hasKey(props, "dataport.interface_type"))
    setString(props, "dataport.interface_type", "corba_cdr");
  if (!hasKey(props, "dataport.subscription_type"))
    setString(props, "dataport.subscription_type", "flush");
  if (!hasKey(props, "dataport.data_type"))
    setString(props, "dataport.data_type", stringValue(ppa->properties, "dataport.data_type"));
  W::RTC::ConnectorProfile cp;
  cp.name = CORBA::string_dup(name.empty() ? (a.port + "_" + b.port).c_str() : name.c_str());
  cp.connector_id = CORBA::string_dup(id.c_str());
  cp.ports.length(2);
  cp.ports[0] = W::RTC::PortService::_duplicate(pa);
  cp.ports[1] = W::RTC::PortService::_duplicate(pb);
  cp.properties = props;
  W::RTC::ReturnCode_t rc = pa->connect(cp);
  if (rc != W::RTC::RTC_OK) fail(std::string("connect failed: ") + codeName(rc));
  std::cout << static_cast<const char*>(cp.connector_id) << std::endl;
  return 0;
}

int cmdDisconnect(std::vector<std::string> args) {
  std::vector<std::string> paths;
  std::string id;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-i" && i + 1 < args.size())
      id = args[++i];
    else
      paths.push_back(args[i]);
  }
  if (paths.empty() || paths.size() > 2) fail("disconnect needs PATH:port [PATH:port | -i ID]");
  Path a = parsePath(paths[0], true);
  W::RTC::RTObject_var ra = resolveComponent(a);
  W::RTC::PortService_var pa = findPort(ra, a.port);
  std::vector<std::string> ids;
  if (!id.empty()) {
    ids.push_back(id);
  } else {
    W::RTC::PortService_var pb;
    if (paths.size() == 2) {
      Path b = parsePath(paths[1], true);
      W::RTC::RTObject_var rb = resolveComponent(b);
      pb = findPort(rb, b.port);
    }
    W::RTC::ConnectorProfileList_var cps = pa->get_connector_profiles();
    for (CORBA::ULong i = 0; i < cps->length(); ++i) {
      bool match = CORBA::is_nil(pb);
      for (CORBA::ULong j = 0; j < cps[i].ports.length() && !match; ++j)
        match = cps[i].ports[j]->_is_equivalent(pb);
      if (match) ids.push_back(static_cast<const char*>(cps[i].connector_id));
    }
  }
  if (ids.empty()) fail("no such connection");
  for (const auto& i : ids) {
    W::RTC::ReturnCode_t rc = pa->disconnect(i.c_str());
    if (rc != W::RTC::RTC_OK) fail(std::string("disconnect failed: ") + codeName(rc));
  }
  return 0;
}

int cmdState(const std::string& what, std::vector<std::string> args) {
  if (args.size() != 1) fail(what + " needs a PATH");
  W::RTC::RTObject_var rtc = resolveComponent(parsePath(args[0], false));
  W::RTC::ReturnCode_t rc;
  if (what == "exit") {
    rc = rtc->exit();
  } else {
    W::RTC::ExecutionContext_var ec = firstContext(rtc);
    if (what == "activate")
      rc = ec->activate_component(rtc);
    else if (what == "deactivate")
      rc = ec->deactivate_component(rtc);
    else
      rc = ec->reset_component(rtc);
  }
  if (rc != W::RTC::RTC_OK) fail(what + " failed: " + codeName(rc));
  return 0;
}

// ---- configuration -----------------------------------------------------------------------

int cmdConf(std::vector<std::string> args) {
  if (args.empty()) fail("conf needs a PATH");
  W::RTC::RTObject_var rtc = resolveComponent(parsePath(args[0], false));
  W::SDOPackage::Configuration_var conf = rtc->get_configuration();
  std::string sub = args.size() > 1 ? args[1] : "list";
  std::string active;
  try {
    W::SDOPackage::ConfigurationSet_var a = conf->get_active_configuration_set();
    active = static_cast<const char*>(a->id);
  } catch (const W::SDOPackage::NotAvailable&) {
    // No set is active (one was written but not activated).
  }
  if (sub == "list") {
    bool all = args.size() > 2 && args[2] == "-a";
    W::SDOPackage::ConfigurationSetList_var sets = conf->get_configuration_sets();
    for (CORBA::ULong i = 0; i < sets->length(); ++i) {
      std::string id = static_cast<const char*>(sets[i].id);
      if (!all && id.size() > 4 && id.compare(0, 2, "__") == 0 &&
          id.compare(id.size() - 2, 2, "__") == 0)
        continue;
      std::cout << (id == active ? "*" : "-") << id << std::endl;
      printNV(sets[i].configuration_data, "  ");
    }
    return 0;
  }
  if (sub == "set") {
    std::string set = active;
    std::vector<std::string> rest(args.begin() + 2, args.end());
    if (rest.size() >= 2 && rest[0] == "-s") {
      set = rest[1];
      rest.erase(rest.begin(), rest.begin() + 2);
    }
    if (rest.size() != 2) fail("conf set [-s SET] PARAM VALUE");
    if (set.empty()) fail("No such configuration set");
    W::SDOPackage::ConfigurationSet cs;
    try {
      W::SDOPackage::ConfigurationSet_var got = conf->get_configuration_set(set.c_str());
      cs = got.in();
    } catch (const CORBA::UserException&) {
      cs.id = CORBA::string_dup(set.c_str());
      cs.description = CORBA::string_dup("");
    }
    setString(cs.configuration_data, rest[0], rest[1]);
    if (!conf->set_configuration_set_values(cs)) fail("set_configuration_set_values refused");
    if (set == active && !conf->activate_configuration_set(set.c_str())) fail("activation refused");
    return 0;
  }
  if (sub == "act") {
    if (args.size() != 3) fail("conf PATH act SET");
    try {
      conf->activate_configuration_set(args[2].c_str());
    } catch (const W::SDOPackage::InvalidParameter&) {
      fail("No such configuration set: " + args[2]);
    }
    return 0;
  }
  fail("unknown conf command " + sub);
}

// ---- the manager object of a master host --------------------------------------------------

// A manager named by a naming-service path (/host[:port]/.../manager.mgr) or reached by its
// corbaloc address (corbaloc::host:port/manager).
W::RTM::Manager_ptr resolveManager(const std::string& where) {
  CORBA::Object_var obj;
  try {
    if (where.compare(0, 9, "corbaloc:") == 0) {
      obj = g_orb->string_to_object(where.c_str());
    } else {
      Path p = parsePath(where, false);
      CosNaming::NamingContext_var root = rootContext(p.server);
      obj = root->resolve(toName(p.parts));
    }
    W::RTM::Manager_var mgr = W::RTM::Manager::_narrow(obj);
    if (CORBA::is_nil(mgr)) fail("not a manager: " + where);
    return mgr._retn();
  } catch (const CosNaming::NamingContext::NotFound&) {
    fail("no such name in the naming service");
  } catch (const CORBA::Exception& e) {
    fail(std::string("the manager does not answer (") + e._name() + ")");
  }
}

// One property of each module profile, a line each.
void printModules(const W::RTM::ModuleProfileList& list, const char* key) {
  for (CORBA::ULong i = 0; i < list.length(); ++i)
    std::cout << stringValue(list[i].properties, key) << std::endl;
}

int cmdMgr(std::vector<std::string> args) {
  if (args.empty()) fail("mgr needs a manager (PATH of NAME.mgr, or corbaloc::host:port/manager)");
  W::RTM::Manager_var mgr = resolveManager(args[0]);
  const std::string sub = args.size() > 1 ? args[1] : "list";
  std::vector<std::string> rest(args.begin() + std::min<std::size_t>(args.size(), 2), args.end());
  auto check = [&](W::RTC::ReturnCode_t rc) {
    if (rc != W::RTC::RTC_OK) fail(sub + " failed: " + codeName(rc));
    return 0;
  };
  if (sub == "list") {
    W::RTC::ComponentProfileList_var profiles = mgr->get_component_profiles();
    for (CORBA::ULong i = 0; i < profiles->length(); ++i)
      std::cout << static_cast<const char*>(profiles[i].instance_name) << std::endl;
    return 0;
  }
  if (sub == "loadable") {
    W::RTM::ModuleProfileList_var list = mgr->get_loadable_modules();
    printModules(list.in(), "module_file_path");
    return 0;
  }
  if (sub == "loaded") {
    W::RTM::ModuleProfileList_var list = mgr->get_loaded_modules();
    printModules(list.in(), "file_path");
    return 0;
  }
  if (sub == "factories") {
    W::RTM::ModuleProfileList_var list = mgr->get_factory_profiles();
    printModules(list.in(), "implementation_id");
    return 0;
  }
  if (sub == "profile" || sub == "conf") {
    if (sub == "profile") {
      W::RTM::ManagerProfile_var p = mgr->get_profile();
      printNV(p->properties, "");
    } else {
      W::SDOPackage::NVList_var nv = mgr->get_configuration();
      printNV(nv.in(), "");
    }
    return 0;
  }
  if (sub == "load") {
    if (rest.empty() || rest.size() > 2) fail("mgr MANAGER load FILE [INITFUNC]");
    return check(mgr->load_module(rest[0].c_str(), rest.size() > 1 ? rest[1].c_str() : ""));
  }
  if (sub == "create") {
    if (rest.size() != 1) fail("mgr MANAGER create TYPE[?instance_name=NAME&key=value...]");
    W::RTC::RTObject_var rtc = mgr->create_component(rest[0].c_str());
    if (CORBA::is_nil(rtc)) fail("the manager could not create " + rest[0]);
    W::RTC::ComponentProfile_var cp = rtc->get_component_profile();
    std::cout << static_cast<const char*>(cp->instance_name) << std::endl;
    return 0;
  }
  if (sub == "delete") {
    if (rest.size() != 1) fail("mgr MANAGER delete NAME");
    return check(mgr->delete_component(rest[0].c_str()));
  }
  if (sub == "shutdown") return check(mgr->shutdown());
  fail("unknown mgr command " + sub);
}

// ---- saving and restoring a system -------------------------------------------------------

// `text` as one word that restore reads back (and a POSIX shell too): as it is when it holds
// nothing special, else in single quotes, a quote inside written '\''.
std::string quoteWord(const std::string& text) {
  if (!text.empty() && text.find_first_of(" \t\n'\"\\#$`;&|<>()*?[]{}~") == std::string::npos)
    return text;
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The words of one saved line: blanks separate them; single quotes keep what they enclose as
// it is, and a backslash outside them keeps the next character.
std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\'') {
      const std::size_t close = line.find('\'', i + 1);
      if (close == std::string::npos) fail("a quote is not closed");
      word += line.substr(i + 1, close - i - 1);
      i = close;
      inWord = true;
    } else if (c == '\\') {
      if (i + 1 == line.size()) fail("a backslash ends the line");
      word += line[++i];
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

// A port's name without its owner's instance name ("Kurvana0.DoubleSeqData0": DoubleSeqData0).
std::string shortPortName(W::RTC::PortService_ptr port) {
  W::RTC::PortProfile_var pp = port->get_port_profile();
  std::string name = static_cast<const char*>(pp->name);
  const std::size_t dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// Connector properties worth asking for again: what was requested and agreed, without the
// object references of this one connection.
bool savedProperty(const std::string& key) {
  return key.compare(0, 9, "dataport.") == 0 && key.compare(0, 19, "dataport.corba_cdr.") != 0;
}

// Prints, as rtlink command lines, the configuration sets of the components at `args` and the
// connections among their ports: what restore needs to rebuild the system.
int cmdSave(std::vector<std::string> args) {
  if (args.empty()) fail("save needs one PATH or more");
  struct Saved {
    std::string path;
    W::RTC::RTObject_var rtc;
    std::vector<std::pair<W::RTC::PortService_var, std::string>> ports;  // reference, PATH:port
  };
  std::vector<Saved> comps;
  for (const std::string& path : args) {
    Saved c;
    c.path = path;
    c.rtc = resolveComponent(parsePath(path, false));
    W::RTC::PortServiceList_var ports = c.rtc->get_ports();
    for (CORBA::ULong i = 0; i < ports->length(); ++i)
      c.ports.emplace_back(W::RTC::PortService::_duplicate(ports[i].in()),
                           path + ":" + shortPortName(ports[i].in()));
    comps.push_back(std::move(c));
  }
  auto pathOf = [&](CORBA::Object_ptr port) -> std::string {
    for (const Saved& c : comps)
      for (const auto& p : c.ports)
        if (sameObject(p.first.in(), port)) return p.second;
    return "";
  };

  std::cout << "# rtlink system of " << comps.size()
            << " component(s); rebuild it with: rtlink restore FILE" << std::endl;
  for (const Saved& c : comps) {
    W::SDOPackage::Configuration_var conf = c.rtc->get_configuration();
    W::SDOPackage::ConfigurationSetList_var sets = conf->get_configuration_sets();
    for (CORBA::ULong i = 0; i < sets->length(); ++i) {
      const std::string id = static_cast<const char*>(sets[i].id);
      if (id.compare(0, 1, "_") == 0) continue;  // hidden sets describe; they are not set
      const W::SDOPackage::NVList& data = sets[i].configuration_data;
      for (CORBA::ULong j = 0; j < data.length(); ++j) {
        const char* value = nullptr;
        if (!(data[j].value >>= value)) continue;
        std::cout << "conf " << quoteWord(c.path) << " set -s " << quoteWord(id) << " "
                  << quoteWord(static_cast<const char*>(data[j].name)) << " "
                  << quoteWord(value ? value : "") << std::endl;
      }
    }
    try {
      W::SDOPackage::ConfigurationSet_var active = conf->get_active_configuration_set();
      std::cout << "conf " << quoteWord(c.path) << " act "
                << quoteWord(static_cast<const char*>(active->id)) << std::endl;
    } catch (const W::SDOPackage::NotAvailable&) {
      // No set is active: none is activated on restore either.
    }
  }
  std::vector<std::string> seen;
  for (const Saved& c : comps) {
    for (const auto& port : c.ports) {
      W::RTC::ConnectorProfileList_var cps = port.first->get_connector_profiles();
      for (CORBA::ULong i = 0; i < cps->length(); ++i) {
        const W::RTC::ConnectorProfile& cp = cps[i];
        const std::string id = static_cast<const char*>(cp.connector_id);
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
        seen.push_back(id);
        std::string ends;
        bool outside = false;
        for (CORBA::ULong k = 0; k < cp.ports.length(); ++k) {
          const std::string end = pathOf(cp.ports[k].in());
          outside = outside || end.empty();
          ends += " " + quoteWord(end);
        }
        if (outside || cp.ports.length() != 2) {
          std::cout << "# connector " << static_cast<const char*>(cp.name) << " (" << id
                    << ") left out: not between two ports of the components saved" << std::endl;
          continue;
        }
        std::cout << "connect -i " << quoteWord(id) << " -n "
                  << quoteWord(static_cast<const char*>(cp.name));
        for (CORBA::ULong k = 0; k < cp.properties.length(); ++k) {
          const std::string key = static_cast<const char*>(cp.properties[k].name);
          const char* value = nullptr;
          if (!savedProperty(key) || !(cp.properties[k].value >>= value)) continue;
          std::cout << " -p " << quoteWord(key + "=" + (value ? value : ""));
        }
        std::cout << ends << std::endl;
      }
    }
  }
  return 0;
}

// Runs the conf and connect lines that save printed. A connection whose id the first port
// lists already is left as it is, so restoring twice changes nothing. A line that fails is
// reported (one line, with its number) and the rest go on; 1 when any failed.
int cmdRestore(std::vector<std::string> args) {
  if (args.size() != 1) fail("restore needs one FILE (- for the standard input)");
  std::ifstream file;
  if (args[0] != "-") {
    file.open(args[0]);
    if (!file) fail("cannot read " + args[0]);
  }
  std::istream& in = args[0] == "-" ? std::cin : file;
  int failures = 0;
  unsigned long number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    try {
      std::vector<std::string> words = splitWords(line);
      if (words.empty() || words[0].compare(0, 1, "#") == 0) continue;
      const std::string what = words[0];
      words.erase(words.begin());
      if (what == "conf") {
        cmdConf(words);
      } else if (what == "connect") {
        if (!alreadyConnected(words)) cmdConnect(words);
      } else {
        fail("only conf and connect lines are restored, not " + what);
      }
    } catch (const Failure& f) {
      kurvana::Line() << "rtlink restore: line " << number << ": " << f.what;
      ++failures;
    } catch (const CORBA::Exception& e) {
      kurvana::Line() << "rtlink restore: line " << number << ": " << e._name();
      ++failures;
    }
  }
  return failures ? 1 : 0;
}

// ---- our own data ports (inject, print) --------------------------------------------------

// What follows "NAME sec.nsec:" on a printed line: each number after a blank, or the text.
template <class Wt>
void printData(std::ostream& out, const Wt& v) {
  for (CORBA::ULong i = 0; i < v.data.length(); ++i) out << " " << v.data[i];
}

void printData(std::ostream& out, const W::RTC::TimedString& v) {
  out << " " << static_cast<const char*>(v.data);
}

std::vector<CORBA::Octet> fromHex(const std::string& text) {
  std::vector<CORBA::Octet> out;
  std::string digits;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  if (digits.size() % 2) fail("--raw needs an even number of hex digits");
  for (std::size_t i = 0; i < digits.size(); i += 2)
    out.push_back(static_cast<CORBA::Octet>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// A data port of this tool: serves PortService for the handshake, and as an in port an
// InPortCdr that prints what arrives.
class ToolPort : public POA_Wire::RTC::PortService {
 public:
  ToolPort(bool is_in, std::string data_type) : m_in(is_in), m_type(std::move(data_type)) {}

  void setSelf(W::RTC::PortService_ptr self) { m_self = W::RTC::PortService::_duplicate(self); }
  void setInlet(W::OpenRTM::InPortCdr_ptr inlet) {
    m_inlet = W::OpenRTM::InPortCdr::_duplicate(inlet);
  }

  W::RTC::PortProfile* get_port_profile() override {
    auto* pp = new W::RTC::PortProfile;
    pp->name = CORBA::string_dup(m_in ? "rtlink.in" : "rtlink.out");
    pp->port_ref = W::RTC::PortService::_duplicate(m_self);
    setString(pp->properties, "port.port_type", m_in ? "DataInPort" : "DataOutPort");
    setString(pp->properties, "dataport.data_type", m_type);
    setString(pp->properties, "dataport.dataflow_type", "push");
    setString(pp->properties, "dataport.interface_type", "corba_cdr");
    setString(pp->properties, "dataport.subscription_type", m_in ? "Any" : "flush");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_connected) {
      pp->connector_profiles.length(1);
      pp->connector_profiles[0] = m_cp;
    }
    return pp;
  }
  W::RTC::ConnectorProfileList* get_connector_profiles() override {
    auto* l = new W::RTC::ConnectorProfileList;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_connected) {
      l->length(1);
      (*l)[0] = m_cp;
    }
    return l;
  }
  W::RTC::ConnectorProfile* get_connector_profile(const char*) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return new W::RTC::ConnectorProfile(m_cp);
  }
  W::RTC::ReturnCode_t connect(W::RTC::ConnectorProfile& cp) override {
    if (std::strlen(cp.connector_id) == 0) cp.connector_id = CORBA::string_dup("rtlink-connection");
    if (!hasKey(cp.properties, "dataport.serializer.cdr.endian"))
      setString(cp.properties, "dataport.serializer.cdr.endian", "little,big");
    return cp.ports[0]->notify_connect(cp);
  }
  W::RTC::ReturnCode_t disconnect(const char* id) override {
    W::RTC::PortServiceList ports;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_connected || std::strcmp(id, m_cp.connector_id) != 0) return W::RTC::BAD_PARAMETER;
      ports = m_cp.ports;
    }
    W::RTC::ReturnCode_t rc = W::RTC::RTC_OK;
    try {
      rc = ports[0]->notify_disconnect(id);
    } catch (const CORBA::Exception&) {
      rc = W::RTC::RTC_ERROR;
    }
    drop();
    return rc;
  }
  W::RTC::ReturnCode_t disconnect_all() override {
    std::string id;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_connected) return W::RTC::RTC_OK;
      id = static_cast<const char*>(m_cp.connector_id);
    }
    return disconnect(id.c_str());
  }
  W::RTC::ReturnCode_t notify_connect(W::RTC::ConnectorProfile& cp) override {
    if (!kurvana::equalsIgnoreCase(stringValue(cp.properties, "dataport.allow_dup_connection"),
                                   "yes") &&
        listedByAnotherPort(cp.ports))
      return W::RTC::PRECONDITION_NOT_MET;
    if (m_in) {
      CORBA::String_var ior = g_orb->object_to_string(m_inlet);
      setString(cp.properties, "dataport.corba_cdr.inport_ior", ior.in());
    }
    const CORBA::ULong next = nextInChain(cp.ports);
    W::RTC::ReturnCode_t rc = W::RTC::RTC_OK;
    if (next < cp.ports.length()) rc = cp.ports[next]->notify_connect(cp);
    if (rc != W::RTC::RTC_OK) return rc;
    // Big endian only when asked for: any other answer, or none, is taken as little.
    ByteOrder order = ByteOrder::Little;
    const bool known = RTC::corba::byteOrderFromProperty(
        true, stringValue(cp.properties, "dataport.serializer.cdr.endian"), order);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_little = !(known && order == ByteOrder::Big);
    if (!m_in) {
      std::string ior = stringValue(cp.properties, "dataport.corba_cdr.inport_ior");
      if (ior.empty()) return W::RTC::BAD_PARAMETER;
      CORBA::Object_var obj = g_orb->string_to_object(ior.c_str());
      m_peer = W::OpenRTM::InPortCdr::_narrow(obj);
      if (CORBA::is_nil(m_peer)) return W::RTC::BAD_PARAMETER;
    }
    m_cp = cp;
    m_connected = true;
    return W::RTC::RTC_OK;
  }
  W::RTC::ReturnCode_t notify_disconnect(const char* id) override {
    W::RTC::PortServiceList ports;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_connected || std::strcmp(id, m_cp.connector_id) != 0) return W::RTC::BAD_PARAMETER;
      ports = m_cp.ports;
    }
    const CORBA::ULong next = nextInChain(ports);
    W::RTC::ReturnCode_t rc = W::RTC::RTC_OK;
    if (next < ports.length()) {
      try {
        rc = ports[next]->notify_disconnect(id);
      } catch (const CORBA::Exception&) {
        rc = W::RTC::RTC_ERROR;
      }
    }
    drop();
    return rc;
  }

  void drop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connected = false;
    m_peer = W::OpenRTM::InPortCdr::_nil();
  }
  bool connected() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connected;
  }
  bool little() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_little;
  }
  std::string connectorId() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<const char*>(m_cp.connector_id);
  }
  W::OpenRTM::InPortCdr_ptr peer() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return W::OpenRTM::InPortCdr::_duplicate(m_peer);
  }

 private:
  // The port after ours in a profile's chain (none: `ports.length()`). Entries of our own
  // right after it are passed over, so that a list naming us twice never makes us call
  // ourselves.
  CORBA::ULong nextInChain(const W::RTC::PortServiceList& ports) const {
    CORBA::ULong next = positionIn(ports, m_self.in());
    if (next < ports.length()) ++next;
    while (next < ports.length() && sameObject(m_self.in(), ports[next].in())) ++next;
    return next;
  }

  // The duplicate check of older peers: another port of the profile already lists a
  // connector naming this port. A port that lists a connector while its chain is still
  // running (before it knows whether the connection is made) is refused here.
  bool listedByAnotherPort(const W::RTC::PortServiceList& ports) const {
    for (CORBA::ULong i = 0; i < ports.length(); ++i) {
      if (sameObject(m_self.in(), ports[i].in())) continue;
      W::RTC::ConnectorProfileList_var listed = ports[i]->get_connector_profiles();
      for (CORBA::ULong j = 0; j < listed->length(); ++j) {
        if (positionIn(listed[j].ports, m_self.in()) < listed[j].ports.length()) {
          kurvana::Line() << "rtlink: refused the connection: a port already lists connector "
                          << static_cast<const char*>(listed[j].connector_id) << " with this port";
          return true;
        }
      }
    }
    return false;
  }

  bool m_in;
  std::string m_type;
  W::RTC::PortService_var m_self;
  W::OpenRTM::InPortCdr_var m_inlet;
  std::mutex m_mutex;
  bool m_connected = false;
  bool m_little = true;
  W::RTC::ConnectorProfile m_cp;
  W::OpenRTM::InPortCdr_var m_peer;
};

// Prints each arriving sample as one line; decoded with omniORB's own streams.
class PrintInlet : public POA_Wire::OpenRTM::InPortCdr {
 public:
  PrintInlet(std::string type, ToolPort& port) : m_type(std::move(type)), m_port(port) {}

  W::OpenRTM::PortStatus put(const W::OpenRTM::CdrData& data) override {
    cdrMemoryStream s(const_cast<CORBA::Octet*>(data.get_buffer()), data.length());
    s.setByteSwapFlag(m_port.little());
    std::ostringstream line;
    try {
      if (!print(s, line)) return W::OpenRTM::UNKNOWN_ERROR;
    } catch (const CORBA::Exception&) {
      std::lock_guard<std::mutex> lock(m_mutex);
      std::cout << "malformed sample" << std::endl;
      return W::OpenRTM::PORT_ERROR;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    std::cout << line.str() << std::endl;
    ++m_count;
    m_cv.notify_all();
    return W::OpenRTM::PORT_OK;
  }

  bool waitFor(unsigned long count, double timeout_s) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::duration<double>(timeout_s),
                         [&] { return m_count >= count; });
  }

 private:
  bool print(cdrStream& s, std::ostream& out) {
    return forSampleType<WireSampleTypes>(sampleTypeWithId(m_type), [&](auto sample) {
      typename decltype(sample)::type v;
      v <<= s;
      out << sample.info.name << " " << v.tm.sec << "." << v.tm.nsec << ":";
      printData(out, v);
    });
  }

  std::string m_type;
  ToolPort& m_port;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  unsigned long m_count = 0;
};

// Sample number k of a sequence type: the values shifted by k, so that samples differ.
template <class Wt>
void fillData(Wt& v, const std::vector<std::string>& values, unsigned long k) {
  using E = std::remove_reference_t<decltype(v.data[0])>;
  v.data.length(static_cast<CORBA::ULong>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i)
    v.data[static_cast<CORBA::ULong>(i)] =
        static_cast<E>(std::stod(values[i]) + static_cast<double>(k));
}

// A text sample: the values joined with blanks, the same every time.
void fillData(W::RTC::TimedString& v, const std::vector<std::string>& values, unsigned long) {
  std::string text;
  for (const auto& w : values) text += (text.empty() ? "" : " ") + w;
  v.data = CORBA::string_dup(text.c_str());
}

// The bytes of sample number k (values shifted by k, so that samples differ).
std::vector<CORBA::Octet> encodeSample(const std::string& type,
                                       const std::vector<std::string>& values, unsigned long k,
                                       bool little) {
  cdrMemoryStream s;
  s.setByteSwapFlag(little);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  W::RTC::Time tm;
  tm.sec = static_cast<CORBA::ULong>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  tm.nsec = static_cast<CORBA::ULong>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1000000000);
  const bool known = forSampleType<WireSampleTypes>(sampleTypeWithId(type), [&](auto sample) {
    typename decltype(sample)::type v;
    v.tm = tm;
    fillData(v, values, k);
    v >>= s;
  });
  if (!known) fail("cannot encode data type " + type);
  const auto* p = static_cast<const CORBA::Octet*>(s.bufPtr());
  return std::vector<CORBA::Octet>(p, p + s.bufSize());
}

struct DataOptions {
  std::string path;
  std::string type;
  std::vector<std::string> values;
  unsigned long count = 1;
  unsigned interval_ms = 0;
  std::string endian;  // requested in the connector profile
  bool targetFirst = false;
  std::string raw;
  bool hold = false;
  double timeout = 10.0;
};

DataOptions parseDataOptions(const std::vector<std::string>& args) {
  DataOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&]() -> const std::string& {
      if (i + 1 >= args.size()) fail(a + " needs a value");
      return args[++i];
    };
    if (a == "-t")
      o.type = next();
    else if (a == "-n")
      o.count = std::stoul(next());
    else if (a == "--interval")
      o.interval_ms = static_cast<unsigned>(std::stoul(next()));
    else if (a == "-e")
      o.endian = next();
    else if (a == "--target-first")
      o.targetFirst = true;
    else if (a == "--raw")
      o.raw = next();
    else if (a == "--hold")
      o.hold = true;
    else if (a == "--timeout")
      o.timeout = std::stod(next());
    else if (o.path.empty())
      o.path = a;
    else
      o.values.push_back(a);
  }
  if (o.path.empty()) fail("a PATH:port is needed");
  if (!o.type.empty() && o.type.compare(0, 4, "IDL:") != 0) o.type = "IDL:RTC/" + o.type + ":1.0";
  return o;
}

// Connect one of our ports with the target port; returns the target port.
W::RTC::PortService_ptr attach(ToolPort& mine, W::RTC::PortService_ptr self, const DataOptions& o,
                               const std::string& type, W::RTC::PortService_ptr target) {
  W::RTC::ConnectorProfile cp;
  cp.name = CORBA::string_dup("rtlink");
  cp.connector_id = CORBA::string_dup("");
  cp.ports.length(2);
  cp.ports[0] = W::RTC::PortService::_duplicate(o.targetFirst ? target : self);
  cp.ports[1] = W::RTC::PortService::_duplicate(o.targetFirst ? self : target);
  setString(cp.properties, "dataport.dataflow_type", "push");
  setString(cp.properties, "dataport.interface_type", "corba_cdr");
  setString(cp.properties, "dataport.subscription_type", "flush");
  setString(cp.properties, "dataport.data_type", type);
  if (!o.endian.empty()) setString(cp.properties, "dataport.serializer.cdr.endian", o.endian);
  W::RTC::ReturnCode_t rc = o.targetFirst ? target->connect(cp) : mine.connect(cp);
  if (rc != W::RTC::RTC_OK) fail(std::string("connect failed: ") + codeName(rc));
  if (!mine.connected()) fail("connected, but our port was not told");
  return W::RTC::PortService::_duplicate(target);
}

int cmdInject(std::vector<std::string> args) {
  DataOptions o = parseDataOptions(args);
  Path p = parsePath(o.path, true);
  W::RTC::RTObject_var rtc = resolveComponent(p);
  W::RTC::PortService_var target = findPort(rtc, p.port);
  W::RTC::PortProfile_var tp = target->get_port_profile();
  std::string type = o.type.empty() ? stringValue(tp->properties, "dataport.data_type") : o.type;

  auto* port = new ToolPort(false, type);
  PortableServer::ObjectId_var oid = g_poa->activate_object(port);
  port->_remove_ref();  // the POA holds it until the ORB goes
  CORBA::Object_var obj = g_poa->id_to_reference(oid);
  W::RTC::PortService_var self = W::RTC::PortService::_narrow(obj);
  port->setSelf(self);
  attach(*port, self, o, type, target);
  std::cout << "connected " << port->connectorId() << std::endl;

  int failures = 0;
  for (unsigned long k = 0; k < o.count; ++k) {
    std::vector<CORBA::Octet> bytes =
        o.raw.empty() ? encodeSample(type, o.values, k, port->little()) : fromHex(o.raw);
    W::OpenRTM::CdrData data(static_cast<CORBA::ULong>(bytes.size()),
                             static_cast<CORBA::ULong>(bytes.size()), bytes.data(), false);
    W::OpenRTM::InPortCdr_var peer = port->peer();
    if (CORBA::is_nil(peer)) fail("the connection was dropped");
    W::OpenRTM::PortStatus st = peer->put(data);
    if (st != W::OpenRTM::PORT_OK) {
      std::cout << "put returned " << static_cast<int>(st) << std::endl;
      ++failures;
    }
    if (o.interval_ms) std::this_thread::sleep_for(std::chrono::milliseconds(o.interval_ms));
  }
  std::cout << "sent " << o.count << std::endl;
  if (o.hold) {
    // Stay connected until killed (a peer that vanishes mid-stream, for tests).
    for (;;) pause();
  }
  port->disconnect_all();
  return failures ? 1 : 0;
}

int cmdPrint(std::vector<std::string> args) {
  DataOptions o = parseDataOptions(args);
  Path p = parsePath(o.path, true);
  W::RTC::RTObject_var rtc = resolveComponent(p);
  W::RTC::PortService_var target = findPort(rtc, p.port);
  W::RTC::PortProfile_var tp = target->get_port_profile();
  std::string type = o.type.empty() ? stringValue(tp->properties, "dataport.data_type") : o.type;

  auto* port = new ToolPort(true, type);
  auto* inlet = new PrintInlet(type, *port);
  PortableServer::ObjectId_var ioid = g_poa->activate_object(inlet);
  inlet->_remove_ref();
  CORBA::Object_var iobj = g_poa->id_to_reference(ioid);
  W::OpenRTM::InPortCdr_var iref = W::OpenRTM::InPortCdr::_narrow(iobj);
  port->setInlet(iref);
  PortableServer::ObjectId_var oid = g_poa->activate_object(port);
  port->_remove_ref();
  CORBA::Object_var obj = g_poa->id_to_reference(oid);
  W::RTC::PortService_var self = W::RTC::PortService::_narrow(obj);
  port->setSelf(self);
  attach(*port, self, o, type, target);
  std::cout << "connected " << port->connectorId() << std::endl;
  bool got = inlet->waitFor(o.count, o.timeout);
  if (o.hold) {
    for (;;) pause();
  }
  port->disconnect_all();
  if (!got) fail("fewer samples than asked for arrived in time");
  return 0;
}

void usage() {
  kurvana::writeLine(
      "usage: rtlink ls [-l] [/host[:port][/path]]\n"
      "       rtlink cat [-l] PATH\n"
      "       rtlink connect [-p key=value]... [-i ID] [-n NAME] PATH:port PATH:port\n"
      "       rtlink disconnect PATH:port [PATH:port | -i ID]\n"
      "       rtlink activate | deactivate | reset | exit PATH\n"
      "       rtlink conf PATH [list [-a] | set [-s SET] PARAM VALUE | act SET]\n"
      "       rtlink inject [-t TYPE] [-n COUNT] [--interval MS] [-e little|big] "
      "[--target-first]\n"
      "                     [--raw HEX] [--hold] PATH:port VALUE...\n"
      "       rtlink print [-n COUNT] [--timeout S] [-e little|big] [--target-first] PATH:port\n"
      "       rtlink mgr MANAGER [list | loadable | loaded | factories | profile | conf |\n"
      "                          load FILE [INIT] | create TYPE[?options] | delete NAME |\n"
      "                          shutdown]\n"
      "       rtlink save PATH... > FILE    (configuration sets and connections among them)\n"
      "       rtlink restore FILE           (FILE - for the standard input)\n"
      "PATH is /host[:port]/ctx.kind/.../Name.rtc, e.g. /localhost/myhost.host_cxt/Kurvana0.rtc");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage();
    return 2;
  }
  std::string cmd = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);

  // Our own objects listen on loopback only, unless RTLINK_ENDPOINT says otherwise.
  const char* ep = std::getenv("RTLINK_ENDPOINT");
  std::string endpoint = std::string("giop:tcp:") + (ep && *ep ? ep : "127.0.0.1:");
  std::vector<std::string> orbArgs = {"rtlink", "-ORBendPoint", endpoint};
  for (std::string& option : RTC::corba::orbTimeoutOptions()) orbArgs.push_back(std::move(option));
  std::vector<char*> orbArgv;
  for (auto& a : orbArgs) orbArgv.push_back(&a[0]);
  orbArgv.push_back(nullptr);
  int orbArgc = static_cast<int>(orbArgs.size());
  int rc = 1;
  try {
    g_orb = CORBA::ORB_init(orbArgc, orbArgv.data());
    CORBA::Object_var obj = g_orb->resolve_initial_references("RootPOA");
    g_poa = PortableServer::POA::_narrow(obj);
    PortableServer::POAManager_var pm = g_poa->the_POAManager();
    pm->activate();
    if (cmd == "ls")
      rc = cmdLs(args);
    else if (cmd == "cat")
      rc = cmdCat(args);
    else if (cmd == "connect")
      rc = cmdConnect(args);
    else if (cmd == "disconnect")
      rc = cmdDisconnect(args);
    else if (cmd == "activate" || cmd == "deactivate" || cmd == "reset" || cmd == "exit")
      rc = cmdState(cmd, args);
    else if (cmd == "conf")
      rc = cmdConf(args);
    else if (cmd == "inject")
      rc = cmdInject(args);
    else if (cmd == "print")
      rc = cmdPrint(args);
    else if (cmd == "mgr")
      rc = cmdMgr(args);
    else if (cmd == "save")
      rc = cmdSave(args);
    else if (cmd == "restore")
      rc = cmdRestore(args);
    else {
      usage();
      rc = 2;
    }
  } catch (const Failure& f) {
    kurvana::Line() << "rtlink " << cmd << ": " << f.what;
    rc = 1;
  } catch (const CORBA::Exception& e) {
    kurvana::Line() << "rtlink " << cmd << ": " << e._name();
    rc = 1;
  } catch (const std::exception& e) {
    kurvana::Line() << "rtlink " << cmd << ": " << e.what();
    rc = 1;
  }
  std::cout.flush();
  try {
    if (!CORBA::is_nil(g_orb)) g_orb->destroy();
  } catch (const CORBA::Exception&) {
  }
  return rc;
}
