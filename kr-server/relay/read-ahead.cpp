#include "kr-server/relay/read-ahead.h"

#include <cstdlib>
#include <system_error>
#include <utility>

#include "portable/formats/ner-crypt.h"
#include "portable/net/ner-server-txn.h"

namespace NER {

struct KrRelayedReadAhead::Block {
    NerServerTxn txn;
    CStringA dix, length;
    bool ok = false;
    DWORD eErr = 0;
    CStringW sErr;
};

namespace {

bool IsPlainRead(const NerServerTxn& txn) {
    return txn.m_sMethod == "ReadBuf";
}

// A whole block came back: the file may go on, so the next one is worth reading.
bool WholeBlock(const NerServerTxn& txn) {
    if (txn.m_nStatus != 200 || txn.m_sRespBody.IsEmpty())
        return false;
    return txn.m_sRespBody.GetLength() == std::atoi(txn.GetHeader("length").GetString());
}

void AddChecksum(NerServerTxn& txn) {
    if (!txn.m_sRespBody.IsEmpty() && txn.m_sExtraHeaders.Find("x-ner-content-md5:") < 0)
        txn.m_sExtraHeaders += "x-ner-content-md5: " + NerMd5Hex(txn.m_sRespBody) + "\r\n";
}

// A request of the session built here: the verb, the handle and what the verb needs besides.
void Synthetic(NerServerTxn& txn, const char* verb, const CStringA& dix, const NerServerTxn& like) {
    txn.m_pProgress = like.m_pProgress;
    txn.m_sMethod = verb;
    txn.m_sSession = like.m_sSession;
    txn.m_sPeerAddress = like.m_sPeerAddress;
    txn.m_agentVersion = like.m_agentVersion;
    txn.m_headers.Add("dix", dix);
    txn.m_bBodyRead = true;
    txn.m_n64BodyLen = 0;
}

} // namespace

KrRelayedReadAhead::KrRelayedReadAhead(KrRelayedVerbRunner inner) : m_inner(std::move(inner)) {}

KrRelayedReadAhead::~KrRelayedReadAhead() {
    Settle();
}

bool KrRelayedReadAhead::Join() {
    if (!m_thread.joinable())
        return m_block != nullptr;
    m_thread.join();
    return true;
}

void KrRelayedReadAhead::Start(const NerServerTxn& after) {
    m_block = std::make_unique<Block>();
    Block* b = m_block.get();
    b->dix = after.GetHeader("dix");
    b->length = after.GetHeader("length");
    Synthetic(b->txn, "ReadBuf", b->dix, after);
    b->txn.m_headers.Add("length", b->length);
    b->txn.m_nSeqNo = after.m_nSeqNo + 1;
    KrRelayedVerbRunner inner = m_inner;
    try {
        m_thread = std::thread([b, inner]() {
            b->ok = inner(b->txn, b->eErr, b->sErr);
            if (b->ok)
                AddChecksum(b->txn);
        });
    } catch (const std::system_error&) {
        // No thread: the next block is read when it is asked for.
        m_block.reset();
    }
}

void KrRelayedReadAhead::Settle() {
    if (!Join())
        return;
    std::unique_ptr<Block> b = std::move(m_block);
    const int got = b->txn.m_sRespBody.GetLength();
    if (!b->ok || b->txn.m_nStatus != 200 || got == 0)
        return;
    // The handle moved on by the block nobody asked for: back by that much.
    NerServerTxn where;
    Synthetic(where, "GetFilePosn", b->dix, b->txn);
    DWORD e = 0;
    CStringW t;
    if (!m_inner(where, e, t) || where.m_nStatus != 200)
        return;
    const int at = where.m_sExtraHeaders.Find("position: ");
    if (at < 0)
        return;
    const long long position = std::atoll(where.m_sExtraHeaders.GetString() + at + 10);
    CStringA back;
    back.Format("%lld", position - got);
    NerServerTxn seek;
    Synthetic(seek, "SetFilePosn", b->dix, b->txn);
    seek.m_headers.Add("position", back);
    m_inner(seek, e, t);
}

bool KrRelayedReadAhead::Run(NerServerTxn& txn, DWORD& eErr, CStringW& sErr) {
    if (m_block != nullptr && IsPlainRead(txn) && txn.GetHeader("dix") == m_block->dix &&
        txn.GetHeader("length") == m_block->length) {
        Join();
        std::unique_ptr<Block> b = std::move(m_block);
        if (!b->ok) {
            eErr = b->eErr;
            sErr = b->sErr;
            return false;
        }
        ++m_nTaken;
        txn.m_nStatus = b->txn.m_nStatus;
        txn.m_eErrKind = b->txn.m_eErrKind;
        txn.m_sStatusText = b->txn.m_sStatusText;
        txn.m_sExtraHeaders = b->txn.m_sExtraHeaders;
        txn.m_nBodyMode = b->txn.m_nBodyMode;
        txn.m_sRespBody = b->txn.m_sRespBody;
        txn.m_n64RespLen = b->txn.m_n64RespLen;
    } else {
        Settle();
        if (!m_inner(txn, eErr, sErr))
            return false;
        if (!IsPlainRead(txn))
            return true;
        AddChecksum(txn);
    }
    if (WholeBlock(txn))
        Start(txn);
    return true;
}

} // namespace NER
