// stderr_capture.h: records what is written to std::cerr, and whether it was flushed, for tests.
#pragma once

#include <cstddef>
#include <iostream>
#include <streambuf>
#include <string>

namespace kurvana_test {

/// While alive, std::cerr writes into a fixed buffer instead of the terminal.
///
/// The buffer never allocates, so capturing does not disturb tests that count allocations.
/// std::cerr's unitbuf flag is cleared meanwhile, so a flush is recorded only when the code under
/// test asks for one (std::endl, std::flush): flushed() tells whether everything written so far
/// has been flushed.
class StderrCapture {
 public:
  StderrCapture() : m_oldBuf(std::cerr.rdbuf(&m_buf)), m_oldFlags(std::cerr.flags()) {
    std::cerr.unsetf(std::ios::unitbuf);
  }
  ~StderrCapture() {
    std::cerr.rdbuf(m_oldBuf);
    std::cerr.flags(m_oldFlags);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  /// Everything written so far.
  std::string text() const { return std::string(m_buf.m_text, m_buf.m_size); }
  /// True if nothing written so far waits for a flush.
  bool flushed() const { return m_buf.m_synced == m_buf.m_size; }
  /// Forget what was written.
  void clear() { m_buf.m_size = m_buf.m_synced = 0; }

 private:
  struct FixedBuf : std::streambuf {
    char m_text[16384];
    std::size_t m_size = 0;
    std::size_t m_synced = 0;

    int_type overflow(int_type c) override {
      if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
      }
      if (m_size == sizeof m_text) {
        return traits_type::eof();
      }
      m_text[m_size++] = traits_type::to_char_type(c);
      return c;
    }
    int sync() override {
      m_synced = m_size;
      return 0;
    }
  };

  FixedBuf m_buf;
  std::streambuf* m_oldBuf;
  std::ios::fmtflags m_oldFlags;
};

}  // namespace kurvana_test
