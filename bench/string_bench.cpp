// CStringW against the standard library: copy (a shared block and one atomic increment
// against a deep copy), append, substring search, and Format against snprintf.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "portable/base/ner-string.h"

namespace {

// Times string operations in pairs, first on CStringW and then on the standard counterpart with
// the same input. The texts cycle through the 23 letters from a to w, so equal lengths give equal
// texts and no zero character cuts one short on its way through c_str. Source texts are built
// before the loop; what the loop creates is part of what is measured.
std::u16string MakeText(size_t n) {
    std::u16string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char16_t>(u'a' + i % 23));
    return s;
}

void BM_CopyCStringW(benchmark::State& state) {
    CStringW src(MakeText(static_cast<size_t>(state.range(0))).c_str());
    for (auto _ : state) {
        CStringW copy(src);
        benchmark::DoNotOptimize(copy.GetString());
    }
}
BENCHMARK(BM_CopyCStringW)->Arg(16)->Arg(256)->Arg(4096);

void BM_CopyU16String(benchmark::State& state) {
    std::u16string src = MakeText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // Even 16 characters exceed the buffer that common standard libraries keep inside the
        // string object, so each copy allocates.
        std::u16string copy(src);
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_CopyU16String)->Arg(16)->Arg(256)->Arg(4096);

// Builds a text of range(0) characters from 8-character pieces.
void BM_AppendCStringW(benchmark::State& state) {
    const char16_t* piece = u"abcdefgh";
    // Whole pieces only: 256 gives 32 appends and 65536 gives 8192.
    const int64_t pieces = state.range(0) / 8;
    for (auto _ : state) {
        // A new string each time and no reserve, so the cost of growing is part of the
        // measurement.
        CStringW s;
        for (int64_t i = 0; i < pieces; ++i)
            s.Append(piece, 8);
        benchmark::DoNotOptimize(s.GetString());
    }
    state.SetItemsProcessed(state.iterations() * pieces);
}
BENCHMARK(BM_AppendCStringW)->Arg(256)->Arg(65536);

void BM_AppendU16String(benchmark::State& state) {
    const char16_t* piece = u"abcdefgh";
    const int64_t pieces = state.range(0) / 8;
    for (auto _ : state) {
        std::u16string s;
        for (int64_t i = 0; i < pieces; ++i)
            s.append(piece, 8);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * pieces);
}
BENCHMARK(BM_AppendU16String)->Arg(256)->Arg(65536);

// The needle sits at the end of a text of range(0) characters.
void BM_FindCStringW(benchmark::State& state) {
    // In the text an n is followed by o, not e, so the n that comes every 23 letters is a false
    // start. The match lies at index range(0), 64 or 4096.
    std::u16string text = MakeText(static_cast<size_t>(state.range(0))) + u"needle";
    CStringW s(text.c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(s.Find(u"needle"));
}
BENCHMARK(BM_FindCStringW)->Arg(64)->Arg(4096);

void BM_FindU16String(benchmark::State& state) {
    std::u16string text = MakeText(static_cast<size_t>(state.range(0))) + u"needle";
    for (auto _ : state)
        benchmark::DoNotOptimize(text.find(u"needle"));
}
BENCHMARK(BM_FindU16String)->Arg(64)->Arg(4096);

void BM_FormatCStringW(benchmark::State& state) {
    CStringW name(u"report.txt");
    CStringW s;
    for (auto _ : state) {
        s.Format(u"%s: %d of %u files, %lld bytes", name, 42, 117u, 123456789012LL);
        benchmark::DoNotOptimize(s.GetString());
    }
}
BENCHMARK(BM_FormatCStringW);

void BM_FormatSnprintf(benchmark::State& state) {
    const char* name = "report.txt";
    char buffer[256];
    for (auto _ : state) {
        // The result has 47 characters, held in bytes here and in 16-bit units in the CStringW
        // run, so the 256 bytes are enough with the end mark.
        int n = std::snprintf(buffer, sizeof buffer, "%s: %d of %u files, %lld bytes", name, 42, 117u,
                              123456789012LL);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_FormatSnprintf);

} // namespace

BENCHMARK_MAIN();
