// The history and recycle databases of a running job's side: which files the syncs kept in the
// side's `_history_` (every replaced version under a time-stamped name) and `_saved_` (one copy
// per path), and when each was stored, so that the clean-up can delete them after their age
// limit. Each side keeps two files, `_history_db._kr` and `_recycled_db._kr`, in its state
// folder `/_krdata_`, or in its mirror folder on the local disk when the side keeps no state
// folder (`NoKrData`). Here are loading them once per run (a folder of kept files that has no
// database yet is taken over by the first-time tracking), saving them when they changed, and the
// helpers shared with the kept files and the clean-up. The record and the file form are
// saved-items-db.h's.
//
// A side's map counts as loaded while it holds records: a load that fails, or that finds no
// file and nothing to track, leaves it empty, and the next caller loads again. So a map emptied
// by the sync pass is read afresh, and a save never writes a database over a file it did not
// read first.
//
// Threads: sync workers add records while others do the same, so every load, change and save
// of a side's history database runs under that side's history lock (CSyncJobSide::m_csHistory),
// and of its recycle database under the recycle lock (m_csRecycled); the caller takes it. A
// database file is read and written through a private temporary file of the user's temporary
// folder, never a shared name.
#pragma once

#include <cstdint>

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-lock.h"
#include "platform/types.h"
#include "synclib/engine/saved-items-db.h"

namespace NER {

class CSyncJob;

// The two kinds of kept files.
enum class KrKeptKind { History, Recycled };

// "/_history_" or "/_saved_": the kind's folder below the state folder or the mirror folder.
const char16_t* KrKeptFolderName(KrKeptKind kind);
// The side's map, changed mark and lock of the kind.
KrRecycledItemMap& KrKeptMap(CSyncJob& job, int side, KrKeptKind kind);
bool& KrKeptChanged(CSyncJob& job, int side, KrKeptKind kind);
CNerCriticalSection& KrKeptLock(CSyncJob& job, int side, KrKeptKind kind);

// The side keeps no state folder on its file system (folder option NoKrData).
bool KrSideHasNoKrData(const CSyncJob& job, int side);
// The side's mirror folder on the local disk (the folder of its root's state).
bool KrSideMirrorFolder(const CSyncJob& job, int side, CStringW& sFolder, DWORD& eErr, CStringW& sErr);

// Codes on which a question to a side means that the side is unreachable: 4 and the connection
// codes 5, 10, 11, 13 and 14.
bool KrIsUnreachableCode(DWORD eErr);

// Makes sure the side's map of the kind holds the database. The caller holds the kind's lock.
bool KrLoadHistoryDB(CSyncJob& job, int side, KrFileSys* pFS, DWORD& eErr, CStringW& sErr);
bool KrLoadRecycledDB(CSyncJob& job, int side, KrFileSys* pFS, DWORD& eErr, CStringW& sErr);
bool KrLoadKeptDB(CSyncJob& job, int side, KrFileSys* pFS, KrKeptKind kind, DWORD& eErr, CStringW& sErr);
// Writes the map when its changed mark is set, then clears the mark. The caller holds the lock.
bool KrSaveHistoryDB(CSyncJob& job, int side, KrFileSys* pFS, DWORD& eErr, CStringW& sErr);
bool KrSaveRecycledDB(CSyncJob& job, int side, KrFileSys* pFS, DWORD& eErr, CStringW& sErr);
bool KrSaveKeptDB(CSyncJob& job, int side, KrFileSys* pFS, KrKeptKind kind, DWORD& eErr, CStringW& sErr);

// The first-time tracking of a folder of kept files that has no database: every file below
// "/_krdata_/_history_" (or "/_saved_") + sub-path becomes a record with the start time. A
// history record's source path is the file's name without its time stamp (empty when it has
// none); a recycle record's source path is its stored path. Sets bChanged when it added one.
bool KrTrackHistoryFolder(const CStringW& sSubPath, KrFileSys* pFS, uint32_t tStart, KrRecycledItemMap& map,
                          bool& bChanged, DWORD& eErr, CStringW& sErr);
bool KrTrackSavedFolder(const CStringW& sSubPath, KrFileSys* pFS, uint32_t tStart, KrRecycledItemMap& map,
                        bool& bChanged, DWORD& eErr, CStringW& sErr);

// A version's name without its time stamp: the base (before the last ".") must end in the 17
// characters "_dddd-dddd-dddddd" (checked: "_" first, "-" at the sixth and eleventh); the result
// is the base without them followed by the extension, or empty when the name carries no stamp.
CStringW KrStripVersionStamp(const CStringW& sName);

// Now minus the days when they are above 0, else now, as 32-bit seconds since 1970.
uint32_t KrCutOffTime(int days);
// The clock of the kept files and the clean-ups (seconds since 1970).
int64_t KrKeptFilesNow();
// Tests fix that clock; null gives the system's back. Set before the work starts.
void KrSetKeptFilesClock(int64_t (*pfnNow)());

} // namespace NER

using NER::KrCutOffTime;
using NER::KrIsUnreachableCode;
using NER::KrKeptChanged;
using NER::KrKeptFilesNow;
using NER::KrKeptFolderName;
using NER::KrKeptKind;
using NER::KrKeptLock;
using NER::KrKeptMap;
using NER::KrLoadHistoryDB;
using NER::KrLoadKeptDB;
using NER::KrLoadRecycledDB;
using NER::KrSaveHistoryDB;
using NER::KrSaveKeptDB;
using NER::KrSaveRecycledDB;
using NER::KrSetKeptFilesClock;
using NER::KrSideHasNoKrData;
using NER::KrSideMirrorFolder;
using NER::KrStripVersionStamp;
using NER::KrTrackHistoryFolder;
using NER::KrTrackSavedFolder;
