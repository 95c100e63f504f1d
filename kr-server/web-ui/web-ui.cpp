/*
 * Serves the web UI: an accept server starts a worker for each connection, and the worker reads
 * requests in a loop until the connection or the server ends. A request passes setup mode, the
 * root redirect, the login and the administrator check before it reaches the route tables. A GET
 * without a route falls back to the template of that path, while a POST must first pass the origin
 * and form checks. KrWebUiCall carries the transaction, socket, form and error fields to the
 * pages. Settings are copied in and out as whole records under the model's lock.
 */
#include "kr-server/web-ui/web-ui.h"

#include <sys/stat.h>

#include "kr-server/core/auth.h"
#include "kr-server/core/context.h"
#include "kr-server/core/server-response.h"
#include "kr-server/core/user-check.h"
#include "kr-server/web-ui/pages.h"
#include "portable/net/ner-server-txn.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-logescape.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Follows symbolic links. Any failure of stat, a missing right included, counts as no folder.
bool DirectoryExists(const CStringW& path) {
    struct stat st {};
    return ::stat(NerWideToUtf8(path).GetString(), &st) == 0 && S_ISDIR(st.st_mode);
}

using Route = bool (*)(KrWebUiCall&);

// With "prefix" set, whatever follows the path is accepted, as in "/edit_user?user=anna", and
// "noCase" is not looked at. Otherwise the whole path must match.
struct GetRoute {
    const char* path;
    bool prefix;
    bool noCase;
    Route run;
};

// In the order they are tried.
const GetRoute kGetRoutes[] = {
    {"/access", false, false, KrWebUiAccessPage},
    {"/logfile", true, false, KrWebUiLogFile},
    {"/logs", false, false, KrWebUiLogsPage},
    {"/settings", false, false, KrWebUiSettingsPage},
    {"/expert_settings", false, false, KrWebUiExpertSettingsPage},
    {"/edit_user", true, false, KrWebUiEditUserPage},
    {"/add_user", true, false, KrWebUiAddUserPage},
    {"/change_password", true, false, KrWebUiChangePasswordPage},
    {"/delete_user", true, false, KrWebUiDeleteUserPage},
    {"/connect_status", false, false, KrWebUiConnectStatusPage},
    {"/do_otp", true, false, KrWebUiOtpPage},
    {"/about", false, true, KrWebUiAboutPage},
};

struct PostRoute {
    const char* path;
    const char* back; // the error page's link back
    Route run;
};

// Paths must match whole and in case. Adding and updating a user share one handler and differ in
// its flag; the lambdas capture nothing, which is what lets them convert to the plain function
// pointer of Route.
const PostRoute kPostRoutes[] = {
    {"/update_user", "access", [](KrWebUiCall& c) { return KrWebUiUpdateUser(c, false); }},
    {"/add_user", "access", [](KrWebUiCall& c) { return KrWebUiUpdateUser(c, true); }},
    {"/delete_user", "access", KrWebUiDeleteUser},
    {"/change_password", "access", KrWebUiChangePassword},
    {"/update_settings", "settings", KrWebUiUpdateSettings},
    {"/update_expert_settings", "expert_settings", KrWebUiUpdateExpertSettings},
    {"/delete_logfile", "logs", KrWebUiDeleteLogFile},
    {"/do_otp", "access", KrWebUiOtpEntry},
};

bool Matches(const CStringA& path, const GetRoute& r) {
    const CStringA want(r.path);
    if (r.prefix)
        return path.StartsWith(want);
    return r.noCase ? path.CompareNoCase(want.GetString()) == 0 : path == want;
}

bool ServePost(KrWebUiCall& call, const CStringA& path) {
    const PostRoute* route = nullptr;
    for (const PostRoute& r : kPostRoutes)
        if (path == r.path)
            route = &r;
    if (!KrWebUiSameOriginPost(call.txn, call.listenPort)) {
        // The path and the headers come from the client, so they are escaped before they go into
        // the log. Referer is named only when Origin is empty.
        KrServerTrace(1, "Web UI: refused a POST " + NerWideToUtf8(NerEscapeForLogA(path)) +
                             " that names another site: " +
                             NerWideToUtf8(NerEscapeForLogA(call.txn.GetHeader("origin").IsEmpty()
                                                                ? call.txn.GetHeader("referer")
                                                                : call.txn.GetHeader("origin"))));
        return NerSendServerSaysPage(call.txn, 403, u"Cross-site form posts are not accepted", call.sock,
                                     call.eErr, call.sErr);
    }
    DWORD eBody = 0;
    CStringW sBody;
    // The body is read before the route is tested, so that after a 404 its bytes do not stand in
    // the socket ahead of the next request.
    if (!call.txn.RecvBody(call.sock, eBody, sBody)) {
        call.eErr = eBody;
        return NerServerSendStatus(call.txn, 500, sBody, call.sock, call.eErr, call.sErr);
    }
    // Must come before the form is parsed, since the parse error takes its link back from the
    // route.
    if (route == nullptr)
        return NerSendServerSaysPage(call.txn, 404, u"Not Found", call.sock, call.eErr, call.sErr);
    if (!NerParseQueryString(call.txn.m_sBody, call.form))
        return call.Error(u"Bad POST form data", route->back);
    return route->run(call);
}

} // namespace

// A field that is missing and one sent empty both come back empty; Has tells them apart.
CStringW KrWebUiCall::Field(const char* name) const {
    CStringW value;
    form.Lookup(CStringA(name), value);
    return value;
}

bool KrWebUiCall::Has(const char* name) const {
    return form.Lookup(CStringA(name)) != nullptr;
}

bool KrWebUiCall::Page(const CStringA& pagePath, KrWebUiPageVars& vars) {
    return KrWebUiSendPage(txn, templates, pagePath, CStringA(), true, vars, sock, eErr, sErr);
}

bool KrWebUiCall::Error(const CStringW& message, const CStringA& backPage) {
    return KrWebUiErrorPage(txn, templates, message, backPage, sock, eErr, sErr);
}

bool KrWebUiCall::Status(int32_t status, const CStringW& text) {
    eErr = NerServerErrKindOfStatus(status);
    return NerServerSendStatus(txn, status, text, sock, eErr, sErr);
}

// Tries the program's own folder, then the installed layout: "/opt/kr/bin" leads to
// "/opt/kr/share/korvelan". For "/bin" the slash is at 0, so that step is skipped. The last folder
// is returned without a test.
CStringW KrWebUiResourcesFolder(const CStringW& programFolder) {
    if (!programFolder.IsEmpty() && DirectoryExists(programFolder + u"/html-templates"))
        return programFolder;
    // An installed program: <prefix>/bin beside <prefix>/share/korvelan.
    const int slash = programFolder.ReverseFind(u'/');
    if (slash > 0) {
        const CStringW shared = programFolder.Left(slash) + u"/share/korvelan";
        if (DirectoryExists(shared + u"/html-templates"))
            return shared;
    }
    return u"/usr/share/korvelan";
}

// The page is named without its leading slash: 10 and "access" give the content "10;url=/access".
CStringA KrWebUiRefreshMeta(int seconds, const CStringA& page) {
    CStringA tag;
    tag.Format("<meta http-equiv=\"refresh\" content=\"%d;url=/%s\">", seconds,
               KrHtmlEscapeUtf8(page).GetString());
    return tag;
}

bool KrWebUiRestart(KrWebUiCall& call, KrWebUiPageVars& vars, const CStringA& reason, bool bRestartAnyway) {
    // The page goes out first, because a restart may cut the connection it travels on. If it
    // cannot be sent, the restart is dropped unless bRestartAnyway is set. The result tells
    // whether the page was sent, not whether a restart began.
    const bool sent = call.Page("/restart.html", vars);
    if (!sent && !bRestartAnyway)
        return false;
    KrServerTrace(2, reason);
    if (call.server.AskRestart())
        KrRestartServer();
    return sent;
}

// The returned copy is made before the guard lets go of the lock, so the caller can read it
// without locking.
NerFileServerSettings KrWebUiSettings(KrServerContext& server) {
    CNerLockGuard guard(&server.m_model.GetLock());
    return server.m_model.m_Settings;
}

// The copy, the change, the write back and the save share one hold of the lock, so no other change
// made under it can slip in between and be lost. Readers wait meanwhile, so the callback should
// stay short. Without bSave only the record in memory changes.
bool KrWebUiChangeSettings(KrServerContext& server, const std::function<void(NerFileServerSettings&)>& change,
                           bool bSave, CStringW& sErr) {
    CNerLockGuard guard(&server.m_model.GetLock());
    NerFileServerSettings next = server.m_model.m_Settings;
    change(next);
    server.m_model.m_Settings = next;
    DWORD eErr = 0;
    return !bSave || server.m_model.SaveSettings(eErr, sErr);
}

bool KrWebUiServeRequest(KrServerContext& server, NerConnectServer* pWorker, NerServerTxn& txn,
                         NerSocket& sock, NerServerAuth& auth, int listenPort, bool& bClose, DWORD& eErr,
                         CStringW& sErr) {
    const NerFileServerSettings st = KrWebUiSettings(server);
    KrWebUiCall call{server, txn, sock, eErr, sErr, CStringW(), CStringW(), 0, NerQueryMap(), nullptr};
    call.templates = server.m_sHtmlTemplatesFolder;
    call.listenPort = listenPort;
    call.pWorker = pWorker;
    const CStringA path = txn.m_sUri;
    // Passes the result through and carries a close asked for by the transaction over to the
    // worker's loop.
    auto finish = [&](bool ok) {
        if (txn.m_bCloseRequested)
            bClose = true;
        return ok;
    };

    if (!st.m_sWebUiSetupMode.IsEmpty())
        return finish(KrWebUiNasSetup(call, st.m_sWebUiSetupMode));
    if (txn.m_sMethod == "GET" && (path == "/" || path.IsEmpty()))
        return finish(
            NerServerSendResponse(txn, 303, u"See Other", "Location: /access\r\n", sock, eErr, sErr));
    // Answered before the login, so a waiting page can poll without credentials: 200 while the
    // restart is pending, 403 in any other state.
    if (txn.m_sMethod.CompareNoCase("GET") == 0 && path == "/nas_restart_test") {
        if (server.GetRunState() == kKrRunRestart)
            return finish(NerServerSendResponse(txn, 200, u"Restarting", CStringA(), sock, eErr, sErr));
        return finish(call.Status(403, u"Restarted"));
    }

    // The login state belongs to the connection, so later requests on it skip this block.
    // "answered" means that a reply has gone out already and the request is done.
    if (!auth.m_bAuthenticated) {
        auth.m_bOfferBasic = st.m_bOfferBasicAuth;
        auth.m_bOfferDigest = st.m_bOfferDigestAuth;
        auth.m_bOfferNerAuth = false;
        bool answered = false;
        DWORD eAuth = 0;
        CStringW sAuth;
        if (!NerServerAuthenticate(auth, txn, kKrServerRealm, KrCheckHtpassUser, nullptr, answered, sock,
                                   eAuth, sAuth)) {
            eErr = eAuth;
            return finish(NerServerSendStatus(txn, 500, sAuth, sock, eErr, sErr));
        }
        if (answered)
            return finish(true);
        auth.m_sUserId = auth.m_sAuthUser.IsEmpty() ? auth.m_sUserId : auth.m_sAuthUser;
    }
    NerFileServerAccount account;
    CStringW why;
    if (!server.GetUser(auth.m_sUserId, account, why))
        return finish(NerSendServerSaysPage(txn, 500, why, sock, eErr, sErr));
    if (!account.m_bIsAdmin && !server.m_bNasMode) {
        // With the header gone and a fresh login state, the same credentials cannot be accepted
        // again, and the browser is asked for another account. The connection's own state is reset
        // and the connection closed.
        txn.m_headers.RemoveKey("authorization");
        NerServerAuth fresh;
        fresh.m_pRoot = auth.m_pRoot;
        fresh.m_bOfferBasic = st.m_bOfferBasicAuth;
        fresh.m_bOfferDigest = st.m_bOfferDigestAuth;
        fresh.m_bOfferNerAuth = false;
        auth.m_bAuthenticated = false;
        bool answered = false;
        DWORD eAuth = 0;
        CStringW sAuth;
        NerServerAuthenticate(fresh, txn, kKrServerRealm, KrCheckHtpassUser, nullptr, answered, sock, eAuth,
                              sAuth);
        bClose = true;
        return false;
    }
    call.user = auth.m_sUserId;
    KrServerTrace(2, "Web UI: u=" + NerWideToUtf8(NerEscapeForLogA(NerWideToUtf8(call.user))) +
                         " i=" + txn.m_sPeerAddress + " " + NerWideToUtf8(NerEscapeForLogA(txn.m_sMethod)) +
                         " " + NerWideToUtf8(NerEscapeForLogA(path)));

    if (txn.m_sMethod == "GET") {
        for (const GetRoute& r : kGetRoutes)
            if (Matches(path, r))
                return finish(r.run(call));
        KrWebUiPageVars none;
        // No route matched, so the path itself names the page to send, with no variables to fill
        // in.
        return finish(KrWebUiSendPage(txn, call.templates, path, CStringA(), false, none, sock, eErr, sErr));
    }
    if (txn.m_sMethod == "POST")
        return finish(ServePost(call, path));
    return finish(NerSendServerSaysPage(txn, 400, u"Bad request", sock, eErr, sErr));
}

bool KrWebUiHandleRequest(KrServerContext& server, NerConnectServer* pWorker, NerSocket& sock,
                          NerServerAuth& auth, int listenPort, bool& bClose, DWORD& eErr, CStringW& sErr) {
    bClose = false;
    NerServerTxn txn;
    txn.m_pProgress = pWorker != nullptr ? pWorker->GetServerTreeRoot() : nullptr;
    bool end = false;
    if (!txn.RecvRequest(sock, end, eErr, sErr))
        return false;
    // The client ended the connection without a further request; that is a normal end, not an
    // error.
    if (end) {
        bClose = true;
        return true;
    }
    return KrWebUiServeRequest(server, pWorker, txn, sock, auth, listenPort, bClose, eErr, sErr);
}

bool KrWebIfaceAcceptServer::AcceptFork(NerSocket* pSocket, DWORD& eErr, CStringW& sErr) {
    auto* pWorker = new KrWebIfaceWorkerServer("WebUI", this);
    // These fields must be set before Start, since the worker's thread may use them at once. A
    // worker that did not start is deleted here.
    pWorker->m_pServer = m_pServer;
    pWorker->m_pSslParams = m_pSslParams;
    if (pWorker->Start(pSocket, eErr, sErr))
        return true;
    delete pWorker;
    return false;
}

bool KrWebIfaceWorkerServer::ThreadFunc(DWORD& eErr, CStringW& sErr) {
    // Lives outside the loop so that one login serves all requests of the connection.
    NerServerAuth auth;
    auth.m_pRoot = GetServerTreeRoot();
    const int port = static_cast<int>(m_pAcceptServer->m_nPort);
    for (;;) {
        bool closed = false;
        const bool ok = KrWebUiHandleRequest(*m_pServer, this, *m_pSocket, auth, port, closed, eErr, sErr);
        DWORD eStop = 0;
        CStringW sStop;
        // Tested before the result, because a stop aborts the blocked socket call and makes the
        // request fail; that counts as a normal end.
        if (GetServerTreeRoot()->CheckStop(eStop, sStop))
            return true;
        if (!ok)
            return false;
        if (closed)
            return true;
    }
}

// Wakes a worker blocked on its socket so that its loop gets to the stop test.
void KrWebIfaceWorkerServer::Stop() {
    if (m_pSocket != nullptr)
        m_pSocket->AbortBlockingCall();
}

} // namespace NER
