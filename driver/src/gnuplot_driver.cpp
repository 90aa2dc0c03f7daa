// gnuplot_driver.cpp: the Gnuplot front: one child process and the data files it plots.
#include <kurvana/driver/gnuplot_driver.h>

#include <kurvana/message.h>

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
  return m_process.start(option, "set terminal x11") ? 0 : 1;
}

int Gnuplot::finalize() {
  m_process.stop();
  m_dataFiles.removeAll();
  return 0;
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
  return m_process.sendFrame(text);
}

void Gnuplot::poll() {
  m_process.poll("poll");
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
