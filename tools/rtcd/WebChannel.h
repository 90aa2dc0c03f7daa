// WebChannel.h: the live view of the host's plots in a browser, as a channel of the host.
#pragma once

#include <memory>
#include <string>

#include "Host.h"

namespace rtcd {

/// A channel that serves the live view on the address of the configuration key web.address
/// ("127.0.0.1:8080"; empty or unset: no view). It installs the manager's frame sink before
/// the components start and takes it away when the host stops. An address that cannot be
/// bound is one line, and the host goes on without the view; an address other machines can
/// reach is one line saying so. `required` (a front end whose user asked for the view, such as
/// `kurvana plot --web`): an address that cannot be bound ends the host with 1 instead.
/// `program` begins the channel's lines, as it begins the host's other ones (Options::program).
std::unique_ptr<Channel> makeWebChannel(bool required = false, std::string program = "rtcd");

}  // namespace rtcd
