// gnuplot_driver.cpp: the Gnuplot front: one child process and the data files it plots.
#include <kurvana/driver/gnuplot_driver.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
  if (!m_frameSink) return m_process.start(option, "set terminal x11") ? 0 : 1;

  m_frameFolder = make_frame_folder();
  if (m_frameFolder.empty()) {
    kurvana::Line() << "Error in Gnuplot::initialize(): Cannot create a folder for frames: "
                    << std::strerror(errno);
    return 1;
  }
  m_frameFile = m_frameFolder + "/frame.js";
  const std::string output = "set output '" + m_frameFile + "'";
  std::string firstLine;
  if (m_viewOnly) {
    // No x11 at all: plots outside frames go nowhere instead of to gnuplot's standard output.
    firstLine = std::string(kFrameTerminal) + "; set output '/dev/null'";
    m_frameBefore = output;
    m_frameAfter = "set output '/dev/null'";
  } else {
    firstLine = "set terminal x11";
    // A second drawing of the frame, only while the user's terminal draws on the screen (no
    // output file of theirs: taking the output away would truncate their file). The text runs from
    // a file, so that one condition covers all its lines; the restore is a line of its own, so
    // that an error inside the text cannot leave the frame terminal in place.
    m_frameScript = m_frameFolder + "/frame.gp";
    m_frameBefore =
        "kurvana_view = strlen(GPVAL_OUTPUT) == 0\nif (kurvana_view) set terminal push; " +
        std::string(kFrameTerminal) + "; " + output + "; load '" + m_frameScript + "'";
    m_frameAfter = "if (kurvana_view) set output; set terminal pop";
  }
  if (m_process.start(option, firstLine)) return 0;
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
  m_process.stop();
  m_dataFiles.removeAll();
  removeFrameFolder();
  return 0;
}

void Gnuplot::removeFrameFolder() {
  m_framePending = false;
  if (m_frameFolder.empty()) return;
  ::unlink(m_frameFile.c_str());
  if (!m_frameScript.empty()) ::unlink(m_frameScript.c_str());
  m_frameScript.clear();
  m_scriptText.clear();
  if (::rmdir(m_frameFolder.c_str()) != 0) {
    kurvana::Line() << "Error in Gnuplot::finalize(): Cannot remove " << m_frameFolder << ": "
                    << std::strerror(errno);
  }
  m_frameFolder.clear();
  m_frameFile.clear();
}

void Gnuplot::collectFrame() {
  if (!m_framePending) return;
  if (m_process.state() != kurvana::driver::detail::GnuplotProcess::State::running) {
    m_framePending = false;  // the gnuplot that drew it has gone
    return;
  }
  if (!m_process.frameDone()) return;
  m_framePending = false;
  std::string frame;
  // An empty file: the frame drew nothing (an error in the command), which is no frame.
  if (read_file(m_frameFile, frame) && !frame.empty()) m_frameSink(std::move(frame));
}

void Gnuplot::sendCommand(const std::string& text) {
  if (!m_process.isOpen()) {
    kurvana::writeLine("Error in Gnuplot::sendCommand(): Gnuplot not opened");
    return;
  }
  m_process.send(text);
}

int Gnuplot::sendPeriodicCommand(const std::string& text) {
  if (!m_process.isOpen()) {
    kurvana::writeLine("Error in Gnuplot::sendCommand(): Gnuplot not opened");
    return 2;
  }
  if (!m_frameSink) return m_process.sendFrame({&text});
  collectFrame();
  if (m_viewOnly) {
    const int result = m_process.sendFrame({&m_frameBefore, &text, &m_frameAfter});
    if (result == 0) m_framePending = true;
    return result;
  }
  // Nobody looks: the window's drawing alone, as without a viewer.
  if (m_frameWatched && !m_frameWatched()) return m_process.sendFrame({&text});
  // gnuplot reads the script only while it draws a frame, and none is in its hands unless wanted.
  if (text != m_scriptText && m_process.frameDone()) {
    if (!write_file(m_frameScript, text)) {
      kurvana::Line() << "Error in Gnuplot::sendPeriodicCommand(): Cannot write " << m_frameScript;
    }
    m_scriptText = text;
  }
  const int result = m_process.sendFrame({&text, &m_frameBefore, &m_frameAfter});
  if (result == 0) m_framePending = true;
  return result;
}

void Gnuplot::poll() {
  m_process.poll("poll");
  collectFrame();
}

int Gnuplot::restart(bool onRequest) {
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
