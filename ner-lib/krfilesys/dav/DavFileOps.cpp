// The WebDAV file system's PROPFIND operations (listing, item information, free space) and its
// changes and transfers: MOVE, COPY, DELETE, MKCOL, PROPPATCH, PUT and GET.
#include "krfilesys/dav/DavFileSys.h"

#include <string>
#include <vector>

#include "krfilesys/core/KrReadRecords.h"
#include "portable/http/ner-http-body.h"
#include "portable/http/ner-http-gzip.h"
#include "portable/http/ner-http-head.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

constexpr const char* kItemBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propfind xmlns:D=\"DAV:\">\t<D:prop>\t\t<D:resourcetype/>"
    "\t\t<D:getlastmodified/>\t\t<D:getcontentlength/>\t</D:prop></D:propfind>";
constexpr const char* kQuotaBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propfind xmlns:D=\"DAV:\">\t<D:prop>\t\t<D:resourcetype/>"
    "\t\t<D:quota-available-bytes/>\t\t<D:quota-used-bytes/>\t</D:prop></D:propfind>";
constexpr const char* kTimeBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propertyupdate xmlns:D=\"DAV:\" "
    "xmlns:MS=\"urn:schemas-microsoft-com\">\t<D:set>\t\t<D:prop>\t\t\t<D:getlastmodified>%s</"
    "D:getlastmodified>"
    "\t\t</D:prop>\t</D:set></D:propertyupdate>";

bool IsReplaceRefusal(uint32_t status, bool bWith412) {
    switch (status) {
    case 400:
    case 403:
    case 405:
    case 409:
    case 500:
    case 502:
        return true;
    case 412:
        return bWith412;
    default:
        return false;
    }
}

// A multistatus reply is read in pieces of this size.
constexpr uint32_t kReplyPiece = 64 * 1024;
// Requests of one PROPFIND whose replies were cut off, under the retry rules' own waits.
constexpr int kMaxPropfindAttempts = 290;

void SetTransferMark(ICopyProgress* pProgress, bool bOn) {
    if (pProgress != nullptr) {
        pProgress->m_bReportSocketBytes = bOn;
        pProgress->m_nSocketBytes = 0;
    }
}


bool ChangesNothing(const CStringA& verb) {
    return verb == "GET" || verb == "HEAD" || verb == "PROPFIND" || verb == "OPTIONS";
}

} // namespace

bool DavFileSysNerSock::CheckPath(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    for (int at = 1; at < sPath.GetLength();) {
        int end = sPath.FindChar(u'/', at);
        if (end < 0)
            end = sPath.GetLength();
        const CStringW part = sPath.Mid(at, end - at);
        if (part.IsEmpty() || part == u"." || part == u"..") {
            eErr = kNerErrKindGeneral;
            sErr = CStringW(u"WebDAV path with an empty, \".\" or \"..\" component refused: ") + sPath;
            return false;
        }
        at = end + 1;
    }
    return true;
}

DavFileSysNerSock* DavFileSysNerSock::SideConnection(DWORD& eErr, CStringW& sErr) {
    if (m_pSide && m_pSide->IsConnected())
        return m_pSide.get();
    m_pSide = std::make_unique<DavFileSysNerSock>();
    m_pSide->m_retry.m_pClock = m_retry.m_pClock;
    if (!m_pSide->Connect(m_storedConn, m_pProgress, eErr, sErr)) {
        m_pSide.reset();
        return nullptr;
    }
    return m_pSide.get();
}

CStringA DavFileSysNerSock::RequestPath(const CStringW& sPath, bool bFolder) {
    CStringW full = GetRelativePath(sPath);
    if (bFolder && !full.EndsWith(u"/"))
        full += u"/";
    return NerUrlEscape(full);
}

CStringW DavFileSysNerSock::ServerOrigin() {
    CStringW url = m_connParams.m_bHttps ? CStringW(u"https://") : CStringW(u"http://");
    url += NerUtf8ToWide(m_connParams.m_sHostA);
    // Servers compare the Destination with their own address: off the default port a URL
    // without it names another server (Apache answers 502, nginx 400).
    if (m_connParams.m_nPort != 0 && m_connParams.m_nPort != GetDefaultPort())
        url.AppendFormat(u":%d", m_connParams.m_nPort);
    return url;
}

CStringA DavFileSysNerSock::MakeDestinationUrl(const CStringW& sPath) {
    CStringW url = ServerOrigin() + GetRelativePath(sPath);
    NerRemoveTrailingSlashUrl(url);
    return NerUrlEscape(url);
}

void DavFileSysNerSock::ForgetReadRecords(const CStringA& sVerb) {
    if (!ChangesNothing(sVerb))
        KrProcessReadRecords().ForgetServer(NerUrlEscape(ServerOrigin()));
}

// --- PROPFIND ----------------------------------------------------------------------------------

bool DavFileSysNerSock::Propfind(const CStringW& sFullPath, bool bFolder, const char* pszDepth,
                                 const char* pszBody, bool bStrict, DavMultiStatusReader& reader,
                                 CNerList<NerFileInfo>& items, uint32_t& nStatus, DWORD& eErr, CStringW& sErr) {
    CStringW path = sFullPath;
    if (bFolder && !path.EndsWith(u"/"))
        path += u"/";
    for (int attempt = 1;; ++attempt) {
        items.RemoveAll();
        reader.Begin(items, bStrict);
        NerHttpTxn txn;
        txn.m_sVerbA = "PROPFIND";
        txn.m_sUriA = NerUrlEscape(path);
        txn.m_sReqHeadersA.Format("Depth: %s\r\n", pszDepth);
        txn.m_nBodyKind = 0;
        txn.m_sReqBodyA = pszBody;
        txn.m_nRespBodyMode = 2;
        const bool sent = SendXmlRequest(txn, eErr, sErr);
        nStatus = txn.m_nStatus;
        if (!sent)
            return false;
        bool resend = false;
        if (ReadMultiStatus(txn, reader, resend, eErr, sErr))
            return true;
        if (!resend || attempt >= kMaxPropfindAttempts)
            return false;
    }
}

bool DavFileSysNerSock::ReadMultiStatus(NerHttpTxn& txn, DavMultiStatusReader& reader, bool& bResend,
                                        DWORD& eErr, CStringW& sErr) {
    bResend = false;
    std::vector<char> buffer(kReplyPiece);
    // An encoded reply cannot be read as it comes: it is inflated whole, under the limit of
    // replies held in memory.
    const bool encoded = !txn.GetRespHeader("content-encoding").IsEmpty() &&
                         txn.GetRespHeader("content-encoding").CompareNoCase("identity") != 0;
    const auto tooLarge = [&]() {
        m_connection.Close(true);
        m_hRequest.Close();
        eErr = kNerErrKindBadData;
        sErr = u"WebDAV reply is too large for memory";
        return false;
    };
    // A reply announced past the limit is refused before any of it is read.
    if (txn.m_n64RecvBodyLen > kNerHttpMaxMemoryBody)
        return tooLarge();
    CStringA whole;
    int64_t total = 0;
    for (;;) {
        uint32_t got = 0;
        if (!NerHttpRecvBodyBuf(m_connection, &m_hRequest, txn, buffer.data(), kReplyPiece, got, eErr, sErr)) {
            m_connection.Close(true);
            m_hRequest.Close();
            const CStringW last = sErr;
            if (eErr != kNerErrKindNetwork || (m_pProgress != nullptr && m_pProgress->CheckStop(eErr, sErr)))
                return false;
            bResend = m_retry.WaitBeforeRetry(txn.m_sVerbA, last, eErr, sErr);
            return false;
        }
        total += got;
        if (total > kNerHttpMaxMemoryBody)
            return tooLarge();
        const bool last = got < kReplyPiece;
        if (encoded) {
            whole.Append(buffer.data(), static_cast<int>(got));
        } else if (!reader.Feed(buffer.data(), static_cast<int>(got), last, eErr, sErr)) {
            m_connection.Close(true);
            m_hRequest.Close();
            return false;
        }
        if (last)
            break;
    }
    const bool ended = m_connection.EndBodyRecv(&m_hRequest);
    if (!txn.m_bRespBodyDone || !ended)
        m_connection.Close(true);
    if (!encoded)
        return true;
    txn.m_sRespBodyA = whole;
    whole.Empty();
    if (!NerHttpDecodeGzipBody(txn, eErr, sErr)) {
        if (!sErr.StartsWith(u"Cannot unzip response body: "))
            sErr.Insert(0, u"Cannot unzip response body: ");
        return false;
    }
    const CStringA body = txn.m_sRespBodyA;
    txn.m_sRespBodyA.Empty();
    return reader.Feed(body.GetString(), body.GetLength(), true, eErr, sErr);
}

bool DavFileSysNerSock::ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr,
                                CStringW& sErr) {
    items.RemoveAll();
    if (!CheckPath(sPath, eErr, sErr))
        return false;
    if (m_bInTransfer) {
        DavFileSysNerSock* side = SideConnection(eErr, sErr);
        return side != nullptr && side->ListDir(sPath, items, eErr, sErr);
    }
    DavMultiStatusReader reader;
    CNerList<NerFileInfo> listed;
    uint32_t status = 0;
    if (!Propfind(GetRelativePath(sPath), true, "1", kItemBody, true, reader, listed, status, eErr, sErr))
        return false;
    if (m_pProgress != nullptr &&
        (m_pProgress->CheckSourceChanged(eErr, sErr) || !m_pProgress->OnProgress(0, 0, eErr, sErr)))
        return false;
    CStringW prefix;
    bool first = true;
    for (POSITION pos = listed.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& item = listed.GetNext(pos);
        if (first || item.m_sName.GetLength() < prefix.GetLength())
            prefix = item.m_sName;
        first = false;
    }
    // Each item leaves the reply's list as it goes into the caller's: a large folder is held once.
    while (!listed.IsEmpty()) {
        NerFileInfo item = listed.RemoveHead();
        if (item.m_sName.GetLength() < prefix.GetLength() ||
            item.m_sName.Left(prefix.GetLength()).CompareNoCase(prefix.GetString()) != 0) {
            items.RemoveAll();
            eErr = kNerErrKindBadData;
            sErr = CStringW(u"Listed URL ") + item.m_sName + u" does not start with shorter URL " + prefix;
            return false;
        }
        CStringW rest = item.m_sName.Mid(prefix.GetLength());
        if (rest.IsEmpty())
            continue;
        if (rest[0] == u'/')
            rest = rest.Mid(1);
        // What is left must be one child name: a decoded "/" or a ".." would make a path that
        // leaves the listed folder.
        DWORD nameErr = 0;
        CStringW nameText;
        if (!KrCheckListedName(rest, nameErr, nameText)) {
            Message(2, CStringW(u"WebDAV listing of ") + GetRelativePath(sPath) + u": " + nameText);
            continue;
        }
        item.m_sName = rest;
        if (!item.m_bValid) {
            item.m_bFolder = false;
            item.m_bLink = false;
            item.m_bFile = false;
            item.m_nSize = 0;
        }
        items.AddTail(item);
    }
    return true;
}

bool DavFileSysNerSock::GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    if (!CheckPath(sPath, eErr, sErr))
        return false;
    if (m_bInTransfer) {
        DavFileSysNerSock* side = SideConnection(eErr, sErr);
        return side != nullptr && side->GetInfo(sPath, info, eErr, sErr);
    }
    const CStringW full = GetRelativePath(sPath);
    if (full.IsEmpty()) {
        info.SetIsFolder();
        return true;
    }
    const CStringA server = NerUrlEscape(ServerOrigin());
    KrReadRecords::Record read;
    const KrReadRecords::Answer answer = KrProcessReadRecords().Take(server, MakeDestinationUrl(sPath), read);
    if (answer == KrReadRecords::Answer::Trusted) {
        info.Clear();
        info.SetIsFile();
        info.m_nSize = read.size;
        info.m_nModTime = info.m_nCreTime = read.modTime;
        NerGetFileName(info.m_sName, full);
        return true;
    }
    DavMultiStatusReader reader;
    CNerList<NerFileInfo> listed(10);
    uint32_t status = 0;
    if (!Propfind(full, info.m_bFolder || info.m_bLink, "0", kItemBody, true, reader, listed, status, eErr,
                  sErr)) {
        if (status == 404 || status == 409)
            eErr = kNerErrKindNotFound;
        return false;
    }
    if (listed.IsEmpty()) {
        eErr = kNerErrKindNotFound;
        sErr = u"Not Found in the List";
        return false;
    }
    if (listed.GetCount() > 1 && !info.m_sName.IsEmpty()) {
        eErr = kNerErrKindBadData;
        sErr = CStringW(u"GetInfo of folder returns wrong object ") + info.m_sName;
        return false;
    }
    info = listed.GetHead();
    // The record names the item asked for: the server's href is its own spelling of the path.
    NerGetFileName(info.m_sName, full);
    if (!info.m_bValid) {
        eErr = kNerErrKindBadData;
        sErr = CStringW(u"server item error: ") + info.m_sError;
        return false;
    }
    if (answer == KrReadRecords::Answer::ToJudge)
        KrProcessReadRecords().Judge(server, info.m_bFile && !info.m_bFolder && info.m_nSize == read.size &&
                                        info.m_nModTime == read.modTime);
    return true;
}

bool DavFileSysNerSock::IsFolder(const CStringW& sPath, bool& bIsFolder, DWORD& eErr, CStringW& sErr) {
    if (KrFileSys::IsFolder(sPath, bIsFolder, eErr, sErr))
        return true;
    return KrFileSys::IsFolder(sPath, bIsFolder, eErr, sErr);
}

bool DavFileSysNerSock::GetFreeDiskSpace(const CStringW&, LONGLONG& nFreeToCaller, LONGLONG& nTotal,
                                         LONGLONG& nFree, DWORD& eErr, CStringW& sErr) {
    nFreeToCaller = 0;
    nTotal = 0;
    nFree = 0;
    DavMultiStatusReader reader;
    CNerList<NerFileInfo> listed(10);
    uint32_t status = 0;
    if (!Propfind(GetRelativePath(CStringW()), true, "0", kQuotaBody, false, reader, listed, status, eErr,
                  sErr))
        return false;
    m_bQuotaSupported = false;
    int64_t available = 0, used = 0;
    if (reader.GetQuota(available, used)) {
        m_bQuotaSupported = true;
        nFreeToCaller = available;
        nFree = available;
        nTotal = available + used;
    }
    return m_bQuotaSupported;
}

// --- changes -----------------------------------------------------------------------------------

bool DavFileSysNerSock::SendMoveOrCopy(const char* pszMethod, const CStringW& sFrom, const CStringW& sTo,
                                       const char* pszExtra, NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    txn.Reset();
    txn.m_sVerbA = pszMethod;
    txn.m_sUriA = RequestPath(sFrom, false);
    txn.m_sReqHeadersA.Format("Destination: %s\r\n%s", MakeDestinationUrl(sTo).GetString(), pszExtra);
    return DavRequest(txn, eErr, sErr);
}

bool DavFileSysNerSock::ReplaceByRequest(const char* pszMethod, const CStringW& sFrom, const CStringW& sTo,
                                         bool bRetryOn412, DWORD& eErr, CStringW& sErr) {
    if (!CheckPath(sFrom, eErr, sErr) || !CheckPath(sTo, eErr, sErr))
        return false;
    NerHttpTxn txn;
    if (SendMoveOrCopy(pszMethod, sFrom, sTo, "Overwrite: T\r\n", txn, eErr, sErr))
        return true;
    if (!IsReplaceRefusal(txn.m_nStatus, bRetryOn412))
        return false;
    // A server that will not replace: the target moves aside rather than being deleted, so
    // that a refusal for any other reason leaves it where it was.
    const DWORD eFirst = eErr;
    const CStringW sFirst = sErr;
    const CStringW aside = sTo + u"." + NerNewGuidText().Left(8) + u"._kraside";
    NerHttpTxn moveAside;
    DWORD eAside = 0;
    CStringW sAside;
    bool bAside = false;
    // Some servers (webdav-server) answer a MOVE or COPY of a missing item with 500: a look
    // tells a missing item from a refusal.
    const auto missing = [this](const CStringW& sPath) {
        NerFileInfo info;
        info.Clear();
        DWORD eInfo = 0;
        CStringW sInfo;
        return !GetInfo(sPath, info, eInfo, sInfo) && eInfo == kNerErrKindNotFound;
    };
    if (SendMoveOrCopy("MOVE", sTo, aside, "Overwrite: F\r\n", moveAside, eAside, sAside)) {
        bAside = true;
    } else if (eAside != kNerErrKindNotFound && !missing(sTo)) {
        eErr = eAside;
        sErr = sFirst + u"; And cannot move the target aside: " + sAside;
        return false;
    }
    if (!bAside) {
        // Nothing stood in the way: the refusal had another reason, a missing source among them.
        eErr = missing(sFrom) ? kNerErrKindNotFound : eFirst;
        sErr = sFirst;
        return false;
    }
    NerHttpTxn again;
    if (SendMoveOrCopy(pszMethod, sFrom, sTo, "Overwrite: T\r\n", again, eErr, sErr)) {
        DWORD eDel = 0;
        CStringW sDel;
        if (!DeleteFile(aside, eDel, sDel) && !DeleteFolder(aside, eDel, sDel))
            Message(2, u"WebDAV: the replaced item stays under " + GetRelativePath(aside) + u": " + sDel);
        return true;
    }
    NerHttpTxn back;
    DWORD eBack = 0;
    CStringW sBack;
    if (!SendMoveOrCopy("MOVE", aside, sTo, "Overwrite: F\r\n", back, eBack, sBack))
        sErr += u"; the replaced item stays under " + GetRelativePath(aside);
    else if (eErr != kNerErrKindNotFound && missing(sFrom))
        eErr = kNerErrKindNotFound;
    return false;
}

bool DavFileSysNerSock::MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    if (ReplaceByRequest("MOVE", sFrom, sTo, true, eErr, sErr))
        return true;
    sErr.Insert(0, u"Cannot MOVE: ");
    return false;
}

bool DavFileSysNerSock::CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    return ReplaceByRequest("COPY", sFrom, sTo, false, eErr, sErr);
}

bool DavFileSysNerSock::MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    if (!CheckPath(sFrom, eErr, sErr) || !CheckPath(sTo, eErr, sErr))
        return false;
    // A collection's source and Destination both end in "/": nginx refuses the pair otherwise.
    NerHttpTxn txn;
    txn.m_sVerbA = "MOVE";
    txn.m_sUriA = RequestPath(sFrom, true);
    CStringA dest = MakeDestinationUrl(sTo);
    if (!dest.EndsWith("/"))
        dest += "/";
    txn.m_sReqHeadersA.Format("Destination: %s\r\nDepth: infinity\r\n", dest.GetString());
    if (DavRequest(txn, eErr, sErr))
        return true;
    sErr.Insert(0, u"Cannot MOVE: ");
    return false;
}

bool DavFileSysNerSock::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    if (!CheckPath(sPath, eErr, sErr))
        return false;
    NerHttpTxn txn;
    txn.m_sVerbA = "DELETE";
    txn.m_sUriA = RequestPath(sPath, false);
    return DavRequest(txn, eErr, sErr);
}

bool DavFileSysNerSock::IsEmptyFolder(const CStringW& sPath, bool& bEmpty, DWORD& eErr, CStringW& sErr) {
    CNerList<NerFileInfo> items;
    if (!ListDir(sPath, items, eErr, sErr))
        return false;
    bEmpty = items.IsEmpty();
    return true;
}

bool DavFileSysNerSock::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    if (!CheckPath(sPath, eErr, sErr))
        return false;
    // A DELETE of a collection takes everything below it: a folder is deleted only when empty,
    // as on every other store.
    bool empty = false;
    if (!IsEmptyFolder(sPath, empty, eErr, sErr))
        return false;
    if (!empty) {
        eErr = kNerErrKindNotEmpty;
        sErr = CStringW(u"Folder is not empty: ") + GetRelativePath(sPath);
        return false;
    }
    NerHttpTxn txn;
    txn.m_sVerbA = "DELETE";
    txn.m_sUriA = RequestPath(sPath, true);
    return DavRequest(txn, eErr, sErr);
}

bool DavFileSysNerSock::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    m_bCreatedAlready = false;
    if (!CheckPath(sPath, eErr, sErr))
        return false;
    NerHttpTxn txn;
    txn.m_sVerbA = "MKCOL";
    txn.m_sUriA = RequestPath(sPath, true);
    if (DavRequest(txn, eErr, sErr))
        return true;
    if (txn.m_nStatus != 405)
        return false;
    // 405: something stands there; a folder is what was asked for.
    const DWORD eFirst = eErr;
    const CStringW sFirst = sErr;
    NerFileInfo info;
    info.Clear();
    DWORD eInfo = 0;
    CStringW sInfo;
    if (GetInfo(sPath, info, eInfo, sInfo) && info.m_bFolder) {
        m_bCreatedAlready = true;
        eErr = 0;
        sErr.Empty();
        return true;
    }
    eErr = eFirst;
    sErr = sFirst;
    return false;
}

bool DavFileSysNerSock::SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD, DWORD& eCode,
                                       CStringW& sErr) {
    if (!m_bOwnServer) {
        sErr = u"SetFileModTime not available in DAV, use File Copy instead";
        return false;
    }
    CStringA when;
    if (!NerFormatHttpDate(nModTime, when, sErr))
        return false;
    NerHttpTxn txn;
    txn.m_sVerbA = "PROPPATCH";
    txn.m_sUriA = RequestPath(sPath, false);
    txn.m_sReqBodyA.Format(kTimeBody, when.GetString());
    if (!CheckPath(sPath, eCode, sErr))
        return false;
    return SendXmlRequest(txn, eCode, sErr);
}

// --- transfers ---------------------------------------------------------------------------------

bool DavFileSysNerSock::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    if (!CheckPath(sPath, eErr, sErr))
        return false;
    m_txn.Reset();
    m_txn.m_sVerbA = "PUT";
    m_txn.m_sUriA = RequestPath(sPath, false);
    m_txn.m_nBodyKind = 2;
    m_txn.m_n64ReqBodyLen = static_cast<int64_t>(nLength);
    m_txn.m_sReqHeadersA = "Content-Type: application/octet-stream\r\nTranslate: F\r\n";
    m_sTransferPath = sPath;
    if (!DavRequest(m_txn, eErr, sErr))
        return false;
    m_bInTransfer = true;
    m_nTransferDone = 0;
    m_nTransferSize = nLength;
    SetTransferMark(m_pProgress, true);
    return true;
}

bool DavFileSysNerSock::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    ForgetReadRecords(m_txn.m_sVerbA);
    SetTransferMark(m_pProgress, false);
    m_bInTransfer = false;
    if (bCommit) {
        if (m_nTransferDone != m_txn.m_n64ReqBodyLen) {
            m_connection.Close(true);
            eErr = kNerErrKindGeneral;
            sErr.Format(u"DAV upload: actual uploaded=%lld, expected uploaded=%lld, wrong upload",
                        static_cast<long long>(m_nTransferDone),
                        static_cast<long long>(m_txn.m_n64ReqBodyLen));
            m_txn.Reset();
            m_hRequest.Close();
            return false;
        }
        const bool finished = m_connection.FinishTxn(m_hRequest, m_txn, eErr, sErr);
        ForgetReadRecords(m_txn.m_sVerbA);
        if (!finished) {
            if (m_txn.m_nStatus == 404 || m_txn.m_nStatus == 409) {
                eErr = kNerErrKindNotFound;
            } else if (m_txn.m_nStatus == 500 && !m_sTransferPath.IsEmpty()) {
                // Some servers answer a PUT into a missing folder with 500: the parent tells.
                CStringW parent = m_sTransferPath;
                const int slash = parent.ReverseFind(u'/');
                NerFileInfo info;
                info.Clear();
                info.m_bFolder = true;
                DWORD eInfo = 0;
                CStringW sInfo;
                if (slash > 0 && !GetInfo(parent.Left(slash), info, eInfo, sInfo) &&
                    eInfo == kNerErrKindNotFound)
                    eErr = kNerErrKindNotFound;
            }
            m_sTransferPath.Empty();
            return false;
        }
    } else {
        m_connection.Close(true);
    }
    m_txn.Reset();
    m_hRequest.Close();
    return true;
}

bool DavFileSysNerSock::OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    if (!CheckPath(sPath, eErr, sErr))
        return false;
    m_txn.Reset();
    m_txn.m_sVerbA = "GET";
    m_txn.m_sUriA = RequestPath(sPath, false);
    m_txn.m_nRespBodyMode = 2;
    m_txn.m_sReqHeadersA = "Translate: F\r\n";
    m_sTransferPath = sPath;
    if (!DavRequest(m_txn, eErr, sErr))
        return false;
    m_bInTransfer = true;
    m_nTransferDone = 0;
    m_nTransferSize = nLength;
    SetTransferMark(m_pProgress, true);
    return true;
}

bool DavFileSysNerSock::CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    m_bInTransfer = false;
    // Only a whole, plain body tells the file's size: not a part, not an encoded one.
    KrReadRecords::Record record;
    int64_t t = -1;
    DWORD eTime = 0;
    CStringW sTime;
    const CStringA modified = m_txn.GetRespHeader("last-modified");
    const bool whole = bCommit && m_txn.m_nStatus == 200 && m_txn.m_bRespBodyDone &&
                       m_txn.m_n64RecvBodyLen >= 0 && m_nTransferDone == m_txn.m_n64RecvBodyLen &&
                       m_txn.GetRespHeader("content-encoding").IsEmpty() &&
                       m_txn.GetRespHeader("content-range").IsEmpty() && !modified.IsEmpty() &&
                       NerParseHttpDate(modified.GetString(), t, eTime, sTime) && t >= 0 && t <= UINT32_MAX;
    const CStringW path = m_sTransferPath;
    m_sTransferPath.Empty();
    if (!KrInetFileSys::CloseDownload(bCommit, eErr, sErr))
        return false;
    if (whole && !path.IsEmpty()) {
        record.size = static_cast<LONGLONG>(m_nTransferDone);
        record.modTime = static_cast<DWORD>(t);
        KrProcessReadRecords().Remember(NerUrlEscape(ServerOrigin()), MakeDestinationUrl(path), record);
    }
    return true;
}

} // namespace NER
