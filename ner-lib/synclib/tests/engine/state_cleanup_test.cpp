// The clean-up of a side's state folder: kept files past their age (exactly at the cut-off
// included) with the folders they leave empty, old logs and stale temporary files directly in
// `_krdata_`, records that would lead outside the folder of kept files, and the user commands
// that delete a database file.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "synclib/engine/kept-files-db.h"
#include "synclib/engine/state-cleanup.h"
#include "synclib/tests/support/exec_test_util.h"

namespace {

using exectest::Utf8;

constexpr int64_t kNow = 1706745599;

class StateCleanup : public exectest::LocalJob {
protected:
    void SetUp() override {
        LocalJob::SetUp();
        Connect();
        std::filesystem::create_directories(Path(0, "/_krdata_"));
    }
    void Track(KrRecycledItemMap& map, const char16_t* stored, uint32_t t) {
        KrRecycledItemInfo rec;
        rec.m_sStoredPath = stored;
        rec.m_sSourcePath = stored;
        rec.m_time = t;
        map.SetAt(rec.m_sStoredPath, rec);
    }
    DWORD m_e = 0;
    CStringW m_t;
};

TEST_F(StateCleanup, VersionsAtOrBeforeTheCutOffGoWithTheirEmptiedFolders) {
    KrRecycledItemMap& map = m_job.m_sides[0].m_history;
    m_job.m_options.SaveDaysPastVersions = 3;
    const uint32_t cut = static_cast<uint32_t>(kNow - 3 * 86400);
    Write(0, "/_krdata_/_history_/docs/a/b/x_2024-0131-235959.txt", "x");
    Write(0, "/_krdata_/_history_/docs/keep_2024-0131-235959.txt", "k");
    Write(0, "/_krdata_/_history_/Docs2/Y.txt", "y");
    Write(0, "/_krdata_/_history_/docs2/z.txt", "z");
    Track(map, u"/docs/a/b/x_2024-0131-235959.txt", cut);    // exactly at the cut-off: goes
    Track(map, u"/docs/keep_2024-0131-235959.txt", cut + 1); // younger: stays
    Track(map, u"/Docs2/Y.txt", cut + 1);                    // keeps /docs2 (letter case aside)
    Track(map, u"/docs2/z.txt", cut - 100);
    ASSERT_TRUE(KrCleanupHistory(m_job, 0, FS(0), m_e, m_t)) << Utf8(m_t);
    EXPECT_FALSE(Exists(0, "/_krdata_/_history_/docs/a"));
    EXPECT_TRUE(Exists(0, "/_krdata_/_history_/docs/keep_2024-0131-235959.txt"));
    EXPECT_FALSE(Exists(0, "/_krdata_/_history_/docs2/z.txt"));
    EXPECT_TRUE(Exists(0, "/_krdata_/_history_/docs2"));
    EXPECT_TRUE(
        m_sink.Logged("Deleted History: " + Path(0, "/_krdata_/_history_/docs/a/b/x_2024-0131-235959.txt")));
    // The saved database has only what is left.
    const std::string db = Unzip(Path(0, "/_krdata_/_history_db._kr"));
    EXPECT_EQ(db.find("x_2024"), std::string::npos) << db;
    EXPECT_NE(db.find("keep_2024"), std::string::npos) << db;
    EXPECT_FALSE(m_job.m_sides[0].m_bHistoryChanged);
}

TEST_F(StateCleanup, AnUntrackedFileEndsTheFolderWalk) {
    KrRecycledItemMap& map = m_job.m_sides[0].m_recycled;
    m_job.m_options.SaveDaysPreviousVersion = 0; // cut-off is now: everything tracked goes
    Write(0, "/_krdata_/_saved_/docs/a/b/x.txt", "x");
    Write(0, "/_krdata_/_saved_/docs/a/untracked.txt", "u");
    Track(map, u"/docs/a/b/x.txt", static_cast<uint32_t>(kNow));
    ASSERT_TRUE(KrCleanupRecycled(m_job, 0, FS(0), m_e, m_t)) << Utf8(m_t);
    EXPECT_FALSE(Exists(0, "/_krdata_/_saved_/docs/a/b"));
    EXPECT_TRUE(Exists(0, "/_krdata_/_saved_/docs/a/untracked.txt"));
    EXPECT_TRUE(m_sink.Logged("Deleting Recycled Folder: /docs/a: "));
    EXPECT_TRUE(m_sink.Logged("Deleted Recycled: "));
}

TEST_F(StateCleanup, AFileThatCannotBeDeletedIsNotTriedAgain) {
    KrRecycledItemMap& map = m_job.m_sides[0].m_recycled;
    m_job.m_options.SaveDaysPreviousVersion = 0;
    Track(map, u"/gone.txt", 1);
    m_job.m_sides[0].m_bRecycledChanged = false;
    ASSERT_TRUE(KrCleanupRecycled(m_job, 0, FS(0), m_e, m_t)) << Utf8(m_t);
    EXPECT_TRUE(m_sink.Logged("Deleting Recycled: " + Path(0, "/_krdata_/_saved_/gone.txt") + ": "));
    EXPECT_EQ(Unzip(Path(0, "/_krdata_/_recycled_db._kr")), "[m()]");
}

TEST_F(StateCleanup, ARecordLeadingOutsideIsDroppedAndNothingOutsideGoes) {
    KrRecycledItemMap& map = m_job.m_sides[0].m_recycled;
    m_job.m_options.SaveDaysPreviousVersion = 0;
    Write(0, "/victim.txt", "the user's");
    Track(map, u"/../../victim.txt", 1);
    Track(map, u"/a//b", 1);
    ASSERT_TRUE(KrCleanupRecycled(m_job, 0, FS(0), m_e, m_t)) << Utf8(m_t);
    EXPECT_EQ(Read(0, "/victim.txt"), "the user's");
    EXPECT_TRUE(m_sink.Logged("not a path below the folder of kept files"));
    EXPECT_EQ(Unzip(Path(0, "/_krdata_/_recycled_db._kr")), "[m()]");
}

// A record deletes a kept file itself and nothing else: not a file it names through a link on the
// way, not a link or a folder that stands under its name. Such records are dropped with a line,
// on a side with a state folder as on one that keeps its files in the mirror folder.
TEST_F(StateCleanup, OnlyARegularFileReachedWithoutALinkIsDeleted) {
    for (const bool mirrorSide : {false, true}) {
        SCOPED_TRACE(mirrorSide ? "kept in the mirror folder" : "kept in the state folder");
        m_job.m_options.Side1.m_Eff_Opts.bNoKrData = mirrorSide;
        m_job.m_sides[0].m_sMirrorFolder.Empty();
        CStringW mirror;
        ASSERT_TRUE(KrSideMirrorFolder(m_job, 0, mirror, m_e, m_t)) << Utf8(m_t);
        const std::string saved = mirrorSide ? Utf8(mirror) + "/_saved_" : Path(0, "/_krdata_/_saved_");
        std::filesystem::remove_all(saved);
        std::filesystem::create_directories(saved + "/afolder");
        testutil::WriteAll(saved + "/real.txt", "kept long ago");
        const std::string victim = m_root + "/victim.txt";
        testutil::WriteAll(victim, "the user's");
        ASSERT_EQ(::symlink(victim.c_str(), (saved + "/alink").c_str()), 0);
        ASSERT_EQ(::symlink(m_root.c_str(), (saved + "/viadir").c_str()), 0);
        m_job.m_options.SaveDaysPreviousVersion = 0;
        KrRecycledItemMap& map = m_job.m_sides[0].m_recycled;
        map.RemoveAll();
        for (const char16_t* stored : {u"/alink", u"/viadir/victim.txt", u"/afolder", u"/real.txt"})
            Track(map, stored, 1);
        m_sink.ClearRecords();
        ASSERT_TRUE(KrCleanupRecycled(m_job, 0, FS(0), m_e, m_t)) << Utf8(m_t);
        EXPECT_EQ(testutil::ReadAll(victim), "the user's");
        EXPECT_TRUE(std::filesystem::is_symlink(saved + "/alink"));
        EXPECT_TRUE(std::filesystem::is_directory(saved + "/afolder"));
        EXPECT_FALSE(std::filesystem::exists(saved + "/real.txt"));
        for (const char* name : {"/alink: ", "/viadir/victim.txt: ", "/afolder: "})
            EXPECT_TRUE(m_sink.Logged(std::string("Deleting Recycled: ") + saved + name))
                << name << m_sink.LogText();
        EXPECT_TRUE(m_sink.Logged("Deleted Recycled: " + saved + "/real.txt"));
        EXPECT_EQ(map.GetCount(), 4u);
        for (POSITION pos = map.GetStartPosition(); pos != nullptr;)
            EXPECT_TRUE(map.GetNextValue(pos).m_bRemoved) << "every record was taken off the database";
    }
}

TEST_F(StateCleanup, LogsAndTemporaryFilesOfTheStateFolder) {
    const int64_t day = 86400;
    const uint32_t logCut = static_cast<uint32_t>(kNow - 7 * day);
    Write(0, "/_krdata_/old.log", "l", logCut - 1);
    Write(0, "/_krdata_/cut.log", "l", logCut); // exactly at the cut-off: kept
    Write(0, "/_krdata_/job.LOG", "l", 1000);   // the suffix test is exact
    Write(0, "/_krdata_/x.tmp", "t", kNow - 2 * day - 1);
    Write(0, "/_krdata_/y.tmp", "t", kNow - 2 * day + 10);
    Write(0, "/_krdata_/z._krtmp", "t", kNow - 3 * day);
    // A copy's temporary left after the sync goes whatever its age, but for a log's, which a run
    // that has ended may still be putting into place.
    Write(0, "/_krdata_/0123456789abcdef0123456789abcdef.txt", "c", kNow - day - 1);
    Write(0, "/_krdata_/fedcba9876543210fedcba9876543210.doc", "c", kNow - 10);
    Write(0, "/_krdata_/fedcba9876543210fedcba9876543211.tmp", "c", kNow - 10);
    Write(0, "/_krdata_/fedcba9876543210fedcba9876543212.log", "c", kNow - 10);
    Write(0, "/_krdata_/0123456789ABCDEF0123456789ABCDEF.txt", "c", 1000); // not the copy's digits
    Write(0, "/_krdata_/_file_state_v4._kr", "s", 1000);
    Write(0, "/_krdata_/_saved_/deep.log", "l", 1000); // sub-folders are not entered
    // An old destination a killed copy left aside keeps the time of its content: it stays.
    Write(0, "/_krdata_/00112233445566778899aabbccddeeff.txt.old", "o", 1000);
    Write(0, "/_krdata_/ffeeddccbbaa99887766554433221100.old", "c", 1000); // a copy of "x.old"
    ASSERT_TRUE(KrCleanupStateFolderLogs(m_job, 0, FS(0), 7, m_e, m_t)) << Utf8(m_t);
    EXPECT_FALSE(Exists(0, "/_krdata_/old.log"));
    EXPECT_TRUE(Exists(0, "/_krdata_/cut.log"));
    EXPECT_TRUE(Exists(0, "/_krdata_/job.LOG"));
    EXPECT_FALSE(Exists(0, "/_krdata_/x.tmp"));
    EXPECT_TRUE(Exists(0, "/_krdata_/y.tmp"));
    EXPECT_FALSE(Exists(0, "/_krdata_/z._krtmp"));
    EXPECT_FALSE(Exists(0, "/_krdata_/0123456789abcdef0123456789abcdef.txt"));
    EXPECT_FALSE(Exists(0, "/_krdata_/fedcba9876543210fedcba9876543210.doc"));
    EXPECT_FALSE(Exists(0, "/_krdata_/fedcba9876543210fedcba9876543211.tmp"));
    EXPECT_TRUE(Exists(0, "/_krdata_/fedcba9876543210fedcba9876543212.log"));
    EXPECT_TRUE(Exists(0, "/_krdata_/0123456789ABCDEF0123456789ABCDEF.txt"));
    EXPECT_TRUE(Exists(0, "/_krdata_/_file_state_v4._kr"));
    EXPECT_TRUE(Exists(0, "/_krdata_/_saved_/deep.log"));
    EXPECT_TRUE(Exists(0, "/_krdata_/00112233445566778899aabbccddeeff.txt.old"));
    EXPECT_FALSE(Exists(0, "/_krdata_/ffeeddccbbaa99887766554433221100.old"));
    EXPECT_TRUE(m_sink.Logged("Delete log file " + Path(0, "/_krdata_/old.log")));
}

TEST_F(StateCleanup, CopyTemporaryNames) {
    EXPECT_TRUE(KrIsCopyTempName(u"0123456789abcdef0123456789abcdef"));
    EXPECT_TRUE(KrIsCopyTempName(u"0123456789abcdef0123456789abcdef.tmp"));
    EXPECT_FALSE(KrIsCopyTempName(u"0123456789abcdef0123456789abcde.tmp"));
    EXPECT_FALSE(KrIsCopyTempName(u"0123456789abcdef0123456789abcdefx"));
    EXPECT_FALSE(KrIsCopyTempName(u"_history_db._kr"));
    EXPECT_TRUE(KrIsCopyTempName(u".0123456789abcdef0123456789abcdef.txt.tmp-0011223344556677"));
    EXPECT_FALSE(KrIsCopyTempName(u"._file_state_v4._kr.tmp-0011223344556677"));

    EXPECT_EQ(Utf8(KrOldDestinationName(u"/_krdata_/0123456789abcdef0123456789abcdef.txt")),
              "/_krdata_/0123456789abcdef0123456789abcdef.txt.old");
    EXPECT_TRUE(KrIsOldDestinationName(u"0123456789abcdef0123456789abcdef.txt.old"));
    EXPECT_TRUE(KrIsOldDestinationName(u"0123456789abcdef0123456789abcdef.tmp.old"));
    EXPECT_FALSE(KrIsOldDestinationName(u"0123456789abcdef0123456789abcdef.old"));
    EXPECT_FALSE(KrIsOldDestinationName(u"0123456789abcdef0123456789abcdef.txt"));
    EXPECT_FALSE(KrIsOldDestinationName(u"report.txt.old"));
}

TEST_F(StateCleanup, DeletingTheDatabaseFiles) {
    Write(0, "/_krdata_/_history_db._kr", "h");
    KrDeleteHistoryDB(m_job, 0, FS(0));
    EXPECT_FALSE(Exists(0, "/_krdata_/_history_db._kr"));
    EXPECT_TRUE(m_sink.Logged("Deleted History DB at " + Path(0, "/_krdata_/_history_db._kr")));
    KrDeleteRecycledDB(m_job, 0, FS(0));
    EXPECT_TRUE(m_sink.Logged("Cannot Delete Recycled DB: " + Path(0, "/_krdata_/_recycled_db._kr") + ": "));
}

} // namespace
