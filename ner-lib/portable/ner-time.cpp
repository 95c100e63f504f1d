/*
 * Breaks a time value into local or UTC calendar fields, filling the caller's struct and returning
 * that same pointer, or null on failure.
 */
#include "ner-time.h"

#include "ner-base.h"
#include "platform/clock.h"

namespace NER {

struct tm* NerTimeToTm(int64_t t, struct tm* out) {
    if (!out) {
        NerAssertReport("ner-time", __LINE__, 0, u"ptm != NULL", 1);
        return nullptr;
    }
    if (t > kNerLatestTime || !NerPlatformLocalTime(t, out))
        return nullptr;
    return out;
}

struct tm* NerTimeToTmUtc(int64_t t, struct tm* out) {
    if (!out) {
        NerAssertReport("ner-time", __LINE__, 0, u"ptm != NULL", 1);
        return nullptr;
    }
    time_t tt = static_cast<time_t>(t);
    // The bound is tested first, so a time beyond it leaves out unwritten.
    if (t > kNerLatestTime || !::gmtime_r(&tt, out))
        return nullptr;
    return out;
}

} // namespace NER
