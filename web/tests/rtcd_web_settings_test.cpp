// rtcd's web.address: served, refused in one line with the host going on, the line for an
// address other machines reach, and the key known to the typo check.
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include <kurvana/test/child.h>
#include <kurvana/test/files.h>
#include <kurvana/test/wait.h>
#include <kurvana/web/live_view.h>

namespace {

using kurvana::test::Child;
using kurvana::test::Spawn;
using kurvana::test::waitUntil;

TEST(RtcdWebAddress, ServesRefusesAndWarns) {
  // A port that is taken, by a view of the test's own.
  kurvana::web::LiveView taken;
  std::string error;
  ASSERT_TRUE(taken.start("127.0.0.1:0", error)) << error;
  const std::string takenAddress = "127.0.0.1:" + std::to_string(taken.port());
  struct Case {
    std::string option;
    std::string line;  // a line of its standard error
    bool serves;       // "/" answers on the printed address
  };
  const std::vector<Case> cases = {
      {"web.address:127.0.0.1:0", "rtcd: live view on http://127.0.0.1:", true},
      {"web.address:" + takenAddress,
       "rtcd: live view: cannot listen on " + takenAddress +
           ": the port is taken; the host goes on without the live view",
       false},
      {"web.address:0.0.0.0:0", "can be seen by anyone who can reach this address", true},
      {"web.adress:127.0.0.1:0", "did you mean 'web.address'?", false},
  };
  for (const Case& c : cases) {
    Spawn spawn;
    spawn.argv = {KURVANA_RTCD, "-o", c.option};
    Child rtcd(spawn);
    ASSERT_TRUE(rtcd.started()) << rtcd.startError();
    EXPECT_TRUE(waitUntil([&] {
      rtcd.pump(std::chrono::milliseconds(10));
      return rtcd.err().find(c.line) != std::string::npos;
    })) << c.option
        << ": " << rtcd.err();
    if (c.serves) {
      const std::string marker = "live view on http://";
      const auto at = rtcd.err().find(marker);
      ASSERT_NE(at, std::string::npos) << rtcd.err();
      const std::string hostPort = rtcd.err().substr(
          at + marker.size(), rtcd.err().find('/', at + marker.size()) - at - marker.size());
      const int port = std::stoi(hostPort.substr(hostPort.rfind(':') + 1));
      httplib::Client client("127.0.0.1", port);
      auto index = client.Get("/");
      ASSERT_TRUE(index) << c.option;
      EXPECT_EQ(index->status, 200) << c.option;
    }
    // The host goes on in every case, and ends cleanly.
    EXPECT_TRUE(rtcd.running()) << c.option << ": " << rtcd.err();
    rtcd.signal(SIGTERM);
    EXPECT_EQ(rtcd.finish(), 0) << c.option << ": " << rtcd.err();
  }
}

#ifdef KURVANA_KURVANA
// kurvana's lines about the view name kurvana, and a taken port ends it with 1.
TEST(KurvanaWeb, TakenPortIsOneLineOfItsOwnAndExitOne) {
  kurvana::web::LiveView taken;
  std::string error;
  ASSERT_TRUE(taken.start("127.0.0.1:0", error)) << error;
  const std::string address = "127.0.0.1:" + std::to_string(taken.port());
  kurvana::test::TempDir dir("kurvana-web-taken");
  kurvana::test::writeFile(dir.file("in.txt"), "1\n2\n3\n");
  Child kurvana(
      std::vector<std::string>{KURVANA_KURVANA, "plot", dir.file("in.txt"), "--web", address});
  ASSERT_TRUE(kurvana.started()) << kurvana.startError();
  EXPECT_EQ(kurvana.finish(), 1) << kurvana.err();
  EXPECT_NE(kurvana.err().find("kurvana: live view: cannot listen on " + address +
                               ": the port is taken\n"),
            std::string::npos)
      << kurvana.err();
  EXPECT_EQ(kurvana.err().find("rtcd:"), std::string::npos) << kurvana.err();
}
#endif

}  // namespace
