// The job server's client: a computer that runs jobs on behalf of a central job server (the
// "Control Center") registers with it, takes its jobs, options and accounts from it, runs them
// when it is asked to and reports every run back (the reports are in job-server-report.h). The
// administrator's side uploads jobs and accounts to it.
//
// Where things live on Linux:
//   - the administrator's values (EnterpriseRunnerConfig, JobServerUrl, AllowBadCerts, CompanyId,
//     CompanyPin, AccountsEncryptPassword) are policies, read from the root-owned policy store
//     only; the job server's address comes from there or from the configuration tool, never
//     from a built-in value;
//   - the runner's own values live in the user's hive under kKrEnterRunnerKey: CompanyId, UserId, and
//   PasswordEncrypted, the password sealed with the
//     user's protected-data key ("encrd:" form). A PasswordClear that an administrator put
//     there is sealed into PasswordEncrypted and deleted at the first read.
//
// Every request follows one rule set (KrEnterpriseDoTxn, KrEnterpriseFormValue,
// KrEnterpriseAnswer): POST of a form body, cached keep-alive connections, no redirects, a
// status other than 200 fails, and a trimmed answer beginning "error: " is the server's refusal.
// No secret (runner password, company PIN, administrator password) is ever written to a log.
//
// Threads: the settings are written on the main thread at start-up and only read afterwards;
// requests may run on several threads at once, the connection cache has its own lock. Getting
// jobs and run requests runs on the runner's polling thread, which owns the job list.
#pragma once

#include <atomic>
#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/http/ner-http-params.h"
#include "portable/http/ner-httptxn.h"
#include "platform/types.h"

namespace NER {

class CKorvelanSettings;
class CNerStream;
class CSyncJobFromList;
class NerCmdLineArgs;

// The runner's job-server settings. The name is the stored form's own.
class EntepriseRunnerSettings {
public:
    CStringW JobServerUrl;
    CStringW CompanyId;
    CStringW CompanyPin; // sent only when the runner registers
    CStringW UserId;     // "jobrunnerid" on the server
    CStringW Password;   // in the clear in memory only
    bool AllowBadCerts = false;
    CStringA AccountsPassword; // pass phrase of the encrypted accounts

    // The Tix object "EntepriseRunnerSettings" that an administrator puts into the policy
    // EnterpriseRunnerConfig. The two secrets are written sealed for the current user
    // ("encrd:"), never in the clear; a sealing failure fails the writer.
    bool PutTix(CNerStream& s, bool bWriteAll, int level, DWORD& eErr, CStringW& sErr) const;
};

// The running runner's settings, filled by KrEntepriseRunnerOnStart.
extern EntepriseRunnerSettings g_EnterpriseRunner;
// Set when KrEntepriseRunnerOnStart succeeded: runs are reported to the job server.
extern std::atomic<bool> g_bEnterpriseRunner;
// Sent as "force" by get-jobs; cleared by the first answer that is taken.
extern std::atomic<bool> g_bForceGetJobs;

// The user's key of the runner's values.
constexpr const char16_t* kKrEnterRunnerKey = u"Software\\Nerin Systems\\Korvelan\\EnterRunner";

// ---- request rules -----------------------------------------------------------------------------

// The values every request sends about the machine: "platform" 9 (Linux), "serveros" 1 when no
// display is configured (neither DISPLAY nor WAYLAND_DISPLAY), else 0, and "osinfo", the
// os-release name and the kernel release.
int32_t KrEnterprisePlatformId();
int32_t KrEnterpriseServerOs();
CStringW KrEnterpriseOsInfo();
// The program version as sent under "krver".
CStringA KrEnterpriseVersion();
// A text value of a form body: UTF-8, then form-escaped.
CStringA KrEnterpriseFormValue(const CStringW& value);
CStringA KrEnterpriseFormValueA(const CStringA& bytes);

// Connection parameters for a request path ("/api/get-jobs") under the settings' server, with
// their credentials (or none) and their certificate rule.
NerHttpConnParams KrEnterpriseParams(const EntepriseRunnerSettings& settings, const char* pszPath,
                                     bool bWithCredentials);
// POSTs the body over a cached connection for the URL's server and returns the trimmed answer.
// Transport failures give "Opening Connection: " and the HTTP layer's text, or its text; a
// status other than 200 fails with the status; an answer beginning "error: " (any case) fails
// with the server's text after it and code 0.
bool KrEnterpriseDoTxn(NerHttpConnParams& params, const CStringA& sBody, CStringA& sAnswer, DWORD& eErr,
                       CStringW& sErr);
// The same on a fresh connection closed afterwards.
bool KrEnterpriseDoTxnAndClose(NerHttpConnParams& params, const CStringA& sBody, CStringA& sAnswer,
                               DWORD& eErr, CStringW& sErr);
// The answer's reading for a body of the server: trimmed; "error: ..." fails as above.
bool KrEnterpriseAnswer(const CStringA& sBody, CStringA& sAnswer, DWORD& eErr, CStringW& sErr);
// Closes every idle connection of the cache (the program's end, tests).
void KrEnterpriseCloseConnections();
// The pushed switches that run programs on this computer are taken only over HTTPS with the
// certificate checks on.
bool KrEnterpriseChannelTrusted(const EntepriseRunnerSettings& settings);

// ---- settings, registration, the configuration check -------------------------------------------

// The policy JobServerUrl without one trailing "/", and AllowBadCerts, on only for a DWORD of 1.
CStringW KrEnterpriseServerUrlPolicy();
bool KrEnterpriseAllowBadCertsPolicy();
// The accounts' pass phrase of the policy AccountsEncryptPassword, opened when it is stored
// sealed ("encrd:"); empty when none is set. False when a sealed one does not open.
bool KrEnterpriseAccountsPhrasePolicy(CStringA& phrase, DWORD& eErr, CStringW& sErr);

// The configuration tool's words ("/job-server=", "/no-cert-check=", "/companyid=", "/userid=",
// "/password=", "/companypin=", "/acctpwd="); false with "Unrecognized argument '...'" and the
// usage text. The words are taken from the list's current one to its end or an empty word.
bool KrParseEnterpriseRunnerArgs(EntepriseRunnerSettings& settings, NerCmdLineArgs& args, CStringW& sErr);
// One get-jobs request with the record's own credentials on a fresh connection; an "error: "
// answer fails with the server's text.
bool KrEnterpriseCheckConfig(const EntepriseRunnerSettings& settings, DWORD& eErr, CStringW& sErr);
// Fills g_EnterpriseRunner from the policies and the user's values, registers when it has no
// password, and sets g_bEnterpriseRunner.
bool KrEntepriseRunnerOnStart(DWORD& eErr, CStringW& sErr);
// The registration request; fills UserId and Password of g_EnterpriseRunner.
bool KrEnterpriseRegisterNewUser(const CStringW& sUserName, const CStringW& sComputerName, DWORD& eErr,
                                 CStringW& sErr);

// ---- jobs and run requests ---------------------------------------------------------------------

// get-jobs: the options, accounts and job lines of the answer become the list's options, the
// account store and its jobs; jobs the answer does not name are removed. Only a fully recognised
// answer changes the list: a non-200 status, an unknown line or a refused job name fail first.
bool KrEnterpriseGetJobs(CKorvelanSettings& settings, DWORD& eErr, CStringW& sErr);
// get-run-req: "run", "stop" and "spop-N" lines for the list's jobs.
bool KrEnterpriseGetRunRequests(CKorvelanSettings& settings, DWORD& eErr, CStringW& sErr);

// ---- uploads of the administrator --------------------------------------------------------------

// With a job, upload-job; without, upload-accounts, which is refused unless a pass phrase
// (the options' or the policy's) encrypts the accounts. sAnswer: the server's trimmed answer.
bool KrUploadToJobServer(CKorvelanSettings& settings, CStringA& sAnswer, const CSyncJobFromList* pJob,
                         DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::EntepriseRunnerSettings;
using NER::g_bEnterpriseRunner;
using NER::g_bForceGetJobs;
using NER::g_EnterpriseRunner;
using NER::kKrEnterRunnerKey;
using NER::KrEntepriseRunnerOnStart;
using NER::KrEnterpriseAccountsPhrasePolicy;
using NER::KrEnterpriseAllowBadCertsPolicy;
using NER::KrEnterpriseAnswer;
using NER::KrEnterpriseChannelTrusted;
using NER::KrEnterpriseCheckConfig;
using NER::KrEnterpriseCloseConnections;
using NER::KrEnterpriseDoTxn;
using NER::KrEnterpriseDoTxnAndClose;
using NER::KrEnterpriseFormValue;
using NER::KrEnterpriseFormValueA;
using NER::KrEnterpriseGetJobs;
using NER::KrEnterpriseGetRunRequests;
using NER::KrEnterpriseOsInfo;
using NER::KrEnterpriseParams;
using NER::KrEnterprisePlatformId;
using NER::KrEnterpriseRegisterNewUser;
using NER::KrEnterpriseServerOs;
using NER::KrEnterpriseServerUrlPolicy;
using NER::KrEnterpriseVersion;
using NER::KrParseEnterpriseRunnerArgs;
using NER::KrUploadToJobServer;
