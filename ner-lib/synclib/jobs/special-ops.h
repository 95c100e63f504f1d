// Special operations: maintenance of a job's two folders that the job's worker runs in place of
// an analyse or a sync (run mode 3, the code in m_eDoSpecialOps): deleting the state files, the
// recycled and history files with their databases, a side's or both sides' state folders, the
// clean-up of old recycled and history files, the clean-up markers, and comparing selected files
// of the two sides with the user's compare program.
//
// The compare program is started with an argument vector, each file path one whole argument, so
// no path can change what the command does; a side whose items are not local files is first
// downloaded into a new file of the user's private temporary folder (created O_EXCL|O_NOFOLLOW
// under an unpredictable name).
//
// The items selected in the analyse view (codes 7 to 10) reach the worker as copies made on the UI
// thread (KrChosenItemOf): a path and what each side held when the user chose it. The worker acts
// on those paths alone, never on the tree, which the view may drop or rebuild while it runs; a
// side deletes an item only as the kind the user was shown (a file as a file, a folder as a
// folder), and records what it deleted in the copy for the view to show afterwards.
//
// Deleting the items selected in the analyse view (codes 7 to 9) keeps what it deletes as a sync
// keeps a deleted file when the job keeps replaced or past versions; a side's own `_krdata_`
// folder is then never deleted, so its state and kept files survive.
//
// Threads: the job's worker thread; log lines and progress go through the job's sink under the
// job lock.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"

namespace NER {

enum KrSpecialOp : int32_t {
    SpOp_DeleteStateFiles = 1,
    SpOp_DeleteRecycledAndHistory = 2,
    SpOp_DeleteStateFolderLeft = 3,
    SpOp_DeleteStateFolderRight = 4,
    SpOp_DeleteStateFolders = 5,
    SpOp_Cleanup = 6,
    SpOp_DeleteSelectedLeft = 7,
    SpOp_DeleteSelectedRight = 8,
    SpOp_DeleteSelectedBoth = 9,
    SpOp_Compare = 10,
    SpOp_DeleteCleanupMarkers = 11,
};

class KrSyncTreeNode;
class CbJobProgress;

enum class KrChosenKind : uint8_t { Absent, File, Folder, Link };

// One item the user chose, as the view showed it.
struct KrChosenItem {
    CStringW m_sPath; // below the job's root, "/"-led
    KrChosenKind m_kind[2] = {KrChosenKind::Absent, KrChosenKind::Absent};
    // Set by the worker for each side on which it deleted the item.
    bool m_bDeleted[2] = {false, false};
};

// Whether the compare setting (empty: runpad's diff) names a program that can be started; false
// with a text for the user that says what is missing.
bool KrCheckCompareProgram(const CStringW& setting, CStringW& sErr);

// The copy of a node of the analysed tree (the UI thread's, while the tree stands).
KrChosenItem KrChosenItemOf(const KrSyncTreeNode* node);

// The node and everything below it become absent on the side and are planned to stay as they
// are (a node already carried out keeps its action); the sink, when there is one, redraws each
// named node.
void KrMarkNodeDeleted(KrSyncTreeNode* node, CbJobProgress* pSink, int side);

} // namespace NER

using enum NER::KrSpecialOp;
using NER::KrCheckCompareProgram;
using NER::KrChosenItem;
using NER::KrChosenItemOf;
using NER::KrChosenKind;
using NER::KrMarkNodeDeleted;
