// Files rewritten at the same size within the second of their recorded time. Where a side keeps
// finer times than the second (a local one, a kr-server's), the state file keeps them and a
// rewrite shows in the part of the second, also in a second long past (programs that keep times
// on copy or unpack make exactly this); in the second in which the state was taken, time and size
// cannot tell a rewrite made in the very same tick: the next run checks the contents of an item
// whose saved time is not earlier than that second. A table of (old time, new time, same
// contents) with the state taken at .500 of the second, on two local sides (the left rewritten)
// and with a side on krtp:// (the server's side rewritten), against the decision: the rewrite
// copied, the equal files left with one content check and no copy, or nothing looked at. A state
// file of whole seconds, as older versions wrote, still reads and compares by the second.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <string>

#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/tests/support/server_process.h"
#include "portable/system/ner-textconv.h"
#include "synclib/engine/state-file-io.h"
#include "synclib/tests/support/exec_test_util.h"

namespace {

using exectest::Utf8;

// The second in which the first sync's state is taken, at .500.
constexpr uint32_t kSecond = 1700000000;

std::atomic<uint32_t> g_clockSeconds{0};
std::atomic<uint32_t> g_clockNanoseconds{0};
KrStateMoment TestClock() {
    KrStateMoment m;
    m.m_nSeconds = g_clockSeconds.load();
    m.m_nNanoseconds = g_clockNanoseconds.load();
    return m;
}

// The local side, counting the checksums it computes for each path.
std::mutex g_countsLock;
std::map<std::string, int> g_checksums;
class CountingFs : public NER::WinFileSys {
public:
    NER::KrFileSys* NewInstance() override { return new CountingFs(); }
    bool GetFileCheckSum(const CStringW& sPath, int kind, CStringA& sCheckSumA, ULONGLONG& nLength,
                         DWORD& eErr, CStringW& sErr) override {
        {
            std::lock_guard<std::mutex> hold(g_countsLock);
            ++g_checksums[Utf8(sPath)];
        }
        return KrFileSys::GetFileCheckSum(sPath, kind, sCheckSumA, nLength, eErr, sErr);
    }
};

int Checksums(const std::string& path) {
    std::lock_guard<std::mutex> hold(g_countsLock);
    auto it = g_checksums.find(path);
    return it == g_checksums.end() ? 0 : it->second;
}

enum class Outcome {
    Copied,   // the rewrite reached the other side
    Kept,     // equal contents: one content check, no copy
    Quiet,    // nothing looked at, nothing copied
    Conflict, // the contents differ and nothing tells which side changed
};

struct Row {
    const char* what;
    int oldSecond; // 0: the second of the state, -1 the one before
    int oldMs;
    int newSecond;
    int newMs;
    bool sameContents;
    Outcome local;  // the left side rewritten, both sides local
    Outcome remote; // the krtp side rewritten
    bool checked;   // a content check is made (else the time alone decides)
    bool remoteChecked;
};

const Row kRows[] = {
    {"rewritten later in the second", 0, 100, 0, 900, false, Outcome::Copied, Outcome::Copied, true, true},
    {"rewritten, its time set earlier in the second", 0, 300, 0, 100, false, Outcome::Copied, Outcome::Copied,
     true, true},
    {"rewritten after the state was taken", 0, 100, 0, 600, false, Outcome::Copied, Outcome::Copied, true,
     true},
    {"rewritten, the very time put back", 0, 100, 0, 100, false, Outcome::Quiet, Outcome::Copied, false,
     true},
    {"written after the state was taken, rewritten later", 0, 700, 0, 900, false, Outcome::Copied,
     Outcome::Copied, true, true},
    {"written after the state was taken, rewritten, the very time put back", 0, 800, 0, 800, false,
     Outcome::Conflict, Outcome::Copied, true, true},
    {"touched later in the second", 0, 200, 0, 900, true, Outcome::Kept, Outcome::Kept, true, true},
    {"written after the state was taken, untouched", 0, 700, 0, 700, true, Outcome::Kept, Outcome::Kept, true,
     true},
    {"untouched", 0, 400, 0, 400, true, Outcome::Quiet, Outcome::Kept, false, true},
    // A copy to the server takes whole seconds: the part of the second the test gives the file
    // there again is a touch, which one content check finds harmless.
    {"in the second before, untouched", -1, 900, -1, 900, true, Outcome::Quiet, Outcome::Kept, false, true},
    {"in the second before, rewritten in the second of the sync", -1, 900, 0, 200, false, Outcome::Copied,
     Outcome::Copied, false, false},
    {"long before, rewritten later in its second", -3600, 100, -3600, 900, false, Outcome::Copied,
     Outcome::Copied, true, true},
    {"long before, rewritten earlier in its second", -3600, 800, -3600, 300, false, Outcome::Copied,
     Outcome::Copied, true, true},
    {"long before, touched later in its second", -3600, 200, -3600, 700, true, Outcome::Kept, Outcome::Kept,
     true, true},
    {"long before, untouched", -3600, 400, -3600, 400, true, Outcome::Quiet, Outcome::Kept, false, true},
};

std::string RowName(size_t i) {
    return "/row" + std::to_string(i) + ".txt";
}
// Same size whatever the version.
std::string Contents(size_t i, bool rewritten) {
    return std::string(rewritten ? "rewritten " : "original  ") + std::to_string(100 + i) + "\n";
}

void SetFineTime(const std::string& path, int second, int ms) {
    const struct timespec t = {static_cast<time_t>(kSecond + second), static_cast<long>(ms) * 1000000};
    const struct timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class RacyItems : public exectest::LocalJob {
protected:
    std::string m_served; // the krtp side's folder on the server
    void SetUp() override {
        LocalJob::SetUp();
        UseEngineDecision();
        m_job.m_options.LimitChanges = false;
        NER::KrSetStateClockForTesting(&TestClock);
    }
    void TearDown() override {
        NER::KrSetStateClockForTesting(nullptr);
        LocalJob::TearDown();
    }
    // The local file system counts its checksums; with bKrtp the krtp client is there too.
    void UseFileSystems(bool bKrtp) {
        NER::KrFileSysDone();
        NER::KrFsPrototypeMakers makers;
        makers.make[static_cast<int>(NER::KrFsKind::Local)] = []() -> NER::KrFileSys* {
            return new CountingFs();
        };
        if (bKrtp)
            NER::KrAddKrtpFileSysMaker(makers);
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(NER::KrFillFileSysList(makers, nullptr, e, t)) << Utf8(t);
    }
    void RunAt(uint32_t second, uint32_t ns, const char* what) {
        g_clockSeconds = second;
        g_clockNanoseconds = ns;
        m_sink.ClearRecords();
        {
            std::lock_guard<std::mutex> hold(g_countsLock);
            g_checksums.clear();
        }
        ASSERT_TRUE(RunSync()) << what << ": " << m_runTextA << "\n" << m_sink.LogText();
    }
    // Each row's file written in the origin folder with its old time, a first sync with the state
    // taken at .500 of the second, each row's file written again in the changed folder with its
    // new time, and the second sync. A content check reads the checksum of each local side once.
    void RunTable(const std::string& origin, const std::string& changed, bool bRemote) {
        for (size_t i = 0; i < std::size(kRows); ++i) {
            testutil::WriteAll(origin + RowName(i), Contents(i, false));
            SetFineTime(origin + RowName(i), kRows[i].oldSecond, kRows[i].oldMs);
        }
        RunAt(kSecond, 500000000, "the first sync");
        for (size_t i = 0; i < std::size(kRows); ++i)
            ASSERT_EQ(testutil::ReadAll(changed + RowName(i)), Contents(i, false)) << kRows[i].what;
        // The header keeps the moment; every file keeps its part of the second, also one of a
        // second long past.
        const std::string state = Unzip(Path(0, "/_krdata_/_file_state_v4._kr"));
        EXPECT_NE(state.find("s=1700000000|u=500000000|]"), std::string::npos) << state.substr(0, 300);
        EXPECT_NE(state.find("N:8:row0.txt|"), std::string::npos);
        EXPECT_NE(state.find("w:0:|u=100000000|]"), std::string::npos) << state;
        EXPECT_NE(state.find("w:0:|u=900000000|]"), std::string::npos) << "the second before: " << state;
        EXPECT_NE(state.find("w:0:|u=800000000|]"), std::string::npos) << "long before: " << state;

        for (size_t i = 0; i < std::size(kRows); ++i) {
            testutil::WriteAll(changed + RowName(i), Contents(i, !kRows[i].sameContents));
            SetFineTime(changed + RowName(i), kRows[i].newSecond, kRows[i].newMs);
        }
        RunAt(kSecond + 60, 0, "the second sync");
        const std::string log = m_sink.LogText();
        if (bRemote)
            EXPECT_NE(log.find("Connected to krtp://"), std::string::npos) << log;
        const std::string other = changed == Side(0) ? (m_served.empty() ? Side(1) : m_served) : Side(0);
        for (size_t i = 0; i < std::size(kRows); ++i) {
            const Row& row = kRows[i];
            const Outcome expected = bRemote ? row.remote : row.local;
            const std::string name = RowName(i);
            const bool copied = log.find(name + "' -> ") != std::string::npos;
            const KrSyncTreeNode* node =
                KrSyncTreeFindChild(m_job.GetTree(), NER::NerUtf8ToWide(name.substr(1).c_str()));
            ASSERT_NE(node, nullptr) << row.what;
            const bool conflict = node->GetEffectiveAction() == CONFLICT;
            const bool checked = bRemote ? row.remoteChecked : row.checked;
            EXPECT_EQ(Checksums(name), checked ? (bRemote ? 1 : 2) : 0)
                << row.what << ": one content check for an unsure item, none for a sure one";
            switch (expected) {
            case Outcome::Copied:
                EXPECT_TRUE(copied) << row.what << "\n" << log;
                EXPECT_EQ(testutil::ReadAll(other + name), Contents(i, true)) << row.what;
                EXPECT_FALSE(conflict) << row.what;
                break;
            case Outcome::Kept:
            case Outcome::Quiet:
                EXPECT_FALSE(copied) << row.what << ": equal files are not copied\n" << log;
                EXPECT_FALSE(conflict) << row.what;
                EXPECT_EQ(testutil::ReadAll(other + name), Contents(i, false)) << row.what;
                break;
            case Outcome::Conflict:
                EXPECT_TRUE(conflict) << row.what << "\n" << log;
                EXPECT_FALSE(copied) << row.what;
                break;
            }
        }
        // The run after: nothing unsure is left, so nothing is looked at again.
        RunAt(kSecond + 120, 0, "the third sync");
        for (size_t i = 0; i < std::size(kRows); ++i)
            EXPECT_EQ(Checksums(RowName(i)), 0) << kRows[i].what << ": checked once only";
    }
};

TEST_F(RacyItems, OnTwoLocalSides) {
    UseFileSystems(false);
    RunTable(Side(0), Side(0), false);
}

// The right side is a folder of a kr-server on 127.0.0.1, whose listings carry the part of the
// second; the test rewrites its files in the server's folder.
TEST_F(RacyItems, OnAKrtpSide) {
    UseFileSystems(true);
    krservertest::ServerProcess server;
    const std::string served = server.Folder() + "/side";
    std::filesystem::create_directories(served);
    testutil::WriteAll(
        server.Profile() + "/users.tix",
        "<AccountList>\nnAccounts = 1\n<Account> UserID = \"racy\" PasswordClear = \"Racy-Krtp-61\" "
        "IsAdmin = Yes </Account>\n</AccountList>\n");
    ::chmod((server.Profile() + "/users.tix").c_str(), 0600);
    ASSERT_TRUE(server.Start()) << server.Output();
    m_job.m_options.Side2.m_Eff_Conn.m_sUrl = NER::NerUtf8ToWide(
        ("krtp://racy:Racy-Krtp-61@127.0.0.1:" + std::to_string(server.FilePort()) + "/file://" + served)
            .c_str());
    m_job.m_options.Side2.m_Eff_Conn.m_sUserID = u"racy";
    m_served = served;
    RunTable(Side(0), served, true);
}

// A state file written before the state kept the part of the second of every file: its records
// of whole seconds read, an untouched file compares by the second and is no change, and the
// state written next keeps its part of the second.
TEST_F(RacyItems, AStateFileOfWholeSecondsStillReads) {
    UseFileSystems(false);
    for (int i = 0; i < 3; ++i) {
        testutil::WriteAll(Path(0, RowName(i)), Contents(i, false));
        SetFineTime(Path(0, RowName(i)), -3600, 100 + 300 * i);
    }
    RunAt(kSecond, 500000000, "the first sync");
    const std::regex fine(R"((w:[0-9]+:[^|]*\|)u=[0-9]+\|\])");
    for (int side = 0; side < 2; ++side) {
        const std::string path = Path(side, "/_krdata_/_file_state_v4._kr");
        const std::string state = Unzip(path);
        ASSERT_TRUE(std::regex_search(state, fine)) << state;
        const std::string older = std::regex_replace(state, fine, "$1]");
        gzFile f = gzopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(gzwrite(f, older.data(), static_cast<unsigned>(older.size())),
                  static_cast<int>(older.size()));
        gzclose(f);
    }
    RunAt(kSecond + 60, 0, "the run over the older state file");
    EXPECT_TRUE(m_sink.Logged("Analysis summary: Changes: 0, Conflicts: 0")) << m_sink.LogText();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Checksums(RowName(i)), 0) << "nothing is unsure about a file of a second long past";
    testutil::WriteAll(Path(0, "/new.txt"), "a change, so that the state is written");
    RunAt(kSecond + 120, 0, "a run that writes the state");
    const std::string state = Unzip(Path(0, "/_krdata_/_file_state_v4._kr"));
    for (const char* part : {"w:0:|u=100000000|]", "w:0:|u=400000000|]", "w:0:|u=700000000|]"})
        EXPECT_NE(state.find(part), std::string::npos) << part << " in " << state;
}

} // namespace
