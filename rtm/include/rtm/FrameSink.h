// FrameSink.h: where a host shows the frames its components draw (a live view in a browser),
// so that a component can publish them without knowing how they are served.
#pragma once

#include <string>
#include <vector>

namespace RTC {

/// Installed on the manager by the host (Manager::setFrameSink()); a component that draws
/// looks it up when it activates and publishes each complete frame under its instance name.
///
/// Threads: every member may be called from any thread, also after the host stopped serving
/// (then it does nothing), and returns promptly: it never waits for a viewer.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  /// One complete frame of `instance` (the whole script gnuplot's canvas terminal wrote, or a
  /// whole SVG document).
  virtual void publish(const std::string& instance, std::string&& frame) = 0;
  /// What the list of instances shows of `instance`: its ports and its state ("ACTIVE").
  virtual void describe(const std::string& instance, const std::vector<std::string>& ports,
                        const std::string& state) = 0;
  /// `instance` is going: take it off the list.
  virtual void withdraw(const std::string& instance) = 0;
  /// True while someone looks at the frames of `instance`. Asked before each frame, so cheap;
  /// a component with another output (a window) draws the viewer's copy only while it is true.
  /// A sink that cannot tell says true.
  virtual bool watched(const std::string& instance) const {
    (void)instance;
    return true;
  }
};

}  // namespace RTC
