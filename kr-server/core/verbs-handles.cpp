// The verbs on open files: open, close, position and length, the reads and writes of blocks with
// their checksum forms, and the protocol's no-op. The dispatcher keeps no descriptor table: the
// client's number goes to the session's file system, which keeps its open files by it.
//
// Open modes: the access and disposition fields are checked here; the local file system maps
// the dispositions to O_CREAT, O_EXCL and O_TRUNC. The sharing bits are passed on and not
// enforced: Linux has no mandatory share modes. No volume snapshots exist here, so
// "locked-snapshot" is never sent.
#include "kr-server/core/verbs-frame.h"

#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/NerFileInfoTic.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr DWORD kAccessMask = 0x3;
constexpr DWORD kDispositionMask = 0xFC;

bool Failed(NerServerTxn& txn, DWORD eErr, const CStringW& sErr) {
    return KrtpFailed(txn, eErr, sErr);
}

bool Ok(NerServerTxn& txn) {
    KrtpSetStatusHeaders(txn, 200, u"OK", CStringA());
    return true;
}

bool Open(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
          KrSessionFsState& state, DWORD& eErr, CStringW& sErr) {
    const CStringA& verb = txn.m_sMethod;
    KrFileSys& fs = *state.m_pFS.Get();
    if (!KrCheckSessionFsConnected(state, eErr, sErr))
        return Failed(txn, eErr, sErr);
    uint64_t h = 0;
    if (!KrtpReadDescriptor(txn, h))
        return true;
    if (verb == "OpenDownload" || verb == "OpenLockedFile") {
        if (h != 0) {
            KrtpSetStatusError(txn, 400, 6,
                               u"OpenDownload: descriptor # must be zero, upgrade your Korvelan server");
            return true;
        }
        if (!KrCheckSessionReadAllowed(account, state, sPath, eErr, sErr))
            return Failed(txn, eErr, sErr);
        fs.m_bReadSnapshot = txn.GetHeader("open-snapshot-of-locked") == "1";
        if (!fs.OpenDownload(sPath, 0, eErr, sErr))
            return Failed(txn, eErr, sErr);
        txn.m_sExtraHeaders.AppendFormat("locked-length: %lld\r\n",
                                         static_cast<long long>(fs.m_TransferInfo.m_nSize));
        if (fs.m_TransferInfo.m_nModTime != 0)
            txn.m_sExtraHeaders.AppendFormat("locked-modtime: %lu\r\n",
                                             static_cast<unsigned long>(fs.m_TransferInfo.m_nModTime));
        KrtpSetStatus(txn, 200, "OK");
        return true;
    }
    uint32_t mode = 0;
    if (!txn.GetHeader("rws-mode").IsEmpty() && !KrtpReadNumber32(txn, "rws-mode", mode))
        return true;
    switch (mode & kDispositionMask) {
    case 0:
    case 4:
    case 8:
    case 16:
    case 32:
    case 64:
        break;
    default:
        KrtpSetStatus(txn, 400, "bad open disposition");
        return true;
    }
    const DWORD access = mode & kAccessMask;
    if (access == 3) {
        KrtpSetStatus(txn, 400, "bad RW mode");
        return true;
    }
    const bool allowed = access == 0 ? KrCheckSessionReadAllowed(account, state, sPath, eErr, sErr)
                                     : KrCheckSessionWriteAllowed(account, state, sPath, eErr, sErr);
    if (!allowed)
        return Failed(txn, eErr, sErr);
    if (verb == "OpenFile")
        return fs.OpenFile(h, sPath, mode, eErr, sErr) ? Ok(txn) : Failed(txn, eErr, sErr);
    uint32_t infoMode = 0;
    if (!KrtpReadInfoMode(txn, infoMode))
        return true;
    NerFileInfo info, parent;
    if (!fs.OpenFileEx(h, sPath, mode, infoMode, info, parent, eErr, sErr))
        return Failed(txn, eErr, sErr);
    if (((infoMode & 1) != 0 && !KrtpAppendInfo(txn, info, eErr, sErr)) ||
        ((infoMode & 2) != 0 && !KrtpAppendInfo(txn, parent, eErr, sErr)))
        return Failed(txn, eErr, sErr);
    KrtpSetStatus(txn, 200, "OK");
    return true;
}

bool Read(NerServerTxn& txn, KrSessionFsState& state, DWORD& eErr, CStringW& sErr) {
    const CStringA& verb = txn.m_sMethod;
    KrFileSys& fs = *state.m_pFS.Get();
    if (!KrCheckSessionFsConnected(state, eErr, sErr))
        return Failed(txn, eErr, sErr);
    const bool bPosn = verb == "ReadBufPosn" || verb == "ReadBufCrcPosn";
    const bool bCrc = verb == "ReadBufCrc" || verb == "ReadBufCrcPosn";
    uint64_t h = 0, position = 0;
    uint32_t length = 0;
    if (!KrtpReadDescriptor(txn, h) || (bPosn && !KrtpReadNumber(txn, "position", position)) ||
        !KrtpReadNumber32(txn, "length", length))
        return true;
    // A session keeps its last answers for resends, so one request must not claim more memory
    // than a block ever needs.
    if (length > kKrtpMaxReadLength) {
        CStringW text;
        text.Format(u"length %u above the largest block, %u bytes", length, kKrtpMaxReadLength);
        KrtpSetStatusError(txn, 400, 6, text);
        return true;
    }
    DWORD got = 0;
    if (bCrc) {
        CStringA crc;
        const bool ok =
            bPosn ? fs.ReadBufCrcPosn(h, static_cast<LONGLONG>(position), crc, length, got, eErr, sErr)
                  : fs.ReadBufCrc(h, crc, length, got, eErr, sErr);
        if (!ok)
            return Failed(txn, eErr, sErr);
        CStringA lines;
        lines.Format("crc: %s\r\nread: %d\r\n", crc, static_cast<int>(got));
        KrtpSetStatusHeaders(txn, 200, u"SendingCrc", lines);
        return true;
    }
    char* buffer = txn.m_sRespBody.GetBuffer(static_cast<int>(length) + 1);
    const bool ok = bPosn
                        ? fs.ReadBufPosn(h, static_cast<LONGLONG>(position), buffer, length, got, eErr, sErr)
                        : fs.ReadBuf(h, buffer, length, got, eErr, sErr);
    txn.m_sRespBody.ReleaseBuffer(ok && got <= length ? static_cast<int>(got) : 0);
    if (!ok)
        return Failed(txn, eErr, sErr);
    txn.m_sExtraHeaders.Format("read: %d\r\n", static_cast<int>(got));
    KrtpSetStatus(txn, 200, "SendingBuf");
    return true;
}

bool Write(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
           KrSessionFsState& state, DWORD& eErr, CStringW& sErr) {
    const CStringA& verb = txn.m_sMethod;
    KrFileSys& fs = *state.m_pFS.Get();
    if (!KrtpCheckDescriptorWrite(account, state, sPath, eErr, sErr))
        return Failed(txn, eErr, sErr);
    uint64_t h = 0, position = 0;
    const bool bPosn = verb != "WriteBuf";
    if (!KrtpReadDescriptor(txn, h) || (bPosn && !KrtpReadNumber(txn, "position", position)))
        return true;
    const void* data = txn.m_sBody.GetString();
    const DWORD count = static_cast<DWORD>(txn.m_sBody.GetLength());
    if (verb == "WriteBuf")
        return fs.WriteBuf(h, data, count, eErr, sErr) ? Ok(txn) : Failed(txn, eErr, sErr);
    if (verb == "WriteBufPosn")
        return fs.WriteBufPosn(h, static_cast<LONGLONG>(position), data, count, eErr, sErr)
                   ? Ok(txn)
                   : Failed(txn, eErr, sErr);
    uint32_t infoMode = 0;
    if (!KrtpReadInfoMode(txn, infoMode))
        return true;
    NerFileInfo info;
    if (!fs.WriteBufPosnEx(h, static_cast<LONGLONG>(position), data, count, infoMode, info, eErr, sErr))
        return Failed(txn, eErr, sErr);
    if ((infoMode & 1) != 0 && !KrtpAppendInfo(txn, info, eErr, sErr))
        return Failed(txn, eErr, sErr);
    KrtpSetStatus(txn, 200, "Written");
    return true;
}

// The source's times a writer may send with the close (the server says at SetRootDir that it
// takes them): set through the handle before the file goes, as SetFileModTimeByHandle sets them,
// so a small upload is one request fewer. "mod-time" is a 32-bit count above 0 and "cre-time",
// when sent, one too: anything else is refused. False with the refusal set. A failure to set
// them is no failure of the close: the client hears of it in "times-refused", as it heard the
// separate request's refusal, a note beside an upload that stands.
bool TimesBeforeClose(NerServerTxn& txn, KrFileSys& fs, uint64_t h, const CStringW& sPath,
                      const NerFileServerAccount& account, KrSessionFsState& state, CStringA& sNote) {
    const bool bMod = !txn.GetHeader("mod-time").IsEmpty();
    const bool bCre = !txn.GetHeader("cre-time").IsEmpty();
    if (!bMod && !bCre)
        return true;
    uint32_t mod = 0, cre = 0;
    if (!KrtpReadNumber32(txn, "mod-time", mod) || (bCre && !KrtpReadNumber32(txn, "cre-time", cre)))
        return false;
    if (mod == 0 || (bCre && cre == 0)) {
        KrtpSetStatusError(txn, 400, 6, u"bad time with the close: 0");
        return false;
    }
    DWORD e = 0;
    CStringW s;
    if (!KrtpCheckDescriptorWrite(account, state, sPath, e, s)) {
        KrtpFailed(txn, e, s);
        return false;
    }
    if (!fs.SetFileModTimeByHandle(h, mod, cre, e, s)) {
        CStringA text = KrtpNarrowText(s);
        text.Replace("\r", " ");
        text.Replace("\n", " ");
        sNote = "times-refused: " + text + "\r\n";
    }
    return true;
}

// Close, position and length.
bool Other(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
           KrSessionFsState& state, DWORD& eErr, CStringW& sErr) {
    const CStringA& verb = txn.m_sMethod;
    KrFileSys& fs = *state.m_pFS.Get();
    uint32_t infoMode = 0;
    if (verb == "CloseFileEx" && !KrtpReadInfoMode(txn, infoMode))
        return true;
    const bool bWrite = verb == "SetFileLength" || verb == "SetFileLengthEx";
    if (!(bWrite ? KrtpCheckDescriptorWrite(account, state, sPath, eErr, sErr)
                 : KrCheckSessionFsConnected(state, eErr, sErr)))
        return Failed(txn, eErr, sErr);
    uint64_t h = 0;
    if (!KrtpReadDescriptor(txn, h))
        return true;
    NerFileInfo info;
    if (verb == "CloseFile" || verb == "CloseFileEx") {
        CStringA note;
        if (!TimesBeforeClose(txn, fs, h, sPath, account, state, note)) {
            // The handle goes all the same: a refused close must not hold the file open.
            DWORD e = 0;
            CStringW s;
            fs.CloseFile(h, e, s);
            return true;
        }
        if (verb == "CloseFile" ? !fs.CloseFile(h, eErr, sErr) : !fs.CloseFileEx(h, sPath, infoMode, info, eErr, sErr))
            return Failed(txn, eErr, sErr);
        if ((infoMode & 1) != 0 && !KrtpAppendInfo(txn, info, eErr, sErr))
            return Failed(txn, eErr, sErr);
        KrtpSetStatusHeaders(txn, 200, u"OK", note);
        return true;
    }
    if (verb == "GetFilePosn") {
        LONGLONG position = 0;
        if (!fs.GetFilePosn(h, position, eErr, sErr))
            return Failed(txn, eErr, sErr);
        CStringA line;
        line.Format("position: %lld\r\n", static_cast<long long>(position));
        KrtpSetStatusHeaders(txn, 200, u"OK", line);
        return true;
    }
    uint64_t value = 0;
    if (!KrtpReadNumber(txn, verb == "SetFilePosn" ? "position" : "length", value))
        return true;
    if (verb == "SetFilePosn")
        return fs.SetFilePosn(h, static_cast<LONGLONG>(value), eErr, sErr) ? Ok(txn)
                                                                           : Failed(txn, eErr, sErr);
    if (verb == "SetFileLength")
        return fs.SetFileLength(h, static_cast<LONGLONG>(value), eErr, sErr) ? Ok(txn)
                                                                             : Failed(txn, eErr, sErr);
    if (!KrtpReadInfoMode(txn, infoMode))
        return true;
    if (!fs.SetFileLengthEx(h, static_cast<LONGLONG>(value), infoMode, info, eErr, sErr))
        return Failed(txn, eErr, sErr);
    if ((infoMode & 1) != 0 && !KrtpAppendInfo(txn, info, eErr, sErr))
        return Failed(txn, eErr, sErr);
    return Ok(txn);
}

} // namespace

// The write check of a verb on an open file. Such requests name no path (the client sends it
// empty): the open already judged the file's path with the full guard, and judging the empty
// path would judge the session's root instead, which refuses every write of an administrator
// whose root is the computer's. Without a path only the connection and the read-only right
// are checked.
bool KrtpCheckDescriptorWrite(const NerFileServerAccount& account, KrSessionFsState& state,
                              const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    if (!sPath.IsEmpty())
        return KrCheckSessionWriteAllowed(account, state, sPath, eErr, sErr);
    if (!KrCheckSessionFsConnected(state, eErr, sErr))
        return false;
    if (!account.m_bReadOnly)
        return true;
    eErr = kNerErrKindBadData;
    sErr = u"Read-only mode: copying files is not allowed";
    return false;
}

bool KrtpHandleVerbs(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
                     KrSessionFsState& state, DWORD& eErr, CStringW& sErr) {
    const CStringA& verb = txn.m_sMethod;
    if (verb == "OpenDownload" || verb == "OpenLockedFile" || verb == "OpenFile" || verb == "OpenFileEx")
        return Open(txn, sPath, account, state, eErr, sErr);
    if (verb == "CloseFile" || verb == "CloseFileEx" || verb == "GetFilePosn" || verb == "SetFilePosn" ||
        verb == "SetFileLength" || verb == "SetFileLengthEx")
        return Other(txn, sPath, account, state, eErr, sErr);
    if (verb == "ReadBufPosn" || verb == "ReadBuf" || verb == "ReadBufCrc" || verb == "ReadBufCrcPosn")
        return Read(txn, state, eErr, sErr);
    if (verb == "WriteBuf" || verb == "WriteBufPosn" || verb == "WriteBufPosnEx")
        return Write(txn, sPath, account, state, eErr, sErr);
    if (verb == "SimplePing")
        return Ok(txn);
    return false;
}

} // namespace NER
