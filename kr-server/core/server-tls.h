// The server side of the TLS layer: the server's own context, its certificate and private key
// (RSA or EC) loaded and checked to belong together, the extra chain certificates of a chain
// file, and the cipher list. The start of the server calls them once, in that order, before any
// connection is accepted; every accepted TLS session is made from the context and gets the
// certificate and the key (NerSocket::StartServerTls), so a client sees the certificate
// followed by the chain file's further certificates.
//
// Threads: these touch only the context and the record they are given (OpenSSL 3 keeps its own
// library state safe); the start runs them on one thread before the accept threads use them.
#pragma once

#include <openssl/types.h>

#include "portable/base/ner-string.h"
#include "portable/net/ner-socket.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress;

// A new context of the general server method (the highest version both sides speak); the
// caller owns it (SSL_CTX_free). With bLoadRoots the system's trusted roots go into its store;
// roots that cannot be loaded leave "SSL: Cannot load trusted root certificates from ..." in
// sErr (and at level 2 with the sink) and the call succeeds. No memory: kind 11 "SSL: Not
// enough memory for context".
bool NerSslServerContextCreate(SSL_CTX*& pContext, bool bLoadRoots, ICopyProgress* pProgress, DWORD& eErr,
                               CStringW& sErr);

// Loads the PEM certificate and the PEM key into the record and checks that the key is the
// certificate's. Both paths are kept in the record only after success. A file that cannot be
// loaded puts its path and ": " before the loader's text; a key of another certificate is
// "Bad server certificate/private key pair".
bool NerSslLoadServerCertAndKey(NerSslServerParams& params, const CStringW& certPath, const CStringW& keyPath,
                                DWORD& eErr, CStringW& sErr);

// The first certificate of a PEM file becomes the context's certificate and every further one
// its extra chain (the earlier chain is dropped). A damaged block fails with OpenSSL's text,
// kind 6; the first certificate then stays set.
bool NerSslUseCertificateChainFile(SSL_CTX* pContext, const CStringW& path, DWORD& eErr, CStringW& sErr);

// The server's cipher list (OpenSSL's syntax; TLS 1.3 suite names may be mixed in). An empty
// text keeps the library's defaults.
bool NerSslSetServerCipherList(SSL_CTX* pContext, const CStringA& list, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::NerSslLoadServerCertAndKey;
using NER::NerSslServerContextCreate;
using NER::NerSslSetServerCipherList;
using NER::NerSslUseCertificateChainFile;
