// The FTP data connections (passive and active), their TLS, the transfer commands on the
// control connection, the bytes of uploads and downloads and the end of a transfer.
#include <netinet/in.h>

#include <cstdio>

#include "krfilesys/ftp/FtpFileSys.h"
#include "portable/net/ner-listen-socket.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr ULONGLONG kUnknownSize = ~0ULL;
constexpr DWORD kDownloadPiece = 32768;

bool IsStartReply(int code) {
    return code == 125 || code == 150;
}

bool IsEndReply(int code) {
    return code == 226 || code == 221 || code == 250;
}

CStringW WithPrefix(const char16_t* prefix, const CStringW& text) {
    return CStringW(prefix) + text;
}

} // namespace

bool FtpFileSysNerSock::DownUpLoadFileStart(const CStringA& sCommand, FtpTransferKind kind, DWORD& eErr,
                                            CStringW& sErr) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        m_nTransferDone = 0;
        m_dataConn.Reset();
        bool bRetry = false;
        const bool ok = m_Conn.m_bActiveMode ? OpenActive(sCommand, bRetry, eErr, sErr)
                                             : OpenPassive(sCommand, bRetry, eErr, sErr);
        if (ok) {
            m_transfer = kind;
            return true;
        }
        if (!bRetry || attempt == 1)
            return false;
        // The next attempt's first command reconnects.
        m_connection.Close(true);
    }
    return false;
}

bool FtpFileSysNerSock::OpenPassive(const CStringA& sCommand, bool& bRetry, DWORD& eErr, CStringW& sErr) {
    // A TLS 1.3 session is resumed once (its ticket is spent), but servers with
    // require_ssl_reuse take a data connection only when it resumes the control connection's
    // session: after one use the control connection is made anew, and the PASV below
    // reconnects it with its folder and what it had learnt.
    if (m_bControlSecure && m_bSecureDataConn && m_Conn.m_bDataConnSessionReuse && m_bControlSessionSpent &&
        !m_caps.m_bDataTlsNotResumed) {
        m_connection.Close(true);
        m_bControlSessionSpent = false;
    }
    int nCode = 0;
    CStringA sReply;
    if (!SendCommReadResp("PASV", nCode, sReply, eErr, sErr))
        return false;
    if (nCode != 227) {
        sErr.Format(u"PASV says: %d: %s", nCode, FtpReplyText(sReply));
        eErr = kNerErrKindBadData;
        return false;
    }
    const int paren = sReply.FindChar('(');
    int n[6] = {-1, -1, -1, -1, -1, -1};
    char end = 0;
    if (paren < 0 ||
        std::sscanf(sReply.GetString() + paren, "(%d,%d,%d,%d,%d,%d%c", &n[0], &n[1], &n[2], &n[3], &n[4],
                    &n[5], &end) != 7 ||
        end != ')')
        return NerFail(eErr, sErr, kNerErrKindBadData, u"cannot parse PASV: " + FtpReplyText(sReply));
    for (int v : n)
        if (v < 0 || v > 255)
            return NerFail(eErr, sErr, kNerErrKindBadData, u"cannot parse PASV: " + FtpReplyText(sReply));
    CStringA announced;
    announced.Format("%d.%d.%d.%d", n[0], n[1], n[2], n[3]);
    const int port = n[4] * 256 + n[5];
    // The data connection goes where the control connection went: an address a server names
    // could aim it at any other host. Through a proxy the server's address is unknown, and the
    // proxy decides where the connection may go.
    const CStringA peer = m_connection.m_sPeerAddrA;
    const CStringA host = peer.IsEmpty() ? announced : peer;
    if (!peer.IsEmpty() && peer != announced) {
        CStringW note;
        note.Format(u"DownUpLoadFileStart: PASV returned %S, use server %S instead", announced, peer);
        Message(2, note);
    }

    NerHttpConnParams params;
    params.m_sHostA = host;
    params.m_nPort = port;
    params.m_bHttps = false;
    params.m_bIgnoreCertErrors = m_connParams.m_bIgnoreCertErrors;
    params.m_bUseProxy = !m_connection.m_sProxyHostA.IsEmpty();
    params.m_bProxyTunnelAlways = true;
    params.m_bAllowIPv6 = false;
    DWORD eConn = 0;
    CStringW sConn;
    if (!m_dataConn.Connect(params, m_pProgress, eConn, sConn)) {
        m_dataConn.Close(true);
        bRetry = eConn == kNerErrKindNetwork;
        eErr = eConn;
        sErr = WithPrefix(u"cannot open data conn: ", sConn);
        return false;
    }
    m_dataConn.m_sock.SetProgress(m_pProgress);

    if (!SendCommandReadReply(sCommand, nCode, sReply, eErr, sErr)) {
        m_dataConn.Close(true);
        bRetry = eErr == kNerErrKindNetwork;
        sErr = WithPrefix(u"cannot send RETR/LIST: ", sErr);
        return false;
    }
    m_nLastTransferReply = nCode;
    if (!IsStartReply(nCode)) {
        m_dataConn.Close(true);
        sErr.Format(u"cannot start transfer: %d: %s", nCode, FtpReplyText(sReply));
        eErr = nCode == 550 ? kNerErrKindNotFound : kNerErrKindBadData;
        return false;
    }

    if (m_bControlSecure && m_bSecureDataConn) {
        NerSocket& data = m_dataConn.m_sock;
        if (m_Conn.m_bDataConnSessionReuse) {
            CStringW ignored;
            data.ReuseTlsSessionFrom(m_connection.m_sock, ignored);
        }
        DWORD eTls = 0;
        CStringW sTls;
        // A server that does not resume the offered session took a new one, so it does not ask
        // for reuse (one that does refuses the connection itself): after one such refusal the
        // offer stays, the demand goes, or every transfer would reconnect and fail again.
        const int flags = kNerTlsPadding | (m_caps.m_bDataTlsNotResumed ? kNerTlsNoSessionCache : 0);
        if (!StartTls(data, flags, eTls, sTls)) {
            m_dataConn.Close(true);
            if (eTls == kNerErrKindNetwork && sTls.StartsWith(u"explicit session reuse failed")) {
                m_connection.Close(true);
                if (!m_caps.m_bDataTlsNotResumed) {
                    m_caps.m_bDataTlsNotResumed = true;
                    Message(2, u"FTPS: the server does not resume the TLS session on data connections: "
                               u"they go on with sessions of their own");
                }
            }
            bRetry = eTls == kNerErrKindNetwork;
            eErr = eTls;
            sErr = WithPrefix(u"cannot switch data conn to secure: ", sTls);
            return false;
        }
        const CStringA version = m_connection.m_sock.GetTlsDescription();
        m_bControlSessionSpent = m_Conn.m_bDataConnSessionReuse && !m_caps.m_bDataTlsNotResumed &&
                                 !version.StartsWith("TLS1.2") &&
                                 !version.StartsWith("TLS1.1") && !version.StartsWith("TLS1.0");
    }
    return true;
}

bool FtpFileSysNerSock::OpenActive(const CStringA& sCommand, bool& bRetry, DWORD& eErr, CStringW& sErr) {
    int nCode = 0;
    CStringA sReply;
    if (!SendCommReadResp("NOOP", nCode, sReply, eErr, sErr)) {
        sErr = WithPrefix(u"fast reconnect NOOP: ", sErr);
        return false;
    }
    NerSocketAddress local;
    if (!m_connection.m_sock.GetSockName(local, eErr, sErr)) {
        sErr = WithPrefix(u"Cannot GetSockName: ", sErr);
        return false;
    }
    if (local.GetFamily() != AF_INET)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Bad protocol");
    sockaddr_in bindTo = *reinterpret_cast<const sockaddr_in*>(local.Get());
    bindTo.sin_port = 0;
    NerListenSocket listener;
    if (!listener.Listen(reinterpret_cast<const sockaddr*>(&bindTo), sizeof bindTo, m_pProgress, eErr,
                         sErr)) {
        sErr = WithPrefix(u"cannot BindToPort: ", sErr);
        return false;
    }
    sockaddr_in bound{};
    if (!listener.GetSockName(bound, eErr, sErr)) {
        sErr = WithPrefix(u"Cannot GetSockName: ", sErr);
        return false;
    }
    const uint32_t a = ntohl(bindTo.sin_addr.s_addr);
    const int port = ntohs(bound.sin_port);
    CStringA sPort;
    sPort.Format("PORT %u,%u,%u,%u,%d,%d", (a >> 24) & 255, (a >> 16) & 255, (a >> 8) & 255, a & 255,
                 port / 256, port % 256);
    if (!SendCommandReadReply(sPort, nCode, sReply, eErr, sErr)) {
        bRetry = eErr == kNerErrKindNetwork;
        return false;
    }
    if (nCode != 200) {
        sErr.Format(u"PORT says: %d: %s", nCode, FtpReplyText(sReply));
        eErr = kNerErrKindBadData;
        return false;
    }
    if (!SendCommandReadReply(sCommand, nCode, sReply, eErr, sErr)) {
        bRetry = eErr == kNerErrKindNetwork;
        return false;
    }
    m_nLastTransferReply = nCode;
    if (!IsStartReply(nCode)) {
        sErr.Format(u"cannot start download: %d: %s", nCode, FtpReplyText(sReply));
        eErr = nCode == 550 ? kNerErrKindNotFound : kNerErrKindBadData;
        return false;
    }
    // Only the server may connect: anyone else who reaches the port first could feed a
    // download or take an upload. Others are closed and the wait goes on within its bound.
    const CStringA server = m_connection.m_sock.GetAddressTextA();
    const int64_t deadline = Now() + m_nAcceptWaitSec;
    for (;;) {
        const int64_t left = deadline - Now();
        if (left <= 0)
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"cannot accept: accept is waiting too long");
        if (!listener.Accept(m_dataConn.m_sock, static_cast<int>(left), 90, 90, eErr, sErr)) {
            sErr = WithPrefix(u"cannot accept: ", sErr);
            return false;
        }
        const CStringA from = m_dataConn.m_sock.GetPeerAddress();
        if (from == server)
            break;
        CStringW note;
        note.Format(u"FTP: refused a data connection from %S: the server is %S", from, server);
        Message(2, note);
        m_dataConn.m_sock.Close(true);
    }
    m_dataConn.m_sock.SetProgress(m_pProgress);
    return true;
}

bool FtpFileSysNerSock::EndTransfer(DWORD& eErr, CStringW& sErr) {
    const FtpTransferKind kind = m_transfer;
    m_transfer = FtpTransferKind::None;
    m_dataConn.m_sock.Close(false);
    m_dataConn.Reset();
    int nCode = 0;
    CStringA sReply;
    if (m_Conn.m_bActiveMode) {
        if (!ReadReply(nCode, sReply, eErr, sErr))
            return false;
        m_nLastTransferReply = nCode;
    } else {
        do {
            DWORD eRead = 0;
            CStringW sRead;
            if (!ReadReply(nCode, sReply, eRead, sRead)) {
                m_transfer = kind;
                const bool ok = JudgeLostEnd(sRead, eErr, sErr);
                m_transfer = FtpTransferKind::None;
                return ok;
            }
            m_nLastTransferReply = nCode;
        } while (nCode == 125);
    }
    if (IsEndReply(nCode))
        return true;
    sErr.Format(u"server says after data transfer: %d: %s", nCode, FtpReplyText(sReply));
    eErr = kNerErrKindBadData;
    return false;
}

bool FtpFileSysNerSock::JudgeLostEnd(const CStringW& sLost, DWORD& eErr, CStringW& sErr) {
    // The server's verdict on the transfer went with the control connection: the transfer is
    // taken as good only where the bytes show it.
    m_connection.Close(true);
    const LONGLONG done = m_nTransferDone;
    CStringW text;
    switch (m_transfer) {
    case FtpTransferKind::Download:
        if (m_nOpenSize == kUnknownSize || static_cast<ULONGLONG>(done) == m_nOpenSize) {
            Message(2,
                    u"FTP: Control connection lost was after good data transfer, so we assume data transfer "
                    u"was OK: " +
                        sLost);
            return true;
        }
        text.Format(u"control connection lost after a download of %lld bytes of %llu: %s", done, m_nOpenSize,
                    sLost);
        return NerFail(eErr, sErr, kNerErrKindNetwork, text);
    case FtpTransferKind::Upload: {
        NerFileInfo info;
        DWORD eInfo = 0;
        CStringW sInfo;
        if (GetInfo(m_sTransferHostPath, info, eInfo, sInfo) && info.m_bFile && info.m_nSize == done) {
            Message(2, u"FTP: Control connection lost after the upload, the server's file has every byte: " +
                           sLost);
            return true;
        }
        text.Format(u"control connection lost after an upload of %lld bytes, the server's file is not known "
                    u"to hold them: %s",
                    done, sLost);
        return NerFail(eErr, sErr, kNerErrKindNetwork, text);
    }
    default:
        // A listing cut short would read as items deleted: it is read again.
        return NerFail(eErr, sErr, kNerErrKindNetwork, u"control connection lost after a listing: " + sLost);
    }
}

// --- uploads and downloads -----------------------------------------------------------------------

bool FtpFileSysNerSock::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    BeginOperation();
    m_own = OwnRecord();
    if (!CheckPath(sPath, eErr, sErr))
        return false;
    const CStringW host = GetRelativePath(sPath);
    CStringW name;
    CStringW parent;
    if (!ChangeDirToParent(host, name, parent, eErr, sErr)) {
        sErr = u"chdir when upload: " + host + u": " + sErr;
        return false;
    }
    if (!DownUpLoadFileStart("STOR " + ToServer(name), FtpTransferKind::Upload, eErr, sErr))
        return false;
    m_sTransferHostPath = sPath;
    m_nOpenSize = nLength;
    m_nTransferSize = nLength;
    m_nTransferDone = 0;
    return true;
}

bool FtpFileSysNerSock::UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    if (!m_dataConn.m_sock.SendData(pData, nCount, eErr, sErr)) {
        m_dataConn.Close(true);
        m_transfer = FtpTransferKind::None;
        return false;
    }
    m_nTransferDone += nCount;
    return true;
}

bool FtpFileSysNerSock::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    if (m_transfer != FtpTransferKind::Upload)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"no upload is open");
    if (bCommit && !m_dataConn.m_sock.Flush(eErr, sErr)) {
        m_dataConn.Close(true);
        m_transfer = FtpTransferKind::None;
        return false;
    }
    if (!EndTransfer(eErr, sErr))
        return false;
    // The server took every byte that was sent: that is the file's size now.
    if (bCommit) {
        m_own.sPath = m_sTransferHostPath;
        m_own.nSize = m_nTransferDone;
    }
    return true;
}

bool FtpFileSysNerSock::OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    BeginOperation();
    if (!CheckPath(sPath, eErr, sErr))
        return false;
    const CStringW host = GetRelativePath(sPath);
    CStringW name;
    CStringW parent;
    if (!ChangeDirToParent(host, name, parent, eErr, sErr)) {
        sErr = u"chdir when download: " + host + u": " + sErr;
        return false;
    }
    if (!DownUpLoadFileStart("RETR " + ToServer(name), FtpTransferKind::Download, eErr, sErr)) {
        m_dataConn.Close(true);
        return false;
    }
    m_sTransferHostPath = sPath;
    m_nOpenSize = nLength;
    m_nTransferSize = nLength;
    m_nTransferDone = 0;
    m_bDownloadEnded = false;
    return true;
}

bool FtpFileSysNerSock::DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    nGot = 0;
    if (m_bDownloadEnded)
        return true;
    if (m_transfer != FtpTransferKind::Download)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"no download is open");
    const DWORD want = nSize < kDownloadPiece ? nSize : kDownloadPiece;
    auto* out = static_cast<uint8_t*>(pBuffer);
    NerSocket& data = m_dataConn.m_sock;
    while (nGot < want) {
        const uint32_t taken = data.TakeBuffered(out + nGot, want - nGot);
        if (taken > 0) {
            nGot += taken;
            continue;
        }
        // The buffer is empty: one byte through it fills it again.
        uint8_t byte = 0;
        bool bClosed = false;
        if (!data.RecvByte(byte, bClosed, eErr, sErr)) {
            m_dataConn.Close(true);
            m_transfer = FtpTransferKind::None;
            return false;
        }
        if (bClosed) {
            // The end of the data is no proof of a whole file: the server's reply says whether
            // it sent everything (a "426" after a data connection cut short), and it is read
            // now, before the caller takes the bytes for the file and gives them its name.
            m_nTransferDone += nGot;
            if (!EndTransfer(eErr, sErr))
                return false;
            m_bDownloadEnded = true;
            return true;
        }
        out[nGot++] = byte;
    }
    m_nTransferDone += nGot;
    return true;
}

bool FtpFileSysNerSock::CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    (void)bCommit;
    if (m_bDownloadEnded) {
        m_bDownloadEnded = false;
        return true;
    }
    if (m_transfer != FtpTransferKind::Download)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"no download is open");
    return EndTransfer(eErr, sErr);
}

} // namespace NER
