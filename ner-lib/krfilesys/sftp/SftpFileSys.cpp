// The SFTP file system's record, properties, connecting, the request routine with its
// reconnect-and-retry rule, and the mapping of SFTP failures to the layer's codes.
#include "krfilesys/sftp/SftpFileSys.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "portable/base/ner-base.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/tree/counted-tree.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "ssh/base/ssh-error.h"
#include "ssh/channel/ssh2-channels.h"
#include "ssh/login/credentials.h"
#include "ssh/settings/ssh-settings.h"
#include "ssh/transport/ssh-conn.h"

namespace NER {

namespace {

// The fallback when the server refuses the "sftp" subsystem: the places sftp-server lives on
// the usual systems (Debian's and the other Linux layouts among them), then the search path.
constexpr const char* kFallbackCommand =
    "test -x /usr/lib/sftp-server && exec /usr/lib/sftp-server\n"
    "test -x /usr/local/lib/sftp-server && exec /usr/local/lib/sftp-server\n"
    "test -x /usr/lib/openssh/sftp-server && exec /usr/lib/openssh/sftp-server\n"
    "test -x /usr/libexec/openssh/sftp-server && exec /usr/libexec/openssh/sftp-server\n"
    "exec sftp-server";

constexpr int kMaxAttempts = 289;
constexpr int kUserNameMax = 99;

CStringW LoginStatusText(int status) {
    switch (status) {
    case SSH_LOGIN_HOSTKEY_CHANGED:
        return u"The host key of this SSH server has changed. Login to this server using SSH client to make "
               u"sure "
               u"that this is still the same server";
    case SSH_LOGIN_PASSWORD_REFUSED:
        return u"server did not accept authentication";
    case SSH_LOGIN_PASSPHRASE_REFUSED:
        return u"private key passphrase is incorrect";
    case SSH_LOGIN_PASSPHRASE_GIVEN:
        return u"key passphrase tried once (not really an error)";
    case SSH_LOGIN_PASSWORD_GIVEN:
        return u"passphrase tried once (not really an error)";
    default: {
        CStringW text;
        text.Format(u"connection failed in state %d", status);
        return text;
    }
    }
}

// Login statuses after which another try gives the same answer: a refused password or
// passphrase, a changed or unpinned host key.
bool IsFinalLoginStatus(int status) {
    return status == SSH_LOGIN_HOSTKEY_CHANGED || status == SSH_LOGIN_PASSWORD_REFUSED ||
           status == SSH_LOGIN_PASSPHRASE_REFUSED || status == SSH_LOGIN_HOSTKEY_NOT_PINNED ||
           status == SSH_LOGIN_HOSTKEY_UNKNOWN;
}

// A server that ends the connection because the login cannot succeed ("auth cancelled by
// user", "no more auth methods available").
bool IsLoginDisconnect(const CStringW& text) {
    return text.Find(u"reason='auth cancelled by user'") >= 0 ||
           text.Find(u"reason='no more auth methods available'") >= 0;
}

} // namespace

void KrAddSftpFileSysMaker(KrFsPrototypeMakers& makers) {
    makers.make[static_cast<int>(KrFsKind::Sftp)] = []() -> KrFileSys* {
        return new (std::nothrow) SftpFileSys();
    };
}

SftpFileSys::SftpFileSys() {
    m_bListedSizeExact = true;
    sftp_ssh_link_init(&m_link);
    m_link.layer = &ssh2_session_layer;
    SftpFileSys::Disconnect();
}

SftpFileSys::~SftpFileSys() {
    SftpFileSys::Disconnect();
    sftp_ssh_link_release_texts(&m_link);
}

KrFileSys* SftpFileSys::NewInstance() {
    return new SftpFileSys();
}

bool SftpFileSys::GetFSpropBool(int id) {
    switch (id) {
    case 28:
    case 29:
    case 32:
    case 44:
    case 49:
    case 118:
    case 119:
    case 122:
        return true;
    case 35:
        return m_bSetStatTimes;
    case 40:
        return m_bSetStatAttrs;
    case 45:
        // The times of links are not set: SETSTAT follows a link, so setting a link's time
        // would set its target's instead, and the next run would see the target changed.
        return false;
    default:
        return false;
    }
}

int SftpFileSys::GetFSpropInt(int id) {
    switch (id) {
    case 106:
        return kSftpBlockSize;
    case 108:
        return 64;
    default:
        return 0;
    }
}

CStringW SftpFileSys::GetFsString(int id) {
    switch (id) {
    case 0:
        return u"SFTP";
    case 1:
        return u"sftp://";
    case 130:
        return u" Password / Private Key Passphrase";
    default:
        return CStringW();
    }
}

void SftpFileSys::DropTransfer() {
    if (m_pTransfer && m_pTransfer->first) {
        // Blocks still in flight: their replies would meet freed blocks or no request at all,
        // so the requests go and the connection is made anew by the next request.
        sftp_free_request_trees(&m_link);
        m_connection.Close(true);
        m_link.socket = nullptr;
    }
    sftp_pipeline_free(m_pTransfer);
    m_pTransfer = nullptr;
    sftp_handle_free(m_pFileHandle);
    m_pFileHandle = nullptr;
    m_bUploading = false;
    m_bAborting = false;
}

void SftpFileSys::BeginOperation() {
    m_TransferInfo.m_nModTime = 0;
}

void SftpFileSys::Disconnect() {
    m_bSetStatTimes = true;
    m_bSetStatAttrs = true;
    m_bLooked = false;
    m_nUploadTime = 0;
    DropTransfer();
    sftp_ssh_link_reset(&m_link);
    m_link.socket = nullptr;
    m_nRequested = 0;
    KrInetFileSys::Disconnect();
}

bool SftpFileSys::Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    if (conn.m_sUrl.IsEmpty()) {
        // A reconnect: the stored record and sink are taken again (a failed attempt before
        // this one closed the file system); what the old connection had goes.
        DropTransfer();
        sftp_ssh_link_reset(&m_link);
        m_connection.Close(true);
        m_Conn = m_storedConn;
        m_pProgress = m_pStoredProgress;
    } else {
        Disconnect();
        m_sConnectNotice.Empty();
        m_Conn = conn;
        m_pProgress = pProgress;
        m_storedConn = conn;
        m_pStoredProgress = pProgress;
    }
    CStringW sRoot;
    CStringW sParseErr;
    if (!InitFromConnectInfo(m_Conn, "sftp", 22, CStringA(), 0, false, sRoot, sParseErr)) {
        eErr = 6;
        sErr = sParseErr;
        return false;
    }
    while (!sRoot.IsEmpty() && sRoot[sRoot.GetLength() - 1] == u'/')
        sRoot.Truncate(sRoot.GetLength() - 1);
    m_sRootDir = sRoot;
    // The server part of every full URL this side makes (item records, logs, the browser).
    m_sRootUrlPrefix = GetServerUrl();
    m_sRootText = m_sRootUrlPrefix;

    ssh_settings cfg;
    ssh_settings_load_defaults(&cfg);
    if (!m_connParams.m_sUserId.IsEmpty()) {
        const CStringA user = NerWideToUtf8(m_connParams.m_sUserId);
        std::snprintf(cfg.user_name, sizeof cfg.user_name, "%.*s", kUserNameMax, user.GetString());
    }
    if (!m_Conn.m_sPvtKeyPath.IsEmpty())
        cfg.key_file = ssh_key_path_from_text(NerWideToUtf8(m_Conn.m_sPvtKeyPath).GetString());
    {
        CStringA password = NerWideToUtf8(m_connParams.m_sPasswd);
        sftp_ssh_link_set_password(&m_link, password.GetString());
        ssh_wipe(password.GetBuffer(), static_cast<size_t>(password.GetLength()));
    }
    if (cfg.protocol_preference != 2 && cfg.protocol_preference != 3)
        cfg.protocol_preference = 2;
    cfg.compress = 1;
    cfg.no_terminal = 1;
    std::snprintf(cfg.primary_command, sizeof cfg.primary_command, "%s", "sftp");
    cfg.primary_is_subsystem = 1;
    cfg.fallback_command = kFallbackCommand;
    cfg.fallback_is_subsystem = 0;
    m_link.progress = m_pProgress;
    // The host key is checked against the side's pinned fingerprint, when it has one.
    std::snprintf(m_link.pinned_fingerprint, sizeof m_link.pinned_fingerprint, "%s",
                  m_Conn.m_sHostKeyPinA.GetLength() < static_cast<int>(sizeof m_link.pinned_fingerprint)
                      ? m_Conn.m_sHostKeyPinA.GetString()
                      : "(pin too long)");
    m_link.ask_new_host_key = m_Conn.m_RunOpts.m_bAskNewHostKey;
    m_lastLoginStatus = 0;
    m_sPinRefusal.Empty();
    ++m_nConnects;
    try {
        m_link.ssh = ssh_conn_new(&m_link, &m_link, &cfg);
        m_connParams.m_bHttps = false;
        m_connParams.m_bUseWinInet = false;
        DWORD eConn = 0;
        CStringW sConn;
        if (!m_connection.Connect(m_connParams, m_pProgress, eConn, sConn)) {
            eErr = eConn;
            sErr = CStringW(u"Connecting to SSH server: ") + sConn;
            KeepLoginStatus();
            Close();
            return false;
        }
        m_link.socket = &m_connection.m_sock;
        if (!ConnectSession(eErr, sErr)) {
            KeepLoginStatus();
            Close();
            return FailLogin(eErr, sErr);
        }
    } catch (const SftpException& e) {
        eErr = static_cast<DWORD>(e.code);
        sErr = e.message;
        if (IsLoginDisconnect(sErr))
            eErr = 2;
        KeepLoginStatus();
        Close();
        return FailLogin(eErr, sErr);
    }
    m_bConnected = true;
    m_bReconnect = true;
    return true;
}

CStringW SftpFileSys::TakeConnectNotice() {
    CStringW notice = m_sConnectNotice;
    m_sConnectNotice.Empty();
    return notice;
}

void SftpFileSys::KeepLoginStatus() {
    m_lastLoginStatus = m_link.login_status;
    // A refused host key is told with its fingerprints, which go with the link.
    char* text = m_lastLoginStatus == SSH_LOGIN_HOSTKEY_NOT_PINNED ? ssh_pin_refusal_text(&m_link)
                 : m_lastLoginStatus == SSH_LOGIN_HOSTKEY_CHANGED  ? ssh_changed_key_text(&m_link)
                 : m_lastLoginStatus == SSH_LOGIN_HOSTKEY_UNKNOWN  ? ssh_new_key_text(&m_link)
                                                                   : nullptr;
    if (text) {
        m_sPinRefusal = NerUtf8ToWide(CStringA(text));
        ssh_free(text);
    }
}

bool SftpFileSys::FailLogin(DWORD& eErr, CStringW& sErr) {
    // After these the next attempt meets the same refusal: never a code that is retried.
    const int status = m_lastLoginStatus;
    if (IsFinalLoginStatus(status)) {
        eErr = 2;
        sErr = m_sPinRefusal.IsEmpty() ? LoginStatusText(status) : m_sPinRefusal;
    }
    return false;
}

bool SftpFileSys::ConnectSession(DWORD& eErr, CStringW& sErr) {
    // The login that follows the key exchange replaces the status that says the key was stored:
    // it is caught while the handshake runs (the login waits for the server between the two).
    bool keyStored = false, keyReplaced = false;
    while (!ssh_send_ok(m_link.ssh)) {
        int code = 0;
        CStringW message;
        const bool pumped = ssh_link_pump(&m_link, &code, &message);
        keyStored = keyStored || m_link.login_status == SSH_LOGIN_HOSTKEY_STORED;
        keyReplaced = keyReplaced || m_link.login_status == SSH_LOGIN_HOSTKEY_REPLACED;
        if (pumped)
            continue;
        if (m_link.ssh->conn_state == SSH_STATE_CLOSED) {
            // The server went before the session was ready: the login status says why.
            eErr = 2;
            sErr = LoginStatusText(m_link.login_status);
        } else {
            eErr = static_cast<DWORD>(code);
            sErr = CStringW(u"Receiving from SSH server: ") + message;
        }
        return false;
    }
    if (keyStored || keyReplaced) {
        // Which key was stored, so that it can be held against what the server's owner says.
        CStringW note;
        if (keyReplaced)
            note.Format(
                u"The host key %S that this side pins replaces the key stored for this SFTP server, %S",
                m_link.shown_fingerprint, m_link.stored_fingerprint);
        else
            note.Format(
                u"You connected to this SFTP server for the first time, so Korvelan stores its Host Key %S",
                m_link.shown_fingerprint);
        // A key nobody compared is trusted from now on: the user who did not pin it is shown it
        // with the run's results, where a line among the log's is easily missed.
        if (!keyReplaced && m_Conn.m_sHostKeyPinA.IsEmpty())
            m_sConnectNotice = note;
        if (m_pProgress)
            m_pProgress->Message(2, note);
        else
            NerMainLog().WriteUtf8(NerWideToUtf8(note) + "\n");
    }
    m_sServerText = CStringW(m_link.server_version_text ? m_link.server_version_text : "");
    int version = 0;
    int code = 0;
    CStringW message;
    if (!sftp_start(&m_link, &version, &code, &message)) {
        eErr = static_cast<DWORD>(code);
        sErr = CStringW(u"Cannot init SFTP: ") + message;
        return false;
    }
    m_sFsText.Format(u"SFTP ver %ld", static_cast<long>(version));
    m_sConnDetails = m_sFsText;

    sftp_req_entry* req = sftp_build_realpath(&m_link, ".");
    sftp_pkt_send(&m_link, req->request);
    req->registered = 1;
    sftp_pkt* reply = sftp_recv(&m_link, &code, &message);
    if (!reply) {
        eErr = static_cast<DWORD>(code);
        sErr = CStringW(u"SFTP cannot receive: ") + message;
        return false;
    }
    sftp_req_entry* found = sftp_check_reply(&m_link, reply);
    if (!found) {
        eErr = 9;
        sErr = u"ConnectFS cannot find SFTP request";
        return false;
    }
    if (found != req)
        NerAssertReport("SFTP", __LINE__, 0, u"rreq == req", 1);
    m_sHomeFolder.Empty();
    if (char* home = sftp_realpath_reply(&m_link, reply, found)) {
        m_sHomeFolder = NerUtf8OrLatin1ToWide(CStringA(home));
        ssh_free(home);
        while (m_sHomeFolder.GetLength() > 1 && m_sHomeFolder[m_sHomeFolder.GetLength() - 1] == u'/')
            m_sHomeFolder.Truncate(m_sHomeFolder.GetLength() - 1);
    }
    return true;
}

void SftpFileSys::Renumber(sftp_req_entry** ppReq) {
    sftp_req_entry* old = *ppReq;
    sftp_req_entry* fresh = sftp_request_create(&m_link);
    const sftp_pkt* p = old->request;
    fresh->request = sftp_pkt_new(p->data[0]);
    sftp_pkt_add_u32(fresh->request, fresh->id);
    // Everything after the type and the old id.
    if (p->length > 5)
        sftp_pkt_add_data(fresh->request, p->data + 5, p->length - 5);
    fresh->block = old->block;
    sftp_request_free(old);
    *ppReq = fresh;
}

void SftpFileSys::DropRequest(sftp_req_entry** ppReq) {
    if (!*ppReq)
        return;
    // An entry that has its reply was taken out of the table with it.
    if (!(*ppReq)->reply && m_link.m_sftp_requests)
        remove234(m_link.m_sftp_requests, *ppReq);
    sftp_request_free(*ppReq);
    *ppReq = nullptr;
}

bool SftpFileSys::KeepAlsoReply(sftp_pkt* reply, sftp_req_entry** ppAlso) {
    if (!ppAlso || !*ppAlso || (*ppAlso)->reply || sftp_peek_reply(&m_link, reply) != *ppAlso)
        return false;
    (*ppAlso)->reply = sftp_check_reply(&m_link, reply) ? reply : nullptr;
    return true;
}

bool SftpFileSys::AwaitReply(sftp_req_entry* req, DWORD& eErr, CStringW& sErr) {
    while (!req->reply) {
        sftp_pkt* reply = ReceiveOne(eErr, sErr);
        if (!reply)
            return false;
        if (KeepTransferReply(reply))
            continue;
        sftp_req_entry* found = sftp_check_reply(&m_link, reply);
        if (!found) {
            eErr = 9;
            sErr = u"SftpRequest cannot find request";
            return false;
        }
        // Another request sent with this one: its owner takes the reply from its entry.
        sftp_pkt_release(found->reply);
        found->reply = reply;
    }
    return true;
}

bool SftpFileSys::SftpRequest(sftp_req_entry** ppReq, DWORD& eErr, CStringW& sErr, sftp_req_entry** ppAlso) {
    // Whatever a look found may change with any request.
    m_bLooked = false;
    // The addition goes with a failure, and with the connection it was sent on.
    auto drop_also = [&] {
        if (ppAlso)
            DropRequest(ppAlso);
    };
    CInetRetryWait wait;
    wait.m_pClock = m_retry.m_pClock; // the file system's clock (a test's own) measures the period too
    wait.Init(m_retry.m_nTimeoutSec, m_pProgress);
    wait.m_sTarget = m_retry.m_sTarget;
    // An entry that never reaches the server is taken out of the table and released.
    auto give_up = [&] {
        drop_also();
        if (*ppReq) {
            if (m_link.m_sftp_requests)
                remove234(m_link.m_sftp_requests, *ppReq);
            sftp_request_free(*ppReq);
            *ppReq = nullptr;
        }
        return false;
    };
    // Closes the connection and waits before the next attempt: false when the wait gives up.
    auto wait_retry = [&]() {
        m_connection.Close(true);
        m_link.socket = nullptr;
        const CStringW last = sErr;
        if (!wait.WaitBeforeRetry("SftpReq", last, eErr, sErr)) {
            m_bConnectionLost = true;
            return false;
        }
        return true;
    };
    for (int attempt = 1;; ++attempt) {
        if (m_pProgress && m_pProgress->CheckStop(eErr, sErr))
            return give_up();
        if (attempt > kMaxAttempts) {
            sErr += u"; SftpRequest: too many retries";
            return give_up();
        }
        if (!m_link.ssh || !m_link.socket || !m_connection.m_sock.IsConnected()) {
            drop_also();
            // The old request lives outside the table while the connection is remade.
            if (m_link.m_sftp_requests)
                remove234(m_link.m_sftp_requests, *ppReq);
            sftp_req_entry* keep = *ppReq;
            *ppReq = nullptr;
            KrConnectInfo stored; // an empty URL: reconnect with what is stored
            const bool ok = Connect(stored, m_pProgress, eErr, sErr);
            *ppReq = keep;
            if (!ok) {
                if (eErr == 4) {
                    if (!wait_retry())
                        return give_up();
                    continue;
                }
                return give_up();
            }
            m_bConnectionLost = false;
            wait.ReportRecovered();
            Renumber(ppReq);
        }
        sftp_req_entry* req = *ppReq;
        int code = 0;
        CStringW message;
        sftp_pkt* reply = nullptr;
        try {
            SftpNoStop section(m_pProgress);
            sftp_pkt_send(&m_link, req->request);
            req->registered = 1;
            if (ppAlso && *ppAlso && !(*ppAlso)->registered) {
                sftp_pkt_send(&m_link, (*ppAlso)->request);
                (*ppAlso)->registered = 1;
            }
            reply = sftp_recv(&m_link, &code, &message);
            // The open transfer's blocks may be answered first: their replies go to them.
            while (reply && (KeepTransferReply(reply) || KeepAlsoReply(reply, ppAlso)))
                reply = sftp_recv(&m_link, &code, &message);
        } catch (const SftpException& e) {
            code = e.code;
            message = e.message;
            m_connection.Close(true);
            m_link.socket = nullptr;
        }
        if (!reply) {
            eErr = static_cast<DWORD>(code);
            sErr = message;
            if (code == 4 && m_bReconnect) {
                drop_also();
                req->registered = 0;
                if (!wait_retry())
                    return give_up();
                continue;
            }
            return give_up();
        }
        sftp_req_entry* found = sftp_check_reply(&m_link, reply);
        if (!found) {
            eErr = 9;
            sErr = u"SftpRequest cannot find request";
            return give_up();
        }
        if (found != req) {
            NerAssertReport("SFTP", __LINE__, 0, u"rreq == req", 1);
            // The request sent is still waiting in the table; the reply goes with the entry found.
            remove234(m_link.m_sftp_requests, req);
            sftp_request_free(req);
            *ppReq = found;
            req = found;
        }
        sftp_pkt_release(req->request);
        req->request = nullptr;
        sftp_pkt_release(req->reply);
        req->reply = reply;
        if (m_pProgress) {
            if (m_pProgress->CheckSourceChanged(eErr, sErr) || !m_pProgress->OnProgress(-1, 0, eErr, sErr)) {
                sftp_request_free(req);
                *ppReq = nullptr;
                // A stop leaves the addition's reply on the way: it is taken before the entry goes.
                if (ppAlso && *ppAlso) {
                    DWORD eAlso = 0;
                    CStringW sAlso;
                    AwaitReply(*ppAlso, eAlso, sAlso);
                }
                drop_also();
                return false;
            }
        }
        return true;
    }
}

bool SftpFileSys::KeepTransferReply(sftp_pkt* reply) {
    if (!m_pTransfer)
        return false;
    sftp_req_entry* probe = sftp_peek_reply(&m_link, reply);
    if (!probe || !probe->block || !probe->registered)
        return false;
    sftp_req_entry* req = sftp_check_reply(&m_link, reply);
    sftp_block* b = req->block;
    if (m_bUploading) {
        if (!sftp_write_reply(&m_link, reply, req) && !m_pTransfer->error) {
            m_pTransfer->error = 1;
            m_nTransferStatus = sftp_last_error_code(&m_link);
        }
        sftp_pipeline_drop_block(m_pTransfer, b);
    } else {
        b->result = sftp_read_reply(&m_link, reply, req, b->buffer, b->length);
        b->done = b->result > 0 ? 1 : -1;
        b->status = b->result < 0 ? sftp_last_error_code(&m_link) : 0;
    }
    return true;
}

DWORD SftpFileSys::CodeOfStatus(int status) {
    switch (status) {
    case SSH_FX_NO_SUCH_FILE:
    case SSH_FX_NO_SUCH_PATH:
        return 17;
    case SSH_FX_PERMISSION_DENIED:
        return 7;
    default:
        return 9;
    }
}

void SftpFileSys::FormatError(DWORD& eErr, CStringW& sErr) {
    sErr = CStringW(sftp_last_error_text(&m_link));
    eErr = CodeOfStatus(sftp_last_error_code(&m_link));
}

CStringA SftpFileSys::ServerPath(const CStringW& sPath) {
    // The server resolves "." and ".." itself: a path holding them could name an item outside
    // the side's folder, so it never leaves here.
    for (int start = 0; start <= sPath.GetLength();) {
        int end = sPath.Find(u"/", start);
        if (end < 0)
            end = sPath.GetLength();
        const CStringW part = sPath.Mid(start, end - start);
        if (part == u"." || part == u"..")
            sftp_throw(9, "The path leaves the folder: %s", NerWideToUtf8(sPath).GetString());
        start = end + 1;
    }
    const CStringW full = GetRelativePath(sPath);
    CStringA out = m_Conn.m_bUtf8 ? NerWideToUtf8(full) : NerWideToCodePage(full, kNerCodePageWindows1252);
    if (out.IsEmpty())
        out = "/";
    return out;
}

bool SftpFileSys::NameFromServer(const char* name, int length, CStringW& sName, DWORD& eErr, CStringW& sErr) {
    CStringW why;
    if (!NerMultiByteToWide(name, length, m_Conn.m_bUtf8 ? kNerCodePageUtf8 : kNerCodePageWindows1252, true,
                            sName, why)) {
        eErr = 9;
        sErr = why;
        return false;
    }
    return true;
}

bool KrSftpIsFirstContact(const CStringW& sErr) {
    return NerWideToUtf8(sErr).Find(kSshFirstContactMarker) >= 0 && !KrSftpOfferedHostKeyOf(sErr).IsEmpty();
}

CStringA KrSftpOfferedHostKeyOf(const CStringW& sErr) {
    const CStringA text = NerWideToUtf8(sErr);
    for (const char* marker : {kSshOffersKeyMarker, kSshShownKeyMarker}) {
        const int at = text.Find(marker);
        if (at < 0)
            continue;
        const int from = at + static_cast<int>(std::strlen(marker));
        int end = from;
        while (end < text.GetLength() && text[end] != ' ' && text[end] != ';' && text[end] != ',')
            ++end;
        const CStringA print = text.Mid(from, end - from);
        // "(none shown)": the server showed no key.
        if (!print.IsEmpty() && print[0] != '(')
            return print;
    }
    return CStringA();
}

} // namespace NER
