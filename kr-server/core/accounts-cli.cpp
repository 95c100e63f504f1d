/*
 * Carries out the account switches of the server's command line: setting an admin or a user, and
 * deleting one. KrServerAccountCommand picks the switch, prints the result and gives the exit
 * code, while KrServerSetUserFromCmdLine does the setting. That one parses the value, asks
 * standard input for passwords left out, checks the id either locally or with the online account
 * service, and then replaces the account in the server's model and saves it. KrHideAccountSecrets
 * works apart from this on the raw argv and overwrites it, so the arguments must have been copied
 * before it runs.
 */
#include "kr-server/core/accounts-cli.h"

#include <unistd.h>

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "kr-server/core/context.h"
#include "kr-server/web-ui/web-ui.h"
#include "krfilesys/krtp/KrMediator.h"
#include "krfilesys/krtp/KrIdentities.h"
#include "krfilesys/krtp/KrOnlineAccount.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"
#include "synclib/startup/profile-options.h"

namespace NER {

namespace {

// The parts of "[nomed:]<user id>:<password>[/<code>][:<system user>[:<system password>]]". The
// one-time code is used for online accounts only; a local account accepts it in the value and
// drops it.
struct AccountValue {
    bool local = false;
    CStringW userId;
    CStringW password;
    CStringA otp;
    CStringW sysUser;
    CStringW sysPassword;
};

// The password as the command line writes it: "%2F", "%3A" and "%25" (either case) stand for "/",
// ":" and "%", which the value's own form would take for its separators; any other "%" is itself.
CStringW DecodeCommandLinePassword(const CStringW& text) {
    // One pass, and what was decoded is not looked at again: "%252F" gives "%2F", not "/". A "%"
    // with fewer than two characters after it is kept as it is.
    CStringW out;
    for (int i = 0; i < text.GetLength(); ++i) {
        if (text[i] == u'%' && i + 2 < text.GetLength()) {
            const CStringW code = text.Mid(i + 1, 2);
            const char16_t* plain = code.CompareNoCase(u"2F") == 0   ? u"/"
                                    : code.CompareNoCase(u"3A") == 0 ? u":"
                                    : code.CompareNoCase(u"25") == 0 ? u"%"
                                                                     : nullptr;
            if (plain != nullptr) {
                out += plain;
                i += 2;
                continue;
            }
        }
        out.AppendChar(text[i]);
    }
    return out;
}

// "<password>[/<code>]" of the command line: the first "/" starts the one-time code.
void SplitPassword(const CStringW& text, AccountValue& v) {
    // Split before decoding, so a "%2F" in the password does not start the code: "a%2Fb/123" gives
    // the password "a/b" and the code "123". With "/123" the password is empty and will be asked
    // for, while the code is kept.
    const int slash = text.Find(u"/");
    v.password = DecodeCommandLinePassword(slash >= 0 ? text.Left(slash) : text);
    v.otp = slash >= 0 ? NerWideToUtf8(text.Mid(slash + 1)) : CStringA();
}

// A named system user whose password part is empty: its password is the next line, if any. On
// this system the server acts as an account without its password, so none is no failure.
void ReadSystemPassword(int stdinFd, AccountValue& v) {
    if (!v.sysUser.IsEmpty() && v.sysPassword.IsEmpty())
        KrReadSecretLine(stdinFd, "System password:", v.sysPassword);
}

// Cuts the value at its first three colons after the prefix. "nomed:ann:p%3Aq:sys:x:y" gives a
// local account "ann" with password "p:q", system user "sys" and system password "x:y": the last
// part keeps further colons. The colon after the user id is required, even when the password is to
// be asked for.
bool ParseValue(const CStringW& value, int stdinFd, AccountValue& v, DWORD& eErr, CStringW& sErr) {
    CStringW rest = value;
    if (rest.Left(6).CompareNoCase(u"nomed:") == 0) {
        v.local = true;
        rest = rest.Mid(6);
    }
    const int first = rest.Find(u":");
    if (first < 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"no userid in argument: " + value);
    v.userId = rest.Left(first);
    rest = rest.Mid(first + 1);
    int next = rest.Find(u":");
    SplitPassword(next >= 0 ? rest.Left(next) : rest, v);
    rest = next >= 0 ? rest.Mid(next + 1) : CStringW();
    next = rest.Find(u":");
    v.sysUser = next >= 0 ? rest.Left(next) : rest;
    v.sysPassword = next >= 0 ? rest.Mid(next + 1) : CStringW();
    if (!v.password.IsEmpty()) {
        ReadSystemPassword(stdinFd, v);
        return true;
    }
    // A password read from standard input is taken whole: only the command line's form has
    // parts. A one-time code given there stays.
    if (!KrReadSecretLine(stdinFd, "Password:", v.password) || v.password.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"no password on standard input for " + v.userId);
    // Standard input is read in a fixed order, the account's password first and the system user's
    // second. A script that feeds both has to write them as two lines in that order.
    ReadSystemPassword(stdinFd, v);
    return true;
}

} // namespace

// Stars out everything behind the user id in place, keeping the length: "/set-user=ann:pw:sys"
// becomes "/set-user=ann:******". The user id stays readable.
void KrHideAccountSecrets(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        char* arg = argv[i];
        if (std::strncmp(arg, "/set-admin=", 11) != 0 && std::strncmp(arg, "/set-user=", 10) != 0)
            continue;
        char* value = std::strchr(arg, '=') + 1;
        // Steps over the prefix, whose own colon would otherwise be taken for the end of the user
        // id and get the id starred out too.
        if (strncasecmp(value, "nomed:", 6) == 0)
            value += 6;
        if (char* colon = std::strchr(value, ':'))
            std::memset(colon + 1, '*', std::strlen(colon + 1));
    }
}

bool KrServerSetUserFromCmdLine(bool bAdmin, const CStringW& sValue, const CStringW& sHome, int stdinFd,
                                CStringW& sSwitchedOn, DWORD& eErr, CStringW& sErr) {
    sSwitchedOn.Empty();
    const CStringW home = KrAccountHomeLocation(sHome);
    // Refused before a password is asked for: such an account could reach nothing.
    if (!bAdmin && home.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"Empty Home Folder is not allowed for Non-Admin users. Give it with /home=<folder>.");
    AccountValue v;
    if (!ParseValue(sValue, stdinFd, v, eErr, sErr))
        return false;
    CStringW key = v.userId;
    if (v.local) {
        // The id is the login name the server checks; it keeps the rule of the online ids.
        if (!KrCheckConnectUserId(v.userId, true, sErr))
            return NerFail(eErr, sErr, kNerErrKindGeneral, sErr);
    } else {
        // An online account needs the mediator's settings for its check. Without them the command
        // stops and the message names the form that works without the service.
        KrMediatorSettings mediator;
        CStringW why;
        DWORD e = 0;
        if (!KrGetMediatorSettings(mediator, e, why))
            return NerFail(eErr, sErr, kNerErrKindGeneral,
                           why +
                               u". An online account cannot be checked; for an account of this server only,"
                               u" put nomed: before the user id (" +
                               (bAdmin ? u"/set-admin=nomed:" : u"/set-user=nomed:") + v.userId + u":).");
        CStringA userIdA, nameA, promptA;
        CStringW email;
        if (!NerOnlineAccountGet(v.userId, v.password, v.otp, true, userIdA, email, nameA, promptA, eErr,
                                 sErr)) {
            // A prompt from the service takes the place of the error text, so the user reads what
            // the service asks for.
            if (!promptA.IsEmpty())
                sErr = NerUtf8ToWide(promptA);
            return false;
        }
        // The account is stored under the id the service returns, not under the one typed.
        key = NerUtf8ToWide(userIdA);
    }
    KrServerContext& server = KrServer();
    CStringW ignored;
    // Setting an account replaces the one with the same key. The result is ignored, so the command
    // goes on whether or not there was one.
    server.DeleteUser(key, ignored);
    NerFileServerAccount account;
    account.m_sUserID = key;
    account.m_sPassword = v.password;
    account.m_bIsAdmin = bAdmin;
    account.m_sSysUserID = v.sysUser;
    account.m_sSysUserPwd = v.sysPassword;
    account.m_bRegisterWithMediator = !v.local;
    account.m_sHomeFolder = home;
    if (!home.IsEmpty() && !KrMakeAccountHome(home, v.sysUser, sErr))
        return NerFail(eErr, sErr, kNerErrKindGeneral, sErr);
    if (!server.AddUser(account, sErr))
        return NerFail(eErr, sErr, kNerErrKindGeneral, sErr);
    // Adding changes the model; this call saves the accounts. The settings are saved separately
    // below, for online accounts only.
    if (!server.m_model.SaveUserAccounts(eErr, sErr))
        return false;
    // A local account leaves the server's access settings alone, and sSwitchedOn stays empty, so
    // no "Switched on" line is printed.
    if (v.local)
        return true;
    {
        CNerLockGuard guard(&server.m_model.GetLock());
        server.m_model.m_Settings.SetAccessMode(true, false, true);
    }
    sSwitchedOn = u"remote access to the file server, UPnP port mapping, discovery, receiver, forwarder";
    return server.m_model.SaveSettings(eErr, sErr);
}

// Returns 0 when done, 1 on failure with the reason printed, and -1 when the argument is none of
// the account switches, so that the caller can try it as something else.
int KrServerAccountCommand(const CStringW& sArg, const NerCmdLineArgs& args) {
    const bool admin = sArg.StartsWith(u"/set-admin=");
    if (admin || sArg.StartsWith(u"/set-user=")) {
        const CStringW value = sArg.Mid(sArg.Find(u"=") + 1);
        CStringW home;
        // The loop does not stop at a match, so the last "/home=" wins when several are given.
        for (uint32_t i = 0; i < args.m_args.GetCount(); ++i)
            if (args.m_args[i].StartsWith(u"/home="))
                home = args.m_args[i].Mid(6);
        // Only the user id is printed: the prefix is dropped and the text is cut at the first
        // colon, which keeps the passwords out of the output.
        CStringW shown = value.Left(6).CompareNoCase(u"nomed:") == 0 ? value.Mid(6) : value;
        shown = shown.Find(u":") >= 0 ? shown.Left(shown.Find(u":")) : shown;
        CStringW switchedOn, sErr;
        DWORD eErr = 0;
        if (!KrServerSetUserFromCmdLine(admin, value, home, STDIN_FILENO, switchedOn, eErr, sErr)) {
            std::printf(admin ? "Cannot set admin: %s\n" : "Cannot set user: %s\n",
                        NerWideToUtf8(sErr).GetString());
            std::fflush(stdout);
            return 1;
        }
        std::printf(admin ? "Updated Admin %s\n" : "Updated User %s\n", NerWideToUtf8(shown).GetString());
        if (!switchedOn.IsEmpty())
            std::printf("Switched on: %s\n", NerWideToUtf8(switchedOn).GetString());
        std::fflush(stdout);
        return 0;
    }
    if (sArg.StartsWith(u"/del-user=")) {
        const CStringW userId = sArg.Mid(10);
        KrServerContext& server = KrServer();
        CStringW sErr;
        DWORD eErr = 0;
        int code = 0;
        // Deleting and saving fail with different messages, but both give 1. "Deleted User" is
        // printed only once the change has been saved.
        if (!server.DeleteUser(userId, sErr)) {
            std::printf("Cannot Delete user: %s\n", NerWideToUtf8(sErr).GetString());
            code = 1;
        } else if (!server.m_model.SaveUserAccounts(eErr, sErr)) {
            std::printf("Cannot Save users: %s\n", NerWideToUtf8(sErr).GetString());
            code = 1;
        } else {
            std::printf("Deleted User %s\n", NerWideToUtf8(userId).GetString());
        }
        std::fflush(stdout);
        return code;
    }
    return -1;
}

} // namespace NER
