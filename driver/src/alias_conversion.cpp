// alias_conversion.cpp: aliases such as short[0] in command texts replaced by data file paths.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include <kurvana/message.h>

#include <kurvana/driver/gnuplot_driver.h>

namespace {

// The alias conversion. Replacing an alias and then searching again from the start of the text
// costs the length of the text for every alias: a long command of aliases would take hours. The
// search goes on from the replacement instead, which gives the same result: with the conditions
// that fresh_path() checks, every key before the replacement was judged and stays what it was (its
// digit field now runs into the path, whose first character is no digit, no part of the closing
// mark and no part of the key), and keys that start inside the path and end after it are looked
// at explicitly. A path that fails the conditions (possible only with other keywords, marks or
// data directories than the component's) hands the rest to the restarting search.

enum class AliasKind { NoClose, NotAlias, Alias };

// The first position at or after `from` where a scan finds something, for calls whose `from`
// never goes back: a position found stays the answer until `from` passes it, so every part of
// the text is scanned once.
class ForwardFinder {
 public:
  template <typename Scan>
  std::size_t next(std::size_t from, Scan scan) {
    if (!m_valid || from > m_found) {
      m_found = scan(from);
      m_valid = true;
    }
    return m_found;
  }

 private:
  std::size_t m_found = 0;
  bool m_valid = false;
};

// Digit fields of one text, judged by the rules of an alias.
class DigitFields {
 public:
  DigitFields(const std::string& text, const std::string& close, std::uint32_t count)
      : m_text(text), m_close(close), m_count(count) {}

  /// Judges the key whose digit field starts at `fieldBegin`; for an alias, sets `closeAt` and
  /// `number`. Successive calls must not go back in the text.
  AliasKind judge(std::size_t fieldBegin, std::size_t& closeAt, std::uint64_t& number) {
    const std::string& text = m_text;
    closeAt = m_closes.next(fieldBegin, [&](std::size_t from) { return text.find(m_close, from); });
    if (closeAt == std::string::npos) return AliasKind::NoClose;
    if (closeAt == fieldBegin) return AliasKind::NotAlias;
    const std::size_t nonDigit = m_nonDigits.next(fieldBegin, [&](std::size_t from) {
      while (from < text.size() && text[from] >= '0' && text[from] <= '9') ++from;
      return from;
    });
    if (nonDigit < closeAt) return AliasKind::NotAlias;
    const std::size_t significant = m_nonZeros.next(fieldBegin, [&](std::size_t from) {
      while (from < text.size() && text[from] == '0') ++from;
      return from;
    });
    number = 0;
    if (significant < closeAt) {
      // Eleven digits or more are beyond any 32-bit count.
      if (closeAt - significant > 10) return AliasKind::NotAlias;
      for (std::size_t i = significant; i < closeAt; ++i) {
        number = number * 10 + static_cast<std::uint64_t>(text[i] - '0');
      }
    }
    return number < m_count ? AliasKind::Alias : AliasKind::NotAlias;
  }

 private:
  const std::string& m_text;
  const std::string& m_close;
  const std::uint32_t m_count;
  ForwardFinder m_closes;
  ForwardFinder m_nonDigits;
  ForwardFinder m_nonZeros;
};

// The data file of alias `number`, or null after both messages.
const char* alias_path(Gnuplot& gnuplot, std::uint32_t offset, std::uint64_t number) {
  // offset + number may pass the 32-bit range: such a position has no entry either.
  const std::uint64_t position = std::uint64_t{offset} + number;
  const char* path = gnuplot.getDataFilename(position > std::numeric_limits<std::uint32_t>::max()
                                                 ? std::numeric_limits<std::uint32_t>::max()
                                                 : static_cast<std::uint32_t>(position));
  if (path == nullptr) kurvana::writeLine("Error in convert_alias_to_filename(): Invaled index");
  return path;
}

// True when the search may go on right at `path` once it replaced an alias (see above).
bool fresh_path(const char* path, std::size_t length, const std::string& key,
                const std::string& close) {
  if (length == 0 || key.empty()) return false;
  const char first = path[0];
  if (first >= '0' && first <= '9') return false;
  if (close.find(first) != std::string::npos || key.find(first) != std::string::npos) return false;
  return std::string(path, length).find(key) == std::string::npos;
}

// The conversion step by step as the command-conversion rules give it: after each replacement
// the text is searched again from its start.
int convert_restarting(Gnuplot& gnuplot, std::string& text, const std::string& key,
                       const std::string& close, std::uint32_t offset, std::uint32_t count) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(key, start);
    if (at == std::string::npos) return 0;
    const std::size_t fieldBegin = at + key.size();
    const std::size_t closeAt = text.find(close, fieldBegin);
    if (closeAt == std::string::npos) return 0;

    bool isNumber = closeAt > fieldBegin;
    std::uint64_t number = 0;
    for (std::size_t i = fieldBegin; isNumber && i < closeAt; ++i) {
      const char c = text[i];
      if (c < '0' || c > '9') {
        isNumber = false;
      } else if (number <= std::numeric_limits<std::uint32_t>::max()) {
        number =
            number * 10 + static_cast<std::uint64_t>(c - '0');  // once past 2^32 it stays there
      }
    }
    if (!isNumber || number >= count) {
      start = at + 1;
      continue;
    }
    const char* path = alias_path(gnuplot, offset, number);
    if (path == nullptr) return 1;
    text.replace(at, closeAt + 1 - at, path);
    start = 0;
  }
}

}  // namespace

int convert_alias_to_filename(Gnuplot& gnuplot, std::string& text, const std::string& name,
                              const std::string& open, const std::string& close,
                              std::uint32_t offset, std::uint32_t count) {
  const std::string key = name + open;
  const std::string closeMark = close;
  const std::string& source = text;  // read only; the result is built in `out`
  DigitFields fields(source, closeMark, count);
  std::string out;       // the converted text before source[rest]
  bool changed = false;  // out is in use
  std::size_t rest = 0;  // source[rest..] is not copied to out yet
  const auto finish = [&](int result) {
    if (changed) {
      out.append(source, rest, std::string::npos);
      text.swap(out);
    }
    return result;
  };

  std::size_t search = 0;
  for (;;) {
    const std::size_t at = source.find(key, search);
    if (at == std::string::npos) return finish(0);
    std::size_t closeAt = 0;
    std::uint64_t number = 0;
    const AliasKind kind = fields.judge(at + key.size(), closeAt, number);
    if (kind == AliasKind::NoClose) return finish(0);
    if (kind == AliasKind::NotAlias) {
      search = at + 1;
      continue;
    }
    const char* path = alias_path(gnuplot, offset, number);
    if (path == nullptr) return finish(1);
    if (!changed) {
      out.reserve(source.size() + source.size() / 2);
      changed = true;
    }
    out.append(source, rest, at - rest);
    std::size_t pathAt = out.size();  // where the alias stood in the converted text
    rest = closeAt + 1;

    // Insert the path; then a key may start inside it and end in source[rest..].
    for (;;) {
      const std::size_t length = std::strlen(path);
      if (!fresh_path(path, length, key, closeMark)) {
        out.append(path, length);
        out.append(source, rest, std::string::npos);
        text.swap(out);
        return convert_restarting(gnuplot, text, key, closeMark, offset, count);
      }
      out.append(path, length);
      const char* next = nullptr;
      const std::size_t firstJ = length + 1 > key.size() ? length + 1 - key.size() : 0;
      for (std::size_t j = firstJ; j < length && next == nullptr; ++j) {
        const std::size_t inPath = length - j;  // characters of the key inside the path
        const std::size_t inRest = key.size() - inPath;
        if (out.compare(pathAt + j, inPath, key, 0, inPath) != 0) continue;
        if (source.compare(rest, inRest, key, inPath, inRest) != 0) continue;
        const AliasKind straddling = fields.judge(rest + inRest, closeAt, number);
        if (straddling == AliasKind::NoClose) return finish(0);
        if (straddling == AliasKind::NotAlias) continue;
        next = alias_path(gnuplot, offset, number);
        if (next == nullptr) return finish(1);
        out.resize(pathAt + j);
        pathAt += j;
        rest = closeAt + 1;
      }
      if (next == nullptr) break;
      path = next;
    }
    search = rest;
  }
}
