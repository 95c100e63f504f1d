/*
 * Builds, copies, merges and frees the packed records of the sync tree. Compact texts, side
 * records and generation lists each own their storage, and a node holds them by value, so deleting
 * a node releases them through the member destructors. Which storage is in use is read from the
 * data itself: the address of the shared empty text, a low pointer bit for a lent text, a capacity
 * of at most 2 for stamps kept inline. Those marks must change together with the storage they
 * describe. The lookups and walks follow the parent, first-child and next links, which the caller
 * must have set, and nothing here links or unlinks a node.
 */
#include "synclib/engine/sync-tree.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "portable/base/ner-base.h"
#include "portable/base/ner-chartraits.h"

namespace NER {

namespace {

const char kEmptyA[1] = {0};
const char16_t kEmptyW[1] = {0};
const char* const kSharedEmptyA = kEmptyA;
const char16_t* const kSharedEmptyW = kEmptyW;

constexpr const char* kSource = "sync-tree";

// Counts units, not characters, up to the first zero; the source must not be null.
template <class T>
size_t TextLength(const T* s) {
    size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

bool NamesEqualNoCase(const KrCompactTextW& a, const CStringW& b) {
    return ChTraitsSingle<char16_t>::StringCompareIgnore(a.Get(), b.GetString()) == 0;
}

} // namespace

// Gives the address of the shared pointer, so a caller dereferences twice to reach the text.
const char* const* KrSharedEmptyTextA() {
    return &kSharedEmptyA;
}

const char16_t* const* KrSharedEmptyTextW() {
    return &kSharedEmptyW;
}

// ---- compact texts ---------------------------------------------------------------------------

template <>
char* KrCompactText<char>::SharedEmpty() {
    return const_cast<char*>(kSharedEmptyA);
}

template <>
char16_t* KrCompactText<char16_t>::SharedEmpty() {
    return const_cast<char16_t*>(kSharedEmptyW);
}

// When memory runs out the old text is still dropped and the result is the shared empty text, so a
// caller that must know has to look at IsEmpty afterwards. A name lent from the node's block is
// replaced by a heap copy, while the block keeps its size until the node goes.
template <class T>
void KrCompactText<T>::Set(const T* src) {
    // The source may be this text's own buffer: copy before freeing.
    T* copy = SharedEmpty();
    if (src != nullptr && src[0] != 0) {
        const size_t n = TextLength(src);
        copy = static_cast<T*>(std::malloc((n + 1) * sizeof(T)));
        if (copy == nullptr) {
            NerAssertReport(kSource, 101, 0, u"out of memory", 1);
            copy = SharedEmpty();
        } else {
            std::memcpy(copy, src, (n + 1) * sizeof(T));
        }
    }
    Free();
    m_p = copy;
}

// The shared text is recognised by its address, not by being empty, and a lent text by its low
// bit. Both must be kept from std::free, since neither pointer came from malloc.
template <class T>
void KrCompactText<T>::Free() {
    if (m_p != SharedEmpty() && !IsLent())
        std::free(m_p);
    m_p = SharedEmpty();
}

template <>
void KrCompactText<char16_t>::Lend(char16_t* text) {
    Free();
    if (text == nullptr || text[0] == 0)
        return;
    // The tag makes the stored pointer odd, so every read has to go through Text(), which masks
    // the bit off again.
    m_p = reinterpret_cast<char16_t*>(reinterpret_cast<uintptr_t>(text) | kLent);
}

// The member templates are defined in this source file, so other files link against these two
// instantiations. Lend has a body for two-byte units only; a call on a char text would not link.
template class KrCompactText<char>;
template class KrCompactText<char16_t>;

// ---- side records ----------------------------------------------------------------------------

KrSyncSideItem& KrSyncSideItem::operator=(const KrSyncSideItem& o) {
    if (this == &o)
        return *this;
    // The target's upper three bits are kept and the lower five come from the source: a target of
    // 0xE3 and a source of 0x11 give 0xE0 | 0x11 = 0xF1.
    m_kind = static_cast<BYTE>((m_kind & ~KR_SIDE_RECORD_BITS) | (o.m_kind & KR_SIDE_RECORD_BITS));
    m_checksumType = o.m_checksumType;
    m_sizeHigh = o.m_sizeHigh;
    m_sizeLow = o.m_sizeLow;
    m_modTime = o.m_modTime;
    m_cmpTime = o.m_cmpTime;
    m_attrs = o.m_attrs;
    m_modNs = o.m_modNs;
    // A source without texts must remove the target's block too, or the target would keep its old
    // texts and break the rule that a null block means no texts.
    if (o.m_pTexts == nullptr || o.m_pTexts->IsEmpty())
        FreeTexts();
    else
        EditTexts() = *o.m_pTexts;
    return *this;
}

KrSideTexts& KrSyncSideItem::EditTexts() {
    if (m_pTexts == nullptr)
        m_pTexts = new KrSideTexts;
    return *m_pTexts;
}

void KrSyncSideItem::FreeTexts() {
    delete m_pTexts;
    m_pTexts = nullptr;
}

void KrSyncSideItem::Clear() {
    m_kind = static_cast<BYTE>(m_kind & ~KR_SIDE_RECORD_BITS);
    m_checksumType = 0;
    m_sizeHigh = 0;
    m_sizeLow = 0;
    m_modTime = 0;
    m_cmpTime = 0;
    m_attrs = 0;
    m_modNs = kNerNoSubsecond;
    FreeTexts();
}

// Clear runs first because it wipes the kind bits and times set below; it also leaves the
// nanoseconds at kNerNoSubsecond, as t has whole seconds only.
void KrSyncSideItem::MakePresentFolder(uint32_t t, uint32_t attrs, bool bViaLink) {
    Clear();
    m_kind = static_cast<BYTE>(m_kind | KR_SIDE_PRESENT | KR_SIDE_FOLDER | (bViaLink ? KR_SIDE_VIA_LINK : 0));
    m_modTime = t;
    m_cmpTime = t;
    m_attrs = attrs;
}

void KrSyncSideItem::Reset(bool bPresent) {
    m_kind = static_cast<BYTE>((m_kind & ~KR_SIDE_RECORD_BITS) | (bPresent ? KR_SIDE_PRESENT : 0));
    m_checksumType = 0;
    m_sizeHigh = 0;
    m_sizeLow = 0;
    m_modTime = 0;
    m_cmpTime = 0;
    m_attrs = 0;
    m_modNs = kNerNoSubsecond;
    if (m_pTexts == nullptr)
        return;
    // Without a file-system name nothing in the block survives, so the whole block goes. Otherwise
    // the name alone keeps the block non-empty while the other four texts are emptied.
    if (m_pTexts->m_fsName.IsEmpty()) {
        FreeTexts();
        return;
    }
    m_pTexts->m_checksum.Free();
    m_pTexts->m_owner.Free();
    m_pTexts->m_acl.Free();
    m_pTexts->m_xattrHash.Free();
}

// ---- generation lists ------------------------------------------------------------------------

bool KrTagList::Reserve(uint32_t capacity) {
    if (capacity > 0xFFFF)
        return false;
    const size_t bytes = m_nCount * sizeof(uint32_t);
    if (capacity <= kInline) {
        if (!IsInline()) {
            // The heap pointer shares its bytes with the inline stamps, so it is saved before the
            // copy overwrites it.
            uint32_t* const heap = m_store.m_pTags;
            std::memcpy(m_store.m_inline, heap, bytes);
            std::free(heap);
        }
        m_nCapacity = static_cast<uint16_t>(capacity);
        return true;
    }
    auto* p = static_cast<uint32_t*>(std::malloc(capacity * sizeof(uint32_t)));
    if (p == nullptr)
        return false;
    if (bytes > 0)
        std::memcpy(p, Bytes(), bytes);
    // IsInline and Bytes both judge by the capacity, so the old storage is copied and freed before
    // m_nCapacity changes.
    if (!IsInline())
        std::free(m_store.m_pTags);
    m_store.m_pTags = p;
    m_nCapacity = static_cast<uint16_t>(capacity);
    return true;
}

KrTagList& KrTagList::operator=(const KrTagList& o) {
    if (this == &o)
        return *this;
    // With equal counts the present storage is large enough and is reused. Otherwise the list is
    // freed first, so a failed Reserve leaves it empty rather than with its old stamps.
    if (o.m_nCount != m_nCount) {
        Free();
        if (o.m_nCount > 0 && !Reserve(o.m_nCount))
            return *this;
    }
    if (o.m_nCount > 0)
        std::memcpy(Bytes(), o.Bytes(), o.m_nCount * sizeof(uint32_t));
    m_nCount = o.m_nCount;
    return *this;
}

// Compares the stamps only: an inline list and a heap list with the same stamps are equal,
// whatever their capacities.
bool KrTagList::operator==(const KrTagList& o) const {
    return m_nCount == o.m_nCount &&
           (m_nCount == 0 || std::memcmp(Bytes(), o.Bytes(), m_nCount * sizeof(uint32_t)) == 0);
}

void KrTagList::Swap(KrTagList& other) {
    // By value: a packed member may not be bound to a reference (std::swap).
    const Store store = m_store;
    const uint16_t count = m_nCount;
    const uint16_t capacity = m_nCapacity;
    // Store and capacity must travel together, because the capacity tells whether the store holds
    // a pointer or stamps.
    m_store = other.m_store;
    m_nCount = other.m_nCount;
    m_nCapacity = other.m_nCapacity;
    other.m_store = store;
    other.m_nCount = count;
    other.m_nCapacity = capacity;
}

// Only the last stamp is compared, so callers must add in ascending order, which Merge relies on.
// Capacities run 0, 1, 2, 4, 8 and so on; the step from 2 to 4 moves the stamps to the heap, and
// the one after 32768 is held at 65535.
bool KrTagList::Add(uint32_t stamp) {
    if (m_nCount > 0 && GetAt(m_nCount - 1) == stamp)
        return false;
    if (m_nCount == m_nCapacity) {
        const uint32_t grown = m_nCapacity == 0 ? 1u : 2u * m_nCapacity;
        // At the 16-bit limit the capacity stops doubling and takes the last free places.
        if (!Reserve(grown > 0xFFFF ? 0xFFFFu : grown) || m_nCount == m_nCapacity)
            return false;
    }
    std::memcpy(Bytes() + m_nCount * sizeof(uint32_t), &stamp, sizeof stamp);
    ++m_nCount;
    return true;
}

void KrTagList::RemoveAt(int index) {
    if (index < 0 || index >= m_nCount) {
        NerAssertReport(kSource, 201, 0, u"index < count", 1);
        return;
    }
    BYTE* const p = Bytes();
    std::memmove(p + index * sizeof(uint32_t), p + (index + 1) * sizeof(uint32_t),
                 (m_nCount - index - 1) * sizeof(uint32_t));
    --m_nCount;
}

void KrTagList::Free() {
    if (!IsInline())
        std::free(m_store.m_pTags);
    m_store.m_pTags = nullptr;
    m_nCount = 0;
    m_nCapacity = 0;
}

bool KrTagList::Merge(KrTagList& other) {
    if (other.m_nCount == 0)
        return false;
    if (m_nCount == 0) {
        if (other.m_nCapacity < other.m_nCount + 2) {
            Free();
            // Copies the union whole, so this hands over inline stamps as well as a heap pointer.
            // The other list's count and capacity are then zeroed, or both destructors would free
            // the same block. A list with 3 stamps and capacity 4 is handed over (4 < 5); one with
            // 5 stamps and capacity 8 is copied and keeps its own.
            m_store = other.m_store;
            m_nCount = other.m_nCount;
            m_nCapacity = other.m_nCapacity;
            other.m_store.m_pTags = nullptr;
            other.m_nCount = 0;
            other.m_nCapacity = 0;
        } else {
            Free();
            if (Reserve(other.m_nCount)) {
                std::memcpy(Bytes(), other.Bytes(), other.m_nCount * sizeof(uint32_t));
                m_nCount = other.m_nCount;
            }
        }
        return false;
    }
    // Count the union first, then build it in one array.
    const int mine = m_nCount, theirs = other.m_nCount;
    uint32_t total = 0;
    // Each turn passes one distinct stamp, moving in both lists when the heads are equal: {10, 20}
    // and {20, 30} count 10, 20, 30, so total is 3.
    for (int i = 0, j = 0; i < mine || j < theirs; ++total) {
        if (j >= theirs || (i < mine && GetAt(i) < other.GetAt(j)))
            ++i;
        else if (i >= mine || other.GetAt(j) < GetAt(i))
            ++j;
        else
            ++i, ++j;
    }
    // A union as long as this list means the other brought nothing new, so no storage is touched.
    if (total == m_nCount)
        return false;
    if (total > 0xFFFF) {
        NerAssertReport(kSource, 240, 0, u"generation count", 1);
        return false;
    }
    uint32_t local[kInline];
    auto* merged = total <= kInline ? local : static_cast<uint32_t*>(std::malloc(total * sizeof(uint32_t)));
    if (merged == nullptr)
        return false;
    uint32_t n = 0;
    for (int i = 0, j = 0; i < mine || j < theirs;) {
        if (j >= theirs || (i < mine && GetAt(i) < other.GetAt(j)))
            merged[n++] = GetAt(i++);
        else if (i >= mine || other.GetAt(j) < GetAt(i))
            merged[n++] = other.GetAt(j++);
        else
            merged[n++] = GetAt(i++), ++j;
    }
    // The old storage may go only now, as the loop above reads from it. Free also zeroes the
    // capacity, which is set again before the store is filled.
    Free();
    m_nCount = static_cast<uint16_t>(total);
    m_nCapacity = static_cast<uint16_t>(total);
    if (merged == local)
        std::memcpy(m_store.m_inline, local, total * sizeof(uint32_t));
    else
        m_store.m_pTags = merged;
    return true;
}

// ---- nodes -----------------------------------------------------------------------------------

KrSyncTreeNode* KrMakeSyncTreeNode(const char16_t* name, BYTE status) {
    const size_t n = name != nullptr ? TextLength(name) : 0;
    if (n == 0)
        return new KrSyncTreeNode(status);
    // The name after the node, at an even place whatever the packed node's size.
    constexpr size_t kNameAt = (sizeof(KrSyncTreeNode) + 7) & ~size_t(7);
    void* block = ::operator new(kNameAt + (n + 1) * sizeof(char16_t));
    auto* node = new (block) KrSyncTreeNode(status);
    auto* text = reinterpret_cast<char16_t*>(static_cast<BYTE*>(block) + kNameAt);
    std::memcpy(text, name, n * sizeof(char16_t));
    text[n] = 0;
    // The text must be complete by now, because Lend looks at its first unit and ignores an empty
    // text.
    node->m_data.m_name.Lend(text);
    return node;
}

KrSyncTreeNode::~KrSyncTreeNode() {
    delete m_data.m_fstat;
    m_data.m_fstat = nullptr;
}

void KrSyncTreeNode::CopyFrom(const KrSyncTreeNode& o) {
    if (this == &o)
        return;
    constexpr BYTE kCopiedMarks = KR_MARK_EXCLUDED_BEFORE_2S | KR_MARK_EXCLUDED | KR_MARK_INCLUDED_FOR_DELETE;
    m_data.m_status = o.m_data.m_status;
    // The mask is 0x02 | 0x04 | 0x08 = 0x0E: a target of 0x11 and a source of 0x86 give 0x11 |
    // 0x06 = 0x17.
    m_data.m_marks = static_cast<BYTE>((m_data.m_marks & ~kCopiedMarks) | (o.m_data.m_marks & kCopiedMarks));
    m_data.m_userAction = o.m_data.m_userAction;
    m_data.m_action = o.m_data.m_action;
    std::memcpy(m_data.m_phase, o.m_data.m_phase, sizeof(m_data.m_phase));
    for (int side = 0; side < 2; ++side) {
        m_data.m_cur[side] = o.m_data.m_cur[side];
        m_data.m_saved[side] = o.m_data.m_saved[side];
    }
    // Of the phase area copied above only bytes 6 and 7 remain, which hold the percent.
    std::memset(m_data.m_phase, 0, 6);
    m_data.m_reason.Free();
    delete m_data.m_fstat;
    m_data.m_fstat = nullptr;
}

BYTE KrSyncTreeNode::GetEffectiveAction() const {
    if (m_data.m_status == KR_STATUS_DONE)
        return NO_COPY;
    if (m_data.m_userAction != USESYSTEM)
        return m_data.m_userAction;
    return m_data.m_action;
}

// Repeated reasons are not filtered, and an empty one still adds the separator when there is text
// already.
void KrSyncTreeNode::AppendReason(const CStringW& reason) {
    CStringW text(m_data.m_reason.Get());
    if (!text.IsEmpty())
        text += u"; ";
    text += reason;
    m_data.m_reason.Set(text.GetString());
}

// The accessors from here to SetPercent share the 8 bytes of m_phase, so a value is valid only
// until another phase writes over it. The depth lies in bytes 0 to 3, the same place as shift keys
// 0 and 1.
uint32_t KrSyncTreeNode::GetReadDepth() const {
    uint32_t v;
    std::memcpy(&v, m_data.m_phase, 4);
    return v;
}

void KrSyncTreeNode::SetReadDepth(uint32_t depth) {
    std::memcpy(m_data.m_phase, &depth, 4);
}

// Key i lies at byte 2 * i, and the index wraps at 4, so 5 reads key 1. Key 3 shares bytes 6 and 7
// with the percent.
int16_t KrSyncTreeNode::GetShiftKey(int i) const {
    int16_t v;
    std::memcpy(&v, m_data.m_phase + 2 * (i & 3), 2);
    return v;
}

void KrSyncTreeNode::SetShiftKey(int i, int16_t key) {
    std::memcpy(m_data.m_phase + 2 * (i & 3), &key, 2);
}

uint64_t KrSyncTreeNode::GetTransferSize() const {
    uint16_t high;
    uint32_t low;
    std::memcpy(&high, m_data.m_phase, 2);
    std::memcpy(&low, m_data.m_phase + 2, 4);
    return (static_cast<uint64_t>(high) << 32) | low;
}

// Bits above the 48th are dropped. A size of 2^32 + 5 is stored as high 1 and low 5, in bytes 0 to
// 5, so the percent behind it is untouched.
void KrSyncTreeNode::SetTransferSize(uint64_t size) {
    const auto high = static_cast<uint16_t>(size >> 32);
    const auto low = static_cast<uint32_t>(size);
    std::memcpy(m_data.m_phase, &high, 2);
    std::memcpy(m_data.m_phase + 2, &low, 4);
}

int16_t KrSyncTreeNode::GetPercent() const {
    int16_t v;
    std::memcpy(&v, m_data.m_phase + 6, 2);
    return v;
}

void KrSyncTreeNode::SetPercent(int16_t percent) {
    std::memcpy(m_data.m_phase + 6, &percent, 2);
}

// ---- paths and lookups -----------------------------------------------------------------------

CStringW KrSyncNodePath(const KrSyncTreeNode* node) {
    CStringW path;
    // Climbs from the node and puts each ancestor in front: "b", then "a/b", then the leading
    // slash. The loop stops at the node without a parent, so the root's name never appears.
    for (; node != nullptr && node->m_pParent != nullptr; node = node->m_pParent) {
        if (path.IsEmpty()) {
            path = node->m_data.m_name.Get();
        } else {
            CStringW head(node->m_data.m_name.Get());
            head += u"/";
            path.Insert(0, head.GetString());
        }
    }
    if (!path.IsEmpty())
        path.Insert(0, u"/");
    return path;
}

KrSyncTreeNode* KrSyncTreeFindChild(const KrSyncTreeNode* node, const CStringW& name) {
    if (node == nullptr)
        return nullptr;
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext) {
        if (NamesEqualNoCase(child->m_data.m_name, name))
            return child;
    }
    return nullptr;
}

// sErr is written only in the two error cases and is not cleared here, so a caller that tells a
// plain miss from an error must empty it first. The parent stays null when a folder before the
// last name is missing.
KrSyncTreeNode* KrSyncTreeLookupByPath(KrSyncTreeNode* start, const CStringW& path, KrSyncTreeNode** ppParent,
                                       CStringW& sErr) {
    if (ppParent != nullptr)
        *ppParent = nullptr;
    KrSyncTreeNode* current = start;
    const int len = path.GetLength();
    int pos = 0;
    for (;;) {
        while (pos < len && path[pos] == u'/')
            ++pos;
        if (pos >= len) {
            sErr = u"LookupByPath: empty name";
            return nullptr;
        }
        const int begin = pos;
        while (pos < len && path[pos] != u'/')
            ++pos;
        const CStringW name = path.Mid(begin, pos - begin);
        // Only a null start gets here, since a miss further down returns at the end of the loop.
        // The name is parsed first, so an empty path is reported as such even with a null start.
        if (current == nullptr) {
            sErr = u"LookupByPath: no pNode";
            return nullptr;
        }
        // For "a/" the name a is not last, as a separator follows; if a is found, the next turn
        // skips the separator and ends with the empty-name error.
        const bool last = pos >= len;
        if (last && ppParent != nullptr)
            *ppParent = current;
        current = KrSyncTreeFindChild(current, name);
        if (current == nullptr || last)
            return current;
    }
}

// The node is not taken out of its parent's child list, so a caller that frees part of a tree must
// unlink it first.
void KrSyncTreeFreeNode(KrSyncTreeNode* node) {
    if (node == nullptr) {
        NerAssertReport(kSource, 320, 0, u"false", 0);
        return;
    }
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr;) {
        // The link is read before the child is freed, as it lies inside the child.
        KrSyncTreeNode* next = child->m_pNext;
        KrSyncTreeFreeNode(child);
        child = next;
    }
    delete node;
}

KrSyncTreeNode* KrFindCommonParent(KrSyncTreeNode* a, KrSyncTreeNode* b) {
    // The scan lists folders to depth 99 with their entries at depth 100: at most 101 nodes.
    constexpr int kMaxChain = 128;
    KrSyncTreeNode* chainA[kMaxChain];
    KrSyncTreeNode* chainB[kMaxChain];
    int na = 0, nb = 0;
    for (KrSyncTreeNode* n = a; n != nullptr && na < kMaxChain; n = n->m_pParent)
        chainA[na++] = n;
    for (KrSyncTreeNode* n = b; n != nullptr && nb < kMaxChain; n = n->m_pParent)
        chainB[nb++] = n;
    KrSyncTreeNode* common = nullptr;
    // The chains run from node to root, so the comparison starts at their far ends and stops at
    // the first difference. For a file x in folder f and f itself, the root and then f match, and
    // f is the answer. A chain cut off at kMaxChain would lack its root and fail here, so that
    // limit must stay above the deepest tree.
    for (int i = na - 1, j = nb - 1; i >= 0 && j >= 0 && chainA[i] == chainB[j]; --i, --j)
        common = chainA[i];
    if (common == nullptr)
        NerAssertReport(kSource, 350, 0, u"pCommonParentNode", 1);
    return common;
}

// Only the lowest bit of side counts, so the index stays within the two entries.
void KrRequestNewGenOnSide(KrSyncTreeNode* node, int side) {
    node->m_data.m_SideData[side & 1].SetBit(KrSideMarks::REQUEST_NEW_GEN, true);
    node->m_data.m_SideData[(side & 1) ^ 1].SetBit(KrSideMarks::REQUEST_NEW_GEN, false);
}

bool KrHasCountedChildren(const KrSyncTreeNode* node) {
    if (node == nullptr) {
        NerAssertReport(kSource, 370, 0, u"pNode", 1);
        return false;
    }
    return node->m_data.m_fstat != nullptr && node->m_data.m_fstat->m_nCount > 0;
}

namespace {

// The node must not be null. Its links are read after the visit, so a visitor must not free or
// unlink nodes.
template <class F>
void WalkPreOrder(KrSyncTreeNode* node, F&& visit) {
    visit(node);
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        WalkPreOrder(child, visit);
}

} // namespace

void KrForEachViewRow(KrSyncTreeNode* node, void (*pfnShow)(void* pView, KrSyncTreeNode* node), void* pView) {
    if (node == nullptr) {
        NerAssertReport(kSource, 390, 0, u"false", 0);
        return;
    }
    WalkPreOrder(node, [&](KrSyncTreeNode* n) {
        if (n->m_data.m_pViewRow != nullptr)
            pfnShow(pView, n);
    });
}

// Only forgets the pointers; the rows themselves are not freed here.
void KrClearViewRows(KrSyncTreeNode* node) {
    if (node == nullptr) {
        NerAssertReport(kSource, 400, 0, u"false", 0);
        return;
    }
    WalkPreOrder(node, [](KrSyncTreeNode* n) { n->m_data.m_pViewRow = nullptr; });
}

} // namespace NER
