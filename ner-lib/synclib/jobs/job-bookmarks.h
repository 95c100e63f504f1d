// The named folder bookmarks that the job list makes for the browse views: one for every folder
// that the server accounts remember for the jobs (made again at each load, never stored), and
// the bookmark files of older versions ("*.krb" in the profile's "Bookmarks" folder), taken into
// the account store once, when the profile holds no account store file yet.
//
// Threads: the thread that owns the job list; the account store takes its own lock.
#pragma once

#include "krfilesys/core/KrFolderCoords.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// The folder of the older bookmark files: "Bookmarks" in the profile folder; empty while no
// profile folder is set.
CStringW KrBookmarksFolder();

// Reads an older bookmark file (a Tic connection record) into the coordinates' connection; the
// name is the file's name without ".krb".
bool KrLoadBookmarkFile(const CStringW& sPath, KrFolderCoords& fc, CStringW& sName, DWORD& eErr,
                        CStringW& sErr);

// For each folder of each server account: a named bookmark under the folder's URL, or for a
// folder whose options encrypt, two: URL + " [Decrypted]" with the options as they are, and
// URL + " [Encrypted-FN]", " [Encrypted-F]" or " [Encrypted-N]" with both encryption switches
// off and no plain pass phrase. They replace bookmarks of those names. Always true.
bool KrLoadJobBookmarks(DWORD& eErr, CStringW& sErr);

// The older bookmark files of the bookmark folder, except those of the online and the local
// server account (names beginning "KrOnlineAcct" or "KrLocalAcct"): each registers its server
// account and folder and becomes a stored named bookmark. A file that cannot be read is logged
// and passed over. False only for an empty bookmark folder path and a folder that cannot be
// listed.
bool KrLoadLegacyBookmarks(DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::KrBookmarksFolder;
using NER::KrLoadBookmarkFile;
using NER::KrLoadJobBookmarks;
using NER::KrLoadLegacyBookmarks;
