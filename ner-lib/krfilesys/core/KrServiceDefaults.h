// The built-in values of the cloud backends: service hosts and the domain suffixes a URL's host
// is checked against. Each row has the service's published value; a value of the same name
// under the machine key "Software\Nerin Systems\Korvelan" (where AccountFilePassPhrase lives)
// replaces it, so a user who sets nothing sees the published services and a test or a private
// deployment points the backends elsewhere. Later backends add their rows to the one table.
//
// Threads: any; every call reads the registry afresh.
#pragma once

#include "portable/base/ner-string.h"

namespace NER {

// The row names.
constexpr const char16_t* kKrS3Host = u"S3Host";                     // the global endpoint
constexpr const char16_t* kKrS3GovHost = u"S3GovHost";               // the government-cloud endpoint
constexpr const char16_t* kKrS3GovDisplayHost = u"S3GovDisplayHost"; // what its URLs show
constexpr const char16_t* kKrS3DomainSuffix = u"S3DomainSuffix";     // hosts that sign with Version 4
// The domain of the S3-compatible store that takes no multipart uploads; empty: none.
constexpr const char16_t* kKrS3NoMultipartDomain = u"S3NoMultipartDomain";
// The host suffix of the Azure blob endpoints: an account's host is "<account>.<suffix>".
constexpr const char16_t* kKrAzureBlobSuffix = u"AzureBlobSuffix";
// The host suffix of the Azure Files endpoints: an account's host is "<account>.<suffix>".
constexpr const char16_t* kKrAzureFilesSuffix = u"AzureFilesSuffix";
// Backblaze B2: the account-authorisation host (with ":port" when not 443), the suffix that a
// backblaze:// URL's host must end with, the API host shown for the account, and the web site
// that the hint of a missing account id or key names.
constexpr const char16_t* kKrB2AuthHost = u"B2AuthHost";
constexpr const char16_t* kKrB2HostSuffix = u"B2HostSuffix";
constexpr const char16_t* kKrB2ApiHost = u"B2ApiHost";
constexpr const char16_t* kKrB2WebSite = u"B2WebSite";
// Google Drive: the OAuth host (consent page and token endpoint), the Drive API host, and the
// app registration the sign-in uses (no built-in registration: sign-in names the empty one).
constexpr const char16_t* kKrGDriveOAuthHost = u"GDriveOAuthHost";
constexpr const char16_t* kKrGDriveApiHost = u"GDriveApiHost";
constexpr const char16_t* kKrGDriveClientId = u"GDriveClientId";
constexpr const char16_t* kKrGDriveClientSecret = u"GDriveClientSecret";
// The Docs host of the Drive v2 backend: native documents' shortcut and export URLs ("host" or
// "host:port").
constexpr const char16_t* kKrGDriveDocsHost = u"GDriveDocsHost";
// Dropbox: the API host (every RPC call), the older API host that URLs may still name, the
// content host (uploads and downloads), the authorisation page and the token endpoint (scheme
// and host), and the app registration's key and secret (no built-in value: without them no
// consent starts). A host may carry ":port".
constexpr const char16_t* kKrDropboxApiHost = u"DropboxApiHost";
constexpr const char16_t* kKrDropboxLegacyApiHost = u"DropboxLegacyApiHost";
constexpr const char16_t* kKrDropboxContentHost = u"DropboxContentHost";
constexpr const char16_t* kKrDropboxAuthorizeUrl = u"DropboxAuthorizeUrl";
constexpr const char16_t* kKrDropboxTokenUrl = u"DropboxTokenUrl";
constexpr const char16_t* kKrDropboxAppKey = u"DropboxAppKey";
constexpr const char16_t* kKrDropboxAppSecret = u"DropboxAppSecret";

// The Microsoft drive backend (msdrive://): the hosts of the three sign-in services and of the
// personal drive API (each "host" or "host:port"), the client registration of each sign-in
// service and the maker's redirect page (an https URL ending in "/oauth2_redir"). Without a
// registration or the page the sign-in does not start and names the empty setting.
constexpr const char16_t* kKrMsIdentityHost = u"MsIdentityHost";
constexpr const char16_t* kKrMsAccountHost = u"MsAccountHost";
constexpr const char16_t* kKrMsAadV1Host = u"MsAadV1Host";
constexpr const char16_t* kKrMsGraphHost = u"MsGraphHost";
constexpr const char16_t* kKrOneDrivePersonalHost = u"OneDrivePersonalHost";
constexpr const char16_t* kKrMsIdentityClientId = u"MsIdentityClientId";
constexpr const char16_t* kKrMsIdentityClientSecret = u"MsIdentityClientSecret";
constexpr const char16_t* kKrMsAccountClientId = u"MsAccountClientId";
constexpr const char16_t* kKrMsAccountClientSecret = u"MsAccountClientSecret";
constexpr const char16_t* kKrMsAadV1ClientId = u"MsAadV1ClientId";
constexpr const char16_t* kKrMsAadV1ClientSecret = u"MsAadV1ClientSecret";
constexpr const char16_t* kKrMsRedirectPage = u"MsRedirectPage";

// Box: the API and upload services as "https://host" (a test may name "http://127.0.0.1:port"),
// the consent page, the maker's redirect page that forwards to the local callback, and the app
// registration, which has no built-in value: consent refuses and names the empty setting.
constexpr const char16_t* kKrBoxApiUrl = u"BoxApiUrl";
constexpr const char16_t* kKrBoxUploadUrl = u"BoxUploadUrl";
constexpr const char16_t* kKrBoxAuthUrl = u"BoxAuthUrl";
constexpr const char16_t* kKrBoxRedirectPage = u"BoxRedirectPage";
constexpr const char16_t* kKrBoxClientId = u"BoxClientId";
constexpr const char16_t* kKrBoxClientSecret = u"BoxClientSecret";

// SharePoint 2013: the Azure AD (version 1) consent page and token endpoint as URLs (a test may
// name "https://127.0.0.1:port/..."). The app registration is the business registration of the
// Microsoft drive backend (MsAadV1ClientId, MsAadV1ClientSecret) and the redirect page is
// MsRedirectPage; while one of them is empty the consent refuses and names it.
constexpr const char16_t* kKrSharePointAuthUrl = u"SharePointAuthUrl";
constexpr const char16_t* kKrSharePointTokenUrl = u"SharePointTokenUrl";

// Amazon Cloud Drive and Login with Amazon: the account endpoint's base URL, the consent page,
// the token endpoint, and the app registration (no built-in values: the consent refuses to
// start and names the empty setting).
constexpr const char16_t* kKrAcdApiUrl = u"AcdApiUrl";
constexpr const char16_t* kKrAcdAuthPage = u"AcdAuthPage";
constexpr const char16_t* kKrAcdTokenUrl = u"AcdTokenUrl";
constexpr const char16_t* kKrAcdClientId = u"AcdClientId";
constexpr const char16_t* kKrAcdClientSecret = u"AcdClientSecret";
constexpr const char16_t* kKrAcdRedirectUri = u"AcdRedirectUri";

// The built-in self-test of krcli (/test-sync): the WebDAV folder it syncs with (no built-in
// value: the self-test fails naming the setting) and the test account's user id and password.
constexpr const char16_t* kKrTestSyncUrl = u"TestSyncUrl";
constexpr const char16_t* kKrTestSyncUserId = u"TestSyncUserId";
constexpr const char16_t* kKrTestSyncPassword = u"TestSyncPassword";
// The update site's version file (an https URL; no built-in value: without it no check is made).
constexpr const char16_t* kKrCheckVersionUrl = u"CheckVersionUrl";
// The test update site's version file, which the main program reads instead while the machine
// value ServerAutoUpdateTest is set (an https URL; no built-in value either).
constexpr const char16_t* kKrCheckVersionTestUrl = u"CheckVersionTestUrl";
// The support server that takes the diagnostic zip of a support ticket, "host" or "host:port"
// reached over HTTPS (no built-in value: without it no ticket is sent).
constexpr const char16_t* kKrSupportServer = u"SupportServer";
// The value of a row, overridden or built in; empty for a name outside the table.
CStringW KrServiceDefault(const char16_t* pszName);
// The built-in value alone.
CStringW KrServiceBuiltIn(const char16_t* pszName);
// The same as narrow text (host names are ASCII).
CStringA KrServiceDefaultA(const char16_t* pszName);

} // namespace NER

using NER::kKrCheckVersionTestUrl;
using NER::kKrCheckVersionUrl;
using NER::kKrSupportServer;
using NER::KrServiceBuiltIn;
using NER::KrServiceDefault;
using NER::KrServiceDefaultA;
