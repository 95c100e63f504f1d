#include "krfilesys/core/KrServiceDefaults.h"

#include "portable/system/ner-textconv.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

struct Row {
    const char16_t* name;
    const char16_t* value;
};

constexpr Row kRows[] = {
    {kKrS3Host, u"s3.amazonaws.com"},
    {kKrS3GovHost, u"s3-us-gov-west-1.amazonaws.com"},
    {kKrS3GovDisplayHost, u"s3-us-gov-west-1.amazonaws.com"},
    {kKrS3DomainSuffix, u".amazonaws.com"},
    {kKrS3NoMultipartDomain, u""},
    {kKrAzureBlobSuffix, u"blob.core.windows.net"},
    {kKrAzureFilesSuffix, u"file.core.windows.net"},
    {kKrB2AuthHost, u"api.backblazeb2.com"},
    {kKrB2HostSuffix, u"backblazeb2.com"},
    {kKrB2ApiHost, u"api.backblazeb2.com"},
    {kKrB2WebSite, u"www.backblaze.com"},
    {kKrGDriveOAuthHost, u"accounts.google.com"},
    {kKrGDriveApiHost, u"www.googleapis.com"},
    {kKrGDriveClientId, u""},
    {kKrGDriveClientSecret, u""},
    {kKrGDriveDocsHost, u"docs.google.com"},
    {kKrDropboxApiHost, u"api.dropboxapi.com"},
    {kKrDropboxLegacyApiHost, u"api.dropbox.com"},
    {kKrDropboxContentHost, u"content.dropboxapi.com"},
    {kKrDropboxAuthorizeUrl, u"https://www.dropbox.com"},
    {kKrDropboxTokenUrl, u"https://api.dropboxapi.com"},
    {kKrDropboxAppKey, u""},
    {kKrDropboxAppSecret, u""},
    {kKrMsIdentityHost, u"login.microsoftonline.com"},
    {kKrMsAccountHost, u"login.live.com"},
    {kKrMsAadV1Host, u"login.microsoftonline.com"},
    {kKrMsGraphHost, u"graph.microsoft.com"},
    {kKrOneDrivePersonalHost, u"api.onedrive.com"},
    {kKrMsIdentityClientId, u""},
    {kKrMsIdentityClientSecret, u""},
    {kKrMsAccountClientId, u""},
    {kKrMsAccountClientSecret, u""},
    {kKrMsAadV1ClientId, u""},
    {kKrMsAadV1ClientSecret, u""},
    {kKrMsRedirectPage, u""},
    {kKrBoxApiUrl, u"https://api.box.com"},
    {kKrBoxUploadUrl, u"https://upload.box.com"},
    {kKrBoxAuthUrl, u"https://account.box.com/api/oauth2/authorize"},
    {kKrBoxRedirectPage, u""},
    {kKrBoxClientId, u""},
    {kKrBoxClientSecret, u""},
    {kKrSharePointAuthUrl, u"https://login.microsoftonline.com/common/oauth2/authorize"},
    {kKrSharePointTokenUrl, u"https://login.microsoftonline.com/common/oauth2/token"},
    {kKrAcdApiUrl, u"https://drive.amazonaws.com"},
    {kKrAcdAuthPage, u"https://www.amazon.com"},
    {kKrAcdTokenUrl, u"https://api.amazon.com/auth/o2/token"},
    {kKrAcdClientId, u""},
    {kKrAcdClientSecret, u""},
    {kKrAcdRedirectUri, u""},
    {kKrTestSyncUrl, u""},
    {kKrCheckVersionUrl, u""},
    {kKrCheckVersionTestUrl, u""},
    {kKrSupportServer, u""},
    {kKrTestSyncUserId, u"userid"},
    {kKrTestSyncPassword, u"mint7leaf"},
};

const Row* FindRow(const char16_t* pszName) {
    for (const Row& row : kRows) {
        if (CStringW(row.name) == pszName)
            return &row;
    }
    return nullptr;
}

} // namespace

CStringW KrServiceBuiltIn(const char16_t* pszName) {
    const Row* row = FindRow(pszName);
    return row == nullptr ? CStringW() : CStringW(row->value);
}

CStringW KrServiceDefault(const char16_t* pszName) {
    const Row* row = FindRow(pszName);
    if (row == nullptr)
        return CStringW();
    CStringW value, err;
    if (NerRegReadStringEx(value, HKEY_LOCAL_MACHINE, u"Software\\Nerin Systems\\Korvelan", pszName, 0, err))
        return value;
    return CStringW(row->value);
}

CStringA KrServiceDefaultA(const char16_t* pszName) {
    return NerWideToUtf8(KrServiceDefault(pszName));
}

} // namespace NER
