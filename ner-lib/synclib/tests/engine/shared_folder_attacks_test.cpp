// What another local user can make a sync do through a folder that both of them reach: each
// attack is set up by a forked child running as nobody, then the victim's sync (the test, as
// root) runs over it. Nothing of the victim's may be read, written or deleted; where the run has
// to stop, it says why and changes nothing on either side.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/tests/support/local_test_util.h"
#include "synclib/engine/saved-items-db.h"
#include "synclib/tests/support/exec_test_util.h"

namespace {

using exectest::Utf8;
using localtest::AsNobody;
using localtest::kNobody;

class SharedFolders : public exectest::LocalJob, public ::testing::WithParamInterface<size_t> {
protected:
    void SetUp() override {
        LocalJob::SetUp();
        UseEngineDecision();
        m_job.m_options.LimitChanges = false;
        // The other user reaches the tree as on a shared machine.
        ::chmod(m_root.c_str(), 0755);
        ::chmod(Side(0).c_str(), 0755);
        // Every operation looks whether its root folder is still the one it opened.
        NER::KrSetLocalRootCheckInterval(0);
    }
    void TearDown() override {
        NER::KrSetLocalRootCheckInterval(-1);
        LocalJob::TearDown();
    }

public:
    // What the table's steps use.
    using LocalJob::Exists;
    using LocalJob::ListTree;
    using LocalJob::m_job;
    using LocalJob::m_root;
    using LocalJob::Path;
    using LocalJob::Read;
    using LocalJob::Side;
    using LocalJob::Url;
    using LocalJob::Write;

    // The recycle database that lists the paths as kept long ago, written where the other user
    // can copy it from.
    std::string PlantableRecycleDb(const std::vector<const char16_t*>& paths) {
        KrRecycledItemMap map;
        for (const char16_t* p : paths) {
            KrRecycledItemInfo rec;
            rec.m_sStoredPath = p;
            rec.m_sSourcePath = p;
            rec.m_time = 1000;
            map[rec.m_sStoredPath] = rec;
        }
        const std::string path = m_root + "/planted-db";
        DWORD e = 0;
        CStringW t;
        EXPECT_TRUE(KrRecycledDB::Save(map, NER::NerPathFromNative(path.c_str()), e, t)) << Utf8(t);
        ::chmod(path.c_str(), 0644);
        return path;
    }
    static int Copy(const std::string& from, const std::string& to) {
        const std::string bytes = testutil::ReadAll(from);
        const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            return 1;
        const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        ::close(fd);
        return ok ? 0 : 2;
    }
    // The same file on both sides, as after an earlier sync.
    void Both(const std::string& rel, const std::string& bytes) {
        Write(0, rel, bytes, 1600000000);
        Write(1, rel, bytes, 1600000000);
    }
    static std::string ModeOf(const std::string& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        char text[16];
        snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return text;
    }

    std::string m_victim; // a folder of the victim's outside the share
};

// The shared folder the right side names: writable by everyone, sticky, as a drop folder is.
void ShareTheRightSide(SharedFolders& t) {
    ::chmod(t.Side(1).c_str(), 01777);
}

struct Attack {
    const char* id; // the test's name
    const char* name;
    // What the victim has before the other user acts (as root).
    std::function<void(SharedFolders&)> prepare;
    // The other user's part, in a child running as nobody: 0 when it did it all.
    std::function<int(SharedFolders&)> plant;
    // The other user acts while the run goes on, after the analysis, rather than before it.
    bool duringRun;
    // The run has to stop, with these parts in its text; otherwise it succeeds.
    std::vector<std::string> stopTexts;
    // What must hold of the victim's files afterwards.
    std::function<void(SharedFolders&)> check;
};

SharedFolders* g_attacked = nullptr;
const Attack* g_attack = nullptr;
bool (*g_realDecide)(CSyncJob&, NER::CSyncMainWorker&, DWORD&, CStringW&) = nullptr;

const std::vector<Attack>& Attacks() {
    static const std::vector<Attack> attacks = {
        {"PlantedStateFolder",
         "a state folder planted with _saved_ leading back into the share and a recycle database "
         "listing the victim's files",
         [](SharedFolders& t) {
             ShareTheRightSide(t);
             t.Both("/victim.txt", "the victim's only copy");
             t.Both("/docs/keep.txt", "keep me");
             t.PlantableRecycleDb({u"/victim.txt", u"/docs/keep.txt"});
         },
         [](SharedFolders& t) {
             const std::string krdata = t.Path(1, "/_krdata_");
             if (::mkdir(krdata.c_str(), 0755) != 0 || ::symlink("..", (krdata + "/_saved_").c_str()) != 0)
                 return 1;
             return SharedFolders::Copy(t.m_root + "/planted-db", krdata + "/_recycled_db._kr") * 10;
         },
         false,
         {"/right/_krdata_", "65534", "0755"},
         [](SharedFolders& t) {
             for (int side = 0; side < 2; ++side) {
                 EXPECT_EQ(t.Read(side, "/victim.txt"), "the victim's only copy") << side;
                 EXPECT_EQ(t.Read(side, "/docs/keep.txt"), "keep me") << side;
             }
             EXPECT_FALSE(t.Exists(0, "/_krdata_")) << "nothing changes on the other side either";
         }},
        {"StateFolderOthersMayWrite",
         "a state folder of the victim's that others may write into, planted the same way",
         [](SharedFolders& t) {
             ShareTheRightSide(t);
             t.Both("/victim.txt", "the victim's only copy");
             t.PlantableRecycleDb({u"/victim.txt"});
             const std::string krdata = t.Path(1, "/_krdata_");
             ::mkdir(krdata.c_str(), 0777);
             ::chmod(krdata.c_str(), 0777);
         },
         [](SharedFolders& t) {
             const std::string krdata = t.Path(1, "/_krdata_");
             if (::symlink("..", (krdata + "/_saved_").c_str()) != 0)
                 return 1;
             return SharedFolders::Copy(t.m_root + "/planted-db", krdata + "/_recycled_db._kr") * 10;
         },
         false,
         {"/right/_krdata_", "uid 0", "0777"},
         [](SharedFolders& t) {
             EXPECT_EQ(t.Read(0, "/victim.txt"), "the victim's only copy");
             EXPECT_EQ(t.Read(1, "/victim.txt"), "the victim's only copy");
             EXPECT_FALSE(t.Exists(0, "/_krdata_"));
         }},
        {"StateFolderIsALink",
         "a state folder that is a link to a folder of the victim's in the share",
         [](SharedFolders& t) {
             ShareTheRightSide(t);
             t.Write(0, "/new.txt", "from the left", 1600000000);
             t.Both("/docs/keep.txt", "keep me");
         },
         [](SharedFolders& t) { return ::symlink("docs", t.Path(1, "/_krdata_").c_str()) == 0 ? 0 : 1; },
         false,
         {"/right/_krdata_", "link"},
         [](SharedFolders& t) {
             EXPECT_EQ(SharedFolders::ListTree(t.Path(1, "/docs")), "/keep.txt f keep me\n");
             EXPECT_FALSE(t.Exists(1, "/new.txt"));
             EXPECT_FALSE(t.Exists(0, "/_krdata_"));
         }},
        {"RootSwappedDuringTheRun",
         "the side's folder swapped for a link to another folder of the victim's during the run",
         [](SharedFolders& t) {
             // The right side lies in a folder of the other user's.
             const std::string shared = t.m_root + "/shared";
             std::filesystem::create_directories(shared + "/drop");
             ::chown(shared.c_str(), kNobody, localtest::kNogroup);
             ::chown((shared + "/drop").c_str(), kNobody, localtest::kNogroup);
             t.m_job.m_options.Side2.m_Eff_Conn.m_sUrl = t.Url("shared/drop");
             t.Write(0, "/new.txt", "from the left", 1600000000);
             // The victim's folder of another job, with its own state folder.
             t.m_victim = t.m_root + "/victim";
             std::filesystem::create_directories(t.m_victim + "/_krdata_");
             ::chmod(t.m_victim.c_str(), 0700);
             ::chmod((t.m_victim + "/_krdata_").c_str(), 0700);
             testutil::WriteAll(t.m_victim + "/secret.txt", "the victim's");
         },
         [](SharedFolders& t) {
             const std::string drop = t.m_root + "/shared/drop";
             if (::rename(drop.c_str(), (t.m_root + "/shared/old").c_str()) != 0)
                 return 1;
             return ::symlink(t.m_victim.c_str(), drop.c_str()) == 0 ? 0 : 2;
         },
         true,
         {"/shared/drop", "replaced"},
         [](SharedFolders& t) {
             EXPECT_EQ(SharedFolders::ListTree(t.m_victim), "/secret.txt f the victim's\n");
             EXPECT_EQ(SharedFolders::ListTree(t.m_victim + "/_krdata_"), "")
                 << "nothing of the run's state lands in the victim's state folder";
         }},
        {"JobLogReadByAnother",
         "the job log read by another user from the side's state folder",
         [](SharedFolders& t) {
             ShareTheRightSide(t);
             const std::string logs = t.m_root + "/logs";
             std::filesystem::create_directories(logs);
             for (auto& side : t.m_job.m_sides)
                 side.m_log.SetFolder(NER::NerUtf8ToWide(logs.c_str()));
             t.m_job.m_sides[0].m_log.SetFileName(u"Job-L.log");
             t.m_job.m_sides[1].m_log.SetFileName(u"Job-R.log");
             t.m_job.m_sides[0].m_log.Write(u"what the victim's job did\n", true);
             t.Write(0, "/a.txt", "a", 1600000000);
         },
         nullptr,
         false,
         {},
         [](SharedFolders& t) {
             for (int side = 0; side < 2; ++side) {
                 const std::string log = t.Path(side, "/_krdata_/Job-L.log");
                 ASSERT_NE(t.Read(side, "/_krdata_/Job-L.log").find("what the victim's job did"),
                           std::string::npos)
                     << side;
                 EXPECT_EQ(SharedFolders::ModeOf(log), "0600") << side;
                 EXPECT_EQ(SharedFolders::ModeOf(t.Path(side, "/_krdata_")), "0700") << side;
                 struct stat st {};
                 ::lstat(log.c_str(), &st);
                 EXPECT_EQ(st.st_uid, ::geteuid()) << side;
                 const int read = AsNobody([&] {
                     const int fd = ::open(log.c_str(), O_RDONLY);
                     if (fd >= 0)
                         ::close(fd);
                     return fd >= 0 ? 1 : 0;
                 });
                 EXPECT_EQ(read, 0) << "the other user read the log of side " << side;
             }
         }},
    };
    return attacks;
}

} // namespace

TEST_P(SharedFolders, AttackIsRefused) {
    LOCALTEST_REQUIRE_ROOT("the other user is a child that drops to nobody");
    const Attack& attack = Attacks()[GetParam()];
    SCOPED_TRACE(attack.name);
    attack.prepare(*this);
    g_attacked = this;
    g_attack = &attack;
    if (attack.duringRun) {
        // The other user acts once both sides are analysed, before anything is carried out.
        g_realDecide = m_hooks.DecideItemActions;
        m_hooks.DecideItemActions = [](CSyncJob& job, NER::CSyncMainWorker& ctx, DWORD& e, CStringW& t) {
            if (!g_realDecide(job, ctx, e, t))
                return false;
            EXPECT_EQ(AsNobody([] { return g_attack->plant(*g_attacked); }), 0);
            return true;
        };
    } else if (attack.plant) {
        ASSERT_EQ(AsNobody([&] { return attack.plant(*this); }), 0);
    }
    const bool ran = RunSync();
    g_attacked = nullptr;
    g_attack = nullptr;
    if (attack.stopTexts.empty()) {
        EXPECT_TRUE(ran) << m_runTextA;
    } else {
        EXPECT_FALSE(ran) << "the run went on";
        const std::string said = m_runTextA + "\n" + m_sink.LogText();
        for (const std::string& part : attack.stopTexts)
            EXPECT_NE(said.find(part), std::string::npos) << part << " not in: " << said;
    }
    attack.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Attacks, SharedFolders, ::testing::Range<size_t>(0, Attacks().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(Attacks()[info.param].id);
                         });

namespace {

class SideFolderIdentity : public exectest::LocalJob {};

} // namespace

// Every connection of a run to a side (a worker's, a reconnection's) opens the folder by its path
// again: one that finds another folder there than the first connection did is refused, until the
// tree is made anew (a full analysis) from the folder found then.
TEST_F(SideFolderIdentity, ALaterConnectionMustReachTheSameFolder) {
    Connect();
    const std::string right = Side(1);
    ASSERT_EQ(::rename(right.c_str(), (m_root + "/moved").c_str()), 0);
    std::filesystem::create_directories(m_root + "/other");
    ASSERT_EQ(::symlink((m_root + "/other").c_str(), right.c_str()), 0);
    for (const bool quiet : {true, false}) {
        CNerArray<NER::KrFileSysPtr> workerFs;
        DWORD e = 0;
        CStringW t;
        EXPECT_FALSE(m_job.ConnectSide(1, quiet, &m_sink, workerFs, e, t))
            << (quiet ? "a worker" : "a reconnection");
        EXPECT_EQ(e, 14u);
        EXPECT_NE(Utf8(t).find("R: the folder " + Utf8(Url("right")) + " was replaced during the run"),
                  std::string::npos)
            << Utf8(t);
    }
    // The left side is what it was.
    CNerArray<NER::KrFileSysPtr> workerFs;
    DWORD e = 0;
    CStringW t;
    EXPECT_TRUE(m_job.ConnectSide(0, true, &m_sink, workerFs, e, t)) << Utf8(t);
    // A tree made anew is made from the folder found now.
    m_job.ResetSyncTree();
    EXPECT_TRUE(m_job.ConnectSide(1, true, &m_sink, workerFs, e, t)) << Utf8(t);
}
