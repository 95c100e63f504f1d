// The file transfer verbs of the own protocol's file system: open files under the caller's
// handle numbers, positioned and pipelined reads and writes, whole-file upload and download
// through handle 0, the server's own copy and checksums.
#include <algorithm>
#include <cstring>

#include "krfilesys/core/NerFileInfoTic.h"
#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/krtp/KrspNoStop.h"
#include "portable/formats/ner-stream.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

template <typename... Args>
CStringA Lines(const char* format, Args... args) {
    CStringA text;
    text.Format(format, args...);
    return text;
}

// The item records an -Ex reply carries, in the order the info mode asks for them.
bool ReadInfos(const NerHttpTxn& txn, const char16_t* prefix, bool first, NerFileInfo* pFirst, bool second,
               NerFileInfo* pSecond, DWORD& eErr, CStringW& sErr) {
    if (!first && !second)
        return true;
    CStringA body = txn.m_sRespBodyA;
    CNerStreamPtr in;
    NerOpenStringReadStream(&body, in);
    if ((first && !GetTicFileInfo(*in, *pFirst, eErr, sErr)) ||
        (second && !GetTicFileInfo(*in, *pSecond, eErr, sErr))) {
        sErr = CStringW(prefix) + sErr;
        return false;
    }
    return true;
}

// A read's reply: the body into the buffer, the count from "read". The count is what the
// caller will take from the buffer, so it may never exceed the bytes that came.
bool TakeRead(const NerHttpTxn& txn, void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    const CStringA& body = txn.m_sRespBodyA;
    const DWORD length = static_cast<DWORD>(body.GetLength());
    if (length > nCount)
        return NerFail(eErr, sErr, kNerErrKindBadData, u"returned buffer too long");
    if (length > 0)
        std::memcpy(pBuffer, body.GetString(), length);
    uint32_t got = 0;
    if (!txn.GetRespHeaderUInt32("read", true, got, eErr, sErr))
        return false;
    if (got > length) {
        CStringW text;
        text.Format(u"the server says it read %u bytes but sent %u", got, length);
        return NerFail(eErr, sErr, kNerErrKindBadData, text);
    }
    nGot = got;
    return true;
}

void SetBody(NerHttpTxn& txn, const void* pData, DWORD nCount) {
    txn.m_nBodyKind = 1;
    txn.m_pReqBody = static_cast<const BYTE*>(pData);
    txn.m_n64ReqBodyLen = nCount;
}

} // namespace

bool KrspFileSys::ReadLocked(const NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    if (!txn.GetRespHeader("locked-length").IsEmpty()) {
        int64_t size = 0;
        if (!txn.GetRespHeaderInt64("locked-length", size, eErr, sErr))
            return false;
        m_TransferInfo.m_nSize = size;
    }
    if (!txn.GetRespHeader("locked-modtime").IsEmpty()) {
        uint32_t time = 0;
        if (!txn.GetRespHeaderUInt32("locked-modtime", true, time, eErr, sErr))
            return false;
        m_TransferInfo.m_nModTime = time;
    }
    return true;
}

// --- whole files ------------------------------------------------------------------------------

bool KrspFileSys::CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    NerAppendHeaderLine(txn.m_sReqHeadersA, "dest", EscapePath(sTo));
    return KrtpSendRecv(txn, "CopyFileFs", sFrom, eErr, sErr) && ReadLocked(txn, eErr, sErr);
}

bool KrspFileSys::GetVolumeSnapshot(const CStringW& sVolume, CStringW& sSnapshotPath, DWORD& eErr,
                                    CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = Lines("volume: %s\r\n", NerWideToUtf8(sVolume).GetString());
    if (!KrtpSendRecv(txn, "GetVolumeSnapshot", CStringW(), eErr, sErr))
        return false;
    const CStringA path = txn.GetRespHeader("shadow-path");
    if (path.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindBadData, u"GetVolumeSnapshot: shadow-path not returned");
    sSnapshotPath = NerUtf8ToWide(path);
    return true;
}

bool KrspFileSys::GetFileCheckSum(const CStringW& sPath, int kind, CStringA& sCheckSumA, ULONGLONG& nLength,
                                  DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = Lines("type: %d\r\nsize: %lld\r\n", kind, static_cast<long long>(nLength));
    if (!KrtpSendRecv(txn, "GetFileCheckSum", sPath, eErr, sErr))
        return false;
    int64_t read = 0;
    if (!txn.GetRespHeaderInt64("read", read, eErr, sErr))
        return false;
    nLength = static_cast<ULONGLONG>(read);
    sCheckSumA = txn.GetRespHeader("cksum");
    if (sCheckSumA.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindBadData, u"no cksum header");
    return true;
}

namespace {

// A failure after which the request store is gone with the connection: no reply is on the way.
bool StoreGone(DWORD eErr) {
    return eErr == kNerErrKindNetwork || eErr == kNerErrKindStopped || eErr == kNerErrKindNoReply;
}

} // namespace

void KrspFileSys::ResetAhead() {
    m_nAheadOut = 0;
    m_nAheadSent = 0;
    m_bAheadEnd = false;
    m_nAheadPiece = 0;
    m_nAheadHave = m_nAheadTaken = 0;
}

void KrspFileSys::DrainAhead() {
    while (m_nAheadOut > 0) {
        --m_nAheadOut;
        DWORD e = 0, got = 0;
        CStringW s;
        const bool ok = ReadBufResp(m_ahead.data(), static_cast<DWORD>(m_ahead.size()), got, e, s);
        if (!ok && StoreGone(e))
            m_nAheadOut = 0;
    }
    m_nAheadHave = m_nAheadTaken = 0;
}

bool KrspFileSys::FillReadAhead(DWORD& eErr, CStringW& sErr) {
    const int depth = GetFSpropInt(kKrPropBlockDepth);
    // Past the pieces the opened length asks for (and the one that finds its end) a file that
    // grew meanwhile is read one piece at a time: a small file costs no reads that answer
    // nothing.
    const LONGLONG known = m_TransferInfo.m_nSize >= 0 ? m_TransferInfo.m_nSize
                           : m_nTransferSize > 0       ? static_cast<LONGLONG>(m_nTransferSize)
                                                       : -1;
    const LONGLONG wanted = known >= 0 ? known / m_nAheadPiece + 1 : -1;
    while (!m_bAheadEnd && m_nAheadOut < depth && (wanted < 0 || m_nAheadSent < wanted || m_nAheadOut == 0)) {
        if (!ReadBufReq(0, m_nAheadPiece, eErr, sErr)) {
            // The request half dropped the store: nothing sent before is answered any more.
            m_nAheadOut = 0;
            return false;
        }
        ++m_nAheadOut;
        ++m_nAheadSent;
    }
    return true;
}

bool KrspFileSys::TakeAheadRead(DWORD& eErr, CStringW& sErr) {
    m_nAheadHave = m_nAheadTaken = 0;
    if (m_nAheadOut == 0)
        return true; // the end came before
    --m_nAheadOut;
    DWORD got = 0;
    if (!ReadBufResp(m_ahead.data(), m_nAheadPiece, got, eErr, sErr)) {
        if (StoreGone(eErr))
            m_nAheadOut = 0;
        const DWORD e = eErr;
        const CStringW s = sErr;
        DrainAhead();
        eErr = e;
        sErr = s;
        return false;
    }
    // A short piece is the end of the file: the reads still on the way answer nothing.
    if (got < m_nAheadPiece)
        m_bAheadEnd = true;
    m_nAheadHave = got;
    return true;
}

bool KrspFileSys::OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    DrainAhead();
    ResetAhead();
    NerHttpTxn txn;
    txn.m_sReqHeadersA = Lines("dix: %d\r\nopen-snapshot-of-locked: %d\r\n", 0, m_bReadSnapshot ? 1 : 0);
    if (!KrtpSendRecv(txn, "OpenLockedFile", sPath, eErr, sErr) || !ReadLocked(txn, eErr, sErr))
        return false;
    if (!txn.GetRespHeader("locked-snapshot").IsEmpty() && m_pProgress != nullptr)
        m_pProgress->Message(2, u"Downloaded snapshot of a locked file: " + MakeTargetPath(sPath));
    m_downloadInfo = m_TransferInfo;
    m_nTransferSize = nLength;
    m_nTransferDone = 0;
    return true;
}

bool KrspFileSys::DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    nGot = 0;
    if (GetFSpropInt(kKrPropBlockDepth) <= 0 || nSize == 0) {
        if (!ReadBuf(0, pBuffer, nSize, nGot, eErr, sErr))
            return false;
        m_nTransferDone += nGot;
        return true;
    }
    if (m_nAheadTaken == m_nAheadHave) {
        if (m_nAheadPiece == 0) {
            // A caller that reads a small header first still gets the rest in full pieces.
            m_nAheadPiece = std::max<DWORD>(nSize, static_cast<DWORD>(GetFSpropInt(kKrPropTransferSize)));
            m_ahead.resize(m_nAheadPiece);
        }
        // The next pieces are asked for before this one is taken, so the server never waits.
        if (!FillReadAhead(eErr, sErr) || !TakeAheadRead(eErr, sErr) || !FillReadAhead(eErr, sErr))
            return false;
    }
    nGot = std::min(nSize, m_nAheadHave - m_nAheadTaken);
    if (nGot > 0)
        std::memcpy(pBuffer, m_ahead.data() + m_nAheadTaken, nGot);
    m_nAheadTaken += nGot;
    m_nTransferDone += nGot;
    return true;
}

bool KrspFileSys::CloseDownload(bool, DWORD& eErr, CStringW& sErr) {
    DrainAhead();
    ResetAhead();
    return CloseFile(0, eErr, sErr);
}

// --- open files -------------------------------------------------------------------------------

namespace {

CStringA OpenLines(DWORD64 h, DWORD mode) {
    return Lines("dix: %llu\r\nrw-mode: %u\r\nrws-mode: %u\r\n", static_cast<unsigned long long>(h),
                 mode & 0xFC, mode);
}

CStringA OpenExLines(DWORD64 h, DWORD mode, DWORD infoMode) {
    return Lines("dix: %llu\r\nrws-mode: %u\r\ninfo-mode: %u\r\n", static_cast<unsigned long long>(h), mode,
                 infoMode);
}

CStringA Dix(DWORD64 h) {
    return Lines("dix: %llu\r\n", static_cast<unsigned long long>(h));
}

} // namespace

bool KrspFileSys::OpenFile(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = OpenLines(h, openMode);
    if (!KrtpSendRecv(txn, "OpenFile", sPath, eErr, sErr))
        return false;
    m_openFiles[h] = {openMode, sPath};
    return true;
}

bool KrspFileSys::OpenFileReq(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = OpenLines(h, openMode);
    return SendRecvKrtpReq(txn, "OpenFile", sPath, eErr, sErr);
}

bool KrspFileSys::OpenFileResp(DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    return KrtpRspRecvStore(txn, eErr, sErr);
}

bool KrspFileSys::OpenFileEx(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD infoMode,
                             NerFileInfo& info, NerFileInfo& parentInfo, DWORD& eErr, CStringW& sErr) {
    info.Clear();
    parentInfo.Clear();
    NerHttpTxn txn;
    txn.m_sReqHeadersA = OpenExLines(h, openMode, infoMode);
    if (!KrtpSendRecv(txn, "OpenFileEx", sPath, eErr, sErr))
        return false;
    m_openFiles[h] = {openMode, sPath};
    return ReadInfos(txn, u"OpenFileEx body: ", (infoMode & kKrInfoItem) != 0, &info,
                     (infoMode & kKrInfoParent) != 0, &parentInfo, eErr, sErr);
}

bool KrspFileSys::OpenFileReqEx(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD infoMode, DWORD& eErr,
                                CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = OpenExLines(h, openMode, infoMode);
    return SendRecvKrtpReq(txn, "OpenFileEx", sPath, eErr, sErr);
}

bool KrspFileSys::OpenFileRespEx(DWORD infoMode, NerFileInfo& info, NerFileInfo& parentInfo, DWORD& eErr,
                                 CStringW& sErr) {
    info.Clear();
    parentInfo.Clear();
    NerHttpTxn txn;
    return KrtpRspRecvStore(txn, eErr, sErr) &&
           ReadInfos(txn, u"OpenFileRespEx body: ", (infoMode & kKrInfoItem) != 0, &info,
                     (infoMode & kKrInfoParent) != 0, &parentInfo, eErr, sErr);
}

bool KrspFileSys::GetInfoByHandle(DWORD64 h, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = Dix(h);
    return KrtpSendRecv(txn, "GetInfoByHandle", CStringW(), eErr, sErr) &&
           ReadInfos(txn, u"GetInfo body: ", true, &info, false, nullptr, eErr, sErr);
}

bool KrspFileSys::SetSleepMode(bool, DWORD&, CStringW&) {
    return true;
}

bool KrspFileSys::GetFileModePath(DWORD64 h, DWORD& openMode, CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    const auto it = m_openFiles.find(h);
    if (it == m_openFiles.end()) {
        CStringW text;
        text.Format(u"no file open under descriptor %llu", static_cast<unsigned long long>(h));
        return NerFail(eErr, sErr, kNerErrKindGeneral, text);
    }
    openMode = it->second.first;
    sPath = it->second.second;
    return true;
}

bool KrspFileSys::CloseFile(DWORD64 h, DWORD& eErr, CStringW& sErr) {
    m_openFiles.erase(h);
    KrspNoStop bracket(m_pProgress);
    NerHttpTxn txn;
    txn.m_sReqHeadersA = Dix(h);
    return KrtpSendRecv(txn, "CloseFile", CStringW(), eErr, sErr);
}

bool KrspFileSys::CloseFileReq(DWORD64 h, DWORD& eErr, CStringW& sErr) {
    m_openFiles.erase(h);
    KrspNoStop bracket(m_pProgress);
    NerHttpTxn txn;
    txn.m_sReqHeadersA = Dix(h);
    return SendRecvKrtpReq(txn, "CloseFile", CStringW(), eErr, sErr);
}

bool KrspFileSys::CloseFileResp(DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    return KrtpRspRecvStore(txn, eErr, sErr);
}

bool KrspFileSys::CloseFileEx(DWORD64 h, const CStringW& sPath, DWORD infoMode, NerFileInfo& info,
                              DWORD& eErr, CStringW& sErr) {
    m_openFiles.erase(h);
    KrspNoStop bracket(m_pProgress);
    NerHttpTxn txn;
    txn.m_sReqHeadersA = Dix(h) + Lines("info-mode: %u\r\n", infoMode);
    return KrtpSendRecv(txn, "CloseFileEx", sPath, eErr, sErr) &&
           ReadInfos(txn, u"CloseFileEx body: ", (infoMode & kKrInfoItem) != 0, &info, false, nullptr, eErr,
                     sErr);
}

bool KrspFileSys::CloseFileReqEx(DWORD64 h, const CStringW& sPath, DWORD infoMode, DWORD& eErr,
                                 CStringW& sErr) {
    m_openFiles.erase(h);
    KrspNoStop bracket(m_pProgress);
    NerHttpTxn txn;
    txn.m_sReqHeadersA = Dix(h) + Lines("info-mode: %u\r\n", infoMode);
    return SendRecvKrtpReq(txn, "CloseFileEx", sPath, eErr, sErr);
}

bool KrspFileSys::CloseFileRespEx(DWORD infoMode, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    return KrtpRspRecvStore(txn, eErr, sErr) &&
           ReadInfos(txn, u"CloseFileRespEx body: ", (infoMode & kKrInfoItem) != 0, &info, false, nullptr,
                     eErr, sErr);
}

bool KrspFileSys::GetFilePosn(DWORD64 h, LONGLONG& nPosn, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = Dix(h);
    if (!KrtpSendRecv(txn, "GetFilePosn", CStringW(), eErr, sErr))
        return false;
    uint64_t position = 0;
    if (!txn.GetRespHeaderUInt64("position", position, eErr, sErr))
        return false;
    nPosn = static_cast<LONGLONG>(position);
    return true;
}

bool KrspFileSys::SetFilePosn(DWORD64 h, LONGLONG nPosn, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = Dix(h) + Lines("position: %lld\r\n", static_cast<long long>(nPosn));
    return KrtpSendRecv(txn, "SetFilePosn", CStringW(), eErr, sErr);
}

bool KrspFileSys::SetFileLength(DWORD64 h, LONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = Dix(h) + Lines("length: %lld\r\n", static_cast<long long>(nLength));
    return KrtpSendRecv(txn, "SetFileLength", CStringW(), eErr, sErr);
}

bool KrspFileSys::SetFileLengthEx(DWORD64 h, LONGLONG nLength, DWORD infoMode, NerFileInfo& info, DWORD& eErr,
                                  CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA =
        Dix(h) + Lines("length: %lld\r\ninfo-mode: %u\r\n", static_cast<long long>(nLength), infoMode);
    return KrtpSendRecv(txn, "SetFileLengthEx", CStringW(), eErr, sErr) &&
           ReadInfos(txn, u"SetFileLengthEx body: ", (infoMode & kKrInfoItem) != 0, &info, false, nullptr,
                     eErr, sErr);
}

// --- reads and writes -------------------------------------------------------------------------

namespace {

CStringA ReadPosnLines(DWORD64 h, DWORD nCount, LONGLONG nPosn) {
    return Lines("dix: %llu\r\nlength: %d\r\nposition: %lld\r\n", static_cast<unsigned long long>(h),
                 static_cast<int>(nCount), static_cast<long long>(nPosn));
}

CStringA ReadLines(DWORD64 h, DWORD nCount) {
    return Lines("dix: %llu\r\nlength: %d\r\n", static_cast<unsigned long long>(h), static_cast<int>(nCount));
}

CStringA PosnLines(DWORD64 h, LONGLONG nPosn) {
    return Lines("dix: %llu\r\nposition: %lld\r\n", static_cast<unsigned long long>(h),
                 static_cast<long long>(nPosn));
}

} // namespace

bool KrspFileSys::ReadBufPosn(DWORD64 h, LONGLONG nPosn, void* pBuffer, DWORD nCount, DWORD& nGot,
                              DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = ReadPosnLines(h, nCount, nPosn);
    return KrtpSendRecv(txn, "ReadBufPosn", CStringW(), eErr, sErr) &&
           TakeRead(txn, pBuffer, nCount, nGot, eErr, sErr);
}

bool KrspFileSys::ReadBufPosnReq(DWORD64 h, LONGLONG nPosn, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = ReadPosnLines(h, nCount, nPosn);
    return SendRecvKrtpReq(txn, "ReadBufPosn", CStringW(), eErr, sErr);
}

bool KrspFileSys::ReadBufPosnResp(void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    return ReadBufResp(pBuffer, nCount, nGot, eErr, sErr);
}

bool KrspFileSys::ReadBuf(DWORD64 h, void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = ReadLines(h, nCount);
    return KrtpSendRecv(txn, "ReadBuf", CStringW(), eErr, sErr) &&
           TakeRead(txn, pBuffer, nCount, nGot, eErr, sErr);
}

bool KrspFileSys::ReadBufReq(DWORD64 h, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = ReadLines(h, nCount);
    return SendRecvKrtpReq(txn, "ReadBuf", CStringW(), eErr, sErr);
}

bool KrspFileSys::ReadBufResp(void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    return KrtpRspRecvStore(txn, eErr, sErr) && TakeRead(txn, pBuffer, nCount, nGot, eErr, sErr);
}

bool KrspFileSys::ReadBufCrc(DWORD64 h, CStringA& sCrcA, DWORD nCount, DWORD& nGot, DWORD& eErr,
                             CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = ReadLines(h, nCount);
    if (!KrtpSendRecv(txn, "ReadBufCrc", CStringW(), eErr, sErr))
        return false;
    uint32_t got = 0;
    if (!txn.GetRespHeaderUInt32("read", true, got, eErr, sErr))
        return false;
    nGot = got;
    sCrcA = txn.GetRespHeader("crc");
    if (sCrcA.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindBadData, u"no crc header");
    return true;
}

bool KrspFileSys::ReadBufCrcPosn(DWORD64 h, LONGLONG nPosn, CStringA& sCrcA, DWORD nCount, DWORD& nGot,
                                 DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = ReadPosnLines(h, nCount, nPosn);
    if (!KrtpSendRecv(txn, "ReadBufCrcPosn", CStringW(), eErr, sErr))
        return false;
    sCrcA = txn.GetRespHeader("crc");
    if (sCrcA.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindBadData, u"no crc header");
    uint32_t got = 0;
    if (!txn.GetRespHeaderUInt32("read", true, got, eErr, sErr))
        return false;
    nGot = got;
    return true;
}

bool KrspFileSys::WriteBufPosn(DWORD64 h, LONGLONG nPosn, const void* pData, DWORD nCount, DWORD& eErr,
                               CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = PosnLines(h, nPosn);
    SetBody(txn, pData, nCount);
    return KrtpSendRecv(txn, "WriteBufPosn", CStringW(), eErr, sErr);
}

bool KrspFileSys::WriteBufPosnEx(DWORD64 h, LONGLONG nPosn, const void* pData, DWORD nCount, DWORD infoMode,
                                 NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = PosnLines(h, nPosn) + Lines("info-mode: %u\r\n", infoMode);
    SetBody(txn, pData, nCount);
    return KrtpSendRecv(txn, "WriteBufPosnEx", CStringW(), eErr, sErr) &&
           ReadInfos(txn, u"WriteBufPosnEx body: ", (infoMode & kKrInfoItem) != 0, &info, false, nullptr,
                     eErr, sErr);
}

bool KrspFileSys::WriteBufPosnReq(DWORD64 h, LONGLONG nPosn, const void* pData, DWORD nCount, DWORD& eErr,
                                  CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = PosnLines(h, nPosn);
    // The stored copy outlives the caller's buffer: it keeps the bytes as its own text body.
    txn.m_sReqBodyA = CStringA(static_cast<const char*>(pData), static_cast<int>(nCount));
    return SendRecvKrtpReq(txn, "WriteBufPosn", CStringW(), eErr, sErr);
}

bool KrspFileSys::WriteBufPosnResp(DWORD& eErr, CStringW& sErr) {
    return WriteBufResp(eErr, sErr);
}

bool KrspFileSys::WriteBuf(DWORD64 h, const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = Dix(h);
    SetBody(txn, pData, nCount);
    return KrtpSendRecv(txn, "WriteBuf", CStringW(), eErr, sErr);
}

bool KrspFileSys::WriteBufReq(DWORD64 h, const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = Dix(h);
    txn.m_sReqBodyA = CStringA(static_cast<const char*>(pData), static_cast<int>(nCount));
    return SendRecvKrtpReq(txn, "WriteBuf", CStringW(), eErr, sErr);
}

bool KrspFileSys::WriteBufResp(DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    return KrtpRspRecvStore(txn, eErr, sErr);
}

} // namespace NER
