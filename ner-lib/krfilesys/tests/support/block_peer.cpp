// The in-process stand-in of a block-transfer peer.
#include "krfilesys/tests/support/block_peer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "portable/formats/ner-crypt.h"

namespace fstest {

namespace {

// Answers block-transfer requests out of a memory store and passes the replies back through one
// first-in, first-out queue. The request halves do their work at once, store the outcome in a
// Reply and return true, so a failure shows only when the matching response half takes that reply.
// Responses must therefore be taken in the order of the requests. The block verbs parse a body of
// piece lines, read the old file through handle 0 and, for sent blocks, write to handle 0 or 1.
// Test hooks run just before an answer is made and just after it succeeded.
struct PieceLine {
    long long offset = 0;
    unsigned length = 0;
    std::string checksum;
};

// The next line of a body ("%llX %X %s"); false at the end.
bool NextLine(const std::string& body, size_t& at, char& marker, PieceLine& line, bool withMarker) {
    if (at >= body.size())
        return false;
    const size_t eol = body.find('\n', at);
    std::string text = body.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    // Moved on before the line is parsed: after a '!' line of a send-blocks body it stands on the
    // first data byte.
    at = eol == std::string::npos ? body.size() : eol + 1;
    // An empty line ends the list just as the end of the body does.
    if (text.empty())
        return false;
    marker = 0;
    // With a marker, "!1000 200 ab" splits into '!', offset 0x1000, length 0x200 and checksum
    // "ab".
    if (withMarker) {
        marker = text[0];
        text = text.substr(1);
    }
    // Holds the 70 characters the format allows at most, and the terminator.
    char crc[80] = {};
    if (std::sscanf(text.c_str(), "%llX %X %70s", &line.offset, &line.length, crc) != 3)
        return false;
    line.checksum = crc;
    return true;
}

// Returns false in every case, so a caller can set the error pair and fail in one statement.
bool Refuse(DWORD code, const char16_t* text, DWORD& eErr, CStringW& sErr) {
    eErr = code;
    sErr = text;
    return false;
}

} // namespace

CBlockPeerFs::CBlockPeerFs(int depth, MemConfig config) : MemFileSys(std::move(config)) {
    // Set after the base took the configuration, so these values replace any given under the same
    // keys.
    Config().boolProps[NER::kKrPropBlockOps] = true;
    Config().boolProps[NER::kKrPropBlockCompare] = true;
    Config().intProps[NER::kKrPropBlockDepth] = depth;
}

bool CBlockPeerFs::OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    if (!MemFileSys::OpenDownload(sPath, nLength, eErr, sErr))
        return false;
    // On the server the download is the open file number 0.
    if (!MemFileSys::OpenFile(0, sPath, NER::kKrOpenRead | NER::kKrOpenExisting, eErr, sErr)) {
        // The undo gets an error pair of its own; the caller must see why the open failed, not how
        // the cleanup went.
        DWORD e = 0;
        CStringW s;
        MemFileSys::CloseDownload(false, e, s);
        return false;
    }
    m_bDownloadHandle = true;
    return true;
}

bool CBlockPeerFs::CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    // Handle 0 is closed only if OpenDownload opened it, and before the base finishes the
    // download. An error of this close is dropped; the result is the base's.
    if (m_bDownloadHandle) {
        DWORD e = 0;
        CStringW s;
        MemFileSys::CloseFile(0, e, s);
        m_bDownloadHandle = false;
    }
    return MemFileSys::CloseDownload(bCommit, eErr, sErr);
}

void CBlockPeerFs::Disconnect() {
    // A reply left over here would be taken as the answer to the first request after a reconnect.
    // The counters are kept.
    m_replies.clear();
    m_bDownloadHandle = false;
    MemFileSys::Disconnect();
}

bool CBlockPeerFs::ReadBufCrc(DWORD64 h, CStringA& sCrcA, DWORD nCount, DWORD& nGot, DWORD& eErr,
                              CStringW& sErr) {
    std::string data(nCount, '\0');
    if (!ReadBuf(h, data.data(), nCount, nGot, eErr, sErr))
        return false;
    // The digest covers the nGot bytes really read, not the nCount asked for.
    sCrcA = NER::NerMd5Hex(data.data(), static_cast<int>(nGot));
    return true;
}

bool CBlockPeerFs::Queue(Reply reply) {
    m_replies.push_back(std::move(reply));
    // Counted after the push, so a strict request-response sequence gives 1 and three requests
    // sent ahead give 3.
    m_maxOutstanding = std::max(m_maxOutstanding, static_cast<int>(m_replies.size()));
    return true;
}

bool CBlockPeerFs::Take(Reply::Kind kind, Reply& reply, DWORD& eErr, CStringW& sErr) {
    if (m_replies.empty())
        return Refuse(9, u"no reply is waiting", eErr, sErr);
    // The reply leaves the queue before its kind is checked, so a call of the wrong kind uses it
    // up.
    reply = std::move(m_replies.front());
    m_replies.pop_front();
    if (reply.kind != kind)
        return Refuse(9, u"reply out of order", eErr, sErr);
    // The failure noted when the request was made reaches the caller here.
    if (!reply.ok) {
        eErr = reply.code;
        sErr = reply.text;
        return false;
    }
    return true;
}

bool CBlockPeerFs::ReadBufReq(DWORD64 h, DWORD nCount, DWORD&, CStringW&) {
    Reply r;
    r.kind = Reply::Read;
    r.body.resize(nCount);
    DWORD got = 0;
    // The read runs now, at the handle's position at the time of the request; ReadBufResp only
    // copies the result.
    r.ok = MemFileSys::ReadBuf(h, r.body.data(), nCount, got, r.code, r.text);
    r.body.resize(r.ok ? got : 0);
    return Queue(std::move(r));
}

bool CBlockPeerFs::ReadBufResp(void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    Reply r;
    if (!Take(Reply::Read, r, eErr, sErr))
        return false;
    // A buffer smaller than the reply gets its first nCount bytes, and the rest is dropped with
    // the reply.
    nGot = static_cast<DWORD>(std::min<size_t>(nCount, r.body.size()));
    std::memcpy(pBuffer, r.body.data(), nGot);
    return true;
}

bool CBlockPeerFs::WriteBufPosnReq(DWORD64 h, LONGLONG nPosn, const void* pData, DWORD nCount, DWORD&,
                                   CStringW&) {
    Reply r;
    r.kind = Reply::Write;
    // If the seek fails the write is skipped, and the reply carries the seek's error.
    r.ok = MemFileSys::SetFilePosn(h, nPosn, r.code, r.text) &&
           MemFileSys::WriteBuf(h, pData, nCount, r.code, r.text);
    return Queue(std::move(r));
}

bool CBlockPeerFs::WriteBufPosnResp(DWORD& eErr, CStringW& sErr) {
    Reply r;
    return Take(Reply::Write, r, eErr, sErr);
}

bool CBlockPeerFs::WriteBufReq(DWORD64 h, const void* pData, DWORD nCount, DWORD&, CStringW&) {
    Reply r;
    // The same kind as a positioned write, so either write response call accepts this reply.
    r.kind = Reply::Write;
    r.ok = MemFileSys::WriteBuf(h, pData, nCount, r.code, r.text);
    return Queue(std::move(r));
}

bool CBlockPeerFs::WriteBufResp(DWORD& eErr, CStringW& sErr) {
    Reply r;
    return Take(Reply::Write, r, eErr, sErr);
}

bool CBlockPeerFs::SendRecvKrtpReqResp(NER::NerHttpTxn& txn, const CStringA& sVerbA, const CStringW& sPath,
                                       DWORD& eErr, CStringW& sErr) {
    // The response half takes the oldest reply, so this pair gets its own answer only when no
    // earlier request is waiting.
    return SendRecvKrtpReq(txn, sVerbA, sPath, eErr, sErr) && SendRecvKrtpResp(txn, eErr, sErr);
}

bool CBlockPeerFs::SendRecvKrtpReq(NER::NerHttpTxn& txn, const CStringA& sVerbA, const CStringW&, DWORD&,
                                   CStringW&) {
    ++m_requests;
    const std::string verb(sVerbA.GetString());
    const int n = ++m_verbCounts[verb];
    // Called before the store is read, so a change made by the hook shows in this very answer.
    if (m_beforeAnswer)
        m_beforeAnswer(verb, n);
    Reply r;
    r.kind = Reply::Verb;
    r.verb = sVerbA;
    r.ok = Answer(verb, txn, r.body, r.code, r.text);
    // A refused request is not offered to the hook.
    if (r.ok && m_tamper)
        m_tamper(verb, n, r.body);
    return Queue(std::move(r));
}

bool CBlockPeerFs::SendRecvKrtpResp(NER::NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    Reply r;
    if (!Take(Reply::Verb, r, eErr, sErr))
        return false;
    // A refusal never gets here: it is reported through the error pair, and the transaction stays
    // as it was.
    txn.m_nStatus = 200;
    txn.m_sRespBodyA = CStringA(r.body.data(), static_cast<int>(r.body.size()));
    txn.m_sRealVerbA = r.verb;
    return true;
}

bool CBlockPeerFs::Answer(const std::string& verb, const NER::NerHttpTxn& txn, std::string& answer,
                          DWORD& eErr, CStringW& sErr) {
    // Built with its length, as block data in the body may hold zero bytes.
    const std::string body(txn.m_sReqBodyA.GetString(), txn.m_sReqBodyA.GetLength());
    if (verb == "DownloadFileBlock")
        return AnswerDownload(body, answer, eErr, sErr);
    if (verb == "UploadFileBlock-CompareCRC")
        return AnswerCompare(body, answer, eErr, sErr);
    if (verb == "UploadFileBlock-SendBlocks") {
        const std::string headers(txn.m_sReqHeadersA.GetString());
        // This header says that old and new file are one, which decides the handle written to.
        return AnswerSendBlocks(body, headers.find("same-old-new: 1\r\n") != std::string::npos, eErr, sErr);
    }
    return Refuse(9, u"unknown verb", eErr, sErr);
}

bool CBlockPeerFs::AnswerDownload(const std::string& body, std::string& answer, DWORD& eErr, CStringW& sErr) {
    size_t at = 0;
    char marker = 0;
    PieceLine line;
    char head[160];
    while (NextLine(body, at, marker, line, false)) {
        // Room for the whole piece; it is cut to the bytes read below.
        std::string data(line.length, '\0');
        DWORD got = 0;
        if (!ReadBufPosn(0, line.offset, data.data(), line.length, got, eErr, sErr))
            return false;
        data.resize(got);
        // Nothing left at this offset: a line such as "!800 0 00" tells the end of the file, and
        // later pieces get no answer.
        if (got == 0) {
            std::snprintf(head, sizeof head, "!%llX 0 00\n", line.offset);
            answer += head;
            break;
        }
        const std::string md5 = NER::NerMd5Hex(data.data(), static_cast<int>(got)).GetString();
        // A short piece counts as changed: if 0x100 of 0x400 bytes are read at 0x400, the answer
        // is "!400 100 <md5>" followed by those 256 bytes.
        const bool same = got == line.length && md5 == line.checksum;
        std::snprintf(head, sizeof head, "%c%llX %X %s\n", same ? '=' : '!', line.offset, got, md5.c_str());
        answer += head;
        if (!same) {
            answer += data;
            m_dataBytes += got;
        }
    }
    return true;
}

bool CBlockPeerFs::AnswerCompare(const std::string& body, std::string& answer, DWORD& eErr, CStringW& sErr) {
    size_t at = 0;
    char marker = 0;
    PieceLine line;
    char head[160];
    while (NextLine(body, at, marker, line, false)) {
        std::string data(line.length, '\0');
        DWORD got = 0;
        if (!ReadBufPosn(0, line.offset, data.data(), line.length, got, eErr, sErr))
            return false;
        const bool same = got == line.length &&
                          NER::NerMd5Hex(data.data(), static_cast<int>(got)).GetString() == line.checksum;
        // Echoes the length and checksum of the request, not those of the store, and sends no
        // data. A piece beyond the end is marked '!' and the loop goes on.
        std::snprintf(head, sizeof head, "%c%llX %X %s\n", same ? '=' : '!', line.offset, line.length,
                      line.checksum.c_str());
        answer += head;
    }
    return true;
}

bool CBlockPeerFs::AnswerSendBlocks(const std::string& body, bool bOneFile, DWORD& eErr, CStringW& sErr) {
    // With one file the pieces are patched in place through handle 0; otherwise the new file is
    // built through handle 1.
    const DWORD64 out = bOneFile ? 0 : 1;
    size_t at = 0;
    char marker = 0;
    PieceLine line;
    while (NextLine(body, at, marker, line, true)) {
        if (marker == '=') {
            // The kept bytes already stand where they belong.
            if (bOneFile)
                continue;
            // A kept piece is copied from the old file to the same offset of the new one.
            std::string data(line.length, '\0');
            DWORD got = 0;
            if (!ReadBufPosn(0, line.offset, data.data(), line.length, got, eErr, sErr) ||
                !WriteBufPosn(out, line.offset, data.data(), got, eErr, sErr))
                return false;
        } else if (marker == '!') {
            // NextLine leaves at no greater than the body's size, so the subtraction can't wrap.
            // With 60 bytes left, a length of 0x40 (64) is refused.
            if (body.size() - at < line.length)
                return Refuse(9, u"data line beyond the body", eErr, sErr);
            const std::string data = body.substr(at, line.length);
            // The next piece line follows the data directly, with no newline between; skipping by
            // length also passes over newlines within the data.
            at += line.length;
            // Checked before the write, so a damaged block never reaches the store; blocks before
            // it stay written.
            if (NER::NerMd5Hex(data.data(), static_cast<int>(data.size())).GetString() != line.checksum)
                return Refuse(9, u"data of a block does not match its checksum", eErr, sErr);
            if (!WriteBufPosn(out, line.offset, data.data(), line.length, eErr, sErr))
                return false;
            m_dataBytes += line.length;
        } else {
            return Refuse(9, u"bad send-blocks line", eErr, sErr);
        }
    }
    return true;
}

} // namespace fstest
