// The msdrive:// moves, renames (a case-only rename in two steps where the service ignores the
// case) and server-side copies with their monitor.
//
// A move or copy onto an existing file first renames that file aside to a "._krtmp" name in its
// folder; the aside item is deleted once the move or copy succeeded and renamed back when it
// failed, so a failed request never loses the destination.
#include "krfilesys/onedrive/OneDriveV2FileSys.h"
#include "portable/formats/ner-crypt.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

bool Fail(DWORD& eErr, CStringW& sErr, DWORD eKind, const CStringW& sText) {
    eErr = eKind;
    sErr = sText;
    return false;
}

void SplitRel(const CStringW& sRel, CStringW& sParent, CStringW& sName) {
    NerGetParentPath(sParent, sRel);
    NerGetFileName(sName, sRel);
    if (sParent == u"/")
        sParent.Empty();
}

// Closes the sink's no-stop window on every path out.
class NoStopWindow {
public:
    explicit NoStopWindow(ICopyProgress* pProgress) : m_p(pProgress) {
        if (m_p != nullptr)
            m_p->BeginNoStop();
    }
    ~NoStopWindow() {
        if (m_p != nullptr)
            m_p->EndNoStop();
    }
    NoStopWindow(const NoStopWindow&) = delete;
    NoStopWindow& operator=(const NoStopWindow&) = delete;

private:
    ICopyProgress* m_p;
};

constexpr DWORD kPollStartMs = 40;
constexpr DWORD kPollMaxMs = 1280;

} // namespace

bool OneDriveV2FileSys::RenameById(const CStringA& sId, const CStringW& sName, DWORD& eErr, CStringW& sErr) {
    CStringA quoted;
    if (!OneDriveJsonQuote(sName, quoted, eErr, sErr))
        return false;
    NerHttpTxn txn;
    txn.m_sVerbA = "PATCH";
    txn.m_sReqHeadersA = "Content-Type: application/json\r\n";
    if (m_nDriveKind == kOdTeamSites) {
        txn.m_sUriA = m_sApiPrefix + "/drive/files/" + sId;
        txn.m_sReqHeadersA += "if-match: *\r\n";
    } else {
        txn.m_sUriA = m_sApiPrefix + "/drive/items/" + sId;
    }
    txn.m_sReqBodyA = "{ \"name\": " + quoted + " }";
    return OneDriveRequest(kOdNoMetadata, txn, eErr, sErr);
}

bool OneDriveV2FileSys::MoveAside(const CStringA& sId, const CStringW& sName, CStringW& sAside, DWORD& eErr,
                                  CStringW& sErr) {
    CStringA token;
    if (!NerMakeSessionId("krtmp", token))
        return Fail(eErr, sErr, kNerErrKindGeneral, u"cannot make a temporary name");
    sAside = sName + u"." + NerUtf8ToWide(token.Left(12)) + u"._krtmp";
    if (!RenameById(sId, sAside, eErr, sErr)) {
        sErr = u"renaming the destination aside: " + sErr;
        return false;
    }
    return true;
}

void OneDriveV2FileSys::EndAside(const CStringA& sId, const CStringW& sName, bool bDone) {
    DWORD e2 = 0;
    CStringW s2;
    if (bDone ? DeleteItemById(sId, e2, s2) : RenameById(sId, sName, e2, s2))
        return;
    Message(2, (bDone ? CStringW(u"could not delete the replaced item: ")
                      : CStringW(u"could not give the destination its name back: ")) +
                   s2);
}

bool OneDriveV2FileSys::Move(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    const CStringW src = GetRelativePath(sFrom), dst = GetRelativePath(sTo);
    if (src.IsEmpty())
        return Fail(eErr, sErr, kNerErrKindGeneral, u"refusing to move root folder");
    CStringW srcParent, srcName, dstParent, dstName;
    SplitRel(src, srcParent, srcName);
    SplitRel(dst, dstParent, dstName);
    CStringW checkErr;
    if (!CheckNewPath(dst, false, checkErr))
        return Fail(eErr, sErr, kNerErrKindGeneral, checkErr);
    CStringA quotedName, quotedParent;
    if (!OneDriveJsonQuote(dstName, quotedName, eErr, sErr) ||
        !OneDriveJsonQuote(m_nDriveKind == kOdTeamSites ? dstParent : u"/drive/root:" + dstParent,
                           quotedParent, eErr, sErr))
        return false;
    const bool nameDiffers = srcName != dstName, parentDiffers = srcParent != dstParent;
    if (!nameDiffers && !parentDiffers)
        return Fail(eErr, sErr, kNerErrKindGeneral, u"Move source and destination are the same");
    CStringA timeText;
    if (m_nDriveKind == kOdPersonal) {
        OneDriveItem source;
        if (!LookupItem(src, source, eErr, sErr))
            return false;
        if (source.m_bFile && !source.m_bLink && !NerFormatIsoTime(source.m_nModTime, timeText, sErr)) {
            NerAssertReport("OneDriveAllFileSys", __LINE__, 0, u"time", 1);
            return Fail(eErr, sErr, kNerErrKindGeneral, u"converting source time on move: " + sErr);
        }
    }
    OneDriveItem dest;
    CStringA destId;
    if (LookupItem(dst, dest, eErr, sErr)) {
        if (!dest.m_bFile || dest.m_bLink)
            return Fail(eErr, sErr, kNerErrKindGeneral, u"Move: refusing to overwrite folder with a file");
        destId = dest.id;
    } else if (eErr != kNerErrKindNotFound) {
        sErr = u"Move: lookup destination item: " + sErr;
        return false;
    }
    const bool caseOnly = src.CompareNoCase(dst) == 0;
    if (caseOnly && m_nDriveKind != kOdPersonal) {
        // The service takes a name that differs in case only for the same name: two steps.
        NoStopWindow window(m_pProgress);
        CStringA temp;
        if (!NerMakeSessionId("od2case", temp))
            return Fail(eErr, sErr, kNerErrKindGeneral, u"cannot make a temporary name");
        if (!RenameById(destId, NerUtf8ToWide(temp), eErr, sErr)) {
            sErr = u"setting temporary name: " + sErr;
            return false;
        }
        if (!RenameById(destId, dstName, eErr, sErr)) {
            sErr = u"setting destination name: " + sErr;
            return false;
        }
        return true;
    }
    CStringW aside;
    if (!caseOnly && !destId.IsEmpty() && !MoveAside(destId, dstName, aside, eErr, sErr))
        return false;
    CStringA body = "{ ";
    if (nameDiffers)
        body += "\"name\": " + quotedName;
    if (nameDiffers && parentDiffers)
        body += ", ";
    if (parentDiffers)
        body += "\"parentReference\": { \"path\": " + quotedParent + " }";
    NerHttpTxn txn;
    txn.m_sVerbA = "PATCH";
    txn.m_sReqHeadersA = "Content-Type: application/json\r\n";
    bool ok = true;
    if (m_nDriveKind == kOdTeamSites) {
        CStringA escaped;
        ok = OneDriveEscapePath(src, escaped, eErr, sErr);
        txn.m_sUriA = m_sApiPrefix + "/drive/files/GetByPath('" + escaped + "')";
        txn.m_sReqHeadersA += "if-match: *\r\n";
    } else {
        txn.m_sUriA = m_sApiPrefix + "/drive/root:" + NerUrlEscape(src);
        if (!timeText.IsEmpty())
            body += ", \"fileSystemInfo\": { \"lastModifiedDateTime\": \"" + timeText + "\" }";
    }
    body += " }";
    txn.m_sReqBodyA = body;
    ok = ok && OneDriveRequest(kOdNoMetadata, txn, eErr, sErr);
    if (!destId.IsEmpty() && !caseOnly)
        EndAside(destId, dstName, ok);
    return ok;
}

bool OneDriveV2FileSys::MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    return Move(sFrom, sTo, eErr, sErr);
}

bool OneDriveV2FileSys::MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    return Move(sFrom, sTo, eErr, sErr);
}

bool OneDriveV2FileSys::CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    const CStringW src = GetRelativePath(sFrom), dst = GetRelativePath(sTo);
    CStringW srcParent, srcName, dstParent, dstName;
    SplitRel(src, srcParent, srcName);
    SplitRel(dst, dstParent, dstName);
    if (srcParent == dstParent && srcName.CompareNoCase(dstName) == 0)
        return Fail(eErr, sErr, kNerErrKindGeneral, u"copy source and destination are the same");
    CStringW checkErr;
    if (!CheckNewPath(dst, false, checkErr))
        return Fail(eErr, sErr, kNerErrKindGeneral, checkErr);
    OneDriveItem source;
    if (m_nDriveKind == kOdTeamSites && !LookupItem(src, source, eErr, sErr)) {
        sErr = u"on copy, getting source ID: " + sErr;
        return false;
    }
    OneDriveItem parent;
    if (!LookupItem(dstParent, parent, eErr, sErr)) {
        sErr = u"On copy, lookup destination parent: " + sErr;
        return false;
    }
    if (!parent.IsFolderNotLink())
        return Fail(eErr, sErr, kNerErrKindGeneral, u"copy destination parent is not folder");
    if (parent.id.IsEmpty())
        return Fail(eErr, sErr, kNerErrKindGeneral, u"empty destination parent ID");
    OneDriveItem dest;
    CStringA destId;
    if (LookupItem(dst, dest, eErr, sErr)) {
        if (!dest.m_bFile || dest.m_bLink)
            return Fail(eErr, sErr, kNerErrKindGeneral, u"On copy: refusing to overwrite folder with a file");
        destId = dest.id;
    } else if (eErr != kNerErrKindNotFound) {
        sErr = u"On copy, lookup destination item: " + sErr;
        return false;
    }
    CStringW aside;
    if (!destId.IsEmpty() && !MoveAside(destId, dstName, aside, eErr, sErr))
        return false;
    const bool ok = CopyRequest(src, source.id, parent.id, srcName, dstName, eErr, sErr);
    if (!destId.IsEmpty())
        EndAside(destId, dstName, ok);
    return ok;
}

bool OneDriveV2FileSys::CopyRequest(const CStringW& sSrc, const CStringA& sSourceId,
                                    const CStringA& sParentId, const CStringW& sSrcName,
                                    const CStringW& sDstName, DWORD& eErr, CStringW& sErr) {
    CStringA quoted;
    if (!OneDriveJsonQuote(sDstName, quoted, eErr, sErr))
        return false;
    if (m_pProgress != nullptr && !m_pProgress->OnProgress(0, 0, eErr, sErr))
        return false;
    NerHttpTxn txn;
    txn.m_sVerbA = "POST";
    txn.m_sReqHeadersA = "Content-Type: application/json\r\n";
    if (m_nDriveKind == kOdTeamSites) {
        if (sSourceId.IsEmpty()) {
            NerAssertReport("OneDriveAllFileSys", __LINE__, 0, u"!sSourceId.IsEmpty()", 1);
            return Fail(eErr, sErr, kNerErrKindGeneral, u"empty source id");
        }
        txn.m_sUriA = m_sApiPrefix + "/drive/files/" + sSourceId + "/copy";
        txn.m_sReqBodyA = "{ \"destFolderId\":\"" + sParentId + "\", \"newName\":" + quoted + " }";
        OneDriveV1Item made;
        if (!OneDriveJsonRequest(0, txn, made, OneDriveV1ItemReader, eErr, sErr))
            return false;
        return m_pProgress == nullptr || m_pProgress->OnProgress(100, 0, eErr, sErr);
    }
    txn.m_sUriA = m_sApiPrefix + "/drive/root:" + NerUrlEscape(sSrc) + ":/action.copy";
    txn.m_sReqHeadersA += "Prefer: respond-async\r\n";
    txn.m_sReqBodyA = "{ \"parentReference\": { \"id\": \"" + sParentId + "\"}";
    txn.m_sReqBodyA += sSrcName == sDstName ? CStringA(" }") : ", \"name\": " + quoted + " }";
    if (!OneDriveRequest(0, txn, eErr, sErr)) {
        sErr = u"On copy: " + sErr;
        return false;
    }
    const CStringA monitor = txn.GetRespHeader("location");
    if (monitor.IsEmpty())
        return Fail(eErr, sErr, kNerErrKindGeneral, u"missing copy status Location header");
    CStringA path;
    bool hasQuery = false;
    if (!ConnectToUrl(NerUtf8ToWide(monitor), path, hasQuery, eErr, sErr) && eErr != kNerErrKindNetwork)
        return false;
    if (m_pProgress != nullptr && !m_pProgress->OnProgress(25, 0, eErr, sErr))
        return false;
    // The monitor is asked until the copy ends, but no longer than the connection's total
    // time-out: a copy the service never finishes must not hold the job for ever.
    const int64_t start = m_retry.m_pClock->Now();
    const int32_t limit = m_retry.m_nTimeoutSec;
    DWORD interval = kPollStartMs;
    for (;;) {
        NerHttpTxn poll;
        poll.m_sVerbA = "GET";
        poll.m_sUriA = path;
        poll.m_bRetryOnConnLoss = false;
        OneDriveCopyStatus status;
        if (!OneDriveJsonRequest(kOdSecondConn | kOd500Final, poll, status, OneDriveCopyStatusReader, eErr,
                                 sErr)) {
            if (poll.m_nStatus == 303)
                break;
            sErr = u"copy file: " + sErr;
            return false;
        }
        if (status.status.CompareNoCase("completed") == 0)
            break;
        if (status.status.CompareNoCase("failed") == 0)
            return Fail(eErr, sErr, kNerErrKindBadData, u"copy failed");
        if (limit >= 0 && m_retry.m_pClock->Now() - start >= limit) {
            eErr = kNerErrKindNoReply;
            sErr.Format(u"no reply after %d-sec timeout: the service's copy is still running", limit);
            return false;
        }
        m_retry.m_pClock->SleepMs(interval);
        if (m_pProgress != nullptr && m_pProgress->CheckStop(eErr, sErr))
            return false;
        if (interval < kPollMaxMs)
            interval *= 2;
        else if (m_pProgress != nullptr && !m_pProgress->OnProgress(50, 0, eErr, sErr))
            return false;
    }
    return m_pProgress == nullptr || m_pProgress->OnProgress(100, 0, eErr, sErr);
}

bool OneDriveV2FileSys::SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                       CStringW& sErr) {
    if (m_nDriveKind != kOdPersonal) {
        NerAssertReport("OneDriveAllFileSys", __LINE__, 0, u"m_nDriveKind == Personal", 1);
        return Fail(eErr, sErr, kNerErrKindGeneral, u"can't set file times on OneDrive for Business");
    }
    if (nModTime == 0 && nCreTime == 0)
        return Fail(eErr, sErr, kNerErrKindGeneral, u"both timestamps are null");
    CStringA mod, cre;
    CStringW convErr;
    if ((nModTime != 0 && !NerFormatIsoTime(nModTime, mod, convErr)) ||
        (nCreTime != 0 && !NerFormatIsoTime(nCreTime, cre, convErr)))
        return Fail(eErr, sErr, kNerErrKindGeneral, u"converting modification time: " + convErr);
    CStringA body = "{ \"fileSystemInfo\": { ";
    if (nCreTime != 0)
        body += "\"createdDateTime\": \"" + cre + "\",";
    if (nModTime != 0)
        body += " \"lastModifiedDateTime\": \"" + mod + "\"";
    body.TrimRight(',');
    body += " } }";
    const CStringW rel = GetRelativePath(sPath);
    CStringW last;
    for (int attempts = 0;;) {
        NerHttpTxn txn;
        txn.m_sVerbA = "PATCH";
        txn.m_sUriA = m_sApiPrefix + "/drive/root:" + NerUrlEscape(rel);
        txn.m_sReqHeadersA = "Content-Type: application/json\r\n";
        txn.m_sReqBodyA = body;
        OneDriveItem item;
        if (!OneDriveJsonRequest(kOdNoMetadata, txn, item, OneDriveItemReader, eErr, sErr)) {
            if (txn.m_nStatus != 409 || sErr.Find(u"resourceModified") <= 0)
                return false;
            last = sErr;
            if (++attempts < 4)
                m_retry.m_pClock->SleepMs(1000);
        } else if (nCreTime != 0 && item.m_nCreTime != nCreTime) {
            last = u"creation time didn't update";
            ++attempts;
        } else if (nModTime != 0 && item.m_nModTime != nModTime) {
            last = u"modification time didn't update";
            ++attempts;
        } else {
            return true;
        }
        if (attempts >= 4)
            return Fail(eErr, sErr, kNerErrKindBadData,
                        u"exceeded number of attempts, setting mod-time after: " + last);
    }
}

} // namespace NER
