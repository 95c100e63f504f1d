// Folder locks and the in-sync stamp. Before a run writes into a side it puts a lock file into
// the state folder of every state root it will write ("<root>/_krdata_/lock" and the file
// system's lock suffix, ".krl" by default; with the folder option NoKrData the lock lives in the
// side's local mirror folder and guards only against jobs of this computer). An analysis looks for
// a foreign lock before it trusts its reading. After a clean sync the lock becomes the side's
// in-sync stamp "_insync_v4.krl".
//
// The lock file holds one line that says who holds it, a line feed and the printable path of the
// locked folder. The line is "By: <job>.<user>@<computer> at: <local time and zone>" followed by
// " pid=<process id>:<process start ticks>"; other readers compare only the part before " at: ".
// A lock with this job's who text was left by this job on this computer: it is abandoned (and
// removed) when the process named after "pid=" no longer runs, or is this process; while that
// process runs (krcli and the runner running one job at once) it is a foreign lock. A lock of
// another job made on this computer (the same computer after the who text's last "@") whose
// process no longer runs is abandoned too, so a killed run does not hold the other jobs of a shared
// folder. Any other foreign lock holds the folder for 48 hours after it was last written (a lock
// from the future holds too), and is removed as stale after that. The user may choose to override
// a foreign lock.
//
// A lock is made so that of two runs that look at a free folder together only one holds it: the
// whole lock is written to a private name and moved onto the lock's name by a move that never
// replaces (KrFileSys::MoveFileNoReplace; a link in the local mirror folder), and a name taken
// meanwhile means a foreign lock. An abandoned, stale or unreadable lock is first renamed to a
// private name and compared with what was judged, so a lock another run made in between goes
// back and holds the folder. On a store that cannot fill a free name in one step the lock is
// read back after the move, and only a run that finds its own lock there holds the folder.
//
// Every function takes the job, the side and the side's file system; paths are the state root's
// path on the side ("" for the job's root). Results of KrCheckLockFile and KrWriteLockFile: 1 the
// folder is free (or nothing needed locking), 2 a lock was there but may be overwritten, 0 a
// foreign lock holds the folder (sErr is its first line), negative on errors: -5 the lock's status
// could not be learned, -6 it could not be read or written, -7 a stale or abandoned lock could not
// be deleted, -8 the folder is locked by this very run (a job that syncs a folder with itself or
// its parent).
//
// Threads: the job's worker thread; the job's lock list and lock texts belong to it.
#pragma once

#include <cstdint>

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-array.h"
#include "synclib/engine/sync-tree.h"

namespace NER {

class CSyncJob;
class CSyncMainWorker;

// The who text "By: <job>.<user>@<computer>" and the lock text (who text, " at: " and the local
// time, " pid=" and the process's id and start ticks), made once for the run when empty.
void KrMakeLockTexts(CSyncJob& job);
// The pieces of a lock's first line: the who part before " at: " (trimmed), and the process after
// " pid=" (false when the line names none).
bool KrSplitLockLine(const CStringA& line, CStringA& who, int& pid, unsigned long long& startTicks);
// The paths of a state root's lock file and stamp, on the side or in the mirror folder.
bool KrGetLockFilePath(const CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sFolder,
                       CStringW& sPath, bool& bLocal, DWORD& eErr, CStringW& sErr);

int KrCheckLockFile(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sFolder,
                    const CStringA& sLockText, const CStringA& sWhoText, DWORD& eErr, CStringW& sErr);
int KrWriteLockFile(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sFolder,
                    const CStringA& sLockText, const CStringA& sWhoText, DWORD& eErr, CStringW& sErr);
// Locks a state root for the sync: with bCheckState the side's state file must still be as this
// run read it. Deletes the stamp, writes the lock, and handles a foreign lock as the user chose.
bool KrLockFolderForWrite(CSyncJob& job, int side, KrFileSys* pFS, KrSyncTreeNode* stateRoot,
                          const CStringW& sFolder, bool bCheckState, DWORD& eErr, CStringW& sErr);
// The analysis' look at a state root's lock; in an analyze-for-sync run it locks for writing.
bool KrCheckFolderLock(CSyncJob& job, int side, KrFileSys* pFS, KrSyncTreeNode* stateRoot,
                       const CStringW& sFolder, DWORD& eErr, CStringW& sErr);
bool KrDeleteLockFile(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sFolder, DWORD& eErr,
                      CStringW& sErr);
// The same inside a no-stop section of the job's sink, the result ignored.
void KrDeleteLockFileQuiet(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sFolder);
// Turns the lock into the stamp; a failure is logged, the lock deleted, and the result is true.
bool KrUnlockFolderWithStamp(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sFolder, DWORD& eErr,
                             CStringW& sErr);
// The end of a run: every lock of the run becomes a stamp when the run succeeded without
// conflicts or errors, else it is deleted; sides that are gone, disconnected or stopped twice keep
// their locks (a later run removes them). The list is emptied.
void KrReleaseFolderLocks(bool bRunSucceeded, CSyncJob& job, CSyncMainWorker& ctx);

} // namespace NER

using NER::KrCheckFolderLock;
using NER::KrCheckLockFile;
using NER::KrDeleteLockFile;
using NER::KrDeleteLockFileQuiet;
using NER::KrGetLockFilePath;
using NER::KrLockFolderForWrite;
using NER::KrMakeLockTexts;
using NER::KrReleaseFolderLocks;
using NER::KrSplitLockLine;
using NER::KrUnlockFolderWithStamp;
using NER::KrWriteLockFile;
