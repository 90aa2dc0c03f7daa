// fuzz_cdr_sample.cpp: the bridge's sample decoder (cdrDecode) against omniORB's own
// unmarshalling (cdrMemoryStream into the generated types) of the same bytes, for the five
// sample types in both byte orders.
//
// Input: the first byte picks the type (byte % 5, in the order of <rtm/SampleTypes.h>:
// string, short, long, float, double sequence) and the byte order ((byte / 5) % 2: little,
// big); the rest is the payload as a peer puts it into InPortCdr::put.
//
// Checked:
// - What our decoder accepts, omniORB accepts too, using every byte, with the same value
//   (time stamp and elements bit for bit, or the same text).
// - What our decoder refuses is malformed: omniORB refuses it, leaves bytes over, or (for a
//   text) reads a length of 0 or a NUL inside, which a text of ours cannot hold.
// - Decoding, accepted or refused, allocates no more than the bytes present justify (the
//   payload's size, plus a little for the reason text), whatever length a payload declares.
#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <BasicDataType.hh>
#include <omniORB4/cdrStream.h>

#include <rtm/SampleTypes.h>
#include <rtm/corba/CdrCodec.h>

#include "fuzz_orb.h"
#include "fuzz_support.h"

namespace {

using RTC::corba::ByteOrder;

// Bytes allocated while `g_counting` is set (allocation hooks run on every thread; only the
// fuzzing thread sets it).
thread_local bool g_counting = false;
thread_local std::size_t g_allocated = 0;

extern "C" void onMalloc(const volatile void*, std::size_t size) {
  if (g_counting) g_allocated += size;
}
extern "C" void onFree(const volatile void*) {}

// Room for the reason text of a refusal, and for what a decoder may keep besides the value.
constexpr std::size_t kSlack = 512;

template <class Runtime, class Wire>
void compareSeq(const Runtime& ours, const Wire& theirs) {
  FUZZ_CHECK(ours.tm.sec == theirs.tm.sec && ours.tm.nsec == theirs.tm.nsec, "time stamps differ");
  FUZZ_CHECK(ours.data.length() == theirs.data.length(),
             std::to_string(ours.data.length()) + " vs " + std::to_string(theirs.data.length()));
  for (CORBA::ULong i = 0; i < ours.data.length(); ++i) {
    const auto a = ours.data[i];
    const auto b = theirs.data[i];
    FUZZ_CHECK(std::memcmp(&a, &b, sizeof a) == 0, "element " + std::to_string(i) + " differs");
  }
}

void compare(const RTC::TimedString& ours, const Wire::RTC::TimedString& theirs) {
  FUZZ_CHECK(ours.tm.sec == theirs.tm.sec && ours.tm.nsec == theirs.tm.nsec, "time stamps differ");
  FUZZ_CHECK(ours.data == static_cast<const char*>(theirs.data), "texts differ");
}
template <class Runtime, class Wire>
void compare(const Runtime& ours, const Wire& theirs) {
  compareSeq(ours, theirs);
}

// The length field after the time stamp (elements of a sequence, bytes of a text).
std::uint32_t declaredLength(const std::uint8_t* payload, ByteOrder order) {
  const std::uint8_t* b = payload + 8;
  return order == ByteOrder::Little
             ? b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24)
             : b[3] | (b[2] << 8) | (b[1] << 16) | (std::uint32_t(b[0]) << 24);
}

// A refused text that omniORB took whole: fine when its length field is 0 or the text holds a
// NUL before its end (omniORB's text then stops there).
bool refusableText(const Wire::RTC::TimedString& theirs, const std::uint8_t* payload,
                   std::size_t size, ByteOrder order) {
  if (size < 12) return false;
  const std::uint32_t length = declaredLength(payload, order);
  return length == 0 || std::strlen(theirs.data) + 1 < length;
}
template <class Wire>
bool refusableText(const Wire&, const std::uint8_t*, std::size_t, ByteOrder) {
  return false;
}

template <class T>
struct Tag {};
std::size_t elementSize(Tag<Wire::RTC::TimedString>) {
  return 1;
}
template <class Wire>
std::size_t elementSize(Tag<Wire>) {
  return sizeof(std::declval<Wire&>().data[0]);
}

template <class Runtime, class Wire>
void check(const std::uint8_t* payload, std::size_t size, ByteOrder order) {
  Runtime ours;
  std::string why;
  g_allocated = 0;
  g_counting = true;
  const bool accepted = RTC::corba::cdrDecode(payload, size, order, ours, why);
  g_counting = false;
  FUZZ_CHECK(g_allocated <= size + kSlack,
             std::to_string(g_allocated) + " bytes allocated for " + std::to_string(size));
  FUZZ_CHECK(accepted || !why.empty(), "a refusal without a reason");

  // omniORB reads from an 8-aligned copy: its alignment counts from the buffer's address.
  std::vector<std::uint64_t> aligned((size + 7) / 8 + 1);
  std::memcpy(aligned.data(), payload, size);
  // omniORB allocates what a length field declares before it looks at the bytes: the oracle
  // is asked only about payloads that hold what they declare (the others are malformed).
  const std::size_t element = elementSize(Tag<Wire>{});
  if (size >= 12 && std::uint64_t(declaredLength(payload, order)) * element > size - 12) {
    FUZZ_CHECK(!accepted, "accepted a payload shorter than it declares");
    return;
  }
  Wire theirs;
  bool theyAccept = false;
  bool allUsed = false;
  try {
    cdrMemoryStream in(aligned.data(), size);
    in.setByteSwapFlag(order == ByteOrder::Little);
    theirs <<= in;
    theyAccept = true;
    allUsed = !in.checkInputOverrun(1, 1);
  } catch (const CORBA::SystemException&) {
    theyAccept = false;
  }
  if (accepted) {
    FUZZ_CHECK(theyAccept, "accepted what omniORB refuses");
    FUZZ_CHECK(allUsed, "accepted a payload with bytes left over");
    compare(ours, theirs);
  } else if (theyAccept && allUsed) {
    FUZZ_CHECK(refusableText(theirs, payload, size, order),
               "refused a well-formed payload: " + why);
  }
}

// The runtime's struct and omniORB's generated one of each sample type, by kind.
template <class Runtime, class Wire>
struct Both {
  using runtime = Runtime;
  using wire = Wire;
};
struct BothSampleTypes {
#define FUZZ_BOTH_TYPES(kind, type, element, family) using kind = Both<RTC::type, Wire::RTC::type>;
  KURVANA_SAMPLE_TYPES(FUZZ_BOTH_TYPES)
#undef FUZZ_BOTH_TYPES
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
  fuzz_support::initOrb("fuzz_cdr_sample");  // omniORB's streams need its text code sets
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr unsigned kTypes = std::size(RTC::kSampleTypes);
  const unsigned pick = data[0];
  const ByteOrder order = (pick / kTypes) % 2 == 0 ? ByteOrder::Little : ByteOrder::Big;
  RTC::forSampleType<BothSampleTypes>(&RTC::kSampleTypes[pick % kTypes], [&](auto sample) {
    using Both = typename decltype(sample)::type;
    check<typename Both::runtime, typename Both::wire>(data + 1, size - 1, order);
  });
  return 0;
}
