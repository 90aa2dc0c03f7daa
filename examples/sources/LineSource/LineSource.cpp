// LineSource.cpp: the line source component and its module entry.
#include "LineSource.h"

#include <cstdint>
#include <limits>
#include <system_error>

#include <kurvana/message.h>
#include <rtm/Properties.h>
#include <rtm/StringUtil.h>

using kurvana::lines::LineEntry;
using kurvana::lines::LineInput;
using kurvana::lines::LineKind;

namespace {

// Read-ahead that bounds memory without holding a fast producer back: with lines_per_cycle 0
// a cycle takes every line that has arrived, so the queue must hold all that a producer
// writes in one period (65536 lines a cycle: over a million a second at 20 Hz). The bytes
// bound the memory; the entries bound it for empty lines, some 64 bytes each.
constexpr std::size_t kQueueEntries = std::size_t(1) << 16;
constexpr std::size_t kQueueBytes = std::size_t(8) << 20;

// A path may hold blanks: the whole text without surrounding white space; empty fails.
bool wholeText(std::string& value, const char* text) {
  if (text == nullptr) return false;
  const std::string trimmed = RTC::trim(text);
  if (trimmed.empty()) return false;
  value = trimmed;
  return true;
}

// The family keywords as a message lists them: "short, long, float or double".
std::string familyKeywords() {
  std::vector<std::string> words;
  for (const RTC::SampleType& t : RTC::kSampleTypes)
    if (*t.family != '\0') words.push_back(t.family);
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i)
    out += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  return out;
}

}  // namespace

LineSource::LineSource(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager), m_queue(kQueueEntries, kQueueBytes) {
  m_out.registerWith(*this);
}

LineSource::~LineSource() {
  stopReader();
  m_out.unregisterFrom(*this);
}

RTC::ReturnCode_t LineSource::onInitialize() {
  bindParameter("file", m_file, "-", wholeText);
  bindParameter("family", m_familyText, "double");
  bindParameter("lines_per_cycle", m_linesPerCycle, "1");
  return RTC::RTC_OK;
}

RTC::ReturnCode_t LineSource::onFinalize() {
  stopReader();
  return RTC::RTC_OK;
}

RTC::ReturnCode_t LineSource::onActivated(RTC::UniqueId) {
  stopReader();  // in case an earlier activation failed half-way
  const std::string& who = getInstanceName();
  const RTC::SampleType* type = RTC::sampleTypeOfFamily(m_familyText);
  if (type == nullptr) {
    kurvana::writeLine(who + ": unknown family '" + m_familyText + "' (" + familyKeywords() + ")");
    return RTC::RTC_ERROR;
  }
  m_kind = type->kind;
  if (!m_wakeup.valid()) {
    kurvana::writeLine(who + ": cannot create the reader's wake-up pipe");
    return RTC::RTC_ERROR;
  }
  LineInput* input = openInput();
  if (input == nullptr) return RTC::RTC_ERROR;
  // Lines still queued from the standard input are kept; a file starts afresh.
  if (m_file != "-" || m_queuedFrom != m_file) m_queue.clear();
  m_queuedFrom = m_file;
  m_wakeup.clear();
  m_queue.restart();
  if (input->finished()) return RTC::RTC_OK;  // the standard input ended before
  try {
    m_reader = std::thread([this, input] { readerMain(*input); });
  } catch (const std::system_error& e) {
    kurvana::writeLine(who + ": cannot start the reader thread: " + e.what());
    return RTC::RTC_ERROR;
  }
  return RTC::RTC_OK;
}

LineInput* LineSource::openInput() {
  std::string error;
  LineInput* input = nullptr;
  if (m_file == "-") {
    if (!m_stdin) m_stdin = LineInput::open("-", error);
    input = m_stdin.get();
  } else {
    m_fileInput = LineInput::open(m_file, error);
    input = m_fileInput.get();
  }
  if (input == nullptr) kurvana::writeLine(getInstanceName() + ": " + error);
  return input;
}

RTC::ReturnCode_t LineSource::onDeactivated(RTC::UniqueId) {
  stopReader();
  m_fileInput.reset();
  return RTC::RTC_OK;
}

RTC::ReturnCode_t LineSource::onAborting(RTC::UniqueId ec_id) {
  return onDeactivated(ec_id);
}

void LineSource::stopReader() {
  if (m_reader.joinable()) {
    m_wakeup.signal();
    m_queue.stop();
    m_reader.join();
  }
  m_wakeup.clear();
}

void LineSource::readerMain(LineInput& input) {
  // Both kept from line to line: their buffers go round through the queue, not the heap.
  LineEntry entry;
  std::string text;
  for (;;) {
    switch (input.next(text, m_wakeup.fd())) {
      case LineInput::Status::Line:
        entry.kind = LineEntry::Kind::Line;
        entry.number = input.lineNumber();
        entry.text.swap(text);
        break;
      case LineInput::Status::TooLong:
        entry.kind = LineEntry::Kind::TooLong;
        entry.number = input.lineNumber();
        entry.text.clear();
        break;
      case LineInput::Status::End:
        entry.kind = LineEntry::Kind::End;
        entry.number = input.lineNumber();
        entry.text = input.description();
        break;
      case LineInput::Status::Error:
        entry.kind = LineEntry::Kind::Error;
        entry.text.swap(text);
        break;
      case LineInput::Status::Woken:
        return;
    }
    const bool last = entry.kind == LineEntry::Kind::End || entry.kind == LineEntry::Kind::Error;
    if (!m_queue.push(std::move(entry)) || last) return;
  }
}

bool LineSource::take(const LineEntry& entry) {
  const std::string& who = getInstanceName();
  switch (entry.kind) {
    case LineEntry::Kind::Line: {
      std::string error;
      switch (kurvana::lines::parseLine(entry.text, m_kind, m_values, error)) {
        case LineKind::Sample:
          m_out.write(m_kind, m_values);
          return true;
        case LineKind::Malformed:
          kurvana::writeLine(who + ": line " + std::to_string(entry.number) + ": " + error +
                             ", line skipped");
          break;
        case LineKind::Skip:
          break;
      }
      break;
    }
    case LineEntry::Kind::TooLong:
      kurvana::writeLine(who + ": line " + std::to_string(entry.number) + ": longer than " +
                         std::to_string(LineInput::kMaxLine) + " characters, line skipped");
      break;
    case LineEntry::Kind::End:
      kurvana::writeLine(who + ": end of input after " + std::to_string(entry.number) +
                         " lines of " + entry.text);
      break;
    case LineEntry::Kind::Error:
      kurvana::writeLine(who + ": " + entry.text + "; reading stopped");
      break;
  }
  return false;
}

RTC::ReturnCode_t LineSource::onExecute(RTC::UniqueId) {
  const std::size_t budget = m_linesPerCycle > 0 ? static_cast<std::size_t>(m_linesPerCycle)
                                                 : std::numeric_limits<std::size_t>::max();
  std::size_t written = 0;
  LineEntry entry;
  while (written < budget && m_queue.tryPop(entry))
    if (take(entry)) ++written;
  return RTC::RTC_OK;
}

// Module entry, called once by the manager right after it has loaded this library: registers
// the component type "LineSource".
extern "C" KURVANA_SOURCE_EXPORT void LineSourceInit(RTC::Manager* manager) {
  example_sources::registerSourceType<LineSource>(
      *manager, "LineSource",
      "One sample per line of numbers from a file, a named pipe or the standard input",
      {{"file", "-"}, {"family", "double"}, {"lines_per_cycle", "1"}});
}
