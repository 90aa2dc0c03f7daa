// web_bench.cpp: the live view, each figure against a baseline in the same run.
//
// BM_DeliveryAtGnuplotRate: gnuplot renders 200 canvas frames (the driver's frame terminal) of
// 1,000 points alone (the baseline: its own render rate); then those frames are published at that
// rate to one client that reads them over loopback. Counters: gnuplot_frame_ms,
// delivered_per_published (the share of frames the client got; 1.0 = every one), latency_ms
// (publish to the client's whole event, mean). BM_CycleWithoutBrowser: a host's cycle (rewrite a
// data file of 1,000 values, as the component does for a sample) with the view on and no browser
// (publish() of the cycle's frame) against the same cycle without the view. Counter: cycle_ratio
// (with / without; 1.0 = no cost).
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <kurvana/test/child.h>
#include <kurvana/test/files.h>
#include <kurvana/web/live_view.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 200;

// 200 frames of 1,000 points from the real gnuplot, and how long it took per frame.
struct Rendered {
  std::vector<std::string> frames;
  double frameSeconds = 0;
};

Rendered render(const kurvana::test::TempDir& dir) {
  Rendered r;
  const auto start = Clock::now();
  kurvana::test::Child gnuplot(std::vector<std::string>{
      "/usr/bin/gnuplot", "-e",
      "set terminal canvas size 800,500 name 'kurvana_frame' mousing; set samples 1000; do for "
      "[i=1:" +
          std::to_string(kFrames) + "] { set output sprintf('" + dir.path() +
          "/f%03d.js', i); plot sin(x+i*0.1)+0.1*sin(17*x*i) with lines }"});
  if (gnuplot.finish() != 0) return r;
  r.frameSeconds = std::chrono::duration<double>(Clock::now() - start).count() / kFrames;
  for (int i = 1; i <= kFrames; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.js", i);
    r.frames.push_back(kurvana::test::readFile(dir.file(name)));
  }
  return r;
}

int connectStream(int port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) <= 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void BM_DeliveryAtGnuplotRate(benchmark::State& state) {
  kurvana::test::TempDir dir("kurvana-web-bench");
  const Rendered rendered = render(dir);
  if (rendered.frames.size() != kFrames) {
    state.SkipWithError("gnuplot did not render the frames");
    return;
  }
  const auto interval = std::chrono::duration<double>(rendered.frameSeconds);
  double delivered = 0, published = 0, latency = 0;
  for (auto _ : state) {
    kurvana::web::LiveView view;
    std::string error;
    if (!view.start("127.0.0.1:0", error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    view.describe("K", {}, "ACTIVE");
    const int fd = connectStream(view.port(), "/K/events");
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::map<unsigned long, Clock::time_point> sentAt, gotAt;
    std::thread reader([&] {
      timeval tv{0, 100000};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string buffer;
      char chunk[65536];
      while (!done) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) continue;
        buffer.append(chunk, static_cast<size_t>(n));
        // A whole event ends with a blank line; its id is on its first line.
        for (auto end = buffer.find("\n\n"); end != std::string::npos; end = buffer.find("\n\n")) {
          const auto id = buffer.find("id: ");
          if (id != std::string::npos && id < end) {
            std::lock_guard<std::mutex> lock(mutex);
            gotAt[std::stoul(buffer.substr(id + 4))] = Clock::now();
          }
          buffer.erase(0, end + 2);
        }
      }
    });
    while (view.clients() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto next = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        sentAt[static_cast<unsigned long>(i + 1)] = Clock::now();
      }
      view.publish("K", std::string(rendered.frames[static_cast<size_t>(i)]));
      next += std::chrono::duration_cast<Clock::duration>(interval);
      std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    done = true;
    reader.join();
    close(fd);
    std::lock_guard<std::mutex> lock(mutex);
    published += kFrames;
    delivered += static_cast<double>(gotAt.size());
    for (const auto& [id, at] : gotAt)
      latency += std::chrono::duration<double, std::milli>(at - sentAt[id]).count();
  }
  state.counters["gnuplot_frame_ms"] = rendered.frameSeconds * 1000;
  state.counters["delivered_per_published"] = delivered / published;
  state.counters["latency_ms"] = delivered > 0 ? latency / delivered : 0;
}
BENCHMARK(BM_DeliveryAtGnuplotRate)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// One cycle: the data file of 1,000 values rewritten, as the component does for a sample.
void cycle(const std::string& path, const std::string& values) {
  std::ofstream out(path, std::ios::trunc);
  out << values;
}

void BM_CycleWithoutBrowser(benchmark::State& state) {
  kurvana::test::TempDir dir("kurvana-web-bench");
  const Rendered rendered = render(dir);
  if (rendered.frames.empty()) {
    state.SkipWithError("gnuplot did not render the frames");
    return;
  }
  std::string values;
  for (int i = 0; i < 1000; ++i) values += std::to_string(i * 0.001) + "\n";
  const std::string path = dir.file("data");
  kurvana::web::LiveView view;
  std::string error;
  if (!view.start("127.0.0.1:0", error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  constexpr int kCycles = 1000;
  // The frames the driver would hand over, made beforehand: the view takes them by move.
  std::vector<std::string> frames;
  frames.reserve(kCycles);
  double with = 0, without = 0;
  for (auto _ : state) {
    state.PauseTiming();
    frames.clear();
    for (int i = 0; i < kCycles; ++i)
      frames.push_back(rendered.frames[static_cast<size_t>(i) % rendered.frames.size()]);
    state.ResumeTiming();
    // Interleaved, so that both see the same machine.
    for (int i = 0; i < kCycles; ++i) {
      auto t0 = Clock::now();
      cycle(path, values);
      auto t1 = Clock::now();
      cycle(path, values);
      view.publish("K", std::move(frames[static_cast<size_t>(i)]));
      auto t2 = Clock::now();
      without += std::chrono::duration<double>(t1 - t0).count();
      with += std::chrono::duration<double>(t2 - t1).count();
    }
  }
  state.counters["cycle_us"] = without / (state.iterations() * kCycles) * 1e6;
  state.counters["cycle_ratio"] = with / without;
}
BENCHMARK(BM_CycleWithoutBrowser)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
