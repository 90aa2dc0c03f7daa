// history_setting.h: the per-port histories derived from the pHistory setting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <kurvana/component/names.h>
#include <kurvana/driver/sample_history.h>

/// Most samples one history keeps, a time window's too, and most snapshots.
constexpr std::size_t kMaxHistorySamples = kurvana::viewer::kHistoryMaxSamples;
/// Longest time window, in seconds.
constexpr std::int64_t kMaxHistorySeconds = kurvana::viewer::kHistoryMaxSeconds;

/// What a pHistory field asks of one data port; none: the plain data file (its newest sample).
using HistoryField = std::optional<HistoryRule>;

/// Reads a pHistory text: colon-separated fields, field k for global port index k (a colon at the
/// end adds no field). A field is one of:
/// - empty or a whole number 0 ("", "0", "00"): none;
/// - `N`, a whole number 1 to kMaxHistorySamples: a time series of the last N samples;
/// - `T` and `s` or `ms`, T a decimal number above 0 (at most kMaxHistorySeconds): a time series
///   of the samples within T of the newest one ("10s", "1.5s", "250ms");
/// - `N` and `x`: the last N samples as snapshots ("5x").
/// @return the fields, in order; or none when any field is anything else, with `why` (when
///         given) set to a phrase naming the first such field and what is wrong with it.
std::optional<std::vector<HistoryField>> parse_history(const std::string& text,
                                                       std::string* why = nullptr);
