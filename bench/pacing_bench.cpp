// pacing_bench.cpp: whether the plot keeps up with a fast source: Kurvana (Kurvana.so loaded by a
// manager in this process) fed one sample per cycle at 1 kHz, drawing with the real gnuplot on an
// X server of its own (Xvfb), measured against gnuplot alone drawing the same plot as fast as it
// can, in the same run.
//
// Not a test and not run by ctest: it needs gnuplot, Xvfb and spare cores, and it takes minutes.
// Build it with the benchmarks (target pacing_bench), then, from any folder:
//   build/normal/bench/pacing_bench                        # x11 and pngcairo, 1,000 and 20,000
//                                                          # points, 10 s each
//   build/normal/bench/pacing_bench --seconds 60 --terminal x11 --points 20000
// Options: --seconds S (per run, default 10), --points N[,N...] (1000,20000),
// --terminal x11|pngcairo[,...] (x11,pngcairo), --rate HZ (the cycle and source rate, 1000),
// --display :N (an X server to use instead of starting Xvfb).
//
// Each run (one terminal, one point count), in this order:
//   quiet      gnuplot alone (started by this program) draws the data file as fast as it goes,
//              two ways, 3 s each: one `do for` loop of plot commands, and a flood of plot lines
//              that keeps its input full. The faster is gnuplot's own rate.
//   Kurvana    one double port, the periodic command `plot 'double[0]' with lines; print 'f'`
//              (each frame drawn shows on gnuplot's stderr, which is this program's; gnuplot
//              alone gets the same text). A loop paces cycles of an externally triggered context
//              to --rate, a new sample before each; every 250 ms (once the one before has been
//              printed) a Command text `print 'mark N'` goes in: its latency runs from the write
//              until gnuplot prints it.
//   beside     the same loop with the recording stand-in as gnuplot (it reads at once and draws
//              nothing), and gnuplot alone drawing beside it both ways: the same load from the
//              source and the data files, without any pacing.
//   quiet again gnuplot alone once more (a busy machine is not busy all the time).
// Figures, as ratios within the run; "fastest" is the fastest gnuplot alone went in the run:
//   redraws    Kurvana's redraws per second / fastest (target at least 0.9), and / beside; the
//              share of the time gnuplot was blocked (neither running nor waiting for a CPU)
//   latency    mean, 95th percentile and worst Command latency in fastest redraw times (targets
//              p95 at most 1.5, worst at most 2), and in Kurvana's own; by window of the run; how
//              many periodic commands stood before a Command text when it went in (at most 1)
//   cycle      cycles reached of those asked; mean, 99th percentile and worst time of a cycle,
//              against the stand-in's
//   stop       how long deactivation took, and any error line (such as "did not exit at end of
//              input")
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <kurvana/fd.h>
#include <rtm/ExecutionContext.h>
#include <rtm/Manager.h>

#include <kurvana/driver/gnuplot_driver.h>
#include <kurvana/test/child.h>
#include <kurvana/test/env.h>
#include <kurvana/test/feeder.h>
#include <kurvana/test/files.h>
#include <kurvana/test/processes.h>
#include <kurvana/test/stand_in.h>

namespace {

using Clock = std::chrono::steady_clock;
using kurvana::test::blockedShare;
using kurvana::test::Child;
using kurvana::test::CpuTimes;
using kurvana::test::cpuTimes;
using kurvana::test::Spawn;
using kurvana::test::Stream;
using std::chrono::milliseconds;

double secondsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

/// The one gnuplot that this process started, or -1.
pid_t ourGnuplot() {
  const std::vector<pid_t> found = kurvana::test::childrenNamed(::getpid(), "gnuplot");
  return found.empty() ? -1 : found.front();
}

struct Options {
  double seconds = 10;
  std::vector<int> points = {1000, 20000};
  std::vector<std::string> terminals = {"x11", "pngcairo"};
  double rate = 1000;
  std::string display;
};

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (value == nullptr) return false;
    ++i;
    if (arg == "--seconds") {
      o.seconds = std::atof(value);
    } else if (arg == "--points") {
      o.points.clear();
      for (const std::string& p : splitList(value)) o.points.push_back(std::atoi(p.c_str()));
    } else if (arg == "--terminal") {
      o.terminals = splitList(value);
    } else if (arg == "--rate") {
      o.rate = std::atof(value);
    } else if (arg == "--display") {
      o.display = value;
    } else {
      return false;
    }
  }
  return o.seconds > 0 && o.rate > 0 && !o.points.empty() && !o.terminals.empty();
}

/// `program` found on PATH as it is now, or empty.
std::string onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

/// An X server of its own on a display number it picks (-displayfd, on its standard output);
/// null when it did not start.
std::unique_ptr<Child> startXvfb(std::string& display) {
  Spawn spawn;
  spawn.argv = {onPath("Xvfb"), "-displayfd", "1",  "-screen", "0",
                "1920x1200x24", "-nolisten",  "tcp"};
  spawn.err = Stream::null();
  auto server = std::make_unique<Child>(spawn);
  const std::vector<std::string> lines = server->outLines(1, milliseconds(20000));
  if (!server->started() || lines.empty() || lines.front().empty()) return nullptr;
  display = ":" + lines.front();
  return server;
}

/// What gnuplot printed, as it arrived: the frames ("f") and the marks ("mark N").
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Clock::time_point> frames;
  std::map<int, Clock::time_point> marks;
  std::vector<std::string> errors;  // lines of the driver and the component that say "Error"

  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    frames.clear();
    marks.clear();
    errors.clear();
  }
  std::size_t frameCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size();
  }
};

/// Descriptor 2 of this program into a pipe for its whole run, read on a thread of its own into
/// `seen`: every gnuplot (Kurvana's, a child of its driver, and the ones alone) inherits it. Of the
/// other lines only the errors are kept, for the report.
class StderrTap {
 public:
  explicit StderrTap(Seen& seen) : m_seen(seen) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::fflush(stderr);
    m_saved = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    m_thread = std::thread([this, fd = fds[0]] { run(fd); });
  }
  ~StderrTap() {
    std::fflush(stderr);
    if (m_saved >= 0) {
      ::dup2(m_saved, STDERR_FILENO);
      ::close(m_saved);
    }
    if (m_thread.joinable()) m_thread.join();  // ends once every writer has let go of the pipe
  }
  StderrTap(const StderrTap&) = delete;
  StderrTap& operator=(const StderrTap&) = delete;

 private:
  void run(int fd) {
    std::string line;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const Clock::time_point now = Clock::now();
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\n') {
          line += buffer[i];
          continue;
        }
        {
          std::lock_guard<std::mutex> lock(m_seen.mutex);
          if (line == "f") {
            m_seen.frames.push_back(now);
          } else if (line.rfind("mark ", 0) == 0) {
            m_seen.marks[std::atoi(line.c_str() + 5)] = now;
          } else if (line.rfind("Error in ", 0) == 0) {
            m_seen.errors.push_back(line);
          }
        }
        m_seen.changed.notify_all();
        line.clear();
      }
    }
    ::close(fd);
  }

  Seen& m_seen;
  int m_saved = -1;
  std::thread m_thread;
};

/// The terminal's set-up lines, sent before the first plot.
std::vector<std::string> terminalSetup(const std::string& terminal) {
  if (terminal == "pngcairo")
    return {"set terminal pngcairo size 1600,1000", "set output '/dev/null'"};
  return {};  // x11 is what Kurvana selects anyway
}

const char kFrameTail[] = "; print 'f'";

/// Two periods of the source's signal for `points` values: three slow waves and a fast ripple,
/// which is what makes a frame costly to draw. Every sample is a window of it.
std::vector<double> wave(int points) {
  std::vector<double> out(2 * static_cast<std::size_t>(points));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double x = static_cast<double>(i);
    out[i] = std::sin(x * 6.2831853 * 3 / points) + 0.2 * std::sin(x * 0.7);
  }
  return out;
}

/// Writes one data file of `points` values, the source's first sample, the way Kurvana does,
/// and gives its path: gnuplot alone draws what Kurvana's gnuplot draws.
std::string writeDataFile(Gnuplot& files, int points) {
  std::vector<double> values = wave(points);
  values.resize(static_cast<std::size_t>(points));
  if (files.addData("alone") != 0 || files.setData(0, values, 1) != 0) return {};
  return files.getDataFilename(0);
}

/// How gnuplot alone is made to draw as fast as it goes: one `do for` loop of plot commands, or
/// a flood of plot lines that keeps its input full.
enum class Way { Loop, Flood };

struct Alone {
  double redrawSeconds = 0;  // 0: it drew nothing
  double blocked = -1;       // blockedShare() of gnuplot while it drew
};

/// gnuplot (the program at `gnuplotPath`) alone drawing `file` one `way` for about `secs`, its
/// frames counted in `seen` (cleared first).
Alone drawAlone(const std::string& gnuplotPath, const std::string& terminal,
                const std::string& file, double secs, Way way, Seen& seen) {
  Spawn spawn;
  spawn.argv = {gnuplotPath};
  spawn.in = Stream::pipe();
  spawn.err = Stream::inherit();  // the tap
  seen.clear();
  Alone result;
  Clock::time_point end;
  {
    Child gnuplot(spawn);
    bool ok = gnuplot.started() && gnuplot.send(" set terminal x11\n");
    for (const std::string& line : terminalSetup(terminal))
      ok = ok && gnuplot.send(" " + line + "\n");
    const std::string plot = " plot '" + file + "' with lines" + kFrameTail + "\n";
    if (way == Way::Loop) ok = ok && gnuplot.send(" do for [i=1:2000000000] {" + plot + " }\n");
    end = Clock::now() + seconds(secs);
    CpuTimes first;
    Clock::time_point firstAt;
    while (ok && Clock::now() < end) {
      if (!first.ok && seen.frameCount() >= 3) {
        first = cpuTimes(gnuplot.pid());
        firstAt = Clock::now();
      }
      if (way == Way::Flood) {
        ok = gnuplot.send(plot);  // waits while its input is full
      } else {
        std::this_thread::sleep_for(milliseconds(2));
      }
    }
    end = Clock::now();
    result.blocked = blockedShare(first, cpuTimes(gnuplot.pid()), secondsBetween(firstAt, end));
  }  // killed, most likely inside a frame: only the frames printed before `end` count
  std::lock_guard<std::mutex> lock(seen.mutex);
  std::vector<Clock::time_point> frames;
  for (const Clock::time_point& t : seen.frames) {
    if (t <= end) frames.push_back(t);
  }
  // The first frames open the window and warm the caches.
  const std::size_t skip = 3;
  if (frames.size() >= skip + 2) {
    result.redrawSeconds =
        secondsBetween(frames[skip], frames.back()) / static_cast<double>(frames.size() - 1 - skip);
  }
  return result;
}

/// gnuplot alone both ways, one after the other.
struct AloneWays {
  Alone loop;
  Alone flood;
  /// The faster of the two, or the one that drew.
  const Alone& faster() const {
    if (loop.redrawSeconds <= 0) return flood;
    if (flood.redrawSeconds <= 0) return loop;
    return loop.redrawSeconds <= flood.redrawSeconds ? loop : flood;
  }
};

AloneWays measureAlone(const std::string& gnuplotPath, const std::string& terminal,
                       const std::string& file, Seen& seen) {
  AloneWays ways;
  ways.loop = drawAlone(gnuplotPath, terminal, file, 3, Way::Loop, seen);
  ways.flood = drawAlone(gnuplotPath, terminal, file, 3, Way::Flood, seen);
  return ways;
}

struct Cycles {
  std::vector<double> seconds;  // of each cycle
  double mean() const {
    return seconds.empty() ? 0
                           : std::accumulate(seconds.begin(), seconds.end(), 0.0) /
                                 static_cast<double>(seconds.size());
  }
  double quantile(double q) const {
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[static_cast<std::size_t>(q * (sorted.size() - 1.0))];
  }
};

struct KurvanaRun {
  bool ok = false;
  Cycles cycles;
  double runSeconds = 0;
  double redrawsPerSecond = 0;
  std::vector<std::pair<double, double>> latencies;  // (seconds into the run, latency)
  // For each mark: how many periodic commands stood unread in gnuplot's input before it, right
  // after the cycle that sent it (from the bytes still unread in the pipe).
  std::vector<std::size_t> standingBefore;
  std::size_t marksLost = 0;
  double blocked = -1;  // blockedShare() of gnuplot after the first second
  double stopSeconds = 0;
  std::vector<std::string> errors;
};

/// The source's sample `seq` of `points` values: a window of `w` that moves on every write.
void fillSample(RTC::TimedDoubleSeq& sample, const std::vector<double>& w, int points, long seq) {
  const std::size_t offset = static_cast<std::size_t>(seq * 37 % points);
  for (int i = 0; i < points; ++i)
    sample.data[static_cast<CORBA::ULong>(i)] = w[offset + static_cast<std::size_t>(i)];
}

/// Kurvana fed at `rate` for `secs`; marks only with the real gnuplot (`marks`), whose frames
/// and marks show in `seen`.
KurvanaRun runKurvana(const std::string& terminal, int points, double secs, double rate, bool marks,
                      Seen& seen) {
  KurvanaRun result;
  Clock::time_point start, stop;
  std::map<int, Clock::time_point> sent;
  {
    RTC::Manager mgr;
    mgr.getConfig().setProperty("exec_cx.periodic.type", "ExtTrigExecutionContext");
    if (!mgr.load(KURVANA_MODULE_PATH)) return result;
    RTC::RTObject_impl* comp = mgr.createComponent("Kurvana");
    if (comp == nullptr) return result;
    comp->getConfigAdmin().setParameter("pDoubleInPortNum", "1");
    comp->getConfigAdmin().setParameter("gpPeriodicExecCommand",
                                        "plot\\_'double[0]'\\_with\\_lines;\\_print\\_'f'");
    const std::vector<double> w = wave(points);
    RTC::TimedDoubleSeq sample;
    sample.data.length(static_cast<CORBA::ULong>(points));
    kurvana::test::Feeder<RTC::TimedDoubleSeq> source;
    kurvana::test::Feeder<RTC::TimedString> command;
    if (!command.connect(*comp, "Command") ||
        mgr.activateComponent(comp->getInstanceName()) != RTC::RTC_OK ||
        !source.connect(*comp, "DoubleSeqData0"))
      return result;
    auto* ec = dynamic_cast<RTC::ExtTrigExecutionContext*>(comp->getExecutionContext(0));
    if (ec == nullptr) return result;
    for (const std::string& line : terminalSetup(terminal)) {
      command.write(kurvana::test::text(line));
      ec->tick();
    }

    const Clock::duration period = seconds(1.0 / rate);
    const auto markEvery = milliseconds(250);
    start = Clock::now();
    const Clock::time_point end = start + seconds(secs);
    Clock::time_point next = start, nextMark = start + milliseconds(500);
    const pid_t gnuplot = ourGnuplot();
    // The periodic command as gnuplot gets it, with the path of the one data file.
    std::string dataFile;
    for (const std::string& name : kurvana::test::listDir(".")) {
      if (name.rfind("data", 0) == 0) dataFile = "./" + name;
    }
    // With the empty line that follows each one (its acknowledgement).
    const std::size_t plotLine =
        std::string(" plot '" + dataFile + "' with lines" + kFrameTail + "\n \n").size();
    CpuTimes first;
    Clock::time_point firstAt;
    int mark = 0;
    for (long seq = 0;; ++seq) {
      const Clock::time_point now = Clock::now();
      if (now >= end) break;
      if (!first.ok && now >= start + milliseconds(1000)) {
        first = cpuTimes(gnuplot);
        firstAt = now;
      }
      fillSample(sample, w, points, seq);
      source.write(sample);
      std::size_t markLine = 0;
      // One mark at a time, so that the bytes unread before a mark are periodic commands only.
      const auto previousSeen = [&] {
        std::lock_guard<std::mutex> lock(seen.mutex);
        return mark == 0 || seen.marks.count(mark) > 0;
      };
      if (marks && now >= nextMark && previousSeen()) {
        const std::string text = "print 'mark " + std::to_string(++mark) + "'";
        command.write(kurvana::test::text(text));
        sent[mark] = now;
        nextMark = now + markEvery;
        markLine = text.size() + 2;  // as sent: a leading blank and a line feed
      }
      const Clock::time_point before = Clock::now();
      ec->tick();
      result.cycles.seconds.push_back(secondsBetween(before, Clock::now()));
      if (markLine > 0) {
        // What is unread now: the mark, and before it at most what remains of the periodic
        // commands not yet begun (gnuplot reading meanwhile only makes it less).
        const std::size_t unread = static_cast<std::size_t>(kurvana::test::unreadInput(gnuplot));
        const std::size_t before = unread > markLine ? unread - markLine : 0;
        // The line feed of an acknowledgement line already answered may still be unread: one
        // byte that is no frame.
        result.standingBefore.push_back((before + plotLine - 3) / plotLine);
      }
      // As a periodic execution context does: the next period, or at once when behind.
      next += period;
      const Clock::time_point after = Clock::now();
      if (next < after - period) next = after;
      std::this_thread::sleep_until(next);
    }
    stop = Clock::now();
    result.blocked = blockedShare(first, cpuTimes(gnuplot), secondsBetween(firstAt, stop));
    const Clock::time_point deactivating = Clock::now();
    mgr.deactivateComponent(comp->getInstanceName());
    result.stopSeconds = secondsBetween(deactivating, Clock::now());
    mgr.shutdown();
  }
  result.ok = true;
  result.runSeconds = secondsBetween(start, stop);
  std::lock_guard<std::mutex> lock(seen.mutex);
  // Frames after the first second, which opens the window.
  const Clock::time_point from = start + milliseconds(1000);
  std::size_t frames = 0;
  for (const Clock::time_point& t : seen.frames) frames += t >= from && t <= stop ? 1 : 0;
  result.redrawsPerSecond = static_cast<double>(frames) / secondsBetween(from, stop);
  for (const auto& kv : sent) {
    const auto got = seen.marks.find(kv.first);
    if (got == seen.marks.end()) {
      ++result.marksLost;
      continue;
    }
    result.latencies.emplace_back(secondsBetween(start, kv.second),
                                  secondsBetween(kv.second, got->second));
  }
  result.errors = seen.errors;
  return result;
}

/// Mean, 95th percentile and worst of the latencies, in seconds.
struct Spread {
  double mean = 0;
  double p95 = 0;
  double worst = 0;
  std::size_t count = 0;
};

Spread spread(const std::vector<std::pair<double, double>>& latencies, double from, double to) {
  Spread out;
  std::vector<double> in;
  double sum = 0;
  for (const auto& l : latencies) {
    if (l.first < from || l.first >= to) continue;
    sum += l.second;
    in.push_back(l.second);
  }
  out.count = in.size();
  if (in.empty()) return out;
  std::sort(in.begin(), in.end());
  out.mean = sum / static_cast<double>(in.size());
  out.p95 = in[static_cast<std::size_t>(0.95 * static_cast<double>(in.size() - 1))];
  out.worst = in.back();
  return out;
}

const char* verdict(bool met) {
  return met ? "met" : "MISSED";
}

/// One run's figures. `before` and `after` are gnuplot alone on a quiet machine, `beside` while
/// the same cycles ran with the stand-in: the same load from the source and the data files,
/// without any pacing.
void report(const std::string& terminal, int points, const Options& o, const AloneWays& before,
            const AloneWays& after, const AloneWays& beside, const KurvanaRun& run,
            const KurvanaRun& standIn) {
  std::printf("%s, %d points, source and cycles at %.0f Hz, %.0f s\n", terminal.c_str(), points,
              o.rate, run.runSeconds);
  double fastest = 0;
  for (const AloneWays* w : {&before, &after, &beside}) {
    const double r = w->faster().redrawSeconds;
    if (r > 0 && (fastest <= 0 || r < fastest)) fastest = r;
  }
  if (fastest <= 0 || beside.faster().redrawSeconds <= 0 || !run.ok || run.redrawsPerSecond <= 0) {
    std::printf("  no figures: gnuplot alone drew %s, Kurvana %s\n",
                fastest > 0 ? "fine" : "nothing", run.ok ? "drew nothing" : "did not run");
    return;
  }
  std::printf(
      "  gnuplot alone, redraw ms (do-for loop / flood of plot lines): quiet %.2f / %.2f before, "
      "%.2f / %.2f after; %.2f / %.2f beside the same cycles; fastest %.2f ms = %.0f/s\n",
      before.loop.redrawSeconds * 1e3, before.flood.redrawSeconds * 1e3,
      after.loop.redrawSeconds * 1e3, after.flood.redrawSeconds * 1e3,
      beside.loop.redrawSeconds * 1e3, beside.flood.redrawSeconds * 1e3, fastest * 1e3,
      1 / fastest);
  const double vsFastest = run.redrawsPerSecond * fastest;
  std::printf(
      "  redraws: %.1f/s = %.3f of gnuplot's fastest (target >= 0.9: %s), %.3f of its faster way "
      "beside the same cycles; gnuplot blocked %.1f%% of the time (alone, fastest way: %.1f%%)\n",
      run.redrawsPerSecond, vsFastest, verdict(vsFastest >= 0.9),
      run.redrawsPerSecond * beside.faster().redrawSeconds, 100 * run.blocked,
      100 * before.faster().blocked);

  const Spread all = spread(run.latencies, 0, 1e9);
  const double own = 1 / run.redrawsPerSecond;
  std::printf(
      "  Command latency: %zu marks%s; mean %.1f ms, p95 %.1f ms, worst %.1f ms = %.2f / %.2f / "
      "%.2f fastest redraws (targets p95 <= 1.5: %s, worst <= 2: %s); %.2f / %.2f / %.2f of "
      "Kurvana's own redraws\n",
      all.count, run.marksLost > 0 ? (", " + std::to_string(run.marksLost) + " LOST").c_str() : "",
      all.mean * 1e3, all.p95 * 1e3, all.worst * 1e3, all.mean / fastest, all.p95 / fastest,
      all.worst / fastest, verdict(all.p95 <= 1.5 * fastest && run.marksLost == 0),
      verdict(all.worst <= 2 * fastest && run.marksLost == 0), all.mean / own, all.p95 / own,
      all.worst / own);
  if (!run.standingBefore.empty()) {
    std::map<std::size_t, std::size_t> histogram;
    for (std::size_t n : run.standingBefore) ++histogram[n];
    std::printf("    periodic commands waiting before a Command text when it was sent:");
    for (const auto& kv : histogram) std::printf(" %zu for %zu marks;", kv.first, kv.second);
    std::printf(" at most %zu (target <= 1: %s)\n", histogram.rbegin()->first,
                verdict(histogram.rbegin()->first <= 1));
  }
  const double window = run.runSeconds >= 30 ? 10 : run.runSeconds / 3;
  std::vector<double> means;
  std::printf("    by window of %.0f s (mean/worst ms):", window);
  for (double from = 0; from + window <= run.runSeconds + 1e-9; from += window) {
    const Spread w = spread(run.latencies, from, from + window);
    if (w.count == 0) continue;
    means.push_back(w.mean);
    std::printf(" %.1f/%.1f", w.mean * 1e3, w.worst * 1e3);
  }
  if (means.size() >= 2) std::printf("; last/first mean %.2f", means.back() / means.front());
  std::printf("\n");

  const std::vector<double>& c = run.cycles.seconds;
  const double worst = c.empty() ? 0 : *std::max_element(c.begin(), c.end());
  std::printf(
      "  cycle: %zu cycles of %.0f asked = %.3f; mean %.3f ms, p99 %.3f ms, worst %.3f ms = %.3f "
      "fastest redraws\n",
      c.size(), run.runSeconds * o.rate, static_cast<double>(c.size()) / (run.runSeconds * o.rate),
      run.cycles.mean() * 1e3, run.cycles.quantile(0.99) * 1e3, worst * 1e3, worst / fastest);
  if (standIn.ok && standIn.cycles.mean() > 0) {
    std::printf(
        "    with a gnuplot that reads at once: mean %.3f ms, p99 %.3f ms; mean ratio %.2f, p99 "
        "ratio %.2f\n",
        standIn.cycles.mean() * 1e3, standIn.cycles.quantile(0.99) * 1e3,
        run.cycles.mean() / standIn.cycles.mean(),
        run.cycles.quantile(0.99) / standIn.cycles.quantile(0.99));
  }
  std::printf("  stop: deactivation %.0f ms; %s\n", run.stopSeconds * 1e3,
              run.errors.empty() ? "no error lines (gnuplot ended at the end of its input)"
                                 : "error lines:");
  for (const std::string& e : run.errors) std::printf("    %s\n", e.c_str());
  std::fflush(stdout);
}

/// One terminal and point count, in a fresh folder (the component's data directory "./").
void runOne(const std::string& gnuplotPath, const std::string& terminal, int points,
            const Options& o, Seen& seen) {
  const kurvana::test::TempDir dir("kurvana-pacing");
  const kurvana::test::ScopedCwd cwd(dir.path());
  Gnuplot files("./");
  const std::string file = writeDataFile(files, points);
  if (file.empty()) return;
  const AloneWays before = measureAlone(gnuplotPath, terminal, file, seen);
  seen.clear();
  const KurvanaRun run = runKurvana(terminal, points, o.seconds, o.rate, true, seen);
  // The same cycles with the stand-in (it reads at once and draws nothing, and prints nothing
  // into `seen`), and gnuplot alone drawing beside them.
  KurvanaRun standIn;
  {
    const kurvana::test::ScopedEnv path("PATH",
                                        kurvana::test::pathWith(KURVANA_FAKE_GNUPLOT_DIR).c_str());
    const kurvana::test::ScopedEnv record("KURVANA_FAKE_GNUPLOT_RECORD", nullptr);
    Seen unused;
    std::thread cycles([&] { standIn = runKurvana(terminal, points, 7.5, o.rate, false, unused); });
    std::this_thread::sleep_for(milliseconds(750));
    const AloneWays beside = measureAlone(gnuplotPath, terminal, file, seen);
    cycles.join();
    const AloneWays after = measureAlone(gnuplotPath, terminal, file, seen);
    report(terminal, points, o, before, after, beside, run, standIn);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: pacing_bench [--seconds S] [--points N,...] [--terminal x11,pngcairo] "
                 "[--rate HZ] [--display :N]\n");
    return 2;
  }
  std::unique_ptr<Child> x;
  if (o.display.empty()) {
    x = startXvfb(o.display);
    if (x == nullptr) {
      std::fprintf(stderr, "pacing_bench: Xvfb did not start (Debian package xvfb)\n");
      return 1;
    }
  }
  ::setenv("DISPLAY", o.display.c_str(), 1);
  std::printf("pacing_bench: display %s\n", o.display.c_str());
  const std::vector<std::string> load = kurvana::test::readLines("/proc/loadavg");
  if (!load.empty())
    std::printf("load average at start: %s (%u cores)\n", load.front().c_str(),
                std::thread::hardware_concurrency());

  const std::string gnuplotPath = onPath("gnuplot");
  if (gnuplotPath.empty()) {
    std::fprintf(stderr, "pacing_bench: gnuplot is not on the search path (gnuplot-x11)\n");
    return 1;
  }
  Seen seen;
  {
    const StderrTap tap(seen);
    for (const std::string& terminal : o.terminals) {
      for (int points : o.points) runOne(gnuplotPath, terminal, points, o, seen);
    }
  }
  return 0;
}
