// The helpers the bridge and rtlink share: sample types, names, name/value lists and the
// port chain of a connector profile.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <rtm/BasicDataType.h>
#include <rtm/SampleTypes.h>
#include <rtm/corba/Wire.h>

#include "orb_environment.h"

namespace {

namespace W = ::Wire;
using RTC::forSampleType;
using RTC::SampleType;
using RTC::sampleTypeNamed;
using RTC::sampleTypeWithId;

// omniORB's Any values and object references need an initialised ORB.
using corba_test::OrbEnvironment;
const auto* const g_orbEnvironment =
    ::testing::AddGlobalTestEnvironment(new OrbEnvironment("corba_wire_test"));

using RuntimeTypes = RTC::RuntimeSampleTypes;

// The runtime's names of T find one entry, by short name and by repository id alike, and
// visiting it hands on T itself: a mislabelled entry would decode doubles as floats.
template <class T>
void expectCarried() {
  const std::string name = RTC::DataTypeName<T>::name();
  const std::string id = RTC::DataTypeName<T>::id();
  for (const SampleType* found : {sampleTypeNamed(name), sampleTypeWithId(id)}) {
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->name, name);
    EXPECT_EQ(found->id, id);
    int calls = 0;
    bool isT = false;
    const SampleType* handed = nullptr;
    EXPECT_TRUE(forSampleType<RuntimeTypes>(found, [&](auto sample) {
      ++calls;
      isT = std::is_same<typename decltype(sample)::type, T>::value;
      handed = &sample.info;
    }));
    EXPECT_EQ(calls, 1) << name;
    EXPECT_TRUE(isT) << name;
    EXPECT_EQ(handed, found) << name;
  }
}

TEST(SampleTypes, EachCarriedTypeIsFoundByItsNamesAndVisitedAsItself) {
  expectCarried<RTC::TimedString>();
  expectCarried<RTC::TimedShortSeq>();
  expectCarried<RTC::TimedLongSeq>();
  expectCarried<RTC::TimedFloatSeq>();
  expectCarried<RTC::TimedDoubleSeq>();
}

// A short name is no id and an id no short name; matching is exact.
TEST(SampleTypes, OtherTextsAreNotCarried) {
  for (const char* text :
       {"IDL:RTC/TimedDoubleSeq:1.0", "timeddoubleseq", "TimedDoubleSeq ", "TimedOctetSeq", ""})
    EXPECT_EQ(sampleTypeNamed(text), nullptr) << text;
  for (const char* text : {"TimedDoubleSeq", "IDL:RTC/TimedDoubleSeq:1.1",
                           "IDL:RTC/TimedOctetSeq:1.0", "idl:rtc/timeddoubleseq:1.0", ""})
    EXPECT_EQ(sampleTypeWithId(text), nullptr) << text;
  bool called = false;
  EXPECT_FALSE(forSampleType<RuntimeTypes>(nullptr, [&](auto) { called = true; }));
  EXPECT_FALSE(called);
}

TEST(NamingNames, PathsSplitIntoIdAndKindAtTheLastDot) {
  using Parts = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* path;
    Parts name;
  } cases[] = {
      {"myhost.host_cxt/Kurvana0.rtc", {{"myhost", "host_cxt"}, {"Kurvana0", "rtc"}}},
      {"/a.host_cxt//b.rtc/", {{"a", "host_cxt"}, {"b", "rtc"}}},
      {"x.y.z", {{"x.y", "z"}}},
      {"plain", {{"plain", ""}}},
      {"trailing.", {{"trailing", ""}}},
      {".hidden", {{"", "hidden"}}},
      {"///", {}},
  };
  for (const auto& c : cases) {
    const CosNaming::Name name = RTC::corba::toName(RTC::corba::splitPath(c.path));
    Parts got;
    for (CORBA::ULong i = 0; i < name.length(); ++i)
      got.emplace_back(static_cast<const char*>(name[i].id),
                       static_cast<const char*>(name[i].kind));
    EXPECT_EQ(got, c.name) << c.path;
  }
}

TEST(NameValueLists, SetReplacesFindSkipsEntriesThatAreNoText) {
  W::SDOPackage::NVList nv;
  RTC::corba::appendString(nv, "a", "1");
  RTC::corba::setString(nv, "a", "2");
  ASSERT_EQ(nv.length(), 1u);
  EXPECT_EQ(RTC::corba::stringValue(nv, "a"), "2");
  RTC::corba::setString(nv, "b", "3");
  ASSERT_EQ(nv.length(), 2u);
  EXPECT_EQ(RTC::corba::stringValue(nv, "b"), "3");

  // A number under a name: there is a key, but no text until a later entry gives one.
  nv.length(3);
  nv[2].name = CORBA::string_dup("k");
  nv[2].value <<= static_cast<CORBA::Long>(5);
  std::string value = "unchanged";
  EXPECT_TRUE(RTC::corba::hasKey(nv, "k"));
  EXPECT_FALSE(RTC::corba::findString(nv, "k", value));
  EXPECT_EQ(value, "unchanged");
  EXPECT_EQ(RTC::corba::stringValue(nv, "k"), "");
  RTC::corba::appendString(nv, "k", "text");
  EXPECT_TRUE(RTC::corba::findString(nv, "k", value));
  EXPECT_EQ(value, "text");

  EXPECT_FALSE(RTC::corba::hasKey(nv, "missing"));
  EXPECT_TRUE(RTC::corba::hasKeyPrefix(nv, "a"));
  EXPECT_FALSE(RTC::corba::hasKeyPrefix(nv, "ab"));
}

// References made from addresses (nothing is contacted): identity and the chain position.
TEST(PortChain, OurPositionIsTheFirstEntryOfOurs) {
  auto port = [](const char* key) {
    CORBA::Object_var obj = OrbEnvironment::orb()->string_to_object(
        (std::string("corbaloc:iiop:127.0.0.1:9/") + key).c_str());
    return W::RTC::PortService::_unchecked_narrow(obj);
  };
  W::RTC::PortService_var a = port("A"), b = port("B"), c = port("C");
  W::RTC::PortServiceList ports;
  ports.length(3);
  ports[0] = W::RTC::PortService::_duplicate(a);
  ports[1] = W::RTC::PortService::_duplicate(b);
  ports[2] = W::RTC::PortService::_duplicate(a);

  EXPECT_TRUE(RTC::corba::sameObject(a, ports[2].in()));
  EXPECT_FALSE(RTC::corba::sameObject(a, b));
  EXPECT_FALSE(RTC::corba::sameObject(a, W::RTC::PortService::_nil()));
  EXPECT_EQ(RTC::corba::positionIn(ports, a), 0u);
  EXPECT_EQ(RTC::corba::positionIn(ports, b), 1u);
  EXPECT_EQ(RTC::corba::positionIn(ports, c), 3u);
  EXPECT_EQ(RTC::corba::positionIn(ports, W::RTC::PortService::_nil()), 3u);
}

}  // namespace
