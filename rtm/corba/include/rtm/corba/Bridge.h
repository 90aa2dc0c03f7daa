// The network bridge: serves the components of a manager to CORBA peers on the wire of
// OpenRTM-aist (naming service, component, execution context, port, data and configuration
// interfaces) and connects their ports with peers' ports.
#pragma once

#include <memory>
#include <string>

#include <rtm/Manager.h>
#include <rtm/Properties.h>

namespace RTC {
namespace corba {

/// Serves every component of one manager while it exists.
///
/// Configuration (the manager's rtc.conf keys; a component may override naming.formats):
/// - corba.endpoints (or the older corba.endpoint): comma list of host:port, host:, :port
///   or all; 127.0.0.1 when unset. Anything beyond loopback prints one warning line.
/// - corba.nameservers: comma list of host[:port] (2809 by default) or corbaloc:/corbaname:
///   URLs; none by default. A name server that does not answer is one warning line.
/// - naming.formats: %h.host_cxt/%n.rtc by default.
/// - naming.update.enable (YES) and naming.update.interval (10 s): every interval, name
///   servers that did not answer are tried again and every name is bound again, so a naming
///   service that comes up (or back) later is joined. With NO, one that did not answer is
///   tried again only when a component is created.
/// - corba.args: extra ORB options.
/// - manager.is_master: YES serves the manager object (modules, factories, component creation
///   and deletion for system tools), bound as manager.naming_formats says (%h.host_cxt/%n.mgr,
///   %n being manager.instance_name) and reachable as corbaloc::HOST:PORT/manager at
///   corba.master_manager (localhost:2810), where the ORB then listens too. A master host does
///   not end when its last component exits. manager.corba_servant NO turns the object off.
///
/// Every call to a peer or a naming service is bounded: connecting by 3 s, a call by 10 s
/// (naming services 3 s; peers 2 s once the bridge stops), unless corba.args says otherwise.
/// No component's cycle waits for the network on our side of a connection: samples arrive
/// in the in ports' buffers; only an out port's write() waits for the peer it pushes to.
///
/// The bridge follows the manager's components as a ComponentListener: a component is
/// served and named before createComponent() returns, and withdrawn before it is deleted
/// (deleteComponent(), a peer's exit(), Manager::shutdown()): its names are unbound, its
/// objects and its ports' objects answer OBJECT_NOT_EXIST, its connections are torn down,
/// and the requests in progress on it have ended. The host destroys the bridge before
/// Manager::shutdown(), so that peers are let go while the components still run; the
/// other order works too. The manager must outlive the bridge.
class Bridge {
 public:
  /// True when the configuration asks for the bridge (corba.nameservers or
  /// corba.endpoints / corba.endpoint set).
  static bool wanted(const Properties& config);
  /// Start the ORB and serve `manager`'s components. Null with one stderr line when the ORB
  /// cannot start (for instance an endpoint that cannot be opened). One bridge per process.
  static std::unique_ptr<Bridge> start(Manager& manager);

  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  /// Bind every name again in the naming services (trying those that did not answer) and
  /// drop connections whose peers are gone. Done periodically by the bridge itself;
  /// callable to make it happen now.
  void sync();
  /// Stringified reference of a served component ("" when not served).
  std::string componentReference(const std::string& instance_name) const;
  /// Names the component is bound under in the naming services ("" when none).
  std::string namingNames(const std::string& instance_name) const;

  struct Impl;

 private:
  explicit Bridge(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

/// The names a naming.formats text gives for a component: %n instance name, %t / %m type
/// name, %v version, %V vendor, %c category, %i implementation_id, %N instance name minus
/// implementation_id, %h host name, %M manager name, %p process id, %% a percent sign;
/// several formats separated by commas.
std::vector<std::string> formatNames(const std::string& formats, const Properties& component,
                                     const std::string& hostname, const std::string& manager_name);

/// The ORB endpoint options for a corba.endpoints text, and whether any of them reaches
/// beyond loopback.
std::vector<std::string> endpointOptions(const std::string& endpoints, bool& beyond_loopback);

}  // namespace corba
}  // namespace RTC
