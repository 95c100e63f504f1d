/*
 * Checks what is read about the volume under a path against independent witnesses: findmnt,
 * statvfs and setfacl for the real system, and hand-written mount tables for file system types the
 * machine need not have. The volume tests work in a temporary Tree, and a mountinfo file put there
 * takes the place of the system's own table. The last test needs no volume: it pins how Win32
 * error numbers become result codes, the same mapping that judges a missing path.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <string>
#include <vector>

#include "krfilesys/local/LocalErrors.h"
#include "krfilesys/local/LocalVolume.h"
#include "krfilesys/tests/support/local_test_util.h"
#include "platform/errors.h"

using localtest::S;
using localtest::ToolOut;
using localtest::Tree;
using localtest::W;

namespace {

// A mount table whose only entry puts the whole tree of "/" on a file system of the given type.
std::string RootTable(const std::string& type, const std::string& source) {
    // Field order of Linux mountinfo: ids, device, root, mount point and options, then a lone dash
    // before type, source and super options. For "vfat" and "src" the line ends in "- vfat src
    // rw".
    return "28 1 254:0 / / rw,relatime - " + type + " " + source + " rw\n";
}

} // namespace

TEST(LocalVolume, TypeSourceAndFlagsOfTheRealVolume) {
    Tree t;
    KrLocalVolumeFacts facts;
    DWORD win32 = 0;
    CStringW sErr;
    ASSERT_TRUE(KrReadLocalVolume(W(t.Path()), facts, win32, sErr)) << S(sErr);
    // The option -T looks up the mount that holds the path, so the folder need not be a mount
    // point itself; -n drops the header line, which would otherwise be part of the compared text.
    const std::string fsType = ToolOut({"findmnt", "-n", "-o", "FSTYPE", "-T", t.Path()});
    const std::string source = ToolOut({"findmnt", "-n", "-o", "SOURCE", "-T", t.Path()});
    EXPECT_EQ(std::string(facts.m_sFsType.GetString()), fsType);
    EXPECT_EQ(S(facts.m_sSource), source);
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(t.Path().c_str(), &vfs), 0);
    EXPECT_EQ(facts.m_nMountFlags, static_cast<DWORD>(vfs.f_flag));
    char expected[256];
    // The flags are upper-case hex without a prefix: an f_flag of 4102 is written as flags=1006.
    std::snprintf(expected, sizeof expected, "type=%s vol=%s flags=%X", fsType.c_str(), source.c_str(),
                  static_cast<unsigned>(vfs.f_flag));
    EXPECT_EQ(S(facts.Details()), expected);
    // Holds as long as the temporary folder lies on a local disk or tmpfs; with it on NFS or FAT
    // these two checks fail though the reader is right.
    EXPECT_FALSE(facts.m_bFat);
    EXPECT_FALSE(facts.m_bNetwork);
}

TEST(LocalVolume, KindsFromTheMountTable) {
    Tree t;
    struct Case {
        const char* type;
        // The flags are not exclusive: the two davfs types are both webdav and network, while FAT
        // types set neither of these.
        bool fat, webdav, network;
    } cases[] = {
        {"vfat", true, false, false},       {"msdos", true, false, false},  {"exfat", true, false, false},
        {"ext4", false, false, false},      {"tmpfs", false, false, false}, {"nfs", false, false, true},
        {"nfs4", false, false, true},       {"cifs", false, false, true},   {"smb3", false, false, true},
        {"fuse.sshfs", false, false, true}, {"9p", false, false, true},     {"davfs", false, true, true},
        {"fuse.davfs2", false, true, true},
    };
    for (const Case& c : cases) {
        // Each round overwrites the table, so one real folder appears to lie on every type in turn
        // without mounting anything.
        t.File("mountinfo", RootTable(c.type, "src"));
        // Fresh facts per round keep a flag set for the type before from passing as an answer for
        // this one.
        KrLocalVolumeFacts facts;
        DWORD win32 = 0;
        CStringW sErr;
        ASSERT_TRUE(KrReadLocalVolumeIn(W(t.Path("mountinfo")), W(t.Path()), facts, win32, sErr)) << c.type;
        EXPECT_EQ(facts.m_bFat, c.fat) << c.type;
        EXPECT_EQ(facts.m_bWebDav, c.webdav) << c.type;
        EXPECT_EQ(facts.m_bNetwork, c.network) << c.type;
        EXPECT_EQ(std::string(facts.m_sFsType.GetString()), c.type);
    }
    KrLocalVolumeFacts facts;
    DWORD win32 = 0;
    CStringW sErr;
    // Here the system's own table is used and the path itself is absent, so the failure comes from
    // the path and not from the table.
    EXPECT_FALSE(KrReadLocalVolume(W(t.Path("missing")), facts, win32, sErr));
    // The test accepts whichever Win32 number means absent, since several of them, such as 2 and
    // 3, map to 17.
    EXPECT_EQ(KrLocalErrorCode(win32, false), 17u) << S(sErr);
}

TEST(LocalVolume, PosixAclSupportIsProbed) {
    Tree t;
    KrLocalVolumeFacts facts;
    DWORD win32 = 0;
    CStringW sErr;
    // The probe comes before setfacl adds its entry for uid 65534, so support has to be recognised
    // on a folder that was given no such entry yet.
    ASSERT_TRUE(KrReadLocalVolume(W(t.Path()), facts, win32, sErr));
    // ext4 and tmpfs both keep ACLs here; setfacl agrees.
    EXPECT_EQ(facts.m_bPosixAcls, localtest::Tool({"setfacl", "-m", "u:65534:r", t.Path()}).exitCode == 0);
}

TEST(LocalVolume, TheComputersVolumes) {
    Tree t;
    t.File("mountinfo",
           "22 28 0:21 / /proc rw - proc proc rw\n"
           "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
           "29 28 254:0 /home /srv/home rw - ext4 /dev/vda rw\n" // a bind of a subfolder
           "30 28 0:40 / /tmp rw - tmpfs tmpfs rw\n"
           "31 28 0:41 / /run/user/1000 rw - tmpfs tmpfs rw\n"
           "32 28 0:42 / /mnt/nfs rw - nfs4 srv:/export rw\n"
           "33 28 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n"
           "34 28 8:18 / /media/usb rw - ext4 /dev/sdb2 rw\n" // hides the mount before it
           "35 28 0:43 / /sys/fs/cgroup rw - cgroup2 cgroup rw\n");
    std::vector<KrLocalVolumeEntry> volumes;
    DWORD win32 = 0;
    // Nine mounts go in and four come out, in table order. The proc and cgroup2 mounts, the bind
    // and the tmpfs below /run/user are left out, and of the two mounts on /media/usb the later
    // ext4 one remains. As /tmp is a tmpfs too and stays, the type alone does not decide.
    ASSERT_TRUE(KrListLocalVolumes(W(t.Path("mountinfo")), volumes, win32));
    std::vector<std::string> points;
    for (const auto& v : volumes)
        points.push_back(S(v.m_sMountPoint) + " " + v.m_sFsType.GetString());
    EXPECT_EQ(points, (std::vector<std::string>{"/ ext4", "/tmp tmpfs", "/mnt/nfs nfs4", "/media/usb ext4"}));
}

TEST(LocalVolume, ARealTmpfsMount) {
    LOCALTEST_REQUIRE_ROOT("mounting a tmpfs needs root");
    Tree t;
    t.Folder("ram");
    // A tmpfs takes any text as its source, so this unusual name proves that the facts come from
    // this mount and not from the one around it. Even root may be refused, for example in a
    // container, hence the skip.
    if (::mount("kr-test-ram", t.Path("ram").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "this system refuses to mount a tmpfs";
    KrLocalVolumeFacts facts;
    DWORD win32 = 0;
    CStringW sErr;
    // The result is kept and asserted after the unmount: a failed ASSERT leaves the test at once
    // and would leave the tmpfs mounted inside the Tree.
    bool ok = KrReadLocalVolume(W(t.Path("ram")), facts, win32, sErr);
    ::umount(t.Path("ram").c_str());
    ASSERT_TRUE(ok) << S(sErr);
    EXPECT_EQ(std::string(facts.m_sFsType.GetString()), "tmpfs");
    EXPECT_EQ(S(facts.m_sSource), "kr-test-ram");
    EXPECT_EQ(S(facts.m_sMountPoint), t.Path("ram"));
}

TEST(LocalErrors, CodesOfTheLocalFileSystem) {
    // The network flag matters for some errors only: 1117 and 1460 give 6 on a local volume and 4
    // on a network one, while 1359 stays 6 even with the flag set.
    struct Case {
        DWORD win32;
        bool network;
        DWORD code;
    } cases[] = {
        {2, false, 17},   {3, false, 17},   {123, false, 17},  {1167, false, 17}, {5, false, 7},
        {1307, false, 7}, {1314, false, 7}, {19, false, 7},    {21, false, 18},   {32, false, 8},
        {33, false, 8},   {53, false, 4},   {55, false, 4},    {64, false, 4},    {121, false, 4},
        {1231, false, 4}, {112, false, 10}, {1295, false, 10}, {145, false, 21},  {183, false, 20},
        {80, false, 20},  {1117, false, 6}, {1117, true, 4},   {1460, false, 6},  {1460, true, 4},
        {87, false, 6},   {267, false, 6},  {1359, true, 6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KrLocalErrorCode(c.win32, c.network), c.code) << c.win32 << " network=" << c.network;
    // The Linux errors the local file system meets, through the platform's numbers.
    EXPECT_EQ(KrLocalErrorCode(NerErrnoToWin32(ENOMEDIUM), false), 18u);
    // A used-up quota counts as a full disk: it gets 10, the code that 112 has in the table above.
    EXPECT_EQ(KrLocalErrorCode(NerErrnoToWin32(EDQUOT), false), 10u);
    EXPECT_EQ(KrLocalErrorCode(NerErrnoToWin32(EROFS), false), 7u);
    EXPECT_EQ(KrLocalErrorCode(NerErrnoToWin32(ESTALE), false), 4u);
    // The same EIO is read as a lost connection code, 4, on a network volume and as the general 6
    // on a local one.
    EXPECT_EQ(KrLocalErrorCode(NerErrnoToWin32(EIO), true), 4u);
    EXPECT_EQ(KrLocalErrorCode(NerErrnoToWin32(EIO), false), 6u);
    EXPECT_TRUE(KrIsDiskFullError(NerErrnoToWin32(EDQUOT)));
    EXPECT_TRUE(KrIsDiskFullError(NerErrnoToWin32(ENOSPC)));
}
