// live_view.h: the live view of a host's plots in a browser, served over HTTP.
//
// The host publishes each complete frame gnuplot drew (the script of its canvas terminal, or an
// SVG document) under the name of the instance that drew it; a browser that opens /NAME sees it
// redrawn by push (Server-Sent Events). The view is read-only: nothing a browser sends reaches
// the host's components.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kurvana::web {

/// What the list at "/" shows of one instance.
struct InstanceInfo {
  std::string name;
  std::vector<std::string> ports;
  std::string state;         ///< as the host words it, e.g. "ACTIVE"
  std::uint64_t frames = 0;  ///< frames published so far
};

/// The limits of the server; the defaults are the ones a host uses.
struct Limits {
  int maxClients = 32;        ///< push streams at once; more get 503
  int writeTimeoutMs = 2000;  ///< a client that takes nothing for this long is dropped
  int pingMs = 1000;          ///< a comment line when no frame came, to find dead clients
};

/// The address "HOST:PORT" split; false with `error` set for a malformed one. HOST may be an
/// IPv4 or IPv6 literal (the latter in brackets), "localhost" or a name; PORT 0 to 65535 (0: any
/// free port).
bool parseAddress(const std::string& address, std::string& host, int& port, std::string& error);

/// True for an address only this machine can reach (127.0.0.0/8, ::1, localhost).
bool isLoopbackHost(const std::string& host);

/// Owns the HTTP server and its threads. publish() and describe() may be called from any
/// thread and never wait for a browser: each client holds only the newest frame of the
/// instance it watches, so a slow one skips frames.
class LiveView {
 public:
  explicit LiveView(Limits limits = {});
  /// stop().
  ~LiveView();
  LiveView(const LiveView&) = delete;
  LiveView& operator=(const LiveView&) = delete;

  /// Listen on `address` ("127.0.0.1:8080") and serve from a thread of its own. False with
  /// `error` set to one line when the address is malformed, cannot be bound or the port is
  /// taken. Once only.
  bool start(const std::string& address, std::string& error);
  /// Before start(): the folder of gnuplot's canvas scripts (canvastext.js, gnuplot_common.js,
  /// gnuplot_mouse.js, gnuplot_mouse.css), which pages of canvas frames load from the host.
  /// Unset, start() asks `gnuplot` where they are, then looks in the usual folders.
  void setGnuplotScripts(std::string folder, std::string gnuplot = "gnuplot");
  /// After start(): one line when the view serves with a fault the host should tell its user
  /// of (the canvas scripts were not found: SVG frames still show); "" otherwise.
  std::string note() const;
  /// The port listened on (useful after ":0"); 0 before start().
  int port() const;
  /// The line a host prints when `address` can be reached from other machines; "" for a
  /// loopback address.
  static std::string exposureLine(const std::string& address);
  /// Close every stream and the listening socket, join the threads. Idempotent.
  void stop();

  /// Add `instance` to the list, or update its ports and state.
  void describe(const std::string& instance, std::vector<std::string> ports, std::string state);
  /// Take the list entry of `instance` away; its open pages show it stale.
  void withdraw(const std::string& instance);
  /// A complete frame of `instance` (listed by this when it is not yet). Cheap: no copy, no
  /// encoding, no wait; the streams encode it once when one of them needs it.
  void publish(const std::string& instance, std::string frame);
  /// The list at "/", in the order the instances were first described or published.
  std::vector<InstanceInfo> instances() const;
  /// Push streams open now.
  int clients() const;
  /// True while at least one push stream shows `instance`. Cheap (one lock, no wait): a host
  /// asks it before each frame, to draw a frame nobody would see only when it has no other use.
  bool watched(const std::string& instance) const;

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace kurvana::web
