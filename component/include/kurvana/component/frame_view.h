// frame_view.h: hands the driver's frames to the host's live view, when the host has one.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <rtm/FrameSink.h>
#include <rtm/Manager.h>

namespace kurvana {

/// True when `Driver` can draw each frame for a viewer too (setFrameSink(sink, viewOnly)).
template <class Driver, class = void>
struct DrawsForViewer : std::false_type {};
template <class Driver>
struct DrawsForViewer<Driver, std::void_t<decltype(std::declval<Driver&>().setFrameSink(
                                  std::function<void(std::string&&)>(), true))>> : std::true_type {
};

/// At activation, before the driver starts: when the host serves a live view, list `instance`
/// there and have `driver` publish its frames to it. Without a display the view is the only
/// output, so the driver draws for it alone (no window it could not open); with a display it
/// draws the viewer's copy only while someone watches `instance`. @return the sink
/// (null when the host has none), to tell it of the deactivation.
template <class Driver>
std::shared_ptr<RTC::FrameSink> attachFrameView(Driver& driver, RTC::Manager* manager,
                                                const std::string& instance,
                                                const std::vector<std::string>& ports) {
  std::shared_ptr<RTC::FrameSink> sink = manager != nullptr ? manager->frameSink() : nullptr;
  if (!sink) return sink;
  sink->describe(instance, ports, "ACTIVE");
  if constexpr (DrawsForViewer<Driver>::value) {
    const char* display = std::getenv("DISPLAY");
    const bool viewOnly = display == nullptr || *display == '\0';
    // The view is the only output: gnuplot gets the next frame while it draws one, and never
    // waits for the host between frames; and it keeps its points in the heap from frame to frame.
    if (viewOnly) {
      driver.setFramesAhead(2);
      driver.setAllocatorTuned(true);
    }
    driver.setFrameSink(
        [sink, instance](std::string&& frame) { sink->publish(instance, std::move(frame)); },
        viewOnly, [sink, instance] { return sink->watched(instance); });
  }
  return sink;
}

}  // namespace kurvana
