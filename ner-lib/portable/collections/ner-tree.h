// CNerTree<K,V,KTraits,VTraits>: an n-ary tree addressed by paths of keys, the way the
// components of a folder path name a folder. Every node holds a value V, a link to its parent
// and an ordered map (CNerRBTree, node blocks of 10, ordered by KTraits) from child keys to
// child nodes. The tree finds the deepest node a path reaches, creates the missing nodes of a
// path, removes a node with its subtree, and gives a node's key path back. Iterators behind
// INerTree_Iter walk one level of children (CLevelIterT) or every node below a starting node,
// depth first in key order (CAllDepthFirstIterT).
//
// Invariants: a root is any node without a parent, held by the user of the template; every
// other node lives as the value of one pair of its parent's children map, and that pair's key
// is the node's key. The red-black tree never moves or copies a live pair, so a node keeps its
// address for as long as it exists: parent links below it stay valid, and its pair is found
// from its own address. A children map, once made, stays when its last child goes; a node has
// children when a map exists and is not empty. A node owns its value and its children map,
// the map owns the child nodes: destroying or removing a node destroys its whole subtree.
//
// Copying a node copies its value and its parent link but no children, so a copy is not in the
// tree: GetPair and GetKeyPath are for nodes the tree made.
//
// Broken preconditions are reported through NerAssertReport (source "ner-coll", error 0,
// level 1); index checks on the key array are those of CNerArray. No member throws.
//
// Threads: nothing inside the template locks. The user serialises all access to one tree; an
// iterator is valid while the nodes it has reached are not removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "portable/collections/ner-array.h"
#include "portable/base/ner-base.h"
#include "portable/collections/ner-elemtraits.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-rbtree.h"
#include "portable/collections/ner-ref.h"

namespace NER {

// The iterator interface over the nodes of a CNerTree. TTree is the tree type, read-only
// (const) or not; the pairs handed out have the same access.
template <class K, class TTree>
class INerTree_Iter {
public:
    using CPair = typename std::remove_const_t<TTree>::CPair;
    using PairPtr = std::conditional_t<std::is_const_v<TTree>, const CPair*, CPair*>;

    virtual ~INerTree_Iter() {}
    // Stand on the first item.
    virtual void Begin() = 0;
    // The node of the current item; null at the end.
    virtual TTree* GetTree() = 0;
    // The current item's pair (its key and node); null at the end.
    virtual PairPtr GetPair() = 0;
    virtual bool IsEnd() = 0;
    // Move to the next item; called only while IsEnd is false.
    virtual void Next() = 0;
    // Drop the current item: the iterator then stands at its end.
    virtual void Reset() = 0;
    // Depth of the current item below the starting node: 0 for its children.
    virtual int64_t GetLevel() = 0;
};

template <class K, class V, class KTraits = CElementTraits<K>, class VTraits = CElementTraits<V>>
class CNerTree {
public:
    using CChildMap = CNerRBTree<K, CNerTree, KTraits>;
    using CPair = typename CChildMap::CPair;

    CNerTree() : m_value() {}
    // The value and the parent link, no children.
    CNerTree(const CNerTree& src) : m_value(), m_pParent(src.m_pParent) { m_value = src.m_value; }
    // The value and the parent link are taken over; this node's children are destroyed.
    CNerTree& operator=(const CNerTree& src) {
        if (&src != this) {
            m_pParent = src.m_pParent;
            m_value = src.m_value;
            m_pChildren.Free();
        }
        return *this;
    }
    ~CNerTree() { m_pChildren.Free(); }

    CNerTree* GetParent() const { return m_pParent; }

    // The children map, made empty when there is none; null only when it cannot be made.
    CChildMap* GetChildMap() {
        if (m_pChildren.Get() == nullptr)
            m_pChildren.Attach(new (std::nothrow) CChildMap(10));
        return m_pChildren.Get();
    }

    bool HasChildren() const { return m_pChildren.Get() != nullptr && !m_pChildren->IsEmpty(); }

    POSITION GetFirstChildPosition() const {
        return m_pChildren.Get() != nullptr ? m_pChildren->GetHeadPosition() : nullptr;
    }

    // The pair at pos; pos moves to the next child in key order (null after the last).
    const CPair* GetNextChild(POSITION& pos) const {
        if (m_pChildren.Get() == nullptr) {
            NerAssertReport("ner-coll", 4707, 0, u"m_pChildren!=NULL", 1);
            pos = nullptr;
            return nullptr;
        }
        return static_cast<const CChildMap*>(m_pChildren.Get())->GetNext(pos);
    }
    CPair* GetNextChild(POSITION& pos) {
        if (m_pChildren.Get() == nullptr) {
            NerAssertReport("ner-coll", 4711, 0, u"m_pChildren!=NULL", 1);
            pos = nullptr;
            return nullptr;
        }
        return m_pChildren->GetNext(pos);
    }

    const CPair* GetChildAt(POSITION pos) const {
        if (m_pChildren.Get() == nullptr) {
            NerAssertReport("ner-coll", 4725, 0, u"m_pChildren!=NULL", 1);
            return nullptr;
        }
        return static_cast<const CChildMap*>(m_pChildren.Get())->GetAt(pos);
    }
    CPair* GetChildAt(POSITION pos) {
        if (m_pChildren.Get() == nullptr) {
            NerAssertReport("ner-coll", 4729, 0, u"m_pChildren!=NULL", 1);
            return nullptr;
        }
        return m_pChildren->GetAt(pos);
    }

    // The child for the key: the existing one untouched, or a new one (default value, no
    // children). Null only when memory runs out.
    CNerTree* AddChild(const K& key) {
        CChildMap* pMap = GetChildMap();
        if (pMap == nullptr)
            return nullptr;
        POSITION pos = pMap->Lookup(key);
        if (pos == nullptr) {
            pos = pMap->SetAt(key, CNerTree());
            if (pos == nullptr)
                return nullptr;
            pMap->GetAt(pos)->m_value.m_pParent = this;
        }
        return &pMap->GetAt(pos)->m_value;
    }

    // Removes the child with the key and its whole subtree.
    bool RemoveChild(const K& key) { return m_pChildren.Get() != nullptr && m_pChildren->RemoveKey(key); }

    // Walks the path from key nStartLevel on, this node standing at that level. The result is
    // the pair of the deepest node reached (null when not even the first key is found), and
    // nMatchLevel the index of the first key not found, or nKeyPathLength for a whole match.
    // With bCreate the missing nodes are made on the way.
    CPair* FindPath(const CNerArray<K>& keys, int nKeyPathLength, int nStartLevel, int& nMatchLevel,
                    bool bCreate) {
        nMatchLevel = nStartLevel;
        if (nStartLevel < 0)
            return nullptr;
        CNerTree* pNode = this;
        CPair* pDeepest = nullptr;
        for (int level = nStartLevel;; ++level) {
            nMatchLevel = level;
            if (level >= nKeyPathLength)
                break;
            const K& key = keys[static_cast<size_t>(level)];
            CPair* pPair = pNode->FindChild(key);
            if (pPair == nullptr) {
                if (!bCreate)
                    break;
                pNode->AddChild(key);
                pPair = pNode->FindChild(key);
                if (pPair == nullptr) {
                    NerAssertReport("ner-coll", 4574, 0, u"pPair!=NULL", 1);
                    break;
                }
            }
            pDeepest = pPair;
            pNode = &pPair->m_value;
        }
        return pDeepest;
    }

    // The pair of the node the whole path names, made as needed. When the walk stops short
    // the report is made and the pair of the deepest node reached is still returned.
    CPair* FindOrCreatePath(const CNerArray<K>& keys, int nKeyPathLength) {
        int nMatchLevel = -1;
        CPair* pPair = FindPath(keys, nKeyPathLength, 0, nMatchLevel, true);
        if (nMatchLevel != nKeyPathLength)
            NerAssertReport("ner-coll", 4642, 0, u"nMatchLevel==nKeyPathLength", 1);
        return pPair;
    }

    // Removes the node named by keys nStartLevel to nIndex below pTree (which stands at level
    // nStartLevel), with its subtree. The system removes whole paths: nStartLevel 0 and
    // nIndex nKeyPathLength - 1. False when the path is empty, the index lies past it, a node
    // on the way is missing (reported) or the named node does not exist.
    static bool RemovePath(CNerTree* pTree, const CNerArray<K>& keys, int nKeyPathLength, int nStartLevel,
                           int nIndex) {
        if (nKeyPathLength < 1 || nIndex >= nKeyPathLength)
            return false;
        if (nStartLevel < 0)
            nStartLevel = 0;
        if (nIndex < nStartLevel)
            nIndex = nStartLevel;
        CNerTree* pParent = nullptr;
        if (nIndex == nStartLevel) {
            pParent = pTree;
        } else if (pTree != nullptr) {
            int nMatch = 0;
            CPair* pPair = pTree->FindPath(keys, nIndex, nStartLevel, nMatch, false);
            if (pPair != nullptr && nMatch == nIndex)
                pParent = &pPair->m_value;
        }
        if (pParent == nullptr) {
            NerAssertReport("ner-coll", 4692, 0, u"pTree", 1);
            return false;
        }
        return pParent->RemoveChild(keys[static_cast<size_t>(nIndex)]);
    }

    // The pair that holds this node in its parent's children map, found from the node's own
    // address (the node is that pair's value). Null, reported, for a root.
    CPair* GetPair() {
        if (m_pParent == nullptr) {
            NerAssertReport("ner-coll", 4605, 0, u"m_pParent!=NULL", 1);
            return nullptr;
        }
        return PairOf(this);
    }
    const CPair* GetPair() const {
        if (m_pParent == nullptr) {
            NerAssertReport("ner-coll", 4605, 0, u"m_pParent!=NULL", 1);
            return nullptr;
        }
        return PairOf(const_cast<CNerTree*>(this));
    }

    // The keys from the root's child down to this node; empty for a root.
    void GetKeyPath(CNerArray<K>& keys) const {
        keys.SetCount(0, -1);
        size_t depth = 0;
        for (const CNerTree* p = this; p->m_pParent != nullptr; p = p->m_pParent)
            ++depth;
        if (depth == 0 || !keys.SetCount(depth, -1))
            return;
        size_t i = depth;
        for (const CNerTree* p = this; p->m_pParent != nullptr; p = p->m_pParent)
            keys[--i] = PairOf(const_cast<CNerTree*>(p))->m_key;
    }

    // One level: the children of one node in key order. A new iterator stands on the first
    // child. TTree is CNerTree or const CNerTree.
    template <class KK, class TTree>
    class CLevelIterT : public INerTree_Iter<KK, TTree> {
    public:
        using TreeType = TTree;
        using PairPtr = typename INerTree_Iter<KK, TTree>::PairPtr;

        explicit CLevelIterT(TTree* pTree = nullptr)
            : m_pTree(pTree), m_posNext(pTree != nullptr ? pTree->GetFirstChildPosition() : nullptr) {
            CLevelIterT::Next();
        }

        void Begin() override {
            m_posNext = m_pTree != nullptr ? m_pTree->GetFirstChildPosition() : nullptr;
            CLevelIterT::Next();
        }
        TTree* GetTree() override {
            PairPtr pPair = GetPair();
            return pPair != nullptr ? &pPair->m_value : nullptr;
        }
        PairPtr GetPair() override {
            return m_posCurrent != nullptr ? m_pTree->GetChildAt(m_posCurrent) : nullptr;
        }
        bool IsEnd() override { return m_posCurrent == nullptr; }
        void Next() override {
            m_posCurrent = m_posNext;
            if (m_posCurrent != nullptr)
                m_pTree->GetNextChild(m_posNext);
        }
        void Reset() override {
            m_posCurrent = nullptr;
            m_posNext = nullptr;
        }
        int64_t GetLevel() override { return 0; }

    private:
        TTree* m_pTree;
        POSITION m_posCurrent = nullptr;
        POSITION m_posNext;
    };

    // Every node below a start node (not the node itself). The order is the derived class's
    // Next; the stack holds one level iterator per level from the start node's children down
    // to the current node's level, the newest at the tail.
    template <class TLevelIter>
    class CAllIterT : public INerTree_Iter<K, typename TLevelIter::TreeType> {
    public:
        using TTree = typename TLevelIter::TreeType;
        using PairPtr = typename INerTree_Iter<K, TTree>::PairPtr;

        CAllIterT() : m_stack(10) {}
        ~CAllIterT() override { m_stack.RemoveAll(); }

        void SetStartTree(TTree* pStart) { m_pStartTree = pStart; }
        TTree* GetStartTree() const { return m_pStartTree; }

        void Begin() override {
            ClearCurrent();
            m_stack.RemoveAll();
            if (m_pStartTree == nullptr)
                return;
            POSITION pos = m_stack.AddTail(TLevelIter(m_pStartTree));
            if (pos == nullptr)
                return;
            if (m_stack.GetAt(pos).IsEnd()) {
                m_stack.RemoveAll();
                return;
            }
            this->Next();
        }
        TTree* GetTree() override { return m_pCurrentTree; }
        PairPtr GetPair() override { return m_pCurrentPair; }
        bool IsEnd() override { return m_pCurrentTree == nullptr; }
        void Reset() override {
            ClearCurrent();
            m_stack.RemoveAll();
        }
        int64_t GetLevel() override { return m_nLevel; }

    protected:
        void ClearCurrent() {
            m_pCurrentTree = nullptr;
            m_pCurrentPair = nullptr;
            m_nLevel = 0;
        }

        TTree* m_pStartTree = nullptr;
        CNerList<TLevelIter> m_stack;
        TTree* m_pCurrentTree = nullptr;
        PairPtr m_pCurrentPair = nullptr;
        int64_t m_nLevel = 0;
    };

    // Pre-order, children in key order: a node, then its subtree, then its next sibling.
    template <class TLevelIter>
    class CAllDepthFirstIterT : public CAllIterT<TLevelIter> {
    public:
        using TTree = typename CAllIterT<TLevelIter>::TTree;

        explicit CAllDepthFirstIterT(TTree* pStart = nullptr) { this->m_pStartTree = pStart; }

        void Next() override {
            CNerList<TLevelIter>& stack = this->m_stack;
            if (stack.IsEmpty()) {
                this->ClearCurrent();
                return;
            }
            TLevelIter& top = stack.GetTail();
            this->m_pCurrentPair = top.GetPair();
            this->m_pCurrentTree = top.GetTree();
            top.Next();
            this->m_nLevel = static_cast<int64_t>(stack.GetCount()) - 1;
            if (this->m_pCurrentTree != nullptr && this->m_pCurrentTree->HasChildren())
                stack.AddTail(TLevelIter(this->m_pCurrentTree));
            if (!stack.GetTail().IsEnd())
                return;
            while (stack.GetCount() > 1) {
                stack.RemoveTailNoReturn();
                if (!stack.GetTail().IsEnd())
                    return;
            }
            // Only the start level is left, and it is done: the item just delivered stays
            // current, and the next step ends the walk.
            stack.RemoveAll();
        }
    };

    using CLevelIter = CLevelIterT<K, CNerTree>;
    using CConstLevelIter = CLevelIterT<K, const CNerTree>;
    using CDepthFirstIter = CAllDepthFirstIterT<CConstLevelIter>;

    V m_value;

protected:
    CPair* FindChild(const K& key) {
        if (m_pChildren.Get() == nullptr)
            return nullptr;
        return m_pChildren->GetAt(m_pChildren->Lookup(key));
    }

    static CPair* PairOf(CNerTree* pNode) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
        constexpr size_t kValueOffset = offsetof(CPair, m_value);
#pragma GCC diagnostic pop
        // As an address, not an index into the node: the node is never an array of its own, and
        // the compiler, which cannot see that only a child reaches here, would take the step
        // back for one out of a root's bounds.
        return reinterpret_cast<CPair*>(reinterpret_cast<uintptr_t>(pNode) - kValueOffset);
    }

    CNerTree* m_pParent = nullptr;
    CNerAutoPtr<CChildMap> m_pChildren;
};

} // namespace NER

using NER::CNerTree;
using NER::INerTree_Iter;
