// The local file system's snapshot operations over the process's snapshot table, exercised
// through a fake of the platform's snapshot facility: two connections share one snapshot of a
// volume and the last disconnect releases it, GetVolumeSnapshot holds its own until disconnect,
// a download marked for it reads the file from the snapshot, and the facility's refusals reach
// the caller with their texts and without touching its error code.
#include <gtest/gtest.h>

#include <string>

#include "krfilesys/local/VolumeSnapshots.h"
#include "krfilesys/tests/support/fake_vss.h"
#include "krfilesys/tests/support/winfs_test_util.h"

using namespace NER;
using localtest::S;
using localtest::Tree;
using localtest::W;
using winfstest::Connected;
using winfstest::Ok;

namespace {

// The test's tree is the volume: every path below it belongs to it.
std::string g_volume;

// Stands in for the lookup of a path's volume. A path that does not start with the tree's path has
// no volume, and the request for it fails.
bool TreeVolume(const CStringW& sPath, CStringW& sRoot, bool& bNetwork) {
    bNetwork = false;
    if (S(sPath).rfind(g_volume, 0) != 0)
        return false;
    sRoot = W(g_volume);
    return true;
}

// A snapshot device object in the facility's form ("\\?\" and backslashes) that names a real
// folder of the test.
std::u16string DeviceObjectFor(const std::string& folder) {
    // Holds just the three characters \\? because the folder's own leading slash becomes the
    // fourth: "/t/snap" gives \\?\t\snap. The folder must therefore be an absolute path.
    std::u16string object = u"\\\\?";
    for (char c : folder)
        object += c == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(c));
    return object;
}

// The hook is a plain function without captures, so the tree's path reaches it through g_volume,
// which SetUp sets before installing it. TearDown removes the hook again, as it would outlast the
// test.
class WinFileSysSnapshots : public ::testing::Test {
protected:
    void SetUp() override {
        g_volume = tree.Path();
        KrSetSnapshotVolumeForTesting(&TreeVolume);
        tree.Folder("a");
        tree.File("a/f", "live, locked");
    }
    void TearDown() override { KrSetSnapshotVolumeForTesting(nullptr); }

    vsstest::FakeVssScope fake;
    Tree tree{"kr-winsnap"};
};

// The use count goes 1, 2, 1 and then -1: an entry without users is removed rather than kept at 0.
// One create and one release over two connections show the sharing.
TEST_F(WinFileSysSnapshots, TwoConnectionsShareTheVolumeSnapshotAndTheLastDisconnectReleasesIt) {
    Connected first(tree, "a"), second(tree);
    CStringW path;
    first.e.code = 8; // a locked file: the code stays the caller's
    ASSERT_TRUE(first.fs.GetShadowCopy(W(tree.Path("a/f")), path, first.e.code, first.e.text))
        << first.e.Text();
    EXPECT_EQ(first.e.code, 8u);
    // What follows the device is the path below the volume, "a/f", and not the path below the
    // connection, which was opened on "a".
    EXPECT_EQ(S(path), "/GLOBALROOT/Device/HarddiskVolumeShadowCopy3/a/f");
    EXPECT_TRUE(first.sink.HasMessage("2:Using snapshot of locked file '" + tree.Path("a/f") + "'"));
    EXPECT_EQ(KrSnapshotUseCount(W(g_volume)), 1);

    // No "b" exists in the tree: the request depends on the path's volume, not on the file.
    ASSERT_TRUE(second.fs.GetShadowCopy(W(tree.Path("b")), path, second.e.code, second.e.text))
        << second.e.Text();
    EXPECT_EQ(KrSnapshotUseCount(W(g_volume)), 2);
    EXPECT_EQ(fake.vss.creates, 1) << "the second connection only binds";

    first.fs.Disconnect();
    EXPECT_EQ(KrSnapshotUseCount(W(g_volume)), 1);
    EXPECT_EQ(fake.vss.releases, 0) << "the snapshot stays for the other connection";
    second.fs.Disconnect();
    EXPECT_EQ(KrSnapshotUseCount(W(g_volume)), -1);
    EXPECT_EQ(fake.vss.completes, 1);
    EXPECT_EQ(fake.vss.releases, 1);
    EXPECT_TRUE(second.sink.HasMessage("2:Release Snapshot of Volume " + g_volume));
}

TEST_F(WinFileSysSnapshots, AConnectionStaysBoundToItsVolume) {
    Connected c(tree);
    CStringW path;
    ASSERT_TRUE(c.fs.GetShadowCopy(W(tree.Path("a/f")), path, c.e.code, c.e.text)) << c.e.Text();
    // From here on every path seems to lie on another volume. The connection refuses the change,
    // and its Disconnect still releases the volume it first bound to.
    KrSetSnapshotVolumeForTesting([](const CStringW&, CStringW& root, bool& network) {
        root = u"/elsewhere";
        network = false;
        return true;
    });
    EXPECT_FALSE(c.fs.GetShadowCopy(u"/elsewhere/f", path, c.e.code, c.e.text));
    EXPECT_EQ(c.e.Text(), "Snapshot Volume of Folder cannot change: /elsewhere");
    c.fs.Disconnect();
    EXPECT_EQ(KrSnapshotUseCount(W(g_volume)), -1);
}

TEST_F(WinFileSysSnapshots, AVolumeTheFacilityRefusesIsReportedWithItsText) {
    // The facility is asked with a slash after the volume, so the key needs one; the use counts
    // are kept under the name without it.
    fake.vss.unsupported[W(g_volume + "/").GetString()] = true;
    Connected c(tree);
    CStringW path;
    c.e.code = 8;
    EXPECT_FALSE(c.fs.GetShadowCopy(W(tree.Path("a/f")), path, c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 8u);
    EXPECT_EQ(c.e.Text(),
              "Non-Elevated GetVolumeSnapshot: Volume " + g_volume + "/ does not support Shadow Copies\n");
    EXPECT_EQ(KrSnapshotUseCount(W(g_volume)), -1) << "no entry is left for a failed snapshot";

    // The same refusal without the prefix: GetShadowCopy puts "Non-Elevated GetVolumeSnapshot: "
    // before the text that GetVolumeSnapshot gives by itself. Neither changes the 8 set above.
    EXPECT_FALSE(c.fs.GetVolumeSnapshot(W(g_volume), path, c.e.code, c.e.text));
    EXPECT_EQ(c.e.Text(), "Volume " + g_volume + "/ does not support Shadow Copies\n");
    EXPECT_EQ(c.e.code, 8u);
}

// The count of -1 while the snapshot is alive means that other connections cannot find or share
// it. Disconnect is what ends it.
TEST_F(WinFileSysSnapshots, GetVolumeSnapshotHoldsItsSnapshotUntilDisconnect) {
    Connected c(tree);
    CStringW device;
    ASSERT_TRUE(c.fs.GetVolumeSnapshot(W(g_volume), device, c.e.code, c.e.text)) << c.e.Text();
    EXPECT_EQ(S(device), "/GLOBALROOT/Device/HarddiskVolumeShadowCopy3");
    EXPECT_EQ(fake.vss.asked, std::vector<std::u16string>{W(g_volume + "/").GetString()});
    EXPECT_EQ(KrSnapshotUseCount(W(g_volume)), -1)
        << "a direct snapshot is the object's own, not the table's";
    EXPECT_EQ(fake.vss.releases, 0);
    c.fs.Disconnect();
    EXPECT_EQ(fake.vss.completes, 1) << "the backup is completed";
    EXPECT_EQ(fake.vss.releases, 1) << "and the snapshot let go";
}

TEST_F(WinFileSysSnapshots, ADownloadMarkedForTheSnapshotReadsTheFileFromIt) {
    tree.Folder("snap");
    tree.Folder("snap/a");
    // The live a/f has other content, so the text read tells which of the two files was opened.
    // "/f" on the connection to "a" is a/f on the volume, and thus snap/a/f through the device set
    // below.
    tree.File("snap/a/f", "as the snapshot holds it");
    fake.vss.device = DeviceObjectFor(tree.Path("snap"));
    Connected c(tree, "a");
    // Both flags are set before OpenDownload, since that call picks the file to read.
    c.fs.m_bReadSnapshot = true;
    c.fs.m_Conn.m_RunOpts.m_bCopyLockedFiles = true;
    ASSERT_TRUE(Ok(c.fs.OpenDownload(u"/f", 0, c.e.code, c.e.text), c.e));
    char buffer[64] = {};
    DWORD got = 0;
    ASSERT_TRUE(Ok(c.fs.DownloadBuf(buffer, sizeof buffer, got, c.e.code, c.e.text), c.e));
    EXPECT_EQ(std::string(buffer, got), "as the snapshot holds it");
    EXPECT_TRUE(Ok(c.fs.CloseDownload(true, c.e.code, c.e.text), c.e));
    EXPECT_TRUE(c.fs.m_Conn.m_RunOpts.m_bCopyLockedFiles) << "a snapshot that works keeps the option";
}

// Four requests fail but the library is opened once: the failure is remembered, and each later
// call gets the same text without another try.
TEST_F(WinFileSysSnapshots, AMissingLibraryFailsEveryRequestWithoutANewLook) {
    fake.facility.m_missing = true;
    Connected c(tree);
    CStringW path;
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(c.fs.GetShadowCopy(W(tree.Path("a/f")), path, c.e.code, c.e.text));
        EXPECT_EQ(c.e.Text(), "Non-Elevated GetVolumeSnapshot: Cannot Init VSS DLL");
        EXPECT_FALSE(c.fs.GetVolumeSnapshot(W(g_volume), path, c.e.code, c.e.text));
        EXPECT_EQ(c.e.Text(), "Cannot Init VSS DLL");
    }
    EXPECT_EQ(fake.vss.libraryOpens, 1);
}

} // namespace
