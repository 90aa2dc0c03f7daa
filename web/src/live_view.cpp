// live_view.cpp: the routes of the live view and the newest-frame hand-over to its streams.
#include <kurvana/web/live_view.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <httplib.h>

#include "assets.h"
#include "gnuplot_scripts.h"

namespace kurvana::web {
namespace {

using Clock = std::chrono::steady_clock;

// An instance name as it may appear in a path: what the framework gives (Kurvana0) and
// names users choose, nothing that could climb out of the path or need escaping in a URL.
constexpr const char* kName = R"(([A-Za-z0-9_][A-Za-z0-9_.\-]{0,63}))";

// Frame `number` as one event of the stream, into `event` (its memory is used again). An event's
// data cannot hold a line end: each line is a data line of its own, and the browser joins them
// with "\n" again. The last line end is the event's own, not a data line; carriage returns are
// dropped. A frame is tens of thousands of short lines: the text between line ends is copied
// whole, in one pass.
void writeEvent(std::uint64_t number, const std::string& text, std::string& event) {
  static const char kDataLine[] = "\ndata: ";
  constexpr size_t kDataLineSize = sizeof kDataLine - 1;
  const char* const first = text.data();
  const size_t end = !text.empty() && text.back() == '\n' ? text.size() - 1 : text.size();
  const bool returns = std::memchr(first, '\r', end) != nullptr;
  const std::string head = "id: " + std::to_string(number) + "\nevent: frame\ndata: ";
  // A frame's lines are a dozen characters or more, so half the text again holds their
  // prefixes; shorter lines grow the event as it goes. Not cleared first: what is there already
  // is overwritten, not filled with zeros.
  event.resize(std::max(event.size(), head.size() + end + end / 2 + kDataLineSize + 2));
  size_t out = 0;
  const auto put = [&event, &out](const char* bytes, size_t size) {
    std::memcpy(&event[out], bytes, size);
    out += size;
  };
  put(head.data(), head.size());
  for (size_t from = 0;;) {
    const void* found = std::memchr(first + from, '\n', end - from);
    const size_t stop =
        found == nullptr ? end : static_cast<size_t>(static_cast<const char*>(found) - first);
    const size_t room = stop - from + kDataLineSize + 2;
    if (event.size() - out < room) event.resize(std::max(2 * event.size(), out + room));
    if (!returns) {
      put(first + from, stop - from);
    } else {
      for (size_t at = from; at < stop; ++at)
        if (first[at] != '\r') event[out++] = first[at];
    }
    if (found == nullptr) break;
    put(kDataLine, kDataLineSize);
    from = stop + 1;
  }
  put("\n\n", 2);
  event.resize(out);
}

// The event texts of frames gone, for the next frames to write into. An event of a large frame
// is hundreds of kilobytes, and fresh memory costs a page fault for every page of it; a few
// spares suffice, since only the newest frame of an instance is sent.
class EventBuffers {
 public:
  std::string take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_spares.empty()) return {};
    std::string spare = std::move(m_spares.back());
    m_spares.pop_back();
    return spare;
  }
  void give(std::string&& buffer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_spares.size() < kKept) m_spares.push_back(std::move(buffer));
  }

 private:
  static constexpr size_t kKept = 2;
  std::mutex m_mutex;
  std::vector<std::string> m_spares;
};

// One published frame, shared by every stream that sends it; encoded for the event stream
// by the first that needs it, so that publishing costs the host nothing more than a move.
struct Frame {
  Frame(std::string t, std::uint64_t n, EventBuffers& buffers)
      : text(std::move(t)), number(n), m_buffers(buffers) {}
  ~Frame() {
    if (m_event.capacity() > 0) m_buffers.give(std::move(m_event));
  }
  // An SVG document begins with its markup; the canvas terminal's frame is a script.
  bool svg() const {
    const auto first = text.find_first_not_of(" \t\r\n");
    return first != std::string::npos && text[first] == '<';
  }
  const std::string& event() {
    std::call_once(m_once, [this] {
      m_event = m_buffers.take();
      writeEvent(number, text, m_event);
    });
    return m_event;
  }
  const std::string text;
  const std::uint64_t number;

 private:
  EventBuffers& m_buffers;
  std::once_flag m_once;
  std::string m_event;
};

struct Instance {
  InstanceInfo info;
  bool listed = true;
  int watchers = 0;  // push streams open on it
  std::shared_ptr<Frame> newest;
};

std::string htmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The host part of a Host header ("localhost:8080", "[::1]:8080").
std::string hostOfHeader(const std::string& value) {
  if (!value.empty() && value.front() == '[') {
    const auto close = value.find(']');
    return close == std::string::npos ? value : value.substr(1, close - 1);
  }
  return value.substr(0, value.find(':'));
}

}  // namespace

bool parseAddress(const std::string& address, std::string& host, int& port, std::string& error) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) {
    error = "'" + address + "' is not HOST:PORT (for example 127.0.0.1:8080)";
    return false;
  }
  host = address.substr(0, colon);
  if (host.front() == '[') {
    if (host.back() != ']' || host.size() < 3) {
      error = "'" + address + "' has an unclosed '[' around its IPv6 address";
      return false;
    }
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    error = "'" + address + "': an IPv6 address goes in brackets, as in [::1]:8080";
    return false;
  }
  const std::string digits = address.substr(colon + 1);
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(digits) > 65535) {
    error = "'" + address + "': the port must be a number from 0 to 65535";
    return false;
  }
  port = std::stoi(digits);
  return true;
}

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr v4{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

struct LiveView::State {
  explicit State(Limits l) : limits(l) {}

  // The streams of one client: wait for a frame newer than `sent` (or a ping's time), write
  // it. Never holds the lock while writing, so the host's publish() never waits for a socket.
  bool stream(Instance& instance, std::uint64_t& sent, httplib::DataSink& sink) {
    std::shared_ptr<Frame> frame;
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait_for(lock, std::chrono::milliseconds(limits.pingMs), [&] {
        return stopping || (instance.newest && instance.newest->number != sent);
      });
      if (stopping) {
        sink.done();
        return true;
      }
      if (instance.newest && instance.newest->number != sent) frame = instance.newest;
    }
    if (!frame) {
      static const char ping[] = ": ping\n\n";
      return sink.write(ping, sizeof ping - 1);
    }
    sent = frame->number;
    const std::string& event = frame->event();
    return sink.write(event.data(), event.size());
  }

  Instance* find(const std::string& name) {
    for (auto& i : order)
      if (i->info.name == name) return i.get();
    return nullptr;
  }
  Instance& findOrAdd(const std::string& name) {
    Instance* found = find(name);
    if (found != nullptr) return *found;
    order.push_back(std::make_unique<Instance>());
    order.back()->info.name = name;
    return *order.back();
  }

  void routes();
  std::string indexPage();

  const Limits limits;
  // Before `order`: the frames hand their buffers back as they go.
  EventBuffers eventBuffers;
  mutable std::mutex mutex;
  std::condition_variable changed;
  // Entries are never erased (withdraw() unlists them), so a stream may keep a reference for
  // as long as the server runs.
  std::vector<std::unique_ptr<Instance>> order;
  bool stopping = false;
  int clients = 0;
  bool loopbackOnly = true;
  int port = 0;
  bool started = false;
  std::string scriptsFolder;
  std::string gnuplot = "gnuplot";
  GnuplotScripts scripts;
  std::string note;
  std::atomic<bool> listenEnded{false};
  httplib::Server server;
  std::thread thread;
};

std::string LiveView::State::indexPage() {
  std::string rows;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& i : order) {
      if (!i->listed) continue;
      std::string ports;
      for (const auto& p : i->info.ports) ports += (ports.empty() ? "" : ", ") + htmlEscape(p);
      const std::string name = htmlEscape(i->info.name);
      rows += "<tr><td><a href=\"/" + name + "\">" + name + "</a></td><td>" + ports + "</td><td>" +
              htmlEscape(i->info.state) + "</td><td class=\"n\">" + std::to_string(i->info.frames) +
              "</td></tr>\n";
    }
  }
  if (rows.empty()) rows = "<tr><td colspan=\"4\">no instance has a plot yet</td></tr>\n";
  return std::string(assets::kIndexHead) + rows + assets::kIndexTail;
}

void LiveView::State::routes() {
  server.set_write_timeout(std::chrono::milliseconds(limits.writeTimeoutMs));
  server.set_read_timeout(std::chrono::seconds(5));
  server.set_keep_alive_timeout(2);
  server.set_payload_max_length(4096);
  // The library's default shares the port with another listener (SO_REUSEPORT): a taken port
  // must be an error here, not a second server that gets half the browsers. Nagle is off, so
  // that an event's last segment never waits for the acknowledgement of the one before; set on
  // the listener, it holds for the sockets it accepts.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  // One thread per push stream plus a few for pages, so that 32 streams never starve a page.
  const int threads = limits.maxClients + 8;
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };

  // Read-only and hard to misuse from another site: only GET and HEAD, and on a loopback
  // address only a loopback Host, so that a page elsewhere cannot reach the view through a
  // name that resolves to this machine.
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" && req.method != "HEAD") {
      res.status = 405;
      res.set_header("Allow", "GET, HEAD");
      res.set_content("method not allowed\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (loopbackOnly && !isLoopbackHost(hostOfHeader(req.get_header_value("Host")))) {
      res.status = 403;
      res.set_content("this view answers to localhost only\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-store");
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Get("/", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(indexPage(), "text/html; charset=utf-8");
  });
  server.Get("/static/live.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(assets::kScript, "text/javascript; charset=utf-8");
  });
  server.Get("/static/live.css", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(assets::kStyle, "text/css; charset=utf-8");
  });
  // gnuplot's canvas scripts, read from its installation at start: a fixed list of names, so
  // that no path of a request reaches the file system.
  server.Get(R"(/static/gnuplot/([a-z_]+\.(js|css)))",
             [this](const httplib::Request& req, httplib::Response& res) {
               const std::string* bytes = scripts.find(req.matches[1]);
               if (bytes == nullptr) {
                 res.status = 404;
                 res.set_content(scripts.folder.empty() ? "gnuplot's canvas scripts were not "
                                                          "found on this host\n"
                                                        : "no such file\n",
                                 "text/plain");
                 return;
               }
               res.set_content(*bytes, req.matches[2] == "css" ? "text/css; charset=utf-8"
                                                               : "text/javascript; charset=utf-8");
             });
  server.Get(std::string("/") + kName, [this](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    std::string frame = "-";
    bool svg = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      const Instance* i = find(name);
      if (i == nullptr || !i->listed) {
        res.status = 404;
        res.set_content("no instance " + name + " here\n", "text/plain");
        return;
      }
      if (i->newest) {
        frame = std::to_string(i->newest->number);
        svg = i->newest->svg();
      }
    }
    std::string page = assets::kPage;
    const std::string escaped = htmlEscape(name);
    for (auto at = page.find("@NAME@"); at != std::string::npos; at = page.find("@NAME@", at))
      page.replace(at, 6, escaped);
    page.replace(page.find("@FRAME@"), 7, frame);
    // The newest frame comes with the page, so that the plot is there once the page has
    // loaded, before the stream sends anything.
    const std::string first = "/" + escaped + "/frame";
    page.replace(page.find("@PICTURE@"), 9,
                 frame != "-" && svg ? "<img id=\"first\" alt=\"\" src=\"" + first + "\">" : "");
    page.replace(page.find("@SCRIPT@"), 8,
                 frame != "-" && !svg ? "<script src=\"" + first + "\"></script>\n" : "");
    // Nothing but the host's own scripts, styles and stream. A canvas frame is a script that
    // gnuplot wrote, and the page runs each one it is pushed: it makes a blob: URL of the text
    // and loads that as a script, which needs "blob:" but neither 'unsafe-inline' nor
    // 'unsafe-eval'. A blob: URL can only be made by a script already running in the page,
    // and the frames come only from this host's own gnuplot (the view takes no input), so
    // this opens nothing to another site. The page may sit in a frame of another: it offers
    // nothing to click that changes anything.
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'self' blob:; style-src 'self'; img-src 'self'; "
                   "connect-src 'self'; base-uri 'none'; form-action 'none'");
    res.set_content(page, "text/html; charset=utf-8");
  });
  // The newest frame alone, typed as what it is (a script or an SVG picture).
  server.Get(std::string("/") + kName + "/frame", [this](const httplib::Request& req,
                                                         httplib::Response& res) {
    std::shared_ptr<Frame> frame;
    {
      std::lock_guard<std::mutex> lock(mutex);
      const Instance* i = find(req.matches[1]);
      if (i != nullptr) frame = i->newest;
    }
    if (!frame) {
      res.status = 404;
      res.set_content("no frame yet\n", "text/plain");
      return;
    }
    res.set_content(frame->text, frame->svg() ? "image/svg+xml" : "text/javascript; charset=utf-8");
  });
  server.Get(std::string("/") + kName + "/events",
             [this](const httplib::Request& req, httplib::Response& res) {
               Instance* instance = nullptr;
               {
                 std::lock_guard<std::mutex> lock(mutex);
                 instance = find(req.matches[1]);
                 if (instance == nullptr || stopping) {
                   res.status = 404;
                   res.set_content("no instance here\n", "text/plain");
                   return;
                 }
                 if (clients >= limits.maxClients) {
                   res.status = 503;
                   res.set_header("Retry-After", "5");
                   res.set_content("too many viewers at once\n", "text/plain");
                   return;
                 }
                 ++clients;
                 ++instance->watchers;
               }
               auto sent = std::make_shared<std::uint64_t>(0);
               res.set_header("X-Accel-Buffering", "no");
               res.set_header("Connection", "close");
               // A stream without a length, which ends when the connection does: the library
               // writes each event as it is, where a chunked stream copies it twice or more
               // to frame it, and copies of a large frame cost more than its send.
               res.set_content_provider(
                   "text/event-stream",
                   [this, instance, sent](size_t, httplib::DataSink& sink) {
                     return stream(*instance, *sent, sink);
                   },
                   [this, instance](bool) {
                     std::lock_guard<std::mutex> lock(mutex);
                     --clients;
                     --instance->watchers;
                   });
             });
}

LiveView::LiveView(Limits limits) : m_state(std::make_shared<State>(limits)) {}

LiveView::~LiveView() {
  stop();
}

bool LiveView::start(const std::string& address, std::string& error) {
  State& s = *m_state;
  if (s.started) {
    error = "live view: started already";
    return false;
  }
  std::string host;
  int port = 0;
  if (!parseAddress(address, host, port, error)) {
    error = "live view: " + error;
    return false;
  }
  // Resolved here for a clear reason when it fails; the server resolves it again to bind.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    error = "live view: cannot listen on " + address + ": " + gai_strerror(rc);
    return false;
  }
  freeaddrinfo(found);
  s.loopbackOnly = isLoopbackHost(host);
  std::string missing;
  s.scripts = loadGnuplotScripts(s.scriptsFolder, s.gnuplot, missing);
  if (!missing.empty()) s.note = "live view: " + missing;
  s.routes();
  errno = 0;
  const bool bound = port == 0 ? (s.port = s.server.bind_to_any_port(host)) > 0
                               : s.server.bind_to_port(host, port);
  if (!bound) {
    const int err = errno;
    std::string why = err == EADDRINUSE      ? "the port is taken"
                      : err == EADDRNOTAVAIL ? "no such address on this machine"
                      : err == EACCES        ? "permission denied (ports below 1024 need root)"
                      : err != 0             ? std::strerror(err)
                                             : "the address cannot be bound";
    error = "live view: cannot listen on " + address + ": " + why;
    return false;
  }
  if (port != 0) s.port = port;
  s.started = true;
  s.thread = std::thread([&s] {
    s.server.listen_after_bind();
    s.listenEnded = true;
  });
  // A stop() before the server runs would be lost (the server would then run for ever), so
  // start() returns once it accepts.
  while (!s.server.is_running() && !s.listenEnded)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void LiveView::setGnuplotScripts(std::string folder, std::string gnuplot) {
  m_state->scriptsFolder = std::move(folder);
  m_state->gnuplot = std::move(gnuplot);
}

std::string LiveView::note() const {
  return m_state->note;
}

int LiveView::port() const {
  return m_state->port;
}

std::string LiveView::exposureLine(const std::string& address) {
  std::string host, error;
  int port = 0;
  if (!parseAddress(address, host, port, error) || isLoopbackHost(host)) return "";
  return "live view: the plots on " + address +
         " can be seen by anyone who can reach this address; give web.address a loopback "
         "address (127.0.0.1:PORT) to keep them on this machine";
}

void LiveView::stop() {
  State& s = *m_state;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stopping = true;
  }
  s.changed.notify_all();
  if (s.started) s.server.stop();
  if (s.thread.joinable()) s.thread.join();
}

void LiveView::describe(const std::string& instance, std::vector<std::string> ports,
                        std::string state) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Instance& i = m_state->findOrAdd(instance);
  i.listed = true;
  i.info.ports = std::move(ports);
  i.info.state = std::move(state);
}

void LiveView::withdraw(const std::string& instance) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Instance* i = m_state->find(instance);
  if (i != nullptr) i->listed = false;
}

void LiveView::publish(const std::string& instance, std::string frame) {
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    Instance& i = m_state->findOrAdd(instance);
    i.listed = true;
    ++i.info.frames;
    i.newest = std::make_shared<Frame>(std::move(frame), i.info.frames, m_state->eventBuffers);
  }
  m_state->changed.notify_all();
}

std::vector<InstanceInfo> LiveView::instances() const {
  std::vector<InstanceInfo> out;
  std::lock_guard<std::mutex> lock(m_state->mutex);
  for (const auto& i : m_state->order)
    if (i->listed) out.push_back(i->info);
  return out;
}

int LiveView::clients() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->clients;
}

bool LiveView::watched(const std::string& instance) const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  const Instance* i = m_state->find(instance);
  return i != nullptr && i->watchers > 0;
}

}  // namespace kurvana::web
