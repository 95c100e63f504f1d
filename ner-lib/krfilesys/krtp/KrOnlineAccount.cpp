// The online account requests, the shared-folder records and the console's one-time code prompt.
#include "krfilesys/krtp/KrOnlineAccount.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "krfilesys/krtp/KrIdentities.h"
#include "krfilesys/krtp/KrMediator.h"
#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-httptxn.h"
#include "portable/net/ner-email.h"
#include "portable/net/ner-socket-util.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr int kMinPasswordLength = 6;
constexpr const char16_t* kShortPassword = u"Password cannot be shorter than 6 characters";
constexpr int kMaxCodeRounds = 5;

std::mutex g_terminalLock;
KrOneTimeCodePromptFn g_pfnCodePrompt = nullptr;
CStringA g_sTerminalA = "/dev/tty";

CStringA U8(const CStringW& text) {
    return NerWideToUtf8(text);
}

// A fresh transaction of the mediator: the request method, the "verb" line first.
void StartTxn(NerHttpTxn& txn, const char* pszMethodA, const char* pszVerbA) {
    txn.Reset();
    txn.m_sVerbA = pszMethodA;
    NerAppendHeaderLine(txn.m_sReqHeadersA, "verb", pszVerbA);
}

void AppendFlag(CStringA& headers, const char* pszName, bool value) {
    headers.AppendFormat("%s: %d\r\n", pszName, value ? 1 : 0);
}

} // namespace

// ---- records ------------------------------------------------------------------------------------

bool KrSharedFolder::GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    if (!s.GetTicPrefix('[', eErr, sErr))
        return false;
    for (;;) {
        BYTE b = 0;
        if (!s.GetCharNoEof(b, eErr, sErr))
            return false;
        const char tag = static_cast<char>(b);
        if (tag == ']')
            return true;
        CStringA* text = nullptr;
        switch (tag) {
        case 'U':
            text = &m_sOwnerUserA;
            break;
        case 'c':
            text = &m_sComputerA;
            break;
        case 'p':
            text = &m_sFolderA;
            break;
        case 'T':
            text = &m_sToUserA;
            break;
        case 't':
            text = &m_sToEmailA;
            break;
        case 'f':
            text = &m_sExtraA;
            break;
        case 'n':
            text = &m_sToFolderA;
            break;
        default:
            break;
        }
        bool ok;
        if (text != nullptr)
            ok = s.GetTicStringA(tag, *text, eErr, sErr);
        else if (tag == 'r')
            ok = s.GetTicBool(tag, m_bReadOnly, eErr, sErr);
        else
            ok = s.SkipTicValue(tag, eErr, sErr);
        if (!ok)
            return false;
    }
}

CStringA KrOnlineAccountPassHash(const CStringA& sUserIdA, const CStringW& sPassword) {
    CStringA joined = sUserIdA;
    joined += ":Pelgrove Lanterns:";
    joined += U8(sPassword);
    CStringA hash = NerMd5Hex(joined);
    hash.MakeLower();
    return hash;
}

// ---- accounts -----------------------------------------------------------------------------------

bool NerOnlineAccountCreate(const CStringW& sEmail, const CStringW& sPassword, const CStringW& sName,
                            CStringA& sUserIdA, DWORD& eErr, CStringW& sErr) {
    if (sPassword.GetLength() < kMinPasswordLength) {
        sErr = kShortPassword;
        return false;
    }
    KrMediatorSettings settings;
    if (!KrGetMediatorSettings(settings, eErr, sErr))
        return false;
    if (settings.m_sCreateUser.IsEmpty() || settings.m_sCreatePassword.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"Account creation is not configured: the installation sets no KrMediatorCreateUser "
                       u"and KrMediatorCreatePassword");
    CStringA userA = U8(sEmail);
    KrSanitizeConnectIdA(userA);
    NerHttpTxn txn;
    StartTxn(txn, "POST", "CREATE");
    NerAppendHeaderLine(txn.m_sReqHeadersA, "user", userA);
    NerAppendHeaderLine(txn.m_sReqHeadersA, "pass-hash", KrOnlineAccountPassHash(userA, sPassword));
    NerAppendHeaderLine(txn.m_sReqHeadersA, "name", U8(sName));
    NerAppendHeaderLine(txn.m_sReqHeadersA, "email", U8(sEmail));
    KrAppendDeviceHeaders(txn.m_sReqHeadersA);
    NerMainLog().Printf(u"NerOnlineAccountCreate: sUserEmail=%s sUserName=%s\n", sEmail.GetString(),
                        sName.GetString());
    if (!KrMediatorRequest("/new-acct", settings.m_sCreateUser, settings.m_sCreatePassword, txn, nullptr,
                           eErr, sErr)) {
        NerMainLog().Printf(u"NerOnlineAccountCreate: sErr=%s\n", sErr.GetString());
        return false;
    }
    sUserIdA = txn.GetRespHeader("userid");
    NerMainLog().Printf(u"NerOnlineAccountCreate: ret OK: sUserIdKeyA=%S\n", sUserIdA);
    return true;
}

bool NerOnlineAccountUpdate(const CStringW& sUserId, const CStringW& sPassword, const CStringW& sNewPassword,
                            const CStringW& sName, const CStringW& sEmail, DWORD& eErr, CStringW& sErr) {
    if (sNewPassword.GetLength() < kMinPasswordLength) {
        sErr = kShortPassword;
        return false;
    }
    const CStringA userA = U8(sUserId);
    NerHttpTxn txn;
    StartTxn(txn, "POST", "UPDATE");
    NerAppendHeaderLine(txn.m_sReqHeadersA, "user", userA);
    NerAppendHeaderLine(txn.m_sReqHeadersA, "pass-hash", KrOnlineAccountPassHash(userA, sNewPassword));
    NerAppendHeaderLine(txn.m_sReqHeadersA, "name", U8(sName));
    NerAppendHeaderLine(txn.m_sReqHeadersA, "email", U8(sEmail));
    KrAppendDeviceHeaders(txn.m_sReqHeadersA);
    NerMainLog().Printf(u"NerOnlineAccountUpdate: sUser=%s sName=%s sEmail=%s\n", sUserId.GetString(),
                        sName.GetString(), sEmail.GetString());
    if (!KrMediatorRequest("/update-acct", sUserId, sPassword, txn, nullptr, eErr, sErr)) {
        NerMainLog().Printf(u"NerOnlineAccountUpdate: sErr=%s\n", sErr.GetString());
        return false;
    }
    NerMainLog().Printf(u"NerOnlineAccountUpdate: ret OK\n");
    return true;
}

bool NerOnlineAccountDelete(const CStringW& sUserId, const CStringW& sPassword, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    StartTxn(txn, "POST", "DELETE");
    NerAppendHeaderLine(txn.m_sReqHeadersA, "user", U8(sUserId));
    KrAppendDeviceHeaders(txn.m_sReqHeadersA);
    NerMainLog().Printf(u"NerOnlineAccountDelete: sUser=%s\n", sUserId.GetString());
    if (!KrMediatorRequest("/delete-acct", sUserId, sPassword, txn, nullptr, eErr, sErr)) {
        NerMainLog().Printf(u"NerOnlineAccountDelete: sErr=%s\n", sErr.GetString());
        return false;
    }
    NerMainLog().Printf(u"NerOnlineAccountDelete: ret OK\n");
    return true;
}

bool NerOnlineAccountTranslateEmail(const CStringW& sEmail, CStringA& sUserIdA, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    StartTxn(txn, "POST", "TRANSLATE");
    NerAppendHeaderLine(txn.m_sReqHeadersA, "email", U8(sEmail));
    if (!KrMediatorRequest("/translate-acct", CStringW(), CStringW(), txn, nullptr, eErr, sErr)) {
        sErr.Insert(0, u"Mediator says: ");
        NerMainLog().Printf(u"NerOnlineAccountTranslateEmail: err=%s\n", sErr.GetString());
        return false;
    }
    sUserIdA = txn.GetRespHeader("userid");
    return true;
}

bool NerOnlineAccountGet(const CStringW& sUserOrEmail, const CStringW& sPassword, const CStringA& sOtpA,
                         bool bOtpAllowed, CStringA& sUserIdA, CStringW& sEmail, CStringA& sNameA,
                         CStringA& sOtpPromptA, DWORD& eErr, CStringW& sErr) {
    NerMainLog().Printf(u"NerOnlineAccountGet: sUser=%s\n", sUserOrEmail.GetString());
    CStringA userA = U8(sUserOrEmail);
    if (KrIsEmailAddress(userA)) {
        CStringW normal = sUserOrEmail;
        NerNormalizeEmail(normal);
        CStringA translated;
        if (!NerOnlineAccountTranslateEmail(normal, translated, eErr, sErr)) {
            NerMainLog().Printf(u"NerOnlineAccountGet: err=%s prompt=%S\n", sErr.GetString(), sOtpPromptA);
            return false;
        }
        userA = translated;
    }
    NerHttpTxn txn;
    StartTxn(txn, "POST", "RETRIEVE");
    NerAppendHeaderLine(txn.m_sReqHeadersA, "user", userA);
    KrAppendDeviceHeaders(txn.m_sReqHeadersA);
    if (bOtpAllowed) {
        NerAppendHeaderLine(txn.m_sReqHeadersA, "otp-cando", "1");
        NerAppendHeaderLine(txn.m_sReqHeadersA, "otp-value", sOtpA);
    }
    const bool ok =
        KrMediatorRequest("/retrieve-acct", NerUtf8ToWide(userA), sPassword, txn, nullptr, eErr, sErr);
    sOtpPromptA = txn.GetRespHeader("otp-prompt");
    if (!ok) {
        // A wanted one-time code is no wrong password: its text stays the mediator's prompt.
        if (txn.m_nStatus == 401 && eErr != kNerErrKindOneTimePassword)
            sErr = u"Korvelan" + CStringW(u"Connect user does not exist or password is wrong: ") +
                   NerUtf8ToWide(userA);
        else
            sErr.Insert(0, u"Mediator says: ");
        NerMainLog().Printf(u"NerOnlineAccountGet: err=%s prompt=%S\n", sErr.GetString(), sOtpPromptA);
        return false;
    }
    sUserIdA = userA;
    sEmail = NerUtf8ToWide(txn.GetRespHeader("email"));
    sNameA = txn.GetRespHeader("name");
    NerMainLog().Printf(u"NerOnlineAccountGet: sUserIdKeyA=%S sUserEmail=%s sUserNameA=%S sOTPpromptA=%S\n",
                        sUserIdA, sEmail.GetString(), sNameA, sOtpPromptA);
    return true;
}

// ---- shared folders -----------------------------------------------------------------------------

bool NerOnlineAccountGetShared(const CStringW& sUserId, const CStringW& sPassword, KrSharedFolderList& list,
                               DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    StartTxn(txn, "GETSHARED", "GETSHARED");
    NerAppendHeaderLine(txn.m_sReqHeadersA, "user", U8(sUserId));
    KrAppendDeviceHeaders(txn.m_sReqHeadersA);
    if (!KrMediatorRequest("/get-shared", sUserId, sPassword, txn, nullptr, eErr, sErr))
        return false;
    CStringA body = txn.m_sRespBodyA;
    CNerStreamPtr stream;
    NerOpenStringReadStream(&body, stream);
    while (!stream->IsEof()) {
        KrSharedFolder folder;
        if (!folder.GetTic(*stream, eErr, sErr))
            return false;
        list.AddTail(folder);
    }
    return true;
}

bool NerOnlineAccountAddShared(const CStringW& sUserId, const CStringW& sPassword,
                               const KrSharedFolder& folder, bool bForceCreate, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    StartTxn(txn, "ADDSHARED", "ADDSHARED");
    CStringA& h = txn.m_sReqHeadersA;
    NerAppendHeaderLine(h, "user", U8(sUserId));
    NerAppendHeaderLine(h, "fr-comp", folder.m_sComputerA);
    NerAppendHeaderLine(h, "fr-folder", folder.m_sFolderA);
    NerAppendHeaderLine(h, "to-email", folder.m_sToEmailA);
    NerAppendHeaderLine(h, "to-folder", folder.m_sToFolderA);
    AppendFlag(h, "read-only", folder.m_bReadOnly);
    AppendFlag(h, "force-create", bForceCreate);
    KrAppendDeviceHeaders(h);
    return KrMediatorRequest("/add-shared", sUserId, sPassword, txn, nullptr, eErr, sErr);
}

bool NerOnlineAccountDeleteShared(const CStringW& sUserId, const CStringW& sPassword,
                                  const KrSharedFolder& folder, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    StartTxn(txn, "DELETESHARED", "DELETESHARED");
    CStringA& h = txn.m_sReqHeadersA;
    NerAppendHeaderLine(h, "user", U8(sUserId));
    NerAppendHeaderLine(h, "fr-comp", folder.m_sComputerA);
    NerAppendHeaderLine(h, "fr-folder", folder.m_sFolderA);
    NerAppendHeaderLine(h, "to-user", folder.m_sToUserA);
    NerAppendHeaderLine(h, "to-folder", folder.m_sToFolderA);
    KrAppendDeviceHeaders(h);
    return KrMediatorRequest("/delete-shared", sUserId, sPassword, txn, nullptr, eErr, sErr);
}

// ---- one-time codes -----------------------------------------------------------------------------

void KrSetOneTimeCodeTerminal(const CStringA& sPathA) {
    std::lock_guard<std::mutex> guard(g_terminalLock);
    g_sTerminalA = sPathA;
}

void KrSetOneTimeCodePrompt(KrOneTimeCodePromptFn fn) {
    std::lock_guard<std::mutex> guard(g_terminalLock);
    g_pfnCodePrompt = fn;
}

bool KrAskOneTimeCode(const CStringA& sPromptA, CStringA& sCodeA, DWORD& eErr, CStringW& sErr) {
    CStringA path;
    KrOneTimeCodePromptFn prompt = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_terminalLock);
        path = g_sTerminalA;
        prompt = g_pfnCodePrompt;
    }
    auto refuse = [&]() { return NerFail(eErr, sErr, kNerErrKindOneTimePassword, NerUtf8ToWide(sPromptA)); };
    if (prompt != nullptr) {
        CStringA code;
        if (!prompt(sPromptA, code))
            return refuse();
        code.Trim();
        if (code.IsEmpty())
            return refuse();
        sCodeA = code;
        return true;
    }
    const int fd = ::open(path.GetString(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return refuse();
    CStringA shown = sPromptA;
    shown += ": ";
    (void)!::write(fd, shown.GetString(), static_cast<size_t>(shown.GetLength()));
    CStringA line;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0 || c == '\n')
            break;
        if (c != '\r' && line.GetLength() < 256)
            line += c;
    }
    ::close(fd);
    line.Trim();
    if (line.IsEmpty())
        return refuse();
    sCodeA = line;
    return true;
}

bool NerOnlineAccountGetAsking(const CStringW& sUserOrEmail, const CStringW& sPassword, CStringA& sUserIdA,
                               CStringW& sEmail, CStringA& sNameA, DWORD& eErr, CStringW& sErr,
                               const char16_t* pszCancelPrefix) {
    CStringA code;
    for (int round = 0;; ++round) {
        CStringA prompt;
        if (NerOnlineAccountGet(sUserOrEmail, sPassword, code, true, sUserIdA, sEmail, sNameA, prompt, eErr,
                                sErr))
            return true;
        if (eErr != kNerErrKindOneTimePassword || prompt.IsEmpty() || round + 1 >= kMaxCodeRounds)
            return false;
        DWORD eAsk = 0;
        CStringW sAsk;
        if (!KrAskOneTimeCode(prompt, code, eAsk, sAsk)) {
            if (pszCancelPrefix != nullptr) {
                sErr.Insert(0, pszCancelPrefix);
            } else {
                eErr = eAsk;
                sErr = sAsk;
            }
            return false;
        }
    }
}

} // namespace NER
