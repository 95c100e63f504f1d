// The databases of saved items: `_history_db._kr` and `_recycled_db._kr` in a side's state
// folder record, for every file a sync kept in `_history_` or `_saved_`, where it lies, where it
// came from and when it was stored, so that the clean-up can remove it after its age limit.
// Both files have one form: a gzip stream of Tic text, "[m(", each record after a line feed,
// ")]". Here are the record, the map and the file operations on a local file; loading them for a
// side, the first-time tracking and their locks belong to the job.
//
// Threads: no locks of their own. The job guards each side's map with that side's history or
// recycle lock; a file operation runs on whichever thread holds it.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-map.h"
#include "platform/types.h"

namespace NER {

class CNerStream;

struct KrRecycledItemInfo {
    CStringW m_sStoredPath;  // relative to `_history_` or `_saved_`, beginning with "/"; the key
    CStringW m_sSourcePath;  // the path the file had in the synchronised folder
    uint32_t m_time = 0;     // when it was stored, seconds since 1970
    bool m_bRemoved = false; // removed by the clean-up; such records are not written

    // "[", "o" the source path, "s" the stored path, "t" the time, "]".
    bool PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const;
    bool GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr);
};

// Stored path (compared exactly) to record.
using KrRecycledItemMap = CNerMap<CStringW, KrRecycledItemInfo>;

class KrRecycledDB {
public:
    // The database form on a stream: the records that are not removed, in the map's order.
    static bool PutTic(const KrRecycledItemMap& map, CNerStream& s, DWORD& eErr, CStringW& sErr);
    // Reads the database form into the map (over what it holds); a stored path met twice fails
    // with kind 6 and "key already in Key Map: KrRecycledItemInfo: " and the path.
    static bool GetTic(KrRecycledItemMap& map, CNerStream& s, DWORD& eErr, CStringW& sErr);

    // Writes the map as the file at the local path: compressed, not encrypted, and replacing
    // the file in one step (a temporary file that reaches the disk, then a rename), so that a
    // failed or interrupted save leaves the old database whole. A failure is also traced as
    // "KrRecycledDB: err=%s\n" in the program log.
    static bool Save(const KrRecycledItemMap& map, const CStringW& path, DWORD& eErr, CStringW& sErr);
    // Reads the file at the local path into the map. A file that cannot be opened gives
    // "Cannot open file: ", the path, ": " and the reason.
    static bool Load(KrRecycledItemMap& map, const CStringW& path, DWORD& eErr, CStringW& sErr);
};

} // namespace NER

using NER::KrRecycledDB;
using NER::KrRecycledItemInfo;
using NER::KrRecycledItemMap;
