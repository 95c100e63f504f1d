// Uploads to the built kr-server through the copy routine: a copy into a temporary name has its
// source's time as soon as its upload is answered, before anyone renames it into place, so that
// a run killed right after the rename leaves a file that equals its source in time as in bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "krfilesys/core/KrWholeFile.h"
#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/tests/support/copy_test_util.h"
#include "krfilesys/tests/support/server_process.h"
#include "portable/system/ner-textconv.h"

namespace {

using copytest::Err;
using copytest::Ok;

constexpr const char* kAdmin = "upload-admin";
constexpr const char* kPassword = "Upload-Krtp-71";

CStringW W(const std::string& s) {
    return NER::NerUtf8ToWide(CStringA(s.c_str()));
}

time_t MTime(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

TEST(KrtpServerUpload, ACopyIntoATemporaryNameHasItsSourcesTimeBeforeItsRename) {
    krservertest::ServerProcess server;
    const std::string side = server.Folder() + "/side", local = server.Folder() + "/local";
    ASSERT_EQ(::mkdir(side.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((side + "/_krdata_").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(local.c_str(), 0755), 0);
    testutil::WriteAll(server.Profile() + "/users.tix",
                       std::string("<AccountList>\nnAccounts = 1\n<Account> UserID = \"") + kAdmin +
                           "\" PasswordClear = \"" + kPassword +
                           "\" IsAdmin = Yes </Account>\n</AccountList>\n");
    ::chmod((server.Profile() + "/users.tix").c_str(), 0600);
    ASSERT_TRUE(server.Start()) << server.Output();

    Err e;
    NER::KrFileSysPtr remote = new NER::KrspFileSys();
    NER::KrConnectInfo conn;
    conn.m_sUrl = W(std::string("krtp://") + kAdmin + ":" + kPassword +
                    "@127.0.0.1:" + std::to_string(server.FilePort()) + "/file://" + side);
    ASSERT_TRUE(Ok(remote->Connect(conn, nullptr, e.code, e.text), e));
    NER::KrFileSysPtr source = new NER::WinFileSys();
    NER::KrConnectInfo here;
    here.m_sUrl = W("file://" + local);
    ASSERT_TRUE(Ok(source->Connect(here, nullptr, e.code, e.text), e));

    // A small file and one of several pieces, each copied into the state folder's temporary
    // name as the engine copies: the temporary has the source's time once the copy returns.
    for (const size_t size : {size_t{4096}, size_t{3 * 262144 + 17}}) {
        SCOPED_TRACE(size);
        testutil::WriteAll(local + "/src.dat", std::string(size, 'k'));
        struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (local + "/src.dat").c_str(), times, 0), 0);
        LONGLONG length = static_cast<LONGLONG>(size);
        ASSERT_TRUE(Ok(NER::KrCopyFileSimple(source.Get(), u"/src.dat", remote.Get(),
                                             u"/_krdata_/0123abcd.dat", length, e.code, e.text, true),
                       e));
        EXPECT_EQ(testutil::ReadAll(side + "/_krdata_/0123abcd.dat"), std::string(size, 'k'));
        EXPECT_EQ(MTime(side + "/_krdata_/0123abcd.dat"), 1600000000);
    }
    remote->Disconnect();
}

} // namespace
