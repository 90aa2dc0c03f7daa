// InputFeed.cpp: reading the head of an input and handing every line on to LineSource.
#include "InputFeed.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <kurvana/component/names.h>
#include <kurvana/lines/line_parser.h>
#include <kurvana/message.h>

namespace kurvana {
namespace cli {
namespace {

bool isNameBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// The words of a header line: with a comma in it, the fields between commas, their blanks
// inside kept ("outside temp"); without one, the words between blanks. Quotes around a name
// (a CSV header) are dropped.
std::vector<std::string> headerNames(const std::string& line) {
  const bool commas = line.find(',') != std::string::npos;
  std::vector<std::string> names;
  std::string word;
  const auto flush = [&] {
    const std::size_t begin = std::min(word.size(), word.find_first_not_of(" \t\r"));
    word = word.substr(begin, word.find_last_not_of(" \t\r") + 1 - begin);
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"')
      word = word.substr(1, word.size() - 2);
    if (!word.empty()) names.push_back(word);
    word.clear();
  };
  for (char c : line) {
    if (commas ? c == ',' : isNameBlank(c))
      flush();
    else
      word += c;
  }
  flush();
  return names;
}

bool g_standardInputClosed = false;

}  // namespace

void holdClosedStandardInput() {
  if (::fcntl(STDIN_FILENO, F_GETFD) >= 0 || errno != EBADF) return;
  g_standardInputClosed = true;
  // Takes the lowest free number: 0.
  const int fd = ::open("/dev/null", O_RDONLY);
  if (fd > STDIN_FILENO) ::close(fd);
}

std::unique_ptr<InputFeed> InputFeed::open(const std::string& source, std::string& error) {
  // A closed standard input would hand its number to our own pipe, and we would wait for
  // ourselves.
  if (source == "-" && g_standardInputClosed) {
    error = "cannot read the standard input: it is closed";
    return nullptr;
  }
  if (source == "-" && ::fcntl(STDIN_FILENO, F_GETFD) < 0) {
    error = std::string("cannot read the standard input: ") + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<lines::LineInput> input = lines::LineInput::open(source, error);
  if (!input) return nullptr;
  Pipe pipe;
  if (const int err = makePipe(pipe, O_CLOEXEC | O_NONBLOCK); err != 0) {
    error = std::string("cannot create a pipe: ") + std::strerror(err);
    return nullptr;
  }
  std::unique_ptr<InputFeed> feed(
      new InputFeed(std::move(input), std::move(pipe), source == "-" ? "standard input" : source));
  if (!feed->m_wake.valid()) {
    error = "cannot create a wake-up pipe";
    return nullptr;
  }
  return feed;
}

InputFeed::InputFeed(std::unique_ptr<lines::LineInput> input, Pipe pipe, std::string legend)
    : m_input(std::move(input)), m_pipe(std::move(pipe)), m_legend(std::move(legend)) {}

InputFeed::~InputFeed() {
  stop();
}

bool InputFeed::readHead(std::vector<std::string>& names, std::string& error) {
  std::vector<double> values;
  for (;;) {
    std::string line;
    switch (m_input->next(line, -1)) {
      case lines::LineInput::Status::Line: {
        std::string unused;
        switch (lines::parseLine(line, RTC::SampleKind::DoubleSeq, values, unused)) {
          case lines::LineKind::Skip:
            m_head.push_back(line + "\n");
            continue;
          case lines::LineKind::Sample:
            names.clear();
            for (std::size_t i = 1; i <= values.size(); ++i) names.push_back(std::to_string(i));
            m_head.push_back(line + "\n");
            return true;
          case lines::LineKind::Malformed:
            names = headerNames(line);
            // Kept as a comment, so that LineSource skips it but counts it.
            m_head.push_back("#" + line + "\n");
            if (!names.empty()) return true;
            continue;  // separators alone: nothing to name
        }
        continue;
      }
      case lines::LineInput::Status::TooLong:
        reportTooLong();
        m_head.push_back("\n");
        continue;
      case lines::LineInput::Status::End:
        error = m_input->description() + " ended before its first line of numbers";
        return false;
      case lines::LineInput::Status::Error:
        error = line;
        return false;
      case lines::LineInput::Status::Woken:  // no wake-up descriptor given
        continue;
    }
  }
}

std::string InputFeed::outlet() const {
  return "/dev/fd/" + std::to_string(m_pipe.read.get());
}

bool InputFeed::start(std::string& error) {
  if (m_thread.joinable()) return true;
  m_wake.clear();
  try {
    m_thread = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    error = std::string("cannot start the input thread: ") + e.what();
    return false;
  }
  return true;
}

void InputFeed::stop() {
  if (!m_thread.joinable()) return;
  m_wake.signal();
  m_thread.join();
}

void InputFeed::run() {
  for (const std::string& line : m_head)
    if (!send(line)) return;
  m_head.clear();
  // Lines go on in batches, one write each, passed on whenever the input makes us wait; the
  // line and the batch keep their buffers from line to line.
  constexpr std::size_t kBatch = 1 << 16;
  std::string batch;
  batch.reserve(kBatch);
  std::string line;
  using Status = lines::LineInput::Status;
  for (;;) {
    if (!batch.empty() && (batch.size() >= kBatch || !m_input->ready())) {
      if (!send(batch)) return;
      batch.clear();
    }
    switch (m_input->next(line, m_wake.fd())) {
      case Status::Line:
        checkColumns(line);
        checkWindowCap(line.size());
        batch += line;
        batch += '\n';
        break;
      case Status::TooLong:
        reportTooLong();
        batch += '\n';
        break;
      case Status::End:
        if (!batch.empty() && !send(batch)) return;
        Line() << "kurvana: end of input after " << m_input->lineNumber() << " lines of "
               << m_input->description();
        return;
      case Status::Error:
        if (!batch.empty() && !send(batch)) return;
        Line() << "kurvana: " << line << "; reading stopped";
        return;
      case Status::Woken:
        return;
    }
  }
}

void InputFeed::checkColumns(const std::string& line) {
  if (m_columns == 0) return;
  std::string unused;
  if (lines::parseLine(line, RTC::SampleKind::DoubleSeq, m_values, unused) !=
          lines::LineKind::Sample ||
      m_values.size() <= m_columns)
    return;
  Line() << "kurvana: line " << m_input->lineNumber() << " has " << m_values.size()
         << " numbers, more than the " << m_columns << " of the first line; only the first "
         << m_columns << " are plotted";
  m_columns = 0;
}

void InputFeed::checkWindowCap(std::size_t lineBytes) {
  if (m_capWindow.count() <= 0) return;
  const std::int64_t partNs = std::max<std::int64_t>(1, m_capWindow.count() / kCapSlots);
  const std::int64_t part = std::chrono::steady_clock::now().time_since_epoch().count() / partNs;
  CapSlot& slot = m_capSlots[static_cast<std::size_t>(part) % kCapSlots];
  if (slot.part != part) slot = CapSlot{part, 0, 0};
  ++slot.samples;
  // The history's line of a sample: its time (six decimals) and about the input's text.
  slot.bytes += lineBytes + 16;
  std::size_t samples = 0;
  std::size_t bytes = 0;
  for (const CapSlot& s : m_capSlots) {
    if (s.part < 0 || part - s.part >= static_cast<std::int64_t>(kCapSlots)) continue;
    samples += s.samples;
    bytes += s.bytes;
  }
  if (samples <= viewer::kHistoryMaxSamples && bytes <= viewer::kHistoryMaxBytes) return;
  Line() << "kurvana: more than " << viewer::kHistoryMaxSamples << " samples (or "
         << (viewer::kHistoryMaxBytes >> 20) << " MiB of text) within the time window: the plot "
         << "shows the newest of them, less than the whole window";
  m_capWindow = std::chrono::nanoseconds{0};
}

void InputFeed::reportTooLong() const {
  Line() << "kurvana: line " << m_input->lineNumber() << ": longer than "
         << lines::LineInput::kMaxLine << " characters, line skipped";
}

bool InputFeed::send(const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    pollfd fds[2] = {{m_pipe.write.get(), POLLOUT, 0}, {m_wake.fd(), POLLIN, 0}};
    if (retryOnEintr([&] { return ::poll(fds, 2, -1); }) < 0) {
      Line() << "kurvana: cannot wait to pass the input on: " << std::strerror(errno);
      return false;
    }
    if (fds[1].revents != 0) return false;  // stop()
    const ssize_t n = ::write(m_pipe.write.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      Line() << "kurvana: cannot pass the input on: " << std::strerror(errno);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace cli
}  // namespace kurvana
