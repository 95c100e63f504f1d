#include "kr-server/core/manage-api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kr-server/core/auth.h"
#include "kr-server/core/context.h"
#include "kr-server/core/server-response.h"
#include "kr-server/core/servers.h"
#include "kr-server/core/session-fs.h"
#include "kr-server/core/user-check.h"
#include "krfilesys/krtp/KrIdentities.h"
#include "portable/formats/ner-stream.h"
#include "portable/net/ner-server-txn.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-logescape.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-string-util.h"
#include "portable/system/ner-textconv.h"
#include "platform/spawn.h"
#include "synclib/setup/runner-services.h"
#include "platform/users.h"

namespace NER {

namespace {

constexpr const char* kShutdownMessage = "Korvelan Job ordered Shutdown";

// One Manage request and the connection it came on.
struct Call {
    KrServerContext& server;
    NerServerTxn& txn;
    NerSocket& sock;
    DWORD& eErr;
    CStringW& sErr;

    CStringW Header(const char* name) const { return NerUtf8ToWide(txn.GetHeader(name)); }
    bool Flag(const char* name) const { return txn.GetHeader(name) == "1"; }

    // The answer with the kind of the failure, or the status's own when none is given.
    bool Answer(int32_t status, const CStringW& text, DWORD kind = 0) {
        eErr = kind != 0 ? kind : NerServerErrKindOfStatus(status);
        return NerServerSendStatus(txn, status, text, sock, eErr, sErr);
    }
    bool Ok() { return Answer(200, u"OK"); }
};

bool GetStatus(Call& c) {
    NerFileServerSettings st;
    {
        CNerLockGuard guard(&c.server.m_model.GetLock());
        st = c.server.m_model.m_Settings;
    }
    CStringW computer = st.m_sComputerId;
    if (computer.IsEmpty()) {
        std::string name;
        if (NerGetComputerName(name))
            computer = NerUtf8ToWide(CStringA(name.c_str()));
        KrSanitizeConnectId(computer);
    }
    CStringA body;
    body.Format("ComputerId: %s\r\nFilePort: %d\r\nFileLocalOnly: %d\r\nWebUiPort: %d\r\nDavPort: %d\r\n",
                NerWideToUtf8(computer), st.m_bKrtpFileServer ? st.m_nKrtpFilePort : 0,
                st.m_bKrtpFileLocalOnly ? 1 : 0, st.m_bWebUiServer ? st.m_nWebUiPort : 0,
                st.m_bDavServer ? st.m_nDavPort : 0);
    return NerServerSendResponseWithBody(c.txn, 200, "OK", CStringA(), body, c.sock, c.eErr, c.sErr);
}

bool SaveUsers(Call& c, CStringW& why) {
    DWORD e = 0;
    return c.server.m_model.SaveUserAccounts(e, why);
}

bool AddUser(Call& c) {
    const CStringW userId = c.Header("userid");
    if (userId.IsEmpty())
        return c.Answer(400, u"Cannot create user with Empty User Name");
    CStringW why;
    if (!KrCheckConnectUserId(userId, true, why))
        return c.Answer(400, why);
    const CStringW password = c.Header("password");
    if (password.IsEmpty())
        return c.Answer(400, u"Cannot create user with Empty Password");
    NerFileServerAccount account;
    account.m_sUserID = userId;
    account.m_sPassword = password;
    account.m_sEMail = c.Header("email");
    account.m_sHomeFolder = c.Header("home-path");
    account.m_sSysUserID = c.Header("sys-userid");
    account.m_sSysUserAuthID = c.Header("sys-user-authid");
    account.m_sSysUserPwd = c.Header("sys-user-pwd");
    account.m_bRegisterWithMediator = c.Flag("register-mediator");
    account.m_bImpersonate = c.Flag("impersonate");
    account.m_bProtectSystem = c.Flag("protect-system");
    account.m_bReadOnly = c.Flag("read-only");
    if (!c.server.AddUser(account, why))
        return c.Answer(500, why);
    if (!SaveUsers(c, why))
        return c.Answer(500, why);
    if (!account.m_sHomeFolder.IsEmpty()) {
        DWORD e = 0;
        if (!KrCreateUserHomeFolder(account.m_sHomeFolder, account.m_sSysUserID, e, why))
            return c.Answer(500, why);
    }
    return c.Ok();
}

bool UpdateUser(Call& c) {
    const CStringW userId = c.Header("userid");
    if (userId.IsEmpty())
        return c.Answer(400, u"Cannot update user with Empty User Name");
    NerFileServerAccount account;
    CStringW why;
    if (!c.server.GetUser(userId, account, why))
        return c.Answer(500, why);
    auto text = [&](const char* name, CStringW& field) {
        const CStringW value = c.Header(name);
        if (!value.IsEmpty())
            field = value;
    };
    auto flag = [&](const char* name, bool& field) {
        if (!c.txn.GetHeader(name).IsEmpty())
            field = c.Flag(name);
    };
    text("password", account.m_sPassword);
    text("home-path", account.m_sHomeFolder);
    text("sys-userid", account.m_sSysUserID);
    text("sys-user-authid", account.m_sSysUserAuthID);
    text("sys-user-pwd", account.m_sSysUserPwd);
    flag("register-mediator", account.m_bRegisterWithMediator);
    flag("impersonate", account.m_bImpersonate);
    flag("protect-system", account.m_bProtectSystem);
    flag("read-only", account.m_bReadOnly);
    if (!c.server.SetUser(userId, account, why))
        return c.Answer(500, why);
    // Saved at once: a change kept only in memory would be gone at the next start.
    if (!SaveUsers(c, why))
        return c.Answer(500, why);
    return c.Ok();
}

bool DeleteUser(Call& c) {
    const CStringW userId = c.Header("userid");
    if (userId.IsEmpty())
        return c.Answer(400, u"Cannot delete user with Empty User Name");
    CStringW why;
    if (!c.server.DeleteUser(userId, why) || !SaveUsers(c, why))
        return c.Answer(500, why);
    return c.Ok();
}

void RequestRestart(KrServerContext& server, const CStringA& line) {
    KrServerTrace(2, line);
    if (server.AskRestart())
        KrRestartServer();
}

bool Restart(Call& c) {
    // Answered before the stop reaches this connection, so the caller learns that it was taken.
    const bool sent = c.Ok();
    RequestRestart(c.server, "Manage API asked server to restart");
    return sent;
}

bool ShutdownComputer(Call& c) {
    DWORD e = 0;
    CStringW why;
    if (!KrShutdownComputer(e, why))
        return c.Answer(500, why, e);
    return c.Ok();
}

bool ChangeServerSettings(Call& c) {
    KrServerTrace(2, "Manage API asked server to Change Server Settings");
    DWORD e = 0;
    CStringW why;
    if (!c.txn.m_bBodyRead && !c.txn.RecvBody(c.sock, e, why))
        return c.Answer(400, u"Cannot read server settings from body: " + why);
    CStringA body = c.txn.m_sBody;
    CNerStreamPtr stream;
    NerOpenStringReadStream(&body, stream);
    if (!stream)
        return c.Answer(400, u"Cannot read server settings from body: no stream");
    NerFileServerSettings parsed;
    if (!parsed.GetTix(*stream, e, why))
        return c.Answer(400, u"Cannot Parse server settings: " + why);
    {
        CNerLockGuard guard(&c.server.m_model.GetLock());
        // Only what the file carries: what the running server keeps beside it stays.
        NerFileServerSettings merged = c.server.m_model.m_Settings;
        if (!KrCopySettingsKeys(parsed, merged, e, why))
            return c.Answer(400, u"Cannot Parse server settings: " + why);
        c.server.m_model.m_Settings = merged;
        if (!c.server.m_model.SaveSettings(e, why))
            return c.Answer(500, u"Cannot Save server settings: " + why);
    }
    if (!KrRefreshRunnerServices(c.Header("sys-user"), e, why))
        return c.Answer(500, why, e);
    if (!c.Ok())
        return false;
    RequestRestart(c.server, "ChangeServerSettings asked server to restart");
    return true;
}

// The caller is an administrator of users.tix; otherwise the refusal went out.
bool CheckAdmin(Call& c, const CStringW& user, bool& allowed) {
    allowed = false;
    NerFileServerAccount account;
    CStringW why;
    if (!c.server.GetUser(user, account, why))
        return c.Answer(500, why, 2);
    if (!account.m_bIsAdmin)
        return c.Answer(400, u"Only Admin user can use Manage API", 2);
    allowed = true;
    return true;
}

} // namespace

std::vector<std::string> KrShutdownArgv() {
    return {"shutdown", "-h", "+1", kShutdownMessage};
}

bool KrShutdownComputer(DWORD& eErr, CStringW& sErr) {
    std::vector<std::string> argv = KrShutdownArgv();
    std::string program;
    if (!NerFindProgram(argv[0], program))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Cannot shut down: no shutdown program found");
    argv[0] = program;
    NerChildStdio stdio;
    stdio.nullStdin = true;
    pid_t pid = -1;
    const int rc = NerSpawnProgram(argv, stdio, false, pid);
    if (rc != 0) {
        CStringW text;
        text.Format(u"Cannot start %S: errno %d", CStringA(program.c_str()), rc);
        return NerFail(eErr, sErr, kNerErrKindGeneral, text);
    }
    int status = 0;
    if (NerWaitForChild(pid, status) != 0 || NerChildExitCode(status) != 0) {
        CStringW text;
        text.Format(u"%S ended with code %d", CStringA(program.c_str()), NerChildExitCode(status));
        return NerFail(eErr, sErr, kNerErrKindGeneral, text);
    }
    return true;
}

bool KrCopySettingsKeys(const NerFileServerSettings& from, NerFileServerSettings& to, DWORD& eErr,
                        CStringW& sErr) {
    CStringA text;
    CNerStreamPtr out;
    NerOpenStringWriteStream(&text, out);
    if (!from.PutTix(*out, 0, eErr, sErr) || !out->Close(eErr, sErr))
        return false;
    CNerStreamPtr in;
    NerOpenStringReadStream(&text, in);
    return to.GetTix(*in, eErr, sErr);
}

bool KrManageHandleCall(KrManageWorkerServer& worker, NerServerAuth& auth, bool& bClosed, DWORD& eErr,
                        CStringW& sErr) {
    bClosed = false;
    KrServerContext& server = worker.m_pServer != nullptr ? *worker.m_pServer : KrServer();
    NerSocket& sock = *worker.m_pSocket;
    NerServerTxn txn;
    txn.m_pProgress = worker.GetServerTreeRoot();
    txn.m_sServerId = server.m_sInstanceId;
    txn.m_bServerHeader = true;
    if (!txn.RecvRequest(sock, bClosed, eErr, sErr))
        return false;
    if (bClosed)
        return true;
    // Digest alone: Basic would carry the administrator's password in every request.
    auth.m_bOfferBasic = false;
    auth.m_bOfferDigest = true;
    auth.m_bOfferNerAuth = false;
    bool answered = false;
    DWORD eAuth = 0;
    CStringW sAuth;
    if (!NerServerAuthenticate(auth, txn, kKrServerRealm, KrCheckHtpassUser, nullptr, answered, sock, eAuth,
                               sAuth)) {
        Call c{server, txn, sock, eErr, sErr};
        return c.Answer(500, sAuth, eAuth);
    }
    if (answered)
        return true;
    Call c{server, txn, sock, eErr, sErr};
    bool allowed = false;
    if (!CheckAdmin(c, auth.m_sAuthUser, allowed))
        return false;
    if (!allowed)
        return true;
    const CStringA method = txn.GetHeader("manage-method");
    KrServerTrace(0, "=== Got Manage Call " + NerWideToUtf8(NerEscapeForLogA(method)));
    struct Method {
        const char* name;
        bool (*run)(Call&);
    };
    static const Method kMethods[] = {{"GetStatus", GetStatus},
                                      {"AddUser", AddUser},
                                      {"UpdateUser", UpdateUser},
                                      {"DeleteUser", DeleteUser},
                                      {"Restart", Restart},
                                      {"ShutdownComputer", ShutdownComputer},
                                      {"ChangeServerSettings", ChangeServerSettings},
                                      {"UpdateSoftware", [](Call& call) { return call.Ok(); }}};
    bool ok = false, known = false;
    for (const Method& m : kMethods)
        if (!known && NerEqualNoCaseA(method, m.name)) {
            known = true;
            ok = m.run(c);
        }
    if (!known)
        ok = c.Answer(400, u"Invalid Method " + NerUtf8ToWide(method));
    // A response that closes the connection (an unread body after a refusal) ends the loop.
    bClosed = txn.m_bCloseRequested;
    return ok;
}

} // namespace NER
