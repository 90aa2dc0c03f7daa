// naming.update.enable as users write it: the warning about a naming service that does not
// answer says whether it is tried again.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <rtm/Manager.h>
#include <rtm/corba/Bridge.h>

namespace {

// A loopback port bound but not listening: connections to it are refused at once, and no
// one else can take it while the socket is held.
class RefusingPort {
 public:
  RefusingPort() : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      m_port = ntohs(a.sin_port);
  }
  ~RefusingPort() {
    if (m_fd >= 0) close(m_fd);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return m_port; }

 private:
  int m_fd;
  int m_port = 0;
};

TEST(NamingUpdate, OnlyOneWordThatReadsAsFalseTurnsRetriesOff) {
  const struct {
    const char* value;
    bool retried;
  } cases[] = {
      {"YES", true},    {"NO", false}, {"no", false},       {" No\t", false}, {"false", false},
      {"FALSE", false}, {"0", false},  {"no thanks", true}, {"off", true},    {"1", true},
  };
  RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  const std::string server = "127.0.0.1:" + std::to_string(refusing.port());
  const std::string warning = "Warning: naming service corbaloc:iiop:" + server +
                              "/NameService does not answer (TRANSIENT); going on without it";
  for (const auto& c : cases) {
    RTC::Manager manager;
    manager.getConfig().setProperty("corba.nameservers", server);
    manager.getConfig().setProperty("naming.update.enable", c.value);
    ::testing::internal::CaptureStderr();
    auto bridge = RTC::corba::Bridge::start(manager);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(bridge, nullptr) << err;
    bridge.reset();
    manager.shutdown();
    EXPECT_EQ(err, warning + (c.retried ? ", trying again every 10 s" : "") + "\n")
        << "naming.update.enable '" << c.value << "'";
  }
}

}  // namespace
