// The krencst1 layer against streams made and read by other tools: key material from
// `openssl kdf` and hashlib, bodies from `openssl enc` and python3-cryptography.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "portable/formats/ner-stream-krenc.h"
#include "portable/tests/support/layers_test_util.h"

using layertest::Drain;
using layertest::Quote;
using layertest::RunTool;
using layertest::SampleText;
using stream_test::A;
using stream_test::T;
using testutil::ReadAll;
using testutil::TempFolder;
using testutil::WriteAll;

namespace {

constexpr BYTE kCheckStart = 0x5a; // the format's start value of the check sequence

// The format written independently of the code under test.
//   derive METHOD SALTHEX PASSWORD ITER        -> "<key hex> <iv hex>" (method 0: EVP_BytesToKey)
//   gcm-open KEY IV IN OUT                     -> AES-256-GCM decryption of ciphertext || tag
//   make METHOD ITER SALTHEX EXTRAHEX PASSWORD CHECKHEX DATAFILE OUT -> a whole stream
const char* const kScript = R"(import hashlib, sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives import padding
def derive(method, salt, password, count):
    if method == 0:
        material, block = b'', b''
        while len(material) < 48:
            block = hashlib.sha1(block + password + salt[:8].ljust(8, b'\0')).digest()
            for _ in range(count - 1):
                block = hashlib.sha1(block).digest()
            material += block
        return material[:32], material[32:48]
    digest = {1: 'sha1', 2: 'sha256', 3: 'sha512', 4: 'sha512'}[method]
    m = hashlib.pbkdf2_hmac(digest, password, salt, count, 64)
    return m[:32], m[32:44] if method == 4 else m[32:48]
cmd = sys.argv[1]
if cmd == 'derive':
    k, iv = derive(int(sys.argv[2]), bytes.fromhex(sys.argv[3]), sys.argv[4].encode(), int(sys.argv[5]))
    print(k.hex(), iv.hex())
elif cmd == 'gcm-open':
    body = open(sys.argv[4], 'rb').read()
    open(sys.argv[5], 'wb').write(AESGCM(bytes.fromhex(sys.argv[2])).decrypt(bytes.fromhex(sys.argv[3]), body, None))
elif cmd == 'make':
    method, count = int(sys.argv[2]), int(sys.argv[3])
    salt, extra = bytes.fromhex(sys.argv[4]), bytes.fromhex(sys.argv[5])
    k, iv = derive(method, salt, sys.argv[6].encode(), count)
    plain = bytes.fromhex(sys.argv[7]) + open(sys.argv[8], 'rb').read()
    if method == 4:
        body = AESGCM(k).encrypt(iv, plain, None)
    else:
        p = padding.PKCS7(128).padder()
        e = Cipher(algorithms.AES(k), modes.CBC(iv)).encryptor()
        body = e.update(p.update(plain) + p.finalize()) + e.finalize()
    head = b'krencst1' + bytes([len(extra), method]) + count.to_bytes(4, 'little') + bytes([len(salt)]) + salt
    open(sys.argv[9], 'wb').write(head + extra + body)
)";

// The loop variable is unsigned so that bytes from 0x80 up do not become negative indexes. Byte
// 0x5a gives "5a".
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Writes the script into the test's folder on each call and returns only the start of the command
// line; callers append the subcommand and its arguments.
std::string Script(const TempFolder& dir) {
    WriteAll(dir.Path("krenc.py"), kScript);
    return "python3 " + Quote(dir.Path("krenc.py"));
}

// A stream written through the write factory into a string; false with the error on failure.
bool Write(uint32_t method, uint32_t iterations, bool noPadding, const char* password, const std::string& data,
           std::string& file, DWORD& err, CStringW& text) {
    // The stream writes through a pointer to this string, so it is declared before the streams and
    // outlives them.
    CStringA bytes;
    CNerStreamPtr inner;
    NerOpenStringWriteStream(&bytes, inner);
    CNerStreamPtr s;
    // The steps stop at the first failure. Close belongs to the write: the last cipher block or
    // the tag can only be produced once the data has ended.
    const bool ok = NerOpenEncryptedWriteStreamEx(inner.Detach(), CStringA(password), method, iterations, noPadding,
                                                  s, err, text) &&
                    s->PutStringA(testutil::Bytes(data), err, text) && s->Close(err, text);
    // Copied on failure as well, so a test can check that a refused write left nothing in the
    // stream below.
    file = A(bytes);
    return ok;
}

// Opens file's bytes with the read factory.
bool OpenRead(const std::string& file, CStringA& holder, const char* password, CNerStreamPtr& s, uint32_t& method,
              uint32_t& iterations, DWORD& err, CStringW& text) {
    // The stream is given a pointer to holder, so the caller must keep holder alive as long as it
    // uses s.
    holder = testutil::Bytes(file);
    CNerStreamPtr inner;
    NerOpenStringReadStream(&holder, inner);
    return NerOpenEncryptedReadStreamEx(inner.Detach(), CStringA(password), s, method, iterations, err, text);
}

// A complete read does not end with err 0 but with kNerStreamEnd. When opened is false, err and
// text come from the factory; otherwise they are what Drain stopped with, and data holds what was
// delivered up to then.
struct ReadResult {
    bool opened = false;
    std::string data;
    DWORD err = 0;
    std::string text;
};

ReadResult ReadAllOf(const std::string& file, const char* password) {
    ReadResult r;
    CStringA holder;
    CNerStreamPtr s;
    // 99 is no method of the format, so a value left unset would stand out.
    uint32_t method = 99, iterations = 0;
    CStringW text;
    r.opened = OpenRead(file, holder, password, s, method, iterations, r.err, text);
    if (r.opened)
        r.data = Drain(*s, r.err, text);
    r.text = T(text);
    return r;
}

// Splits a decrypted body into its check sequence and what follows, checking the sequence's rule.
std::string AfterCheck(const std::string& plain) {
    // The sequence ends at the first byte equal to the running XOR of the start value and all
    // bytes before it. For 01 5b 61 the running value goes from 5a to 5b, the second byte matches,
    // and "a" is returned. Bytes after the match are data and are not examined, whatever their
    // values.
    BYTE running = kCheckStart;
    for (size_t i = 0; i < plain.size(); ++i) {
        const BYTE b = static_cast<BYTE>(plain[i]);
        if (b == running)
            return plain.substr(i + 1);
        running ^= b;
    }
    ADD_FAILURE() << "no end of the check sequence";
    return std::string();
}

// The body of a stream decrypted by the outside tools.
std::string DecryptOutside(const TempFolder& dir, uint32_t method, const std::string& file, const char* password,
                           uint32_t iterations, bool noPadding) {
    // The header is 8 bytes of magic, the count of extra bytes, the method, 4 bytes of iterations
    // and the salt length: 15 bytes. The 16-byte salt follows, then the single flags byte if
    // padding is off, so the body starts at 31 or 32.
    const size_t head = 15 + 16 + (noPadding ? 1 : 0);
    const std::string salt = file.substr(15, 16);
    std::string key, iv;
    if (method == 0) {
        // The script prints the key as 64 hex digits, a space, and the IV as 32 digits, so the IV
        // starts at position 65.
        const auto r = RunTool(Script(dir) + " derive 0 " + Hex(salt) + " " + Quote(password) + " " +
                               std::to_string(iterations));
        EXPECT_EQ(0, r.status) << r.out;
        key = r.out.substr(0, 64);
        iv = r.out.substr(65, 32);
    } else {
        // openssl kdf gives the 64 bytes of material as colon-separated hex.
        static const char* digests[] = {"", "SHA1", "SHA256", "SHA512", "SHA512"};
        // The empty first entry of the table keeps the method number usable as an index; method 0
        // has its own branch above.
        const auto r = RunTool(std::string("openssl kdf -keylen 64 -kdfopt digest:") + digests[method] +
                               " -kdfopt " + Quote(std::string("pass:") + password) + " -kdfopt hexsalt:" + Hex(salt) +
                               " -kdfopt iter:" + std::to_string(iterations) + " PBKDF2");
        EXPECT_EQ(0, r.status) << r.out;
        std::string hex;
        // Drops the colons and the line end and lowers the case. 64 bytes must leave exactly 128
        // digits, so any stray text in the output would show in the count.
        for (char c : r.out)
            if (std::isxdigit(static_cast<unsigned char>(c)))
                hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(128u, hex.size()) << r.out;
        // The first 32 bytes are the key and the IV comes right after it: 16 bytes (32 digits) for
        // CBC, 12 bytes (24 digits) for GCM.
        key = hex.substr(0, 64);
        iv = hex.substr(64, method == 4 ? 24 : 32);
    }
    WriteAll(dir.Path("body"), file.substr(head));
    // GCM goes through the script because openssl enc does not handle authenticated modes; the
    // script fails if the tag does not match. For CBC without padding -nopad is needed, as openssl
    // would otherwise take the end of the random tail for padding.
    const std::string cmd =
        method == 4 ? Script(dir) + " gcm-open " + key + " " + iv + " " + Quote(dir.Path("body")) + " " +
                          Quote(dir.Path("plain"))
                    : "openssl enc -d -aes-256-cbc " + std::string(noPadding ? "-nopad " : "") + "-K " + key +
                          " -iv " + iv + " -in " + Quote(dir.Path("body")) + " -out " + Quote(dir.Path("plain"));
    const auto r = RunTool(cmd);
    EXPECT_EQ(0, r.status) << r.out;
    return ReadAll(dir.Path("plain"));
}

} // namespace

TEST(KrencStream, WrittenStreamsDecryptWithOutsideTools) {
    TempFolder dir("kr-krenc");
    // The explicit length keeps the zero byte at the front, and with 8 it also takes in the
    // literal's closing zero. The 0x5a in the data equals the start value of the check sequence
    // and must still come through as data.
    const std::string data = SampleText(4000) + std::string("\0\xff\x5a end", 8);
    // The padded cases cover every method. The unpadded ones cover both key derivations and both
    // cipher modes, with counts as low as 2.
    struct Case {
        uint32_t method, iterations;
        bool noPadding;
    } cases[] = {{0, 1024, false}, {1, 1024, false}, {2, 1024, false}, {3, 7, false},
                 {4, 1024, false}, {2, 1024, true},  {0, 3, true},     {4, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method) + (c.noPadding ? " no padding" : ""));
        std::string file;
        DWORD err = 0;
        CStringW text;
        ASSERT_TRUE(Write(c.method, c.iterations, c.noPadding, "pass word", data, file, err, text)) << T(text);
        // 31 bytes is the header with a 16-byte salt and no extra bytes.
        ASSERT_GE(file.size(), 31u);
        EXPECT_EQ("krencst1", file.substr(0, 8));
        // Byte 8 counts the extra bytes between salt and body. Turning padding off adds one, the
        // flags byte with value 1, checked below at offset 31.
        EXPECT_EQ(c.noPadding ? 1 : 0, file[8]);
        EXPECT_EQ(static_cast<char>(c.method), file[9]);
        const std::string count = file.substr(10, 4);
        // The count is little-endian: 1024 is stored as 00 04 00 00, and 04 shifted by 8 gives
        // 1024 again. The casts to BYTE prevent sign extension, and the top byte is widened to
        // unsigned before its shift so that it cannot overflow an int.
        EXPECT_EQ(c.iterations, static_cast<uint32_t>(static_cast<BYTE>(count[0]) | static_cast<BYTE>(count[1]) << 8 |
                                                      static_cast<BYTE>(count[2]) << 16 |
                                                      static_cast<uint32_t>(static_cast<BYTE>(count[3])) << 24));
        EXPECT_EQ(16, file[14]);
        const size_t head = c.noPadding ? 32 : 31;
        if (c.noPadding)
            EXPECT_EQ(1, file[31]);
        if (c.method != 4)
            EXPECT_EQ(0u, (file.size() - head) % 16);

        const std::string plain = DecryptOutside(dir, c.method, file, "pass word", c.iterations, c.noPadding);
        const std::string rest = AfterCheck(plain);
        // One is subtracted for the byte that ends the sequence. With 4008 bytes of data, a padded
        // stream of 4141 plain bytes has 4141 - 4008 - 1 = 132 check bytes.
        const size_t checkLength = plain.size() - rest.size() - 1;
        EXPECT_GE(checkLength, 32u);
        EXPECT_LE(checkLength, 255u);
        // Without padding the format does not mark where the data ends, so random bytes follow it
        // and only the front can be compared.
        if (c.noPadding) {
            ASSERT_GE(rest.size(), data.size() + 32);
            EXPECT_TRUE(rest.substr(0, data.size()) == data);
            if (c.method != 4)
                EXPECT_EQ(0u, plain.size() % 16);
        } else {
            EXPECT_TRUE(rest == data);
        }
    }
}

TEST(KrencStream, ReadsStreamsMadeOutside) {
    TempFolder dir("kr-krenc");
    const std::string data = SampleText(3333);
    WriteAll(dir.Path("data"), data);
    // Check bytes: 0x11 then 0x22 (running 0x5a -> 0x4b -> 0x69), then the running value.
    const std::string check = "112269";
    // The salts are 16, 3, 6, 1 and even 0 bytes long, so the reader has to go by the length in
    // the header and not assume the writer's 16. The counts include both ends of the accepted
    // range, 1 and 524288.
    struct Case {
        uint32_t method, iterations;
        const char* salt;
        const char* extra; // E bytes: the flags byte first
    } cases[] = {
        {0, 1024, "0102030405060708090a0b0c0d0e0f10", ""},
        {1, 1, "a1a2a3", "00"},
        {2, 1024, "00112233445566778899aabbccddeeff", "00eeff"}, // two bytes a reader skips
        {3, 5, "", ""},
        {4, 1000, "0f0e0d0c0b0a", ""},
        {1, 524288, "77", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method) + " salt " + c.salt + " extra " + c.extra);
        // The quotes around salt and extra make an empty value arrive as an empty argument;
        // without them the later arguments would move up by one.
        const auto r = RunTool(Script(dir) + " make " + std::to_string(c.method) + " " + std::to_string(c.iterations) +
                               " '" + c.salt + "' '" + c.extra + "' right " + check + " " + Quote(dir.Path("data")) +
                               " " + Quote(dir.Path("made")));
        ASSERT_EQ(0, r.status) << r.out;
        const std::string file = ReadAll(dir.Path("made"));

        CStringA holder;
        CNerStreamPtr s;
        uint32_t method = 99, iterations = 0;
        DWORD err = 0;
        CStringW text;
        ASSERT_TRUE(OpenRead(file, holder, "right", s, method, iterations, err, text)) << T(text);
        EXPECT_EQ(c.method, method);
        EXPECT_EQ(c.iterations, iterations);
        EXPECT_TRUE(Drain(*s, err, text) == data);
        // The regular end of a stream is reported through err and text as well, so a caller must
        // tell this code apart from a real failure.
        EXPECT_EQ(NER::kNerStreamEnd, err);
        EXPECT_EQ("EVP EndOfFile", T(text));
        // The position counts data bytes only: 3333, without the header or the three check bytes.
        EXPECT_EQ(data.size(), s->GetPosition());

        // These fixed streams fail under another password, at open or at their end. (Without
        // a tag a CBC stream cannot always tell: about one wrong key in 256 ends in a valid
        // padding and reads garbage to the end.)
        const ReadResult wrong = ReadAllOf(file, "wrong-password");
        EXPECT_EQ(NER::kNerWrongPassword, wrong.err);
        EXPECT_EQ("Wrong password", wrong.text);
    }
}

TEST(KrencStream, EveryMethodRoundTrips) {
    // Covers no data at all, a single byte, both sides of the 16-byte AES block, and a long
    // stream.
    const std::string sizes[] = {std::string(), std::string("x"), SampleText(15), SampleText(16),
                                 SampleText(200000)};
    for (uint32_t method = 0; method <= 4; ++method) {
        for (bool noPadding : {false, true}) {
            for (const std::string& data : sizes) {
                SCOPED_TRACE("method " + std::to_string(method) + (noPadding ? " no padding" : "") + " size " +
                             std::to_string(data.size()));
                // An iteration count of 3 keeps the fifty round trips quick; the count is read
                // back from the header.
                std::string file;
                DWORD err = 0;
                CStringW text;
                ASSERT_TRUE(Write(method, 3, noPadding, "pw", data, file, err, text)) << T(text);
                const ReadResult r = ReadAllOf(file, "pw");
                ASSERT_TRUE(r.opened) << r.text;
                EXPECT_EQ(NER::kNerStreamEnd, r.err) << r.text;
                if (noPadding) {
                    // The random tail follows the data: at least 32 bytes, CBC up to the block.
                    ASSERT_GE(r.data.size(), data.size() + 32);
                    EXPECT_TRUE(r.data.substr(0, data.size()) == data);
                } else {
                    EXPECT_TRUE(r.data == data);
                }
            }
        }
    }
}

TEST(KrencStream, RefusesBadHeaders) {
    std::string good;
    DWORD err = 0;
    CStringW text;
    ASSERT_TRUE(Write(2, 1024, false, "pw", "data", good, err, text)) << T(text);
    // Overwrites bytes in place and keeps the length, so each case differs from a good stream in
    // just one header field.
    auto with = [&](size_t at, const std::string& bytes) { return good.substr(0, at) + bytes + good.substr(at + bytes.size()); };
    // 524289 is 0x80001, stored as 01 00 08 00, one above the largest count accepted. The strings
    // with zero bytes need an explicit length, as a plain literal would end at the first zero. A
    // cut at 20 leaves 5 of the 16 salt bytes and counts as truncated, while 31 bytes are a whole
    // header with nothing to decrypt, which is reported as a wrong password.
    struct Case {
        const char* name;
        std::string file;
        DWORD kind;
        const char* text;
    } cases[] = {
        {"magic", with(0, "krencst2"), NER::kNerStreamErr, "Wrong file format"},
        {"method 5", with(9, "\x05"), NER::kNerStreamErr, "Unknown ecryption method"},
        {"method 7", with(9, "\x07"), NER::kNerStreamErr, "Unknown ecryption method"},
        {"method 255", with(9, "\xff"), NER::kNerStreamErr, "Unknown ecryption method"},
        {"0 iterations", with(10, std::string(4, '\0')), NER::kNerStreamErr, "Wrong encryption parameters"},
        {"524289 iterations", with(10, std::string("\x01\x00\x08\x00", 4)), NER::kNerStreamErr,
         "Wrong encryption parameters"},
        {"huge count", with(10, "\xff\xff\xff\xff"), NER::kNerStreamErr, "Wrong encryption parameters"},
        {"cut in the magic", good.substr(0, 5), NER::kNerStreamErr, "Truncated data"},
        {"cut in the salt", good.substr(0, 20), NER::kNerStreamErr, "Truncated data"},
        {"no body", good.substr(0, 31), NER::kNerWrongPassword, "Wrong password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadResult r = ReadAllOf(c.file, "pw");
        // Each of these must be found while opening, before a caller gets a stream to read.
        EXPECT_FALSE(r.opened);
        EXPECT_EQ(c.kind, r.err);
        EXPECT_EQ(c.text, r.text);
    }
}

TEST(KrencStream, WriterRefusesWhatNoReaderTakes) {
    // The limits are those the reader enforces: 1 to 524288 iterations and methods 0 to 4. Writing
    // outside them would make a file that cannot be opened again.
    struct Case {
        uint32_t method, iterations;
        const char* text;
    } cases[] = {{2, 0, "Wrong encryption parameters"},
                 {2, 524289, "Wrong encryption parameters"},
                 {5, 1024, "Unknown ecryption method"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string file;
        DWORD err = 0;
        CStringW text;
        EXPECT_FALSE(Write(c.method, c.iterations, false, "pw", "data", file, err, text));
        EXPECT_EQ(NER::kNerStreamErr, err);
        EXPECT_EQ(c.text, T(text));
        EXPECT_TRUE(file.empty()); // nothing reached the stream below
    }
    // The largest count a reader takes is written.
    std::string file;
    DWORD err = 0;
    CStringW text;
    ASSERT_TRUE(Write(0, 524288, false, "pw", "data", file, err, text)) << T(text);
    EXPECT_TRUE(ReadAllOf(file, "pw").data == "data");
}

TEST(KrencStream, GcmStreamFailsWhenAnyByteChangesOrGoes) {
    const std::string data = SampleText(3000);
    std::string file;
    DWORD err = 0;
    CStringW text;
    ASSERT_TRUE(Write(4, 16, false, "pw", data, file, err, text)) << T(text);
    // The untouched stream must read back first, so that the failures below can only come from the
    // changes.
    ASSERT_TRUE(ReadAllOf(file, "pw").data == data);
    struct Case {
        std::string name;
        std::string file;
    };
    std::vector<Case> cases;
    // With a 31-byte header and a 16-byte tag at the end, these are a salt byte, the first body
    // byte, one further into the ciphertext, the last ciphertext byte, and the first and last tag
    // bytes. A changed salt yields another key, so it fails like a wrong password.
    for (size_t at : {size_t(20), size_t(31), size_t(31 + 100), file.size() - 17, file.size() - 16, file.size() - 1}) {
        std::string bad = file;
        bad[at] ^= 0x01;
        cases.push_back({"bit flipped at " + std::to_string(at), bad});
    }
    // The tag is always taken from the last 16 bytes, so dropping or adding even one byte shifts
    // it and it no longer matches.
    cases.push_back({"last byte gone", file.substr(0, file.size() - 1)});
    cases.push_back({"tag gone", file.substr(0, file.size() - 16)});
    cases.push_back({"a byte more", file + "x"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whether the stream opened is not checked: the failure may come at open or only while
        // reading, but it must come before a regular end.
        const ReadResult r = ReadAllOf(c.file, "pw");
        EXPECT_EQ(NER::kNerWrongPassword, r.err) << r.text;
        EXPECT_EQ("Wrong password", r.text);
    }
    // A wrong password is caught by the tag at the latest.
    const ReadResult wrong = ReadAllOf(file, "wrong");
    EXPECT_EQ(NER::kNerWrongPassword, wrong.err);
    EXPECT_EQ("Wrong password", wrong.text);
}

TEST(KrencStream, CutCbcStreamFailsAtItsEnd) {
    // Longer than one piece read at a time: the check passes and the cut shows at the end.
    const std::string data = SampleText(300000);
    std::string file;
    DWORD err = 0;
    CStringW text;
    ASSERT_TRUE(Write(2, 16, false, "pw", data, file, err, text)) << T(text);
    // One byte less leaves the last cipher block with 15 bytes, which cannot be decrypted.
    const ReadResult r = ReadAllOf(file.substr(0, file.size() - 1), "pw");
    ASSERT_TRUE(r.opened) << r.text;
    EXPECT_EQ(NER::kNerWrongPassword, r.err);
    EXPECT_EQ("Wrong password", r.text);
    // Data from before the cut may already have been delivered. A caller must therefore not take
    // what it has read as complete until it sees kNerStreamEnd.
    EXPECT_LT(r.data.size(), data.size());
}

TEST(KrencStream, SaltAndCheckSequenceDifferEveryTime) {
    // Streams written in the same instant with the same settings: a generator seeded from the
    // clock would repeat salt and check sequence.
    std::set<std::string> salts;
    // Collects the distinct counts of check bytes; a set drops repeats, so its size tells how many
    // different ones occurred.
    std::set<size_t> lengths;
    for (int i = 0; i < 8; ++i) {
        std::string file;
        DWORD err = 0;
        CStringW text;
        ASSERT_TRUE(Write(4, 1, false, "pw", "same", file, err, text)) << T(text);
        salts.insert(file.substr(15, 16));
        // GCM adds nothing but the tag, so the length tells the count of check bytes.
        const size_t checkLength = file.size() - 31 - 16 - 1 - 4;
        EXPECT_GE(checkLength, 32u);
        EXPECT_LE(checkLength, 255u);
        lengths.insert(checkLength);
    }
    EXPECT_EQ(8u, salts.size());
    // There are 224 possible lengths from 32 to 255, so two of eight may agree by chance. Only all
    // eight being equal would fail, whereas the 16-byte salts must all differ.
    EXPECT_GT(lengths.size(), 1u);
}

TEST(KrencStream, NoRandomBytesLeavesTheStartValueAlone) {
    TempFolder dir("kr-krenc");
    CStringA bytes;
    CNerStreamPtr inner;
    NerOpenStringWriteStream(&bytes, inner);
    // The plain pointer is kept to reach setters of the concrete class, while hold owns the object
    // and releases it at the end of the test.
    auto* s = new CNerEncryptedStreamEx(CStringA("pw"));
    CNerStreamPtr hold(s);
    s->SetInner(inner.Detach());
    // Set before Open, with no random check bytes allowed at all.
    s->SetRandomMax(0);
    DWORD err = 0;
    CStringW text;
    ASSERT_TRUE(s->Open(false, err, text)) << T(text);
    ASSERT_TRUE(s->PutStringA(CStringA("abc"), err, text) && s->Close(err, text)) << T(text);
    // Neither method nor iterations were set, so decrypting with method 2 and 1024 also pins down
    // the defaults of the class.
    const std::string plain = DecryptOutside(dir, 2, A(bytes), "pw", 1024, false);
    // With no check bytes the running value is still the start value, so that one byte is the
    // whole sequence and "abc" follows at once.
    EXPECT_TRUE(plain == std::string(1, static_cast<char>(kCheckStart)) + "abc");
    EXPECT_TRUE(ReadAllOf(A(bytes), "pw").data == "abc");
}
