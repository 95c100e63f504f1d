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
// The value of a row, overridden or built in; empty for a name outside the table.
CStringW KrServiceDefault(const char16_t* pszName);
// The built-in value alone.
CStringW KrServiceBuiltIn(const char16_t* pszName);
// The same as narrow text (host names are ASCII).
CStringA KrServiceDefaultA(const char16_t* pszName);

} // namespace NER

using NER::kKrCheckVersionUrl;
using NER::KrServiceBuiltIn;
using NER::KrServiceDefault;
using NER::KrServiceDefaultA;
