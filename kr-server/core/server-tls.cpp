/*
 * Puts together the server side of TLS: a context, a certificate with its key, the extra chain
 * certificates and the cipher list. The certificate and key go into the parameter record and are
 * tried together on a throwaway session, while the chain file and ciphers go straight into the
 * context. OpenSSL reports through an error queue per thread, which the code clears before steps
 * that judge by it and after checks that may leave entries behind. Failures return false with a
 * kind and a text.
 */
#include "kr-server/core/server-tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "portable/net/ner-ssl.h"
#include "portable/net/ner-socket-util.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-file.h"

namespace NER {

namespace {

// Chain files are certificates; a megabyte holds hundreds of them.
constexpr DWORD kChainFileLimit = 1 << 20;

// Takes the text from OpenSSL's queue, so it has to run before anything clears that queue. It
// returns false so that a caller can hand its result straight on.
bool TlsLibraryFailure(DWORD& eErr, CStringW& sErr) {
    sErr = NerSslErrorQueueText(false);
    sErr.TrimRight();
    eErr = kNerErrKindGeneral;
    return false;
}

// The record's pair on a session made only for the check, as every accepted session will get it.
bool CheckPair(X509* pCert, EVP_PKEY* pKey, DWORD& eErr, CStringW& sErr) {
    SSL_CTX* pShared = nullptr;
    DWORD eInit = 0;
    CStringW sInit;
    if (!NerSslClientContextCreate(pShared, nullptr, eInit, sInit)) {
        eErr = eInit;
        sErr = u"Cannot init SSL: " + sInit;
        return false;
    }
    SSL* pSsl = SSL_new(pShared);
    if (pSsl == nullptr)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Cannot create new SSL session");
    const char16_t* failure = nullptr;
    ERR_clear_error();
    // The first step that fails names the failure and the later ones are skipped, so the key is
    // not put on the session unless it fits the certificate.
    if (SSL_use_certificate(pSsl, pCert) < 1)
        failure = u"SSL_use_certificate() failed";
    // Asked before the key goes on the session, which drops a certificate its key does not fit.
    else if (X509_check_private_key(pCert, pKey) != 1)
        failure = u"Bad server certificate/private key pair";
    else if (SSL_use_PrivateKey(pSsl, pKey) < 1)
        failure = u"SSL_use_RSAPrivateKey() failed";
    else if (SSL_check_private_key(pSsl) != 1)
        failure = u"Bad server certificate/private key pair";
    SSL_free(pSsl);
    // The texts above are fixed, so the queue is not needed any more; entries left in it could be
    // taken for the failure of a later call.
    ERR_clear_error();
    return failure == nullptr || NerFail(eErr, sErr, kNerErrKindGeneral, failure);
}

} // namespace

bool NerSslServerContextCreate(SSL_CTX*& pContext, bool bLoadRoots, ICopyProgress* pProgress, DWORD& eErr,
                               CStringW& sErr) {
    pContext = nullptr;
    CStringW sInit;
    NerSslInit(sInit);
    SSL_CTX* pNew = SSL_CTX_new(TLS_server_method());
    if (pNew == nullptr)
        return NerFail(eErr, sErr, kNerErrKindTlsNoMemory, u"SSL: Not enough memory for context");
    if (bLoadRoots)
        NerSslLoadContextRoots(pNew, pProgress, sErr);
    pContext = pNew;
    return true;
}

// The earlier pair and paths go first, so a failed reload does not fall back to them. After a
// failure the record may still hold the new certificate; the empty paths show that the pair was
// not accepted.
bool NerSslLoadServerCertAndKey(NerSslServerParams& params, const CStringW& certPath, const CStringW& keyPath,
                                DWORD& eErr, CStringW& sErr) {
    params.m_sCertPath.Empty();
    params.m_sKeyPath.Empty();
    params.FreeCertAndKey();
    if (!NerSslLoadCertificateFile(certPath, kNerSslFileTypePem, params.m_pCert, eErr, sErr)) {
        sErr.Insert(0, certPath + u": ");
        return false;
    }
    if (params.m_pCert == nullptr) {
        NerAssertReport(__FILE__, __LINE__, 0, u"FALSE", 1);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"NULL certificate after load");
    }
    if (!NerSslLoadRsaKeyFile(keyPath, kNerSslFileTypePem, params.m_pKey, eErr, sErr)) {
        sErr.Insert(0, keyPath + u": ");
        return false;
    }
    if (params.m_pKey == nullptr) {
        NerAssertReport(__FILE__, __LINE__, 0, u"FALSE", 1);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"NULL private key after load");
    }
    if (!CheckPair(params.m_pCert, params.m_pKey, eErr, sErr))
        return false;
    params.m_sCertPath = certPath;
    params.m_sKeyPath = keyPath;
    return true;
}

bool NerSslUseCertificateChainFile(SSL_CTX* pContext, const CStringW& path, DWORD& eErr, CStringW& sErr) {
    if (pContext == nullptr) {
        NerAssertReport(__FILE__, __LINE__, 0, u"pSSL_context", 1);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"no TLS context");
    }
    // The check after SSL_CTX_use_certificate looks at the queue and not at the return value, so
    // an old entry would pass for a mismatch.
    ERR_clear_error();
    CStringA bytes;
    if (!NerReadFileToStringA(path, kChainFileLimit, bytes, eErr, sErr))
        return false;
    // The BIO reads the string's memory without copying it, so bytes must stay unchanged until
    // BIO_free.
    BIO* pBio = BIO_new_mem_buf(bytes.GetString(), bytes.GetLength());
    if (pBio == nullptr)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"memory allocation failed");
    pem_password_cb* pfnPass = SSL_CTX_get_default_passwd_cb(pContext);
    void* pPassData = SSL_CTX_get_default_passwd_cb_userdata(pContext);
    X509* pFirst = PEM_read_bio_X509_AUX(pBio, nullptr, pfnPass, pPassData);
    bool ok = true;
    if (pFirst == nullptr) {
        ERR_raise(ERR_LIB_SSL, ERR_R_PEM_LIB);
        ok = TlsLibraryFailure(eErr, sErr);
    } else {
        SSL_CTX_use_certificate(pContext, pFirst);
        if (ERR_peek_error() != 0) {
            ERR_clear_error();
            ok = NerFail(eErr, sErr, kNerErrKindGeneral, u"key/certificate mismatch");
        }
    }
    if (ok) {
        // Runs only once the first certificate is in place; a file that fails earlier leaves the
        // previous chain as it was. In a file of three certificates the loop adds two and stops at
        // the third read.
        SSL_CTX_clear_extra_chain_certs(pContext);
        for (;;) {
            X509* pCa = PEM_read_bio_X509(pBio, nullptr, pfnPass, pPassData);
            if (pCa == nullptr)
                break;
            // On success the context owns pCa, so it is freed here only when refused.
            if (SSL_CTX_add_extra_chain_cert(pContext, pCa) != 1) {
                X509_free(pCa);
                break;
            }
        }
        // The reader ends every file with "no start line"; anything else is a damaged block.
        const unsigned long last = ERR_peek_last_error();
        if (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE)
            ERR_clear_error();
        else
            ok = TlsLibraryFailure(eErr, sErr);
    }
    // The context holds its own reference to the first certificate, and X509_free accepts null, so
    // this one exit serves every outcome.
    X509_free(pFirst);
    BIO_free(pBio);
    return ok;
}

bool NerSslSetServerCipherList(SSL_CTX* pContext, const CStringA& list, DWORD& eErr, CStringW& sErr) {
    if (list.IsEmpty())
        return true;
    return NerSslSetCipherList(pContext, list, eErr, sErr);
}

} // namespace NER
