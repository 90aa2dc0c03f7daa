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
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <kurvana/lines/line_parser.h>
#include <kurvana/message.h>

#include "PlotConfig.h"
#include "Terminal.h"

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
  if (!m_namesFile.empty()) ::unlink(m_namesFile.c_str());
}

void InputFeed::configure(const PlotOptions& options) {
  m_shaper = std::make_unique<LineShaper>(options);
  m_replay = options.replay;
  if (m_replay > 0.0) m_clock = std::make_unique<ReplayClock>(m_replay);
  m_monotonic = options.monotonic;
}

void InputFeed::record(std::unique_ptr<Recording> recording) {
  m_recording = std::move(recording);
}

std::vector<std::string> InputFeed::dataidNames() const {
  if (!m_shaper || !m_shaper->active() || m_shaper->names().empty()) return {};
  return m_shaper->names();
}

bool InputFeed::keepNamesFile(const std::string& path, std::string& error) {
  m_namesFile = path;
  writeNamesFile();
  if (m_namesWritten == 0) {
    error = "cannot write the curves' names into '" + path + "': " + std::strerror(errno);
    m_namesFile.clear();
    return false;
  }
  return true;
}

void InputFeed::writeNamesFile() {
  std::vector<std::string> names = m_shaper ? m_shaper->names() : std::vector<std::string>();
  const std::size_t known = names.size();
  if (m_namesFile.empty() || (m_namesWritten > 0 && known == m_namesWritten)) return;
  // The x column has a name of its own in names(), but is no curve.
  if (m_shaper && m_shaper->xNames() > 0 && !names.empty()) names.erase(names.begin());
  // Written beside and renamed: gnuplot reads it at every frame.
  const std::string part = m_namesFile + ".part";
  std::FILE* f = std::fopen(part.c_str(), "we");
  if (f == nullptr) return;
  const std::string text = namesFileText(names);
  const bool ok = std::fputs(text.c_str(), f) != EOF;
  if (std::fclose(f) == 0 && ok && std::rename(part.c_str(), m_namesFile.c_str()) == 0) {
    m_namesWritten = known;
    return;
  }
  ::unlink(part.c_str());
}

InputFeed::Taken InputFeed::take(const std::string& line, std::uint64_t number, bool quiet,
                                 std::string& out, double& recorded) {
  std::size_t first = 0;
  while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
  if (first == line.size() || line[first] == '#') {
    out = line;
    return Taken::Other;
  }
  std::string values = line;
  if (m_replay > 0.0) {
    if (!splitRecorded(line, recorded, values)) {
      if (!quiet)
        Line() << "kurvana: line " << number
               << ": no recorded time first (a recording of --record), line skipped";
      return Taken::Dropped;
    }
  }
  if (!m_shaper || !m_shaper->active()) {
    out = values;
    return Taken::Sample;
  }
  std::string error, warning;
  // A replay with --x time: the recorded stamps are seconds since the epoch, as it reads them.
  switch (m_shaper->shape(values, out, error, warning)) {
    case LineShaper::Result::Same:
      out = values;
      return Taken::Other;
    case LineShaper::Result::Shaped:
      if (!warning.empty()) Line() << "kurvana: line " << number << ": " << warning;
      return Taken::Sample;
    case LineShaper::Result::Malformed:
      break;
  }
  if (!quiet) Line() << "kurvana: line " << number << ": " << error << ", line skipped";
  return Taken::Dropped;
}

std::string InputFeed::shaped(const std::string& line, std::uint64_t number) {
  std::string out;
  double unused = 0.0;
  return take(line, number, false, out, unused) == Taken::Dropped ? std::string() : out;
}

bool InputFeed::beforeSending(const std::string& values, double recorded) {
  if (m_clock) {
    const int ms = m_clock->waitFor(recorded);
    pollfd fd{m_wake.fd(), POLLIN, 0};
    if (ms > 0 && retryOnEintr([&] { return ::poll(&fd, 1, ms); }) > 0) return false;
  }
  if ((!m_monotonic || m_control == nullptr) && !m_recording) return true;
  std::vector<double> numbers;
  std::string unused;
  if (lines::parseLine(values, RTC::SampleKind::DoubleSeq, numbers, unused) !=
      lines::LineKind::Sample)
    return true;  // LineSource tells what is wrong with it
  if (m_monotonic && m_control != nullptr && !numbers.empty()) {
    if (m_haveX && numbers[0] < m_lastX) {
      Line() << "kurvana: x went back from " << m_lastX << " to " << numbers[0]
             << ": the plot starts anew";
      m_control->resetHistory(m_wake.fd());
    }
    m_haveX = true;
    m_lastX = numbers[0];
  }
  if (m_recording) m_recording->add(Recording::now(), values);
  return true;
}

bool InputFeed::readHead(std::vector<std::string>& names, std::string& error) {
  std::vector<double> values;
  for (;;) {
    std::string line;
    switch (m_input->next(line, -1)) {
      case lines::LineInput::Status::Line: {
        std::string unused;
        std::string out;
        // A line the shape refuses may be a header ("time,temp"): no message for it here.
        const Taken taken = take(line, m_input->lineNumber(), true, out, m_headTime);
        const lines::LineKind kind =
            taken == Taken::Dropped
                ? lines::LineKind::Malformed
                : lines::parseLine(out, RTC::SampleKind::DoubleSeq, values, unused);
        switch (kind) {
          case lines::LineKind::Skip:
            m_head.push_back(out + "\n");
            continue;
          case lines::LineKind::Sample:
            names = dataidNames();
            if (names.empty())
              for (std::size_t i = 1; i <= values.size(); ++i) names.push_back(std::to_string(i));
            m_head.push_back(out + "\n");
            return true;
          case lines::LineKind::Malformed:
            names = headerNames(line);
            // A recording's header names its time first, which a replay takes off.
            if (m_replay > 0.0 && !names.empty()) names.erase(names.begin());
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
  // Takes away the signal of an earlier stop(); with it still pending, the new thread would return
  // at its first wait.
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
  if (m_thread.joinable()) {
    m_wake.signal();
    m_thread.join();
  }
  if (m_recording) m_recording->close(dataidNames());
}

void InputFeed::run() {
  for (const std::string& line : m_head) {
    // The head's one sample is its last line; comments and a header go on as they are.
    if (&line == &m_head.back() && line[0] != '#' &&
        !beforeSending(line.substr(0, line.size() - 1), m_headTime))
      return;
    if (!send(line)) return;
  }
  m_head.clear();
  // Lines go on in batches, one write each, passed on whenever the input makes us wait; the
  // line and the batch keep their buffers from line to line.
  constexpr std::size_t kBatch = 1 << 16;
  std::string batch;
  batch.reserve(kBatch);
  std::string line;
  // Lines that go on as they were read, in batches; shaped, paced or recorded ones one by one.
  const bool plain = m_replay <= 0.0 && !(m_shaper && m_shaper->active()) && !m_monotonic &&
                     !m_recording && m_namesFile.empty() && !m_clock;
  using Status = lines::LineInput::Status;
  for (;;) {
    if (!batch.empty() && (batch.size() >= kBatch || !m_input->ready())) {
      if (!send(batch)) return;
      batch.clear();
    }
    switch (m_input->next(line, m_wake.fd())) {
      case Status::Line: {
        checkColumns(line);
        checkWindowCap(line.size());
        if (plain) {
          batch += line;
          batch += '\n';
          break;
        }
        // Shaped, paced or recorded: each line on its way by itself, as its time asks.
        if (!batch.empty()) {
          if (!send(batch)) return;
          batch.clear();
        }
        std::string out;
        double recorded = 0.0;
        const Taken taken = take(line, m_input->lineNumber(), false, out, recorded);
        if (taken == Taken::Sample && !beforeSending(out, recorded)) return;
        // A line left out goes on as an empty one, so that LineSource counts it.
        if (!send(taken == Taken::Dropped ? std::string("\n") : out + '\n')) return;
        // Named for gnuplot once their line is on its way: a name before its data would be
        // warned about as a curve without points.
        writeNamesFile();
        break;
      }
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
  // Counting the fields first spares reading the numbers of every line twice.
  if (m_columns == 0 || lines::countFields(line) <= m_columns) return;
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
    // Waits for room in the pipe or for stop(), whichever comes first.
    pollfd fds[2] = {{m_pipe.write.get(), POLLOUT, 0}, {m_wake.fd(), POLLIN, 0}};
    if (retryOnEintr([&] { return ::poll(fds, 2, -1); }) < 0) {
      Line() << "kurvana: cannot wait to pass the input on: " << std::strerror(errno);
      return false;
    }
    // Looked at before writing, so a stop wins even when the pipe has room.
    if (fds[1].revents != 0) return false;  // stop()
    const ssize_t n = ::write(m_pipe.write.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      // Room reported by poll() may still be too little for this write, so the loop goes back to
      // waiting instead of giving up.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      Line() << "kurvana: cannot pass the input on: " << std::strerror(errno);
      return false;
    }
    // A write may take only part of the data: if 4096 of 10000 bytes go through, the next round
    // offers the remaining 5904.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace cli
}  // namespace kurvana
