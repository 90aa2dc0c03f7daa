// naming.update.enable as users write it: the warning about a naming service that does not
// answer says whether it is tried again.
#include <gtest/gtest.h>

#include <string>

#include <rtm/Manager.h>
#include <rtm/corba/Bridge.h>

#include "refusing_port.h"

namespace {

// Case and surrounding blanks are ignored, but the whole value must match: "no thanks" keeps the
// retries on, and so does "off".
TEST(NamingUpdate, OnlyOneWordThatReadsAsFalseTurnsRetriesOff) {
  const struct {
    const char* value;
    bool retried;
  } cases[] = {
      {"YES", true},    {"NO", false}, {"no", false},       {" No\t", false}, {"false", false},
      {"FALSE", false}, {"0", false},  {"no thanks", true}, {"off", true},    {"1", true},
  };
  // Held across all cases, so the port in the expected warning stays the same and keeps refusing.
  bridge_unit::RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  const std::string server = "127.0.0.1:" + std::to_string(refusing.port());
  const std::string warning = "Warning: naming service corbaloc:iiop:" + server +
                              "/NameService does not answer (TRANSIENT); going on without it";
  for (const auto& c : cases) {
    // A new manager for each case keeps the previous setting out.
    RTC::Manager manager;
    manager.getConfig().setProperty("corba.nameservers", server);
    manager.getConfig().setProperty("naming.update.enable", c.value);
    ::testing::internal::CaptureStderr();
    auto bridge = RTC::corba::Bridge::start(manager);
    // Capturing ends as soon as start() returns, so the warning must have been written by then.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(bridge, nullptr) << err;
    bridge.reset();
    manager.shutdown();
    // Comparing the whole output also rules out any second line.
    EXPECT_EQ(err, warning + (c.retried ? ", trying again every 10 s" : "") + "\n")
        << "naming.update.enable '" << c.value << "'";
  }
}

}  // namespace
