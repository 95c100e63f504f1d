// Whole-file transfers through the streaming operations of KrFileSys, each with a bounded number
// of attempts: the straight copy between two file systems, downloads into a byte string or a
// local file, uploads from them, and the length check of the checksums that a store lists.
//
// Attempts: at most 19 per call, each from the beginning of the file (nothing of an abandoned
// attempt is reused); codes 4 and 12 start the next attempt, code 8 starts one more attempt
// through a volume snapshot where the routine reads a local source and its connection copies
// locked files; every other code ends the routine with the failing operation's code and text.
// After the last attempt the routine appends its "; <name>: too many retries". The routines never
// sleep: a backend's own retry wait (begun afresh by BeginOperation) does the waiting.
//
// What a failure leaves: an upload that is not committed is released without committing, so a
// store writes it under a temporary name and never puts a half-written file under the real
// name; a download into a local file goes to a temporary name beside it and is renamed into
// place only when complete, so the old content stays until then. Before every commit the
// hard-stop test runs: a file system whose connection is lost or whose sink asked for a hard
// stop gets no close at all ("Skip Close on Disconnected/Stopped file system").
//
// Threads: the caller's thread; the file systems serve no other transfer meanwhile (one
// download and one upload per file system).
#pragma once

#include "krfilesys/core/KrFileSys.h"

namespace NER {

// Streams the file from one connected file system to another; true when both the upload and the
// download were closed successfully. nExpected is the length the source was listed with. Exactly
// one leg counts toward the byte progress: the download when the source is the farther side. A
// source of local paths (property 20) that gave another number of bytes than it had when it was
// opened, or whose size or modification time moved during the copy, fails it before the commit
// with code 6 and kKrSourceChangedDuringCopy. A destination without kKrPropNoTempFile gets the
// file under a temporary name first, moved into place once complete, unless bIntoCallersTemp:
// the path is then a temporary name of the caller's own, which the caller puts in place, and
// the file goes straight to it (what a failed attempt wrote there is deleted).
bool KrCopyFileSimple(KrFileSys* pSrc, const CStringW& sSrcPath, KrFileSys* pDst, const CStringW& sDstPath,
                      LONGLONG nExpected, DWORD& eErr, CStringW& sErr, bool bIntoCallersTemp = false);
// The whole content as bytes; nExpected below 0 announces 32768. For small files.
bool KrDownloadFileToString(KrFileSys* pFS, const CStringW& sPath, CStringA& sResult, LONGLONG nExpected,
                            DWORD& eErr, CStringW& sErr);
// The content into the local file, made anew or replacing what is there (the replacement is
// complete and synced before it takes the name). nExpected below 0 asks GetInfo for the size.
bool KrDownloadFileToFile(KrFileSys* pFS, const CStringW& sPath, const CStringW& sLocalPath,
                          LONGLONG nExpected, DWORD& eErr, CStringW& sErr);
// The bytes of the text as the file's content, in one UploadBuf (none for an empty text).
bool KrUploadFileFromString(KrFileSys* pFS, const CStringW& sPath, const CStringA& sData, DWORD& eErr,
                            CStringW& sErr);
bool KrUploadFileFromFile(KrFileSys* pFS, const CStringW& sPath, const CStringW& sLocalPath, DWORD& eErr,
                          CStringW& sErr);

// The length check of the checksum text a backend put into a listed file's record, by the
// store's checksum kind (integer property 52): a text of the wrong length is reported and
// logged, never a failure of the listing; the record's checksum kind is stamped.
void KrVerifyCheckSum(KrFileSys* pFS, NerFileInfo& info);

} // namespace NER

using NER::KrCopyFileSimple;
using NER::KrDownloadFileToFile;
using NER::KrDownloadFileToString;
using NER::KrUploadFileFromFile;
using NER::KrUploadFileFromString;
using NER::KrVerifyCheckSum;
