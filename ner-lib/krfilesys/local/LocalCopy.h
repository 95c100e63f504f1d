// Copying one local file into place without ever leaving a half-written file under the target's
// name: the one copy routine of the local file system, under the copy between two local file
// systems (LocalToLocalCopy.h, also CopyFileFs) and the move to another file system.
//
// The content goes to a new temporary name beside the target (KrTempBesideOptions: a random
// ".krtmp-" name, created with O_EXCL and O_NOFOLLOW, mode 0600 while it is written, so nobody
// can plant it or read it half-done): a clone of the source's extents where the volume can share
// them, else the kernel's copy_file_range in steps of one MiB, else reads and writes; after each
// step the caller may be told and may cancel. Only the data of a sparse source is copied, so the
// copy keeps its holes, and nothing past the size the source had when it was opened is read. A
// source whose size, modification time or change time moved while it was copied (a file still
// being written, or rewritten in place) fails the copy before it takes the target's name. The copy then gets
// the source's "user." extended attributes (and, when asked, its POSIX access ACL), permission bits and
// modification time, is synced, renamed over the target in one step, and the folder is synced; an existing
// target keeps its old content until that rename, and a failure or a cancel removes the temporary file. The
// set-user-ID and set-group-ID bits are carried only when the copy also gets the source's owner (asked for,
// and a process running as root gives it): a copy owned by someone else never becomes a privileged program.
//
// A move across file systems removes the source only after the target is in place, and carries
// the owner, the ACL and the user attributes along as far as it can.
//
// Sources and targets are CKrLocalItem (parent descriptor and name); the source must be a
// regular file.
//
// Each blocking call of the content (the clone, a kernel copy step, a read, a write) runs inside
// the brackets of the options' pending-call objects, so that the AbortPendingIo of the file
// system that stands behind one breaks a call hung on a network volume; a broken call asks the
// step report whether the copy is to end. Tests find the fault point "local copy: content step"
// inside those brackets, where a slow volume would hold the call.
//
// Threads: no state; any thread.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "krfilesys/local/LocalItem.h"
#include "krfilesys/local/PendingIo.h"
#include "portable/base/ner-string.h"
#include "platform/atomicfile.h"
#include "platform/types.h"

namespace NER {

struct KrLocalCopyOptions {
    bool m_bKeepOwner = false; // give the copy the source's owner and group (root only)
    bool m_bKeepAcl = false;   // the POSIX access ACL too
    // Otherwise the owner the copy is given on its open descriptor ((uid_t)-1: none; a group of
    // (gid_t)-1 stays); m_pOwnerSet, when given, learns whether that worked.
    uid_t m_ownerUid = static_cast<uid_t>(-1);
    gid_t m_ownerGid = static_cast<gid_t>(-1);
    bool* m_pOwnerSet = nullptr;
    // Whether to try a clone of the source's extents first; m_pCloneRefused, when given, learns
    // that the volume refused one (so that the next copy there goes straight to the kernel copy).
    bool m_bTryClone = true;
    bool* m_pCloneRefused = nullptr;
    // The target is itself a temporary name that the caller flushes, with other copies, before
    // the copy takes a name that matters: the copy is written straight into it (made new, never
    // through a link, removed again when the copy fails) and is not synced, nor is its folder.
    bool m_bDeferFlush = false;
    // An unnamed file (KrOpenUnnamedBeside) in the target's folder to write the copy into, in
    // place of any name (-1: none). It stays the caller's, which flushes it with others and
    // links it to the target's name (NerLinkUnnamedFile) only then; implies m_bDeferFlush.
    // Made with the source's mode, it is given that mode again only where it came out otherwise.
    int m_unnamedFd = -1;
    // When given, learns the mode the copy gave the file it wrote.
    mode_t* m_pModeGiven = nullptr;
    // Told after each step of the content the source's size and the bytes copied so far; false
    // cancels the copy with the code and text it set.
    std::function<bool(LONGLONG nTotal, LONGLONG nDone, DWORD& eErr, CStringW& sErr)> m_onStep;
    // The pending-call objects of the source's and the destination's file systems (null: none;
    // the same object twice counts once).
    CKrPendingIo* m_pPendingIo[2] = {nullptr, nullptr};
};

// The fault point inside every blocking call of a copy's content.
constexpr const char* kKrLocalCopyContentPoint = "local copy: content step";

// Why a copy failed: a cancel by the step report (its code and text are the copy's), a source
// that changed while it was copied, or the errno of the failing call, and whether that call read the source
// or wrote the content (the other calls concern only the target).
struct KrLocalCopyFailure {
    bool m_bCancelled = false;
    bool m_bSourceChanged = false; // the source was written while it was copied
    int m_err = 0;
    bool m_bContent = false;
};

// The write of a copy straight into a name that is itself a temporary one, whose flush its
// caller takes over (KrLocalCopyOptions::m_bDeferFlush): the file is made new in the target's
// folder (held by its own descriptor; one left by a killed run is removed first), never through
// a link, with mode (narrowed by the umask), and removed again unless Commit closes it whole.
// Nothing is synced. Begin and Commit return 0 or the errno.
class CKrTempNameWriter {
public:
    CKrTempNameWriter() = default;
    ~CKrTempNameWriter();
    CKrTempNameWriter(const CKrTempNameWriter&) = delete;
    CKrTempNameWriter& operator=(const CKrTempNameWriter&) = delete;

    int Begin(const CKrLocalItem& target, mode_t mode = 0600);
    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    // Closes the file and keeps it under its name; a failed close removes it.
    int Commit();
    // Closes and removes the file; nothing to do when none is open.
    void Abandon();

private:
    int m_parentFd = -1;
    std::string m_name;
    int m_fd = -1;
    bool m_bMade = false;
};

// The whole-file write of the local file system beside a target: in the target's folder, under
// the local file system's temporary name, mode 0600. Begin the writer with the target's Leaf().
NerAtomicWriteOptions KrTempBesideOptions(const CKrLocalItem& target);

// A new unnamed file (O_TMPFILE) in the target's folder, on the target's volume, for a copy that
// takes the target's name only once it is on the disk: a kill before that leaves nothing behind.
// It is made with mode (the permission bits only), as narrowed by the umask or the folder's
// default ACL; no name leads to it, so no one else opens it while it is written. The
// descriptor, or -1 with errno; KrUnnamedRefused tells a file system or a kernel that has no
// unnamed files from a failure of the folder.
int KrOpenUnnamedBeside(const CKrLocalItem& target, mode_t mode = 0600);
bool KrUnnamedRefused(int err);
// Tests make every KrOpenUnnamedBeside refuse as a file system without unnamed files does.
void KrRefuseUnnamedFilesForTesting(bool bRefuse);

// The POSIX access ACL of the item (not following a link in its name) onto the open file; an
// item without one, or a volume that keeps none, is no failure. 0 or the errno.
int KrCopyAccessAcl(const CKrLocalItem& from, int toFd);

// Copies the open regular file in (st: its fstat) into place at target. eErr and sErr are set
// only by a cancel; every other failure is in failure.
bool KrCopyOpenFileInto(int in, const struct stat& st, const CKrLocalItem& target,
                        const KrLocalCopyOptions& options, KrLocalCopyFailure& failure, DWORD& eErr,
                        CStringW& sErr);

// The move across file systems: the copy into place with owner, ACL and user attributes, then the
// source is removed; a link moves as a link. False with the Win32 number and the system text (a
// source written during the copy: ERROR_CANCELLED and kKrSourceChangedDuringCopy, and the
// source stays); a source that cannot be removed leaves the target complete and fails with "moved by copy,
// but cannot remove the source: ".
bool KrMoveLocalFileAcross(const CKrLocalItem& source, const CKrLocalItem& target, DWORD& win32,
                           CStringW& sErr);

} // namespace NER

using NER::kKrLocalCopyContentPoint;
using NER::CKrTempNameWriter;
using NER::KrCopyAccessAcl;
using NER::KrCopyOpenFileInto;
using NER::KrLocalCopyFailure;
using NER::KrLocalCopyOptions;
using NER::KrMoveLocalFileAcross;
using NER::KrOpenUnnamedBeside;
using NER::KrRefuseUnnamedFilesForTesting;
using NER::KrUnnamedRefused;
using NER::KrTempBesideOptions;
