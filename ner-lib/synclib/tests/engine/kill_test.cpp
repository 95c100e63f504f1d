// A sync killed with SIGKILL at a random moment, then run once more: after each kill every file
// holds its old or its new content or lies in `_saved_`, no half-written file or temporary copy
// stands under a real name, and after the further run both sides hold the round's result. Rounds
// alternate between the sequential walk and the pool of workers, between keeping replaced files
// and not, and between copies through the state folder and straight ones. KR_KILL_ROUNDS sets the number
// of rounds (a few dozen by default; the benchmark runs many more).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>

#include "portable/formats/ner-crypt.h"
#include "synclib/engine/commit-batch.h"
#include "synclib/jobs/program-options-forms.h"
#include "krfilesys/local/LocalCopy.h"
#include "synclib/tests/support/exec_test_util.h"
#include "synclib/tests/support/held_flush_util.h"
#include "synclib/tests/support/krtp_side_util.h"

namespace {

using exectest::Utf8;

int Rounds(int nDefault) {
    const char* n = std::getenv("KR_KILL_ROUNDS");
    const int rounds = n != nullptr ? std::atoi(n) : 0;
    return rounds > 0 ? rounds : nDefault;
}

// What one side holds: relative path to content.
using Contents = std::map<std::string, std::string>;

// The temporary file of the copy routines beside a destination that a kill left behind:
// "." + the destination's name + ".tmp-" + 16 hexadecimal digits, an upload's ".krtmp-" + 16, or
// a block copy's destination name + "-" + the source's time + "-" + its size + "._krtmp", which
// every scan passes over (and removes once it is old).
bool IsCopyRoutineTemp(const std::string& rel) {
    const size_t slash = rel.rfind('/');
    const std::string name = rel.substr(slash + 1);
    static const std::regex kBlockTemp(R"(.+-[0-9]+-[0-9]+\._krtmp)");
    if (std::regex_match(name, kBlockTemp))
        return true;
    if (name.size() == 7 + 16 && name.rfind(".krtmp-", 0) == 0)
        return name.find_first_not_of("0123456789abcdef", 7) == std::string::npos;
    const size_t at = name.rfind(".tmp-");
    if (name.empty() || name[0] != '.' || at == std::string::npos || name.size() - at != 5 + 16)
        return false;
    return name.find_first_not_of("0123456789abcdef", at + 5) == std::string::npos;
}

Contents ReadSide(const std::string& root, std::vector<std::string>& strays) {
    Contents out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = it->path().string().substr(root.size());
        if (rel == "/_krdata_") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory(ec))
            continue;
        if (!it->is_regular_file(ec)) {
            strays.push_back(rel);
            continue;
        }
        out[rel] = testutil::ReadAll(it->path().string());
    }
    return out;
}

class KillNine : public exectest::LocalJob {
protected:
    std::string Content(int round, int i, int side) {
        const size_t size =
            i % 17 == 0 ? 2000000 + static_cast<size_t>(i) * 1000 : 50 + static_cast<size_t>(i * 131 % 9000);
        std::string s =
            "r" + std::to_string(round) + ":s" + std::to_string(side) + ":f" + std::to_string(i) + ":";
        s.resize(size, static_cast<char>('a' + (round + i) % 26));
        return s;
    }
    static std::string Name(int i) {
        return "/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".dat";
    }

    // Runs a whole sync in a child process; with a delay (counted from the moment the child
    // begins its sync) the child is killed after it. usTaken: from that moment to the child's end.
    bool RunInChild(int64_t killAfterUs, bool& killed, int64_t& usTaken) {
        killed = false;
        int ready[2];
        if (::pipe(ready) != 0)
            return false;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            const char go = 1;
            (void)!::write(ready[1], &go, 1);
            ::close(ready[1]);
            const bool ok = RunSync();
            ::_exit(ok ? 0 : 1);
        }
        ::close(ready[1]);
        if (pid < 0) {
            ::close(ready[0]);
            return false;
        }
        char go = 0;
        (void)!::read(ready[0], &go, 1);
        ::close(ready[0]);
        const auto start = std::chrono::steady_clock::now();
        int status = 0;
        bool ended = false;
        if (killAfterUs >= 0) {
            const auto until = start + std::chrono::microseconds(killAfterUs);
            while (std::chrono::steady_clock::now() < until) {
                if (::waitpid(pid, &status, WNOHANG) == pid) {
                    ended = true;
                    break;
                }
                ::usleep(100);
            }
            if (!ended) {
                ::kill(pid, SIGKILL);
                killed = true;
            }
        }
        if (!ended)
            ::waitpid(pid, &status, 0);
        usTaken =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                .count();
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // Rounds of changes on both sides, each sync killed at a random moment and checked (KR_KILL_ROUNDS
    // of them, else nDefault). bNoConflicts: a file that holds its round's content on both sides
    // after the further run may not have been left as a conflict either.
    void KillRounds(int nDefault = 30, bool bNoConflicts = false);
    void KillAtTheSecondBatchAndCheckTheLines(bool bHeldFlush);
    void CheckFurtherRun(int round, const Contents& next, const std::set<std::string> leftovers[2],
                         bool bNoConflicts);

    // The kr-server of the right side, if it is on one. A killed run's sessions stay on the server,
    // which keeps them hours for the client's reconnect, and an account holds only so many: a long
    // series of kills gets a fresh server every few rounds, between two runs.
    krtpside::Server* m_pServer = nullptr;
};

// The finished copy under its temporary name, seen as the copy renames it onto its target.
struct CaughtTemp {
    std::string target; // the relative path whose rename is watched
    std::string name;   // the temporary's relative path
    std::string content;
    time_t mtime = 0;
    std::string serverDisk; // the folder a kr-server side's paths lie in
};
CaughtTemp* g_caught = nullptr;

// Takes the temporary as it is on the disk when a rename onto the watched target comes.
void CatchRename(const std::string& disk, const CStringW& sFrom, const CStringW& sTo) {
    if (g_caught == nullptr || disk.empty() || Utf8(sTo) != g_caught->target || !g_caught->name.empty())
        return;
    const std::string local = disk + Utf8(sFrom);
    g_caught->name = Utf8(sFrom);
    g_caught->content = testutil::ReadAll(local);
    struct stat st {};
    g_caught->mtime = ::lstat(local.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// A local side whose renames onto a watched target are caught on their way.
class CatchingLocalFs : public NER::WinFileSys {
public:
    NER::KrFileSys* NewInstance() override { return new CatchingLocalFs(); }
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override {
        CatchRename(Utf8(GetLocalRoot()), sFrom, sTo);
        return WinFileSys::MoveFile(sFrom, sTo, eErr, sErr);
    }
};

// A kr-server side whose renames onto a watched target are caught on their way, through the
// folder the server serves.
class CatchingKrspFs : public NER::KrspFileSys {
public:
    NER::KrFileSys* NewInstance() override { return new CatchingKrspFs(); }
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override {
        if (g_caught != nullptr)
            CatchRename(g_caught->serverDisk, sFrom, sTo);
        return KrspFileSys::MoveFile(sFrom, sTo, eErr, sErr);
    }
};

// The left side as a store that is no local volume: the copies between the sides go through the
// download and upload of the generic copy loop, into a right side whose copies the commit batch
// flushes. That loop gives a copy its time and its temporary name beside the destination itself,
// where the kernel's copy between two local volumes keeps them on its own. The rename of a finished
// copy onto a watched target is caught on its way.
class NotLocalLeftFs : public CatchingLocalFs {
public:
    NER::KrFileSys* NewInstance() override { return new NotLocalLeftFs(); }
    bool GetFSpropBool(int id) override {
        const std::string root = Utf8(GetLocalRoot());
        const bool left = root.size() >= 5 && root.compare(root.size() - 5, 5, "/left") == 0;
        if (left && (id == NER::kKrPropLocalVolume || id == NER::kKrPropBlockOps))
            return false;
        return WinFileSys::GetFSpropBool(id);
    }
};

TEST_F(KillNine, EveryFileOldOrNewOrKept) {
    KillRounds();
}

TEST_F(KillNine, EveryFileOldOrNewOrKeptWhenTheLeftIsNoLocalVolume) {
    UseLocalFileSys([]() -> NER::KrFileSys* { return new NotLocalLeftFs(); });
    KillRounds();
}

// The right side on a kr-server: the copies to it go through the own protocol's uploads and
// renames (several files' requests on the wire at once), the copies from it through its
// downloads; the server outlives every kill of the sync.
TEST_F(KillNine, EveryFileOldOrNewOrKeptWhenTheRightIsOnAServer) {
    std::string error;
    ASSERT_TRUE(krtpside::RegisterFileSystems(error)) << error;
    krtpside::Server server;
    ASSERT_TRUE(server.Start());
    m_job.m_options.Side2.m_Eff_Conn.m_sUrl = server.Url(Side(1));
    m_pServer = &server;
    KillRounds(12, true);
}

// A run killed between the two renames that put a kept file away and its replacement in place
// leaves the name empty on that side, the old content kept and the finished copy under its
// temporary name in the state folder. The further run puts the old file back under its name and
// makes the copy again: no conflict, and with the conflicts resolved by that side nothing is
// deleted on the other. Where the old file waits: in `_saved_`, in `_history_` under its version
// name, or aside under the copy's temporary name with ".old". A kept file without the copy's
// temporary, or one that is not the file the state recorded, is no cut copy: the name stays empty.
TEST_F(KillNine, ANameACutCopyLeftEmptyIsPutBackAndTheCopyMadeAgain) {
    UseEngineDecision();
    m_job.m_options.LimitChanges = false;
    m_job.m_options.AutoResolveConflicts = 2; // the right side wins
    const std::string name = "/d/f.dat";
    const std::string temp =
        "/_krdata_/" + std::string(NER::NerMd5Hex(CStringA(name.c_str())).GetString()) + ".dat";
    struct Case {
        const char* what;
        bool recycle, history;
        std::string kept; // where the old file waits, on the right
        bool withTemp;    // the copy's temporary lies in the state folder
        bool otherTime;   // the kept file is not the one the state recorded
        bool putBack;
    };
    const Case cases[] = {
        {"kept in _saved_", true, false, "/_krdata_/_saved_" + name, true, false, true},
        {"kept in _history_", false, true, "/_krdata_/_history_/d/f_2024-0131-235959.dat", true, false, true},
        {"aside under the copy's temporary name", false, false, temp + ".old", false, false, true},
        {"no copy's temporary", true, false, "/_krdata_/_saved_" + name, false, false, false},
        {"another time than the state's", true, false, "/_krdata_/_saved_" + name, true, true, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++round;
        m_job.m_options.SavePreviousVersion = c.recycle;
        m_job.m_options.SavePastVersions = c.history;
        const std::string old = "old " + std::to_string(round) + std::string(3000, 'o');
        const std::string fresh = "new " + std::to_string(round) + std::string(4000, 'n');
        const time_t was = 1600000000 + round * 100;
        Write(0, name, old, was);
        Write(1, name, old, was);
        m_sink.ClearRecords();
        ASSERT_TRUE(RunSync()) << m_runTextA;
        Write(0, name, fresh, was + 10);
        // What the kill leaves on the right: the old file kept, its replacement under the copy's
        // temporary name, the state as before the run.
        const std::string kept = Side(1) + c.kept;
        std::filesystem::create_directories(std::filesystem::path(kept).parent_path());
        std::filesystem::rename(Path(1, name), kept);
        if (c.otherTime)
            SetTime(kept, was - 50);
        if (c.withTemp)
            Write(1, temp, fresh, was + 10);

        m_sink.ClearRecords();
        ASSERT_TRUE(RunSync()) << m_runTextA;
        if (!c.putBack) {
            EXPECT_FALSE(m_sink.Logged("Put back ")) << m_sink.LogText();
            EXPECT_FALSE(Exists(1, name));
            EXPECT_EQ(testutil::ReadAll(kept), old);
        } else {
            EXPECT_TRUE(m_sink.Logged("Put back " + Path(1, name) + " from " + kept)) << m_sink.LogText();
            EXPECT_FALSE(m_sink.Logged("Conflict:")) << m_sink.LogText();
            EXPECT_EQ(Read(0, name), fresh);
            EXPECT_EQ(Read(1, name), fresh);
            // The old file is kept as the copy keeps it; the cut copy's temporary is gone.
            if (c.recycle)
                EXPECT_EQ(Read(1, "/_krdata_/_saved_" + name), old);
            EXPECT_FALSE(Exists(1, temp)) << "the cut copy's temporary stays";
            EXPECT_FALSE(Exists(1, temp + ".old"));
            m_sink.ClearRecords();
            ASSERT_TRUE(RunSync()) << m_runTextA;
            EXPECT_TRUE(m_sink.Logged("Analysis summary: Changes: 0, Conflicts: 0")) << m_sink.LogText();
        }
        // Each round begins with both sides alike.
        std::filesystem::remove_all(Side(0) + "/d");
        std::filesystem::remove_all(Side(1) + "/d");
        std::filesystem::remove_all(Side(1) + "/_krdata_/_saved_");
        std::filesystem::remove_all(Side(1) + "/_krdata_/_history_");
        std::filesystem::remove(Side(1) + temp);
        ASSERT_TRUE(RunSync()) << m_runTextA;
    }
}

// A run killed in the last steps of a straight copy through the generic loop: before the finished
// copy takes its name, the copy's temporary lies beside the target; right after, the target holds
// the new content, and neither the copy's time nor the state is written yet. The further run
// syncs the file once more, or finds it done; it takes nothing for a change of the user's, and
// gives the temporary to no side as a file.
TEST_F(KillNine, ACopyCutInItsLastStepsIsFinishedByTheNextRun) {
    UseLocalFileSys([]() -> NER::KrFileSys* { return new NotLocalLeftFs(); });
    UseEngineDecision();
    m_job.m_options.LimitChanges = false;
    // Straight copies that replace in place: nothing puts them through the state folder.
    m_job.m_options.Side1.m_Eff_Opts.bUseTmpDestFile = false;
    m_job.m_options.Side2.m_Eff_Opts.bUseTmpDestFile = false;
    m_job.m_options.SavePreviousVersion = false;
    struct Case {
        const char* what;
        int src;
        bool renamed; // the kill came after the rename of the finished copy
    };
    const Case cases[] = {
        {"from the store, cut before the rename", 0, false},
        {"from the store, cut after the rename", 0, true},
        {"into the store, cut before the rename", 1, false},
        {"into the store, cut after the rename", 1, true},
    };
    const std::string name = "/d/f.dat";
    const std::string state = "/_krdata_/_file_state_v4._kr";
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++round;
        const int dst = 1 - c.src;
        const std::string old = "old " + std::to_string(round) + std::string(3000, 'o');
        const std::string fresh = "new " + std::to_string(round) + std::string(5000, 'n');
        Write(0, name, old, 1600000000 + round * 10);
        Write(1, name, old, 1600000000 + round * 10);
        ASSERT_TRUE(RunSync()) << m_runTextA;
        // The state as the killed run found it.
        const std::string kept[2] = {testutil::ReadAll(Side(0) + state), testutil::ReadAll(Side(1) + state)};
        const time_t changed = 1600000000 + round * 10 + 5;
        Write(c.src, name, fresh, changed);
        CaughtTemp caught;
        caught.target = name;
        g_caught = &caught;
        const bool ran = RunSync();
        g_caught = nullptr;
        ASSERT_TRUE(ran) << m_runTextA;
        ASSERT_FALSE(caught.name.empty()) << "no rename onto the target was seen";
        ASSERT_EQ(caught.content, fresh);
        ASSERT_EQ(caught.name.rfind("/d/", 0), 0u) << caught.name << " is not beside the target";
        // What the kill leaves.
        for (int side = 0; side < 2; ++side) {
            testutil::WriteAll(Side(side) + state, kept[side]);
            SetTime(Side(side) + state, 1500000000);
        }
        if (c.renamed) {
            SetTime(Path(dst, name), caught.mtime);
        } else {
            Write(dst, name, old, 1600000000 + round * 10);
            Write(dst, caught.name, caught.content, caught.mtime);
        }

        m_sink.ClearRecords();
        ASSERT_TRUE(RunSync()) << m_runTextA;
        EXPECT_FALSE(m_sink.Logged("Conflict:")) << m_sink.LogText();
        for (int side = 0; side < 2; ++side) {
            std::vector<std::string> strays;
            Contents now = ReadSide(Side(side), strays);
            EXPECT_TRUE(strays.empty());
            if (side == dst && !c.renamed && now.count(caught.name) != 0 && IsCopyRoutineTemp(caught.name))
                now.erase(caught.name);
            EXPECT_EQ(now, (Contents{{name, fresh}})) << "side " << side;
        }
        std::filesystem::remove(Path(dst, caught.name));
    }
}

// A straight copy of a large file between a local side and a kr-server, in either direction,
// over an older version or to a new name: the copy routines write it beside its destination
// (against the older version by blocks, or by the resumable append copy) and rename it into place
// themselves, before the engine copies the source's time. A run killed right after that rename
// leaves the new content under its name; it has its source's time already, so the further run
// finds both sides equal and calls nothing a conflict.
TEST_F(KillNine, ALargeCopyCutRightAfterItsRenameOnAServerIsNoConflict) {
    NER::KrFileSysDone();
    NER::KrFsPrototypeMakers makers;
    makers.make[static_cast<int>(NER::KrFsKind::Local)] = []() -> NER::KrFileSys* {
        return new CatchingLocalFs();
    };
    makers.make[static_cast<int>(NER::KrFsKind::Krtp)] = []() -> NER::KrFileSys* {
        return new CatchingKrspFs();
    };
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(NER::KrFillFileSysList(makers, nullptr, e, t)) << Utf8(t);
    krtpside::Server server;
    ASSERT_TRUE(server.Start());
    m_job.m_options.Side2.m_Eff_Conn.m_sUrl = server.Url(Side(1));
    UseEngineDecision();
    m_job.m_options.LimitChanges = false;
    // Straight copies that replace in place: nothing puts them through the state folder.
    m_job.m_options.Side1.m_Eff_Opts.bUseTmpDestFile = false;
    m_job.m_options.Side2.m_Eff_Opts.bUseTmpDestFile = false;
    m_job.m_options.SavePreviousVersion = false;
    struct Case {
        const char* what;
        int src;
        bool older; // the destination holds an older version, which the copy goes by
    };
    const Case cases[] = {
        {"into the server, over an older version", 0, true},
        {"from the server, over an older version", 1, true},
        {"into the server, a new file", 0, false},
        {"from the server, a new file", 1, false},
    };
    const std::string state = "/_krdata_/_file_state_v4._kr";
    const size_t size = 3 * 262144 + 17;
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++round;
        const int dst = 1 - c.src;
        const std::string name = "/d/f" + std::to_string(round) + ".dat";
        const time_t was = 1600000000 + round * 10;
        if (c.older) {
            const std::string old = "old " + std::to_string(round) + std::string(size - 3000, 'o');
            Write(0, name, old, was);
            Write(1, name, old, was);
        }
        ASSERT_TRUE(RunSync()) << m_runTextA;
        // The state as the killed run found it.
        const std::string kept[2] = {testutil::ReadAll(Side(0) + state), testutil::ReadAll(Side(1) + state)};
        // The new content shares its first block with the old one; the rest differs.
        std::string fresh = "old " + std::to_string(round) + std::string(size - 4, 'o');
        fresh.replace(262144, size - 262144, std::string(size - 262144, 'n'));
        const time_t changed = was + 5;
        Write(c.src, name, fresh, changed);
        CaughtTemp caught;
        caught.target = name;
        caught.serverDisk = Side(1);
        g_caught = &caught;
        const bool ran = RunSync();
        g_caught = nullptr;
        ASSERT_TRUE(ran) << m_runTextA;
        ASSERT_FALSE(caught.name.empty()) << "no rename onto the target was seen";
        ASSERT_TRUE(caught.content == fresh) << "the renamed copy is not whole";
        ASSERT_EQ(caught.name.rfind("/d/", 0), 0u) << caught.name << " is not beside the target";
        EXPECT_EQ(caught.mtime, changed) << "the copy took its name with another time than its source's";
        // What a kill right after the rename leaves: the state of before the run, the new content
        // under its name with the time it had then.
        for (int side = 0; side < 2; ++side) {
            testutil::WriteAll(Side(side) + state, kept[side]);
            SetTime(Side(side) + state, 1500000000);
        }
        SetTime(Path(dst, name), caught.mtime);

        m_sink.ClearRecords();
        ASSERT_TRUE(RunSync()) << m_runTextA;
        EXPECT_FALSE(m_sink.Logged("Conflict:")) << m_sink.LogText();
        for (int side = 0; side < 2; ++side)
            EXPECT_TRUE(Read(side, name) == fresh) << "side " << side;
        EXPECT_EQ(MTime(Path(dst, name)), changed);
    }
}

// The sink of a program that keeps the job's lines in the job's own log files, as the console
// program and the window program do.
class JobLogSink : public synctest::RecordingSink {
public:
    explicit JobLogSink(CSyncJob& job) : m_job(job) {}
    void OnLogLine(int level, const CStringW& sText, int kind) override {
        m_job.m_sides[0].m_log.Write(sText, false);
        m_job.m_sides[1].m_log.Write(sText, false);
        RecordingSink::OnLogLine(level, sText, kind);
    }

private:
    CSyncJob& m_job;
};

int g_placed = 0;
int g_killAt = 0;
void KillAtPlacement(const NER::KrPendingCopy&, void*) {
    if (++g_placed == g_killAt)
        ::raise(SIGKILL);
}
int64_t FrozenMillis() {
    return 1000;
}

// The job's logs gather the lines of the copies while a sync runs; a sync killed after a batch of
// copies was committed has written the line of every copy of that batch, and whole lines only.
// The kill comes as the first copy of the next batch is put in place. bHeldFlush: the volume holds
// the first batch's flush until the walk has copied every file, so that one commit puts both
// batches in place, one after the other; else the commits of the sequential walk put one batch in
// place each, in the order of the copies.
void KillNine::KillAtTheSecondBatchAndCheckTheLines(bool bHeldFlush) {
    UseEngineDecision();
    m_job.m_options.LimitChanges = false;
    const int files = 2 * static_cast<int>(NER::kKrBatchFiles) + 10;
    for (int i = 0; i < files; ++i)
        Write(0, "/d" + std::to_string(i / 500) + "/f" + std::to_string(i) + ".dat", "x" + std::to_string(i));
    const std::string logs = m_root + "/logs";
    std::filesystem::create_directories(logs);
    JobLogSink sink(m_job);
    m_job.SetProgress(&sink);
    for (int side = 0; side < 2; ++side) {
        m_job.m_sides[side].m_log.SetFolder(NER::NerPathFromNative(logs.c_str()));
        m_job.m_sides[side].m_log.SetFileName(side == 0 ? u"left.log" : u"right.log");
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Batches are made by their count alone.
        NER::KrSetCommitClockForTesting(&FrozenMillis);
        g_killAt = static_cast<int>(NER::kKrBatchFiles) + 1;
        NER::KrSetPlaceHookForTesting(&KillAtPlacement, nullptr);
        // Named temporaries show how many copies wait for their names.
        exectest::HeldFlush held{Side(1) + "/_krdata_", static_cast<size_t>(files)};
        if (bHeldFlush) {
            NER::KrRefuseUnnamedFilesForTesting(true);
            NER::KrSetLocalFlushRunHookForTesting(&exectest::HeldFlush::Hook, &held);
        }
        RunSync();
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    m_job.SetProgress(&m_sink);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run ended before the kill";
    for (const char* name : {"left.log", "right.log"}) {
        SCOPED_TRACE(name);
        const std::string content = testutil::ReadAll(logs + "/" + name);
        ASSERT_FALSE(content.empty());
        EXPECT_EQ(content.substr(content.size() - 2), "\r\n") << "a line was cut";
        std::set<std::string> copied;
        size_t at = 0;
        while ((at = content.find("Copy New '", at)) != std::string::npos) {
            const size_t end = content.find('\'', at + 10);
            copied.insert(content.substr(at + 10, end - at - 10));
            at = end;
        }
        // The first batch: the first copies of the walk, in name order of the folders' items.
        std::set<std::string> placed;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Side(1))) {
            const std::string rel = entry.path().string().substr(Side(1).size());
            if (entry.is_regular_file() && rel.rfind("/_krdata_", 0) != 0)
                placed.insert(Side(0) + rel);
        }
        EXPECT_EQ(placed.size(), NER::kKrBatchFiles) << "the kill came after the first batch only";
        size_t missing = 0;
        for (const std::string& p : placed)
            missing += copied.count(p) == 0 ? 1 : 0;
        EXPECT_EQ(missing, 0u) << "copies in place whose line the kill took";
        EXPECT_EQ(copied.size(), placed.size()) << "lines of copies not in place";
    }
}

TEST_F(KillNine, TheLinesOfACommittedBatchOutliveAKill) {
    KillAtTheSecondBatchAndCheckTheLines(false);
}

TEST_F(KillNine, TheLinesOfABatchPlacedBeforeAnotherInOneCommitOutliveAKill) {
    KillAtTheSecondBatchAndCheckTheLines(true);
}

// One further run after a killed one brings both sides to the round's result `next`, from what
// each side held before the round (`before`); `leftovers` are the copy routines' temporaries the
// kill left. bNoConflicts: a file both sides hold alike after the run may not have been left as a
// conflict. A name that a kill between the two renames of a kept file left empty is put back and
// copied again by the further run, never left to the user. No copy's temporary stays in a state
// folder after the further run.
void KillNine::CheckFurtherRun(int round, const Contents& next, const std::set<std::string> leftovers[2],
                               bool bNoConflicts) {
    ASSERT_TRUE(RunSync()) << "round " << round << ": " << m_runTextA;
    std::vector<std::string> ranStrays[2];
    const Contents after[2] = {ReadSide(Side(0), ranStrays[0]), ReadSide(Side(1), ranStrays[1])};
    EXPECT_FALSE(m_sink.Logged("Conflict:")) << "round " << round << ": " << m_sink.LogText();
    for (int side = 0; side < 2; ++side) {
        const Contents& now = after[side];
        const Contents& there = after[1 - side];
        for (const auto& [name, content] : next) {
            auto it = now.find(name);
            CStringW lookErr;
            KrSyncTreeNode* node =
                KrSyncTreeLookupByPath(m_job.GetTree(), NER::NerUtf8ToWide(name.c_str()), nullptr, lookErr);
            const auto onOther = there.find(name);
            const bool otherHoldsIt = onOther != there.end() && onOther->second == content;
            if (it != now.end() && it->second == content) {
                // A whole copy a kill cut after its rename is the copy's own, not a conflict
                // (the further run found it with its source's time, or the state said so).
                EXPECT_FALSE(bNoConflicts && otherHoldsIt && node != nullptr &&
                             node->m_data.m_action == CONFLICT)
                    << "round " << round << " side " << side << ": " << name
                    << " holds its content on both sides and was left as a conflict: "
                    << Utf8(node->GetReason()) << " (times " << MTime(Side(0) + name) << " and "
                    << MTime(Side(1) + name) << ")";
                continue;
            }
            ADD_FAILURE() << "round " << round << " side " << side << ": " << name << " should hold "
                          << content.substr(0, 16) << " but "
                          << (it == now.end() ? std::string("is missing")
                                              : "holds " + it->second.substr(0, 16))
                          << "; the further run's action " << (node ? int(node->m_data.m_action) : -1)
                          << " status " << (node ? int(node->m_data.m_status) : -1) << " reason "
                          << (node ? Utf8(node->GetReason()) : std::string());
        }
        for (const auto& [name, content] : now)
            EXPECT_TRUE(next.count(name) != 0 || leftovers[side].count(name) != 0)
                << "round " << round << " side " << side << ": " << name << " should not be there";
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(Side(side) + "/_krdata_", ec)) {
            const std::string leaf = entry.path().filename().string();
            const bool temp = leaf.size() >= 32 && leaf.find_first_not_of("0123456789abcdef") >= 32 &&
                              (leaf.size() == 32 || leaf[32] == '.') && !leaf.ends_with(".log");
            if (!temp || leaf.ends_with(".old"))
                continue;
            std::string said;
            const std::string log = m_sink.LogText();
            for (size_t at = log.find(leaf); at != std::string::npos; at = log.find(leaf, at + 1)) {
                const size_t from = log.rfind('\n', at);
                said += log.substr(from + 1, log.find('\n', at) - from);
            }
            ADD_FAILURE() << "round " << round << " side " << side << ": the copy's temporary " << leaf
                          << " stays; the further run's lines of it:\n"
                          << said;
        }
    }
}

void KillNine::KillRounds(int nDefault, bool bNoConflicts) {
    // The runs filter as the programs' runs do: the global rules always hold "name *._krtmp", so
    // a resumable copy's temporary that a kill left on one side is never copied to the other.
    ProgramOptions program;
    NER::KrAddDefaultExclusions(program, false);
    m_globalFilters = program.m_GlobFilter;
    UseEngineDecision();
    m_job.m_options.LimitChanges = false;
    // Every run analyses for its sync and holds its locks from the analysis on, as the programs'
    // runs do: a run with nothing to sync still releases them, and with them what a dead run left.
    m_job.m_nRunMode = 2;
    std::mt19937 rng(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    const int files = 60;
    Contents expected;
    for (int i = 0; i < files; i += 1) {
        const std::string c = Content(0, i, 0);
        Write(0, Name(i), c, 1600000000 + i);
        expected[Name(i)] = c;
    }
    ASSERT_TRUE(RunSync()) << m_runTextA;
    // How long a round's sync takes: learnt from the first round, which is not killed, and from
    // every round that ended before its kill came.
    int64_t fullUs = -1;
    const int rounds = Rounds(nDefault);
    int killedMidway = 0;
    for (int round = 1; round <= rounds; ++round) {
        if (m_pServer != nullptr && round % 10 == 0) {
            m_pServer->Stop();
            ASSERT_TRUE(m_pServer->Restart()) << "round " << round << ": " << m_pServer->Output();
        }
        const bool parallel = round % 2 == 0;
        m_job.m_options.SyncParallelThreads = parallel;
        m_job.m_options.WorkerThreads = parallel ? 4 : 0;
        // Every third round keeps nothing, so a replaced file has no copy to fall back on; every
        // other round copies straight to the destination instead of through the state folder.
        m_job.m_options.SavePreviousVersion = round % 3 != 0;
        m_job.m_options.Side1.m_Eff_Opts.bUseTmpDestFile = round % 4 < 2;
        m_job.m_options.Side2.m_Eff_Opts.bUseTmpDestFile = round % 4 < 2;
        // The round's changes: some files changed on the left, others on the right, some deleted
        // on the left, some new ones.
        Contents before[2];
        std::vector<std::string> strays;
        before[0] = ReadSide(Side(0), strays);
        before[1] = ReadSide(Side(1), strays);
        ASSERT_TRUE(strays.empty());
        Contents next = expected;
        for (int i = 0; i < files + 10; ++i) {
            const std::string name = Name(i);
            const int pick = static_cast<int>(rng() % 10);
            const uint32_t t = static_cast<uint32_t>(1600000000 + round * 1000 + i);
            if (pick == 0 && next.count(name) != 0) {
                std::filesystem::remove(Path(0, name));
                next.erase(name);
            } else if (pick <= 2) {
                const std::string c = Content(round, i, 0);
                Write(0, name, c, t);
                next[name] = c;
            } else if (pick == 3 && next.count(name) != 0) {
                const std::string c = Content(round, i, 1);
                Write(1, name, c, t);
                next[name] = c;
            }
        }
        const int64_t delay =
            fullUs < 0 ? -1 : static_cast<int64_t>(rng() % static_cast<uint64_t>(fullUs + fullUs / 10 + 1));
        bool killed = false;
        int64_t taken = 0;
        const bool done = RunInChild(delay, killed, taken);
        if (fullUs < 0) {
            ASSERT_TRUE(done) << "round " << round;
            fullUs = taken;
        } else if (done && !killed) {
            // The kill came after the end: later rounds run shorter than the first one (which
            // copies everything) or the load changed, so the delays follow what was seen.
            fullUs = (fullUs + taken) / 2;
        }
        if (killed)
            ++killedMidway;

        std::set<std::string> leftovers[2];
        // After the kill: each name holds one side's old content or the round's content; what is
        // gone from its name lies in that side's `_saved_` or was meant to go.
        for (int side = 0; side < 2; ++side) {
            std::vector<std::string> stray;
            const Contents now = ReadSide(Side(side), stray);
            EXPECT_TRUE(stray.empty()) << "round " << round;
            for (const auto& [name, content] : now) {
                // A straight copy's own temporary beside its destination, cut by the kill: it never
                // carries the destination's name, and the scan never takes it for a file to sync.
                if (IsCopyRoutineTemp(name)) {
                    leftovers[side].insert(name);
                    continue;
                }
                const bool wasThere = before[side].count(name) != 0 && before[side][name] == content;
                const bool isNew = next.count(name) != 0 && next[name] == content;
                EXPECT_TRUE(wasThere || isNew)
                    << "round " << round << " side " << side << ": " << name
                    << " holds neither its old nor its new content (" << content.substr(0, 20) << ")";
            }
            for (const auto& [name, content] : before[side]) {
                if (now.count(name) != 0 || next.count(name) == 0)
                    continue;
                const std::string kept = Side(side) + "/_krdata_/_saved_" + name;
                EXPECT_TRUE(std::filesystem::exists(kept) && testutil::ReadAll(kept) == content)
                    << "round " << round << " side " << side << ": " << name << " is gone and not kept";
            }
        }
        if (::testing::Test::HasFailure())
            break;

        // One further run brings both sides to the round's result.
        m_sink.ClearRecords();
        CheckFurtherRun(round, next, leftovers, bNoConflicts);
        expected = next;
        if (::testing::Test::HasFailure())
            break;
    }
    // A good share of the rounds are cut while they work. The rounds' length varies with the
    // machine's load, so the share asked for stays well below the nine in ten of a quiet machine.
    if (!::testing::Test::HasFailure())
        EXPECT_GE(killedMidway, rounds / 4) << "a round's sync: " << fullUs << " us";
    // The figures of a long series (the benchmark's) go to its report.
    std::printf("kill -9: %d rounds, %d killed while they worked, a round's sync about %lld ms, %s\n", rounds,
                killedMidway, static_cast<long long>(fullUs / 1000),
                ::testing::Test::HasFailure() ? "FAILED"
                                              : "every file old, new or kept after each kill, "
                                                "no conflict and none missing after each further run");
}

} // namespace
