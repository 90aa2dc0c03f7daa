// SignalSource.cpp: the signal source component and its module entry.
#include "SignalSource.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <kurvana/message.h>
#include <rtm/ExecutionContext.h>
#include <rtm/Properties.h>

namespace {

constexpr int kMaxLength = 1000000;
constexpr double kPi = 3.14159265358979323846;
// Keeps floor(time / interval) on the intended point when the accumulated time lands a
// rounding error below it (0.1 + 0.1 + 0.1 is a hair above 0.3, 0.7 * 10 a hair below 7).
constexpr double kIndexSlack = 1e-6;
constexpr double kMaxPointIndex = 4.0e18;

// splitmix64: a fast, well-mixed 64-bit hash, enough for reproducible test noise.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Uniform in [-1, 1) for one point of one noise stream.
double uniform(std::uint64_t seed, std::uint64_t stream, std::int64_t index) {
  const std::uint64_t h = mix(mix(seed ^ stream) ^ static_cast<std::uint64_t>(index));
  return static_cast<double>(h >> 11) * (2.0 / 9007199254740992.0) - 1.0;  // 53 bits
}

// A number as people write it: 0.25, 1e-05, 100.
std::string text(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

constexpr std::uint64_t kWaveformStream = 0x5157a1e5ULL;
constexpr std::uint64_t kAddedNoiseStream = 0xadd0e15eULL;

}  // namespace

SignalSource::SignalSource(RTC::Manager* manager) : RTC::DataFlowComponentBase(manager) {
  m_out.registerWith(*this);
}

SignalSource::~SignalSource() {
  m_out.unregisterFrom(*this);
}

RTC::ReturnCode_t SignalSource::onInitialize() {
  bindParameter("waveform", m_waveformText, "sine");
  bindParameter("frequency", m_frequency, "1");
  bindParameter("amplitude", m_amplitude, "1");
  bindParameter("offset", m_offset, "0");
  bindParameter("noise", m_noise, "0");
  bindParameter("length", m_lengthSetting, "100");
  bindParameter("interval", m_intervalSetting, "0.01");
  bindParameter("seed", m_seed, "1");
  m_seenWaveformText = m_waveformText;
  return RTC::RTC_OK;
}

RTC::ReturnCode_t SignalSource::onActivated(RTC::UniqueId) {
  m_time = 0.0;
  takeSettings();
  return RTC::RTC_OK;
}

void SignalSource::takeSettings() {
  const std::string& who = getInstanceName();
  if (m_waveformText != m_seenWaveformText) {
    m_seenWaveformText = m_waveformText;
    if (m_waveformText == "sine") {
      m_waveform = Waveform::Sine;
    } else if (m_waveformText == "square") {
      m_waveform = Waveform::Square;
    } else if (m_waveformText == "ramp") {
      m_waveform = Waveform::Ramp;
    } else if (m_waveformText == "noise") {
      m_waveform = Waveform::Noise;
    } else {
      kurvana::writeLine(who + ": unknown waveform '" + m_waveformText +
                         "' (sine, square, ramp or noise); the waveform stays as it was");
    }
  }
  if (m_lengthSetting != m_seenLength) {
    m_seenLength = m_lengthSetting;
    if (m_lengthSetting < 0 || m_lengthSetting > kMaxLength) {
      kurvana::writeLine(who + ": length " + std::to_string(m_lengthSetting) +
                         " is not within 0 to " + std::to_string(kMaxLength) +
                         "; the length stays " + std::to_string(m_length));
    } else {
      m_length = static_cast<std::size_t>(m_lengthSetting);
    }
  }
  // Compared bit for bit: a NaN setting (never equal to itself) is reported once too.
  if (std::memcmp(&m_intervalSetting, &m_seenInterval, sizeof(double)) != 0) {
    m_seenInterval = m_intervalSetting;
    if (!(m_intervalSetting > 0.0) || !std::isfinite(m_intervalSetting)) {
      kurvana::writeLine(who + ": interval " + text(m_intervalSetting) +
                         " is not above 0; the interval stays " + text(m_interval));
    } else {
      m_interval = m_intervalSetting;
    }
  }
}

double SignalSource::pointValue(std::int64_t index) const {
  const double t = static_cast<double>(index) * m_interval;
  const double cycles = m_frequency * t;
  const double phase = cycles - std::floor(cycles);
  double w = 0.0;
  switch (m_waveform) {
    case Waveform::Sine:
      w = std::sin(2.0 * kPi * phase);
      break;
    case Waveform::Square:
      w = phase < 0.5 ? 1.0 : -1.0;
      break;
    case Waveform::Ramp:
      w = 2.0 * phase - 1.0;
      break;
    case Waveform::Noise:
      w = uniform(m_seed, kWaveformStream, index);
      break;
  }
  double value = m_offset + m_amplitude * w;
  if (m_noise != 0.0) value += m_noise * uniform(m_seed, kAddedNoiseStream, index);
  return value;
}

RTC::ReturnCode_t SignalSource::onExecute(RTC::UniqueId ec_id) {
  takeSettings();
  // Held far inside the 64-bit range, so that the index arithmetic below cannot overflow
  // whatever the interval.
  const double lastPoint = std::floor(m_time / m_interval + kIndexSlack);
  const std::int64_t last = static_cast<std::int64_t>(std::min(lastPoint, kMaxPointIndex));
  const std::int64_t first = last - static_cast<std::int64_t>(m_length) + 1;
  m_values.resize(m_length);
  for (std::size_t k = 0; k < m_length; ++k)
    m_values[k] = pointValue(first + static_cast<std::int64_t>(k));

  m_out.writeAll(m_values);

  double rate = 0.0;
  if (RTC::ExecutionContextBase* ec = getExecutionContext(ec_id)) rate = ec->get_rate();
  m_time += rate > 0.0 ? 1.0 / rate : 1.0;
  return RTC::RTC_OK;
}

// Module entry, called once by the manager right after it has loaded this library: registers
// the component type "SignalSource".
extern "C" KURVANA_SOURCE_EXPORT void SignalSourceInit(RTC::Manager* manager) {
  example_sources::registerSourceType<SignalSource>(
      *manager, "SignalSource",
      "Moving window of a sine, square, ramp or noise signal on four sequence ports",
      {{"waveform", "sine"},
       {"frequency", "1"},
       {"amplitude", "1"},
       {"offset", "0"},
       {"noise", "0"},
       {"length", "100"},
       {"interval", "0.01"},
       {"seed", "1"}});
}
