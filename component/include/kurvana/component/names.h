// names.h: the names by which the viewer component is configured and addressed: its type,
// its configuration parameters, its port families and the configuration prefix of its
// instances. Header only: kurvana (the one-line front end) builds configurations with these
// names without linking the component.
#pragma once

#include <cstddef>
#include <string_view>

#include <rtm/SampleTypes.h>

namespace kurvana {
namespace viewer {

/// The component type, as factories and instance names ("Kurvana0") use it.
inline constexpr char kTypeName[] = "Kurvana";
/// The profile's category; with the type it makes the per-type configuration keys.
inline constexpr char kCategory[] = "generic";
/// rtc.conf prefix of a parameter's value for every instance of the type.
inline constexpr char kConfigPrefix[] = "generic.Kurvana.conf.default.";
/// The in port of command texts.
inline constexpr char kCommandPort[] = "Command";

// The configuration parameters.
inline constexpr char kOpenOption[] = "gpOpenOption";
inline constexpr char kSeparatePos[] = "gpSeparatePos";
inline constexpr char kPeriodicExecCommand[] = "gpPeriodicExecCommand";
inline constexpr char kStablePortNames[] = "pStablePortNames";
inline constexpr char kHistory[] = "pHistory";
/// The most a pHistory field asks for: samples (of a count, a time window or snapshots) and
/// seconds of a time window. Also what kurvana's --history is checked against.
inline constexpr std::size_t kHistoryMaxSamples = 1000000;
inline constexpr long long kHistoryMaxSeconds = 1000000;
/// The most text one history keeps (its oldest samples go first beyond it).
inline constexpr std::size_t kHistoryMaxBytes = std::size_t{256} << 20;

/// One data family of the component: the sample type its ports take, the alias keyword of
/// its data files in command texts (the type's family keyword), the base name of its ports
/// and the parameter that counts them.
struct Family {
  RTC::SampleKind kind;
  const char* keyword;         ///< "double": aliases double[0], double[1], ...
  const char* baseName;        ///< "DoubleSeqData": ports DoubleSeqData0, DoubleSeqData1, ...
  const char* countParameter;  ///< "pDoubleInPortNum"
};

/// The families in the component's order, which fixes the global port index, the data files
/// and the fields of gpSeparatePos and pHistory.
inline constexpr Family kFamilies[] = {
    {RTC::SampleKind::ShortSeq, "short", "ShortSeqData", "pShortInPortNum"},
    {RTC::SampleKind::LongSeq, "long", "LongSeqData", "pLongInPortNum"},
    {RTC::SampleKind::FloatSeq, "float", "FloatSeqData", "pFloatInPortNum"},
    {RTC::SampleKind::DoubleSeq, "double", "DoubleSeqData", "pDoubleInPortNum"},
};

/// The family whose ports take `kind`; null when the component has none.
constexpr const Family* familyOf(RTC::SampleKind kind) {
  for (const Family& f : kFamilies)
    if (f.kind == kind) return &f;
  return nullptr;
}
/// The family whose alias keyword is `keyword`; null for any other text.
constexpr const Family* familyNamed(std::string_view keyword) {
  for (const Family& f : kFamilies)
    if (keyword == f.keyword) return &f;
  return nullptr;
}

}  // namespace viewer
}  // namespace kurvana
