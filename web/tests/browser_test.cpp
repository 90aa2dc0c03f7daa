// The live view in a real browser: headless Chromium opens the page of a host that publishes
// frames drawn by the real gnuplot, and the screenshots and the page's DOM are checked.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <kurvana/test/child.h>
#include <kurvana/test/files.h>
#include <kurvana/web/live_view.h>

#include "browser.h"

namespace {

using namespace kurvana::webtest;
using kurvana::test::TempDir;
using kurvana::web::LiveView;

// A host stand-in: publishes, every 50 ms, the next of a loop of frames in which a sine moves.
class TestHost {
 public:
  explicit TestHost(const std::vector<std::string>& frames, int port = 0) : m_frames(frames) {
    std::string error;
    started = m_view.start("127.0.0.1:" + std::to_string(port), error);
    EXPECT_TRUE(started) << error;
    m_view.describe("Plot0", {"DoubleSeqData0"}, "ACTIVE");
    m_thread = std::thread([this] {
      for (std::size_t i = 0; !m_done; ++i) {
        m_view.publish("Plot0", std::string(m_frames[i % m_frames.size()]));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  ~TestHost() { stop(); }
  void stop() {
    m_done = true;
    if (m_thread.joinable()) m_thread.join();
    m_view.stop();
  }
  int port() const { return m_view.port(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/Plot0"; }
  bool started = false;

 private:
  const std::vector<std::string>& m_frames;
  LiveView m_view;
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

class LiveViewBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = std::make_unique<TempDir>("kurvana-web-frames");
    // Twelve frames of a moving sine, drawn by gnuplot with its mouse script inside.
    kurvana::test::Child gnuplot(std::vector<std::string>{
        "/usr/bin/gnuplot", "-e",
        "set terminal svg size 640,400 mouse standalone; set grid; do for [i=0:11] { set "
        "output sprintf('" +
            s_dir->path() +
            "/f%02d.svg', i); plot sin(x+i*0.5) lw 2 title 'sine', x/10 title 'ramp' }"});
    ASSERT_EQ(gnuplot.finish(), 0) << gnuplot.err();
    for (int i = 0; i < 12; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%02d.svg", i);
      s_frames.push_back(kurvana::test::readFile(s_dir->file(name)));
      ASSERT_NE(s_frames.back().find("</svg>"), std::string::npos);
    }
  }
  static void TearDownTestSuite() { s_dir.reset(); }
  void SetUp() override {
    if (chromiumPath().empty()) GTEST_SKIP() << "no chromium (set KURVANA_CHROMIUM)";
  }

  static std::unique_ptr<TempDir> s_dir;
  static std::vector<std::string> s_frames;
};
std::unique_ptr<TempDir> LiveViewBrowser::s_dir;
std::vector<std::string> LiveViewBrowser::s_frames;

TEST_F(LiveViewBrowser, ScreenshotsShowTheMovingPlotAndTheCounterMoves) {
  TestHost host(s_frames);
  ASSERT_TRUE(host.started);
  // Kept beside the test for a person to look at.
  const std::string first = "live-view-1.png", second = "live-view-2.png";
  std::string log;
  ASSERT_TRUE(screenshot(host.url(), first, 2500, log)) << log;
  ASSERT_TRUE(screenshot(host.url(), second, 3300, log)) << log;
  const Picture a = readPicture(first), b = readPicture(second);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  for (const Picture* p : {&a, &b}) {
    EXPECT_GT(longestDarkRun(*p), 400) << "no axis drawn";
    EXPECT_GT(countColour(*p, kCurve[0], kCurve[1], kCurve[2]), 300) << "no curve drawn";
  }
  EXPECT_GT(differingPixels(a, b), 500) << "the plot did not move";

  // The counter of a page opened later is further on.
  const std::string early = dumpDom(host.url(), 2500, log);
  const std::string late = dumpDom(host.url(), 3500, log);
  ASSERT_FALSE(late.empty()) << log;
  const std::string n1 = elementText(early, "frames"), n2 = elementText(late, "frames");
  ASSERT_FALSE(n1.empty() || n1 == "-") << early;
  EXPECT_GT(std::stoul(n2), std::stoul(n1));
}

TEST_F(LiveViewBrowser, StaleWhenTheHostStopsAndLiveWhenItIsBack) {
  auto host = std::make_unique<TestHost>(s_frames);
  ASSERT_TRUE(host->started);
  const int port = host->port();
  Holder holder(host->url());
  std::string log;
  bool shot = false;
  std::thread browser([&] { shot = screenshot(holder.url(), "live-view-stale.png", 5000, log); });
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  host->stop();
  browser.join();
  ASSERT_TRUE(shot) << log;
  const Picture stale = readPicture("live-view-stale.png");
  EXPECT_GT(countColour(stale, kStale[0], kStale[1], kStale[2]), 200) << "no stale marker";
  EXPECT_EQ(countColour(stale, kLive[0], kLive[1], kLive[2]), 0);

  // The page reconnects by itself to a host that comes back on the same address.
  host = std::make_unique<TestHost>(s_frames, port);
  ASSERT_TRUE(host->started);
  browser = std::thread([&] { shot = screenshot(holder.url(), "live-view-back.png", 8000, log); });
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  host.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  TestHost back(s_frames, port);
  ASSERT_TRUE(back.started);
  browser.join();
  ASSERT_TRUE(shot) << log;
  const Picture live = readPicture("live-view-back.png");
  EXPECT_GT(countColour(live, kLive[0], kLive[1], kLive[2]), 200) << "not live again";
  EXPECT_EQ(countColour(live, kStale[0], kStale[1], kStale[2]), 0);
  EXPECT_GT(countColour(live, kCurve[0], kCurve[1], kCurve[2]), 300) << "no curve drawn";
}

}  // namespace
