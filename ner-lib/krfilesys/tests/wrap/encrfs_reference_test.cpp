// The stored bodies and names of an encrypted local side read by an independent decryptor (a
// Python script on hashlib, python3-cryptography and the openssl command), so that a misreading
// of the format shared by the writer and the tests' own reader cannot hide.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "krfilesys/tests/support/local_test_util.h"
#include "krfilesys/tests/support/wrap_test_util.h"
#include "krfilesys/wrap/EncrFileSys.h"

using namespace NER;
using wraptest::Err;
using wraptest::Ok;
using wraptest::Pattern;
using wraptest::PutFile;

namespace {

// From the source folder the build names: __FILE__ is relative where the compiler ran through
// ccache with a base folder.
std::string ScriptPath() {
    return std::string(KR_SOURCE_ROOT) + "/ner-lib/krfilesys/tests/wrap/data/decrypt_encr.py";
}

} // namespace

TEST(EncrFsReference, AnIndependentDecryptorReadsTheStoredTree) {
    wraptest::WrapRegistry list;
    localtest::Tree stored("kr-encr-stored");
    localtest::Tree plainOut("kr-encr-plain");
    KrFileSysPtr fs(KrCreateFileSysForUrl(u"encr://"));
    fs->SetOptionBool(kKrOptEncryptFiles, true);
    fs->SetOptionBool(kKrOptEncryptPaths, true);
    const std::string password = "pässwörd 1";
    fs->SetOptionStringA(kKrOptEncryptPassword, CStringA(password.c_str()));
    KrConnectInfo conn;
    conn.m_sUrl = localtest::W("file://" + stored.Path());
    Err e;
    ASSERT_TRUE(Ok(fs->Connect(conn, nullptr, e.code, e.text), e));

    struct File {
        std::string path;
        std::string body;
        std::vector<size_t> pieces;
    };
    const std::vector<File> files = {
        {"empty", "", {}},
        {"fifteen.bin", Pattern(15), {1}},
        {"sixteen.bin", Pattern(16), {10}},
        {"seventeen.bin", Pattern(17), {16, 1}},
        {"Grüße aus Köln.txt", "Hallo, Welt\n", {5}},
        {"a long name that needs more than one block of cipher text.dat", Pattern(100000, 9), {33333, 7}},
        {"Docs/inner/deep.txt", "deep", {3}},
        {"Docs/Ünïcødé ☃.txt", Pattern(4097, 4), {4096}},
    };
    ASSERT_TRUE(Ok(fs->MakeFolder(u"/Docs", e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->MakeFolder(u"/Docs/inner", e.code, e.text), e));
    for (const File& f : files)
        ASSERT_TRUE(Ok(PutFile(fs.Get(), localtest::W("/" + f.path), f.body, f.pieces, e), e)) << f.path;

    const localtest::ToolResult r =
        localtest::Tool({"/usr/bin/python3", ScriptPath(), stored.Path(), password, plainOut.Path()});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::vector<std::string> listed;
    size_t start = 0;
    while (start < r.out.size()) {
        const size_t end = r.out.find('\n', start);
        listed.push_back(r.out.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::string> expected;
    for (const File& f : files) {
        expected.push_back(f.path);
        EXPECT_TRUE(plainOut.Read(f.path) == f.body) << f.path;
    }
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
}
