// Inside the network bridge: the servants and the state they share. Not installed.
//
// Locking rules (peers call back into us while we call them, e.g. notify_connect and
// notify_disconnect chains): no lock of ours is held across an outgoing CORBA call, and
// every runtime object a servant (or a background task) reaches is touched only under a
// Liveness::Use of the object's Liveness, which its withdrawal closes before the runtime
// frees the object: a component's when the manager announces its deletion, a port's when
// the component announces its removal.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <DataPort.hh>
#include <Manager.hh>
#include <OpenRTM.hh>
#include <RTC.hh>
#include <SDOPackage.hh>

#include <rtm/ConfigAdmin.h>
#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>
#include <rtm/ExecutionContext.h>
#include <rtm/Manager.h>
#include <rtm/PortBase.h>
#include <rtm/RTObject.h>
#include <rtm/corba/CdrCodec.h>

#include <rtm/corba/Wire.h>

namespace RTC {
namespace corba {

// ---- property trees as name/value lists --------------------------------------------------

/// The string-valued entries of `nv` as a property tree (other entries are skipped, as
/// peers do; so are names of more than kMaxNameParts dot-separated parts, whose tree would
/// be too deep to walk).
Properties toProperties(const Wire::SDOPackage::NVList& nv);
constexpr std::size_t kMaxNameParts = 100;
/// Every key of `p` that has a value, as string entries.
Wire::SDOPackage::NVList toNVList(const Properties& p);

// ---- what a peer asks for -----------------------------------------------------------------

/// What a connector profile asks of our port. Read, as peers read it, from the profile's
/// string entries as a property tree (`toProperties`: of two entries of one name the last
/// wins), so that both sides agree on every value.
struct ConnectorRequest {
  Wire::RTC::ReturnCode_t refusal = Wire::RTC::RTC_OK;  ///< RTC_OK: a connection the bridge carries
  std::string why;                                      ///< with a refusal: what is not carried
  ByteOrder order = ByteOrder::Little;                  ///< of the samples
  std::string dataType;          ///< dataport.data_type, trimmed; "" when not named
  bool allowDuplicates = false;  ///< dataport.allow_dup_connection YES
};
/// Refused are other dataflow types than push (BAD_PARAMETER), interface types than
/// corba_cdr (BAD_PARAMETER), marshaling types than cdr (BAD_PARAMETER) and byte orders
/// other than little and big (UNSUPPORTED).
ConnectorRequest readConnectorRequest(const Properties& props);
/// The byte order of a profile: the first token of dataport.serializer.cdr.endian, little
/// when nothing under dataport.serializer is set; false (its text in `endian`) for another.
bool connectorByteOrder(const Properties& props, ByteOrder& order, std::string& endian);

// ---- small helpers -----------------------------------------------------------------------

/// Runs posted tasks one after another on a thread of its own.
class Worker {
 public:
  Worker();
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  void post(std::function<void()> task);
  /// Wait until every task posted so far has run.
  void drain();
  /// Run what is queued, then stop the thread. Posts after this are run by the caller.
  void stop();

 private:
  void run();
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_tasks;
  bool m_busy = false;
  bool m_quit = false;
  std::thread m_thread;
};

/// Guards a runtime object against its removal: users hold a Use while they touch it;
/// close() turns every later Use false at once and waits for those in progress. Taking a
/// Use never blocks, so a use nested in another (a peer calling back while we call it)
/// cannot keep close() waiting beyond the outer one. A thread must not close() what it
/// uses itself.
class Liveness {
 public:
  class Use {
   public:
    explicit Use(Liveness& l) : m_life(l), m_ok(l.enter()) {}
    ~Use() {
      if (m_ok) m_life.leave();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    explicit operator bool() const { return m_ok; }

   private:
    Liveness& m_life;
    bool m_ok;
  };
  void close() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_alive = false;
    m_idle.wait(lock, [this] { return m_users == 0; });
  }
  bool alive() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_alive;
  }

 private:
  bool enter() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_alive) return false;
    ++m_users;
    return true;
  }
  void leave() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_users == 0) m_idle.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_idle;
  bool m_alive = true;
  unsigned m_users = 0;
};

/// Make the nil reference of every interface of our IDL now. The generated code makes each
/// one on first use, without a barrier a reader on another thread would see; made before
/// the ORB runs requests, no two threads race for it.
void makeNilReferences();

struct ComponentEntry;
class PortState;

/// What every servant of one bridge shares.
struct Core {
  CORBA::ORB_var orb;
  PortableServer::POA_var poa;
  Manager* manager = nullptr;
  Worker worker;
  /// Time-out of the calls we make to peers (ms); shorter once the bridge stops, so that
  /// telling peers that cannot be reached holds the host's exit up briefly.
  std::atomic<unsigned> callTimeoutMs{kCallTimeoutMs};

  mutable std::mutex registryMutex;
  std::vector<std::shared_ptr<ComponentEntry>> components;

  /// The served component behind a reference, or null when it is not one of ours.
  std::shared_ptr<ComponentEntry> findComponent(CORBA::Object_ptr ref) const;
  std::shared_ptr<ComponentEntry> findComponent(const RTObject_impl* comp) const;
  /// Activate a servant (the POA takes it over) and return its object id.
  PortableServer::ObjectId* activate(PortableServer::ServantBase* servant);
  /// Deactivate the object (nothing for an id never set): new requests get
  /// OBJECT_NOT_EXIST; those in progress go on.
  void deactivate(PortableServer::ObjectId_var& oid);
  /// Ask a component's removal (exit() from a peer); done on the worker.
  std::function<void(const std::string&)> requestExit;
};

// ---- data paths --------------------------------------------------------------------------

/// Where the InPortCdr servant of one connection delivers: decodes and puts into the
/// runtime in port's receiver, until closed.
class Inlet {
 public:
  virtual ~Inlet() = default;
  virtual Wire::OpenRTM::PortStatus put(const CORBA::Octet* data, std::size_t size) = 0;
  /// After this returns, no put reaches the receiver any more.
  virtual void close() = 0;
  virtual void setByteOrder(ByteOrder order) = 0;
};

/// An Inlet for the port's data type (null for a type the bridge does not carry).
std::shared_ptr<Inlet> makeInlet(const std::string& type_name, DataReceiverBase& receiver,
                                 ByteOrder order, const std::string& where);
/// A consumer that pushes into a peer's InPortCdr; `lost` runs (once, on the worker, with
/// the name of the exception) when the peer stops answering.
std::shared_ptr<DataConsumerBase> makeRemoteConsumer(const std::string& type_name,
                                                     Wire::OpenRTM::InPortCdr_ptr peer,
                                                     ByteOrder order, Core& core,
                                                     std::function<void(const std::string&)> lost);

class InPortCdrServant : public POA_Wire::OpenRTM::InPortCdr {
 public:
  explicit InPortCdrServant(std::shared_ptr<Inlet> inlet) : m_inlet(std::move(inlet)) {}
  Wire::OpenRTM::PortStatus put(const Wire::OpenRTM::CdrData& data) override;

 private:
  std::shared_ptr<Inlet> m_inlet;
};

// ---- ports -------------------------------------------------------------------------------

/// One connection of a served port with peers.
struct Link {
  enum State { Live = 0, Quiet = 1, Notify = 2 };
  std::string id;
  std::atomic<int> state{Live};
  Wire::RTC::ConnectorProfile profile;  // guarded by PortState::m_linksMutex
  // Guarded by PortState::m_linksMutex: its notify chain has succeeded. Until then the link
  // is known by its id but not listed: a peer that asks for our connector profiles from
  // inside the chain (older peers check them for duplicates) must not find it half made.
  bool listed = false;
  std::shared_ptr<Inlet> inlet;  // in ports
  PortableServer::ObjectId_var inletOid;
  bool consumerAdded = false;  // out ports
  std::weak_ptr<Connector> connector;
  /// Claim the teardown for a peer's notify_disconnect, or for dropping a connection whose
  /// peer is gone (nobody left to tell): false when someone else has it.
  bool claimQuiet() {
    int expected = Live;
    return state.compare_exchange_strong(expected, Quiet);
  }
};

/// A served runtime port: its PortService servant's state.
class PortState : public std::enable_shared_from_this<PortState> {
 public:
  PortState(Core& core, PortBase& port, Wire::RTC::RTObject_ptr owner);
  ~PortState();

  /// Create and activate the servant; returns its reference.
  void activate();
  /// The port is going away: deactivate the servant, wait for the work in progress on the
  /// port and refuse more, tear every connection down. Idempotent; a second caller waits
  /// until the first is done.
  void shutdown();

  Wire::RTC::PortService_ptr ref() const { return m_ref.in(); }
  const std::string& fullName() const { return m_fullName; }
  PortBase* port() const { return m_port; }

  // PortService operations.
  Wire::RTC::PortProfile* getPortProfile();
  Wire::RTC::ConnectorProfileList* getConnectorProfiles();
  Wire::RTC::ConnectorProfile* getConnectorProfile(const char* id);
  Wire::RTC::ReturnCode_t connect(Wire::RTC::ConnectorProfile& cp);
  Wire::RTC::ReturnCode_t disconnect(const char* id);
  Wire::RTC::ReturnCode_t disconnectAll();
  Wire::RTC::ReturnCode_t notifyConnect(Wire::RTC::ConnectorProfile& cp);
  Wire::RTC::ReturnCode_t notifyDisconnect(const char* id);

  /// Drop connections whose peers no longer answer (asks them; call it without locks).
  void dropDeadPeers();
  /// Fill a PortProfile (without asking peers anything).
  void fillProfile(Wire::RTC::PortProfile& pp);

  /// Local teardown of a connection (runtime connector gone or never made). The runtime
  /// port must exist: called by the connector, by shutdown(), or under a Use of m_life.
  void closeLink(const std::shared_ptr<Link>& link, bool notify_peers);

 private:
  /// Tear `link` down through its connector (or directly when it has none), unless the
  /// port is being shut down, which does it itself.
  void dropLink(const std::shared_ptr<Link>& link);
  std::shared_ptr<Link> findLink(const std::string& id);
  /// The links whose chain has succeeded; m_linksMutex held.
  std::vector<std::shared_ptr<Link>> listedLinks() const;
  bool isSelf(CORBA::Object_ptr obj) const;
  bool listsAPortOf(const Wire::RTC::PortServiceList& ports) const;
  /// Drops the connections with a port of `ports` that that port no longer holds (asks it; no
  /// lock held).
  void dropLinksThePeerLeft(const Wire::RTC::PortServiceList& ports);
  void publishInlet(Link& link, Wire::RTC::ConnectorProfile& cp);
  Wire::RTC::ReturnCode_t notifyNext(Wire::RTC::ConnectorProfile& cp);
  Wire::RTC::ReturnCode_t subscribe(const std::shared_ptr<Link>& link,
                                    Wire::RTC::ConnectorProfile& cp);
  void notifyPeersAsync(const Wire::RTC::ConnectorProfile& cp);
  /// What the other ports of a connector say of themselves.
  struct PeerEnd {
    std::string name, type, portType;
  };
  /// Asks every other port of `ports` for its profile (no lock held); false, after one line,
  /// when one does not answer.
  bool askPeerEnds(const Wire::RTC::PortServiceList& ports, std::vector<PeerEnd>& ends);
  /// True when every other end carries `own_type` and the ends are one out port and in ports;
  /// otherwise false, after one line naming both ends and both types.
  bool endsMatch(const std::vector<PeerEnd>& ends, const std::string& own_type) const;

  Core& m_core;
  PortBase* m_port;
  bool m_isIn;
  std::string m_typeName;
  std::string m_fullName;
  Wire::RTC::RTObject_var m_owner;
  Liveness m_life;
  Wire::RTC::PortService_var m_ref;
  PortableServer::ObjectId_var m_oid;
  std::mutex m_shutdownMutex;  // held through shutdown()
  bool m_down = false;
  std::mutex m_linksMutex;
  std::map<std::string, std::shared_ptr<Link>> m_links;
};

// ---- components --------------------------------------------------------------------------

struct ContextEntry {
  ExecutionContextBase* ec = nullptr;
  Wire::RTC::ExecutionContextService_var ref;
  PortableServer::ObjectId_var oid;
};

/// A served component: its servants, ports and names.
struct ComponentEntry : public PortListener, public std::enable_shared_from_this<ComponentEntry> {
  ComponentEntry(Core& core, RTObject_impl& comp);
  ~ComponentEntry() override;

  void serve();
  /// Tear down everything the bridge set up for the component and wait until no request
  /// or task of ours uses it or its ports any more (the component still exists).
  void unserve();

  void portRegistered(RTObject_impl& owner, PortBase& port) override;
  void portRemoving(RTObject_impl& owner, PortBase& port) override;

  std::vector<std::shared_ptr<PortState>> ports();

  Core& core;
  RTObject_impl* comp;
  std::string name;
  Liveness life;
  Wire::OpenRTM::DataFlowComponent_var ref;
  PortableServer::ObjectId_var oid;
  std::vector<ContextEntry> contexts;
  Wire::SDOPackage::Configuration_var config;
  PortableServer::ObjectId_var configOid;
  std::mutex namesMutex;  // namingNames is set by the naming side while peers read it
  std::string namingNames;
  std::string names() {
    std::lock_guard<std::mutex> lock(namesMutex);
    return namingNames;
  }

  std::mutex portsMutex;
  std::vector<std::shared_ptr<PortState>> portStates;
  bool withdrawn = false;  // guarded by portsMutex: unserve() began, no port is served anew
};

/// A peer's set_configuration_set_values: the string values of `cs` merged into its set
/// (no set is active afterwards until one is activated). Throws InvalidParameter for an
/// empty id.
bool setConfigurationSetFromPeer(ConfigAdmin& admin, const Wire::SDOPackage::ConfigurationSet& cs);
/// A peer's activate_configuration_set. Throws InvalidParameter for an empty, unknown or
/// hidden ('_...') id.
bool activateConfigurationSetForPeer(ConfigAdmin& admin, const char* id);

/// The profile peers get for a served component (only its name once it is withdrawn).
void fillComponentProfile(ComponentEntry& entry, Wire::RTC::ComponentProfile& p);

// ---- the manager -------------------------------------------------------------------------

/// The manager object of a master host: what a peer may learn and ask of `manager`. The
/// servant touches the manager only under a Use of `life`, which the bridge closes before it
/// stops.
PortableServer::Servant makeManagerServant(Core& core, Manager& manager, const Properties& config,
                                           Liveness& life);

}  // namespace corba
}  // namespace RTC
