/*
 * Moves whole files through memory between a store and a string or a local file, and picks
 * suffixes for temporary and lock files. The file variants are built on the string variants, so
 * one string has to hold the entire content. Each transfer opens, moves its bytes and closes with
 * a success flag; when a buffer call fails, it closes with false and returns the error of that
 * call.
 */
#include "synclib/engine/transfer-standin.h"

#include <cerrno>

#include "platform/atomicfile.h"
#include "platform/errors.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-path.h"

namespace NER {

// sResult is assigned only after the close has succeeded, so on a failure the caller's string
// keeps its old content.
bool KrDownloadFileToString(KrFileSys* pFS, const CStringW& sPath, CStringA& sResult, LONGLONG nExpected,
                            DWORD& eErr, CStringW& sErr) {
    if (!pFS->OpenDownload(sPath, nExpected < 0 ? 32768 : static_cast<ULONGLONG>(nExpected), eErr, sErr))
        return false;
    CStringA data;
    char buffer[32768];
    for (;;) {
        DWORD got = 0;
        if (!pFS->DownloadBuf(buffer, sizeof buffer, got, eErr, sErr)) {
            // The close gets its own error variables, so the caller learns why the read failed and
            // not what the close reported.
            DWORD e = 0;
            CStringW t;
            pFS->CloseDownload(false, e, t);
            return false;
        }
        if (got == 0)
            break;
        data.Append(buffer, static_cast<int>(got));
    }
    if (!pFS->CloseDownload(true, eErr, sErr))
        return false;
    sResult = data;
    return true;
}

bool KrDownloadFileToFile(KrFileSys* pFS, const CStringW& sPath, const CStringW& sLocalPath,
                          LONGLONG nExpected, DWORD& eErr, CStringW& sErr) {
    // A negative size, such as -1, is replaced by the size the store reports; if that query fails,
    // nothing is downloaded.
    if (nExpected < 0) {
        NerFileInfo info;
        if (!pFS->GetInfo(sPath, info, eErr, sErr))
            return false;
        nExpected = info.m_nSize;
    }
    CStringA data;
    if (!KrDownloadFileToString(pFS, sPath, data, nExpected, eErr, sErr))
        return false;
    const CStringA native = NerPathToNative(sLocalPath);
    NerAtomicWriteOptions options;
    options.mode = 0600;
    const int err = NerWriteFileAtomic(native.GetString(), data.GetString(),
                                       static_cast<size_t>(data.GetLength()), options);
    if (err != 0) {
        sErr = u"Cannot write " + sLocalPath + u": " +
               NerGetErrorTextAndCode(NerErrnoToWin32(err, NerErrnoObject::File), eErr);
        return false;
    }
    return true;
}

bool KrUploadFileFromString(KrFileSys* pFS, const CStringW& sPath, const CStringA& sData, DWORD& eErr,
                            CStringW& sErr) {
    if (!pFS->OpenUpload(sPath, static_cast<ULONGLONG>(sData.GetLength()), eErr, sErr))
        return false;
    // Empty content skips the buffer call, yet the open with size 0 and the close with true still
    // run.
    if (!sData.IsEmpty() &&
        !pFS->UploadBuf(sData.GetString(), static_cast<DWORD>(sData.GetLength()), eErr, sErr)) {
        DWORD e = 0;
        CStringW t;
        pFS->CloseUpload(false, e, t);
        return false;
    }
    return pFS->CloseUpload(true, eErr, sErr);
}

bool KrUploadFileFromFile(KrFileSys* pFS, const CStringW& sPath, const CStringW& sLocalPath, DWORD& eErr,
                          CStringW& sErr) {
    CStringA data;
    if (!NerReadFileToStringA(sLocalPath, 0x7FFFFFF0, data, eErr, sErr))
        return false;
    return KrUploadFileFromString(pFS, sPath, data, eErr, sErr);
}

CStringW KrGetTempSuffix(const CStringW& sPath, KrFileSys* pFS) {
    const CStringW own = pFS != nullptr ? pFS->GetFsString(kKrPropTempSuffix) : CStringW();
    if (!own.IsEmpty())
        return own;
    CStringW name;
    NerGetFileName(name, sPath);
    // Only the last dot of the file name counts: "archive.tar.gz" gives ".gz", while
    // "/v1.2/readme" gives ".tmp" because its dot lies in a folder name.
    const int dot = name.ReverseFind(u'.');
    return dot >= 0 ? name.Mid(dot) : CStringW(u".tmp");
}

CStringW KrGetLockFileSuffix(KrFileSys* pFS) {
    const CStringW own = pFS != nullptr ? pFS->GetFsString(kKrPropTempSuffix) : CStringW();
    return own.IsEmpty() ? CStringW(u".krl") : own;
}

} // namespace NER
