// The TLS layer over OpenSSL: the one-time initialisation, the one shared context that every
// client TLS connection of the program uses (and every server session given no context of its
// own), its trusted roots, OpenSSL's error queue as texts, the clean-up; loading certificates
// and keys from files, the check of the server's certificate after a client handshake, and the
// process-wide TLS settings the program's start-up hands in.
//
// Trusted roots: the name "embedded_cacert" stands for the system's trust store (the bundle
// /etc/ssl/certs/ca-certificates.crt, read when the context is made, and the folder
// /etc/ssl/certs of roots under their hashed names; SSL_CERT_FILE and SSL_CERT_DIR name others,
// as for every program that uses OpenSSL), followed by the
// extra root sets the administrator names (the policy SSLCustomRootCANames: "ZULVO", "TEST").
// Each set is a PEM file "<NAME>.pem" in the installation's folder <root>/etc/korvelan/ca-sets,
// which must belong to root and be writable by no one else (under KR_PLATFORM_ROOT the running
// user may own it too): a set any user could write would let that user make the program trust
// any server. <root> is $KR_PLATFORM_ROOT, or nothing. No set is compiled in; the tests' own
// file is their "TEST" set, and a test that must trust nothing else points SSL_CERT_FILE and
// SSL_CERT_DIR at a store of its own.
//
// Peer check: the verification of the chain against the roots, then the server name against
// the certificate by the rule of RFC 6125 (the same number of labels, none of them empty, "*"
// only as the whole left-most label of a name of three labels or more, letter case ignored; the
// subject's common name only in a certificate without DNS names; an IP host only against the
// certificate's IP addresses), or, when the administrator's certificate subject
// template is set (the policy SSLCertSubjectMatch), a name of the certificate that begins with
// the template's text before its first "*". A template that begins with "*" accepts every
// verified certificate: the administrator's choice, warned about in the log at start-up.
//
// Protocols: TLS 1.2 is the lowest version a connection accepts unless the setting lowers it
// (for an old server; versions below 1.2 then also lower OpenSSL's security level, which
// refuses their signature schemes otherwise).
//
// Threads: every function may be called from any thread. The initialisation, the context and
// the clean-up are serialised by one lock; the settings are written at start-up and read under
// the same lock. OpenSSL itself is thread-safe; a session is used by one thread at a time.
#pragma once

#include <openssl/types.h>

// Declared by <openssl/ssl.h>; named here so that this header need not include it.
typedef struct ssl_session_st SSL_SESSION;

#include <string>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress;

// The name of the built-in roots where a certificate file path is expected.
constexpr const char16_t* kNerSslEmbeddedRoots = u"embedded_cacert";

// Certificate and key file types.
constexpr int kNerSslFileTypePem = 1;
constexpr int kNerSslFileTypeAsn1 = 2;

// --- settings -----------------------------------------------------------------------------------

// The comma-separated names of the extra root sets to trust (read when the context is made).
void NerSslSetExtraRootSetNames(const CStringW& names);
CStringW NerSslGetExtraRootSetNames();
// The certificate subject template; empty checks the server name.
void NerSslSetCertSubjectTemplate(const CStringW& text);
CStringW NerSslGetCertSubjectTemplate();
// The lowest protocol version a client connection accepts (OpenSSL's TLS1_VERSION ...
// TLS1_3_VERSION); TLS1_2_VERSION unless set.
void NerSslSetMinimumProtocol(int version);
int NerSslGetMinimumProtocol();
// "TLS1.0", "TLS1.1", "TLS1.2" or "TLS1.3" (any case): the version number; false otherwise.
bool NerSslParseProtocolName(const CStringW& text, int& version);
// The folder of the extra root sets: <KR_PLATFORM_ROOT>/etc/korvelan/ca-sets.
std::string NerSslExtraRootSetFolder();
// The system's trust store: its bundle file ($SSL_CERT_FILE, else
// /etc/ssl/certs/ca-certificates.crt) and its folder of roots under their hashed names
// ($SSL_CERT_DIR, else /etc/ssl/certs), where OpenSSL looks for them.
std::string NerSslSystemTrustStore();
std::string NerSslSystemTrustFolder();

// --- the library and the shared context ------------------------------------------------------------

// The one-time initialisation; always true.
bool NerSslInit(CStringW& sErr);
// The shared context, made on the first call (then sErr is untouched; later calls put
// "SSL Library already initialized" there). Roots that cannot be loaded are reported to the
// sink at level 2 and in sErr ("SSL: Cannot load trusted root certificates from ..."), and the
// context is made all the same. False only without memory: "SSL: Not enough memory for
// context", kind 11.
bool NerSslClientContextCreate(SSL_CTX*& pContext, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);
// Frees the context with its cached sessions and clears the initialised flag; false with "SSL
// Library not initialized" when it was not set. A later call initialises again.
bool NerSslCleanup(CStringW& sErr);
// Adds the certificates of a file (a path, or kNerSslEmbeddedRoots) to a store; 1 when any was
// added, else 0. A folder is not supported (reported, 0).
int NerSslLoadTrustedRoots(X509_STORE* pStore, const char16_t* pszFile, const char16_t* pszFolder);
// The built-in roots into a context's store; when none can be loaded, false with "SSL: Cannot
// load trusted root certificates from ..." in sErr, also told to the sink at level 2.
bool NerSslLoadContextRoots(SSL_CTX* pContext, ICopyProgress* pProgress, CStringW& sErr);

// The entries of the calling thread's OpenSSL error queue, each "<text>[<code hex>]" (with the
// location "<file>(<line>): " in front) followed by a line feed; the queue is empty afterwards.
CStringW NerSslErrorQueueText(bool bWithLocation);
// One entry of the queue; empty when there is none.
CStringW NerSslErrorLineText(bool bWithLocation);

// The context's ciphers by name joined by ":" (TLS 1.3 suites first).
bool NerSslGetCipherList(SSL_CTX* pContext, CStringA& list, DWORD& eErr, CStringW& sErr);
// Restricts the context to the ciphers of the list (":"-separated; TLS 1.3 suite names and
// older cipher names may be mixed). A list of only TLS 1.3 suites keeps the context to TLS 1.3,
// one without any keeps it below; false with OpenSSL's text, kind 6, when nothing is usable.
bool NerSslSetCipherList(SSL_CTX* pContext, const CStringA& list, DWORD& eErr, CStringW& sErr);

// The cipher lists of the TLS flags 0x20 (A), 0x40 (B) and 0x80 (C): strong suites only, in
// the order of the table; null for another letter.
const char* NerSslCipherList(char letter);

// --- certificates and keys -----------------------------------------------------------------------

// A certificate from a PEM or DER file; failures "Failed to parse PEM certificate", "Failed to
// parse ASN1 certificate", "Bad certificate file type" (kind 6) or the file's own error.
bool NerSslLoadCertificateFile(const CStringW& path, int type, X509*& pCert, DWORD& eErr, CStringW& sErr);
// A private key (RSA or EC) from a PEM or DER file; never asks for a pass phrase (an encrypted
// key fails). Failures "Failed to parse RSA PEM key", "Failed to parse RSA ASN1 key", "Bad
// private key file type" (kind 6) or the file's own error.
bool NerSslLoadRsaKeyFile(const CStringW& path, int type, EVP_PKEY*& pKey, DWORD& eErr, CStringW& sErr);
// Loads and puts on the session: "SSL_use_certificate() failed", "SSL_use_RSAPrivateKey() failed".
bool NerSslUseCertificateFile(SSL* pSsl, const CStringW& path, int type, DWORD& eErr, CStringW& sErr);
bool NerSslUseRsaKeyFile(SSL* pSsl, const CStringW& path, int type, DWORD& eErr, CStringW& sErr);

// The check of the server's certificate after a client handshake (see above); false with the
// reason in sErr ("No Certificate or it does not verify (error %d): %s", "Cannot get server
// certificate", "Name(s) in certificate '...' didn't match server name '...'", "... didn't
// match custom pattern '...'"), followed for a certificate that did not pass by its SHA-256
// fingerprint and the switches that pin it ("; the server's certificate has the SHA-256
// fingerprint AB:...: if it is the one ...").
bool NerSslCheckPeer(SSL* pSsl, const CStringA& serverName, CStringW& sErr);
// The check with a pinned certificate: the SHA-256 fingerprint of the server's certificate
// must equal the pin, whatever its issuer or names (a server with a self-signed certificate
// of its own installation is known by that). The pin is hexadecimal, any case, colons and
// blanks ignored, an optional "SHA256:" in front. Any other certificate fails with "Server
// certificate SHA-256 <shown> does not match the pinned <pin>".
bool NerSslCheckPeerPin(SSL* pSsl, const CStringA& pinA, CStringW& sErr);
// What a refusal's text (NerSslCheckPeer's) says of the refused certificate: the fingerprint
// that would pin it, read back from the hint the refusal carries; empty when it carries none.
CStringA NerSslOfferedPinOf(const CStringW& sErr);
// The SHA-256 fingerprint of a certificate as upper-case hexadecimal pairs joined by ":" (as
// "openssl x509 -fingerprint -sha256" prints it); empty when it cannot be made.
CStringA NerSslCertFingerprint(X509* pCert);
// The fingerprint of the session's server certificate; empty without one.
CStringA NerSslPeerFingerprint(SSL* pSsl);
// A pin in the form of NerSslCertFingerprint; false when the text is no SHA-256 fingerprint.
bool NerSslNormalizePin(const CStringA& pinA, CStringA& normalA);
// The name rule for one DNS name of a certificate (see above).
bool NerSslHostMatchesName(const CStringA& serverName, const CStringA& certName);
// The DNS names of the subject-alternative-name extension as UTF-8, in the certificate's order;
// empty names and names holding a zero byte are left out.
void NerSslGetAltDnsNames(X509* pCert, CNerList<CStringA>& names);

} // namespace NER

using NER::kNerSslEmbeddedRoots;
using NER::kNerSslFileTypeAsn1;
using NER::kNerSslFileTypePem;
using NER::NerSslCertFingerprint;
using NER::NerSslCheckPeer;
using NER::NerSslCheckPeerPin;
using NER::NerSslCipherList;
using NER::NerSslCleanup;
using NER::NerSslClientContextCreate;
using NER::NerSslErrorLineText;
using NER::NerSslErrorQueueText;
using NER::NerSslExtraRootSetFolder;
using NER::NerSslGetAltDnsNames;
using NER::NerSslGetCertSubjectTemplate;
using NER::NerSslGetCipherList;
using NER::NerSslGetExtraRootSetNames;
using NER::NerSslGetMinimumProtocol;
using NER::NerSslHostMatchesName;
using NER::NerSslInit;
using NER::NerSslLoadCertificateFile;
using NER::NerSslLoadContextRoots;
using NER::NerSslLoadRsaKeyFile;
using NER::NerSslLoadTrustedRoots;
using NER::NerSslNormalizePin;
using NER::NerSslOfferedPinOf;
using NER::NerSslParseProtocolName;
using NER::NerSslPeerFingerprint;
using NER::NerSslSetCertSubjectTemplate;
using NER::NerSslSetCipherList;
using NER::NerSslSetExtraRootSetNames;
using NER::NerSslSetMinimumProtocol;
using NER::NerSslSystemTrustFolder;
using NER::NerSslSystemTrustStore;
using NER::NerSslUseCertificateFile;
using NER::NerSslUseRsaKeyFile;
