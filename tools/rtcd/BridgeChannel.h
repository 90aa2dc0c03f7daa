// BridgeChannel.h: the network bridge as a channel of the host.
#pragma once

#include <memory>

#include "Host.h"

namespace rtcd {

/// A channel that serves the host's components on the network while the host runs, when
/// the configuration asks for it (corba.nameservers or corba.endpoints set); otherwise it
/// does nothing. In a host built without the bridge (no omniORB), it writes one line at start
/// when any corba.* key is set, naming the packages to install, and the host goes on.
std::unique_ptr<Channel> makeBridgeChannel();

}  // namespace rtcd
