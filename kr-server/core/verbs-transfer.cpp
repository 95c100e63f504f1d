// The verbs that move whole files and blocks of files, the checksums of whole files, the copy
// inside the session's file system and the volume snapshot.
//
// Blocks: every length a client names is at most kKrtpMaxBlockLength, so a request never makes
// the server allocate more than one block. A send-blocks body is checked whole before its first
// block is written: a line that does not parse, a length above the limit, an unknown prefix or a
// '!' block whose data runs past the body refuses the request with nothing of it written.
//
// Whole files: "UploadFile" and "CopyFileFs" write through the file system's upload, which on
// the local file system goes to a temporary beside the target and takes the name only when
// complete, so a failed transfer leaves the old file as it was.
//
// No volume snapshots exist on Linux: "GetVolumeSnapshot" answers code 6 "not implemented".
#include "kr-server/core/verbs-frame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/KrWholeFile.h"
#include "portable/formats/ner-crypt.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr LONGLONG kMaxWholeDownload = 268435456;

struct BlockLine {
    char prefix = 0;
    unsigned long long position = 0;
    unsigned int length = 0;
    char checksum[65] = {};
};

// One line (without its LF) scanned as a checksum line, or with the prefix as a block line.
bool ScanLine(const char* from, int length, bool bPrefixed, BlockLine& line) {
    std::string text(from, static_cast<size_t>(length));
    if (bPrefixed)
        return std::sscanf(text.c_str(), "%c%llX %X %64s", &line.prefix, &line.position, &line.length,
                           line.checksum) == 4;
    return std::sscanf(text.c_str(), "%llX %X %64s", &line.position, &line.length, line.checksum) == 3;
}

enum class LineRead { Line, End, Refused };

// The next checksum line of the request body from offset start (moved past it). A text after
// the last LF is no line. The client names each length; one block is the most it gets.
LineRead NextCheckLine(NerServerTxn& txn, int& start, BlockLine& line) {
    const CStringA& body = txn.m_sBody;
    const int lf = body.FindChar('\n', start);
    if (lf < 0)
        return LineRead::End;
    const bool parsed = ScanLine(body.GetString() + start, lf - start, false, line);
    start = lf + 1;
    if (!parsed) {
        KrtpSetStatus(txn, 500, "bad checksum line");
        return LineRead::Refused;
    }
    if (line.length > kKrtpMaxBlockLength) {
        KrtpSetStatus(txn, 500, "bad buffer length");
        return LineRead::Refused;
    }
    return LineRead::Line;
}

// The progress of a block verb; false with the sink's code and text.
bool Progress(ICopyProgress* pProgress, LONGLONG position, DWORD& eErr, CStringW& sErr) {
    if (pProgress == nullptr)
        return true;
    if (pProgress->CheckSourceChanged(eErr, sErr))
        return false;
    return pProgress->OnProgress(position, 0, eErr, sErr);
}

bool Stopped(ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    return pProgress != nullptr && pProgress->CheckStop(eErr, sErr);
}

// The answer of a failure in the middle of a block verb: the lines so far stay in the body.
bool FailedKeepingBody(NerServerTxn& txn, DWORD eErr, const CStringW& sErr) {
    KrtpSetStatusError(txn, 500, eErr, sErr);
    return true;
}

bool DownloadBlocks(NerServerTxn& txn, KrFileSys& fs, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    std::vector<char> buffer(kKrtpMaxBlockLength);
    int start = 0;
    LONGLONG position = 0;
    for (;;) {
        if (Stopped(pProgress, eErr, sErr) || !Progress(pProgress, position, eErr, sErr))
            return FailedKeepingBody(txn, eErr, sErr);
        BlockLine line;
        const LineRead read = NextCheckLine(txn, start, line);
        if (read == LineRead::End) {
            KrtpSetStatus(txn, 200, "OK");
            return true;
        }
        if (read == LineRead::Refused)
            return true;
        position = static_cast<LONGLONG>(line.position);
        DWORD got = 0;
        if (!fs.ReadBufPosn(0, position, buffer.data(), line.length, got, eErr, sErr))
            return FailedKeepingBody(txn, eErr, sErr);
        if (got > line.length)
            got = line.length;
        CStringA answer;
        if (got == 0) {
            answer.Format("!%llX 0 00\n", line.position);
            txn.m_sRespBody += answer;
            continue;
        }
        const CStringA crc = NerMd5Hex(buffer.data(), static_cast<int>(got));
        if (got == line.length && crc == line.checksum) {
            answer.Format("=%llX %X %s\n", line.position, static_cast<unsigned>(got), crc.GetString());
            txn.m_sRespBody += answer;
        } else {
            answer.Format("!%llX %X %s\n", line.position, static_cast<unsigned>(got), crc.GetString());
            txn.m_sRespBody += answer;
            txn.m_sRespBody.Append(buffer.data(), static_cast<int>(got));
        }
    }
}

bool CompareBlocks(NerServerTxn& txn, KrFileSys& fs, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    int start = 0;
    for (;;) {
        BlockLine line;
        const LineRead read = NextCheckLine(txn, start, line);
        if (read == LineRead::End) {
            KrtpSetStatus(txn, 200, "SendingCrc");
            return true;
        }
        if (read == LineRead::Refused)
            return true;
        CStringA crc;
        DWORD got = 0;
        if (!fs.SetFilePosn(0, static_cast<LONGLONG>(line.position), eErr, sErr) ||
            !fs.ReadBufCrc(0, crc, line.length, got, eErr, sErr))
            return FailedKeepingBody(txn, eErr, sErr);
        CStringA answer;
        answer.Format("%c%llX %X %s\n", got == line.length && crc == line.checksum ? '=' : '!', line.position,
                      line.length, line.checksum);
        txn.m_sRespBody += answer;
        if (!Progress(pProgress, static_cast<LONGLONG>(line.position), eErr, sErr))
            return FailedKeepingBody(txn, eErr, sErr);
    }
}

// One block line of a send-blocks body at offset start: the line, where its data begins and
// where the next line begins; false with the refusal's text.
bool NextSendBlock(const CStringA& body, int start, BlockLine& line, int& dataAt, int& next,
                   CStringA& refusal) {
    const int lf = body.FindChar('\n', start);
    if (lf < 0) {
        refusal = "BlockFileUploadSendBlocks: no newline in received body";
        return false;
    }
    if (!ScanLine(body.GetString() + start, lf - start, true, line)) {
        refusal = "bad checksum received";
        return false;
    }
    if (line.length > kKrtpMaxBlockLength) {
        refusal = "BlockFileUploadSendBlocks: bad buflen";
        return false;
    }
    dataAt = lf + 1;
    if (line.prefix == '=') {
        next = dataAt;
        return true;
    }
    if (line.prefix != '!') {
        refusal = "bad format of returned chunk prefix";
        return false;
    }
    if (static_cast<long long>(body.GetLength()) - dataAt < static_cast<long long>(line.length)) {
        refusal = "BlockFileUploadSendBlocks: truncated block";
        return false;
    }
    next = dataAt + static_cast<int>(line.length);
    return true;
}

bool SendBlocks(NerServerTxn& txn, KrFileSys& fs, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    const CStringA sameOldNew = txn.GetHeader("same-old-new");
    if (!sameOldNew.IsEmpty() && sameOldNew != "0" && sameOldNew != "1") {
        KrtpSetStatus(txn, 400, "bad same-old-new");
        return true;
    }
    const bool bSame = sameOldNew == "1";
    const CStringA& body = txn.m_sBody;
    // The whole body is judged before its first block is written.
    CStringA refusal;
    for (int start = 0; start < body.GetLength();) {
        BlockLine line;
        int dataAt = 0, next = 0;
        if (!NextSendBlock(body, start, line, dataAt, next, refusal)) {
            KrtpSetStatus(txn, 500, refusal);
            return true;
        }
        start = next;
    }
    std::vector<char> buffer(kKrtpMaxBlockLength);
    for (int start = 0;;) {
        if (Stopped(pProgress, eErr, sErr))
            return FailedKeepingBody(txn, eErr, sErr);
        if (start >= body.GetLength()) {
            KrtpSetStatusHeaders(txn, 200, u"OK", CStringA());
            return true;
        }
        BlockLine line;
        int dataAt = 0, next = 0;
        NextSendBlock(body, start, line, dataAt, next, refusal);
        start = next;
        const LONGLONG position = static_cast<LONGLONG>(line.position);
        if (line.prefix == '=') {
            if (!bSame) {
                DWORD got = 0;
                if (!fs.ReadBufPosn(0, position, buffer.data(), line.length, got, eErr, sErr))
                    return FailedKeepingBody(txn, eErr, sErr);
                if (got == 0) {
                    KrtpSetStatus(txn, 500, "cannot read block from old destination file");
                    return true;
                }
                if (!fs.WriteBufPosn(1, position, buffer.data(), std::min<DWORD>(got, line.length), eErr,
                                     sErr))
                    return FailedKeepingBody(txn, eErr, sErr);
            }
        } else if (!fs.WriteBufPosn(bSame ? 0 : 1, position, body.GetString() + dataAt, line.length, eErr,
                                    sErr)) {
            return FailedKeepingBody(txn, eErr, sErr);
        }
        if (!Progress(pProgress, position, eErr, sErr))
            return FailedKeepingBody(txn, eErr, sErr);
    }
}

// The record counts as empty when it names nothing, has no size and no times.
bool LockedRecordEmpty(const NerFileInfo& info) {
    return info.m_sName.IsEmpty() && info.m_nSize == -1 && info.m_nModTime == 0 && info.m_nCreTime == 0;
}

bool ReadCheckSumHeaders(NerServerTxn& txn, int32_t& type, ULONGLONG& size) {
    type = 0;
    size = 0;
    const CStringA rawType = txn.GetHeader("type");
    DWORD e = 0;
    CStringW t;
    if (!rawType.IsEmpty() && !KrParseInt32(rawType, "type", type, e, t)) {
        KrtpSetStatusError(txn, 400, 6, t);
        return false;
    }
    const CStringA rawSize = txn.GetHeader("size");
    // The protocol client sends -1 when it does not know the size.
    if (rawSize == "-1") {
        size = static_cast<ULONGLONG>(-1);
        return true;
    }
    uint64_t value = 0;
    if (!rawSize.IsEmpty() && !KrParseUInt64(rawSize, "size", value, e, t)) {
        KrtpSetStatusError(txn, 400, 6, t);
        return false;
    }
    size = value;
    return true;
}

} // namespace

bool KrtpTransferVerbs(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
                       KrSessionFsState& state, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    const CStringA& verb = txn.m_sMethod;
    KrFileSys& fs = *state.m_pFS.Get();
    if (verb == "DownloadFile") {
        NerFileInfo info;
        if (!KrCheckSessionReadAllowed(account, state, sPath, eErr, sErr) ||
            !fs.GetInfo(sPath, info, eErr, sErr))
            return KrtpFailed(txn, eErr, sErr);
        if (info.m_nSize >= kMaxWholeDownload) {
            CStringW text;
            text.Format(
                u"File too long at %lld bytes, upgrade your Korvelan client to newer version that does "
                u"block downloads",
                static_cast<long long>(info.m_nSize));
            return KrtpFailed(txn, 6, text);
        }
        txn.m_nBodyMode = 0;
        if (!KrDownloadFileToString(&fs, sPath, txn.m_sRespBody, info.m_nSize, eErr, sErr))
            return KrtpFailed(txn, eErr, sErr);
        txn.m_sExtraHeaders.Format("locked-length: %lld\r\nlocked-modtime: %lu\r\n",
                                   static_cast<long long>(info.m_nSize),
                                   static_cast<unsigned long>(info.m_nModTime));
        KrtpSetStatus(txn, 200, "DownloadingFile");
        return true;
    }
    if (verb == "UploadFile") {
        if (!KrCheckSessionWriteAllowed(account, state, sPath, eErr, sErr) ||
            !KrUploadFileFromString(&fs, sPath, txn.m_sBody, eErr, sErr))
            return KrtpFailed(txn, eErr, sErr);
        KrtpSetStatus(txn, 201, "Uploaded");
        return true;
    }
    if (verb == "GetVolumeSnapshot") {
        if (!KrCheckSessionFsConnected(state, eErr, sErr))
            return KrtpFailed(txn, eErr, sErr);
        return KrtpFailed(txn, 6, u"not implemented");
    }
    if (verb == "CopyFileFs") {
        const CStringW dest = NerUrlUnescapeUtf8(txn.GetHeader("dest"));
        if (dest.IsEmpty()) {
            KrtpSetStatus(txn, 400, "no dest in CopyFileFs");
            return true;
        }
        // The copy reads its source as a download would: the read guard stands before it.
        if (!KrCheckSessionReadAllowed(account, state, sPath, eErr, sErr) ||
            !KrCheckSessionWriteAllowed(account, state, dest, eErr, sErr))
            return KrtpFailed(txn, eErr, sErr);
        fs.m_TransferInfo.Clear();
        fs.m_TransferInfo.m_nSize = -1;
        if (!fs.CopyFileFs(sPath, dest, eErr, sErr))
            return KrtpFailed(txn, eErr, sErr);
        CStringA lines;
        const NerFileInfo& locked = fs.m_TransferInfo;
        if (!LockedRecordEmpty(locked)) {
            lines.Format("locked-length: %lld\r\n", static_cast<long long>(locked.m_nSize));
            if (locked.m_nModTime != 0)
                lines.AppendFormat("locked-modtime: %lu\r\n", static_cast<unsigned long>(locked.m_nModTime));
        }
        KrtpSetStatusHeaders(txn, 200, u"OK", lines);
        return true;
    }
    if (verb == "DownloadFileBlock") {
        if (!KrCheckSessionFsConnected(state, eErr, sErr))
            return KrtpFailed(txn, eErr, sErr);
        return DownloadBlocks(txn, fs, pProgress, eErr, sErr);
    }
    if (verb == "UploadFileBlock-CompareCRC" || verb == "UploadFileBlock-SendBlocks") {
        if (!KrtpCheckDescriptorWrite(account, state, sPath, eErr, sErr))
            return KrtpFailed(txn, eErr, sErr);
        return verb == "UploadFileBlock-CompareCRC" ? CompareBlocks(txn, fs, pProgress, eErr, sErr)
                                                    : SendBlocks(txn, fs, pProgress, eErr, sErr);
    }
    if (verb == "GetFileCrc" || verb == "GetFileCheckSum") {
        if (!KrCheckSessionReadAllowed(account, state, sPath, eErr, sErr))
            return KrtpFailed(txn, eErr, sErr);
        int32_t type = 0;
        ULONGLONG size = static_cast<ULONGLONG>(-1);
        if (verb == "GetFileCheckSum" && !ReadCheckSumHeaders(txn, type, size))
            return true;
        CStringA checksum;
        if (!fs.GetFileCheckSum(sPath, type, checksum, size, eErr, sErr))
            return KrtpFailed(txn, eErr, sErr);
        CStringA lines;
        lines.Format("%s: %s\r\nread: %lld\r\n", verb == "GetFileCrc" ? "crc" : "cksum", checksum.GetString(),
                     static_cast<long long>(size));
        KrtpSetStatusHeaders(txn, 200, u"SendingCrc", lines);
        return true;
    }
    return false;
}

} // namespace NER
