// pacing_bench.cpp: whether the plot keeps up with a fast source: Kurvana (Kurvana.so loaded by a
// manager in this process) fed one sample per cycle at 1 kHz, drawing with the real gnuplot on an
// X server of its own (Xvfb), measured against gnuplot alone drawing the same plot in the same run.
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
//   quiet           gnuplot alone (started by this program) replots the data file as fast as it
//                   can, two plots in flight, for 3 s: its redraw time and redraws per second.
//   Kurvana         one double port, the periodic command `plot 'double[0]' with lines` (with
//                   `; print 'f'` after it, so that each frame drawn shows on gnuplot's stderr,
//                   which is this program's; gnuplot alone gets the same text). A loop paces
//                   cycles of an externally triggered context to --rate, writing a new sample
//                   before each; every 250 ms (once the one before has been printed) a Command
//                   text `print 'mark N'` goes in, and its latency is the time from the write
//                   until gnuplot prints it.
//   beside          the same loop with the recording stand-in as gnuplot (it reads at once and
//                   draws nothing), and gnuplot alone drawing beside it: the machine carries the
//                   same source and data files, without any pacing. The cycle's own cost, too.
//   quiet again     gnuplot alone once more (a busy machine is not busy all the time).
// Figures, as ratios within the run:
//   redraws         Kurvana's redraws per second / gnuplot alone's beside the same cycles (target:
//                   at least 0.9), and / quiet; the share of the time gnuplot was blocked (neither
//                   running nor waiting for a CPU: on its input, or on gnuplot_x11), which shows
//                   whether pacing ever leaves it waiting for a command
//   latency         mean, 95th percentile and worst Command latency in redraw times (target:
//                   worst at most 2), by window of the run (flat: last window / first); and how
//                   many frames gnuplot finished between a Command text and its print (at most 2:
//                   the one it was drawing and the one waiting), which a busy machine, slowing
//                   single frames, does not change
//   cycle           mean, 99th percentile and worst time of one cycle; worst / redraw time (a
//                   cycle that waited for gnuplot would take a redraw); against the stand-in's
//   stop            how long deactivation took, and whether gnuplot ended at the end of its
//                   input (no "did not exit at end of input" line) and nothing was dropped
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <kurvana/fd.h>
#include <rtm/DataOutPort.h>
#include <rtm/ExecutionContext.h>
#include <rtm/Manager.h>
#include <rtm/OutPort.h>

#include <kurvana/driver/gnuplot_driver.h>
#include <kurvana/test/processes.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

double secondsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

/// Time a process has spent on a CPU and waiting in the run queue for one (/proc/PID/schedstat).
struct CpuTimes {
  bool ok = false;
  double running = 0;
  double waiting = 0;
};

CpuTimes cpuTimes(pid_t pid) {
  CpuTimes t;
  if (pid <= 0) return t;
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/schedstat").c_str(), "r");
  if (f == nullptr) return t;
  unsigned long long run = 0, wait = 0;
  t.ok = std::fscanf(f, "%llu %llu", &run, &wait) == 2;
  std::fclose(f);
  t.running = static_cast<double>(run) * 1e-9;
  t.waiting = static_cast<double>(wait) * 1e-9;
  return t;
}

/// The share of `wall` seconds between two snapshots in which the process neither ran nor waited
/// for a CPU: it was blocked (on its input, or on its output to gnuplot_x11). Unlike the rates,
/// this does not depend on how busy the machine is. -1 when unknown.
double blockedShare(const CpuTimes& a, const CpuTimes& b, double wall) {
  if (!a.ok || !b.ok || wall <= 0) return -1;
  const double busy = (b.running - a.running) + (b.waiting - a.waiting);
  return std::max(0.0, 1.0 - busy / wall);
}

/// The one gnuplot that this process started, or -1.
pid_t ourGnuplot() {
  for (pid_t pid : kurvana::test::childrenOf(::getpid())) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r");
    if (f == nullptr) continue;
    char name[64] = {};
    const bool match =
        std::fgets(name, sizeof name, f) != nullptr && std::strncmp(name, "gnuplot\n", 8) == 0;
    std::fclose(f);
    if (match) return pid;
  }
  return -1;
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

/// One child process; killed and reaped if it still runs when the object goes.
class Child {
 public:
  Child(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawnp(&m_pid, argv[0], actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
  }
  ~Child() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return m_pid > 0; }
  pid_t pid() const { return m_pid; }
  /// Waits for the child to end by itself (up to `limit`), killing it after that.
  void finish(milliseconds limit) {
    const Clock::time_point end = Clock::now() + limit;
    while (m_pid > 0 && Clock::now() < end) {
      if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) m_pid = -1;
      std::this_thread::sleep_for(milliseconds(5));
    }
  }

 private:
  pid_t m_pid = -1;
};

/// An X server of its own on a display number it picks (-displayfd).
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    m_server.reset(new Child({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                              "1920x1200x24", "-nolisten", "tcp"},
                             &actions));
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    pollfd in{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&in, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) m_display = ":" + number;
  }
  const std::string& display() const { return m_display; }

 private:
  std::unique_ptr<Child> m_server;
  std::string m_display;
};

/// What gnuplot printed, as it arrived: the frames ("f") and the marks ("mark N").
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Clock::time_point> frames;
  std::map<int, Clock::time_point> marks;
  std::vector<std::string> errors;  // lines of the driver and the component that say "Error"
};

/// Reads lines from `fd` on a thread of its own until end of input, into `seen`.
class LineReader {
 public:
  LineReader(int fd, Seen& seen) : m_thread([fd, &seen] { run(fd, seen); }) {}
  ~LineReader() { m_thread.join(); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

 private:
  static void run(int fd, Seen& seen) {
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
          std::lock_guard<std::mutex> lock(seen.mutex);
          if (line == "f") {
            seen.frames.push_back(now);
          } else if (line.rfind("mark ", 0) == 0) {
            seen.marks[std::atoi(line.c_str() + 5)] = now;
          } else if (line.rfind("Error in ", 0) == 0) {
            seen.errors.push_back(line);
          }
        }
        seen.changed.notify_all();
        line.clear();
      }
    }
    ::close(fd);
  }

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

struct Alone {
  double redrawSeconds = 0;
  double redrawsPerSecond = 0;
  double blocked = -1;  // blockedShare() of gnuplot while it drew
};

/// gnuplot alone replotting `file` for about `seconds`, two plots in flight.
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

/// gnuplot (the program at `gnuplot`) alone replotting `file` for about `seconds`, two plots in
/// flight.
Alone measureAlone(const std::string& gnuplotPath, const std::string& terminal,
                   const std::string& file, double seconds) {
  int in[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  Seen seen;
  Alone result;
  {
    Child gnuplot({gnuplotPath}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(err[1]);
    LineReader reader(err[0], seen);
    const auto send = [&](const std::string& line) {
      const std::string text = " " + line + "\n";
      return kurvana::writeAll(in[1], text.data(), text.size()) == 0;
    };
    bool ok = gnuplot.started() && send("set terminal x11");
    for (const std::string& line : terminalSetup(terminal)) ok = ok && send(line);
    const std::string plot = "plot '" + file + "' with lines" + kFrameTail;
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
    std::size_t sent = 0;
    CpuTimes first;
    Clock::time_point firstAt;
    while (ok && Clock::now() < end) {
      if (!first.ok && seen.frames.size() >= 3) {
        first = cpuTimes(gnuplot.pid());
        firstAt = Clock::now();
      }
      {
        std::unique_lock<std::mutex> lock(seen.mutex);
        if (!seen.changed.wait_for(lock, milliseconds(10000),
                                   [&] { return seen.frames.size() + 2 > sent; }))
          break;
      }
      ok = send(plot);
      ++sent;
    }
    {
      std::unique_lock<std::mutex> lock(seen.mutex);
      seen.changed.wait_for(lock, milliseconds(10000), [&] { return seen.frames.size() >= sent; });
    }
    result.blocked =
        blockedShare(first, cpuTimes(gnuplot.pid()), secondsBetween(firstAt, Clock::now()));
    ::close(in[1]);  // end of input: gnuplot exits
    gnuplot.finish(milliseconds(10000));
  }
  // The first frames open the window and warm the caches.
  const std::size_t skip = std::min<std::size_t>(3, seen.frames.size());
  if (seen.frames.size() >= skip + 2) {
    const double span = secondsBetween(seen.frames[skip], seen.frames.back());
    const double count = static_cast<double>(seen.frames.size() - 1 - skip);
    result.redrawsPerSecond = count / span;
    result.redrawSeconds = span / count;
  }
  return result;
}

/// Descriptor 2 into a pipe while it lives, read by a LineReader into `seen`: gnuplot, a child of
/// Kurvana's driver, inherits it.
class StderrTap {
 public:
  explicit StderrTap(Seen& seen) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::fflush(stderr);
    m_saved = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    m_reader.reset(new LineReader(fds[0], seen));
  }
  ~StderrTap() {
    std::fflush(stderr);
    if (m_saved >= 0) {
      ::dup2(m_saved, STDERR_FILENO);
      ::close(m_saved);
    }
    m_reader.reset();  // ends once every writer (gnuplot too) has let go of the pipe
  }
  StderrTap(const StderrTap&) = delete;
  StderrTap& operator=(const StderrTap&) = delete;

 private:
  int m_saved = -1;
  std::unique_ptr<LineReader> m_reader;
};

struct Cycles {
  std::vector<double> seconds;  // of each cycle
  double mean() const {
    double sum = 0;
    for (double s : seconds) sum += s;
    return seconds.empty() ? 0 : sum / static_cast<double>(seconds.size());
  }
  double quantile(double q) {
    if (seconds.empty()) return 0;
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
  }
  double most() const {
    return seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end());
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

/// An out port of this program, and one sample of `points` values that moves on every write.
class Source {
 public:
  explicit Source(int points) : m_points(points), m_wave(wave(points)) {
    m_value.data.length(static_cast<CORBA::ULong>(points));
  }
  RTC::PortBase& port() { return *m_port; }
  void write(long seq) {
    const std::size_t offset = static_cast<std::size_t>(seq * 37 % m_points);
    for (int i = 0; i < m_points; ++i)
      m_value.data[static_cast<CORBA::ULong>(i)] = m_wave[offset + static_cast<std::size_t>(i)];
    m_out.write();
  }

 private:
  int m_points;
  std::vector<double> m_wave;
  RTC::TimedDoubleSeq m_value;
  RTC::OutPort<RTC::TimedDoubleSeq> m_out{"source", m_value};
  RTC::Properties m_props;
  std::unique_ptr<RTC::DataOutPort> m_port{new RTC::DataOutPort("source", m_out, m_props)};
};

class CommandSource {
 public:
  RTC::PortBase& port() { return *m_port; }
  void write(const std::string& text) {
    m_value.data = text;
    m_out.write();
  }

 private:
  RTC::TimedString m_value;
  RTC::OutPort<RTC::TimedString> m_out{"command", m_value};
  RTC::Properties m_props;
  std::unique_ptr<RTC::DataOutPort> m_port{new RTC::DataOutPort("command", m_out, m_props)};
};

bool connect(RTC::RTObject_impl& comp, RTC::PortBase& out, const std::string& name) {
  RTC::PortBase* in = comp.getPort(name);
  RTC::ConnectorProfile profile;
  profile.name = "pacing_" + name;
  return in != nullptr && RTC::connectPorts(out, *in, profile) == RTC::RTC_OK;
}

/// Kurvana fed at `rate` for `seconds`; marks only with the real gnuplot (`marks`).
KurvanaRun runKurvana(const std::string& terminal, int points, double seconds, double rate,
                      bool marks) {
  KurvanaRun result;
  Seen seen;
  Clock::time_point start, stop;
  std::map<int, Clock::time_point> sent;
  {
    StderrTap tap(seen);
    RTC::Manager mgr;
    mgr.getConfig().setProperty("exec_cx.periodic.type", "ExtTrigExecutionContext");
    if (!mgr.load(KURVANA_MODULE_PATH)) return result;
    RTC::RTObject_impl* comp = mgr.createComponent("Kurvana");
    if (comp == nullptr) return result;
    comp->getConfigAdmin().setParameter("pDoubleInPortNum", "1");
    comp->getConfigAdmin().setParameter("gpPeriodicExecCommand",
                                        "plot\\_'double[0]'\\_with\\_lines;\\_print\\_'f'");
    Source source(points);
    CommandSource command;
    if (!connect(*comp, command.port(), "Command") ||
        mgr.activateComponent(comp->getInstanceName()) != RTC::RTC_OK ||
        !connect(*comp, source.port(), "DoubleSeqData0"))
      return result;
    auto* ec = dynamic_cast<RTC::ExtTrigExecutionContext*>(comp->getExecutionContext(0));
    if (ec == nullptr) return result;
    for (const std::string& line : terminalSetup(terminal)) {
      command.write(line);
      ec->tick();
    }

    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    const auto markEvery = milliseconds(250);
    start = Clock::now();
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    Clock::time_point next = start, nextMark = start + milliseconds(500);
    const pid_t gnuplot = ourGnuplot();
    // The periodic command as gnuplot gets it, with the path of the one data file.
    std::string dataFile;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      const std::string name = entry.path().filename().string();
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
      source.write(seq);
      std::size_t markLine = 0;
      // One mark at a time, so that the bytes unread before a mark are periodic commands only.
      const auto previousSeen = [&] {
        std::lock_guard<std::mutex> lock(seen.mutex);
        return mark == 0 || seen.marks.count(mark) > 0;
      };
      if (marks && now >= nextMark && previousSeen()) {
        const std::string text = "print 'mark " + std::to_string(++mark) + "'";
        command.write(text);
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

/// Runs `body` in a fresh folder (the component's data directory "./"), removed afterwards.
void inFreshFolder(const std::function<void()>& body) {
  std::string templ = (std::filesystem::temp_directory_path() / "kurvana-pacing-XXXXXX").string();
  if (::mkdtemp(&templ[0]) == nullptr) return;
  const std::string old = std::filesystem::current_path().string();
  if (::chdir(templ.c_str()) == 0) {
    body();
    if (::chdir(old.c_str()) != 0) std::perror("chdir");
  }
  std::error_code ec;
  std::filesystem::remove_all(templ, ec);
}

/// Mean and worst of the latencies, in seconds.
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

/// One run's figures. `quiet` is gnuplot alone before and after the run (mean), `beside` gnuplot
/// alone while the same cycles ran with the stand-in: the same load on the machine from the
/// source and the data files, without any pacing.
void report(const std::string& terminal, int points, const Options& o, const Alone& before,
            const Alone& after, const Alone& beside, KurvanaRun& run, KurvanaRun& standIn) {
  std::printf("%s, %d points, source and cycles at %.0f Hz, %.0f s\n", terminal.c_str(), points,
              o.rate, run.runSeconds);
  if (before.redrawSeconds <= 0 || after.redrawSeconds <= 0 || beside.redrawSeconds <= 0 ||
      !run.ok) {
    std::printf("  no figures: gnuplot alone drew %s, Kurvana %s\n",
                before.redrawSeconds > 0 ? "fine" : "nothing", run.ok ? "ran" : "did not run");
    return;
  }
  const double quiet = (before.redrawSeconds + after.redrawSeconds) / 2;
  std::printf(
      "  gnuplot alone: redraw %.2f ms quiet (%.2f before, %.2f after), %.2f ms beside the same "
      "cycles; blocked %.1f%% / %.1f%% of the time\n",
      quiet * 1e3, before.redrawSeconds * 1e3, after.redrawSeconds * 1e3,
      beside.redrawSeconds * 1e3, 50 * (before.blocked + after.blocked), 100 * beside.blocked);
  const double vsQuiet = run.redrawsPerSecond * quiet;
  const double vsBeside = run.redrawsPerSecond * beside.redrawSeconds;
  std::printf(
      "  redraws: %.1f/s = %.3f of gnuplot alone quiet, %.3f beside the same cycles (target >= "
      "0.9: %s); gnuplot blocked %.1f%% of the time\n",
      run.redrawsPerSecond, vsQuiet, vsBeside, verdict(vsBeside >= 0.9), 100 * run.blocked);

  const Spread all = spread(run.latencies, 0, 1e9);
  const double redraw = beside.redrawSeconds;
  std::printf(
      "  Command latency: %zu marks%s, mean %.1f ms = %.2f redraws, p95 %.1f ms = %.2f, worst "
      "%.1f ms = %.2f (in redraws beside the same cycles; target worst <= 2: %s; worst in quiet "
      "redraws: %.2f)\n",
      all.count, run.marksLost > 0 ? (", " + std::to_string(run.marksLost) + " LOST").c_str() : "",
      all.mean * 1e3, all.mean / redraw, all.p95 * 1e3, all.p95 / redraw, all.worst * 1e3,
      all.worst / redraw, verdict(all.worst <= 2 * redraw && run.marksLost == 0),
      all.worst / quiet);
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

  std::printf(
      "  cycle: %zu cycles (%.0f/s), mean %.3f ms, p99 %.3f ms, worst %.3f ms = %.3f redraws\n",
      run.cycles.seconds.size(), static_cast<double>(run.cycles.seconds.size()) / run.runSeconds,
      run.cycles.mean() * 1e3, run.cycles.quantile(0.99) * 1e3, run.cycles.most() * 1e3,
      run.cycles.most() / redraw);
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

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: pacing_bench [--seconds S] [--points N,...] [--terminal x11,pngcairo] "
                 "[--rate HZ] [--display :N]\n");
    return 2;
  }
  std::unique_ptr<Xvfb> x;
  if (o.display.empty()) {
    x.reset(new Xvfb);
    o.display = x->display();
    if (o.display.empty()) {
      std::fprintf(stderr, "pacing_bench: Xvfb did not start (Debian package xvfb)\n");
      return 1;
    }
  }
  ::setenv("DISPLAY", o.display.c_str(), 1);
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
  std::printf("pacing_bench: display %s\n", o.display.c_str());
  std::FILE* load = std::fopen("/proc/loadavg", "r");
  char loadText[128] = {};
  if (load != nullptr && std::fgets(loadText, sizeof loadText, load) != nullptr) {
    loadText[std::strcspn(loadText, "\n")] = '\0';
    std::printf("load average at start: %s (%u cores)\n", loadText,
                std::thread::hardware_concurrency());
  }
  if (load != nullptr) std::fclose(load);

  const std::string gnuplotPath = onPath("gnuplot");
  if (gnuplotPath.empty()) {
    std::fprintf(stderr, "pacing_bench: gnuplot is not on the search path (gnuplot-x11)\n");
    return 1;
  }
  for (const std::string& terminal : o.terminals) {
    for (int points : o.points) {
      inFreshFolder([&] {
        Gnuplot files("./");
        const std::string file = writeDataFile(files, points);
        if (file.empty()) return;
        const Alone before = measureAlone(gnuplotPath, terminal, file, 3);
        KurvanaRun run = runKurvana(terminal, points, o.seconds, o.rate, true);
        // The same cycles with the stand-in (it reads at once and draws nothing), and gnuplot
        // alone drawing beside them.
        ::setenv("PATH", (std::string(KURVANA_FAKE_GNUPLOT_DIR) + ":" + path).c_str(), 1);
        ::unsetenv("KURVANA_FAKE_GNUPLOT_RECORD");
        KurvanaRun standIn;
        std::thread cycles([&] { standIn = runKurvana(terminal, points, 4.5, o.rate, false); });
        std::this_thread::sleep_for(milliseconds(750));
        const Alone beside = measureAlone(gnuplotPath, terminal, file, 3);
        cycles.join();
        ::setenv("PATH", path.c_str(), 1);
        const Alone after = measureAlone(gnuplotPath, terminal, file, 3);
        report(terminal, points, o, before, after, beside, run, standIn);
      });
    }
  }
  return 0;
}
