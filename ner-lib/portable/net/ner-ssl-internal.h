// What the TLS layer's files share among themselves and with the socket's TLS code; not for
// callers outside the network library.
#pragma once

#include <openssl/types.h>

// Declared by <openssl/ssl.h>; named here so that this header need not include it.
typedef struct ssl_session_st SSL_SESSION;

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// A memory BIO holding a copy of the bytes, reporting the end of the data at their end; null
// with "memory allocation failed", kind 6.
BIO* NerSslBioFromBytes(const CStringA& bytes, DWORD& eErr, CStringW& sErr);
// A whole file (a path of the system) read into such a BIO; null with the file's error.
BIO* NerSslReadFileBio(const CStringW& path, DWORD& eErr, CStringW& sErr);

// The lowest protocol version of a new client session: the setting, or the context's own when
// higher (a context kept to TLS 1.3 by its cipher list).
void NerSslApplyClientProtocolFloor(SSL* pSsl);

// The cache key a client session stores its sessions under: OpenSSL hands a new session to the
// context's callback when the server's ticket or session id arrives (during the handshake in
// TLS 1.2, after it in TLS 1.3), and the callback stores it in the context's cache under the
// key, unless the handshake resumed a session. An empty key stores nothing.
void NerSslInstallSessionCallbacks(SSL_CTX* pContext);
void NerSslSetSessionCacheKey(SSL* pSsl, const CStringA& key);

} // namespace NER
