// LineSource.h: an example source component: one sample per line of numbers read from a
// file, a named pipe or the standard input, so that `some_program | rtcd -f ...` plots
// what some_program prints.
//
// A reader thread of its own takes the lines (never the execution context, which a silent
// pipe would otherwise hold up) and hands them over through a bounded queue; each cycle turns
// queued lines into samples and writes them, each line a sample of its own, in order. While
// the queue is full the reader waits, so a file is played at the pace of the execution
// context rather than in one go; the queue holds far more than a cycle can be asked to take,
// so lines_per_cycle 0 keeps up with a fast producer.
//
// Threads: the runtime calls the callbacks one at a time; the reader thread touches only
// the queue, the wake-up pipe and the input it reads, and is joined before any callback
// that changes them returns.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <kurvana/lines/line_input.h>
#include <kurvana/lines/line_parser.h>
#include <kurvana/lines/line_queue.h>
#include <kurvana/wake_pipe.h>
#include <rtm/DataFlowComponentBase.h>
#include <rtm/Manager.h>
#include <rtm/SampleTypes.h>

#include "source_support.h"

/// The component class, created through the factory that LineSourceInit registers.
///
/// Out ports, registered at construction: one per number sequence type, named after its
/// family ("ShortOut", "LongOut", "FloatOut", "DoubleOut"; see example_sources::
/// SequenceOutPorts); only the port of the configured family is written.
///
/// Configuration parameters:
/// - file ("-"): the path to read ("-": the standard input); the whole text, blanks
///   included. Read at activation. Each activation opens a file or a named pipe anew (a
///   file is read from its start again); the standard input is never closed, and the next
///   activation goes on where the last one stopped. A named pipe is read writer after
///   writer: when one closes it, the next one is waited for (its lines numbered on).
/// - family ("double"): a family keyword of <rtm/SampleTypes.h> (short, long, float or
///   double): the out port written and the check applied to the numbers. Read at activation; an
///   unknown name fails the activation.
/// - lines_per_cycle ("1"): samples written per cycle at most; 0 or less: every line that
///   has arrived, each its own sample (a receiver with a history sees every one, one without
///   keeps the newest). Read every cycle.
///
/// Lines: numbers separated by white space and/or commas (see kurvana::lines::parseLine);
/// blank lines and lines starting with '#' are skipped. A malformed line is reported as
/// "INSTANCE: line N: REASON, line skipped" and the stream goes on; at the end of the input
/// reading stops and "INSTANCE: end of input after N lines of SOURCE" is written once (a
/// named pipe has no end).
class LineSource : public RTC::DataFlowComponentBase {
 public:
  explicit LineSource(RTC::Manager* manager);
  /// Stops the reader and removes the ports that are still registered.
  ~LineSource() override;

  /// Binds the configuration parameters. Always RTC_OK.
  RTC::ReturnCode_t onInitialize() override;
  /// Stops the reader. Always RTC_OK.
  RTC::ReturnCode_t onFinalize() override;
  /// Opens the input and starts the reader. RTC_ERROR (with one stderr line) for an
  /// unknown family or an input that cannot be opened.
  RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
  /// Stops the reader (also while it waits on a silent pipe) and closes a file.
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id) override;
  /// Same as onDeactivated.
  RTC::ReturnCode_t onAborting(RTC::UniqueId ec_id) override;
  /// Writes up to lines_per_cycle samples from the queued lines. Always RTC_OK.
  RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;

 private:
  /// Opens the configured input (the standard input is opened once and kept); null with one
  /// stderr line when that fails.
  kurvana::lines::LineInput* openInput();
  void readerMain(kurvana::lines::LineInput& input);
  void stopReader();
  /// Turns one queued entry into a sample or a message; true when a sample was written.
  bool take(const kurvana::lines::LineEntry& entry);

  // Configuration variables, written by the runtime right before a callback.
  std::string m_file;
  std::string m_familyText;
  int m_linesPerCycle = 1;

  RTC::SampleKind m_kind = RTC::SampleKind::DoubleSeq;
  // The standard input outlives activations, so that no line read ahead is lost.
  std::unique_ptr<kurvana::lines::LineInput> m_stdin;
  std::unique_ptr<kurvana::lines::LineInput> m_fileInput;
  std::string m_queuedFrom;  // the file setting the queued lines came from
  kurvana::lines::LineQueue m_queue;
  kurvana::WakePipe m_wakeup;
  std::thread m_reader;
  std::vector<double> m_values;

  example_sources::SequenceOutPorts m_out;
};

extern "C" KURVANA_SOURCE_EXPORT void LineSourceInit(RTC::Manager* manager);
