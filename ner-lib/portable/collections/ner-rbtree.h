// CNerRBTree<K,V>: the ordered map of the collection templates, a red-black tree of key and
// value pairs kept in key order.
//
// Key order and key equality come from the key traits (CElementTraits<K> by default):
// CompareElementsOrdered orders (strings ordinally by code unit, integers numerically), and
// CompareElements tests two keys for equality (ordinal even when the traits order without
// regard to case).
//
// Nodes come from blocks of m_nBlockSize nodes (10 in every tree of the system) and wait on a
// free list, chained through m_pLeft, when their pair is removed; blocks are released only by
// RemoveAll and the destructor. Every missing child and the root's parent is one shared black
// sentinel node, made with the first node. Deletion relinks nodes and never copies a key or a
// value between nodes, so pairs are never relocated: a position (the address of a node) stays
// valid until its own pair is removed, and any key or value type may be stored, including one
// that points into itself.
//
// Invariants: an in-order walk visits the keys in non-decreasing order; the root is black, a
// red node has black children, and every path from a node down to the sentinel passes the same
// number of black nodes, so the height stays logarithmic in the count; m_nCount is the number
// of live nodes.
//
// Misuse and exhausted memory are reported through AtlThrow (source "ner-coll"); the member
// then changes nothing. No member throws.
//
// Threads: no member locks or uses atomic operations. One thread at a time, or under a lock the
// owner holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "portable/base/ner-base.h"
#include "portable/collections/ner-collmem.h"
#include "portable/collections/ner-elemtraits.h"

namespace NER {

template <class K, class V, class KTraits = CElementTraits<K>, class VTraits = CElementTraits<V>>
class CNerRBTree {
public:
    class CPair {
    public:
        CPair(const K& key, const V& value) : m_key(key), m_value(value) {}
        CPair(const CPair&) = delete;
        CPair& operator=(const CPair&) = delete;

        const K m_key;
        V m_value;
    };

    enum RB_COLOR : int32_t { RB_RED = 0, RB_BLACK = 1 };

    // The pair comes first, so that the address of a node is the address of its pair.
    class CNode {
    public:
        union {
            CPair m_pair; // constructed while the node is live
        };
        RB_COLOR m_eColor;
        CNode* m_pLeft;   // the sentinel when there is no left child; free node: next free node
        CNode* m_pRight;  // the sentinel when there is no right child
        CNode* m_pParent; // the sentinel above the root

        CNode() {}
        ~CNode() {}
        CNode(const CNode&) = delete;
        CNode& operator=(const CNode&) = delete;
    };

    explicit CNerRBTree(size_t nBlockSize = 10) : m_nBlockSize(nBlockSize) {}
    CNerRBTree(const CNerRBTree&) = delete;
    CNerRBTree& operator=(const CNerRBTree&) = delete;
    ~CNerRBTree() {
        RemoveAll();
        if (m_pNil != nullptr)
            NerCollFree(m_pNil);
    }

    size_t GetCount() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }

    POSITION GetHeadPosition() const { return ToPos(Minimum(m_pRoot)); }
    POSITION GetTailPosition() const { return ToPos(Maximum(m_pRoot)); }

    // The pair at pos; pos moves to the next pair in key order (null after the last).
    CPair* GetNext(POSITION& pos) {
        CNode* p = FromPos(pos);
        pos = ToPos(Successor(p));
        return p != nullptr ? &p->m_pair : nullptr;
    }
    const CPair* GetNext(POSITION& pos) const {
        CNode* p = FromPos(pos);
        pos = ToPos(Successor(p));
        return p != nullptr ? &p->m_pair : nullptr;
    }
    // The pair at pos; pos moves to the previous pair (null before the first).
    CPair* GetPrev(POSITION& pos) {
        CNode* p = FromPos(pos);
        pos = ToPos(Predecessor(p));
        return p != nullptr ? &p->m_pair : nullptr;
    }
    const CPair* GetPrev(POSITION& pos) const {
        CNode* p = FromPos(pos);
        pos = ToPos(Predecessor(p));
        return p != nullptr ? &p->m_pair : nullptr;
    }
    // The pair at pos without moving; null for a null position.
    CPair* GetAt(POSITION pos) { return pos != nullptr ? &FromPos(pos)->m_pair : nullptr; }
    const CPair* GetAt(POSITION pos) const { return pos != nullptr ? &FromPos(pos)->m_pair : nullptr; }

    void GetNextAssoc(POSITION& pos, K& key, V& value) const {
        CNode* p = FromPos(pos);
        if (p == nullptr)
            return;
        key = p->m_pair.m_key;
        value = p->m_pair.m_value;
        pos = ToPos(Successor(p));
    }

    V& GetNextValue(POSITION& pos) {
        CNode* p = FromPos(pos);
        if (p == nullptr)
            return SpareValue();
        pos = ToPos(Successor(p));
        return p->m_pair.m_value;
    }

    const K& GetKeyAt(POSITION pos) const {
        if (pos == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 3548);
            return SpareKey();
        }
        return FromPos(pos)->m_pair.m_key;
    }
    const V& GetValueAt(POSITION pos) const {
        if (pos == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 3555);
            return SpareValue();
        }
        return FromPos(pos)->m_pair.m_value;
    }
    V& GetValueAt(POSITION pos) {
        if (pos == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 3562);
            return SpareValue();
        }
        return FromPos(pos)->m_pair.m_value;
    }

    // The first pair in key order whose key equals the key; null when there is none.
    POSITION Lookup(const K& key) const {
        if (m_pRoot == nullptr)
            return nullptr;
        CNode* x = m_pRoot;
        while (x != m_pNil) {
            int c = KTraits::CompareElementsOrdered(key, x->m_pair.m_key);
            if (c == 0)
                break;
            x = c < 0 ? x->m_pLeft : x->m_pRight;
        }
        if (x == m_pNil)
            return nullptr;
        for (CNode* prev = Predecessor(x);
             prev != nullptr && KTraits::CompareElements(prev->m_pair.m_key, key); prev = Predecessor(prev))
            x = prev;
        return ToPos(x);
    }

    // Replaces the value of the key, or inserts the pair. The position of the key's pair; null,
    // with the tree unchanged, when no node can be had.
    POSITION SetAt(const K& key, const V& value) {
        POSITION pos = Lookup(key);
        if (pos != nullptr) {
            FromPos(pos)->m_pair.m_value = value;
            return pos;
        }
        return ToPos(RBInsert(key, value));
    }

    bool RemoveAt(POSITION pos) { return RBDelete(FromPos(pos)); }

    bool RemoveKey(const K& key) {
        POSITION pos = Lookup(key);
        return pos != nullptr && RemoveAt(pos);
    }

    // Every pair destroyed, children before their parent, and every block released; the
    // sentinel stays.
    void RemoveAll() {
        if (m_pRoot != nullptr && m_pRoot != m_pNil)
            RemovePostOrder(m_pRoot);
        m_nCount = 0;
        for (CBlock* b = m_pBlocks; b != nullptr;) {
            CBlock* next = b->m_pNextBlock;
            NerCollFree(b);
            b = next;
        }
        m_pBlocks = nullptr;
        m_pFreeList = nullptr;
        m_pRoot = m_pNil;
    }

protected:
    struct CBlock {
        CBlock* m_pNextBlock; // the block allocated before this one
    };
    // The slots start at the first suitably aligned offset behind the header. A function, so
    // that naming the container type does not yet need its element types to be complete.
    static constexpr size_t SlotOffset() {
        static_assert(alignof(CNode) <= alignof(std::max_align_t),
                      "over-aligned keys or values are not supported");
        return (sizeof(CBlock) + alignof(CNode) - 1) / alignof(CNode) * alignof(CNode);
    }

    static POSITION ToPos(CNode* p) { return reinterpret_cast<POSITION>(p); }
    static CNode* FromPos(POSITION pos) { return reinterpret_cast<CNode*>(pos); }

    // What GetKeyAt and GetValueAt yield after reporting a null position: fresh default
    // objects of the calling thread, never memory of the tree.
    static const K& SpareKey() {
        static thread_local K s_key{};
        s_key = K{};
        return s_key;
    }
    static V& SpareValue() {
        static thread_local V s_value{};
        s_value = V{};
        return s_value;
    }

    bool IsNil(const CNode* p) const { return p == m_pNil; }

    void SetNil(CNode** ppLink) {
        if (ppLink == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 3366);
            return;
        }
        *ppLink = m_pNil;
    }

    // A live red node holding copies of key and value, its links at the sentinel; null when
    // the sentinel or a block cannot be had.
    CNode* NewNode(const K& key, const V& value) {
        if (m_pFreeList == nullptr) {
            if (m_pNil == nullptr) {
                void* mem = NerCollAllocZero(0, 1, sizeof(CNode));
                if (mem == nullptr) {
                    AtlThrow(E_OUTOFMEMORY, "ner-coll", 3583);
                    return nullptr;
                }
                m_pNil = ::new (mem) CNode;
                m_pNil->m_eColor = RB_BLACK;
                m_pNil->m_pLeft = m_pNil;
                m_pNil->m_pRight = m_pNil;
                m_pNil->m_pParent = m_pNil;
                m_pRoot = m_pNil;
            }
            void* mem = NerCollAllocZero(SlotOffset(), m_nBlockSize, sizeof(CNode));
            if (mem == nullptr) {
                AtlThrow(E_OUTOFMEMORY, "ner-coll", 3594);
                return nullptr;
            }
            CBlock* pBlock = static_cast<CBlock*>(mem);
            pBlock->m_pNextBlock = m_pBlocks;
            m_pBlocks = pBlock;
            // Pushed last slot first, so that the block hands out its slots in ascending order.
            char* slots = static_cast<char*>(mem) + SlotOffset();
            for (size_t i = m_nBlockSize; i > 0; --i) {
                CNode* p = ::new (slots + (i - 1) * sizeof(CNode)) CNode;
                p->m_pLeft = m_pFreeList;
                m_pFreeList = p;
            }
            if (m_pFreeList == nullptr) // a block size of 0 gives no node
                return nullptr;
        }
        CNode* p = m_pFreeList;
        m_pFreeList = p->m_pLeft;
        ::new (static_cast<void*>(&p->m_pair)) CPair(key, value);
        p->m_eColor = RB_RED;
        SetNil(&p->m_pLeft);
        SetNil(&p->m_pRight);
        SetNil(&p->m_pParent);
        ++m_nCount;
        return p;
    }

    void FreeNode(CNode* p) {
        if (p == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 3625);
            return;
        }
        p->m_pair.~CPair();
        p->m_pLeft = m_pFreeList;
        m_pFreeList = p;
        --m_nCount;
    }

    void RemovePostOrder(CNode* p) {
        if (p == nullptr || IsNil(p))
            return;
        RemovePostOrder(p->m_pLeft);
        RemovePostOrder(p->m_pRight);
        FreeNode(p);
    }

    CNode* Minimum(CNode* p) const {
        if (p == nullptr || IsNil(p))
            return nullptr;
        while (!IsNil(p->m_pLeft))
            p = p->m_pLeft;
        return p;
    }
    CNode* Maximum(CNode* p) const {
        if (p == nullptr || IsNil(p))
            return nullptr;
        while (!IsNil(p->m_pRight))
            p = p->m_pRight;
        return p;
    }
    CNode* Successor(CNode* p) const {
        if (p == nullptr || IsNil(p))
            return nullptr;
        if (!IsNil(p->m_pRight))
            return Minimum(p->m_pRight);
        CNode* up = p->m_pParent;
        while (!IsNil(up) && p == up->m_pRight) {
            p = up;
            up = up->m_pParent;
        }
        return IsNil(up) ? nullptr : up;
    }
    CNode* Predecessor(CNode* p) const {
        if (p == nullptr || IsNil(p))
            return nullptr;
        if (!IsNil(p->m_pLeft))
            return Maximum(p->m_pLeft);
        CNode* up = p->m_pParent;
        while (!IsNil(up) && p == up->m_pLeft) {
            p = up;
            up = up->m_pParent;
        }
        return IsNil(up) ? nullptr : up;
    }

    void LeftRotate(CNode* x) {
        if (x == nullptr)
            return;
        CNode* y = x->m_pRight;
        x->m_pRight = y->m_pLeft;
        if (!IsNil(y->m_pLeft))
            y->m_pLeft->m_pParent = x;
        y->m_pParent = x->m_pParent;
        if (IsNil(x->m_pParent))
            m_pRoot = y;
        else if (x == x->m_pParent->m_pLeft)
            x->m_pParent->m_pLeft = y;
        else
            x->m_pParent->m_pRight = y;
        y->m_pLeft = x;
        x->m_pParent = y;
    }
    void RightRotate(CNode* x) {
        if (x == nullptr)
            return;
        CNode* y = x->m_pLeft;
        x->m_pLeft = y->m_pRight;
        if (!IsNil(y->m_pRight))
            y->m_pRight->m_pParent = x;
        y->m_pParent = x->m_pParent;
        if (IsNil(x->m_pParent))
            m_pRoot = y;
        else if (x == x->m_pParent->m_pRight)
            x->m_pParent->m_pRight = y;
        else
            x->m_pParent->m_pLeft = y;
        y->m_pRight = x;
        x->m_pParent = y;
    }

    // Insertion without rebalancing: an equal key goes left, so it lands in order before the
    // keys equal to it.
    CNode* RBInsertImpl(const K& key, const V& value) {
        CNode* pNew = NewNode(key, value);
        if (pNew == nullptr)
            return nullptr;
        CNode* pParent = nullptr;
        for (CNode* x = m_pRoot; !IsNil(x);) {
            pParent = x;
            x = KTraits::CompareElementsOrdered(key, x->m_pair.m_key) > 0 ? x->m_pRight : x->m_pLeft;
        }
        if (pParent == nullptr) {
            m_pRoot = pNew;
        } else {
            pNew->m_pParent = pParent;
            if (KTraits::CompareElementsOrdered(key, pParent->m_pair.m_key) > 0)
                pParent->m_pRight = pNew;
            else
                pParent->m_pLeft = pNew;
        }
        return pNew;
    }

    CNode* RBInsert(const K& key, const V& value) {
        CNode* pNew = RBInsertImpl(key, value);
        if (pNew == nullptr)
            return nullptr;
        CNode* x = pNew;
        x->m_eColor = RB_RED;
        while (x != m_pRoot && x->m_pParent->m_eColor == RB_RED) {
            CNode* g = x->m_pParent->m_pParent;
            if (x->m_pParent == g->m_pLeft) {
                CNode* uncle = g->m_pRight;
                if (uncle->m_eColor == RB_RED) {
                    x->m_pParent->m_eColor = RB_BLACK;
                    uncle->m_eColor = RB_BLACK;
                    g->m_eColor = RB_RED;
                    x = g;
                } else {
                    if (x == x->m_pParent->m_pRight) {
                        x = x->m_pParent;
                        LeftRotate(x);
                    }
                    x->m_pParent->m_eColor = RB_BLACK;
                    x->m_pParent->m_pParent->m_eColor = RB_RED;
                    RightRotate(x->m_pParent->m_pParent);
                }
            } else {
                CNode* uncle = g->m_pLeft;
                if (uncle->m_eColor == RB_RED) {
                    x->m_pParent->m_eColor = RB_BLACK;
                    uncle->m_eColor = RB_BLACK;
                    g->m_eColor = RB_RED;
                    x = g;
                } else {
                    if (x == x->m_pParent->m_pLeft) {
                        x = x->m_pParent;
                        RightRotate(x);
                    }
                    x->m_pParent->m_eColor = RB_BLACK;
                    x->m_pParent->m_pParent->m_eColor = RB_RED;
                    LeftRotate(x->m_pParent->m_pParent);
                }
            }
        }
        m_pRoot->m_eColor = RB_BLACK;
        SetNil(&m_pRoot->m_pParent);
        return pNew;
    }

    // Unlinks z's own node (or its successor, which then takes z's place) and frees z.
    bool RBDelete(CNode* z) {
        if (z == nullptr)
            return false;
        CNode* y = (IsNil(z->m_pLeft) || IsNil(z->m_pRight)) ? z : Successor(z);
        CNode* x = !IsNil(y->m_pLeft) ? y->m_pLeft : y->m_pRight;
        x->m_pParent = y->m_pParent; // may be the sentinel's parent: the fix-up climbs from it
        if (IsNil(y->m_pParent))
            m_pRoot = x;
        else if (y == y->m_pParent->m_pLeft)
            y->m_pParent->m_pLeft = x;
        else
            y->m_pParent->m_pRight = x;
        if (y->m_eColor == RB_BLACK)
            RBDeleteFixup(x);
        if (y != z)
            SwapNode(y, z);
        if (m_pRoot != nullptr)
            SetNil(&m_pRoot->m_pParent);
        FreeNode(z);
        return true;
    }

    void RBDeleteFixup(CNode* x) {
        if (x == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 3869);
            return;
        }
        while (x != m_pRoot && x->m_eColor == RB_BLACK) {
            CNode* parent = x->m_pParent;
            if (x == parent->m_pLeft) {
                CNode* w = parent->m_pRight;
                if (w->m_eColor == RB_RED) {
                    w->m_eColor = RB_BLACK;
                    parent->m_eColor = RB_RED;
                    LeftRotate(parent);
                    w = parent->m_pRight;
                }
                if (w->m_pLeft->m_eColor == RB_BLACK && w->m_pRight->m_eColor == RB_BLACK) {
                    w->m_eColor = RB_RED;
                    x = parent;
                } else {
                    if (w->m_pRight->m_eColor == RB_BLACK) {
                        w->m_pLeft->m_eColor = RB_BLACK;
                        w->m_eColor = RB_RED;
                        RightRotate(w);
                        w = parent->m_pRight;
                    }
                    w->m_eColor = parent->m_eColor;
                    parent->m_eColor = RB_BLACK;
                    w->m_pRight->m_eColor = RB_BLACK;
                    LeftRotate(parent);
                    x = m_pRoot;
                }
            } else {
                CNode* w = parent->m_pLeft;
                if (w->m_eColor == RB_RED) {
                    w->m_eColor = RB_BLACK;
                    parent->m_eColor = RB_RED;
                    RightRotate(parent);
                    w = parent->m_pLeft;
                }
                if (w->m_pLeft->m_eColor == RB_BLACK && w->m_pRight->m_eColor == RB_BLACK) {
                    w->m_eColor = RB_RED;
                    x = parent;
                } else {
                    if (w->m_pLeft->m_eColor == RB_BLACK) {
                        w->m_pRight->m_eColor = RB_BLACK;
                        w->m_eColor = RB_RED;
                        LeftRotate(w);
                        w = parent->m_pLeft;
                    }
                    w->m_eColor = parent->m_eColor;
                    parent->m_eColor = RB_BLACK;
                    w->m_pLeft->m_eColor = RB_BLACK;
                    RightRotate(parent);
                    x = m_pRoot;
                }
            }
        }
        x->m_eColor = RB_BLACK;
    }

    // pDest takes pSrc's place in the tree: its parent's link (or the root), its children and
    // their parent links, and its colour.
    void SwapNode(CNode* pDest, CNode* pSrc) {
        if (pDest == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 3811);
            return;
        }
        if (pSrc == nullptr) {
            AtlThrow(E_FAIL, "ner-coll", 3812);
            return;
        }
        pDest->m_pParent = pSrc->m_pParent;
        if (IsNil(pSrc->m_pParent))
            m_pRoot = pDest;
        else if (pSrc->m_pParent->m_pLeft == pSrc)
            pSrc->m_pParent->m_pLeft = pDest;
        else
            pSrc->m_pParent->m_pRight = pDest;
        pDest->m_pLeft = pSrc->m_pLeft;
        pDest->m_pRight = pSrc->m_pRight;
        pDest->m_eColor = pSrc->m_eColor;
        if (!IsNil(pDest->m_pLeft))
            pDest->m_pLeft->m_pParent = pDest;
        if (!IsNil(pDest->m_pRight))
            pDest->m_pRight->m_pParent = pDest;
        if (m_pRoot == pSrc)
            m_pRoot = pDest;
    }

    CNode* m_pRoot = nullptr;
    size_t m_nCount = 0;
    CNode* m_pFreeList = nullptr;
    CBlock* m_pBlocks = nullptr;
    size_t m_nBlockSize;
    CNode* m_pNil = nullptr;
};

} // namespace NER

using NER::CNerRBTree;
