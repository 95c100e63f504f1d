// A side that comes back empty or on another device empties neither side: whole syncs of two
// local folders, two-way and one-way, with the change limit on and off, where between two syncs
// one side lost its files and its state folder, or a tmpfs mounted on it was unmounted (the
// mount point left behind, on the disk beneath), or another volume was mounted in its place.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "synclib/engine/side-device.h"
#include "synclib/engine/state-file-io.h"
#include "synclib/tests/support/exec_test_util.h"

namespace {

using exectest::Utf8;

constexpr int kFiles = 10;

std::string Name(int i) {
    return "/f" + std::to_string(i) + ".txt";
}

// direction (0 two-way, 1 left to right), change limit on, the left side says it moves between
// devices (its UnmountOnDisconnect option).
using Params = std::tuple<int, bool, bool>;

class EmptiedSide : public exectest::LocalJob, public ::testing::WithParamInterface<Params> {
protected:
    void SetUp() override {
        LocalJob::SetUp();
        UseEngineDecision();
        m_job.m_options.Direction = std::get<0>(GetParam());
        m_job.m_options.LimitChanges = std::get<1>(GetParam());
        m_job.m_options.LimitChangesPercent = 50;
        m_job.m_options.Side1.m_Eff_Opts.bUnMountOnDisconnect = std::get<2>(GetParam());
        // An automatic run, whose sync follows the analysis unseen: the change limit applies.
        m_job.m_nRunMode = 2;
    }
    void TearDown() override {
        for (auto it = m_mounts.rbegin(); it != m_mounts.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
        LocalJob::TearDown();
    }
    // A tmpfs on the side's folder; false with the reason when this system refuses it.
    bool MountTmpfs(int side, std::string& why) {
        if (::geteuid() != 0) {
            why = "mounting a tmpfs needs root";
            return false;
        }
        if (::mount("none", Side(side).c_str(), "tmpfs", 0, "size=16m") != 0) {
            why = "this system refuses to mount a tmpfs here (errno " + std::to_string(errno) + ")";
            return false;
        }
        m_mounts.push_back(Side(side));
        return true;
    }
    void Unmount(int side) {
        ASSERT_EQ(::umount2(Side(side).c_str(), 0), 0) << errno;
        m_mounts.pop_back();
    }
    void WriteFiles(int n) {
        for (int i = 0; i < n; ++i)
            Write(0, Name(i), "content " + std::to_string(i), 1600000000 + i);
    }
    // The files of a side, the state folder left out.
    std::vector<std::string> Files(int side) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Side(side)))
            if (entry.path().filename() != "_krdata_")
                names.push_back(entry.path().filename().string());
        return names;
    }
    // The next run after the left side's volume was unmounted is refused: by the device the side
    // is on now, or, where the side may move between devices, as an emptied folder.
    void ExpectRefusedOnceUnmounted() {
        m_sink.ClearRecords();
        EXPECT_FALSE(RunSync());
        const char* refusal = std::get<2>(GetParam()) ? "looks unmounted or emptied"
                                                      : "is on another device than at the last sync";
        EXPECT_NE(m_runTextA.find(refusal), std::string::npos) << m_runTextA;
    }
    // After a refused run: the right side still holds every file and kept none, the left side
    // was not refilled, and the refusal names the left folder.
    void ExpectNothingDone(const char* what) {
        EXPECT_NE(m_runTextA.find("Nothing was copied or deleted."), std::string::npos)
            << what << ": " << m_runTextA;
        EXPECT_NE(m_runTextA.find(Side(0)), std::string::npos) << m_runTextA;
        EXPECT_EQ(Files(1).size(), static_cast<size_t>(kFiles)) << what;
        EXPECT_FALSE(std::filesystem::exists(Side(1) + "/_krdata_/_saved_")) << what;
        EXPECT_TRUE(Files(0).empty()) << what << ": the left side was refilled";
    }
    std::vector<std::string> m_mounts;
};

INSTANTIATE_TEST_SUITE_P(Jobs, EmptiedSide,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Params>& info) {
                             return std::string(std::get<0>(info.param) == 0 ? "TwoWay" : "OneWay") +
                                    (std::get<1>(info.param) ? "LimitOn" : "LimitOff") +
                                    (std::get<2>(info.param) ? "MovesBetweenDevices" : "");
                         });

// The left folder loses everything, its state folder too: the right side's state still lists
// what was synchronised with it.
TEST_P(EmptiedSide, ASideThatLostItsFilesAndItsStateFolder) {
    for (int files : {kFiles, 6}) {
        WriteFiles(files);
        ASSERT_TRUE(RunSync()) << m_runTextA;
        ASSERT_EQ(Files(1).size(), static_cast<size_t>(files));
        std::filesystem::remove_all(Side(0));
        std::filesystem::create_directories(Side(0));
        m_sink.ClearRecords();
        if (files > 6) {
            EXPECT_FALSE(RunSync());
            EXPECT_NE(m_runTextA.find("looks unmounted or emptied"), std::string::npos) << m_runTextA;
            EXPECT_NE(m_runTextA.find("lists 10 items"), std::string::npos) << m_runTextA;
            ExpectNothingDone("10 files");
            // Every later run is refused the same way, although the first refusal left a state
            // folder behind.
            EXPECT_FALSE(RunSync());
            ExpectNothingDone("10 files, once more");
            std::filesystem::remove_all(Side(0));
            std::filesystem::remove_all(Side(1));
            std::filesystem::create_directories(Side(0));
            std::filesystem::create_directories(Side(1));
        } else {
            // Six items may go: the user may empty a side of a few files.
            EXPECT_TRUE(RunSync()) << m_runTextA;
        }
    }
}

// The right folder keeps its files but not its state file. While the job's mirror folder shows
// that the side's state was saved, the side lost it and the run is refused; a first sync cut
// short before the side's turn to save (no trace in the mirror folder either) goes on, and is
// never held back for good.
TEST_P(EmptiedSide, AStateFileThatWasNeverSavedIsNoLoss) {
    WriteFiles(kFiles);
    ASSERT_TRUE(RunSync()) << m_runTextA;
    const std::string stateFile = Side(1) + "/_krdata_/_file_state_v4._kr";
    ASSERT_TRUE(std::filesystem::remove(stateFile));
    m_sink.ClearRecords();
    EXPECT_FALSE(RunSync());
    EXPECT_NE(m_runTextA.find("it lost its _krdata_"), std::string::npos) << m_runTextA;

    CStringW mirror, sErr;
    DWORD eErr = 0;
    ASSERT_TRUE(KrGetMirrorFolder(&m_job, 1, CStringW(), mirror, eErr, sErr)) << Utf8(sErr);
    const std::string record = Utf8(mirror) + "/" + Utf8(CStringW(NER::kKrSideDeviceFileName));
    ASSERT_TRUE(std::filesystem::remove(record)) << record;
    m_sink.ClearRecords();
    EXPECT_TRUE(RunSync()) << m_runTextA;
    EXPECT_EQ(Files(0).size(), static_cast<size_t>(kFiles));
    EXPECT_EQ(Files(1).size(), static_cast<size_t>(kFiles));
    EXPECT_TRUE(std::filesystem::exists(stateFile));
}

// A tmpfs on the left folder, synchronised, then unmounted: the empty mount point is left.
TEST_P(EmptiedSide, AnUnmountedSide) {
    std::string why;
    if (!MountTmpfs(0, why))
        GTEST_SKIP() << why;
    WriteFiles(kFiles);
    ASSERT_TRUE(RunSync()) << m_runTextA;
    ASSERT_EQ(Files(1).size(), static_cast<size_t>(kFiles));
    Unmount(0);
    ASSERT_TRUE(Files(0).empty());
    ExpectRefusedOnceUnmounted();
    ExpectNothingDone("unmounted");
}

// The synchronised folder, its state folder included, now stands on another volume mounted in
// its place: it holds what it held, but on another device.
TEST_P(EmptiedSide, AnotherVolumeInThePlaceOfTheSide) {
    WriteFiles(kFiles);
    ASSERT_TRUE(RunSync()) << m_runTextA;
    const std::string copy = m_root + "/copy";
    std::filesystem::copy(Side(0), copy, std::filesystem::copy_options::recursive);
    std::string why;
    if (!MountTmpfs(0, why))
        GTEST_SKIP() << why;
    std::filesystem::copy(copy, Side(0),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    for (int i = 0; i < kFiles; ++i)
        SetTime(Path(0, Name(i)), 1600000000 + i); // as a copy that keeps the times leaves them
    m_sink.ClearRecords();
    if (std::get<2>(GetParam())) {
        EXPECT_TRUE(RunSync()) << m_runTextA;
        EXPECT_EQ(Files(0).size(), static_cast<size_t>(kFiles));
    } else {
        EXPECT_FALSE(RunSync());
        EXPECT_NE(m_runTextA.find("is on another device than at the last sync"), std::string::npos)
            << m_runTextA;
        EXPECT_NE(m_runTextA.find(Side(0)), std::string::npos) << m_runTextA;
        EXPECT_EQ(Files(1).size(), static_cast<size_t>(kFiles));
        // As the refusal says: the job's state files deleted, the run starts afresh.
        Connect();
        for (int side = 0; side < 2; ++side) {
            DWORD e = 0;
            CStringW t;
            ASSERT_TRUE(NER::KrDeleteStateFiles(m_job, side, FS(side), CStringW(), 1, false, &m_sink, e, t))
                << Utf8(t);
        }
        m_ctx.Reset();
        EXPECT_TRUE(RunSync()) << m_runTextA;
    }
    EXPECT_EQ(Files(1).size(), static_cast<size_t>(kFiles));
    EXPECT_FALSE(std::filesystem::exists(Side(1) + "/_krdata_/_saved_"));
}

// A side's folder below the mount point of a volume that was unmounted: the folder is gone, and a
// job that makes a missing folder would make it on the disk beneath.
TEST_P(EmptiedSide, AMissingRootOnAnUnmountedVolumeIsNotMadeAgain) {
    std::string why;
    if (!MountTmpfs(0, why))
        GTEST_SKIP() << why;
    const std::string sub = Side(0) + "/sub";
    std::filesystem::create_directories(sub);
    m_job.m_options.Side1.m_Eff_Conn.m_sUrl = Url("left/sub");
    m_job.m_options.CreateFolderIfNotFound = true;
    for (int i = 0; i < kFiles; ++i)
        Write(0, "/sub" + Name(i), "content " + std::to_string(i), 1600000000 + i);
    ASSERT_TRUE(RunSync()) << m_runTextA;
    ASSERT_EQ(Files(1).size(), static_cast<size_t>(kFiles));
    Unmount(0);
    // Where the side may move between devices, the folder is made again as the job asks, and
    // refused as an emptied one.
    ExpectRefusedOnceUnmounted();
    if (!std::get<2>(GetParam())) {
        EXPECT_FALSE(std::filesystem::exists(sub)) << "made on the disk beneath the mount point";
    }
    EXPECT_EQ(Files(1).size(), static_cast<size_t>(kFiles));
    EXPECT_FALSE(std::filesystem::exists(Side(1) + "/_krdata_/_saved_"));
}

} // namespace
