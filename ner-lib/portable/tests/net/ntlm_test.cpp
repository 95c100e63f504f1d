// MD4, DES and the NTLM messages against published answers (RFC 1320, the DES validation
// examples, the NTLMv1 example of the NTLM documentation: user "User", domain "Domain",
// password "Password", challenge 0123456789abcdef), and the message layout field by field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-http-auth.h"
#include "portable/net/ner-md4-des.h"
#include "portable/net/ner-ntlm.h"
#include "portable/tests/support/test_util.h"

namespace {

using testutil::A;

std::string Hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

TEST(Md4, KnownAnswersOfRfc1320) {
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "043f8582f241db351ce627e153e7f0e4"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const auto& c : cases) {
        uint8_t digest[16];
        NerMd4(c.text, std::strlen(c.text), digest);
        EXPECT_EQ(Hex(digest, 16), c.digest) << '"' << c.text << '"';
    }
}

TEST(Md4, LengthsAroundTheBlockEdge) {
    // 55, 56 and 64 bytes put the length into the first block, force a second one, or fill one
    // whole block before the tail: the answers are those of the openssl command's legacy MD4.
    const struct {
        size_t n;
        const char* digest;
    } cases[] = {
        {55, "92f32bb82c95ad10e8f87ae58ab06807"},
        {56, "374d5f08103b7092c83b4626ebceffab"},
        {64, "b1abf956a5ae6f3221e5fe85e300fbb0"},
    };
    for (const auto& c : cases) {
        const std::string text(c.n, 'x');
        uint8_t digest[16];
        NerMd4(text.data(), text.size(), digest);
        EXPECT_EQ(Hex(digest, 16), c.digest) << c.n << " bytes";
    }
}

TEST(Des, KnownAnswers) {
    const struct {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        // The parity bits play no part: the same key with every low bit flipped.
        {"123556789abddef0", "0123456789abcdef", "85e813540f0ab405"},
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
        {"0e329232ea6d0d73", "8787878787878787", "0000000000000000"},
    };
    for (const auto& c : cases) {
        const std::string key = FromHex(c.key), plain = FromHex(c.plain);
        uint8_t out[8];
        NerDesEncryptBlock(reinterpret_cast<const uint8_t*>(key.data()),
                           reinterpret_cast<const uint8_t*>(plain.data()), out);
        EXPECT_EQ(Hex(out, 8), c.cipher) << c.key;
    }
}

TEST(Des, KeyFromSevenBytesSpreadsBitsWithOddParity) {
    const struct {
        const char* seven;
        const char* eight;
    } cases[] = {
        {"a4f49c406510bd", "a47a26890729437a"},
        {"00000000000000", "0101010101010101"},
        {"ffffffffffffff", "fefefefefefefefe"},
    };
    for (const auto& c : cases) {
        const std::string seven = FromHex(c.seven);
        uint8_t key[8];
        NerDesKeyFrom7(reinterpret_cast<const uint8_t*>(seven.data()), key);
        EXPECT_EQ(Hex(key, 8), c.eight) << c.seven;
    }
}

TEST(Ntlm, HashAndResponseOfThePublishedExample) {
    uint8_t hash[16];
    NerNtlmNtHash(u"Password", hash);
    EXPECT_EQ(Hex(hash, 16), "a4f49c406510bdcab6824ee7c30fd852");
    const std::string challenge = FromHex("0123456789abcdef");
    uint8_t response[24];
    NerNtlmResponse(hash, reinterpret_cast<const uint8_t*>(challenge.data()), response);
    EXPECT_EQ(Hex(response, 24), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
}

TEST(Ntlm, NegotiateMessageIsTheFixed32Bytes) {
    NerNtlmChallenge challenge;
    CStringA text;
    NerNtlmBuildType1(challenge, text);
    EXPECT_EQ(A(text), "TlRMTVNTUAABAAAABwIAoAAAAAAAAAAAAAAAAAAAAAA=");
    EXPECT_EQ(A(NerBase64Decode(text)),
              std::string("NTLMSSP\0\1\0\0\0\x07\x02\0\xa0", 16) + std::string(16, '\0'));
}

// The base64 of a type 2 message with a target name buffer as given.
CStringA Type2(const std::string& extra, uint16_t length, uint16_t max, uint32_t offset) {
    std::string m = std::string("NTLMSSP\0\2\0\0\0", 12);
    m += std::string{char(length), char(length >> 8), char(max), char(max >> 8)};
    m += std::string{char(offset), char(offset >> 8), char(offset >> 16), char(offset >> 24)};
    m += std::string(4, '\0');
    m += FromHex("0123456789abcdef");
    m += extra;
    return NerBase64Encode(m.data(), static_cast<int>(m.size()));
}

TEST(Ntlm, ChallengeMessages) {
    const std::string name("D\0o\0m\0", 6);
    const struct {
        const char* what;
        CStringA data; // of the "ntlm" entry; empty: no entry
        bool ok;
        const char16_t* text; // the error, or the target name after the read
    } cases[] = {
        {"a name within the message", Type2(name, 6, 6, 32), true, u"Dom"},
        {"a name cut at its first zero unit", Type2(std::string("A\0\0\0B\0", 6), 6, 6, 32), true, u"A"},
        {"exactly 32 bytes, empty name buffer", Type2("", 0, 0, 0), true, u"old"},
        {"a name past the end", Type2(name, 6, 6, 40), true, u"old"},
        {"a maximum past the end", Type2(name, 6, 200, 32), true, u"old"},
        {"no entry", CStringA(), false, u"empty NTLM method"},
        {"no message", NerBase64Encode(CStringA("")), false, u"empty NTLM method"},
        {"too short", NerBase64Encode(CStringA("NTLMSSP")), false, u"returned Type2 is too short"},
    };
    for (const auto& c : cases) {
        NerHttpAuthSchemes schemes;
        if (!c.data.IsEmpty())
            schemes[CStringA("ntlm")].m_sDataA = c.data;
        NerNtlmChallenge challenge;
        challenge.m_sTargetName = u"old";
        CStringW sErr;
        ASSERT_EQ(NerNtlmParseType2(challenge, schemes, sErr), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(testutil::U(sErr), c.text);
            continue;
        }
        EXPECT_EQ(testutil::U(challenge.m_sTargetName), c.text) << c.what;
        EXPECT_EQ(Hex(challenge.m_challenge, 8), "0123456789abcdef") << c.what;
    }
}

struct Field {
    uint16_t length = 0;
    uint32_t offset = 0;
    std::string bytes;
};

Field ReadField(const std::string& m, size_t at) {
    Field f;
    f.length = static_cast<uint16_t>(uint8_t(m[at]) | uint8_t(m[at + 1]) << 8);
    const uint16_t max = static_cast<uint16_t>(uint8_t(m[at + 2]) | uint8_t(m[at + 3]) << 8);
    EXPECT_EQ(max, f.length);
    f.offset = uint8_t(m[at + 4]) | uint8_t(m[at + 5]) << 8 | uint8_t(m[at + 6]) << 16 |
               uint32_t(uint8_t(m[at + 7])) << 24;
    EXPECT_LE(f.offset + f.length, m.size());
    f.bytes = m.substr(f.offset, f.length);
    return f;
}

std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST(Ntlm, AuthenticateMessageCarriesTheNtResponseInBothFields) {
    const struct {
        const char16_t* userId;
        const char* domain;
        const char* user;
    } cases[] = {
        {u"User", "DOMAIN", "User"},
        {u"corp\\Joe", "CORP", "Joe"},
        {u"joe@corp.example", "", "joe@corp.example"},
    };
    NerNtlmChallenge challenge;
    challenge.m_sTargetName = u"Domain";
    std::memcpy(challenge.m_challenge, FromHex("0123456789abcdef").data(), 8);
    for (const auto& c : cases) {
        CStringA text;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NerNtlmBuildType3(challenge, text, c.userId, u"Password", eErr, sErr));
        const std::string m = A(NerBase64Decode(text));
        ASSERT_GE(m.size(), 64u);
        EXPECT_EQ(m.substr(0, 12), std::string("NTLMSSP\0\3\0\0\0", 12));
        EXPECT_EQ(m.substr(60, 4), std::string("\x01\x02\0\0", 4));
        const Field lm = ReadField(m, 12), nt = ReadField(m, 20), domain = ReadField(m, 28),
                    user = ReadField(m, 36), station = ReadField(m, 44), session = ReadField(m, 52);
        EXPECT_EQ(domain.bytes, Utf16(c.domain));
        EXPECT_EQ(user.bytes, Utf16(c.user));
        EXPECT_EQ(station.length, 0);
        EXPECT_EQ(session.length, 0);
        EXPECT_EQ(session.offset, m.size());
        // The payload runs domain, user, workstation, then the two responses.
        EXPECT_EQ(domain.offset, 64u);
        EXPECT_EQ(user.offset, domain.offset + domain.length);
        EXPECT_EQ(lm.offset, user.offset + user.length);
        EXPECT_EQ(nt.offset, lm.offset + 24);
        EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(nt.bytes.data()), nt.bytes.size()),
                  "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
        // No LM response: its field holds the NT response (the LM response of "Password"
        // would be 98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13).
        EXPECT_EQ(lm.bytes, nt.bytes) << A(text);
    }
    CStringA text = "left over";
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(NerNtlmBuildType3(challenge, text, CStringW(), u"Password", eErr, sErr));
    EXPECT_TRUE(text.IsEmpty());
}

TEST(Ntlm, NamesOverTheLimitAreRefused) {
    NerNtlmChallenge challenge;
    const CStringW limit(u'a', kNerNtlmMaxNameUnits), over(u'a', kNerNtlmMaxNameUnits + 1);
    const struct {
        CStringW userId;
        CStringW password;
        bool ok;
    } cases[] = {
        {limit + u"\\" + limit, limit, true},
        {over + u"\\user", u"pw", false},
        {u"dom\\" + over, u"pw", false},
        {over + u"@realm", u"pw", false},
        {u"user", over, false},
        // A long target name becomes the domain of a bare user name.
        {u"user", u"pw", false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const auto& c = cases[i];
        challenge.m_sTargetName = i + 1 == sizeof cases / sizeof cases[0] ? over : CStringW(u"T");
        CStringA text;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_EQ(NerNtlmBuildType3(challenge, text, c.userId, c.password, eErr, sErr), c.ok) << i;
        if (c.ok) {
            const std::string m = A(NerBase64Decode(text));
            EXPECT_EQ(m.size(), 64u + 4 * kNerNtlmMaxNameUnits + 48);
            continue;
        }
        EXPECT_EQ(eErr, 6u) << i;
        EXPECT_TRUE(text.IsEmpty()) << i;
        EXPECT_EQ(testutil::U(sErr), u"NTLM domain, user name or password longer than 512 characters");
    }
}

} // namespace
