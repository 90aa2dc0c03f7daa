// ScriptChannel.h: directives read from a file or the standard input drive the running host
// ("rtcd --script FILE"): how tests and batch jobs control a host without a network.
//
// One directive a line; blank lines and lines whose first non-blank character is '#' are
// skipped. Each other line gets exactly one answer line on the standard output, in order,
// flushed at once: "ok", "ok DETAILS" or "error: WHY". An error changes nothing and the
// script goes on. Messages of the runtime and the components stay on the standard error.
//
//   set INSTANCE PARAM VALUE    VALUE (the rest of the line, blanks around it trimmed) into
//                               the active configuration set; the runtime applies it right
//                               before the instance's next callback, converting it as the
//                               parameter's binding does. "ok"; a value the parameter's
//                               converter does not take whole ("many", "2.5" or "3 4" for a
//                               number, two words for a text) is refused
//   activate INSTANCE           "ok ACTIVE"; a refused or failed activation answers
//   deactivate INSTANCE         "error: cannot activate X (CODE); it is STATE". "ok INACTIVE"
//   reset INSTANCE              out of the error state (onReset runs): "ok INACTIVE"; refused
//                               or failed as activate is
//   write INSTANCE.PORT VALUES  one sample into an in port (named as the component names it,
//                               or by an alias it gives, "Kurvana0.double[0]"): numbers separated
//                               by blanks, checked against the port's family (short, long: whole
//                               numbers in 16 / 32 bits; float, double: finite decimal numbers
//                               within range); for a string port the text is the rest of the line
//                               after the one blank that follows the port. No values: an empty
//                               sample. Out ports are refused. "ok"
//   tick [N] [INSTANCE]         N (default 1) cycles of every externally triggered execution
//                               context of every instance, or of INSTANCE's only; an error
//                               when there is none. "ok"
//   sleep MS                    wait MS (0 to 2147483647) milliseconds. "ok"
//                               A shutdown cuts a sleep or a tick short (with an error line).
//   ports INSTANCE              "ok NAME:in|out:TYPE ..." in registration order
//   state INSTANCE              "ok CREATED|INACTIVE|ACTIVE|ERROR"
//   quit                        "ok", then the host ends as on SIGTERM; nothing after it is read
//
// At the end of the input the host keeps running until a signal (or a quit earlier on). A
// named pipe has no end: when its writer closes it, the next writer's directives are read,
// as `tail -F` follows a file (a last line without a line end ends with its writer).
#pragma once

#include <memory>
#include <string>

#include "Host.h"

namespace rtcd {

/// The option and its directives, a few lines for --help.
std::string scriptHelp();

/// A channel that reads directives from `path` ("-" for the standard input) on a thread of
/// its own. start() fails (one stderr line) when the file cannot be opened. stop() ends the
/// thread promptly, also while it waits for input, a sleep or between ticks, and returns once
/// the directive in progress is done: none runs while the manager shuts down.
std::unique_ptr<Channel> makeScriptChannel(const std::string& path);

}  // namespace rtcd
