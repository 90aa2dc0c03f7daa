// PlotChannels.h: what `kurvana plot` adds to the host (tools/rtcd) while it runs: the
// hand-over of an input, or the connections with the ports of a running system.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Host.h"
#include "InputFeed.h"
#include "PlotConfig.h"

namespace kurvana {
namespace cli {

class PortRecorder;

/// True when `instance` is active in `manager`; otherwise one line saying the plot could not
/// start (the lines before it say why) and false.
bool requireActive(RTC::Manager& manager, const std::string& instance);

/// A channel that starts `feed` once Kurvana and LineSource are active, and stops it before
/// the host shuts down. start() fails when either is not active or the thread cannot start.
/// The feed must outlive the host's shutdown, so that LineSource's pipe stays open.
std::unique_ptr<rtcd::Channel> makeFeedChannel(InputFeed& feed);

/// A channel that lets the first frame come as soon as there is data, whatever --rate says:
/// Kurvana's cycle runs at `fastRate` (when its own rate is lower) for `fastTime` from the start,
/// then at its own rate again, which caps the frames after the first. start() never fails.
std::unique_ptr<rtcd::Channel> makeFirstFrameChannel(double fastRate,
                                                     std::chrono::milliseconds fastTime);

/// True when this build can reach ports over the network (the bridge was built).
bool haveNetwork();

/// Looks up each port path in the naming service its path names: the component must be
/// there, the port must exist and be an out port carrying a sequence of numbers. `out` gets
/// one entry per path, in order. @return false with `error` set to one line ("PATH: why")
/// for the first that fails; also when the build has no network bridge.
bool lookUpPorts(const std::vector<std::string>& paths, std::vector<PeerPort>& out,
                 std::string& error);

/// The family Kurvana plots a port of `data_type` with (a repository id such as
/// "IDL:RTC/TimedDoubleSeq:1.0", or the short name "TimedDoubleSeq", as port profiles give
/// it). @return false with `error` set ("its data type X cannot be plotted (...)") for any
/// other type. Only in builds with the network bridge.
bool plottableType(const std::string& data_type, const viewer::Family*& family, std::string& error);

/// A channel that starts the network bridge once Kurvana is active and connects each of
/// `links` (one line each: "kurvana: connected PATH to Kurvana0.PORT"); stop() disconnects
/// them again (one line each) and stops the bridge, so that the peers are left as they were.
/// start() fails (one line) when Kurvana is not active, the bridge cannot start or a
/// connection cannot be made. With `recorder` (for --record), each peer port is connected
/// with a recorder component's port as well, and stop() finishes the recording.
/// Null when the build has no network bridge.
std::unique_ptr<rtcd::Channel> makePeerChannel(std::vector<PeerLink> links,
                                               PortRecorder* recorder = nullptr);

}  // namespace cli
}  // namespace kurvana
