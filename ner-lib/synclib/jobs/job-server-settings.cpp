// The runner's job-server settings: the configuration tool's parser and stored form, the
// configuration check, the start of a runner and its registration.
#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-stream.h"
#include "portable/http/ner-http-query.h"
#include "portable/net/ner-proxy-settings.h"
#include "portable/system/ner-cmdargs.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-pathvars.h"
#include "portable/system/ner-policy.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-user.h"
#include "synclib/jobs/job-server-client.h"
#include "synclib/startup/policies.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

EntepriseRunnerSettings g_EnterpriseRunner;
std::atomic<bool> g_bEnterpriseRunner{false};
std::atomic<bool> g_bForceGetJobs{true};

namespace {

constexpr const char16_t* kUsage = u"\nUSAGE:\n\nkrcli /cc-runner-config /job-server=<job-server-url> "
                                   u"/companyid=<company-id> /userid=<userid> /password=<password> "
                                   u"[/no-cert-check=yes|no] [/write]";

// A runner's value in the user's hive; a missing one reads empty.
CStringW ReadRunnerValue(const char16_t* pszName) {
    CStringW value;
    NerRegReadString(value, HKEY_CURRENT_USER, kKrEnterRunnerKey, pszName, kNerRegReadAccess);
    return value;
}

bool WriteRunnerValue(const char16_t* pszName, const CStringW& value, DWORD& eErr, CStringW& sErr) {
    CStringW t;
    if (NerRegWriteStringEx(value, HKEY_CURRENT_USER, kKrEnterRunnerKey, pszName, kNerRegWriteAccess, t))
        return true;
    eErr = 6;
    sErr = t;
    return false;
}

void DeleteRunnerValue(const char16_t* pszName) {
    NerRegDeleteValue(HKEY_CURRENT_USER, kKrEnterRunnerKey, pszName, kNerRegWriteAccess);
}

// The stored password: "encrd:" and the sealed text, or the protected text of older versions.
bool OpenStoredPassword(const CStringW& sStored, CStringW& sPassword, DWORD& eErr, CStringW& sErr) {
    const CStringA stored = NerWideToUtf8(sStored);
    CStringA utf8;
    const bool ok = stored.StartsWithNoCase("encrd:") ? NerDecryptLocalSaved(stored, utf8, eErr, sErr)
                                                      : NerUnprotectData(stored, utf8, eErr, sErr);
    if (!ok)
        return false;
    sPassword = NerUtf8ToWide(utf8);
    return true;
}

bool StorePassword(const CStringW& sPassword, DWORD& eErr, CStringW& sErr) {
    CStringA sealed;
    if (!NerSealSettingsPassword(sPassword, sealed, eErr, sErr))
        return false;
    return WriteRunnerValue(u"PasswordEncrypted", NerUtf8ToWide(sealed), eErr, sErr);
}

} // namespace

CStringW KrEnterpriseServerUrlPolicy() {
    CStringW url = NerPolicyFind(u"JobServerUrl").GetValue();
    if (url.EndsWith(u"/"))
        url.Truncate(url.GetLength() - 1);
    return url;
}

bool KrEnterpriseAllowBadCertsPolicy() {
    // The table tells whether the value was set in the administrator's key at all; the number
    // itself is read again from that key, since only exactly 1 turns the checks off.
    if (!NerPolicyFind(u"AllowBadCerts").GetBool())
        return false;
    DWORD value = 0;
    NerRegReadDword(value, HKEY_LOCAL_MACHINE, kKrPoliciesKey, u"AllowBadCerts", kNerRegReadAccess);
    return value == 1;
}

bool KrEnterpriseAccountsPhrasePolicy(CStringA& phrase, DWORD& eErr, CStringW& sErr) {
    phrase = NerWideToUtf8(NerPolicyFind(u"AccountsEncryptPassword").GetValue());
    if (!phrase.StartsWithNoCase("encrd:"))
        return true;
    CStringA opened;
    if (!NerDecryptLocalSaved(phrase, opened, eErr, sErr))
        return false;
    phrase = opened;
    return true;
}

bool EntepriseRunnerSettings::PutTix(CNerStream& s, bool bWriteAll, int level, DWORD& eErr,
                                     CStringW& sErr) const {
    CStringA sealedPassword, sealedAccounts;
    if (!NerSealSettingsPassword(Password, sealedPassword, eErr, sErr) ||
        !NerSealSettingsPassword(AccountsPassword, sealedAccounts, eErr, sErr))
        return false;
    auto text = [&](const char* key, const CStringW& value) {
        return (!bWriteAll && value.IsEmpty()) ||
               (s.PutTixStringW(key, level + 1, value, eErr, sErr) && s.PutChar('\n', eErr, sErr));
    };
    auto bytes = [&](const char* key, const CStringA& value) {
        return (!bWriteAll && value.IsEmpty()) ||
               (s.PutTixStringA(key, level + 1, value, eErr, sErr) && s.PutChar('\n', eErr, sErr));
    };
    CStringA indent(' ', 2 * level);
    return s.PutString(indent + "<EntepriseRunnerSettings>\n", eErr, sErr) &&
           text("JobServerUrl", JobServerUrl) &&
           ((!bWriteAll && !AllowBadCerts) ||
            (s.PutTixBool("AllowBadCerts", level + 1, AllowBadCerts, eErr, sErr) &&
             s.PutChar('\n', eErr, sErr))) &&
           text("CompanyId", CompanyId) && text("CompanyPin", CompanyPin) && text("UserId", UserId) &&
           bytes("PasswordEncrypted", sealedPassword) && bytes("AccountsPassword", sealedAccounts) &&
           s.PutString(indent + "</EntepriseRunnerSettings>\n", eErr, sErr);
}

bool KrParseEnterpriseRunnerArgs(EntepriseRunnerSettings& settings, NerCmdLineArgs& args, CStringW& sErr) {
    sErr.Empty();
    bool bUsage = true;
    for (CStringW arg = args.GetCurrent(); !arg.IsEmpty(); arg = args.GetNext()) {
        if (!arg.StartsWith(u"/"))
            continue;
        const CStringW word = arg.Mid(1);
        auto value = [&](const char16_t* prefix) -> bool {
            if (!word.StartsWithNoCase(prefix))
                return false;
            return true;
        };
        auto rest = [&](const char16_t* prefix) { return word.Mid(NerSafeStringLength(prefix)); };
        if (value(u"job-server="))
            settings.JobServerUrl = rest(u"job-server=");
        else if (value(u"no-cert-check="))
            settings.AllowBadCerts = rest(u"no-cert-check=").CompareNoCase(u"yes") == 0;
        else if (value(u"companyid="))
            settings.CompanyId = rest(u"companyid=");
        else if (value(u"userid="))
            settings.UserId = rest(u"userid=");
        else if (value(u"password="))
            settings.Password = rest(u"password=");
        else if (value(u"companypin="))
            settings.CompanyPin = rest(u"companypin=");
        else if (value(u"acctpwd=")) {
            CStringA narrow;
            narrow = rest(u"acctpwd=").GetString();
            settings.AccountsPassword = narrow;
        } else {
            // The word's name only: its value may be a secret.
            const int eq = word.FindChar(u'=');
            sErr.Format(u"Unrecognized argument '%s'\n", eq < 0 ? word : word.Left(eq + 1) + u"...");
            bUsage = true;
            break;
        }
        bUsage = false;
    }
    if (!bUsage)
        return true;
    if (sErr.IsEmpty())
        sErr = u"No setting given: each is written /name=value\n";
    sErr += kUsage;
    return false;
}

bool KrEnterpriseCheckConfig(const EntepriseRunnerSettings& settings, DWORD& eErr, CStringW& sErr) {
    NerHttpConnParams params = KrEnterpriseParams(settings, "/api/get-jobs", true);
    CStringA body;
    body.Format("jobrunnerid=%s&force=%d&osinfo=%s&platform=%d&serveros=%d&krver=%s",
                KrEnterpriseFormValue(settings.UserId), 1, KrEnterpriseFormValue(KrEnterpriseOsInfo()),
                KrEnterprisePlatformId(), KrEnterpriseServerOs(), KrEnterpriseVersion());
    CStringA answer;
    // An "error: " answer is the server's refusal of these credentials: the check fails with it.
    return KrEnterpriseDoTxnAndClose(params, body, answer, eErr, sErr);
}

bool KrEnterpriseRegisterNewUser(const CStringW& sUserName, const CStringW& sComputerName, DWORD& eErr,
                                 CStringW& sErr) {
    EntepriseRunnerSettings& r = g_EnterpriseRunner;
    NerMainLog().Printf(u"Enterprise Runner: Registering New User=%s Computer=%s Company=%s Server=%s\n",
                        sUserName, sComputerName, r.CompanyId, r.JobServerUrl);
    NerHttpConnParams params = KrEnterpriseParams(r, "/api/new-user", false);
    CStringA body;
    body.Format("companyid=%s&companypin=%s&username=%s&computername=%s&osinfo=%s&platform=%d&serveros=%d&"
                "krver=%s",
                KrEnterpriseFormValue(r.CompanyId), KrEnterpriseFormValue(r.CompanyPin),
                KrEnterpriseFormValue(sUserName), KrEnterpriseFormValue(sComputerName),
                KrEnterpriseFormValue(KrEnterpriseOsInfo()), KrEnterprisePlatformId(), KrEnterpriseServerOs(),
                KrEnterpriseVersion());
    CStringA answer;
    if (!KrEnterpriseDoTxn(params, body, answer, eErr, sErr))
        return false;
    NerQueryMap map;
    NerParseQueryString(answer, map);
    CStringW id, password;
    map.Lookup(CStringA("jobrunnerid"), id);
    map.Lookup(CStringA("password"), password);
    if (id.IsEmpty()) {
        eErr = 9;
        sErr = u"Server did not return new UserId";
        return false;
    }
    r.UserId = id;
    if (password.IsEmpty()) {
        eErr = 9;
        sErr = u"Server did not return new Password";
        return false;
    }
    r.Password = password;
    NerMainLog().Printf(u"Enterprise Runner: Registered New User and Computer: RunnerId=%s\n", r.UserId);
    return true;
}

bool KrEntepriseRunnerOnStart(DWORD& eErr, CStringW& sErr) {
    const CStringW config = NerPolicyFind(u"EnterpriseRunnerConfig").GetValue();
    if (config.IsEmpty()) {
        eErr = 6;
        // The fixed text first, then where the administrator turns the runner on.
        sErr = u"Enterprise Runner not allowed by settings: the machine policy \"EnterpriseRunnerConfig\" "
               u"under Software\\Policies\\Nerin Systems\\Korvelan is not set (krcli /cc-runner-config "
               u"prints its value)";
        return false;
    }
    NerMainLog().Printf(u"Enterprise Runner will run: %s\n", config);
    EntepriseRunnerSettings& r = g_EnterpriseRunner;
    r = EntepriseRunnerSettings();
    r.JobServerUrl = KrEnterpriseServerUrlPolicy();
    r.AllowBadCerts = KrEnterpriseAllowBadCertsPolicy();
    r.CompanyId = NerPolicyFind(u"CompanyId").GetValue();
    r.CompanyPin = NerPolicyFind(u"CompanyPin").GetValue();

    const CStringW storedCompany = ReadRunnerValue(u"CompanyId");
    if (storedCompany != r.CompanyId) {
        WriteRunnerValue(u"CompanyId", r.CompanyId, eErr, sErr);
        if (!storedCompany.IsEmpty()) {
            // A registration made for another company is dropped.
            DeleteRunnerValue(u"UserId");
            DeleteRunnerValue(u"PasswordClear");
            DeleteRunnerValue(u"PasswordEncrypted");
        }
    }

    r.UserId = ReadRunnerValue(u"UserId");
    const CStringW clear = ReadRunnerValue(u"PasswordClear");
    const CStringW stored = ReadRunnerValue(u"PasswordEncrypted");
    if (!stored.IsEmpty()) {
        DWORD e = 0;
        CStringW t;
        if (!OpenStoredPassword(stored, r.Password, e, t)) {
            eErr = e;
            sErr = u"Decrypting Password: " + t;
            return false;
        }
    } else {
        r.Password = clear;
    }
    if (!clear.IsEmpty()) {
        // A password an administrator left in the clear is sealed at its first read and goes:
        // the user's hive holds it in the clear no longer than one start.
        if (stored.IsEmpty() && !StorePassword(clear, eErr, sErr)) {
            sErr = u"Saving Password to registry: " + sErr;
            return false;
        }
        DeleteRunnerValue(u"PasswordClear");
    }

    if (r.Password.IsEmpty()) {
        DWORD e = 0;
        CStringW t;
        if (!KrEnterpriseRegisterNewUser(NerGetUserName(), NerGetComputerName(), e, t)) {
            eErr = e;
            sErr = u"Creating New User: " + t;
            return false;
        }
        if (!WriteRunnerValue(u"UserId", r.UserId, eErr, sErr)) {
            sErr = u"Saving to UserId to registry: " + sErr;
            return false;
        }
        if (!StorePassword(r.Password, eErr, sErr))
            return false;
    }
    g_bEnterpriseRunner = true;
    return true;
}

} // namespace NER
