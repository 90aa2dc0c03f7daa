// line_input.cpp: poll()-guarded reading of lines.
#include <kurvana/lines/line_input.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <kurvana/fifo.h>

namespace kurvana {
namespace lines {
namespace {

// Reads wait in poll() first, and then block: what a descriptor opened non-blocking needs.
bool blockingReads(int fd) {
  // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
  // O_NONBLOCK is cleared. On failure errno still holds the reason for the caller's message.
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

std::unique_ptr<LineInput> LineInput::open(const std::string& path, std::string& error) {
  if (path == "-") return std::unique_ptr<LineInput>(new LineInput(STDIN_FILENO, "standard input"));
  const std::string description = "'" + path + "'";
  // Non-blocking, so that a named pipe without a writer does not hold the caller here.
  kurvana::UniqueFd fd(kurvana::retryOnEintr(
      [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
  if (!fd.valid()) {
    error = "cannot open " + description + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  // Opening a directory read-only succeeds, so it is turned down here rather than at the first
  // read. If fstat() fails, the zeroed st matches neither a directory nor a pipe, and the input is
  // read like a plain file.
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = "cannot read " + description + ": " + std::strerror(EISDIR);
    return nullptr;
  }
  if (!blockingReads(fd.get())) {
    error = "cannot read " + description + ": " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<LineInput> input(new LineInput(std::move(fd), description));
  // A non-empty m_fifoPath is what makes fill() take a zero-byte read as a writer leaving instead
  // of the end of input.
  if (S_ISFIFO(st.st_mode)) input->m_fifoPath = path;
  return input;
}

LineInput::LineInput(int fd, std::string description)
    : m_fd(fd), m_description(std::move(description)) {}

// m_fd is read from m_owner, not from the moved-from parameter, which relies on m_owner being
// declared before m_fd.
LineInput::LineInput(kurvana::UniqueFd owned, std::string description)
    : m_owner(std::move(owned)), m_fd(m_owner.get()), m_description(std::move(description)) {}

LineInput::Status LineInput::next(std::string& line, int wake_fd) {
  if (m_finished) return Status::End;
  for (;;) {
    // The search resumes behind the bytes already scanned, so a long line arriving in many chunks
    // is not searched from its start each time.
    const std::size_t end = m_buffer.find('\n', m_start + m_scanned);
    const bool last =
        end == std::string::npos && m_eof && (m_start < m_buffer.size() || m_discarding);
    if (end != std::string::npos || last) {
      // A line end, or the unterminated last line of the input.
      const std::size_t stop = end != std::string::npos ? end : m_buffer.size();
      // Exactly 1048576 bytes still pass; one more is too long. While discarding, the buffer holds
      // only the line's tail, so its length alone would wrongly pass.
      const bool tooLong = m_discarding || stop - m_start > kMaxLine;
      if (!tooLong) line.assign(m_buffer, m_start, stop - m_start);
      m_start = end != std::string::npos ? end + 1 : m_buffer.size();
      m_scanned = 0;
      m_discarding = false;
      ++m_lines;
      if (m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
      } else if (m_start > (1u << 16) && m_start > m_buffer.size() / 2) {
        // The consumed front is larger than the rest that has to move, which keeps the copying
        // small in proportion to the bytes handed out.
        m_buffer.erase(0, m_start);
        m_start = 0;
      }
      return tooLong ? Status::TooLong : Status::Line;
    }
    m_scanned = m_buffer.size() - m_start;
    if (m_scanned > kMaxLine) {
      // Drop the over-long line's bytes as they come; only its end matters now.
      m_discarding = true;
      m_buffer.clear();
      m_start = 0;
      m_scanned = 0;
    }
    // An unterminated rest was handed out above, so "a\nb" gives a, then b, and only then End.
    if (m_eof) {
      m_finished = true;
      return Status::End;
    }
    Status stop = Status::End;
    // Woken leaves m_finished unset and the buffer as it is, so a later call carries on within the
    // same partial line.
    if (!fill(wake_fd, stop, line)) {
      if (stop == Status::Error) m_finished = true;
      return stop;
    }
  }
}

bool LineInput::ready() const noexcept {
  if (m_finished || m_eof) return true;
  const std::size_t from = m_start + m_scanned;
  return from < m_buffer.size() &&
         std::memchr(m_buffer.data() + from, '\n', m_buffer.size() - from) != nullptr;
}

bool LineInput::fill(int wake_fd, Status& stop, std::string& reason) {
  pollfd fds[2] = {{m_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  const nfds_t count = wake_fd >= 0 ? 2 : 1;
  if (kurvana::retryOnEintr([&] { return ::poll(fds, count, -1); }) < 0) {
    stop = Status::Error;
    reason = "cannot wait for " + m_description + ": " + std::strerror(errno);
    return false;
  }
  // Tested before the input, so that a source with data always waiting cannot hold off the
  // wake-up.
  if (count == 2 && fds[1].revents != 0) {
    stop = Status::Woken;
    return false;
  }
  // poll() itself succeeds on a descriptor that is not open and sets no errno, hence the fixed
  // EBADF.
  if (fds[0].revents & POLLNVAL) {
    stop = Status::Error;
    reason = "cannot read " + m_description + ": " + std::strerror(EBADF);
    return false;
  }
  if (fds[0].revents == 0) return true;
  char chunk[1 << 16];
  const ssize_t n = kurvana::retryOnEintr([&] { return ::read(m_fd, chunk, sizeof chunk); });
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return true;  // a descriptor shared as non-blocking
    stop = Status::Error;
    reason = "cannot read " + m_description + ": " + std::strerror(errno);
    return false;
  }
  if (n == 0) {
    if (!m_fifoPath.empty()) {
      if (awaitNextWriter(reason)) return true;
      stop = Status::Error;
      return false;
    }
    m_eof = true;
    return true;
  }
  m_buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// If one writer leaves "ab" and the next sends "cd\n", the added line end gives ab and cd, not
// abcd. It is also needed while discarding with an empty buffer, or the next writer's first line
// would be dropped as part of the over-long one.
bool LineInput::awaitNextWriter(std::string& reason) {
  // The writer's last line ends with the writer, and is not joined to the next one's first.
  if (m_start < m_buffer.size() || m_discarding) m_buffer += '\n';
  const int error = kurvana::reopenFifo(m_owner, m_fifoPath);
  if (error == 0 && blockingReads(m_owner.get())) {
    // The reopened pipe may have another descriptor number, and poll() and read() use m_fd.
    m_fd = m_owner.get();
    return true;
  }
  reason = "cannot open " + m_description +
           " again for its next writer: " + std::strerror(error != 0 ? error : errno);
  return false;
}

}  // namespace lines
}  // namespace kurvana
