// OneShot.h: `kurvana plot INPUT --output FILE` and `--dump`: the whole input is read here,
// kept as the live plot's history would keep it, and drawn once by gnuplot from a script that
// holds the data itself (a data block), so nothing is left behind but FILE.
#pragma once

#include <string>
#include <vector>

#include "InputFeed.h"
#include "PlotConfig.h"
#include "PlotOptions.h"

namespace kurvana {
namespace cli {

/// One sample of the input: its time in seconds since the first, and its values.
struct TimedSample {
  double time = 0.0;
  std::vector<double> values;
};

/// The samples a history window keeps (PlotOptions::history, already checked): the newest
/// alone for a snapshot (empty window), the last N, or those within T of the newest.
std::vector<TimedSample> keptByWindow(const std::string& history, std::vector<TimedSample> samples);

/// The gnuplot script that draws `samples`: the setup, `set output` for --output (into
/// `target`), the data block, the plot and, for a file, `unset output`.
std::string oneShotScript(const PlotOptions& options, const InputShape& shape,
                          const std::vector<TimedSample>& samples, const std::string& target);

/// False with `error` set when `source` is a named pipe, which never ends (it waits for the
/// next writer): a one-shot run would never draw.
bool endsSomeTime(const std::string& source, std::string& error);

/// Reads the rest of `feed` (readHead() done), then prints the script (--dump) or runs gnuplot
/// on it into options.output (drawn beside it and renamed when gnuplot succeeded).
/// @return the exit status: 0, or 1 with one line said (the input could not be read, gnuplot
///         could not run or failed).
int runOneShot(const PlotOptions& options, const InputShape& shape, InputFeed& feed);

}  // namespace cli
}  // namespace kurvana
