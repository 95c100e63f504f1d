// Snapshots of volumes: the per-volume table, sharing by count, release at the last disconnect
// and the path inside a snapshot, over a fake of the platform's snapshot facility; and what the
// real (absent) facility answers on Linux.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys/local/VolumeSnapshots.h"
#include "krfilesys/local/VssDll.h"
#include "krfilesys/tests/support/fake_vss.h"
#include "krfilesys/tests/support/fs_test_util.h"

namespace {

using namespace NER;
using fstest::RecordingSink;
using fstest::U8;

// Paths name volumes by their first component ("/vol/x" is on "/vol"), "/net..." on the network.
bool TestVolume(const CStringW& sPath, CStringW& sRoot, bool& bNetwork) {
    // The search starts at 1 to skip the leading slash: "/vol/x" finds 4 and gives "/vol", while
    // "/vol" finds nothing and is its own root.
    const int slash = sPath.FindChar(u'/', 1);
    sRoot = slash < 0 ? sPath : sPath.Left(slash);
    bNetwork = sRoot.StartsWith(u"/net");
    return !sRoot.IsEmpty();
}

class VolumeSnapshots : public ::testing::Test {
protected:
    // The resolver is global to the process, so TearDown must put the default back or later tests
    // would see these made-up volumes.
    void SetUp() override { KrSetSnapshotVolumeForTesting(&TestVolume); }
    void TearDown() override { KrSetSnapshotVolumeForTesting(nullptr); }
    bool Shadow(KrSnapshotBinding& b, const char16_t* path, RecordingSink* sink = nullptr) {
        // Both outputs are emptied first, so text checked after a call cannot stem from an earlier
        // one.
        snapshotPath.Empty();
        sErr.Empty();
        return KrShadowCopyOf(b, path, true, sink, snapshotPath, sErr);
    }

    // Must stay ahead of the two references below, which bind to its members in declaration order.
    vsstest::FakeVssScope fake;
    vsstest::FakeVss& vss = fake.vss;
    vsstest::FakeFacility& facility = fake.facility;
    CStringW snapshotPath, sErr;
};

TEST_F(VolumeSnapshots, TwoFileSystemsShareOneSnapshotOfAVolume) {
    RecordingSink sink;
    KrSnapshotBinding first, second;
    ASSERT_TRUE(Shadow(first, u"/vol/dir/file.txt", &sink)) << U8(sErr);
    // The part of the path after the volume, "/dir/file.txt", is appended to the snapshot's
    // device.
    EXPECT_EQ(U8(snapshotPath), "/GLOBALROOT/Device/HarddiskVolumeShadowCopy3/dir/file.txt");
    EXPECT_TRUE(sink.HasMessage("2:Created Snapshot of Volume '/vol' at "
                                "'/GLOBALROOT/Device/HarddiskVolumeShadowCopy3', Non-Elevated"));
    EXPECT_TRUE(sink.HasMessage("2:Using snapshot of locked file '/vol/dir/file.txt'"));
    EXPECT_EQ(KrSnapshotUseCount(u"/vol"), 1);
    ASSERT_TRUE(Shadow(second, u"/vol/other"));
    EXPECT_EQ(KrSnapshotUseCount(u"/vol"), 2);
    EXPECT_EQ(vss.creates, 1) << "the second only binds";
    // The facility is asked with a trailing slash, whereas the table and the bindings keep "/vol"
    // without one.
    EXPECT_EQ(vss.asked, std::vector<std::u16string>{u"/vol/"});

    KrShadowCopyRelease(first, &sink);
    EXPECT_EQ(KrSnapshotUseCount(u"/vol"), 1);
    EXPECT_EQ(vss.releases, 0) << "the snapshot stays for the other";
    EXPECT_TRUE(first.m_sSnapVolume.IsEmpty());
    KrShadowCopyRelease(second, &sink);
    // A count of -1 means that the table has no entry for the volume, as opposed to an entry with
    // some number of users.
    EXPECT_EQ(KrSnapshotUseCount(u"/vol"), -1);
    EXPECT_EQ(vss.completes, 1);
    EXPECT_EQ(vss.releases, 1);
    EXPECT_TRUE(sink.HasMessage("2:Release Snapshot of Volume /vol"));
    EXPECT_GE(vss.pendingPolls, 6) << "every asynchronous step was waited for";
}

TEST_F(VolumeSnapshots, AFileSystemStaysBoundToItsVolume) {
    KrSnapshotBinding b;
    ASSERT_TRUE(Shadow(b, u"/vol/f"));
    // A binding holds one volume until it is released; the refused request leaves the binding and
    // its use count's volume as they were.
    EXPECT_FALSE(Shadow(b, u"/other/f"));
    EXPECT_EQ(U8(sErr), "Snapshot Volume of Folder cannot change: /other");
    EXPECT_EQ(U8(b.m_sSnapVolume), "/vol");
    EXPECT_FALSE(Shadow(b, u"/Vol/f"));
    EXPECT_EQ(U8(sErr), "Snapshot Volume of Folder cannot change: /Vol") << "volumes are told apart by case";
    KrShadowCopyRelease(b, nullptr);
}

TEST_F(VolumeSnapshots, APathMustLieOnTheBoundVolume) {
    KrSetSnapshotVolumeForTesting([](const CStringW& p, CStringW& root, bool& network) {
        // A plain prefix test, so "/data2/x" is also said to lie on "/data". That gets it past the
        // check for a changed volume and leaves the refusal to the path check, which sees "2"
        // where a slash must follow.
        root = p.StartsWith(u"/data") ? CStringW(u"/data") : CStringW(u"/");
        network = false;
        return true;
    });
    KrSnapshotBinding b;
    ASSERT_TRUE(Shadow(b, u"/data/x"));
    EXPECT_FALSE(Shadow(b, u"/data2/x")) << "a prefix that is not a whole component";
    EXPECT_EQ(U8(sErr), "Bad path for locked file: /data2/x m_sSnapVolume=/data");
    KrShadowCopyRelease(b, nullptr);

    KrSnapshotBinding root;
    // For the volume "/" the slash is both the whole root and the start of the rest, and it must
    // appear once between device and "etc/hosts".
    ASSERT_TRUE(Shadow(root, u"/etc/hosts"));
    EXPECT_EQ(U8(snapshotPath), "/GLOBALROOT/Device/HarddiskVolumeShadowCopy3/etc/hosts");
    KrShadowCopyRelease(root, nullptr);
}

TEST_F(VolumeSnapshots, NetworkVolumesAreRefusedBeforeAnyCall) {
    KrSnapshotBinding b;
    EXPECT_FALSE(Shadow(b, u"/net/share/f"));
    EXPECT_EQ(U8(sErr), "Canot snapshot Network Volume: /net");
    // Neither counter goes below zero, so a sum of 0 proves both untouched.
    EXPECT_EQ(vss.libraryOpens + vss.creates, 0);
    EXPECT_TRUE(b.m_sSnapVolume.IsEmpty());
}

TEST_F(VolumeSnapshots, AFailedSnapshotLeavesNoEntryAndNoBinding) {
    // The key carries the trailing slash because that is the form in which the facility is asked.
    vss.unsupported[u"/fat/"] = true;
    KrSnapshotBinding b;
    EXPECT_FALSE(Shadow(b, u"/fat/f"));
    EXPECT_EQ(U8(sErr), "Non-Elevated GetVolumeSnapshot: Volume /fat/ does not support Shadow Copies\n");
    EXPECT_EQ(KrSnapshotUseCount(u"/fat"), -1);
    EXPECT_TRUE(b.m_sSnapVolume.IsEmpty());
    EXPECT_EQ(vss.releases, 1) << "the objects made so far are let go";

    vss.unsupported.clear();
    ASSERT_TRUE(Shadow(b, u"/fat/f")) << "the next request makes the snapshot again";
    // The refused attempt counts as a create too, so 2 shows that the failure was not remembered
    // for the volume.
    EXPECT_EQ(vss.creates, 2);
    KrShadowCopyRelease(b, nullptr);

    vss.failStep = "DoSnapshotSet";
    EXPECT_FALSE(Shadow(b, u"/vol/f"));
    // Searching backwards from position 0 can match at the start only, so this is a prefix test;
    // the system's error text after the quote is left open.
    EXPECT_EQ(U8(sErr).rfind("Non-Elevated GetVolumeSnapshot: Failed DoSnapshotSet: '", 0), 0u) << U8(sErr);
    EXPECT_EQ(KrSnapshotUseCount(u"/vol"), -1);
}

TEST_F(VolumeSnapshots, AnEmptyDeviceIsRefused) {
    // Creation succeeds here but yields no device. Joined to nothing, "/vol/f" would become "/f",
    // a path on the live system instead of in a snapshot.
    vss.device = u"";
    KrSnapshotBinding b;
    EXPECT_FALSE(Shadow(b, u"/vol/f"));
    EXPECT_EQ(U8(sErr), "Snapshot of Volume /vol has no device");
    EXPECT_EQ(KrSnapshotUseCount(u"/vol"), -1);
    EXPECT_TRUE(b.m_sSnapVolume.IsEmpty());
    EXPECT_TRUE(snapshotPath.IsEmpty()) << "no path on an empty device";
}

TEST_F(VolumeSnapshots, ADeviceWithoutTheLongPrefixKeepsItsBackslashes) {
    vss.device = u"GLOBALROOT\\Device\\Copy7";
    KrSnapshotBinding b;
    ASSERT_TRUE(Shadow(b, u"/vol/f"));
    // A slash is put in front and the rest stays as it came; compare the default device, whose
    // path has forward slashes throughout.
    EXPECT_EQ(U8(b.m_sSnapDevice), "/GLOBALROOT\\Device\\Copy7");
    KrShadowCopyRelease(b, nullptr);
}

TEST_F(VolumeSnapshots, TheLibraryIsLookedForOnce) {
    facility.m_missing = true;
    KrSnapshotBinding b;
    // Unlike a failed snapshot, a missing library is remembered: three requests give the same
    // error after a single attempt to open it.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(Shadow(b, u"/vol/f"));
        EXPECT_EQ(U8(sErr), "Non-Elevated GetVolumeSnapshot: Cannot Init VSS DLL");
    }
    EXPECT_EQ(vss.libraryOpens, 1);
}

TEST(VolumeSnapshotsOnLinux, EveryRequestSaysTheFacilityIsMissing) {
    CVssDll dll;
    // This test does without the fixture, so the real loader answers. It is a local object, and
    // the pointer must be reset before it goes out of scope.
    KrSetVssDllForTesting(&dll);
    KrSnapshotBinding b;
    CStringW path, err;
    EXPECT_FALSE(KrShadowCopyOf(b, u"/etc/hosts", true, nullptr, path, err));
    EXPECT_EQ(U8(err), "Non-Elevated GetVolumeSnapshot: Cannot Init VSS DLL");
    EXPECT_TRUE(b.m_sSnapVolume.IsEmpty());
    KrSetVssDllForTesting(nullptr);
}

// Many file systems of several threads take and give back the snapshots of two volumes; the
// counts stay right and the last release of each volume lets its snapshot go.
TEST_F(VolumeSnapshots, ThreadsShareAndReleaseUnderTheTableLock) {
    constexpr int kThreads = 4, kRounds = 50;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Binding, path and error are local to the round: the fixture's own strings would
                // be shared between the threads, and a fresh binding is tied to no volume yet.
                KrSnapshotBinding b;
                CStringW path, err;
                // Odd threads use "/vol" and even ones "/other", so two threads compete for each
                // volume while the other pair works on the same table.
                if (!KrShadowCopyOf(b, t % 2 ? u"/vol/a" : u"/other/b", true, nullptr, path, err))
                    ++failures;
                KrShadowCopyRelease(b, nullptr);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(KrSnapshotUseCount(u"/vol"), -1);
    EXPECT_EQ(KrSnapshotUseCount(u"/other"), -1);
    // How many snapshots are made depends on timing, from 2 if each volume's uses always overlap
    // up to 200 if none do, so the test compares the two counters instead of expecting a number.
    EXPECT_EQ(vss.creates, vss.releases) << "every snapshot made was let go";
}

} // namespace
