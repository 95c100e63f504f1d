// Requests whose replies are taken later, in groups, and the whole-file upload built on them:
// the open, the writes, the file's times and the close of one file go out one after the other
// and are answered together, so a small file costs one exchange with the server instead of
// one for each step. A caller that keeps several files' groups on the wire (the sync engine's
// conveyor of small copies) costs the server one flush for all of them.
#include <algorithm>
#include <atomic>

#include "krfilesys/core/NerFileInfoTic.h"
#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/krtp/KrspNoStop.h"
#include "portable/formats/ner-md5-lanes.h"
#include "portable/formats/ner-stream.h"
#include "portable/net/ner-socket.h"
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

// Requests of groups whose bodies are at most this long wait in the socket's buffer, up to this
// much of them.
constexpr int64_t kGroupedSmallBody = 16 * 1024;
constexpr uint32_t kGroupedHeldBytes = 64 * 1024;

// The writes of one upload on the wire at once, where the route pipelines. The server checks
// the bodies' digests a full set of lanes at a time and answers a write once its set is
// checked: two sets on the wire let the second arrive while the first is hashed, where the
// conveyor depth alone had the client wait for answers that waited for the bodies it held
// back, every few blocks. Fewer than the 21 requests a session keeps for resending, with the
// open, the times and the close beside them.
constexpr size_t kUploadWritesOnTheWire = 2 * kNerMd5Lanes;
static_assert(kUploadWritesOnTheWire + 3 <= 21);

// A failure after which the request store is gone with the connection: no reply is on the way.
bool StoreGone(DWORD eErr) {
    return eErr == kNerErrKindNetwork || eErr == kNerErrKindStopped || eErr == kNerErrKindNoReply;
}

std::atomic<bool> g_bTimesWithClose{true};

bool SameTimes(const NerFileInfo& a, const NerFileInfo& b) {
    return a.m_nModTime == b.m_nModTime && a.m_nCreTime == b.m_nCreTime && a.m_nSize == b.m_nSize;
}

} // namespace

void KrspFileSys::SetTimesWithCloseForTesting(bool bUse) {
    g_bTimesWithClose = bUse;
}

// --- groups -----------------------------------------------------------------------------------

uint64_t KrspFileSys::OpenGroup() {
    Group group;
    group.token = m_nNextGroup++;
    m_groups.push_back(group);
    m_nOpenGroup = group.token;
    return group.token;
}

void KrspFileSys::CloseGroup() {
    if (Group* group = FindGroup(m_nOpenGroup))
        group->closed = true;
    m_nOpenGroup = 0;
}

KrspFileSys::Group* KrspFileSys::FindGroup(uint64_t token) {
    for (Group& group : m_groups)
        if (group.token == token)
            return &group;
    return nullptr;
}

void KrspFileSys::FailWaitingGroups(DWORD eErr, const CStringW& sErr) {
    for (Group& group : m_groups) {
        if (group.pending == 0)
            continue;
        group.pending = 0;
        if (group.out.ok) {
            group.out.ok = false;
            group.out.eErr = eErr;
            group.out.sErr = sErr;
        }
    }
    m_grouped.clear();
}

bool KrspFileSys::SendGrouped(NerHttpTxn& txn, const CStringA& sVerbA, const CStringW& sPath, bool bKeep,
                              bool bOptional, DWORD& eErr, CStringW& sErr) {
    const uint64_t token = m_nOpenGroup;
    Group* group = FindGroup(token);
    if (group == nullptr) {
        NerAssertReport(__FILE__, __LINE__, 0, u"an open group", 1);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"a grouped request outside a group");
    }
    // Small requests of groups wait in the socket's buffer and go out together, before the next
    // reply is read or once a few dozen kilobytes are there; a large one goes out at once.
    NerSocket& sock = m_connection.m_sock;
    const int64_t body = txn.m_nBodyKind == 0 ? txn.m_sReqBodyA.GetLength() : txn.m_n64ReqBodyLen;
    if (body <= kGroupedSmallBody && sock.IsConnected() && sock.HeldBytes() < kGroupedHeldBytes) {
        sock.HoldSends();
    } else if (sock.IsHoldingSends() && !sock.ReleaseHeld(eErr, sErr)) {
        CloseConnection();
        DropStore(eErr, sErr);
        ResetCounters();
        return false;
    }
    const int32_t seq = m_nSeqNoReqIn;
    if (!SendRecvKrtpReq(txn, sVerbA, sPath, eErr, sErr)) {
        // The request half dropped whatever was on the wire; the group fails with this text.
        if ((group = FindGroup(token)) != nullptr && group->out.ok) {
            group->out.ok = false;
            group->out.eErr = eErr;
            group->out.sErr = sErr;
        }
        return false;
    }
    Grouped& grouped = m_grouped[seq];
    grouped.token = token;
    grouped.keep = bKeep;
    grouped.optional = bOptional;
    ++FindGroup(token)->pending;
    // A route that takes one request at a time (a forwarder without a pipe) is answered at once.
    if (GetFSpropInt(kKrPropBlockDepth) <= 0)
        TakeGroupedDownTo(0);
    return true;
}

bool KrspFileSys::TakeOneGrouped() {
    const auto it = m_grouped.find(m_nSeqNoRspOut);
    if (it == m_grouped.end())
        return false;
    const Grouped grouped = it->second;
    m_grouped.erase(it);
    NerHttpTxn txn;
    DWORD e = 0;
    CStringW s;
    const bool ok = TakeReply(txn, e, s);
    Group* group = FindGroup(grouped.token);
    if (group == nullptr)
        return true;
    if (group->pending > 0)
        --group->pending;
    if (ok) {
        if (grouped.keep)
            group->out.kept = txn;
        // A close that set the file's times and could not: the note the separate request's
        // refusal was.
        const CStringA refused = txn.GetRespHeader("times-refused");
        if (!refused.IsEmpty())
            group->out.sOptional += (group->out.sOptional.IsEmpty() ? u"" : u"; ") + NerUtf8ToWide(refused);
    } else if (grouped.optional && !StoreGone(e)) {
        group->out.sOptional += (group->out.sOptional.IsEmpty() ? u"" : u"; ") + s;
    } else if (group->out.ok) {
        group->out.ok = false;
        group->out.eErr = e;
        group->out.sErr = s;
    }
    return true;
}

bool KrspFileSys::GroupDone(uint64_t token) {
    const Group* group = FindGroup(token);
    return group == nullptr || (group->closed && group->pending == 0);
}

void KrspFileSys::TakeGroupedAtFront() {
    while (!m_grouped.empty() && TakeOneGrouped()) {
    }
}

void KrspFileSys::TakeGroupedDownTo(size_t nMax) {
    while (m_grouped.size() > nMax && TakeOneGrouped()) {
    }
}

bool KrspFileSys::TakeGroup(uint64_t token, GroupOutcome& out, DWORD& eErr, CStringW& sErr) {
    Group* group = FindGroup(token);
    if (group == nullptr)
        return NerFail(eErr, sErr, kNerErrKindNetwork, u"the requests' replies were lost with the session");
    while (group->pending > 0) {
        if (!TakeOneGrouped()) {
            NerAssertReport(__FILE__, __LINE__, 0, u"a grouped reply at the front", 1);
            FailWaitingGroups(kNerErrKindGeneral, u"a reply nobody takes stands before the group's");
        }
        group = FindGroup(token);
    }
    out = group->out;
    for (auto it = m_groups.begin(); it != m_groups.end(); ++it) {
        if (it->token == token) {
            m_groups.erase(it);
            break;
        }
    }
    if (out.ok)
        return true;
    eErr = out.eErr;
    sErr = out.sErr;
    return false;
}

bool KrspFileSys::MoveFileExReq(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = Lines("info-mode: %u\r\n", kKrInfoItem);
    NerAppendHeaderLine(txn.m_sReqHeadersA, "dest", EscapePath(sTo));
    return SendGrouped(txn, "MoveFileEx", sFrom, true, false, eErr, sErr);
}

bool KrspFileSys::SetAttributesReq(const CStringW& sPath, DWORD nAttrs, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = Lines("attributes: %u\r\n", nAttrs);
    return SendGrouped(txn, "SetAttributes", sPath, false, true, eErr, sErr);
}

bool KrspFileSys::KeptItemInfo(const GroupOutcome& out, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    CStringA body = out.kept.m_sRespBodyA;
    CNerStreamPtr in;
    NerOpenStringReadStream(&body, in);
    if (GetTicFileInfo(*in, info, eErr, sErr))
        return true;
    sErr = NerUtf8ToWide(out.kept.m_sRealVerbA) + u" body: " + sErr;
    return false;
}

// --- the upload through handle 0 -----------------------------------------------------------------

bool KrspFileSys::UploadFailed(DWORD& eErr, CStringW& sErr) {
    const Group* group = FindGroup(m_nUploadGroup);
    if (group == nullptr || group->out.ok)
        return false;
    eErr = group->out.eErr;
    sErr = group->out.sErr;
    return true;
}

bool KrspFileSys::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    m_nTransferSize = nLength;
    m_nTransferDone = 0;
    m_uploadAhead.clear();
    DrainAhead();
    ResetAhead();
    // The copy routine hands the source's record over in m_TransferInfo; what this instance's
    // own last download left there is another file's.
    const bool given = m_TransferInfo.m_nModTime != 0 && !SameTimes(m_TransferInfo, m_downloadInfo);
    m_nUploadModTime = given ? m_TransferInfo.m_nModTime : 0;
    m_nUploadCreTime = given ? m_TransferInfo.m_nCreTime : 0;
    const uint64_t before = m_nOpenGroup;
    m_nUploadGroup = OpenGroup();
    const DWORD mode = kKrOpenWrite | kKrOpenCreateAlways;
    // The opened file's record comes with the answer: the caller sees what the new file's
    // attributes are before it sets them.
    NerHttpTxn txn;
    txn.m_sReqHeadersA = Lines("dix: 0\r\nrws-mode: %u\r\ninfo-mode: %u\r\n", mode, kKrInfoItem);
    const bool sent = SendGrouped(txn, "OpenFileEx", sPath, true, false, eErr, sErr);
    m_nOpenGroup = m_nUploadGroup;
    if (!sent) {
        CloseGroup();
        m_nOpenGroup = before;
        GroupOutcome out;
        TakeGroup(m_nUploadGroup, out, eErr, sErr);
        m_nUploadGroup = 0;
        return false;
    }
    m_nOpenGroup = before;
    m_openFiles[0] = {mode, sPath};
    return true;
}

bool KrspFileSys::SendUploadWrite(const CStringA& sBody, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = "dix: 0\r\n";
    txn.m_sReqBodyA = sBody;
    const uint64_t before = m_nOpenGroup;
    m_nOpenGroup = m_nUploadGroup;
    const bool sent = SendGrouped(txn, "WriteBuf", CStringW(), false, false, eErr, sErr);
    m_sGivenBodyMd5A.Empty();
    m_nOpenGroup = before;
    if (!sent)
        return false;
    const int depth = GetFSpropInt(kKrPropBlockDepth);
    const size_t onTheWire = depth > 0 ? std::max(static_cast<size_t>(depth), kUploadWritesOnTheWire) : 0;
    TakeGroupedDownTo(m_bDeferUploads ? m_nDeferredLimit : onTheWire);
    return !UploadFailed(eErr, sErr);
}

bool KrspFileSys::SendDigestedBlocks(bool bAll, DWORD& eErr, CStringW& sErr) {
    // Enough blocks hashed side by side to keep ahead of the wire, few enough that the memory
    // they hold stays a few blocks.
    constexpr size_t kMaxAhead = 16;
    while (!m_uploadAhead.empty() &&
           (bAll || m_uploadAhead.size() > kMaxAhead || m_uploadAhead.front().digest->Ready())) {
        const DigestedBlock block = std::move(m_uploadAhead.front());
        m_uploadAhead.pop_front();
        m_sGivenBodyMd5A = block.digest->Wait();
        if (!SendUploadWrite(block.body, eErr, sErr)) {
            // A write that did not go leaves the blocks after it nowhere to land.
            m_uploadAhead.clear();
            return false;
        }
    }
    return true;
}

bool KrspFileSys::UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    if (UploadFailed(eErr, sErr)) {
        m_uploadAhead.clear();
        return false;
    }
    if (FindGroup(m_nUploadGroup) == nullptr)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"no upload is open");
    // The stored copy outlives the caller's buffer: it keeps the bytes as its own text body.
    const CStringA body(static_cast<const char*>(pData), static_cast<int>(nCount));
    m_nTransferDone += nCount;
    // A large block with more to come is hashed on the digest threads while the blocks before it
    // travel; the last one, or a file of one block, is hashed in place as it goes.
    if (BodyDigestNeeded() && nCount >= static_cast<DWORD>(kKrBodyDigestAheadMin) &&
        static_cast<ULONGLONG>(m_nTransferDone) < m_nTransferSize) {
        m_uploadAhead.push_back({body, KrStartBodyDigest(body)});
        return SendDigestedBlocks(false, eErr, sErr);
    }
    return SendDigestedBlocks(true, eErr, sErr) && SendUploadWrite(body, eErr, sErr);
}

bool KrspFileSys::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    Group* group = FindGroup(m_nUploadGroup);
    if (group == nullptr)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"no upload is open");
    const uint64_t token = m_nUploadGroup;
    // The blocks still being hashed go first; after a failure they are only dropped.
    DWORD eAhead = 0;
    CStringW sAhead;
    if (!bCommit || !SendDigestedBlocks(true, eAhead, sAhead))
        m_uploadAhead.clear();
    group = FindGroup(token);
    if (group == nullptr)
        return NerFail(eErr, sErr, eAhead, sAhead);
    const uint64_t before = m_nOpenGroup;
    m_nOpenGroup = token;
    {
        KrspNoStop bracket(m_pProgress);
        DWORD e = 0;
        CStringW s;
        // The file has its source's times before anyone can rename it into place: a copy cut
        // after its rename is never a file with the moment of the copy as its time.
        CStringA times;
        if (bCommit && m_nUploadModTime != 0 && group->out.ok) {
            times = Lines("mod-time: %u\r\n", m_nUploadModTime);
            if (m_nUploadCreTime != 0)
                times += Lines("cre-time: %u\r\n", m_nUploadCreTime);
        }
        const bool withClose = m_bCloseTakesTimes && g_bTimesWithClose;
        if (!times.IsEmpty() && !withClose) {
            NerHttpTxn byHandle;
            byHandle.m_sReqHeadersA = "dix: 0\r\n" + times;
            SendGrouped(byHandle, "SetFileModTimeByHandle", CStringW(), false, true, e, s);
        }
        // The server's handle goes either way; after a failed write the upload is reported
        // failed, so the caller never moves the incomplete file into place.
        NerHttpTxn close;
        close.m_sReqHeadersA = "dix: 0\r\n";
        if (withClose)
            close.m_sReqHeadersA += times;
        SendGrouped(close, "CloseFile", CStringW(), false, false, e, s);
    }
    CloseGroup();
    m_nOpenGroup = before;
    m_openFiles.erase(0);
    m_TransferInfo.Clear();
    m_nUploadModTime = m_nUploadCreTime = 0;
    if (m_bDeferUploads && bCommit)
        return !UploadFailed(eErr, sErr);
    m_nUploadGroup = 0;
    GroupOutcome out;
    return TakeGroup(token, out, eErr, sErr) || !bCommit;
}

} // namespace NER
