// Uploads to the built kr-server through the copy routine: a copy into a temporary name has its
// source's time as soon as its upload is answered, before anyone renames it into place, so that
// a run killed right after the rename leaves a file that equals its source in time as in bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "krfilesys/core/KrCopyBetweenFs.h"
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

void SetMTime(const std::string& path, time_t t) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The rename that puts a finished copy onto the watched target, as it finds the copy: its name,
// its bytes and its time on the disk (the folder the file system's paths lie in, here or on the
// server's computer).
struct SeenRename {
    std::string target;
    std::string from;
    std::string content;
    time_t mtime = 0;
};

template <class Fs>
class RenameWatch : public Fs {
public:
    RenameWatch(std::string disk, SeenRename& seen) : m_disk(std::move(disk)), m_seen(seen) {}
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override {
        const std::string from = NER::NerWideToUtf8(sFrom).GetString();
        if (NER::NerWideToUtf8(sTo).GetString() == m_seen.target && m_seen.from.empty()) {
            m_seen.from = from;
            m_seen.content = testutil::ReadAll(m_disk + from);
            m_seen.mtime = MTime(m_disk + from);
        }
        return Fs::MoveFile(sFrom, sTo, eErr, sErr);
    }

private:
    std::string m_disk;
    SeenRename& m_seen;
};

class KrtpServerCopy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir(m_side.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(m_local.c_str(), 0755), 0);
        testutil::WriteAll(m_server.Profile() + "/users.tix",
                           std::string("<AccountList>\nnAccounts = 1\n<Account> UserID = \"") + kAdmin +
                               "\" PasswordClear = \"" + kPassword +
                               "\" IsAdmin = Yes </Account>\n</AccountList>\n");
        ::chmod((m_server.Profile() + "/users.tix").c_str(), 0600);
        ASSERT_TRUE(m_server.Start()) << m_server.Output();
    }
    NER::KrConnectInfo RemoteConn() const {
        NER::KrConnectInfo conn;
        conn.m_sUrl = W(std::string("krtp://") + kAdmin + ":" + kPassword +
                        "@127.0.0.1:" + std::to_string(m_server.FilePort()) + "/file://" + m_side);
        return conn;
    }
    NER::KrConnectInfo LocalConn() const {
        NER::KrConnectInfo conn;
        conn.m_sUrl = W("file://" + m_local);
        return conn;
    }

    krservertest::ServerProcess m_server;
    const std::string m_side = m_server.Folder() + "/side";
    const std::string m_local = m_server.Folder() + "/local";
};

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

// The copy routines that write a large file beside its destination and rename it into place
// themselves (the block transfer against the older version there, the resumable append copy of
// a file the destination lacks), in both directions: the copy already has its source's time when
// the rename gives it its name. The caller's own time copy comes only after that rename, and a
// run killed in between left a whole copy stamped with the moment of the copy, which the next
// sync took for a change on that side.
TEST_F(KrtpServerCopy, ACopyRenamedIntoPlaceByTheCopyRoutineHasItsSourcesTimeBeforeTheRename) {
    struct Case {
        const char* what;
        bool toServer;
        bool older; // an older version lies at the destination (the block transfer's basis)
    };
    const Case cases[] = {
        {"into the server, over an older version", true, true},
        {"into the server, a new file", true, false},
        {"from the server, over an older version", false, true},
        {"from the server, a new file", false, false},
    };
    SeenRename seen;
    Err e;
    NER::KrFileSysPtr remote = new RenameWatch<NER::KrspFileSys>(m_side, seen);
    ASSERT_TRUE(Ok(remote->Connect(RemoteConn(), nullptr, e.code, e.text), e));
    NER::KrFileSysPtr local = new RenameWatch<NER::WinFileSys>(m_local, seen);
    ASSERT_TRUE(Ok(local->Connect(LocalConn(), nullptr, e.code, e.text), e));
    const size_t size = 3 * 262144 + 17;
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++round;
        const std::string name = "/f" + std::to_string(round) + ".dat";
        const std::string src = (c.toServer ? m_local : m_side) + name;
        const std::string dst = (c.toServer ? m_side : m_local) + name;
        // The source shares its first block with the older version; the rest differs.
        std::string fresh(size, 'n');
        fresh.replace(0, 262144, std::string(262144, 'o'));
        testutil::WriteAll(src, fresh);
        SetMTime(src, 1600000000 + round);
        if (c.older) {
            testutil::WriteAll(dst, std::string(size - 1000, 'o'));
            SetMTime(dst, 1500000000);
        }
        seen = SeenRename();
        seen.target = name;
        NER::KrFileSys* from = c.toServer ? local.Get() : remote.Get();
        NER::KrFileSys* to = c.toServer ? remote.Get() : local.Get();
        LONGLONG length = static_cast<LONGLONG>(size);
        ASSERT_TRUE(
            Ok(NER::KrCopyFileBetweenFs(from, W(name), to, W(name), W(name), length, e.code, e.text), e));
        ASSERT_FALSE(seen.from.empty()) << "no rename onto the target";
        EXPECT_NE(seen.from, name);
        EXPECT_EQ(seen.from.rfind('/'), 0u) << seen.from << " is not beside the target";
        EXPECT_TRUE(seen.content == fresh) << "the renamed copy is not whole";
        EXPECT_EQ(seen.mtime, 1600000000 + round) << "the copy took its name with another time";
        EXPECT_TRUE(testutil::ReadAll(dst) == fresh);
    }
    remote->Disconnect();
    local->Disconnect();
}

} // namespace
