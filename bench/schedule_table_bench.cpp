// The schedule editor's Test table (KrTimeSchedule::ListNextRuns) for schedules that never match,
// so the table walks a whole year of minutes (525,600), against the engine's matcher called on
// the same minutes by a plain loop: the table's cost over the matcher it is made of. Two kinds of
// never: the 31st of February (every field but the day and month matches now and then) and an
// hour past the day (the hour fails at every minute). The ratio is the counter "vs_matcher" of the
// table's runs, taken against the mean of the matcher's run of the same schedule in this process.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>

#include "synclib/engine/time-schedule.h"

namespace {

constexpr int64_t kYearOfMinutes = 365 * 24 * 60;

KrTimeSchedule Never(int kind) {
    KrTimeSchedule s;
    DWORD e = 0;
    CStringW t;
    if (kind == 0) {
        s.Minute.FromString(u"0", e, t);
        s.Hour.FromString(u"0", e, t);
        s.DayOfMonth.FromString(u"31", e, t);
        s.Month.FromString(u"2", e, t);
    } else {
        s.Minute.FromString(u"0", e, t);
        s.Hour.FromString(u"25", e, t);
    }
    return s;
}

// A fixed start, so every run walks the same year.
const int64_t kNow = static_cast<int64_t>(std::time(nullptr));

double g_matcherSeconds[2] = {0, 0};

void BM_Matcher_YearOfMinutes(benchmark::State& state) {
    const KrTimeSchedule s = Never(static_cast<int>(state.range(0)));
    const int64_t first = (kNow / 60) * 60 + 60;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::clock();
        int matched = 0;
        for (int64_t i = 0; i < kYearOfMinutes; ++i)
            matched += s.Matches(first + i * 60) ? 1 : 0;
        benchmark::DoNotOptimize(matched);
        total += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    }
    g_matcherSeconds[state.range(0)] = total / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * kYearOfMinutes);
}

void BM_TestTable_YearOfMinutes(benchmark::State& state) {
    const KrTimeSchedule s = Never(static_cast<int>(state.range(0)));
    double total = 0;
    for (auto _ : state) {
        const auto start = std::clock();
        CStringW table;
        s.ListNextRuns(10, kNow, table);
        benchmark::DoNotOptimize(table.GetLength());
        total += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        if (!table.IsEmpty())
            state.SkipWithError("the schedule matched");
    }
    const double mean = total / static_cast<double>(state.iterations());
    const double matcher = g_matcherSeconds[state.range(0)];
    state.counters["vs_matcher"] = matcher > 0 ? mean / matcher : 0;
    state.SetItemsProcessed(state.iterations() * kYearOfMinutes);
}

// The matcher first: the table's ratio reads its mean.
BENCHMARK(BM_Matcher_YearOfMinutes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TestTable_YearOfMinutes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
