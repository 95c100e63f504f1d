#include "krfilesys/core/KrBlockTransfer.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <new>

#include "krfilesys/core/KrCopyInternal.h"
#include "krfilesys/core/KrTransfer.h"
#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-httptxn.h"

namespace NER {

using krcopy::kMaxAttempts;
using krcopy::Prefix;
using krcopy::SkipClose;

namespace {

constexpr const char* kVerbDownload = "DownloadFileBlock";
constexpr const char* kVerbCompare = "UploadFileBlock-CompareCRC";
constexpr const char* kVerbSend = "UploadFileBlock-SendBlocks";
constexpr const char16_t* kBadPrefix = u"bad format of returned chunk prefix";

// --- reading an answer ------------------------------------------------------------------------------

struct AnswerLine {
    char marker = 0;
    LONGLONG offset = 0;
    DWORD length = 0;
    CStringA checksum;
    const char* raw = nullptr; // the bytes after a data line of a download answer
};

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads the lines of one answer. A line runs to the next "\n" or the end of the text; an empty
// line or the end of the text ends the answer.
class AnswerReader {
public:
    explicit AnswerReader(const CStringA& sAnswer)
        : m_p(sAnswer.GetString()), m_end(sAnswer.GetString() + sAnswer.GetLength()) {}

    // False at the end of the answer. bFields tells whether the line held the three fields.
    bool Next(AnswerLine& line, bool& bFields) {
        const char* eol = m_p;
        while (eol < m_end && *eol != '\n')
            ++eol;
        if (eol == m_p)
            return false;
        bFields = Parse(m_p, eol, line);
        m_p = eol < m_end ? eol + 1 : eol;
        return true;
    }
    // The n bytes after the current line: false when fewer are left in the answer.
    bool TakeRaw(DWORD n, const char*& bytes) {
        if (static_cast<size_t>(m_end - m_p) < n)
            return false;
        bytes = m_p;
        m_p += n;
        return true;
    }

private:
    static void SkipBlanks(const char*& p, const char* end) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r'))
            ++p;
    }
    // A hexadecimal number of at most maxDigits digits.
    static bool Hex(const char*& p, const char* end, int maxDigits, ULONGLONG& value) {
        SkipBlanks(p, end);
        value = 0;
        int digits = 0;
        for (int d; p < end && (d = HexValue(*p)) >= 0; ++p) {
            if (++digits > maxDigits)
                return false;
            value = value * 16 + static_cast<ULONGLONG>(d);
        }
        return digits > 0;
    }
    static bool Parse(const char* p, const char* end, AnswerLine& line) {
        line = AnswerLine();
        line.marker = *p++;
        ULONGLONG offset = 0, length = 0;
        if (!Hex(p, end, 15, offset) || !Hex(p, end, 8, length))
            return false;
        SkipBlanks(p, end);
        const char* word = p;
        while (p < end && p - word < 64 && *p != ' ' && *p != '\t' && *p != '\r')
            ++p;
        if (p == word)
            return false;
        line.offset = static_cast<LONGLONG>(offset);
        line.length = static_cast<DWORD>(length);
        line.checksum = CStringA(word, static_cast<int>(p - word));
        return true;
    }

    const char* m_p;
    const char* m_end;
};

// The checks of one piece of an answer against the block asked about.
bool PieceInBlock(const AnswerLine& line, const KrBlockRequest& block, LONGLONG nOutPosn) {
    const LONGLONG blockEnd = block.m_nPosn + block.m_nLength;
    return line.length <= kKrBlockPieceSize && line.offset >= block.m_nPosn &&
           line.offset + line.length <= blockEnd && nOutPosn + line.length <= blockEnd;
}

// Reads every line of a download answer and checks it before anything is written.
bool CheckDownloadAnswer(const CStringA& sAnswer, const KrBlockRequest& block, LONGLONG nOutPosn,
                         std::deque<AnswerLine>& lines, DWORD& eErr, CStringW& sErr) {
    AnswerReader reader(sAnswer);
    AnswerLine line;
    bool bFields = false;
    while (reader.Next(line, bFields)) {
        if (!bFields)
            return krcopy::Fail(9, u"bad checksum received", eErr, sErr);
        if (line.length == 0) {
            lines.push_back(line);
            return true;
        }
        if ((line.marker != '=' && line.marker != '!') || static_cast<int>(lines.size()) >= block.m_nPieces ||
            !PieceInBlock(line, block, nOutPosn))
            return krcopy::Fail(9, kBadPrefix, eErr, sErr);
        if (line.marker == '!' && !reader.TakeRaw(line.length, line.raw))
            return krcopy::Fail(9, kBadPrefix, eErr, sErr);
        nOutPosn += line.length;
        lines.push_back(line);
    }
    return true;
}

bool CheckCompareAnswer(const CStringA& sAnswer, const KrBlockRequest& block, LONGLONG nOutPosn,
                        std::deque<AnswerLine>& lines, DWORD& eErr, CStringW& sErr) {
    AnswerReader reader(sAnswer);
    AnswerLine line;
    bool bFields = false;
    while (reader.Next(line, bFields)) {
        if (!bFields)
            return krcopy::Fail(6, u"bad checksum received", eErr, sErr);
        if (line.length == 0) {
            lines.push_back(line);
            return true;
        }
        if (line.marker != '=' && line.marker != '!')
            return krcopy::Fail(9, kBadPrefix, eErr, sErr);
        if (line.marker == '!' && line.length > kKrBlockPieceSize)
            return krcopy::Fail(6, u"block too long", eErr, sErr);
        if (static_cast<int>(lines.size()) >= block.m_nPieces || !PieceInBlock(line, block, nOutPosn))
            return krcopy::Fail(9, kBadPrefix, eErr, sErr);
        nOutPosn += line.length;
        lines.push_back(line);
    }
    return true;
}

// --- the pieces of both directions ------------------------------------------------------------------

// The block at a position of a file of the length: its range and its piece count.
KrBlockRequest BlockAt(LONGLONG nPosn, LONGLONG nTotal) {
    KrBlockRequest block;
    block.m_nPosn = nPosn;
    block.m_nLength = std::min(kKrBlockSize, nTotal - nPosn);
    block.m_nPieces = static_cast<int>((block.m_nLength + kKrBlockPieceSize - 1) / kKrBlockPieceSize);
    return block;
}

LONGLONG BlocksFor(LONGLONG nLength) {
    return nLength <= 0 ? 0 : (nLength + kKrBlockSize - 1) / kKrBlockSize;
}

// The destination handles: one file read and written in the one-file case, else the basis
// read and the destination written anew.
bool OpenDestination(KrFileSys* pDst, const CStringW& sDstPath, const CStringW& sBasisPath, bool bOneFile,
                     KrOpenFileHolder& in, KrOpenFileHolder& out, bool bNear, DWORD& eErr, CStringW& sErr) {
    if (bOneFile) {
        if (!pDst->OpenFile(0, sDstPath, kKrOpenReadWrite | kKrOpenAlways, eErr, sErr))
            return bNear ? Prefix(u"cannot open destination: ", sErr) : false;
        in.Attach(pDst, 0);
        return true;
    }
    if (!pDst->OpenFile(0, sBasisPath, kKrOpenRead | kKrOpenExisting, eErr, sErr))
        return bNear ? Prefix(u"cannot open local destination-in: ", sErr) : false;
    in.Attach(pDst, 0);
    if (!pDst->OpenFile(1, sDstPath, kKrOpenWrite | kKrOpenCreateAlways, eErr, sErr))
        return bNear ? Prefix(u"cannot open local destination-out: ", sErr) : false;
    out.Attach(pDst, 1);
    return true;
}

// The closes of the successful road; a failure there is the routine's. An output written anew
// is a temporary its caller renames into place: it takes the source's times (the source's
// record as its open saw it) first.
bool CloseDestination(KrFileSys* pDst, KrOpenFileHolder& in, KrOpenFileHolder& out, const NerFileInfo& opened,
                      DWORD& eErr, CStringW& sErr) {
    if (SkipClose(pDst, eErr, sErr))
        return false;
    if (!out.IsEmpty())
        krcopy::GiveSourceTimeByHandle(opened, pDst, 1);
    if (!in.CloseReport(eErr, sErr))
        return false;
    return out.IsEmpty() || out.CloseReport(eErr, sErr);
}

int Percent(LONGLONG nEqual, LONGLONG nCompared) {
    return static_cast<int>(nEqual * 100 / nCompared);
}

} // namespace

bool KrMakeBlockCheckLines(LONGLONG nPosn, LONGLONG nLength, KrFileSys* pFS, CStringA& sLines, DWORD& eErr,
                           CStringW& sErr) {
    for (LONGLONG done = 0; done < nLength;) {
        if (!KrProgressContinue(pFS->GetProgress(), nPosn + done, 1, eErr, sErr))
            return false;
        CStringA crc;
        DWORD got = 0;
        const DWORD ask = static_cast<DWORD>(std::min<LONGLONG>(kKrBlockPieceSize, nLength - done));
        if (!pFS->ReadBufCrcPosn(0, nPosn + done, crc, ask, got, eErr, sErr))
            return false;
        if (got == 0)
            return true;
        sLines.AppendFormat("%llX %X %s\n", nPosn + done, got, crc);
        done += got;
    }
    return true;
}

bool KrApplyDownloadBlockReply(KrFileSys* pDst, const CStringA& sAnswer, const KrBlockRequest& block,
                               bool bOneFile, LONGLONG& nCompared, LONGLONG& nEqual, LONGLONG& nOutPosn,
                               bool& bEnd, DWORD& eErr, CStringW& sErr) {
    bEnd = false;
    std::deque<AnswerLine> lines;
    if (!CheckDownloadAnswer(sAnswer, block, nOutPosn, lines, eErr, sErr))
        return false;
    std::unique_ptr<BYTE[]> buffer;
    const DWORD out = bOneFile ? 0 : 1;
    for (const AnswerLine& line : lines) {
        if (line.length == 0) {
            bEnd = true;
            return true;
        }
        ++nCompared;
        if (line.marker == '=') {
            if (!bOneFile) {
                if (!buffer && !(buffer.reset(new (std::nothrow) BYTE[kKrBlockPieceSize]), buffer))
                    return krcopy::Fail(11, u"cannot allocate the block buffer", eErr, sErr);
                DWORD got = 0;
                if (!pDst->ReadBufPosn(0, nOutPosn, buffer.get(), line.length, got, eErr, sErr))
                    return false;
                if (got == 0)
                    return krcopy::Fail(9, u"cannot read block from old destination file", eErr, sErr);
                if (!pDst->WriteBufPosn(1, nOutPosn, buffer.get(), got, eErr, sErr))
                    return false;
            }
            ++nEqual;
        } else if (!pDst->WriteBufPosn(out, line.offset, line.raw, line.length, eErr, sErr)) {
            return false;
        }
        nOutPosn += line.length;
    }
    return true;
}

bool KrMakeSendBlocksBody(const CStringA& sAnswer, const KrBlockRequest& block, CStringA& sBody,
                          KrFileSys* pSrc, LONGLONG& nCompared, LONGLONG& nEqual, LONGLONG& nOutPosn,
                          bool& bEnd, DWORD& eErr, CStringW& sErr) {
    bEnd = false;
    std::deque<AnswerLine> lines;
    if (!CheckCompareAnswer(sAnswer, block, nOutPosn, lines, eErr, sErr))
        return false;
    std::unique_ptr<BYTE[]> buffer;
    for (const AnswerLine& line : lines) {
        if (line.length == 0) {
            bEnd = true;
            return true;
        }
        ++nCompared;
        if (line.marker == '=') {
            sBody.AppendFormat("=%llX %X %s\n", line.offset, line.length, line.checksum);
            ++nEqual;
        } else {
            if (!buffer && !(buffer.reset(new (std::nothrow) BYTE[kKrBlockPieceSize]), buffer))
                return krcopy::Fail(11, u"cannot allocate the block buffer", eErr, sErr);
            DWORD got = 0;
            if (!pSrc->ReadBufPosn(0, line.offset, buffer.get(), line.length, got, eErr, sErr))
                return false;
            if (got == 0) {
                bEnd = true;
                return true;
            }
            sBody.AppendFormat("!%llX %X %s\n", line.offset, got,
                               NerMd5Hex(buffer.get(), static_cast<int>(got)));
            sBody.Append(reinterpret_cast<const char*>(buffer.get()), static_cast<int>(got));
        }
        nOutPosn += line.length;
    }
    return true;
}

// --- download: the remote source to the near destination --------------------------------------------

bool KrDownloadFileBlock(KrFileSys* pSrc, const CStringW& sSrcPath, KrFileSys* pDst, const CStringW& sDstPath,
                         const CStringW& sBasisPath, LONGLONG nBasisLength, LONGLONG& nLength, DWORD& eErr,
                         CStringW& sErr) {
    LONGLONG nSrcLength = nLength;
    nBasisLength = std::min(nBasisLength, nSrcLength);
    nLength = 0;
    pSrc->m_bReadSnapshot = false;
    pSrc->BeginOperation();
    const bool bOneFile = sDstPath == sBasisPath;
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[kKrBlockSize]);
    if (!buffer)
        return krcopy::Fail(11, u"KrDownloadFileBlock: cannot allocate the buffer", eErr, sErr);

    for (int attempt = 1;; ++attempt) {
        if (attempt > kMaxAttempts) {
            sErr += u"; KrDownloadFileBlock: too many retries";
            return false;
        }
        pSrc->m_TransferInfo.Clear();
        KrDownloadHolder download;
        if (!pSrc->OpenDownloadEx(sSrcPath, static_cast<ULONGLONG>(std::max<LONGLONG>(nSrcLength, 0)),
                                  download, eErr, sErr)) {
            if (KrIsRetryCode(eErr) || KrUseSnapshotForNextTry(pSrc, eErr))
                continue;
            return false;
        }
        if (pSrc->m_TransferInfo.m_nSize >= 0 && pSrc->m_TransferInfo.m_nSize != nSrcLength) {
            nSrcLength = pSrc->m_TransferInfo.m_nSize;
            nBasisLength = std::min(nBasisLength, nSrcLength);
        }
        // The source as its open saw it: its times go to the output before the output is closed.
        const NerFileInfo opened = pSrc->m_TransferInfo;
        KrOpenFileHolder in, out;
        if (!OpenDestination(pDst, sDstPath, sBasisPath, bOneFile, in, out, true, eErr, sErr))
            return false;
        krcopy::CountBytesScope flag(pDst);
        krcopy::CountBytes(pDst, true);
        const int depth = pSrc->GetFSpropInt(kKrPropBlockDepth);
        const LONGLONG blocks = BlocksFor(nBasisLength);
        LONGLONG nCompared = 0, nEqual = 0, nTailReads = 0, nOutPosn = 0;
        bool bEnd = false, bSnapshotRetry = false;

        // A failure to describe the basis: one more attempt through a snapshot, or the end.
        auto lineFailure = [&]() {
            if (KrUseSnapshotForNextTry(pSrc, eErr))
                bSnapshotRetry = true;
            return false;
        };
        NerHttpTxn txn;
        std::deque<KrBlockRequest> pending;
        LONGLONG sent = 0, taken = 0;
        auto send = [&](bool bWait) {
            const KrBlockRequest block = BlockAt(sent * kKrBlockSize, nBasisLength);
            txn.Reset();
            if (!KrMakeBlockCheckLines(block.m_nPosn, block.m_nLength, pDst, txn.m_sReqBodyA, eErr, sErr))
                return lineFailure();
            ++sent;
            pending.push_back(block);
            return bWait ? pSrc->SendRecvKrtpReqResp(txn, kVerbDownload, CStringW(), eErr, sErr)
                         : pSrc->SendRecvKrtpReq(txn, kVerbDownload, CStringW(), eErr, sErr);
        };
        auto apply = [&]() {
            const KrBlockRequest block = pending.front();
            pending.pop_front();
            ++taken;
            return KrApplyDownloadBlockReply(pDst, txn.m_sRespBodyA, block, bOneFile, nCompared, nEqual,
                                             nOutPosn, bEnd, eErr, sErr);
        };

        // The common part, block by block.
        if (depth <= 0) {
            while (sent < blocks && !bEnd) {
                if (!send(true)) {
                    if (bSnapshotRetry)
                        break;
                    return false;
                }
                if (!apply())
                    return false;
            }
        } else {
            if (nBasisLength >= kKrConveyorNoteSize && pSrc->GetProgress()) {
                CStringW note;
                note.Format(u"Download by Blocks uses Conveyor at depth %d", depth);
                pSrc->GetProgress()->Message(3, note);
            }
            bool ok = true;
            while (ok && sent < depth && sent < blocks)
                ok = send(false);
            while (ok && taken < blocks && !bEnd) {
                txn.Reset();
                ok = pSrc->SendRecvKrtpResp(txn, eErr, sErr) && apply();
                if (ok && !bEnd && sent < blocks)
                    ok = send(false);
            }
            if (!ok && !bSnapshotRetry)
                return false;
            // The source ended early, or the attempt starts again: the replies still on the way
            // are taken and dropped, so the connection stays in step.
            while (taken < sent) {
                txn.Reset();
                if (!pSrc->SendRecvKrtpResp(txn, eErr, sErr))
                    return false;
                pending.pop_front();
                ++taken;
            }
        }
        if (bSnapshotRetry)
            continue;

        // The tail: the part of the source beyond the basis, whole. A source that ended in the
        // common part ends the destination there too.
        if (!bEnd) {
            nOutPosn = nBasisLength;
            const LONGLONG tailBlocks = BlocksFor(nSrcLength - nOutPosn);
            LONGLONG tailSent = 0, tailTaken = 0;
            // A read request that cannot be sent: one more attempt through a snapshot, or the end.
            auto request = [&]() {
                if (pSrc->ReadBufReq(0, kKrBlockSize, eErr, sErr)) {
                    ++tailSent;
                    return true;
                }
                bSnapshotRetry = KrUseSnapshotForNextTry(pSrc, eErr);
                return false;
            };
            bool ok = true;
            if (depth > 0 && tailBlocks > 0) {
                ok = pSrc->SetFilePosn(0, nOutPosn, eErr, sErr);
                while (ok && tailSent < depth && tailSent < tailBlocks)
                    ok = request();
            }
            while (ok && nOutPosn < nSrcLength) {
                DWORD got = 0;
                if (depth <= 0) {
                    ok = pSrc->ReadBufPosn(0, nOutPosn, buffer.get(), kKrBlockSize, got, eErr, sErr);
                } else {
                    if (tailTaken < tailSent) {
                        ok = pSrc->ReadBufResp(buffer.get(), kKrBlockSize, got, eErr, sErr);
                        ++tailTaken;
                    }
                    if (ok && tailSent >= depth && tailSent < tailBlocks)
                        ok = request();
                }
                if (!ok || got == 0)
                    break;
                ok = pDst->WriteBufPosn(bOneFile ? 0 : 1, nOutPosn, buffer.get(), got, eErr, sErr) &&
                     KrProgressContinue(pDst->GetProgress(), nOutPosn, 1, eErr, sErr);
                nOutPosn += got;
                ++nTailReads;
            }
            // Replies still on the way are taken and dropped, so the connection stays in step.
            for (; tailTaken < tailSent; ++tailTaken) {
                DWORD got = 0, e = 0;
                CStringW s;
                if (!pSrc->ReadBufResp(buffer.get(), kKrBlockSize, got, ok ? eErr : e, ok ? sErr : s))
                    ok = false;
            }
            if (bSnapshotRetry)
                continue;
            if (!ok)
                return false;
        }

        // Closing.
        if (!pDst->SetFileLength(bOneFile ? 0 : 1, nOutPosn, eErr, sErr))
            return false;
        if (!CloseDestination(pDst, in, out, opened, eErr, sErr))
            return false;
        if (SkipClose(pSrc, eErr, sErr) || !pSrc->CloseDownloadEx(download, true, eErr, sErr))
            return false;
        nLength = nOutPosn;
        if (pSrc->GetProgress() && nCompared > 0) {
            CStringW note;
            note.Format(u"%lld out of %lld common blocks (%02d%%) are the same. New blocks: %lld", nEqual,
                        nCompared, Percent(nEqual, nCompared), nTailReads);
            pSrc->GetProgress()->Message(3, note);
        }
        return true;
    }
}

// --- upload: the near source to the remote destination ---------------------------------------------

bool KrUploadFileBlock(KrFileSys* pSrc, const CStringW& sSrcPath, KrFileSys* pDst, const CStringW& sDstPath,
                       const CStringW& sBasisPath, LONGLONG& nLength, DWORD& eErr, CStringW& sErr) {
    const LONGLONG nAnnounce = nLength;
    pSrc->m_bReadSnapshot = false;
    pSrc->BeginOperation();
    const bool bOneFile = sDstPath == sBasisPath;
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[kKrBlockPieceSize]);
    if (!buffer)
        return krcopy::Fail(11, u"KrUploadFileBlock: cannot allocate the buffer", eErr, sErr);

    for (int attempt = 1;; ++attempt) {
        if (attempt > kMaxAttempts) {
            sErr += u"; KrUploadFileBlock: too many retries";
            return false;
        }
        nLength = 0;
        pSrc->m_TransferInfo.Clear();
        KrDownloadHolder download;
        if (!pSrc->OpenDownloadEx(sSrcPath, static_cast<ULONGLONG>(std::max<LONGLONG>(nAnnounce, 0)),
                                  download, eErr, sErr)) {
            if (KrIsRetryCode(eErr) || KrUseSnapshotForNextTry(pSrc, eErr))
                continue;
            return false;
        }
        LONGLONG nSrcLength = pSrc->m_TransferInfo.m_nSize;
        if (nSrcLength < 0) {
            NerFileInfo info;
            if (!pSrc->GetInfo(sSrcPath, info, eErr, sErr))
                return false;
            nSrcLength = info.m_nSize;
        }
        LONGLONG nBasisLength = -1;
        {
            NerFileInfo info;
            DWORD e = 0;
            CStringW s;
            if (pDst->GetInfo(sBasisPath, info, e, s))
                nBasisLength = info.m_nSize;
            else if (NerIsFatalCopyError(e))
                return krcopy::Fail(e, s.GetString(), eErr, sErr);
        }
        const LONGLONG nCommon = std::max<LONGLONG>(0, std::min(nSrcLength, nBasisLength));
        const NerFileInfo opened = pSrc->m_TransferInfo;
        KrOpenFileHolder in, out;
        if (!OpenDestination(pDst, sDstPath, sBasisPath, bOneFile, in, out, false, eErr, sErr))
            return false;
        krcopy::CountBytesScope flag(pDst);
        krcopy::CountBytes(pDst, true);
        const int depth = pDst->GetFSpropInt(kKrPropBlockDepth);
        const LONGLONG blocks = BlocksFor(nCommon);
        LONGLONG nCompared = 0, nEqual = 0, nOutPosn = 0;
        bool bEnd = false, bSnapshotRetry = false;

        NerHttpTxn txn;
        std::deque<KrBlockRequest> pending;
        LONGLONG cmpSent = 0, sbSent = 0, reqSent = 0, repTaken = 0;
        auto sendCompare = [&](bool bWait) {
            const KrBlockRequest block = BlockAt(cmpSent * kKrBlockSize, nCommon);
            txn.Reset();
            if (!KrMakeBlockCheckLines(block.m_nPosn, block.m_nLength, pSrc, txn.m_sReqBodyA, eErr, sErr)) {
                if (KrUseSnapshotForNextTry(pSrc, eErr))
                    bSnapshotRetry = true;
                return false;
            }
            ++cmpSent;
            ++reqSent;
            pending.push_back(block);
            return bWait ? pDst->SendRecvKrtpReqResp(txn, kVerbCompare, CStringW(), eErr, sErr)
                         : pDst->SendRecvKrtpReq(txn, kVerbCompare, CStringW(), eErr, sErr);
        };
        // The answer to a compare request becomes the send-blocks request.
        auto sendBlocks = [&](bool bWait) {
            const KrBlockRequest block = pending.front();
            pending.pop_front();
            CStringA body;
            if (!KrMakeSendBlocksBody(txn.m_sRespBodyA, block, body, pSrc, nCompared, nEqual, nOutPosn, bEnd,
                                      eErr, sErr))
                return false;
            if (bEnd)
                return true;
            txn.Reset();
            txn.m_sReqBodyA = body;
            NerAppendHeaderLine(txn.m_sReqHeadersA, "same-old-new", bOneFile ? "1" : "0");
            ++sbSent;
            ++reqSent;
            return bWait ? pDst->SendRecvKrtpReqResp(txn, kVerbSend, CStringW(), eErr, sErr)
                         : pDst->SendRecvKrtpReq(txn, kVerbSend, CStringW(), eErr, sErr);
        };

        bool ok = true;
        if (depth <= 0) {
            while (ok && cmpSent < blocks && !bEnd)
                ok = sendCompare(true) && sendBlocks(true);
        } else {
            if (nCommon >= kKrConveyorNoteSize && pSrc->GetProgress()) {
                CStringW note;
                note.Format(u"Upload by Blocks uses Conveyor at depth %d", depth);
                pSrc->GetProgress()->Message(3, note);
            }
            while (ok && !bEnd) {
                if ((cmpSent >= blocks || sbSent >= blocks) && repTaken >= reqSent)
                    break;
                if (cmpSent < blocks && cmpSent - sbSent < depth) {
                    ok = sendCompare(false);
                    continue;
                }
                txn.Reset();
                ok = pDst->SendRecvKrtpResp(txn, eErr, sErr);
                if (!ok)
                    break;
                ++repTaken;
                if (txn.m_sRealVerbA == kVerbCompare) {
                    ok = sendBlocks(false);
                } else if (txn.m_sRealVerbA != kVerbSend) {
                    NerAssertReport("KrBlockTransfer.cpp", __LINE__, 0,
                                    u"txn.m_sRealVerbA == \"UploadFileBlock-SendBlocks\"", 0);
                }
            }
            // The source ended early, or the attempt starts again: the replies still on the way
            // are taken and dropped, so the connection stays in step.
            while ((ok || bSnapshotRetry) && repTaken < reqSent) {
                txn.Reset();
                DWORD e = 0;
                CStringW s;
                if (!pDst->SendRecvKrtpResp(txn, ok ? eErr : e, ok ? sErr : s)) {
                    ok = false;
                    bSnapshotRetry = false;
                }
                ++repTaken;
            }
        }
        if (!ok) {
            if (bSnapshotRetry)
                continue;
            return false;
        }

        // The tail: pieces of the source beyond the common part. A source that ended in the
        // common part ends the destination there too.
        if (!bEnd) {
            if (depth <= 0)
                nOutPosn = nCommon;
            LONGLONG outstanding = 0;
            bool bSourceEnded = false;
            for (;;) {
                if (!bSourceEnded) {
                    if (!KrProgressContinue(pSrc->GetProgress(), nOutPosn, 1, eErr, sErr))
                        return false;
                    DWORD got = 0;
                    if (!pSrc->ReadBufPosn(0, nOutPosn, buffer.get(), kKrBlockPieceSize, got, eErr, sErr)) {
                        if (KrUseSnapshotForNextTry(pSrc, eErr)) {
                            bSnapshotRetry = true;
                            break;
                        }
                        return false;
                    }
                    if (got == 0) {
                        bSourceEnded = true;
                    } else if (depth <= 0) {
                        if (!pDst->WriteBufPosn(bOneFile ? 0 : 1, nOutPosn, buffer.get(), got, eErr, sErr))
                            return false;
                    } else {
                        if (!pDst->WriteBufPosnReq(bOneFile ? 0 : 1, nOutPosn, buffer.get(), got, eErr, sErr))
                            return false;
                        ++outstanding;
                    }
                    nOutPosn += got;
                }
                if (depth <= 0 && bSourceEnded)
                    break;
                if (depth > 0) {
                    if ((bSourceEnded && outstanding > 0) || (!bSourceEnded && outstanding >= depth)) {
                        if (!pDst->WriteBufPosnResp(eErr, sErr))
                            return false;
                        --outstanding;
                    }
                    if (bSourceEnded && outstanding == 0)
                        break;
                }
            }
            if (bSnapshotRetry) {
                for (; outstanding > 0; --outstanding) {
                    DWORD e = 0;
                    CStringW s;
                    pDst->WriteBufPosnResp(e, s);
                }
                continue;
            }
        }

        // Closing.
        if (!pDst->SetFileLength(bOneFile ? 0 : 1, nOutPosn, eErr, sErr))
            return false;
        if (!CloseDestination(pDst, in, out, opened, eErr, sErr))
            return false;
        if (SkipClose(pSrc, eErr, sErr) || !pSrc->CloseDownloadEx(download, true, eErr, sErr))
            return false;
        nLength = nOutPosn;
        if (pSrc->GetProgress() && nCompared > 0) {
            CStringW note;
            note.Format(u"Upload: %lld out of %lld common blocks (%02d%%) are the same. New blocks: %ld",
                        nEqual, nCompared, Percent(nEqual, nCompared), BlocksFor(nSrcLength - nCommon));
            pSrc->GetProgress()->Message(3, note);
        }
        return true;
    }
}

} // namespace NER
