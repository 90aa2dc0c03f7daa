// gnuplot_driver.cpp: the Gnuplot front: one child process and the data files it plots.
#include <kurvana/driver/gnuplot_driver.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <kurvana/clock.h>
#include <kurvana/fd.h>
#include <kurvana/message.h>

namespace {

// The whole content of `path`, or false when it cannot be read.
bool read_file(const std::string& path, std::string& out) {
  kurvana::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  out.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n =
        kurvana::retryOnEintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Replaces the content of `path` with `text`.
bool write_file(const std::string& path, const std::string& text) {
  kurvana::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  return fd.get() >= 0 && kurvana::writeAll(fd.get(), text.data(), text.size()) == 0 &&
         ::close(fd.release()) == 0;
}

// As write_file(), through a file beside it that then takes its place: a gnuplot that loads
// `path` meanwhile reads the old text or the new, never a part.
bool replace_file(const std::string& path, const std::string& text) {
  const std::string next = path + ".new";
  if (write_file(next, text) && ::rename(next.c_str(), path.c_str()) == 0) return true;
  ::unlink(next.c_str());
  return false;
}

// A usable base for the frame folder: set, not empty, no quote (gnuplot gets the path inside
// single quotes).
bool usable_base(const char* base) {
  return base != nullptr && *base != '\0' && std::strchr(base, '\'') == nullptr;
}

// A fresh private folder for frame files, or empty. A memory-backed folder comes first: gnuplot
// rewrites the frame file every frame, and a disk file system writes a truncated-and-rewritten
// file back on its close (a quarter of a millisecond a frame here); the per-user runtime folder,
// then /dev/shm, then TMPDIR or /tmp. Chosen once, at the start, by trying each in turn.
std::string make_frame_folder() {
  const char* tmp = ::getenv("TMPDIR");
  const char* const bases[] = {::getenv("XDG_RUNTIME_DIR"), "/dev/shm",
                               usable_base(tmp) ? tmp : "/tmp"};
  int error = 0;
  for (const char* base : bases) {
    if (!usable_base(base)) continue;
    std::string path = std::string(base) + "/kurvana-frames-XXXXXX";
    if (::mkdtemp(&path[0]) != nullptr) return path;
    error = errno;
  }
  errno = error;
  return {};
}

}  // namespace

Gnuplot::Gnuplot(const std::string& dir) : m_dataFiles(dir) {}

Gnuplot::~Gnuplot() {
  finalize();
}

int Gnuplot::initialize() {
  return start(std::string());
}

int Gnuplot::initialize(const std::string& option) {
  return start(option);
}

int Gnuplot::start(const std::string& option) {
  if (m_process.isOpen()) {
    kurvana::writeLine("Gnuplot already opened. Finalize and initialize again");
    finalize();
  }
  std::lock_guard<std::mutex> lock(m_lock);
  m_frameTime = Clock::duration::zero();
  m_frameQueued = false;
  m_ahead = false;
  m_process.setFramesAhead(1);
  m_process.setExtraEnvironment(m_allocatorTuned ? kAllocatorTunables : "");
  if (!m_frameSink) return m_process.start(option, "set terminal x11") ? 0 : 1;

  m_frameFolder = make_frame_folder();
  if (m_frameFolder.empty()) {
    kurvana::Line() << "Error in Gnuplot::initialize(): Cannot create a folder for frames: "
                    << std::strerror(errno);
    return 1;
  }
  m_ahead = m_viewOnly && m_framesAhead > 1 && startFramesAhead();
  m_process.setFramesAhead(m_ahead ? 2 : 1);
  m_fileCount = m_ahead ? 3 : 2;
  for (int k = 0; k < m_fileCount; ++k)
    m_frameFiles[k] = m_frameFolder + "/frame" + std::to_string(k) + ".js";
  m_nextFile = 0;
  m_takenFile = -1;
  m_sentCount = 0;
  m_frameScript = m_frameFolder + "/frame.gp";
  m_scriptText.clear();
  std::string firstLine;
  if (m_viewOnly) {
    // No x11 at all: plots outside frames go nowhere instead of to gnuplot's standard output
    // (with a frame ahead, into the idle file, whose opening ends each frame). The frame's
    // lines are macros (prepareFrameText()).
    const std::string idle = m_ahead ? m_idleFile : std::string("/dev/null");
    firstLine = std::string(kFrameTerminal) + "; set output '" + idle +
                "'\nkurvana_e = 'set output ''" + idle + "'''";
    for (int k = 0; k < m_fileCount; ++k) {
      m_frameBefore[k] = "@kurvana_f" + std::to_string(k);
      m_scriptStale[k] = true;
      // With a frame ahead each frame file has a script of its own, which the macro runs.
      if (m_ahead)
        firstLine += "\nkurvana_f" + std::to_string(k) + " = 'load ''" + scriptOf(k) + "'''";
    }
    m_frameAfter = "@kurvana_e";
  } else {
    firstLine = "set terminal x11";
    // A second drawing of the frame, only while the user's terminal draws on the screen (no
    // output file of theirs: taking the output away would truncate their file). The text runs from
    // a file, so that one condition covers all its lines; the restore is a line of its own, so
    // that an error inside the text cannot leave the frame terminal in place.
    for (int k = 0; k < 2; ++k) {
      m_frameBefore[k] =
          "kurvana_view = strlen(GPVAL_OUTPUT) == 0\nif (kurvana_view) set terminal push; " +
          std::string(kFrameTerminal) + "; set output '" + m_frameFiles[k] + "'; load '" +
          m_frameScript + "'";
    }
    m_frameAfter = "if (kurvana_view) set output; set terminal pop";
  }
  if (m_process.start(option, firstLine)) {
    // With a frame ahead the thread hands over each frame as it ends (without it, poll() does).
    if (m_ahead) wakeFrameThread();
    return 0;
  }
  removeFrameFolder();
  return 1;
}

void Gnuplot::setFrameSink(std::function<void(std::string&& frame)> sink, bool viewOnly,
                           std::function<bool()> watched) {
  m_frameSink = std::move(sink);
  m_viewOnly = viewOnly;
  m_frameWatched = std::move(watched);
}

int Gnuplot::finalize() {
  stopFrameThread();
  std::lock_guard<std::mutex> lock(m_lock);
  m_frameQueued = false;
  m_process.stop();
  m_dataFiles.removeAll();
  removeFrameFolder();
  return 0;
}

bool Gnuplot::startFramesAhead() {
  // gnuplot opens the idle file at the end of each frame; the frame thread hears that at once,
  // however the user's text set the output meanwhile.
  m_idleFile = m_frameFolder + "/idle.js";
  if (!write_file(m_idleFile, std::string())) {
    m_idleFile.clear();
    return false;
  }
  m_frameEvents.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (m_frameEvents.get() >= 0 &&
      ::inotify_add_watch(m_frameEvents.get(), m_idleFile.c_str(), IN_OPEN) >= 0)
    return true;
  m_frameEvents.reset();
  ::unlink(m_idleFile.c_str());
  m_idleFile.clear();
  return false;
}

void Gnuplot::removeFrameFolder() {
  m_sentCount = 0;
  m_takenFile = -1;
  m_frameEvents.reset();
  m_ahead = false;
  if (m_frameFolder.empty()) return;
  for (std::string& file : m_frameFiles) {
    if (!file.empty()) ::unlink(file.c_str());
    file.clear();
  }
  if (!m_idleFile.empty()) ::unlink(m_idleFile.c_str());
  m_idleFile.clear();
  ::unlink(m_frameScript.c_str());
  m_frameScript.clear();
  for (int k = 0; k < 3; ++k) {
    const std::string script = scriptOf(k);
    ::unlink(script.c_str());
    ::unlink((script + ".new").c_str());
    m_fileScriptText[k].clear();
    m_scriptStale[k] = true;
  }
  m_scriptText.clear();
  if (::rmdir(m_frameFolder.c_str()) != 0) {
    kurvana::Line() << "Error in Gnuplot::finalize(): Cannot remove " << m_frameFolder << ": "
                    << std::strerror(errno);
  }
  m_frameFolder.clear();
}

bool Gnuplot::takeFinishedFrame() {
  if (m_sentCount == 0) return false;
  if (m_process.state() != kurvana::driver::detail::GnuplotProcess::State::running ||
      m_process.starts() != m_pendingStarts) {
    m_sentCount = 0;  // the gnuplot that drew them has gone
    return false;
  }
  const std::uint64_t done = m_process.framesDone();
  int newest = -1;
  while (newest + 1 < m_sentCount && m_sentFrames[newest + 1].number <= done) ++newest;
  if (newest < 0) return false;
  // Only the newest finished frame is worth reading. Its file is drawn into again only by a frame
  // sent after the ones still in gnuplot's hands (each has a file of its own), and that is sent
  // by whoever holds m_collect, so not before this one is read.
  m_takenFile = m_sentFrames[newest].file;
  for (int i = newest + 1; i < m_sentCount; ++i) m_sentFrames[i - newest - 1] = m_sentFrames[i];
  m_sentCount -= newest + 1;
  return true;
}

bool Gnuplot::finishedFrameWaits() const {
  return m_sentCount > 0 && m_process.starts() == m_pendingStarts &&
         m_process.state() == kurvana::driver::detail::GnuplotProcess::State::running &&
         m_sentFrames[0].number <= m_process.framesDone();
}

void Gnuplot::deliverTakenFrame() {
  std::string frame;
  const int file = m_takenFile;
  m_takenFile = -1;
  // An empty file: the frame drew nothing (an error in the command), which is no frame.
  if (file >= 0 && read_file(m_frameFiles[file], frame) && !frame.empty())
    m_frameSink(std::move(frame));
}

std::string Gnuplot::scriptOf(int file) const {
  return m_frameFolder + "/frame" + std::to_string(file) + ".gp";
}

void Gnuplot::prepareFrameText(const std::string& text) {
  if (m_ahead) {
    // The frame before this one may still wait in the pipe: it keeps the script of its own file,
    // and this one's file was last drawn by a frame that is done. The script opens the frame
    // file itself, so that a frame withdrawn for a Command text (an empty script) draws nothing.
    const int k = m_nextFile;
    if (!m_scriptStale[k] && m_fileScriptText[k] == text) return;
    if (replace_file(scriptOf(k), "set output '" + m_frameFiles[k] + "'\n" + text)) {
      m_fileScriptText[k] = text;
      m_scriptStale[k] = false;
    } else {
      m_scriptStale[k] = true;
      kurvana::Line() << "Error in Gnuplot::sendPeriodicCommand(): Cannot write " << scriptOf(k);
    }
    return;
  }
  // A gnuplot started again knows no macros of the one before.
  if (text == m_scriptText && m_textStarts == m_process.starts()) return;
  m_scriptText = text;
  m_textStarts = m_process.starts();
  m_macroLines.clear();
  // No display: a text of one plain line goes into the macros themselves, which spares gnuplot
  // opening a script each frame; any other text (several lines, a datablock, a macro of the
  // user's, a line that continues) runs from the script. A doubled quote is one quote inside
  // a single-quoted string; the folder's name has none (make_frame_folder()).
  // gnuplot 5.4 misreads two doubled quotes in a row, so a text with '' runs from the script too.
  const bool inLine = m_viewOnly && text.find_first_of("\n\r@") == std::string::npos &&
                      text.find("''") == std::string::npos && (text.empty() || text.back() != '\\');
  if (!inLine && !write_file(m_frameScript, text)) {
    kurvana::Line() << "Error in Gnuplot::sendPeriodicCommand(): Cannot write " << m_frameScript;
  }
  if (!m_viewOnly) return;
  std::string body;
  if (inLine) {
    for (char c : text) {
      body += c;
      if (c == '\'') body += '\'';
    }
  } else {
    body = "load ''" + m_frameScript + "''";
  }
  for (int k = 0; k < m_fileCount; ++k) {
    if (k > 0) m_macroLines += '\n';
    m_macroLines += "kurvana_f" + std::to_string(k) + " = 'set output ''" + m_frameFiles[k] +
                    "''; " + body + "'";
  }
}

void Gnuplot::withdrawFrameAhead() {
  if (!m_ahead || m_sentCount == 0 || m_process.starts() != m_pendingStarts ||
      m_process.framesInFlight() < 2)
    return;
  // The newest frame waits in the pipe behind the one gnuplot draws: its script is emptied, so
  // that it passes at once when gnuplot gets to it (if gnuplot has just begun it, it is the frame
  // being drawn, which a Command text waits for anyway). It is sent again after the text.
  const SentFrame withdrawn = m_sentFrames[m_sentCount - 1];
  if (!replace_file(scriptOf(withdrawn.file), std::string())) return;
  m_scriptStale[withdrawn.file] = true;
  --m_sentCount;
  m_withdrawn = withdrawn.number;
  if (!m_frameQueued) {
    try {
      m_queuedFrame = m_fileScriptText[withdrawn.file];
      m_frameQueued = true;
      wakeFrameThread();
    } catch (const std::bad_alloc&) {
      // The next cycle's frame shows the data instead.
    }
  }
}

void Gnuplot::collectFrame() {
  if (!m_frameSink) return;
  // Busy: another thread hands a frame over, and takes this one with it once it is done.
  std::unique_lock<std::mutex> collect(m_collect, std::try_to_lock);
  if (!collect) return;
  std::unique_lock<std::mutex> lock(m_lock);
  if (!takeFinishedFrame()) return;
  lock.unlock();
  deliverTakenFrame();
}

void Gnuplot::sendCommand(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_process.isOpen()) {
    kurvana::writeLine("Error in Gnuplot::sendCommand(): Gnuplot not opened");
    return;
  }
  // A Command text waits at most for the frame being drawn.
  withdrawFrameAhead();
  m_process.send(text);
  if (m_process.queuedBytes() > 0) wakeFrameThread();
}

int Gnuplot::sendFrameLocked(const std::string& text, bool& taken) {
  taken = false;
  if (!m_frameSink) return m_process.sendFrame({&text});
  using State = kurvana::driver::detail::GnuplotProcess::State;
  if (m_process.state() == State::running && !m_process.frameRoom()) {
    // Skipped, as sendFrame() would, after noticing a gnuplot that ended meanwhile.
    m_process.poll("sendPeriodicCommand");
    return m_process.state() == State::running ? 1 : 2;
  }
  taken = takeFinishedFrame();
  // Nobody looks: the window's drawing alone, as without a viewer.
  if (!m_viewOnly && m_frameWatched && !m_frameWatched()) return m_process.sendFrame({&text});
  prepareFrameText(text);
  const std::string& before = m_frameBefore[m_nextFile];
  int result;
  if (!m_viewOnly) {
    result = m_process.sendFrame({&text, &before, &m_frameAfter});
  } else if (!m_macroLines.empty()) {
    result = m_process.sendFrame({&m_macroLines, &before}, &m_frameAfter);
    if (result == 0) m_macroLines.clear();
  } else {
    // The line that closes the frame file is the acknowledgement: gnuplot has written the whole
    // frame out when its plot ends, and closes the file while the next frame is on its way.
    result = m_process.sendFrame({&before}, &m_frameAfter);
  }
  if (result == 0) {
    if (m_process.starts() != m_pendingStarts) m_sentCount = 0;
    // Never more than two in gnuplot's hands, so there is always a place.
    if (m_sentCount < 2) m_sentFrames[m_sentCount++] = {m_process.framesSent(), m_nextFile};
    m_sentTimes[m_process.framesSent() % 4] = Clock::now();
    m_pendingStarts = m_process.starts();
    m_nextFile = (m_nextFile + 1) % m_fileCount;
  }
  return result;
}

int Gnuplot::sendPeriodicCommand(const std::string& text) {
  std::unique_lock<std::mutex> collect(m_collect);
  std::unique_lock<std::mutex> lock(m_lock);
  if (!m_process.isOpen()) {
    kurvana::writeLine("Error in Gnuplot::sendCommand(): Gnuplot not opened");
    return 2;
  }
  m_frameQueued = false;  // this one is newer
  bool taken = false;
  const int result = sendFrameLocked(text, taken);
  if (result == 0) m_sentAt = Clock::now();
  if (m_process.queuedBytes() > 0) wakeFrameThread();
  lock.unlock();
  if (taken) deliverTakenFrame();
  return result;
}

int Gnuplot::queueFrame(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_process.isOpen() && (!m_process.frameRoom() || m_dataFiles.writingStaged())) {
      if (m_process.state() != kurvana::driver::detail::GnuplotProcess::State::running) return 2;
      try {
        m_queuedFrame = text;
      } catch (const std::bad_alloc&) {
        kurvana::writeLine("Error in Gnuplot::sendCommand(): BAD ALLOC Exception");
        return 2;
      }
      m_frameQueued = true;
      // Without a thread, poll() sends it.
      wakeFrameThread();
      return 1;
    }
  }
  return sendPeriodicCommand(text);
}

bool Gnuplot::stageFits() const {
  const std::chrono::nanoseconds batch = m_dataFiles.lastBatchTime();
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_frameTime == Clock::duration::zero() || !m_process.frameInFlight()) return false;
  return Clock::now() + batch < m_sentAt + m_frameTime;
}

bool Gnuplot::frameQueued() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_frameQueued;
}

bool Gnuplot::frameWanted() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_process.frameRoom();
}

bool Gnuplot::drawing() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_process.frameInFlight();
}

bool Gnuplot::wakeFrameThread() {
  if (!m_frameThread.joinable()) {
    if (!m_wake.valid()) return false;
    m_quit = false;
    try {
      m_frameThread = std::thread(&Gnuplot::frameLoop, this);
    } catch (const std::exception&) {
      return false;
    }
  }
  m_wake.signal();
  return true;
}

void Gnuplot::stopFrameThread() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_frameThread.joinable()) return;
    m_quit = true;
    m_wake.signal();
  }
  m_frameThread.join();
  m_wake.clear();
}

void Gnuplot::noteFrameTime(Clock::duration took) {
  m_frameTime = m_frameTime == Clock::duration::zero() ? took : (m_frameTime * 3 + took) / 4;
}

void Gnuplot::timeFinishedFrames(std::uint64_t& seen, std::uint64_t& seenStarts,
                                 Clock::time_point& seenAt) {
  if (m_process.starts() != seenStarts) {
    seen = 0;
    seenStarts = m_process.starts();
    seenAt = Clock::time_point{};
  }
  const std::uint64_t done = m_process.framesDone();
  if (done == seen) return;
  // Heard at once (the idle file opened): a frame began when it was sent or when the one before
  // it ended, whichever came later.
  const Clock::time_point now = Clock::now();
  if (done == seen + 1 && seen > 0 && done != m_withdrawn) {
    const Clock::duration took = now - std::max(m_sentTimes[done % 4], seenAt);
    noteFrameTime(took);
  }
  seen = done;
  seenAt = now;
}

void Gnuplot::frameLoop() {
  using State = kurvana::driver::detail::GnuplotProcess::State;
  bool timed = false;   // waiting for the end of the frame sent at m_sentAt, woken by its end
  bool broken = false;  // the pipe has no reader: gnuplot ends
  // With a frame ahead: frames done when the thread last looked, of which start, and when.
  std::uint64_t seen = 0, seenStarts = 0;
  Clock::time_point seenAt{};
  for (;;) {
    int fd = -1;
    bool wait = false, byEvent = false, ahead = false;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      if (m_quit) return;
      if (broken) {
        // Noticed here, not at the caller's next cycle: a pipe without a reader is always
        // writable, and waiting on it would spin.
        m_process.poll("poll");
        broken = false;
        if (m_process.state() == State::running) {
          lock.unlock();
          kurvana::sleepFor(std::chrono::milliseconds(1));  // still exiting
          continue;
        }
      }
      const bool running = m_process.state() == State::running;
      ahead = m_ahead && running;
      if (!running) m_frameQueued = false;
      if (running) m_process.flushQueue();
      if (ahead) timeFinishedFrames(seen, seenStarts, seenAt);
      // With a frame ahead, the thread hears each frame end and hands it over itself.
      const bool finished = ahead && finishedFrameWaits();
      const bool send = m_frameQueued && m_process.frameRoom();
      if (send || finished) {
        if (send && timed) {
          // The wait ended the moment gnuplot finished: a fair measure of one frame.
          noteFrameTime(Clock::now() - m_sentAt);
          timed = false;
        }
        if (!finished && m_dataFiles.writingStaged()) {
          // The frame shows the batch being written: it goes out once that is done.
          lock.unlock();
          m_dataFiles.settle();
          continue;
        }
        lock.unlock();
        std::unique_lock<std::mutex> collect(m_collect);  // taken before m_lock, always
        lock.lock();
        if (m_quit) return;
        bool taken = takeFinishedFrame();
        if (m_frameQueued && m_process.frameRoom() && !m_dataFiles.writingStaged()) {
          m_frameQueued = false;
          const std::string text = std::move(m_queuedFrame);
          bool alsoTaken = false;
          if (sendFrameLocked(text, alsoTaken) == 0) m_sentAt = Clock::now();
          taken = taken || alsoTaken;
        }
        lock.unlock();
        if (taken) deliverTakenFrame();
        continue;
      }
      byEvent = m_process.wakesWhenRead();
      timed = !ahead && (timed || (m_frameQueued && byEvent));
      fd = m_process.pipeFd();
      // With a frame ahead the end of a frame comes as an event, not as room in the pipe.
      wait = m_process.queuedBytes() > 0 || (m_frameQueued && !ahead);
    }
    if (ahead) {
      // The end of each frame comes as an event; the pipe is watched for room only while the
      // queue holds something, and always for its reader's end (POLLERR needs no asking).
      pollfd fds[3] = {{m_wake.fd(), POLLIN, 0},
                       {m_frameEvents.get(), POLLIN, 0},
                       {fd, static_cast<short>(wait ? POLLOUT : 0), 0}};
      ::poll(fds, fd >= 0 ? 3 : 2, fd >= 0 ? 50 : -1);
      if (fds[0].revents != 0) m_wake.clear();
      if (fds[1].revents != 0) {
        alignas(inotify_event) char events[4096];
        while (::read(m_frameEvents.get(), events, sizeof events) > 0) {
        }
      }
      broken = fd >= 0 && (fds[2].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
      continue;
    }
    pollfd fds[2] = {{m_wake.fd(), POLLIN, 0}, {fd, POLLOUT, 0}};
    if (!wait || fd < 0) {
      ::poll(fds, 1, -1);
    } else if (byEvent) {
      // Writable once gnuplot has read the whole page: the frame's end, or room for more. The
      // time-out only bounds a wait on a pipe that another thread closed meanwhile.
      ::poll(fds, 2, 50);
    } else {
      // A pipe of many buffers says nothing of the frame's end: look again shortly.
      const timespec step{0, 200000};
      ::ppoll(fds, 1, &step, nullptr);
    }
    if (fds[0].revents != 0) m_wake.clear();
    broken = fd >= 0 && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  }
}

void Gnuplot::poll() {
  std::string queued;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_process.poll("poll");
    // Where the frame thread could not start, the caller's cycle sends a queued frame.
    if (m_frameQueued && !m_frameThread.joinable() && m_process.frameDone() &&
        !m_dataFiles.writingStaged()) {
      queued = std::move(m_queuedFrame);
      m_frameQueued = false;
    }
  }
  if (!queued.empty()) {
    sendPeriodicCommand(queued);
    return;
  }
  collectFrame();
}

int Gnuplot::restart(bool onRequest) {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_process.restart(onRequest);
}

int Gnuplot::addData(const std::string& prefix) {
  return m_dataFiles.add(prefix);
}

int Gnuplot::deleteData(std::uint32_t index) {
  return m_dataFiles.remove(index);
}

int Gnuplot::deleteData(const std::string& name) {
  return m_dataFiles.remove(name);
}

int Gnuplot::setData(std::uint32_t index, const std::vector<std::int32_t>& values,
                     std::int32_t columns) {
  return m_dataFiles.write(index, values, columns);
}

int Gnuplot::setData(std::uint32_t index, const std::vector<float>& values, std::int32_t columns) {
  return m_dataFiles.write(index, values, columns);
}

int Gnuplot::setData(std::uint32_t index, const std::vector<double>& values, std::int32_t columns) {
  return m_dataFiles.write(index, values, columns);
}

int Gnuplot::setData(std::uint32_t index, const SampleHistory& history) {
  return m_dataFiles.write(index, history);
}

const char* Gnuplot::getDataFilename(std::uint32_t index) const {
  return m_dataFiles.filename(index);
}
