// The history and recycle databases of a side: loaded once (from the side's state folder or the
// mirror folder of a side without one), taken over from a folder of kept files that has none,
// saved only when changed, and a broken copy never read as a shorter one.

#include <gtest/gtest.h>

#include <filesystem>

#include "krfilesys/tests/support/mem_filesys.h"
#include "synclib/engine/kept-files-db.h"
#include "synclib/tests/support/exec_test_util.h"

namespace {

using exectest::Utf8;

// Drives the loading and saving of each side's history and recycle databases and checks the
// unzipped bytes, the in-memory maps, the changed flags and the log. Most tests use real files of
// a two-sided local job; the last one uses an in-memory file system whose calls can be made to
// fail. Each side has its own pair of maps, keyed by the stored path, and a changed flag for each
// map. A save writes only when that flag is set, and the flag has to be set separately by whoever
// alters the map. Tests that read back what they saved empty the map first, so that the records
// can only come from the file.
class KeptFilesDb : public exectest::LocalJob {
protected:
    void SetUp() override {
        LocalJob::SetUp();
        Connect();
    }
    KrRecycledItemMap& History(int side) { return m_job.m_sides[side].m_history; }
    KrRecycledItemMap& Recycled(int side) { return m_job.m_sides[side].m_recycled; }
    std::string Record(KrRecycledItemMap& map, const char16_t* key) {
        const KrRecycledItemInfo* rec = nullptr;
        if (auto* pair = map.Lookup(CStringW(key)))
            rec = &pair->m_value;
        if (rec == nullptr)
            return "<none>";
        return Utf8(rec->m_sSourcePath) + "@" + std::to_string(rec->m_time);
    }
    DWORD m_e = 0;
    CStringW m_t;
};

TEST_F(KeptFilesDb, SavedOnlyWhenChangedAndReadBack) {
    KrRecycledItemInfo rec;
    rec.m_sStoredPath = u"/docs/report_2024-0131-235959.txt";
    rec.m_sSourcePath = u"/docs/report.txt";
    rec.m_time = 1706745599;
    History(0).SetAt(rec.m_sStoredPath, rec);

    // Not changed: nothing is written.
    ASSERT_TRUE(KrSaveHistoryDB(m_job, 0, FS(0), m_e, m_t)) << Utf8(m_t);
    EXPECT_FALSE(Exists(0, "/_krdata_/_history_db._kr"));

    std::filesystem::create_directories(Path(0, "/_krdata_"));
    // Putting a record into the map does not mark the side as changed, so the test sets the flag
    // by hand. A successful save clears it again.
    m_job.m_sides[0].m_bHistoryChanged = true;
    ASSERT_TRUE(KrSaveHistoryDB(m_job, 0, FS(0), m_e, m_t)) << Utf8(m_t);
    EXPECT_FALSE(m_job.m_sides[0].m_bHistoryChanged);
    // Each record holds the source path (o), the stored path (s) and the time (t). The numbers are
    // string lengths: "/docs/report.txt" has 16 characters and the stamped name 33. The stored
    // path serves as the map key on reading, so it is not written twice.
    EXPECT_EQ(Unzip(Path(0, "/_krdata_/_history_db._kr")),
              "[m(\n[o:16:/docs/report.txt|s:33:/docs/report_2024-0131-235959.txt|t=1706745599|])]");
    EXPECT_TRUE(m_sink.Logged("Saved History DB: " + Path(0, "/_krdata_/_history_db._kr")));

    // Another run of the job reads it back once.
    History(0).RemoveAll();
    ASSERT_TRUE(KrLoadHistoryDB(m_job, 0, FS(0), m_e, m_t)) << Utf8(m_t);
    EXPECT_EQ(Record(History(0), u"/docs/report_2024-0131-235959.txt"), "/docs/report.txt@1706745599");
    EXPECT_TRUE(m_sink.Logged("Loaded History DB: " + Path(0, "/_krdata_/_history_db._kr")));
    EXPECT_FALSE(m_job.m_sides[0].m_bHistoryChanged);
}

TEST_F(KeptFilesDb, FirstTimeTrackingOfAHistoryFolder) {
    Write(0, "/_krdata_/_history_/docs/report_2024-0131-235959.txt", "v1");
    Write(0, "/_krdata_/_history_/docs/notes_2024-0131-235959", "v1");
    Write(0, "/_krdata_/_history_/notes.txt", "no stamp");
    Write(0, "/_krdata_/_history_/a/b/c.tar_2023-1231-000000.gz", "v1");
    // The history uses SaveDaysPastVersions and the recycle folder SaveDaysPreviousVersion. Files
    // taken over without a record are dated half the keeping time back: 10 days give 5, so the
    // clock's 31 January becomes 26 January, as the log line shows.
    m_job.m_options.SaveDaysPastVersions = 10;
    ASSERT_TRUE(KrLoadHistoryDB(m_job, 0, FS(0), m_e, m_t)) << Utf8(m_t);
    const std::string start = std::to_string(exectest::FixedClock() - 5 * 86400);
    EXPECT_EQ(History(0).GetCount(), 4u);
    EXPECT_EQ(Record(History(0), u"/docs/report_2024-0131-235959.txt"), "report.txt@" + start);
    EXPECT_EQ(Record(History(0), u"/docs/notes_2024-0131-235959"), "notes@" + start);
    // A file without a stamp is still tracked, but its source name stays empty. The stamped files
    // get only their bare name as source, without the folder, unlike the full path in records made
    // when a file is kept.
    EXPECT_EQ(Record(History(0), u"/notes.txt"), "@" + start);
    EXPECT_EQ(Record(History(0), u"/a/b/c.tar_2023-1231-000000.gz"), "c.tar.gz@" + start);
    // The new records exist only in memory at this point; the flag makes the next save write them.
    EXPECT_TRUE(m_job.m_sides[0].m_bHistoryChanged);
    EXPECT_TRUE(m_sink.Logged("Initializing _history folder tracking in the state: " +
                              Path(0, "/_krdata_/_history_db._kr") + ", set to: 2024-01-26 23:59:59"));

    // A recycle folder: both paths are the file's path; half of one day is now.
    Write(1, "/_krdata_/_saved_/x/y.txt", "old");
    m_job.m_options.SaveDaysPreviousVersion = 1;
    ASSERT_TRUE(KrLoadRecycledDB(m_job, 1, FS(1), m_e, m_t)) << Utf8(m_t);
    EXPECT_EQ(Record(Recycled(1), u"/x/y.txt"), "/x/y.txt@" + std::to_string(exectest::FixedClock()));
}

// A stamp is 17 characters, "_" included, and stands directly before the last extension or at the
// end of the name. "2024-0131-235959" has only 16, so that name does not qualify. An empty result
// means that no stamp was found.
TEST_F(KeptFilesDb, StampsRecognisedByTheirShape) {
    const struct {
        const char16_t* name;
        const char* source;
    } cases[] = {
        {u"report_2024-0131-235959.txt", "report.txt"},
        {u"notes_2024-0131-235959", "notes"},
        {u"notes.txt", ""},
        {u"_2024-0131-235959.profile", ".profile"},
        {u"x-2024-0131-235959.txt", ""}, // no "_" at the stamp's start
        {u"x_2024_0131-235959.txt", ""}, // no "-" at its sixth character
        {u"2024-0131-235959.txt", ""},   // too short
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8(KrStripVersionStamp(c.name)), c.source) << Utf8(CStringW(c.name));
}

TEST_F(KeptFilesDb, NoFileAndNoFolderIsAnEmptyDatabase) {
    ASSERT_TRUE(KrLoadHistoryDB(m_job, 0, FS(0), m_e, m_t)) << Utf8(m_t);
    EXPECT_TRUE(History(0).IsEmpty());
    // Nothing was found to track, so the flag stays clear and a following save would not create a
    // file.
    EXPECT_FALSE(m_job.m_sides[0].m_bHistoryChanged);
}

TEST_F(KeptFilesDb, ADamagedFileFailsTheLoadAndTheMirrorCopyGoes) {
    // A key met twice.
    m_job.m_options.Side1.m_Eff_Opts.bNoKrData = true;
    CStringW mirror;
    ASSERT_TRUE(KrSideMirrorFolder(m_job, 0, mirror, m_e, m_t)) << Utf8(m_t);
    const std::string mirrorPath = Utf8(mirror);
    std::filesystem::create_directories(mirrorPath);
    {
        KrRecycledItemMap map;
        KrRecycledItemInfo a;
        a.m_sStoredPath = u"/a";
        a.m_sSourcePath = u"/a";
        map.SetAt(a.m_sStoredPath, a);
        ASSERT_TRUE(KrRecycledDB::Save(map, mirror + u"/_recycled_db._kr", m_e, m_t));
    }
    const std::string one = Unzip(mirrorPath + "/_recycled_db._kr");
    // Cuts the single record out of the saved text: the first 4 characters are "[m(" and a line
    // end, the last 2 are ")]", hence size minus 6. Writing it twice gives a well-formed file
    // whose second record repeats a key.
    const std::string record = one.substr(4, one.size() - 6);
    const std::string twice = "[m(\n" + record + "\n" + record + ")]";
    gzFile f = gzopen((mirrorPath + "/_recycled_db._kr").c_str(), "wb");
    gzwrite(f, twice.data(), static_cast<unsigned>(twice.size()));
    gzclose(f);
    EXPECT_FALSE(KrLoadRecycledDB(m_job, 0, FS(0), m_e, m_t));
    EXPECT_EQ(Utf8(m_t), "key already in Key Map: KrRecycledItemInfo: /a");
    // The first of the two records was valid, yet it must not remain in the map: a failed load
    // leaves no partial database that a later save could write out.
    EXPECT_TRUE(Recycled(0).IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(mirrorPath + "/_recycled_db._kr"));

    // Cut after "[m(": the reader's end of the stream, never a shorter database.
    f = gzopen((mirrorPath + "/_recycled_db._kr").c_str(), "wb");
    gzwrite(f, "[m(", 3);
    gzclose(f);
    EXPECT_FALSE(KrLoadRecycledDB(m_job, 0, FS(0), m_e, m_t));
    EXPECT_TRUE(Recycled(0).IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(mirrorPath + "/_recycled_db._kr"));
}

TEST_F(KeptFilesDb, AMirrorSideKeepsItsDatabasesInTheProfile) {
    m_job.m_options.Side2.m_Eff_Opts.bNoKrData = true;
    KrRecycledItemInfo rec;
    rec.m_sStoredPath = u"/a.txt";
    rec.m_sSourcePath = u"/a.txt";
    rec.m_time = 5;
    Recycled(1).SetAt(rec.m_sStoredPath, rec);
    m_job.m_sides[1].m_bRecycledChanged = true;
    ASSERT_TRUE(KrSaveRecycledDB(m_job, 1, FS(1), m_e, m_t)) << Utf8(m_t);
    CStringW mirror;
    ASSERT_TRUE(KrSideMirrorFolder(m_job, 1, mirror, m_e, m_t));
    // The mirror copy has the same format as the one in a state folder; only its place differs,
    // and the side itself gets no state folder.
    EXPECT_EQ(Unzip(Utf8(mirror) + "/_recycled_db._kr"), "[m(\n[o:6:/a.txt|s:6:/a.txt|t=5|])]");
    EXPECT_FALSE(Exists(1, "/_krdata_"));
    Recycled(1).RemoveAll();
    ASSERT_TRUE(KrLoadRecycledDB(m_job, 1, FS(1), m_e, m_t)) << Utf8(m_t);
    EXPECT_EQ(Record(Recycled(1), u"/a.txt"), "/a.txt@5");
    EXPECT_TRUE(m_sink.Logged("Load Recycled DB: " + Utf8(mirror) + "/_recycled_db._kr"));
}

// A side that is lost while its history folder is asked about makes the load fail: an empty
// database would replace the one the side still holds.
TEST(KeptFilesDbUnreachable, LostSideFailsTheLoad) {
    // The in-memory stores outlive a single file system object, so they are reset both before and
    // after the test to keep it apart from others.
    fstest::MemFileSys::ResetStores();
    fstest::MemConfig config;
    NER::KrFileSysPtr fs(new fstest::MemFileSys(config));
    NER::KrConnectInfo conn;
    conn.m_sUrl = u"mem://store";
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(fs->Connect(conn, nullptr, e, t));
    auto* mem = static_cast<fstest::MemFileSys*>(fs.Get());
    // The failures are used up in order: the first GetInfo call reports the database file as not
    // found, the second answers for the history folder.
    mem->FailNext("GetInfo", 17, u"not found");
    mem->FailNext("GetInfo", 4, u"connection lost");
    CSyncJob job;
    EXPECT_FALSE(KrLoadHistoryDB(job, 0, fs.Get(), e, t));
    EXPECT_EQ(e, 4u);

    mem->FailNext("GetInfo", 17, u"not found");
    // Access denied on the folder is not treated like a lost connection: the load succeeds here,
    // while code 4 above makes it fail and is passed on to the caller.
    mem->FailNext("GetInfo", 7, u"access denied");
    EXPECT_TRUE(KrLoadHistoryDB(job, 0, fs.Get(), e, t));
    fs->Close();
    fstest::MemFileSys::ResetStores();
}

} // namespace
