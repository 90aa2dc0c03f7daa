// Tests of the port data types and the texts of the runtime's codes.
#include <rtm/BasicDataType.h>
#include <rtm/RTC.h>

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

namespace {

// The element types have the widths peers send.
static_assert(std::is_same<CORBA::Short, std::int16_t>::value, "Short is 16 bits");
static_assert(std::is_same<CORBA::Long, std::int32_t>::value, "Long is 32 bits");
static_assert(sizeof(CORBA::Float) == 4 && sizeof(CORBA::Double) == 8, "IEEE single and double");

// This test walks one sequence through growing, copying and shrinking, so each check depends on
// the contents left by the lines before it.
TEST(DataTypes, SequenceLengthIndexAndCopy) {
  CORBA::Sequence<CORBA::Short> s;
  EXPECT_EQ(s.length(), 0u);
  s.length(3);
  EXPECT_EQ(s.length(), 3u);
  EXPECT_EQ(s[0], 0);  // new elements are zero
  s[0] = -7;
  s[2] = 32767;
  CORBA::Sequence<CORBA::Short> copy(s);
  // Writing to the copy must leave s[0] at -7, which shows that the copy holds elements of its
  // own.
  copy[0] = 1;
  EXPECT_EQ(s[0], -7);
  EXPECT_EQ(copy[2], 32767);
  s.length(1);  // shrinking keeps the front
  EXPECT_EQ(s.length(), 1u);
  EXPECT_EQ(s[0], -7);
  s.length(2);
  EXPECT_EQ(s[1], 0);

  const double src[] = {1.5, -2.5, 3.25};
  CORBA::Sequence<CORBA::Double> d;
  d.assign(src, 3);
  // This has to be an ASSERT: the memcmp below reads sizeof src, that is 3 * 8 = 24 bytes, and
  // would run past a shorter buffer.
  ASSERT_EQ(d.length(), 3u);
  EXPECT_EQ(std::memcmp(d.get_buffer(), src, sizeof src), 0);
  EXPECT_EQ(d, (CORBA::Sequence<CORBA::Double>{1.5, -2.5, 3.25}));
  // The two agree on their common front, so only a comparison that also looks at the length tells
  // them apart.
  EXPECT_NE(d, (CORBA::Sequence<CORBA::Double>{1.5}));
}

TEST(DataTypes, TimedValuesCopyTheirTimeAndData) {
  RTC::TimedFloatSeq f;
  f.tm.sec = 12;
  f.tm.nsec = 345;
  // Only the second element is written, so the comparison of g and f covers a default element as
  // well as a set one.
  f.data.length(2);
  f.data[1] = 0.5f;
  RTC::TimedFloatSeq g = f;
  EXPECT_EQ(g.tm, f.tm);
  EXPECT_EQ(g.data, f.data);
  RTC::TimedString t;
  t.data = "plot sin(x)";
  RTC::TimedString u = t;
  EXPECT_EQ(u.data, "plot sin(x)");
  EXPECT_STREQ(RTC::DataTypeName<RTC::TimedLongSeq>::name(), "TimedLongSeq");
  EXPECT_STREQ(RTC::DataTypeName<RTC::TimedShortSeq>::id(), "IDL:RTC/TimedShortSeq:1.0");
}

TEST(DataTypes, CodesAndStatesHaveTexts) {
  EXPECT_STREQ(RTC::toString(RTC::RTC_OK), "RTC_OK");
  EXPECT_STREQ(RTC::toString(RTC::RTC_ERROR), "RTC_ERROR");
  EXPECT_STREQ(RTC::toString(RTC::PRECONDITION_NOT_MET), "PRECONDITION_NOT_MET");
  // A value outside the known codes gets a fixed text, not a null pointer.
  EXPECT_STREQ(RTC::toString(static_cast<RTC::ReturnCode_t>(77)), "UNKNOWN_RETURN_CODE");
  // The texts of the states drop the _STATE suffix, while those of the return codes repeat the
  // enumerator in full.
  EXPECT_STREQ(RTC::toString(RTC::CREATED_STATE), "CREATED");
  EXPECT_STREQ(RTC::toString(RTC::INACTIVE_STATE), "INACTIVE");
  EXPECT_STREQ(RTC::toString(RTC::ACTIVE_STATE), "ACTIVE");
  EXPECT_STREQ(RTC::toString(RTC::ERROR_STATE), "ERROR");
}

}  // namespace
