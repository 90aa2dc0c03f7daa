// BridgeChannel.cpp: runs the network bridge for as long as the host runs.
#include "BridgeChannel.h"

#include <rtm/corba/Bridge.h>

namespace rtcd {
namespace {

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

}  // namespace

std::unique_ptr<Channel> makeBridgeChannel() {
  return std::make_unique<BridgeChannel>();
}

}  // namespace rtcd
