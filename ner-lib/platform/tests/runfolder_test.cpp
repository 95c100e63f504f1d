#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/tests/platform_test_util.h"
#include "platform/errors.h"
#include "platform/runfolder.h"

using platformtest::TempFolder;

namespace {

struct Facts {
    uid_t owner;
    mode_t mode;
};

Facts FactsOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_mode & 07777};
}

} // namespace

// The unit's runtime folder counts only when nobody but root can change it; else root's own
// folder under the platform root's /run is made.
TEST(RootRuntimeFolder, TheUnitsFolderWhenItIsRootsElseRunKorvelanRoot) {
    PLATFORMTEST_REQUIRE_ROOT("root's runtime folder is checked to be root's; the test needs root");
    TempFolder tmp("kr-runfolder");
    const std::string good = tmp.Path("good"), open = tmp.Path("open"), group = tmp.Path("group"),
                      theirs = tmp.Path("theirs"), link = tmp.Path("link"), file = tmp.Path("file");
    for (const std::string& f : {good, open, group, theirs})
        ASSERT_EQ(::mkdir(f.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(open.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(group.c_str(), 0775), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
    ASSERT_EQ(::close(::creat(file.c_str(), 0600)), 0);
    const std::string own = tmp.Path("platform/run/korvelan-root");
    const struct {
        std::string unit;
        std::string expected;
    } cases[] = {
        {good, good},  {good + ":" + open, good},
        {"", own},     {"relative/run", own},
        {open, own},   {group, own},
        {theirs, own}, {link, own},
        {file, own},   {tmp.Path("missing"), own},
    };
    for (const auto& c : cases) {
        std::string folder;
        ASSERT_TRUE(NerRootRuntimeFolder(tmp.Path("platform").c_str(), c.unit.c_str(), folder))
            << c.unit << ": " << NerSystemErrorText(NerGetLastError());
        EXPECT_EQ(folder, c.expected) << c.unit;
    }
    Facts f = FactsOf(own);
    EXPECT_EQ(f.owner, 0u);
    EXPECT_EQ(f.mode, 0700u);
}

// /run is root's alone, but a platform root (or a careless /run) open to all must not let a
// user hand root a folder of his: what is found there is checked, never taken on trust.
TEST(RootRuntimeFolder, AFolderSomeoneElseMadeFirstIsRefused) {
    PLATFORMTEST_REQUIRE_ROOT("the other user's side needs root to become another user");
    const char* kinds[] = {"other user", "link", "open to all"};
    for (const char* kind : kinds) {
        TempFolder tmp("kr-runfolder");
        ASSERT_EQ(::chmod(tmp.Path().c_str(), 0755), 0);
        const std::string run = tmp.Path("run"), own = run + "/korvelan-root";
        ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(run.c_str(), 01777), 0);
        const std::string k = kind;
        if (k == "other user") {
            EXPECT_EQ(platformtest::RunInChild([&] {
                          if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                              return 2;
                          return ::mkdir(own.c_str(), 0700) == 0 ? 0 : 3;
                      }),
                      0);
        } else if (k == "link") {
            ASSERT_EQ(::mkdir(tmp.Path("elsewhere").c_str(), 0700), 0);
            ASSERT_EQ(::symlink(tmp.Path("elsewhere").c_str(), own.c_str()), 0);
        } else {
            ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(own.c_str(), 0777), 0);
        }
        std::string folder;
        EXPECT_FALSE(NerRootRuntimeFolder(tmp.Path().c_str(), nullptr, folder)) << kind;
        EXPECT_EQ(NerGetLastError(), ERROR_ACCESS_DENIED) << kind;
    }
}

// A user's program finds root's folder to reach the server's socket in it: passing through is
// all it may do there, and the checks still hold for it.
TEST(RootRuntimeFolder, AUserWhoMayOnlyPassThroughStillFindsAndChecksIt) {
    PLATFORMTEST_REQUIRE_ROOT("root makes the folder; the user's side needs another uid");
    TempFolder tmp("kr-runfolder");
    ASSERT_EQ(::chmod(tmp.Path().c_str(), 0755), 0);
    std::string folder;
    ASSERT_TRUE(NerRootRuntimeFolder(tmp.Path().c_str(), nullptr, folder));
    auto asUser = [&] {
        return platformtest::RunInChild([&] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                return 2;
            std::string seen;
            if (!NerRootRuntimeFolder(tmp.Path().c_str(), nullptr, seen))
                return NerGetLastError() == ERROR_ACCESS_DENIED ? 3 : 4;
            return seen == folder ? 0 : 5;
        });
    };
    const struct {
        mode_t mode;
        uid_t owner;
        int expected;
    } cases[] = {
        {0711, 0, 0},     // traversable: found and checked
        {0700, 0, 0},     // closed: found all the same; what lies inside stays out of reach
        {0731, 0, 3},     // others may write: refused
        {0711, 65534, 3}, // not root's: refused
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::chown(folder.c_str(), c.owner, 0), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        EXPECT_EQ(asUser(), c.expected) << std::oct << c.mode << " owner " << std::dec << c.owner;
    }
    ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
}
