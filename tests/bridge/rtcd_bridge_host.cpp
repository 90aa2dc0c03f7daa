// rtcd with the network bridge as a channel: what tools/rtcd does when built with the
// bridge (the same five lines), for the two-process test.
#include <iostream>
#include <memory>

#include <Host.h>
#include <rtm/corba/Bridge.h>

namespace {

// Runs the bridge while the host runs, when the configuration asks for it.
class BridgeChannel : public rtcd::Channel {
 public:
  bool start(RTC::Manager& manager) override {
    if (!RTC::corba::Bridge::wanted(manager.getConfig())) return true;
    m_bridge = RTC::corba::Bridge::start(manager);
    return m_bridge != nullptr;
  }
  void stop() override { m_bridge.reset(); }  // before the manager shuts down

 private:
  std::unique_ptr<RTC::corba::Bridge> m_bridge;
};

}  // namespace

int main(int argc, char** argv) {
  rtcd::Options options;
  std::string error;
  if (!rtcd::parseCommandLine(argc, argv, options, error)) {
    std::cerr << "rtcd: " << error << " (" << rtcd::usage() << ")" << std::endl;
    return 2;
  }
  rtcd::Host host(RTC::Manager::instance());
  host.addChannel(std::make_unique<BridgeChannel>());
  return host.run(options);
}
