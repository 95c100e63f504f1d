// CNerMap against std::unordered_map: building a map of N pairs and looking every key up
// again, with integer keys and with wide-string keys. The string keys are compared three
// ways: CNerMap<CStringW>, std::unordered_map over std::u16string with the standard hash, and
// std::unordered_map over CStringW with the map's own hash, so that the container and the hash
// can be told apart. Lookups use keys made afresh from the same texts: a copy of a stored
// CStringW shares its buffer and would be found by comparing two pointers, which is not how
// names read from a file or a reply arrive.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "portable/collections/ner-map.h"
#include "portable/base/ner-string.h"

namespace {

using NER::CElementTraits;
using NER::CNerMap;

std::vector<int> IntKeys(size_t n) {
    std::mt19937 rng(42);
    std::vector<int> keys;
    std::unordered_map<int, int> seen;
    while (keys.size() < n) {
        int k = static_cast<int>(rng() & 0x7fffffff);
        if (seen.emplace(k, 0).second)
            keys.push_back(k);
    }
    return keys;
}

// Names of the shape the system keeps in its maps: path components and identifiers.
std::vector<std::u16string> TextKeys(size_t n) {
    std::vector<std::u16string> keys;
    for (size_t i = 0; i < n; ++i) {
        std::string s = "Folder-" + std::to_string(i * 7919 % 1000003) + "/item.dat";
        keys.emplace_back(s.begin(), s.end());
    }
    return keys;
}

struct WideHash {
    size_t operator()(const CStringW& s) const { return CElementTraits<CStringW>::Hash(s); }
};

// ---- integer keys ----

void BM_NerMap_InsertInt(benchmark::State& state) {
    auto keys = IntKeys(state.range(0));
    for (auto _ : state) {
        CNerMap<int, int> m;
        for (int k : keys)
            m[k] = k;
        benchmark::DoNotOptimize(m.GetCount());
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

void BM_StdMap_InsertInt(benchmark::State& state) {
    auto keys = IntKeys(state.range(0));
    for (auto _ : state) {
        std::unordered_map<int, int> m;
        for (int k : keys)
            m[k] = k;
        benchmark::DoNotOptimize(m.size());
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

void BM_NerMap_LookupInt(benchmark::State& state) {
    auto keys = IntKeys(state.range(0));
    CNerMap<int, int> m;
    for (int k : keys)
        m[k] = k;
    for (auto _ : state) {
        int64_t sum = 0;
        for (int k : keys)
            sum += m.Lookup(k)->m_value;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

void BM_StdMap_LookupInt(benchmark::State& state) {
    auto keys = IntKeys(state.range(0));
    std::unordered_map<int, int> m;
    for (int k : keys)
        m[k] = k;
    for (auto _ : state) {
        int64_t sum = 0;
        for (int k : keys)
            sum += m.find(k)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

// ---- wide-string keys ----

std::vector<CStringW> WideKeys(size_t n) {
    std::vector<CStringW> keys;
    for (const auto& s : TextKeys(n))
        keys.emplace_back(s.c_str());
    return keys;
}

void BM_NerMap_InsertString(benchmark::State& state) {
    auto keys = WideKeys(state.range(0));
    for (auto _ : state) {
        CNerMap<CStringW, int> m;
        for (const CStringW& k : keys)
            m[k] = 1;
        benchmark::DoNotOptimize(m.GetCount());
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

void BM_StdMap_InsertU16String(benchmark::State& state) {
    auto keys = TextKeys(state.range(0));
    for (auto _ : state) {
        std::unordered_map<std::u16string, int> m;
        for (const auto& k : keys)
            m[k] = 1;
        benchmark::DoNotOptimize(m.size());
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

void BM_StdMap_InsertCStringW(benchmark::State& state) {
    auto keys = WideKeys(state.range(0));
    for (auto _ : state) {
        std::unordered_map<CStringW, int, WideHash> m;
        for (const CStringW& k : keys)
            m[k] = 1;
        benchmark::DoNotOptimize(m.size());
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

void BM_NerMap_LookupString(benchmark::State& state) {
    auto keys = WideKeys(state.range(0));
    auto probes = WideKeys(state.range(0));
    CNerMap<CStringW, int> m;
    for (const CStringW& k : keys)
        m[k] = 1;
    for (auto _ : state) {
        int64_t sum = 0;
        for (const CStringW& k : probes)
            sum += m.Lookup(k)->m_value;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

void BM_StdMap_LookupU16String(benchmark::State& state) {
    auto keys = TextKeys(state.range(0));
    std::unordered_map<std::u16string, int> m;
    for (const auto& k : keys)
        m[k] = 1;
    for (auto _ : state) {
        int64_t sum = 0;
        for (const auto& k : keys)
            sum += m.find(k)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

void BM_StdMap_LookupCStringW(benchmark::State& state) {
    auto keys = WideKeys(state.range(0));
    auto probes = WideKeys(state.range(0));
    std::unordered_map<CStringW, int, WideHash> m;
    for (const CStringW& k : keys)
        m[k] = 1;
    for (auto _ : state) {
        int64_t sum = 0;
        for (const CStringW& k : probes)
            sum += m.find(k)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

} // namespace

BENCHMARK(BM_NerMap_InsertInt)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdMap_InsertInt)->Arg(1000)->Arg(100000);
BENCHMARK(BM_NerMap_LookupInt)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdMap_LookupInt)->Arg(1000)->Arg(100000);
BENCHMARK(BM_NerMap_InsertString)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdMap_InsertU16String)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdMap_InsertCStringW)->Arg(1000)->Arg(100000);
BENCHMARK(BM_NerMap_LookupString)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdMap_LookupU16String)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdMap_LookupCStringW)->Arg(1000)->Arg(100000);

BENCHMARK_MAIN();
