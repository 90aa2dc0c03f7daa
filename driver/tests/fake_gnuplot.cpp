// fake_gnuplot.cpp: a recording stand-in for gnuplot, for tests that must see the exact bytes.
//
// Usage. The CMake target kurvana_fake_gnuplot builds an executable named "gnuplot" alone in the
// folder ${KURVANA_FAKE_GNUPLOT_DIR} (a CMake cache variable, also passed to the driver's tests as
// a compile definition). Put that folder first on PATH of the process that starts gnuplot, and set:
//   KURVANA_FAKE_GNUPLOT_RECORD=<dir>   an existing directory to record into (without it, the
//                                       stand-in only reads its input to the end and exits 0)
//   KURVANA_FAKE_GNUPLOT_MODE=<mode>    record (default), exit, hang, stubborn, stall, slow or
//                                       deaf
//   KURVANA_FAKE_GNUPLOT_DELAY_MS=<ms>  mode slow: the time one plot takes (default 20)
// Every run takes the first free number N = 1, 2, ... (by mkdir <dir>/N, so concurrent runs never
// share one) and writes into <dir>/N/:
//   pid     its process id and a line feed (written first, before anything else)
//   argv    its arguments after argv[0], one per line
//   fds     its open descriptors other than 0, 1 and 2 at start, one "N -> target" per line
//   stdin   every byte read from standard input, appended unbuffered as it arrives
//   events  one line per event: "eof" (end of input), "quit" (a line "quit", "exit" or "q", blanks
//           around it allowed, was read; the stand-in then exits as gnuplot does), "exit" (mode
//           exit), "term" (SIGTERM received), "pause" (mode stall: a line starting with "pause"
//           was read)
//   The files pid, argv and fds are complete once "stdin" exists.
// Modes:
//   record    read input until its end or a quit line, then exit 0
//   exit      exit 1 at once without reading input (a gnuplot that ended by itself)
//   hang      record input; at its end keep running until SIGTERM (a pending `pause mouse`)
//   stubborn  as hang, but SIGTERM is only recorded, so that SIGKILL alone ends it
//   stall     record input up to a line starting with "pause" (blanks before it allowed), then
//             stop reading until SIGTERM, as gnuplot does in `pause mouse`: the pipe fills up
//   slow      read input as gnuplot does, one byte per read(), and after each line starting with
//             "plot" or "replot" (blanks before it allowed) wait the delay before reading on, as
//             gnuplot drawing a frame; otherwise as record
// The driver's acknowledgement of a frame (the empty line after each periodic command) needs no
// answer of its own: reading on past a frame is the answer, so every mode that reads gives it, the
// slow mode only once the delay is over, as gnuplot does once it has drawn.
//   deaf      close standard input at once and keep running until SIGTERM (a gnuplot whose input
//             broke: writes to it fail while it still runs)
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int g_events = -1;
bool g_stubborn = false;

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void write_text(int fd, const std::string& text) {
  write_all(fd, text.data(), text.size());
}

int create(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

void on_term(int) {
  static const char kTerm[] = "term\n";
  if (g_events >= 0) write_all(g_events, kTerm, sizeof kTerm - 1);
  if (!g_stubborn) ::_exit(0);
}

std::string trimmed(const std::string& line) {
  const std::size_t b = line.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const std::size_t e = line.find_last_not_of(" \t\r");
  return line.substr(b, e - b + 1);
}

std::string open_fds() {
  std::string out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return out;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == own) continue;
    char target[PATH_MAX];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    out += std::string(entry->d_name) + " -> " +
           (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?") + "\n";
  }
  ::closedir(dir);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* modeEnv = std::getenv("KURVANA_FAKE_GNUPLOT_MODE");
  const std::string mode = modeEnv != nullptr ? modeEnv : "record";
  const char* recordEnv = std::getenv("KURVANA_FAKE_GNUPLOT_RECORD");

  std::string runDir;
  if (recordEnv != nullptr) {
    for (int n = 1; n < 100000; ++n) {
      const std::string candidate = std::string(recordEnv) + "/" + std::to_string(n);
      if (::mkdir(candidate.c_str(), 0755) == 0) {
        runDir = candidate;
        break;
      }
      if (errno != EEXIST) break;
    }
  }
  int input = -1;
  if (!runDir.empty()) {
    int fd = create(runDir + "/pid");
    write_text(fd, std::to_string(::getpid()) + "\n");
    ::close(fd);
    const std::string fds = open_fds();
    fd = create(runDir + "/fds");
    write_text(fd, fds);
    ::close(fd);
    std::string args;
    for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + "\n";
    fd = create(runDir + "/argv");
    write_text(fd, args);
    ::close(fd);
    g_events =
        ::open((runDir + "/events").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    input = create(runDir + "/stdin");
  }

  if (mode == "exit") {
    write_text(g_events, "exit\n");
    return 1;
  }
  g_stubborn = mode == "stubborn";
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_term;
  ::sigaction(SIGTERM, &sa, nullptr);
  if (mode == "deaf") {
    ::close(STDIN_FILENO);
    for (;;) ::pause();
  }
  const bool slow = mode == "slow";
  const char* delayEnv = std::getenv("KURVANA_FAKE_GNUPLOT_DELAY_MS");
  const long delayMs = delayEnv != nullptr ? std::atol(delayEnv) : 20;
  const timespec delay{delayMs / 1000, (delayMs % 1000) * 1000000L};

  std::string line;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, slow ? 1 : sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (input >= 0) write_all(input, buffer, static_cast<std::size_t>(n));
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] != '\n') {
        line += buffer[i];
        continue;
      }
      const std::string command = trimmed(line);
      line.clear();
      if (command == "quit" || command == "exit" || command == "q") {
        write_text(g_events, "quit\n");
        return 0;
      }
      if (mode == "stall" && command.compare(0, 5, "pause") == 0) {
        write_text(g_events, "pause\n");
        for (;;) ::pause();
      }
      if (slow && (command.compare(0, 4, "plot") == 0 || command.compare(0, 6, "replot") == 0)) {
        timespec left = delay;
        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
      }
    }
  }
  write_text(g_events, "eof\n");
  if (mode == "hang" || mode == "stubborn") {
    for (;;) ::pause();
  }
  return 0;
}
