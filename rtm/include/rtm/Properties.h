// A tree of dotted keys with text values: component profiles, configuration files, port options.
#pragma once

#include <climits>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace RTC {

/// Property tree. Each node has a name, a value, a default value and ordered children; the
/// key "a.b.c" names the node c below b below a. Children keep their insertion order.
class Properties {
 public:
  /// An empty root node.
  Properties();
  /// A root filled from a table of key/value pairs, key first, ended by an empty key
  /// (or after `num` entries, whichever comes first). Each pair becomes a property (a
  /// value, not a default). `num` counts the table's strings, so a pair counts two; a key
  /// whose value lies beyond the limit, or a null entry, ends the table too.
  explicit Properties(const char* const defaults[], long num = LONG_MAX);
  Properties(const Properties& other);
  Properties& operator=(const Properties& other);
  Properties(Properties&&) noexcept;
  Properties& operator=(Properties&&) noexcept;
  ~Properties();

  /// This node's own name (the last part of its key), value and default value.
  const std::string& getName() const;
  const std::string& getValue() const;
  const std::string& getDefaultValue() const;

  /// Value at `key`; the node's default value when it has no value; "" when there is no node.
  const std::string& getProperty(const std::string& key) const;
  /// Value at `key`, or `def` when the node is missing or its value and default are empty.
  /// The result may be `def` itself: do not keep it beyond a temporary `def`.
  const std::string& getProperty(const std::string& key, const std::string& def) const;
  /// Default value at `key` ("" when none).
  const std::string& getDefault(const std::string& key) const;

  /// Set the value at `key` (creating the node); returns the previous value.
  std::string setProperty(const std::string& key, const std::string& value);
  /// Set the default value at `key` (creating the node); returns the previous default.
  std::string setDefault(const std::string& key, const std::string& value);

  /// The value at `key`, creating the node (with an empty value) when missing.
  std::string& operator[](const std::string& key);
  /// The node at `key`, created when missing. The reference stays valid until the node
  /// or one of its ancestors is removed.
  Properties& getNode(const std::string& key);
  /// The node at `key`, or null when missing. Never creates.
  Properties* findNode(const std::string& key) const;
  /// True when a node exists at `key`.
  bool hasKey(const std::string& key) const;
  /// Remove the node at `key` with everything below it; null when missing.
  std::unique_ptr<Properties> removeNode(const std::string& key);

  /// Full dotted keys of every node below this one that has a value or a default value,
  /// or no children (an empty leaf is a key with an empty value), depth first, in
  /// insertion order. Parts of a key are separated by '.'; empty parts are ignored.
  std::vector<std::string> propertyNames() const;
  /// The direct children, in insertion order.
  std::vector<const Properties*> getLeaf() const;
  /// Number of keys propertyNames() lists.
  std::size_t size() const;
  /// True when the node has no children.
  bool empty() const;

  /// Copy every key of `other` into this tree (values overwrite, defaults too). Only the
  /// nodes below `other` are copied, not its own name and value.
  Properties& operator<<(const Properties& other);

  /// Read `key: value` / `key = value` lines; the first ':' or '=' separates. `#` starts a
  /// comment line, blank lines are skipped, a trailing backslash continues the line on the
  /// next one (whose leading white space is dropped; an even number of trailing backslashes
  /// is text), white space around key and value is dropped, other backslashes are kept as
  /// they are. A later line overwrites an earlier one of the same key. A malformed line (no
  /// separator, or an empty key) is reported as one stderr line
  /// "SOURCE:LINE: line skipped: REASON: TEXT" and skipped. A line (continued lines joined)
  /// of more than 1 MiB is skipped with "SOURCE:LINE: line skipped: longer than 1048576
  /// bytes", and reading stops after 16 MiB ("SOURCE:LINE: reading stopped: ..."), so that
  /// input without line ends cannot fill the memory; the keys read before stay.
  /// @return number of malformed lines (0 when everything was taken; a stop counts as one)
  int load(std::istream& in, const std::string& source = "<stream>");
  /// load() from a file. @return false (with one stderr line) when it cannot be opened or
  /// read, or is larger than 16 MiB; malformed lines are reported but still give true.
  bool loadFile(const std::string& path);

  /// Write every key as "key: value" lines.
  void store(std::ostream& out) const;

 private:
  struct Impl;
  Properties(const std::string& name, Properties* parent);
  /// load(); `stopped` tells whether reading stopped at the size limit.
  int loadLines(std::istream& in, const std::string& source, bool& stopped);
  Properties* findChild(const std::string& name) const;
  Properties& child(const std::string& name);
  void collectNames(const std::string& prefix, std::vector<std::string>& out) const;

  std::string m_name;
  std::string m_value;
  std::string m_default;
  Properties* m_parent = nullptr;
  std::vector<std::unique_ptr<Properties>> m_children;
};

/// Split `text` at `sep`, trimming white space around each item; empty items are dropped.
std::vector<std::string> splitList(const std::string& text, char sep = ',');
/// `text` without leading and trailing white space.
std::string trim(const std::string& text);

}  // namespace RTC
