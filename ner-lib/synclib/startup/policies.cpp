// The policy table and its lookups.
#include "synclib/startup/policies.h"

#include "portable/net/ner-net-settings.h"
#include "portable/net/ner-ssl.h"
#include "portable/system/ner-log.h"
#include "synclib/startup/profile-options.h"

namespace NER {

namespace {

constexpr int32_t Y = kNerPolicyYesNo;
constexpr int32_t T = kNerPolicyText;

NerPolicy g_aPolicies[] = {
    {Y, u"ForceMiniMode", u"Start Korvelan in MiniMode and do not allow expanding it to the full size", u""},
    {Y, u"ForceTray", u"Show Korvelan tray icon only and do not allow expanding it to the full size", u""},
    {Y, u"NoProgramOptions", u"Do not allow to change program options", u""},
    {Y, u"NoAutoUpdate", u"Disable AutoUpdate", u""},
    {Y, u"NoJobListEdit", u"Do not allow to add/delete/rename jobs", u""},
    {Y, u"NoJobEdit", u"Do not allow to change job paths or options", u""},
    {Y, u"NoJobExport", u"Do not allow exporting jobs", u""},
    {Y, u"NoJobImport", u"Do not allow importing jobs", u""},
    {Y, u"NoJobOptions", u"Do not allow to change job options", u""},
    {Y, u"NoOptionsGeneral", u"Do not allow to change General job options", u""},
    {Y, u"NoOptionsFilters", u"Do not allow to change job filters", u""},
    {Y, u"NoOptionsAuto", u"Do not allow to change job auto options", u""},
    {Y, u"NoOptionsScript", u"Do not allow to change job script options", u""},
    {Y, u"NoOptionsAdvanced", u"Do not allow to change advanced job options", u""},
    {Y, u"NoOptionsLeft", u"Do not allow to change job left side options", u""},
    {Y, u"NoOptionsRight", u"Do not allow to change job right side options", u""},
    {Y, u"DisableLocalNet", u"Disable Windows Shares (SMB) file system", u""},
    {Y, u"DisableCloudDrive", u"Disable Amazon Cloud Drive file system", u""},
    {Y, u"DisableAzure", u"Disable Azure file system", u""},
    {Y, u"DisableAzureFile", u"Disable Azure Files API file system", u""},
    {Y, u"DisableBackblaze", u"Disable Backblaze B2 file system", u""},
    {Y, u"DisableBox", u"Disable Box.com file system", u""},
    {Y, u"DisableDAV", u"Disable WebDAV file system", u""},
    {Y, u"DisableDropbox", u"Disable Dropbox file system", u""},
    {Y, u"DisableEncrypted", u"Disable Encrypted file system", u""},
    {Y, u"DisableFTP", u"Disable FTP file system", u""},
    {Y, u"DisableGDrive", u"Disable Google Drive file system", u""},
    {Y, u"DisableGDrive2", u"Disable Google Docs file system", u""},
    {Y, u"DisableGTeamDrive", u"Disable Google Team Drive file system", u""},
    {Y, u"DisableKrtp", u"Disable Korvelan Connect (KRTP) file system", u""},
    {Y, u"DisableMTP", u"Disable MTP file system", u""},
    {Y, u"DisableOneDrive", u"Disable OneDrive Office365 system", u""},
    {Y, u"DisableOneFile", u"Disable OneFile file system", u""},
    {Y, u"DisableS3", u"Disable Amazon S3 file system", u""},
    {Y, u"DisableSFTP", u"Disable SFTP file system", u""},
    {Y, u"DisableWinCE", u"Disable Windows Mobile file system", u""},
    {Y, u"DisableSharepoint", u"Disable Sharepoint file system", u""},
    {T, u"AuthChecker", u"Verify and update credentials for each side of each job on Korvelan start", u""},
    {T, u"SSLCustomRootCANames", u"Additional root CA certificates to trust", u""},
    {T, u"SSLCertSubjectMatch", u"Certificate Subject Template to match", u""},
    {T, u"SSLMinimumProtocol", u"Lowest TLS protocol version to accept (TLS1.0, TLS1.1, TLS1.2 or TLS1.3)",
     u""},
    {T, u"EnterpriseRunnerConfig", u"Run jobs for the job server (the runner's settings)", u""},
    {T, u"JobServerUrl", u"Address of the job server", u""},
    {Y, u"AllowBadCerts", u"Accept a job server certificate that fails the checks", u""},
    {T, u"CompanyId", u"Company of the runners on the job server", u""},
    {T, u"CompanyPin", u"Registration PIN of the company on the job server", u""},
    {T, u"AccountsEncryptPassword", u"Pass phrase of the accounts exchanged with the job server", u""},
    {kNerPolicyEnd, u"", u"", u""},
};

} // namespace

NerPolicy* KrPolicyTable() {
    return g_aPolicies;
}

void KrLoadPolicies() {
    CStringW sErr;
    if (!NerPolicyLoad(true, kKrPoliciesKey, g_aPolicies, sErr))
        NerMainLog().Printf(u"Policies: %s\n", sErr);
    KrInitNetworkSettings();
}

void KrInitNetworkSettings() {
    CStringA agent;
    agent.Format("Korvelan-Client/%d.%d.%d.%d", kKrVersion[0], kKrVersion[1], kKrVersion[2], kKrVersion[3]);
    NerSetUserAgentText(agent);
    NerSslSetExtraRootSetNames(NerPolicyFind(u"SSLCustomRootCANames").GetValue());
    const CStringW subject = NerPolicyFind(u"SSLCertSubjectMatch").GetValue();
    NerSslSetCertSubjectTemplate(subject);
    if (subject.StartsWith(u"*"))
        NerMainLog().Printf(u"Policies: warning: SSLCertSubjectMatch '%s' begins with '*': every server "
                            u"certificate that verifies is accepted, whatever server it names\n",
                            subject);
    const CStringW floor = NerPolicyFind(u"SSLMinimumProtocol").GetValue();
    int version = 0;
    if (floor.IsEmpty())
        return;
    if (NerSslParseProtocolName(floor, version)) {
        NerSslSetMinimumProtocol(version);
        NerMainLog().Printf(u"Policies: TLS connections accept %s and later\n", floor);
    } else {
        NerMainLog().Printf(
            u"Policies: SSLMinimumProtocol '%s' names no protocol (TLS1.0 to TLS1.3); the lowest "
            u"stays TLS1.2\n",
            floor);
    }
}

bool KrPolicyOn(const CStringW& sName) {
    return NerPolicyFind(sName).GetBool();
}

CStringW KrReadProfilePathPolicy() {
    // Read through the policy loader, so that it comes only from a key no one but the
    // administrator can write, like every other policy. The table installed before (if any)
    // comes back afterwards.
    NerPolicy table[] = {{kNerPolicyText2, u"ProfilePath", u"Korvelan Profile folder path", u""},
                         {kNerPolicyEnd, u"", u"", u""}};
    CStringW sErr;
    NerPolicyLoad(true, kKrPoliciesKey, table, sErr);
    const CStringW value = table[0].GetValue();
    NerPolicyLoad(false, kKrPoliciesKey, g_aPolicies, sErr);
    return value;
}

} // namespace NER
