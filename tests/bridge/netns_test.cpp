// The bridge across machines: three network namespaces made here, joined by a bridge in a
// fourth, hold a naming service, a host with Kurvana and a host with a signal source, each
// on its own private address that only these namespaces know. Listing, connecting, data and
// configuration go over them; then the Kurvana host is cut off (nftables drops everything)
// for 5 s mid-stream and, later, quits while cut off.
//
// Needs root (or CAP_NET_ADMIN) and the ip and nft programs; skips with one line otherwise.
// No packet leaves the namespaces: they have no link to any other.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bridge_fixture.h"
#include <kurvana/test/files.h>

using namespace bridge_test;
using kurvana::test::readFile;

namespace {

const char kPrefix[] = "kvt";  // our namespaces: kvt<pid>-<role>

// The full path of `program` on PATH (with /usr/sbin and /sbin added), "" when not found.
std::string findProgram(const std::string& program) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t colon = path.find(':', start);
    if (colon == std::string::npos) colon = path.size();
    const std::string candidate = path.substr(start, colon - start) + "/" + program;
    if (colon > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = colon + 1;
  }
  return "";
}

// Namespaces of ours left by a run that died: their names carry the pid of a process that
// is gone.
std::vector<std::string> staleNamespaces() {
  std::vector<std::string> out;
  DIR* d = ::opendir("/run/netns");
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, sizeof kPrefix - 1, kPrefix) != 0) continue;
    const long pid = std::atol(name.c_str() + sizeof kPrefix - 1);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) out.push_back(name);
  }
  ::closedir(d);
  return out;
}

/// Network namespaces and their links, made for one test and deleted with it (on every path
/// out of the test, failures included). Each host namespace gets one veth link to a bridge
/// that lives in a namespace of its own, and an address in a private /24 on it.
class Lab {
 public:
  /// Empty when it can be made; otherwise the reason, for the skip line.
  std::string make(const std::vector<std::string>& hosts) {
    m_ip = findProgram("ip");
    m_nft = findProgram("nft");
    if (m_ip.empty() || m_nft.empty()) return "needs the ip (iproute2) and nft (nftables) programs";
    for (const std::string& stale : staleNamespaces()) run({m_ip, "netns", "del", stale});
    const std::string base = kPrefix + std::to_string(::getpid()) + "-";
    m_bridge = base + "br";
    Result made = run({m_ip, "netns", "add", m_bridge});
    if (made.status != 0) {
      return "cannot make network namespaces here (needs root or CAP_NET_ADMIN): " +
             made.err.substr(0, made.err.find('\n'));
    }
    m_names.push_back(m_bridge);
    if (!ip(m_bridge, {"link", "add", "br0", "type", "bridge"}) ||
        !ip(m_bridge, {"link", "set", "br0", "up"}))
      return "cannot make a bridge: " + m_lastError;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      const std::string ns = base + hosts[i];
      if (run({m_ip, "netns", "add", ns}).status != 0) return "cannot add namespace " + ns;
      m_names.push_back(ns);
      const std::string veth = "v" + std::to_string(i);
      if (!ip(m_bridge,
              {"link", "add", veth, "type", "veth", "peer", "name", "eth0", "netns", ns}) ||
          !ip(m_bridge, {"link", "set", veth, "master", "br0", "up"}) ||
          !ip(ns, {"addr", "add", address(i) + "/24", "dev", "eth0"}) ||
          !ip(ns, {"link", "set", "eth0", "up"}) || !ip(ns, {"link", "set", "lo", "up"}))
        return "cannot link namespace " + ns + ": " + m_lastError;
    }
    return "";
  }
  ~Lab() {
    for (auto it = m_names.rbegin(); it != m_names.rend(); ++it) run({m_ip, "netns", "del", *it});
  }

  /// The private address of host `i` (its namespace is the i-th given to make()).
  static std::string address(std::size_t i) { return "10.199.0." + std::to_string(i + 1); }
  /// `argv` run inside the namespace of host `role`.
  std::vector<std::string> in(const std::string& role, std::vector<std::string> argv) const {
    argv.insert(argv.begin(),
                {m_ip, "netns", "exec", kPrefix + std::to_string(::getpid()) + "-" + role});
    return argv;
  }
  /// Drop every packet in and out of host `role` but its own loopback's.
  bool cutOff(const std::string& role) {
    kurvana::test::TempDir dir("kurvana-nft");
    kurvana::test::writeFile(dir.file("rules"),
                             "table inet kvpartition {\n"
                             "  chain in { type filter hook input priority 0; policy drop;"
                             " iif lo accept; }\n"
                             "  chain out { type filter hook output priority 0; policy drop;"
                             " oif lo accept; }\n"
                             "}\n");
    return run(in(role, {m_nft, "-f", dir.file("rules")})).status == 0;
  }
  bool reconnect(const std::string& role) {
    return run(in(role, {m_nft, "delete", "table", "inet", "kvpartition"})).status == 0;
  }

 private:
  bool ip(const std::string& ns, std::vector<std::string> args) {
    args.insert(args.begin(), {m_ip, "-n", ns});
    Result r = run(args);
    if (r.status != 0) m_lastError = r.err;
    return r.status == 0;
  }

  std::string m_ip, m_nft, m_bridge, m_lastError;
  std::vector<std::string> m_names;
};

// Lines of `text` that hold `part`.
std::size_t linesWith(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (const std::string& line : kurvana::test::splitLines(text))
    if (line.find(part) != std::string::npos) ++n;
  return n;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(AcrossMachines, ListConnectPlotConfigureThenSurviveAPartitionAndQuitDuringOne) {
  Lab lab;  // declared first: the processes below end before their namespaces go
  const std::string why = lab.make({"names", "viewer", "source"});
  if (!why.empty()) GTEST_SKIP() << "network namespaces unavailable: " << why;
  const std::string names = Lab::address(0), viewerAddress = Lab::address(1),
                    sourceAddress = Lab::address(2);

  kurvana::test::TempDir namesDir("kurvana-names");
  Child nameServer(lab.in(
      "names", {OMNINAMES_PATH, "-start", "2809", "-always", "-datadir", namesDir.path(), "-errlog",
                namesDir.file("errlog"), "-ORBendPoint", "giop:tcp:" + names + ":2809"}));
  auto rtlink = [&](std::vector<std::string> args) {
    args.insert(args.begin(), RTLINK_PATH);
    return run(lab.in("names", args), std::chrono::seconds(60));
  };
  ASSERT_TRUE(waitUntil(
      [&] {
        return rtlink({"ls", "/" + names}).status == 0;
      },
      std::chrono::seconds(20)))
      << nameServer.err();

  // The viewer also plots a source of its own (preconnected, in process): its cycle goes on
  // writing and plotting whatever the network does.
  ViewerFolder folder(
      "conf.default.pDoubleInPortNum: 2\n"
      "conf.default.gpPeriodicExecCommand: plot\\_'double[0]',\\_'double[1]'\n");
  Child viewer(lab.in(
      "viewer", {RTCD_PATH,
                 "-o",
                 "corba.nameservers:" + names,
                 "-o",
                 "corba.endpoints:" + viewerAddress + ":",
                 "-o",
                 "naming.formats:viewer.host_cxt/%n.rtc",
                 "-o",
                 "manager.modules.load_path:" MODULE_DIR,
                 "-o",
                 "manager.modules.preload:Kurvana.so,SignalSource.so",
                 "-o",
                 "manager.components.precreate:Kurvana,SignalSource",
                 "-o",
                 "manager.components.preconnect:SignalSource0.DoubleOut:Kurvana0.DoubleSeqData1",
                 "-o",
                 "manager.components.preactivation:Kurvana0,SignalSource0",
                 "-o",
                 "exec_cx.periodic.rate:20",
                 "-o",
                 "generic.Kurvana.config_file:" + folder.config()}));
  Child source(lab.in(
      "source",
      {RTCD_PATH, "-o", "corba.nameservers:" + names, "-o",
       "corba.endpoints:" + sourceAddress + ":", "-o", "naming.formats:source.host_cxt/%n.rtc",
       "-o", "manager.modules.load_path:" MODULE_DIR, "-o",
       "manager.modules.preload:SignalSource.so", "-o", "manager.components.precreate:SignalSource",
       "-o", "manager.components.preactivation:SignalSource0", "-o", "exec_cx.periodic.rate:20"}));
  const std::string ns = "/" + names + "/";
  const std::string kurvana = ns + "viewer.host_cxt/Kurvana0.rtc";
  const std::string signal = ns + "source.host_cxt/SignalSource0.rtc";

  // Listing: both hosts, each under its own address.
  Result ls;
  ASSERT_TRUE(waitUntil(
      [&] {
        ls = rtlink({"ls", "-l", "/" + names});
        return ls.out.find("viewer.host_cxt/Kurvana0.rtc  Active") != std::string::npos &&
               ls.out.find("source.host_cxt/SignalSource0.rtc  Active") != std::string::npos;
      },
      std::chrono::seconds(30)))
      << ls.out << ls.err << viewer.err() << source.err();
  viewer.pump(std::chrono::milliseconds(0));
  source.pump(std::chrono::milliseconds(0));
  const std::string warning =
      "' opens the bridge beyond this machine: whoever reaches the "
      "Command port can run commands as this user";
  EXPECT_NE(viewer.err().find("Warning: corba.endpoints '" + viewerAddress + ":" + warning),
            std::string::npos)
      << viewer.err();
  EXPECT_NE(source.err().find("Warning: corba.endpoints '" + sourceAddress + ":" + warning),
            std::string::npos)
      << source.err();

  // Connecting, then data: the remote source's numbers reach the viewer's first data file.
  Result c = rtlink({"connect", signal + ":DoubleOut", kurvana + ":DoubleSeqData0"});
  ASSERT_EQ(c.status, 0) << c.err;
  std::string remoteFile;
  ASSERT_TRUE(waitUntil([&] { return !(remoteFile = folder.plottedFile(1)).empty(); },
                        std::chrono::seconds(30)))
      << folder.run(1).input() << viewer.err();
  ASSERT_TRUE(waitUntil(
      [&] { return readFile(remoteFile).find_first_of("0123456789") != std::string::npos; },
      std::chrono::seconds(30)))
      << remoteFile;

  // Configuration over the network: the new periodic command reaches gnuplot.
  Result set = rtlink({"conf", kurvana, "set", "gpPeriodicExecCommand", "replot"});
  ASSERT_EQ(set.status, 0) << set.err;
  ASSERT_TRUE(waitUntil([&] { return count(folder.run(1).input(), " replot\n") > 0; },
                        std::chrono::seconds(30)))
      << folder.run(1).input();

  // Cut off for 5 s mid-stream: the viewer's cycle goes on (its own source's samples keep
  // being plotted), nobody reaches it meanwhile.
  const auto cut = std::chrono::steady_clock::now();
  ASSERT_TRUE(lab.cutOff("viewer"));
  const std::size_t before = count(folder.run(1).input(), " replot\n");
  EXPECT_TRUE(waitUntil([&] { return count(folder.run(1).input(), " replot\n") > before + 5; },
                        std::chrono::seconds(4)))
      << "the viewer's cycle stopped while it was cut off";
  EXPECT_NE(rtlink({"cat", kurvana}).status, 0) << "the cut did not cut";
  std::this_thread::sleep_until(cut + std::chrono::seconds(5));
  ASSERT_TRUE(lab.reconnect("viewer"));

  // Afterwards the samples flow again, or the connection was dropped with one line; either
  // way the hosts run on and a new connection carries data.
  const std::string seen = readFile(remoteFile);
  bool dropped = false;
  ASSERT_TRUE(waitUntil(
      [&] {
        source.pump(std::chrono::milliseconds(0));
        dropped = source.err().find("dropping") != std::string::npos;
        return dropped || readFile(remoteFile) != seen;
      },
      std::chrono::seconds(60)))
      << source.err() << viewer.err();
  if (dropped) {
    std::this_thread::sleep_for(std::chrono::seconds(4));  // a second line would come by now
    source.pump(std::chrono::milliseconds(0));
    EXPECT_EQ(linesWith(source.err(), "dropping"), 1u) << source.err();
    Result again = rtlink({"connect", signal + ":DoubleOut", kurvana + ":DoubleSeqData0"});
    source.pump(std::chrono::milliseconds(200));
    viewer.pump(std::chrono::milliseconds(200));
    ASSERT_EQ(again.status, 0) << again.err << source.err() << "--viewer--\n" << viewer.err();
    const std::string now = readFile(remoteFile);
    EXPECT_TRUE(waitUntil([&] { return readFile(remoteFile) != now; }, std::chrono::seconds(30)))
        << "no data after reconnecting";
  }
  Result alive = rtlink({"ls", "-l", "/" + names});
  EXPECT_NE(alive.out.find("viewer.host_cxt/Kurvana0.rtc  Active"), std::string::npos) << alive.out;

  // Cut off again, the viewer is told to quit: it ends cleanly, every remote call it still
  // makes (to tell the peers, to unbind its names) bounded by its time-outs.
  ASSERT_TRUE(lab.cutOff("viewer"));
  viewer.signal(SIGTERM);
  EXPECT_EQ(viewer.finish(std::chrono::seconds(120)), 0) << viewer.err();
  EXPECT_EQ(viewer.err().find("second signal"), std::string::npos) << viewer.err();
  EXPECT_TRUE(folder.run(1).ended());
  ASSERT_TRUE(lab.reconnect("viewer"));
  source.signal(SIGTERM);
  EXPECT_EQ(source.finish(std::chrono::seconds(120)), 0) << source.err();
}

}  // namespace
