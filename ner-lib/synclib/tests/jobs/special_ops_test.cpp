// Special operations on real state folders of two local sides: the state files and stamps, the
// state folders of one side or both, the clean-up markers, and the compare program started with
// one whole argument per path.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "portable/tests/support/main_log_file.h"
#include "portable/tests/support/test_util.h"
#include "synclib/engine/item-states.h"
#include "synclib/engine/kept-files-db.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/special-ops.h"
#include "synclib/tests/support/jobs_test_util.h"

namespace {

namespace fs = std::filesystem;
using jobstest::Utf8;
using jobstest::W;

// The parent folders are made first because an output stream creates the file but never its
// folder. A file already there is cut to the new text, and the default text keeps it from being
// empty.
void Touch(const std::string& path, const std::string& text = "x") {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// Asks about the name itself: lstat does not follow a link, so a symbolic link counts even when
// its target is gone. It answers for folders as well as files, which the checks on whole state
// folders rely on.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Fixture of one job over two local folders. SetUp builds the sides, a test plants files and,
// where it needs them, tree nodes, Run carries out one operation, and the test then looks at the
// disk, at the job's chosen items and at what the sink recorded. Index 0 is the left side (Side1)
// and index 1 the right (Side2) throughout, in m_mirror and m_bDeleted too.
class SpecialOps : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs on half a fixture. The
    // profile's path is resolved with canonical before the sides are named, since tests look for
    // m_left and m_right literally in log lines.
    void SetUp() override {
        ASSERT_TRUE(jobstest::UseLocalFileSystems());
        m_left = fs::canonical(m_profile.Path("")).string() + "/left";
        m_right = fs::canonical(m_profile.Path("")).string() + "/right";
        fs::create_directories(m_left);
        fs::create_directories(m_right);
        m_job.m_options.Name = u"SpOps";
        m_job.m_options.Side1.m_Eff_Conn.m_sUrl = W("file://" + m_left);
        m_job.m_options.Side2.m_Eff_Conn.m_sUrl = W("file://" + m_right);
        m_job.SetProgress(&m_sink);
        m_job.ResetSyncTree();
        // The mirror folder's path is asked of the library instead of being spelled out, and only
        // after the job has its name and both URLs. Tests plant files in that folder and look
        // there for what an operation removed or kept.
        for (int side = 0; side < 2; ++side) {
            DWORD e = 0;
            CStringW t, folder;
            ASSERT_TRUE(NER::KrSideMirrorFolder(m_job, side, folder, e, t)) << Utf8(t);
            m_mirror[side] = Utf8(folder);
            fs::create_directories(m_mirror[side]);
        }
    }
    // The sink is detached while the job and the sink both still exist. gtest calls this even
    // after a failed SetUp or test body, so it must not count on SetUp having finished.
    void TearDown() override {
        m_job.SetProgress(nullptr);
        NER::KrFileSysDone();
    }

    // The operation is picked by the job's own field, and each call attaches a fresh worker. The
    // numeric error is dropped; callers get the success flag and the text. sErr is not cleared
    // here, so a test that reuses the variable passes in the earlier text.
    bool Run(int32_t code, CStringW& sErr) {
        m_job.m_eDoSpecialOps = code;
        CSyncMainWorker ctx;
        ctx.Attach(&m_job);
        DWORD eErr = 0;
        return m_job.DoSpecialOps(ctx, eErr, sErr);
    }
    std::string Side(int side, const std::string& rel) const {
        return (side == 0 ? m_left : m_right) + "/" + rel;
    }
    // Both sides: state files where they count, look-alikes where they do not.
    void MakeStateFolders() {
        for (int side = 0; side < 2; ++side) {
            Touch(Side(side, "_krdata_/_file_state_v4._kr"));
            Touch(Side(side, "_krdata_/_insync_v4.krl"));
            Touch(Side(side, "_krdata_/_cleanup.krs"));
            Touch(Side(side, "_krdata_/_history_/f.txt"));
            // A state folder below the root, with the file name that lacks the version: the
            // operation has to search the whole side and know both names.
            Touch(Side(side, "nested/_krdata_/_file_state._kr"));
            Touch(Side(side, "data/_file_state._kr"));
            Touch(Side(side, "data/keep.txt"));
            Touch(m_mirror[side] + "/_file_state_v4._kr");
            Touch(m_mirror[side] + "/_insync_v4.krl");
        }
        // A link out of the side to a state folder elsewhere is never entered.
        Touch(m_profile.Path("outside/_krdata_/_file_state._kr"));
        // create_symlink throws if the name is already taken, so this helper can run only once in
        // a test. The link is on the left side only.
        fs::create_symlink(m_profile.Path("outside"), Side(0, "link"));
    }
    // A file node at the root, present on the sides given, and selected.
    KrSyncTreeNode* AddNode(const std::string& name, bool left, bool right) {
        // The chosen items end up in the order of the calls, while NewNode puts each node in front
        // of its siblings, so the tree lists them the other way round. Tests that index
        // m_chosenItems depend on the order of the calls. Nothing is written to disk; a test that
        // needs the file calls Touch as well.
        KrSyncTreeNode* node = NewNode(m_job.GetTree(), name);
        for (int side = 0; side < 2; ++side) {
            if (side == 0 ? left : right)
                NER::KrSideItemSetFile(node->m_data.m_cur[side], 1000, 1, 0, 0, CStringA(), false);
        }
        m_job.m_chosenItems.push_back(NER::KrChosenItemOf(node));
        return node;
    }

    // A folder node at the root with a file node for each child name; not selected.
    KrSyncTreeNode* AddFolder(const std::string& name, bool left, bool right,
                              const std::vector<std::string>& files) {
        // The children exist on the same sides as the folder. As with AddNode only the tree is
        // filled, so a test can make the tree and the disk differ on purpose. A caller that wants
        // the folder chosen adds it to m_chosenItems itself.
        KrSyncTreeNode* folder = NewNode(m_job.GetTree(), name);
        for (int side = 0; side < 2; ++side) {
            if (side == 0 ? left : right)
                NER::KrSideItemSetFolder(folder->m_data.m_cur[side], 1000, 0, false);
        }
        for (const std::string& file : files) {
            KrSyncTreeNode* child = NewNode(folder, file);
            for (int side = 0; side < 2; ++side) {
                if (side == 0 ? left : right)
                    NER::KrSideItemSetFile(child->m_data.m_cur[side], 1000, 1, 0, 0, CStringA(), false);
            }
            // An action other than NO_COPY, so that a test can see it being reset when the folder
            // is marked deleted.
            child->m_data.m_action = NER::COPY_FILE_LTOR;
        }
        return folder;
    }
    // Links the node by hand at the head of the parent's child list: adding a.txt and then b.txt
    // leaves b.txt first. The old first child must be stored in m_pNext before m_pFirstChild is
    // overwritten, or the earlier siblings would be lost.
    static KrSyncTreeNode* NewNode(KrSyncTreeNode* parent, const std::string& name) {
        auto* node = new KrSyncTreeNode();
        node->SetName(W(name));
        node->m_pParent = parent;
        node->m_pNext = parent->m_pFirstChild;
        parent->m_pFirstChild = node;
        return node;
    }
    // Both ways of keeping deleted files have to be off. A job that leaves these options alone
    // does keep them, as the test of the failed deletion shows by finding a.txt under _saved_.
    void KeepNothing() {
        m_job.m_options.SavePreviousVersion = false;
        m_job.m_options.SavePastVersions = false;
    }
    // Looks for the very node among the changes reported to the sink, by pointer and not by name;
    // whether the redraw was forced makes no difference.
    bool Redrawn(const KrSyncTreeNode* node) const {
        for (const auto& [changed, forced] : m_sink.m_changed) {
            if (changed == node)
                return true;
        }
        return false;
    }

    // Members are destroyed in reverse order, so the job goes before the sink it reported to, and
    // the profile with its folders goes last.
    jobstest::Profile m_profile{"kr-spops"};
    synctest::RecordingSink m_sink;
    CSyncJobFromList m_job;
    std::string m_left, m_right, m_mirror[2];
};

TEST_F(SpecialOps, StateFilesGoFromEveryStateFolderAndTheStampsWithThem) {
    MakeStateFolders();
    CStringW sErr;
    ASSERT_TRUE(Run(SpOp_DeleteStateFiles, sErr)) << Utf8(sErr);
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side);
        EXPECT_FALSE(Exists(Side(side, "_krdata_/_file_state_v4._kr")));
        EXPECT_FALSE(Exists(Side(side, "nested/_krdata_/_file_state._kr")));
        EXPECT_FALSE(Exists(Side(side, "_krdata_/_insync_v4.krl")));
        EXPECT_FALSE(Exists(m_mirror[side] + "/_file_state_v4._kr"));
        EXPECT_FALSE(Exists(m_mirror[side] + "/_insync_v4.krl"));
        // Outside a state folder a file of that name is data.
        EXPECT_TRUE(Exists(Side(side, "data/_file_state._kr")));
        EXPECT_TRUE(Exists(Side(side, "_krdata_/_cleanup.krs")));
    }
    EXPECT_TRUE(Exists(m_profile.Path("outside/_krdata_/_file_state._kr")));
    EXPECT_FALSE(m_sink.Logged("Cannot delete state files"));
    const std::string log = m_sink.LogText();
    EXPECT_NE(log.find("===== User Command: Delete Job State files =====\n"), std::string::npos);
    EXPECT_NE(log.find("Delete Stamp File " + m_left + "/_krdata_/_insync_v4.krl\n"), std::string::npos);
    EXPECT_NE(log.find("Delete Stamp File " + m_mirror[1] + "/_insync_v4.krl\n"), std::string::npos);
    EXPECT_NE(log.find("===== Done =====\n"), std::string::npos);
    // Run again: nothing left to delete, so no stamp line.
    m_sink.ClearRecords();
    // The records are emptied first because the stamp lines of the first run would otherwise still
    // be found. Having nothing to delete counts as success.
    ASSERT_TRUE(Run(SpOp_DeleteStateFiles, sErr)) << Utf8(sErr);
    EXPECT_FALSE(m_sink.Logged("Delete Stamp File"));
}

// The end of an operation closes the program log's file, which the next line opens again: the
// lines of the program and of the other jobs' runs after it are all written.
TEST_F(SpecialOps, TheProgramLogGoesOnAfterAnOperation) {
    testutil::MainLogFile log;
    NER::NerMainLog().Printf(u"before the operation\n");
    CStringW sErr;
    // Both sides are empty here; the operation is run only for what its end does to the program
    // log.
    ASSERT_TRUE(Run(SpOp_Cleanup, sErr)) << Utf8(sErr);
    NER::NerMainLog().Printf(u"after the operation\n");
    const std::string text = log.Text();
    EXPECT_NE(text.find("before the operation"), std::string::npos) << text;
    EXPECT_NE(text.find("after the operation"), std::string::npos) << text;
}

TEST_F(SpecialOps, StateFolderOfOneSideOrBoth) {
    const struct {
        int32_t code;
        bool leftGoes, rightGoes;
    } cases[] = {{SpOp_DeleteStateFolderLeft, true, false},
                 {SpOp_DeleteStateFolderRight, false, true},
                 {SpOp_DeleteStateFolders, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Both sides are filled again in each round, since the round before deleted at least one
        // of them. The mirror folder shares its side's fate: with SpOp_DeleteStateFolderLeft,
        // _krdata_ on the left and m_mirror[0] go, while both of the right side's folders stay.
        for (int side = 0; side < 2; ++side) {
            Touch(Side(side, "_krdata_/_history_/f.txt"));
            Touch(Side(side, "_krdata_/_file_state_v4._kr"));
            Touch(m_mirror[side] + "/log.txt");
        }
        CStringW sErr;
        ASSERT_TRUE(Run(c.code, sErr)) << Utf8(sErr);
        EXPECT_EQ(!Exists(Side(0, "_krdata_")), c.leftGoes);
        EXPECT_EQ(!Exists(m_mirror[0]), c.leftGoes);
        EXPECT_EQ(!Exists(Side(1, "_krdata_")), c.rightGoes);
        EXPECT_EQ(!Exists(m_mirror[1]), c.rightGoes);
        EXPECT_FALSE(m_sink.Logged("Cannot delete"));
        fs::create_directories(m_mirror[0]);
        fs::create_directories(m_mirror[1]);
    }
}

TEST_F(SpecialOps, CleanupMarkersOfTheStateFolderOrOfTheMirror) {
    // Only the right side does without a state folder. A marker is still planted in its _krdata_
    // to show that the option decides where the operation looks, not the presence of the folder.
    m_job.m_options.Side2.m_Eff_Opts.bNoKrData = true;
    Touch(Side(0, "_krdata_/_cleanup.krs"));
    Touch(Side(1, "_krdata_/_cleanup.krs"));
    Touch(m_mirror[1] + "/_cleanup.krs");
    CStringW sErr;
    ASSERT_TRUE(Run(SpOp_DeleteCleanupMarkers, sErr)) << Utf8(sErr);
    EXPECT_FALSE(Exists(Side(0, "_krdata_/_cleanup.krs")));
    // The side without a state folder keeps its marker in the mirror folder only.
    EXPECT_TRUE(Exists(Side(1, "_krdata_/_cleanup.krs")));
    EXPECT_FALSE(Exists(m_mirror[1] + "/_cleanup.krs"));
    EXPECT_TRUE(m_sink.Logged("Deleted " + m_left + "/_krdata_/_cleanup.krs\n"));
    EXPECT_TRUE(m_sink.Logged("Deleted " + m_mirror[1] + "/_cleanup.krs\n"));
}

TEST_F(SpecialOps, RecycledAndHistoryFilesGoTheRestStays) {
    MakeStateFolders();
    // MakeStateFolders gives both sides a _history_ folder but no _saved_ one, so these two add
    // kept files in a state folder and in a mirror folder.
    Touch(Side(1, "_krdata_/_saved_/g.txt"));
    Touch(m_mirror[0] + "/_saved_/h.txt");
    CStringW sErr;
    ASSERT_TRUE(Run(SpOp_DeleteRecycledAndHistory, sErr)) << Utf8(sErr);
    EXPECT_FALSE(Exists(Side(0, "_krdata_/_history_")));
    EXPECT_FALSE(Exists(Side(1, "_krdata_/_saved_")));
    EXPECT_FALSE(Exists(m_mirror[0] + "/_saved_"));
    EXPECT_TRUE(Exists(Side(0, "_krdata_/_file_state_v4._kr")));
    EXPECT_TRUE(m_sink.Logged("===== User Command: Delete Recycled and History Files =====\n"));
}

// The compare program records its arguments, one per line.
TEST_F(SpecialOps, CompareStartsTheProgramWithOneWholeArgumentPerPath) {
    const std::string record = m_profile.Path("args.txt");
    const std::string script = m_profile.Path("compare.sh");
    // The script writes to a temporary name and renames it at the end. A rename within one folder
    // happens in one step, so once the record exists it is complete and the wait below cannot read
    // half of it.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record
                          << ".tmp'\nmv '" << record << ".tmp' '" << record << "'\n";
    ::chmod(script.c_str(), 0755);
    // Blanks, both kinds of quote and a semicolon in one name: if the command line were split or
    // unquoted after the paths are put in, the recorded list would no longer have exactly four
    // entries.
    const std::string name = "a b'\"; touch pwned c.txt";
    Touch(Side(0, name), "left");
    Touch(Side(1, name), "right");
    AddNode("only-left.txt", true, false);
    AddNode(name, true, true);
    // The setting names %2 before %1, so the check also shows that a placeholder is filled by its
    // number and not by its position.
    NER::g_SyncLibOptions.m_sCompareProgram = W("\"" + script + "\" --right %2 --left %1");
    CStringW sErr;
    ASSERT_TRUE(Run(SpOp_Compare, sErr)) << Utf8(sErr);
    // The compare program runs on its own after Run has returned, so its record is awaited for at
    // most 200 times 50 ms, ten seconds. If it never comes, args stays empty and the comparison
    // below fails.
    for (int i = 0; i < 200 && !Exists(record); ++i)
        ::usleep(50 * 1000);
    std::ifstream in(record);
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);)
        args.push_back(line);
    EXPECT_EQ(args, (std::vector<std::string>{"--right", Side(1, name), "--left", Side(0, name)}));
    EXPECT_FALSE(Exists(m_profile.Path("pwned")));
    const std::string log = m_sink.LogText();
    // An item missing on one side is only logged; the operation goes on to the next item and still
    // succeeds.
    EXPECT_NE(log.find("Comparing " + m_left + "/only-left.txt to " + m_right +
                       "/only-left.txt\n"
                       "Left or/and Right file(s) not exist(s)\n"),
              std::string::npos);
    EXPECT_NE(log.find("Compare: --right " + Side(1, name) + " --left " + Side(0, name) + "\n"),
              std::string::npos);
    // The setting is a global that outlives the fixture, so it is emptied for the tests that run
    // later in this process.
    NER::g_SyncLibOptions.m_sCompareProgram.Empty();
}

// Without a setting the compare runs as "runpad diff", and runpad hands its command line to
// /bin/sh: a stand-in runpad beside the test program does just that, so a name with blanks,
// quotes and shell words must reach diff whole and run nothing.
TEST_F(SpecialOps, WithoutASettingRunpadGetsEachPathQuotedForTheShell) {
    const std::string folder = fs::canonical("/proc/self/exe").parent_path().string();
    const std::string standIn = folder + "/runpad";
    ASSERT_FALSE(Exists(standIn)) << "a runpad lies beside the test program already";
    struct Remove {
        std::string path;
        ~Remove() { ::unlink(path.c_str()); }
    } removeStandIn{standIn};
    const std::string record = m_profile.Path("diff.txt");
    // "$*" joins the arguments into one string that /bin/sh parses again, so the paths need
    // quoting that survives that second parse. The cd makes a file created by a stray touch land
    // in the profile folder, where the last two checks look.
    std::ofstream(standIn) << "#!/bin/sh\ncd '" << m_profile.Path("") << "' || exit 1\n/bin/sh -c \"$*\" > '"
                           << record << ".tmp' 2>&1\nmv '" << record << ".tmp' '" << record << "'\n";
    ::chmod(standIn.c_str(), 0755);
    // The $(...) part is expanded even inside double quotes, so putting the path in double quotes
    // would not be enough to pass this test.
    const std::string name = "a b'\"; touch pwned; $(touch pwned2) c.txt";
    Touch(Side(0, name), "left\n");
    Touch(Side(1, name), "right\n");
    AddNode(name, true, true);
    NER::g_SyncLibOptions.m_sCompareProgram.Empty();
    CStringW sErr;
    ASSERT_TRUE(Run(SpOp_Compare, sErr)) << Utf8(sErr);
    for (int i = 0; i < 200 && !Exists(record); ++i)
        ::usleep(50 * 1000);
    const std::string diff = testutil::ReadAll(record);
    // diff marks lines of its first file with "<" and of its second with ">", so the two checks
    // prove that both files were opened and that the left one came first.
    EXPECT_NE(diff.find("< left"), std::string::npos) << diff;
    EXPECT_NE(diff.find("> right"), std::string::npos) << diff;
    EXPECT_FALSE(Exists(m_profile.Path("pwned")));
    EXPECT_FALSE(Exists(m_profile.Path("pwned2")));
}

TEST_F(SpecialOps, CompareRefusesAnUnclosedQuoteWithoutTheClosingSteps) {
    Touch(Side(0, "f.txt"));
    Touch(Side(1, "f.txt"));
    AddNode("f.txt", true, true);
    NER::g_SyncLibOptions.m_sCompareProgram = u"\"/usr/bin/meld %1 %2";
    CStringW sErr;
    EXPECT_FALSE(Run(SpOp_Compare, sErr));
    EXPECT_EQ(Utf8(sErr), "Unclosed quote: \"/usr/bin/meld %1 %2");
    // The setting is refused before anything starts, and the closing line is missing from the log.
    // A deletion that fails halfway does log it, as the last test shows.
    EXPECT_FALSE(m_sink.Logged("===== Done ====="));
    NER::g_SyncLibOptions.m_sCompareProgram.Empty();
}

TEST_F(SpecialOps, SelectedItemsGoOnTheSidesAskedForOnly) {
    KeepNothing();
    // In the last case both sides are asked for but only the right one holds the item: the
    // operation succeeds, and the left side is not recorded as deleted.
    const struct {
        int32_t code;
        bool left, right;         // where the item exists
        bool leftGoes, rightGoes; // where it is deleted
    } cases[] = {{SpOp_DeleteSelectedLeft, true, true, true, false},
                 {SpOp_DeleteSelectedRight, true, true, false, true},
                 {SpOp_DeleteSelectedBoth, true, true, true, true},
                 {SpOp_DeleteSelectedBoth, false, true, false, true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        // Each round has its own name, f0.txt to f3.txt, because a round may leave its file on one
        // side: the first leaves f0.txt on the right.
        const std::string name = "f" + std::to_string(n++) + ".txt";
        if (c.left)
            Touch(Side(0, name));
        if (c.right)
            Touch(Side(1, name));
        // The stamp is planted anew in each round, on the left only. It survives only
        // SpOp_DeleteSelectedRight; in the last case it goes although the left side never held the
        // item, since being asked for is what counts.
        Touch(Side(0, "_krdata_/_insync_v4.krl"));
        m_job.m_chosenItems.clear();
        AddNode(name, c.left, c.right);
        m_sink.ClearRecords();
        CStringW sErr;
        ASSERT_TRUE(Run(c.code, sErr)) << Utf8(sErr);
        EXPECT_EQ(Exists(Side(0, name)), c.left && !c.leftGoes);
        EXPECT_EQ(Exists(Side(1, name)), c.right && !c.rightGoes);
        // Only a side that held the item and lost it is recorded as deleted.
        EXPECT_EQ(m_job.m_chosenItems[0].m_bDeleted[0], c.leftGoes);
        EXPECT_EQ(m_job.m_chosenItems[0].m_bDeleted[1], c.rightGoes);
        EXPECT_TRUE(m_sink.m_changed.empty()) << "the worker leaves the tree alone";
        EXPECT_EQ(m_sink.Logged("User Deleted file " + Side(0, name) + "\n"), c.leftGoes);
        EXPECT_EQ(m_sink.Logged("User Deleted file " + Side(1, name) + "\n"), c.rightGoes);
        // A side asked for loses its in-sync stamp, so the next run compares it in full.
        EXPECT_EQ(Exists(Side(0, "_krdata_/_insync_v4.krl")), c.code == SpOp_DeleteSelectedRight);
        EXPECT_TRUE(m_sink.Logged("===== Done ====="));
        EXPECT_FALSE(Exists(Side(0, "_krdata_/_saved_")));
        EXPECT_FALSE(Exists(Side(1, "_krdata_/_saved_")));
    }
}

TEST_F(SpecialOps, DeletedItemsAreKeptAsTheJobKeepsDeletedFiles) {
    // The recycle folder, the history's time-stamped names, and the mirror folder of a side
    // without a state folder; a folder's files are kept one by one.
    const struct {
        bool previous, past, noKrData;
        std::string keptFolder, db;
    } cases[] = {{true, false, false, "_krdata_/_saved_", "_krdata_/_recycled_db._kr"},
                 {false, true, false, "_krdata_/_history_", "_krdata_/_history_db._kr"},
                 {true, false, true, "", "_recycled_db._kr"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keptFolder + c.db);
        m_job.m_options.SavePreviousVersion = c.previous;
        m_job.m_options.SavePastVersions = c.past;
        m_job.m_options.Side1.m_Eff_Opts.bNoKrData = c.noKrData;
        // The left side and its mirror are wiped so that files kept in an earlier round cannot be
        // counted in this one.
        fs::remove_all(m_left);
        fs::remove_all(m_mirror[0]);
        fs::create_directories(m_mirror[0]);
        // Each file has a text of its own, because the check goes by content: the names in the
        // history carry time stamps and cannot be foretold.
        Touch(Side(0, "f.txt"), "file");
        Touch(Side(0, "docs/a.txt"), "a");
        Touch(Side(0, "docs/sub/b.txt"), "b");
        // The chosen items were made from nodes of the previous tree, so the list is emptied
        // together with the tree before new nodes are added.
        m_job.ResetSyncTree();
        m_job.m_chosenItems.clear();
        AddNode("f.txt", true, false);
        // The tree knows only docs/a.txt, while docs/sub/b.txt exists on disk alone. It must be
        // kept all the same, so the deletion has to go by what the folder really holds.
        KrSyncTreeNode* docs = AddFolder("docs", true, false, {"a.txt"});
        m_job.m_chosenItems.push_back(NER::KrChosenItemOf(docs));
        CStringW sErr;
        ASSERT_TRUE(Run(SpOp_DeleteSelectedLeft, sErr)) << Utf8(sErr);
        EXPECT_FALSE(Exists(Side(0, "f.txt")));
        EXPECT_FALSE(Exists(Side(0, "docs")));
        const std::string kept = c.noKrData ? m_mirror[0] + "/_saved_" : Side(0, c.keptFolder);
        std::vector<std::string> found;
        // The iterator throws if the folder is missing, so the test also fails when nothing was
        // kept at all. Its order is unspecified, hence the sort before comparing.
        for (const auto& e : fs::recursive_directory_iterator(kept)) {
            if (e.is_regular_file())
                found.push_back(testutil::ReadAll(e.path().string()));
        }
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, (std::vector<std::string>{"a", "b", "file"}));
        EXPECT_TRUE(Exists(c.noKrData ? m_mirror[0] + "/" + c.db : Side(0, c.db)));
        EXPECT_TRUE(m_job.m_chosenItems[1].m_bDeleted[0]);
    }
}

TEST_F(SpecialOps, ADeletedFolderReadsAsGoneWithWhatTheTreeHeldBelowIt) {
    // No files are made: marking changes only the tree, and the sink is told of each node that
    // changed, here the folder and its two children.
    KrSyncTreeNode* docs = AddFolder("docs", true, true, {"a.txt", "b.txt"});
    NER::KrMarkNodeDeleted(docs, &m_sink, 0);
    EXPECT_FALSE(docs->m_data.m_cur[0].IsPresentItem());
    EXPECT_TRUE(docs->m_data.m_cur[1].IsPresentItem()) << "the other side keeps its record";
    for (KrSyncTreeNode* child = docs->m_pFirstChild; child != nullptr; child = child->m_pNext) {
        SCOPED_TRACE(Utf8(child->GetName()));
        EXPECT_FALSE(child->m_data.m_cur[0].IsPresentItem());
        EXPECT_TRUE(child->m_data.m_cur[1].IsPresentItem());
        EXPECT_EQ(child->m_data.m_action, NER::NO_COPY);
        EXPECT_TRUE(Redrawn(child));
    }
    EXPECT_TRUE(Redrawn(docs));
}

TEST_F(SpecialOps, AStateFolderIsDeletedOnlyWhenNothingIsKeptInIt) {
    const struct {
        bool keep;
        bool stays;
    } cases[] = {{true, true}, {false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keep);
        m_job.m_options.SavePreviousVersion = c.keep;
        m_job.m_options.SavePastVersions = false;
        m_job.ResetSyncTree();
        m_job.m_chosenItems.clear();
        // The name counts in any case of its letters.
        const std::vector<std::string> names{"_krdata_", "_KrData_"};
        // On a file system that tells case apart these are two separate folders, each with its own
        // kept file and its own chosen item.
        for (const std::string& name : names) {
            Touch(Side(0, name + "/_saved_/old.txt"));
            m_job.m_chosenItems.push_back(NER::KrChosenItemOf(AddFolder(name, true, false, {})));
        }
        CStringW sErr;
        // A state folder that has to stay is passed over without an error: the operation succeeds
        // in both rounds, and only m_bDeleted tells whether the folder went.
        ASSERT_TRUE(Run(SpOp_DeleteSelectedBoth, sErr)) << Utf8(sErr);
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            EXPECT_EQ(Exists(Side(0, names[i] + "/_saved_/old.txt")), c.stays);
            EXPECT_EQ(m_job.m_chosenItems[i].m_bDeleted[0], !c.stays);
        }
    }
}

TEST_F(SpecialOps, AFailedDeletionStopsTheRestAndStillRecordsWhatWasKept) {
    // The job's options are left as they are, and a.txt is expected under _saved_, so keeping the
    // previous version is what a job does unless told otherwise.
    Touch(Side(0, "a.txt"), "a");
    Touch(Side(0, "c.txt"), "c");
    // The list is in the order of the calls; b.txt is in the tree but gone from the disk.
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        AddNode(name, true, false);
    CStringW sErr;
    EXPECT_FALSE(Run(SpOp_DeleteSelectedLeft, sErr));
    EXPECT_FALSE(sErr.IsEmpty());
    EXPECT_EQ(testutil::ReadAll(Side(0, "_krdata_/_saved_/a.txt")), "a");
    // The database of kept files is written although the operation failed at b.txt; otherwise
    // a.txt would lie in _saved_ with no record of it.
    EXPECT_TRUE(Exists(Side(0, "_krdata_/_recycled_db._kr")));
    const std::vector<NER::KrChosenItem>& items = m_job.m_chosenItems;
    EXPECT_TRUE(items[0].m_bDeleted[0]);
    EXPECT_FALSE(items[1].m_bDeleted[0]);
    // c.txt comes after the item that failed, so it is never tried: the file remains and its item
    // is not marked.
    EXPECT_TRUE(Exists(Side(0, "c.txt")));
    EXPECT_FALSE(items[2].m_bDeleted[0]);
    // The error text is logged directly before the closing line, so the closing steps run even
    // after a deletion has failed.
    EXPECT_TRUE(m_sink.Logged(Utf8(sErr) + "\n===== Done =====\n"));
}

} // namespace
