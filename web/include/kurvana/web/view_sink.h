// view_sink.h: a live view as the framework's frame sink, for a host that serves one. Header
// only: its user links the framework's runtime as well as kurvana_web.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <kurvana/web/live_view.h>
#include <rtm/FrameSink.h>

namespace kurvana::web {

/// The manager's frame sink (RTC::Manager::setFrameSink()), served by the view it owns.
class ViewSink : public RTC::FrameSink {
 public:
  void publish(const std::string& instance, std::string&& frame) override {
    view.publish(instance, std::move(frame));
  }
  void describe(const std::string& instance, const std::vector<std::string>& ports,
                const std::string& state) override {
    view.describe(instance, ports, state);
  }
  void withdraw(const std::string& instance) override { view.withdraw(instance); }
  bool watched(const std::string& instance) const override { return view.watched(instance); }

  LiveView view;
};

}  // namespace kurvana::web
