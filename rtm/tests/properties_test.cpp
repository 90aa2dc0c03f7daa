// Tests of RTC::Properties: the key tree, the string-table constructor and the file reader.
#include <rtm/Properties.h>
#include <rtm/Profile.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <kurvana/test/stderr_capture.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using RTC::Properties;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Every key with its value, in listing order.
Pairs dump(const Properties& p) {
  // The result is ordered, so comparisons against it check the listing order as well as the
  // contents. Values come through getProperty, so a node with only a default shows that default.
  Pairs out;
  for (const std::string& k : p.propertyNames()) out.emplace_back(k, p.getProperty(k));
  return out;
}

// Load `text` and collect what reached stderr.
struct Loaded {
  // malformed is the number load returns, kept beside the printed text so that the two can be
  // compared.
  Properties props;
  int malformed = 0;
  std::string err;
};

// source is the name that load prints before the line number in its messages.
Loaded loadText(const std::string& text, const std::string& source = "test.conf") {
  Loaded l;
  std::istringstream in(text);
  kurvana::test::StderrCapture err;
  l.malformed = l.props.load(in, source);
  l.err = err.text();
  return l;
}

TEST(PropertiesTable, EachPairBeforeTheEmptyKeyBecomesAProperty) {
  const char* const table[] = {"type_name", "Kurvana",      "conf.default.gpSeparatePos",
                               "1",         "max_instance", "10",
                               "",          "ignored",      "after",
                               "end"};
  // With so large a limit only the empty key can end the table, so the pairs after it must not be
  // read.
  Properties p(table, LONG_MAX);
  EXPECT_EQ(dump(p), (Pairs{{"type_name", "Kurvana"},
                            {"conf.default.gpSeparatePos", "1"},
                            {"max_instance", "10"}}));
  EXPECT_EQ(p.getNode("type_name").getValue(), "Kurvana");  // a value, not only a default
}

TEST(PropertiesTable, LimitCountsStringsAndDropsAKeyWithoutItsValue) {
  const char* const table[] = {"a", "1", "b", "2", "c", "3", ""};
  struct Case {
    long num;
    Pairs expected;
  };
  // The limit counts strings, not pairs. With 3 the reader sees a, 1 and b, and drops b because
  // its value lies beyond the limit; 7 takes in the closing empty key as well.
  const Case cases[] = {
      {0, {}},
      {1, {}},  // key without its value
      {2, {{"a", "1"}}},
      {3, {{"a", "1"}}},
      {4, {{"a", "1"}, {"b", "2"}}},
      {7, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dump(Properties(table, c.num)), c.expected) << "num = " << c.num;
  }
  // A null key ends a table just as an empty one does, here without a limit being given.
  const char* const unterminated_null[] = {"a", "1", nullptr};
  EXPECT_EQ(dump(Properties(unterminated_null)), (Pairs{{"a", "1"}}));
  EXPECT_TRUE(Properties(nullptr).empty());
}

TEST(PropertiesTree, IndexCreatesTheNodeThatGetNodeReturns) {
  Properties p;
  EXPECT_FALSE(p.hasKey("port.dataport.Command.tcp_any"));
  // Indexing creates the whole path, unlike hasKey above, and returns a reference into the tree.
  std::string& v = p["port.dataport.Command.tcp_any"];
  EXPECT_TRUE(v.empty());
  ASSERT_TRUE(p.hasKey("port.dataport.Command.tcp_any"));
  Properties& node = p.getNode("port.dataport.Command.tcp_any");
  EXPECT_EQ(node.getName(), "tcp_any");
  EXPECT_EQ(&node, p.findNode("port.dataport.Command.tcp_any"));
  // Resolving a path in one go or step by step must reach the same node, not an equal copy.
  EXPECT_EQ(&p.getNode("port.dataport"), &p.getNode("port").getNode("dataport"));
  v = "x";  // the reference is the node's value
  EXPECT_EQ(node.getValue(), "x");
  // Empty parts of a path are skipped, so doubled or trailing dots do not make nameless nodes; an
  // empty path is the node itself.
  EXPECT_EQ(&p.getNode("a..b."), &p.getNode("a.b"));
  EXPECT_EQ(&p.getNode(""), &p);
}

TEST(PropertiesTree, FindNodeAndGetPropertyNeverCreate) {
  Properties p;
  p.setProperty("a.b", "1");
  EXPECT_EQ(p.findNode("a.c"), nullptr);
  EXPECT_EQ(p.getProperty("a.c.d"), "");
  EXPECT_EQ(p.getProperty("x", "def"), "def");
  // A node created by one of the lookups above would be listed here as an empty leaf.
  EXPECT_EQ(dump(p), (Pairs{{"a.b", "1"}}));
}

TEST(PropertiesTree, GetPropertyFallsBackToDefaultThenToTheGivenText) {
  Properties p;
  p.setProperty("value", "v");
  p.setDefault("onlydefault", "d");
  p.setProperty("both", "v");
  p.setDefault("both", "d");
  // The indexing alone creates the key, with neither a value nor a default.
  p["empty"];
  struct Case {
    const char* key;
    const char* plain;
    const char* with_def;
  };
  // When a fallback is given, an existing key with an empty value is treated like a missing one:
  // both yield X. A default of the node's own comes before the fallback.
  const Case cases[] = {
      {"value", "v", "v"}, {"onlydefault", "d", "d"}, {"both", "v", "v"},
      {"empty", "", "X"},  {"missing", "", "X"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(p.getProperty(c.key), c.plain) << c.key;
    EXPECT_EQ(p.getProperty(c.key, "X"), c.with_def) << c.key;
  }
  EXPECT_EQ(p.getDefault("both"), "d");
  // The setters return the text they replace, and value and default are kept apart: changing one
  // leaves the other as it was.
  EXPECT_EQ(p.setProperty("both", "w"), "v");
  EXPECT_EQ(p.setDefault("both", "e"), "d");
}

TEST(PropertiesTree, NamesAreDepthFirstInInsertionOrderAndIncludeEmptyLeaves) {
  Properties p;
  p.setProperty("z", "1");
  p.setProperty("a.y", "2");
  p["a.x"];  // an empty leaf is a key with an empty value
  p.setProperty("a", "3");
  p.setProperty("b.c.d", "4");  // b and b.c are inner nodes without values
  // A node is listed before its children and keeps the place it got when first created. So a comes
  // right after z, ahead of a.y, although its own value was set last; b and b.c are left out
  // because they are inner nodes without a value.
  EXPECT_EQ(p.propertyNames(), (std::vector<std::string>{"z", "a", "a.y", "a.x", "b.c.d"}));
  EXPECT_EQ(p.size(), 5u);
  // Names are relative to the node that is asked, so the leading part is gone.
  EXPECT_EQ(p.getNode("a").propertyNames(), (std::vector<std::string>{"y", "x"}));
  std::vector<std::string> leaves;
  // getLeaf returns the direct children, including b, which has children but no value.
  for (const Properties* c : p.getLeaf()) leaves.push_back(c->getName());
  EXPECT_EQ(leaves, (std::vector<std::string>{"z", "a", "b"}));
}

TEST(PropertiesTree, CopiesAreDeepAndIndependent) {
  Properties p;
  p.setProperty("a.b", "1");
  p.setDefault("a.c", "d");
  Properties copy(p);
  copy.setProperty("a.b", "2");
  // Adding below an inner node would show up in p if the copy shared its children.
  copy.getNode("a").setProperty("new", "n");
  EXPECT_EQ(dump(p), (Pairs{{"a.b", "1"}, {"a.c", "d"}}));
  EXPECT_EQ(dump(copy), (Pairs{{"a.b", "2"}, {"a.c", "d"}, {"a.new", "n"}}));

  Properties assigned;
  assigned.setProperty("old", "o");
  // Assignment replaces the contents instead of merging them: the key old must disappear.
  assigned = p;
  EXPECT_EQ(dump(assigned), dump(p));

  // Assigning a node of the same tree, and the tree to one of its own nodes.
  p = p.getNode("a");
  // The source lived inside the tree being replaced, so its contents had to outlast the old
  // children of p. The keys a.b and a.c become b and c.
  EXPECT_EQ(dump(p), (Pairs{{"b", "1"}, {"c", "d"}}));
  Properties tree;
  tree.setProperty("x.y", "1");
  // Here the source contains its own target. The node receives the tree as it was before the
  // assignment, so x.y becomes x.x.y and the copy does not go on nesting.
  tree.getNode("x") = tree;
  EXPECT_EQ(dump(tree), (Pairs{{"x.x.y", "1"}}));
  EXPECT_EQ(&tree.getNode("x"), tree.findNode("x"));  // the node kept its name
}

TEST(PropertiesTree, MovesKeepTheTreeReachable) {
  Properties p;
  p.setProperty("a.b.c", "1");
  Properties moved(std::move(p));
  EXPECT_EQ(dump(moved), (Pairs{{"a.b.c", "1"}}));
  moved.getNode("a.b").setProperty("d", "2");  // children point at their new parent
  // The lookup starts at the root, so the key added through the inner node must have landed in the
  // moved tree.
  EXPECT_EQ(moved.getProperty("a.b.d"), "2");

  Properties target;
  target.setProperty("gone", "g");
  // Move assignment discards what the target held, so gone is not in the next listing.
  target = std::move(moved);
  EXPECT_EQ(dump(target), (Pairs{{"a.b.c", "1"}, {"a.b.d", "2"}}));
  target.getNode("a") = std::move(target);  // a tree moved into its own node is copied
  // The tree held a.b.c when it was assigned to its own node a, hence the second a in the path.
  EXPECT_EQ(target.getProperty("a.a.b.c"), "1");
}

TEST(PropertiesTree, RemoveNodeTakesTheSubtree) {
  Properties p;
  p.setProperty("a.b", "1");
  p.setProperty("a.c", "2");
  p.setProperty("d", "3");
  // The caller receives ownership of the detached subtree, whose keys are now relative to it: a.b
  // is listed as b.
  std::unique_ptr<Properties> a = p.removeNode("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(dump(*a), (Pairs{{"b", "1"}, {"c", "2"}}));
  EXPECT_EQ(dump(p), (Pairs{{"d", "3"}}));
  // Nothing to remove gives a null pointer: a node already taken, a missing child of an existing
  // node, or the empty path, which means the tree itself.
  EXPECT_FALSE(p.removeNode("a"));
  EXPECT_FALSE(p.removeNode("d.x"));
  EXPECT_FALSE(p.removeNode(""));
}

TEST(PropertiesTree, MergeCopiesKeysBelowTheOtherNode) {
  Properties base;
  base.setProperty("keep", "k");
  base.setProperty("over", "old");
  base.setProperty("cleared", "old");
  Properties other;
  other.setProperty("over", "new");
  other["cleared"];  // an empty leaf overwrites
  other.setProperty("deep.x", "1");
  other.setDefault("deep.y", "dy");
  // Keys found only in base stay. Overwritten keys keep their position and new ones are added
  // after them, which the ordered comparison below depends on.
  base << other;
  EXPECT_EQ(
      dump(base),
      (Pairs{{"keep", "k"}, {"over", "new"}, {"cleared", ""}, {"deep.x", "1"}, {"deep.y", "dy"}}));
  // A node of the same tree merged into its root.
  base << base.getNode("deep");
  // The source is a child of the target, so merging adds nodes to the tree that is being read. Its
  // keys arrive without the deep prefix, and a default is carried over too.
  EXPECT_EQ(base.getProperty("x"), "1");
  EXPECT_EQ(base.getProperty("y"), "dy");
}

TEST(PropertiesLoad, LinesBecomeKeysAndValues) {
  struct Case {
    const char* text;
    Pairs expected;
  };
  // In a continued line, blanks before the backslash stay while the next line's leading blanks go:
  // "one " + "two " + "three" gives "one two three", but "one" directly before a backslash gives
  // "onetwo". Two backslashes at the end do not continue the line, and both remain in the value. A
  // comment sign counts only at the start of a line that is not a continuation.
  const Case cases[] = {
      {"a: 1", {{"a", "1"}}},
      {"a = 1", {{"a", "1"}}},
      {"a:1", {{"a", "1"}}},
      {"a:b=c", {{"a", "b=c"}}},  // the first separator wins, whichever it is
      {"a=b:c", {{"a", "b:c"}}},
      {"  key.sub  :  two words  ", {{"key.sub", "two words"}}},
      {"\tk\t=\tv\t", {{"k", "v"}}},
      {"a:", {{"a", ""}}},
      {"a: 1\na: 2", {{"a", "2"}}},  // a later line wins
      {"# a: 1\n   # b: 2\n\n   \n", {}},
      {"a: x # not a comment", {{"a", "x # not a comment"}}},
      {"a: 1\r\nb: 2\r\n", {{"a", "1"}, {"b", "2"}}},
      {"cmd: plot\\_'double[0]'\\_with\\_lines", {{"cmd", "plot\\_'double[0]'\\_with\\_lines"}}},
      {"a: one \\\n    two \\\n three", {{"a", "one two three"}}},
      {"a: one\\  \n two", {{"a", "onetwo"}}},  // blanks after the backslash are dropped
      {"a\\\n.b: 1", {{"a.b", "1"}}},
      {"a: ends in an escaped \\\\\nb: 2", {{"a", "ends in an escaped \\\\"}, {"b", "2"}}},
      {"a: 1 \\\n# part of the value", {{"a", "1 # part of the value"}}},
      {"a: 1\\\n\nb: 2", {{"a", "1"}, {"b", "2"}}},  // a blank line ends the continuation
      {"a: last \\", {{"a", "last"}}},
  };
  for (const Case& c : cases) {
    Loaded l = loadText(c.text);
    EXPECT_EQ(dump(l.props), c.expected) << c.text;
    // Valid input must be silent as well as correct; a comment or blank line does not count as
    // malformed.
    EXPECT_EQ(l.malformed, 0) << c.text;
    EXPECT_EQ(l.err, "") << c.text;
  }
}

TEST(PropertiesLoad, MalformedLinesAreReportedWithFileAndLineAndSkipped) {
  struct Case {
    const char* text;
    Pairs expected;
    const char* err;
  };
  const Case cases[] = {
      {"a: 1\nno separator here\nb: 2",
       {{"a", "1"}, {"b", "2"}},
       "rtc.conf:2: line skipped: no ':' or '=' separator: no separator here\n"},
      {": v", {}, "rtc.conf:1: line skipped: empty key: : v\n"},
      {"  = v", {}, "rtc.conf:1: line skipped: empty key: = v\n"},
      {"...: v", {}, "rtc.conf:1: line skipped: empty key: ...: v\n"},
      // A continued line is reported at its first line; the count goes on correctly.
      {"a: 1\\\n 2\nbroken \\\n line\nc: 3",
       {{"a", "12"}, {"c", "3"}},
       "rtc.conf:3: line skipped: no ':' or '=' separator: broken line\n"},
      {"x\ny\n",
       {},
       "rtc.conf:1: line skipped: no ':' or '=' separator: x\n"
       "rtc.conf:2: line skipped: no ':' or '=' separator: y\n"},
  };
  for (const Case& c : cases) {
    Loaded l = loadText(c.text, "rtc.conf");
    EXPECT_EQ(dump(l.props), c.expected) << c.text;
    EXPECT_EQ(l.err, c.err) << c.text;
    // There is one message for each line skipped, so counting line ends gives the number load must
    // return.
    int lines = 0;
    for (char ch : l.err) lines += ch == '\n';
    EXPECT_EQ(l.malformed, lines) << c.text;
  }
}

// Input without line ends (/dev/zero, a binary named by mistake) must not fill the memory: an
// overlong line is skipped, the lines it continues with it, and reading stops after 16 MiB.
TEST(PropertiesLoad, OverlongLinesAreSkippedAndReadingStopsAtTheSizeLimit) {
  const std::size_t mib = std::size_t(1) << 20;
  const std::string tooLong = "rtc.conf:2: line skipped: longer than 1048576 bytes\n";
  struct Case {
    std::string text;
    Pairs expected;
    std::string err;
  };
  // Lengths sit close to the limits. "b: " plus 1048576 bytes is 3 over, and so are the two
  // halves, though only once they are joined; their third part must go with them. "k: " plus
  // 1048573 bytes is exactly 1 MiB and is accepted. In the last case 5 + 16777216 bytes pass the
  // total limit: reading stops with a single message, and the key read before it is kept.
  const Case cases[] = {
      {"a: 1\nb: " + std::string(mib, 'x') + "\nc: 3\n", {{"a", "1"}, {"c", "3"}}, tooLong},
      {"a: 1\nb: " + std::string(mib / 2, 'x') + "\\\n" + std::string(mib / 2, 'y') +
           "\\\n and more\nc: 3\n",
       {{"a", "1"}, {"c", "3"}},
       tooLong},
      {"k: " + std::string(mib - 3, 'v'), {{"k", std::string(mib - 3, 'v')}}, ""},
      {"a: 1\n" + std::string(16 * mib, 'z'),
       {{"a", "1"}},
       "rtc.conf:2: reading stopped: more than 16777216 bytes, too many for a configuration\n"},
  };
  for (const Case& c : cases) {
    // Only the first 20 characters are traced, as the texts run to megabytes.
    SCOPED_TRACE(c.text.substr(0, 20));
    Loaded l = loadText(c.text, "rtc.conf");
    EXPECT_EQ(dump(l.props), c.expected);
    EXPECT_EQ(l.err, c.err);
    EXPECT_EQ(l.malformed, c.err.empty() ? 0 : 1);
  }
}

TEST(PropertiesLoad, StoreThenLoadGivesTheSameTree) {
  Properties p;
  p.setProperty("conf.default.gpPeriodicExecCommand", "plot\\_'double[0]'");
  p.setProperty("conf.default.gpSeparatePos", "1,2");
  // The value contains both separators, so it survives only because the first separator after the
  // key decides the split.
  p.setProperty("a", "x = y: z");
  p["empty"];
  std::ostringstream out;
  p.store(out);
  Loaded l = loadText(out.str());
  // The stored text itself is not compared, only the tree read back from it, including the order
  // and the empty leaf.
  EXPECT_EQ(dump(l.props), dump(p));
  EXPECT_EQ(l.err, "");
}

class PropertiesFile : public testing::Test {
 protected:
  void SetUp() override {
    // mkstemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/rtm_properties_XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    // Only the unique name is needed; the tests open the file again by its path.
    close(fd);
    m_path = tmpl;
  }
  // Takes the temporary file away after each test that uses the fixture.
  void TearDown() override { std::remove(m_path.c_str()); }
  std::string m_path;
};

TEST_F(PropertiesFile, LoadFileNamesTheFileInMessages) {
  {
    // The inner scope closes the stream, so the text is on disk before loadFile opens the file.
    std::ofstream f(m_path);
    f << "# component settings\nconf.default.pShortInPortNum: 2\nbad line\n";
  }
  Properties p;
  kurvana::test::StderrCapture err;
  // A skipped line does not make the load fail; false is for files that cannot be opened or read
  // to the end.
  EXPECT_TRUE(p.loadFile(m_path));
  // Comment lines count too, which makes the bad line number 3.
  EXPECT_EQ(err.text(), m_path + ":3: line skipped: no ':' or '=' separator: bad line\n");
  EXPECT_EQ(p.getProperty("conf.default.pShortInPortNum"), "2");
}

TEST_F(PropertiesFile, UnreadableFilesAreOneLineAndFalse) {
  const std::string missing = m_path + ".missing";
  // The missing path extends the unique temporary name. A directory is refused with its own
  // reason, and /dev/zero opens normally but never ends, so only the size limit stops it.
  const std::string cases[][2] = {
      {missing, "Cannot open configuration file " + missing + ": No such file or directory\n"},
      {"/tmp", "Cannot open configuration file /tmp: Is a directory\n"},
      {"/dev/zero",
       "/dev/zero:1: reading stopped: more than 16777216 bytes, too many for a configuration\n"},
  };
  for (const auto& c : cases) {
    Properties p;
    kurvana::test::StderrCapture err;
    EXPECT_FALSE(p.loadFile(c[0]));
    EXPECT_EQ(err.text(), c[1]);
    EXPECT_TRUE(p.empty());
  }
}

TEST(PropertiesText, SplitListAndTrim) {
  // The separator is a comma unless another is given; pieces are trimmed, and those left empty are
  // dropped.
  EXPECT_EQ(RTC::splitList(" a.so , b.so,,  ,c "), (std::vector<std::string>{"a.so", "b.so", "c"}));
  EXPECT_EQ(RTC::splitList("x:y", ':'), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(RTC::splitList("").empty());
  EXPECT_TRUE(RTC::splitList(" , ").empty());
  // Only the ends are trimmed; the blank between the words stays.
  EXPECT_EQ(RTC::trim("\t a b \r\n"), "a b");
  EXPECT_EQ(RTC::trim("   "), "");
}

TEST(ProfileLayout, FixedKeysInOrderThenParameterDefaults) {
  // One name fills both implementation_id and type_name. The initializer leaves out vendor and
  // version, so the values checked below for them are the built-in ones.
  const RTC::Properties p = RTC::makeProfile({"Meter", "Measures", "tools", "EVENT_DRIVEN", "3"},
                                             {{"gain", "2"}, {"label", ""}});
  // The eleven fixed keys come first, then the parameters under conf.default in the order given.
  // label has an empty default and must still be listed.
  EXPECT_EQ(p.propertyNames(),
            (std::vector<std::string>{"implementation_id", "type_name", "description", "version",
                                      "vendor", "category", "activity_type", "kind", "max_instance",
                                      "language", "lang_type", "conf.default.gain",
                                      "conf.default.label"}));
  const std::vector<std::pair<const char*, const char*>> values = {
      {"implementation_id", "Meter"},
      {"type_name", "Meter"},
      {"description", "Measures"},
      {"version", "1.0.0"},
      {"vendor", "Kurvana Project"},
      {"category", "tools"},
      {"activity_type", "EVENT_DRIVEN"},
      {"kind", "DataFlowComponent"},
      {"max_instance", "3"},
      {"language", "C++"},
      {"lang_type", "compile"},
      {"conf.default.gain", "2"}};
  for (const auto& v : values) EXPECT_EQ(p.getProperty(v.first), v.second) << v.first;

  // The last two fields replace the built-in vendor and version.
  RTC::ComponentType own{"Stats", "", "x", "PERIODIC", "1", "Someone", "2.1"};
  const RTC::Properties q = RTC::makeProfile(own);
  EXPECT_EQ(q.getProperty("vendor"), "Someone");
  EXPECT_EQ(q.getProperty("version"), "2.1");
  // Without parameters only the fixed keys remain, and the empty description still counts as one
  // of them.
  EXPECT_EQ(q.propertyNames().size(), 11u);
}

}  // namespace
