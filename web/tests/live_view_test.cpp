// The live view's server over loopback: routes, refusals, start errors, the push stream, and
// clients that read slowly, never read, or come in numbers.
#include <kurvana/web/live_view.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include <kurvana/test/loopback.h>
#include <kurvana/test/wait.h>

namespace {

using kurvana::test::waitUntil;
using kurvana::web::LiveView;
using namespace std::chrono_literals;

// The status of an answer; -1 where none came.
int status(const httplib::Result& r) {
  return r ? r->status : -1;
}

const std::string kFrame =
    "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\">\r\n<path d=\"M0 0\"/>\n"
    "</svg>\n";

// A started view on a free loopback port.
struct Served {
  explicit Served(kurvana::web::Limits limits = {}) : view(limits) {
    std::string error;
    EXPECT_TRUE(view.start("127.0.0.1:0", error)) << error;
  }
  httplib::Client client() {
    httplib::Client c("127.0.0.1", view.port());
    c.set_read_timeout(10, 0);
    return c;
  }
  LiveView view;
};

// A raw connection that asks for a stream and then reads only when told to.
class RawClient {
 public:
  // A small receive buffer, so that a client that stops reading fills it quickly.
  RawClient(int port, const std::string& path)
      : m_fd(kurvana::test::openLoopbackGet(port, path, 4096)) {
    connected = m_fd >= 0;
  }
  ~RawClient() {
    if (m_fd >= 0) close(m_fd);
  }
  // Reads until `text` is in what came, the peer closed, or 10 s passed (pings go on coming).
  bool readUntil(const std::string& text) {
    timeval tv{1, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    char buf[4096];
    // Each look starts where the text could begin in what came last: a large stream is
    // searched once, not again at every read.
    std::size_t from = 0;
    while (received.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      from = received.size() >= text.size() ? received.size() - text.size() + 1 : 0;
      const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) return false;
      received.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  // Reads until `done`, keeping `lastId` at the id of the newest event seen.
  void drain(const std::atomic<bool>& done, std::atomic<unsigned long>& lastId) {
    timeval tv{0, 100000};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string tail;
    char buf[65536];
    while (!done) {
      const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
      if (n == 0) return;
      if (n < 0) continue;
      tail.append(buf, static_cast<size_t>(n));
      const auto at = tail.rfind("\nid: ");
      if (at != std::string::npos && tail.find('\n', at + 1) != std::string::npos)
        lastId = std::stoul(tail.substr(at + 5));
      if (tail.size() > 64) tail.erase(0, tail.size() - 64);
    }
  }
  int fd() const { return m_fd; }
  bool connected = false;
  std::string received;

 private:
  int m_fd = -1;
};

TEST(LiveViewAddress, ParsesAndRefuses) {
  struct Case {
    const char* address;
    bool ok;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", true, "127.0.0.1", 8080},
      {"localhost:0", true, "localhost", 0},
      {"[::1]:9000", true, "::1", 9000},
      {"0.0.0.0:65535", true, "0.0.0.0", 65535},
      {"127.0.0.1", false, "", 0},
      {":8080", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:80a", false, "", 0},
      {"::1:80", false, "", 0},
      {"[::1:80", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string host, error;
    int port = -1;
    EXPECT_EQ(kurvana::web::parseAddress(c.address, host, port, error), c.ok) << c.address;
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    } else {
      EXPECT_NE(error.find(c.address), std::string::npos) << error;
    }
  }
  EXPECT_TRUE(kurvana::web::isLoopbackHost("127.3.4.5"));
  EXPECT_FALSE(kurvana::web::isLoopbackHost("0.0.0.0"));
  EXPECT_EQ(LiveView::exposureLine("127.0.0.1:8080"), "");
  EXPECT_NE(LiveView::exposureLine("0.0.0.0:8080").find("anyone who can reach"), std::string::npos);
}

TEST(LiveViewStart, OneClearLineWhenItCannotListen) {
  Served first;
  const std::string taken = "127.0.0.1:" + std::to_string(first.view.port());
  struct Case {
    std::string address;
    std::string says;
  };
  const Case cases[] = {
      {taken, "cannot listen on " + taken + ": the port is taken"},
      {"192.0.2.1:0", "cannot listen on 192.0.2.1:0: no such address on this machine"},
      {"no.such.host.invalid:80", "cannot listen on no.such.host.invalid:80: "},
      {"127.0.0.1", "is not HOST:PORT"},
  };
  for (const Case& c : cases) {
    LiveView second;
    std::string error;
    EXPECT_FALSE(second.start(c.address, error)) << c.address;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(LiveViewRoutes, ListPagesAndRefusals) {
  Served s;
  s.view.describe("Kurvana0", {"DoubleSeqData0", "Command"}, "ACTIVE");
  s.view.publish("Kurvana0", kFrame);
  s.view.publish("Kurvana0", kFrame);
  s.view.describe("Hidden", {}, "ACTIVE");
  s.view.withdraw("Hidden");
  auto c = s.client();

  auto index = c.Get("/");
  ASSERT_EQ(status(index), 200);
  EXPECT_NE(index->body.find("<a href=\"/Kurvana0\">Kurvana0</a>"), std::string::npos);
  EXPECT_NE(index->body.find("DoubleSeqData0, Command"), std::string::npos);
  EXPECT_NE(index->body.find("<td class=\"n\">2</td>"), std::string::npos);
  EXPECT_EQ(index->body.find("Hidden"), std::string::npos);

  auto page = c.Get("/Kurvana0");
  ASSERT_EQ(status(page), 200);
  EXPECT_NE(page->body.find("data-instance=\"Kurvana0\""), std::string::npos);
  EXPECT_NE(page->body.find("/static/live.js"), std::string::npos);
  // Everything the page loads comes from the host itself.
  EXPECT_EQ(page->body.find("http"), std::string::npos);

  auto svg = c.Get("/Kurvana0/frame");
  ASSERT_TRUE(svg);
  EXPECT_EQ(svg->body, kFrame);
  EXPECT_EQ(svg->get_header_value("Content-Type"), "image/svg+xml");

  for (const char* path : {"/static/live.js", "/static/live.css"}) {
    auto r = c.Get(path);
    ASSERT_EQ(status(r), 200) << path;
    EXPECT_FALSE(r->body.empty()) << path;
  }
  for (const char* path : {"/Nobody", "/Hidden", "/Nobody/events", "/x/y/z", "/..%2fetc",
                           "/.hidden", "/static/other.js", "/Kurvana0/other"}) {
    auto r = c.Get(path);
    EXPECT_EQ(status(r), 404) << path;
  }
  auto post = c.Post("/Kurvana0", "plot sin(x)", "text/plain");
  EXPECT_EQ(status(post), 405);
  auto rebound = c.Get("/", {{"Host", "evil.example:80"}});
  EXPECT_EQ(status(rebound), 403);
}

TEST(LiveViewStream, SendsEachNewFrameWholeAsOneEvent) {
  Served s;
  s.view.publish("K", kFrame);
  RawClient client(s.view.port(), "/K/events");
  ASSERT_TRUE(client.connected);
  // The newest frame at once, its lines as data lines, the carriage return gone.
  ASSERT_TRUE(client.readUntil("</svg>\n\n")) << client.received;
  EXPECT_NE(client.received.find("text/event-stream"), std::string::npos);
  EXPECT_NE(client.received.find("id: 1\nevent: frame\ndata: <?xml version=\"1.0\"?>\ndata: "
                                 "<svg xmlns=\"http://www.w3.org/2000/svg\">\ndata: <path "
                                 "d=\"M0 0\"/>\ndata: </svg>\n\n"),
            std::string::npos)
      << client.received;
  s.view.publish("K", "<svg>second</svg>");
  ASSERT_TRUE(client.readUntil("id: 2\nevent: frame\ndata: <svg>second</svg>\n\n"));
  // Between frames, pings keep finding out whether the client is still there.
  ASSERT_TRUE(client.readUntil(": ping\n\n"));
}

// Every line of a frame is a data line; the frame's last line end is the event's own, and
// carriage returns go wherever they are.
TEST(LiveViewStream, EventTextOfFramesOfAnyShape) {
  struct Case {
    std::string frame;
    std::string data;
  };
  const Case cases[] = {
      {"a\nb\n", "data: a\ndata: b\n"},
      {"a\r\nb", "data: a\ndata: b\n"},
      {"", "data: \n"},
      {"\n", "data: \n"},
      {"a\n\nb\n\n", "data: a\ndata: \ndata: b\ndata: \n"},
      {"x\ry\r", "data: xy\n"},
      {"\r\n\r\n", "data: \ndata: \n"},
      {"\n\nlast", "data: \ndata: \ndata: last\n"},
  };
  Served s;
  s.view.describe("K", {}, "ACTIVE");
  RawClient client(s.view.port(), "/K/events");
  ASSERT_TRUE(client.readUntil("text/event-stream")) << client.received;
  unsigned long id = 0;
  for (const Case& c : cases) {
    s.view.publish("K", c.frame);
    const std::string event = "id: " + std::to_string(++id) + "\nevent: frame\n" + c.data + "\n";
    EXPECT_TRUE(client.readUntil(event))
        << "frame of " << c.frame.size() << " characters: " << client.received;
  }
  // A large frame of short lines, as a plot of many points is.
  std::string frame, data;
  for (int k = 0; k < 20000; ++k) {
    frame += "l(" + std::to_string(k) + ");\n";
    data += "data: l(" + std::to_string(k) + ");\n";
  }
  s.view.publish("K", frame);
  EXPECT_TRUE(client.readUntil("id: " + std::to_string(++id) + "\nevent: frame\n" + data + "\n"));
}

// The view runs in this process: its end of a stream is the socket here whose peer is the
// client. An event's last segment must not wait for the acknowledgement of the one before.
TEST(LiveViewStream, StreamSocketSendsWithoutDelay) {
  Served s;
  s.view.publish("K", "<svg/>");
  RawClient client(s.view.port(), "/K/events");
  ASSERT_TRUE(client.readUntil("<svg/>"));
  sockaddr_in own{};
  socklen_t size = sizeof own;
  ASSERT_EQ(getsockname(client.fd(), reinterpret_cast<sockaddr*>(&own), &size), 0);
  int found = 0;
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_in peer{};
    size = sizeof peer;
    if (fd == client.fd() || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
        peer.sin_family != AF_INET || peer.sin_port != own.sin_port)
      continue;
    int on = 0;
    size = sizeof on;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size), 0);
    EXPECT_NE(on, 0) << "Nagle is on for the stream";
    ++found;
  }
  EXPECT_EQ(found, 1) << "no socket of the view has the client as its peer";
}

// Watched: only while a stream shows that instance; an ended stream no longer counts.
TEST(LiveViewStream, WatchedWhileAStreamShowsTheInstance) {
  Served s;
  s.view.describe("A", {}, "ACTIVE");
  s.view.describe("B", {}, "ACTIVE");
  EXPECT_FALSE(s.view.watched("A"));
  EXPECT_FALSE(s.view.watched("nobody"));
  {
    RawClient client(s.view.port(), "/A/events");
    ASSERT_TRUE(client.readUntil("text/event-stream")) << client.received;
    ASSERT_TRUE(waitUntil([&] { return s.view.watched("A"); }));
    EXPECT_FALSE(s.view.watched("B"));
  }
  EXPECT_TRUE(waitUntil([&] { return !s.view.watched("A"); }, 15000ms))
      << "a closed stream still counted";
}

TEST(LiveViewStream, SlowClientSkipsToTheNewestFrame) {
  Served s;
  s.view.publish("K", "<svg>0</svg>");
  RawClient client(s.view.port(), "/K/events");
  ASSERT_TRUE(client.readUntil("<svg>0</svg>"));
  // A frame larger than every buffer between the view and the client, which reads nothing for
  // now: the stream waits on it, and meanwhile 200 frames are published. The host is not held
  // up, and what comes after the large one is the newest, not a backlog.
  s.view.publish("K", "<svg>" + std::string(16 << 20, 'x') + "</svg>");
  // The stream is on it once its first bytes arrive (published later, it would have been skipped).
  ASSERT_TRUE(client.readUntil(std::string(64, 'x')));
  for (int i = 1; i <= 200; ++i) s.view.publish("K", "<svg>" + std::to_string(i) + "</svg>");
  ASSERT_TRUE(client.readUntil("<svg>200</svg>"));
  size_t events = 0;
  for (auto at = client.received.find("event: frame"); at != std::string::npos;
       at = client.received.find("event: frame", at + 1))
    ++events;
  EXPECT_LT(events, 50u) << "frames were queued for a slow client";
  EXPECT_EQ(s.view.instances().front().frames, 202u);
}

TEST(LiveViewStream, ClientThatNeverReadsIsDroppedAndOthersGoOn) {
  kurvana::web::Limits limits;
  limits.writeTimeoutMs = 300;
  Served s(limits);
  const std::string big(256 * 1024, 'x');
  s.view.publish("K", "<svg>" + big + "</svg>");
  RawClient stuck(s.view.port(), "/K/events");
  ASSERT_TRUE(stuck.connected);
  ASSERT_TRUE(waitUntil([&] { return s.view.clients() == 1; }));
  RawClient reader(s.view.port(), "/K/events");
  ASSERT_TRUE(reader.readUntil("id: 1\n"));

  // Frames go on being published; the host never waits for the stuck one, and the client
  // that reads goes on getting them.
  std::atomic<bool> done{false};
  std::atomic<unsigned long> lastId{1};
  std::thread reading([&] { reader.drain(done, lastId); });
  std::thread host([&] {
    for (int i = 2; !done; ++i) {
      s.view.publish("K", "<svg>" + std::to_string(i) + big + "</svg>");
      std::this_thread::sleep_for(5ms);
    }
  });
  EXPECT_TRUE(waitUntil([&] { return s.view.clients() == 1; }, 15000ms))
      << "the client that never reads is still served";
  const auto published = s.view.instances().front().frames;
  EXPECT_TRUE(waitUntil([&] { return lastId > published; }, 15000ms))
      << "the reading client got nothing after " << published;
  done = true;
  host.join();
  reading.join();
}

TEST(LiveViewStream, AtMostThirtyTwoClientsAtOnce) {
  Served s;
  s.view.publish("K", "<svg>one</svg>");
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 32; ++i) {
    clients.push_back(std::make_unique<RawClient>(s.view.port(), "/K/events"));
    ASSERT_TRUE(clients.back()->readUntil("<svg>one</svg>")) << "client " << i;
  }
  EXPECT_EQ(s.view.clients(), 32);
  RawClient refused(s.view.port(), "/K/events");
  ASSERT_TRUE(refused.readUntil("\r\n\r\n"));
  EXPECT_EQ(refused.received.rfind("HTTP/1.1 503", 0), 0u) << refused.received;
  // Pages are still served while every stream is taken.
  auto c = s.client();
  auto index = c.Get("/");
  ASSERT_EQ(status(index), 200);

  s.view.publish("K", "<svg>two</svg>");
  for (auto& client : clients) EXPECT_TRUE(client->readUntil("<svg>two</svg>"));
  clients.clear();
  EXPECT_TRUE(waitUntil([&] { return s.view.clients() == 0; }, 15000ms));
}

TEST(LiveViewStream, StopEndsOpenStreams) {
  auto s = std::make_unique<Served>();
  s->view.publish("K", "<svg/>");
  RawClient client(s->view.port(), "/K/events");
  ASSERT_TRUE(client.readUntil("<svg/>"));
  s->view.stop();
  EXPECT_FALSE(client.readUntil("never sent")) << "the stream stayed open";
  s.reset();
}

}  // namespace
