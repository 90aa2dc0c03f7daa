// stderr_capture.cpp: descriptor 2 into a pipe drained by a thread of its own.
#include <kurvana/noncopyable.h>
#include <kurvana/test/stderr_capture.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <streambuf>

#include <gtest/gtest.h>

#include <kurvana/test/files.h>

namespace kurvana {
namespace test {

namespace {

// Room reserved up front, so that the reader thread does not allocate while a test that counts
// allocations (and makes one fail on purpose) writes its few lines.
constexpr std::size_t kReserved = 64 * 1024;

// What a failed test shows of its capture.
constexpr std::size_t kEchoLines = 200;
constexpr std::size_t kEchoWidth = 300;

std::runtime_error failure(const char* what) {
  return std::runtime_error(std::string("StderrCapture: ") + what + ": " + std::strerror(errno));
}

// Blocks every signal on the calling thread while it lives: a thread started meanwhile inherits
// the full mask, so that signals meant for the test's own threads never land on it.
class AllSignalsBlocked : private kurvana::NonCopyable {
 public:
  AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &m_old);
  }
  ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }

 private:
  sigset_t m_old;
};

}  // namespace

// std::cerr's buffer while a capture holds it: keeps what is written until sync() and then
// writes it to descriptor 2. unitbuf is off meanwhile, so sync() runs only when the code under
// test flushes.
class StderrCapture::HeldCerr : public std::streambuf {
 public:
  HeldCerr() = default;
  ~HeldCerr() override { release(); }
  HeldCerr(const HeldCerr&) = delete;
  HeldCerr& operator=(const HeldCerr&) = delete;

  bool empty() const { return m_size == 0; }
  /// Takes std::cerr's place.
  void install() noexcept {
    m_oldFlags = std::cerr.flags();
    m_oldBuf = std::cerr.rdbuf(this);
    std::cerr.unsetf(std::ios::unitbuf);
  }
  /// Writes out what is still held and gives std::cerr its own buffer back.
  void release() {
    if (m_oldBuf == nullptr) return;
    sync();
    std::cerr.rdbuf(m_oldBuf);
    std::cerr.flags(m_oldFlags);
    m_oldBuf = nullptr;
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (m_size == sizeof m_text) return traits_type::eof();
    m_text[m_size++] = traits_type::to_char_type(c);
    return c;
  }
  int sync() override {
    const int error = writeAll(STDERR_FILENO, m_text, m_size);
    m_size = 0;
    return error == 0 ? 0 : -1;
  }

 private:
  char m_text[16384];
  std::size_t m_size = 0;
  std::streambuf* m_oldBuf = nullptr;  // null while not installed
  std::ios::fmtflags m_oldFlags{};
};

StderrCapture::StderrCapture(Cerr cerr) {
  // Everything that can throw comes before descriptor 2 is redirected, but the thread.
  m_text.reserve(kReserved);
  if (cerr == Cerr::HoldUntilFlush) m_cerr.reset(new HeldCerr);
  if (!m_stop.valid()) throw failure("wake pipe");
  Pipe pipe;
  if (const int error = makePipe(pipe, O_CLOEXEC); error != 0) {
    errno = error;
    throw failure("pipe");
  }
  // Only the read end: writers share the write end's file status, and must block, not fail.
  if (::fcntl(pipe.read.get(), F_SETFL, O_NONBLOCK) != 0) throw failure("fcntl");
  std::fflush(stderr);
  std::cerr.flush();
  m_saved.reset(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!m_saved.valid()) throw failure("dup");
  if (::dup2(pipe.write.get(), STDERR_FILENO) < 0) throw failure("dup2");
  pipe.write.reset();  // descriptor 2 is now the only write end this process holds
  m_read = std::move(pipe.read);
  {
    AllSignalsBlocked quiet;
    try {
      m_reader = std::thread([this] { readerLoop(); });
    } catch (...) {
      restore();
      throw;
    }
  }
  if (m_cerr) m_cerr->install();
}

StderrCapture::~StderrCapture() {
  restore();
  m_stop.signal();
  m_reader.join();
  const std::string all = text();
  if (::testing::Test::HasFailure() && !all.empty()) {
    const std::vector<std::string> caught = splitLines(all);
    const std::size_t from = caught.size() > kEchoLines ? caught.size() - kEchoLines : 0;
    std::fprintf(stderr, "---- captured stderr (%zu lines, last ones) ----\n", caught.size());
    for (std::size_t i = from; i < caught.size(); ++i)
      std::fprintf(stderr, "%s\n", caught[i].substr(0, kEchoWidth).c_str());
    std::fprintf(stderr, "---- end ----\n");
  }
}

void StderrCapture::restore() {
  if (m_cerr) m_cerr->release();
  if (!m_saved.valid()) return;
  std::fflush(stderr);
  ::dup2(m_saved.get(), STDERR_FILENO);
  m_saved.reset();
}

std::string StderrCapture::text() {
  std::fflush(stderr);
  std::lock_guard<std::mutex> lock(m_mutex);
  drainLocked();
  return m_text;
}

std::vector<std::string> StderrCapture::lines() {
  return splitLines(text());
}

std::string StderrCapture::takeText() {
  std::fflush(stderr);
  std::lock_guard<std::mutex> lock(m_mutex);
  drainLocked();
  std::string taken = m_text.substr(m_taken);
  m_taken = m_text.size();
  return taken;
}

std::vector<std::string> StderrCapture::take() {
  return splitLines(takeText());
}

bool StderrCapture::flushed() const {
  return !m_cerr || m_cerr->empty();
}

void StderrCapture::drainLocked() {
  char buffer[4096];
  while (!m_ended) {
    const ssize_t n = ::read(m_read.get(), buffer, sizeof buffer);
    if (n > 0) {
      m_text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      m_ended = true;
    } else if (errno != EINTR) {
      return;  // EAGAIN: all there is for now
    }
  }
}

void StderrCapture::readerLoop() {
  for (;;) {
    pollfd fds[2] = {{m_stop.fd(), POLLIN, 0}, {m_read.get(), POLLIN, 0}};
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_ended) fds[1].fd = -1;  // every writer is gone: wait for the stop alone
    }
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) {
      std::lock_guard<std::mutex> lock(m_mutex);
      drainLocked();
    }
  }
}

QuietStderr::QuietStderr() : m_saved(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)) {
  const UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (m_saved.valid() && null.valid()) ::dup2(null.get(), STDERR_FILENO);
}

QuietStderr::~QuietStderr() {
  if (!m_saved.valid()) return;
  std::fflush(stderr);
  ::dup2(m_saved.get(), STDERR_FILENO);
}

}  // namespace test
}  // namespace kurvana
