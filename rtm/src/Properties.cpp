// The property tree and its configuration-file reader.
#include <rtm/Properties.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>
#include <string_view>
#include <utility>

#include <kurvana/ascii.h>
#include <kurvana/message.h>

namespace RTC {

namespace {

const std::string kEmpty;
constexpr std::size_t kMaxKeyParts = 1000;
// What load() keeps of a line and reads in all: a file without line ends (/dev/zero, a binary
// named by mistake) must not fill the memory. Far above what a configuration needs.
constexpr std::size_t kMaxLineLength = std::size_t(1) << 20;
constexpr std::size_t kMaxInputSize = std::size_t(16) << 20;

// The non-empty parts of a dotted key: "a..b." names the same node as "a.b".
std::vector<std::string> splitKey(const std::string& key) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (start <= key.size()) {
    std::string::size_type dot = key.find('.', start);
    if (dot == std::string::npos) dot = key.size();
    if (dot > start) parts.push_back(key.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

std::string_view rtrim(std::string_view text) {
  return kurvana::trimAsciiRight(text, kurvana::kAsciiWhitespace);
}

// Reads one physical line into `line`, without its line end; false at the end of the input.
// Keeps at most kMaxLineLength bytes of it (`tooLong` tells that more were skipped) and stops
// (`stopped`) once `total` would pass kMaxInputSize.
bool readLine(std::istream& in, std::string& line, std::size_t& total, bool& tooLong,
              bool& stopped) {
  line.clear();
  tooLong = false;
  bool any = false;
  for (char c; in.get(c);) {
    if (++total > kMaxInputSize) {
      stopped = true;
      return false;
    }
    any = true;
    if (c == '\n') return true;
    if (line.size() < kMaxLineLength) {
      line += c;
    } else {
      tooLong = true;
    }
  }
  return any;
}

// A line continues on the next one when it ends in an odd number of backslashes: an even
// number is a text that ends in escaped backslashes, which stays as it is.
bool continues(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[text.size() - 1 - n] == '\\') ++n;
  return n % 2 == 1;
}

}  // namespace

Properties::Properties() = default;

Properties::Properties(const std::string& name, Properties* parent)
    : m_name(name), m_parent(parent) {}

Properties::Properties(const char* const defaults[], long num) {
  if (defaults == nullptr) return;
  // `num` counts the table's strings; a key without its value at the limit is dropped.
  for (long i = 0; i + 1 < num; i += 2) {
    const char* key = defaults[i];
    if (key == nullptr || key[0] == '\0') break;  // the end mark: nothing after it is read
    const char* value = defaults[i + 1];
    if (value == nullptr) break;
    setProperty(key, value);
  }
}

Properties::Properties(const Properties& other)
    : m_name(other.m_name), m_value(other.m_value), m_default(other.m_default) {
  m_children.reserve(other.m_children.size());
  for (const auto& c : other.m_children) {
    m_children.push_back(std::unique_ptr<Properties>(new Properties(*c)));
    m_children.back()->m_parent = this;
  }
}

Properties& Properties::operator=(const Properties& other) {
  if (this == &other) return *this;
  // Through a copy: `other` may be a node of this very tree.
  Properties copy(other);
  *this = std::move(copy);
  return *this;
}

Properties::Properties(Properties&& other) noexcept
    : m_value(std::move(other.m_value)),
      m_default(std::move(other.m_default)),
      m_children(std::move(other.m_children)) {
  // A node inside a tree keeps its name, or its parent could no longer find it by key.
  if (other.m_parent != nullptr) {
    m_name = other.m_name;
  } else {
    m_name = std::move(other.m_name);
  }
  for (auto& c : m_children) c->m_parent = this;
  other.m_children.clear();
}

Properties& Properties::operator=(Properties&& other) noexcept {
  if (this == &other) return *this;
  for (const Properties* p = m_parent; p != nullptr; p = p->m_parent) {
    if (p == &other) {
      // Moving a tree into one of its own nodes: take a copy, the tree cannot own itself.
      Properties copy(other);
      return *this = std::move(copy);
    }
  }
  // A node inside a tree keeps its name, or its parent could no longer find it by key.
  if (m_parent == nullptr) {
    if (other.m_parent != nullptr) {
      m_name = other.m_name;
    } else {
      m_name = std::move(other.m_name);
    }
  }
  m_value = std::move(other.m_value);
  m_default = std::move(other.m_default);
  // Take the children before dropping ours: `other` may live below this node.
  std::vector<std::unique_ptr<Properties>> children(std::move(other.m_children));
  other.m_children.clear();
  m_children.swap(children);
  for (auto& c : m_children) c->m_parent = this;
  return *this;
}

Properties::~Properties() = default;

const std::string& Properties::getName() const {
  return m_name;
}
const std::string& Properties::getValue() const {
  return m_value;
}
const std::string& Properties::getDefaultValue() const {
  return m_default;
}

const std::string& Properties::getProperty(const std::string& key) const {
  const Properties* node = findNode(key);
  if (node == nullptr) return kEmpty;
  return node->m_value.empty() ? node->m_default : node->m_value;
}

const std::string& Properties::getProperty(const std::string& key, const std::string& def) const {
  const std::string& value = getProperty(key);
  return value.empty() ? def : value;
}

const std::string& Properties::getDefault(const std::string& key) const {
  const Properties* node = findNode(key);
  return node == nullptr ? kEmpty : node->m_default;
}

std::string Properties::setProperty(const std::string& key, const std::string& value) {
  Properties& node = getNode(key);
  std::string old = std::move(node.m_value);
  node.m_value = value;
  return old;
}

std::string Properties::setDefault(const std::string& key, const std::string& value) {
  Properties& node = getNode(key);
  std::string old = std::move(node.m_default);
  node.m_default = value;
  return old;
}

std::string& Properties::operator[](const std::string& key) {
  return getNode(key).m_value;
}

Properties& Properties::getNode(const std::string& key) {
  Properties* node = this;
  for (const std::string& part : splitKey(key)) node = &node->child(part);
  return *node;
}

Properties* Properties::findNode(const std::string& key) const {
  const Properties* node = this;
  for (const std::string& part : splitKey(key)) {
    node = node->findChild(part);
    if (node == nullptr) return nullptr;
  }
  return const_cast<Properties*>(node);
}

bool Properties::hasKey(const std::string& key) const {
  return findNode(key) != nullptr;
}

std::unique_ptr<Properties> Properties::removeNode(const std::string& key) {
  std::vector<std::string> parts = splitKey(key);
  if (parts.empty()) return nullptr;
  std::string last = parts.back();
  parts.pop_back();
  Properties* parent = this;
  for (const std::string& part : parts) {
    parent = parent->findChild(part);
    if (parent == nullptr) return nullptr;
  }
  auto& siblings = parent->m_children;
  for (auto it = siblings.begin(); it != siblings.end(); ++it) {
    if ((*it)->m_name == last) {
      std::unique_ptr<Properties> node = std::move(*it);
      siblings.erase(it);
      node->m_parent = nullptr;
      return node;
    }
  }
  return nullptr;
}

std::vector<std::string> Properties::propertyNames() const {
  std::vector<std::string> names;
  collectNames("", names);
  return names;
}

std::vector<const Properties*> Properties::getLeaf() const {
  std::vector<const Properties*> out;
  out.reserve(m_children.size());
  for (const auto& c : m_children) out.push_back(c.get());
  return out;
}

std::size_t Properties::size() const {
  return propertyNames().size();
}

bool Properties::empty() const {
  return m_children.empty();
}

Properties& Properties::operator<<(const Properties& other) {
  // Merging a node of this tree into it could add to a child list while it is read.
  for (const Properties* p = &other; p != nullptr; p = p->m_parent) {
    if (p == this) {
      Properties copy(other);
      return *this << copy;
    }
  }
  for (const auto& oc : other.m_children) {
    Properties& c = child(oc->m_name);
    // A node without children is a key even when empty: its empty value overwrites.
    if (!oc->m_value.empty() || oc->m_children.empty()) c.m_value = oc->m_value;
    if (!oc->m_default.empty()) c.m_default = oc->m_default;
    c << *oc;
  }
  return *this;
}

int Properties::load(std::istream& in, const std::string& source) {
  bool stopped = false;
  return loadLines(in, source, stopped);
}

int Properties::loadLines(std::istream& in, const std::string& source, bool& stopped) {
  int malformed = 0;
  auto take = [&](const std::string& text, long line_no) {
    auto skip = [&](const char* why) {
      kurvana::Line() << source << ':' << line_no << ": line skipped: " << why << ": "
                      << trim(text);
      ++malformed;
    };
    std::string::size_type sep = text.find_first_of(":=");
    if (sep == std::string::npos) return skip("no ':' or '=' separator");
    std::string key = trim(text.substr(0, sep));
    const std::size_t parts = splitKey(key).size();
    if (parts == 0) return skip("empty key");
    // The tree is copied, listed and destroyed recursively, one level per part: a key of a
    // million parts would overflow the stack.
    if (parts > kMaxKeyParts) return skip("key of more than 1000 parts");
    setProperty(key, trim(text.substr(sep + 1)));
  };

  std::string line;
  std::string logical;  // the line being joined from continued physical lines
  long line_no = 0;
  long first_line = 0;
  bool continued = false;
  bool tooLong = false;
  bool skipping = false;  // in the continued lines of a line skipped for its length
  std::size_t total = 0;
  stopped = false;
  while (readLine(in, line, total, tooLong, stopped)) {
    ++line_no;
    if (skipping) {
      skipping = !tooLong && continues(rtrim(line));
      continue;
    }
    if (tooLong || logical.size() + line.size() > kMaxLineLength) {
      // Without its text: it may be anything, NUL bytes included.
      kurvana::Line() << source << ':' << (continued ? first_line : line_no)
                      << ": line skipped: longer than " << kMaxLineLength << " bytes";
      ++malformed;
      logical.clear();
      // The lines that continue it go with it (the end of a cut line is not known).
      skipping = !tooLong && continues(rtrim(line));
      continued = false;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string piece;
    if (continued) {
      piece = kurvana::trimAsciiLeft(line, kurvana::kAsciiWhitespace);
    } else {
      const std::string_view t = kurvana::trimAscii(line, kurvana::kAsciiWhitespace);
      if (t.empty() || t[0] == '#') continue;
      piece = line;
      first_line = line_no;
    }
    const std::string_view end_trimmed = rtrim(piece);
    if (continues(end_trimmed)) {
      logical += end_trimmed.substr(0, end_trimmed.size() - 1);
      continued = true;
      continue;
    }
    logical += piece;
    continued = false;
    take(logical, first_line);
    logical.clear();
  }
  if (stopped) {
    kurvana::Line() << source << ':' << line_no + 1 << ": reading stopped: more than "
                    << kMaxInputSize << " bytes, too many for a configuration";
    return malformed + 1;
  }
  if (continued && !trim(logical).empty()) take(logical, first_line);
  return malformed;
}

bool Properties::loadFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    kurvana::Line() << "Cannot open configuration file " << path << ": " << std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    kurvana::Line() << "Cannot open configuration file " << path << ": " << std::strerror(EISDIR);
    return false;
  }
  std::ifstream in(path);
  if (!in) {
    kurvana::Line() << "Cannot open configuration file " << path << ": " << std::strerror(errno);
    return false;
  }
  bool stopped = false;
  loadLines(in, path, stopped);
  if (stopped) return false;  // said, with the file and line
  if (in.bad()) {
    kurvana::Line() << "Cannot read configuration file " << path;
    return false;
  }
  return true;
}

void Properties::store(std::ostream& out) const {
  for (const std::string& name : propertyNames()) out << name << ": " << getProperty(name) << '\n';
}

Properties* Properties::findChild(const std::string& name) const {
  for (const auto& c : m_children) {
    if (c->m_name == name) return c.get();
  }
  return nullptr;
}

Properties& Properties::child(const std::string& name) {
  if (Properties* c = findChild(name)) return *c;
  m_children.push_back(std::unique_ptr<Properties>(new Properties(name, this)));
  return *m_children.back();
}

void Properties::collectNames(const std::string& prefix, std::vector<std::string>& out) const {
  for (const auto& c : m_children) {
    std::string full = prefix.empty() ? c->m_name : prefix + "." + c->m_name;
    if (!c->m_value.empty() || !c->m_default.empty() || c->m_children.empty()) out.push_back(full);
    c->collectNames(full, out);
  }
}

std::vector<std::string> splitList(const std::string& text, char sep) {
  std::vector<std::string> items;
  std::string::size_type start = 0;
  while (start <= text.size()) {
    std::string::size_type end = text.find(sep, start);
    if (end == std::string::npos) end = text.size();
    std::string item = trim(text.substr(start, end - start));
    if (!item.empty()) items.push_back(std::move(item));
    start = end + 1;
  }
  return items;
}

std::string trim(const std::string& text) {
  return std::string(kurvana::trimAscii(text, kurvana::kAsciiWhitespace));
}

}  // namespace RTC
