/*
 * Checks the encrypting stream layer against python3 and the openssl command, which must both be
 * on the machine. The file format it pins down is an 8-byte salt followed by AES-256-CBC blocks
 * with padding. One test writes with the stream and decrypts with the tools, the next does it the
 * other way round, and Derive supplies the key and vector for both. The others cover sizes, a file
 * too short for its salt, and failures passed up from the stream below. In each case the inner
 * stream is opened before the encrypting one.
 */
#include <gtest/gtest.h>

#include <string>

#include "portable/tests/support/layers_test_util.h"

using layertest::Drain;
using layertest::Hex;
using layertest::Quote;
using layertest::RunTool;
using layertest::SampleText;
using stream_test::T;
using testutil::ReadAll;
using testutil::TempFolder;
using testutil::WriteAll;

namespace {

// Key and vector the way OpenSSL's EVP_BytesToKey makes them for AES-256-CBC with SHA-1 and
// 1024 rounds, written independently with hashlib: prints "<key hex> <iv hex>".
const char* const kDeriveScript = R"(import hashlib, sys
salt = bytes.fromhex(sys.argv[1])
password = sys.argv[2].encode()
material, block = b'', b''
while len(material) < 48:
    block = hashlib.sha1(block + password + salt).digest()
    for _ in range(1023):
        block = hashlib.sha1(block).digest()
    material += block
print(material[:32].hex(), material[32:48].hex())
)";

// Both are hex text as the openssl command takes it: 64 digits for the 32-byte key, 32 for the
// 16-byte vector.
struct KeyIv {
    std::string key, iv;
};

// Writes the script into the test's folder and runs it. SHA-1 gives 20 bytes a time, so three
// blocks are made to cover the 48 needed; the first 32 become the key, the next 16 the vector. The
// password goes onto the command line without quotes, so it has to be one word free of shell
// characters. The checks are EXPECT because ASSERT cannot be used in a function that returns a
// value.
KeyIv Derive(const TempFolder& dir, const std::string& salt, const std::string& password) {
    WriteAll(dir.Path("derive.py"), kDeriveScript);
    const auto r = RunTool("python3 " + Quote(dir.Path("derive.py")) + " " + Hex(salt) + " " + password);
    EXPECT_EQ(0, r.status) << r.out;
    KeyIv k;
    const size_t space = r.out.find(' ');
    if (space != std::string::npos) {
        k.key = r.out.substr(0, space);
        // Exactly 32 characters are taken, which leaves out the newline printed after the vector.
        k.iv = r.out.substr(space + 1, 32);
    }
    EXPECT_EQ(64u, k.key.size());
    EXPECT_EQ(32u, k.iv.size());
    return k;
}

// An encrypted layer straight over a file stream, opened in one direction.
bool OpenEncrypted(const CStringW& path, bool read, const char* password, CNerStreamPtr& out, DWORD& err,
                   CStringW& text) {
    auto* file = new CNerFileStream(path);
    // Owns the file stream while it can still fail to open. Detach then hands it to the encrypting
    // stream, and out takes that one before its Open is called, so each early return leaves
    // exactly one owner.
    CNerStreamPtr hold(file);
    if (!file->Open(read, err, text))
        return false;
    auto* enc = new CNerEncryptedStream(CStringA(password));
    enc->SetInner(hold.Detach());
    out.Reset(enc);
    return enc->Open(read, err, text);
}

bool WriteEncrypted(const CStringW& path, const char* password, const std::string& plain, DWORD& err,
                    CStringW& text) {
    CNerStreamPtr s;
    // Close belongs to the result: the final padding block is written only then, and without it
    // the file cannot be decrypted to the end.
    return OpenEncrypted(path, false, password, s, err, text) &&
           s->PutStringA(testutil::Bytes(plain), err, text) && s->Close(err, text);
}

} // namespace

TEST(EncryptedStream, WrittenStreamDecryptsWithReferenceTools) {
    TempFolder dir("kr-crypt");
    // The tail adds a zero and a byte above 0x7F, which a layer treating its data as C strings
    // would lose. The explicit 9 keeps the literal from ending at its first character.
    const std::string plain = SampleText(5000) + std::string("\0\xff binary", 9);
    DWORD err = 0;
    CStringW text;
    ASSERT_TRUE(WriteEncrypted(dir.W("ours.enc"), "s3cret-pass", plain, err, text)) << T(text);
    const std::string file = ReadAll(dir.Path("ours.enc"));
    ASSERT_EQ(8 + (plain.size() / 16 + 1) * 16, file.size());

    const KeyIv k = Derive(dir, file.substr(0, 8), "s3cret-pass");
    WriteAll(dir.Path("body"), file.substr(8));
    const auto r = RunTool("openssl enc -d -aes-256-cbc -K " + k.key + " -iv " + k.iv + " -in " +
                           Quote(dir.Path("body")) + " -out " + Quote(dir.Path("plain")));
    ASSERT_EQ(0, r.status) << r.out;
    EXPECT_TRUE(ReadAll(dir.Path("plain")) == plain);
}

TEST(EncryptedStream, ReferenceEncryptionReadsBackAndAWrongPasswordFails) {
    TempFolder dir("kr-crypt");
    const std::string salt("\x01\x23\x45\x67\x89\xab\xcd\xef", 8);
    const std::string plain = SampleText(3001);
    WriteAll(dir.Path("plain"), plain);
    const KeyIv k = Derive(dir, salt, "open-sesame");
    const auto r = RunTool("openssl enc -aes-256-cbc -K " + k.key + " -iv " + k.iv + " -in " +
                           Quote(dir.Path("plain")) + " -out " + Quote(dir.Path("body")));
    ASSERT_EQ(0, r.status) << r.out;
    // The tool is given key and vector directly and so writes no salt of its own; it is put in
    // front by hand, where the stream looks for it.
    WriteAll(dir.Path("theirs.enc"), salt + ReadAll(dir.Path("body")));

    CNerStreamPtr s;
    DWORD err = 0;
    CStringW text;
    ASSERT_TRUE(OpenEncrypted(dir.W("theirs.enc"), true, "open-sesame", s, err, text)) << T(text);
    // Drain reads until a call fails, so err and text describe what ended the reading. A proper
    // end is reported as kNerStreamEnd, not as success.
    EXPECT_TRUE(Drain(*s, err, text) == plain);
    EXPECT_EQ(NER::kNerStreamEnd, err);
    EXPECT_EQ("EVP EndOfFile", T(text));
    // The position counts decrypted bytes only, without the salt or the padding.
    EXPECT_EQ(plain.size(), s->GetPosition());

    // Salt and passwords are fixed, so this password's garbage has a bad padding every time.
    ASSERT_TRUE(OpenEncrypted(dir.W("theirs.enc"), true, "open-sesamE", s, err, text)) << T(text);
    // Opening with the wrong password succeeds, as nothing at the start of the file tells it
    // apart. The mistake shows only at the last block, after wrong bytes have already been handed
    // out, so a reader must not trust the data before the end is reached.
    const std::string garbage = Drain(*s, err, text);
    EXPECT_EQ(NER::kNerStreamErr, err);
    EXPECT_EQ("EVP_DecryptFinal error on last block", T(text));
    // If nothing had been read, both sides would be empty and equal, so this also requires that
    // some bytes came out before the error.
    EXPECT_TRUE(garbage != plain.substr(0, garbage.size()));
}

TEST(EncryptedStream, SizesFollowThePaddingAndEachStreamHasItsOwnSalt) {
    TempFolder dir("kr-crypt");
    // The file holds 8 bytes of salt and then the text padded to whole blocks of 16. Padding is
    // always added: 15 bytes fit one block with one byte of padding, 8 + 16 = 24, while 16 bytes
    // need a second block for padding alone, 8 + 32 = 40.
    const struct {
        size_t plain;
        size_t file;
    } cases[] = {{0, 24}, {15, 24}, {16, 40}, {17, 40}};
    for (const auto& c : cases) {
        const std::string plain(c.plain, 'q');
        DWORD err = 0;
        CStringW text;
        ASSERT_TRUE(WriteEncrypted(dir.W("s.enc"), "pw", plain, err, text)) << T(text);
        EXPECT_EQ(c.file, ReadAll(dir.Path("s.enc")).size()) << c.plain;
        CNerStreamPtr s;
        ASSERT_TRUE(OpenEncrypted(dir.W("s.enc"), true, "pw", s, err, text)) << T(text);
        EXPECT_EQ(plain, Drain(*s, err, text));
        EXPECT_EQ("EVP EndOfFile", T(text)) << c.plain;
        BYTE ch;
        // Asking for a byte after the end gives the same code as the end itself but a different
        // message.
        EXPECT_FALSE(s->GetChar(ch, err, text));
        EXPECT_EQ(NER::kNerStreamEnd, err);
        EXPECT_EQ("Unexpected EOF in GetChar", T(text));
    }

    DWORD err = 0;
    CStringW text;
    ASSERT_TRUE(WriteEncrypted(dir.W("a.enc"), "pw", "same text", err, text));
    ASSERT_TRUE(WriteEncrypted(dir.W("b.enc"), "pw", "same text", err, text));
    // Text and password are equal, so the files can differ only through the salt drawn for each
    // stream.
    EXPECT_NE(ReadAll(dir.Path("a.enc")), ReadAll(dir.Path("b.enc")));
}

TEST(EncryptedStream, StreamShorterThanItsSaltFailsToOpen) {
    TempFolder dir("kr-crypt");
    WriteAll(dir.Path("short.enc"), "1234567");
    CNerStreamPtr s;
    DWORD err = 0;
    CStringW text;
    // Seven bytes are one short of the salt. It is read during Open, so the error comes there and
    // not at the first read.
    EXPECT_FALSE(OpenEncrypted(dir.W("short.enc"), true, "pw", s, err, text));
    EXPECT_EQ(NER::kNerStreamErr, err);
    EXPECT_EQ("Truncated data", T(text));
}

// The stream below fails its writes: each failure reaches the caller as the stream below gave
// it, and the bytes accepted before it stay counted.
TEST(EncryptedStream, FailuresOfTheStreamBelowAreReturnedUnchanged) {
    // room is how many bytes the sink takes before it fails, here the salt and one block. writes
    // says whether every PutChar is expected to succeed.
    const struct {
        size_t room;
        size_t plain;
        bool writes;
    } cases[] = {
        {8 + 16, 40, false}, // the second block does not fit
        {8 + 16, 16, true},  // the blocks fit, the padding block at Close does not
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        std::string bytes;
        // The encrypting stream takes over the sink through SetInner, and s owns that stream. The
        // collected bytes live outside both and can still be read after Close.
        auto* sink = new layertest::SinkStream(c.room, &bytes);
        auto* enc = new CNerEncryptedStream(CStringA("pw"));
        enc->SetInner(sink);
        CNerStreamPtr s(enc);
        DWORD err = 0;
        CStringW text;
        ASSERT_TRUE(sink->Open(false, err, text));
        ASSERT_TRUE(enc->Open(false, err, text)) << T(text);
        // A second Open is refused without harm to the stream: the writes below carry on with it.
        EXPECT_FALSE(enc->Open(false, err, text));
        EXPECT_EQ(NER::kNerStreamErr, err);
        EXPECT_EQ("Stream already open", T(text));

        uint32_t accepted = 0;
        bool ok = true;
        for (size_t i = 0; i < c.plain && ok; ++i) {
            ok = enc->PutChar('q', err, text);
            accepted += ok ? 1 : 0;
        }
        EXPECT_EQ(c.writes, ok);
        if (!ok) {
            EXPECT_EQ(112u, err);
            EXPECT_EQ("disk full", T(text));
            // Bytes are gathered into blocks of 16. The 16th completes a block that still fits,
            // the 32nd completes the one that does not, so 31 calls succeed and the failing byte
            // is not counted.
            EXPECT_EQ(31u, accepted);
            EXPECT_EQ(accepted, enc->GetPosition());
            EXPECT_TRUE(enc->IsOpen()) << "a failed write leaves the stream to its owner";
        }
        // Cleared so that the 112 after Close must come from Close itself and not from the failed
        // write before it.
        err = 0;
        EXPECT_FALSE(enc->Close(err, text));
        EXPECT_EQ(112u, err);
        EXPECT_EQ("disk full", T(text));
        // The sink ends up with its 24 bytes and no part of the refused block. Close reports the
        // failure, yet the stream counts as closed afterwards.
        EXPECT_EQ(c.room, bytes.size());
        EXPECT_FALSE(enc->IsOpen());
    }
}
