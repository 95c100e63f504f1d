// CNerList<T>: the doubly linked list of the collection templates.
//
// Each element lives in a node of its own. Nodes come from blocks of m_nBlockSize nodes (10 in
// every list of the system), one zero-filled allocation per block; freed nodes wait on a free
// list, the last freed handed out first, and block memory goes back to the heap only when the
// list holds no element any more. Nodes never move, so elements are never relocated: a position
// (the address of a node) stays valid until its own element is removed, whatever else is added,
// removed or moved, and any element type may be stored, including one that points into itself.
//
// Invariants: m_pHead and m_pTail are null exactly when m_nCount is 0; following m_pNext from
// the head and m_pPrev from the tail visit the same nodes in opposite orders; every block slot
// is either live (reachable from the head) or free (on the free list, element destroyed or
// never constructed); m_pFreeList is null whenever m_pBlocks is null.
//
// Misuse (an empty list, a null position) and exhausted memory are reported through AtlThrow
// with the source "ner-coll"; the member then changes nothing. No member throws.
//
// Threads: the list takes no lock and uses no atomic operation. One thread at a time; an owner
// that shares a list keeps a CNerCriticalSection beside it and holds it around every access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "portable/base/ner-base.h"
#include "portable/collections/ner-collmem.h"
#include "portable/collections/ner-elemtraits.h"

namespace NER {

template <class T, class ETraits = CElementTraits<T>>
class CNerList {
public:
    class CNode {
    public:
        CNode* m_pNext; // live: next node, null at the tail; free: next free node
        CNode* m_pPrev; // live: previous node, null at the head
        union {
            T m_element; // constructed while the node is live
        };

        CNode() {}
        ~CNode() {}
        CNode(const CNode&) = delete;
        CNode& operator=(const CNode&) = delete;
    };

    explicit CNerList(UINT nBlockSize = 10) : m_nBlockSize(nBlockSize) {}
    // A copy holds copies of the elements, in the same order, in blocks of its own.
    CNerList(const CNerList& other) : m_nBlockSize(other.m_nBlockSize) { AddTailList(&other); }
    CNerList& operator=(const CNerList& other) {
        Copy(other);
        return *this;
    }
    ~CNerList() { RemoveAll(); }

    size_t GetCount() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }
    POSITION GetHeadPosition() const { return ToPos(m_pHead); }
    POSITION GetTailPosition() const { return ToPos(m_pTail); }

    T& GetHead() {
        if (m_pHead == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 1351);
            return Spare();
        }
        return m_pHead->m_element;
    }
    const T& GetHead() const {
        if (m_pHead == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 1358);
            return Spare();
        }
        return m_pHead->m_element;
    }
    T& GetTail() {
        if (m_pTail == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 1365);
            return Spare();
        }
        return m_pTail->m_element;
    }
    const T& GetTail() const {
        if (m_pTail == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 1365);
            return Spare();
        }
        return m_pTail->m_element;
    }

    T& GetNext(POSITION& pos) {
        CNode* p = FromPos(pos);
        if (p == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 1393);
            return Spare();
        }
        pos = ToPos(p->m_pNext);
        return p->m_element;
    }
    const T& GetNext(POSITION& pos) const {
        CNode* p = FromPos(pos);
        if (p == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 1405);
            return Spare();
        }
        pos = ToPos(p->m_pNext);
        return p->m_element;
    }
    T& GetPrev(POSITION& pos) {
        CNode* p = FromPos(pos);
        if (p == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 1417);
            return Spare();
        }
        pos = ToPos(p->m_pPrev);
        return p->m_element;
    }
    const T& GetPrev(POSITION& pos) const {
        CNode* p = FromPos(pos);
        if (p == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 1417);
            return Spare();
        }
        pos = ToPos(p->m_pPrev);
        return p->m_element;
    }
    T& GetAt(POSITION pos) {
        CNode* p = FromPos(pos);
        if (p == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 1439);
            return Spare();
        }
        return p->m_element;
    }
    const T& GetAt(POSITION pos) const {
        CNode* p = FromPos(pos);
        if (p == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 1447);
            return Spare();
        }
        return p->m_element;
    }

    // The first node after pStartAfter (from the head when it is null) whose element equals e.
    POSITION Find(const T& e, POSITION pStartAfter = nullptr) const {
        CNode* p = pStartAfter ? FromPos(pStartAfter)->m_pNext : m_pHead;
        for (; p != nullptr; p = p->m_pNext) {
            if (ETraits::CompareElements(p->m_element, e))
                return ToPos(p);
        }
        return nullptr;
    }

    // The node at the 0-based index, walked to from the head; null when the index is not below
    // the count (a negative index converted to size_t is far beyond it).
    POSITION FindIndex(size_t iElement) const {
        if (iElement >= m_nCount)
            return nullptr;
        CNode* p = m_pHead;
        for (size_t i = 0; i < iElement; ++i)
            p = p->m_pNext;
        return ToPos(p);
    }

    bool IsEqual(const CNerList& other) const {
        POSITION a = GetHeadPosition();
        POSITION b = other.GetHeadPosition();
        while (a != nullptr && b != nullptr) {
            if (!ETraits::CompareElements(FromPos(a)->m_element, FromPos(b)->m_element))
                return false;
            GetNext(a);
            other.GetNext(b);
        }
        return a == nullptr && b == nullptr;
    }

    void SetAt(POSITION pos, const T& e) {
        CNode* p = FromPos(pos);
        if (p == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 1455);
            return;
        }
        p->m_element = e;
    }

    POSITION AddHead(const T& e) { return LinkHead(NewNode(&e, nullptr, m_pHead)); }
    POSITION AddHead() { return LinkHead(NewNode(nullptr, nullptr, m_pHead)); }
    POSITION AddTail(const T& e) { return LinkTail(NewNode(&e, m_pTail, nullptr)); }
    POSITION AddTail() { return LinkTail(NewNode(nullptr, m_pTail, nullptr)); }

    POSITION InsertAfter(POSITION pos, const T& e) {
        CNode* pOld = FromPos(pos);
        if (pOld == nullptr)
            return AddTail(e);
        CNode* pNew = NewNode(&e, pOld, pOld->m_pNext);
        if (pNew == nullptr)
            return nullptr;
        if (pOld->m_pNext != nullptr)
            pOld->m_pNext->m_pPrev = pNew;
        else
            m_pTail = pNew;
        pOld->m_pNext = pNew;
        return ToPos(pNew);
    }

    // Copies of the other list's elements go in front of the head, in the other list's order.
    // The list itself may be given: exactly its elements at the time of the call are copied.
    void AddHeadList(const CNerList* pOther) {
        if (pOther == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 1667);
            return;
        }
        size_t n = pOther->m_nCount;
        for (CNode* p = pOther->m_pTail; p != nullptr && n > 0; p = p->m_pPrev, --n)
            AddHead(p->m_element);
    }

    // Copies of the other list's elements are appended in its order; the list itself may be
    // given, as for AddHeadList.
    void AddTailList(const CNerList* pOther) {
        if (pOther == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 1680);
            return;
        }
        size_t n = pOther->m_nCount;
        for (CNode* p = pOther->m_pHead; p != nullptr && n > 0; p = p->m_pNext, --n)
            AddTail(p->m_element);
    }

    // The two lists trade their elements, blocks and all: a listing handed over in parts moves
    // each part out without copying its records.
    void Swap(CNerList& other) noexcept {
        std::swap(m_pHead, other.m_pHead);
        std::swap(m_pTail, other.m_pTail);
        std::swap(m_nCount, other.m_nCount);
        std::swap(m_pBlocks, other.m_pBlocks);
        std::swap(m_pFreeList, other.m_pFreeList);
        std::swap(m_nBlockSize, other.m_nBlockSize);
    }

    // Copying a list onto itself keeps it as it is.
    void Copy(const CNerList& other) {
        if (&other == this)
            return;
        RemoveAll();
        AddTailList(&other);
    }

    T RemoveHead() {
        if (m_pHead == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 1693);
            return T();
        }
        CNode* pOld = m_pHead;
        T copy(pOld->m_element);
        m_pHead = pOld->m_pNext;
        if (m_pHead != nullptr)
            m_pHead->m_pPrev = nullptr;
        else
            m_pTail = nullptr;
        FreeNode(pOld);
        return copy;
    }

    T RemoveTail() {
        if (m_pTail == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 1734);
            return T();
        }
        T copy(m_pTail->m_element);
        UnlinkTail();
        return copy;
    }

    void RemoveTailNoReturn() {
        if (m_pTail == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 1757);
            return;
        }
        UnlinkTail();
    }

    void RemoveAt(POSITION pos) {
        CNode* p = FromPos(pos);
        if (p == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 1831);
            return;
        }
        if (p == m_pHead)
            m_pHead = p->m_pNext;
        else
            p->m_pPrev->m_pNext = p->m_pNext;
        if (p == m_pTail)
            m_pTail = p->m_pPrev;
        else
            p->m_pNext->m_pPrev = p->m_pPrev;
        FreeNode(p);
    }

    // Destroys the elements head to tail and gives every block back. A damaged list (a count
    // without a head) is reported; its count is then reset with the rest, so that nothing is
    // walked or reported again.
    void RemoveAll() {
        while (m_nCount > 0) {
            CNode* p = m_pHead;
            if (p == nullptr) {
                AtlThrow(E_FAIL, "ner-coll", 1478);
                m_nCount = 0;
                break;
            }
            m_pHead = p->m_pNext;
            FreeNode(p); // the last one re-enters here with a count of 0 and frees the blocks
        }
        m_pHead = nullptr;
        m_pTail = nullptr;
        m_pFreeList = nullptr;
        for (CBlock* b = m_pBlocks; b != nullptr;) {
            CBlock* next = b->m_pNextBlock;
            NerCollFree(b);
            b = next;
        }
        m_pBlocks = nullptr;
    }

    void MoveToHead(POSITION pos) {
        CNode* p = FromPos(pos);
        if (p == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 1880);
            return;
        }
        if (p == m_pHead)
            return;
        if (p->m_pNext == nullptr)
            m_pTail = p->m_pPrev;
        else
            p->m_pNext->m_pPrev = p->m_pPrev;
        p->m_pPrev->m_pNext = p->m_pNext;
        m_pHead->m_pPrev = p;
        p->m_pNext = m_pHead;
        p->m_pPrev = nullptr;
        m_pHead = p;
    }

    void MoveToTail(POSITION pos) {
        CNode* p = FromPos(pos);
        if (p == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 1912);
            return;
        }
        if (p == m_pTail)
            return;
        if (p->m_pPrev == nullptr) {
            if (p != m_pHead) {
                AtlThrow(E_FAIL, "ner-coll", 1923);
                return;
            }
            m_pHead = p->m_pNext;
        } else {
            p->m_pPrev->m_pNext = p->m_pNext;
        }
        p->m_pNext->m_pPrev = p->m_pPrev;
        m_pTail->m_pNext = p;
        p->m_pPrev = m_pTail;
        p->m_pNext = nullptr;
        m_pTail = p;
    }

protected:
    struct CBlock {
        CBlock* m_pNextBlock; // the block allocated before this one
    };
    // The slots start at the first suitably aligned offset behind the header.
    // The slots start at the first suitably aligned offset behind the header. A function, so
    // that naming the container type does not yet need its element types to be complete.
    static constexpr size_t SlotOffset() {
        static_assert(alignof(CNode) <= alignof(std::max_align_t), "over-aligned elements are not supported");
        return (sizeof(CBlock) + alignof(CNode) - 1) / alignof(CNode) * alignof(CNode);
    }

    static POSITION ToPos(CNode* p) { return reinterpret_cast<POSITION>(p); }
    static CNode* FromPos(POSITION pos) { return reinterpret_cast<CNode*>(pos); }

    // What an accessor yields after reporting a missing node: a fresh default element of the
    // calling thread, never memory of the list.
    static T& Spare() {
        static thread_local T s_spare;
        s_spare = T();
        return s_spare;
    }

    void GetFreeNode() {
        if (m_pFreeList != nullptr)
            return;
        void* mem = NerCollAllocZero(SlotOffset(), m_nBlockSize, sizeof(CNode));
        if (mem == nullptr) {
            AtlThrow(E_OUTOFMEMORY, "ner-coll", 1519);
            return;
        }
        CBlock* pBlock = static_cast<CBlock*>(mem);
        pBlock->m_pNextBlock = m_pBlocks;
        m_pBlocks = pBlock;
        // Pushed last slot first, so that the block hands out its slots in ascending order.
        char* slots = static_cast<char*>(mem) + SlotOffset();
        for (UINT i = m_nBlockSize; i > 0; --i) {
            CNode* p = ::new (slots + (i - 1) * sizeof(CNode)) CNode;
            p->m_pNext = m_pFreeList;
            m_pFreeList = p;
        }
    }

    // Takes a free node and constructs its element (a copy of *pElement, or a default element
    // when pElement is null); links no neighbour. Null when no block could be had.
    CNode* NewNode(const T* pElement, CNode* pPrev, CNode* pNext) {
        GetFreeNode();
        if (m_pFreeList == nullptr)
            return nullptr;
        CNode* p = m_pFreeList;
        m_pFreeList = p->m_pNext;
        if (pElement != nullptr)
            ::new (static_cast<void*>(&p->m_element)) T(*pElement);
        else
            ::new (static_cast<void*>(&p->m_element)) T();
        p->m_pPrev = pPrev;
        p->m_pNext = pNext;
        ++m_nCount;
        return p;
    }

    void FreeNode(CNode* p) {
        p->m_element.~T();
        p->m_pNext = m_pFreeList;
        m_pFreeList = p;
        --m_nCount;
        if (m_nCount == 0)
            RemoveAll();
    }

    POSITION LinkHead(CNode* pNew) {
        if (pNew == nullptr)
            return nullptr;
        if (m_pHead != nullptr)
            m_pHead->m_pPrev = pNew;
        else
            m_pTail = pNew;
        m_pHead = pNew;
        return ToPos(pNew);
    }

    POSITION LinkTail(CNode* pNew) {
        if (pNew == nullptr)
            return nullptr;
        if (m_pTail != nullptr)
            m_pTail->m_pNext = pNew;
        else
            m_pHead = pNew;
        m_pTail = pNew;
        return ToPos(pNew);
    }

    void UnlinkTail() {
        CNode* pOld = m_pTail;
        m_pTail = pOld->m_pPrev;
        if (m_pTail != nullptr)
            m_pTail->m_pNext = nullptr;
        else
            m_pHead = nullptr;
        FreeNode(pOld);
    }

    CNode* m_pHead = nullptr;
    CNode* m_pTail = nullptr;
    size_t m_nCount = 0;
    CBlock* m_pBlocks = nullptr;
    CNode* m_pFreeList = nullptr;
    UINT m_nBlockSize;
};

// A list of one element type, for records that name their list type once.
template <class T>
class CNerTypedList : public CNerList<T> {
public:
    explicit CNerTypedList(UINT nBlockSize = 10) : CNerList<T>(nBlockSize) {}
};

} // namespace NER

using NER::CNerList;
using NER::CNerTypedList;
