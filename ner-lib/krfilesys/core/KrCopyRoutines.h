// Copy and move inside one file system, whatever the store can do natively: each routine takes
// the shortest road the store's properties allow (a rename, a copy by the store, a folder move)
// and otherwise falls back to primitive operations: a file is downloaded into a local temporary
// file and uploaded again under the new name; a folder is rebuilt item by item. The sync engine
// carries out moves inside one side with them, the browser its copy and move commands, and
// backends without a rename build their MoveFile from them.
//
// Properties read: 28 (names are case-sensitive: paths compared exactly, else ignoring case),
// 31 (CopyFileFs), 32 (MoveFolder), 34 (an upload keeps the source's times), 35 (times can be
// set), 48 (MoveFile only renames inside one folder), 106 (transfer size), 110 (an upload may go
// under its final name; when false it goes to a temporary name in the destination's folder and
// is moved into place), string 3 (temporary suffix).
//
// Failures leave the source untouched (a move whose final delete of the source failed leaves
// the copy at the destination too), never a half-written file under the destination's name, and
// no local temporary file: that file is made in the user's private temporary folder, exclusively
// and never through a link, and removed on every way out. A folder move that fails half way
// leaves what it did. Messages change only by a context in front, a text appended ("; ...") or a
// fixed text. Attempts: at most 19 per phase, without sleeping.
//
// Threads: the caller's thread; the file system serves no other transfer meanwhile.
#pragma once

#include "krfilesys/core/KrFileSys.h"
#include "portable/collections/ner-list.h"

namespace NER {

// Copies the file to the destination path of the same file system, or moves it with bMove.
bool KrCopyMoveFileGeneric(KrFileSys* pFS, const CStringW& sFrom, const CStringW& sTo, bool bMove,
                           DWORD& eErr, CStringW& sErr);
// MoveFile to the source path followed by a fresh unique id and "._krtmp", then to the
// destination: a rename that only changes the case of letters on a store that ignores case. A
// failure of the second step leaves the file under the temporary name.
bool KrRenameViaTempName(KrFileSys* pFS, const CStringW& sFrom, const CStringW& sTo, DWORD& eErr,
                         CStringW& sErr);
// Moves a folder with everything in it.
bool KrMoveFolderViaTemp(KrFileSys* pFS, const CStringW& sFrom, const CStringW& sTo, DWORD& eErr,
                         CStringW& sErr);
// One file of a folder move: KrCopyMoveFileGeneric, and the source's times put back on the
// destination where the store keeps no times by itself but can set them.
bool KrMoveFileKeepModTime(KrFileSys* pFS, const CStringW& sFrom, const CStringW& sTo, DWORD& eErr,
                           CStringW& sErr);
// A record that says link but neither folder nor file gets its target's kind (GetLinkTargetInfo).
bool KrResolveLinkKind(KrFileSys* pFS, const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr);

// The common leading text of the paths' parents (one trailing "/" dropped; "/" gives empty); for
// one path its parent.
CStringW KrCommonPathPrefix(const CNerList<CStringW>& paths);
// Every path loses the leading text (which it must begin with; a path that does not is
// reported and left as it is). Always true.
bool KrStripPathPrefix(CNerList<CStringW>& paths, const CStringW& sPrefix);
// "..." for a non-empty text: what a dump shows of a secret.
CStringW KrMaskForDump(const CStringW& sText);

} // namespace NER

using NER::KrCommonPathPrefix;
using NER::KrCopyMoveFileGeneric;
using NER::KrMaskForDump;
using NER::KrMoveFileKeepModTime;
using NER::KrMoveFolderViaTemp;
using NER::KrRenameViaTempName;
using NER::KrResolveLinkKind;
using NER::KrStripPathPrefix;
