// ScriptChannel.cpp: reads directives on a thread of its own and answers each on stdout.
#include "ScriptChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <kurvana/ascii.h>
#include <kurvana/fd.h>
#include <kurvana/fifo.h>
#include <kurvana/message.h>
#include <kurvana/sigpipe.h>
#include <kurvana/wake_pipe.h>

#include <rtm/BasicDataType.h>
#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>
#include <rtm/DataReceiver.h>
#include <rtm/ExecutionContext.h>
#include <rtm/Manager.h>
#include <rtm/RTObject.h>
#include <rtm/SampleTypes.h>

namespace rtcd {

std::string scriptHelp() {
  return "  --script FILE  read directives from FILE (\"-\": standard input), one a line; each "
         "gets\n"
         "                 one answer line on stdout, \"ok[ DETAILS]\" or \"error: WHY\" (which "
         "changes\n"
         "                 nothing). '#' comments and blank lines are skipped. At the end of FILE\n"
         "                 the host keeps running until a signal or a \"quit\" directive.\n"
         "  directives: set INSTANCE PARAM VALUE | activate INSTANCE | deactivate INSTANCE |\n"
         "              reset INSTANCE | write INSTANCE.PORT VALUES... | tick [N] [INSTANCE] |\n"
         "              sleep MS | ports INSTANCE | state INSTANCE | quit";
}

namespace {

// A line longer than this is answered with an error and skipped, so that input without line
// ends cannot grow the buffer without bound. A sample of some ten thousand numbers fits.
constexpr std::size_t kMaxLine = 1u << 20;

/// The next word of `rest` (blanks before it skipped); `rest` keeps what follows the word,
/// starting with the blank after it.
std::string_view nextWord(std::string_view& rest) {
  std::size_t b = 0;
  while (b < rest.size() && kurvana::isAsciiBlank(rest[b])) ++b;
  std::size_t e = b;
  while (e < rest.size() && !kurvana::isAsciiBlank(rest[e])) ++e;
  const std::string_view word = rest.substr(b, e - b);
  rest.remove_prefix(e);
  return word;
}

std::string_view trim(std::string_view s) {
  return kurvana::trimAscii(s, kurvana::kAsciiBlanks);
}

std::string quoted(std::string_view s) {
  return "'" + std::string(s) + "'";
}

/// A whole token as a number of type T: decimal, an optional sign, nothing else; floating
/// point values finite and within T's range.
template <class T>
bool parseNumber(std::string_view token, T& out) {
  if (!token.empty() && token.front() == '+') {
    token.remove_prefix(1);
    if (!token.empty() && token.front() == '-') return false;
  }
  if (token.empty()) return false;
  const char* end = token.data() + token.size();
  std::from_chars_result r;
  if constexpr (std::is_integral_v<T>) {
    r = std::from_chars(token.data(), end, out, 10);
  } else {
    r = std::from_chars(token.data(), end, out, std::chars_format::general);
  }
  if (r.ec != std::errc() || r.ptr != end) return false;
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(out)) return false;
  }
  return true;
}

/// `x` as "3.4e38": one decimal, as the range of a floating point type is usually quoted.
std::string shortExponent(double x) {
  const int exponent = static_cast<int>(std::floor(std::log10(x)));
  const double mantissa = std::round(x / std::pow(10.0, exponent) * 10.0) / 10.0;
  char text[32];
  std::snprintf(text, sizeof text, "%.1fe%d", mantissa, exponent);
  return text;
}

/// What a number of `family` with elements of type T must be, for a refusal.
template <class T>
std::string familyRule(const char* family) {
  using Limits = std::numeric_limits<T>;
  const std::string rule = std::string("not a ") + family;
  if constexpr (std::is_integral_v<T>) {
    return rule + " (a whole number from " + std::to_string(Limits::min()) + " to " +
           std::to_string(Limits::max()) + ")";
  } else {
    return rule + " (a finite decimal number within +-" +
           shortExponent(static_cast<double>(Limits::max())) + ")";
  }
}

const char* toText(RTC::PortStatus s) {
  static constexpr std::pair<RTC::PortStatus, const char*> kNames[] = {
      {RTC::PORT_OK, "PORT_OK"},
      {RTC::PORT_ERROR, "PORT_ERROR"},
      {RTC::BUFFER_FULL, "BUFFER_FULL"},
      {RTC::BUFFER_EMPTY, "BUFFER_EMPTY"},
      {RTC::BUFFER_TIMEOUT, "BUFFER_TIMEOUT"},
      {RTC::UNKNOWN_ERROR, "UNKNOWN_ERROR"},
  };
  for (const auto& [status, name] : kNames)
    if (status == s) return name;
  return "UNKNOWN_ERROR";
}

std::string putResult(RTC::PortStatus s, const std::string& port) {
  if (s == RTC::PORT_OK) return "ok";
  return "error: " + port + " refused the sample (" + toText(s) + ")";
}

/// "@SECONDS" (digits, then optionally a full stop and one to nine digits; below 2^32 seconds)
/// as a time stamp.
bool parseStamp(std::string_view token, RTC::Time& out) {
  token.remove_prefix(1);  // the '@'
  const std::size_t point = token.find('.');
  const std::string_view whole = token.substr(0, point);
  std::uint32_t sec = 0;
  if (whole.empty() || !parseNumber(whole, sec) || whole.front() == '+') return false;
  std::uint32_t nsec = 0;
  if (point != std::string_view::npos) {
    const std::string_view decimals = token.substr(point + 1);
    if (decimals.empty() || decimals.size() > 9) return false;
    for (const char c : decimals) {
      if (!kurvana::isAsciiDigit(c)) return false;
      nsec = nsec * 10 + static_cast<std::uint32_t>(c - '0');
    }
    for (std::size_t i = decimals.size(); i < 9; ++i) nsec *= 10;
  }
  out.sec = sec;
  out.nsec = nsec;
  return true;
}

/// Put `rest` (what follows the port, from the blank after it) as a text sample into
/// `receiver`; the answer.
std::string writeText(RTC::DataReceiver<RTC::TimedString>& receiver, std::string_view rest,
                      const std::string& port) {
  RTC::TimedString sample;
  sample.tm = RTC::currentTime();
  if (!rest.empty()) sample.data.assign(rest.data() + 1, rest.size() - 1);  // after one blank
  return putResult(receiver.put(sample), port);
}

/// Parse `values` into a sequence sample of `type` and put it into `receiver`; the answer.
template <class Sample>
std::string writeSequence(RTC::DataReceiver<Sample>& receiver, std::string_view values,
                          const RTC::SampleType& type, const std::string& port) {
  using Element = typename RTC::SampleTraits<Sample>::element;
  Sample sample;
  sample.tm = RTC::currentTime();
  std::string_view rest = values;
  const std::string_view first = nextWord(rest);
  if (!first.empty() && first.front() == '@') {
    if (!parseStamp(first, sample.tm))
      return "error: " + quoted(first) +
             " is not a time stamp (@ and seconds: a decimal number below 4294967296 with at "
             "most nine decimals); nothing written";
    values = rest;
  }
  std::vector<Element> parsed;
  for (std::string_view token = nextWord(values); !token.empty(); token = nextWord(values)) {
    Element v{};
    if (!parseNumber(token, v))
      return "error: " + quoted(token) + " is " + familyRule<Element>(type.family) +
             "; nothing written";
    parsed.push_back(v);
  }
  sample.data.assign(parsed.data(), parsed.size());
  return putResult(receiver.put(sample), port);
}

class ScriptChannel : public Channel, private RTC::PortListener, private RTC::ComponentListener {
 public:
  explicit ScriptChannel(std::string path) : m_path(std::move(path)) {}
  ~ScriptChannel() override { stop(); }
  ScriptChannel(const ScriptChannel&) = delete;
  ScriptChannel& operator=(const ScriptChannel&) = delete;

  bool start(RTC::Manager& manager) override {
    m_manager = &manager;
    const bool stdinput = m_path == "-";
    const std::string what = stdinput ? std::string("the standard input") : "'" + m_path + "'";
    if (stdinput) {
      m_input = STDIN_FILENO;  // borrowed: the host's, never closed here
    } else {
      // Non-blocking, so that opening a named pipe does not wait for its writer.
      const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) {
        const int openError = errno;
        kurvana::Line() << "rtcd: cannot open script " << what << ": " << std::strerror(openError);
        return false;
      }
      m_ownedInput.reset(fd);
      m_input = fd;
    }
    struct stat st {};
    const int statError = ::fstat(m_input, &st) == 0 ? 0 : errno;
    if (statError != 0 || S_ISDIR(st.st_mode)) {
      kurvana::Line() << "rtcd: cannot read script " << what << ": "
                      << (statError != 0 ? std::strerror(statError) : "it is a directory");
      releaseInput();
      return false;
    }
    // A named pipe is read writer after writer; the standard input, even a pipe, ends.
    m_followWriters = !stdinput && S_ISFIFO(st.st_mode);
    m_wake.emplace();
    if (!m_wake->valid()) {
      const int error = errno;  // still that of the pipe's creation
      kurvana::Line() << "rtcd: cannot start the script channel: " << std::strerror(error);
      m_wake.reset();
      releaseInput();
      return false;
    }
    // Told before a component goes (a peer may delete one over the network), so that a
    // directive in progress is done with it first.
    manager.addComponentListener(this);
    try {
      m_thread = std::thread([this, what] { run(what); });
    } catch (const std::system_error& e) {
      kurvana::Line() << "rtcd: cannot start the script channel: " << e.what();
      manager.removeComponentListener(this);
      return false;
    }
    return true;
  }

  void stop() override {
    if (m_thread.joinable()) {
      m_stopping.store(true);
      m_wake->signal();
      m_thread.join();
    }
    // Port listeners go first, under the lock componentDeleting() takes: a component a peer
    // deletes meanwhile is either still listed here or already off the list, never freed
    // while listed. Components that went earlier are off the list already.
    {
      std::lock_guard<std::mutex> hold(m_directive);
      for (RTC::RTObject_impl* comp : m_listened) comp->removePortListener(this);
      m_listened.clear();
    }
    if (m_manager != nullptr) m_manager->removeComponentListener(this);
    releaseInput();
    m_wake.reset();
  }

 private:
  void releaseInput() {
    m_input = -1;
    m_ownedInput.reset();
  }

  // A port is removed only after a write or listing that uses it is done with it.
  void portRegistered(RTC::RTObject_impl&, RTC::PortBase&) override {}
  void portRemoving(RTC::RTObject_impl&, RTC::PortBase&) override {
    std::lock_guard<std::mutex> hold(m_portUse);
  }

  // A component goes only after the directive that uses it is done.
  void componentCreated(RTC::RTObject_impl&) override {}
  void componentDeleting(RTC::RTObject_impl& comp) override {
    std::lock_guard<std::mutex> hold(m_directive);
    auto it = std::find(m_listened.begin(), m_listened.end(), &comp);
    if (it != m_listened.end()) {
      comp.removePortListener(this);
      m_listened.erase(it);
    }
  }

  /// The reader thread: lines in, one answer out for each directive.
  void run(const std::string& what) {
    std::string pending;
    bool skipping = false;  // inside a line that was too long
    char buffer[65536];
    while (!m_stopping.load() && !m_quit) {
      pollfd fds[2] = {{m_input, POLLIN, 0}, {m_wake->fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        kurvana::Line() << "rtcd: waiting for script input failed: " << std::strerror(error);
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      const ssize_t n = ::read(m_input, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        const int error = errno;
        kurvana::Line() << "rtcd: reading script " << what << " failed: " << std::strerror(error);
        return;
      }
      if (n == 0) {  // the end: a last line without a line end still counts
        if (!skipping && !pending.empty()) handleLine(pending);
        if (!m_followWriters) return;
        // Only this writer's end, as with `tail -F`: the next one is waited for.
        pending.clear();
        skipping = false;
        const int error = kurvana::reopenFifo(m_ownedInput, m_path);
        if (error != 0) {
          kurvana::Line() << "rtcd: cannot open script " << what
                          << " again for its next writer: " << std::strerror(error);
          return;
        }
        m_input = m_ownedInput.get();
        continue;
      }
      std::string_view chunk(buffer, static_cast<std::size_t>(n));
      while (!chunk.empty() && !m_stopping.load() && !m_quit) {
        const std::size_t nl = chunk.find('\n');
        const std::string_view piece = chunk.substr(0, nl);
        if (!skipping) pending.append(piece.data(), piece.size());
        if (!skipping && pending.size() > kMaxLine) {
          answer("error: line longer than " + std::to_string(kMaxLine) + " bytes; skipped");
          pending.clear();
          skipping = true;
        }
        if (nl == std::string_view::npos) break;
        chunk.remove_prefix(nl + 1);
        if (!skipping) handleLine(pending);
        pending.clear();
        skipping = false;
      }
    }
  }

  void handleLine(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string_view rest = line;
    const std::string_view directive = nextWord(rest);
    if (directive.empty() || directive.front() == '#') return;
    std::string reply;
    if (directive == "sleep") {
      reply = doSleep(rest);  // uses no component: a deletion need not wait for it
    } else {
      std::lock_guard<std::mutex> hold(m_directive);
      reply = execute(directive, rest);
    }
    answer(std::move(reply));
    if (m_quit) m_manager->terminate();
  }

  /// One line to stdout, in one write where it fits in PIPE_BUF bytes, so that it is not
  /// mixed with other output. A reader that does not read holds the script back, but not
  /// the host's shutdown: then the answer waits a second at most and is dropped.
  void answer(std::string line) {
    if (m_answersLost) return;
    line += '\n';
    // Answers to a reader that went away must not end the host. Only around these writes:
    // component callbacks that run on this thread see its usual mask.
    const kurvana::SigpipeGuard quiet;
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      const bool stopping = m_stopping.load();
      pollfd fds[2] = {{1, POLLOUT, 0}, {m_wake->fd(), POLLIN, 0}};
      const int ready = ::poll(fds, stopping ? 1 : 2, stopping ? 1000 : -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return;                          // stuck while shutting down
      if (ready > 0 && fds[0].revents == 0) continue;  // woken: now stopping
      // Writable, or an error the write reports; at most PIPE_BUF bytes cannot block.
      const ssize_t n = ready < 0 ? -1 : ::write(1, p, std::min<std::size_t>(left, PIPE_BUF));
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        const int error = errno;
        kurvana::Line() << "rtcd: script answers cannot be written: " << std::strerror(error);
        m_answersLost = true;  // said once; the directives still run
        return;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  std::string execute(std::string_view directive, std::string_view rest) {
    if (directive == "set") return doSet(rest);
    if (directive == "activate" || directive == "deactivate" || directive == "reset")
      return doTransition(directive, rest);
    if (directive == "write") return doWrite(rest);
    if (directive == "tick") return doTick(rest);
    if (directive == "ports") return doPorts(rest);
    if (directive == "state") return doState(rest);
    if (directive == "quit") {
      if (!trim(rest).empty()) return "error: usage: quit";
      m_quit = true;
      return "ok";
    }
    return "error: unknown directive " + quoted(directive);
  }

  /// The instance named by the only word of `rest`; null with `error` set otherwise.
  RTC::RTObject_impl* soleInstance(std::string_view rest, const char* usage, std::string& error) {
    const std::string_view name = nextWord(rest);
    if (name.empty() || !trim(rest).empty()) {
      error = std::string("error: usage: ") + usage;
      return nullptr;
    }
    return instance(name, error);
  }

  RTC::RTObject_impl* instance(std::string_view name, std::string& error) {
    RTC::RTObject_impl* comp = m_manager->getComponent(std::string(name));
    if (comp == nullptr) error = "error: no instance " + quoted(name);
    return comp;
  }

  /// Be told before a port of `comp` goes; called before taking m_portUse.
  void listenTo(RTC::RTObject_impl* comp) {
    if (std::find(m_listened.begin(), m_listened.end(), comp) != m_listened.end()) return;
    comp->addPortListener(this);
    m_listened.push_back(comp);
  }

  std::string doSet(std::string_view rest) {
    const std::string_view name = nextWord(rest);
    const std::string_view param = nextWord(rest);
    const std::string_view value = trim(rest);
    if (value.empty()) return "error: usage: set INSTANCE PARAM VALUE";
    std::string error;
    RTC::RTObject_impl* comp = instance(name, error);
    if (comp == nullptr) return error;
    RTC::ConfigAdmin& config = comp->getConfigAdmin();
    const std::string p(param);
    if (!config.isExist(p.c_str())) {
      const std::string meant = config.likelyParameter(p);
      return "error: " + std::string(name) + " has no parameter " + quoted(param) +
             (meant.empty() ? "" : "; did you mean " + quoted(meant) + "?");
    }
    // Refused here rather than stored and cut or replaced by the default at the next update.
    std::string used;
    switch (config.checkParameter(p, std::string(value), used)) {
      case RTC::Conversion::Whole:
        break;
      case RTC::Conversion::Part:
        return "error: " + std::string(name) + " " + p + ": " + quoted(value) +
               " would be taken only in part (as " + quoted(used) + "); nothing set";
      case RTC::Conversion::Default:
        return "error: " + std::string(name) + " " + p + ": " + quoted(value) +
               " does not convert (its default " + quoted(used) + " would be used); nothing set";
    }
    if (!config.setParameter(p, std::string(value)))
      return "error: " + std::string(name) + " has no active configuration set";
    return "ok";
  }

  std::string doTransition(std::string_view directive, std::string_view rest) {
    const std::string usage = std::string(directive) + " INSTANCE";
    std::string error;
    RTC::RTObject_impl* comp = soleInstance(rest, usage.c_str(), error);
    if (comp == nullptr) return error;
    const std::string name = comp->getInstanceName();
    const RTC::ReturnCode_t rc = directive == "activate"     ? m_manager->activateComponent(name)
                                 : directive == "deactivate" ? m_manager->deactivateComponent(name)
                                                             : m_manager->resetComponent(name);
    const char* state = RTC::toString(m_manager->getComponentState(name));
    if (rc == RTC::RTC_OK) return std::string("ok ") + state;
    return "error: cannot " + std::string(directive) + " " + name + " (" + RTC::toString(rc) +
           "); it is " + state;
  }

  std::string doWrite(std::string_view rest) {
    const std::string_view target = nextWord(rest);
    if (target.empty()) return "error: usage: write INSTANCE.PORT VALUES...";
    const std::size_t dot = target.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == target.size())
      return "error: " + quoted(target) + " is not INSTANCE.PORT";
    std::string error;
    RTC::RTObject_impl* comp = instance(target.substr(0, dot), error);
    if (comp == nullptr) return error;
    listenTo(comp);
    const std::string full(target);

    std::lock_guard<std::mutex> hold(m_portUse);
    // By its name or by an alias of the component ("Kurvana0.double[0]").
    RTC::PortBase* port = comp->getPort(comp->resolvePortName(std::string(target.substr(dot + 1))));
    if (port == nullptr) return "error: no port " + quoted(target);
    auto* in = dynamic_cast<RTC::DataInPort*>(port);
    if (in == nullptr) {
      if (dynamic_cast<RTC::DataOutPort*>(port) != nullptr)
        return "error: " + full + " is an out port; only in ports are written";
      return "error: " + full + " is not a data in port";
    }
    RTC::DataReceiverBase& receiver = in->receiver();
    std::string reply;
    RTC::forEachSampleType([&](auto sample) {
      using T = typename decltype(sample)::type;
      auto* typed = dynamic_cast<RTC::DataReceiver<T>*>(&receiver);
      if (!reply.empty() || typed == nullptr) return;
      if constexpr (std::is_same_v<T, RTC::TimedString>) {
        reply = writeText(*typed, rest, full);
      } else {
        reply = writeSequence(*typed, rest, sample.info, full);
      }
    });
    if (!reply.empty()) return reply;
    return "error: " + full + " carries " + receiver.dataTypeName() +
           ", which a script cannot write";
  }

  std::string doTick(std::string_view rest) {
    static const char usage[] = "error: usage: tick [N] [INSTANCE]";
    std::string_view word = nextWord(rest);
    long long count = 1;
    if (!word.empty() &&
        (kurvana::isAsciiDigit(word.front()) || word.front() == '-' || word.front() == '+')) {
      if (!parseNumber(word, count) || count < 1)
        return "error: tick count " + quoted(word) + " is not a whole number of at least 1";
      word = nextWord(rest);
    }
    if (!trim(rest).empty()) return usage;

    std::vector<RTC::RTObject_impl*> comps;
    if (!word.empty()) {
      std::string error;
      RTC::RTObject_impl* comp = instance(word, error);
      if (comp == nullptr) return error;
      comps.push_back(comp);
    } else {
      comps = m_manager->getComponents();
    }
    std::vector<RTC::ExtTrigExecutionContext*> contexts;
    for (RTC::RTObject_impl* comp : comps) {
      for (RTC::ExecutionContextBase* ec : comp->getOwnedContexts()) {
        auto* trig = dynamic_cast<RTC::ExtTrigExecutionContext*>(ec);
        if (trig != nullptr && std::find(contexts.begin(), contexts.end(), trig) == contexts.end())
          contexts.push_back(trig);
      }
    }
    if (contexts.empty()) {
      return word.empty()
                 ? "error: no externally triggered execution context"
                 : "error: " + std::string(word) + " has no externally triggered execution context";
    }
    for (long long done = 0; done < count; ++done) {
      if (m_stopping.load())
        return "error: tick stopped by the host's shutdown after " + std::to_string(done) +
               " cycles";
      for (RTC::ExtTrigExecutionContext* ec : contexts) ec->tick();
    }
    return "ok";
  }

  std::string doSleep(std::string_view rest) {
    const std::string_view word = nextWord(rest);
    long long ms = 0;
    if (word.empty() || !trim(rest).empty()) return "error: usage: sleep MS";
    // Bounded, so that the deadline below cannot overflow.
    if (!parseNumber(word, ms) || ms < 0 || ms > std::numeric_limits<int>::max())
      return "error: " + quoted(word) + " is not a number of milliseconds (0 to 2147483647)";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "ok";
      pollfd wake{m_wake->fd(), POLLIN, 0};
      const int timeout = static_cast<int>(std::min<long long>(left.count() + 1, 1000000));
      if (::poll(&wake, 1, timeout) > 0) return "error: sleep cut short by the host's shutdown";
    }
  }

  std::string doPorts(std::string_view rest) {
    std::string error;
    RTC::RTObject_impl* comp = soleInstance(rest, "ports INSTANCE", error);
    if (comp == nullptr) return error;
    listenTo(comp);
    std::string out = "ok";
    std::lock_guard<std::mutex> hold(m_portUse);
    for (const std::string& name : comp->getPortNames()) {
      RTC::PortBase* port = comp->getPort(name);
      if (port == nullptr) continue;
      const std::string type = port->getPortType();
      out += " " + name + ":" +
             (type == "DataInPort"    ? "in"
              : type == "DataOutPort" ? "out"
                                      : type) +
             ":" + port->getDataTypeName();
    }
    return out;
  }

  std::string doState(std::string_view rest) {
    std::string error;
    RTC::RTObject_impl* comp = soleInstance(rest, "state INSTANCE", error);
    if (comp == nullptr) return error;
    return std::string("ok ") +
           RTC::toString(m_manager->getComponentState(comp->getInstanceName()));
  }

  const std::string m_path;
  RTC::Manager* m_manager = nullptr;
  // The descriptor read: the standard input (borrowed) or m_ownedInput's; -1 when none.
  int m_input = -1;
  kurvana::UniqueFd m_ownedInput;  // the script file, when it is one
  // stop() signals it, which wakes the reader from poll() and ends a sleep.
  std::optional<kurvana::WakePipe> m_wake;
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};
  // The reader's own state.
  bool m_followWriters = false;  // a named pipe: its end is one writer's, not the script's
  bool m_quit = false;
  bool m_answersLost = false;
  std::vector<RTC::RTObject_impl*> m_listened;
  // Held while a directive uses a port of a component; portRemoving() waits for it.
  std::mutex m_portUse;
  // Held while a directive runs (and guards m_listened); componentDeleting() waits for it.
  std::mutex m_directive;
};

}  // namespace

std::unique_ptr<Channel> makeScriptChannel(const std::string& path) {
  return std::make_unique<ScriptChannel>(path);
}

}  // namespace rtcd
