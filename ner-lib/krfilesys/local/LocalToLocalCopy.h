// The copy of a file between two local file systems (both answer property 116), and the copy
// inside one (WinFileSys::CopyFileFs), done by the kernel rather than block by block through the
// transfer operations: the local file system's one copy into place (LocalCopy.h), whose steps of
// one MiB report progress through the copy-progress routine (which restarts the source's retry
// clock and asks the sink whether the source changed, whether to go on and whether a stop was
// asked for); a cancel ends the copy.
//
// The copy never exists half-written under the destination's name: it is written to a new
// temporary name beside the destination, given the source's modification time, permission bits
// (never set-user-ID or set-group-ID) and "user." extended attributes, synced and renamed over
// the destination in one step. A failure or a cancel removes the temporary file and leaves an
// existing destination as it was. Both items are reached through descriptors beneath their file
// systems' roots, so a link planted in either tree does not lead the copy outside it.
//
// Failures: a network-type failure (code 4) is waited out through the source's retry wait and
// the copy made again; when the wait gives up, each side that lies on a network volume is
// marked as having lost its connection. A source locked by another program (code 8) is copied
// once from a snapshot of its volume (GetShadowCopy of the source); a snapshot that cannot be
// had fails with code 8 and "Getting snapshot of Locked file: " in front of its text. A cancel
// fails with the sink's code and text (13 for a stop). A source written while it is copied (its
// size, modification or change time moved since it was opened) fails with code 6 and
// kKrSourceChangedDuringCopy, and the destination keeps what it had; the source's transfer
// record holds the size and time of the file as it was opened. Afterwards the destination's owner is set
// where the connection asks for one (SetFileOwnerIfYouCan).
//
// Threads: the caller's thread; the routine writes only the source's transfer counters.
#pragma once

#include "krfilesys/local/WinFileSys.h"

namespace NER {

// nBytes out: the size of the source as the copy saw it (0 when it saw none).
bool KrCopyFileLocalToLocal(WinFileSys* pSrc, const CStringW& sSrcPath, WinFileSys* pDst,
                            const CStringW& sDstPath, LONGLONG& nBytes, DWORD& eErr, CStringW& sErr);

// The progress routine of the copy: the source's expected size and bytes transferred follow
// the copy, its retry clock restarts, and the sink (when there is one) may cancel. False
// cancels, with the sink's code and text.
bool KrCopyProgressRoutine(WinFileSys* pSrc, LONGLONG nTotalSize, LONGLONG nTransferred, DWORD& eErr,
                           CStringW& sErr);

// Test seam: how the source is opened (the descriptor, or -1 with errno set); null restores the
// real open. A test makes a source look locked with it, which Linux cannot.
using KrLocalCopySourceOpener = int (*)(const CKrLocalItem& source);
KrLocalCopySourceOpener KrSetLocalCopySourceOpenerForTesting(KrLocalCopySourceOpener opener);

} // namespace NER

using NER::KrCopyFileLocalToLocal;
using NER::KrCopyProgressRoutine;
using NER::KrSetLocalCopySourceOpenerForTesting;
