// Carrying out the items of a sync over two local folders: new files, folders and links copied
// through the state folder's temporary names, replaced files kept or replaced in one step,
// deletions after their folders' content, time copies, conflicts, moves that keep the moved
// file's inode, and the metadata that reaches the other side.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <atomic>
#include <filesystem>

#include "krfilesys/local/WinFileSys.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-error.h"
#include "synclib/engine/exec-nodes.h"
#include "synclib/engine/state-cleanup.h"
#include "synclib/tests/support/exec_test_util.h"
#include "synclib/tests/support/tree_test_util.h"

namespace {

using exectest::Utf8;

// Returns what the command prints to its standard output, or an empty string when it cannot be
// started. The exit status is dropped, so a caller that needs to know about success has to make
// the command print it, as the setfacl call further down does.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

// The names directly in the state folder.
std::vector<std::string> StateFolder(const std::string& side) {
    // The iterator uses the overloads with an error code, so a side without a state folder gives
    // an empty list instead of an exception. Subfolders appear by name only, and the sort is there
    // because a directory is read in no particular order.
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(side + "/_krdata_", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Looks in the job's present tree and drops the lookup's error text. The decision overrides below
// use the result without a check, so each path they name has to be in the tree when they run.
KrSyncTreeNode* Find(CSyncJob& job, const char16_t* path) {
    CStringW err;
    return KrSyncTreeLookupByPath(job.GetTree(), path, nullptr, err);
}

// Throughout the helpers side 0 is the left folder and side 1 the right. A typical test writes
// files on both, lets RunSync() do a whole run and then looks at the folders, the log and the
// tree.
class NodeExec : public exectest::LocalJob {};

TEST_F(NodeExec, NewFilesFoldersAndLinksReachTheOtherSide) {
    Write(0, "/a.txt", "alpha", 1600000000);
    Write(0, "/sub/b.bin", std::string(70000, 'b'), 1600000100);
    Write(0, "/sub/deep/c", "", 1600000200);
    std::filesystem::create_directories(Path(0, "/empty"));
    // The target is relative, so the copied link leads to a.txt on its own side and not back to
    // the left folder.
    ASSERT_EQ(::symlink("a.txt", Path(0, "/link").c_str()), 0);
    ASSERT_TRUE(RunSync()) << m_runTextA;
    EXPECT_EQ(Listing(1), Listing(0));
    EXPECT_EQ(MTime(Path(1, "/sub/b.bin")), 1600000100);
    EXPECT_EQ(MTime(Path(1, "/a.txt")), 1600000000);
    // No temporary copy is left in the state folder: only the state's own files.
    for (const std::string& name : StateFolder(Side(1)))
        EXPECT_FALSE(NER::KrIsCopyTempName(NER::NerUtf8ToWide(name.c_str()))) << name;
    // The number in brackets is the file's size: "alpha" has 5 bytes.
    EXPECT_TRUE(m_sink.Logged("Copy New '" + Path(0, "/a.txt") + "' -> '" + Path(1, "/a.txt") + "' (5)"));
    EXPECT_TRUE(m_sink.Logged("Create Folder '" + Path(1, "/sub") + "'"));
    EXPECT_TRUE(m_sink.Logged("Copy Link '" + Path(0, "/link") + "' -> '" + Path(1, "/link") + "'"));
    EXPECT_EQ(m_job.m_nErrors.load(), 0u);
    // Every item done; both saved records equal what each side now has.
    KrSyncTreeNode* b = Find(m_job, u"/sub/b.bin");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->m_data.m_status, KR_STATUS_DONE);
    EXPECT_EQ(b->m_data.m_saved[1].GetSize(), 70000u);
    EXPECT_EQ(b->m_data.m_saved[1].m_modTime, 1600000100u);

    // A second run finds nothing to do.
    m_sink.ClearRecords();
    // The sink's records were cleared first because Logged() would otherwise still find the "Copy
    // New" lines of the first run.
    ASSERT_TRUE(RunSync()) << m_runTextA;
    EXPECT_FALSE(m_sink.Logged("Copy New"));
    EXPECT_EQ(Listing(1), Listing(0));
}

TEST_F(NodeExec, TheTemporaryCopyIsNamedAfterItsDestination) {
    Connect();
    // The name is the MD5 of the destination's path in hex plus the destination's extension. Equal
    // paths give equal names, and files called the same in different folders do not meet in the
    // one state folder.
    const CStringW temp = KrCopyTempPath(m_job, 1, FS(1), u"/docs/report.txt");
    EXPECT_EQ(Utf8(temp), "/_krdata_/" +
                              Utf8(CStringW(NER::NerMd5Hex(CStringA("/docs/report.txt")).GetString())) +
                              ".txt");
    // "/_krdata_/" has 10 characters and the hash 32, so position 42 is where the extension
    // starts. A name without one gets ".tmp".
    EXPECT_EQ(Utf8(KrCopyTempPath(m_job, 1, FS(1), u"/docs/readme")).substr(42), ".tmp");
    m_job.m_options.Side2.m_Eff_Opts.bNoKrData = true;
    // With no state folder on the side, the temporary copy goes into the destination's own folder.
    // Finding the text at position 0 means that the path starts with it.
    EXPECT_EQ(Utf8(KrCopyTempPath(m_job, 1, FS(1), u"/docs/report.txt")).rfind("/docs/", 0), 0u);
}

TEST_F(NodeExec, ACopyOverKeepsTheOldFileInSaved) {
    Write(0, "/x.txt", "new content", 1600000500);
    Write(1, "/x.txt", "old", 1600000000);
    ASSERT_TRUE(RunSync()) << m_runTextA;
    EXPECT_EQ(Read(1, "/x.txt"), "new content");
    EXPECT_EQ(Read(1, "/_krdata_/_saved_/x.txt"), "old");
    // The database lists what was kept: the path the file had, the path it is kept under, each
    // with its length in front (6 for "/x.txt"), and the time. The clock is fixed, which makes the
    // whole text comparable.
    EXPECT_EQ(Unzip(Path(1, "/_krdata_/_recycled_db._kr")),
              "[m(\n[o:6:/x.txt|s:6:/x.txt|t=" + std::to_string(exectest::FixedClock()) + "|])]");
    EXPECT_TRUE(m_sink.Logged("Copy Over '"));
}

TEST_F(NodeExec, WithoutKeepingTheDestinationIsReplacedWhole) {
    m_job.m_options.SavePreviousVersion = false;
    for (bool tmp : {true, false}) {
        m_job.m_options.Side2.m_Eff_Opts.bUseTmpDestFile = tmp;
        // Both rounds use the same name. The left file of the second is 100 seconds later,
        // 1600000600, so it does not repeat the time that the first round synchronised.
        Write(0, "/x.txt", tmp ? "new by temp" : "new direct", 1600000500 + (tmp ? 0 : 100));
        Write(1, "/x.txt", "old", 1600000000);
        ASSERT_TRUE(RunSync()) << m_runTextA;
        EXPECT_EQ(Read(1, "/x.txt"), tmp ? "new by temp" : "new direct");
        // Neither the way through a temporary file nor the direct one may keep the old file when
        // no option asks for it.
        EXPECT_FALSE(Exists(1, "/_krdata_/_saved_"));
    }
}

// A store that cannot write over a file (an upload to a taken name fails as "exists"), whose
// writes of the side's own files (not those of the state folder) fail while a test says so.
std::atomic<bool>& FailWrites() {
    // One flag for all instances, because the job makes its file systems itself and the test has
    // no pointer to them. It is atomic so that an upload on another thread can read it while the
    // test sets it.
    static std::atomic<bool> s_fail{false};
    return s_fail;
}

class NoOverwriteFs : public NER::WinFileSys {
public:
    // An instance made from this one must behave the same way; the inherited version would know
    // nothing of the refusals below.
    NER::KrFileSys* NewInstance() override { return new NoOverwriteFs(); }
    // Copies go through the upload operations, not the kernel's copy between local files, and
    // straight to their destination's name (the store vouches for its uploads).
    bool GetFSpropBool(int id) override {
        if (id == 116)
            return false;
        return id == 110 ? true : WinFileSys::GetFSpropBool(id);
    }
    bool OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override {
        NerFileInfo info;
        // The lookup has its own error variables. For a free name it is expected to fail, and that
        // failure must not show up as an error of the upload.
        DWORD e = 0;
        CStringW s;
        if (GetInfo(sPath, info, e, s)) {
            eErr = NER::kNerErrKindExists;
            sErr = u"test: the name is taken";
            return false;
        }
        // UploadBuf is not told which file it writes to, so the path is kept here, once the name
        // is known to be free.
        m_sUploadPath = sPath;
        return WinFileSys::OpenUpload(sPath, nLength, eErr, sErr);
    }
    bool UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override {
        // Writes below "/_krdata_" succeed even while the flag is set, so the job can still save
        // its state and only the copy of a user's file fails.
        if (FailWrites().load() && !m_sUploadPath.StartsWith(u"/_krdata_")) {
            eErr = 5;
            sErr = u"test: the write fails";
            return false;
        }
        return WinFileSys::UploadBuf(pData, nCount, eErr, sErr);
    }

private:
    CStringW m_sUploadPath;
};

class NodeExecNoOverwrite : public NodeExec {
protected:
    void SetUp() override {
        NodeExec::SetUp();
        // The flag is static and outlives a test, so it is cleared before each one and again in
        // TearDown(), which also runs after an assertion has ended a test early.
        FailWrites() = false;
        UseLocalFileSys([]() -> NER::KrFileSys* { return new NoOverwriteFs(); });
    }
    void TearDown() override {
        FailWrites() = false;
        NodeExec::TearDown();
    }
};

// A straight copy over a file that nothing keeps: the old file steps aside into the state folder
// for the copy, comes back when the copy fails, and goes only once the new one is whole.
TEST_F(NodeExecNoOverwrite, AFailedStraightCopyGivesTheOldFileBack) {
    // With no version kept and no temporary file, the copy goes straight to "/x.txt". This store
    // refuses a taken name, so the old file has to leave it first, and that is the moment at which
    // a failed write could lose it.
    m_job.m_options.SavePreviousVersion = false;
    m_job.m_options.Side2.m_Eff_Opts.bUseTmpDestFile = false;
    Write(0, "/x.txt", "new content", 1600000500);
    Write(1, "/x.txt", "old content", 1600000000);
    FailWrites() = true;
    // The result is not looked at here because the write is meant to fail; the error count below
    // shows that it did.
    RunSync();
    EXPECT_GT(m_job.m_nErrors.load(), 0u) << m_runTextA;
    EXPECT_EQ(Read(1, "/x.txt"), "old content") << m_sink.LogText();
    // A name with ".old" in it would be the file that was set aside, forgotten in the state
    // folder.
    for (const std::string& name : StateFolder(Side(1)))
        EXPECT_EQ(name.find(".old"), std::string::npos) << name;

    FailWrites() = false;
    // The sides still differ after the failure, so the same copy is tried again. This time it
    // succeeds, and the file set aside must be gone without having become a saved version.
    ASSERT_TRUE(RunSync()) << m_runTextA;
    EXPECT_EQ(Read(1, "/x.txt"), "new content");
    EXPECT_FALSE(Exists(1, "/_krdata_/_saved_"));
    for (const std::string& name : StateFolder(Side(1)))
        EXPECT_EQ(name.find(".old"), std::string::npos) << name;
}

TEST_F(NodeExec, HistoryVersionsUnderTheirStamp) {
    m_job.m_options.SavePreviousVersion = false;
    m_job.m_options.SavePastVersions = true;
    Write(0, "/docs/report.txt", "v2", 1600000500);
    Write(1, "/docs/report.txt", "v1", 1600000000);
    ASSERT_TRUE(RunSync()) << m_runTextA;
    // The stamp goes between name and extension. It is the fixed clock's 1706745599, which is
    // 23:59:59 on 31 January 2024 in UTC.
    EXPECT_EQ(Read(1, "/_krdata_/_history_/docs/report_2024-0131-235959.txt"), "v1");
    const std::string db = Unzip(Path(1, "/_krdata_/_history_db._kr"));
    // The lengths count the whole path: "/docs/report.txt" has 16 characters, and the stamp with
    // its underscore adds 17, which makes 33.
    EXPECT_NE(db.find("[o:16:/docs/report.txt|s:33:/docs/report_2024-0131-235959.txt|t=1706745599|]"),
              std::string::npos)
        << db;
}

TEST_F(NodeExec, DeletionsAreKeptAndFoldersGoAfterTheirContent) {
    Write(0, "/d/x", "x", 1600000000);
    Write(0, "/d/e/y", "y", 1600000000);
    Write(0, "/keep", "k", 1600000000);
    // This first run records both sides as equal. Only then does the missing folder on the left
    // count as a deletion; otherwise the right's files would look new.
    ASSERT_TRUE(RunSync()) << m_runTextA;
    ASSERT_EQ(Listing(1), Listing(0));
    std::filesystem::remove_all(Path(0, "/d"));
    ASSERT_TRUE(RunSync()) << m_runTextA;
    EXPECT_EQ(Listing(1), Listing(0));
    EXPECT_FALSE(Exists(1, "/d"));
    EXPECT_EQ(Read(1, "/_krdata_/_saved_/d/x"), "x");
    EXPECT_EQ(Read(1, "/_krdata_/_saved_/d/e/y"), "y");
    EXPECT_TRUE(m_sink.Logged("Delete Folder '" + Path(1, "/d/e") + "'"));
    EXPECT_TRUE(m_sink.Logged("Delete File '" + Path(1, "/d/x") + "'"));
    const std::string log = m_sink.LogText();
    // The order is read from the positions in the log. The file y has to be deleted before its
    // folder e, since a folder can be removed only once it is empty.
    EXPECT_LT(log.find("Delete File '" + Path(1, "/d/e/y")),
              log.find("Delete Folder '" + Path(1, "/d/e") + "'"));
}

TEST_F(NodeExec, TimeCopiesAndTheirRefusal) {
    Write(0, "/same.txt", "12345", 1600000500);
    Write(1, "/same.txt", "abcde", 1600000000);
    Write(0, "/diff.txt", "123", 1600000500);
    Write(1, "/diff.txt", "abcde", 1600000000);
    // The decision is forced, so that a time copy is also tried on an item it does not suit. The
    // files named same.txt have 5 bytes each and may take over the time; those named diff.txt have
    // 3 and 5, and there the item must fail with its time and content left alone.
    exectest::DecisionOverride() = [](CSyncJob& job) {
        Find(job, u"/same.txt")->m_data.m_action = COPY_TIME_ATTR_LTOR;
        Find(job, u"/diff.txt")->m_data.m_action = COPY_TIME_ATTR_LTOR;
    };
    RunSync();
    EXPECT_EQ(MTime(Path(1, "/same.txt")), 1600000500);
    EXPECT_EQ(Read(1, "/same.txt"), "abcde");
    EXPECT_TRUE(m_sink.Logged("Copy Mod Time of " + Path(0, "/same.txt") + " to " + Path(1, "/same.txt")));
    KrSyncTreeNode* diff = Find(m_job, u"/diff.txt");
    EXPECT_EQ(diff->m_data.m_status, KR_STATUS_FAILED);
    EXPECT_EQ(Utf8(diff->GetReason()), "SetModTime: file have different length or one of them is deleted");
    EXPECT_EQ(m_job.m_nErrors.load(), 1u);
    EXPECT_EQ(Read(1, "/diff.txt"), "abcde");
}

TEST_F(NodeExec, AConflictIsLoggedAndKeepsItsStatus) {
    Write(0, "/c.txt", "left", 1600000500);
    Write(1, "/c.txt", "right!", 1600000000);
    exectest::DecisionOverride() = [](CSyncJob& job) { Find(job, u"/c.txt")->m_data.m_action = CONFLICT; };
    RunSync();
    KrSyncTreeNode* c = Find(m_job, u"/c.txt");
    // An unresolved conflict is neither done nor failed: its status stays normal, it adds nothing
    // to the error count, and both files stay as they are.
    EXPECT_EQ(c->m_data.m_status, KR_STATUS_NORMAL);
    EXPECT_TRUE(m_sink.Logged("/c.txt: unresolved conflict results in No Copy"));
    EXPECT_EQ(m_job.m_nErrors.load(), 0u);
    EXPECT_EQ(Read(1, "/c.txt"), "right!");
}

TEST_F(NodeExec, ARenamedFileIsMovedOnTheOtherSide) {
    Write(0, "/a/x.txt", "payload", 1600000000);
    ASSERT_TRUE(RunSync()) << m_runTextA;
    // Equal content could also come from a copy and a deletion. Only an unchanged inode shows that
    // the right's own file was renamed.
    const ino_t inode = Inode(Path(1, "/a/x.txt"));
    m_sink.ClearRecords();
    std::filesystem::rename(Path(0, "/a/x.txt"), Path(0, "/a/y.txt"));
    // The pair is marked by hand at both ends, each naming the other, because carrying out a move
    // looks up its partner in the tree. These paths start with a slash.
    exectest::DecisionOverride() = [](CSyncJob& job) {
        KrSyncTreeNode* oldPlace = Find(job, u"/a/x.txt");
        KrSyncTreeNode* newPlace = Find(job, u"/a/y.txt");
        oldPlace->m_data.m_action = COPY_FILE_LTOR;
        oldPlace->m_data.m_movePath.Set(u">/a/y.txt");
        newPlace->m_data.m_action = COPY_FILE_LTOR;
        newPlace->m_data.m_movePath.Set(u"</a/x.txt");
    };
    ASSERT_TRUE(RunSync()) << m_runTextA;
    EXPECT_EQ(Listing(1), Listing(0));
    EXPECT_EQ(Inode(Path(1, "/a/y.txt")), inode);
    // The old name disappears through a move and not a deletion, so no saved version may be made
    // of it.
    EXPECT_FALSE(Exists(1, "/_krdata_/_saved_/a/x.txt"));
    EXPECT_TRUE(m_sink.Logged("Move File " + Path(1, "/a/x.txt") + " -> " + Path(1, "/a/y.txt")));
    EXPECT_FALSE(m_sink.Logged("Copy New"));
    EXPECT_EQ(Find(m_job, u"/a/y.txt")->m_data.m_status, KR_STATUS_DONE);
    EXPECT_EQ(Find(m_job, u"/a/x.txt")->m_data.m_status, KR_STATUS_DONE);
    // Both ends of the move count as synchronised items, hence 2 for one file.
    EXPECT_EQ(m_job.m_nSyncedOK.load(), 2u);

    // The next run has nothing left to do.
    exectest::DecisionOverride() = nullptr;
    m_sink.ClearRecords();
    // The override was taken back before this run, because it would have marked the finished move
    // again.
    ASSERT_TRUE(RunSync()) << m_runTextA;
    EXPECT_FALSE(m_sink.Logged("Copy New"));
    EXPECT_FALSE(m_sink.Logged("Move File"));
}

TEST_F(NodeExec, AFolderMovedAsAWholeKeepsItsContent) {
    Write(0, "/A/one", "1", 1600000000);
    Write(0, "/A/sub/two", "2", 1600000000);
    ASSERT_TRUE(RunSync()) << m_runTextA;
    const ino_t inode = Inode(Path(1, "/A/sub/two"));
    m_sink.ClearRecords();
    std::filesystem::rename(Path(0, "/A"), Path(0, "/B"));
    exectest::DecisionOverride() = [](CSyncJob& job) {
        // Writes the partner's path behind a mark at both ends: the first call below leaves ">/B"
        // on "/A" and "</A" on "/B".
        auto pair = [&](const char16_t* oldPath, const char16_t* newPath, const char16_t* oldMark,
                        const char16_t* newMark) {
            KrSyncTreeNode* o = Find(job, oldPath);
            KrSyncTreeNode* n = Find(job, newPath);
            o->m_data.m_action = COPY_FILE_LTOR;
            n->m_data.m_action = COPY_FILE_LTOR;
            o->m_data.m_movePath.Set((CStringW(oldMark) + newPath).GetString());
            n->m_data.m_movePath.Set((CStringW(newMark) + oldPath).GetString());
        };
        pair(u"/A", u"/B", u">", u"<");
        // The inner items carry "=" at both ends: they go along with the folder's move and need no
        // operation of their own. One move of "/A" therefore settles these three pairs as well.
        pair(u"/A/one", u"/B/one", u"=", u"=");
        pair(u"/A/sub", u"/B/sub", u"=", u"=");
        pair(u"/A/sub/two", u"/B/sub/two", u"=", u"=");
    };
    ASSERT_TRUE(RunSync()) << m_runTextA;
    EXPECT_EQ(Listing(1), Listing(0));
    // The file two levels down keeps its inode, so nothing inside the folder was copied.
    EXPECT_EQ(Inode(Path(1, "/B/sub/two")), inode);
    EXPECT_TRUE(m_sink.Logged("Move Folder " + Path(1, "/A") + " -> " + Path(1, "/B")));
    EXPECT_FALSE(m_sink.Logged("Copy New"));
    EXPECT_EQ(m_job.m_nErrors.load(), 0u);
    // Items that were only carried along must end as done at both ends, like the folder itself.
    EXPECT_EQ(Find(m_job, u"/B/sub/two")->m_data.m_status, KR_STATUS_DONE);
    EXPECT_EQ(Find(m_job, u"/A/sub/two")->m_data.m_status, KR_STATUS_DONE);
}

TEST_F(NodeExec, AMoveWithoutItsPartnerOrOverSomethingNewFails) {
    Write(0, "/a.txt", "a", 1600000000);
    Write(0, "/b.txt", "b", 1600000000);
    ASSERT_TRUE(RunSync()) << m_runTextA;
    std::filesystem::rename(Path(0, "/a.txt"), Path(0, "/c.txt"));
    std::filesystem::rename(Path(0, "/b.txt"), Path(0, "/d.txt"));
    // Someone put a file where the second move would go.
    Write(1, "/d.txt", "not to be replaced", 1600000000);
    exectest::DecisionOverride() = [](CSyncJob& job) {
        KrSyncTreeNode* a = Find(job, u"/a.txt");
        a->m_data.m_action = COPY_FILE_LTOR;
        // The partner named here is not in the tree, so the item must fail with that reason
        // instead of being treated as a plain deletion.
        a->m_data.m_movePath.Set(u">/nowhere.txt");
        KrSyncTreeNode* b = Find(job, u"/b.txt");
        KrSyncTreeNode* d = Find(job, u"/d.txt");
        b->m_data.m_action = COPY_FILE_LTOR;
        b->m_data.m_movePath.Set(u">/d.txt");
        d->m_data.m_action = COPY_FILE_LTOR;
        d->m_data.m_movePath.Set(u"</b.txt");
        // The real new place of a.txt is taken out of the run, so that it is not copied as a new
        // file beside the failing move.
        Find(job, u"/c.txt")->m_data.m_action = NO_COPY;
    };
    RunSync();
    EXPECT_EQ(Utf8(Find(m_job, u"/a.txt")->GetReason()).rfind("cannot find the other side of move: ", 0), 0u);
    EXPECT_EQ(Read(1, "/d.txt"), "not to be replaced");
    // The move stops before it touches anything: the stranger's d.txt keeps its content, and b.txt
    // stays under its old name.
    EXPECT_EQ(Read(1, "/b.txt"), "b");
    EXPECT_EQ(Find(m_job, u"/b.txt")->m_data.m_status, KR_STATUS_FAILED);
    // The failure is noted at both ends of the pair; the end that did not carry out the move shows
    // it with "other: " in front.
    EXPECT_EQ(Utf8(Find(m_job, u"/d.txt")->GetReason()).rfind("other: Move target exists already: ", 0), 0u);
}

TEST_F(NodeExec, OwnersAclsAndExtendedAttributesReachTheOtherSide) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "owners can be given away only by root";
    m_job.m_options.CopyOwner = true;
    m_job.m_options.CopyACL = true;
    m_job.m_options.CopyExtendedAttrs = true;
    Write(0, "/f.txt", "data", 1600000000);
    std::filesystem::create_directories(Path(0, "/dir"));
    for (const std::string& p : {Path(0, "/f.txt"), Path(0, "/dir")}) {
        ASSERT_EQ(::lchown(p.c_str(), 65534, 65534), 0);
        // The length 9 is that of "left side" without a terminating zero. That is why the value is
        // read back below into a zeroed buffer, which ends the string for the comparison.
        ASSERT_EQ(::lsetxattr(p.c_str(), "user.origin", "left side", 9, 0), 0);
    }
    // "ok" is printed only when setfacl exists and the volume accepts the entry. Otherwise the ACL
    // comparison at the end is left out, while owners and attributes are still checked.
    const bool acl = Shell("setfacl -m u:65534:r '" + Path(0, "/f.txt") + "' 2>&1 && echo ok").find("ok") !=
                     std::string::npos;
    ASSERT_TRUE(RunSync()) << m_runTextA;
    for (const char* rel : {"/f.txt", "/dir"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(Path(1, rel).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u) << rel;
        EXPECT_EQ(st.st_gid, 65534u) << rel;
        char value[64] = {};
        EXPECT_EQ(::lgetxattr(Path(1, rel).c_str(), "user.origin", value, sizeof value), 9) << rel;
        EXPECT_STREQ(value, "left side");
    }
    if (acl) {
        const std::string left = Shell("getfacl -c '" + Path(0, "/f.txt") + "'");
        const std::string right = Shell("getfacl -c '" + Path(1, "/f.txt") + "'");
        // This expects the system to know the id 65534 under the name "nobody", as getfacl prints
        // names where it can. Checking the left first makes sure that two equal but empty lists do
        // not pass.
        EXPECT_NE(left.find("user:nobody:r--"), std::string::npos) << left;
        EXPECT_EQ(right, left);
    }
}

TEST_F(NodeExec, TransferSizesWeighEveryItemAtLeast8K) {
    synctest::TreeJob t;
    KrSyncTreeNode* small = t.Add(u"small");
    synctest::SetFile(small->m_data.m_cur[0], 1000, 100);
    small->m_data.m_action = COPY_FILE_LTOR;
    KrSyncTreeNode* big = t.Add(u"big");
    synctest::SetFile(big->m_data.m_cur[1], 1000, 1048576);
    big->m_data.m_action = COPY_FILE_RTOL;
    KrSyncTreeNode* del = t.Add(u"del");
    // The action carries the left's absence to the right, so this is a deletion. Its 5000000 bytes
    // are not transferred, and it weighs the minimum of 8192.
    synctest::SetFile(del->m_data.m_cur[1], 1000, 5000000);
    del->m_data.m_action = COPY_FILE_LTOR;
    KrSyncTreeNode* none = t.Add(u"none");
    // No action is set on this item, so it weighs 0 and is not counted.
    synctest::SetFile(none->m_data.m_cur[0], 1000, 77);
    uint64_t total = 0;
    uint32_t count = 0;
    KrSetTransferSizes(t.Root(), t.job, total, count);
    EXPECT_EQ(small->GetTransferSize(), 8192u);
    EXPECT_EQ(big->GetTransferSize(), 1048576u);
    EXPECT_EQ(del->GetTransferSize(), 8192u);
    EXPECT_EQ(none->GetTransferSize(), 0u);
    EXPECT_EQ(count, 3u);
    // The 100 bytes of the small file are raised to 8192, which makes the total 8192 + 1048576 +
    // 8192 = 1064960.
    EXPECT_EQ(total, 8192u + 1048576u + 8192u);
    EXPECT_EQ(small->GetPercent(), -1);
}

TEST_F(NodeExec, PickingADirectionTogglesBetweenCopyAndTimeCopy) {
    synctest::TreeJob t;
    KrSyncTreeNode* n = t.Add(u"f");
    synctest::SetFile(n->m_data.m_cur[0], 1000, 10);
    synctest::SetFile(n->m_data.m_cur[1], 2000, 10);
    n->m_data.m_action = COPY_FILE_LTOR;
    // Here 5 means left to right, 3 right to left and 4 no copy. Picking the direction already in
    // effect switches between file copy and time copy, which is possible because both sides have
    // 10 bytes.
    EXPECT_EQ(KrUserDirectionToAction(n, 5), COPY_TIME_ATTR_LTOR);
    n->m_data.m_userAction = COPY_TIME_ATTR_LTOR;
    EXPECT_EQ(KrUserDirectionToAction(n, 5), COPY_FILE_LTOR);
    // Turning round from a time copy gives a time copy the other way; picking the same direction
    // once more then makes it a file copy.
    EXPECT_EQ(KrUserDirectionToAction(n, 3), COPY_TIME_ATTR_RTOL);
    n->m_data.m_userAction = COPY_TIME_ATTR_RTOL;
    EXPECT_EQ(KrUserDirectionToAction(n, 3), COPY_FILE_RTOL);
    EXPECT_EQ(KrUserDirectionToAction(n, 4), NO_COPY);
    // USESYSTEM hands the decision back to m_action. A conflict has no direction that could be
    // picked a second time, so the answer is a plain file copy.
    n->m_data.m_userAction = USESYSTEM;
    n->m_data.m_action = CONFLICT;
    EXPECT_EQ(KrUserDirectionToAction(n, 3), COPY_FILE_RTOL);
    // Different sizes: no time copy to toggle to.
    synctest::SetFile(n->m_data.m_cur[1], 2000, 11);
    n->m_data.m_action = COPY_FILE_LTOR;
    EXPECT_EQ(KrUserDirectionToAction(n, 5), COPY_FILE_LTOR);
    EXPECT_EQ(KrUserDirectionToAction(nullptr, 3), COPY_FILE_RTOL);
}

TEST_F(NodeExec, TheStateFolderIsMadeOrRefused) {
    Connect();
    bool created = false;
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(KrEnsureStateFolder(m_job, 0, FS(0), created, e, t)) << Utf8(t);
    EXPECT_TRUE(created);
    EXPECT_TRUE(std::filesystem::is_directory(Path(0, "/_krdata_")));
    ASSERT_TRUE(KrEnsureStateFolder(m_job, 0, FS(0), created, e, t));
    // The flag still held true from the first call, so a call that finds the folder has to set it
    // to false itself.
    EXPECT_FALSE(created);
    Write(1, "/_krdata_", "a file");
    EXPECT_FALSE(KrEnsureStateFolder(m_job, 1, FS(1), created, e, t));
    EXPECT_EQ(e, 6u);
    EXPECT_EQ(Utf8(t), "Cannot have file named _krdata_ as it is used for Korvelan state folder");
    // The file is still in the way, but a side set to have no state folder does not need the name,
    // so the same call now succeeds.
    m_job.m_options.Side2.m_Eff_Opts.bNoKrData = true;
    EXPECT_TRUE(KrEnsureStateFolder(m_job, 1, FS(1), created, e, t));
}

} // namespace
