// web_bench.cpp: the live view through Kurvana's driver (the Gnuplot class and the real gnuplot),
// each figure against a baseline in the same run.
//
// BM_DeliveryThroughDriver: the baseline is gnuplot alone rendering 200 frames of 1,000 points
// (the same data files, the same plot) to the driver's frame terminal, as fast as it can. Then the
// driver, as on a machine with no display (the frame terminal its only one), plots the same 200
// samples, each written to its data file as soon as gnuplot wants the next frame, its frames
// published to a view that one client reads over loopback. Counters:
//   gnuplot_frame_ms        the baseline's time per frame
//   delivered_vs_gnuplot    frames the client got per second / gnuplot's frames per second
//                           (target >= 0.9)
//   drawn_vs_gnuplot        frames the driver had gnuplot draw per second / the same
//   latency_ms              a sample written -> its frame whole at the client, mean
//   latency_frames          latency_ms / gnuplot_frame_ms (target <= 2; the page's paint comes on
//                           top)
// BM_WindowWithoutBrowser: needs an X server (run under xvfb-run, or skipped). The same plot of
// 1,000 points drawn in gnuplot's window as fast as gnuplot acknowledges, by three drivers taking
// turns: without a frame sink (the baseline), with the view's sink and no client watching, and
// with a sink that always draws the viewer's copy (what a watched instance costs). Counters:
//   frame_ms                the baseline's time per frame (the window's output rate)
//   unwatched_vs_plain      time per frame with the sink and no client / baseline (target <= 1.05)
//   cycle_unwatched_vs_plain  the host thread's time in the cycle (setData, send, poll), same ratio
//   watched_vs_plain        time per frame when the copy is drawn / baseline
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <kurvana/driver/gnuplot_driver.h>
#include <kurvana/test/child.h>
#include <kurvana/test/env.h>
#include <kurvana/test/files.h>
#include <kurvana/test/loopback.h>
#include <kurvana/web/live_view.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 200;
constexpr int kPoints = 1000;

// The sample of frame `i`: a curve that moves from frame to frame.
std::vector<double> sample(int i) {
  std::vector<double> v(kPoints);
  for (int k = 0; k < kPoints; ++k) {
    const double x = k * 0.01;
    v[static_cast<std::size_t>(k)] = std::sin(x + i * 0.1) + 0.1 * std::sin(17 * x * (i + 1));
  }
  return v;
}

std::string plotOf(const std::string& path) {
  return "plot '" + path + "' with lines";
}

// Seconds for gnuplot to run `script` to its end, 0 when it failed.
double runGnuplot(const std::string& script) {
  const auto start = Clock::now();
  kurvana::test::Child gnuplot(std::vector<std::string>{"/usr/bin/gnuplot", script});
  if (gnuplot.finish() != 0) return 0;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// gnuplot alone: the 200 samples, written beforehand by a driver (so byte for byte what the
// driver writes), rendered to the frame terminal in one run. A viewer needs every frame as a whole
// output of its own, so each frame gets its own output file, in the kind of folder the driver
// draws its frames into (the driver's frame costs its opening and closing too). gnuplot's start
// and end are not part of its render rate: the time of a run with the terminal line alone is
// taken off. The best of three runs each, so the baseline is gnuplot at its fastest. @return
// seconds per frame, 0 when gnuplot failed.
double gnuplotAlone(const kurvana::test::TempDir& dir, const std::string& outputDir) {
  Gnuplot files(dir.path() + "/");
  std::string loop;
  for (int i = 0; i < kFrames; ++i) {
    if (files.addData("alone") != 0 ||
        files.setData(static_cast<std::uint32_t>(i), sample(i), 1) != 0)
      return 0;
    loop += "set output '" + outputDir + "/f" + std::to_string(i) + ".js'; " +
            plotOf(files.getDataFilename(static_cast<std::uint32_t>(i))) + "\n";
  }
  kurvana::test::writeFile(dir.file("alone.gp"),
                           std::string(Gnuplot::kFrameTerminal) + "\n" + loop);
  kurvana::test::writeFile(dir.file("start.gp"), std::string(Gnuplot::kFrameTerminal) + "\n");
  double frames = 0, start = 0;
  for (int run = 0; run < 3; ++run) {
    const double f = runGnuplot(dir.file("alone.gp")), s = runGnuplot(dir.file("start.gp"));
    if (f <= 0 || s <= 0 || f <= s) return 0;
    frames = run == 0 ? f : std::min(frames, f);
    start = run == 0 ? s : std::min(start, s);
  }
  return (frames - start) / kFrames;
}

// Reads a push stream until told to stop, noting when each event (by its id) arrived whole.
class StreamReader {
 public:
  explicit StreamReader(int fd) : m_fd(fd), m_thread([this] { run(); }) {}
  ~StreamReader() {
    m_done = true;
    m_thread.join();
    close(m_fd);
  }
  std::map<unsigned long, Clock::time_point> arrivals() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_gotAt;
  }

 private:
  void run() {
    timeval tv{0, 100000};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string buffer;
    std::vector<char> chunk(1 << 16);
    while (!m_done) {
      const ssize_t n = recv(m_fd, chunk.data(), chunk.size(), 0);
      if (n <= 0) continue;
      buffer.append(chunk.data(), static_cast<size_t>(n));
      // A whole event ends with a blank line; its id is on its first line.
      for (auto end = buffer.find("\n\n"); end != std::string::npos; end = buffer.find("\n\n")) {
        const auto id = buffer.find("id: ");
        if (id != std::string::npos && id < end) {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_gotAt[std::stoul(buffer.substr(id + 4))] = Clock::now();
        }
        buffer.erase(0, end + 2);
      }
    }
  }
  const int m_fd;
  std::atomic<bool> m_done{false};
  std::mutex m_mutex;
  std::map<unsigned long, Clock::time_point> m_gotAt;
  std::thread m_thread;  // last: starts once the rest is there
};

// Starts `view` on a loopback port with the one instance "K" the benchmarks plot; on failure
// skips the benchmark with the view's reason.
bool startView(kurvana::web::LiveView& view, benchmark::State& state) {
  std::string error;
  if (!view.start("127.0.0.1:0", error)) {
    state.SkipWithError(error.c_str());
    return false;
  }
  view.describe("K", {}, "ACTIVE");
  return true;
}

// Plots the 200 samples through `gnuplot` (data file 0), each written as soon as gnuplot wants a
// frame, until the last is acknowledged and collected. `sentAt` gets the time of each sample
// written, in the order of the frames. @return the host thread's seconds in the cycle, or -1 when
// gnuplot stopped acknowledging.
double plotSamples(Gnuplot& gnuplot, std::vector<Clock::time_point>* sentAt) {
  const std::vector<std::vector<double>> samples = [] {
    std::vector<std::vector<double>> s;
    for (int i = 0; i < kFrames; ++i) s.push_back(sample(i));
    return s;
  }();
  const std::string command = plotOf(gnuplot.getDataFilename(0));
  double busy = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  for (int sent = 0; sent < kFrames || !gnuplot.frameWanted();) {
    if (Clock::now() > deadline) return -1;
    const auto t0 = Clock::now();
    gnuplot.poll();
    if (sent < kFrames && gnuplot.frameWanted()) {
      if (sentAt != nullptr) sentAt->push_back(Clock::now());
      gnuplot.setData(0, samples[static_cast<std::size_t>(sent)], 1);
      if (gnuplot.sendPeriodicCommand(command) == 0) ++sent;
    }
    busy += std::chrono::duration<double>(Clock::now() - t0).count();
    std::this_thread::yield();
  }
  gnuplot.poll();  // hands the last frame over
  return busy;
}

void BM_DeliveryThroughDriver(benchmark::State& state) {
  kurvana::test::TempDir dir("kurvana-web-bench");
  // gnuplot alone writes its frames where the driver draws its own.
  std::string frameBase;
  {
    kurvana::test::ScopedEnv noDisplay("DISPLAY", nullptr);
    Gnuplot probe(dir.path() + "/");
    probe.setFrameSink([](std::string&&) {}, true);
    if (probe.initialize() != 0) {
      state.SkipWithError("the driver did not start gnuplot");
      return;
    }
    frameBase = probe.frameFolder().substr(0, probe.frameFolder().rfind('/'));
  }
  kurvana::test::ScopedEnv outputsIn("TMPDIR", frameBase.c_str());
  kurvana::test::TempDir outputs("kurvana-web-bench-frames");
  const double frameSeconds = gnuplotAlone(dir, outputs.path());
  if (frameSeconds <= 0) {
    state.SkipWithError("gnuplot did not render the frames");
    return;
  }
  double ratio = 0, drawn = 0, latency = 0, frames = 0;
  for (auto _ : state) {
    kurvana::web::LiveView view;
    if (!startView(view, state)) return;
    StreamReader reader(kurvana::test::openLoopbackGet(view.port(), "/K/events"));
    while (!view.watched("K")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<Clock::time_point> sentAt;
    double elapsed = 0;
    {
      kurvana::test::ScopedEnv noDisplay("DISPLAY", nullptr);
      Gnuplot gnuplot(dir.path() + "/");
      gnuplot.setFrameSink([&](std::string&& frame) { view.publish("K", std::move(frame)); }, true);
      if (gnuplot.addData("driven") != 0 || gnuplot.initialize() != 0) {
        state.SkipWithError("the driver did not start gnuplot");
        return;
      }
      const auto start = Clock::now();
      if (plotSamples(gnuplot, &sentAt) < 0) {
        state.SkipWithError("gnuplot stopped acknowledging frames");
        return;
      }
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      gnuplot.finalize();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last frame on its way
    const auto got = reader.arrivals();
    // The view numbers frames 1, 2, ... as published; frame n is the n-th sample written.
    for (const auto& [id, at] : got) {
      if (id == 0 || id > sentAt.size()) continue;
      latency += std::chrono::duration<double>(at - sentAt[id - 1]).count();
      frames += 1;
    }
    ratio += (static_cast<double>(got.size()) / elapsed) * frameSeconds;
    drawn += (static_cast<double>(sentAt.size()) / elapsed) * frameSeconds;
  }
  state.counters["gnuplot_frame_ms"] = frameSeconds * 1000;
  state.counters["delivered_vs_gnuplot"] = ratio / static_cast<double>(state.iterations());
  state.counters["drawn_vs_gnuplot"] = drawn / static_cast<double>(state.iterations());
  state.counters["latency_ms"] = frames > 0 ? latency / frames * 1000 : 0;
  state.counters["latency_frames"] = frames > 0 ? latency / frames / frameSeconds : 0;
}
BENCHMARK(BM_DeliveryThroughDriver)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WindowWithoutBrowser(benchmark::State& state) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    state.SkipWithError("needs an X server in DISPLAY (run under xvfb-run)");
    return;
  }
  kurvana::test::TempDir dir("kurvana-web-bench");
  kurvana::web::LiveView view;
  if (!startView(view, state)) return;
  const auto publish = [&](std::string&& frame) { view.publish("K", std::move(frame)); };
  Gnuplot plain(dir.path() + "/"), unwatched(dir.path() + "/"), watched(dir.path() + "/");
  unwatched.setFrameSink(publish, false, [&] { return view.watched("K"); });
  watched.setFrameSink(publish, false);
  for (Gnuplot* g : {&plain, &unwatched, &watched}) {
    if (g->addData("win") != 0 || g->initialize() != 0) {
      state.SkipWithError("the driver did not start gnuplot");
      return;
    }
  }
  struct Sum {
    double wall = 0, busy = 0;
  } sums[3];
  int round = 0;
  for (auto _ : state) {
    // Taking turns, each round starting with the next one, so that all three see the same
    // machine.
    Gnuplot* const drivers[3] = {&plain, &unwatched, &watched};
    for (int n = 0; n < 3; ++n) {
      const int k = (n + round) % 3;
      const auto start = Clock::now();
      const double busy = plotSamples(*drivers[k], nullptr);
      if (busy < 0) {
        state.SkipWithError("gnuplot stopped acknowledging frames");
        return;
      }
      sums[k].wall += std::chrono::duration<double>(Clock::now() - start).count();
      sums[k].busy += busy;
    }
    ++round;
  }
  state.counters["frame_ms"] =
      sums[0].wall / (static_cast<double>(state.iterations()) * kFrames) * 1000;
  state.counters["unwatched_vs_plain"] = sums[1].wall / sums[0].wall;
  state.counters["cycle_unwatched_vs_plain"] = sums[1].busy / sums[0].busy;
  state.counters["watched_vs_plain"] = sums[2].wall / sums[0].wall;
}
BENCHMARK(BM_WindowWithoutBrowser)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

// BM_EventToClient/POINTS: one canvas frame of POINTS points (drawn once by the real gnuplot)
// published again and again to a view that one client reads over loopback, each time once the
// previous event is whole at the client. The baseline, taking turns with it, is the floor of that
// hop: a thread woken by a condition variable sends the same event text down a plain loopback
// socket to the same kind of reader. Counters:
//   event_kb                the event's size
//   latency_us, p95_us      publish() -> the whole event at the client, mean and 95th percentile
//   floor_us, floor_p95_us  the baseline's, the same
//   vs_floor                latency_us / floor_us
namespace event_hop {

// The canvas frame of a curve of `points` points, as gnuplot draws it for the view; "" when
// gnuplot failed.
std::string canvasFrame(const kurvana::test::TempDir& dir, int points) {
  std::string data;
  for (int k = 0; k < points; ++k)
    data += std::to_string(k) + " " +
            std::to_string(std::sin(k * 0.01) + 0.1 * std::sin(k * 0.17)) + "\n";
  const std::string name = "curve" + std::to_string(points);
  kurvana::test::writeFile(dir.file(name + ".dat"), data);
  kurvana::test::writeFile(dir.file(name + ".gp"), std::string(Gnuplot::kFrameTerminal) +
                                                       "\nset output '" + dir.file(name + ".js") +
                                                       "'\n" + plotOf(dir.file(name + ".dat")) +
                                                       "\n");
  return runGnuplot(dir.file(name + ".gp")) > 0 ? kurvana::test::readFile(dir.file(name + ".js"))
                                                : std::string();
}

// Reads a stream of events, noting when each (by its id) arrived whole, and lets a caller wait
// for one. Only the bytes that came since the last look are searched for an event's end, so that
// a large event does not cost the reader more than its bytes.
class EventClock {
 public:
  explicit EventClock(int fd) : m_fd(fd), m_thread([this] { run(); }) {}
  ~EventClock() {
    m_done = true;
    m_thread.join();
    close(m_fd);
  }
  // `at`: when event `id` arrived whole. False when it did not come within 5 s.
  bool waitFor(unsigned long id, Clock::time_point& at) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_arrived.wait_for(lock, std::chrono::seconds(5), [&] { return m_lastId >= id; }))
      return false;
    at = m_lastAt;
    return m_lastId == id;
  }

 private:
  void run() {
    timeval tv{0, 100000};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string buffer;
    std::vector<char> chunk(1 << 20);
    size_t from = 0;
    while (!m_done) {
      const ssize_t n = recv(m_fd, chunk.data(), chunk.size(), 0);
      if (n <= 0) continue;
      buffer.append(chunk.data(), static_cast<size_t>(n));
      for (auto end = buffer.find("\n\n", from); end != std::string::npos;
           end = buffer.find("\n\n")) {
        const auto now = Clock::now();
        const auto id = buffer.rfind("id: ", end);
        if (id != std::string::npos) {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_lastId = std::stoul(buffer.substr(id + 4, 20));
          m_lastAt = now;
          m_arrived.notify_all();
        }
        buffer.erase(0, end + 2);
      }
      from = buffer.empty() ? 0 : buffer.size() - 1;
    }
  }
  const int m_fd;
  std::atomic<bool> m_done{false};
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  unsigned long m_lastId = 0;
  Clock::time_point m_lastAt;
  std::thread m_thread;  // last: starts once the rest is there
};

// The floor of the hop: a thread that waits for an event and sends it with one send() down a
// loopback connection with Nagle off.
class PlainSender {
 public:
  PlainSender() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (listener >= 0) close(listener);
      return;
    }
    readEnd = socket(AF_INET, SOCK_STREAM, 0);
    if (readEnd >= 0 &&
        connect(readEnd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      m_fd = accept(listener, nullptr, nullptr);
    close(listener);
    if (m_fd < 0 && readEnd >= 0) {
      close(readEnd);
      readEnd = -1;
    }
    int yes = 1;
    if (m_fd >= 0) setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    m_thread = std::thread([this] { run(); });
  }
  ~PlainSender() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) close(m_fd);
  }
  bool connected() const { return m_fd >= 0; }
  void send(std::string event) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_event = std::move(event);
      m_pending = true;
    }
    m_wake.notify_all();
  }
  int readEnd = -1;  // the client's end, for an EventClock to own

 private:
  void run() {
    for (;;) {
      std::string event;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [&] { return m_done || m_pending; });
        if (m_done) return;
        event.swap(m_event);
        m_pending = false;
      }
      const char* const bytes = event.data();
      const size_t size = event.size();
      for (size_t at = 0; at < size;) {
        const ssize_t n = ::send(m_fd, bytes + at, size - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
      }
    }
  }
  int m_fd = -1;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_done = false;
  std::string m_event;
  bool m_pending = false;
  std::thread m_thread;
};

struct Spread {
  std::vector<double> us;
  double mean() const {
    double sum = 0;
    for (double u : us) sum += u;
    return us.empty() ? 0 : sum / static_cast<double>(us.size());
  }
  double p95() {
    if (us.empty()) return 0;
    const auto at = us.begin() + static_cast<std::ptrdiff_t>(us.size() * 95 / 100);
    std::nth_element(us.begin(), at, us.end());
    return *at;
  }
};

}  // namespace event_hop

void BM_EventToClient(benchmark::State& state) {
  using namespace event_hop;
  kurvana::test::TempDir dir("kurvana-web-bench");
  const std::string frame = canvasFrame(dir, static_cast<int>(state.range(0)));
  if (frame.empty()) {
    state.SkipWithError("gnuplot did not draw the frame");
    return;
  }
  kurvana::web::LiveView view;
  if (!startView(view, state)) return;
  EventClock viewClient(kurvana::test::openLoopbackGet(view.port(), "/K/events"));
  while (!view.watched("K")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  PlainSender plain;
  if (!plain.connected()) {
    state.SkipWithError("no loopback connection for the baseline");
    return;
  }
  EventClock plainClient(plain.readEnd);
  // The view's event for this frame, byte for byte, as the baseline sends it.
  std::string event;
  size_t eventSize = 0;
  unsigned long id = 0;
  Spread viewed, floor;
  Clock::time_point at;
  for (auto _ : state) {
    ++id;
    std::string copy = frame;
    event = "id: " + std::to_string(id) + "\nevent: frame\ndata: ";
    for (size_t from = 0, end; from < frame.size(); from = end + 1) {
      end = frame.find('\n', from);
      if (end == std::string::npos) end = frame.size();
      event.append(frame, from, end - from);
      event += end + 1 < frame.size() ? "\ndata: " : "\n\n";
    }
    auto t0 = Clock::now();
    view.publish("K", std::move(copy));
    if (!viewClient.waitFor(id, at)) {
      state.SkipWithError("the view's client did not get the frame");
      return;
    }
    viewed.us.push_back(std::chrono::duration<double, std::micro>(at - t0).count());
    eventSize = event.size();
    t0 = Clock::now();
    plain.send(std::move(event));
    if (!plainClient.waitFor(id, at)) {
      state.SkipWithError("the baseline's client did not get the frame");
      return;
    }
    floor.us.push_back(std::chrono::duration<double, std::micro>(at - t0).count());
    // About a frame time of gnuplot's, so that both senders wait for the next as they would.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  state.counters["event_kb"] = static_cast<double>(eventSize) / 1024;
  state.counters["latency_us"] = viewed.mean();
  state.counters["p95_us"] = viewed.p95();
  state.counters["floor_us"] = floor.mean();
  state.counters["floor_p95_us"] = floor.p95();
  state.counters["vs_floor"] = viewed.mean() / floor.mean();
}
BENCHMARK(BM_EventToClient)
    ->Arg(1000)
    ->Arg(20000)
    ->Iterations(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
