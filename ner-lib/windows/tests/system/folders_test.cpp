#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "windows/system/NerFile.h"
#include "portable/system/ner-error.h"
#include "platform/errors.h"
#include "windows/tests/support/shell_test_util.h"

using shelltest::N;
using shelltest::ScopedEnv;
using shelltest::W;
using testutil::TempFolder;

namespace {

struct ShortNameCase {
    const char16_t* path;
    bool expected;
};

TEST(ShortName, GeneratedEightDotThreeComponents) {
    const ShortNameCase cases[] = {
        {u"C:/PROGRA~1/x", true},
        {u"/a/DOCUME~2.TXT", true},
        {u"/a/~1", true},
        {u"/a/ab~1.d/x", true},
        {u"/a/~", false},
        {u"/a/x~", false},
        {u"/a/b.c~1", false}, // "~" in the extension
        {u"/a/~x~", false},
        {u"", false},
        {u"/plain/name.txt", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NerHasShortNameComponent(CStringW(c.path)), c.expected) << N(CStringW(c.path));
}

// The user's folders come from a home and configuration folder of the test's own.
class SpecialFolders : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = m_dir.Path("home");
        m_config = m_dir.Path("config");
        std::filesystem::create_directories(m_home);
        std::filesystem::create_directories(m_config);
        m_envHome.emplace("HOME", m_home.c_str());
        m_envConfig.emplace("XDG_CONFIG_HOME", m_config.c_str());
        m_envData.emplace("XDG_DATA_HOME", nullptr);
    }

    std::string Folder(int id) {
        CStringW path, err;
        EXPECT_TRUE(NerGetSpecialFolder(id, path, err)) << id << ": " << N(err);
        return N(path);
    }

    TempFolder m_dir{"kr-folders"};
    std::string m_home, m_config;
    std::optional<ScopedEnv> m_envHome, m_envConfig, m_envData;
};

TEST_F(SpecialFolders, BaseFoldersFollowTheEnvironment) {
    EXPECT_EQ(Folder(CSIDL_APPDATA), m_config);
    EXPECT_EQ(Folder(CSIDL_APPDATA | 0x8000), m_config); // flag bits do not change the folder
    EXPECT_EQ(Folder(CSIDL_STARTUP), m_config + "/autostart");
    EXPECT_EQ(Folder(CSIDL_LOCAL_APPDATA), m_home + "/.local/share");
    EXPECT_EQ(Folder(CSIDL_PROGRAMS), m_home + "/.local/share/applications");
    EXPECT_EQ(Folder(CSIDL_PROFILE), m_home);
    {
        ScopedEnv data("XDG_DATA_HOME", (m_dir.Path("data") + "/").c_str());
        EXPECT_EQ(Folder(CSIDL_LOCAL_APPDATA), m_dir.Path("data")); // no trailing "/"
    }
    ScopedEnv relative("XDG_CONFIG_HOME", "relative/config"); // not absolute: ignored
    EXPECT_EQ(Folder(CSIDL_APPDATA), m_home + "/.config");
}

TEST_F(SpecialFolders, UserFoldersComeFromUserDirs) {
    testutil::WriteAll(m_config + "/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                                     "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                     "XDG_DOCUMENTS_DIR=\"/data/my \\\"docs\\\"\"\n"
                                                     "XDG_MUSIC_DIR=\"relative/music\"\n"
                                                     "XDG_PICTURES_DIR=\"$HOMEX/pics\"\n"
                                                     "  XDG_VIDEOS_DIR=\"$HOME\"\n");
    EXPECT_EQ(Folder(CSIDL_DESKTOPDIRECTORY), m_home + "/Schreibtisch");
    EXPECT_EQ(Folder(CSIDL_DESKTOP), m_home + "/Schreibtisch");
    EXPECT_EQ(Folder(CSIDL_PERSONAL), "/data/my \"docs\"");
    EXPECT_EQ(Folder(CSIDL_MYMUSIC), m_home + "/Music");       // a relative entry is ignored
    EXPECT_EQ(Folder(CSIDL_MYPICTURES), m_home + "/Pictures"); // "$HOMEX" is not "$HOME"
    EXPECT_EQ(Folder(CSIDL_MYVIDEO), m_home);
}

TEST_F(SpecialFolders, DefaultsWithoutUserDirsAndMachineFolders) {
    EXPECT_EQ(Folder(CSIDL_DESKTOPDIRECTORY), m_home + "/Desktop");
    EXPECT_EQ(Folder(CSIDL_PERSONAL), m_home + "/Documents");
    EXPECT_EQ(Folder(CSIDL_COMMON_APPDATA), "/var/lib");
    EXPECT_EQ(Folder(CSIDL_COMMON_PROGRAMS), "/usr/share/applications");
    EXPECT_EQ(Folder(CSIDL_WINDOWS), "/usr");
    EXPECT_EQ(N(NerGetSpecialFolderPath(CSIDL_SYSTEM)), "/usr/bin");
}

TEST_F(SpecialFolders, FoldersLinuxLacksFailWithEmptyPath) {
    for (int id :
         {CSIDL_COOKIES, CSIDL_FAVORITES, CSIDL_COMMON_DOCUMENTS, CSIDL_COMMON_DESKTOPDIRECTORY, 0x7f}) {
        CStringW path = u"stale", err;
        EXPECT_FALSE(NerGetSpecialFolder(id, path, err)) << id;
        EXPECT_TRUE(path.IsEmpty());
        EXPECT_NE(N(err).find("(error 50)"), std::string::npos) << N(err);
        EXPECT_TRUE(NerGetSpecialFolderPath(id).IsEmpty());
    }
}

TEST(ProgramFiles, ProgramAndModulePaths) {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    ASSERT_GT(n, 0);
    CStringW path, err;
    ASSERT_TRUE(NerGetProgramPath(path, err)) << N(err);
    EXPECT_EQ(N(path), std::string(buffer, static_cast<size_t>(n)));

    void* libc = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(libc, nullptr);
    ASSERT_TRUE(NerGetModulePath(libc, path, err)) << N(err);
    EXPECT_EQ(path[0], u'/');
    EXPECT_NE(N(path).find("libc.so.6"), std::string::npos) << N(path);
    ::dlclose(libc);
}

TEST(ProgramFiles, ElfFilesHaveNoVersion) {
    CStringW program, err;
    ASSERT_TRUE(NerGetProgramPath(program, err));
    DWORD high = 1, low = 1;
    EXPECT_FALSE(NerGetFileVersion(program, high, low));
    EXPECT_EQ(NerGetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(low, 0u);
    EXPECT_FALSE(NerGetModuleVersion(nullptr, high, low));
    EXPECT_EQ(NerGetLastError(), ERROR_NOT_SUPPORTED);
    VS_FIXEDFILEINFO info;
    EXPECT_FALSE(NerGetFileVersionInfo(u"/kr/no/such/file", info));
    EXPECT_EQ(NerGetLastError(), ERROR_FILE_NOT_FOUND);
}

} // namespace
