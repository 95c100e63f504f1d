// The token caches of the OAuth2 backends: the tokens of every account one backend has used,
// kept in memory for the whole process (one KrTokenCache per backend) and in a Tic file in the
// profile folder that carries them from one run to the next. OneDrive, Box, B2 and SharePoint
// use the same record, the same file form and these same routines; only the file name differs.
//
// The file: "[m(", for each entry a line feed and "[u..a..r..x..t..]" (each value a Tic string),
// then ")]". The access and refresh tokens are sealed with the current user's protected-data key
// and stored as "encrd:" and Base64; a plain value (a file written before sealing) is read as it
// is and sealed at the next save. The file is the user's own: created 0600, written to a
// temporary beside it, synced and renamed; a link at its name, another owner or a mode open to
// group or others makes load and save refuse it.
//
// A runner and a krcli of one profile share the file. A save therefore takes a lock among
// programs ("<file>.lock", bounded wait), reads the file again and writes this process's changed
// entries over the ones it read, so neither program loses the other's new tokens; the entries it
// read for the other keys become the map's too.
//
// Threads: the routines take no lock of their own besides the file lock of a save; every user of
// a cache holds its m_cs around a load, a lookup with its change, and a save.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-lock.h"
#include "portable/collections/ner-map.h"
#include "platform/types.h"

namespace NER {

class CNerStream;

// The cache files of the backends, appended to the profile folder.
constexpr const char16_t kKrOneDriveTokenCacheFile[] = u"/onedrive-fs-cache.tic";
constexpr const char16_t kKrBoxTokenCacheFile[] = u"/box-fs-cache.tic";
constexpr const char16_t kKrB2TokenCacheFile[] = u"/b2-fs-cache.tic";
constexpr const char16_t kKrSharePointTokenCacheFile[] = u"/sp2013-fs-cache.tic";

// The tokens of one account. A plain value: copied field by field.
struct KrAccessRefreshToken {
    CStringA m_sKey;          // the account key, equal to the entry's key in the map ("u")
    CStringA m_sRefreshToken; // "r"
    CStringA m_sAccessToken;  // "a"; empty when none is known or the service rejected it
    CStringW m_sEndpointUrl;  // "x"; the API address a token reply named (B2)
    CStringW m_sDownloadUrl;  // "t"; the download address a token reply named (B2)
};

struct KrTokenCache {
    CNerMap<CStringA, KrAccessRefreshToken> m_map{17, 0.75f, 0.25f, 2.25f, 10};
    // The cache file's full path; empty until the first load or save.
    CStringW m_sPath;
    CNerCriticalSection m_cs;
    // The keys whose entries this process changed since its last save: a save writes these over
    // the file's, and takes the file's entries for every other key.
    CNerMap<CStringA, bool> m_changed{17, 0.75f, 0.25f, 2.25f, 10};
};

// Sets the cache's path to the profile folder followed by sFileName (which begins with "/") and
// reads the file into the map. A missing file is success with the map as it was. False with the
// reader's code and text, when the file is refused (a link, another owner, open to others), or
// when no profile folder is set (g_sKrFileSysProfileFolder).
bool LoadTokenCache(KrTokenCache& cache, const CStringW& sFileName, DWORD& eErr, CStringW& sErr);

// Reads the file's object from the stream into the map, unsealing sealed tokens. A failure
// leaves the entries stored before it.
bool ReadTokenKeyMap(KrTokenCache& cache, CNerStream& stream, DWORD& eErr, CStringW& sErr);

// Writes the map as the file's object, the tokens sealed. False at the first write that fails
// (the stream's code and text) or when sealing fails.
bool WriteTokenKeyMap(KrTokenCache& cache, CNerStream& stream, DWORD& eErr, CStringW& sErr);

// Sets the path as LoadTokenCache does and writes the file under its lock among programs, after
// merging the file's current entries as described above; the changed marks are cleared on
// success. Failure texts begin "KrOpenFileWrite: ", "PutTic: " or "Close: ".
bool SaveTokenCache(KrTokenCache& cache, const CStringW& sFileName, DWORD& eErr, CStringW& sErr);

// The entry of a key, made empty (with its key) when missing. Marks nothing.
KrAccessRefreshToken& KrTokenCacheEntry(KrTokenCache& cache, const CStringA& sKey);

// Marks the entry of a key as changed by this process, so that the next save writes it over
// the file's.
void KrTokenCacheChanged(KrTokenCache& cache, const CStringA& sKey);

// How long a save waits for another program's save of the same file; 10 s at start.
void KrSetTokenCacheLockWait(uint32_t nMilliseconds);

} // namespace NER

using NER::KrAccessRefreshToken;
using NER::KrSetTokenCacheLockWait;
using NER::KrTokenCache;
using NER::KrTokenCacheChanged;
using NER::KrTokenCacheEntry;
using NER::LoadTokenCache;
using NER::ReadTokenKeyMap;
using NER::SaveTokenCache;
using NER::WriteTokenKeyMap;
using NER::kKrB2TokenCacheFile;
using NER::kKrBoxTokenCacheFile;
using NER::kKrOneDriveTokenCacheFile;
using NER::kKrSharePointTokenCacheFile;
