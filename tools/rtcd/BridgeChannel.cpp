// BridgeChannel.cpp: runs the network bridge for as long as the host runs; in a host built
// without it, says once that the network settings are not served.
#include "BridgeChannel.h"

#ifdef KURVANA_HAVE_CORBA
#include <rtm/corba/Bridge.h>
#else
#include <kurvana/message.h>
#endif

namespace rtcd {
namespace {

#ifdef KURVANA_HAVE_CORBA

class BridgeChannel : public Channel {
 public:
  bool start(RTC::Manager& manager) override {
    if (!RTC::corba::Bridge::wanted(manager.getConfig())) return true;
    m_bridge = RTC::corba::Bridge::start(manager);
    return m_bridge != nullptr;
  }
  // Runs before the manager shuts down: peers are let go while the components still exist.
  void stop() override { m_bridge.reset(); }

 private:
  std::unique_ptr<RTC::corba::Bridge> m_bridge;
};

#else

// The first corba.* key with a value, "" when there is none.
std::string firstNetworkSetting(const RTC::Properties& config) {
  const RTC::Properties* node = config.findNode("corba");
  if (node == nullptr) return "";
  for (const std::string& key : node->propertyNames())
    if (!node->getProperty(key).empty()) return "corba." + key;
  return "";
}

// Without omniORB at build time there is no bridge: a configuration that asks for the network
// would otherwise be ignored without a word, and the components would never show up in the
// naming service. The host goes on in process.
class BridgeChannel : public Channel {
 public:
  bool start(RTC::Manager& manager) override {
    const std::string key = firstNetworkSetting(manager.getConfig());
    if (!key.empty()) {
      kurvana::Line() << "rtcd: " << key
                      << " is set, but this rtcd was built without the network bridge (omniORB "
                         "was not found): the components are not served on the network; install "
                         "libomniorb4-dev omniidl omniorb-nameserver and rebuild";
    }
    return true;
  }
  void stop() override {}
};

#endif

}  // namespace

std::unique_ptr<Channel> makeBridgeChannel() {
  return std::make_unique<BridgeChannel>();
}

}  // namespace rtcd
