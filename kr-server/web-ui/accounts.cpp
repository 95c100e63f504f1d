// The user list, the account forms and their changes. Every text from an account, a form or a
// cookie is escaped before it goes into a page; no page, error page or cookie ever carries a
// password: the edit form shows "******" for the stored system password, and the add form's
// cookie leaves the password fields out. The server's own account (kKrLocalSetupAccount) is not
// listed, and no form may change or delete it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "kr-server/core/context.h"
#include "kr-server/core/server-response.h"
#include "kr-server/web-ui/pages.h"
#include "krfilesys/core/KrUrl.h"
#include "krfilesys/krtp/KrIdentities.h"
#include "krfilesys/krtp/KrOnlineAccount.h"
#include "portable/net/ner-server-txn.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "platform/users.h"

namespace NER {

namespace {

constexpr const char* kAddUserCookie = "KrServerWebUiAddUser";
constexpr const char* kSysPasswordPlaceholder = "******";

bool Ticked(const CStringW& value) {
    return value.CompareNoCase(u"yes") == 0;
}

CStringA Checkbox(const char* name, bool checked) {
    return KrWebUiInputField("checkbox", name, "yes", checked ? "checked" : "", -1, -1, false);
}

CStringA TextInput(const char* name, const CStringA& escapedValue) {
    return KrWebUiSimpleInputField("text", name, escapedValue);
}

bool IsOwnAccount(const CStringW& userId) {
    return userId.CompareNoCase(kKrLocalSetupAccount) == 0;
}

// The user id of "?uid=<id>": 404 (with the text when given) when the query has none.
bool QueryUserId(KrWebUiCall& call, CStringW& userId) {
    const CStringA& target = call.txn.m_sUri;
    const int question = target.Find("?");
    if (question < 0 || question < 10) {
        NerSendServerSaysPage(call.txn, 404, u"Not found", call.sock, call.eErr, call.sErr);
        return false;
    }
    const CStringA query = target.Mid(question + 1);
    const int equals = query.Find("=");
    if (query.Find("uid") < 0 || equals < 3) {
        NerSendServerSaysPage(call.txn, 404, CStringW(), call.sock, call.eErr, call.sErr);
        return false;
    }
    const CStringA bytes = NerUrlUnescapeA(query.Mid(4));
    CStringW why;
    if (!NerUtf8ToWideChecked(bytes, userId, why))
        userId.Empty();
    userId.Replace(u"+", u" ");
    return true;
}

void SetUserIdVars(KrWebUiPageVars& vars, const CStringW& userId) {
    const CStringA escaped = KrHtmlEscape(userId);
    vars["userid"] = escaped.GetString();
    vars["useridhidden"] = KrWebUiSimpleInputField("hidden", "userid", escaped).GetString();
}

bool BackToList(KrWebUiCall& call) {
    return NerServerSendResponse(call.txn, 303, u"See Other",
                                 "Location: /access\r\nCache-Control: no-cache\r\n", call.sock, call.eErr,
                                 call.sErr);
}

bool ServerError(KrWebUiCall& call, const CStringW& text) {
    return NerSendServerSaysPage(call.txn, 500, text, call.sock, call.eErr, call.sErr);
}

bool SaveAndRestart(KrWebUiCall& call) {
    DWORD e = 0;
    CStringW why;
    if (!call.server.m_model.SaveUserAccounts(e, why))
        return ServerError(call, why);
    KrWebUiPageVars vars;
    vars["refreshmeta"] = KrWebUiRefreshMeta(10, "access").GetString();
    return KrWebUiRestart(call, vars, "Asking server to restart");
}

// The POST body without the password pairs, for the cookie that brings a refused add form back.
CStringA AddFormCookie(const CStringA& body) {
    CStringA kept;
    int start = 0;
    while (start <= body.GetLength()) {
        int end = body.Find("&", start);
        if (end < 0)
            end = body.GetLength();
        const CStringA pair = body.Mid(start, end - start);
        const int equals = pair.Find("=");
        const CStringA name = NerUrlUnescapeA(equals < 0 ? pair : pair.Left(equals));
        const bool secret = name == "newpassword" || name == "newpassword2" || name == "newusersyspwd" ||
                            name == "oldpassword";
        if (!secret && !pair.IsEmpty()) {
            if (!kept.IsEmpty())
                kept += "&";
            kept += pair;
        }
        start = end + 1;
    }
    return CStringA(kAddUserCookie) + "=" + kept;
}

// The server's own system user, from the process's effective id.
CStringW ProcessUserName() {
    NerAccount self;
    if (!NerLookupUserByUid(static_cast<uint32_t>(::geteuid()), self))
        return CStringW();
    return NerUtf8ToWide(self.name.c_str());
}

// The value of the request's cookie of that name; empty when it has none.
CStringA RequestCookie(const NerServerTxn& txn, const char* name) {
    CNerHttpCookie cookie;
    if (!txn.m_cookies.m_cookies.Lookup(CStringA(name), cookie))
        return CStringA();
    return cookie.m_sValueA;
}

const char* Mark(bool on) {
    return on ? "<td class=\"bool_column\"><img src=\"/i_yes.png\" alt=\"yes\"></td>"
              : "<td class=\"bool_column\"><img src=\"/i_no.png\" alt=\"no\"></td>";
}

} // namespace

CStringW KrAccountHomeLocation(CStringW typed) {
    typed.Trim();
    typed.Replace(u"\\", u"/");
    NerRemoveTrailingSlash(typed);
    if (typed.IsEmpty())
        return typed;
    return KrPathToUrl(typed);
}

bool KrMakeAccountHome(const CStringW& home, const CStringW& sysUser, CStringW& why) {
    CStringW path;
    if (!NerStripPrefixNoCase(home, CStringW(u"file://"), path) || !path.StartsWith(u"/"))
        return true;
    const CStringA native = NerWideToUtf8(path);
    struct stat st {};
    if (::lstat(native.GetString(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        why = u"Home folder is not a folder: " + path;
        return false;
    }
    NerAccount owner;
    const bool hasOwner = !sysUser.IsEmpty();
    if (hasOwner && !NerLookupUserByName(NerWideToUtf8(sysUser).GetString(), owner)) {
        why = u"System user not found: " + sysUser;
        return false;
    }
    if (::mkdir(native.GetString(), 0700) != 0) {
        why = u"Cannot create home folder " + path + u": " + NerUtf8ToWide(std::strerror(errno));
        return false;
    }
    if (hasOwner) {
        const int fd = ::open(native.GetString(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const bool owned = fd >= 0 && ::fchown(fd, owner.uid, owner.gid) == 0;
        const int code = errno;
        if (fd >= 0)
            ::close(fd);
        if (!owned) {
            ::rmdir(native.GetString());
            why = u"Cannot give the home folder to " + sysUser + u": " + NerUtf8ToWide(std::strerror(code));
            return false;
        }
    }
    return true;
}

bool KrWebUiParseDiskQuota(const CStringW& textW, int64_t& bytes) {
    CStringA text = NerWideToUtf8(textW);
    int64_t sign = 1;
    if (!text.IsEmpty() && text[0] == '-') {
        sign = -1;
        text = text.Mid(1);
    }
    if (!text.IsEmpty()) {
        const char last = text[text.GetLength() - 1];
        int64_t factor = 1;
        if (last == 'k' || last == 'K')
            factor = 1024;
        else if (last == 'm' || last == 'M')
            factor = 1048576;
        else if (last == 'g' || last == 'G')
            factor = 1073741824;
        if (factor != 1) {
            sign *= factor;
            text = text.Left(text.GetLength() - 1);
        }
    }
    int64_t number = 0;
    for (int i = 0; i < text.GetLength(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\n')
            break;
        if (c < '0' || c > '9')
            return false;
        // A number that does not fit is no quota, not a wrapped one.
        if (number > (INT64_MAX - (c - '0')) / 10)
            return false;
        number = number * 10 + (c - '0');
    }
    if (sign <= 0) {
        bytes = -1;
        return true;
    }
    if (number != 0 && sign > INT64_MAX / number)
        return false;
    bytes = number * sign;
    return true;
}

bool KrWebUiAccessPage(KrWebUiCall& call) {
    NerFileServerAccountMap accounts;
    {
        CNerLockGuard guard(&call.server.m_model.GetLock());
        call.server.FollowAccounts();
        for (POSITION pos = call.server.m_model.m_Accounts.GetStartPosition(); pos != nullptr;) {
            CStringW id;
            NerFileServerAccount account;
            call.server.m_model.m_Accounts.GetNextAssoc(pos, id, account);
            accounts.SetAt(id, account);
        }
    }
    CStringA rows;
    for (POSITION pos = accounts.GetStartPosition(); pos != nullptr;) {
        CStringW id;
        NerFileServerAccount a;
        accounts.GetNextAssoc(pos, id, a);
        if (IsOwnAccount(id))
            continue;
        const CStringA escapedId = KrHtmlEscape(id);
        rows += "<tr><td><img src=\"/i_users.png\" alt=\"\"> " + escapedId + "</td>";
        rows += "<td>" + KrHtmlEscape(a.m_sEMail) + "</td>";
        rows += Mark(a.m_bIsAdmin);
        if (!a.m_bRegisterWithMediator)
            rows += "<td><img src=\"/i_no.png\" alt=\"no\"></td>";
        else
            rows += "<td><img src=\"/i_yes.png\" alt=\"yes\"></td>";
        rows += "<td>" + KrHtmlEscape(a.m_sHomeFolder) + "</td>";
        if (a.m_bImpersonate)
            rows += "<td><img src=\"/i_yes.png\" alt=\"yes\">" + KrHtmlEscape(a.m_sSysUserID) + "</td>";
        else
            rows += "<td><img src=\"/i_no.png\" alt=\"no\"></td>";
        rows += Mark(a.m_bReadOnly);
        rows += Mark(a.m_bProtectSystem);
        // The id in the links is URL-encoded, then escaped for the attribute: an id with "&" or
        // "#" still names itself.
        const CStringA linkId = KrHtmlEscapeUtf8(NerUrlEscapeEx(true, id));
        rows += "<td class=\"edit_delete_button\"><a href=\"/edit_user?uid=" + linkId +
                "\"><img src=\"/i_edit.png\" alt=\"\"><span>Edit</span></a></td>";
        rows += "<td class=\"edit_delete_button\"><a href=\"/change_password?uid=" + linkId +
                "\"><span>Password</span></a></td>";
        rows += "<td class=\"edit_delete_button\"><a href=\"/delete_user?uid=" + linkId +
                "\"><img src=\"/i_delete.png\" alt=\"\"><span>Delete</span></a></td></tr>\n";
    }
    KrWebUiPageVars vars;
    vars["userlist"] = rows.GetString();
    vars["http-cookie"] = std::string(kAddUserCookie) + "=\"\"";
    vars["http-cookie-path"] = "/add_user";
    vars["http-cookie-remove"] = "1";
    return call.Page("/access.html", vars);
}

bool KrWebUiEditUserPage(KrWebUiCall& call) {
    CStringW userId;
    if (!QueryUserId(call, userId))
        return true;
    NerFileServerAccount a;
    CStringW why;
    if (IsOwnAccount(userId) || !call.server.GetUser(userId, a, why)) {
        if (why.IsEmpty())
            why.Format(u"User %s not found", userId);
        return ServerError(call, why);
    }
    KrWebUiPageVars vars;
    SetUserIdVars(vars, userId);
    CStringA quota;
    quota.Format("%lld", static_cast<long long>(a.m_nDiskQuota));
    vars["newuseremail"] = TextInput("newemail", KrHtmlEscape(a.m_sEMail)).GetString();
    vars["newuserhome"] = TextInput("newuserhome", KrHtmlEscape(a.m_sHomeFolder)).GetString();
    vars["newdiskquota"] = TextInput("newdiskquota", quota).GetString();
    vars["newusersysid"] = TextInput("newusersysid", KrHtmlEscape(a.m_sSysUserID)).GetString();
    vars["newusersyspwd"] =
        KrWebUiSimpleInputField("password", "newusersyspwd", kSysPasswordPlaceholder).GetString();
    vars["newadmin"] = Checkbox("newadmin", a.m_bIsAdmin).GetString();
    vars["newimpersonate"] = Checkbox("newimpersonate", a.m_bImpersonate).GetString();
    vars["newreadonly"] = Checkbox("newreadonly", a.m_bReadOnly).GetString();
    vars["newsysfileprotect"] = Checkbox("newsysfileprotect", a.m_bProtectSystem).GetString();
    return call.Page("/edit_user.html", vars);
}

bool KrWebUiAddUserPage(KrWebUiCall& call) {
    KrWebUiPageVars vars;
    const CStringA connectOn = "id=\"connect_user_radio\" checked onClick=\"onConnectUserMode()\"";
    const CStringA localOff = "id=\"local_user_radio\" onClick=\"onLocalUserMode()\"";
    vars["newuserid"] = "<input type=\"text\" name=\"newuserid\" value=\"\">";
    vars["useraddmodeconnectradio"] =
        KrWebUiInputField("radio", "user_add_mode", "connect_user", connectOn, -1, -1, false).GetString();
    vars["useraddmodelocalradio"] =
        KrWebUiInputField("radio", "user_add_mode", "local_user", localOff, -1, -1, false).GetString();
    vars["newuserrealname"] = TextInput("newuserrealname", "").GetString();
    vars["newuseremail"] = TextInput("newemail", "").GetString();
    vars["newuserhome"] = TextInput("newuserhome", "").GetString();
    vars["newdiskquota"] = TextInput("newdiskquota", "-1").GetString();
    vars["newadmin"] = Checkbox("newadmin", false).GetString();
    vars["newreadonly"] = Checkbox("newreadonly", false).GetString();
    vars["newsysfileprotect"] = Checkbox("newsysfileprotect", true).GetString();
    vars["newusersysid"] = TextInput("newusersysid", KrHtmlEscape(ProcessUserName())).GetString();

    const CStringA cookie = RequestCookie(call.txn, kAddUserCookie);
    NerQueryMap form;
    if (NerParseQueryString(cookie, form)) {
        auto field = [&](const char* name) {
            CStringW value;
            form.Lookup(CStringA(name), value);
            return value;
        };
        if (field("user_add_mode").CompareNoCase(u"local_user") == 0) {
            vars["useraddmodeconnectradio"] =
                KrWebUiInputField("radio", "user_add_mode", "connect_user",
                                  "id=\"connect_user_radio\" onClick=\"onConnectUserMode()\"", -1, -1, false)
                    .GetString();
            vars["useraddmodelocalradio"] =
                KrWebUiInputField("radio", "user_add_mode", "local_user",
                                  "id=\"local_user_radio\" checked onClick=\"onLocalUserMode()\"", -1, -1,
                                  false)
                    .GetString();
        }
        vars["newuserid"] = TextInput("newuserid", KrHtmlEscape(field("newuserid"))).GetString();
        vars["newuserrealname"] =
            TextInput("newuserrealname", KrHtmlEscape(field("newuserrealname"))).GetString();
        vars["newuseremail"] = TextInput("newemail", KrHtmlEscape(field("newemail"))).GetString();
        vars["newuserhome"] = TextInput("newuserhome", KrHtmlEscape(field("newuserhome"))).GetString();
        vars["newusersysid"] = TextInput("newusersysid", KrHtmlEscape(field("newusersysid"))).GetString();
        vars["newadmin"] = Checkbox("newadmin", Ticked(field("newadmin"))).GetString();
        vars["newreadonly"] = Checkbox("newreadonly", Ticked(field("newreadonly"))).GetString();
        vars["newsysfileprotect"] =
            Checkbox("newsysfileprotect", Ticked(field("newsysfileprotect"))).GetString();
        const CStringW quota = field("newdiskquota");
        vars["newdiskquota"] =
            TextInput("newdiskquota", quota.IsEmpty() ? CStringA("-1") : KrHtmlEscape(quota)).GetString();
    }
    return call.Page("/add_user.html", vars);
}

bool KrWebUiChangePasswordPage(KrWebUiCall& call) {
    CStringW userId;
    if (!QueryUserId(call, userId))
        return true;
    NerFileServerAccount a;
    CStringW why;
    if (IsOwnAccount(userId) || !call.server.GetUser(userId, a, why)) {
        if (why.IsEmpty())
            why.Format(u"User %s not found", userId);
        return ServerError(call, why);
    }
    KrWebUiPageVars vars;
    SetUserIdVars(vars, userId);
    return call.Page("/change_password.html", vars);
}

bool KrWebUiDeleteUserPage(KrWebUiCall& call) {
    CStringW userId;
    if (!QueryUserId(call, userId))
        return true;
    KrWebUiPageVars vars;
    SetUserIdVars(vars, userId);
    return call.Page("/delete_user.html", vars);
}

bool KrWebUiUpdateUser(KrWebUiCall& call, bool bAdd) {
    if (!call.Field("cancel").IsEmpty())
        return BackToList(call);
    if (call.Field("save").IsEmpty())
        return call.Error(u"Save not clicked", "access");

    if (!bAdd) {
        const CStringW userId = call.Field("userid");
        if (userId.IsEmpty())
            return NerSendServerSaysPage(call.txn, 404, u"User ID is empty", call.sock, call.eErr, call.sErr);
        CStringW why;
        NerFileServerAccount a;
        if (IsOwnAccount(userId)) {
            why.Format(u"User %s cannot be changed here", userId);
            return call.Error(why, "access");
        }
        // The stored account is the start: a field the form does not carry keeps its value.
        if (!call.server.GetUser(userId, a, why))
            return call.Error(why, "access");
        const bool impersonate = Ticked(call.Field("newimpersonate"));
        const CStringW sysId = call.Has("newusersysid") ? call.Field("newusersysid") : a.m_sSysUserID;
        CStringW sysPwd = call.Field("newusersyspwd");
        if (!call.Has("newusersyspwd") || sysPwd == CStringW(u"******"))
            sysPwd = a.m_sSysUserPwd;
        if (impersonate && sysId.IsEmpty())
            return call.Error(
                u"For user impersonation to work, set system user ID. Empty system user ID is not "
                u"allowed in this case.",
                "access");
        if (impersonate && sysPwd.IsEmpty())
            return call.Error(u"For user impersonation to work, set system user password. Empty system user "
                              u"password is not allowed in this case.",
                              "access");
        const CStringW home =
            call.Has("newuserhome") ? KrAccountHomeLocation(call.Field("newuserhome")) : a.m_sHomeFolder;
        int64_t quota = a.m_nDiskQuota;
        if (call.Has("newdiskquota") && !KrWebUiParseDiskQuota(call.Field("newdiskquota"), quota))
            return call.Error(u"Bad disk quota value: " + call.Field("newdiskquota"), "access");
        a.m_sHomeFolder = home;
        a.m_nDiskQuota = quota;
        a.m_sSysUserID = sysId;
        a.m_sSysUserPwd = sysPwd;
        if (call.Has("newemail"))
            a.m_sEMail = call.Field("newemail");
        a.m_bIsAdmin = Ticked(call.Field("newadmin"));
        a.m_bImpersonate = impersonate;
        a.m_bReadOnly = Ticked(call.Field("newreadonly"));
        a.m_bProtectSystem = Ticked(call.Field("newsysfileprotect"));
        if (a.m_sHomeFolder.IsEmpty() && !a.m_bIsAdmin)
            return call.Error(u"Empty Home Folder is not allowed for Non-Admin users.", "access");
        if (!call.server.SetUser(userId, a, why))
            return ServerError(call, why);
        return SaveAndRestart(call);
    }

    // The add form comes back filled after a refusal, without its passwords.
    KrWebUiPageVars refusal;
    refusal["http-cookie"] = AddFormCookie(call.txn.m_sBody).GetString();
    refusal["http-cookie-path"] = "/add_user";
    refusal["backlink"] = "<a href=\"/add_user\">Back</a>";
    auto refuse = [&](const CStringA& escapedMessage) {
        refusal["errormessage"] = escapedMessage.GetString();
        return call.Page("/error.html", refusal);
    };
    const CStringW password = call.Field("newpassword");
    if (password.IsEmpty())
        return refuse("Empty passwords are not allowed");
    const CStringW home = KrAccountHomeLocation(call.Field("newuserhome"));
    const bool online = call.Field("user_add_mode").CompareNoCase(u"connect_user") == 0;
    CStringW userId = call.Field("newuserid");
    if (userId.IsEmpty())
        return refuse("User ID is empty");
    DWORD e = 0;
    CStringW why;
    if (online && KrIsEmailAddress(NerWideToUtf8(userId))) {
        CStringA translated;
        if (!NerOnlineAccountTranslateEmail(userId, translated, e, why))
            return refuse(KrHtmlEscape(why));
        userId = NerUtf8ToWide(translated);
    }
    if (!KrCheckConnectUserId(userId, true, why))
        return refuse(KrHtmlEscape(why));
    if (IsOwnAccount(userId))
        return refuse(KrHtmlEscape(u"User '" + userId + u"' exists already"));
    if (!online && !(password == call.Field("newpassword2")))
        return refuse("Passwords do not match");
    NerFileServerAccount a;
    a.m_sUserID = userId;
    a.m_sEMail = call.Field("newemail");
    a.m_sPassword = password;
    a.m_sSysUserID = call.Field("newusersysid");
    a.m_sSysUserPwd = call.Field("newusersyspwd");
    a.m_sHomeFolder = home;
    a.m_bRegisterWithMediator = online;
    if (!KrWebUiParseDiskQuota(call.Field("newdiskquota"), a.m_nDiskQuota)) {
        refusal["backlink"] = "<a href=\"/access\">Back</a>";
        return refuse("Bad disk quota value: " + KrHtmlEscape(call.Field("newdiskquota")));
    }
    a.m_bImpersonate = Ticked(call.Field("newimpersonate"));
    if (a.m_bImpersonate && (a.m_sSysUserID.IsEmpty() || a.m_sSysUserPwd.IsEmpty()))
        return refuse(
            "For user impersonation to work, set System user ID and password. They cannot be empty.");
    a.m_bIsAdmin = Ticked(call.Field("newadmin"));
    if (!a.m_bIsAdmin && a.m_sHomeFolder.IsEmpty())
        return refuse("Empty Home Folder is not allowed for Non-Admin users.");
    a.m_bReadOnly = Ticked(call.Field("newreadonly"));
    a.m_bProtectSystem = Ticked(call.Field("newsysfileprotect"));
    bool otpRequired = false;
    if (online) {
        CStringA idA, nameA, promptA;
        CStringW email;
        if (!NerOnlineAccountGet(userId, password, CStringA(), false, idA, email, nameA, promptA, e, why)) {
            if (e != 3)
                return refuse(KrHtmlEscape(why));
            otpRequired = true;
        }
    }
    {
        NerFileServerAccount existing;
        CStringW none;
        if (call.server.GetUser(userId, existing, none))
            return refuse(KrHtmlEscape(u"User '" + userId + u"' exists already"));
    }
    if (!KrMakeAccountHome(a.m_sHomeFolder, a.m_sSysUserID, why))
        return refuse(KrHtmlEscape(why));
    if (!call.server.AddUser(a, why))
        return refuse(KrHtmlEscape(why));
    if (!call.server.m_model.SaveUserAccounts(e, why))
        return ServerError(call, why);
    if (otpRequired) {
        const CStringA location = "Location: /do_otp?userid=" + NerUrlEscapeEx(true, userId) +
                                  "&restart-needed=1\r\nCache-Control: no-cache\r\n";
        return NerServerSendResponse(call.txn, 303, u"See Other", location, call.sock, call.eErr, call.sErr);
    }
    KrWebUiPageVars vars;
    vars["refreshmeta"] = KrWebUiRefreshMeta(10, "access").GetString();
    return KrWebUiRestart(call, vars, "Asking server to restart");
}

bool KrWebUiDeleteUser(KrWebUiCall& call) {
    if (!(call.Field("delete") == CStringW(u"Delete")))
        return BackToList(call);
    const CStringW userId = call.Field("userid");
    NerFileServerAccount a;
    CStringW why;
    if (IsOwnAccount(userId)) {
        why.Format(u"User %s cannot be deleted here", userId);
        return call.Error(why, "access");
    }
    if (!call.server.GetUser(userId, a, why))
        return call.Error(why, "access");
    if (!call.server.DeleteUser(userId, why))
        return ServerError(call, why);
    return SaveAndRestart(call);
}

bool KrWebUiChangePassword(KrWebUiCall& call) {
    if (!(call.Field("change") == CStringW(u"Change")))
        return BackToList(call);
    const CStringW userId = call.Field("userid");
    NerFileServerAccount a;
    CStringW why;
    if (IsOwnAccount(userId)) {
        why.Format(u"User %s cannot be changed here", userId);
        return call.Error(why, "access");
    }
    if (!call.server.GetUser(userId, a, why))
        return call.Error(why, "access");
    KrWebUiPageVars vars;
    vars["backlink"] =
        ("<a href=\"/change_password?uid=" + KrHtmlEscapeUtf8(NerUrlEscapeEx(true, userId)) + "\">Back</a>")
            .GetString();
    auto refuse = [&](const char* message) {
        vars["errormessage"] = message;
        return call.Page("/error.html", vars);
    };
    const CStringW fresh = call.Field("newpassword");
    if (!(fresh == call.Field("newpassword2")))
        return refuse("Passwords do not match");
    if (!(call.Field("oldpassword") == a.m_sPassword))
        return refuse("Invalid old password");
    if (fresh.IsEmpty())
        return refuse("Empty passwords are not allowed");
    a.m_sPassword = fresh;
    if (!call.server.SetUser(userId, a, why))
        return ServerError(call, why);
    return SaveAndRestart(call);
}

} // namespace NER

namespace NER {

bool KrWebUiOtpPage(KrWebUiCall& call) {
    const CStringA& uri = call.txn.m_sUri;
    const int q = uri.Find("?");
    if (q < 0)
        return call.Error(u"Bad OTP parameters", "access");
    NerQueryMap query;
    if (!NerParseQueryString(uri.Mid(q + 1), query))
        return call.Error(u"Failed to parse OTP parameters", "access");
    CStringW userId, prompt, restart;
    query.Lookup(CStringA("userid"), userId);
    query.Lookup(CStringA("prompt"), prompt);
    query.Lookup(CStringA("restart-needed"), restart);
    NerFileServerAccount a;
    CStringW why;
    if (!call.server.GetUser(userId, a, why))
        return call.Error(u"Failed to retrieve user account: " + why, "access");
    CStringA promptA, hint;
    if (prompt.IsEmpty()) {
        CStringA idA, nameA;
        CStringW email;
        DWORD e = 0;
        if (NerOnlineAccountGet(a.m_sUserID, a.m_sPassword, CStringA(), true, idA, email, nameA, promptA, e,
                                why)) {
            CStringW text;
            text.Format(u"Korvelan Connect Account %s does not need One Time Password", NerUtf8ToWide(idA));
            return call.Error(text, "access");
        }
        if (e != 3)
            return call.Error(why, "access");
    } else {
        promptA = NerWideToUtf8(prompt);
        hint = "Bad One Time Password, please re-enter";
    }
    KrWebUiPageVars vars;
    vars["otp-prompt"] = KrHtmlEscapeUtf8(promptA).GetString();
    vars["error-hint"] = hint.GetString();
    vars["connect-userid"] =
        KrWebUiSimpleInputField("hidden", "connect-userid", KrHtmlEscape(userId)).GetString();
    vars["restart-needed"] =
        KrWebUiSimpleInputField("hidden", "restart-needed", KrHtmlEscape(restart)).GetString();
    return call.Page("/do_otp.html", vars);
}

bool KrWebUiOtpEntry(KrWebUiCall& call) {
    const CStringW userId = call.Field("connect-userid");
    NerFileServerAccount a;
    CStringW why;
    if (!call.server.GetUser(userId, a, why))
        return call.Error(u"Failed to retrieve user account: " + why, "access");
    const CStringW otp = call.Field("otp");
    if (otp.IsEmpty())
        return call.Error(u"Missing OTP Value", "access");
    const CStringW restart = call.Field("restart-needed");
    CStringA idA, nameA, promptA;
    CStringW email;
    DWORD e = 0;
    if (NerOnlineAccountGet(a.m_sUserID, a.m_sPassword, NerWideToUtf8(otp), true, idA, email, nameA, promptA,
                            e, why)) {
        call.server.m_bRequestAccelerateRegistration = true;
        if (restart.IsEmpty())
            return NerServerSendResponse(call.txn, 303, u"See Other",
                                         "Location: /access\r\nCache-Control: no-cache\r\n", call.sock,
                                         call.eErr, call.sErr);
        KrWebUiPageVars vars;
        vars["refreshmeta"] = KrWebUiRefreshMeta(10, "access").GetString();
        return KrWebUiRestart(call, vars, "Asking server to restart (Web UI add_user with OTP)");
    }
    if (e == 3) {
        // Every part is URL-encoded, the flag too: nothing the form carried reaches the head raw.
        const CStringA location = "Location: /do_otp?userid=" + NerUrlEscapeEx(true, userId) +
                                  "&prompt=" + NerUrlEscape(NerUtf8ToWide(promptA)) +
                                  "&restart-needed=" + NerUrlEscapeEx(true, restart) +
                                  "\r\nCache-Control: no-cache\r\n";
        return NerServerSendResponse(call.txn, 303, u"See Other", location, call.sock, call.eErr, call.sErr);
    }
    return call.Error(why, "access");
}

} // namespace NER
