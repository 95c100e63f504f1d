// Where the state file goes and how it comes back: a local side written by moving the mirror's
// copy into place and read in place, a remote side uploaded under a temporary name and moved, a
// save cut short and recovered from the mirror (or not, when the side's file changed or the copy
// is old), damaged files refused or, by the user's choice, deleted, a side with its state only in
// the mirror, the deletion of state files, and the empty-folder exclusion.

#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "krfilesys/tests/support/local_test_util.h"
#include "krfilesys/tests/support/mem_filesys.h"
#include "portable/formats/ner-stream-layers.h"
#include "portable/system/ner-temp.h"
#include "portable/tests/support/test_util.h"
#include "synclib/engine/filter-passes.h"
#include "synclib/engine/item-states.h"
#include "synclib/engine/kept-files-db.h"
#include "synclib/engine/state-file.h"
#include "synclib/tests/support/local_job_util.h"

namespace {

using synctest::Excluded;
using synctest::LocalJob;
using synctest::Utf8;
using synctest::W;

std::string Zcat(const std::string& path) {
    return localtest::ToolOut({"zcat", path});
}

std::string MirrorOf(LocalJob& j, int side) {
    CStringW folder;
    DWORD e = 0;
    CStringW t;
    EXPECT_TRUE(KrGetMirrorFolder(&j.job, side, CStringW(), folder, e, t));
    return Utf8(folder);
}

// The right side becomes a store in memory, as a remote side is: its paths are no local paths.
fstest::MemFileSys* UseMemorySide(LocalJob& j) {
    fstest::MemFileSys::ResetStores();
    fstest::MemFileSys::Store(u"remote")->PutFolder(u"/_krdata_");
    j.job.m_options.Side2.m_Eff_Conn.m_sUrl = u"mem://remote";
    auto* fs = new fstest::MemFileSys();
    j.ctx.m_fs.GetAt(1) = fs;
    KrConnectInfo conn;
    conn.m_sUrl = u"mem://remote";
    DWORD e = 0;
    CStringW t;
    EXPECT_TRUE(fs->Connect(conn, &j.ctx.m_progress, e, t)) << Utf8(t);
    return fs;
}

void AddSaved(LocalJob& j, int side, const char16_t* name, uint64_t size) {
    KrSyncSideItem rec;
    KrSideItemSetFile(rec, 1000, size, 0, 0, CStringA(), false);
    bool filled = false;
    KrSyncTreeNode* n = NER::KrFindOrCreateItem(j.job, side, nullptr, NER::KrNameRules(), j.job.GetTree(),
                                                name, 0, true, false, rec, filled);
    n->m_data.m_gens[side].Add(1000);
}

bool ReadState(LocalJob& j, int side, uint32_t& read) {
    j.eErr = 0;
    j.sErr.Empty();
    read = 0;
    return NER::KrReadStateFile(j.job, side, j.ctx.m_fs, CStringW(), read, j.eErr, j.sErr);
}

TEST(StateFileIo, ALocalSideIsWrittenByAMoveAndReadInPlace) {
    LocalJob j;
    testutil::WriteAll(j.Left("a.txt"), "hello");
    ASSERT_TRUE(j.Connect());
    ASSERT_TRUE(j.Analyze(0)) << Utf8(j.sErr);
    j.CommitAsSaved();
    KrMakeLockTexts(j.job);
    ASSERT_TRUE(j.Save(0)) << Utf8(j.sErr);
    const std::string text = Zcat(j.Left("_krdata_/_file_state_v4._kr"));
    EXPECT_EQ(text.rfind("^[1=4|2=1|w:", 0), 0u) << text.substr(0, 80);
    EXPECT_NE(text.find(j.job.m_sLockTextA.GetString()), std::string::npos);
    EXPECT_NE(text.find("\n[f=0|L=0|M=1|N:5:a.txt|l[h=0|l=5|]S[h=0|l=5|]"), std::string::npos) << text;
    // Nothing stays in the mirror after a save that reached the side.
    EXPECT_EQ(localtest::CountEntries(MirrorOf(j, 0)), 0);
    EXPECT_TRUE(j.sink.Logged("Save State File " + j.Left("_krdata_/_file_state_v4._kr")));

    j.NewTree();
    uint32_t read = 0;
    ASSERT_TRUE(ReadState(j, 0, read)) << Utf8(j.sErr);
    EXPECT_EQ(read, 1u);
    KrSyncTreeNode* a = j.Node(u"/a.txt");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->m_data.m_saved[0].GetSize(), 5u);
    EXPECT_TRUE(j.sink.Logged("L: Reading State File " + j.Left("_krdata_/_file_state_v4._kr")));
    EXPECT_TRUE(j.sink.Logged(": created By: TestJob."));
    NerFileInfo onDisk;
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(j.Fs(0)->GetInfo(u"/_krdata_/_file_state_v4._kr", onDisk, e, t));
    EXPECT_TRUE(KrStateStatusEqual(KrRecordedStateStatus(j.job, 0, CStringW()), onDisk));
}

TEST(StateFileIo, ARemoteSideIsUploadedUnderATemporaryNameAndMoved) {
    LocalJob j;
    ASSERT_TRUE(j.Connect());
    fstest::MemFileSys* mem = UseMemorySide(j);
    AddSaved(j, 1, u"r.txt", 3);
    ASSERT_TRUE(j.Save(1)) << Utf8(j.sErr);
    auto store = fstest::MemFileSys::Store(u"remote");
    EXPECT_TRUE(store->Exists(u"/_krdata_/_file_state_v4._kr"));
    EXPECT_FALSE(store->Exists(u"/_krdata_/_file_state_upload.tmp"));
    EXPECT_GE(mem->Calls("MoveFile"), 1);
    EXPECT_EQ(localtest::CountEntries(MirrorOf(j, 1)), 0);

    // A second save replaces the file: the store's move refuses an existing name, so the old file
    // goes only once the new one is complete beside it.
    AddSaved(j, 1, u"s.txt", 4);
    ASSERT_TRUE(j.Save(1)) << Utf8(j.sErr);
    EXPECT_FALSE(store->Exists(u"/_krdata_/_file_state_upload.tmp"));

    // Read back: downloaded into the private temporary folder and removed afterwards.
    j.NewTree();
    uint32_t read = 0;
    ASSERT_TRUE(ReadState(j, 1, read)) << Utf8(j.sErr);
    EXPECT_EQ(read, 1u);
    EXPECT_NE(j.Node(u"/s.txt"), nullptr);
    CStringW temp;
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(NerGetTempFolder(temp, e, t));
    EXPECT_EQ(Utf8(temp).rfind(j.Root(), 0), 0u) << Utf8(temp); // the test's own
    EXPECT_EQ(localtest::CountEntries(Utf8(temp)), 0);

    // An upload cut short never touches the state file.
    mem->FailNext("UploadBuf", 7, u"refused");
    AddSaved(j, 1, u"t.txt", 5);
    const std::string before = store->nodes[u"/_krdata_/_file_state_v4._kr"].data;
    EXPECT_FALSE(j.Save(1));
    EXPECT_EQ(Utf8(j.sErr).rfind("Cannot upload temp state file: ", 0), 0u) << Utf8(j.sErr);
    EXPECT_EQ(store->nodes[u"/_krdata_/_file_state_v4._kr"].data, before);
    // The copy stays in the mirror for the next read.
    EXPECT_TRUE(std::filesystem::exists(MirrorOf(j, 1) + "/_file_state_v4._kr"));
    EXPECT_TRUE(std::filesystem::exists(MirrorOf(j, 1) + "/_file_state_v4.kri"));
}

// A failed save of the job folder's own state file names that file on its side: the folder's
// path is empty, and the line must not end where its name should stand.
TEST(StateFileIo, AFailedSaveOfTheJobFolderNamesItsStateFile) {
    LocalJob j;
    ASSERT_TRUE(j.Connect());
    fstest::MemFileSys* mem = UseMemorySide(j);
    AddSaved(j, 1, u"r.txt", 3);
    mem->FailNext("UploadBuf", 7, u"refused");
    ASSERT_TRUE(NER::KrSaveFolderState(j.job.GetTree(), j.job, j.ctx, j.eErr, j.sErr));
    const std::string named = "Save State File " +
                              Utf8(mem->MakeTargetPath(u"/_krdata_/_file_state_v4._kr")) +
                              "\n- ERROR: Cannot upload temp state file: ";
    EXPECT_TRUE(j.sink.Logged(named)) << j.sink.LogText();
    EXPECT_FALSE(j.sink.Logged("Save State File \n")) << j.sink.LogText();
    EXPECT_EQ(j.job.m_nErrors.load(), 1u);
}

TEST(StateFileIo, ASaveCutShortIsReadFromTheMirrorWhileTheSideIsUnchanged) {
    LocalJob j;
    ASSERT_TRUE(j.Connect());
    UseMemorySide(j);
    AddSaved(j, 1, u"first.txt", 1);
    ASSERT_TRUE(j.Save(1)) << Utf8(j.sErr);
    // The run reads the side's state (so it knows its status), the sync adds an item, and two
    // stop requests forbid the save.
    j.NewTree();
    uint32_t read = 0;
    ASSERT_TRUE(ReadState(j, 1, read));
    AddSaved(j, 1, u"second.txt", 2);
    j.job.m_nStopClicks = 2;
    EXPECT_FALSE(j.Save(1));
    EXPECT_EQ(j.eErr, 14u);
    EXPECT_EQ(Utf8(j.sErr), "Do not save state file because Stop button clicked two times or more");
    j.job.m_nStopClicks = 0;
    // The copy was written a while before this read (a copy of this very second is not taken).
    const std::string copy = MirrorOf(j, 1) + "/_file_state_v4._kr";
    struct timeval minuteAgo[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimes(copy.c_str(), minuteAgo), 0);

    j.NewTree();
    ASSERT_TRUE(ReadState(j, 1, read)) << Utf8(j.sErr);
    EXPECT_TRUE(j.sink.Logged(
        "Found mirror state file (left by unfinished sync), use it instead of remote state file: "));
    EXPECT_NE(j.Node(u"/second.txt"), nullptr);
    EXPECT_TRUE(std::filesystem::exists(MirrorOf(j, 1) + "/_file_state_v4._kr")); // kept while used

    // An old copy is not used; a copy after the side's file changed is not used either.
    struct timeval old[2] = {{::time(nullptr) - 4 * 3600, 0}, {::time(nullptr) - 4 * 3600, 0}};
    ASSERT_EQ(::utimes(copy.c_str(), old), 0);
    j.NewTree();
    ASSERT_TRUE(ReadState(j, 1, read)) << Utf8(j.sErr);
    EXPECT_EQ(j.Node(u"/second.txt"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(copy));

    j.job.m_nStopClicks = 2;
    AddSaved(j, 1, u"third.txt", 3);
    EXPECT_FALSE(j.Save(1));
    j.job.m_nStopClicks = 0;
    auto store = fstest::MemFileSys::Store(u"remote");
    store->nodes[u"/_krdata_/_file_state_v4._kr"].data += "x"; // another job wrote it
    j.sink.ClearRecords();
    j.NewTree();
    ASSERT_EQ(::utimes(copy.c_str(), minuteAgo), 0);
    ASSERT_TRUE(ReadState(j, 1, read)) << Utf8(j.sErr);
    EXPECT_EQ(j.Node(u"/third.txt"), nullptr);
    EXPECT_TRUE(j.sink.Logged(
        "Not using/deleting cached state file, because remote state file has changed since last "
        "Sync:"))
        << j.Log();
    EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST(StateFileIo, ASideWithoutAStateFileStartsEmpty) {
    LocalJob j;
    ASSERT_TRUE(j.Connect());
    uint32_t read = 0;
    ASSERT_TRUE(ReadState(j, 0, read)) << Utf8(j.sErr);
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(j.sink.Logged("L: State file does not exist: " + j.Left("_krdata_/_file_state_v4._kr")));
}

// A state file whose first entries are sound and whose rest is damaged.
void WriteHalfGoodState(const std::string& path) {
    CStringA text =
        "^[1=4|2=1|w:0:|]\n[]<\n[f=0|L=0|M=1|N:4:a.gz|S[h=0|l=9|]z=1|]<>\n[N:5:b.txt|S[h=0|l=broken";
    CNerStreamPtr out;
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(NerOpenWriteStream(W(path), true, CStringA(), out, e, t));
    ASSERT_TRUE(out->PutStringA(text, e, t));
    ASSERT_TRUE(out->Close(e, t));
}

TEST(StateFileIo, ADamagedStateFileStopsTheAnalysisOrIsDeletedByChoice) {
    struct Case {
        bool cannotOpen; // not a gzip file at all
        bool deleteChoice;
    } cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
    for (const auto& c : cases) {
        LocalJob j;
        ASSERT_TRUE(j.Connect());
        const std::string state = j.Left("_krdata_/_file_state_v4._kr");
        if (c.cannotOpen)
            testutil::WriteAll(state, "not a state file");
        else
            WriteHalfGoodState(state);
        KrGuardsOf(j.job).m_bDeleteCorruptState = c.deleteChoice;
        uint32_t read = 0;
        const bool ok = ReadState(j, 0, read);
        // Nothing the damaged file held stays in the tree.
        EXPECT_EQ(j.Node(u"/a.gz") == nullptr || !j.Node(u"/a.gz")->m_data.m_saved[0].IsFilled(), true);
        if (!c.deleteChoice) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(KrGuardsOf(j.job).m_bCorruptState.load());
            const char* start = c.cannotOpen ? "Cannot open state file, delete it if it became corrupted: "
                                             : "Cannot parse state file, delete it if it became corrupted: ";
            EXPECT_EQ(Utf8(j.sErr).rfind(start + state, 0), 0u) << Utf8(j.sErr);
            EXPECT_TRUE(std::filesystem::exists(state));
        } else {
            EXPECT_TRUE(ok) << Utf8(j.sErr);
            EXPECT_FALSE(KrGuardsOf(j.job).m_bCorruptState.load());
            EXPECT_TRUE(j.sink.Logged("L: Deleted State File " + state));
            EXPECT_FALSE(std::filesystem::exists(state));
            EXPECT_EQ(read, 0u);
        }
    }
}

// The process's resident memory now and at its peak since the peak was last reset, in KiB.
long StatusKiB(const char* field) {
    const std::string status = testutil::ReadAll("/proc/self/status");
    const size_t at = status.find(field);
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + std::strlen(field));
}
bool ResetPeakMemory() {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f == nullptr)
        return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// A gzip file of the given pieces, written through zlib as any other program would write it.
void WritePlantedState(const std::string& path, const char* mode, const std::function<void(gzFile)>& write) {
    gzFile f = gzopen(path.c_str(), mode);
    ASSERT_NE(f, nullptr);
    write(f);
    ASSERT_EQ(gzclose(f), Z_OK);
}

// Files planted in a side's state folder to cost the reader: a file of 0.8 MB whose four names
// hold 200 MB each, and a file of sound entries that decodes to far more than 64 times its size.
// Each is a damaged state file: the analysis stops with the damaged-state flag, or by the user's
// choice the file is deleted and the side starts from no state; and reading it takes next to no
// memory.
TEST(StateFileIo, APlantedStateFileIsDamagedAndCostsLittleMemory) {
    const std::string header = "^[1=4|2=1|w:0:|]\n[]<";
    const struct {
        const char* what;
        const char* mode;
        const char* cause; // in the parser's error
        std::function<void(gzFile)> write;
    } plants[] = {
        {"four names of 200 MB", "wb9R", "bad string length 209715200",
         [&](gzFile f) {
             gzputs(f, header.c_str());
             const std::string chunk(1 << 20, 'a');
             for (int name = 0; name < 4; ++name) {
                 gzputs(f, ("\n[f=0|L=0|M=1|N:" + std::to_string(200 << 20) + ":").c_str());
                 for (int mb = 0; mb < 200; ++mb)
                     gzwrite(f, chunk.data(), static_cast<unsigned>(chunk.size()));
                 gzputs(f, "|z=1|]<>");
             }
             gzputs(f, ">");
         }},
        {"one entry a million times over", "wb9", "grows beyond",
         [&](gzFile f) {
             gzputs(f, header.c_str());
             for (int i = 0; i < 1000000; ++i)
                 gzputs(f, "\n[N:5:a.txt|z=0|]<>");
             gzputs(f, ">");
         }},
    };
    testutil::TempFolder made("kr-planted");
    for (const auto& plant : plants) {
        const std::string planted = made.Path() + "/planted.gz";
        WritePlantedState(planted, plant.mode, plant.write);
        ASSERT_LT(std::filesystem::file_size(planted), 1000000u) << plant.what;
        for (bool deleteChoice : {false, true}) {
            LocalJob j;
            ASSERT_TRUE(j.Connect());
            const std::string state = j.Left("_krdata_/_file_state_v4._kr");
            std::filesystem::copy_file(planted, state);
            KrGuardsOf(j.job).m_bDeleteCorruptState = deleteChoice;
            ASSERT_TRUE(ResetPeakMemory());
            const long before = StatusKiB("VmRSS:");
            uint32_t read = 0;
            const bool ok = ReadState(j, 0, read);
            const long grown = StatusKiB("VmHWM:") - before;
            EXPECT_LT(grown, 64 * 1024) << plant.what << ": the peak grew by " << grown << " KiB";
            EXPECT_EQ(read, 0u) << plant.what;
            EXPECT_EQ(j.Node(u"/a.txt") == nullptr || !j.Node(u"/a.txt")->m_data.m_saved[0].IsFilled(), true);
            if (deleteChoice) {
                EXPECT_TRUE(ok) << plant.what << ": " << Utf8(j.sErr);
                EXPECT_TRUE(j.sink.Logged("L: Deleted State File " + state)) << plant.what;
                EXPECT_FALSE(std::filesystem::exists(state));
            } else {
                EXPECT_FALSE(ok) << plant.what;
                EXPECT_TRUE(KrGuardsOf(j.job).m_bCorruptState.load()) << plant.what;
                EXPECT_EQ(Utf8(j.sErr).rfind(
                              "Cannot parse state file, delete it if it became corrupted: " + state, 0),
                          0u)
                    << Utf8(j.sErr);
                EXPECT_NE(Utf8(j.sErr).find(plant.cause), std::string::npos) << Utf8(j.sErr);
            }
        }
    }
}

TEST(StateFileIo, ASideWithoutAStateFolderKeepsItsStateInTheMirror) {
    LocalJob j;
    j.Opts(0).bNoKrData = true;
    testutil::WriteAll(j.Left("a.txt"), "a");
    ASSERT_TRUE(j.Connect());
    ASSERT_TRUE(j.Analyze(0)) << Utf8(j.sErr);
    j.CommitAsSaved();
    ASSERT_TRUE(j.Save(0)) << Utf8(j.sErr);
    EXPECT_FALSE(std::filesystem::exists(j.Left("_krdata_")));
    const std::string copy = MirrorOf(j, 0) + "/_file_state_v4._kr";
    EXPECT_NE(Zcat(copy).find("N:5:a.txt"), std::string::npos);
    j.NewTree();
    uint32_t read = 0;
    ASSERT_TRUE(ReadState(j, 0, read)) << Utf8(j.sErr);
    EXPECT_EQ(read, 1u);
    EXPECT_TRUE(j.sink.Logged("L: Read state from mirror " + copy));
    EXPECT_TRUE(std::filesystem::exists(copy)); // it is the state itself
}

TEST(StateFileIo, DeletingStateFilesOrWholeStateFolders) {
    LocalJob j;
    ASSERT_TRUE(j.Connect());
    std::filesystem::create_directories(j.Left("sub/_krdata_"));
    testutil::WriteAll(j.Left("_krdata_/_file_state_v4._kr"), "s");
    testutil::WriteAll(j.Left("_krdata_/_history_db._kr"), "h");
    testutil::WriteAll(j.Left("sub/_krdata_/_file_state._kr"), "old");
    testutil::WriteAll(j.Left("sub/_file_state_v4._kr"), "not in a state folder");
    std::filesystem::create_directories(MirrorOf(j, 0));
    testutil::WriteAll(MirrorOf(j, 0) + "/_file_state_v4._kr", "m");
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(KrDeleteStateFiles(j.job, 0, j.Fs(0), CStringW(), 1, false, nullptr, e, t)) << Utf8(t);
    EXPECT_FALSE(std::filesystem::exists(j.Left("_krdata_/_file_state_v4._kr")));
    EXPECT_FALSE(std::filesystem::exists(j.Left("sub/_krdata_/_file_state._kr")));
    EXPECT_FALSE(std::filesystem::exists(MirrorOf(j, 0) + "/_file_state_v4._kr"));
    EXPECT_TRUE(std::filesystem::exists(j.Left("_krdata_/_history_db._kr")));
    EXPECT_TRUE(std::filesystem::exists(j.Left("sub/_file_state_v4._kr")));
    EXPECT_TRUE(j.sink.Logged("Deleted state file " + j.Left("_krdata_/_file_state_v4._kr")));
    EXPECT_TRUE(j.sink.Logged("Delete Mirror State File "));

    ASSERT_TRUE(KrDeleteStateFiles(j.job, 0, j.Fs(0), u"/_krdata_", 0, false, nullptr, e, t)) << Utf8(t);
    EXPECT_FALSE(std::filesystem::exists(j.Left("_krdata_")));
    EXPECT_TRUE(j.sink.Logged("User Deleted folder " + j.Left("_krdata_")));
    EXPECT_TRUE(std::filesystem::exists(j.Left("sub/_file_state_v4._kr")));
    EXPECT_FALSE(KrDeleteStateFiles(j.job, 0, j.Fs(0), u"/sub/_file_state_v4._kr", 0, false, nullptr, e, t));
    EXPECT_EQ(Utf8(t), "not a folder or link: " + j.Left("sub/_file_state_v4._kr"));
    // A file that the caller wants recycled is never deleted instead: with a job that keeps
    // nothing it stays, otherwise it goes where a sync keeps a deleted file.
    j.job.m_options.SavePreviousVersion = false;
    j.job.m_options.SavePastVersions = false;
    EXPECT_FALSE(KrDeleteStateFiles(j.job, 0, j.Fs(0), u"/sub", 0, true, nullptr, e, t));
    EXPECT_TRUE(std::filesystem::exists(j.Left("sub/_file_state_v4._kr")));
    EXPECT_TRUE(j.sink.Logged("Cannot delete " + j.Left("sub/_file_state_v4._kr") + ": the file is kept"));
    j.job.m_options.SavePreviousVersion = true;
    ASSERT_TRUE(KrDeleteStateFiles(j.job, 0, j.Fs(0), u"/sub", 0, true, nullptr, e, t)) << Utf8(t);
    EXPECT_FALSE(std::filesystem::exists(j.Left("sub")));
    EXPECT_EQ(testutil::ReadAll(j.Left("_krdata_/_saved_/sub/_file_state_v4._kr")), "not in a state folder");
    // Its record waits for the caller's save.
    EXPECT_TRUE(NER::KrKeptChanged(j.job, 0, NER::KrKeptKind::Recycled));
}

TEST(StateFileIo, EmptyFoldersAreExcludedChildrenFirst) {
    LocalJob j;
    std::filesystem::create_directories(j.Left("A/B"));
    std::filesystem::create_directories(j.Left("C"));
    testutil::WriteAll(j.Left("C/only.tmp"), "t");
    std::filesystem::create_directories(j.Left("D"));
    testutil::WriteAll(j.Left("D/keep.txt"), "k");
    ASSERT_TRUE(j.Connect());
    CJobFilters filters;
    filters.Excluded.AddTail(u"name *.tmp");
    ASSERT_TRUE(j.Analyze(0, filters)) << Utf8(j.sErr);
    KrExcludeEmptyFolderItems(j.job.GetTree(), false, true);
    EXPECT_FALSE(Excluded(j.Node(u"/A"))); // the switch off: nothing
    KrExcludeEmptyFolderItems(j.job.GetTree(), true, true);
    EXPECT_TRUE(Excluded(j.Node(u"/A")));
    EXPECT_EQ(Utf8(j.Node(u"/A")->GetReason()), "excluded: empty folder");
    EXPECT_EQ(Utf8(j.Node(u"/A/B")->GetReason()), "excluded: empty folder; excluded: child of excluded");
    EXPECT_TRUE(Excluded(j.Node(u"/C")));
    EXPECT_FALSE(Excluded(j.Node(u"/D")));
    EXPECT_FALSE(Excluded(j.job.GetTree()));
}

TEST(StateFileIo, IdleEmbeddedStateRootsLoseTheirMark) {
    LocalJob j;
    KrSyncTreeNode* root = j.job.GetTree();
    KrSyncSideItem folder;
    KrSideItemSetFolder(folder, 1, 0, false);
    bool filled = false;
    KrSyncTreeNode* idle = NER::KrFindOrCreateItem(j.job, 0, nullptr, NER::KrNameRules(), root, u"idle", 0,
                                                   false, false, folder, filled);
    KrSyncTreeNode* busy = NER::KrFindOrCreateItem(j.job, 0, nullptr, NER::KrNameRules(), root, u"busy", 0,
                                                   false, false, folder, filled);
    KrSyncTreeNode* work = NER::KrFindOrCreateItem(j.job, 0, nullptr, NER::KrNameRules(), busy, u"w", 1,
                                                   false, false, folder, filled);
    work->m_data.m_action = COPY_FILE_LTOR;
    for (KrSyncTreeNode* n : {idle, busy})
        n->m_data.m_SideData[0].SetWordBit(KrSideMarks::EMBEDDED_STATE, true);
    EXPECT_EQ(KrClearIdleEmbeddedMarks(root), 1u);
    EXPECT_EQ(idle->m_data.m_SideData[0].m_word & KrSideMarks::EMBEDDED_STATE, 0u);
    EXPECT_NE(busy->m_data.m_SideData[0].m_word & KrSideMarks::EMBEDDED_STATE, 0u);
    EXPECT_NE(root->m_data.m_SideData[0].m_word & KrSideMarks::STATE_ROOT, 0u);
}

} // namespace
