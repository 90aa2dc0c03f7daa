// Tests of the one list of sample types: its rows, lookups and dispatch.
#include <rtm/SampleTypes.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using RTC::SampleKind;

// Checks the table of sample types from three sides: its rows against the structs and traits they
// describe, its text lookups against exact and near-miss spellings, and its dispatch against a
// foreign set of types. Rows are compared by address throughout, so handing out a copy of a row
// would fail. The tests share no state and can run in any order.
TEST(SampleTypes, RowsAgreeWithThePortNamesAndStructs) {
  std::vector<std::string> seen;
  std::size_t position = 0;
  RTC::forEachSampleType([&](auto sample) {
    using T = typename decltype(sample)::type;
    using Traits = RTC::SampleTraits<T>;
    const RTC::SampleType& row = sample.info;
    seen.push_back(row.name);
    // The registered port profiles name their type through DataTypeName: both must agree.
    EXPECT_STREQ(row.name, RTC::DataTypeName<T>::name());
    EXPECT_STREQ(row.id, RTC::DataTypeName<T>::id());
    EXPECT_EQ(&Traits::info(), &row) << row.name;
    // A row's position must equal the number of its kind: the first row has kind 0, the next 1.
    // Reordering the rows or the enum alone fails here.
    EXPECT_EQ(static_cast<std::size_t>(row.kind), position++) << row.name;
    using Stored = std::remove_reference_t<decltype(std::declval<T&>().data[0])>;
    static_assert(std::is_same_v<Stored, typename Traits::element>, "element of the struct");
    // TimedString is the one row without a family, so a plain text comparison would let "" find
    // it; the lookup test below rules that out.
    EXPECT_EQ(std::string(row.family).empty(), (std::is_same_v<T, RTC::TimedString>)) << row.name;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"TimedString", "TimedShortSeq", "TimedLongSeq",
                                            "TimedFloatSeq", "TimedDoubleSeq"}));
}

// The near misses differ in case, a trailing space or a version digit, or belong to another
// lookup, so prefix, case-blind and cross-column matches all fail.
TEST(SampleTypes, LookupsTakeOnlyTheExactText) {
  enum By { Name, Id, Family };
  struct Case {
    By by;
    const char* text;
    const RTC::SampleType* expected;
  };
  const RTC::SampleType* const doubles = &RTC::sampleType(SampleKind::DoubleSeq);
  const RTC::SampleType* const strings = &RTC::sampleType(SampleKind::String);
  const Case cases[] = {
      {Name, "TimedDoubleSeq", doubles},
      {Name, "TimedString", strings},
      {Name, "timeddoubleseq", nullptr},
      {Name, "TimedDoubleSeq ", nullptr},
      {Name, "IDL:RTC/TimedDoubleSeq:1.0", nullptr},
      {Name, "", nullptr},
      {Id, "IDL:RTC/TimedDoubleSeq:1.0", doubles},
      {Id, "IDL:RTC/TimedString:1.0", strings},
      {Id, "IDL:RTC/TimedDoubleSeq:1.1", nullptr},
      {Id, "TimedDoubleSeq", nullptr},
      {Family, "double", doubles},
      {Family, "short", &RTC::sampleType(SampleKind::ShortSeq)},
      {Family, "Double", nullptr},
      {Family, "", nullptr},  // the text's empty keyword names no family
      {Family, "string", nullptr},
  };
  for (const Case& c : cases) {
    const RTC::SampleType* found = c.by == Name ? RTC::sampleTypeNamed(c.text)
                                   : c.by == Id ? RTC::sampleTypeWithId(c.text)
                                                : RTC::sampleTypeOfFamily(c.text);
    // A failure shows the lookup as a number: 0 for Name, 1 for Id, 2 for Family.
    EXPECT_EQ(found, c.expected) << c.by << " '" << c.text << "'";
  }
}

// Stand-ins for another set of structs (generated wire types, say), one per kind.
template <SampleKind K>
struct Tag {
  static constexpr SampleKind kind = K;
};
struct TagTypes {
  using String = Tag<SampleKind::String>;
  using ShortSeq = Tag<SampleKind::ShortSeq>;
  using LongSeq = Tag<SampleKind::LongSeq>;
  using FloatSeq = Tag<SampleKind::FloatSeq>;
  using DoubleSeq = Tag<SampleKind::DoubleSeq>;
};

TEST(SampleTypes, DispatchHandsTheTypeOfTheGivenSet) {
  for (const RTC::SampleType& row : RTC::kSampleTypes) {
    // Counted per row, because the checks inside the callback would pass unnoticed if it never
    // ran.
    int calls = 0;
    EXPECT_TRUE(RTC::forSampleType<TagTypes>(&row, [&](auto sample) {
      ++calls;
      EXPECT_EQ(decltype(sample)::type::kind, row.kind) << row.name;
      EXPECT_EQ(&sample.info, &row);
    }));
    EXPECT_EQ(calls, 1) << row.name;
  }
  // Null is what a failed lookup returns: dispatch must report false and leave the callback alone.
  bool called = false;
  EXPECT_FALSE(RTC::forSampleType<TagTypes>(nullptr, [&](auto) { called = true; }));
  EXPECT_FALSE(called);
}

}  // namespace
