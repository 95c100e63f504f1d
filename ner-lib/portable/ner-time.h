// Time values of the system: seconds since 1970-01-01 UTC as signed 64-bit integers, 0
// meaning "no time". Conversions use localtime_r/gmtime_r: safe from any thread.
#pragma once

#include <ctime>

#include "platform/types.h"

namespace NER {

// The latest time the broken-down conversions accept: 2037-12-31 00:00:00 UTC.
constexpr int64_t kNerLatestTime = 2145830400;

// Local broken-down time of t; null when out is null (reported), when t is after the latest
// accepted time, or when the system cannot convert it.
struct tm* NerTimeToTm(int64_t t, struct tm* out);
struct tm* NerTimeToTmUtc(int64_t t, struct tm* out);

} // namespace NER

using NER::NerTimeToTm;
using NER::NerTimeToTmUtc;
