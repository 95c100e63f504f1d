// The one call through which the sync engine and the browser copy a file from one connected file
// system to another. It checks both sides and takes the cheapest road the two allow: the
// kernel's copy between two local file systems (property 116 on both), a block transfer against
// an older version of at least 262144 bytes at the destination (properties 26 and 27, the closer
// side computing the checksums), a resumable append copy for a large file without such a
// version (property 26 on both), or the plain streaming copy. The length out is what the chosen
// road reports.
//
// What a failure leaves: never a half-written file under the destination's name. The plain copy
// and the block transfers write under a temporary name beside the destination and move it into
// place when complete; the append copy writes a resumable temporary file named after the
// destination, the source's modification time and size ("<destination>-<time>-<size>._krtmp"),
// which a copy broken off leaves for the next one. A later copy of the same source version
// resumes it 262144 bytes before its end, after checking that those last bytes agree with the
// source (otherwise it starts again from the beginning); the routines never remove temporary
// files of a source that changed since. A read or write of the append copy that fails with a
// retry code (a server restarted meanwhile, whose file system connected again but lost the
// open file) is resumed so within the same call, up to the copy's limit of attempts.
//
// Threads: the caller's thread; neither file system serves another transfer meanwhile.
#pragma once

#include "krfilesys/core/KrFileSys.h"

namespace NER {

// The text of a copy refused, with code 6, because its source was written while it was read (the
// kernel's copy between local files; the plain and the resumable copy from a store of local
// paths): the copy is not put in place, the destination keeps what it had, and the next run
// copies the file once it has settled.
constexpr const char16_t* kKrSourceChangedDuringCopy = u"Source file has changed during the copy";

// nLength in: the source's length, or negative when the caller does not have it; out: the bytes
// copied. The four checks (either file system missing or not connected, either path not
// beginning with "/" or shorter than two characters) set only the text. A destination directly
// in the state folder "/_krdata_" with a basis of another name is the sync's own temporary copy,
// which the sync renames into place: a plain copy writes it under that name, with no temporary
// of its own around it.
bool KrCopyFileBetweenFs(KrFileSys* pSrc, const CStringW& sSrcPath, KrFileSys* pDst, const CStringW& sDstPath,
                         const CStringW& sBasisPath, LONGLONG& nLength, DWORD& eErr, CStringW& sErr);
// The browser's copy: KrCopyFileBetweenFs with the destination as its own basis, then the
// source's times put on the destination when the destination does not keep them by itself
// (property 34) but can set them (35). A failure of the times fails the copy.
bool KrCopyFileToFs(KrFileSys* pSrc, const CStringW& sSrcPath, KrFileSys* pDst, const CStringW& sDstPath,
                    LONGLONG& nLength, DWORD& eErr, CStringW& sErr);
// The resumable copy. nLength in: the length announced when opening the source; out: the bytes
// of the temporary file, those kept from an earlier run included.
bool KrCopyFileAppend(KrFileSys* pSrc, const CStringW& sSrcPath, KrFileSys* pDst, const CStringW& sDstPath,
                      LONGLONG& nLength, DWORD& eErr, CStringW& sErr);
// The name of the append copy's temporary file.
CStringW KrAppendTempName(const CStringW& sDstPath, DWORD nSourceModTime, LONGLONG nSourceSize);

} // namespace NER

using NER::kKrSourceChangedDuringCopy;
using NER::KrAppendTempName;
using NER::KrCopyFileAppend;
using NER::KrCopyFileBetweenFs;
using NER::KrCopyFileToFs;
