// The bridge itself: the ORB, naming-service registration and following the manager's
// components.
#include <rtm/corba/Bridge.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <sstream>

#include "BridgeInternal.h"

namespace RTC {
namespace corba {
namespace {

std::atomic<bool> g_running{false};

const char* const kDefaultFormats = "%h.host_cxt/%n.rtc";

std::string hostName() {
  char buf[256] = {0};
  if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

bool isLoopbackHost(const std::string& host) {
  return host == "localhost" || host.compare(0, 4, "127.") == 0 || host == "::1" || host == "[::1]";
}

CosNaming::Name toName(const std::string& path) {
  CosNaming::Name name;
  std::stringstream in(path);
  std::string part;
  while (std::getline(in, part, '/')) {
    if (part.empty()) continue;
    CORBA::ULong n = name.length();
    name.length(n + 1);
    std::size_t dot = part.rfind('.');
    if (dot == std::string::npos) {
      name[n].id = CORBA::string_dup(part.c_str());
      name[n].kind = CORBA::string_dup("");
    } else {
      name[n].id = CORBA::string_dup(part.substr(0, dot).c_str());
      name[n].kind = CORBA::string_dup(part.substr(dot + 1).c_str());
    }
  }
  return name;
}

std::string nameServiceUrl(const std::string& server) {
  if (server.compare(0, 9, "corbaloc:") == 0 || server.compare(0, 10, "corbaname:") == 0 ||
      server.compare(0, 4, "IOR:") == 0)
    return server;
  std::string hostport = server;
  if (hostport.find(':') == std::string::npos) hostport += ":2809";
  return "corbaloc:iiop:" + hostport + "/NameService";
}

}  // namespace

std::vector<std::string> formatNames(const std::string& formats, const Properties& comp,
                                     const std::string& hostname, const std::string& manager_name) {
  std::vector<std::string> out;
  const std::string instance = comp.getProperty("instance_name");
  const std::string impl = comp.getProperty("implementation_id");
  for (const std::string& format : splitList(formats)) {
    std::string name;
    for (std::size_t i = 0; i < format.size(); ++i) {
      if (format[i] != '%' || i + 1 == format.size()) {
        name += format[i];
        continue;
      }
      char c = format[++i];
      switch (c) {
        case 'n': name += instance; break;
        case 't':
        case 'm': name += comp.getProperty("type_name"); break;
        case 'v': name += comp.getProperty("version"); break;
        case 'V': name += comp.getProperty("vendor"); break;
        case 'c': name += comp.getProperty("category"); break;
        case 'i': name += impl; break;
        case 'N':
          name += instance.compare(0, impl.size(), impl) == 0 ? instance.substr(impl.size()) : instance;
          break;
        case 'h': name += hostname; break;
        case 'M': name += manager_name; break;
        case 'p': name += std::to_string(getpid()); break;
        case '%': name += '%'; break;
        default:
          name += '%';
          name += c;
      }
    }
    out.push_back(name);
  }
  return out;
}

std::vector<std::string> endpointOptions(const std::string& endpoints, bool& beyond_loopback) {
  beyond_loopback = false;
  std::vector<std::string> out;
  std::vector<std::string> items = splitList(endpoints.empty() ? "127.0.0.1" : endpoints);
  if (items.empty()) items.push_back("127.0.0.1");
  for (const std::string& item : items) {
    if (item == "all") {
      out.push_back("giop:tcp::");
      beyond_loopback = true;
      continue;
    }
    std::string host = item, port;
    if (!item.empty() && item[0] == '[') {  // [v6 address]:port
      std::size_t close = item.find(']');
      host = item.substr(0, close == std::string::npos ? item.size() : close + 1);
      if (close != std::string::npos && close + 1 < item.size() && item[close + 1] == ':')
        port = item.substr(close + 2);
    } else if (std::size_t colon = item.rfind(':'); colon != std::string::npos) {
      host = item.substr(0, colon);
      port = item.substr(colon + 1);
    }
    if (!isLoopbackHost(host)) beyond_loopback = true;
    out.push_back("giop:tcp:" + host + ":" + port);
  }
  return out;
}

struct Bridge::Impl {
  struct NameServer {
    std::string url;
    CosNaming::NamingContext_var root;
    bool warned = false;
  };
  struct Bound {
    std::string instance;
    std::vector<std::pair<std::size_t, CosNaming::Name>> names;  // server index, name
  };

  Manager& manager;
  Core core;
  std::vector<NameServer> servers;
  std::mutex namingMutex;
  std::vector<Bound> bound;
  std::string hostname = hostName();

  std::mutex syncMutex;  // one sync at a time
  std::mutex stopMutex;
  std::condition_variable stopCv;
  bool stopping = false;
  std::thread syncThread;

  explicit Impl(Manager& m) : manager(m) {}

  std::string formatsFor(RTObject_impl& comp) {
    std::string f = comp.getProperties().getProperty("naming.formats");
    if (f.empty()) f = manager.getConfig().getProperty("naming.formats");
    return f.empty() ? kDefaultFormats : f;
  }

  CosNaming::NamingContext_ptr rootOf(NameServer& ns) {
    if (!CORBA::is_nil(ns.root)) return ns.root.in();
    try {
      CORBA::Object_var obj = core.orb->string_to_object(ns.url.c_str());
      omniORB::setClientCallTimeout(obj.in(), 3000);
      ns.root = CosNaming::NamingContext::_narrow(obj);
      if (CORBA::is_nil(ns.root)) throw CORBA::BAD_PARAM();
      ns.warned = false;
    } catch (const CORBA::Exception& e) {
      ns.root = CosNaming::NamingContext::_nil();
      if (!ns.warned) {
        std::cerr << "Warning: naming service " << ns.url << " does not answer (" << e._name()
                  << "); going on without it" << std::endl;
        ns.warned = true;
      }
    }
    return ns.root.in();
  }

  void bind(ComponentEntry& entry) {
    std::lock_guard<std::mutex> lock(namingMutex);
    Bound b;
    b.instance = entry.name;
    std::string all;
    for (const std::string& path : formatNames(formatsFor(*entry.comp), entry.comp->getProperties(),
                                               hostname, manager.getConfig().getProperty("manager.instance_name", "manager"))) {
      CosNaming::Name name = toName(path);
      if (name.length() == 0) continue;
      if (!all.empty()) all += ",";
      all += path;
      for (std::size_t s = 0; s < servers.size(); ++s) {
        CosNaming::NamingContext_ptr root = rootOf(servers[s]);
        if (CORBA::is_nil(root)) continue;
        try {
          for (CORBA::ULong depth = 1; depth < name.length(); ++depth) {
            CosNaming::Name ctx = name;
            ctx.length(depth);
            try {
              CosNaming::NamingContext_var created = root->bind_new_context(ctx);
            } catch (const CosNaming::NamingContext::AlreadyBound&) {
              // The context is there already (another component of this host made it).
            }
          }
          root->rebind(name, entry.ref.in());
          b.names.emplace_back(s, name);
        } catch (const CORBA::Exception& e) {
          std::cerr << "Warning: cannot bind " << path << " in naming service " << servers[s].url
                    << " (" << e._name() << "); going on without it" << std::endl;
          servers[s].root = CosNaming::NamingContext::_nil();
          servers[s].warned = true;
        }
      }
    }
    {
      std::lock_guard<std::mutex> names(entry.namesMutex);
      entry.namingNames = all;
    }
    bound.push_back(std::move(b));
  }

  void unbind(const std::string& instance) {
    std::lock_guard<std::mutex> lock(namingMutex);
    for (auto it = bound.begin(); it != bound.end(); ++it) {
      if (it->instance != instance) continue;
      for (auto& n : it->names) {
        CosNaming::NamingContext_ptr root = servers[n.first].root.in();
        if (CORBA::is_nil(root)) continue;
        try {
          root->unbind(n.second);
        } catch (const CORBA::Exception&) {
          // Gone already (the naming service restarted or someone unbound it).
        }
      }
      bound.erase(it);
      return;
    }
  }

  std::shared_ptr<ComponentEntry> take(const std::string& instance) {
    std::lock_guard<std::mutex> lock(core.registryMutex);
    for (auto it = core.components.begin(); it != core.components.end(); ++it) {
      if ((*it)->name == instance) {
        auto e = *it;
        core.components.erase(it);
        return e;
      }
    }
    return nullptr;
  }

  void sync() {
    std::lock_guard<std::mutex> lock(syncMutex);
    std::vector<RTObject_impl*> now = manager.getComponents();
    for (RTObject_impl* comp : now) {
      if (core.findComponent(comp)) continue;
      auto entry = std::make_shared<ComponentEntry>(core, *comp);
      try {
        entry->serve();
      } catch (const CORBA::Exception& e) {
        std::cerr << "Network bridge: cannot serve " << entry->name << " (" << e._name() << ")" << std::endl;
        continue;
      }
      {
        std::lock_guard<std::mutex> reg(core.registryMutex);
        core.components.push_back(entry);
      }
      bind(*entry);
    }
    // Components that went away without us (their ports were removed through the
    // listener already): only our own objects are left to drop.
    std::vector<std::shared_ptr<ComponentEntry>> gone;
    {
      std::lock_guard<std::mutex> reg(core.registryMutex);
      for (auto it = core.components.begin(); it != core.components.end();) {
        if (std::find(now.begin(), now.end(), (*it)->comp) == now.end()) {
          gone.push_back(*it);
          it = core.components.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& e : gone) {
      unbind(e->name);
      e->life.close();
      core.deactivate(e->configOid.in());
      for (auto& ce : e->contexts) core.deactivate(ce.oid.in());
      core.deactivate(e->oid.in());
    }
  }

  void exitComponent(const std::string& instance) {
    std::lock_guard<std::mutex> lock(syncMutex);
    auto entry = take(instance);
    if (!entry) return;
    unbind(instance);
    entry->unserve();
    manager.deleteComponent(instance);
    if (manager.getComponents().empty() &&
        manager.getConfig().getProperty("manager.shutdown_on_nortcs", "YES") != "NO")
      manager.terminate();
  }

  void syncLoop() {
    unsigned rounds = 0;
    std::unique_lock<std::mutex> lock(stopMutex);
    while (!stopping) {
      stopCv.wait_for(lock, std::chrono::milliseconds(200));
      if (stopping) break;
      lock.unlock();
      sync();
      // Every few seconds, connections whose peers have gone are dropped.
      if (++rounds % 15 == 0) {
        std::vector<std::shared_ptr<ComponentEntry>> all;
        {
          std::lock_guard<std::mutex> reg(core.registryMutex);
          all = core.components;
        }
        for (auto& e : all)
          for (auto& p : e->ports()) p->dropDeadPeers();
      }
      lock.lock();
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(stopMutex);
      stopping = true;
      stopCv.notify_all();
    }
    if (syncThread.joinable()) syncThread.join();
    core.worker.drain();
    std::vector<std::shared_ptr<ComponentEntry>> all;
    {
      std::lock_guard<std::mutex> reg(core.registryMutex);
      all.swap(core.components);
    }
    for (auto& e : all) {
      unbind(e->name);
      e->unserve();
    }
    core.worker.stop();  // tells the peers of the connections just torn down
    try {
      core.orb->shutdown(true);
      core.orb->destroy();
    } catch (const CORBA::Exception& e) {
      std::cerr << "Network bridge: ORB shutdown failed (" << e._name() << ")" << std::endl;
    }
  }
};

bool Bridge::wanted(const Properties& config) {
  return !config.getProperty("corba.nameservers").empty() || !config.getProperty("corba.endpoints").empty() ||
         !config.getProperty("corba.endpoint").empty();
}

std::unique_ptr<Bridge> Bridge::start(Manager& manager) {
  bool expected = false;
  if (!g_running.compare_exchange_strong(expected, true)) {
    std::cerr << "Network bridge: already running in this process" << std::endl;
    return nullptr;
  }
  const Properties& config = manager.getConfig();
  std::string endpoints = config.getProperty("corba.endpoints");
  if (endpoints.empty()) endpoints = config.getProperty("corba.endpoint");
  bool beyond = false;
  std::vector<std::string> args = {"kurvana"};
  for (const std::string& ep : endpointOptions(endpoints, beyond)) {
    args.push_back("-ORBendPoint");
    args.push_back(ep);
  }
  args.insert(args.end(), {"-ORBclientCallTimeOutPeriod", "10000", "-ORBclientConnectTimeOutPeriod", "3000"});
  std::istringstream extra(config.getProperty("corba.args"));
  for (std::string a; extra >> a;) args.push_back(a);
  if (beyond) {
    std::cerr << "Warning: corba.endpoints '" << endpoints
              << "' opens the bridge beyond this machine: whoever reaches the Command port can run "
                 "commands as this user"
              << std::endl;
  }

  auto impl = std::make_unique<Impl>(manager);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  try {
    impl->core.orb = CORBA::ORB_init(argc, argv.data(), "omniORB4");
    CORBA::Object_var obj = impl->core.orb->resolve_initial_references("RootPOA");
    impl->core.poa = PortableServer::POA::_narrow(obj);
    PortableServer::POAManager_var pm = impl->core.poa->the_POAManager();
    pm->activate();
  } catch (const CORBA::Exception& e) {
    std::cerr << "Network bridge: cannot start the ORB on '" << (endpoints.empty() ? "127.0.0.1" : endpoints)
              << "' (" << e._name() << ")" << std::endl;
    if (!CORBA::is_nil(impl->core.orb)) {
      try {
        impl->core.orb->destroy();
      } catch (const CORBA::Exception&) {
      }
    }
    impl->core.worker.stop();
    g_running = false;
    return nullptr;
  }
  impl->core.manager = &manager;
  for (const std::string& s : splitList(config.getProperty("corba.nameservers"))) {
    Impl::NameServer ns;
    ns.url = nameServiceUrl(s);
    impl->servers.push_back(std::move(ns));
  }
  Impl* raw = impl.get();
  impl->core.requestExit = [raw](const std::string& name) {
    raw->core.worker.post([raw, name] { raw->exitComponent(name); });
  };
  impl->sync();
  impl->syncThread = std::thread([raw] { raw->syncLoop(); });
  return std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
}

Bridge::Bridge(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Bridge::~Bridge() {
  m_impl->stop();
  m_impl.reset();
  g_running = false;
}

void Bridge::sync() { m_impl->sync(); }

std::string Bridge::componentReference(const std::string& instance_name) const {
  std::lock_guard<std::mutex> lock(m_impl->core.registryMutex);
  for (auto& e : m_impl->core.components) {
    if (e->name != instance_name) continue;
    CORBA::String_var s = m_impl->core.orb->object_to_string(e->ref.in());
    return s.in();
  }
  return "";
}

std::string Bridge::namingNames(const std::string& instance_name) const {
  std::lock_guard<std::mutex> lock(m_impl->core.registryMutex);
  for (auto& e : m_impl->core.components)
    if (e->name == instance_name) return e->names();
  return "";
}

}  // namespace corba
}  // namespace RTC

extern "C" void* kurvana_bridge_start(RTC::Manager& manager) {
  if (!RTC::corba::Bridge::wanted(manager.getConfig())) return nullptr;
  return RTC::corba::Bridge::start(manager).release();
}

extern "C" void kurvana_bridge_stop(void* bridge) { delete static_cast<RTC::corba::Bridge*>(bridge); }
