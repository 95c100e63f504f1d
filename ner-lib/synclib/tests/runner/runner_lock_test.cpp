// The runners' one-instance lock: one holder per mode and profile, released with its holder, in
// a lock folder of the profile that is closed to others and never reached through a link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "portable/tests/support/test_util.h"
#include "synclib/runner/runner-lock.h"
#include "synclib/tests/support/sink_test_util.h"

namespace {

using synctest::Utf8;

CStringW W(const std::string& s) {
    return NER::NerUtf8ToWide(s.c_str());
}

KrRunnerInstanceLock::Result Take(KrRunnerInstanceLock& lock, const std::string& profile, bool central,
                                  std::string* err = nullptr) {
    DWORD e = 0;
    CStringW t;
    const auto r = lock.Take(W(profile), central, e, t);
    if (err != nullptr)
        *err = Utf8(t);
    return r;
}

TEST(RunnerLock, OneHolderPerModeAndProfileUntilItLetsGo) {
    testutil::TempFolder root("kr-runner-lock");
    const std::string a = root.Path("a"), b = root.Path("b");
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    KrRunnerInstanceLock local, second, central, other;
    ASSERT_EQ(Take(local, a, false), KrRunnerInstanceLock::kTaken);
    // Each taker opens the file anew: a second one in the same process is held off as well.
    EXPECT_EQ(Take(second, a, false), KrRunnerInstanceLock::kHeld);
    EXPECT_FALSE(second.IsHeld());
    EXPECT_EQ(Take(central, a, true), KrRunnerInstanceLock::kTaken);
    EXPECT_EQ(Take(other, b, false), KrRunnerInstanceLock::kTaken);
    local.Release();
    EXPECT_EQ(Take(second, a, false), KrRunnerInstanceLock::kTaken);
    struct stat st {};
    ASSERT_EQ(::stat((a + "/locks").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(a + "/locks/" + Utf8(KrRunnerLockFileName(false))));
}

TEST(RunnerLock, AnOpenFolderIsClosedAndALinkIsNeverFollowed) {
    testutil::TempFolder root("kr-runner-lock");
    const std::string open = root.Path("open"), linked = root.Path("linked"), elsewhere = root.Path("elsewhere");
    for (const std::string& f : {open, linked, elsewhere})
        std::filesystem::create_directories(f);
    ASSERT_EQ(::mkdir((open + "/locks").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((open + "/locks").c_str(), 0777), 0);
    KrRunnerInstanceLock first;
    ASSERT_EQ(Take(first, open, false), KrRunnerInstanceLock::kTaken);
    struct stat st {};
    ASSERT_EQ(::stat((open + "/locks").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The lock folder a link to another folder: refused, and nothing is made where it points.
    std::filesystem::create_directory_symlink(elsewhere, linked + "/locks");
    KrRunnerInstanceLock second;
    std::string err;
    EXPECT_EQ(Take(second, linked, false, &err), KrRunnerInstanceLock::kFailed);
    EXPECT_NE(err.find("lock folder"), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));

    // The lock file a link: refused as well.
    std::filesystem::create_directories(linked + "2/locks");
    std::filesystem::create_symlink(elsewhere + "/target", linked + "2/locks/" + Utf8(KrRunnerLockFileName(true)));
    KrRunnerInstanceLock third;
    EXPECT_EQ(Take(third, linked + "2", true), KrRunnerInstanceLock::kFailed);
    EXPECT_FALSE(std::filesystem::exists(elsewhere + "/target"));
}

} // namespace
