// support_test.cpp: the shared test support itself: the stderr capture, child processes, the
// bounded wait, the process table, files and environment overrides.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <kurvana/test/child.h>
#include <kurvana/test/env.h>
#include <kurvana/test/files.h>
#include <kurvana/test/loopback.h>
#include <kurvana/test/processes.h>
#include <kurvana/test/stderr_capture.h>
#include <kurvana/test/wait.h>

namespace {

using namespace kurvana::test;
using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

// What descriptor 2 refers to, to see that a capture puts it back.
std::pair<dev_t, ino_t> stderrTarget() {
  // Device and inode together name the open file, so equal pairs mean the same target even through
  // a duplicated descriptor.
  struct stat st {};
  ::fstat(STDERR_FILENO, &st);
  return {st.st_dev, st.st_ino};
}

bool contains(const std::vector<pid_t>& pids, pid_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// ---- StderrCapture ----

TEST(StderrCapture, CatchesEveryKindOfWriterAndPutsDescriptor2Back) {
  const auto before = stderrTarget();
  {
    StderrCapture err;
    EXPECT_NE(stderrTarget(), before);
    std::fprintf(stderr, "stdio\n");
    std::cerr << "iostream" << std::endl;
    ASSERT_EQ(::write(STDERR_FILENO, "raw\n", 4), 4);
    // Joined at once, so that its line has a fixed place before the child's.
    std::thread([] { std::fprintf(stderr, "thread\n"); }).join();
    Spawn spawn;
    spawn.argv = {"/bin/sh", "-c", "echo child >&2"};
    // The child has to share this process's descriptor 2, which is the capture's pipe by now.
    spawn.err = Stream::inherit();
    Child child(spawn);
    ASSERT_EQ(child.finish(), 0);
    // All writers end in one pipe, so the lines come in the order of writing, whichever way they
    // took.
    EXPECT_EQ(err.lines(), (Lines{"stdio", "iostream", "raw", "thread", "child"}));
  }
  EXPECT_EQ(stderrTarget(), before);
}

TEST(StderrCapture, TakeGivesWhatIsNewAndRestoreHandsTheRestOn) {
  // The inner capture saves the outer one's pipe as its old descriptor 2, so what is written after
  // restore() can be checked in outer.
  StderrCapture outer;
  {
    StderrCapture err;
    std::fprintf(stderr, "one\n");
    EXPECT_EQ(err.take(), Lines{"one"});
    std::fprintf(stderr, "two\nthree");  // the last without a line end
    EXPECT_EQ(err.takeText(), "two\nthree");
    // Nothing was written since the last take, and the unfinished "three" is not handed out twice.
    EXPECT_EQ(err.take(), Lines{});
    err.restore();
    std::fprintf(stderr, "after\n");
    // take() only moves a mark: text() still gives everything from the start, without "after",
    // which went past this capture.
    EXPECT_EQ(err.text(), "one\ntwo\nthree");
  }
  EXPECT_EQ(outer.lines(), Lines{"after"});
}

TEST(StderrCapture, NoWriterWaitsForAReaderOnALongOutput) {
  StderrCapture err;
  // With its line end each line is 1024 bytes, so 4096 of them make 4 MiB.
  const std::string line(1023, 'x');
  std::atomic<bool> done{false};
  // Far more than a pipe holds, and nobody asks for the text meanwhile.
  std::thread writer([&] {
    for (int i = 0; i < 4096; ++i) std::fprintf(stderr, "%s\n", line.c_str());
    done = true;
  });
  EXPECT_TRUE(waitUntil([&] { return done.load(); })) << "a writer is blocked";
  while (!done) err.text();  // frees a blocked writer, so that the test can end
  writer.join();
  // Read after the join, so every line has been written; the count of equal lines also shows that
  // none was torn or lost.
  const Lines lines = err.lines();
  EXPECT_EQ(lines.size(), 4096u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 4096);
}

TEST(StderrCapture, HeldCerrTellsWhetherTheCodeFlushed) {
  // Noted before the capture, which swaps the buffer and clears unitbuf.
  std::streambuf* const buffer = std::cerr.rdbuf();
  const std::ios::fmtflags flags = std::cerr.flags();
  {
    StderrCapture err(StderrCapture::Cerr::HoldUntilFlush);
    EXPECT_TRUE(err.flushed());
    std::cerr << "no flush\n";
    EXPECT_FALSE(err.flushed());
    EXPECT_EQ(err.text(), "");  // not on descriptor 2 yet
    std::cerr << std::flush;
    EXPECT_TRUE(err.flushed());
    EXPECT_EQ(err.text(), "no flush\n");
    std::cerr << "with endl" << std::endl;
    EXPECT_TRUE(err.flushed());
    // Never flushed, so it is the capture's destructor that writes it out before std::cerr gets
    // its own buffer back.
    std::cerr << "left over";
  }
  EXPECT_EQ(std::cerr.rdbuf(), buffer);
  EXPECT_EQ(std::cerr.flags(), flags);
}

// ---- Child ----

TEST(Child, TellsHowItEnded) {
  struct Case {
    const char* script;
    int exitCode;
    int signal;
    int finish;
  };
  // A signal leaves no exit code, hence -1 there, while finish() folds both into one number as a
  // shell does: SIGTERM is 15, so 143.
  for (const Case& c : {Case{"exit 0", 0, 0, 0}, Case{"exit 3", 3, 0, 3},
                        Case{"kill -TERM $$", -1, SIGTERM, 128 + SIGTERM}}) {
    SCOPED_TRACE(c.script);
    Child child({"/bin/sh", "-c", c.script});
    ASSERT_TRUE(child.started()) << child.startError();
    EXPECT_EQ(child.finish(), c.finish);
    EXPECT_FALSE(child.running());
    EXPECT_EQ(child.exitCode(), c.exitCode);
    EXPECT_EQ(child.termSignal(), c.signal);
  }
}

TEST(Child, CapturesBothOutputsApartAndCountsWholeLines) {
  // The last printf ends without a line end, so "half" is in out() but never in outLines().
  Child child({"/bin/sh", "-c", "echo one; echo oops >&2; printf 'two\\nhalf'"});
  EXPECT_EQ(child.outLines(2), (Lines{"one", "two"}));
  EXPECT_EQ(child.finish(), 0);
  EXPECT_EQ(child.out(), "one\ntwo\nhalf");
  EXPECT_EQ(child.err(), "oops\n");
  EXPECT_EQ(child.outLines(5), (Lines{"one", "two"}));  // "half" is not a whole line
}

TEST(Child, TakesInputThroughAPipeAndSendFailsOnceNobodyReads) {
  Spawn spawn;
  spawn.argv = {"/bin/cat"};
  spawn.in = Stream::pipe();
  Child cat(spawn);
  ASSERT_TRUE(cat.send("hello\n"));
  EXPECT_TRUE(cat.waitForOutput("hello\n"));
  // cat runs until its input ends; without this finish() would have nothing to wait for but its
  // time limit.
  cat.closeInput();
  EXPECT_EQ(cat.finish(), 0);
  EXPECT_FALSE(cat.send("late\n"));

  // SIGPIPE at its default action: a write that raised it would end this test program.
  struct sigaction old {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, &old);
  // The shell closes its own input, which leaves the pipe without a reader, and says so, so that
  // send() is not tried too early. The sleep keeps the process alive: the failure then comes from
  // the closed pipe and not from an ended child.
  spawn.argv = {"/bin/sh", "-c", "exec <&-; echo closed; exec sleep 1000"};
  Child deaf(spawn);
  ASSERT_TRUE(deaf.waitForOutput("closed\n"));
  EXPECT_FALSE(deaf.send("nobody reads this\n"));
  ::sigaction(SIGPIPE, &old, nullptr);
}

TEST(Child, TakesItsEnvironmentFolderAndFiles) {
  TempDir dir;
  // Set in this process first, so that the child has something to inherit, to lose and to replace.
  ScopedEnv keep("KURVANA_SUPPORT_KEEP", "kept");
  ScopedEnv drop("KURVANA_SUPPORT_DROP", "dropped");
  ScopedEnv over("KURVANA_SUPPORT_OVER", "old");
  Spawn spawn;
  spawn.argv = {"/bin/sh", "-c",
                "echo \"$KURVANA_SUPPORT_KEEP ${KURVANA_SUPPORT_DROP-unset} $KURVANA_SUPPORT_OVER "
                "$KURVANA_SUPPORT_NEW $(pwd -P)\"; echo to-stderr >&2"};
  // A bare name takes the variable away, NAME=value sets it. "${KURVANA_SUPPORT_DROP-unset}"
  // prints "unset" only for a variable that is absent, not for an empty one.
  spawn.env = {"KURVANA_SUPPORT_DROP", "KURVANA_SUPPORT_OVER=new", "KURVANA_SUPPORT_NEW=added"};
  spawn.cwd = dir.path();
  spawn.out = Stream::file(dir.file("out"));
  spawn.err = Stream::file(dir.file("err"));
  Child child(spawn);
  EXPECT_EQ(child.waitExit(), 0);
  // "pwd -P" prints the folder with links resolved, so the expected path is made canonical as
  // well.
  EXPECT_EQ(readFile(dir.file("out")),
            "kept unset new added " + std::filesystem::canonical(dir.path()).string() + "\n");
  EXPECT_EQ(readFile(dir.file("err")), "to-stderr\n");
}

TEST(Child, AProgramThatCannotStartSaysWhy) {
  Child child({"/nonexistent/kurvana-no-such-program"});
  EXPECT_FALSE(child.started());
  EXPECT_NE(child.startError().find("/nonexistent/kurvana-no-such-program"), std::string::npos)
      << child.startError();
  EXPECT_FALSE(child.running());
  // There is no process to wait for, so even a zero timeout gets the -1 of "no exit code".
  EXPECT_EQ(child.waitExit(milliseconds(0)), -1);
  EXPECT_FALSE(child.send("x"));
}

TEST(Child, WhatStillRunsIsKilledWhenItGoesOrItsTimeIsUp) {
  // Kept outside the block, as it is needed after the Child is gone.
  pid_t pid = -1;
  {
    Child sleeper({"/bin/sleep", "1000"});
    ASSERT_TRUE(sleeper.started()) << sleeper.startError();
    pid = sleeper.pid();
    EXPECT_TRUE(sleeper.running());
  }
  // A zombie would still answer signal 0, so this holds only once the child has been reaped.
  EXPECT_TRUE(processGone(pid)) << "killed and reaped, no zombie";

  Child slow({"/bin/sleep", "1000"});
  // The sleep far outlasts the 50 ms, so finish() gives up with -1 and the child ends by SIGKILL.
  EXPECT_EQ(slow.finish(milliseconds(50)), -1);
  EXPECT_FALSE(slow.running());
  EXPECT_EQ(slow.termSignal(), SIGKILL);
}

TEST(Child, ASignalToItsGroupReachesWhatItStarted) {
  Spawn spawn;
  // "$!" is the background sleep's pid; "wait" keeps the shell alive until the signal comes.
  spawn.argv = {"/bin/sh", "-c", "sleep 1000 & echo $!; wait"};
  // Shell and sleep share a group apart from this test program, so the signal reaches both and
  // spares the test.
  spawn.ownGroup = true;
  Child shell(spawn);
  const Lines started = shell.outLines(1);
  ASSERT_EQ(started.size(), 1u);
  const pid_t sleeper = static_cast<pid_t>(std::stol(started[0]));
  shell.signalGroup(SIGTERM);
  EXPECT_TRUE(shell.waitEnd());
  EXPECT_EQ(shell.termSignal(), SIGTERM);
  // Ended (and reaped by whoever adopted it, or about to be).
  EXPECT_TRUE(waitUntil([&] { return processGone(sleeper) || processZombie(sleeper); }));
}

TEST(Child, UnreadOutputStaysInThePipeUntilRead) {
  // The sleep holds the write end open, so the pipe stays as it is with its five bytes.
  Child child({"/bin/sh", "-c", "printf 12345; exec sleep 1000"});
  EXPECT_TRUE(waitUntil([&] { return child.unreadOutput() == 5; })) << child.unreadOutput();
  // out() gives only what was already read, and so far nothing has been; waitForOutput() does the
  // reading.
  EXPECT_EQ(child.out(), "");
  EXPECT_TRUE(child.waitForOutput("12345"));
  EXPECT_EQ(child.unreadOutput(), 0u);
}

// ---- waitUntil ----

TEST(WaitUntil, HoldsAtOnceNeverOrAtTheLastLook) {
  int calls = 0;
  // A condition that holds at the first look returns before the deadline is considered, hence one
  // call even with no time.
  EXPECT_TRUE(waitUntil([&] { return ++calls > 0; }, milliseconds(0)));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(waitUntil([] { return false; }, milliseconds(20)));
  calls = 0;
  // With no time at all it looks twice: at once, and once more at the deadline.
  EXPECT_TRUE(waitUntil([&] { return ++calls == 2; }, milliseconds(0)));
}

// ---- the process table ----

TEST(Processes, ChildrenByNameThenZombieThenGone) {
  Child sleeper({"/bin/sleep", "1000"});
  ASSERT_TRUE(sleeper.started()) << sleeper.startError();
  const pid_t pid = sleeper.pid();
  EXPECT_TRUE(contains(childrenOf(::getpid()), pid));
  EXPECT_TRUE(waitUntil([&] { return commandName(pid) == "sleep"; })) << commandName(pid);
  EXPECT_TRUE(contains(childrenNamed(::getpid(), "sleep"), pid));
  EXPECT_FALSE(processZombie(pid));
  sleeper.signal(SIGKILL);
  // Nobody has waited for the child yet, so it stays a zombie until waitEnd() below.
  EXPECT_TRUE(waitUntil([&] { return processZombie(pid); }));
  EXPECT_FALSE(processGone(pid));
  EXPECT_TRUE(sleeper.waitEnd());  // reaps it
  EXPECT_TRUE(processGone(pid));
  // Its /proc entry went with the reaping, and an absent file reads as "".
  EXPECT_EQ(commandName(pid), "");
}

TEST(Processes, BlockedShareTellsASleeperFromABusyProcess) {
  Spawn busySpawn;
  busySpawn.argv = {"/usr/bin/yes"};
  // The null device takes everything at once, so yes never blocks on a reader and keeps its CPU
  // busy.
  busySpawn.out = Stream::null();
  Child sleeper({"/bin/sleep", "1000"});
  Child busy(busySpawn);
  ASSERT_TRUE(sleeper.started() && busy.started());
  const auto share = [](pid_t pid) {
    const CpuTimes a = cpuTimes(pid);
    const auto t0 = std::chrono::steady_clock::now();
    // Over 300 ms the sleeper may be busy for less than 30 ms, and the busy one must be so for
    // more than 150 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const CpuTimes b = cpuTimes(pid);
    return blockedShare(
        a, b, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  };
  // Waiting for a CPU counts as busy, so a loaded machine does not make the busy one look idle.
  EXPECT_GT(share(sleeper.pid()), 0.9);
  EXPECT_LT(share(busy.pid()), 0.5);
  sleeper.signal(SIGKILL);
  ASSERT_TRUE(sleeper.waitEnd());
  // With no schedstat to read, the two numbers are not found and ok is false.
  EXPECT_FALSE(cpuTimes(sleeper.pid()).ok);
  // One bad sample is enough for -1, though the other process still runs.
  EXPECT_EQ(blockedShare(cpuTimes(sleeper.pid()), cpuTimes(busy.pid()), 1.0), -1);
}

// ---- files and the environment ----

TEST(Files, LinesIndicesAndCounts) {
  const std::vector<std::pair<std::string, Lines>> cases = {
      {"", {}}, {"a", {"a"}}, {"a\n", {"a"}}, {"\n", {""}}, {"a\n\nb", {"a", "", "b"}}};
  for (const auto& c : cases) EXPECT_EQ(splitLines(c.first), c.second) << c.first;
  const Lines lines = {"ab", "b", "ab", "a"};
  EXPECT_EQ(indexOf(lines, "ab"), 0);
  // The search starts at index 1, past the first "ab", and finds the one at 2.
  EXPECT_EQ(indexOf(lines, "ab", 1), 2);
  EXPECT_EQ(indexOf(lines, "c"), -1);
  EXPECT_EQ(countOf(lines, "ab"), 2u);
  // "ab", "ab" and "a" start with "a"; "b" does not.
  EXPECT_EQ(countStartingWith(lines, "a"), 3u);
}

TEST(Files, EndOrderNamesTheFirstComponentOutOfOrder) {
  // The two components interleave: A is finalized at 2 and destroyed at 3, before B's finalization
  // at 4. That is in order, as each name is checked only against its own entries.
  const Lines ordered = {"A onDeactivated", "B onDeactivated", "A onFinalize",
                         "destroy A",       "B onFinalize",    "destroy B"};
  const kurvana::test::EndOrder both = kurvana::test::endOrder(ordered, {"A", "B"});
  EXPECT_EQ(both.fault, "");
  EXPECT_EQ(both.lastDeactivation, 1);
  EXPECT_EQ(both.firstFinalize, 2);
  EXPECT_EQ(both.lastDestroy, 5);
  // The first three logs lack B altogether, yet A's fault is the one told because it comes first
  // in names. In the last one A is in order, so B is reached.
  const std::vector<std::pair<Lines, std::string>> faults = {
      {{"A onFinalize", "destroy A"}, "A: never deactivated"},
      {{"A onFinalize", "A onDeactivated", "destroy A"}, "A: not finalized after its deactivation"},
      {{"A onDeactivated", "A onFinalize"}, "A: not destroyed after its finalization"},
      {{"A onDeactivated", "A onFinalize", "destroy A"}, "B: never deactivated"}};
  for (const auto& [log, fault] : faults)
    EXPECT_EQ(kurvana::test::endOrder(log, {"A", "B"}).fault, fault) << fault;
}

TEST(Loopback, SendsTheRequestAndRefusesAPortNobodyListensOn) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which lets the system pick a free one; getsockname() then tells which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), size), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size), 0);
  const int port = ntohs(addr.sin_port);
  // The listener's backlog completes the connection, so this returns before accept() is called and
  // one thread is enough.
  const int fd = openLoopbackGet(port, "/K/events", 4096);
  ASSERT_GE(fd, 0);
  const int peer = accept(listener, nullptr, nullptr);
  std::string got(128, '\0');
  // recv gives -1 on an error; taken as 0, it leaves an empty string and a plain mismatch below,
  // where a cast -1 would ask for a huge size.
  got.resize(static_cast<std::size_t>(std::max<ssize_t>(0, recv(peer, &got[0], got.size(), 0))));
  EXPECT_EQ(got, "GET /K/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  close(peer);
  close(fd);
  close(listener);
  // The listener is closed by now, so the connection is refused.
  EXPECT_EQ(openLoopbackGet(port, "/"), -1);
}

TEST(Files, ATempDirGoesWithAllItHolds) {
  std::string path;
  {
    TempDir dir("kurvana-support");
    path = dir.path();
    writeFile(dir.file("x"), "1\n2");
    // A folder with a file in it shows that the removal goes all the way down.
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    writeFile(dir.file("sub/y"), "");
    // Names are sorted and come from the top level alone: "sub/y" is not listed.
    EXPECT_EQ(listDir(path), (Lines{"sub", "x"}));
    EXPECT_EQ(readFile(dir.file("x")), "1\n2");
    EXPECT_EQ(readLines(dir.file("x")), (Lines{"1", "2"}));
  }
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(readFile(path + "/x"), "");
}

TEST(ScopedEnv, PutsBackWhatWasThere) {
  ::unsetenv("KURVANA_SUPPORT_X");
  {
    ScopedEnv set("KURVANA_SUPPORT_X", "1");
    EXPECT_STREQ(std::getenv("KURVANA_SUPPORT_X"), "1");
    {
      // A null value unsets the variable for the inner block; the end of the block brings back
      // "1", the value the outer object had set.
      ScopedEnv unset("KURVANA_SUPPORT_X", nullptr);
      EXPECT_EQ(std::getenv("KURVANA_SUPPORT_X"), nullptr);
    }
    EXPECT_STREQ(std::getenv("KURVANA_SUPPORT_X"), "1");
  }
  // It was absent before the outer object, so it must be absent again and not merely empty.
  EXPECT_EQ(std::getenv("KURVANA_SUPPORT_X"), nullptr);
}

}  // namespace
