// The file copy over a store with chosen answers: a copied link is recorded as the scan sees it,
// so it is not taken for changed afterwards.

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

namespace {

using exectest::Utf8;

// The content of the copies a test makes fail; the state folder's own files never begin so.
constexpr const char kNewContent[] = "NEW CONTENT of the left file";

constexpr int kPropLinkTimes = 45;

// What the test store answers, for both sides of the job.
struct StoreAnswers {
    std::atomic<bool> failCopies{false}; // uploads of kNewContent fail midway with a full disk
    std::atomic<bool> writesInPlace{false};
    std::atomic<bool> tempBeside{false};
    std::atomic<bool> foldsCase{false};
    std::atomic<bool> noLinkTimes{false};
    std::atomic<int> failed{0};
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
            return false;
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
    bool UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override {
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
};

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
        Answers().failed = 0;
        UseLocalFileSys([]() -> NER::KrFileSys* { return new TestStoreFs(); });
        UseEngineDecision();
        m_job.m_options.LimitChanges = false;
    }
    void TearDown() override {
        Answers().failCopies = false;
        Answers().noLinkTimes = false;
        LocalJob::TearDown();
    }
};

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

} // namespace
