// SignalSource.h: an example source component: a moving window of a periodic or noisy
// signal, written every cycle to one out port of each number sequence type.
//
// A sample is a window of `length` values of the waveform, spaced `interval` seconds of
// signal time apart and ending at the current signal time. Signal time starts at 0 on
// activation and advances by one period of the executing context (1 / its rate) per cycle,
// so with a fixed rate the output is exactly reproducible. The window moves in whole steps
// of `interval`: value k of a sample belongs to the point whose index is
//   floor(time / interval) - (length - 1) + k
// and the point of index m has the signal time m * interval. Noise is a function of the
// point index and the seed, so a point keeps its value while the window moves over it.
//
// Threads: the runtime calls the callbacks one at a time; the component takes no lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/Manager.h>

#include "source_support.h"

/// The component class, created through the factory that SignalSourceInit registers.
///
/// Out ports, registered at construction, each written every cycle with the same values: one
/// per number sequence type, named after its family ("ShortOut", "LongOut", "FloatOut",
/// "DoubleOut"; see example_sources::SequenceOutPorts). The integer families get the values
/// rounded to the nearest integer and held within their range.
///
/// Configuration parameters (take effect at the next cycle):
/// - waveform ("sine"): sine, square, ramp or noise. With phase p = frac(frequency * t):
///   sine sin(2 pi p); square 1 for p < 0.5, else -1; ramp 2p - 1 (rising from -1 to 1);
///   noise uniform in [-1, 1).
/// - frequency ("1"): cycles of the waveform per second of signal time.
/// - amplitude ("1"), offset ("0"): value = offset + amplitude * waveform + noise term.
/// - noise ("0"): amplitude of uniform noise in [-noise, noise) added to every value
///   ("a noisy ramp" is waveform ramp with noise above 0).
/// - length ("100"): values per sample, 0 to 1000000.
/// - interval ("0.01"): seconds of signal time between two neighbouring values, above 0.
/// - seed ("1"): seed of both noise streams; the same seed gives the same values.
/// A text that does not convert falls back to the default; a waveform name that is not
/// known, a length out of range or an interval of 0 or less is reported once (one stderr
/// line naming the instance) and the last good value stays in force.
class SignalSource : public RTC::DataFlowComponentBase {
 public:
  explicit SignalSource(RTC::Manager* manager);
  /// Removes the ports that are still registered while the values they refer to exist.
  ~SignalSource() override;

  /// Binds the configuration parameters. Always RTC_OK.
  RTC::ReturnCode_t onInitialize() override;
  /// Starts the signal time at 0. Always RTC_OK.
  RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
  /// Writes one sample to every out port and advances the signal time. Always RTC_OK.
  RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;

 private:
  enum class Waveform { Sine, Square, Ramp, Noise };

  /// Turns the parameter texts into the settings in force, reporting bad ones once.
  void takeSettings();
  double pointValue(std::int64_t index) const;

  // Configuration variables, written by the runtime right before a callback.
  std::string m_waveformText;
  double m_frequency = 1.0;
  double m_amplitude = 1.0;
  double m_offset = 0.0;
  double m_noise = 0.0;
  int m_lengthSetting = 100;
  double m_intervalSetting = 0.01;
  std::uint64_t m_seed = 1;

  // Settings in force, and what was last reported, so that a bad value is told once.
  Waveform m_waveform = Waveform::Sine;
  std::string m_seenWaveformText;
  std::size_t m_length = 100;
  int m_seenLength = 100;
  double m_interval = 0.01;
  double m_seenInterval = 0.01;

  double m_time = 0.0;  // signal time of the next sample, seconds
  std::vector<double> m_values;

  example_sources::SequenceOutPorts m_out;
};

extern "C" KURVANA_SOURCE_EXPORT void SignalSourceInit(RTC::Manager* manager);
