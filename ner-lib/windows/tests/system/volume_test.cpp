/*
 * Asks volume questions of a small invented machine, built from plain files and links in a
 * temporary folder. The source record passed to the functions ending in In names the mount table,
 * the label links and the device tree to read, so none of the real system's are used. A path is
 * matched to a mount, the mount's device number leads to its folder under sysfs, and the label is
 * the link that resolves to the mount's device file. Tests that need other mounts rewrite the
 * table, which must happen before the call that reads it. The last test asks the real system.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "windows/system/NerFile.h"
#include "portable/system/ner-path.h"
#include "portable/tests/support/sync_test_util.h"
#include "windows/tests/support/shell_test_util.h"

using shelltest::N;
using shelltest::W;
using testutil::TempFolder;
using testutil::WriteAll;

namespace fs = std::filesystem;

namespace {

// A machine of the test's own: a mount table, the block devices under sysfs (a USB stick that
// says it is removable, a USB disk that says it is fixed, an internal SATA disk) and the label
// links. Device nodes are plain files: labels match by the file they resolve to.
class VolumeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string r = m_dir.Path();
        fs::create_directories(r + "/dev");
        fs::create_directories(r + "/by-label");
        fs::create_directories(r + "/sys/dev/block");
        // The usb2 part of the path is the only thing in this tree that tells the bus; the last
        // argument only says what the disk claims about being removable.
        Disk("8:17", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", "sdb1",
             true);
        Disk("8:33", "pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc", "sdc1",
             false);
        Disk("8:2", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "sda2", false);
        // A second stick that the basic table does not mount and that has no label yet; the test
        // of equal labels adds both.
        Disk("8:49", "pci0000:00/0000:00:14.0/usb4/4-1/4-1:1.0/host8/target8:0:0/8:0:0:0/block/sdd", "sdd1",
             true);
        // An optical drive: a whole disk without partitions, here holding a disc written as ext2.
        fs::create_directories(
            r + "/sys/devices/pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/sr1");
        WriteAll(
            r + "/sys/devices/pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/sr1/removable",
            "1\n");
        // The link leads straight to the disk's folder, as there is no partition level, so the
        // removable file lies in the linked folder itself and not one above it.
        fs::create_symlink(
            r + "/sys/devices/pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/sr1",
            r + "/sys/dev/block/11:1");
        Label("KRUSB", "sdb1");
        // The name holds a backslash, x20 and so on as plain characters, the way udev writes a
        // space in a label; it has to be decoded to MY DISK.
        Label("MY\\x20DISK", "sdc1");
        m_src.m_sMountInfo = W(r + "/mountinfo");
        m_src.m_sByLabel = W(r + "/by-label");
        m_src.m_sSysDevBlock = W(r + "/sys/dev/block");
        Mounts({});
    }

    // Lays a partition out as sysfs does: the partition folder lies inside the disk's, only the
    // disk's has the removable file, and the device number links to the partition. Finding the
    // flag therefore takes a step up from where the link leads.
    void Disk(const std::string& number, const std::string& disk, const std::string& part, bool removable) {
        const std::string r = m_dir.Path();
        std::string folder = r + "/sys/devices/" + disk;
        fs::create_directories(folder + "/" + part);
        WriteAll(folder + "/removable", removable ? "1\n" : "0\n");
        WriteAll(folder + "/" + part + "/partition", "1\n");
        fs::create_symlink(folder + "/" + part, r + "/sys/dev/block/" + number);
        WriteAll(r + "/dev/" + part, "");
    }

    void Label(const std::string& name, const std::string& part) {
        // The target is relative and counts from the by-label folder, so it must be resolved
        // before it can be compared with a device path.
        fs::create_symlink("../dev/" + part, m_dir.Path("by-label/" + name));
    }

    std::string Dev(const std::string& part) { return m_dir.Path("dev/" + part); }

    // Writes the whole table anew, with the extra lines last, so mounts added by an earlier call
    // are gone. The lines follow mountinfo: two ids, device number, root within the file system,
    // mount point, options, then after the dash the type, the source and its options. A space in a
    // mount point is written as \040, and the last basic line is malformed and must be skipped.
    void Mounts(const std::vector<std::string>& extra) {
        std::string text = "22 1 8:2 / / rw,relatime shared:1 - ext4 " + Dev("sda2") +
                           " rw\n"
                           "23 22 8:2 /home /home rw,relatime shared:2 - ext4 " +
                           Dev("sda2") +
                           " rw\n"
                           "30 22 8:17 / /media/usb rw,nosuid shared:5 - vfat " +
                           Dev("sdb1") +
                           " rw\n"
                           "31 22 8:33 / /media/my\\040disk rw - ext4 " +
                           Dev("sdc1") +
                           " rw\n"
                           "32 22 0:50 / /run/t rw - tmpfs tmpfs rw\n"
                           "33 22 0:51 / /mnt/nfs rw - nfs4 server:/export rw\n"
                           "34 22 11:0 / /media/cd ro - iso9660 " +
                           Dev("sr0") +
                           " ro\n"
                           "36 22 11:1 / /media/dvd ro - ext2 " +
                           Dev("sr1") +
                           " ro\n"
                           "35 22 8:17 /sub /media/usbbind rw - vfat " +
                           Dev("sdb1") +
                           " rw\n"
                           "not a mount line\n";
        for (const std::string& line : extra)
            text += line + "\n";
        WriteAll(m_dir.Path("mountinfo"), text);
    }

    TempFolder m_dir{"kr-vol"};
    NerVolumeSources m_src;
};

// The longest mount point that covers the path wins, so /home/u/docs gives /home although / covers
// it too. Dots are resolved before matching: /media/usb/../x is /media/x, which leaves only /.
// Drive letters and server shares are answered from the text alone, and a path that is neither
// these nor absolute gives an empty root.
TEST_F(VolumeFixture, VolumeRootOfEveryPathForm) {
    const struct {
        const char16_t* path;
        const char16_t* root;
    } cases[] = {
        {u"C:/Users/x/file", u"C:"},
        {u"C:", u"C:"},
        {u"C:/", u"C:"},
        {u"//server/share/dir/f", u"//server/share"},
        {u"//server/share", u"//server/share"},
        {u"//server", u"//server"},
        {u"", u""},
        {u"~/x", u""},
        {u"/media/usb/dir/f", u"/media/usb"},
        {u"/media/usb", u"/media/usb"},
        {u"/media/usb/", u"/media/usb"},
        {u"/media/usbx/f", u"/"}, // whole components only
        {u"/media/usb/../x", u"/"},
        {u"/media/my disk/a", u"/media/my disk"},
        {u"/home/u/docs", u"/home"},
        {u"/", u"/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(N(NerGetVolumeRootIn(m_src, CStringW(c.path))), N(CStringW(c.root))) << N(CStringW(c.path));
}

// A "\" has no place in a "/" path: a caller that passes one is reported, and the path is
// still answered in its "/" form.
TEST_F(VolumeFixture, ABackslashPathIsReportedAndStillAnswered) {
    const struct {
        const char16_t* path;
        const char16_t* root;
    } cases[] = {
        {u"C:\\Users\\x", u"C:"},
        {u"\\\\server\\share\\dir", u"//server/share"},
        {u"/media/usb\\dir", u"/media/usb"},
    };
    for (const auto& c : cases) {
        // A fresh recorder for each case, so exactly one report has to come from this call.
        synctest::ReportRecorder reports;
        EXPECT_EQ(N(NerGetVolumeRootIn(m_src, CStringW(c.path))), N(CStringW(c.root))) << N(CStringW(c.path));
        auto r = reports.Take();
        ASSERT_EQ(r.size(), 1u) << N(CStringW(c.path));
        EXPECT_EQ(r[0].file, "NerFile");
        EXPECT_EQ(r[0].line, 1102);
        EXPECT_EQ(r[0].expr, u"sFolder0.Find('\\\\') < 0");
    }
    synctest::ReportRecorder reports;
    // The control case: with forward slashes only, the same kind of path gives no report.
    EXPECT_EQ(N(NerGetVolumeRootIn(m_src, u"C:/Users")), "C:");
    EXPECT_TRUE(reports.Take().empty());
}

// A closing slash makes no difference. /media is a real parent of mounts but no mount itself, and
// a server share is a volume root without being a drive root.
TEST_F(VolumeFixture, DriveRoots) {
    const struct {
        const char16_t* path;
        bool root;
    } cases[] = {
        {u"C:", true},         {u"C:/", true},         {u"C:/x", false},         {u"//server/share", false},
        {u"/media/usb", true}, {u"/media/usb/", true}, {u"/media/usb/d", false}, {u"/", true},
        {u"/home", true},      {u"/media", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NerIsDriveRootIn(m_src, CStringW(c.path)), c.root) << N(CStringW(c.path));
}

// A drive is portable if it is removable or sits on USB, which is why the fixed USB disk counts.
// Network, memory and optical mounts are told apart by type: /media/cd has no device entry and is
// known by its iso9660 file system, while /media/dvd holds ext2 and can only be known by its
// device.
TEST_F(VolumeFixture, DriveTypesAndBuses) {
    const struct {
        const char16_t* path;
        UINT type;
        DWORD bus;
        bool portable;
    } cases[] = {
        {u"/media/usb/f", DRIVE_REMOVABLE, NER::kNerBusTypeUsb, true},
        {u"/media/my disk", DRIVE_FIXED, NER::kNerBusTypeUsb, true}, // fixed, but on USB
        {u"/home/u", DRIVE_FIXED, NER::kNerBusTypeUnknown, false},
        {u"/mnt/nfs/x", DRIVE_REMOTE, NER::kNerBusTypeUnknown, false},
        {u"/run/t", DRIVE_RAMDISK, NER::kNerBusTypeUnknown, false},
        {u"/media/cd", DRIVE_CDROM, NER::kNerBusTypeUnknown, false},
        {u"/media/dvd", DRIVE_CDROM, NER::kNerBusTypeUnknown, false},
    };
    for (const auto& c : cases) {
        CStringW path(c.path);
        EXPECT_EQ(NerGetDriveTypeIn(m_src, path), c.type) << N(path);
        EXPECT_EQ(NerGetDriveBusTypeIn(m_src, path), c.bus) << N(path);
        EXPECT_EQ(NerIsPortableDriveIn(m_src, path), c.portable) << N(path);
        // The expected value follows from the type column, so the table needs no column of its own
        // for it.
        EXPECT_EQ(NerIsRemovableOrFixedDriveIn(m_src, path),
                  c.type == DRIVE_REMOVABLE || c.type == DRIVE_FIXED)
            << N(path);
    }
    // A drive letter has no root on this system, and a relative path cannot be placed at all; the
    // two get different answers.
    EXPECT_EQ(NerGetDriveTypeIn(m_src, u"C:/x"), DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(NerGetDriveTypeIn(m_src, u"relative/x"), DRIVE_UNKNOWN);
    EXPECT_FALSE(NerIsRemovableOrFixedDriveIn(m_src, u"C:/x"));

    // A copy, so the other sources stay valid and only the mount table cannot be read. The answer
    // must then be unknown, not a guess from the path.
    NerVolumeSources unreadable = m_src;
    unreadable.m_sMountInfo = W(m_dir.Path("no-such-mountinfo"));
    EXPECT_EQ(NerGetDriveTypeIn(unreadable, u"//server/share"), DRIVE_REMOTE); // asks nothing
    EXPECT_EQ(NerGetDriveTypeIn(unreadable, u"/media/usb"), DRIVE_UNKNOWN);
    EXPECT_TRUE(NerGetVolumeRootIn(unreadable, u"/media/usb").IsEmpty());
}

TEST_F(VolumeFixture, Labels) {
    // The old text checks that the label is overwritten; for /home the call succeeds and has to
    // leave it empty.
    CStringW label = u"stale", err;
    ASSERT_TRUE(NerGetVolumeLabelIn(m_src, u"/media/usb", label, err)) << N(err);
    EXPECT_EQ(N(label), "KRUSB");
    ASSERT_TRUE(NerGetVolumeLabelIn(m_src, u"/media/my disk/sub", label, err)) << N(err);
    EXPECT_EQ(N(label), "MY DISK");
    ASSERT_TRUE(NerGetVolumeLabelIn(m_src, u"/home", label, err)) << N(err);
    EXPECT_TRUE(label.IsEmpty()); // an unlabelled volume
    // Having no label is a success, but having no volume is a failure with a text.
    EXPECT_FALSE(NerGetVolumeLabelIn(m_src, u"C:", label, err));
    EXPECT_EQ(N(err).rfind("cannot get volume name: ", 0), 0u) << N(err);
}

// The label stands between the equals sign and the colon, and the rest of the path is joined to
// the mount point of the volume that has it. Both kinds of slash are accepted, so =KRUSB:\jobs\a
// gives /media/usb/jobs/a.
TEST_F(VolumeFixture, PortablePathsResolveByLabel) {
    const struct {
        const char16_t* path;
        const char16_t* result;
    } good[] = {
        {u"=KRUSB:\\jobs\\a", u"/media/usb/jobs/a"},
        {u"=krusb:/jobs", u"/media/usb/jobs"}, // labels compare without case
        {u"=MY DISK:/x", u"/media/my disk/x"},
        {u"=KRUSB:", u"/media/usb"},
    };
    for (const auto& c : good) {
        CStringW result, err;
        EXPECT_TRUE(NerResolvePortablePathIn(m_src, CStringW(c.path), result, err)) << N(err);
        EXPECT_EQ(N(result), N(CStringW(c.result)));
    }
    // The bind mount of the stick's subfolder (/media/usbbind) is no second volume.
    CStringW result, err;
    // Without the equals sign this is no portable path at all: the result is false, but the error
    // stays empty so that a caller can go on with the path as it is.
    EXPECT_FALSE(NerResolvePortablePathIn(m_src, u"C:/x", result, err));
    EXPECT_TRUE(err.IsEmpty());
    // Here the form is portable but the label is empty, which is an error with a text.
    EXPECT_FALSE(NerResolvePortablePathIn(m_src, u"=:x", result, err));
    EXPECT_EQ(N(err), "bad portable path: =:x");
    EXPECT_FALSE(NerResolvePortablePathIn(m_src, u"=NOPE:/x", result, err));
    EXPECT_EQ(N(err), "portable volume not found: =NOPE:/x");

    // One stick mounted at two places is still one volume: the first mount answers.
    Mounts({"41 22 8:17 / /media/again rw - vfat " + Dev("sdb1") + " rw"});
    // Both mounts show device 8:17, so they count as one volume and raise no complaint about equal
    // names.
    EXPECT_TRUE(NerResolvePortablePathIn(m_src, u"=KRUSB:/x", result, err)) << N(err);
    EXPECT_EQ(N(result), "/media/usb/x");
}

// The new label differs from the old one only in case, which the file system keeps apart but label
// matching does not. The devices differ, so neither volume may be picked, and the message names
// each with its own spelling and mount point.
TEST_F(VolumeFixture, TwoVolumesWithOneLabelAreRefused) {
    Label("krusb", "sdd1");
    Mounts({"40 22 8:49 / /media/usb2 rw - vfat " + Dev("sdd1") + " rw"});
    CStringW result, err;
    EXPECT_FALSE(NerResolvePortablePathIn(m_src, u"=KRUSB:/x", result, err));
    EXPECT_EQ(N(err),
              "Two Portable volumes have the same name: KRUSB on /media/usb and krusb on /media/usb2. "
              "Please give them different names");
}

TEST_F(VolumeFixture, VolumeInformationNamesAndFlags) {
    // Mount the test's own folder, so that the path exists, as FAT and then as ext4.
    const std::string here = m_dir.Path();
    // This mount point is longer than /, so it wins for paths inside the test folder.
    Mounts({"50 22 8:17 / " + here + " rw - vfat " + Dev("sdb1") + " rw"});
    CStringW fsName, volume, err;
    DWORD flags = 0, eErr = 0;
    ASSERT_TRUE(NerGetVolumeInformationIn(m_src, W(here + "/dev"), fsName, volume, flags, eErr, err))
        << N(err);
    // The table says vfat, yet the name given is the Windows one; ext4 below has no such
    // counterpart and is passed through.
    EXPECT_EQ(N(fsName), "FAT32");
    EXPECT_EQ(N(volume), "KRUSB");
    // FAT keeps the case of names but ignores it when searching, so one flag must be clear and the
    // other set.
    EXPECT_EQ(flags & FILE_CASE_SENSITIVE_SEARCH, 0u);
    EXPECT_NE(flags & FILE_CASE_PRESERVED_NAMES, 0u);

    // Replaces the FAT mount with another device on the same folder, so name, label and flags must
    // all change. Read-only is taken from this line as well.
    Mounts({"50 22 8:33 / " + here + " ro - ext4 " + Dev("sdc1") + " ro"});
    ASSERT_TRUE(NerGetVolumeInformationIn(m_src, W(here), fsName, volume, flags, eErr, err)) << N(err);
    EXPECT_EQ(N(fsName), "ext4");
    EXPECT_EQ(N(volume), "MY DISK");
    EXPECT_NE(flags & FILE_CASE_SENSITIVE_SEARCH, 0u);
    EXPECT_NE(flags & FILE_READ_ONLY_VOLUME, 0u);

    // The mount covers this path, but the folder itself does not exist, which must give error 3,
    // path not found.
    EXPECT_FALSE(NerGetVolumeInformationIn(m_src, W(here + "/missing"), fsName, volume, flags, eErr, err));
    EXPECT_NE(N(err).find("(error 3)"), std::string::npos) << N(err);
}

// Uses the functions without a source argument, which read the real tables. The machine is
// unknown, so only what holds anywhere is checked: the root is the start of the folder's path and
// the file system has a name.
TEST(SystemVolumes, TheRunningSystemAnswers) {
    CStringW folder;
    NerGetModuleFolder(folder);
    CStringW root = NerGetVolumeRoot(folder);
    ASSERT_FALSE(root.IsEmpty());
    EXPECT_TRUE(folder.StartsWith(root)) << N(root);
    EXPECT_TRUE(NerIsDriveRoot(u"/"));
    EXPECT_EQ(N(NerGetVolumeRoot(u"/")), "/");
    CStringW fsName, volume, err;
    DWORD flags = 0, eErr = 0;
    ASSERT_TRUE(NerGetVolumeInformation(folder, fsName, volume, flags, eErr, err)) << N(err);
    EXPECT_FALSE(fsName.IsEmpty());
    EXPECT_EQ(NerGetDriveType(u"//server/share"), DRIVE_REMOTE);
}

} // namespace
