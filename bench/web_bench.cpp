// web_bench.cpp: the live view, each figure against a baseline in the same run.
//
// BM_DeliveryThroughDriver: the baseline is gnuplot alone rendering 200 frames of the stream's
// samples, spread over their sizes (data files as the driver writes them, the same plot command),
// to the driver's frame terminal, as fast as it can, its start and exit taken off. Then the
// product as on a machine with no display (the frame terminal its only output): Kurvana.so hosted
// in a manager whose frame sink is a live view, the real gnuplot, one double port fed a new sample
// before every tick of its externally triggered context (10 kHz, or as fast as the cycle goes;
// 0.2 s of warm-up, then 1 s measured), and one client reading the view's push stream over
// loopback. Sample k has 1,000 + k mod 500 points and the plot fixes x to the data, so the x range
// a frame names tells which sample it shows: the newest with that size taken before the frame
// arrived. Each run hosts a new instance and is paired with a run of gnuplot alone (the faster of
// two) right before it, on the same machine state. Counters (medians over the runs of each run's
// own figure against its own baseline):
//   gnuplot_frame_ms        the baseline's time per frame
//   delivered_vs_gnuplot    distinct frames the client got per second / gnuplot's frames per
//                           second (target >= 0.9)
//   drawn_vs_gnuplot        frames the instance published to the view per second / the same
//   delivered_vs_piped      delivered frames per second / gnuplot's when the same lines reach it
//                           through its standard input (a pipe, read a byte at a time), as
//                           they must reach a gnuplot that plots live (for reference)
//   delivered_vs_tuned      the same, against gnuplot alone started with the allocator tunables
//                           the driver gives it without a display (Gnuplot::kAllocatorTunables),
//                           so that only the driver's own part is left (for reference)
//   tuned_frame_ms          that baseline's time per frame
//   latency_ms              the tick that took a sample -> its frame whole at the client, mean
//   latency_p95_ms          the same, 95th percentile
//   latency_frames          latency_ms / gnuplot_frame_ms (target <= 2; the page's paint comes on
//                           top)
//   latency_p95_frames      latency_p95_ms / gnuplot_frame_ms (target <= 2)
//   ticks_per_frame         ticks (new samples) per baseline frame time: above 1, the samples
//                           come faster than gnuplot can draw them
// BM_WindowWithoutBrowser: needs an X server (run under xvfb-run, or skipped). The same plot of
// 1,000 points drawn in gnuplot's window as fast as gnuplot acknowledges, by three drivers taking
// turns: without a frame sink (the baseline), with the view's sink and no client watching, and
// with a sink that always draws the viewer's copy (what a watched instance costs). Counters:
//   frame_ms                the baseline's time per frame (the window's output rate)
//   unwatched_vs_plain      time per frame with the sink and no client / baseline (target <= 1.05)
//   cycle_unwatched_vs_plain  the host thread's time in the cycle (setData, send, poll), same ratio
//   watched_vs_plain        time per frame when the copy is drawn / baseline
// BM_EventToClient/POINTS: the view's own hop, publish() to the whole event at a client, against
// a plain socket sending the same bytes (its comment, further down, has the counters).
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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <kurvana/driver/gnuplot_driver.h>
#include <kurvana/test/child.h>
#include <kurvana/test/env.h>
#include <kurvana/test/files.h>
#include <kurvana/test/loopback.h>
#include <kurvana/web/live_view.h>
#include <kurvana/web/view_sink.h>
#include <rtm/FrameSink.h>

#include "hosted_kurvana.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 200;
constexpr int kPoints = 1000;
// The stream: sample k has kStreamPoints + k mod kResidues points, a new one before every tick.
constexpr int kStreamPoints = 1000;
constexpr int kResidues = 500;
constexpr double kTickHz = 10000;
constexpr int kTicks = 10000;     // a second at kTickHz, measured
constexpr int kWarmTicks = 2000;  // before the measured ones
constexpr const char* kStreamPlot = "set autoscale xfix; plot 'double[0]' with lines";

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

// Sample k of the stream: kStreamPoints + k mod kResidues points of a curve that moves with k.
std::vector<double> streamSample(int k) {
  const int residue = k % kResidues;
  std::vector<double> v(static_cast<std::size_t>(kStreamPoints + residue));
  for (std::size_t p = 0; p < v.size(); ++p) {
    const double x = static_cast<double>(p) * 0.01;
    v[p] = std::sin(x + residue * 0.1) + 0.1 * std::sin(17 * x);
  }
  return v;
}

// Seconds for gnuplot to run `script` to its end (`piped`: fed to its standard input; `tuned`:
// with the driver's allocator tunables), 0 when it failed.
double runGnuplot(const std::string& script, bool piped = false, bool tuned = false) {
  const auto start = Clock::now();
  std::vector<std::string> argv =
      piped ? std::vector<std::string>{"/bin/sh", "-c", "cat " + script + " | /usr/bin/gnuplot"}
            : std::vector<std::string>{"/usr/bin/gnuplot", script};
  if (tuned) argv.insert(argv.begin(), {"/usr/bin/env", Gnuplot::kAllocatorTunables});
  kurvana::test::Child gnuplot(argv);
  if (gnuplot.finish() != 0) return 0;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// gnuplot alone, in the working folder (where the component keeps its data files): the frames of
// the stream, spread over its sizes, written beforehand by a driver (so byte for byte what the
// component's driver writes), each plotted by kStreamPlot with its file in place of the alias,
// rendered to the frame terminal in one run. A viewer needs every frame as a whole output of its
// own, so each frame gets its own output file, in the kind of folder the
// driver draws its frames into (the driver's frame costs its opening and closing too). gnuplot's
// start and end are not part of its render rate: the time of a run with the terminal line alone
// is taken off. `files` keeps the data files for the runs. @return false when a file failed.
bool prepareAlone(Gnuplot& files, const std::string& outputDir) {
  std::string loop;
  for (int i = 0; i < kFrames; ++i) {
    const auto file = static_cast<std::uint32_t>(i);
    std::string command = kStreamPlot;
    if (files.addData("alone") != 0 ||
        files.setData(file, streamSample(i * kResidues / kFrames), 1) != 0 ||
        convert_alias_to_filename(files, command, "double", "[", "]", file, 1) != 0)
      return false;
    loop += "set output '" + outputDir + "/f" + std::to_string(i) + ".js'; " + command + "\n";
  }
  kurvana::test::writeFile("alone.gp", std::string(Gnuplot::kFrameTerminal) + "\n" + loop);
  kurvana::test::writeFile("start.gp", std::string(Gnuplot::kFrameTerminal) + "\n");
  return true;
}

// One run of gnuplot alone (prepareAlone()): seconds per frame, 0 when gnuplot failed. The faster
// of two, so that a run the machine disturbed does not make the baseline look slow.
// `piped`: the same lines through gnuplot's standard input (a pipe), read as a live plotter must
// feed them, one byte at a time.
double gnuplotAlone(bool piped = false, bool tuned = false) {
  double best = 0;
  for (int run = 0; run < 2; ++run) {
    const double f = runGnuplot("alone.gp", piped, tuned), s = runGnuplot("start.gp", piped, tuned);
    if (f <= 0 || s <= 0 || f <= s) return 0;
    const double perFrame = (f - s) / kFrames;
    best = run == 0 ? perFrame : std::min(best, perFrame);
  }
  return best;
}

// One frame as the client got it: the view's number, when it arrived whole, and the largest x
// its plot shows (-1 when the frame names none).
struct Arrival {
  unsigned long id;
  Clock::time_point at;
  long xmax;
};

// Reads a push stream as a browser does (the HTTP head, the chunks if any, the events) until
// told to stop, noting each frame event as it arrives whole.
class StreamReader {
 public:
  explicit StreamReader(int fd) : m_fd(fd), m_thread([this] { run(); }) {}
  ~StreamReader() {
    m_done = true;
    m_thread.join();
    close(m_fd);
  }
  std::vector<Arrival> arrivals() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_arrivals;
  }

 private:
  void run() {
    timeval tv{0, 100000};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::vector<char> chunk(1 << 16);
    while (!m_done) {
      const ssize_t n = recv(m_fd, chunk.data(), chunk.size(), 0);
      if (n <= 0) continue;
      m_raw.append(chunk.data(), static_cast<size_t>(n));
      if (!unchunk()) return;
      events();
    }
  }
  // Moves the payload received into m_body (of the whole chunks, when the stream is chunked);
  // false once the stream is over or malformed.
  bool unchunk() {
    if (!m_headDone) {
      const auto head = m_raw.find("\r\n\r\n");
      if (head == std::string::npos) return true;
      m_chunked = m_raw.substr(0, head).find("Transfer-Encoding: chunked") != std::string::npos;
      m_raw.erase(0, head + 4);
      m_headDone = true;
    }
    if (!m_chunked) {
      m_body += m_raw;
      m_raw.clear();
      return true;
    }
    std::size_t at = 0;
    for (;;) {
      const auto line = m_raw.find("\r\n", at);
      if (line == std::string::npos) break;
      char* end = nullptr;
      const unsigned long size = std::strtoul(m_raw.c_str() + at, &end, 16);
      if (end == m_raw.c_str() + at) return false;
      if (size == 0) return false;
      if (m_raw.size() < line + 2 + size + 2) break;
      m_body.append(m_raw, line + 2, size);
      at = line + 2 + size + 2;
    }
    m_raw.erase(0, at);
    return true;
  }
  // Takes the whole events off m_body; their data lines are the frame's lines.
  void events() {
    for (;;) {
      const auto end = m_body.find("\n\n", m_scanned);
      if (end == std::string::npos) {
        m_scanned = m_body.size() > 0 ? m_body.size() - 1 : 0;
        return;
      }
      const auto now = Clock::now();
      const std::string_view event(m_body.data(), end);
      if (event.compare(0, 4, "id: ") == 0) {
        Arrival a{std::strtoul(event.data() + 4, nullptr, 10), now, -1};
        const auto axis = event.find("gnuplot.plot_axis_xmax = ");
        if (axis != std::string_view::npos)
          a.xmax = std::strtol(event.data() + axis + 25, nullptr, 10);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_arrivals.push_back(a);
      }
      m_body.erase(0, end + 2);
      m_scanned = 0;
    }
  }
  const int m_fd;
  std::string m_raw, m_body;  // the reader thread's own
  bool m_headDone = false, m_chunked = false;
  std::size_t m_scanned = 0;  // m_body holds no event end before this
  std::atomic<bool> m_done{false};
  std::mutex m_mutex;
  std::vector<Arrival> m_arrivals;
  std::thread m_thread;  // last: starts once the rest is there
};

// Starts `view` on a loopback port with the one instance "K" the window benchmark plots; on failure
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

using kurvana::web::ViewSink;

// `text` as a configuration value writes it: a blank would end the value, "\\_" stands for it.
std::string asParameter(const std::string& text) {
  std::string value;
  for (const char c : text) value += c == ' ' ? std::string("\\_") : std::string(1, c);
  return value;
}

// Frames `instance` has published to `view` so far.
std::uint64_t framesOf(const kurvana::web::LiveView& view, const std::string& instance) {
  for (const auto& info : view.instances())
    if (info.name == instance) return info.frames;
  return 0;
}

// Waits up to `limit` for `done`.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// One run of the product, its figures summed into these over the benchmark's iterations.
struct DeliveryFigures {
  double delivered = 0, drawn = 0, ticks = 0;  // per second
  std::vector<double> latencies;               // seconds, of every frame matched to its sample
};

// Hosts Kurvana with the view as its frame sink, feeds it kTicks samples paced at kTickHz, one
// client reading the view's stream, and notes what the client got. False with the benchmark
// skipped when something needed is missing.
bool deliverStream(benchmark::State& state, const std::vector<RTC::TimedDoubleSeq>& samples,
                   DeliveryFigures& figures) {
  auto sink = std::make_shared<ViewSink>();
  std::string error;
  if (!sink->view.start("127.0.0.1:0", error)) {
    state.SkipWithError(error.c_str());
    return false;
  }
  // Read when the instance activates and by gnuplot: the frame terminal is the only output.
  kurvana::test::ScopedEnv noDisplay("DISPLAY", nullptr);
  bench::HostedKurvana kurvana(
      {{"pDoubleInPortNum", "1"}, {"gpPeriodicExecCommand", asParameter(kStreamPlot)}}, sink);
  if (!kurvana.active()) {
    state.SkipWithError("Kurvana.so did not load, or its instance did not activate");
    return false;
  }
  bench::Feed<RTC::TimedDoubleSeq> feed;  // leaves its connection before the instance goes
  if (!kurvana.connect(*feed.port, "DoubleSeqData0")) {
    state.SkipWithError("the instance has no port DoubleSeqData0");
    return false;
  }
  kurvana.tick();  // the settings are taken in the first cycle
  const std::string name = kurvana.instanceName();
  const int fd = kurvana::test::openLoopbackGet(sink->view.port(), "/" + name + "/events");
  if (fd < 0) {
    state.SkipWithError("the client could not open the view's push stream");
    return false;
  }
  StreamReader reader(fd);
  if (!waitFor([&] { return sink->view.watched(name); }, std::chrono::seconds(5))) {
    state.SkipWithError("the view did not take the client within 5 s");
    return false;
  }

  // Paced, never in bursts: a tick that comes late moves the ones after it.
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / kTickHz));
  // The stream runs kWarmTicks before the measured window opens: gnuplot's first frames (fonts,
  // caches) are not its render rate, and the baseline leaves them out too.
  std::vector<Clock::time_point> tickAt;
  tickAt.reserve(kWarmTicks + kTicks);
  std::uint64_t drawnBefore = 0;
  Clock::time_point start = Clock::now();
  const auto giveUp = start + std::chrono::seconds(30);
  auto next = start;
  for (int k = 0; k < kWarmTicks + kTicks && Clock::now() < giveUp; ++k) {
    while (Clock::now() < next) std::this_thread::yield();
    feed.out.write(samples[static_cast<std::size_t>(k % kResidues)]);
    const auto now = Clock::now();
    if (k == kWarmTicks) {
      start = now;
      drawnBefore = framesOf(sink->view, name);
    }
    tickAt.push_back(now);
    kurvana.tick();
    next = std::max(next + period, now);
  }
  const auto end = Clock::now();
  if (static_cast<int>(tickAt.size()) <= kWarmTicks) {
    state.SkipWithError("the cycle stopped: the stream did not run within 30 s");
    return false;
  }
  const double elapsed = std::chrono::duration<double>(end - start).count();
  const std::uint64_t drawn = framesOf(sink->view, name) - drawnBefore;
  // The last frame on its way: the cycle hands over what gnuplot acknowledged.
  for (const auto until = end + std::chrono::milliseconds(100); Clock::now() < until;) {
    kurvana.tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The view numbers an instance's frames 1, 2, ...: the newest has the count's number.
  const std::uint64_t published = framesOf(sink->view, name);
  waitFor(
      [&] {
        const std::vector<Arrival> got = reader.arrivals();
        return !got.empty() && got.back().id >= published;
      },
      std::chrono::milliseconds(500));

  std::set<unsigned long> inTime;
  for (const Arrival& a : reader.arrivals()) {
    if (a.at < start) continue;
    if (a.at <= end) inTime.insert(a.id);
    // The newest sample the frame's size names that was taken before the frame arrived.
    const long residue = a.xmax - (kStreamPoints - 1);
    if (residue < 0 || residue >= kResidues) continue;
    const auto before = std::upper_bound(tickAt.begin(), tickAt.end(), a.at) - tickAt.begin() - 1;
    if (before < residue) continue;
    const auto k = before - (before - residue) % kResidues;
    figures.latencies.push_back(
        std::chrono::duration<double>(a.at - tickAt[static_cast<std::size_t>(k)]).count());
  }
  figures.delivered += static_cast<double>(inTime.size()) / elapsed;
  figures.drawn += static_cast<double>(drawn) / elapsed;
  figures.ticks += static_cast<double>(tickAt.size() - kWarmTicks) / elapsed;
  return true;
}

void BM_DeliveryThroughDriver(benchmark::State& state) {
  if (access("/usr/bin/gnuplot", X_OK) != 0) {
    state.SkipWithError("needs gnuplot in /usr/bin/gnuplot");
    return;
  }
  const std::unique_ptr<bench::Workspace> ws =
      bench::Workspace::open(state, "kurvana-web-bench", true);
  if (ws == nullptr) return;
  // gnuplot alone writes its frames where the driver draws its own.
  std::string frameBase;
  {
    kurvana::test::ScopedEnv noDisplay("DISPLAY", nullptr);
    Gnuplot probe("./");
    probe.setFrameSink([](std::string&&) {}, true);
    if (probe.initialize() != 0) {
      state.SkipWithError("the driver did not start gnuplot");
      return;
    }
    frameBase = probe.frameFolder().substr(0, probe.frameFolder().rfind('/'));
  }
  kurvana::test::ScopedEnv outputsIn("TMPDIR", frameBase.c_str());
  kurvana::test::TempDir outputs("kurvana-web-bench-frames");
  Gnuplot aloneFiles("./");
  if (!prepareAlone(aloneFiles, outputs.path())) {
    state.SkipWithError("the data files for gnuplot alone could not be written");
    return;
  }
  std::vector<RTC::TimedDoubleSeq> samples(kResidues);
  for (int k = 0; k < kResidues; ++k) {
    const std::vector<double> values = streamSample(k);
    samples[static_cast<std::size_t>(k)].data.assign(values.data(), values.size());
  }
  // Each run is paired with a run of gnuplot alone right before it, so that both see the same
  // machine; the figures are the medians of the runs' own ratios.
  std::vector<double> frameTimes, delivered, drawn, ticks, meanLatency, p95Latency, vsPiped,
      vsTuned, tunedTimes;
  for (auto _ : state) {
    const double frameSeconds = gnuplotAlone();
    if (frameSeconds <= 0) {
      state.SkipWithError("gnuplot did not render the frames");
      return;
    }
    DeliveryFigures figures;
    if (!deliverStream(state, samples, figures)) return;
    if (figures.latencies.empty()) {
      state.SkipWithError("no frame the client got showed a sample of the stream");
      return;
    }
    std::vector<double>& lat = figures.latencies;
    const auto p95 =
        lat.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(lat.size() - 1) * 0.95);
    std::nth_element(lat.begin(), p95, lat.end());
    const double pipedSeconds = gnuplotAlone(true);
    const double tunedSeconds = gnuplotAlone(false, true);
    frameTimes.push_back(frameSeconds);
    vsPiped.push_back(figures.delivered * pipedSeconds);
    vsTuned.push_back(figures.delivered * tunedSeconds);
    tunedTimes.push_back(tunedSeconds);
    delivered.push_back(figures.delivered * frameSeconds);
    drawn.push_back(figures.drawn * frameSeconds);
    ticks.push_back(figures.ticks * frameSeconds);
    meanLatency.push_back(std::accumulate(lat.begin(), lat.end(), 0.0) /
                          static_cast<double>(lat.size()) / frameSeconds);
    p95Latency.push_back(*p95 / frameSeconds);
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  const double frameMs = median(frameTimes) * 1000;
  state.counters["gnuplot_frame_ms"] = frameMs;
  state.counters["delivered_vs_gnuplot"] = median(delivered);
  state.counters["drawn_vs_gnuplot"] = median(drawn);
  state.counters["delivered_vs_piped"] = median(vsPiped);
  state.counters["delivered_vs_tuned"] = median(vsTuned);
  state.counters["tuned_frame_ms"] = median(tunedTimes) * 1000;
  state.counters["latency_frames"] = median(meanLatency);
  state.counters["latency_p95_frames"] = median(p95Latency);
  state.counters["latency_ms"] = median(meanLatency) * frameMs;
  state.counters["latency_p95_ms"] = median(p95Latency) * frameMs;
  state.counters["ticks_per_frame"] = median(ticks);
}
BENCHMARK(BM_DeliveryThroughDriver)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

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
