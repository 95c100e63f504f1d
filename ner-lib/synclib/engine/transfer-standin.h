// STAND-IN for the file-system layer's whole-file transfers and suffixes (KrWholeFile.h and
// KrFsUtil.h of the copy routines) while they are not merged into this branch: the calls the
// folder locks and the state file make, with the names and signatures of the layer, done in one
// attempt each without the layer's retries. Delete this file and its .cpp at the merge and
// include the layer's headers instead.
//
// Threads: the caller's thread; the file system serves no other transfer meanwhile.
#pragma once

#include "krfilesys/core/KrFileSys.h"

namespace NER {

// The whole content as bytes; nExpected below 0 announces 32768.
bool KrDownloadFileToString(KrFileSys* pFS, const CStringW& sPath, CStringA& sResult, LONGLONG nExpected,
                            DWORD& eErr, CStringW& sErr);
// The content into the local file, replacing what is there only when the download is complete.
bool KrDownloadFileToFile(KrFileSys* pFS, const CStringW& sPath, const CStringW& sLocalPath,
                          LONGLONG nExpected, DWORD& eErr, CStringW& sErr);
bool KrUploadFileFromString(KrFileSys* pFS, const CStringW& sPath, const CStringA& sData, DWORD& eErr,
                            CStringW& sErr);
bool KrUploadFileFromFile(KrFileSys* pFS, const CStringW& sPath, const CStringW& sLocalPath, DWORD& eErr,
                          CStringW& sErr);
// The store's own suffix of temporary files, else the path's extension with its dot, else ".tmp".
CStringW KrGetTempSuffix(const CStringW& sPath, KrFileSys* pFS);
// The store's own suffix, else ".krl".
CStringW KrGetLockFileSuffix(KrFileSys* pFS);

} // namespace NER

using NER::KrDownloadFileToFile;
using NER::KrDownloadFileToString;
using NER::KrGetLockFileSuffix;
using NER::KrGetTempSuffix;
using NER::KrUploadFileFromFile;
using NER::KrUploadFileFromString;
