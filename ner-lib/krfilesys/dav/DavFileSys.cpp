// The WebDAV file system's class, its connection and server detection, and the request routine.
#include "krfilesys/dav/DavFileSys.h"

#include <new>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/krtp/KrIdentities.h"
#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-http-head.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr int kMaxAttempts = 290;

// The hosts of the maker's online storage and the domain of Microsoft's online document
// storage. None are known to this build; the lists stay for the servers' special rules.
constexpr const char* kOnlineStorageHosts[] = {nullptr};
constexpr const char* kOfficeLiveDomain = nullptr;

bool IsStreamed(const NerHttpTxn& txn) {
    return txn.m_nBodyKind == 2 || txn.m_nRespBodyMode == 2;
}

bool IsOnlineStorageHost(const CStringA& host) {
    for (const char* name : kOnlineStorageHosts) {
        if (name != nullptr && host.CompareNoCase(name) == 0)
            return true;
    }
    return false;
}

bool EndsWithNoCase(const CStringA& s, const char* tail) {
    if (tail == nullptr || *tail == 0)
        return false;
    const CStringA t(tail);
    return s.GetLength() >= t.GetLength() &&
           s.Mid(s.GetLength() - t.GetLength()).CompareNoCase(t.GetString()) == 0;
}

} // namespace

void KrAddDavFileSysMaker(KrFsPrototypeMakers& makers) {
    makers.make[static_cast<int>(KrFsKind::Dav)] = []() -> KrFileSys* {
        return new (std::nothrow) DavFileSysNerSock();
    };
}

DavFileSysNerSock::DavFileSysNerSock() {
    DavFileSysNerSock::Disconnect();
}

DavFileSysNerSock::~DavFileSysNerSock() {
    DavFileSysNerSock::Disconnect();
}

KrFileSys* DavFileSysNerSock::NewInstance() {
    return new (std::nothrow) DavFileSysNerSock();
}

bool DavFileSysNerSock::GetFSpropBool(int id) {
    switch (id) {
    case 28:
    case 31:
    case 32:
    case 49:
    case 111:
    case 113:
    case 114:
    case 115:
    case 118:
    case 120:
    case 123:
    case 124:
        return true;
    case 30:
        return m_bQuotaSupported;
    case 35:
        return m_bOwnServer;
    default:
        return false;
    }
}

CStringW DavFileSysNerSock::GetFsString(int id) {
    switch (id) {
    case 0:
        return CStringW(u"WebDAV");
    case 1:
        return CStringW(u"http://");
    case 2:
        return CStringW(u"https://");
    case 3:
        return m_bOfficeLive ? CStringW(u".doc") : CStringW();
    default:
        return CStringW();
    }
}

int DavFileSysNerSock::GetFSpropInt(int id) {
    return id == 108 ? 20 : 0;
}

uint16_t DavFileSysNerSock::GetDefaultPort() {
    return m_connParams.m_bHttps ? 443 : 80;
}

void DavFileSysNerSock::Disconnect() {
    m_bQuotaSupported = true;
    m_bOwnServer = false;
    m_nIisVersion = 0;
    m_bOfficeLive = false;
    m_sDavHeader.Empty();
    m_bConnectedOnce = false;
    m_bInTransfer = false;
    m_pSide.reset();
    KrInetFileSys::Disconnect();
}

void DavFileSysNerSock::AbortPendingIo() {
    m_connection.CloseSocket();
}

bool DavFileSysNerSock::Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr,
                                CStringW& sErr) {
    Disconnect();
    m_Conn = conn;
    m_storedConn = conn;
    SetProgress(pProgress);
    CStringW root, initErr;
    if (!InitFromConnectInfo(m_Conn, "http", 80, "https", 443, false, root, initErr)) {
        eErr = kNerErrKindGeneral;
        sErr = initErr;
        return false;
    }
    m_sRootDir = root;
    const bool online = IsOnlineStorageHost(m_connParams.m_sHostA);
    if (online) {
        m_bOwnServer = true;
        if (m_connParams.m_nPort == 443) {
            m_Conn.m_bBadCerts = false;
            m_connParams.m_bIgnoreCertErrors = false;
            m_connection.m_bIgnoreCertErrors = false;
        }
    }
    CStringA probe;
    for (;;) {
        m_connParams.m_sClientCert = m_Conn.m_sPvtKeyPath;
        m_connParams.m_nTlsFlags |= kNerTlsServerName;
        if (!m_connection.Connect(m_connParams, m_pProgress, eErr, sErr)) {
            if (sErr.Find(u"tlsv1 alert internal error") > 0 &&
                (m_connParams.m_nTlsFlags & kNerTlsCipherListC) == 0) {
                m_connParams.m_nTlsFlags =
                    (m_connParams.m_nTlsFlags & ~kNerTlsCipherListA) | kNerTlsCipherListC;
                continue;
            }
            return false;
        }
        m_sRootText = GetServerUrl();
        m_sRootUrlPrefix = GetServerUrl();
        m_sConnectRoot = m_sRootDir;
        m_bConnectedOnce = true;
        m_bConnected = true;
        m_nIisVersion = 0;
        CStringW probePath = GetRelativePath(CStringW());
        if (!probePath.EndsWith(u"/"))
            probePath += u"/";
        probe = NerUrlEscape(probePath);

        if (online && !m_sRootDir.IsEmpty()) {
            NerHttpTxn txn;
            txn.m_sVerbA = "OPTIONS";
            txn.m_sUriA = probe;
            if (!DavRequest(txn, eErr, sErr)) {
                if (eErr == 3 && m_pProgress != nullptr)
                    m_pProgress->SetLabel(txn.GetRespHeader("x-ner-auth-alt-otp"));
                return false;
            }
            m_sConnDetails = u"online storage";
            return true;
        }
        NerHttpTxn txn;
        txn.m_sVerbA = "OPTIONS";
        txn.m_sUriA = probe;
        if (!DavRequest(txn, eErr, sErr)) {
            if (txn.m_nStatus == 0)
                return false;
            sErr.Insert(0, u"WebDAV OPTIONS returns HTTP error: ");
            Message(2, sErr);
        } else if (m_sDavHeader.IsEmpty()) {
            sErr =
                CStringW(u"Path does not return WebDAV header, may be not WebDAV: ") + NerUtf8ToWide(probe);
            Message(2, sErr);
        }

        CStringW server = m_sConnDetails;
        server.Trim();
        if (server.StartsWithNoCase(u"NerSocket/"))
            m_bOwnServer = true;
        const int iis = server.Find(u"IIS/");
        if (iis < 0) {
            if (!server.IsEmpty())
                server.Insert(0, u"DAV: ");
        } else {
            const char16_t c = iis + 4 < server.GetLength() ? server[iis + 4] : u'\0';
            m_nIisVersion = (c >= u'5' && c <= u'9') ? c - u'0' : 1;
            if (m_nIisVersion < 7 || (m_connParams.m_nTlsFlags & kNerTlsCipherListB) != 0) {
                server.Insert(0, u"IIS: ");
            } else if (m_connection.m_sock.GetTlsDescription().StartsWith("TLS1.0")) {
                // Older IIS versions break off TLS 1.0 with the usual ciphers: the safe mode
                // takes the second list, padding, and TLS 1.0 alone.
                m_connParams.m_nTlsFlags =
                    kNerTlsCipherListB | kNerTlsPadding | kNerTlsNoTls12 | kNerTlsNoTls11 | kNerTlsNoSsl3;
                m_connection.Close(true);
                m_sConnDetails.Empty();
                m_sDavHeader.Empty();
                continue;
            }
        }
        if (EndsWithNoCase(m_connParams.m_sHostA, kOfficeLiveDomain)) {
            m_bOfficeLive = true;
            server.Insert(0, u"OfficeLive: ");
        } else {
            m_bOfficeLive = false;
        }
        m_sConnDetails = server;
        eErr = 0;
        sErr.Empty();
        m_bReconnect = true;
        return true;
    }
}

bool DavFileSysNerSock::SendXmlRequest(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    if (txn.m_nRespBodyMode != 2)
        txn.m_nRespBodyMode = 0;
    if (!txn.m_sReqBodyA.IsEmpty())
        txn.m_sReqHeadersA += "Content-Type: text/xml; charset=\"utf-8\"\r\n";
    txn.m_sReqHeadersA += "Accept: text/xml, application/xml\r\n";
    if (DavRequest(txn, eErr, sErr))
        return true;
    // The server's answer does not fit in memory: the server's fault, not ours to retry.
    if (txn.m_n64RecvBodyLen > kNerHttpMaxMemoryBody || sErr.Find(u"too long") >= 0) {
        eErr = kNerErrKindBadData;
        if (sErr.IsEmpty())
            sErr = u"WebDAV reply is too large for memory";
    }
    return false;
}

bool DavFileSysNerSock::DavRequest(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    if (!m_bConnected) {
        NerAssertReport("DavFileSys-Sockets", __LINE__, 0, u"FALSE", 0);
        eErr = kNerErrKindGeneral;
        sErr = u"WebDAV FS is not connected";
        return false;
    }
    if (txn.m_sUriA.IsEmpty())
        txn.m_sUriA = "/";
    if (!g_sDeviceIdA.IsEmpty()) {
        NerAppendHeaderLine(txn.m_sReqHeadersA, "x-ner-auth-deviceid", g_sDeviceIdA);
        NerAppendHeaderLine(txn.m_sReqHeadersA, "x-ner-auth-devicedescr",
                            NerBase64Encode(g_sDeviceDescrA, true));
    }
    const bool streamed = IsStreamed(txn);
    // A PROPFIND whose reply the caller reads as it arrives has sent all it has once the reply
    // begins: it can go again whole, as the requests read into memory do.
    const bool resendable = !streamed || (txn.m_nBodyKind != 2 && txn.m_sVerbA == "PROPFIND");
    if (resendable)
        BeginOperation();
    // Before and after: a GET of one of the files that ends meanwhile may record the old state.
    ForgetReadRecords(txn.m_sVerbA);
    for (int attempt = 1;; ++attempt) {
        if (attempt >= kMaxAttempts) {
            sErr += u"; DavRequest: Too many retries";
            Message(2, sErr);
            return false;
        }
        if (resendable)
            m_hRequest.Close();
        eErr = 0;
        sErr.Empty();
        bool ok = m_connection.SendRecv(m_hRequest, txn, eErr, sErr);
        ForgetReadRecords(txn.m_sVerbA);
        if (!streamed)
            m_hRequest.Close();
        if (ok && txn.m_nBodyKind != 2 && txn.m_nStatus != 0 &&
            (txn.m_nStatus < 200 || txn.m_nStatus > 299)) {
            ok = false;
            // 409 is RFC 4918's answer for a missing parent collection.
            eErr = (txn.m_nStatus == 404 || txn.m_nStatus == 409) ? kNerErrKindNotFound : kNerErrKindBadData;
            sErr.Format(u"Server says: %S (status code %d)", txn.m_sStatusTextA,
                        static_cast<int>(txn.m_nStatus));
        }
        if (ok) {
            m_bConnectionLost = false;
            m_retry.ReportRecovered();
            if (m_sConnDetails.IsEmpty())
                m_sConnDetails = NerUtf8ToWide(txn.GetRespHeader("server"));
            if (m_sDavHeader.IsEmpty())
                m_sDavHeader = txn.GetRespHeader("dav");
            return true;
        }
        DWORD stopErr = 0;
        CStringW stopText;
        if ((m_pProgress != nullptr && m_pProgress->CheckStop(stopErr, stopText)) ||
            NerIsFatalCopyError(eErr)) {
            if (stopErr != 0) {
                eErr = stopErr;
                sErr = stopText;
            }
            m_connection.Close(true);
            return false;
        }
        if (txn.m_nStatus == 409)
            eErr = kNerErrKindNotFound;
        const bool lost = eErr == kNerErrKindNetwork && m_bConnectedOnce;
        const bool busy = txn.m_nStatus == 429;
        if (!lost && !busy)
            return false;
        if (lost)
            m_connection.Close(true);
        const CStringW last = sErr;
        if (!m_retry.WaitBeforeRetry(txn.m_sVerbA, last, eErr, sErr)) {
            m_bConnectionLost = true;
            return false;
        }
        if (resendable)
            continue;
        eErr = kNerErrKindNetwork;
        sErr = last;
        return false;
    }
}

} // namespace NER
