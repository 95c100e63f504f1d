// CNerArray<T>::Add against std::vector<T>::push_back, from an empty container to N elements.
// CNerArray grows by an eighth of its count (at most 1,024 slots at a time) into a fresh
// zero-filled block; std::vector doubles. The strings are relocatable: the array moves them as
// bytes, the vector through their move constructor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "portable/collections/ner-array.h"
#include "portable/base/ner-string.h"

namespace {

// Every benchmark here builds its container inside the timed loop, so construction, growth and
// destruction all count towards the time. The size comes from the registered argument, and each
// container type runs the same loop as its counterpart, so the pairs can be compared size by size.
// Passing the data pointer to DoNotOptimize keeps the filled container from being treated as
// unused.
void BM_NerArrayAddInt(benchmark::State& state) {
    const int64_t n = state.range(0);
    for (auto _ : state) {
        NER::CNerArray<int> a;
        for (int64_t i = 0; i < n; ++i)
            a.Add(static_cast<int>(i));
        benchmark::DoNotOptimize(a.GetData());
    }
    // The rate is per element, not per container: 5 iterations at n = 1,024 report 5,120 items, so
    // different sizes can be compared directly.
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_VectorPushBackInt(benchmark::State& state) {
    const int64_t n = state.range(0);
    for (auto _ : state) {
        std::vector<int> v;
        for (int64_t i = 0; i < n; ++i)
            v.push_back(static_cast<int>(i));
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// With the room made first: GrowBuffer against reserve.
void BM_NerArrayAddIntPresized(benchmark::State& state) {
    const int64_t n = state.range(0);
    for (auto _ : state) {
        NER::CNerArray<int> a;
        // This stays inside the timed loop, so the one large allocation is part of the
        // measurement.
        a.GrowBuffer(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i)
            a.Add(static_cast<int>(i));
        benchmark::DoNotOptimize(a.GetData());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_VectorPushBackIntReserved(benchmark::State& state) {
    const int64_t n = state.range(0);
    for (auto _ : state) {
        std::vector<int> v;
        // reserve changes only the capacity and the size stays 0; resize would put n zeros ahead
        // of the pushed values.
        v.reserve(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i)
            v.push_back(static_cast<int>(i));
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_NerArrayAddString(benchmark::State& state) {
    const int64_t n = state.range(0);
    CStringW s(u"a file name of some length.txt");
    for (auto _ : state) {
        NER::CNerArray<CStringW> a;
        for (int64_t i = 0; i < n; ++i)
            a.Add(s);
        benchmark::DoNotOptimize(a.GetData());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_VectorPushBackString(benchmark::State& state) {
    const int64_t n = state.range(0);
    // Built once, outside the timing. It is pushed as an lvalue, so each push_back copy-constructs
    // an element and leaves s intact for the next one.
    CStringW s(u"a file name of some length.txt");
    for (auto _ : state) {
        std::vector<CStringW> v;
        for (int64_t i = 0; i < n; ++i)
            v.push_back(s);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

BENCHMARK(BM_NerArrayAddInt)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_VectorPushBackInt)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_NerArrayAddIntPresized)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_VectorPushBackIntReserved)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
// The string runs stop at 65,536 elements; the int runs go on to 1,048,576.
BENCHMARK(BM_NerArrayAddString)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(BM_VectorPushBackString)->Arg(1 << 10)->Arg(1 << 16);

BENCHMARK_MAIN();
