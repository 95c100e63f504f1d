// Bringing the server from its profile folder to running servers, again for every restart:
// KrInitServer prepares the process once (the file-system layer, privileges), and
// KrLoadAndStartServer loads settings and accounts, switches the logs, prepares TLS, creates,
// binds and starts the servers, and sets the run state to running.
//
// TLS: the certificate and key are the files the settings name; when they name none, the
// server folder's "kr-server.crt" and "kr-server.key", made at the first start as a
// self-signed certificate of this installation (the key 0600), so no two installations share a
// key and none is ever taken from the resources folder. The certificate's SHA-256 fingerprint
// is logged, so that a client's first connection can be checked against it. An empty
// SSL-AllowedCiphers keeps the TLS library's own secure choice; TLS 1.2 is the lowest version
// the server speaks.
//
// No line these write carries a password: the settings dump shows every password-like value as
// "...".
//
// Threads: the main thread, while no server of the tree runs.
#pragma once

#include <openssl/types.h>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class KrServerContext;

bool KrInitServer(DWORD& eErr, CStringW& sErr);
bool KrLoadAndStartServer(const CStringW& userId, const CStringW& groupId, bool bNasMode, DWORD& eErr,
                          CStringW& sErr);

// Deletes the product's leftover temporary files (older than two days) in the temporary folder
// and the server folder, logging each. False when there is no temporary folder.
bool KrServerCleanUpTempFiles(DWORD& eErr, CStringW& sErr);
// A trace file "kserver_trace.log" left in the temporary folder more than a day ago is deleted.
void KrDeleteOldTraceFile();

// "Korvelan Server (R) Ver 10.8.3 OS: <major>.<minor> build <patch>".
CStringW KrServerVersionText();
// "S-<computer>-<yymmdd>_<HHMMSS>-<pid>-<tid>".
void KrMakeServerInstanceId(CStringA& id);

// Makes a self-signed certificate and its key (EC P-256) as the two files; the key 0600.
bool KrMakeSelfSignedCertificate(const CStringW& certPath, const CStringW& keyPath, DWORD& eErr,
                                 CStringW& sErr);
// "AA:BB:..." of the certificate's SHA-256.
CStringA KrCertificateFingerprint(X509* pCert);
// A Tix text with the value of every key that names a password, a secret or a key shown as "...".
CStringA KrMaskSecretsInTix(const CStringA& text);

// After binding: drops to the user and group of "/service=" (numbers or names) unless an account
// needs to act as its system user; checks that root cannot be regained. False with why.
bool KrDropPrivileges(const CStringW& userId, const CStringW& groupId, KrServerContext& server, DWORD& eErr,
                      CStringW& sErr);

} // namespace NER

using NER::KrCertificateFingerprint;
using NER::KrDeleteOldTraceFile;
using NER::KrDropPrivileges;
using NER::KrInitServer;
using NER::KrLoadAndStartServer;
using NER::KrMakeSelfSignedCertificate;
using NER::KrMakeServerInstanceId;
using NER::KrMaskSecretsInTix;
using NER::KrServerCleanUpTempFiles;
using NER::KrServerVersionText;
