// Tools of the hash map tests: a report recorder, the allocation failure seam, a value that
// holds its own address, record keys, and a probe that exposes the map's record.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "portable/tests/support/coll_test_util.h"
#include "portable/collections/ner-map.h"

namespace maptest {

using namespace NER;

using MapReport = colltest::Report;

// Records every report while it lives; the hook is removed again when it goes.
class MapReports {
public:
    MapReports() {
        Store().clear();
        NerSetAssertHook(&Hook);
    }
    ~MapReports() { NerSetAssertHook(nullptr); }
    MapReports(const MapReports&) = delete;
    MapReports& operator=(const MapReports&) = delete;

    // The lines reported since the last call, in order; every one must come from "ner-coll".
    std::vector<int> Take() {
        std::vector<int> lines;
        for (const MapReport& r : Store()) {
            EXPECT_EQ(r.file, "ner-coll");
            lines.push_back(r.line);
        }
        m_last = Store();
        Store().clear();
        return lines;
    }
    const std::vector<MapReport>& Last() const { return m_last; }

private:
    static std::vector<MapReport>& Store() {
        static std::vector<MapReport> s_reports;
        return s_reports;
    }
    static int Hook(const char* file, int line, int err, const char16_t* expr, int level) {
        Store().push_back({file, line, err, expr ? expr : u"", level});
        return 1;
    }
    std::vector<MapReport> m_last;
};

using FailAllocs = colltest::FailAllocations;

// The self-pointing value of the container tests: a node that moved it as bytes, or a pair
// destroyed twice or never, shows in its checks and counters.
using colltest::SelfRef;

// A record key of the kind another subsystem brings, with its own hash and equality.
struct RecordKey {
    int32_t a = 0;
    int32_t b = 0;
    uint32_t Hash() const { return static_cast<uint32_t>(a) * 31u + static_cast<uint32_t>(b); }
    bool operator==(const RecordKey&) const = default;
};

struct Luid {
    DWORD LowPart;
    LONG HighPart;
};

enum SmallEnum : int8_t { kSmallMinusOne = -1, kSmallSeven = 7 };

// Exposes the map's record for the checks of sizing, pool and order.
template <class K, class V, class KT = CElementTraits<K>>
class Probe : public CNerMap<K, V, KT> {
    using Base = CNerMap<K, V, KT>;

public:
    using Base::Base;
    using Base::FreeNode;
    using Base::PickBinCount;
    using Base::RemoveNode;
    using CPair = typename Base::CPair;

    bool HasBins() const { return this->m_pBins != nullptr; }
    uint64_t Hi() const { return this->m_nHiThreshold; }
    uint64_t Lo() const { return this->m_nLoThreshold; }
    UINT Lock() const { return this->m_nRehashLock; }
    const void* Blocks() const { return this->m_pBlocks; }
    const void* OlderBlock() const { return this->m_pBlocks ? this->m_pBlocks->m_pNextBlock : nullptr; }
    static size_t NodeSize() { return sizeof(typename Base::CNode); }

    size_t BlockCount() const {
        size_t n = 0;
        for (auto* p = this->m_pBlocks; p != nullptr; p = p->m_pNextBlock)
            ++n;
        return n;
    }
    size_t FreeCount() const {
        size_t n = 0;
        for (auto* p = this->m_pFreeList; p != nullptr; p = p->m_pNext)
            ++n;
        return n;
    }
    bool AllBinsEmpty() const {
        for (UINT i = 0; i < this->m_nBinCount; ++i) {
            if (this->m_pBins[i] != nullptr)
                return false;
        }
        return true;
    }
    // The keys of one bin, from its head.
    std::vector<K> Chain(UINT nBin) const {
        std::vector<K> keys;
        for (auto* p = this->m_pBins[nBin]; p != nullptr; p = p->m_pNext)
            keys.push_back(p->m_pair.m_key);
        return keys;
    }
    // The keys of a walk through the public members.
    std::vector<K> Walk() const {
        std::vector<K> keys;
        POSITION pos = this->GetStartPosition();
        while (pos != nullptr)
            keys.push_back(static_cast<const Base*>(this)->GetNext(pos)->m_key);
        return keys;
    }
    // True when the map's count, every key's presence and every stored hash agree: each node
    // lies in the chain of its hash's bin and is counted once.
    bool Consistent() const {
        if (this->m_pBins == nullptr)
            return this->m_nCount == 0;
        uint64_t n = 0;
        for (UINT i = 0; i < this->m_nBinCount; ++i) {
            for (auto* p = this->m_pBins[i]; p != nullptr; p = p->m_pNext) {
                if (p->m_nHash % this->m_nBinCount != i || p->m_nHash != KT::Hash(p->m_pair.m_key))
                    return false;
                ++n;
            }
        }
        return n == this->m_nCount;
    }
};

using IntMap = Probe<int, int>;

} // namespace maptest
