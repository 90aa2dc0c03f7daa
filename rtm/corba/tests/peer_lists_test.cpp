// What the bridge makes of the name/value lists that peers send: the property tree it reads
// them as, and the connection a connector profile asks for.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "BridgeInternal.h"
#include "orb_environment.h"

namespace {

namespace W = ::Wire;
using RTC::corba::ByteOrder;

// Any values need omniORB initialised; the ORB serves nothing here.
::testing::Environment* const kOrb =
    ::testing::AddGlobalTestEnvironment(new corba_test::OrbEnvironment("bridge_peer_lists_test"));

// Entries are appended and not set, so a name given twice stays in the list twice, as the
// duplicate cases below need.
W::SDOPackage::NVList texts(const std::vector<std::pair<std::string, std::string>>& entries) {
  W::SDOPackage::NVList nv;
  for (const auto& e : entries) RTC::corba::appendString(nv, e.first, e.second);
  return nv;
}

// Builds a dotted name of exactly n parts: 3 gives "p0.p1.p2".
std::string parts(std::size_t n) {
  std::string name;
  for (std::size_t i = 0; i < n; ++i) name += (i ? ".p" : "p") + std::to_string(i);
  return name;
}

TEST(PeerLists, TextEntriesBecomeATreeTheLastOfOneNameWinning) {
  // Empty parts do not count, so "dataport..buffer.length." names the same node as the entry
  // before it and its 16 replaces the 8. The two long names sit exactly at the limit and one part
  // beyond it.
  W::SDOPackage::NVList nv = texts({{"dataport.buffer.length", "8"},
                                    {"dataport..buffer.length.", "16"},
                                    {"dataport.outport", ""},
                                    {parts(RTC::corba::kMaxNameParts), "deep"},
                                    {parts(RTC::corba::kMaxNameParts + 1), "too deep"}});
  // appendString() can only add texts, so the entry with a number is built by hand.
  const CORBA::ULong n = nv.length();
  nv.length(n + 1);
  nv[n].name = CORBA::string_dup("dataport.fan_in");
  nv[n].value <<= static_cast<CORBA::Long>(4);  // not a text: skipped, as peers skip it

  const RTC::Properties tree = RTC::corba::toProperties(nv);
  EXPECT_EQ(tree.getProperty("dataport.buffer.length"), "16");
  // An empty text still makes a node, so the key is checked and not its value.
  EXPECT_TRUE(tree.hasKey("dataport.outport"));
  EXPECT_EQ(tree.getProperty(parts(RTC::corba::kMaxNameParts)), "deep");
  // A name of more parts would make a tree too deep to walk: left out, like a non-text.
  EXPECT_EQ(tree.findNode(parts(RTC::corba::kMaxNameParts + 1)), nullptr);
  EXPECT_EQ(tree.findNode("dataport.fan_in"), nullptr);
}

TEST(PeerLists, ConnectorProfileAsksForWhatWeCarryOrIsRefusedWithTheReason) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> props;
    // RTC_OK stands for an accepted request, and its reason must then be empty. What we do not
    // carry gives BAD_PARAMETER, while an unusable byte order gives UNSUPPORTED.
    W::RTC::ReturnCode_t refusal;
    const char* why;
    ByteOrder order;
  };
  // Without serializer entries the order is little endian. Once there is one, as in the last case,
  // the byte order must be named too, or the request is refused with an empty name in the reason.
  const Case cases[] = {
      {"nothing asked", {}, W::RTC::RTC_OK, "", ByteOrder::Little},
      {"rtcon's request",
       {{"dataport.dataflow_type", " Push "},
        {"dataport.interface_type", "corba_cdr"},
        {"dataport.subscription_type", "new"},
        {"dataport.serializer.cdr.endian", "little,big"}},
       W::RTC::RTC_OK,
       "",
       ByteOrder::Little},
      {"big first",
       {{"dataport.serializer.cdr.endian", " Big ,little"}},
       W::RTC::RTC_OK,
       "",
       ByteOrder::Big},
      // Peers read the list as a tree, so the last entry of a name counts for them too.
      {"two byte orders",
       {{"dataport.serializer.cdr.endian", "little"}, {"dataport.serializer.cdr.endian", "big"}},
       W::RTC::RTC_OK,
       "",
       ByteOrder::Big},
      {"pull",
       {{"dataport.dataflow_type", "pull"}},
       W::RTC::BAD_PARAMETER,
       "dataflow type 'pull' (push only)",
       ByteOrder::Little},
      {"shared memory",
       {{"dataport.interface_type", "shared_memory"}},
       W::RTC::BAD_PARAMETER,
       "interface type 'shared_memory' (corba_cdr only)",
       ByteOrder::Little},
      {"json",
       {{"dataport.marshaling_type", "json"}},
       W::RTC::BAD_PARAMETER,
       "marshaling type 'json'",
       ByteOrder::Little},
      {"unknown byte order",
       {{"dataport.serializer.cdr.endian", "middle"}},
       W::RTC::UNSUPPORTED,
       "byte order 'middle'",
       ByteOrder::Little},
      {"serializer without a byte order",
       {{"dataport.serializer.cdr.other", "x"}},
       W::RTC::UNSUPPORTED,
       "byte order ''",
       ByteOrder::Little},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each list goes through toProperties() first, so duplicates are already settled when the
    // request is read.
    const RTC::corba::ConnectorRequest r =
        RTC::corba::readConnectorRequest(RTC::corba::toProperties(texts(c.props)));
    EXPECT_EQ(r.refusal, c.refusal);
    EXPECT_EQ(r.why, c.why);
    // A refused request has no order worth checking; the table's value is then a filler.
    if (r.refusal == W::RTC::RTC_OK) {
      EXPECT_EQ(r.order, c.order);
    }
  }
  // These two fields do not lead to a refusal here, so they are checked apart from the table: the
  // blanks around the data type are removed, and "YES" counts as true in capitals.
  const RTC::corba::ConnectorRequest typed = RTC::corba::readConnectorRequest(
      RTC::corba::toProperties(texts({{"dataport.data_type", " IDL:RTC/TimedDoubleSeq:1.0 "},
                                      {"dataport.allow_dup_connection", "YES"}})));
  EXPECT_EQ(typed.dataType, "IDL:RTC/TimedDoubleSeq:1.0");
  EXPECT_TRUE(typed.allowDuplicates);
}

}  // namespace
