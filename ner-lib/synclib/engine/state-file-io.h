// Where a side's saved state lives and how it is carried. The state file of a state root P lives
// at P + "/_krdata_/_file_state_v4._kr" on the side; every side also has a mirror folder on the
// local disk (profile + "/_mirrors_/..."), where a save always writes first: the local copy
// "_file_state_v4._kr" and its info file "_file_state_v4.kri" (the side's state-file status this
// run read). The copy is then moved into place (a local side) or uploaded under the temporary
// name "_file_state_upload" and the file system's suffix and moved over the state file (every
// side that can move files), or uploaded straight (a side that cannot); afterwards both local
// files go. A local copy that outlives a run marks an interrupted save: the next read uses it
// instead of the side's file when the side's file is unchanged since and the copy is younger than
// three hours. A side with the folder option NoKrData keeps its state only as the local copy.
//
// Reading: a local side's file is read in place through the file system's own read operations
// (beneath its root, never through a planted link or a special file); a remote side's file, and
// any side's file on the second try, is downloaded into a new file of the user's private
// temporary folder (made exclusively, never through a link) and read there. What a file may
// decode to is bounded by 64 times its size (at most 4 GiB), so that a small planted file cannot
// cost gigabytes; a file that decodes to more is damaged. A file that cannot
// be opened or parsed stops the analysis with the job's corrupt-state flag, or, by the user's
// choice, is deleted and the side starts from no state; the saved records that a damaged file
// had already put into the tree are taken out again, so a damaged file is never read as a
// shorter one.
//
// Also here: the deletion of state files and state folders, the empty-folder exclusion, the save
// of every state root after a sync, and the marks of embedded state roots without work.
//
// Threads: the job's worker thread.
#pragma once

#include <cstdint>

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-array.h"
#include "portable/system/ner-fileinfo.h"
#include "synclib/engine/state-records.h"
#include "synclib/engine/sync-tree.h"

namespace NER {

class CSyncJob;
class CSyncMainWorker;
class ICopyProgress;

// The state file of a state root on the side: P + "/_krdata_/_file_state_v4._kr".
CStringW KrStateFilePath(const CStringW& sFolder);
// The key of a state root in the job's table of state-file statuses.
CStringW KrStateRootKey(const CStringW& sFolder);
// Equal when neither shows an item, or both show an item of a common kind with the same size and
// modification time.
bool KrStateStatusEqual(const NerFileInfo& a, const NerFileInfo& b);
// The status this run recorded for the state root, an empty record when none.
NerFileInfo KrRecordedStateStatus(const CSyncJob& job, int side, const CStringW& sFolder);
// The local state copy of the side and state root in its mirror folder.
bool KrGetLocalStateCopy(const CSyncJob& job, int side, const CStringW& sFolder, CStringW& sPath, DWORD& eErr,
                         CStringW& sErr);

// Saves the side's state of the state root below the item.
bool KrWriteStateFile(CSyncJob& job, int side, KrFileSys* pFS, KrSyncTreeNode* item, const CStringW& sFolder,
                      DWORD& eErr, CStringW& sErr);
// Reads the side's state of the state root into the tree; true also when there is no state.
// nStateFilesRead grows by one for a file read.
bool KrReadStateFile(CSyncJob& job, int side, CNerArray<KrFileSysPtr>& fs, const CStringW& sFolder,
                     uint32_t& nStateFilesRead, DWORD& eErr, CStringW& sErr);
// The mirror decision over an existing local copy: bUse when the side's file is as the info file
// says and the copy is younger than three hours. Always true.
bool KrUseMirrorStateFile(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sSidePath,
                          const CStringW& sPrintable, const CStringW& sLocalCopy, const CStringW& sFolder,
                          bool& bUse, DWORD& eErr, CStringW& sErr);
// The present items (the state folder left out) that the side's local state copy of the job's
// root lists, read into a tree of its own (the job's tree is not touched); 0 when there is no
// copy. For a side with the folder option NoKrData that copy is the side's whole saved state,
// which outlives an unmounted folder.
bool KrCountMirrorStateItems(const CSyncJob& job, int side, KrFileSys* pFS, uint32_t& nItems, DWORD& eErr,
                             CStringW& sErr);
// Mode 1: the state files below the folder (and the side's local copies); mode 0: everything
// below the folder and the folder itself; either way of the job's root (mode 0 on its state
// folder) also the record of the side's device. Files outside the state folder are recycled with
// bRecycle: moved into the side's kept files as a sync keeps a deleted file (their records wait
// in the databases for the caller's save), and refused, the file left, when the job keeps none.
bool KrDeleteStateFiles(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sFolder, int nMode,
                        bool bRecycle, ICopyProgress* pSink, DWORD& eErr, CStringW& sErr);
// Excludes folders that hold nothing present (children first); the root never.
void KrExcludeEmptyFolderItems(KrSyncTreeNode* item, bool bExclude, bool bIsRoot);
// For each side with a file system: saves the state when the item is the root or a state root;
// a failure is logged and counted as an error of the run. Always true.
bool KrSaveFolderState(KrSyncTreeNode* item, CSyncJob& job, CSyncMainWorker& ctx, DWORD& eErr,
                       CStringW& sErr);
// The number of nodes in the subtree whose action is not NO_COPY; at 0 the embedded-state marks
// without a state-root mark are cleared.
uint32_t KrClearIdleEmbeddedMarks(KrSyncTreeNode* item);
// A child is present with a kind on either side (a null item is reported and gives false).
bool KrHasPresentChild(const KrSyncTreeNode* item);

// The moment a state is taken now: the coarse real-time clock, the one the system stamps files
// with, so that a file written after it never shows an earlier time. Tests set a clock of their
// own (null: the system's again).
KrStateMoment KrStateMomentNow();
void KrSetStateClockForTesting(KrStateMoment (*pfnClock)());

} // namespace NER

using NER::KrClearIdleEmbeddedMarks;
using NER::KrCountMirrorStateItems;
using NER::KrDeleteStateFiles;
using NER::KrExcludeEmptyFolderItems;
using NER::KrGetLocalStateCopy;
using NER::KrHasPresentChild;
using NER::KrReadStateFile;
using NER::KrRecordedStateStatus;
using NER::KrSaveFolderState;
using NER::KrSetStateClockForTesting;
using NER::KrStateFilePath;
using NER::KrStateMomentNow;
using NER::KrStateRootKey;
using NER::KrStateStatusEqual;
using NER::KrUseMirrorStateFile;
using NER::KrWriteStateFile;
