// The sync tree: the engine's picture of one job, one node for every file, folder or link that
// either side has now or had at the last sync, arranged as the folders are, under a root node
// that stands for both sides' root folders. A node carries per side what this analysis found
// (the new records, m_cur) and what the last sync left (the saved records), each side's
// generation list, the decided action, the user's choice, its progress through the sync, a set
// of marks and a reason text.
//
// A tree holds one node per file of both sides, so a node is one packed record: its texts are
// compact texts (one exact-size heap buffer, or a shared empty text), sizes are 48 bits and
// times 32-bit seconds. Every type here has alignment 1, so that a member of a packed record can
// be used through a pointer or a member call without a misaligned access.
//
// Threads: a tree belongs to the job's worker thread while a run analyses or synchronises;
// parallel sync workers change only the nodes handed to them, and the window program reads the
// tree after the run's end has been announced. Nothing here takes a lock.
#pragma once

#include <cstdint>
#include <cstring>

#include "portable/base/ner-string.h"
#include "portable/system/ner-fileinfo.h"
#include "platform/types.h"

namespace NER {

// Action codes. The left-to-right codes are 65 to 67 and the right-to-left codes 33 to 35 (the
// same letter offsets: the direction is the code's high bits); 17 to 20 have no direction. A copy
// of an absent item is a deletion on the other side.
enum KrSyncAction : BYTE {
    USESYSTEM = 0, // only as a user action: no user choice
    NO_COPY = 17,
    UPD_STATE_MERGE_GENS = 18,
    CONFLICT = 19,
    ERROR = 20,
    COPY_FILE_LTOR = 65,
    COPY_NAME_CASE_LTOR = 66,
    COPY_TIME_ATTR_LTOR = 67,
    COPY_FILE_RTOL = 33,
    COPY_NAME_CASE_RTOL = 34,
    COPY_TIME_ATTR_RTOL = 35,
};

// Node status.
enum KrSyncStatus : BYTE {
    KR_STATUS_NORMAL = 1,
    KR_STATUS_ANALYSIS_ERROR = 2,
    KR_STATUS_RUNNING = 3,
    KR_STATUS_DONE = 4,
    KR_STATUS_FAILED = 5,
};

// Bits of the node's marks byte.
enum KrSyncMark : BYTE {
    KR_MARK_CHANGED = 0x01,            // written by the execution in this sync
    KR_MARK_EXCLUDED_BEFORE_2S = 0x02, // copy of the excluded mark taken by the two-sided filters
    KR_MARK_EXCLUDED = 0x04,           // by a filter or through its parent
    KR_MARK_INCLUDED_FOR_DELETE = 0x08,
    KR_MARK_LISTED = 0x10, // the folder was listed on some side in this scan
    KR_MARK_SIDE_WINS = 0x20,
    KR_MARK_VISITED = 0x40,
    KR_MARK_FAILED = 0x80,
};

// Bits of a side record's kind byte (bits 5-7 are not part of the record and are not copied).
enum KrSideKind : BYTE {
    KR_SIDE_PRESENT = 0x01,
    KR_SIDE_FOLDER = 0x02,
    KR_SIDE_LINK = 0x04,
    KR_SIDE_VIA_LINK = 0x08, // reached through a link
    KR_SIDE_FILE = 0x10,
    KR_SIDE_RECORD_BITS = 0x1F,
};

// The shared empty texts every compact text points at when it is empty; constant data, never
// freed or written, safe to read from any thread.
const char* const* KrSharedEmptyTextA();
const char16_t* const* KrSharedEmptyTextW();

#pragma pack(push, 1)

// A zero-terminated text in one exact-size heap buffer, or the shared empty text of its width, or
// (texts of two-byte units) a text that the block of its owner holds, which it never frees.
template <class T>
class KrCompactText {
public:
    KrCompactText() : m_p(SharedEmpty()) {}
    KrCompactText(const KrCompactText& o) : m_p(SharedEmpty()) { Set(o.Get()); }
    KrCompactText& operator=(const KrCompactText& o) {
        if (this != &o)
            Set(o.Get());
        return *this;
    }
    ~KrCompactText() { Free(); }

    // A null or empty source makes it the shared empty text; any other is copied.
    void Set(const T* src);
    // Frees a buffer of its own and points at the shared empty text again.
    void Free();
    // Points at a terminated text that lives as long as this one in a block it does not own (a
    // node made with its name in its own block); Set and Free leave that block alone.
    void Lend(T* text);

    const T* Get() const { return Text(); }
    bool IsEmpty() const { return Text()[0] == 0; }
    bool IsShared() const { return m_p == SharedEmpty(); }

private:
    // A lent text is marked in the pointer's low bit: units of two bytes never start at an odd
    // address, and a text of one-byte units is never lent.
    static constexpr uintptr_t kLent = 1;
    bool IsLent() const {
        if constexpr (sizeof(T) > 1)
            return (reinterpret_cast<uintptr_t>(m_p) & kLent) != 0;
        return false;
    }
    T* Text() const {
        if constexpr (sizeof(T) > 1)
            return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(m_p) & ~kLent);
        return m_p;
    }
    static T* SharedEmpty();
    T* m_p;
};

using KrCompactTextW = KrCompactText<char16_t>;
using KrCompactTextA = KrCompactText<char>;

// The texts of a side's record. Most records have none: a record holds them in a block of
// their own, made when the first of them is written.
struct KrSideTexts {
    KrCompactTextW m_fsName; // the name as the file system spells it, when it differs
    KrCompactTextA m_checksum;
    KrCompactTextW m_owner;
    KrCompactTextW m_acl;
    KrCompactTextA m_xattrHash;

    bool IsEmpty() const {
        return m_fsName.IsEmpty() && m_checksum.IsEmpty() && m_owner.IsEmpty() && m_acl.IsEmpty() &&
               m_xattrHash.IsEmpty();
    }
};

// One side's record of a node: what a side has (or had) at the node's place.
struct KrSyncSideItem {
    BYTE m_kind = 0; // KrSideKind bits
    BYTE m_checksumType = 0;
    uint16_t m_sizeHigh = 0;
    uint32_t m_sizeLow = 0;
    uint32_t m_modTime = 0; // seconds since 1970, as the side reports it
    uint32_t m_cmpTime = 0; // the time comparisons use
    uint32_t m_attrs = 0;   // all bits set when the side has no attributes
    // The nanoseconds of the modification time where the side keeps them (kNerNoSubsecond: it
    // keeps whole seconds, or an older state file recorded none); the state file keeps them.
    uint32_t m_modNs = kNerNoSubsecond;
    // Null while every text is empty (see KrSideTexts).
    KrSideTexts* m_pTexts = nullptr;

    KrSyncSideItem() = default;
    // Copies kind bits 0-4 (the target keeps its bits 5-7), every number and every text.
    KrSyncSideItem(const KrSyncSideItem& o) { *this = o; }
    KrSyncSideItem& operator=(const KrSyncSideItem& o);
    // Nearly every record has no texts: its end, and the reading of its texts below, make no
    // call for them.
    ~KrSyncSideItem() {
        if (m_pTexts != nullptr)
            FreeTexts();
    }

    // The texts to read: empty ones when the record has none.
    const KrSideTexts& Texts() const { return m_pTexts != nullptr ? *m_pTexts : NoTexts(); }
    // The texts to write, made empty when the record had none.
    KrSideTexts& EditTexts();
    // One text set (a copy) or emptied: an empty text makes no block, and the block goes when
    // its last text is emptied.
    void SetText(KrCompactTextW KrSideTexts::*which, const char16_t* text) { SetTextOf(which, text); }
    void SetText(KrCompactTextA KrSideTexts::*which, const char* text) { SetTextOf(which, text); }
    void FreeText(KrCompactTextW KrSideTexts::*which) {
        SetTextOf(which, static_cast<const char16_t*>(nullptr));
    }
    void FreeText(KrCompactTextA KrSideTexts::*which) { SetTextOf(which, static_cast<const char*>(nullptr)); }
    // Every text empty.
    void FreeTexts();

    bool IsFilled() const { return (m_kind & KR_SIDE_PRESENT) != 0; }
    bool IsFolder() const { return (m_kind & KR_SIDE_FOLDER) != 0; }
    bool IsLink() const { return (m_kind & KR_SIDE_LINK) != 0; }
    bool IsFile() const { return (m_kind & KR_SIDE_FILE) != 0; }
    bool IsViaLink() const { return (m_kind & KR_SIDE_VIA_LINK) != 0; }
    // Present with a kind (folder, link or file).
    bool IsPresentItem() const {
        return IsFilled() && (m_kind & (KR_SIDE_FOLDER | KR_SIDE_LINK | KR_SIDE_FILE)) != 0;
    }
    // Present without a kind: the side deleted the item.
    bool IsDeletion() const { return IsFilled() && !IsPresentItem(); }
    bool IsPresentFolder() const { return IsFilled() && IsFolder(); }

    // The 48-bit size: high 16 bits times 2^32 plus the low 32 bits. Larger sizes keep their
    // low 48 bits.
    uint64_t GetSize() const { return (static_cast<uint64_t>(m_sizeHigh) << 32) | m_sizeLow; }
    void SetSize(uint64_t size) {
        m_sizeHigh = static_cast<uint16_t>(size >> 32);
        m_sizeLow = static_cast<uint32_t>(size);
    }

    // Kind bits 0-4 and every number 0, every text empty.
    void Clear();
    // Present folder (bit 3 as asked, link and file clear), size 0, both times t, the
    // attributes, every text empty.
    void MakePresentFolder(uint32_t t, uint32_t attrs, bool bViaLink);
    // The present bit as given, kind bits, size, times, attributes and checksum type cleared,
    // every text but the file-system name emptied; with bPresent the record is a deletion.
    void Reset(bool bPresent);

private:
    static const KrSideTexts& NoTexts() {
        static const KrSideTexts none;
        return none;
    }
    template <class T>
    void SetTextOf(KrCompactText<T> KrSideTexts::*which, const T* text) {
        if (text != nullptr && text[0] != 0) {
            (EditTexts().*which).Set(text);
        } else if (m_pTexts != nullptr) {
            (m_pTexts->*which).Free();
            if (m_pTexts->IsEmpty())
                FreeTexts();
        }
    }
};

// A generation list: ascending unsigned 32-bit stamps (seconds since 1970: the start of the
// analysis in which the side changed), with a 16-bit count and a 16-bit capacity. Nearly every
// list of a tree holds one or two stamps: up to a capacity of two they are kept in the list's own
// eight bytes, so that such a list costs no heap block of its own (two sides of every node).
class KrTagList {
public:
    KrTagList() = default;
    KrTagList(const KrTagList& o) { *this = o; }
    // The target gets the source's stamps (a new array when the counts differ).
    KrTagList& operator=(const KrTagList& o);
    ~KrTagList() { Free(); }

    uint16_t GetCount() const { return m_nCount; }
    uint16_t GetCapacity() const { return m_nCapacity; }
    uint32_t GetAt(int i) const {
        uint32_t v;
        std::memcpy(&v, Bytes() + i * sizeof(uint32_t), sizeof v);
        return v;
    }
    bool IsEmpty() const { return m_nCount == 0; }
    bool operator==(const KrTagList& o) const;

    // Appends a stamp unless it equals the last one; a full list grows to capacity 1, then to
    // double its capacity. When the memory cannot be had (or the count is at its 16-bit limit)
    // the stamp is dropped and the list keeps its stamps. False when nothing was added.
    bool Add(uint32_t stamp);
    // Removes one stamp, keeping the order.
    void RemoveAt(int index);
    // No storage of its own, count and capacity 0.
    void Free();
    // The two lists trade their stamps and storage.
    void Swap(KrTagList& other);

    // The ascending union of this list and the other, without duplicates; true when a stamp
    // was added to a list that had stamps. This list empty: it takes the other's stamps and
    // the answer is false (when the other's storage is tight, capacity below count + 2, its
    // storage is handed over and the other list becomes empty). Storage that ends up two or
    // more above the count is cut to the count.
    bool Merge(KrTagList& other);

private:
    static constexpr uint16_t kInline = 2;
    bool IsInline() const { return m_nCapacity <= kInline; }
    // The stamps' bytes, in the list itself or in its heap block; a packed list's own bytes are
    // only ever copied, never read as a misaligned stamp.
    const BYTE* Bytes() const {
        return IsInline() ? m_store.m_inline : reinterpret_cast<const BYTE*>(m_store.m_pTags);
    }
    BYTE* Bytes() { return IsInline() ? m_store.m_inline : reinterpret_cast<BYTE*>(m_store.m_pTags); }
    bool Reserve(uint32_t capacity);
    union Store {
        uint32_t* m_pTags;
        BYTE m_inline[kInline * sizeof(uint32_t)];
    };
    Store m_store{nullptr};
    uint16_t m_nCount = 0;
    uint16_t m_nCapacity = 0;
};

// The statistics of a folder node, filled by the view statistics; owned by the node.
struct KrFolderStats {
    uint32_t m_nCount = 0; // items below that pass the current view
    uint64_t m_nLeftSize = 0;
    uint32_t m_nRtoLCount = 0;
    uint64_t m_nRightSize = 0;
    uint32_t m_nLtoRCount = 0;
};

// The per-side marks of a node.
struct KrSideMarks {
    // GEN_COMMITTED: the side's request was turned into a generation since this analysis found
    // the side changed, so a second commit of the same run adds nothing. A file whose size and
    // second match its saved record while its finer time moved within that second (RACY_TOUCHED,
    // in whatever second), or in a state taken within the second of that time (so the two cannot
    // tell a rewrite since), is marked by what its time tells, the decision looking at the
    // contents of such an item: RACY_UNSURE, nothing finer than the second is known;
    // RACY_FINE_UNSURE, its finer time is the saved one but lies after the moment the state was
    // taken (a rewrite in that very tick of the clock would not show).
    enum : BYTE {
        REQUEST_NEW_GEN = 0x01,
        STATE_UPDATE = 0x02,
        METADATA_WINNER = 0x04,
        GEN_COMMITTED = 0x08,
        RACY_TOUCHED = 0x10,
        RACY_UNSURE = 0x20,
        RACY_FINE_UNSURE = 0x40,
    };
    static constexpr BYTE RACY = RACY_TOUCHED | RACY_UNSURE | RACY_FINE_UNSURE;
    enum : uint32_t { EMBEDDED_STATE = 0x01, STATE_ROOT = 0x02 };
    BYTE m_bits = 0;
    uint32_t m_word = 0;

    bool RequestsNewGen() const { return (m_bits & REQUEST_NEW_GEN) != 0; }
    void SetBit(BYTE bit, bool on) { m_bits = on ? (m_bits | bit) : (m_bits & ~bit); }
    void SetWordBit(uint32_t bit, bool on) { m_word = on ? (m_word | bit) : (m_word & ~bit); }
};

// The payload of a node.
struct KrSyncNodeData {
    KrCompactTextW m_name; // the key among siblings; empty for the root
    BYTE m_action = NO_COPY;
    BYTE m_userAction = USESYSTEM;
    BYTE m_status = KR_STATUS_NORMAL;
    BYTE m_marks = 0;
    // Short reasons joined by "; ". Kept compact like the other texts of a node.
    KrCompactTextW m_reason;
    void* m_pViewRow = nullptr; // the view's; the engine never follows it
    KrFolderStats* m_fstat = nullptr;
    // Used in turn by three phases: the depth of the last state-file read (32 bits); four
    // time-shift candidate keys (signed 16 bits each); during a sync the transfer size (high 16
    // bits, then low 32 bits) and the item's progress percent (signed 16 bits, -1 for none).
    BYTE m_phase[8] = {};
    KrSyncSideItem m_cur[2];   // what this analysis found, left then right
    KrSyncSideItem m_saved[2]; // what each side had after the last sync
    KrTagList m_gens[2];
    KrSideMarks m_SideData[2];
    // Empty unless the node is one end of a move or rename; '<' first marks the far end.
    KrCompactTextW m_movePath;
};

class KrSyncTreeNode {
public:
    explicit KrSyncTreeNode(BYTE status = KR_STATUS_NORMAL) { m_data.m_status = status; }
    // Frees the statistics, the texts and the generation lists (never the children: a tree is
    // freed by KrSyncTreeFreeNode).
    ~KrSyncTreeNode();
    KrSyncTreeNode(const KrSyncTreeNode&) = delete;
    KrSyncTreeNode& operator=(const KrSyncTreeNode&) = delete;
    // A node may hold its name in its own block (KrMakeSyncTreeNode), larger than the node: its
    // block is freed whole, whatever size it had.
    static void* operator new(size_t n) { return ::operator new(n); }
    static void* operator new(size_t, void* at) noexcept { return at; }
    static void operator delete(void* p) { ::operator delete(p); }

    // Copies status, marks bits 1 to 3, user action, action, phase area and the four side
    // records; then clears the first 6 bytes of the phase area, empties the reason and frees the
    // statistics. Name, generation lists, move path and links stay.
    void CopyFrom(const KrSyncTreeNode& o);

    // NO_COPY when carried out (status 4), else the user action when set, else the action.
    BYTE GetEffectiveAction() const;
    // Adds a reason, after "; " when there is one already.
    void AppendReason(const CStringW& reason);
    CStringW GetReason() const { return CStringW(m_data.m_reason.Get()); }
    CStringW GetName() const { return CStringW(m_data.m_name.Get()); }
    void SetName(const CStringW& name) { m_data.m_name.Set(name.GetString()); }

    uint32_t GetReadDepth() const;
    void SetReadDepth(uint32_t depth);
    int16_t GetShiftKey(int i) const;
    void SetShiftKey(int i, int16_t key);
    uint64_t GetTransferSize() const;
    void SetTransferSize(uint64_t size);
    int16_t GetPercent() const;
    void SetPercent(int16_t percent);

    bool IsFolderOnEitherSide() const {
        return m_data.m_cur[0].IsPresentFolder() || m_data.m_cur[1].IsPresentFolder();
    }

    KrSyncNodeData m_data;
    KrSyncTreeNode* m_pParent = nullptr;
    KrSyncTreeNode* m_pFirstChild = nullptr;
    KrSyncTreeNode* m_pNext = nullptr;
};

#pragma pack(pop)

// A node named so, its name in the node's own block: the state read and the scan make one for
// nearly every item, where a node and its name were two blocks (the name is taken up to its first
// zero unit, as Set takes it).
KrSyncTreeNode* KrMakeSyncTreeNode(const char16_t* name, BYTE status = KR_STATUS_NORMAL);

// "/" and the names from the top down of the node's ancestors below the root and of the node
// (a folder b in a folder a below the root: /a/b); empty for the root and for null.
CStringW KrSyncNodePath(const KrSyncTreeNode* node);

// The first child whose name equals the name without regard to case, or null.
KrSyncTreeNode* KrSyncTreeFindChild(const KrSyncTreeNode* node, const CStringW& name);

// Walks a "/"-separated path from the start node (leading and repeated separators are
// skipped), matching names without regard to case. The parent out is first set to null, and
// becomes the node under which the last name was looked up (also when it has no match). An
// empty name (an empty path, "/" or a path ending in "/") gives null and "LookupByPath: empty
// name"; a null node on the way gives null and "LookupByPath: no pNode"; a name without a match
// gives null and no text.
KrSyncTreeNode* KrSyncTreeLookupByPath(KrSyncTreeNode* start, const CStringW& path, KrSyncTreeNode** ppParent,
                                       CStringW& sErr);

// Frees the children one by one, each with its subtree, then the node; null is reported.
void KrSyncTreeFreeNode(KrSyncTreeNode* node);

// The deepest node that is an ancestor of both (or either node itself when it is an ancestor of
// the other); null, reported, when they have no common root.
KrSyncTreeNode* KrFindCommonParent(KrSyncTreeNode* a, KrSyncTreeNode* b);

// Sets the side's new-generation request and clears the other side's.
void KrRequestNewGenOnSide(KrSyncTreeNode* node, int side);

// The node has a statistics record whose count is above 0; null is reported and gives false.
bool KrHasCountedChildren(const KrSyncTreeNode* node);

// Hands every node that has a view row, in pre-order, to the view; and clears every node's view
// row. A null node is reported and nothing is visited.
void KrForEachViewRow(KrSyncTreeNode* node, void (*pfnShow)(void* pView, KrSyncTreeNode* node), void* pView);
void KrClearViewRows(KrSyncTreeNode* node);

// Either side's record now found has bits 0 and 1 of its kind set (present, a folder): the
// test the sync-tree view and the job list ask of an item.
inline bool KrSyncItemSideFlags01Test(const KrSyncTreeNode& node) {
    return node.IsFolderOnEitherSide();
}

} // namespace NER

using enum NER::KrSyncAction;
using enum NER::KrSyncStatus;
using enum NER::KrSyncMark;
using enum NER::KrSideKind;
using NER::KrClearViewRows;
using NER::KrCompactTextA;
using NER::KrCompactTextW;
using NER::KrFindCommonParent;
using NER::KrFolderStats;
using NER::KrForEachViewRow;
using NER::KrHasCountedChildren;
using NER::KrRequestNewGenOnSide;
using NER::KrSharedEmptyTextA;
using NER::KrSharedEmptyTextW;
using NER::KrSideMarks;
using NER::KrSideTexts;
using NER::KrSyncItemSideFlags01Test;
using NER::KrSyncNodeData;
using NER::KrMakeSyncTreeNode;
using NER::KrSyncNodePath;
using NER::KrSyncSideItem;
using NER::KrSyncTreeFindChild;
using NER::KrSyncTreeFreeNode;
using NER::KrSyncTreeLookupByPath;
using NER::KrSyncTreeNode;
using NER::KrTagList;
