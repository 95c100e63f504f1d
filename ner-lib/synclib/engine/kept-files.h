// Keeping the files a sync replaces or deletes. Before a file is overwritten or deleted on a
// side it is moved into the side's recycle folder `_saved_` under its own path
// (SavePreviousVersion), or into the history folder `_history_` under a time-stamped name
// (SavePastVersions), and recorded in the side's database (kept-files-db.h) so that the clean-up
// can delete it after its age limit; the losing file of a resolved conflict is instead renamed in
// place when the job renames losing files. Both folders lie in the side's state folder
// "/_krdata_", or in the side's mirror folder on the local disk for a side without one.
//
// Into a mirror folder a file of a local side is renamed from a descriptor of its folder opened
// beneath the side's root, so a link that another user planted in the tree never makes the move
// take a file from outside it; across file systems (and from any other side) it is copied
// through the side's own operations into a synced temporary file beside the target, renamed into
// place, and only then deleted on the side.
//
// Threads: sync workers keep different files at the same time. The folders of kept files are
// made under the job's folder-making lock (for a side without a state folder the lock is held
// for the whole move into the mirror folder, so such moves of one job run one at a time); each
// database is changed only under its own lock.
#pragma once

#include <cstdint>

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class CSyncJob;
class CJobOptions;

// The item path with "_" and the local time as "%Y-%m%d-%H%M%S" inserted before the extension
// (the part from the last "." when it lies after the last "/"), or appended when there is none:
// /docs/report.txt at 23:59:59 on 31 January 2024 gives /docs/report_2024-0131-235959.txt.
CStringW KrVersionName(const CStringW& sItemPath, int64_t t);
// The job's loser tag with its path variables expanded, "lost-in-conflict-" and the local time
// as "%Y-%m-%d-%H%M%S" when that is empty, made a valid file name.
CStringW KrLoserTag(const CJobOptions& options, int64_t t);
// The path with the tag, and " (n)" for n of 1 and more, inserted before the extension.
CStringW KrLosingFileName(const CStringW& sItemPath, const CStringW& sTag, int n);

// A kept file whose record is still to be added to its database.
struct KrPendingKeep {
    bool m_bPending = false;
    int m_nKind = 0; // 0 history, 1 recycle
    CStringW m_sStored;
    CStringW m_sSource;
};

// Keeps the file at the item path of the side before the caller replaces or deletes it. True
// when it was kept or nothing had to be done; false with the error when the caller must not go
// on to replace or delete the file. With pDefer the record is not added but handed back, so that
// a caller that puts a new file under the name does so first (reading the database may take a
// while, and the name stays empty meanwhile); it then adds it with KrRecordPendingKeep.
bool KrSaveReplacedFile(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sItemPath, bool bLosing,
                        ICopyProgress* pSink, DWORD& eErr, CStringW& sErr, KrPendingKeep* pDefer = nullptr);
// The same for a file that has already left the item path for sFrom (a copy moved it aside while
// it put the new file in its place): it is kept, named and recorded as the item path's file.
bool KrSaveReplacedFileFrom(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sFrom,
                            const CStringW& sItemPath, bool bLosing, ICopyProgress* pSink, DWORD& eErr,
                            CStringW& sErr, KrPendingKeep* pDefer = nullptr);
void KrRecordPendingKeep(CSyncJob& job, int side, KrFileSys* pFS, KrPendingKeep& pending);

} // namespace NER

using NER::KrLoserTag;
using NER::KrLosingFileName;
using NER::KrPendingKeep;
using NER::KrRecordPendingKeep;
using NER::KrSaveReplacedFile;
using NER::KrSaveReplacedFileFrom;
using NER::KrVersionName;
