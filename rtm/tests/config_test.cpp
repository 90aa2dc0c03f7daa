// Tests of the converters, Config<T>::update and RTC::ConfigAdmin with its configuration sets.
#include <rtm/ConfigAdmin.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include <kurvana/test/stderr_capture.h>
#include <kurvana/test/wait.h>

namespace {

using RTC::ConfigAdmin;
using RTC::Properties;

// A word starts after any leading blanks and ends at the next blank or tab, so "a\tb" yields "a".
// A backslash-underscore pair passes through as written. With no word to take, the conversion
// fails and the target keeps what it held.
TEST(StringTo, StringTakesOneWord) {
  struct Case {
    const char* text;
    bool ok;
    const char* value;
  };
  const Case cases[] = {
      {"set grid", true, "set"},      {"  lead", true, "lead"}, {"a\tb", true, "a"},
      {"plot\\_x", true, "plot\\_x"}, {"", false, "before"},    {"   ", false, "before"},
      {"\t\n", false, "before"},
  };
  for (const Case& c : cases) {
    // "before" is a value that no successful row yields, so a failed conversion that cleared or
    // overwrote the string would show up in the second check.
    std::string v = "before";
    EXPECT_EQ(RTC::stringTo(v, c.text), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(v, c.value) << '"' << c.text << '"';
  }
  std::string v = "before";
  EXPECT_FALSE(RTC::stringTo(v, nullptr));
}

// The longest leading run that forms a decimal integer counts: "2x" gives 2 and "007" gives 7, not
// an octal reading. A sign must touch its digits, so "- 1" fails. Numbers outside INT_MIN to
// INT_MAX are refused rather than clamped, as the rows one step past each limit show.
TEST(StringTo, IntTakesALeadingDecimalInteger) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  };
  const Case cases[] = {
      {"3", true, 3},
      {" 3", true, 3},
      {"2x", true, 2},
      {"-1", true, -1},
      {"+7", true, 7},
      {"007", true, 7},
      {"2147483647", true, INT_MAX},
      {"-2147483648", true, INT_MIN},
      {"abc", false, 42},
      {"", false, 42},
      {"  ", false, 42},
      {"x2", false, 42},
      {"- 1", false, 42},
      {"2147483648", false, 42},
      {"99999999999999999999", false, 42},
      {"-2147483649", false, 42},
  };
  for (const Case& c : cases) {
    int v = 42;
    bool ok = RTC::stringTo(v, c.text);
    EXPECT_EQ(ok, c.ok) << '"' << c.text << '"';
    // The value is compared only on success, so the 42 in the failing rows is filler: this test
    // leaves open what an int holds after a refused text. Callers should go by the returned bool.
    if (ok) {
      EXPECT_EQ(v, c.value) << '"' << c.text << '"';
    }
  }
}

TEST(StringTo, OtherTypes) {
  double d = 0;
  EXPECT_TRUE(RTC::stringTo(d, " 2.5e1 rest"));
  EXPECT_DOUBLE_EQ(d, 25.0);
  // 1e999 is beyond the range of a double (about 1.8e308) and counts as a failure instead of
  // yielding infinity.
  EXPECT_FALSE(RTC::stringTo(d, "1e999"));
  unsigned u = 5;
  EXPECT_FALSE(RTC::stringTo(u, "-1"));  // no wrap-around to the largest value
  // The minus sign itself is refused for unsigned types, even after blanks and even where the
  // number would be 0.
  EXPECT_FALSE(RTC::stringTo(u, "  -0"));
  EXPECT_TRUE(RTC::stringTo(u, "12"));
  EXPECT_EQ(u, 12u);
  short s = 0;
  // 40000 does not fit a 16-bit short, whose largest value is 32767, so the range check follows
  // the target type and not int.
  EXPECT_FALSE(RTC::stringTo(s, "40000"));

  struct Case {
    const char* text;
    bool ok;
    bool value;
  };
  // The bool converter first extracts one word and then lowers its case, which is why "YES" and "0
  // trailing" both convert. "2" fails because only the listed words count; a number other than 0
  // or 1 is not taken as true.
  const Case cases[] = {
      {"true", true, true},    {"YES", true, true}, {" 1", true, true},
      {"False", true, false},  {"no", true, false}, {"0 trailing", true, false},
      {"maybe", false, false}, {"", false, false},  {"2", false, false},
  };
  for (const Case& c : cases) {
    // Starting from the opposite of the expected value catches a converter that reports success
    // without writing its result.
    bool b = !c.value;
    EXPECT_EQ(RTC::stringTo(b, c.text), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(b, c.value) << c.text;
    }
  }
}

// Whether the converter takes a text whole or stops at a leading part of it.
TEST(StringTo, TakesAllOnlyWhenNothingButBlanksFollowsTheValue) {
  // Blanks on either side do not matter, but any other character left over does: "2.5" stops at
  // the point after 2 and "0x2" stops at the x after 0. A text that does not convert at all, such
  // as "abc" or "", also gives false, so false alone does not tell a partial value from none.
  const std::vector<std::pair<const char*, bool>> ints = {
      {"3", true},    {" 3 \t", true}, {"-1", true},   {"2.5", false}, {"3 4", false},
      {"0x2", false}, {"2x", false},   {"abc", false}, {"", false},
  };
  for (const auto& c : ints) EXPECT_EQ(RTC::stringToTakesAll<int>(c.first), c.second) << c.first;
  const std::vector<std::pair<const char*, bool>> words = {
      {"plot\\_x", true}, {"  lead ", true}, {"set grid", false}, {"a\tb", false}, {"   ", false}};
  for (const auto& c : words)
    EXPECT_EQ(RTC::stringToTakesAll<std::string>(c.first), c.second) << c.first;
  EXPECT_TRUE(RTC::stringToTakesAll<double>(" 2.5e1 "));
  EXPECT_FALSE(RTC::stringToTakesAll<double>("2.5e1 rest"));
  EXPECT_TRUE(RTC::stringToTakesAll<bool>("YES"));
  // The same text converts successfully with stringTo<bool>, giving false from its first word;
  // here the leftover "trailing" is what counts.
  EXPECT_FALSE(RTC::stringToTakesAll<bool>("0 trailing"));
}

// How a configured text becomes a variable: the converter's result, else the default text.
TEST(ConfigUpdate, FallsBackToTheDefaultText) {
  struct StringCase {
    const char* def;
    const char* text;
    const char* value;
    bool ok;
  };
  // A false result from update still means the variable was written: with default "1" and text "",
  // the variable becomes "1" and the call returns false. The result says whether the configured
  // text was used, not whether the variable changed.
  const StringCase strings[] = {
      {"*", "set grid", "set", true}, {"*", "", "*", false},       {"*", "   ", "*", false},
      {"1", "", "1", false},          {"1", " 1,2 ", "1,2", true},
  };
  for (const StringCase& c : strings) {
    // This text matches no expected value, so a row passes only if update really assigned the
    // variable, on the fallback path as well.
    std::string var = "held before";
    RTC::Config<std::string> config("gpPeriodicExecCommand", var, c.def);
    EXPECT_EQ(config.update(c.text), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(var, c.value) << '"' << c.text << '"';
  }

  struct IntCase {
    const char* text;
    int value;
    bool ok;
  };
  // "3000000000" is above INT_MAX (2147483647), so it takes the same path as "abc": the default
  // "0" is converted and assigned.
  const IntCase ints[] = {
      {"abc", 0, false}, {" 3", 3, true}, {"2x", 2, true},
      {"-1", -1, true},  {"", 0, false},  {"3000000000", 0, false},
  };
  for (const IntCase& c : ints) {
    int var = 99;
    RTC::Config<int> config("pShortInPortNum", var, "0");
    EXPECT_EQ(config.update(c.text), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(var, c.value) << '"' << c.text << '"';
  }
}

// A component's "conf" node with its administrator, as a component holds them.
class ConfigAdminTest : public testing::Test {
 protected:
  // Must stay declared before admin: members are initialised in declaration order, and admin is
  // built from a node of this object. Tests rely on that link by writing through props and reading
  // through admin, and the other way round.
  Properties props;
  ConfigAdmin admin{props.getNode("conf")};
  // The three variables start with values that differ from their bound defaults, so the assignment
  // made by bindParameter can be seen.
  std::string open = "unset";
  std::string sep = "unset";
  int count = -5;

  // ASSERT_TRUE in a helper returns only from the helper. After a failed binding the calling test
  // would go on, with the failure recorded.
  void bindAll() {
    ASSERT_TRUE(admin.bindParameter("gpOpenOption", open, "*"));
    ASSERT_TRUE(admin.bindParameter("gpSeparatePos", sep, "1"));
    ASSERT_TRUE(admin.bindParameter("pShortInPortNum", count, "0"));
  }
  // Keys are relative to a set, such as "gpSeparatePos", without the "conf.mode1." part that paths
  // through props need.
  Properties values(std::initializer_list<std::pair<const char*, const char*>> kv) {
    Properties p;
    for (const auto& e : kv) p.setProperty(e.first, e.second);
    return p;
  }
};

TEST_F(ConfigAdminTest, BindingTakesTheDefaultAndListsParametersInOrder) {
  bindAll();
  EXPECT_EQ(open, "*");
  EXPECT_EQ(sep, "1");
  EXPECT_EQ(count, 0);
  EXPECT_EQ(admin.getParameterNames(),
            (std::vector<std::string>{"gpOpenOption", "gpSeparatePos", "pShortInPortNum"}));
  EXPECT_TRUE(admin.isExist("gpSeparatePos"));
  // Parameter names are case-sensitive, and a null name is answered with false.
  EXPECT_FALSE(admin.isExist("gpseparatepos"));
  EXPECT_FALSE(admin.isExist(nullptr));
  EXPECT_EQ(admin.getDefaultValue("gpSeparatePos"), "1");
  // An unknown name and a parameter whose default is empty would look alike here; isExist tells
  // them apart.
  EXPECT_EQ(admin.getDefaultValue("unknown"), "");
  // Peers see the bound defaults as the "default" set.
  EXPECT_EQ(props.getProperty("conf.default.gpOpenOption"), "*");
  EXPECT_EQ(props.getProperty("conf.default.pShortInPortNum"), "0");
}

TEST_F(ConfigAdminTest, BindingTwiceOrWithABadDefaultDoesNothing) {
  bindAll();
  open = "changed";
  std::string other = "other";
  // The first binding wins: neither the variable already bound nor the new one is written, which
  // the two marker texts show.
  EXPECT_FALSE(admin.bindParameter("gpOpenOption", other, "#"));
  EXPECT_EQ(open, "changed");
  EXPECT_EQ(other, "other");
  int bad = 7;
  // The default has to convert to the variable's type, because it is the fallback for later texts
  // that do not. A refused binding leaves no trace: the variable, the parameter list and the
  // "default" set stay as they were.
  EXPECT_FALSE(admin.bindParameter("pBad", bad, "abc"));
  EXPECT_EQ(bad, 7);
  EXPECT_FALSE(admin.isExist("pBad"));
  EXPECT_FALSE(props.hasKey("conf.default.pBad"));
  EXPECT_EQ(admin.getParameterNames().size(), 3u);
}

TEST_F(ConfigAdminTest, ConfiguredDefaultsReachTheVariablesAtTheNextUpdate) {
  // Profile and configuration file come first; onInitialize binds afterwards.
  props.setProperty("conf.default.gpSeparatePos", "2,3");
  // Reaches count as 2 through the leading-integer rule, while the bound default is "0".
  props.setProperty("conf.default.pShortInPortNum", "2x");
  bindAll();
  EXPECT_EQ(sep, "1");  // the bound default until the configuration is applied
  EXPECT_EQ(props.getProperty("conf.default.gpSeparatePos"), "2,3");  // not overwritten
  EXPECT_TRUE(admin.isChanged());
  admin.update();
  EXPECT_EQ(sep, "2,3");
  EXPECT_EQ(count, 2);
  EXPECT_EQ(open, "*");
  EXPECT_FALSE(admin.isChanged());
}

TEST_F(ConfigAdminTest, UpdateAppliesOnlyWhenSomethingChanged) {
  bindAll();
  admin.update();
  // Writes the variable directly, without the administrator knowing. The next update has no
  // pending change and leaves it alone, so an update without a change is not a way to restore
  // configured values.
  sep = "written by the component";
  admin.update();
  EXPECT_EQ(sep, "written by the component");

  EXPECT_TRUE(admin.setParameter("gpSeparatePos", "4"));
  EXPECT_EQ(sep, "written by the component");  // nothing before update()
  EXPECT_EQ(admin.getParameter("gpSeparatePos"), "4");
  EXPECT_TRUE(admin.isChanged());
  admin.update();
  EXPECT_EQ(sep, "4");
  EXPECT_EQ(open, "*");

  EXPECT_TRUE(admin.setParameter("gpSeparatePos", ""));  // falls back to the default text
  // Setting succeeds although "abc" is no integer: the text is stored first and converted only in
  // update, where count falls back to "0".
  EXPECT_TRUE(admin.setParameter("pShortInPortNum", "abc"));
  admin.update();
  EXPECT_EQ(sep, "1");
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(admin.setParameter("", "x"));
}

TEST_F(ConfigAdminTest, ActivatingASetAppliesItAndMissingParametersKeepTheirValue) {
  bindAll();
  // The set names only one of the three parameters, which makes the difference between applied and
  // kept values visible below.
  ASSERT_TRUE(admin.addConfigurationSet("mode1", values({{"gpSeparatePos", "3"}})));
  admin.setParameter("pShortInPortNum", "5");
  admin.update();
  ASSERT_EQ(count, 5);

  EXPECT_EQ(admin.getActiveId(), "default");
  ASSERT_TRUE(admin.activateConfigurationSet("mode1"));
  EXPECT_EQ(admin.getActiveId(), "mode1");
  EXPECT_EQ(sep, "1");
  admin.update();
  EXPECT_EQ(sep, "3");
  EXPECT_EQ(count, 5);  // mode1 does not name it
  // getParameter reads the text in the active set, not the variable, so it is empty here while
  // count still holds 5.
  EXPECT_EQ(admin.getParameter("pShortInPortNum"), "");

  ASSERT_TRUE(admin.activateConfigurationSet("default"));
  admin.update();
  EXPECT_EQ(sep, "1");
}

TEST_F(ConfigAdminTest, ActivationRefusesEmptyUnknownAndHiddenSets) {
  bindAll();
  admin.setConfigurationSetValues("__widget__", values({{"gpSeparatePos", "text"}}));
  admin.setConfigurationSetValues("_private", values({{"gpSeparatePos", "9"}}));
  // Writing a set's values leaves no set active, so "default" has to be activated again before the
  // refusals below can be checked against a known active set.
  ASSERT_TRUE(admin.activateConfigurationSet("default"));
  admin.update();
  // The last entry is a path to a value inside a set, not to a set. Names starting with an
  // underscore are refused although both sets were just written.
  for (const char* id : {"", "nosuchset", "__widget__", "_private", "default.gpSeparatePos"}) {
    EXPECT_FALSE(admin.activateConfigurationSet(id)) << id;
    EXPECT_EQ(admin.getActiveId(), "default") << id;
  }
  // A refused activation also leaves no pending change, so the next update would have nothing to
  // apply.
  EXPECT_FALSE(admin.isChanged());
  EXPECT_EQ(sep, "1");
}

TEST_F(ConfigAdminTest, WritingASetLeavesNoSetActiveUntilOneIsActivated) {
  bindAll();
  admin.update();
  ASSERT_TRUE(admin.setConfigurationSetValues("default", values({{"gpSeparatePos", "6"}})));
  EXPECT_EQ(admin.getActiveId(), "");
  EXPECT_TRUE(admin.isChanged());
  // Without an active set there is nowhere to store a parameter: setting fails and reading gives
  // an empty text.
  EXPECT_FALSE(admin.setParameter("gpSeparatePos", "7"));
  EXPECT_EQ(admin.getParameter("gpSeparatePos"), "");
  admin.update();
  EXPECT_EQ(sep, "1");  // nothing is applied without an active set
  // The written values were merged, the others stay.
  EXPECT_EQ(props.getProperty("conf.default.gpSeparatePos"), "6");
  EXPECT_EQ(props.getProperty("conf.default.gpOpenOption"), "*");

  ASSERT_TRUE(admin.activateConfigurationSet("default"));
  admin.update();
  EXPECT_EQ(sep, "6");

  // A set that does not exist yet is created. The name may be neither empty nor contain a dot,
  // which separates levels in property paths.
  EXPECT_TRUE(admin.setConfigurationSetValues("brand_new", values({{"gpOpenOption", "-persist"}})));
  EXPECT_TRUE(admin.haveConfig("brand_new"));
  EXPECT_FALSE(admin.setConfigurationSetValues("", values({})));
  EXPECT_FALSE(admin.setConfigurationSetValues("a.b", values({})));
}

TEST_F(ConfigAdminTest, SetsAreListedCopiedAddedAndRemoved) {
  // Nothing is bound in this test: sets are found from the property tree alone and listed in the
  // order they were first written, hidden ones included.
  props.setProperty("conf.default.gpSeparatePos", "1");
  props.setProperty("conf.__widget__.gpSeparatePos", "text");
  props.setProperty("conf.mode1.gpSeparatePos", "2");
  props.setProperty("conf.mode1.description", "");
  EXPECT_EQ(admin.getConfigurationSetNames(),
            (std::vector<std::string>{"default", "__widget__", "mode1"}));
  EXPECT_TRUE(admin.haveConfig("__widget__"));
  EXPECT_FALSE(admin.haveConfig("mode2"));
  EXPECT_FALSE(admin.haveConfig(""));

  Properties mode1 = admin.getConfigurationSet("mode1");
  EXPECT_EQ(mode1.propertyNames(), (std::vector<std::string>{"gpSeparatePos", "description"}));
  EXPECT_EQ(mode1.getProperty("gpSeparatePos"), "2");
  mode1.setProperty("gpSeparatePos", "changed");  // a copy
  EXPECT_EQ(props.getProperty("conf.mode1.gpSeparatePos"), "2");
  EXPECT_TRUE(admin.getConfigurationSet("nosuchset").empty());

  // Adding refuses a name already in use, unlike setConfigurationSetValues, which merges into the
  // existing set.
  EXPECT_FALSE(admin.addConfigurationSet("mode1", values({})));
  EXPECT_FALSE(admin.addConfigurationSet("", values({})));
  EXPECT_TRUE(admin.addConfigurationSet("mode2", values({{"gpSeparatePos", "5"}})));
  EXPECT_EQ(props.getProperty("conf.mode2.gpSeparatePos"), "5");

  EXPECT_FALSE(admin.removeConfigurationSet("default"));  // active
  EXPECT_FALSE(admin.removeConfigurationSet("nosuchset"));
  EXPECT_TRUE(admin.removeConfigurationSet("mode2"));
  EXPECT_FALSE(admin.haveConfig("mode2"));
  ASSERT_TRUE(admin.activateConfigurationSet("mode1"));
  // What protects a set from removal is being active, not its name: "default" can go once "mode1"
  // has taken its place.
  EXPECT_TRUE(admin.removeConfigurationSet("default"));
}

TEST_F(ConfigAdminTest, UpdateOfANamedSetOrParameterAppliesAtOnce) {
  bindAll();
  admin.update();
  props.setProperty("conf.other.gpSeparatePos", "8");
  props.setProperty("conf.other.pShortInPortNum", "9");
  // Naming a set bypasses both the active set and the change check: only count is written here,
  // and sep follows once the whole set is applied. Unknown sets, and parameters the set lacks, are
  // ignored without touching the variables.
  admin.update("other", "pShortInPortNum");
  EXPECT_EQ(count, 9);
  EXPECT_EQ(sep, "1");
  admin.update("other");
  EXPECT_EQ(sep, "8");
  EXPECT_EQ(admin.getActiveId(), "default");
  admin.update("nosuchset");
  admin.update("other", "gpOpenOption");  // not in the set
  EXPECT_EQ(open, "*");
}

// A text not taken whole is applied as the converter says, and reported once, naming the
// component, the parameter, the text and the value used; the set keeps the text as written.
TEST_F(ConfigAdminTest, ATextNotTakenWholeIsReportedOnceWithTheValueUsed) {
  bindAll();
  admin.setOwnerName("Kurvana0");
  admin.update();
  struct Case {
    const char* param;
    const char* text;
    RTC::Conversion conversion;
    const char* used;
    std::string line;  // empty: none
  };
  const std::string countLine = "Kurvana0: configuration parameter pShortInPortNum: ";
  const std::string openLine = "Kurvana0: configuration parameter gpOpenOption: ";
  // "Part" means a leading piece converted and is used, "Default" that nothing usable was found.
  // "0x2" is therefore a partial 0, and "99999999999" falls back to the default because it
  // overflows. Blank text also falls back, but prints no line.
  const std::vector<Case> cases = {
      {"pShortInPortNum", "3", RTC::Conversion::Whole, "", ""},
      {"pShortInPortNum", "many", RTC::Conversion::Default, "0",
       countLine + "'many' does not convert; using its default '0'"},
      {"pShortInPortNum", "2.5", RTC::Conversion::Part, "2",
       countLine + "'2.5' is taken only in part; using '2'"},
      {"pShortInPortNum", "3 4", RTC::Conversion::Part, "3",
       countLine + "'3 4' is taken only in part; using '3'"},
      {"pShortInPortNum", "0x2", RTC::Conversion::Part, "0",
       countLine + "'0x2' is taken only in part; using '0'"},
      {"pShortInPortNum", "99999999999", RTC::Conversion::Default, "0",
       countLine + "'99999999999' does not convert; using its default '0'"},
      {"pShortInPortNum", "  ", RTC::Conversion::Default, "0", ""},  // nothing given
      {"gpOpenOption", "-persist\\_-raise", RTC::Conversion::Whole, "", ""},
      {"gpOpenOption", "-persist -raise", RTC::Conversion::Part, "-persist",
       openLine + "'-persist -raise' is taken only in part; using '-persist'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.param) + " '" + c.text + "'");
    std::string used;
    EXPECT_EQ(admin.checkParameter(c.param, c.text, used), c.conversion);
    // For a text taken whole, the content of used is not checked, so the empty entries in those
    // rows say nothing about it.
    if (c.conversion != RTC::Conversion::Whole) {
      EXPECT_EQ(used, c.used);
    }
    // A fresh capture for each row keeps the lines of one text from being counted for another,
    // although the rows share one administrator.
    kurvana::test::StderrCapture err;
    ASSERT_TRUE(admin.setParameter(c.param, c.text));
    admin.update();
    // Another value changes: the same text is applied again, but not reported again.
    ASSERT_TRUE(admin.setParameter("gpSeparatePos", "4"));
    admin.update();
    EXPECT_EQ(err.lines(),
              c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    EXPECT_EQ(admin.getParameter(c.param), c.text);
  }
  EXPECT_EQ(count, 0);
  EXPECT_EQ(open, "-persist");
  std::string used;
  // An unknown parameter has no converter to object, so even "many" gives Whole; this result does
  // not prove that the name exists.
  EXPECT_EQ(admin.checkParameter("unknown", "many", used), RTC::Conversion::Whole);
}

// A value whose name is no parameter but a typo away from one is pointed out, once the
// parameters are bound; hidden sets and names far from every parameter are not.
TEST_F(ConfigAdminTest, AnAlmostKnownParameterNameGetsADidYouMeanLine) {
  // One replaced letter away from pShortInPortNum. The same typo in "__widget__" below must give
  // no line, while "mode1" is examined although it is not the active set.
  props.setProperty("conf.default.pShortInPortNun", "2");
  props.setProperty("conf.default.description", "far from every parameter");
  props.setProperty("conf.mode1.gpSeparatPos", "2");
  props.setProperty("conf.__widget__.pShortInPortNun", "text");
  bindAll();
  admin.setOwnerName("Kurvana0");
  kurvana::test::StderrCapture err;
  admin.reportMisspeltParameters();
  err.restore();
  EXPECT_EQ(err.lines(), (std::vector<std::string>{
                             "Kurvana0: configuration set 'default' has no parameter "
                             "'pShortInPortNun' (ignored); did you mean 'pShortInPortNum'?",
                             "Kurvana0: configuration set 'mode1' has no parameter "
                             "'gpSeparatPos' (ignored); did you mean 'gpSeparatePos'?"}));
  EXPECT_EQ(admin.likelyParameter("gpopenoption"), "gpOpenOption");  // two edits at 12
  EXPECT_EQ(admin.likelyParameter("gpPlotOption"), "");              // four
  // Two swapped neighbours count as one edit: "toin" becomes "tion" by exchanging o and i.
  EXPECT_EQ(admin.likelyParameter("gpOpenOptoin"), "gpOpenOption");
  EXPECT_EQ(admin.likelyParameter("gpOpenOption"), "");  // a parameter itself
}

// A converter of the component's own: whatever it takes counts as taken whole.
TEST_F(ConfigAdminTest, AComponentsOwnConverterIsTakenAtItsWord) {
  int hex = 0;
  // The unary plus turns the captureless lambda into a plain function pointer. For "-1" the number
  // converts but the sign test fails, so the default "0" is used; "7 and more" passes both and
  // counts as Whole, where the stock int converter would leave a rest.
  ASSERT_TRUE(admin.bindParameter(
      "mask", hex, "0", +[](int& v, const char* t) { return RTC::stringTo(v, t) && v >= 0; }));
  std::string used;
  EXPECT_EQ(admin.checkParameter("mask", "7 and more", used), RTC::Conversion::Whole);
  EXPECT_EQ(admin.checkParameter("mask", "-1", used), RTC::Conversion::Default);
  EXPECT_EQ(used, "0");
}

// A peer changes values and sets while the execution context applies them before each
// callback and the component reads its variables: the race detector must stay quiet.
TEST_F(ConfigAdminTest, ConcurrentChangesAndUpdates) {
  bindAll();
  admin.addConfigurationSet("mode1", values({{"gpSeparatePos", "2"}}));
  std::atomic<bool> done{false};
  // Holds the peer back until the first update is done; otherwise it could finish its 2000 rounds
  // before the two threads ever overlap.
  std::atomic<bool> started{false};
  std::thread peer([&] {
    while (!started) std::this_thread::yield();
    for (int i = 0; i < 2000; ++i) {
      admin.setParameter("pShortInPortNum", std::to_string(i));
      // Rounds 0, 200, 400 and so on switch to "mode1", rounds 100, 300 and so on to "default".
      // Rewriting "mode1" leaves no set active until the activation that follows. The last switch,
      // at 1900, selects "default", so rounds 1900 to 1999 store their numbers there.
      if (i % 100 == 0) {
        admin.setConfigurationSetValues("mode1", values({{"gpSeparatePos", "3"}}));
        admin.activateConfigurationSet(i % 200 == 0 ? "mode1" : "default");
      }
      (void)admin.getConfigurationSet("default");
      (void)admin.getActiveId();
    }
    done = true;
  });
  do {
    admin.update();
    started = true;
    // The component's side: plain reads, no lock.
    EXPECT_GE(count, 0);
    EXPECT_FALSE(sep.empty());
  } while (!done);
  peer.join();
  // The last values may have arrived after the loop's final update, so one more is needed once the
  // peer has joined. "default" then holds the text from round 1999.
  admin.activateConfigurationSet("default");
  admin.update();
  EXPECT_EQ(count, 1999);
}

}  // namespace
