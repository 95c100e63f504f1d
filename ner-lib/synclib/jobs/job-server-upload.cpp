// The administrator's uploads to the job server: one job, or the whole account store.
//
// The account store holds the connections' credentials, so it leaves this computer only
// encrypted with a pass phrase the administrator set (the options' or the policy's), which the
// runners know; without one the upload is refused rather than sent in the clear.
#include "krfilesys/core/AccountManager.h"
#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-stream.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-policy.h"
#include "portable/system/ner-textconv.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/job-server-client.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/switches.h"

namespace NER {

namespace {

// One tuple of the plain lists, its values escaped for the quotes they stand in.
CStringA Tuple(const CStringA& a, const CStringA& b, const CStringA& c) {
    return "(coid, '" + NerEscapeQuotesA(a) + "', '" + NerEscapeQuotesA(b) + "', '" + NerEscapeQuotesA(c) +
           "')";
}

// The tuples joined by ", " and ended by "; " (empty for none).
CStringA JoinTuples(const CNerList<CStringA>& tuples) {
    CStringA out;
    for (POSITION pos = tuples.GetHeadPosition(); pos != nullptr;) {
        out += tuples.GetNext(pos);
        out += pos != nullptr ? ", " : "; ";
    }
    return out;
}

bool AccountsPassPhrase(const ProgramOptions& o, CStringA& phrase, DWORD& eErr, CStringW& sErr) {
    phrase = NerWideToUtf8(o.m_sAccountsPassword);
    if (!phrase.IsEmpty())
        return true;
    return KrEnterpriseAccountsPhrasePolicy(phrase, eErr, sErr);
}

bool AccountsBody(const ProgramOptions& o, CStringA& body, DWORD& eErr, CStringW& sErr) {
    CStringA phrase;
    if (!AccountsPassPhrase(o, phrase, eErr, sErr))
        return false;
    if (phrase.IsEmpty()) {
        eErr = 6;
        sErr = u"Accounts are uploaded only encrypted: set their pass phrase in Tools -> Program Options -> "
               u"Security -> Control Center, or the policy AccountsEncryptPassword";
        return false;
    }
    CStringA tic;
    {
        CNerStringStream stream(&tic);
        if (!stream.Open(false, eErr, sErr) || !KrAccounts().PutTic(stream, eErr, sErr))
            return false;
    }
    CStringA sealed;
    if (!NerEncryptBlobText(tic, phrase, true, 10, 64, false, sealed)) {
        eErr = 6;
        sErr = u"Cannot encrypt the accounts";
        return false;
    }
    CStringA accounts = "encrd:" + sealed;
    accounts.ReplaceChar('\n', '\x01');

    CNerList<CStringA> accts, folders;
    KrAccounts().ForEachAccount([&](KrServerAccount& a) {
        accts.AddTail(Tuple(a.m_sAcctKeyA, NerWideToUtf8(a.m_sAcctName), NerWideToUtf8(a.m_Conn.m_sUrl)));
        for (POSITION pos = a.m_mapFolders.GetStartPosition(); pos != nullptr;) {
            CStringW url;
            KrConnAcctBookmark bookmark;
            a.m_mapFolders.GetNextAssoc(pos, url, bookmark);
            folders.AddTail(
                Tuple(a.m_sAcctKeyA, NerWideToUtf8(bookmark.m_sFolderUrl), bookmark.m_Opts.Describe()));
        }
    });
    body.Format("adminemail=%s&adminpwd=%s&accounts=%s&acctsplain=%s&foldersplain=%s&krver=%s",
                KrEnterpriseFormValue(o.m_sCCAdmin_UserID), KrEnterpriseFormValue(o.m_sCCAdmin_Password),
                KrEnterpriseFormValueA(accounts), KrEnterpriseFormValueA(JoinTuples(accts)),
                KrEnterpriseFormValueA(JoinTuples(folders)), KrEnterpriseVersion());
    return true;
}

CStringA JobBody(const ProgramOptions& o, const CSyncJobFromList& job) {
    const CJobOptions& j = job.m_options;
    CStringA body;
    body.Format("adminemail=%s&adminpwd=%s&jobname=%s&joblk=%s&jobrk=%s&joblu=%s&jobru=%s&jobopt=%s&krver=%s",
                KrEnterpriseFormValue(o.m_sCCAdmin_UserID), KrEnterpriseFormValue(o.m_sCCAdmin_Password),
                KrEnterpriseFormValue(j.Name), KrEnterpriseFormValueA(j.Side1.m_sAcctKeyA),
                KrEnterpriseFormValueA(j.Side2.m_sAcctKeyA), KrEnterpriseFormValue(j.Side1.m_sAcctUrl),
                KrEnterpriseFormValue(j.Side2.m_sAcctUrl),
                KrEnterpriseFormValueA(KrJobOptionsToCmdLineText(j)), KrEnterpriseVersion());
    return body;
}

} // namespace

bool KrUploadToJobServer(CKorvelanSettings& settings, CStringA& sAnswer, const CSyncJobFromList* pJob,
                         DWORD& eErr, CStringW& sErr) {
    const ProgramOptions& o = settings.m_ProgOptions;
    EntepriseRunnerSettings server;
    server.JobServerUrl = KrEnterpriseServerUrlPolicy();
    server.AllowBadCerts = KrEnterpriseAllowBadCertsPolicy();
    if (server.JobServerUrl.IsEmpty() || o.m_sCCAdmin_UserID.IsEmpty() || o.m_sCCAdmin_Password.IsEmpty()) {
        eErr = 6;
        sErr =
            u"Admin Credentials needed to upload. \nSpecify them in Tools -> Program Options -> Security -> "
            u"Control Center";
        return false;
    }
    CStringA body;
    const char* path = "/api/upload-job";
    if (pJob != nullptr) {
        body = JobBody(o, *pJob);
    } else {
        path = "/api/upload-accounts";
        if (!AccountsBody(o, body, eErr, sErr))
            return false;
    }
    NerHttpConnParams params = KrEnterpriseParams(server, path, false);
    return KrEnterpriseDoTxn(params, body, sAnswer, eErr, sErr);
}

} // namespace NER
