// Base64, hex, digests, CRC-32, the check byte and GUID text.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "portable/base/ner-chartraits.h"
#include "portable/formats/ner-crypt-internal.h"
#include "portable/formats/ner-crypt.h"

namespace NER {

namespace {

constexpr char kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kFileNameAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr const char* kCannotEncode = "--cannot encode base64--";

// The value of a character in either alphabet, -1 for a character that is skipped.
struct DecodeTable {
    signed char v[256];
    constexpr DecodeTable() : v() {
        for (int i = 0; i < 256; ++i)
            v[i] = -1;
        for (int i = 0; i < 64; ++i) {
            v[static_cast<unsigned char>(kStandardAlphabet[i])] = static_cast<signed char>(i);
            v[static_cast<unsigned char>(kFileNameAlphabet[i])] = static_cast<signed char>(i);
        }
    }
};
constexpr DecodeTable kDecode;

// Decodes into out (null: only counts) and returns the byte count. A group of 4, 3, 2 or 1
// counted characters gives 3, 2, 1 or 0 bytes. A zero byte where a group would begin ends the
// input; inside a group it is skipped like any other stray character. The length bounds every
// read, so nothing past the text's end is read either way.
int DecodeCore(const char* text, int length, BYTE* out) {
    int total = 0;
    uint32_t acc = 0;
    int have = 0;
    for (int i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0 && have == 0)
            break;
        const int v = kDecode.v[c];
        if (v < 0)
            continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        if (++have < 4)
            continue;
        if (out) {
            out[total] = static_cast<BYTE>(acc >> 16);
            out[total + 1] = static_cast<BYTE>(acc >> 8);
            out[total + 2] = static_cast<BYTE>(acc);
        }
        total += 3;
        acc = 0;
        have = 0;
    }
    if (have == 3) {
        if (out) {
            out[total] = static_cast<BYTE>(acc >> 10);
            out[total + 1] = static_cast<BYTE>(acc >> 2);
        }
        total += 2;
    } else if (have == 2) {
        if (out)
            out[total] = static_cast<BYTE>(acc >> 4);
        total += 1;
    }
    return total;
}

// A null pointer with nothing to read is an empty block, not a missing one.
const unsigned char* BytesOf(const void* data, int length) {
    static const unsigned char kNone = 0;
    return data ? static_cast<const unsigned char*>(data) : (length == 0 ? &kNone : nullptr);
}

} // namespace

bool NerCryptParseHex32(const char* text, int count, uint32_t& value) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) {
        const int d = NerHexDigitValue(text[i]);
        if (d < 0)
            return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    value = v;
    return true;
}

// ---- Base64 ----------------------------------------------------------------------------------

CStringA NerBase64Encode(const void* data, int length, bool fileNameSafe) {
    const int64_t full = length >= 0 ? length / 3 : 0;
    const int rest = length >= 0 ? length % 3 : 0;
    const int64_t outLength = full * 4 + (rest == 0 ? 0 : (fileNameSafe ? rest + 1 : 4));
    if (!data || length < 0 || outLength > CStringHeader::MaxChars(1)) {
        NerAssertReport("ner-crypt", __LINE__, 0, u"NerBase64Encode: no source", 1);
        return CStringA(kCannotEncode);
    }
    CStringA out;
    if (outLength == 0)
        return out;
    char* o = out.GetBuffer(static_cast<int>(outLength));
    if (!o) {
        NerAssertReport("ner-crypt", __LINE__, 0, u"NerBase64Encode: out of memory", 1);
        return CStringA(kCannotEncode);
    }
    const char* alphabet = fileNameSafe ? kFileNameAlphabet : kStandardAlphabet;
    const auto* p = static_cast<const unsigned char*>(data);
    int64_t w = 0;
    for (int64_t i = 0; i < full; ++i, p += 3) {
        const uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        o[w++] = alphabet[v >> 18];
        o[w++] = alphabet[(v >> 12) & 63];
        o[w++] = alphabet[(v >> 6) & 63];
        o[w++] = alphabet[v & 63];
    }
    if (rest > 0) {
        const uint32_t v = (uint32_t{p[0]} << 16) | (rest == 2 ? uint32_t{p[1]} << 8 : 0u);
        o[w++] = alphabet[v >> 18];
        o[w++] = alphabet[(v >> 12) & 63];
        if (rest == 2)
            o[w++] = alphabet[(v >> 6) & 63];
        if (!fileNameSafe) {
            o[w++] = '=';
            if (rest == 1)
                o[w++] = '=';
        }
    }
    out.ReleaseBuffer(static_cast<int>(w));
    return out;
}

CStringA NerBase64Encode(const CStringA& data, bool fileNameSafe) {
    return NerBase64Encode(data.GetString(), data.GetLength(), fileNameSafe);
}

bool NerBase64Decode(const CStringA& text, CStringA& bytes) {
    const int n = DecodeCore(text.GetString(), text.GetLength(), nullptr);
    CStringA out;
    if (n > 0) {
        char* o = out.GetBuffer(n);
        if (!o) {
            bytes.Empty();
            return false;
        }
        DecodeCore(text.GetString(), text.GetLength(), reinterpret_cast<BYTE*>(o));
        out.ReleaseBuffer(n);
    }
    bytes = out;
    return true;
}

CStringA NerBase64Decode(const CStringA& text) {
    CStringA bytes;
    if (!NerBase64Decode(text, bytes))
        NerAssertReport("ner-crypt", __LINE__, 0, u"NerBase64Decode: out of memory", 1);
    return bytes;
}

bool NerBase64Decode(const CStringA& text, BYTE*& bytes, int& length) {
    const int n = DecodeCore(text.GetString(), text.GetLength(), nullptr);
    auto* p = static_cast<BYTE*>(std::malloc(n > 0 ? static_cast<size_t>(n) : 1));
    if (!p) {
        bytes = nullptr;
        length = 0;
        return false;
    }
    DecodeCore(text.GetString(), text.GetLength(), p);
    bytes = p;
    length = n;
    return true;
}

bool NerBase64Decode(const CStringA& text, CNerArray<BYTE>& bytes) {
    const int n = DecodeCore(text.GetString(), text.GetLength(), nullptr);
    if (!bytes.SetCount(static_cast<size_t>(n)) || bytes.GetCount() != static_cast<size_t>(n)) {
        NerAssertReport("ner-crypt", __LINE__, 0, u"size_t(cbDest)==data.GetCount()", 1);
        bytes.SetCount(0);
        return false;
    }
    if (n > 0)
        DecodeCore(text.GetString(), text.GetLength(), bytes.GetData());
    return true;
}

// ---- hex and digests -------------------------------------------------------------------------

CStringA NerHexEncode(const void* data, int length) {
    CStringA out;
    const unsigned char* p = BytesOf(data, length);
    if (!p || length < 0 || length > CStringHeader::MaxChars(1) / 2) {
        NerAssertReport("ner-crypt", __LINE__, 0, u"NerHexEncode: no source", 1);
        return out;
    }
    if (length == 0)
        return out;
    char* o = out.GetBuffer(length * 2);
    if (!o)
        return out;
    for (int i = 0; i < length; ++i) {
        o[2 * i] = kHexDigits[p[i] >> 4];
        o[2 * i + 1] = kHexDigits[p[i] & 15];
    }
    out.ReleaseBuffer(length * 2);
    return out;
}

namespace {

// MD5 fetched from the provider once for the process: handing EVP_md5() to each digest makes
// OpenSSL look the algorithm up again every time (a temporary name is hashed for every copy).
const EVP_MD* Md5Method() {
    static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return fetched != nullptr ? fetched : EVP_md5();
}

} // namespace

bool NerMd5(const void* data, int length, NerMd5Digest& digest, CStringW& sErr) {
    const unsigned char* p = BytesOf(data, length);
    unsigned int n = 0;
    if (!p || length < 0 ||
        EVP_Digest(p, static_cast<size_t>(length), digest.bytes, &n, Md5Method(), nullptr) != 1 ||
        n != sizeof digest.bytes) {
        sErr = u"cannot compute hash";
        return false;
    }
    return true;
}

CNerMd5Stream::~CNerMd5Stream() {
    // A stream that never hashed has no context: its end asks nothing of the cipher library.
    if (m_ctx != nullptr)
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_ctx));
}

void CNerMd5Stream::Reset() {
    m_bPending = true;
}

bool CNerMd5Stream::Begin() {
    if (m_bPending) {
        m_bPending = false;
        if (m_ctx == nullptr)
            m_ctx = EVP_MD_CTX_new();
        m_bOk = m_ctx && EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_ctx), Md5Method(), nullptr) == 1;
    }
    return m_bOk;
}

bool CNerMd5Stream::Update(const void* data, int length) {
    const unsigned char* p = BytesOf(data, length);
    if (!Begin() || !p || length < 0 ||
        EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_ctx), p, static_cast<size_t>(length)) != 1)
        m_bOk = false;
    return m_bOk;
}

bool CNerMd5Stream::Final(NerMd5Digest& digest) {
    unsigned int n = 0;
    const bool ok = Begin() && EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_ctx), digest.bytes, &n) == 1 &&
                    n == sizeof digest.bytes;
    m_bOk = false;
    return ok;
}

CStringA NerMd5Hex(const void* data, int length) {
    NerMd5Digest digest;
    CStringW sErr;
    if (!NerMd5(data, length, digest, sErr))
        return CStringA();
    return NerHexEncode(digest.bytes, sizeof digest.bytes);
}

CStringA NerMd5Hex(const CStringA& data) {
    return NerMd5Hex(data.GetString(), data.GetLength());
}

CStringW NerMd5HexW(const void* data, int length) {
    return CStringW(NerMd5Hex(data, length).GetString());
}

void NerSha256(const void* data, int length, BYTE digest[32]) {
    const unsigned char* p = BytesOf(data, length);
    unsigned int n = 0;
    if (!p || length < 0 ||
        EVP_Digest(p, static_cast<size_t>(length), digest, &n, EVP_sha256(), nullptr) != 1 || n != 32) {
        NerAssertReport("ner-crypt", __LINE__, 0, u"NerSha256", 1);
        std::memset(digest, 0, 32);
    }
}

CStringA NerSha256Hex(const void* data, int length) {
    BYTE digest[32];
    NerSha256(data, length, digest);
    return NerHexEncode(digest, sizeof digest);
}

int NerHmacSha256(const void* key, int keyLength, const void* message, int messageLength, BYTE mac[32]) {
    const unsigned char* k = BytesOf(key, keyLength);
    const unsigned char* m = BytesOf(message, messageLength);
    unsigned int n = 0;
    if (!k || !m || keyLength < 0 || messageLength < 0 ||
        !HMAC(EVP_sha256(), k, keyLength, m, static_cast<size_t>(messageLength), mac, &n))
        n = 0;
    if (n != 32)
        NerAssertReport("ner-crypt", __LINE__, 0, u"32 == cbSignature", 1);
    return static_cast<int>(n);
}

uint32_t NerCrc32(const void* data, int length) {
    const unsigned char* p = BytesOf(data, length);
    if (!p || length < 0) {
        NerAssertReport("ner-crypt", __LINE__, 0, u"NerCrc32: no source", 1);
        return 0;
    }
    return static_cast<uint32_t>(::crc32(0L, p, static_cast<uInt>(length)));
}

uint32_t NerCrc32(const CStringA& data) {
    return NerCrc32(data.GetString(), data.GetLength());
}

void NerCheckByte(const void* data, int length, BYTE& check) {
    const unsigned char* p = BytesOf(data, length);
    if (!p || length < 0) {
        NerAssertReport("ner-crypt", __LINE__, 0, u"NerCheckByte: no source", 1);
        return;
    }
    unsigned v = check;
    for (int i = 0; i < length; ++i) {
        v = ((v >> 1) | (v << 7)) & 0xFF;
        v = (v + p[i]) & 0xFF;
    }
    check = static_cast<BYTE>(v);
}

void NerCheckByte(const CStringA& data, BYTE& check) {
    NerCheckByte(data.GetString(), data.GetLength(), check);
}

CStringW NerGuidToString(const GUID& guid) {
    CStringW out;
    out.Format(u"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2, guid.Data3,
               guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
               guid.Data4[6], guid.Data4[7]);
    return out;
}

} // namespace NER
