// CNerMap<K,V,KTraits,VTraits>: the system's hash map. An array of bins, each the head of a
// singly linked chain of nodes, one node per key/value pair; keys are hashed and compared
// through the key traits (CElementTraits<K> by default, CStringNoCaseTraits<S> for keys
// without regard to case, see ner-elemtraits.h).
//
// Sizing. A map starts with a bin count (17 for nearly every map, 5167 for two) and no bin
// array; the first pair makes the array. Three load factors (0.75 optimal, 0.25 low, 2.25
// high for every map of the system) give two thresholds: an insertion that leaves more than
// high * bins pairs, or a removal that leaves fewer than low * bins (a low threshold under 17
// counts as 0: maps of fewer than 68 bins never shrink), rehashes to the bin count picked for
// the new count: the first prime of a table spaced by the cube root of 2 that is not below
// count / optimal. A rehash relinks the nodes by their stored hashes; it hashes, compares,
// copies and allocates nothing but the new bin array. SuspendAutoRehash holds the current
// bin count for the rest of the map's life; RemoveAll releases the array and every node but
// keeps the bin count, so a cleared map starts again at the size it had reached.
//
// Nodes and positions. Nodes are carved from zero-filled blocks of m_nBlockSize (10) nodes;
// freed nodes wait on a free list (the last freed is handed out first) and block memory goes
// back to the heap only when the map is empty. Nodes are never moved or copied, neither by
// the pool nor by a rehash: a pair keeps its address, and a position (the address of its
// node, which is also the address of its CPair) stays valid until its own pair is removed.
// Any key and value type may be stored, including one that points into itself.
//
// A position must designate a live pair of this map; keeping to that is the caller's duty. No
// member can tell the position of a removed pair from a live one: its node may wait on the
// free list, hold a newer pair, or, once the map was empty, lie in memory given back to the
// heap. A check would need a generation in every node and a search of the blocks on every
// access by position, so none is made.
//
// Walk order: bins in increasing index, each chain from its head. A new pair goes to the head
// of its bin and a rehash moves nodes bin by bin to the heads of their new bins, so the order
// follows from the hashes, the bin count and the history of insertions and rehashes. Removing
// the pair that GetNext has just returned is safe; the walk goes on unchanged unless that
// removal rehashes the map.
//
// Values of a new pair are value-initialised: a plain value (a number, a pointer) reads 0,
// also in a node that held another pair before.
//
// Misuse (a null position, RemoveAtPos of a live node of another map) and exhausted memory are
// reported through AtlThrow or NerAssertReport with the source "ner-coll"; the member then
// leaves the map valid and returns. No member throws: bin arrays and node blocks come from
// NerCollAllocZero, which answers exhausted memory with null.
//
// Threads: the map takes no lock and uses no atomic operation; m_nRehashLock is a plain
// counter, not a thread lock. One thread at a time, walks included: an owner that shares a map
// keeps a CNerCriticalSection beside it and holds it around every access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

#include "portable/base/ner-base.h"
#include "portable/collections/ner-collmem.h"
#include "portable/collections/ner-elemtraits.h"

namespace NER {

// The report lines of a bin count of 0 and of a bin array replaced under live pairs.
constexpr int kNerMapZeroBinsLine = 2970;
constexpr int kNerMapNotEmptyLine = 2975;

// Bin counts that a map picks: the smallest prime above 2^(k/3) for k = 12..71, then the end
// mark, beyond which the estimate itself is the bin count.
inline constexpr uint32_t kNerMapPrimes[] = {
    17,      23,      29,      37,       41,       53,         67,      83,      103,     131,     163,
    211,     257,     331,     409,      521,      647,        821,     1031,    1291,    1627,    2053,
    2591,    3251,    4099,    5167,     6521,     8209,       10331,   13007,   16411,   20663,   26017,
    32771,   41299,   52021,   65537,    82571,    104033,     131101,  165161,  208067,  262147,  330287,
    416147,  524309,  660563,  832291,   1048583,  1321139,    1664543, 2097169, 2642257, 3329023, 4194319,
    5284493, 6658049, 8388617, 10568993, 13316089, 4294967295u};

// A float truncated toward zero into a count; NaN and negatives give 0, values past the
// range the largest count (the factors are not validated, so any float may arrive here).
inline uint64_t NerMapFloatToCount(float f) {
    if (!(f > 0.0f))
        return 0;
    if (f >= 18446744073709551616.0f)
        return UINT64_MAX;
    return static_cast<uint64_t>(f);
}

template <class K, class V, class KTraits = CElementTraits<K>, class VTraits = CElementTraits<V>>
class CNerMap {
public:
    using KINARGTYPE = typename KTraits::INARGTYPE;
    using KOUTARGTYPE = typename KTraits::OUTARGTYPE;
    using VINARGTYPE = typename VTraits::INARGTYPE;
    using VOUTARGTYPE = typename VTraits::OUTARGTYPE;

    // The pair that callers see: at the address of its node, and of its position.
    class CPair {
    public:
        const K m_key;
        V m_value;

        explicit CPair(KINARGTYPE key) : m_key(key), m_value() {}
    };

    explicit CNerMap(UINT nBins = 17, float fOptimalLoad = 0.75f, float fLoFactor = 0.25f,
                     float fHiFactor = 2.25f, UINT nBlockSize = 10)
        : m_nBinCount(CheckedBinCount(nBins)), m_fOptimalLoad(fOptimalLoad), m_fLoFactor(fLoFactor),
          m_fHiFactor(fHiFactor), m_nBlockSize(nBlockSize) {
        SetOptimalLoad(fOptimalLoad, fLoFactor, fHiFactor, false);
    }
    ~CNerMap() { RemoveAll(); }

    // A map is owned by one object; Copy makes another hold the same pairs.
    CNerMap(const CNerMap&) = delete;
    CNerMap& operator=(const CNerMap&) = delete;

    uint64_t GetCount() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }
    UINT GetBinCount() const { return m_nBinCount; }

    // ---- table, load factors and rehashing ----

    void SetOptimalLoad(float fOptimalLoad, float fLoFactor, float fHiFactor, bool bRehashNow) {
        m_fOptimalLoad = fOptimalLoad;
        m_fLoFactor = fLoFactor;
        m_fHiFactor = fHiFactor;
        UpdateRehashThresholds();
        if (bRehashNow && (m_nCount > m_nHiThreshold || m_nCount < m_nLoThreshold))
            Rehash(PickBinCount(m_nCount));
    }

    // Replaces the bin array of an empty map. A bin count of 0 would make every bin index a
    // division by zero: it is reported and taken as the default 17. A map that holds pairs
    // keeps its array (its nodes would be lost), reports, and answers false.
    bool InitHashTable(UINT nBins, bool bAllocNow = true) {
        if (m_nCount != 0) {
            NerAssertReport("ner-coll", kNerMapNotEmptyLine, 0, u"m_nCount==0", 1);
            return false;
        }
        nBins = CheckedBinCount(nBins);
        if (m_pBins != nullptr) {
            NerCollFree(m_pBins);
            m_pBins = nullptr;
        }
        if (bAllocNow) {
            m_pBins = AllocBins(nBins);
            if (m_pBins == nullptr)
                return false;
        }
        m_nBinCount = nBins;
        UpdateRehashThresholds();
        return true;
    }

    UINT PickBinCount(uint64_t nElements) const {
        uint64_t nEstimate = NerMapFloatToCount(static_cast<float>(nElements) / m_fOptimalLoad);
        if (nEstimate > 4294967295u)
            nEstimate = 4294967295u;
        size_t i = 0;
        while (kNerMapPrimes[i] < nEstimate)
            ++i;
        if (i == std::size(kNerMapPrimes) - 1)
            return static_cast<UINT>(nEstimate);
        return kNerMapPrimes[i];
    }

    void UpdateRehashThresholds() {
        float fBins = static_cast<float>(m_nBinCount);
        m_nHiThreshold = NerMapFloatToCount(m_fHiFactor * fBins);
        m_nLoThreshold = NerMapFloatToCount(m_fLoFactor * fBins);
        if (m_nLoThreshold < 17)
            m_nLoThreshold = 0;
    }

    // Moves every node into a new array of nBins bins (0: the count picked for m_nCount).
    void Rehash(UINT nBins = 0) {
        if (nBins == 0)
            nBins = PickBinCount(m_nCount);
        if (nBins == m_nBinCount)
            return;
        if (m_pBins == nullptr) {
            InitHashTable(nBins, false);
            return;
        }
        CNode** pNew = AllocBins(nBins);
        if (pNew == nullptr) {
            AtlThrow(E_OUTOFMEMORY, "ner-coll", 3000);
            return;
        }
        for (UINT i = 0; i < m_nBinCount; ++i) {
            CNode* p = m_pBins[i];
            while (p != nullptr) {
                CNode* pNext = p->m_pNext;
                UINT nBin = p->m_nHash % nBins;
                p->m_pNext = pNew[nBin];
                pNew[nBin] = p;
                p = pNext;
            }
        }
        NerCollFree(m_pBins);
        m_pBins = pNew;
        m_nBinCount = nBins;
        UpdateRehashThresholds();
    }

    void RemoveAll() {
        ++m_nRehashLock;
        if (m_pBins != nullptr) {
            for (UINT i = 0; i < m_nBinCount; ++i) {
                CNode* p = m_pBins[i];
                while (p != nullptr) {
                    CNode* pNext = p->m_pNext;
                    FreeNode(p);
                    p = pNext;
                }
            }
        }
        NerCollFree(m_pBins);
        m_pBins = nullptr;
        m_nCount = 0;
        FreeBlocks();
        --m_nRehashLock;
    }

    // Keeps the current bin count for the rest of the map's life.
    void SuspendAutoRehash() { ++m_nRehashLock; }

    // ---- lookup, insertion, removal ----

    CPair* Lookup(KINARGTYPE key) {
        UINT nBin, nHash;
        CNode* pPrev;
        return PairOf(GetNode(key, nBin, nHash, pPrev));
    }
    const CPair* Lookup(KINARGTYPE key) const {
        UINT nBin, nHash;
        CNode* pPrev;
        return PairOf(GetNode(key, nBin, nHash, pPrev));
    }
    // False leaves value untouched.
    bool Lookup(KINARGTYPE key, VOUTARGTYPE value) const {
        UINT nBin, nHash;
        CNode* pPrev;
        CNode* p = GetNode(key, nBin, nHash, pPrev);
        if (p == nullptr)
            return false;
        value = p->m_pair.m_value;
        return true;
    }

    // The value of key, added (value-initialised) when absent. When no node can be had the
    // caller gets a spare value of its thread that belongs to no map.
    V& operator[](KINARGTYPE key) {
        UINT nBin, nHash;
        CNode* pPrev;
        CNode* p = GetNode(key, nBin, nHash, pPrev);
        if (p == nullptr)
            p = CreateNode(key, nBin, nHash);
        if (p == nullptr)
            return Spare<V>();
        return p->m_pair.m_value;
    }

    // An existing pair keeps its stored key. Null (nothing assigned) when no node can be had.
    POSITION SetAt(KINARGTYPE key, VINARGTYPE value) {
        UINT nBin, nHash;
        CNode* pPrev;
        CNode* p = GetNode(key, nBin, nHash, pPrev);
        if (p == nullptr)
            p = CreateNode(key, nBin, nHash);
        if (p == nullptr)
            return nullptr;
        p->m_pair.m_value = value;
        return ToPos(p);
    }

    bool RemoveKey(KINARGTYPE key) {
        UINT nBin, nHash;
        CNode* pPrev = nullptr;
        CNode* p = GetNode(key, nBin, nHash, pPrev);
        if (p == nullptr)
            return false;
        RemoveNode(p, pPrev);
        return true;
    }

    // The position of a live pair of another map (its node is not in the chain of its bin) is
    // reported like a null one, and nothing changes. The position of a removed pair is not
    // checked (see the top of this file): its node is read, and may be freed memory.
    void RemoveAtPos(POSITION pos) {
        CNode* p = FromPos(pos);
        if (p == nullptr || m_pBins == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 2948);
            return;
        }
        CNode* pPrev = nullptr;
        CNode* pAt = m_pBins[p->m_nHash % m_nBinCount];
        while (pAt != nullptr && pAt != p) {
            pPrev = pAt;
            pAt = pAt->m_pNext;
        }
        if (pAt == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 2948);
            return;
        }
        RemoveNode(p, pPrev);
    }

    // Makes this map hold the source's pairs, inserted in the source's walk order; this map
    // keeps its own bin count and factors. Copying a map into itself changes nothing.
    void Copy(const CNerMap& src) {
        if (&src == this)
            return;
        RemoveAll();
        POSITION pos = src.GetStartPosition();
        while (pos != nullptr) {
            const CPair* pPair = src.GetNext(pos);
            SetAt(pPair->m_key, pPair->m_value);
        }
    }

    // Trades every pair, node block, bin array, bin count and factor with the other map, copying
    // no pair: a map handed on whole costs no node of its own. Positions stay good and now
    // walk the other map. Swapping a map with itself changes nothing.
    void Swap(CNerMap& other) noexcept {
        if (&other == this)
            return;
        std::swap(m_pBins, other.m_pBins);
        std::swap(m_nCount, other.m_nCount);
        std::swap(m_nBinCount, other.m_nBinCount);
        std::swap(m_fOptimalLoad, other.m_fOptimalLoad);
        std::swap(m_fLoFactor, other.m_fLoFactor);
        std::swap(m_fHiFactor, other.m_fHiFactor);
        std::swap(m_nHiThreshold, other.m_nHiThreshold);
        std::swap(m_nLoThreshold, other.m_nLoThreshold);
        std::swap(m_nRehashLock, other.m_nRehashLock);
        std::swap(m_nBlockSize, other.m_nBlockSize);
        std::swap(m_pBlocks, other.m_pBlocks);
        std::swap(m_pFreeList, other.m_pFreeList);
    }

    // ---- walks by position ----

    POSITION GetStartPosition() const {
        if (m_nCount == 0 || m_pBins == nullptr)
            return nullptr;
        for (UINT i = 0; i < m_nBinCount; ++i) {
            if (m_pBins[i] != nullptr)
                return ToPos(m_pBins[i]);
        }
        return nullptr;
    }

    CPair* GetNext(POSITION& pos) {
        if (pos == nullptr)
            AtlThrow(E_FAIL, "ner-coll", 3090);
        CNode* p = FromPos(pos);
        pos = ToPos(FindNextNode(p));
        return PairOf(p);
    }
    // The read-only form does not report a null position; both return null for it.
    const CPair* GetNext(POSITION& pos) const {
        CNode* p = FromPos(pos);
        pos = ToPos(FindNextNode(p));
        return PairOf(p);
    }

    // A null position leaves key and value untouched.
    void GetNextAssoc(POSITION& pos, KOUTARGTYPE key, VOUTARGTYPE value) const {
        CNode* p = FromPos(pos);
        if (p == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 3041);
            return;
        }
        pos = ToPos(FindNextNode(p));
        key = p->m_pair.m_key;
        value = p->m_pair.m_value;
    }

    // After reporting a null position the accessors below give a spare default element of
    // the calling thread, never memory of the map.
    V& GetNextValue(POSITION& pos) {
        CNode* p = FromPos(pos);
        if (p == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 3107);
            return Spare<V>();
        }
        pos = ToPos(FindNextNode(p));
        return p->m_pair.m_value;
    }
    const V& GetNextValue(POSITION& pos) const {
        CNode* p = FromPos(pos);
        if (p == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 3124);
            return Spare<V>();
        }
        pos = ToPos(FindNextNode(p));
        return p->m_pair.m_value;
    }

    const K& GetKeyAt(POSITION pos) const {
        CNode* p = FromPos(pos);
        if (p == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 2429);
            return Spare<K>();
        }
        return p->m_pair.m_key;
    }

    V& GetValueAt(POSITION pos) {
        CNode* p = FromPos(pos);
        if (p == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 2439);
            return Spare<V>();
        }
        return p->m_pair.m_value;
    }
    const V& GetValueAt(POSITION pos) const {
        CNode* p = FromPos(pos);
        if (p == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 2449);
            return Spare<V>();
        }
        return p->m_pair.m_value;
    }

    // A null position leaves key and value untouched.
    void GetAt(POSITION pos, KOUTARGTYPE key, VOUTARGTYPE value) const {
        CNode* p = FromPos(pos);
        if (p == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 2402);
            return;
        }
        key = p->m_pair.m_key;
        value = p->m_pair.m_value;
    }

protected:
    // A block slot. It stays a CNode from its block's allocation to its release; only the pair
    // inside is constructed and destroyed, so the links are always live memory. m_pNext links
    // the bin while the pair is live and the free list while it is not.
    class CNode {
    public:
        union {
            CPair m_pair;
        };
        CNode* m_pNext;
        UINT m_nHash; // the key's full hash, not reduced by the bin count

        CNode() {}
        ~CNode() {}
        CNode(const CNode&) = delete;
        CNode& operator=(const CNode&) = delete;
    };

    struct CBlock {
        CBlock* m_pNextBlock; // the block allocated before this one
    };
    static constexpr size_t kSlotOffset =
        (sizeof(CBlock) + alignof(CNode) - 1) / alignof(CNode) * alignof(CNode);
    static_assert(alignof(CNode) <= alignof(std::max_align_t), "node blocks come from calloc");

    static POSITION ToPos(CNode* p) { return reinterpret_cast<POSITION>(p); }
    static CNode* FromPos(POSITION pos) { return reinterpret_cast<CNode*>(pos); }
    static CPair* PairOf(CNode* p) { return p != nullptr ? &p->m_pair : nullptr; }

    template <class T>
    static T& Spare() {
        static thread_local T s_spare;
        s_spare.~T();
        ::new (static_cast<void*>(&s_spare)) T();
        return s_spare;
    }

    static UINT CheckedBinCount(UINT nBins) {
        if (nBins != 0)
            return nBins;
        NerAssertReport("ner-coll", kNerMapZeroBinsLine, 0, u"nBins>0", 1);
        return 17;
    }

    static CNode** AllocBins(UINT nBins) {
        return static_cast<CNode**>(NerCollAllocZero(0, nBins, sizeof(CNode*)));
    }

    // Hash and bin are written in every case; the predecessor only when the map has a bin
    // array (null for a bin's head and when the key is absent).
    CNode* GetNode(KINARGTYPE key, UINT& nBin, UINT& nHash, CNode*& pPrev) const {
        nHash = static_cast<UINT>(KTraits::Hash(key));
        nBin = nHash % m_nBinCount;
        if (m_pBins == nullptr)
            return nullptr;
        pPrev = nullptr;
        for (CNode* p = m_pBins[nBin]; p != nullptr; p = p->m_pNext) {
            if (p->m_nHash == nHash && KTraits::IsEqual(p->m_pair.m_key, key))
                return p;
            pPrev = p;
        }
        pPrev = nullptr;
        return nullptr;
    }

    // Only for a key that GetNode has just looked for in vain, with its bin and hash.
    CNode* CreateNode(KINARGTYPE key, UINT nBin, UINT nHash) {
        if (m_pBins == nullptr && !InitHashTable(m_nBinCount, true)) {
            AtlThrow(E_OUTOFMEMORY, "ner-coll", 2522);
            return nullptr;
        }
        return NewNode(key, nBin, nHash);
    }

    void RemoveNode(CNode* pNode, CNode* pPrev) {
        if (pNode == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 2928);
            return;
        }
        if (pPrev == nullptr)
            m_pBins[pNode->m_nHash % m_nBinCount] = pNode->m_pNext;
        else
            pPrev->m_pNext = pNode->m_pNext;
        FreeNode(pNode);
    }

    CNode* FindNextNode(CNode* pNode) const {
        if (pNode == nullptr)
            return nullptr;
        if (pNode->m_pNext != nullptr)
            return pNode->m_pNext;
        for (UINT i = pNode->m_nHash % m_nBinCount + 1; i < m_nBinCount; ++i) {
            if (m_pBins[i] != nullptr)
                return m_pBins[i];
        }
        return nullptr;
    }

    // ---- node pool ----

    CNode* NewNode(KINARGTYPE key, UINT nBin, UINT nHash) {
        if (m_pFreeList == nullptr) {
            void* mem = NerCollAllocZero(kSlotOffset, m_nBlockSize, sizeof(CNode));
            if (mem == nullptr) {
                AtlThrow(E_OUTOFMEMORY, "ner-coll", 2754);
            } else {
                CBlock* pBlock = static_cast<CBlock*>(mem);
                pBlock->m_pNextBlock = m_pBlocks;
                m_pBlocks = pBlock;
                // Last slot first, so that the block hands out its slots in ascending order.
                char* slots = static_cast<char*>(mem) + kSlotOffset;
                for (UINT i = m_nBlockSize; i > 0; --i) {
                    CNode* p = ::new (slots + (i - 1) * sizeof(CNode)) CNode;
                    p->m_pNext = m_pFreeList;
                    m_pFreeList = p;
                }
            }
        }
        if (m_pFreeList == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 2765);
            return nullptr;
        }
        CNode* p = m_pFreeList;
        m_pFreeList = p->m_pNext;
        ::new (static_cast<void*>(&p->m_pair)) CPair(key);
        p->m_nHash = nHash;
        ++m_nCount;
        p->m_pNext = m_pBins[nBin];
        m_pBins[nBin] = p;
        if (m_nCount > m_nHiThreshold && m_nRehashLock == 0)
            Rehash(PickBinCount(m_nCount));
        return p;
    }

    // For a live node that its caller has already unlinked from its bin.
    void FreeNode(CNode* pNode) {
        if (pNode == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 2800);
            return;
        }
        pNode->m_pair.~CPair();
        pNode->m_pNext = m_pFreeList;
        m_pFreeList = pNode;
        --m_nCount;
        if (m_nCount < m_nLoThreshold && m_nRehashLock == 0)
            Rehash(PickBinCount(m_nCount));
        if (m_nCount == 0)
            FreeBlocks();
    }

    // Only when no node is live: it runs no destructor.
    void FreeBlocks() {
        m_pFreeList = nullptr;
        CBlock* pBlock = m_pBlocks;
        while (pBlock != nullptr) {
            CBlock* pNext = pBlock->m_pNextBlock;
            NerCollFree(pBlock);
            pBlock = pNext;
        }
        m_pBlocks = nullptr;
    }

    CNode** m_pBins = nullptr;
    uint64_t m_nCount = 0;
    UINT m_nBinCount;
    float m_fOptimalLoad;
    float m_fLoFactor;
    float m_fHiFactor;
    uint64_t m_nHiThreshold = 0;
    uint64_t m_nLoThreshold = 0;
    UINT m_nRehashLock = 0;
    UINT m_nBlockSize;
    CBlock* m_pBlocks = nullptr;
    CNode* m_pFreeList = nullptr;
};

} // namespace NER
