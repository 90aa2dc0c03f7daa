// The bridge itself: the ORB, naming-service registration and following the manager's
// components.
#include <rtm/corba/Bridge.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string_view>
#include <utility>

#include <kurvana/ascii.h>
#include <kurvana/message.h>

#include <rtm/StringUtil.h>

#include "BridgeInternal.h"

namespace RTC {
namespace corba {
namespace {

std::atomic<bool> g_running{false};

const char* const kDefaultFormats = "%h.host_cxt/%n.rtc";
const char* const kManagerFormats = "%h.host_cxt/%n.mgr";

// Calls to naming services; and to peers once the bridge stops (telling them of the
// connections it tears down), when a peer that does not answer is not waited for long.
constexpr unsigned kNamingTimeoutMs = 3000;
constexpr unsigned kStopCallTimeoutMs = 2000;

std::string hostName() {
  char buf[256] = {0};
  if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

// naming.update.enable: on unless the value is one word that reads as false (no, false, 0,
// in any case). stringTo<bool> would take the first word of "no thanks" as a no: a value of
// several words (or with a NUL, where its reading stops) leaves the updates on.
bool namingUpdatesEnabled(const std::string& text) {
  using namespace std::string_view_literals;
  const std::string value = trim(text);
  bool enabled = true;
  if (value.find_first_of(" \t\r\n\f\v\0"sv) == std::string::npos) stringTo(enabled, value.c_str());
  return enabled;
}

bool isLoopbackHost(const std::string& host) {
  return host == "localhost" || host.compare(0, 4, "127.") == 0 || host == "::1" || host == "[::1]";
}

std::string nameServiceUrl(const std::string& server) {
  if (server.compare(0, 9, "corbaloc:") == 0 || server.compare(0, 10, "corbaname:") == 0 ||
      server.compare(0, 4, "IOR:") == 0)
    return server;
  std::string hostport = server;
  if (hostport.find(':') == std::string::npos) hostport += ":2809";
  return "corbaloc:iiop:" + hostport + "/NameService";
}

// The profile key a naming format's "%c" stands for; null for the other letters.
const char* profileKeyOf(char c) {
  static const std::pair<char, const char*> kKeys[] = {
      {'n', "instance_name"}, {'t', "type_name"}, {'m', "type_name"},        {'v', "version"},
      {'V', "vendor"},        {'c', "category"},  {'i', "implementation_id"}};
  for (const auto& [letter, key] : kKeys)
    if (letter == c) return key;
  return nullptr;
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
      if (const char* key = profileKeyOf(c)) {
        name += comp.getProperty(key);
        continue;
      }
      switch (c) {
        case 'N':
          name +=
              instance.compare(0, impl.size(), impl) == 0 ? instance.substr(impl.size()) : instance;
          break;
        case 'h':
          name += hostname;
          break;
        case 'M':
          name += manager_name;
          break;
        case 'p':
          name += std::to_string(getpid());
          break;
        case '%':
          name += '%';
          break;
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

struct Bridge::Impl final : public ComponentListener {
  struct NameServer {
    std::string url;
    CosNaming::NamingContext_var root;  // nil while it does not answer
    bool warned = false;                // the outage has been reported
  };
  // A served object's names in the naming services, bound again periodically and unbound
  // when it goes: a component's (key: its instance name) or the manager's (key: "").
  struct Bound {
    std::string key;
    CORBA::Object_var ref;
    std::vector<std::pair<std::string, CosNaming::Name>> names;  // as written, as a name
  };

  Manager& manager;
  // A copy of the manager's configuration as it was at the start: the manager's own is not
  // ours to read while it runs.
  Properties config;
  Core core;
  std::string hostname = hostName();
  // Read once at the start.
  std::string defaultFormats = kDefaultFormats;
  std::string managerName = "manager";
  bool shutdownOnNoRtcs = true;
  bool updateNames = true;
  std::chrono::milliseconds updateInterval{10000};
  // The manager object, served by a master host (manager.is_master YES) under the fixed
  // object key "manager", so that corbaloc::host:port/manager reaches it.
  bool master = false;
  Liveness managerLife;
  PortableServer::POA_var insPoa;
  PortableServer::ObjectId_var managerOid;

  std::mutex namingMutex;  // servers and bound; held across calls to naming services only
  std::vector<NameServer> servers;
  std::vector<Bound> bound;

  std::atomic<bool> stopping{false};
  std::mutex wakeMutex;
  std::condition_variable wakeCv;
  bool quit = false;  // guarded by wakeMutex
  std::thread housekeeper;

  explicit Impl(Manager& m) : manager(m) {}

  // ---- naming ----------------------------------------------------------------------------

  // The root context behind `url`; nil (and the exception's name in `why`) when it does not
  // answer. No lock held: this may wait for the connect time-out.
  CosNaming::NamingContext_ptr resolveRoot(const std::string& url, std::string& why) {
    try {
      CORBA::Object_var obj = core.orb->string_to_object(url.c_str());
      omniORB::setClientCallTimeout(obj.in(), kNamingTimeoutMs);
      CosNaming::NamingContext_var root = CosNaming::NamingContext::_narrow(obj);
      if (CORBA::is_nil(root)) throw CORBA::BAD_PARAM();
      omniORB::setClientCallTimeout(root.in(), kNamingTimeoutMs);
      return root._retn();
    } catch (const CORBA::Exception& e) {
      why = e._name();
      return CosNaming::NamingContext::_nil();
    }
  }

  // namingMutex held.
  void noteUnreachable(NameServer& ns, const std::string& why) {
    ns.root = CosNaming::NamingContext::_nil();
    if (ns.warned) return;
    ns.warned = true;
    kurvana::Line() << "Warning: naming service " << ns.url << " does not answer (" << why
                    << "); going on without it"
                    << (updateNames ? ", trying again every " + intervalText() : std::string());
  }

  std::string intervalText() const {
    std::ostringstream out;
    out << static_cast<double>(updateInterval.count()) / 1000.0 << " s";
    return out.str();
  }

  // Try the naming services that did not answer so far.
  void reachServers() {
    std::vector<std::pair<std::size_t, std::string>> todo;
    {
      std::lock_guard<std::mutex> lock(namingMutex);
      for (std::size_t i = 0; i < servers.size(); ++i)
        if (CORBA::is_nil(servers[i].root)) todo.emplace_back(i, servers[i].url);
    }
    for (auto& t : todo) {
      std::string why;
      CosNaming::NamingContext_var root = resolveRoot(t.second, why);
      std::lock_guard<std::mutex> lock(namingMutex);
      NameServer& ns = servers[t.first];
      if (!CORBA::is_nil(ns.root)) continue;
      if (CORBA::is_nil(root)) {
        noteUnreachable(ns, why);
      } else {
        ns.root = root._retn();
        ns.warned = false;
      }
    }
  }

  // Bind (rebind) every name of `b` in server `s`, creating missing contexts. namingMutex
  // held. A failure drops the server until it answers again.
  void bindIn(const Bound& b, std::size_t s) {
    NameServer& ns = servers[s];
    if (CORBA::is_nil(ns.root)) return;
    for (const auto& n : b.names) {
      const CosNaming::Name& name = n.second;
      try {
        for (CORBA::ULong depth = 1; depth < name.length(); ++depth) {
          CosNaming::Name ctx = name;
          ctx.length(depth);
          try {
            CosNaming::NamingContext_var created = ns.root->bind_new_context(ctx);
          } catch (const CosNaming::NamingContext::AlreadyBound&) {
            // The context is there already (another component of this host made it).
          }
        }
        ns.root->rebind(name, b.ref.in());
      } catch (const CORBA::Exception& e) {
        if (!ns.warned)
          kurvana::Line() << "Warning: cannot bind " << n.first << " in naming service " << ns.url
                          << " (" << e._name() << "); going on without it";
        ns.warned = true;
        ns.root = CosNaming::NamingContext::_nil();
        return;
      }
    }
  }

  // Name `ref` in every naming service as `formats` says for an object with the properties
  // `props`; the names as written, comma-separated.
  std::string bind(const std::string& key, CORBA::Object_ptr ref, const std::string& formats,
                   const Properties& props) {
    Bound b;
    b.key = key;
    b.ref = CORBA::Object::_duplicate(ref);
    std::string all;
    for (const std::string& path : formatNames(formats, props, hostname, managerName)) {
      CosNaming::Name name = toName(splitPath(path));
      if (name.length() == 0) continue;
      if (!all.empty()) all += ",";
      all += path;
      b.names.emplace_back(path, name);
    }
    // Without periodic updates a naming service that did not answer is tried again here;
    // with them, creation does not wait for one that is away.
    if (!updateNames) reachServers();
    std::lock_guard<std::mutex> lock(namingMutex);
    for (std::size_t s = 0; s < servers.size(); ++s) bindIn(b, s);
    bound.push_back(std::move(b));
    return all;
  }

  void bind(ComponentEntry& entry) {
    std::string formats = entry.comp->getProperties().getProperty("naming.formats");
    if (formats.empty()) formats = defaultFormats;
    const std::string all = bind(entry.name, entry.ref.in(), formats, entry.comp->getProperties());
    std::lock_guard<std::mutex> names(entry.namesMutex);
    entry.namingNames = all;
  }

  void unbind(const std::string& key) {
    std::lock_guard<std::mutex> lock(namingMutex);
    for (auto it = bound.begin(); it != bound.end(); ++it) {
      if (it->key != key) continue;
      for (NameServer& ns : servers) {
        if (CORBA::is_nil(ns.root)) continue;
        for (auto& n : it->names) {
          try {
            ns.root->unbind(n.second);
          } catch (const CosNaming::NamingContext::NotFound&) {
            // Gone already (the naming service restarted or someone unbound it).
          } catch (const CORBA::Exception&) {
            // Does not answer: its names are stale until it is back, and it is not asked
            // again (for the next component's names, say) until it answers.
            ns.root = CosNaming::NamingContext::_nil();
            break;
          }
        }
      }
      bound.erase(it);
      return;
    }
  }

  // Every name again in every naming service that answers: joins late ones and repairs
  // bindings lost in a restart.
  void refreshNames() {
    reachServers();
    std::lock_guard<std::mutex> lock(namingMutex);
    for (std::size_t s = 0; s < servers.size(); ++s)
      for (const Bound& b : bound) bindIn(b, s);
  }

  // ---- components ------------------------------------------------------------------------

  std::shared_ptr<ComponentEntry> take(const RTObject_impl* comp) {
    std::lock_guard<std::mutex> lock(core.registryMutex);
    for (auto it = core.components.begin(); it != core.components.end(); ++it) {
      if ((*it)->comp == comp) {
        auto e = *it;
        core.components.erase(it);
        return e;
      }
    }
    return nullptr;
  }

  void componentCreated(RTObject_impl& comp) override {
    if (core.findComponent(&comp)) return;
    auto entry = std::make_shared<ComponentEntry>(core, comp);
    try {
      entry->serve();
    } catch (const CORBA::Exception& e) {
      kurvana::Line() << "Network bridge: cannot serve " << entry->name << " (" << e._name() << ")";
      entry->unserve();
      return;
    }
    {
      std::lock_guard<std::mutex> reg(core.registryMutex);
      core.components.push_back(entry);
    }
    bind(*entry);
  }

  void componentDeleting(RTObject_impl& comp) override {
    auto entry = take(&comp);
    if (!entry) return;
    unbind(entry->name);  // looked up no more
    entry->unserve();     // requests in progress end; later ones get OBJECT_NOT_EXIST
  }

  // A peer's exit(), on the worker.
  void exitComponent(const std::string& instance) {
    if (stopping || manager.getComponent(instance) == nullptr) return;
    if (!manager.deleteComponent(instance)) return;  // we hear of it as componentDeleting
    // A master host stays for the components that peers will create in it.
    if (manager.getComponents().empty() && shutdownOnNoRtcs && !master) manager.terminate();
  }

  // ---- the manager object ----------------------------------------------------------------

  void serveManager() {
    CORBA::Object_var obj = core.orb->resolve_initial_references("omniINSPOA");
    insPoa = PortableServer::POA::_narrow(obj);
    PortableServer::POAManager_var pm = insPoa->the_POAManager();
    pm->activate();
    managerOid = PortableServer::string_to_ObjectId("manager");
    PortableServer::Servant servant = makeManagerServant(core, manager, config, managerLife);
    insPoa->activate_object_with_id(managerOid.in(), servant);
    servant->_remove_ref();  // the POA holds it from now on
    CORBA::Object_var ref = insPoa->id_to_reference(managerOid.in());
    Properties props;
    props.setProperty("instance_name", config.getProperty("manager.instance_name", "manager"));
    props.setProperty("type_name", config.getProperty("manager.name", "manager"));
    std::string formats = config.getProperty("manager.naming_formats");
    bind("", ref.in(), formats.empty() ? kManagerFormats : formats, props);
  }

  // No new requests on the manager object; those in progress (a creation, say) end first.
  void withdrawManager() {
    if (!master || CORBA::is_nil(insPoa)) return;
    try {
      insPoa->deactivate_object(managerOid.in());
    } catch (const CORBA::Exception&) {
      // Never activated (serving it failed): nothing to undo.
    }
    managerLife.close();
    unbind("");
  }

  // ---- housekeeping ----------------------------------------------------------------------

  void dropDeadPeers() {
    std::vector<std::shared_ptr<ComponentEntry>> all;
    {
      std::lock_guard<std::mutex> reg(core.registryMutex);
      all = core.components;
    }
    for (auto& e : all)
      for (auto& p : e->ports()) p->dropDeadPeers();
  }

  // Drops connections whose peers have gone every few seconds, and renews the names every
  // naming.update.interval.
  void housekeep() {
    using Clock = std::chrono::steady_clock;
    const auto sweepEvery = std::chrono::seconds(3);
    Clock::time_point nextSweep = Clock::now() + sweepEvery;
    Clock::time_point nextNames = Clock::now() + updateInterval;
    std::unique_lock<std::mutex> lock(wakeMutex);
    while (!quit) {
      const Clock::time_point next = updateNames ? std::min(nextSweep, nextNames) : nextSweep;
      wakeCv.wait_until(lock, next, [this] { return quit; });
      if (quit) break;
      lock.unlock();
      if (Clock::now() >= nextSweep) {
        dropDeadPeers();
        nextSweep = Clock::now() + sweepEvery;
      }
      if (updateNames && Clock::now() >= nextNames) {
        refreshNames();
        nextNames = Clock::now() + updateInterval;
      }
      lock.lock();
    }
  }

  // ---- starting --------------------------------------------------------------------------

  // The endpoints the ORB listens on, as corba.endpoints (or the older corba.endpoint) says.
  std::string endpoints() const {
    std::string text = config.getProperty("corba.endpoints");
    return text.empty() ? config.getProperty("corba.endpoint") : text;
  }

  // Where a master host's manager object is reached, beside the endpoints.
  std::string masterAddress() const {
    return trim(config.getProperty("corba.master_manager", "localhost:2810"));
  }

  // The ORB's options: endpoints (a master host also listens on the master manager's address,
  // where tools find the manager object by its fixed key), time-outs, corba.args. Warns once
  // when they open the bridge beyond this machine.
  std::vector<std::string> orbArguments() {
    master = kurvana::equalsIgnoreCase(trim(config.getProperty("manager.is_master")), "yes") &&
             !kurvana::equalsIgnoreCase(trim(config.getProperty("manager.corba_servant")), "no");
    bool beyond = false;
    std::vector<std::string> args = {"kurvana"};
    for (const std::string& ep : endpointOptions(endpoints(), beyond)) {
      args.push_back("-ORBendPoint");
      args.push_back(ep);
    }
    bool masterBeyond = false;
    if (master) {
      for (const std::string& ep : endpointOptions(masterAddress(), masterBeyond)) {
        args.push_back("-ORBendPoint");
        args.push_back(ep);
      }
    }
    for (std::string& option : orbTimeoutOptions()) args.push_back(std::move(option));
    std::istringstream extra(config.getProperty("corba.args"));
    for (std::string a; extra >> a;) args.push_back(a);
    if (beyond) warnOpen("corba.endpoints", endpoints());
    if (masterBeyond && !beyond) warnOpen("corba.master_manager", masterAddress());
    return args;
  }

  static void warnOpen(const char* key, const std::string& value) {
    kurvana::Line() << "Warning: " << key << " '" << value
                    << "' opens the bridge beyond this machine: whoever reaches the Command port "
                       "can run commands as this user";
  }

  // Starts the ORB and its root POA; false with one line when it cannot.
  bool startOrb() {
    std::vector<std::string> args = orbArguments();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    try {
      core.orb = CORBA::ORB_init(argc, argv.data(), "omniORB4");
      makeNilReferences();
      CORBA::Object_var obj = core.orb->resolve_initial_references("RootPOA");
      core.poa = PortableServer::POA::_narrow(obj);
      PortableServer::POAManager_var pm = core.poa->the_POAManager();
      pm->activate();
      return true;
    } catch (const CORBA::Exception& e) {
      const std::string where = endpoints();
      kurvana::Line() << "Network bridge: cannot start the ORB on '"
                      << (where.empty() ? "127.0.0.1" : where)
                      << (master ? "' and '" + masterAddress() : std::string()) << "' ("
                      << e._name() << ")";
    }
    if (!CORBA::is_nil(core.orb)) {
      try {
        core.orb->destroy();
      } catch (const CORBA::Exception&) {
      }
    }
    return false;
  }

  // The naming services, names and updates the configuration asks for.
  void readSettings() {
    for (const std::string& s : splitList(config.getProperty("corba.nameservers"))) {
      NameServer ns;
      ns.url = nameServiceUrl(s);
      servers.push_back(std::move(ns));
    }
    if (!config.getProperty("naming.formats").empty())
      defaultFormats = config.getProperty("naming.formats");
    managerName = config.getProperty("manager.instance_name", "manager");
    shutdownOnNoRtcs = config.getProperty("manager.shutdown_on_nortcs", "YES") != "NO";
    updateNames = namingUpdatesEnabled(config.getProperty("naming.update.enable", "YES"));
    const std::string interval = config.getProperty("naming.update.interval");
    if (interval.empty()) return;
    double seconds = 0.0;
    if (stringTo(seconds, interval.c_str()) && seconds > 0.0 && seconds < 1e6) {
      updateInterval = std::chrono::milliseconds(std::max(1L, std::lround(seconds * 1000.0)));
    } else {
      kurvana::Line() << "Network bridge: naming.update.interval '" << interval
                      << "' is not a positive number of seconds; using 10";
    }
  }

  // Joins the naming services, serves the manager object of a master host, the components
  // there are now and then each one as it is created, until stop().
  void serve() {
    core.requestExit = [this](const std::string& name) {
      core.worker.post([this, name] { exitComponent(name); });
    };
    reachServers();
    if (master) {
      try {
        serveManager();
      } catch (const CORBA::Exception& e) {
        kurvana::Line() << "Network bridge: cannot serve the manager object (" << e._name() << ")";
      }
    }
    manager.addComponentListener(this);
    housekeeper = std::thread([this] { housekeep(); });
  }

  void stop() {
    stopping = true;  // exits asked from now on are left to the host
    core.callTimeoutMs = kStopCallTimeoutMs;
    withdrawManager();
    {
      std::lock_guard<std::mutex> lock(wakeMutex);
      quit = true;
      wakeCv.notify_all();
    }
    if (housekeeper.joinable()) housekeeper.join();
    core.worker.drain();  // an exit in progress ends, and we hear of its deletion
    manager.removeComponentListener(this);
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
      kurvana::Line() << "Network bridge: ORB shutdown failed (" << e._name() << ")";
    }
  }
};

bool Bridge::wanted(const Properties& config) {
  return !config.getProperty("corba.nameservers").empty() ||
         !config.getProperty("corba.endpoints").empty() ||
         !config.getProperty("corba.endpoint").empty();
}

std::unique_ptr<Bridge> Bridge::start(Manager& manager) {
  bool expected = false;
  if (!g_running.compare_exchange_strong(expected, true)) {
    kurvana::writeLine("Network bridge: already running in this process");
    return nullptr;
  }
  auto impl = std::make_unique<Impl>(manager);
  impl->config = manager.getConfig();
  if (!impl->startOrb()) {
    impl->core.worker.stop();
    g_running = false;
    return nullptr;
  }
  impl->core.manager = &manager;
  impl->readSettings();
  impl->serve();
  return std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
}

Bridge::Bridge(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Bridge::~Bridge() {
  m_impl->stop();
  m_impl.reset();
  g_running = false;
}

void Bridge::sync() {
  m_impl->refreshNames();
  m_impl->dropDeadPeers();
}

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
