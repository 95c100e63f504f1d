// The file copy over a store with chosen answers. A copy that fails midway never leaves its
// destination's name empty: whatever the old destination is (a link, an empty folder, a file the
// job keeps, a name that changes in letter case) and however the side writes (straight to the
// destination, beside it, without a state folder), the right side holds after the failure exactly
// what it held before, the next analysis sees no deletion there, and the copy that then succeeds
// keeps or deletes the old item only once the new one stands under the name. A copied link is
// recorded as the scan sees it, so it is not taken for changed afterwards.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>

#include "krfilesys/local/WinFileSys.h"
#include "portable/system/ner-error.h"
#include "synclib/engine/exec-nodes.h"
#include "synclib/engine/kept-files-db.h"
#include "synclib/tests/support/exec_test_util.h"
#include "platform/faultpoint.h"
#include "krfilesys/local/LocalCopy.h"

namespace {

using exectest::Utf8;

// The content of the copies a test makes fail; the state folder's own files never begin so.
constexpr const char kNewContent[] = "NEW CONTENT of the left file";
// The content of a source that a test changes while it is copied.
constexpr const char kChangingContent[] = "CHANGING CONTENT of the left file";

constexpr int kPropLinkTimes = 45;

// What the test store answers, for both sides of the job.
struct StoreAnswers {
    std::atomic<bool> failCopies{false}; // uploads of kNewContent fail midway with a full disk
    std::atomic<bool> writesInPlace{false};
    std::atomic<bool> tempBeside{false};
    std::atomic<bool> foldsCase{false};
    std::atomic<bool> noLinkTimes{false};
    std::atomic<bool> localVolume{false}; // the store is the local file system itself
    std::atomic<int> failed{0};
    // Called once, at the first write of kChangingContent to the store.
    std::function<void()> onChangingWrite;
};

StoreAnswers& Answers() {
    static StoreAnswers s_answers;
    return s_answers;
}

// The local file system with the answers of another store. Its copies go through the upload
// operations (not the kernel's copy between local files), where a test can make them fail after
// half of their first block is written.
class TestStoreFs : public NER::WinFileSys {
public:
    NER::KrFileSys* NewInstance() override { return new TestStoreFs(); }
    bool GetFSpropBool(int id) override {
        switch (id) {
        case NER::kKrPropLocalVolume:
            return Answers().localVolume.load() && WinFileSys::GetFSpropBool(id);
        case NER::kKrPropNoTempFile:
            return Answers().writesInPlace.load();
        case NER::kKrPropMoveInFolderOnly:
            return Answers().tempBeside.load();
        case NER::kKrPropCaseSensitive:
            return !Answers().foldsCase.load();
        case kPropLinkTimes:
            return !Answers().noLinkTimes.load() && WinFileSys::GetFSpropBool(id);
        default:
            return WinFileSys::GetFSpropBool(id);
        }
    }
    bool WriteBuf(ULONGLONG h, const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override {
        ChangingWrite(pData, nCount);
        return WinFileSys::WriteBuf(h, pData, nCount, eErr, sErr);
    }
    bool UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override {
        ChangingWrite(pData, nCount);
        const size_t marker = sizeof kNewContent - 1;
        if (Answers().failCopies.load() && nCount >= marker && std::memcmp(pData, kNewContent, marker) == 0) {
            if (!WinFileSys::UploadBuf(pData, nCount / 2, eErr, sErr))
                return false;
            ++Answers().failed;
            eErr = NER::kNerErrKindDiskFull;
            sErr = u"test: no space left on the device";
            return false;
        }
        return WinFileSys::UploadBuf(pData, nCount, eErr, sErr);
    }

private:
    static void ChangingWrite(const void* pData, DWORD nCount) {
        const size_t marker = sizeof kChangingContent - 1;
        if (!Answers().onChangingWrite || nCount < marker ||
            std::memcmp(pData, kChangingContent, marker) != 0)
            return;
        const std::function<void()> change = std::move(Answers().onChangingWrite);
        Answers().onChangingWrite = nullptr;
        change();
    }
};

class TestStoreJob;

struct CopyCase {
    const char* what;
    // The left's item as the first sync gives it to the right too, and the left's item after
    // it changed (whose bytes begin with kNewContent).
    std::function<void(TestStoreJob&)> before;
    std::function<void(TestStoreJob&)> after;
    const char* newName; // the left's name after the change
    bool useTmpDestFile;
    bool writesInPlace;
    bool tempBeside;
    bool foldsCase;
    bool noKrData;
    int keeps; // 0 nothing, 1 `_saved_`, 2 `_history_`
    // Where the old content is once the copy succeeded ("mirror:" below the side's mirror folder),
    // or null when it is gone.
    const char* keptAt;
    const char* keptContent;
};

// The case's own words in test names and failure texts, not its bytes.
void PrintTo(const CopyCase& c, std::ostream* os) {
    *os << c.what;
}

// Both sides through the test store, and the engine's own decision.
class TestStoreJob : public exectest::LocalJob {
public:
    std::string PathOf(int side, const std::string& rel) const { return Path(side, rel); }
    void WriteFile(int side, const std::string& rel, const std::string& data, time_t mtime) {
        Write(side, rel, data, mtime);
    }

protected:
    void SetUp() override {
        LocalJob::SetUp();
        Answers().failCopies = false;
        Answers().writesInPlace = false;
        Answers().tempBeside = false;
        Answers().foldsCase = false;
        Answers().noLinkTimes = false;
        Answers().localVolume = false;
        Answers().onChangingWrite = nullptr;
        Answers().failed = 0;
        UseLocalFileSys([]() -> NER::KrFileSys* { return new TestStoreFs(); });
        UseEngineDecision();
        m_job.m_options.LimitChanges = false;
    }
    void TearDown() override {
        NerSetFaultPointHookForTesting(nullptr);
        Answers().failCopies = false;
        Answers().noLinkTimes = false;
        Answers().localVolume = false;
        Answers().onChangingWrite = nullptr;
        LocalJob::TearDown();
    }
};

class FileCopy : public TestStoreJob, public ::testing::WithParamInterface<CopyCase> {
protected:
    // The right side's item whose name is the path's in any letter case.
    KrSyncTreeNode* Item(const char16_t* name) {
        KrSyncTreeNode* root = m_job.GetTree();
        for (KrSyncTreeNode* c = root != nullptr ? root->m_pFirstChild : nullptr; c != nullptr;
             c = c->m_pNext)
            if (c->GetName().CompareNoCase(name) == 0)
                return c;
        return nullptr;
    }
    bool Analyze() {
        m_job.m_pHooks = &m_hooks;
        m_job.m_bAnalyze = true;
        m_job.m_bSync = false;
        m_job.m_sStartedBy = u"tester";
        CStringW text;
        DWORD e = 0;
        const bool ok = KrRunWorker_Regular(&m_job, CJobFilters(), e, text);
        m_runTextA = Utf8(text);
        return ok;
    }
    // Every name below the side's root and in its state folder that a copy's old item could wait
    // under.
    std::vector<std::string> AsideNames(int side) const {
        std::vector<std::string> found;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(Side(side), ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".old") == 0)
                found.push_back(it->path().string());
        }
        return found;
    }
    std::string Mirror(int side) {
        CStringW mirror;
        DWORD e = 0;
        CStringW t;
        EXPECT_TRUE(NER::KrSideMirrorFolder(m_job, side, mirror, e, t)) << Utf8(t);
        return Utf8(mirror);
    }
};

// The left's items before and after the change (the new content always kNewContent).
void OldFile(TestStoreJob& t) {
    t.WriteFile(0, "/x.txt", "old content", 1600000000);
}
void OldLink(TestStoreJob& t) {
    ASSERT_EQ(::symlink("target-a", t.PathOf(0, "/x.txt").c_str()), 0);
}
void OldFolder(TestStoreJob& t) {
    std::filesystem::create_directories(t.PathOf(0, "/x.txt"));
}
void NewFile(TestStoreJob& t) {
    std::filesystem::remove(t.PathOf(0, "/x.txt"));
    t.WriteFile(0, "/x.txt", kNewContent, 1600001000);
}
void NewFileNamedInCapitals(TestStoreJob& t) {
    std::filesystem::remove(t.PathOf(0, "/x.txt"));
    t.WriteFile(0, "/X.txt", kNewContent, 1600001000);
}

const CopyCase kCases[] = {
    {"over a link", OldLink, NewFile, "x.txt", false, false, false, false, false, 0, nullptr, nullptr},
    {"over an empty folder", OldFolder, NewFile, "x.txt", false, false, false, false, false, 1, nullptr,
     nullptr},
    {"a name that changes in letter case, without a state folder", OldFile, NewFileNamedInCapitals, "X.txt",
     false, false, false, true, true, 0, nullptr, nullptr},
    {"a side without a state folder keeping versions", OldFile, NewFile, "x.txt", false, false, false, false,
     true, 1, "mirror:/_saved_/x.txt", "old content"},
    {"a store that keeps temporaries beside their destination, with history", OldFile, NewFile, "x.txt",
     false, false, true, false, false, 2, "/_krdata_/_history_/x_2024-0131-235959.txt", "old content"},
    {"a store that writes in place, without a state folder, with history", OldFile, NewFile, "x.txt", true,
     true, false, false, true, 2, "mirror:/_history_/x_2024-0131-235959.txt", "old content"},
    {"a store that writes in place, over a link, keeping versions", OldLink, NewFile, "x.txt", true, true,
     false, false, false, 1, nullptr, nullptr},
};

TEST_P(FileCopy, AFailedCopyLeavesTheOldItemUnderItsName) {
    const std::string newer(kNewContent);
    const CopyCase& c = GetParam();
    Answers().writesInPlace = c.writesInPlace;
    Answers().tempBeside = c.tempBeside;
    Answers().foldsCase = c.foldsCase;
    KrFolderOptions& right = m_job.m_options.Side2.m_Eff_Opts;
    right.bUseTmpDestFile = c.useTmpDestFile;
    right.bNoKrData = c.noKrData;
    m_job.m_options.SavePreviousVersion = c.keeps == 1;
    m_job.m_options.SavePastVersions = c.keeps == 2;

    c.before(*this);
    ASSERT_TRUE(RunSync()) << m_runTextA;
    const std::string held = Listing(1);
    ASSERT_EQ(held, Listing(0));

    // The copy of the changed item fails midway: the right holds what it held.
    c.after(*this);
    Answers().failCopies = true;
    RunSync();
    Answers().failCopies = false;
    EXPECT_GE(Answers().failed.load(), 1) << m_sink.LogText();
    EXPECT_TRUE(m_sink.Logged("no space left on the device")) << m_sink.LogText();
    EXPECT_EQ(Listing(1), held) << m_sink.LogText();
    EXPECT_EQ(AsideNames(1), std::vector<std::string>());

    // The next analysis sees the right side unchanged: a copy from the left, no conflict.
    ASSERT_TRUE(Analyze()) << m_runTextA;
    KrSyncTreeNode* item = Item(u"x.txt");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->m_data.m_cur[1].IsPresentItem());
    EXPECT_EQ(item->GetEffectiveAction(), COPY_FILE_LTOR) << Utf8(item->GetReason());
    EXPECT_EQ(Utf8(item->GetReason()).find("Conflict"), std::string::npos) << Utf8(item->GetReason());

    // Now the copy succeeds, and only then the old item is kept or goes.
    m_sink.ClearRecords();
    ASSERT_TRUE(RunSync()) << m_runTextA << m_sink.LogText();
    EXPECT_EQ(Listing(1), Listing(0));
    EXPECT_EQ(Read(1, std::string("/") + c.newName), newer);
    EXPECT_EQ(AsideNames(1), std::vector<std::string>());
    if (c.keptAt != nullptr) {
        const std::string at = c.keptAt;
        const std::string kept = at.rfind("mirror:", 0) == 0 ? Mirror(1) + at.substr(7) : Side(1) + at;
        EXPECT_EQ(testutil::ReadAll(kept), c.keptContent) << kept;
    }
    if (c.keeps == 2 && !c.noKrData) {
        // The record names the item's own path, not the name it waited under.
        EXPECT_NE(Unzip(Path(1, "/_krdata_/_history_db._kr")).find("o:6:/x.txt|"), std::string::npos);
    }
}

// A copied link is recorded as the scan sees it, even where the store cannot give it the source's
// time: a link has no size of its own, and what the file system recorded while it read the file
// copied before belongs to that file, so neither counts as a change of the link afterwards.
TEST_F(TestStoreJob, ACopiedLinkIsRecordedAsTheScanSeesIt) {
    Answers().noLinkTimes = true;
    Write(0, "/a.txt", "alpha", 1600000000);
    ASSERT_EQ(::symlink("a.txt", Path(0, "/link").c_str()), 0);
    SetTime(Path(0, "/link"), 1600000100);
    ASSERT_TRUE(RunSync()) << m_runTextA;
    EXPECT_TRUE(m_sink.Logged("Copy Link")) << m_sink.LogText();
    EXPECT_FALSE(m_sink.Logged("has changed")) << m_sink.LogText();
    EXPECT_FALSE(m_sink.Logged("Source file has changed")) << m_sink.LogText();
    EXPECT_EQ(Listing(1), Listing(0));

    m_sink.ClearRecords();
    ASSERT_TRUE(RunSync()) << m_runTextA;
    EXPECT_FALSE(m_sink.Logged("Copy Link")) << m_sink.LogText();
    EXPECT_TRUE(m_sink.Logged("Changes: 0, Conflicts: 0")) << m_sink.LogText();
}

INSTANTIATE_TEST_SUITE_P(OldDestinations, FileCopy, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CopyCase>& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p != 0; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

// The change a test makes to a source while the local copy routine copies it: at its first
// content call, after it opened the source and took its size and times.
std::function<void()>& ContentChange() {
    static std::function<void()> s_change;
    return s_change;
}
void ChangeAtContentCall(const char* point) {
    if (std::string(point) != NER::kKrLocalCopyContentPoint || !ContentChange())
        return;
    const std::function<void()> change = std::move(ContentChange());
    ContentChange() = nullptr;
    change();
}

// A source written while it is copied (a file still growing; a database rewriting a page in
// place) is not put in place: the item fails with "Source file has changed during the copy", the
// destination keeps its old version and its generations, and the next run, with the file
// settled, copies it without taking the destination for changed. Over the kernel's copy between
// local files and over the copy through a store's writes.
TEST_F(TestStoreJob, ASourceWrittenDuringItsCopyIsLeftForTheNextRun) {
    const struct {
        const char* name;
        bool kernelCopy;
        bool grow;
    } cases[] = {
        {"local copy, the source grows", true, true},
        {"local copy, the source is rewritten in place", true, false},
        {"store copy, the source grows", false, true},
        {"store copy, the source is rewritten in place", false, false},
    };
    NerSetFaultPointHookForTesting(&ChangeAtContentCall);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Answers().localVolume = c.kernelCopy;
        const std::string rel = "/db" + std::to_string(++n) + ".dat";
        const std::string left = PathOf(0, rel);
        std::string older(3 << 20, 'o');
        WriteFile(0, rel, older, 1600000000);
        ASSERT_TRUE(RunSync()) << m_runTextA;
        ASSERT_TRUE(Read(1, rel) == older);
        CStringW lookErr;
        const CStringW wrel = NER::NerUtf8ToWide(rel.c_str());
        KrSyncTreeNode* node = KrSyncTreeLookupByPath(m_job.GetTree(), wrel, nullptr, lookErr);
        ASSERT_NE(node, nullptr);
        const NER::KrTagList rightGens = node->m_data.m_gens[1];

        std::string newer = kChangingContent;
        newer.resize(3 << 20, 'n');
        WriteFile(0, rel, newer, 1600000100);
        std::string changed = kChangingContent;
        changed.resize(3 << 20, 'c');
        auto change = [&] {
            if (c.grow) {
                testutil::WriteAll(left, newer + "grown during the copy");
            } else {
                const int fd = ::open(left.c_str(), O_WRONLY);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::pwrite(fd, changed.data(), changed.size(), 0),
                          static_cast<ssize_t>(changed.size()));
                ::close(fd);
                SetTime(left, 1600000200);
            }
        };
        if (c.kernelCopy)
            ContentChange() = change;
        else
            Answers().onChangingWrite = change;
        m_sink.ClearRecords();
        RunSync();
        EXPECT_FALSE(ContentChange() || Answers().onChangingWrite)
            << "the source was changed during the copy";
        ContentChange() = nullptr;
        Answers().onChangingWrite = nullptr;
        EXPECT_TRUE(m_sink.Logged("Source file has changed during the copy")) << m_sink.LogText();
        EXPECT_TRUE(m_sink.Logged("Errors: 1")) << m_sink.LogText();
        EXPECT_TRUE(Read(1, rel) == older) << "the destination keeps its old version";
        node = KrSyncTreeLookupByPath(m_job.GetTree(), wrel, nullptr, lookErr);
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(node->m_data.m_gens[1] == rightGens) << "and its generations";

        m_sink.ClearRecords();
        ASSERT_TRUE(RunSync()) << m_runTextA;
        EXPECT_TRUE(Read(1, rel) == Read(0, rel)) << m_sink.LogText();
        EXPECT_FALSE(m_sink.Logged("has changed")) << m_sink.LogText();
        EXPECT_FALSE(m_sink.Logged("Modified on Both Sides")) << m_sink.LogText();
        m_sink.ClearRecords();
        ASSERT_TRUE(RunSync()) << m_runTextA;
        EXPECT_TRUE(m_sink.Logged("Changes: 0, Conflicts: 0")) << m_sink.LogText();
    }
}

// A copy through the state folder that fails because the folder went during the run (removed by
// someone while the files were copied) says so, rather than only naming a path beneath it; the
// next run copies the files.
TEST_F(TestStoreJob, ACopyWhoseStateFolderWentSaysSo) {
    Answers().localVolume = true;
    m_job.m_options.Side2.m_Eff_Opts.bUseTmpDestFile = true;
    Write(0, "/a.txt", "alpha", 1600000000);
    Write(0, "/b.txt", "beta", 1600000010);
    // New files would go unnamed into their own folders, beside no state folder: on a volume
    // without unnamed files they go through it.
    KrRefuseUnnamedFilesForTesting(true);
    NerSetFaultPointHookForTesting(&ChangeAtContentCall);
    const std::string state = PathOf(1, "/_krdata_");
    ContentChange() = [state] { std::filesystem::remove_all(state); };
    RunSync();
    KrRefuseUnnamedFilesForTesting(false);
    EXPECT_FALSE(ContentChange()) << "the state folder was removed during the copies";
    ContentChange() = nullptr;
    EXPECT_TRUE(m_sink.Logged("Error copying file: the state folder " + state + " is missing: "))
        << m_sink.LogText();
    EXPECT_FALSE(Exists(1, "/a.txt"));
    EXPECT_FALSE(Exists(1, "/b.txt"));

    m_sink.ClearRecords();
    ASSERT_TRUE(RunSync()) << m_runTextA;
    EXPECT_EQ(Listing(1), Listing(0)) << m_sink.LogText();
}

} // namespace
