// The NAS setup wizard: while WebUiSetupMode names a NAS type every request of the web UI comes
// here, without login. The user names an online account (and answers a one-time password when
// the service asks for one); the commit makes that account an administrator of this server with
// home mappings on the NAS volumes, switches the server to its NAS settings (which ends setup
// mode) and restarts it. The form travels to the one-time-password step in the cookie
// KRNasSetupData, protected with this machine's key, so that no other machine can read the
// password in it. After the commit the frame's login rules hold again: Basic only over TLS or
// from this computer, even though the web UI now listens on every address.
#include <cctype>

#include "kr-server/core/address.h"
#include "kr-server/core/context.h"
#include "kr-server/core/server-response.h"
#include "kr-server/web-ui/pages.h"
#include "krfilesys/krtp/KrOnlineAccount.h"
#include "portable/formats/ner-crypt.h"
#include "portable/net/ner-server-txn.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr const char* kCookieName = "KRNasSetupData";
constexpr const char* kBackLink = "<a href=\"/\">Back</a>";

// The form text the setup cookie carries, when it can be read back here; else empty.
CStringA CookieForm(const NerServerTxn& txn) {
    const auto* found = txn.m_cookies.m_cookies.Lookup(CStringA(kCookieName));
    if (found == nullptr || found->m_value.m_sValueA.IsEmpty())
        return CStringA();
    CStringA form;
    DWORD e = 0;
    CStringW why;
    if (!NerUnprotectData(found->m_value.m_sValueA, form, e, why)) {
        KrServerTrace(2, "NAS setup: the setup cookie cannot be read: " + NerWideToUtf8(why));
        return CStringA();
    }
    return form;
}

bool ParseCookieForm(const NerServerTxn& txn, NerQueryMap& form) {
    const CStringA text = CookieForm(txn);
    return !text.IsEmpty() && NerParseQueryString(text, form);
}

CStringW FormValue(const NerQueryMap& form, const char* name) {
    CStringW value;
    form.Lookup(CStringA(name), value);
    return value;
}

void CommonVars(KrWebUiCall& call, const CStringA& nasType, KrWebUiPageVars& vars) {
    CStringA shown = nasType;
    if (!shown.IsEmpty())
        shown.SetAt(0, static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0]))));
    vars["nastype"] = (KrHtmlEscapeUtf8(shown) + "&trade;").GetString();
    CStringA os, hardware;
    KrWebUiGetSystemInfo(os, hardware);
    vars["nas_sysinfo"] = KrHtmlEscapeUtf8("System Information: " + os + " , " + hardware).GetString();
    // After a refusal the user id comes back from the cookie, still in a field the form posts.
    NerQueryMap form;
    const CStringA userId = ParseCookieForm(call.txn, form) ? KrHtmlEscape(FormValue(form, "connectuserid")) : CStringA();
    vars["connectuserid"] = KrWebUiSimpleInputField("text", "connectuserid", userId).GetString();
}

bool Send(KrWebUiCall& call, const CStringA& page, bool missingPage, KrWebUiPageVars& vars) {
    return KrWebUiSendPage(call.txn, call.templates, page, CStringA(), missingPage, vars, call.sock, call.eErr,
                           call.sErr);
}

bool ErrorPage(KrWebUiCall& call, const CStringA& nasType, const CStringA& message, KrWebUiPageVars vars = {}) {
    CommonVars(call, nasType, vars);
    vars["errormessage"] = message.GetString();
    vars["backlink"] = kBackLink;
    return Send(call, "/nas_error.html", true, vars);
}

bool OtpRedirect(KrWebUiCall& call, const CStringA& prompt, const CStringA& cookieLine) {
    const CStringA lines = "Location: /nas_setup_otp?otp_prompt=" + NerUrlEscape(NerUtf8ToWide(prompt)) + "\r\n" +
                           cookieLine;
    return NerServerSendResponse(call.txn, 303, u"Redirect", lines, call.sock, call.eErr, call.sErr);
}

bool Committed(KrWebUiCall& call, const CStringA& nasType, const CStringW& enteredId, const CStringA& userName,
               const CStringA& links) {
    KrWebUiPageVars vars;
    CommonVars(call, nasType, vars);
    vars["username"] = KrHtmlEscapeUtf8(userName).GetString();
    vars["backlink"] = kBackLink;
    vars["adminuserid"] = KrHtmlEscape(enteredId).GetString();
    vars["webuilink"] = links.GetString();
    vars["http-cookie"] = std::string(kCookieName) + "=";
    vars["http-cookie-path"] = "/";
    vars["http-cookie-remove"] = "1";
    const bool sent = Send(call, "/nas_restart.html", true, vars);
    if (!sent)
        return false;
    KrServerTrace(2, "NAS Connect Setup: asking server to restart");
    if (call.server.AskRestart())
        KrRestartServer();
    return true;
}

} // namespace

bool KrNasCreatePostInstallAccounts(KrServerContext& server, const CStringA& nasType, const CStringW& userId,
                                    const CStringW& password, const CStringA& otp, CStringA& prompt, CStringA& links,
                                    CStringA& userName, DWORD& eErr, CStringW& sErr) {
    eErr = 0;
    prompt.Empty();
    links.Empty();
    userName.Empty();
    if (userId.IsEmpty()) {
        sErr = u"Empty Korvelan Connect User ID/E-Mail";
        return false;
    }
    if (password.IsEmpty()) {
        sErr = u"Empty Korvelan Connect Password";
        return false;
    }
    CStringA keyA;
    CStringW email;
    if (!NerOnlineAccountGet(userId, password, otp, true, keyA, email, userName, prompt, eErr, sErr)) {
        if (eErr != 3)
            prompt.Empty();
        return false;
    }
    CNerList<NerAdapterAddress> adapters;
    if (!NerGetAdapterAddresses(false, adapters, eErr, sErr))
        return false;
    if (adapters.IsEmpty()) {
        sErr = u"failed to detect NAS IP address";
        return false;
    }
    int32_t webPort = 0;
    {
        CNerLockGuard guard(&server.m_model.GetLock());
        webPort = server.m_model.m_Settings.m_nWebUiPort;
    }
    for (POSITION pos = adapters.GetHeadPosition(); pos != nullptr;) {
        const NerAdapterAddress& address = adapters.GetNext(pos);
        if (NerIsSpecialPurposeIpv4(address.m_sAddressA))
            continue;
        CStringA link;
        link.Format("<a href=\"http://%s:%d\">here</a> or ", KrHtmlEscapeUtf8(address.m_sAddressA).GetString(),
                    static_cast<int>(webPort));
        links += link;
    }
    if (!links.IsEmpty())
        links = links.Left(links.GetLength() - 4);

    const CStringW key = NerUtf8ToWide(keyA);
    NerFileServerAccount account;
    CStringW none;
    const bool existing = server.GetUser(key, account, none);
    if (!existing)
        account = NerFileServerAccount();
    account.m_sUserID = key;
    account.m_sPassword = password;
    account.m_sHomeFolder.Empty();
    // Decided for this system: the account that set the NAS up administers it; the web UI for
    // every account stays the command line's choice.
    account.m_bIsAdmin = true;
    account.m_bImpersonate = false;
    account.m_bReadOnly = false;
    account.m_bProtectSystem = true;
    account.m_bRegisterWithMediator = true;
    account.m_nDiskQuota = -1;
    if (nasType == "synology") {
        for (int i = 1; i <= 4; ++i) {
            CStringW name;
            name.Format(u"volume%d", i);
            account.m_HomeMap.SetAt(name, u"file:///" + name);
        }
        account.m_HomeMap.SetAt(u"volumeUSB1", u"file:///volumeUSB1");
        account.m_HomeMap.SetAt(u"volumeUSB2", u"file:///volumeUSB2");
    } else if (nasType == "qnap") {
        account.m_HomeMap.SetAt(u"share", u"file:///share");
    }
    CStringW why;
    if (existing) {
        if (!server.SetUser(key, account, why)) {
            sErr = u"updating user account: " + why;
            return false;
        }
    } else if (!server.AddUser(account, why)) {
        sErr = u"adding user account: " + why;
        return false;
    }
    server.DeleteUser(u"post-install-user", why);
    if (!server.m_model.SaveUserAccounts(eErr, why)) {
        sErr = u"saving user accounts: " + why;
        return false;
    }
    const bool saved = KrWebUiChangeSettings(
        server,
        [](NerFileServerSettings& next) {
            next.m_bKrtpFileServer = true;
            next.m_bKrtpFileLocalOnly = false;
            next.m_bForwarderServer = false;
            next.m_bReceiver = true;
            next.m_bGlobalDiscovery = true;
            next.m_bKrtpMapExtPortViaUpnp = true;
            next.m_bWebUiServer = true;
            next.m_bWebUiLocalOnly = false;
            next.m_sWebUiSetupMode.Empty();
        },
        true, why);
    if (!saved) {
        eErr = kNerErrKindGeneral;
        sErr = u"saving settings: " + why;
        return false;
    }
    return true;
}

bool KrWebUiNasSetup(KrWebUiCall& call, const CStringA& nasType) {
    const CStringA& path = call.txn.m_sUri;
    const CStringA& method = call.txn.m_sMethod;
    if (method.CompareNoCase("GET") == 0) {
        if (path.CompareNoCase("/nas_restart_test") == 0)
            return NerServerSendResponse(call.txn, 200, u"Restarting", CStringA(), call.sock, call.eErr, call.sErr);
        KrWebUiPageVars vars;
        CommonVars(call, nasType, vars);
        if (path.IsEmpty() || path == "/")
            return Send(call, "/nas_setup.html", true, vars);
        if (path.StartsWith("/nas_setup_otp")) {
            CStringA rest = path.Mid(14);
            const char* const kPrompt = "?otp_prompt=";
            rest = rest.StartsWith(kPrompt) ? rest.Mid(12) : CStringA();
            vars["otp-prompt"] = KrHtmlEscapeUtf8(NerFormDecode(rest)).GetString();
            return Send(call, "/nas_setup_otp.html", true, vars);
        }
        return Send(call, path, false, vars);
    }
    if (method.CompareNoCase("POST") != 0)
        return NerServerSendStatus(call.txn, 400, u"Bad Request", call.sock, call.eErr, call.sErr);
    if (!KrWebUiSameOriginPost(call.txn, call.listenPort))
        return NerSendServerSaysPage(call.txn, 403, u"Cross-site form posts are not accepted", call.sock, call.eErr,
                                     call.sErr);
    DWORD eBody = 0;
    CStringW sBody;
    if (!call.txn.RecvBody(call.sock, eBody, sBody)) {
        call.eErr = eBody;
        return NerServerSendStatus(call.txn, 500, sBody, call.sock, call.eErr, call.sErr);
    }
    NerQueryMap form;
    if (!NerParseQueryString(call.txn.m_sBody, form))
        return ErrorPage(call, nasType, "Bad POST form data");
    CStringA prompt, links, userName;
    DWORD e = 0;
    CStringW why;
    if (path.StartsWith("/commit_setup_otp")) {
        NerQueryMap saved;
        ParseCookieForm(call.txn, saved);
        const CStringW userId = FormValue(saved, "connectuserid");
        if (!KrNasCreatePostInstallAccounts(call.server, nasType, userId, FormValue(saved, "connectpassword"),
                                            NerWideToUtf8(FormValue(form, "otp")), prompt, links, userName, e, why)) {
            if (prompt.IsEmpty())
                return ErrorPage(call, nasType, KrHtmlEscape(why));
            return OtpRedirect(call, prompt, CStringA());
        }
        return Committed(call, nasType, userId, userName, links);
    }
    if (path.StartsWith("/commit_setup")) {
        CStringA sealed;
        if (!NerProtectData(call.txn.m_sBody, true, sealed, e, why)) {
            KrServerTrace(1, "NAS setup: cannot protect the setup data: " + NerWideToUtf8(why));
            sealed.Empty();
        }
        const CStringA cookie = CStringA(kCookieName) + "=" + sealed;
        const CStringW userId = FormValue(form, "connectuserid");
        e = 0;
        if (!KrNasCreatePostInstallAccounts(call.server, nasType, userId, FormValue(form, "connectpassword"),
                                            CStringA(), prompt, links, userName, e, why)) {
            if (prompt.IsEmpty()) {
                KrWebUiPageVars vars;
                vars["http-cookie"] = cookie.GetString();
                vars["http-cookie-path"] = "/";
                return ErrorPage(call, nasType, KrHtmlEscape(why), vars);
            }
            KrWebUiPageVars vars;
            vars["http-cookie"] = cookie.GetString();
            vars["http-cookie-path"] = "/";
            CStringA line;
            if (!KrWebUiCookieLine(vars, ::time(nullptr), line))
                return NerServerSendResponse(call.txn, 500, u"bad unix time", CStringA(), call.sock, call.eErr,
                                             call.sErr);
            return OtpRedirect(call, prompt, line);
        }
        return Committed(call, nasType, userId, userName, links);
    }
    return NerServerSendResponse(call.txn, 404, u"Not Found", CStringA(), call.sock, call.eErr, call.sErr);
}

} // namespace NER
