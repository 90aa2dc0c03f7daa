// message.h: one-line messages on the standard error stream, each written in one piece.
#pragma once

#include <kurvana/noncopyable.h>
#include <sstream>
#include <string>
#include <string_view>

namespace kurvana {

/// Writes `text` and a line end to stderr in one write and flushes, so that lines of several
/// threads never interleave. A reader that went away (EPIPE) costs nothing: SIGPIPE is held
/// off for the write and the line is lost quietly.
void writeLine(std::string_view text) noexcept;

/// Builds one line with `<<` and writes it with writeLine() when destroyed:
/// `kurvana::Line() << "Manager: " << name << " not found";`
class Line : private NonCopyable {
 public:
  Line() = default;
  ~Line() { writeLine(m_text.str()); }

  template <class T>
  Line& operator<<(const T& value) {
    m_text << value;
    return *this;
  }

 private:
  std::ostringstream m_text;
};

}  // namespace kurvana
