/*
 * Checks the file system's answers over a real FAT volume. A helper formats an image file and
 * loop-mounts it inside the test's tree, then a connection to the mount folder is asked for its
 * properties, its connection details and the times it stores. When a step of the mount fails, the
 * helper keeps a reason in words instead of failing, and the test is skipped with that reason.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "krfilesys/tests/support/winfs_test_util.h"

using namespace NER;
using localtest::S;
using localtest::Tool;
using localtest::ToolOut;
using localtest::Tree;
using localtest::W;
using winfstest::Connected;
using winfstest::Ok;

namespace {

// A FAT image made with mkfs.vfat and loop-mounted in the tree, for the test's life.
class FatImage {
public:
    explicit FatImage(const Tree& t) : m_mount(t.Path("fat")) {
        t.Folder("fat");
        const std::string image = t.Path("fat.img");
        // ftruncate gives the image its 16 MiB before mkfs.vfat runs, which formats the file at
        // the size it finds.
        int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, 16 * 1024 * 1024) != 0) {
            m_why = "cannot make the image file";
            if (fd >= 0)
                ::close(fd);
            return;
        }
        ::close(fd);
        if (Tool({"mkfs.vfat", image}).exitCode != 0) {
            m_why = "mkfs.vfat (dosfstools) cannot format the image";
            return;
        }
        if (Tool({"mount", "-o", "loop", image, m_mount}).exitCode != 0) {
            m_why =
                "this system refuses to loop-mount a FAT image (no vfat in its kernel, or no loop devices)";
            return;
        }
        // Set only once the mount has succeeded, so that the destructor does not call umount after
        // an early return.
        m_mounted = true;
    }
    ~FatImage() {
        if (m_mounted)
            Tool({"umount", m_mount});
    }
    bool Mounted() const { return m_mounted; }
    const std::string& Why() const { return m_why; }

private:
    std::string m_mount;
    std::string m_why;
    bool m_mounted = false;
};

} // namespace

TEST(WinFileSysFat, AFatImageGivesTheFatAnswersAndTwoSecondTimes) {
    LOCALTEST_REQUIRE_ROOT("a loop mount needs root");
    Tree t;
    // The order of declaration matters: the connection goes first, then the volume is unmounted,
    // and the tree that holds image and mount point goes last.
    FatImage fat(t);
    if (!fat.Mounted())
        GTEST_SKIP() << "FAT answers not checked: " << fat.Why();
    Connected c(t, "fat");
    EXPECT_TRUE(c.fs.GetFSpropBool(33)) << "FAT times";
    EXPECT_FALSE(c.fs.GetFSpropBool(28)) << "names are not case-sensitive";
    EXPECT_FALSE(c.fs.GetFSpropBool(34));
    EXPECT_TRUE(c.fs.GetFSpropBool(35));
    EXPECT_FALSE(c.fs.GetFSpropBool(42)) << "no POSIX ACLs on FAT";
    EXPECT_EQ(S(c.fs.m_sConnDetails).rfind("type=vfat vol=", 0), 0u) << S(c.fs.m_sConnDetails);
    ASSERT_TRUE(Ok(c.fs.SetFileLengthByName(u"/f.txt", 3, 0, c.e.code, c.e.text), c.e));
    // An odd second, so that FAT has to change it; an even one would pass on a file system that
    // keeps single seconds.
    ASSERT_TRUE(Ok(c.fs.SetFileModTime(u"/f.txt", 1500000001, 0, c.e.code, c.e.text), c.e));
    const long long stored = std::stoll(ToolOut({"stat", "-c", "%Y", t.Path("fat/f.txt")}));
    EXPECT_EQ(stored % 2, 0) << "FAT keeps times to two seconds";
    NerFileInfo info;
    ASSERT_TRUE(Ok(c.fs.GetInfo(u"/f.txt", info, c.e.code, c.e.text), c.e));
    EXPECT_EQ(info.m_nModTime % 2, 0u);
}
