// message.cpp: whole-line writes to stderr.
#include <kurvana/message.h>

#include <cstdio>

#include <kurvana/sigpipe.h>

namespace kurvana {

void writeLine(std::string_view text) noexcept {
  try {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line += '\n';
    SigpipeGuard guard;
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  } catch (...) {
    // Out of memory for one line: nothing sensible is left to report it with.
  }
}

}  // namespace kurvana
