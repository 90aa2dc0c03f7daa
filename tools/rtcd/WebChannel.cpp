// WebChannel.cpp: owns the live view for as long as the host runs.
#include "WebChannel.h"

#include <stdlib.h>

#include <kurvana/message.h>
#include <kurvana/web/live_view.h>
#include <kurvana/web/view_sink.h>
#include <rtm/FrameSink.h>
#include <rtm/Properties.h>

namespace rtcd {
namespace {

using kurvana::web::ViewSink;

class WebChannel : public Channel, public RTC::ComponentListener {
 public:
  WebChannel(bool required, std::string program)
      : m_required(required), m_prefix(std::move(program) + ": ") {}
  ~WebChannel() override { stop(); }

  void prepare(RTC::Manager& manager) override {
    const std::string address = RTC::trim(manager.getConfig().getProperty("web.address"));
    if (address.empty()) return;
    auto sink = std::make_shared<ViewSink>();
    std::string error;
    if (!sink->view.start(address, error)) {
      if (m_required) {
        kurvana::Line() << m_prefix << error;
        m_failed = true;
        manager.terminate();
      } else {
        kurvana::Line() << m_prefix << error << "; the host goes on without the live view";
      }
      return;
    }
    const std::string shown =
        address.substr(0, address.rfind(':') + 1) + std::to_string(sink->view.port());
    kurvana::Line() << m_prefix << "live view on http://" << shown << "/";
    // For gnuplot scripts, which run in children started later: the ready configurations draw
    // into no PNG file when the view shows the plot.
    setenv("KURVANA_WEB", shown.c_str(), 1);
    if (!sink->view.note().empty()) kurvana::Line() << m_prefix << sink->view.note();
    const std::string exposure = kurvana::web::LiveView::exposureLine(address);
    if (!exposure.empty()) kurvana::Line() << m_prefix << exposure;
    m_manager = &manager;
    m_sink = std::move(sink);
    manager.setFrameSink(m_sink);
    manager.addComponentListener(this);
  }
  bool start(RTC::Manager&) override { return !m_failed; }
  // Before the manager shuts down: the components still hold the sink, and may publish to it
  // until they deactivate, but nobody is served any more.
  void stop() override {
    if (m_manager == nullptr) return;
    m_manager->removeComponentListener(this);
    m_manager->setFrameSink(nullptr);
    m_sink->view.stop();
    m_manager = nullptr;
  }

  void componentCreated(RTC::RTObject_impl&) override {}
  void componentDeleting(RTC::RTObject_impl& comp) override {
    m_sink->withdraw(comp.getInstanceName());
  }

 private:
  const bool m_required;
  const std::string m_prefix;
  bool m_failed = false;
  RTC::Manager* m_manager = nullptr;
  std::shared_ptr<ViewSink> m_sink;
};

}  // namespace

std::unique_ptr<Channel> makeWebChannel(bool required, std::string program) {
  return std::make_unique<WebChannel>(required, std::move(program));
}

}  // namespace rtcd
