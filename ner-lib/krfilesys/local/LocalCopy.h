// Copying one local file into place without ever leaving a half-written file under the target's
// name, and moving a file to another file system the same way.
//
// The copy goes to a new temporary name beside the target (random, created with O_EXCL and
// O_NOFOLLOW, mode 0600 while it is written, so nobody can plant it or read it half-done), is
// given the source's modification time and permission bits, is synced and then renamed over
// the target in one step; an existing target keeps its old content until that rename. The
// set-user-ID and set-group-ID bits are carried only when the copy also gets the source's owner
// (a process running as root gives it); a copy owned by someone else never becomes a
// privileged program. A move across file systems removes the source only after the target is in
// place; a move copies the source's owner, ACL and user attributes along when it can.
//
// Sources and targets are CKrLocalItem (parent descriptor and name); the source must be a
// regular file. Threads: no state; any thread.
#pragma once

#include "krfilesys/local/LocalItem.h"
#include "portable/base/ner-string.h"
#include "portable/system/ner-copyprogress.h"
#include "platform/types.h"

namespace NER {

struct KrLocalCopyOptions {
    bool m_bKeepOwner = false;            // give the copy the source's owner and group (root only)
    bool m_bKeepMetadata = false;         // the POSIX ACL and the user attributes too
    ICopyProgress* m_pProgress = nullptr; // asked between blocks whether to stop
};

// False with the Win32 number and the system text of the failing step; the target is then
// untouched and no temporary file is left.
bool KrCopyLocalFile(const CKrLocalItem& source, const CKrLocalItem& target,
                     const KrLocalCopyOptions& options, DWORD& win32, CStringW& sErr);

// The move across file systems: KrCopyLocalFile with owner and metadata, then the source is
// removed. A source that cannot be removed leaves the target complete and fails with
// "moved by copy, but cannot remove the source: ".
bool KrMoveLocalFileAcross(const CKrLocalItem& source, const CKrLocalItem& target, DWORD& win32,
                           CStringW& sErr);

// A new file of mode 0600 under a random temporary name (".krtmp-" and 16 hexadecimal digits) in
// the folder, made with O_EXCL and O_NOFOLLOW; its descriptor, or -1 with errno.
int KrCreateLocalTempBeside(int parentFd, CStringA& sName);
// Syncs the folder itself, so that a rename in it survives a crash.
void KrSyncLocalFolder(int parentFd);

} // namespace NER

using NER::KrCopyLocalFile;
using NER::KrCreateLocalTempBeside;
using NER::KrLocalCopyOptions;
using NER::KrMoveLocalFileAcross;
using NER::KrSyncLocalFolder;
