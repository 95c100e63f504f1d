// What both portable-device back ends share: the command keys, the variant dates and the
// choice of back end.
#include "platform/wpd.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace NER {

// The object-management command set's format identifier (EF1E43DD-A9ED-4341-8BCC-186192AEA089).
const WpdKey kWpdCommandCreateWithData = {
    {0xDD, 0x43, 0x1E, 0xEF, 0xED, 0xA9, 0x41, 0x43, 0x8B, 0xCC, 0x18, 0x61, 0x92, 0xAE, 0xA0, 0x89}, 3};
const WpdKey kWpdCommandDelete = {
    {0xDD, 0x43, 0x1E, 0xEF, 0xED, 0xA9, 0x41, 0x43, 0x8B, 0xCC, 0x18, 0x61, 0x92, 0xAE, 0xA0, 0x89}, 7};

// Both keys above share one format identifier, so the property number is what tells create from
// delete.
bool WpdKey::operator==(const WpdKey& other) const {
    return pid == other.pid && std::memcmp(fmtid, other.fmtid, sizeof fmtid) == 0;
}

namespace {

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end. For 1970-01-01 that gives y 1969, era 4, yoe 369, doy 306 and
    // doe 135080, and the sum comes to 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    // Inverse of DaysFromCivil: the shift moves day 0 to 0000-03-01, the start of a 400-year era
    // of 146097 days.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Day 0 of the variant dates, 1899-12-30, from 1970-01-01.
constexpr int64_t kVariantEpochDays = -25569;

} // namespace

bool WpdVariantTimeToSystemTime(double date, WpdSystemTime& out) {
    if (!std::isfinite(date) || date < -657434.0 || date >= 2958466.0)
        return false;
    // Before day 0 the fraction still counts forward from midnight of the whole day.
    double whole = std::trunc(date);
    // -1.25 is day -1 plus a quarter: 1899-12-29, 06:00.
    double frac = std::fabs(date - whole);
    // Rounding can reach a full day: 0.999999999 gives 86400000, which would read as hour 24 if it
    // were left in ms.
    int64_t ms = std::llround(frac * 86400000.0);
    int64_t days = static_cast<int64_t>(whole);
    if (ms >= 86400000) {
        ms -= 86400000;
        days += date < 0 ? -1 : 1;
    }
    CivilFromDays(days + kVariantEpochDays, out.year, out.month, out.day);
    out.hour = static_cast<int>(ms / 3600000);
    out.minute = static_cast<int>(ms / 60000 % 60);
    out.second = static_cast<int>(ms / 1000 % 60);
    out.milliseconds = static_cast<int>(ms % 1000);
    // Checked again because rounding up late on 9999-12-31 lands in year 10000; out has been
    // filled by then even though the result is false.
    return out.year >= 100 && out.year <= 9999;
}

bool WpdSystemTimeToVariantTime(const WpdSystemTime& in, double& date) {
    // On failure date keeps its old value.
    if (in.year < 100 || in.year > 9999 || in.month < 1 || in.month > 12 || in.day < 1 || in.day > 31 ||
        in.hour < 0 || in.hour > 23 || in.minute < 0 || in.minute > 59 || in.second < 0 || in.second > 59)
        return false;
    const int64_t days = DaysFromCivil(in.year, in.month, in.day) - kVariantEpochDays;
    const double frac =
        (in.hour * 3600.0 + in.minute * 60.0 + in.second + in.milliseconds / 1000.0) / 86400.0;
    // The fraction moves away from zero on both sides, matching the reader above: day -1 at 06:00
    // becomes -1.25, not -0.75.
    date = days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
    return true;
}

HRESULT WpdCreateManager(std::unique_ptr<IWpdManager>& out) {
    // Read on each call; an empty value counts as unset.
    const char* sim = std::getenv("KR_MTP_SIMULATED");
    if (sim && *sim)
        return WpdCreateSimManager(sim, out);
    return WpdCreateLibmtpManager(out);
}

} // namespace NER
