// fifo.h: reading a named pipe writer after writer, as `tail -F` follows a file.
#pragma once

#include <string>

#include <kurvana/fd.h>

namespace kurvana {

/// True when `fd` is a pipe or a named pipe (S_ISFIFO).
bool isFifo(int fd) noexcept;

/// After the last writer of the named pipe at `path` has gone (a read gave 0), opens it anew
/// for reading, non-blocking and close-on-exec, and only then closes `fd`, which it replaces:
/// the pipe never lacks a reader meanwhile, so a next writer is neither refused with EPIPE nor
/// kept waiting. poll() on the new descriptor waits (no hang-up) until a next writer writes.
/// Returns 0, or the errno of open() with `fd` left as it was.
int reopenFifo(UniqueFd& fd, const std::string& path) noexcept;

}  // namespace kurvana
