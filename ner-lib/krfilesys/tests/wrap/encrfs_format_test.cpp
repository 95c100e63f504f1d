// The encrypted body and name formats byte by byte, through the encrypting file system over a
// memory store: sizes and zero fill, write and read patterns of any size, the refusals of a
// reader that sees a damaged, foreign or short file, and the stored names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "krfilesys/tests/support/wrap_test_util.h"
#include "krfilesys/wrap/EncrFileSys.h"
#include "krfilesys/wrap/EncrFileSysFormat.h"
#include "portable/formats/ner-crypt.h"

using namespace NER;
using fstest::MemFileSys;
using wraptest::Err;
using wraptest::GetFile;
using wraptest::Ok;
using wraptest::Pattern;
using wraptest::PutFile;
using wraptest::S;
using wraptest::W;

namespace {

// Every draw of the random generator gives the same bytes while it lives, so a file's salt, and
// with it its stored bytes, are the same on every write.
class FixedSalt {
public:
    FixedSalt() : m_old(NerSetRandomSourceForTest(&Fill)) {}
    ~FixedSalt() { NerSetRandomSourceForTest(m_old); }
    FixedSalt(const FixedSalt&) = delete;
    FixedSalt& operator=(const FixedSalt&) = delete;

private:
    static bool Fill(void* buffer, int count) {
        std::memset(buffer, 0xA5, static_cast<size_t>(count));
        return true;
    }
    NerRandomSource m_old;
};

class EncrFormat : public ::testing::Test {
protected:
    void SetUp() override {
        MemFileSys::Store(u"s")->PutFolder(u"/enc");
        m_fs = Connected(true, false, "right password");
    }

    static KrFileSysPtr Connected(bool files, bool paths, const char* password) {
        KrFileSysPtr fs(KrCreateFileSysForUrl(u"encr://"));
        EXPECT_TRUE(fs);
        fs->SetOptionBool(kKrOptEncryptFiles, files);
        fs->SetOptionBool(kKrOptEncryptPaths, paths);
        fs->SetOptionStringA(kKrOptEncryptPassword, password);
        KrConnectInfo conn;
        conn.m_sUrl = u"mem://s/enc";
        Err e;
        EXPECT_TRUE(Ok(fs->Connect(conn, nullptr, e.code, e.text), e));
        return fs;
    }

    // What the memory store holds under a path below the side's folder.
    static std::string Stored(const std::u16string& rel) {
        auto store = MemFileSys::Store(u"s");
        auto it = store->nodes.find(u"/enc" + rel);
        return it == store->nodes.end() ? std::string("<missing>") : it->second.data;
    }
    static void PutStored(const std::u16string& rel, const std::string& bytes) {
        MemFileSys::Store(u"s")->PutFile(u"/enc" + rel, bytes);
    }

    wraptest::WrapRegistry m_list;
    KrFileSysPtr m_fs;
};

} // namespace

// The header: salt, check byte over the 16 bytes with itself at 0, L in the low 7 bytes of a
// big-endian number; the stored body is L + 32 bytes whatever L is, the fill all zero.
TEST_F(EncrFormat, StoredSizesHeaderAndZeroFill) {
    FixedSalt salt;
    struct Case {
        size_t plain;
        size_t stored;
        size_t fill;
    };
    for (const Case c : {Case{0, 32, 0}, Case{1, 33, 1}, Case{15, 47, 15}, Case{16, 48, 0}, Case{17, 49, 1},
                         Case{100, 132, 4}, Case{65536, 65568, 0}}) {
        Err e;
        const std::string plain = Pattern(c.plain, static_cast<unsigned>(c.plain));
        ASSERT_TRUE(Ok(PutFile(m_fs.Get(), u"/f", plain, e), e)) << c.plain;
        const std::string stored = Stored(u"/f");
        ASSERT_EQ(stored.size(), c.stored) << c.plain;
        EXPECT_EQ(stored.substr(0, 8), std::string(8, '\xA5'));
        unsigned long long length = 0;
        for (int i = 9; i < 16; ++i)
            length = (length << 8) | static_cast<unsigned char>(stored[i]);
        EXPECT_EQ(length, c.plain);
        std::string header = stored.substr(0, 16);
        header[8] = 0;
        BYTE check = 0;
        NerCheckByte(header.data(), 16, check);
        EXPECT_EQ(static_cast<unsigned char>(stored[8]), check) << c.plain;
        EXPECT_EQ(stored.substr(stored.size() - c.fill), std::string(c.fill, '\0')) << c.plain;
        NerFileInfo info;
        ASSERT_TRUE(Ok(m_fs->GetInfo(u"/f", info, e.code, e.text), e));
        EXPECT_EQ(info.m_nSize, static_cast<LONGLONG>(c.plain));
        std::string back;
        ASSERT_TRUE(Ok(GetFile(m_fs.Get(), u"/f", back, e), e));
        EXPECT_EQ(back, plain) << c.plain;
    }
}

// Any pattern of writes gives the same stored bytes as one write of the whole body, and any read
// size gives back the plain bytes without touching the caller's memory beyond its buffer.
TEST_F(EncrFormat, WriteAndReadPatternsOfAnySize) {
    FixedSalt salt;
    const std::string plain = Pattern(100003);
    Err e;
    ASSERT_TRUE(Ok(PutFile(m_fs.Get(), u"/whole", plain, e), e));
    const std::string reference = Stored(u"/whole");
    const std::vector<std::vector<size_t>> patterns = {
        {10}, {1}, {7, 13, 16, 3}, {15, 17}, {16}, {32768, 5}, {100000, 3}, {1, 99999, 3}, {4096},
    };
    for (const auto& pieces : patterns) {
        ASSERT_TRUE(Ok(PutFile(m_fs.Get(), u"/pieces", plain, pieces, e), e)) << pieces[0];
        EXPECT_TRUE(Stored(u"/pieces") == reference) << "write pattern starting " << pieces[0];
    }
    // Two writes of 10 bytes: the pattern the block-sized writer used to refuse.
    ASSERT_TRUE(Ok(PutFile(m_fs.Get(), u"/twenty", plain.substr(0, 20), {10}, e), e));
    std::string back;
    ASSERT_TRUE(Ok(GetFile(m_fs.Get(), u"/twenty", back, 3, e), e));
    EXPECT_EQ(back, plain.substr(0, 20));
    for (size_t piece : {1, 7, 15, 16, 17, 31, 33, 4095, 32768, 40000, 200000}) {
        ASSERT_TRUE(Ok(GetFile(m_fs.Get(), u"/whole", back, piece, e), e)) << piece;
        EXPECT_TRUE(back == plain) << "read size " << piece;
    }
}

// The writer refuses to commit anything but the announced length, and to take more; the store
// keeps nothing of a refused upload.
TEST_F(EncrFormat, OnlyTheAnnouncedLengthCommits) {
    Err e;
    EXPECT_FALSE(PutFile(m_fs.Get(), u"/short", "0123456789", {}, e, 11));
    EXPECT_EQ(e.code, 6u);
    EXPECT_EQ(e.Text(), "CloseUpload: 10 bytes written of the 11 the upload announced");
    EXPECT_EQ(Stored(u"/short"), "<missing>");

    e = Err();
    EXPECT_FALSE(PutFile(m_fs.Get(), u"/long", "0123456789", {4}, e, 9));
    EXPECT_EQ(e.code, 6u);
    EXPECT_EQ(e.Text(), "UploadBuf: more bytes written than the upload announced");
    EXPECT_EQ(Stored(u"/long"), "<missing>");

    // An upload given up keeps nothing either.
    ASSERT_TRUE(Ok(m_fs->OpenUpload(u"/given-up", 4, e.code, e.text), e));
    ASSERT_TRUE(Ok(m_fs->UploadBuf("abcd", 4, e.code, e.text), e));
    ASSERT_TRUE(Ok(m_fs->CloseUpload(false, e.code, e.text), e));
    EXPECT_EQ(Stored(u"/given-up"), "<missing>");
}

// What a reader refuses, and what it passes over.
TEST_F(EncrFormat, ReaderRefusalsAndExtraBytes) {
    Err e;
    const std::string plain = Pattern(100);
    ASSERT_TRUE(Ok(PutFile(m_fs.Get(), u"/good", plain, e), e));
    const std::string good = Stored(u"/good");

    PutStored(u"/extra", good + "appended by another program");
    PutStored(u"/ten", "0123456789");
    PutStored(u"/foreign", Pattern(100, 7));
    PutStored(u"/cut", good.substr(0, 16 + 48));
    std::string flipped = good;
    flipped[5] ^= 1; // the salt: the check byte no longer matches
    PutStored(u"/header", flipped);
    // A header that claims 97 bytes over the cipher text of 100 (the same number of blocks):
    // the padding checks, the length does not.
    BYTE header[16];
    KrEncrMakeHeader(reinterpret_cast<const BYTE*>(good.data()), 97, header);
    PutStored(u"/length", std::string(reinterpret_cast<const char*>(header), 16) + good.substr(16));

    std::string back;
    ASSERT_TRUE(Ok(GetFile(m_fs.Get(), u"/extra", back, e), e));
    EXPECT_EQ(back, plain) << "bytes after the ciphertext are never decrypted";

    struct Case {
        const char16_t* path;
        DWORD code;
        const char* text;
    };
    for (const Case& c :
         {Case{u"/ten", 6, "File is too short to be encrypted"},
          Case{u"/foreign", 6, "File is not encrypted by Korvelan"},
          Case{u"/header", 6, "File is not encrypted by Korvelan"},
          Case{u"/cut", 6, "Encrypted file is cut short: 64 of its 128 bytes"},
          Case{u"/length", 6,
               "Decryption error on last block, likely caused by wrong decryption password"}}) {
        e = Err();
        EXPECT_FALSE(GetFile(m_fs.Get(), c.path, back, e)) << S(c.path);
        EXPECT_EQ(e.code, c.code) << S(c.path);
        EXPECT_EQ(e.Text(), c.text) << S(c.path);
    }
    // A failed open leaves no download open: the next one opens.
    ASSERT_TRUE(Ok(GetFile(m_fs.Get(), u"/good", back, e), e));
    EXPECT_EQ(back, plain);
}

// A wrong password shows only at the last block; a read after the failure fails again instead
// of reporting the end of a file.
TEST_F(EncrFormat, WrongPasswordFailsAtTheLastBlock) {
    Err e;
    for (size_t n : {0, 5, 16, 1000, 40000}) {
        const std::string plain = Pattern(n, 3);
        ASSERT_TRUE(Ok(PutFile(m_fs.Get(), u"/f", plain, e), e));
        KrFileSysPtr other = Connected(true, false, "wrong password");
        ASSERT_TRUE(Ok(other->OpenDownload(u"/f", n, e.code, e.text), e)) << "nothing to check at open";
        std::vector<char> buffer(70000);
        DWORD got = 0;
        bool failed = false;
        for (int i = 0; i < 10 && !failed; ++i)
            failed = !other->DownloadBuf(buffer.data(), 70000, got, e.code, e.text);
        ASSERT_TRUE(failed) << n;
        EXPECT_EQ(e.code, 6u);
        EXPECT_EQ(e.Text(), "Decryption error on last block, likely caused by wrong decryption password");
        EXPECT_FALSE(other->DownloadBuf(buffer.data(), 70000, got, e.code, e.text));
        EXPECT_EQ(got, 0u);
        Err ignored;
        other->CloseDownload(false, ignored.code, ignored.text);
    }
}

// Names: the same name and password always give the same stored name, another password another
// one; empty components are dropped; the stored form never holds "/" or padding.
TEST_F(EncrFormat, StoredNamesAndPaths) {
    KrFileSysPtr fs = Connected(false, true, "pw");
    auto* enc = static_cast<EncryptedFileSys*>(fs.Get());
    Err e;
    CStringW a, a2, b, ab, other;
    ASSERT_TRUE(Ok(enc->EncryptPath(u"/a", a, e.code, e.text), e));
    ASSERT_TRUE(Ok(enc->EncryptPath(u"/a", a2, e.code, e.text), e));
    ASSERT_TRUE(Ok(enc->EncryptPath(u"/b.txt", b, e.code, e.text), e));
    ASSERT_TRUE(Ok(enc->EncryptPath(u"/a//b.txt/", ab, e.code, e.text), e));
    EXPECT_EQ(S(a), S(a2));
    EXPECT_EQ(S(ab), S(a) + S(b));
    EXPECT_EQ(S(a).find_first_of("+=", 1), std::string::npos);
    EXPECT_EQ(S(a).find('/', 1), std::string::npos);
    // One block of ciphertext and the seed byte: 17 bytes, 23 Base64 characters.
    EXPECT_EQ(a.GetLength(), 1 + 23);
    ASSERT_TRUE(Ok(KrEncrEncryptPath(u"/a", "another", other, e.code, e.text), e));
    EXPECT_NE(S(other), S(a));
    for (const char16_t* empty : {u"", u"/", u"///"}) {
        CStringW stored(u"x");
        ASSERT_TRUE(Ok(enc->EncryptPath(empty, stored, e.code, e.text), e));
        EXPECT_TRUE(stored.IsEmpty()) << S(empty);
    }

    // Read back, also from the standard alphabet with padding.
    CStringW name, why;
    ASSERT_TRUE(KrEncrDecryptName(a.Mid(1), "pw", name, why)) << S(why);
    EXPECT_EQ(S(name), "a");
    std::string standard = S(b.Mid(1));
    for (char& c : standard)
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (standard.size() % 4)
        standard += '=';
    ASSERT_TRUE(KrEncrDecryptName(W(standard), "pw", name, why)) << S(why);
    EXPECT_EQ(S(name), "b.txt");
    EXPECT_FALSE(KrEncrDecryptName(a.Mid(1), "PW", name, why));
}
