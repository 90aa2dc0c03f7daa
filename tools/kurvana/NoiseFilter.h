// NoiseFilter.h: what a plain `kurvana plot` run leaves out of its standard error.
//
// Kurvana and gnuplot run inside this program (gnuplot as a child that shares its standard
// error), and both say things meant for a setup of one's own with rtcd: the component's log of
// each setting it takes ("Set command: ..."), gnuplot's note that it has no display in --png
// mode, and its warning about a flat curve at every redraw. Without --verbose these lines are
// dropped; everything else passes as written.
//
// Why a process and not a thread: the filter sits between every writer (this program and its
// children) and the real standard error, and must pass on the last lines of a program that
// crashed or was killed; it ends when the last writer has gone. It is no child of this program
// (a grandchild, handed to init), so nothing that ends our children ends it.
#pragma once

#include <string>

namespace kurvana {
namespace cli {

/// The lines that a plain run drops.
struct NoiseRules {
  bool pngMode = false;  ///< also gnuplot's lines about the display it does not need
};

/// True when `line` (without its line end) is to be dropped; `afterSeparateList` carries the
/// state between lines (the component's list of counts follows "Set separate position list.").
bool isNoise(const char* line, std::size_t length, const NoiseRules& rules,
             bool& afterSeparateList);

/// gnuplot writes its range warning in two writes ("Warning: empty y range [A:B], " and then
/// "adjusting to [C:D]"), and another writer's line may come between them: the offset in `line`
/// of such a line after the warning's first part, or `length` when there is none.
std::size_t foreignTail(const char* line, std::size_t length);

/// Puts a filter process between the standard error and what writes to it, from now on.
/// Call before any thread or child starts. @return false with `error` set when it cannot
/// start (the standard error is then left as it was).
bool startNoiseFilter(const NoiseRules& rules, std::string& error);

}  // namespace cli
}  // namespace kurvana
