// Operations that change local files and folders by path (copy, move, delete, make folders,
// delete a whole tree), links and junctions (on Linux a junction is a symbolic link to a
// folder), and the storage measurements (free space of a disk, the program disk's check, the
// space a folder tree takes in clusters).
//
// Paths are absolute "/" paths; each reaches the kernel through NerMakeLongPath and the lossless
// name codec. Every operation that can fail returns true on success and otherwise fills the
// caller's error kind and error text; nothing throws. Only KrRecursiveDeleteFolder and
// NerCheckSystemDiskSpace write to the main log.
//
// What a failure leaves behind:
//   - NerCopyFile writes a temporary name beside the target, syncs it, renames it into place
//     and syncs the folder, so a failed copy (or a crash) never leaves a half-written file under
//     the target's name.
//   - NerMoveFile replaces an existing target in one step (rename); across file systems it
//     copies to a temporary name in the target's folder, syncs it, renames it over the target
//     and only then removes the source. An existing target is never deleted first.
//   - NerCreateFolderPath leaves the levels it made when a deeper level fails.
//   - KrRecursiveDeleteFolder never descends through a link: it walks by folder handles opened
//     without following links and removes a link itself, so nothing outside the tree is touched.
//
// Threads: no shared state except the test seam; calls on different paths may run on any
// thread at once.
#pragma once

#include "portable/system/ner-copyprogress.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// --- copy, move and delete -------------------------------------------------------------------

// Copies the content, permission bits and modification time of a file. The copy belongs to
// the caller's account, so it never carries set-user-ID or set-group-ID bits. A link at the
// source's name is followed, as a copy reads what the link names, except when the process runs
// as root: then the copy fails ("the source is a symbolic link, which is not followed: " and
// the system's text) unless bFollowSourceLinkAsRoot asks for the link to be followed.
// pFirstStreamSize (may be null) is set to 0 first and receives the source's size once the
// source is open; a pointer value below 4096 is reported and ignored. Without overwrite an
// existing target fails with the system's "file exists" text, also one that appears while the
// copy runs: it is never replaced. A progress sink, when given, is asked between blocks whether
// to stop (its kind and text are returned).
bool NerCopyFile(const CStringW& source, const CStringW& target, bool overwrite, ULONGLONG* pFirstStreamSize,
                 DWORD& eErr, CStringW& sErr, ICopyProgress* pProgress = nullptr,
                 bool bFollowSourceLinkAsRoot = false);
// Moves or renames a file, a link or a folder; an existing target file is replaced atomically.
// Across file systems only files and links can be moved (a folder fails with the system's
// "not same device" text); a file is copied as NerCopyFile does (permission bits only), and a
// source that cannot be removed afterwards fails with "moved by copy, but cannot remove the
// source: " and the system's text, the target complete and the source still there.
bool NerMoveFile(const CStringW& source, const CStringW& target, DWORD& eErr, CStringW& sErr);
// Deletes a file or a link (never what a link names). When the system refuses access, the file
// is made writable and deleted once more.
bool NerDeleteFile(const CStringW& path, DWORD& eErr, CStringW& sErr);
void NerDeleteFileQuiet(const CStringW& path);
// Saves a whole settings file that holds secrets (a job list, the account store): the content
// reaches the disk under sTempPath (made anew 0600, synced), the file at sPath then gets the
// second name sBackupPath (moved there where names cannot be linked), so a file stands under
// sPath at every moment, and sTempPath is renamed over sPath; the folder is synced. The backup
// is 0600 too; an older backup of that name is replaced, and when no file stands at sPath the
// backup is left as it is. A failure before the rename leaves sPath and its backup untouched.
// The backup name of such a save: the path with ".bak" for its extension, or with bTimeStamped
// the path without its extension, "-", the local time as "%Y-%m%d-%H%M%S" and ".tic" (also for
// another extension), a copy that no later save replaces.
CStringW NerSaveBackupPath(const CStringW& sPath, bool bTimeStamped);
bool NerSaveFileKeepingBackup(const CStringW& sPath, const CStringW& sTempPath, const CStringW& sBackupPath,
                              const CStringA& content, DWORD& eErr, CStringW& sErr);
// Removes an empty folder.
bool NerRemoveFolder(const CStringW& path, DWORD& eErr, CStringW& sErr);
// Creates one folder. The mode is an attribute word: with kNerAttrUnixMode set its low 12 bits
// are the folder's mode (the process's umask still applies); otherwise 0777.
bool NerMakeFolder(const CStringW& path, DWORD mode, DWORD& eErr, CStringW& sErr);
// Creates the folder and every missing parent. A level that another caller made at the same
// time counts as made. A level taken by a file (or a link) fails with "Cannot create folder
// because its place is taken by a file with the same name: "; so does a whole path that exists
// as a file.
bool NerCreateFolderPath(const CStringW& path, DWORD mode, DWORD& eErr, CStringW& sErr);
// Deletes the folder's files, its subfolders down to depth levels (negative: no limit) and the
// folder itself; a file that cannot be deleted does not stop the walk. A missing folder is
// success. A link named as the folder is removed itself.
bool KrRecursiveDeleteFolder(const CStringW& folder, int depth, bool log, DWORD& eErr, CStringW& sErr);

// --- links and junctions ---------------------------------------------------------------------

// Creates a symbolic link at linkPath that holds target. A junction (bJunction) is a link to a
// folder: its target must be an absolute "/" path and is stored as given; the link's place is
// not taken by an empty folder. The folder flag only records intent on Linux.
bool NerCreateLink(const CStringW& linkPath, bool bJunction, bool bFolder, const CStringW& target,
                   DWORD& eErr, CStringW& sErr);
// Reads a link's target as stored. A link to a folder reads back as a junction with the
// target-is-folder flag; a link to a file, or one whose target is missing, as a plain link.
// An item that is not a link gives true with bNoTarget set and the target text
// "target-unknown: DeviceIoControl: " + the system's text. False only when the item cannot be
// examined at all ("Cannot open link: " + the system's text).
bool NerGetLinkTarget(const CStringW& path, bool& bJunction, CStringW& target, bool& bTargetIsFolder,
                      bool& bNoTarget, DWORD& eErr, CStringW& sErr);

// --- disk space and folder size ----------------------------------------------------------------

// The bytes available to the caller, the free bytes and the total bytes of the file system that
// holds the path (all set to 0 first). Failure: the system's text, kind 6.
bool NerGetDiskFreeSpace(const CStringW& path, ULONGLONG& available, ULONGLONG& free, ULONGLONG& total,
                         DWORD& eErr, CStringW& sErr);
// Whether the disk of the program's folder is nearly full; the message says so.
void NerCheckSystemDiskSpace(bool log, bool& bLow, CStringW& sMessage);
// The same check of the disk that holds the given folder.
void NerCheckDiskSpaceOf(const CStringW& folder, bool log, bool& bLow, CStringW& sMessage);
// The rule of NerCheckSystemDiskSpace: below 5 % of the total or below 100 MiB, and at the same
// time below 5 GiB.
bool NerIsDiskSpaceLow(ULONGLONG available, ULONGLONG total);
// "System disk (%s) space is way too low: %lld Mbytes".
CStringW NerLowDiskSpaceMessage(const CStringW& folder, ULONGLONG available);
// Adds to total the space the folder's content takes: each file rounded up to whole clusters
// (an empty file is one cluster; cluster 0 counts exact sizes), each link and other non-folder
// item one cluster, each folder one cluster plus its content. Links are never followed.
bool NerGetFolderDiskUsage(const CStringW& folder, ULONGLONG clusterSize, ULONGLONG& total, DWORD& eErr,
                           CStringW& sErr);
// The cluster (fundamental block) size of the file system that holds the path.
bool NerGetClusterSize(const CStringW& path, ULONGLONG& clusterSize, DWORD& eErr, CStringW& sErr);

// --- test seam -------------------------------------------------------------------------------

// Lets tests make the system calls below report an error they cannot arrange for real (two file
// systems for a move, a refused delete when running as root, a folder made by someone else),
// and see the steps of whole-file writes in their order. The hook runs before the call with the
// kernel's path; a non-zero errno is reported as the call's own failure without making it. The
// hook may also act on the path itself. Null removes it.
// Rename, Unlink and MakeFolder are the calls of this file on the path they work on. The steps
// of every whole-file write (copies, moves across file systems, CNerFile's whole-file writes
// and every other user of platform/atomicfile) come with the target's path: Write for each
// write of content, Sync for the file's sync, Rename for putting it under the name, SyncFolder
// for the folder's sync (a refused folder sync is skipped).
enum class NerFileOpCall { Rename, Unlink, MakeFolder, Write, Sync, SyncFolder };
using NerFileOpHook = int (*)(NerFileOpCall call, const char* nativePath, void* context);
void NerSetFileOpHookForTests(NerFileOpHook hook, void* context);

} // namespace NER

using NER::KrRecursiveDeleteFolder;
using NER::NerCheckDiskSpaceOf;
using NER::NerCheckSystemDiskSpace;
using NER::NerCopyFile;
using NER::NerCreateFolderPath;
using NER::NerCreateLink;
using NER::NerDeleteFile;
using NER::NerDeleteFileQuiet;
using NER::NerFileOpCall;
using NER::NerFileOpHook;
using NER::NerGetClusterSize;
using NER::NerGetDiskFreeSpace;
using NER::NerGetFolderDiskUsage;
using NER::NerGetLinkTarget;
using NER::NerIsDiskSpaceLow;
using NER::NerLowDiskSpaceMessage;
using NER::NerMakeFolder;
using NER::NerMoveFile;
using NER::NerRemoveFolder;
using NER::NerSaveBackupPath;
using NER::NerSaveFileKeepingBackup;
using NER::NerSetFileOpHookForTests;
