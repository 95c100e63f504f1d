// Keeping replaced and deleted files: the version and losing-file names, the move into `_saved_`
// or `_history_` with its record, the losing-file rename in place, and the move into the mirror
// folder of a side without a state folder, which never takes a file from outside the side.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "krfilesys/tests/support/mem_filesys.h"
#include "portable/system/ner-pathvars.h"
#include "synclib/engine/kept-files-db.h"
#include "synclib/engine/kept-files.h"
#include "synclib/tests/support/exec_test_util.h"

namespace {

using exectest::Utf8;

constexpr int64_t kStamp = 1706745599; // 23:59:59 on 31 January 2024, UTC

TEST(KeptNames, VersionNames) {
    exectest::UtcZone utc;
    const struct {
        const char16_t* path;
        const char* version;
    } cases[] = {
        {u"/docs/report.txt", "/docs/report_2024-0131-235959.txt"},
        {u"/docs/notes", "/docs/notes_2024-0131-235959"},
        {u"/a/b.c/readme", "/a/b.c/readme_2024-0131-235959"},
        {u"/cfg/.profile", "/cfg/_2024-0131-235959.profile"},
        {u"/x.tar.gz", "/x.tar_2024-0131-235959.gz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8(KrVersionName(c.path, kStamp)), c.version);
}

TEST(KeptNames, LoserTagsAndLosingNames) {
    exectest::UtcZone utc;
    CJobOptions opts;
    const CStringW tag = KrLoserTag(opts, kStamp);
    CStringW computer = NerGetComputerName();
    NerReplaceInvalidChars(computer, true);
    CStringW expected = u" (Conflicted copy from " + computer + u" on ";
    CStringW date = u"%YYYY%-%MM%-%DD%)";
    NerExpandPathVariables(date);
    EXPECT_EQ(Utf8(tag), Utf8(expected + date));
    EXPECT_EQ(Utf8(KrLosingFileName(u"/docs/report.txt", u" (lost)", 0)), "/docs/report (lost).txt");
    EXPECT_EQ(Utf8(KrLosingFileName(u"/docs/report.txt", u" (lost)", 1)), "/docs/report (lost) (1).txt");
    EXPECT_EQ(Utf8(KrLosingFileName(u"/a.b/readme", u"-x", 2)), "/a.b/readme-x (2)");

    opts.m_sLoserTag.Empty();
    EXPECT_EQ(Utf8(KrLosingFileName(u"/docs/report.txt", KrLoserTag(opts, kStamp), 0)),
              "/docs/reportlost-in-conflict-2024-01-31-235959.txt");
    // Invalid characters become "_", and runs of them collapse.
    opts.m_sLoserTag = u"a:/b**c";
    EXPECT_EQ(Utf8(KrLoserTag(opts, kStamp)), "a_b_c");
}

class KeptFiles : public exectest::LocalJob {
protected:
    void SetUp() override {
        LocalJob::SetUp();
        Connect();
        Write(1, "/docs/report.txt", "old content");
    }
    bool Save(int side, const char16_t* path, bool bLosing = false) {
        m_e = 0;
        m_t.Empty();
        return KrSaveReplacedFile(m_job, side, FS(side), path, bLosing, &m_sink, m_e, m_t);
    }
    const KrRecycledItemInfo* Find(KrRecycledItemMap& map, const char16_t* key) {
        auto* pair = map.Lookup(CStringW(key));
        return pair != nullptr ? &pair->m_value : nullptr;
    }
    DWORD m_e = 0;
    CStringW m_t;
};

TEST_F(KeptFiles, RecycleKeepsOneCopyPerPathAndRecordsIt) {
    const ino_t inode = Inode(Path(1, "/docs/report.txt"));
    m_job.m_options.SavePastVersions = true; // both on: only the recycle folder is used
    ASSERT_TRUE(Save(1, u"/docs/report.txt")) << Utf8(m_t);
    EXPECT_FALSE(Exists(1, "/docs/report.txt"));
    EXPECT_EQ(Read(1, "/_krdata_/_saved_/docs/report.txt"), "old content");
    EXPECT_EQ(Inode(Path(1, "/_krdata_/_saved_/docs/report.txt")), inode);
    EXPECT_FALSE(Exists(1, "/_krdata_/_history_"));
    const KrRecycledItemInfo* rec = Find(m_job.m_sides[1].m_recycled, u"/docs/report.txt");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(Utf8(rec->m_sSourcePath), "/docs/report.txt");
    EXPECT_EQ(rec->m_time, static_cast<uint32_t>(kStamp));
    EXPECT_TRUE(m_job.m_sides[1].m_bRecycledChanged);

    // A later copy of the same path replaces the kept one and gets the new time.
    Write(1, "/docs/report.txt", "newer content");
    exectest::FixedNow() = kStamp + 60;
    ASSERT_TRUE(Save(1, u"/docs/report.txt")) << Utf8(m_t);
    EXPECT_EQ(Read(1, "/_krdata_/_saved_/docs/report.txt"), "newer content");
    EXPECT_EQ(Find(m_job.m_sides[1].m_recycled, u"/docs/report.txt")->m_time,
              static_cast<uint32_t>(kStamp + 60));
}

TEST_F(KeptFiles, SomethingInTheWayInSavedIsClearedOnce) {
    // A folder of the file's name, with content, stands where the kept copy goes.
    Write(1, "/_krdata_/_saved_/docs/report.txt/inner", "x");
    ASSERT_TRUE(Save(1, u"/docs/report.txt")) << Utf8(m_t);
    EXPECT_EQ(Read(1, "/_krdata_/_saved_/docs/report.txt"), "old content");
}

TEST_F(KeptFiles, HistoryKeepsEveryVersionUnderItsStamp) {
    m_job.m_options.SavePreviousVersion = false;
    m_job.m_options.SavePastVersions = true;
    ASSERT_TRUE(Save(1, u"/docs/report.txt")) << Utf8(m_t);
    EXPECT_EQ(Read(1, "/_krdata_/_history_/docs/report_2024-0131-235959.txt"), "old content");
    const KrRecycledItemInfo* rec = Find(m_job.m_sides[1].m_history, u"/docs/report_2024-0131-235959.txt");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(Utf8(rec->m_sSourcePath), "/docs/report.txt");

    Write(1, "/docs/report.txt", "second");
    exectest::FixedNow() = kStamp + 1;
    ASSERT_TRUE(Save(1, u"/docs/report.txt")) << Utf8(m_t);
    EXPECT_EQ(Read(1, "/_krdata_/_history_/docs/report_2024-0201-000000.txt"), "second");
    EXPECT_EQ(m_job.m_sides[1].m_history.GetCount(), 2u);
}

TEST_F(KeptFiles, NothingKeptWhenTheJobKeepsNothing) {
    m_job.m_options.SavePreviousVersion = false;
    ASSERT_TRUE(Save(1, u"/docs/report.txt"));
    EXPECT_TRUE(Exists(1, "/docs/report.txt"));
    EXPECT_FALSE(Exists(1, "/_krdata_"));
}

TEST_F(KeptFiles, LosingFileRenamedInPlaceNeverOverAnything) {
    m_job.m_options.RenameLosingFile = true;
    m_job.m_options.m_sLoserTag = u" (lost)";
    // The first candidate exists as a file, the second as a folder: neither is touched.
    Write(1, "/docs/report (lost).txt", "someone's file");
    Write(1, "/docs/report (lost) (1).txt/inside", "someone's folder");
    ASSERT_TRUE(Save(1, u"/docs/report.txt", true)) << Utf8(m_t);
    EXPECT_EQ(Read(1, "/docs/report (lost) (2).txt"), "old content");
    EXPECT_EQ(Read(1, "/docs/report (lost).txt"), "someone's file");
    EXPECT_EQ(Read(1, "/docs/report (lost) (1).txt/inside"), "someone's folder");
    EXPECT_FALSE(Exists(1, "/_krdata_"));
    EXPECT_TRUE(m_job.m_sides[1].m_recycled.IsEmpty());

    // Without the rename option a losing file is kept like any other, but not recorded.
    m_job.m_options.RenameLosingFile = false;
    Write(1, "/docs/b.txt", "b");
    ASSERT_TRUE(Save(1, u"/docs/b.txt", true)) << Utf8(m_t);
    EXPECT_EQ(Read(1, "/_krdata_/_saved_/docs/b.txt"), "b");
    EXPECT_TRUE(m_job.m_sides[1].m_recycled.IsEmpty());
}

TEST_F(KeptFiles, MirrorSideRenamesIntoTheProfile) {
    m_job.m_options.Side2.m_Eff_Opts.bNoKrData = true;
    const ino_t inode = Inode(Path(1, "/docs/report.txt"));
    ASSERT_TRUE(Save(1, u"/docs/report.txt")) << Utf8(m_t);
    CStringW mirror;
    ASSERT_TRUE(KrSideMirrorFolder(m_job, 1, mirror, m_e, m_t));
    const std::string kept = Utf8(mirror) + "/_saved_/docs/report.txt";
    EXPECT_EQ(testutil::ReadAll(kept), "old content");
    EXPECT_EQ(Inode(kept), inode);
    EXPECT_FALSE(Exists(1, "/docs/report.txt"));
    EXPECT_FALSE(Exists(1, "/_krdata_"));
    ASSERT_NE(Find(m_job.m_sides[1].m_recycled, u"/docs/report.txt"), nullptr);
}

TEST_F(KeptFiles, MirrorSideNeverTakesAFileFromOutsideTheSide) {
    m_job.m_options.Side2.m_Eff_Opts.bNoKrData = true;
    // Another writer of the tree swapped the folder for a link to a folder outside it.
    std::filesystem::create_directories(m_root + "/outside");
    testutil::WriteAll(m_root + "/outside/report.txt", "not the job's");
    std::filesystem::remove_all(Path(1, "/docs"));
    ASSERT_EQ(::symlink((m_root + "/outside").c_str(), Path(1, "/docs").c_str()), 0);
    EXPECT_FALSE(Save(1, u"/docs/report.txt"));
    EXPECT_NE(Utf8(m_t).find("Cannot move dest file to history folder (mirror): "), std::string::npos)
        << Utf8(m_t);
    EXPECT_EQ(testutil::ReadAll(m_root + "/outside/report.txt"), "not the job's");
}

// A move that fails because the side is unreachable is not tried again, and nothing is removed
// at the target.
TEST(KeptFilesUnreachable, NoRetryAndNothingDeleted) {
    fstest::MemFileSys::ResetStores();
    NER::KrFileSysPtr fs(new fstest::MemFileSys(fstest::MemConfig()));
    NER::KrConnectInfo conn;
    conn.m_sUrl = u"mem://store";
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(fs->Connect(conn, nullptr, e, t));
    auto store = fstest::MemFileSys::Store(u"store");
    store->PutFile(u"/a.txt", "a");
    store->PutFolder(u"/_krdata_");
    store->PutFolder(u"/_krdata_/_saved_");
    store->PutFile(u"/_krdata_/_saved_/a.txt", "kept before");
    auto* mem = static_cast<fstest::MemFileSys*>(fs.Get());
    mem->FailNext("MoveFile", 4, u"connection lost");
    CSyncJob job;
    EXPECT_FALSE(KrSaveReplacedFile(job, 0, fs.Get(), u"/a.txt", false, nullptr, e, t));
    EXPECT_EQ(e, 4u);
    EXPECT_EQ(mem->Calls("MoveFile"), 1);
    EXPECT_TRUE(store->Exists(u"/_krdata_/_saved_/a.txt"));
    EXPECT_TRUE(store->Exists(u"/a.txt"));
    fs->Close();
    fstest::MemFileSys::ResetStores();
}

} // namespace
