/*
 * Builds and walks the tree in which both sides' new and saved records of an item meet under one
 * key. Rules taken from the two file systems decide how a side name becomes a key and how keys are
 * ordered; insertion and lookup need the same rules, since sibling lists are sorted by them.
 * Insertion links a new node in order, or fills, refreshes or flags the record of a node already
 * there, helped by cursors kept in the job. The other functions turn nodes back into side paths
 * and clear, count or lock subtrees by recursion.
 */
#include "synclib/engine/tree-insert.h"

#include <cstring>
#include <string>

#include "portable/base/ner-base.h"
#include "portable/base/ner-chartraits.h"
#include "portable/system/ner-path.h"
#include "synclib/engine/folder-lock.h"
#include "synclib/engine/sync-job.h"

namespace NER {

namespace {

constexpr const char* kSource = "tree-insert";

enum InsertLogKind : int {
    kLogTwoItemsNamedSame = 7911,
    kLogExactlySameName = 7914,
    kLogFileFolderChange = 7931,
    kLogIllegalChars = 7972,
};

// The pointer is borrowed from the array. An index past the end gives null, and so does -1, which
// the cast turns into a huge size_t.
KrFileSys* SideFs(const CNerArray<KrFileSysPtr>& fs, int side) {
    return fs.GetCount() > static_cast<size_t>(side) ? fs.GetAt(side).Get() : nullptr;
}

// The side's name is the item's name, unit for unit, read in the node's own text: the state read
// and the scan ask this of nearly every item, and a copy of the name for each was a block made
// and freed again.
bool IsItemName(const KrSyncTreeNode* node, const CStringW& sName) {
    const char16_t* own = node->m_data.m_name.Get();
    const size_t n = static_cast<size_t>(sName.GetLength());
    return std::char_traits<char16_t>::length(own) == n &&
           std::char_traits<char16_t>::compare(own, sName.GetString(), n) == 0;
}

// The side's name against the item's name in the form it is compared with.
bool IsComparableItemName(const KrSyncTreeNode* node, const KrNameRules& rules, const CStringW& sName) {
    // The node's name has to be made valid before the comparison only when original names are
    // copied and the pair is not all Unix; in the other cases the plain comparison is enough.
    if (!rules.m_bCopyOriginalFsNames || rules.m_bUnixNames)
        return IsItemName(node, sName);
    CStringW valid;
    bool changed = false;
    NerMakeValidFileName(valid, node->GetName(), true, true, changed);
    return sName == valid;
}

} // namespace

KrNameRules KrGetNameRules(const CSyncJob& job, KrFileSys* pLeft, KrFileSys* pRight) {
    KrNameRules rules;
    rules.m_bCopyOriginalFsNames = job.m_options.CopyOriginalFsNames;
    // Both sides must have a property for its flag to be set: one side that folds case cannot hold
    // "a" and "A" apart, so the whole job folds. With a side missing, both flags stay false.
    if (pLeft != nullptr && pRight != nullptr) {
        rules.m_bExactCase =
            pLeft->GetFSpropBool(kKrPropCaseSensitive) && pRight->GetFSpropBool(kKrPropCaseSensitive);
        rules.m_bUnixNames =
            pLeft->GetFSpropBool(kKrPropUnixFamily) && pRight->GetFSpropBool(kKrPropUnixFamily);
    }
    return rules;
}

KrNameRules KrGetNameRules(const CSyncJob& job, const CNerArray<KrFileSysPtr>& fs) {
    return KrGetNameRules(job, SideFs(fs, 0), SideFs(fs, 1));
}

CStringW KrMakeItemKey(const CStringW& sSideName, const KrNameRules& rules, bool& bChanged) {
    // One key returned on both ways: it is made in the caller's place, not copied there.
    CStringW key;
    if (rules.m_bUnixNames) {
        key = sSideName;
        bChanged = key.ReplaceChar(u'/', u'_') > 0;
    } else {
        NerMakeValidFileName(key, sSideName, true, false, bChanged);
    }
    return key;
}

// The sign of the result decides the place in the sibling list. With exact case "B.txt" comes
// before "a.txt", because B is the smaller code unit; folded, "a.txt" comes first. A tree built
// under one rule must therefore not be extended under the other.
int KrCompareKeys(const char16_t* a, const char16_t* b, const KrNameRules& rules) {
    return rules.m_bExactCase ? ChTraitsSingle<char16_t>::StringCompare(a, b)
                              : ChTraitsSingle<char16_t>::StringCompareIgnore(a, b);
}

// Tests the siblings for equality alone and does not stop at a greater key, so a miss costs a walk
// over the whole list.
KrSyncTreeNode* KrFindChildByKey(const KrSyncTreeNode* parent, const CStringW& key,
                                 const KrNameRules& rules) {
    if (parent == nullptr)
        return nullptr;
    for (KrSyncTreeNode* child = parent->m_pFirstChild; child != nullptr; child = child->m_pNext) {
        if (KrCompareKeys(child->m_data.m_name.Get(), key.GetString(), rules) == 0)
            return child;
    }
    return nullptr;
}

KrSyncTreeNode* KrLookupItemByPath(KrSyncTreeNode* start, const CStringW& path, const KrNameRules& rules,
                                   KrSyncTreeNode** ppParent, CStringW& sErr) {
    if (ppParent != nullptr)
        *ppParent = nullptr;
    KrSyncTreeNode* node = start;
    int pos = 0;
    CStringW name = path.Tokenize(u"/", pos);
    if (name.IsEmpty()) {
        sErr = u"LookupByPath: empty name";
        return nullptr;
    }
    while (!name.IsEmpty()) {
        // Only a null start node can get here, since a failed lookup below returns at once.
        if (node == nullptr) {
            sErr = u"LookupByPath: no pNode";
            return nullptr;
        }
        const CStringW next = path.Tokenize(u"/", pos);
        // The parent is set before the last name is looked up, so it is known even when that name
        // is missing. For "/a/b" without "b" it becomes the node of "a"; without "a" it stays
        // null, which tells the two misses apart.
        if (next.IsEmpty() && ppParent != nullptr)
            *ppParent = node;
        node = KrFindChildByKey(node, name, rules);
        if (node == nullptr)
            return nullptr;
        name = next;
    }
    return node;
}

KrSyncTreeNode* KrLookupSidePath(KrSyncTreeNode* root, const CStringW& sSidePath, const KrNameRules& rules,
                                 CStringW& sErr) {
    if (sSidePath.IsEmpty())
        return root;
    CStringW keyed;
    int pos = 0;
    for (CStringW name = sSidePath.Tokenize(u"/", pos); !name.IsEmpty();
         name = sSidePath.Tokenize(u"/", pos)) {
        bool changed = false;
        // A key holds no "/", as that character is replaced in every name, so the joined path
        // splits into the same number of names again. On a pair that is not all Unix, "/a:b/c" is
        // looked up as "/a_b/c".
        keyed += u"/" + KrMakeItemKey(name, rules, changed);
    }
    return KrLookupItemByPath(root, keyed, rules, nullptr, sErr);
}

CStringW KrItemSideName(const KrSyncTreeNode* node, int side, bool bSaved) {
    return CStringW(KrItemSideNameText(node, side, bSaved));
}

const char16_t* KrItemSideNameText(const KrSyncTreeNode* node, int side, bool bSaved) {
    const KrSyncSideItem& rec = bSaved ? node->m_data.m_saved[side] : node->m_data.m_cur[side];
    return rec.Texts().m_fsName.IsEmpty() ? node->m_data.m_name.Get() : rec.Texts().m_fsName.Get();
}

CStringW KrItemSidePath(const KrSyncTreeNode* node, int side, bool bSaved) {
    // Asked several times for every item the sync carries out: the names are written leaf first
    // from the end of one string of the path's length, not joined level by level.
    int length = 0;
    // The root has no parent and ends the walk, so its name is never part of the path. For "docs"
    // with "a.txt" below it the length is (1+5)+(1+4) = 11.
    for (const KrSyncTreeNode* p = node; p != nullptr && p->m_pParent != nullptr; p = p->m_pParent)
        length += 1 + NerSafeStringLength(KrItemSideNameText(p, side, bSaved));
    CStringW path;
    if (length == 0)
        return path;
    char16_t* out = path.GetBuffer(length);
    if (out == nullptr)
        return path;
    int at = length;
    for (const KrSyncTreeNode* p = node; p != nullptr && p->m_pParent != nullptr; p = p->m_pParent) {
        const char16_t* name = KrItemSideNameText(p, side, bSaved);
        const int n = NerSafeStringLength(name);
        // With length 11, "a.txt" is copied to 6 and its "/" set at 5, then "docs" goes to 1 and
        // its "/" to 0. Both loops must read the same names, or the writes would miss the start of
        // the buffer.
        at -= n;
        if (n > 0)
            std::memcpy(out + at, name, static_cast<size_t>(n) * sizeof(char16_t));
        out[--at] = u'/';
    }
    path.ReleaseBuffer(length);
    return path;
}

int KrNodeLevel(const KrSyncTreeNode* node) {
    int level = 0;
    for (const KrSyncTreeNode* p = node; p != nullptr && p->m_pParent != nullptr; p = p->m_pParent)
        ++level;
    return level;
}

// The cursors point at nodes of the tree, so they must not outlive them: the next insertion would
// start its walk from a node that is gone.
void KrResetInsertCursors(CSyncJob& job) {
    for (auto& cursor : job.m_cursors)
        cursor = KrInsertCursor();
    job.m_nCursorDepth = 0;
}

KrSyncTreeNode* KrFindOrCreateItem(CSyncJob& job, int side, KrFileSys* pSideFs, const KrNameRules& rules,
                                   KrSyncTreeNode* parent, const CStringW& sSideName, int depth,
                                   bool bToSaved, bool bDuplicateCheck, const KrSyncSideItem& record,
                                   bool& bAlreadyFilled) {
    bAlreadyFilled = false;
    if (parent == nullptr) {
        NerAssertReport(kSource, 101, 0, u"pParent", 1);
        return nullptr;
    }
    bool keyChanged = false;
    // A Unix name without "/" is its own key: nearly every name of a scan or a state read, and
    // the name is then read where it lies rather than held once more.
    CStringW madeKey;
    const CStringW* pKey = &sSideName;
    if (!rules.m_bUnixNames || sSideName.FindChar(u'/') >= 0) {
        madeKey = KrMakeItemKey(sSideName, rules, keyChanged);
        pKey = &madeKey;
    }
    const CStringW& key = *pKey;
    KrSyncTreeNode* node = nullptr;

    if (sSideName.IsEmpty()) {
        // The record goes to the parent itself; no search is made and no cursor moves.
        node = parent;
    } else {
        KrInsertCursor* cursor = nullptr;
        if (depth >= 0 && depth < kKrMaxTreeDepth) {
            cursor = &job.m_cursors[depth];
            if (job.m_nCursorDepth < depth + 1)
                job.m_nCursorDepth = depth + 1;
            // A slot serves whichever parent is being filled at its depth. When the parent
            // changes, the last node belongs to another sibling list and must be dropped before
            // the search.
            if (cursor->m_pParent != parent) {
                cursor->m_pParent = parent;
                cursor->m_pLast = nullptr;
            }
        }
        // With children a, c, e and the cursor on c, the name d starts at c, stops at e and is
        // linked after c without touching a.
        bool fromCursor = cursor != nullptr && cursor->m_pLast != nullptr;
        KrSyncTreeNode* p = fromCursor ? cursor->m_pLast : parent->m_pFirstChild;
        KrSyncTreeNode* prev = nullptr;
        bool firstLook = true;
        while (p != nullptr) {
            const int c = KrCompareKeys(p->m_data.m_name.Get(), key.GetString(), rules);
            if (c == 0) {
                node = p;
                break;
            }
            if (c < 0) {
                prev = p;
                p = p->m_pNext;
                firstLook = false;
                continue;
            }
            // The names went back in order: the place lies before the cursor.
            if (firstLook && fromCursor) {
                // With the cursor on c, the name b sorts before the very first node looked at, so
                // the node to link after is unknown. The search restarts once at the first child
                // and finds a. Without the restart, prev would be null and b would land at the
                // head of the list.
                fromCursor = false;
                firstLook = false;
                prev = nullptr;
                p = parent->m_pFirstChild;
                continue;
            }
            break;
        }
        if (node == nullptr) {
            node = KrMakeSyncTreeNode(key.GetString(), KR_STATUS_NORMAL);
            KrSyncSideItem& target = bToSaved ? node->m_data.m_saved[side] : node->m_data.m_cur[side];
            target = record;
            // The side's spelling is stored only where it differs from the key, as with "a:b"
            // under the key "a_b". Otherwise any spelling that came with the copied record is
            // freed, and the node's name stands in for it.
            if (sSideName != key)
                target.SetText(&KrSideTexts::m_fsName, sSideName.GetString());
            else
                target.FreeText(&KrSideTexts::m_fsName);
            node->m_pParent = parent;
            // A null prev means that the key sorts before every child, or that there are none, so
            // the node becomes the head.
            if (prev != nullptr) {
                node->m_pNext = prev->m_pNext;
                prev->m_pNext = node;
            } else {
                node->m_pNext = parent->m_pFirstChild;
                parent->m_pFirstChild = node;
            }
            // The next name in key order is compared with this node first.
            if (cursor != nullptr)
                cursor->m_pLast = node;
            if (!bToSaved && keyChanged && !rules.m_bCopyOriginalFsNames) {
                CStringW line;
                line.Format(u"Name '%s' in path '%s' contains illegal characters, using name '%s' instead\n",
                            sSideName, KrItemSidePath(parent, side), key);
                job.AddLogLine(2, kLogIllegalChars, line);
            }
            return node;
        }
        if (cursor != nullptr)
            cursor->m_pLast = node;
    }

    if (bToSaved) {
        KrSyncSideItem& saved = node->m_data.m_saved[side];
        // The first saved record wins: a second one for the same node is not stored, and the flag
        // is the caller's only sign of it.
        if (saved.IsFilled()) {
            bAlreadyFilled = true;
            return node;
        }
        saved = record;
        if (!sSideName.IsEmpty() && !IsItemName(node, sSideName))
            saved.SetText(&KrSideTexts::m_fsName, sSideName.GetString());
        return node;
    }

    KrSyncSideItem& cur = node->m_data.m_cur[side];
    // The node came from the other side or from a saved record, and this side now reports its item
    // for the first time.
    if (!cur.IsFilled()) {
        cur = record;
        if (!cur.IsFilled())
            NerAssertReport(kSource, 201, 0, u"pNodeThis->m_data.m_cur[nSide].IsFilled()", 1);
        if (!sSideName.IsEmpty() && !IsComparableItemName(node, rules, sSideName)) {
            bool changed = false;
            const CStringW valid = KrMakeItemKey(sSideName, rules, changed);
            // A spelling that differs only in letter case is valid as it stands: "README" on a
            // node named "Readme" is stored below without a log line.
            if (!rules.m_bCopyOriginalFsNames && valid != sSideName) {
                CStringW line;
                line.Format(u"Name '%s' in path '%s' contains illegal characters, using name '%s' instead\n",
                            sSideName, KrItemSidePath(parent, side), valid);
                job.AddLogLine(2, kLogIllegalChars, line);
            }
            cur.SetText(&KrSideTexts::m_fsName, sSideName.GetString());
        }
        return node;
    }

    // The record stored first stays and the second is not kept anywhere; the caller gets the node
    // of the first.
    if (bDuplicateCheck) {
        int level = 2;
        // A side that answers yes to the property keeps the node's status and logs at level 2.
        // Without that answer, or without a file system, the node is put in error and the line is
        // logged at level 1.
        if (pSideFs == nullptr || !pSideFs->GetFSpropBool(25)) {
            node->m_data.m_status = KR_STATUS_ANALYSIS_ERROR;
            level = 1;
        }
        const CStringW f = KrItemSidePath(parent, side) + u"/" + sSideName;
        const CStringW e = KrItemSidePath(node, side);
        // The second name is compared with the spelling the first record kept: "/a.txt" against
        // "/A.txt" names both in the reason, while equal paths mean that the side delivered one
        // name twice.
        if (f != e) {
            CStringW text;
            text.Format(
                u"Two items on %s side are named the same after normalization and lower-casing: '%s' vs "
                u"'%s'",
                side == 0 ? u"Left" : u"Right", f, e);
            node->AppendReason(text);
            job.AddLogLine(level, kLogTwoItemsNamedSame, text + u"\n");
        } else {
            node->AppendReason(u"two items with exactly the same name");
            job.AddLogLine(level, kLogExactlySameName, u"two items with exactly the same name: " + f + u"\n");
        }
        return node;
    }

    // A refresh of a record the node has already.
    const bool wasFolder = cur.IsFolder() && !cur.IsLink();
    // A link counts as no folder even when it is marked as one, so a folder replaced by a link to
    // a folder is a change of kind too.
    const bool isFolder = record.IsFolder() && !record.IsLink();
    if (wasFolder != isFolder) {
        CStringW line;
        line.Format(u"File <-> Folder Change (was %d, now %d), clean it up: %s\n", wasFolder ? 1 : 0,
                    isFolder ? 1 : 0, KrSyncNodePath(node));
        job.AddLogLine(3, kLogFileFolderChange, line);
        // The children's new records describe the old kind of item and would otherwise survive
        // below a file. This must come before the new record is stored, since it empties the
        // node's own record as well.
        KrClearSideRecords(node, side, true);
        KrClearSubtreeSide(node, side, true);
    }
    cur = record;
    if (!cur.IsFilled())
        NerAssertReport(kSource, 202, 0, u"pNodeThis->m_data.m_cur[nSide].IsFilled()", 1);
    if (!sSideName.IsEmpty() && !IsItemName(node, sSideName))
        cur.SetText(&KrSideTexts::m_fsName, sSideName.GetString());
    return node;
}

void KrClearSideRecords(KrSyncTreeNode* node, int side, bool bNew) {
    if (node == nullptr)
        return;
    (bNew ? node->m_data.m_cur[side] : node->m_data.m_saved[side]).Clear();
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        KrClearSideRecords(child, side, bNew);
}

// The status belongs to the node and not to a side, so resetting it also drops a mark that came
// from the other side. Saved records are left alone.
void KrClearSubtreeSide(KrSyncTreeNode* node, int side, bool bSkipItem) {
    if (node == nullptr)
        return;
    if (!bSkipItem) {
        node->m_data.m_cur[side].Clear();
        node->m_data.m_status = KR_STATUS_NORMAL;
    }
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        KrClearSubtreeSide(child, side, false);
}

// The saved records stay, and the status and the reason on each node tell an unreadable item from
// one that is merely absent.
void KrMarkSubtreeUnreadable(KrSyncTreeNode* node, int side, const CStringW& sText) {
    if (node == nullptr)
        return;
    node->m_data.m_cur[side].Clear();
    node->m_data.m_status = KR_STATUS_ANALYSIS_ERROR;
    node->AppendReason(sText);
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        KrMarkSubtreeUnreadable(child, side, sText);
}

void KrCountSavedFolders(const KrSyncTreeNode* node, uint32_t& count) {
    if (node == nullptr)
        return;
    // A folder saved on both sides counts once. The count is added to, so the caller sets it to 0
    // first.
    if (node->m_data.m_saved[0].IsPresentFolder() || node->m_data.m_saved[1].IsPresentFolder())
        ++count;
    for (const KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        KrCountSavedFolders(child, count);
}

uint32_t KrCountSavedPresent(const KrSyncTreeNode* node, int side) {
    uint32_t n = 0;
    for (const KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext) {
        // The name read in the node's own text: the scan counts a whole side this way up to
        // four times a run, and a copy of every name was a block made and freed for each.
        if (child->m_data.m_saved[side].IsPresentItem() &&
            ChTraitsSingle<char16_t>::StringCompareIgnore(child->m_data.m_name.Get(), u"_krdata_") != 0)
            ++n;
        n += KrCountSavedPresent(child, side);
    }
    return n;
}

// A null node counts as success. Folders locked before a failure are not unlocked here, so the
// caller still holds them when this returns false.
bool KrLockStateRoots(KrSyncTreeNode* node, CSyncJob& job, CNerArray<KrFileSysPtr>& fs, DWORD& eErr,
                      CStringW& sErr) {
    if (node == nullptr)
        return true;
    for (int side = 0; side < 2; ++side) {
        const uint32_t marks = node->m_data.m_SideData[side].m_word;
        // Either mark is enough, and a node marked on both sides is locked once for each.
        if ((marks & (KrSideMarks::STATE_ROOT | KrSideMarks::EMBEDDED_STATE)) == 0)
            continue;
        if (!KrLockFolderForWrite(job, side, SideFs(fs, side), node, KrItemSidePath(node, side), true, eErr,
                                  sErr))
            return false;
    }
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext) {
        if (!KrLockStateRoots(child, job, fs, eErr, sErr))
            return false;
    }
    return true;
}

void KrDisconnectSides(CNerArray<KrFileSysPtr>& fs) {
    // The array may hold fewer than two slots. An emptied slot is skipped, so a second call does
    // nothing.
    for (size_t side = 0; side < 2 && side < fs.GetCount(); ++side) {
        KrFileSysPtr& slot = fs.GetAt(side);
        if (slot) {
            // The close has to come first, because the release empties the slot through which the
            // file system is reached.
            slot->Close();
            slot.Release();
        }
    }
}

} // namespace NER
