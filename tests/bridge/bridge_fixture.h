// Test fixture of the bridge tests: a private omniNames on a free loopback port, programs run
// to their end on the shared Child, and a folder for hosts that plot into the gnuplot stand-in.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <kurvana/fd.h>
#include <kurvana/test/child.h>
#include <kurvana/test/env.h>
#include <kurvana/test/files.h>
#include <kurvana/test/stand_in.h>
#include <kurvana/test/wait.h>

namespace bridge_test {

using kurvana::test::Child;
using kurvana::test::waitUntil;

/// This machine's name, as the bridge puts it into naming-service paths (%h).
inline std::string hostName() {
  char buf[256] = {0};
  gethostname(buf, sizeof buf - 1);
  return buf;
}

/// A loopback TCP port that nothing listens on right now.
inline int freeLoopbackPort() {
  kurvana::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("no free loopback port");
  return ntohs(a.sin_port);
}

/// True when something takes connections on the loopback `port`.
inline bool portAnswers(int port) {
  kurvana::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return fd.valid() && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

/// What a program run to its end did: its status as Child::finish() gives it, and its output.
struct Result {
  int status;
  std::string out;
  std::string err;
};
inline Result run(const std::vector<std::string>& argv,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  Child c(argv);
  const int status = c.finish(timeout);
  return Result{status, c.out(), c.err()};
}

#ifdef KURVANA_FAKE_GNUPLOT_DIR
/// A scratch folder for hosts that run Kurvana against the recording stand-in for gnuplot:
/// `kurvana.conf` holds the given configuration lines, `record/` what each gnuplot run got.
/// The stand-in comes first on PATH of the children started while it exists.
class ViewerFolder {
 public:
  explicit ViewerFolder(const std::string& config_lines)
      : m_path("PATH", kurvana::test::pathWith(KURVANA_FAKE_GNUPLOT_DIR).c_str()),
        m_record("KURVANA_FAKE_GNUPLOT_RECORD", m_dir.file("record").c_str()) {
    if (::mkdir(m_dir.file("record").c_str(), 0755) != 0)
      throw std::runtime_error("cannot make the record folder");
    kurvana::test::writeFile(config(), config_lines);
  }
  /// The component configuration file (generic.Kurvana.config_file).
  std::string config() const { return m_dir.file("kurvana.conf"); }
  /// Gnuplot run `n` (1, 2, ...).
  kurvana::test::StandInRun run(int n) const {
    return kurvana::test::StandInRecord{m_dir.file("record")}.run(n);
  }
  /// The data file named by the first plot command that gnuplot run `n` received; "" until one
  /// came.
  std::string plottedFile(int n) const {
    const std::string input = run(n).input();
    const std::size_t at = input.find("plot '");
    if (at == std::string::npos) return "";
    const std::size_t end = input.find('\'', at + 6);
    return end == std::string::npos ? "" : input.substr(at + 6, end - at - 6);
  }

 private:
  kurvana::test::TempDir m_dir{"kurvana-viewer"};
  kurvana::test::ScopedEnv m_path;
  kurvana::test::ScopedEnv m_record;
};
#endif

#ifdef OMNINAMES_PATH
/// omniNames on a free loopback port (or the one given) with its data in a private
/// temporary directory; ready once our tool lists it (RTLINK_PATH).
class NameServer {
 public:
  explicit NameServer(int port = 0) {
    for (int attempt = 0; attempt < (port == 0 ? 5 : 1) && !m_child; ++attempt) {
      m_port = port == 0 ? freeLoopbackPort() : port;
      std::string ep = "giop:tcp:127.0.0.1:" + std::to_string(m_port);
      auto child = std::make_unique<Child>(std::vector<std::string>{
          OMNINAMES_PATH, "-start", std::to_string(m_port), "-always", "-datadir", m_dir.path(),
          "-errlog", m_dir.path() + "/errlog", "-ORBendPoint", ep});
      if (waitUntil([&] { return portAnswers(m_port) && servesNames(); }, std::chrono::seconds(10)))
        m_child = std::move(child);
    }
    if (!m_child) throw std::runtime_error("omniNames did not start");
  }
  int port() const { return m_port; }
  std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

 private:
  /// True when a naming service answers at the port. Taking connections is not proof of that:
  /// under load the first calls can still meet an object that is not there yet.
  bool servesNames() const {
    return run({RTLINK_PATH, "ls", "/" + address()}, std::chrono::seconds(10)).status == 0;
  }

  kurvana::test::TempDir m_dir{"kurvana-names"};
  int m_port = 0;
  std::unique_ptr<Child> m_child;  // killed and reaped before the folder goes
};
#endif

}  // namespace bridge_test
