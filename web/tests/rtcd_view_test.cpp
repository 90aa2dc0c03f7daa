// rtcd with the demo's configuration and web.address, no display: its live view in headless
// Chromium shows the demo's plot moving, and the stale marker once the host stops. Needs a
// driver that draws its frames for a viewer; skipped where it cannot.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include <kurvana/driver/gnuplot_driver.h>
#include <kurvana/test/child.h>
#include <kurvana/test/files.h>
#include <kurvana/test/wait.h>

#include "browser.h"
#include <kurvana/component/frame_view.h>

namespace {

using namespace kurvana::webtest;
using kurvana::test::Child;
using kurvana::test::Spawn;
using kurvana::test::TempDir;
using kurvana::test::waitUntil;

// A loopback port that was free a moment ago.
int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  // The port in `addr` is still 0 here, so bind lets the kernel pick a free one; getsockname then
  // writes the choice back into `addr`, in network byte order, hence the ntohs at the end.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), size);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  close(fd);
  return ntohs(addr.sin_port);
}

// The frames drawn, as the list at "/" shows them for Kurvana0; -1 when it is not listed.
long framesDrawn(int port) {
  httplib::Client client("127.0.0.1", port);
  auto index = client.Get("/");
  // A refused connection also gives -1, so a caller can poll with this while the host is still
  // starting.
  if (!index || index->status != 200) return -1;
  const auto row = index->body.find(">Kurvana0</a>");
  if (row == std::string::npos) return -1;
  // The search starts at the link of Kurvana0, so a count in an earlier row is not taken for its
  // own.
  const auto cell = index->body.find("<td class=\"n\">", row);
  // The opening tag is 14 characters long, and stol stops at the first non-digit: from `<td
  // class="n">27</td>` it reads 27.
  return cell == std::string::npos ? -1 : std::stol(index->body.substr(cell + 14));
}

TEST(RtcdLiveView, TheDemosPlotInTheBrowser) {
  if (!kurvana::DrawsForViewer<Gnuplot>::value)
    GTEST_SKIP() << "the driver does not draw its frames for a viewer (setFrameSink) yet";
  if (chromiumPath().empty()) GTEST_SKIP() << "no chromium (set KURVANA_CHROMIUM)";
  TempDir work("kurvana-rtcd-view");
  const int port = freePort();
  Spawn spawn;
  spawn.argv = {KURVANA_RTCD, "-f", KURVANA_DEMO_CONF, "-o",
                "web.address:127.0.0.1:" + std::to_string(port)};
  spawn.env = {"DISPLAY"};
  spawn.cwd = work.path();
  Child rtcd(spawn);
  ASSERT_TRUE(rtcd.started()) << rtcd.startError();
  ASSERT_TRUE(waitUntil([&] { return framesDrawn(port) > 10; })) << rtcd.err();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/Kurvana0";

  std::string log;
  // Both shots need the same size: differingPixels gives -1 for unequal sizes, which would fail
  // the check for movement below.
  ASSERT_TRUE(screenshot(url, "rtcd-view-1.png", 3000, log, 1000, 580)) << log;
  ASSERT_TRUE(screenshot(url, "rtcd-view-2.png", 3000, log, 1000, 580)) << log;
  const Picture a = readPicture("rtcd-view-1.png"), b = readPicture("rtcd-view-2.png");
  for (const Picture* p : {&a, &b}) {
    ASSERT_FALSE(p->empty());
    EXPECT_GT(longestDarkRun(*p), 400) << "no axis drawn";
    EXPECT_GT(countColour(*p, kCurve[0], kCurve[1], kCurve[2]), 300) << "no curve drawn";
  }
  EXPECT_GT(differingPixels(a, b), 500) << "the plot did not move";
  const std::string n1 = elementText(dumpDom(url, 3000, log), "frames");
  const std::string n2 = elementText(dumpDom(url, 3000, log), "frames");
  // This has to come before the stoul calls, which throw on text that does not start with a
  // number, such as "" or "-".
  ASSERT_FALSE(n1.empty() || n1 == "-" || n2.empty() || n2 == "-") << log;
  EXPECT_GT(std::stoul(n2), std::stoul(n1));
  EXPECT_EQ(rtcd.err().find("unable to open display"), std::string::npos) << rtcd.err();

  Holder holder(url);
  bool shot = false;
  // The shot is taken about 6 s in and the host gets its signal at about 2.5 s, which leaves the
  // page some 3.5 s to turn stale. The thread writes `shot` and `log`, so neither is read before
  // the join.
  std::thread browser([&] { shot = screenshot(holder.url(), "rtcd-view-stale.png", 6000, log); });
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  rtcd.signal(SIGTERM);
  // EXPECT rather than ASSERT: an early return here would destroy a thread that is still joinable,
  // and that ends the whole test process.
  EXPECT_EQ(rtcd.finish(), 0) << rtcd.err();
  browser.join();
  ASSERT_TRUE(shot) << log;
  const Picture stale = readPicture("rtcd-view-stale.png");
  EXPECT_GT(countColour(stale, kStale[0], kStale[1], kStale[2]), 200) << "no stale marker";
}

}  // namespace
