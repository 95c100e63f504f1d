// Certificates and keys from files, and the check of the server's certificate.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstring>
#include <string>

#include "portable/base/ner-base.h"
#include "portable/base/ner-chartraits.h"
#include "portable/net/ner-address.h"
#include "portable/net/ner-ssl-internal.h"
#include "portable/net/ner-ssl.h"

#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Never asks for a pass phrase: an encrypted key is a key that cannot be read here.
int NoPassPhrase(char*, int, int, void*) {
    // Handing this function to the PEM readers replaces OpenSSL's default callback, which would
    // prompt on the terminal and hold up the process.
    return 0;
}

// The UTF-8 text of an ASN.1 string; false for one holding a zero byte (a name that would read
// as another name once cut there) or not convertible.
bool Asn1Utf8(const ASN1_STRING* pText, CStringA& out) {
    // OpenSSL allocates the converted text and the caller frees it; a negative length means that
    // nothing was allocated. On failure the output keeps its old value, and an empty string
    // succeeds with an empty result.
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, pText);
    if (n < 0)
        return false;
    const bool ok = std::memchr(utf8, 0, static_cast<size_t>(n)) == nullptr;
    if (ok)
        out = CStringA(reinterpret_cast<const char*>(utf8), n);
    OPENSSL_free(utf8);
    return ok;
}

// The subject's common name, at most 255 bytes; empty when there is none.
CStringA CommonName(X509* pCert) {
    const X509_NAME* subject = X509_get_subject_name(pCert);
    // Searching from -1 finds the first common name of the subject; later ones are not looked at.
    // A name that Asn1Utf8 refuses counts as no name at all.
    const int at = subject != nullptr ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
    CStringA name;
    if (at < 0 || !Asn1Utf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)), name))
        return CStringA();
    return name.GetLength() > 255 ? name.Left(255) : name;
}

// The IP addresses of the subject-alternative-name extension as text.
void AltIpNames(X509* pCert, CNerList<CStringA>& names) {
    // These texts serve the mismatch message only; the match itself is made by X509_check_ip_asc
    // on the certificate. Unlike NerSslGetAltDnsNames, this adds to the list without clearing it.
    auto* general =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(pCert, NID_subject_alt_name, nullptr, nullptr));
    if (general == nullptr)
        return;
    for (int i = 0; i < sk_GENERAL_NAME_num(general); ++i) {
        const GENERAL_NAME* one = sk_GENERAL_NAME_value(general, i);
        if (one->type != GEN_IPADD)
            continue;
        const ASN1_OCTET_STRING* ip = one->d.iPAddress;
        NerSocketAddress address;
        // The extension holds raw address bytes without a family, so the length tells them apart:
        // 4 for IPv4, 16 for IPv6. An entry of another length is skipped.
        if (ASN1_STRING_length(ip) == 4) {
            sockaddr_in in{};
            in.sin_family = AF_INET;
            std::memcpy(&in.sin_addr, ASN1_STRING_get0_data(ip), 4);
            address.Set(reinterpret_cast<const sockaddr*>(&in), sizeof in);
            names.AddTail(NerSocketAddressToText(address, false));
        } else if (ASN1_STRING_length(ip) == 16) {
            sockaddr_in6 in6{};
            in6.sin6_family = AF_INET6;
            std::memcpy(&in6.sin6_addr, ASN1_STRING_get0_data(ip), 16);
            address.Set(reinterpret_cast<const sockaddr*>(&in6), sizeof in6);
            CStringA text = NerSocketAddressToText(address, false);
            // Drops the first and last character, so that a bracketed [::1] is listed as ::1.
            names.AddTail(text.Mid(1, text.GetLength() - 2));
        }
    }
    GENERAL_NAMES_free(general);
}

// Folds the letters A to Z alone, independent of the locale; the bytes of other UTF-8 characters
// must be equal. An empty prefix matches every text.
bool StartsWithNoCaseAscii(const CStringA& text, const CStringA& prefix) {
    if (text.GetLength() < prefix.GetLength())
        return false;
    for (int i = 0; i < prefix.GetLength(); ++i) {
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

// Labels at ".", empty ones kept.
CNerList<CStringW> Labels(const CStringW& name) {
    // "a..b" gives "a", an empty label and "b", and an empty name gives one empty label.
    // NerSslHostMatchesName relies on this to refuse names with empty labels.
    CNerList<CStringW> labels;
    int start = 0;
    for (;;) {
        const int dot = name.FindChar(u'.', start);
        if (dot < 0) {
            labels.AddTail(name.Mid(start));
            return labels;
        }
        labels.AddTail(name.Mid(start, dot - start));
        start = dot + 1;
    }
}

// Compares unit by unit after lowering each, so two labels can be equal only if they have the same
// length.
bool LabelsEqualNoCase(const CStringW& a, const CStringW& b) {
    if (a.GetLength() != b.GetLength())
        return false;
    for (int i = 0; i < a.GetLength(); ++i)
        if (NerCharLower(a[i]) != NerCharLower(b[i]))
            return false;
    return true;
}

// Lists the common name, then the DNS names, then the addresses, separated by commas. Without a
// common name the list starts with the first other name and no leading comma.
CStringA JoinNames(const CStringA& commonName, const CNerList<CStringA>& dns, const CNerList<CStringA>& ips) {
    CStringA text = commonName;
    for (const CNerList<CStringA>* list : {&dns, &ips})
        for (POSITION pos = list->GetHeadPosition(); pos != nullptr;) {
            const CStringA& name = list->GetNext(pos);
            if (!text.IsEmpty())
                text += ",";
            text += name;
        }
    return text;
}

// The messages that differ between certificates and keys; LoadFromFile picks one by the way the
// load failed.
struct LoadTexts {
    const char16_t* derFailed;
    const char16_t* pemFailed;
    const char16_t* badType;
};

// One object of a file, parsed as DER or PEM by the type; the file is read whole through the
// file layer. A failed read keeps the reader's error; a parse or type failure is kind 6.
template <class T, class ParseDer, class ParsePem>
bool LoadFromFile(const CStringW& path, int type, T*& pOut, ParseDer parseDer, ParsePem parsePem,
                  const LoadTexts& texts, DWORD& eErr, CStringW& sErr) {
    // Cleared first, so that the caller finds null after each kind of failure. After a success the
    // object belongs to the caller, who must free it.
    pOut = nullptr;
    BIO* pBio = NerSslReadFileBio(path, eErr, sErr);
    if (pBio == nullptr) {
        ERR_raise(ERR_LIB_SSL, ERR_R_BUF_LIB);
        return false;
    }
    if (type == kNerSslFileTypeAsn1 || type == kNerSslFileTypePem) {
        const bool der = type == kNerSslFileTypeAsn1;
        pOut = der ? parseDer(pBio) : parsePem(pBio);
        if (pOut == nullptr) {
            // The failure is recorded twice: on OpenSSL's error queue and in the caller's error
            // code and text.
            ERR_raise(ERR_LIB_SSL, der ? ERR_R_ASN1_LIB : ERR_R_PEM_LIB);
            NerFail(eErr, sErr, kNerErrKindGeneral, der ? texts.derFailed : texts.pemFailed);
        }
    } else {
        ERR_raise(ERR_LIB_SSL, SSL_R_BAD_SSL_FILETYPE);
        NerFail(eErr, sErr, kNerErrKindGeneral, texts.badType);
    }
    // The parsed object does not depend on the BIO, so it is freed here after success and failure
    // alike.
    BIO_free(pBio);
    return pOut != nullptr;
}

} // namespace

bool NerSslLoadCertificateFile(const CStringW& path, int type, X509*& pCert, DWORD& eErr, CStringW& sErr) {
    const LoadTexts texts = {u"Failed to parse ASN1 certificate", u"Failed to parse PEM certificate",
                             u"Bad certificate file type"};
    return LoadFromFile<X509>(
        path, type, pCert, [](BIO* pBio) { return d2i_X509_bio(pBio, nullptr); },
        [](BIO* pBio) { return PEM_read_bio_X509(pBio, nullptr, &NoPassPhrase, nullptr); }, texts, eErr,
        sErr);
}

bool NerSslLoadRsaKeyFile(const CStringW& path, int type, EVP_PKEY*& pKey, DWORD& eErr, CStringW& sErr) {
    const LoadTexts texts = {u"Failed to parse RSA ASN1 key", u"Failed to parse RSA PEM key",
                             u"Bad private key file type"};
    return LoadFromFile<EVP_PKEY>(
        path, type, pKey, [](BIO* pBio) { return d2i_PrivateKey_bio(pBio, nullptr); },
        [](BIO* pBio) { return PEM_read_bio_PrivateKey(pBio, nullptr, &NoPassPhrase, nullptr); }, texts, eErr,
        sErr);
}

// The loaders give an object whenever they succeed; the session takes a reference of its own.
bool NerSslUseCertificateFile(SSL* pSsl, const CStringW& path, int type, DWORD& eErr, CStringW& sErr) {
    X509* pCert = nullptr;
    if (!NerSslLoadCertificateFile(path, type, pCert, eErr, sErr))
        return false;
    const bool ok = SSL_use_certificate(pSsl, pCert) > 0;
    // The loader's reference is released whether or not the session accepted the certificate; on
    // success the session's own reference keeps it alive.
    X509_free(pCert);
    return ok || NerFail(eErr, sErr, kNerErrKindGeneral, u"SSL_use_certificate() failed");
}

bool NerSslUseRsaKeyFile(SSL* pSsl, const CStringW& path, int type, DWORD& eErr, CStringW& sErr) {
    EVP_PKEY* pKey = nullptr;
    if (!NerSslLoadRsaKeyFile(path, type, pKey, eErr, sErr))
        return false;
    const bool ok = SSL_use_PrivateKey(pSsl, pKey) > 0;
    // As with the certificate, this drops the loader's reference in both cases.
    EVP_PKEY_free(pKey);
    return ok || NerFail(eErr, sErr, kNerErrKindGeneral, u"SSL_use_RSAPrivateKey() failed");
}

// Replaces the list's contents with the DNS names in the order of the certificate. Entries that
// are empty or that Asn1Utf8 refuses are left out, and a certificate without the extension gives
// an empty list.
void NerSslGetAltDnsNames(X509* pCert, CNerList<CStringA>& names) {
    names.RemoveAll();
    auto* general =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(pCert, NID_subject_alt_name, nullptr, nullptr));
    if (general == nullptr)
        return;
    for (int i = 0; i < sk_GENERAL_NAME_num(general); ++i) {
        const GENERAL_NAME* one = sk_GENERAL_NAME_value(general, i);
        CStringA name;
        if (one->type == GEN_DNS && Asn1Utf8(one->d.dNSName, name) && !name.IsEmpty())
            names.AddTail(name);
    }
    GENERAL_NAMES_free(general);
}

bool NerSslHostMatchesName(const CStringA& serverName, const CStringA& certName) {
    CStringW cert, server;
    CStringW sErr;
    // Both names are compared as UTF-16, and a name that is not valid UTF-8 matches nothing. The
    // conversion's error text is dropped, as the caller reports the mismatch itself.
    if (!NerUtf8ToWideChecked(certName, cert, sErr) || !NerUtf8ToWideChecked(serverName, server, sErr))
        return false;
    const CNerList<CStringW> certLabels = Labels(cert);
    const CNerList<CStringW> serverLabels = Labels(server);
    // Because the counts must agree, a wildcard covers exactly one label: "*.b.c" matches "a.b.c"
    // but neither "b.c" nor "x.a.b.c". It also keeps both positions valid for all the steps of the
    // loop below.
    if (certLabels.GetCount() != serverLabels.GetCount())
        return false;
    const size_t count = certLabels.GetCount();
    POSITION c = certLabels.GetHeadPosition();
    POSITION s = serverLabels.GetHeadPosition();
    for (size_t i = 0; i < count; ++i) {
        const CStringW& certLabel = certLabels.GetNext(c);
        const CStringW& serverLabel = serverLabels.GetNext(s);
        if (certLabel.IsEmpty() || serverLabel.IsEmpty())
            return false;
        // "*" stands for one whole label, only on the left, and never for one of the two
        // labels of a registered name.
        if (certLabel == u"*" && i == 0 && count >= 3)
            continue;
        // A "*" that does not qualify as a wildcard ends up here and is compared as an ordinary
        // character, so "*.c" does not match "b.c".
        if (!LabelsEqualNoCase(certLabel, serverLabel))
            return false;
    }
    return true;
}

namespace {

// Written by AppendPinHint and searched for by NerSslOfferedPinOf, which takes the fingerprint
// from directly behind it. Both use this constant, so a change of wording cannot separate them.
constexpr const char16_t* kPinHintMarker = u"; the server's certificate has the SHA-256 fingerprint ";

// What a refusal of the server's certificate adds: the certificate's fingerprint, to be held
// against the one its server shows (kr-server prints it when it starts), and how to trust that
// certificate alone.
void AppendPinHint(SSL* pSsl, CStringW& sErr) {
    // Without a peer certificate there is nothing to pin, and the message stays as it was.
    const CStringA print = NerSslPeerFingerprint(pSsl);
    if (print.IsEmpty())
        return;
    sErr += kPinHintMarker;
    // The fingerprint must come first and be followed by a colon and a space, because that pair is
    // how NerSslOfferedPinOf recognises its end.
    sErr.AppendFormat(
        u"%S: if it is the one its server shows, trust it alone by pinning that fingerprint with "
        u"the side switch /certpin1= or /certpin2= (krcli job-update <job> /certpin2=<fingerprint>) "
        u"or with krfstool /certpin=<fingerprint> <url>",
        print);
}

} // namespace

// Recovers the fingerprint from a message that AppendPinHint extended, in the normal form; empty
// when the message carries none.
CStringA NerSslOfferedPinOf(const CStringW& sErr) {
    const int at = sErr.Find(kPinHintMarker);
    if (at < 0)
        return CStringA();
    CStringA print;
    // Starts just behind the marker. In "AB:CD: if" the first colon is followed by a digit and is
    // kept, while the second is followed by a space and ends the scan.
    for (int i = at + static_cast<int>(std::char_traits<char16_t>::length(kPinHintMarker));
         i < sErr.GetLength(); ++i) {
        const char16_t c = sErr[i];
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
        // The pairs are joined by ":"; the one after the last pair ends the fingerprint.
        if (!hex && !(c == u':' && i + 1 < sErr.GetLength() && sErr[i + 1] != u' '))
            break;
        print += static_cast<char>(c);
    }
    CStringA normal;
    // Normalizing also checks the length, so a message cut off inside the fingerprint gives an
    // empty result, not a partial pin.
    return NerSslNormalizePin(print, normal) ? normal : CStringA();
}

// Checks in two steps: the chain verification that OpenSSL has already done, then the names,
// either against the server name or against the configured subject template. The text is set on
// every refusal, and the pin hint follows where a certificate can be read.
bool NerSslCheckPeer(SSL* pSsl, const CStringA& serverName, CStringW& sErr) {
    const long verified = SSL_get_verify_result(pSsl);
    if (verified != X509_V_OK) {
        sErr.Format(u"No Certificate or it does not verify (error %d): %S", static_cast<int>(verified),
                    X509_verify_cert_error_string(verified));
        AppendPinHint(pSsl, sErr);
        return false;
    }
    // Needed even after X509_V_OK, because OpenSSL reports that result as well when the peer
    // presented no certificate. The call returns a reference, which is released once the names
    // have been judged.
    X509* pCert = SSL_get1_peer_certificate(pSsl);
    if (pCert == nullptr) {
        sErr = u"Cannot get server certificate";
        return false;
    }
    const CStringA commonName = CommonName(pCert);
    CNerList<CStringA> dnsNames, ipNames;
    NerSslGetAltDnsNames(pCert, dnsNames);
    AltIpNames(pCert, ipNames);
    // An empty template selects the usual match against the server name; any other text replaces
    // that match, and the server name is then not consulted.
    const CStringW subjectTemplate = NerSslGetCertSubjectTemplate();
    bool accepted = false;
    if (subjectTemplate.IsEmpty()) {
        if (NerIsNumericHost(serverName.GetString())) {
            // An address is matched against the certificate's addresses alone, never its names.
            accepted = X509_check_ip_asc(pCert, serverName.GetString(), 0) == 1;
        } else if (dnsNames.IsEmpty()) {
            // The common name counts only in a certificate that names no DNS names.
            accepted = !commonName.IsEmpty() && NerSslHostMatchesName(serverName, commonName);
        } else {
            for (POSITION pos = dnsNames.GetHeadPosition(); pos != nullptr && !accepted;)
                accepted = NerSslHostMatchesName(serverName, dnsNames.GetNext(pos));
        }
        if (!accepted)
            sErr.Format(u"Name(s) in certificate '%S' didn't match server name '%S'",
                        JoinNames(commonName, dnsNames, ipNames), serverName);
    } else {
        // Only the part before the first "*" counts: "abc*xyz" accepts names that begin with "abc"
        // in any case. A template without a star is a prefix too, not a whole name.
        const int star = subjectTemplate.FindChar(u'*');
        CStringA prefix;
        prefix = star < 0 ? subjectTemplate : subjectTemplate.Left(star);
        accepted = StartsWithNoCaseAscii(commonName, prefix);
        // The common name was tried first; the DNS names are tried in turn until one has the
        // prefix.
        for (POSITION pos = dnsNames.GetHeadPosition(); pos != nullptr && !accepted;)
            accepted = StartsWithNoCaseAscii(dnsNames.GetNext(pos), prefix);
        if (!accepted)
            sErr.Format(u"Name(s) in certificate '%S' didn't match custom pattern '%s'",
                        JoinNames(commonName, dnsNames, ipNames), subjectTemplate);
    }
    // The names were copied into lists and strings, and AppendPinHint fetches the certificate
    // anew, so this reference is no longer needed.
    X509_free(pCert);
    if (!accepted)
        AppendPinHint(pSsl, sErr);
    return accepted;
}

// Gives the SHA-256 digest as upper-case pairs joined by colons: 32 bytes make 64 digits and 31
// colons, 95 characters. NerSslNormalizePin produces the same form, so the two can be compared as
// plain text; change both together.
CStringA NerSslCertFingerprint(X509* pCert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (pCert == nullptr || X509_digest(pCert, EVP_sha256(), digest, &length) != 1)
        return CStringA();
    CStringA text;
    for (unsigned int i = 0; i < length; ++i)
        text.AppendFormat(i == 0 ? "%02X" : ":%02X", digest[i]);
    return text;
}

// Empty for a null connection, for a peer without a certificate and for a failed digest; callers
// treat these alike.
CStringA NerSslPeerFingerprint(SSL* pSsl) {
    X509* pCert = pSsl != nullptr ? SSL_get1_peer_certificate(pSsl) : nullptr;
    if (pCert == nullptr)
        return CStringA();
    const CStringA text = NerSslCertFingerprint(pCert);
    X509_free(pCert);
    return text;
}

// Accepts a fingerprint in upper or lower case, with or without a leading "SHA256:", and with
// colons or spaces anywhere between the digits. The output is written only on success.
bool NerSslNormalizePin(const CStringA& pinA, CStringA& normalA) {
    CStringA rest = pinA;
    rest.Trim();
    if (rest.GetLength() >= 7 && rest.Left(7).CompareNoCase("SHA256:") == 0)
        rest = rest.Mid(7);
    CStringA hex;
    for (int i = 0; i < rest.GetLength(); ++i) {
        const char c = rest[i];
        if (c == ':' || c == ' ')
            continue;
        // The cast matters: where char is signed, a byte above 0x7F would be negative, and passing
        // that to isxdigit or toupper is undefined.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // A SHA-256 digest has 32 bytes, two digits each; a shorter or longer value is refused, not
    // padded or cut.
    if (hex.GetLength() != 64)
        return false;
    normalA.Empty();
    for (int i = 0; i < 64; i += 2) {
        if (i != 0)
            normalA += ':';
        normalA += hex.Mid(i, 2);
    }
    return true;
}

// The pin alone decides here: neither the chain verification nor the names in the certificate are
// looked at.
bool NerSslCheckPeerPin(SSL* pSsl, const CStringA& pinA, CStringW& sErr) {
    CStringA pin;
    // The pin is normalized before the certificate is fetched, so a mistyped one is reported as
    // such and not as a mismatch.
    if (!NerSslNormalizePin(pinA, pin)) {
        sErr.Format(u"The pinned certificate fingerprint '%S' is no SHA-256 fingerprint", pinA);
        return false;
    }
    const CStringA shown = NerSslPeerFingerprint(pSsl);
    if (shown.IsEmpty()) {
        sErr = u"Cannot get server certificate";
        return false;
    }
    // Both sides are in the normal form by now, so an exact comparison suffices and the case or
    // separators of the configured pin do not matter.
    if (shown == pin)
        return true;
    sErr.Format(u"Server certificate SHA-256 %S does not match the pinned %S", shown, pin);
    return false;
}

} // namespace NER
