// ChangedItem: the record of one change in a watched folder tree, as a file system's change
// monitoring collects it and GetChangedItems hands it out (also called KrFsChange and
// NerChangedItem). A plain value: copied freely, no thread rules of its own.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"

namespace NER {

// The kinds of change.
constexpr int32_t kKrChangeAdded = 0;
constexpr int32_t kKrChangeRemoved = 1;
constexpr int32_t kKrChangeModified = 2;
constexpr int32_t kKrChangeRenamedFrom = 3; // the old name of a rename; its new name follows
constexpr int32_t kKrChangeRenamedTo = 4;
// Changes were lost (the system's queue of events overflowed): only a full scan knows the tree.
constexpr int32_t kKrChangeLost = 8;
// The monitor's own queue overflowed; the records before this one were dropped.
constexpr int32_t kKrChangeQueueOverflow = 9;
// The watch failed with a network error; the path holds the error text.
constexpr int32_t kKrChangeNetworkError = 10;

struct ChangedItem {
    // While queued, the local path; as handed out, the path relative to the file system's root
    // ("/sub/file.txt"); empty for kinds 8 and 9; the error text for kind 10.
    CStringW m_sPath;
    int32_t m_nKind = kKrChangeAdded;
    int64_t m_nTime = 0; // when the change was queued, seconds since 1970 UTC
};

// Hands out the changes a monitor queued under the watched folder's own paths: each path made
// relative to root ("/sub/file.txt"), kinds 8 and 9 with an empty path. False at the first
// network-error record (its text in sErr, kind network) or a path that is not root or below
// it by whole components (kind general); the changes before it are in changes already.
bool KrChangesBelowRoot(CNerList<ChangedItem>& taken, const CStringW& root, CNerList<ChangedItem>& changes,
                        DWORD& eErr, CStringW& sErr);

using KrFsChange = ChangedItem;
using NerChangedItem = ChangedItem;

} // namespace NER

using NER::ChangedItem;
using NER::KrFsChange;
using NER::NerChangedItem;
