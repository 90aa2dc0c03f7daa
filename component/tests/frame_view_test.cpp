// Kurvana and the host's live view: listed at activation with its ports, as inactive after
// deactivation; a host without a view is not touched.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <rtm/FrameSink.h>

#include <kurvana/test/kurvana_host.h>

namespace {

// Remembers every call, as a host's view would see them.
class RecordingSink : public RTC::FrameSink {
 public:
  struct Entry {
    std::string instance;
    std::vector<std::string> ports;
    std::string state;
  };
  void publish(const std::string& instance, std::string&& frame) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    frames.push_back(instance + ":" + frame);
  }
  void describe(const std::string& instance, const std::vector<std::string>& ports,
                const std::string& state) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    entries.push_back({instance, ports, state});
  }
  void withdraw(const std::string& instance) override { describe(instance, {}, "withdrawn"); }

  std::vector<Entry> entries;
  std::vector<std::string> frames;

 private:
  std::mutex m_mutex;
};

kurvana::test::KurvanaHost::Options hostOptions() {
  kurvana::test::KurvanaHost::Options o;
  o.module = KURVANA_MODULE_PATH;
  o.standIn = KURVANA_FAKE_GNUPLOT_DIR;
  o.tag = "kurvana-frame-view";
  return o;
}

TEST(KurvanaFrameView, ListedWhileActive) {
  kurvana::test::KurvanaHost host(hostOptions());
  auto sink = std::make_shared<RecordingSink>();
  host.mgr->setFrameSink(sink);
  RTC::RTObject_impl* comp = host.create({{"pDoubleInPortNum", "2"}});
  ASSERT_NE(comp, nullptr);
  EXPECT_TRUE(sink->entries.empty()) << "listed before it activated";

  ASSERT_EQ(host.activate(*comp), RTC::RTC_OK);
  ASSERT_EQ(sink->entries.size(), 1u);
  EXPECT_EQ(sink->entries[0].instance, comp->getInstanceName());
  EXPECT_EQ(sink->entries[0].state, "ACTIVE");
  const std::vector<std::string> ports = comp->getPortNames();
  EXPECT_EQ(sink->entries[0].ports, ports);
  EXPECT_GE(ports.size(), 3u) << "the data ports are made before it is listed";

  ASSERT_EQ(host.deactivate(*comp), RTC::RTC_OK);
  ASSERT_EQ(sink->entries.size(), 2u);
  EXPECT_EQ(sink->entries[1].state, "INACTIVE");

  // Taken away from the manager, the view hears nothing more of a new activation.
  host.mgr->setFrameSink(nullptr);
  ASSERT_EQ(host.activate(*comp), RTC::RTC_OK);
  ASSERT_EQ(host.deactivate(*comp), RTC::RTC_OK);
  EXPECT_EQ(sink->entries.size(), 2u);
}

}  // namespace
