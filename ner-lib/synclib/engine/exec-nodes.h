// Carrying out the items of a sync tree. ExecuteNodeAction carries out one item's effective
// action on the two sides and records its outcome on the item, in the job's counters and in the
// log; it runs in the job's thread or in a sync worker, always with the calling thread's own two
// file systems (index 0 left, 1 right) and progress sink. Here too: the byte copy and the
// removal of a destination with the read-back of its state (DoFileOp, DeleteDestination,
// PostSyncUpdate), the copy of times, attributes, owner, ACL and extended attributes, the moves
// and name-case changes with their follow-ups, the closing of a folder after its content, the
// state merge, the transfer sizes of the sync's progress, the side's state folder, and the
// action a user's direction choice gives an item.
//
// A file reaches its destination under its final name only when it is complete: the copy goes to
// a temporary name (in the destination side's "/_krdata_" or beside the destination) and is
// renamed into place, or is written by the copy routines, which replace a destination in one step
// only after the new content is whole. The old destination of a copy through a temporary name
// stays until the copy is complete: it leaves its name (into `_saved_` or `_history_` when the job
// keeps it) right before the rename. A straight copy (and the making of a link or a folder) never
// leaves a name empty either: an old destination that is not simply replaced by the new file (a
// link, a file the job keeps, a name that changes in letter case, a store that cannot write over a
// file) moves to a temporary name beside the copy's own, comes back when the new item cannot be
// made, and is kept (or renamed as the losing file) or deleted only once the new one stands under
// the name; an old folder is empty by then, so it is deleted and made again when the new item
// fails. Where the side has a state folder, a file the job keeps stays under its name for the whole
// copy, which then goes through the temporary name even when the side writes straight to the
// destination.
//
// Threads: an item is carried out by one thread at a time (the passes hand each item out once).
// Everything changed outside the item itself (the job's counters, the job sink's current item,
// labels and bytes, the partner of a move, the items below a moved folder) is changed under the
// job lock; the lookup of a move partner takes the job's folder-making lock. Log lines go
// through the job's log under the job lock.
#pragma once

#include <cstdint>

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"
#include "synclib/engine/sync-tree.h"

namespace NER {

class CSyncJob;
class CSyncMainWorker;

// Progress kinds of NotifyItemStart and ReportItemDone.
enum KrProgressKind : int {
    KR_PROGRESS_NONE = 0,
    KR_PROGRESS_COPY_NEW = 1,
    KR_PROGRESS_COPY_OVER = 2,
    KR_PROGRESS_DELETE = 3,
    KR_PROGRESS_MOVE = 5,
    KR_PROGRESS_COPY_TIME = 6,
};

// ---- node execution -------------------------------------------------------------------------

// False only when the pass must stop: a stop request, or a failure whose code ends a copy at once
// (5, 10, 11, 13, 14); an item that merely fails returns true with its error recorded on it.
bool KrExecuteNodeAction(KrSyncTreeNode* node, const CStringW& sPath, CSyncJob& job, KrFileSys* const fs[2],
                         ICopyProgress* pSink, DWORD& eErr, CStringW& sErr);
// A folder's own action after its content, and the closing of one-way jobs' folders.
bool KrCloseFolderNode(KrSyncTreeNode* node, const CStringW& sPath, CSyncJob& job, KrFileSys* const fs[2],
                       DWORD& eErr, CStringW& sErr);
bool KrStateMergeItem(KrSyncTreeNode* node, CSyncJob& job, DWORD& eErr, CStringW& sErr);
bool KrNotifyItemStart(KrSyncTreeNode* node, CSyncJob& job, int kind, const CStringW& sPath);
void KrReportItemDone(KrSyncTreeNode* node, CSyncJob& job, KrFileSys* const fs[2], int kind,
                      const CStringW& sPath, bool bSucceeded);
// Every item's transfer size and progress percent before the execution; the total and the count
// of the items that count for progress grow.
void KrSetTransferSizes(KrSyncTreeNode* node, CSyncJob& job, uint64_t& nTotal, uint32_t& nCount);
// Whether the side's "/_krdata_" may be used: missing, or a folder (not a link, whatever it
// names), which a local file system also finds the job's own (see LocalItem.h); a side that keeps
// no state folder has nothing to check.
bool KrCheckStateFolder(CSyncJob& job, int side, KrFileSys* pFS, DWORD& eErr, CStringW& sErr);
// Makes the side's "/_krdata_" folder unless the side keeps none, after the check above.
bool KrEnsureStateFolder(CSyncJob& job, int side, KrFileSys* pFS, bool& bCreated, DWORD& eErr,
                         CStringW& sErr);
// The action of an item after the user picked a direction: 3 right to left, 4 no copy, 5 left to
// right (a pick of the item's own direction toggles between copy and time copy).
BYTE KrUserDirectionToAction(const KrSyncTreeNode* node, int choice);
// Whether the action may be chosen for the item.
bool KrIsActionAllowed(const KrSyncTreeNode* node, BYTE action);

// The job's counters of a finished item, under the job lock.
void KrCountItemDone(CSyncJob& job, KrSyncTreeNode* node, BYTE action);
void KrCountItemFailed(CSyncJob& job, KrSyncTreeNode* node, const CStringW& sReason);

// ---- file copy ------------------------------------------------------------------------------

struct KrPendingCopy;
// Makes the destination side's item equal to the source side's: a folder made, a link or a file
// copied, or the destination removed. L receives the log text. With pPending, a file copied
// through a temporary name to a local destination stops there unflushed: pPending's node is set
// and the copy is put in place when its commit batch is flushed (see commit-batch.h).
bool KrDoFileOp(KrSyncTreeNode* node, CSyncJob& job, ICopyProgress* pSink, KrFileSys* const fs[2], int src,
                int dst, bool bDestRemoved, CStringW& L, DWORD& eErr, CStringW& sErr,
                KrPendingCopy* pPending = nullptr);
struct KrPendingKeep;
// Removes a destination item (a file the job keeps goes to `_saved_` or `_history_`; with pDefer
// its record in the database is left to the caller, see KrSaveReplacedFile).
bool KrDeleteDestination(CSyncJob& job, int dst, KrFileSys* pFS, const CStringW& sPath, KrSyncTreeNode* node,
                         const KrSyncSideItem& rec, bool bLosing, ICopyProgress* pSink, DWORD& eErr,
                         CStringW& sErr, KrPendingKeep* pDefer = nullptr);
// After a copy, deletion or move: the destination read back and the item's records, generations
// and checksums brought up to date, so that both saved records equal what the sides hold.
bool KrPostSyncUpdate(KrSyncTreeNode* node, CSyncJob& job, KrFileSys* const fs[2], int src, int dst,
                      DWORD& eErr, CStringW& sErr);
// Tests replace the sleeps between the read-back retries; null gives the real sleep back.
void KrSetPostSyncSleepForTesting(void (*pfnSleep)(DWORD));
// The temporary name of a copy to T: 32 lower-case hexadecimal digits of the MD5 of T in UTF-8
// followed by the destination's temporary suffix, else T's extension, else ".tmp"; in the
// side's "/_krdata_", or in T's folder for a side without one or a store that writes temporary
// files beside their destination.
CStringW KrCopyTempPath(CSyncJob& job, int dst, KrFileSys* pDst, const CStringW& sTarget);

// ---- times, attributes, owner, ACL and extended attributes ------------------------------------

bool KrDoCopyTime(KrSyncTreeNode* node, const CStringW& sFrom, const CStringW& sTo, CSyncJob& job,
                  KrFileSys* const fs[2], int src, int dst, DWORD& eErr, CStringW& sErr);
// nModeGiven: the mode a local copy gave the file at sTo, nothing having changed it since
// (-1: not known, so it is looked at first).
void KrCopyAttributes(CSyncJob& job, const KrSyncSideItem& rec, KrFileSys* pSrc, const CStringW& sFrom,
                      KrFileSys* pDst, const CStringW& sTo, ICopyProgress* pSink, int nModeGiven = -1);
void KrCopyOwnerAcl(CSyncJob& job, KrFileSys* pSrc, const CStringW& sFrom, KrFileSys* pDst,
                    const CStringW& sTo, ICopyProgress* pSink);
void KrCopyFolderExtendedAttrs(CSyncJob& job, KrFileSys* pSrc, const CStringW& sFrom, KrFileSys* pDst,
                               const CStringW& sTo, ICopyProgress* pSink);

// ---- moves and name-case changes ---------------------------------------------------------------

// The side's file-system name becomes the new path's last name when that differs (exactly) from
// the item's name, else it is cleared.
void KrUpdateSideName(KrSyncTreeNode* node, int side, const CStringW& sNewPath);
// The same for a side record the caller holds apart from the node.
void KrSetSideName(const KrSyncTreeNode* node, KrSyncSideItem& rec, const CStringW& sNewPath);
bool KrMoveItemOnSide(KrSyncTreeNode* node, const CStringW& sFrom, const CStringW& sTo, CSyncJob& job,
                      KrFileSys* const fs[2], int side, CStringW& L, DWORD& eErr, CStringW& sErr);
// The move branch of ExecuteNodeAction: L, E and whether the post-step is to run.
bool KrExecuteMove(KrSyncTreeNode* node, CSyncJob& job, KrFileSys* const fs[2], BYTE action, CStringW& L,
                   DWORD& eErr, CStringW& sErr);
bool KrExecuteNameCase(KrSyncTreeNode* node, CSyncJob& job, KrFileSys* const fs[2], BYTE action, CStringW& L,
                       DWORD& eErr, CStringW& sErr);
// The follow-ups of a move once its outcome is known.
void KrFinishMove(KrSyncTreeNode* node, CSyncJob& job, KrFileSys* const fs[2], bool bSucceeded,
                  const CStringW& sError);
void KrFinishMovePartner(KrSyncTreeNode* partner, CSyncJob& job, KrFileSys* const fs[2],
                         const CStringW& sFrom, const CStringW& sTo);
void KrFinishFolderMove(KrSyncTreeNode* node, CSyncJob& job, KrFileSys* const fs[2], bool bTopLevel,
                        bool bSucceeded, const CStringW& sError);
void KrMarkCaseChangedChildren(CSyncJob& job, int side, KrFileSys* const fs[2], KrSyncTreeNode* node);

} // namespace NER

using enum NER::KrProgressKind;
using NER::KrCheckStateFolder;
using NER::KrCloseFolderNode;
using NER::KrCopyAttributes;
using NER::KrCopyFolderExtendedAttrs;
using NER::KrCopyOwnerAcl;
using NER::KrCopyTempPath;
using NER::KrCountItemDone;
using NER::KrCountItemFailed;
using NER::KrDeleteDestination;
using NER::KrDoCopyTime;
using NER::KrDoFileOp;
using NER::KrEnsureStateFolder;
using NER::KrExecuteMove;
using NER::KrExecuteNameCase;
using NER::KrExecuteNodeAction;
using NER::KrFinishFolderMove;
using NER::KrFinishMove;
using NER::KrFinishMovePartner;
using NER::KrIsActionAllowed;
using NER::KrMarkCaseChangedChildren;
using NER::KrMoveItemOnSide;
using NER::KrNotifyItemStart;
using NER::KrPostSyncUpdate;
using NER::KrReportItemDone;
using NER::KrSetPostSyncSleepForTesting;
using NER::KrSetTransferSizes;
using NER::KrStateMergeItem;
using NER::KrUpdateSideName;
using NER::KrSetSideName;
using NER::KrUserDirectionToAction;
