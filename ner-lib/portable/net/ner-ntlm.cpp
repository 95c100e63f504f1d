// The NTLM messages. The type 3 buffer is sized from its parts, so no name can run past it.
#include "portable/net/ner-ntlm.h"

#include <cstring>
#include <vector>

#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-http-auth.h"
#include "portable/net/ner-md4-des.h"
#include "portable/system/ner-error.h"

namespace NER {

namespace {

// NEGOTIATE_56, NEGOTIATE_128, NEGOTIATE_NTLM, REQUEST_TARGET, NEGOTIATE_OEM, NEGOTIATE_UNICODE.
constexpr uint32_t kType1Flags = 0xA0000207u;
// NEGOTIATE_NTLM, NEGOTIATE_UNICODE.
constexpr uint32_t kType3Flags = 0x201u;
constexpr int kType3HeaderSize = 64;
constexpr int kResponseSize = 24;

const uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};

void Put16(std::vector<uint8_t>& m, size_t at, uint32_t v) {
    m[at] = static_cast<uint8_t>(v);
    m[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& m, size_t at, uint32_t v) {
    Put16(m, at, v & 0xFFFFu);
    Put16(m, at + 2, v >> 16);
}

uint32_t Get16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

uint32_t Get32(const uint8_t* p) {
    return Get16(p) | Get16(p + 2) << 16;
}

void AppendUtf16Le(std::vector<uint8_t>& out, const CStringW& text) {
    for (int i = 0; i < text.GetLength(); ++i) {
        const char16_t c = text[i];
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
}

// Writes a security buffer at the header position and its bytes at the payload's end.
void PutItem(std::vector<uint8_t>& m, size_t header, const uint8_t* pData, size_t length) {
    const size_t offset = m.size();
    Put16(m, header, static_cast<uint32_t>(length));
    Put16(m, header + 2, static_cast<uint32_t>(length));
    Put32(m, header + 4, static_cast<uint32_t>(offset));
    m.insert(m.end(), pData, pData + length);
}

void PutText(std::vector<uint8_t>& m, size_t header, const CStringW& text) {
    std::vector<uint8_t> bytes;
    AppendUtf16Le(bytes, text);
    PutItem(m, header, bytes.data(), bytes.size());
}

} // namespace

CStringA& NerNtlmBuildType1(const NerNtlmChallenge&, CStringA& sOut) {
    std::vector<uint8_t> m(32, 0);
    std::memcpy(m.data(), kSignature, 8);
    Put32(m, 8, 1);
    Put32(m, 12, kType1Flags);
    sOut = NerBase64Encode(m.data(), static_cast<int>(m.size()));
    return sOut;
}

bool NerNtlmParseType2(NerNtlmChallenge& challenge, const NerHttpAuthSchemes& schemes, CStringW& sErr) {
    const auto* pEntry = schemes.Lookup(CStringA("ntlm"));
    const CStringA data = pEntry != nullptr ? pEntry->m_value.m_sDataA : CStringA();
    CStringA message;
    if (data.IsEmpty() || !NerBase64Decode(data, message) || message.IsEmpty()) {
        sErr = u"empty NTLM method";
        return false;
    }
    const int length = message.GetLength();
    if (length < 32) {
        sErr = u"returned Type2 is too short";
        return false;
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(message.GetString());
    std::memcpy(challenge.m_challenge, p + 24, 8);
    const uint32_t nameLength = Get16(p + 12), nameMax = Get16(p + 14), nameOffset = Get32(p + 16);
    if (nameLength != 0 && nameMax != 0 && nameOffset != 0 &&
        uint64_t(nameOffset) + nameLength <= uint64_t(length) &&
        uint64_t(nameOffset) + nameMax <= uint64_t(length)) {
        CStringW name;
        for (uint32_t i = 0; i + 1 < nameLength; i += 2) {
            const char16_t c = static_cast<char16_t>(Get16(p + nameOffset + i));
            if (c == 0)
                break;
            name.AppendChar(c);
        }
        challenge.m_sTargetName = name;
    }
    return true;
}

void NerNtlmNtHash(const CStringW& sPassword, uint8_t hash[16]) {
    std::vector<uint8_t> bytes;
    AppendUtf16Le(bytes, sPassword);
    NerMd4(bytes.data(), bytes.size(), hash);
    // The password's bytes do not outlive the call.
    volatile uint8_t* wipe = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i)
        wipe[i] = 0;
}

void NerNtlmResponse(const uint8_t hash[16], const uint8_t challenge[8], uint8_t response[24]) {
    uint8_t keys[21] = {};
    std::memcpy(keys, hash, 16);
    for (int i = 0; i < 3; ++i) {
        uint8_t key[8];
        NerDesKeyFrom7(keys + 7 * i, key);
        NerDesEncryptBlock(key, challenge, response + 8 * i);
    }
}

bool NerNtlmBuildType3(const NerNtlmChallenge& challenge, CStringA& sOut, const CStringW& sUserId,
                       const CStringW& sPassword, DWORD& eErr, CStringW& sErr) {
    sOut.Empty();
    if (sUserId.IsEmpty())
        return true;
    CStringW domain, user;
    const int backslash = sUserId.FindChar(u'\\');
    if (backslash >= 0) {
        domain = sUserId.Left(backslash);
        user = sUserId.Mid(backslash + 1);
    } else {
        user = sUserId;
        if (sUserId.FindChar(u'@') < 0)
            domain = challenge.m_sTargetName;
    }
    if (domain.GetLength() > kNerNtlmMaxNameUnits || user.GetLength() > kNerNtlmMaxNameUnits ||
        sPassword.GetLength() > kNerNtlmMaxNameUnits) {
        sErr.Format(u"NTLM domain, user name or password longer than %d characters", kNerNtlmMaxNameUnits);
        eErr = kNerErrKindGeneral;
        return false;
    }
    domain.MakeUpper();

    std::vector<uint8_t> m(kType3HeaderSize, 0);
    std::memcpy(m.data(), kSignature, 8);
    Put32(m, 8, 3);
    Put32(m, 60, kType3Flags);
    PutText(m, 28, domain);
    PutText(m, 36, user);
    PutText(m, 44, CStringW());

    uint8_t hash[16];
    uint8_t response[kResponseSize];
    NerNtlmNtHash(sPassword, hash);
    NerNtlmResponse(hash, challenge.m_challenge, response);
    PutItem(m, 12, response, kResponseSize);
    PutItem(m, 20, response, kResponseSize);
    PutItem(m, 52, nullptr, 0);
    std::memset(hash, 0, sizeof hash);
    sOut = NerBase64Encode(m.data(), static_cast<int>(m.size()));
    return true;
}

} // namespace NER
