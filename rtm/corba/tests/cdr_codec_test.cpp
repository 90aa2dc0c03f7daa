// The bare CDR of the port data types: the bytes peers send, both byte orders, and refusal of
// malformed payloads. omniORB's own marshalling of the IDL-generated structs serves as an
// independent second opinion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <rtm/corba/CdrCodec.h>

#include "orb_environment.h"

#include <BasicDataType.hh>
#include <omniORB4/cdrStream.h>

using RTC::corba::ByteOrder;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Blanks only group the digits for the reader: "0100 ffff" gives the four bytes 01 00 ff ff. A
// single digit left at the end is ignored.
Bytes hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

template <class T>
Bytes encode(const T& v, ByteOrder o) {
  Bytes out;
  RTC::corba::cdrEncode(v, o, out);
  return out;
}

// Two small, different numbers make the stamp easy to spot in the bytes and reveal swapped fields:
// 01000000 02000000 in little endian.
RTC::Time tm12() {
  RTC::Time t;
  t.sec = 1;
  t.nsec = 2;
  return t;
}

// E is deduced from the list, so {1.0} gives doubles and {1.0f} floats. Integer literals would
// give int, which is why the short and long callers name E themselves.
template <class T, class E>
T timedSeq(std::initializer_list<E> values) {
  T v;
  v.tm = tm12();
  v.data = CORBA::Sequence<E>(values);
  return v;
}

// The generated struct of the same sample, stamped 1 s 2 ns like timedSeq().
template <class W, class E>
W wireSeq(std::initializer_list<E> values) {
  W w;
  w.tm.sec = 1;
  w.tm.nsec = 2;
  // The sequence must have its full length before the loop, because indexing does not make it
  // grow.
  w.data.length(static_cast<CORBA::ULong>(values.size()));
  CORBA::ULong i = 0;
  for (E v : values) w.data[i++] = v;
  return w;
}

// omniORB marshals strings through the ORB's code sets, so it needs an initialised ORB.
const auto* const g_orb_env =
    ::testing::AddGlobalTestEnvironment(new corba_test::OrbEnvironment("bridge_cdr_codec_test"));

// What omniORB itself marshals for the generated struct in the given order.
template <class Wire>
Bytes omniMarshal(const Wire& value, ByteOrder order) {
  cdrMemoryStream s;
  // The flag states the wanted order, true for little endian, and not whether to swap; omniORB
  // compares it with the host's order itself.
  s.setByteSwapFlag(order == ByteOrder::Little);
  value >>= s;
  // The buffer belongs to the stream, so the bytes are copied out before the stream goes away.
  const auto* p = static_cast<const std::uint8_t*>(s.bufPtr());
  return Bytes(p, p + s.bufSize());
}

}  // namespace

// Seconds, nanoseconds and element count take 4 bytes each, so the data would start at offset 12.
// Doubles must start at a multiple of 8, hence four zero bytes at 12..15 before the first one;
// floats, longs and shorts follow at once. With no elements there is no padding either, and the
// payload ends after 12 bytes.
TEST(CdrCodec, LittleEndianBytesMatchWhatPeersSend) {
  RTC::TimedDoubleSeq empty;
  empty.tm = tm12();
  RTC::TimedString ab;
  ab.tm = tm12();
  // The length on the wire counts the closing NUL, so these two letters are sent as 3 followed by
  // 61 62 00.
  ab.data = "ab";
  struct Case {
    const char* what;
    Bytes got;
    const char* want;
  } cases[] = {
      {"TimedDoubleSeq []", encode(empty, ByteOrder::Little), "01000000 02000000 00000000"},
      {"TimedDoubleSeq [1.0]", encode(timedSeq<RTC::TimedDoubleSeq>({1.0}), ByteOrder::Little),
       "01000000 02000000 01000000 00000000 000000000000f03f"},
      {"TimedFloatSeq [1,2]", encode(timedSeq<RTC::TimedFloatSeq>({1.0f, 2.0f}), ByteOrder::Little),
       "01000000 02000000 02000000 0000803f 00000040"},
      {"TimedShortSeq [1,-1]",
       encode(timedSeq<RTC::TimedShortSeq, CORBA::Short>({1, -1}), ByteOrder::Little),
       "01000000 02000000 02000000 0100 ffff"},
      {"TimedLongSeq [1,-1]",
       encode(timedSeq<RTC::TimedLongSeq, CORBA::Long>({1, -1}), ByteOrder::Little),
       "01000000 02000000 02000000 01000000 ffffffff"},
      {"TimedString ab", encode(ab, ByteOrder::Little), "01000000 02000000 03000000 616200"},
      {"TimedDoubleSeq [1.0] big", encode(timedSeq<RTC::TimedDoubleSeq>({1.0}), ByteOrder::Big),
       "00000001 00000002 00000001 00000000 3ff0000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, hex(c.want)) << c.what;
}

TEST(CdrCodec, AgreesWithOmniOrbInBothOrders) {
  for (ByteOrder o : {ByteOrder::Little, ByteOrder::Big}) {
    SCOPED_TRACE(o == ByteOrder::Little ? "little" : "big");
    auto wd = wireSeq<Wire::RTC::TimedDoubleSeq>({0.5, -2.25, 1e300});
    wd.tm.sec = 7;
    wd.tm.nsec = 9;
    // Three doubles make 12 + 4 + 24 = 40 bytes on both sides. The stamps differ here, which does
    // not matter for the size.
    EXPECT_EQ(encode(timedSeq<RTC::TimedDoubleSeq>({0.5, -2.25, 1e300}), o).size(),
              omniMarshal(wd, o).size());
    RTC::TimedDoubleSeq d = timedSeq<RTC::TimedDoubleSeq>({0.5, -2.25, 1e300});
    d.tm.sec = 7;
    d.tm.nsec = 9;
    // omniORB leaves its alignment padding (bytes 12..15 here) uninitialised.
    Bytes ours = encode(d, o), theirs = omniMarshal(wd, o);
    // The fill below writes at fixed offsets, so the test must stop here if the lengths are wrong.
    ASSERT_EQ(ours.size(), theirs.size());
    // Only omniORB's bytes are cleared, so the comparison still demands that our encoder writes
    // zeros as padding.
    std::fill(theirs.begin() + 12, theirs.begin() + 16, 0);
    EXPECT_EQ(ours, theirs);
    RTC::TimedDoubleSeq back;
    std::string why;
    // Decoding omniORB's bytes instead of ours catches a mistake that our encoder and decoder
    // share.
    ASSERT_TRUE(RTC::corba::cdrDecode(theirs.data(), theirs.size(), o, back, why)) << why;
    EXPECT_EQ(back.data, d.data);

    // These types need no padding after the count, so the bytes are compared as they are. Values
    // such as -300 (fed4) and -70000 (fffeee90) have unequal bytes, which makes a wrong order
    // visible.
    EXPECT_EQ(encode(timedSeq<RTC::TimedShortSeq, CORBA::Short>({1, -300, 32767}), o),
              omniMarshal(wireSeq<Wire::RTC::TimedShortSeq, CORBA::Short>({1, -300, 32767}), o));
    EXPECT_EQ(encode(timedSeq<RTC::TimedLongSeq, CORBA::Long>({-70000, 5}), o),
              omniMarshal(wireSeq<Wire::RTC::TimedLongSeq, CORBA::Long>({-70000, 5}), o));
    EXPECT_EQ(encode(timedSeq<RTC::TimedFloatSeq>({3.5f}), o),
              omniMarshal(wireSeq<Wire::RTC::TimedFloatSeq>({3.5f}), o));

    Wire::RTC::TimedString wt;
    wt.tm.sec = 1;
    wt.tm.nsec = 2;
    wt.data = CORBA::string_dup("plot 'double[0]' with lines");
    RTC::TimedString t;
    t.tm = tm12();
    t.data = "plot 'double[0]' with lines";
    EXPECT_EQ(encode(t, o), omniMarshal(wt, o));
  }
}

// A round trip alone would miss an error made the same way in both directions; the fixed bytes and
// the omniORB comparison above cover that. The integer lists include the limits -32768 and
// 2147483647.
TEST(CdrCodec, DecodesWhatItEncodesInBothOrders) {
  for (ByteOrder o : {ByteOrder::Little, ByteOrder::Big}) {
    std::string why;
    auto d = timedSeq<RTC::TimedDoubleSeq>({1.5, -3.0, 0.0, 6.02e23});
    Bytes b = encode(d, o);
    RTC::TimedDoubleSeq d2;
    ASSERT_TRUE(RTC::corba::cdrDecode(b.data(), b.size(), o, d2, why)) << why;
    EXPECT_EQ(d2.data, d.data);
    EXPECT_EQ(d2.tm, d.tm);

    auto s = timedSeq<RTC::TimedShortSeq, CORBA::Short>({-1, 2, -32768});
    b = encode(s, o);
    RTC::TimedShortSeq s2;
    ASSERT_TRUE(RTC::corba::cdrDecode(b.data(), b.size(), o, s2, why)) << why;
    EXPECT_EQ(s2.data, s.data);

    auto l = timedSeq<RTC::TimedLongSeq, CORBA::Long>({-1, 2147483647});
    b = encode(l, o);
    RTC::TimedLongSeq l2;
    ASSERT_TRUE(RTC::corba::cdrDecode(b.data(), b.size(), o, l2, why)) << why;
    EXPECT_EQ(l2.data, l.data);

    auto f = timedSeq<RTC::TimedFloatSeq>({0.25f, -8.0f});
    b = encode(f, o);
    RTC::TimedFloatSeq f2;
    ASSERT_TRUE(RTC::corba::cdrDecode(b.data(), b.size(), o, f2, why)) << why;
    EXPECT_EQ(f2.data, f.data);

    RTC::TimedString t;
    t.data = "set title 'x'";
    b = encode(t, o);
    RTC::TimedString t2;
    ASSERT_TRUE(RTC::corba::cdrDecode(b.data(), b.size(), o, t2, why)) << why;
    EXPECT_EQ(t2.data, t.data);
  }
  // The same bytes read in the other order give other numbers: the order really matters.
  Bytes b = encode(timedSeq<RTC::TimedLongSeq, CORBA::Long>({}), ByteOrder::Big);
  // The sequence is empty on purpose: a count of 0 reads the same in both orders, so decoding
  // succeeds and only the stamp shows the difference.
  RTC::TimedLongSeq l;
  std::string why;
  ASSERT_TRUE(RTC::corba::cdrDecode(b.data(), b.size(), ByteOrder::Little, l, why));
  // One second is sent as 00 00 00 01, which read from the other end is 16777216.
  EXPECT_EQ(l.tm.sec, 0x01000000u);
}

TEST(CdrCodec, EveryTruncationIsRefused) {
  // Two doubles make 32 bytes, so the loop tries the lengths 0 to 31. From 12 on the count of 2
  // can be read in full, but the elements it promises do not fit.
  Bytes full = encode(timedSeq<RTC::TimedDoubleSeq>({1.0, 2.0}), ByteOrder::Little);
  for (std::size_t n = 0; n < full.size(); ++n) {
    RTC::TimedDoubleSeq v;
    std::string why;
    EXPECT_FALSE(RTC::corba::cdrDecode(full.data(), n, ByteOrder::Little, v, why)) << n;
    EXPECT_FALSE(why.empty());
  }
  RTC::TimedString t;
  t.data = "replot";
  // The text and its NUL take 7 bytes after the 12 of stamp and length, 19 in all; at 18 just the
  // NUL is missing.
  Bytes s = encode(t, ByteOrder::Big);
  for (std::size_t n = 0; n < s.size(); ++n) {
    RTC::TimedString v;
    std::string why;
    EXPECT_FALSE(RTC::corba::cdrDecode(s.data(), n, ByteOrder::Big, v, why)) << n;
  }
}

TEST(CdrCodec, MalformedPayloadsAreRefused) {
  // The count ffffffff would mean about 34 GB of doubles, so it has to be checked against the
  // payload before memory is reserved for it. A string length of 0 is malformed because the NUL is
  // counted, which makes 1 the smallest valid length.
  struct Case {
    const char* what;
    const char* bytes;
    bool string;
  } cases[] = {
      {"length far beyond the payload", "01000000 02000000 ffffffff 00000000 000000000000f03f",
       false},
      {"one element too many", "01000000 02000000 02000000 00000000 000000000000f03f", false},
      {"bytes left over", "01000000 02000000 00000000 00", false},
      {"string without NUL", "01000000 02000000 02000000 6162", true},
      {"string length 0", "01000000 02000000 00000000", true},
      {"string with a NUL inside", "01000000 02000000 04000000 61006200", true},
      {"string length beyond the payload", "01000000 02000000 ffffff7f 6100", true},
  };
  for (const auto& c : cases) {
    Bytes b = hex(c.bytes);
    std::string why;
    bool ok;
    // The flag picks the type to decode into, since the bytes themselves do not say what they
    // hold.
    if (c.string) {
      RTC::TimedString v;
      ok = RTC::corba::cdrDecode(b.data(), b.size(), ByteOrder::Little, v, why);
    } else {
      RTC::TimedDoubleSeq v;
      ok = RTC::corba::cdrDecode(b.data(), b.size(), ByteOrder::Little, v, why);
    }
    EXPECT_FALSE(ok) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
  // A double sequence sent to a long port (same length field) leaves bytes over: refused.
  Bytes d = encode(timedSeq<RTC::TimedDoubleSeq>({1.0, 2.0}), ByteOrder::Little);
  // The long port takes the count of 2 and 8 bytes of data, up to offset 20 of 32, so 12 bytes
  // remain. Empty sequences of the two types could not be told apart this way, as their payloads
  // are identical.
  RTC::TimedLongSeq l;
  std::string why;
  EXPECT_FALSE(RTC::corba::cdrDecode(d.data(), d.size(), ByteOrder::Little, l, why));
}

TEST(CdrCodec, ByteOrderFromConnectorProperty) {
  struct Case {
    // Tells a missing property, which means little endian, from one that is present but empty,
    // which is refused; the value is "" in both cases.
    bool have_key;
    const char* value;
    bool ok;
    ByteOrder order;
  } cases[] = {
      {false, "", true, ByteOrder::Little},          {true, "little,big", true, ByteOrder::Little},
      {true, " Big , little", true, ByteOrder::Big}, {true, "BIG", true, ByteOrder::Big},
      {true, "middle", false, ByteOrder::Little},    {true, "", false, ByteOrder::Little},
  };
  for (const auto& c : cases) {
    // Starts as the order that is not expected, so an accepted value must really be written.
    ByteOrder o = ByteOrder::Big == c.order ? ByteOrder::Little : ByteOrder::Big;
    bool ok = RTC::corba::byteOrderFromProperty(c.have_key, c.value, o);
    EXPECT_EQ(ok, c.ok) << c.value;
    // After a refusal the order is left unchecked, and the table's entry for it has no meaning.
    if (c.ok) {
      EXPECT_EQ(o, c.order) << c.value;
    }
  }
}
