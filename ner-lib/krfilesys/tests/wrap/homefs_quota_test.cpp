// The quota home-folder file system against a quota service double: what each operation needs
// and reports, uploads counted by what they write, refusals with code 10, the service's failures,
// and the plain behaviour without a service.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "krfilesys/tests/support/local_test_util.h"
#include "krfilesys/tests/support/wrap_test_util.h"
#include "krfilesys/wrap/HomeFileSys.h"

using namespace NER;
using fstest::MemFileSys;
using wraptest::Err;
using wraptest::Ok;
using wraptest::Pattern;
using wraptest::PutFile;
using wraptest::S;

namespace {

// Usage per (user, home) against one quota per user; every call recorded.
class QuotaDouble : public KrServerQuota {
public:
    bool GetUsage(const CStringW& sUserId, const CStringW& sHomeUrl, LONGLONG& nUsed, LONGLONG& nFree,
                  DWORD& eErr, CStringW& sErr) override {
        ++m_gets;
        if (sUserId.IsEmpty()) {
            eErr = 6;
            sErr = u"Empty User ID";
            return false;
        }
        nUsed = m_used[S(sUserId) + " " + S(sHomeUrl)];
        nFree = nUsed >= m_quota ? 0 : m_quota - nUsed;
        return true;
    }
    bool AddUsage(const CStringW& sUserId, const CStringW& sHomeUrl, LONGLONG nBytes, DWORD& eErr,
                  CStringW& sErr) override {
        if (m_failAdd) {
            eErr = 6;
            sErr = u"Access to disk quota timed out";
            return false;
        }
        m_reports.push_back(nBytes);
        LONGLONG& used = m_used[S(sUserId) + " " + S(sHomeUrl)];
        used = nBytes < 0 && -nBytes > used ? 0 : used + nBytes;
        return true;
    }
    std::vector<LONGLONG> TakeReports() {
        std::vector<LONGLONG> r;
        r.swap(m_reports);
        return r;
    }

    LONGLONG m_quota = 1 << 20;
    std::map<std::string, LONGLONG> m_used;
    std::vector<LONGLONG> m_reports;
    int m_gets = 0;
    bool m_failAdd = false;
};

class QuotaHome : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = MemFileSys::Store(u"s");
        s->PutFolder(u"/alice");
        s->PutFile(u"/alice/ten-thousand", std::string(10000, 'x'));
        s->PutFile(u"/alice/thousand", std::string(1000, 'y'));
        s->PutFolder(u"/alice/existing");
        auto* prototype = static_cast<QuotaHomeFileSys*>(KrFindFileSysByUrl(u"qhome://"));
        prototype->SetHomes({Home()});
        prototype->SetQuotaService(&m_quota);
        m_fs = Connect(u"alice");
    }
    static KrHomeEntry Home() {
        KrHomeEntry e;
        e.m_sName = u"alice";
        e.m_sTargetUrl = u"mem://s/alice";
        return e;
    }
    // A connection as the server makes one: from the prototype, with the user's quota ID.
    static KrFileSysPtr Connect(const char16_t* user) {
        KrFileSysPtr fs(KrCreateFileSysForUrl(u"qhome://"));
        if (user)
            fs->SetOptionString(kKrOptHomeString, user);
        KrConnectInfo conn;
        conn.m_sUrl = u"qhome://S0/alice";
        Err e;
        EXPECT_TRUE(Ok(fs->Connect(conn, nullptr, e.code, e.text), e));
        return fs;
    }
    void Used(LONGLONG bytes) { m_quota.m_used["alice mem://s/alice"] = bytes; }
    LONGLONG Used() { return m_quota.m_used["alice mem://s/alice"]; }

    wraptest::WrapRegistry m_list;
    QuotaDouble m_quota;
    KrFileSysPtr m_fs;
};

} // namespace

TEST_F(QuotaHome, IdentityAndBlocks) {
    EXPECT_EQ(S(m_fs->GetFsString(kKrPropDisplayName)), "Home Folders + Quota");
    EXPECT_EQ(S(m_fs->GetFsString(kKrPropUrlPrefix)), "qhome://");
    EXPECT_EQ(static_cast<QuotaHomeFileSys*>(m_fs.Get())->QuotaService(), &m_quota)
        << "copied by NewInstance";
    struct Case {
        LONGLONG size, blocks;
    };
    for (const Case c : {Case{-1, 4096}, Case{0, 4096}, Case{1, 4096}, Case{4096, 4096}, Case{4097, 8192},
                         Case{10000, 12288}})
        EXPECT_EQ(QuotaHomeFileSys::Blocks(c.size), c.blocks) << c.size;
}

// What each path operation needs and reports, as a table over fresh files of a fresh home on a
// local folder.
TEST_F(QuotaHome, ChargingTable) {
    struct Case {
        const char* what;
        std::function<bool(KrFileSys&, const CStringW& local, DWORD&, CStringW&)> op;
        std::vector<LONGLONG> reports;
    };
    auto put = [](KrFileSys& fs, const char16_t* path, const std::string& data, DWORD& c, CStringW& t) {
        Err e;
        const bool ok = PutFile(&fs, path, data, e);
        c = e.code;
        t = e.text;
        return ok;
    };
    const std::vector<Case> cases = {
        {"an empty file by upload",
         [&](KrFileSys& fs, const CStringW&, DWORD& c, CStringW& t) { return put(fs, u"/empty", "", c, t); },
         {4096}},
        {"replacing 10000 bytes by 3000",
         [&](KrFileSys& fs, const CStringW&, DWORD& c, CStringW& t) {
             return put(fs, u"/ten-thousand", std::string(3000, 'a'), c, t);
         },
         {-8192}},
        {"MakeFolder",
         [](KrFileSys& fs, const CStringW&, DWORD& c, CStringW& t) { return fs.MakeFolder(u"/new", c, t); },
         {4096}},
        {"MakeFolder of a folder already there",
         [](KrFileSys& fs, const CStringW&, DWORD& c, CStringW& t) {
             return fs.MakeFolder(u"/existing", c, t);
         },
         {}},
        {"DeleteFolder",
         [](KrFileSys& fs, const CStringW&, DWORD& c, CStringW& t) {
             return fs.DeleteFolder(u"/existing", c, t);
         },
         {-4096}},
        {"DeleteFile",
         [](KrFileSys& fs, const CStringW&, DWORD& c, CStringW& t) {
             return fs.DeleteFile(u"/ten-thousand", c, t);
         },
         {-12288}},
        {"MoveFile over an existing file",
         [](KrFileSys& fs, const CStringW&, DWORD& c, CStringW& t) {
             return fs.MoveFile(u"/ten-thousand", u"/thousand", c, t);
         },
         {-4096}},
        {"MoveFile to a new name",
         [](KrFileSys& fs, const CStringW&, DWORD& c, CStringW& t) {
             return fs.MoveFile(u"/thousand", u"/x", c, t);
         },
         {}},
        {"CopyFileFs over a smaller file",
         [](KrFileSys& fs, const CStringW&, DWORD& c, CStringW& t) {
             return fs.CopyFileFs(u"/ten-thousand", u"/thousand", c, t);
         },
         {8192}},
        {"MoveFileFromLocal of 5000 bytes over 1000",
         [](KrFileSys& fs, const CStringW& local, DWORD& c, CStringW& t) {
             return fs.MoveFileFromLocal(local, u"/thousand", c, t);
         },
         {4096}},
    };
    for (const Case& c : cases) {
        localtest::Tree tree("kr-quota-home");
        tree.Folder("alice");
        tree.Folder("alice/existing");
        tree.File("alice/ten-thousand", std::string(10000, 'x'));
        tree.File("alice/thousand", std::string(1000, 'y'));
        tree.File("five-thousand", std::string(5000, 'z'));
        KrHomeEntry home = Home();
        home.m_sTargetUrl = localtest::W("file://" + tree.Path("alice"));
        static_cast<QuotaHomeFileSys*>(KrFindFileSysByUrl(u"qhome://"))->SetHomes({home});
        KrFileSysPtr fs = Connect(u"alice");
        m_quota.TakeReports();
        Err e;
        EXPECT_TRUE(Ok(c.op(*fs.Get(), localtest::W(tree.Path("five-thousand")), e.code, e.text), e))
            << c.what;
        EXPECT_EQ(m_quota.TakeReports(), c.reports) << c.what;
    }
}

// Past the free quota an operation fails with code 10 and changes nothing; exactly enough is
// enough; what frees space needs no check.
TEST_F(QuotaHome, RefusalsPastTheFreeQuota) {
    Err e;
    Used(m_quota.m_quota - 4095);
    EXPECT_FALSE(m_fs->MakeFolder(u"/new", e.code, e.text));
    EXPECT_EQ(e.code, 10u);
    EXPECT_EQ(e.Text(), "Not enough free disk space");
    EXPECT_FALSE(MemFileSys::Store(u"s")->Exists(u"/alice/new"));
    Used(m_quota.m_quota - 4096);
    EXPECT_TRUE(Ok(m_fs->MakeFolder(u"/new", e.code, e.text), e));
    EXPECT_EQ(Used(), m_quota.m_quota);

    // Full: a smaller replacement still goes, a larger one does not.
    EXPECT_TRUE(Ok(PutFile(m_fs.Get(), u"/ten-thousand", std::string(3000, 'a'), e), e));
    EXPECT_EQ(Used(), m_quota.m_quota - 8192);
    // The copy needs 4096 of the 8192 now free.
    EXPECT_TRUE(Ok(m_fs->CopyFileFs(u"/ten-thousand", u"/copy", e.code, e.text), e));
    Used(m_quota.m_quota);
    e = Err();
    EXPECT_FALSE(m_fs->CopyFileFs(u"/ten-thousand", u"/copy2", e.code, e.text));
    EXPECT_EQ(e.code, 10u);
    EXPECT_FALSE(MemFileSys::Store(u"s")->Exists(u"/alice/copy2"));
}

// An upload is counted by what it writes, not by what it announced: announcing nothing does not
// pass the quota, and the charge at the commit is the real difference.
TEST_F(QuotaHome, UploadsAreCountedByWhatTheyWrite) {
    Err e;
    Used(m_quota.m_quota - 8192);
    EXPECT_FALSE(PutFile(m_fs.Get(), u"/big", Pattern(10000), {1000}, e, 0));
    EXPECT_EQ(e.code, 10u);
    EXPECT_EQ(e.Text(), "Not enough free disk space");
    EXPECT_FALSE(MemFileSys::Store(u"s")->Exists(u"/alice/big")) << "the refused upload is abandoned";
    EXPECT_TRUE(m_quota.TakeReports().empty());

    Used(0);
    ASSERT_TRUE(Ok(PutFile(m_fs.Get(), u"/announced-small", Pattern(9000), {4096}, e, 100), e));
    EXPECT_EQ(m_quota.TakeReports(), std::vector<LONGLONG>{12288});
    // An upload given up is charged nothing.
    ASSERT_TRUE(Ok(m_fs->OpenUpload(u"/given-up", 10, e.code, e.text), e));
    ASSERT_TRUE(Ok(m_fs->UploadBuf("0123456789", 10, e.code, e.text), e));
    ASSERT_TRUE(Ok(m_fs->CloseUpload(false, e.code, e.text), e));
    EXPECT_TRUE(m_quota.TakeReports().empty());
    // An announced size that cannot fit is refused at the open.
    Used(m_quota.m_quota - 4096);
    e = Err();
    EXPECT_FALSE(m_fs->OpenUpload(u"/huge", 1 << 20, e.code, e.text));
    EXPECT_EQ(e.code, 10u);
}

// Writes by handle: growth is checked and reported byte for byte, writes inside the tracked length
// ask nothing, lengths report their change either way.
TEST_F(QuotaHome, WritesByHandle) {
    Err e;
    ASSERT_TRUE(Ok(m_fs->OpenFile(5, u"/thousand", kKrOpenWrite | kKrOpenExisting, e.code, e.text), e));
    const int gets = m_quota.m_gets;
    ASSERT_TRUE(Ok(m_fs->WriteBuf(5, "0123456789", 10, e.code, e.text), e));
    EXPECT_EQ(m_quota.m_gets, gets) << "inside the tracked length nothing is asked";
    EXPECT_TRUE(m_quota.TakeReports().empty());
    ASSERT_TRUE(Ok(m_fs->SetFilePosn(5, 995, e.code, e.text), e));
    ASSERT_TRUE(Ok(m_fs->WriteBuf(5, "0123456789", 10, e.code, e.text), e));
    EXPECT_EQ(m_quota.TakeReports(), std::vector<LONGLONG>{5});
    ASSERT_TRUE(Ok(m_fs->SetFileLength(5, 2000, e.code, e.text), e));
    ASSERT_TRUE(Ok(m_fs->SetFileLength(5, 100, e.code, e.text), e));
    EXPECT_EQ(m_quota.TakeReports(), (std::vector<LONGLONG>{995, -1900}));
    Used(m_quota.m_quota - 10);
    e = Err();
    EXPECT_FALSE(m_fs->SetFileLength(5, 200, e.code, e.text));
    EXPECT_EQ(e.code, 10u);
    ASSERT_TRUE(Ok(m_fs->CloseFile(5, e.code, e.text), e));

    // A new file by a creating open starts from nothing.
    Used(0);
    ASSERT_TRUE(Ok(m_fs->OpenFile(6, u"/made", kKrOpenWrite | kKrOpenCreateAlways, e.code, e.text), e));
    ASSERT_TRUE(Ok(m_fs->WriteBuf(6, "abc", 3, e.code, e.text), e));
    EXPECT_EQ(m_quota.TakeReports(), std::vector<LONGLONG>{3});
    ASSERT_TRUE(Ok(m_fs->CloseFile(6, e.code, e.text), e));
    // An open for reading of a missing file fails before the target is asked.
    e = Err();
    EXPECT_FALSE(m_fs->OpenFile(7, u"/none", kKrOpenRead | kKrOpenExisting, e.code, e.text));
    EXPECT_EQ(e.code, 17u);
}

// The service's failures: an empty user ID fails before the target is asked; a failed report
// fails an operation whose change is made.
TEST_F(QuotaHome, ServiceFailures) {
    KrFileSysPtr anonymous = Connect(nullptr);
    Err e;
    EXPECT_FALSE(anonymous->MakeFolder(u"/new", e.code, e.text));
    EXPECT_EQ(e.code, 6u);
    EXPECT_EQ(e.Text(), "Empty User ID");
    EXPECT_FALSE(MemFileSys::Store(u"s")->Exists(u"/alice/new"));

    m_quota.m_failAdd = true;
    e = Err();
    EXPECT_FALSE(m_fs->MakeFolder(u"/new", e.code, e.text));
    EXPECT_EQ(e.Text(), "Access to disk quota timed out");
    EXPECT_TRUE(MemFileSys::Store(u"s")->Exists(u"/alice/new")) << "the change was made before the report";
    m_quota.m_failAdd = false;

    // A connection-type failure of the pre-check is the operation's failure; another one means
    // "not there".
    auto* target = dynamic_cast<MemFileSys*>(m_fs->GetTargetFileSys());
    ASSERT_NE(target, nullptr);
    target->FailNext("GetInfo", 14, u"no reply");
    e = Err();
    EXPECT_FALSE(m_fs->DeleteFile(u"/thousand", e.code, e.text));
    EXPECT_EQ(e.code, 14u);
    EXPECT_TRUE(MemFileSys::Store(u"s")->Exists(u"/alice/thousand"));
    target->FailNext("GetInfo", 6, u"odd");
    EXPECT_TRUE(Ok(m_fs->DeleteFile(u"/thousand", e.code, e.text), e));
    EXPECT_TRUE(m_quota.TakeReports().empty()) << "a file not known to be there frees nothing";

    LONGLONG forCaller = 0, total = 0, free = 0;
    Used(1000);
    ASSERT_TRUE(Ok(m_fs->GetFreeDiskSpace(u"/", forCaller, total, free, e.code, e.text), e));
    EXPECT_EQ(forCaller, m_quota.m_quota - 1000);
    EXPECT_EQ(free, m_quota.m_quota - 1000);
    EXPECT_EQ(total, m_quota.m_quota);
    // The top has no home to measure and no home to charge, whatever home came before.
    KrFileSysPtr top(KrCreateFileSysForUrl(u"qhome://"));
    top->SetOptionString(kKrOptHomeString, u"alice");
    KrConnectInfo conn;
    conn.m_sUrl = u"qhome://S0";
    ASSERT_TRUE(Ok(top->Connect(conn, nullptr, e.code, e.text), e));
    NerFileInfo info;
    ASSERT_TRUE(Ok(top->GetInfo(u"/alice/ten-thousand", info, e.code, e.text), e));
    Used(m_quota.m_quota);
    e = Err();
    EXPECT_FALSE(top->GetFreeDiskSpace(u"", forCaller, total, free, e.code, e.text));
    EXPECT_EQ(e.Text(), "top of Home FS does not have GetFreeDiskSpace");
    e = Err();
    EXPECT_FALSE(top->MakeFolder(u"", e.code, e.text));
    EXPECT_EQ(e.Text(), "MakeFolder: Home FS is not connected") << "not a quota refusal of the home before";
}

// Without a service (an administrator, or an account without a quota) it is the plain home file
// system: nothing is asked or reported.
TEST_F(QuotaHome, WithoutAServiceNothingIsCounted) {
    m_fs->SetOptionBool(kKrOptHomeBool, true);
    EXPECT_EQ(S(m_fs->GetFsString(kKrPropDisplayName)), "Home folders");
    const int gets = m_quota.m_gets;
    Used(m_quota.m_quota);
    Err e;
    ASSERT_TRUE(Ok(m_fs->MakeFolder(u"/new", e.code, e.text), e));
    ASSERT_TRUE(Ok(PutFile(m_fs.Get(), u"/f", Pattern(50000), e), e));
    ASSERT_TRUE(Ok(m_fs->DeleteFile(u"/f", e.code, e.text), e));
    EXPECT_EQ(m_quota.m_gets, gets);
    EXPECT_TRUE(m_quota.TakeReports().empty());
    // Disconnect drops the service too.
    KrFileSysPtr other = Connect(u"alice");
    other->Disconnect();
    EXPECT_EQ(static_cast<QuotaHomeFileSys*>(other.Get())->QuotaService(), nullptr);
}
