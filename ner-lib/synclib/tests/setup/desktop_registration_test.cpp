// The desktop registration in a private XDG_DATA_HOME and desktop folder: the launchers it
// writes (each one passed by desktop-file-validate), what it leaves alone, what unregistering
// removes, the value it leaves for the program options, the menu folder and the handler of
// "grvopen:" links as xdg-mime reads it back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "portable/collections/ner-array.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/test_util.h"
#include "synclib/setup/desktop-registration.h"
#include "windows/system/NerFile.h"
#include "windows/system/SafeRegKey.h"

namespace {

using testutil::A;

std::string W8(const CStringW& text) {
    return A(NerWideToUtf8(text));
}

// It uses lstat, which looks at the name itself, so a link pointing to nothing still counts as
// present and a failed removal cannot hide behind a dangling link.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The program's exit code and what it printed, through a file (no shell between).
int RunTool(const std::vector<std::string>& words, const std::string& outFile, std::string& out) {
    // The word after the script becomes its $0, here the output file, and the rest become "$@". So
    // {"xdg-mime", "query"} runs as sh -c script outFile xdg-mime query. The shell handles the
    // redirection, but the words reach the tool unsplit, even a path with spaces.
    CNerArray<CStringW> args;
    args.Add(CStringW(u"sh"));
    args.Add(CStringW(u"-c"));
    args.Add(CStringW(u"\"$@\" > \"$0\" 2>&1"));
    args.Add(NerUtf8ToWide(outFile.c_str()));
    for (const std::string& w : words)
        args.Add(NerUtf8ToWide(w.c_str()));
    DWORD code = 0;
    CStringW err;
    // A failed start gives -1 and leaves out as it was. A tool that sh cannot find is a different
    // case: sh itself starts, then ends with code 127.
    if (!NerRunProgramAndWait(args, code, err))
        return -1;
    out = testutil::ReadAll(outFile);
    return static_cast<int>(code);
}

class DesktopRegistration : public ::testing::Test {
protected:
    // Makes an empty user environment below m_folder: a folder for each variable set by the
    // fixture's members, plus the program and desktop folders that m_places names. Tests that need
    // something missing remove it again afterwards.
    void SetUp() override {
        for (const char* folder : {"bin", "data/applications", "Desktop", "config", "root"})
            std::filesystem::create_directories(m_folder.Path(folder));
        for (const char* program : {"korvelan", "krexplorer", "kr-runner"})
            MakeProgram(program);
        m_places.sProgramFolder = m_folder.W("bin");
        m_places.sApplications = m_folder.W("data/applications");
        m_places.sDesktop = m_folder.W("Desktop");
    }

    void MakeProgram(const char* name) {
        const std::string path = m_folder.Path("bin/") + name;
        // A script that does nothing is enough, since the tests read launchers and do not start
        // the programs. The mode 0755 makes it an executable file, as an installed program would
        // be.
        testutil::WriteAll(path, "#!/bin/sh\n");
        ::chmod(path.c_str(), 0755);
    }

    std::string Apps(const char16_t* name) const { return m_folder.Path("data/applications/") + W8(name); }
    std::string Desk(const char16_t* name) const { return m_folder.Path("Desktop/") + W8(name); }

    // desktop-file-validate's verdict: empty when it took the file without a word.
    std::string Validate(const std::string& path) {
        std::string out;
        const int code = RunTool({"desktop-file-validate", path}, m_folder.Path("validate.out"), out);
        // 127 is the shell's code for a command it did not find. The text returned is not empty,
        // so a machine without the tool fails the test with a hint instead of passing unnoticed.
        if (code == 127)
            return "desktop-file-validate is not installed (tools/install-deps installs it)";
        // Both conditions are needed: a warning printed with code 0 also counts as a complaint and
        // comes back as "code 0: " followed by the tool's output.
        return code == 0 && out.empty() ? std::string() : "code " + std::to_string(code) + ": " + out;
    }

    DWORD InstDesktopShortCut() {
        // 7 is neither of the values the tests expect, 1 after registering and 0 after
        // unregistering, so a read that leaves the variable alone cannot pass for either.
        DWORD value = 7;
        NerRegReadDword(value, HKEY_CURRENT_USER, u"Software\\Nerin Systems\\Korvelan",
                        kKrInstDesktopShortCut);
        return value;
    }

    // This member must stay first: the initializers below call m_folder.Path(), and members are
    // built in the order of their declaration. They are destroyed in reverse, so the environment
    // scopes end before the folder object does.
    testutil::TempFolder m_folder{"kr-desktop"};
    envtest::ScopedEnv m_root{"KR_PLATFORM_ROOT", m_folder.Path("root")};
    envtest::ScopedEnv m_config{"XDG_CONFIG_HOME", m_folder.Path("config")};
    envtest::ScopedEnv m_data{"XDG_DATA_HOME", m_folder.Path("data")};
    KrDesktopPlaces m_places;
};

// The second argument of KrRegisterDesktopAt chooses between writing (true) and removing (false).
// Both calls get the same places, and the same five paths are checked after each.
TEST_F(DesktopRegistration, RegisterWritesValidLaunchersAndUnregisterRemovesOnlyThem) {
    // A launcher of another program sits in the same folder before the first call, so a removal
    // that cleared the folder or matched every .desktop file would be caught at the end.
    testutil::WriteAll(Apps(u"other.desktop"), "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n");
    KrRegisterDesktopAt(m_places, true, false);
    for (const std::string& path :
         {Apps(kKrDesktopFileProgram), Apps(kKrDesktopFileExplorer), Apps(kKrDesktopFileRunner),
          Desk(kKrDesktopFileProgram), Desk(kKrDesktopFileExplorer)}) {
        ASSERT_TRUE(Exists(path)) << path;
        EXPECT_EQ(Validate(path), "") << path;
    }
    // The runner is listed among the applications but gets no launcher on the desktop, unlike the
    // other two programs.
    EXPECT_FALSE(Exists(Desk(kKrDesktopFileRunner)));
    const std::string program = testutil::ReadAll(Apps(kKrDesktopFileProgram));
    // The line breaks at both ends make this a match of the whole line: an Exec with an extra
    // argument, or the same text inside another key, does not count.
    EXPECT_NE(program.find("\nExec=" + m_folder.Path("bin/korvelan") + "\n"), std::string::npos) << program;
    EXPECT_NE(program.find("\nComment=Korvelan File Synchronizer\n"), std::string::npos) << program;
    const std::string runner = testutil::ReadAll(Apps(kKrDesktopFileRunner));
    // The runner's own program, started as the local jobs' runner.
    EXPECT_NE(runner.find("\nExec=" + m_folder.Path("bin/kr-runner") + " /lo-runner\n"), std::string::npos)
        << runner;
    EXPECT_EQ(InstDesktopShortCut(), 1u);

    KrRegisterDesktopAt(m_places, false, false);
    for (const std::string& path :
         {Apps(kKrDesktopFileProgram), Apps(kKrDesktopFileExplorer), Apps(kKrDesktopFileRunner),
          Desk(kKrDesktopFileProgram), Desk(kKrDesktopFileExplorer)})
        EXPECT_FALSE(Exists(path)) << path;
    EXPECT_TRUE(Exists(Apps(u"other.desktop")));
    // The value must be there and be 0. Had unregistering left nothing to read, the helper's
    // starting 7 would be expected to show up here instead.
    EXPECT_EQ(InstDesktopShortCut(), 0u);
}

// Only the installed programs get launchers, and without a desktop folder none is made.
TEST_F(DesktopRegistration, MissingProgramsAndDesktopGetNoLaunchers) {
    std::filesystem::remove(m_folder.Path("bin/krexplorer"));
    std::filesystem::remove(m_folder.Path("bin/kr-runner"));
    // std::filesystem::remove deletes a folder only when it is empty, which holds here because
    // nothing has been registered yet.
    std::filesystem::remove(m_folder.Path("Desktop"));
    // An empty path stands for "no desktop folder". It is also what KrGetDesktopPlaces hands out
    // when the folder is gone, as PlacesComeFromTheUsersXdgFolders checks.
    m_places.sDesktop.Empty();
    KrRegisterDesktopAt(m_places, true, true);
    EXPECT_TRUE(Exists(Apps(kKrDesktopFileProgram)));
    EXPECT_FALSE(Exists(Apps(kKrDesktopFileExplorer)));
    EXPECT_FALSE(Exists(Apps(kKrDesktopFileRunner)));
    EXPECT_FALSE(Exists(m_folder.Path("Desktop")));
}

// An installation's launchers are the registration's, but for the icon: the theme's name of the
// program instead of a path. The programs' folder is named, not looked for: the launchers may be
// written into a staging folder before the programs are where they name them.
TEST_F(DesktopRegistration, InstalledLaunchersAreTheRegistrationsWithTheThemesIcons) {
    // The registration's own launchers are written first, because their text is the reference that
    // the staged ones are compared with below.
    KrRegisterDesktopAt(m_places, true, false);
    // Nothing has made this path or its parents, so the call has to create the whole chain of
    // folders itself.
    const std::string staged = m_folder.Path("stage/usr/share/applications");
    CStringW why;
    ASSERT_TRUE(KrWriteInstalledLaunchers(m_places.sProgramFolder, NerUtf8ToWide(staged.c_str()), why))
        << W8(why);
    const std::vector<std::pair<const char16_t*, const char*>> launchers = {
        {kKrDesktopFileProgram, "korvelan"},
        {kKrDesktopFileExplorer, "krexplorer"},
        {kKrDesktopFileRunner, "kr-runner"}};
    for (const auto& [file, program] : launchers) {
        const std::string path = staged + "/" + W8(file);
        ASSERT_TRUE(Exists(path)) << path;
        EXPECT_EQ(Validate(path), "") << path;
        std::string registered = testutil::ReadAll(Apps(file));
        const std::string icon = "\nIcon=" + m_folder.Path("bin/") + program + "\n";
        // This has to be an ASSERT: were the line missing, find would return npos and the replace
        // below would throw.
        ASSERT_NE(registered.find(icon), std::string::npos) << registered;
        // Just the icon line is exchanged, for example "Icon=<folder>/bin/korvelan" for
        // "Icon=korvelan". Every other byte must then be equal, so a key added to one of the two
        // writers alone breaks the comparison.
        registered.replace(registered.find(icon), icon.size(), std::string("\nIcon=") + program + "\n");
        EXPECT_EQ(testutil::ReadAll(path), registered) << path;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask drops the file type and keeps the permission bits: owner may write, everybody
        // may read, nobody may execute.
        EXPECT_EQ(st.st_mode & 0777, 0644u) << path;
    }
    // Counting the entries catches what the loop cannot see, such as a fourth launcher or a
    // temporary file left behind.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(staged), std::filesystem::directory_iterator()), 3);

    // A file where the folder must be: refused with the reason, nothing written.
    testutil::WriteAll(m_folder.Path("blocked"), "x");
    // Emptied first, so that the path looked for below can come from the failing call alone.
    why.Empty();
    EXPECT_FALSE(KrWriteInstalledLaunchers(m_places.sProgramFolder, m_folder.W("blocked/applications"), why));
    EXPECT_NE(W8(why).find(m_folder.Path("blocked")), std::string::npos) << W8(why);
}

// Where the installation put a program's icon beside the programs' folder, the registration
// names that picture; a program without one keeps the program itself as its icon.
TEST_F(DesktopRegistration, RegistrationNamesTheInstalledIconWhereThereIsOne) {
    // The icon is looked for in the share folder next to bin, so <folder>/bin/korvelan goes with
    // <folder>/share/icons/hicolor/<size>/apps/korvelan.png.
    const std::string icon =
        m_folder.Path("share/icons/hicolor/") + W8(kKrDesktopIconSize) + "/apps/korvelan.png";
    std::filesystem::create_directories(std::filesystem::path(icon).parent_path());
    // The file holds a PNG signature and no picture, which is enough for the registration to name
    // it.
    testutil::WriteAll(icon, "\x89PNG\r\n\x1a\n");
    KrRegisterDesktopAt(m_places, true, false);
    for (const std::string& path : {Apps(kKrDesktopFileProgram), Desk(kKrDesktopFileProgram)}) {
        EXPECT_NE(testutil::ReadAll(path).find("\nIcon=" + icon + "\n"), std::string::npos)
            << testutil::ReadAll(path);
        EXPECT_EQ(Validate(path), "") << path;
    }
    EXPECT_NE(testutil::ReadAll(Apps(kKrDesktopFileExplorer))
                  .find("\nIcon=" + m_folder.Path("bin/krexplorer") + "\n"),
              std::string::npos);
}

// One KrDesktopPlaces goes through all three calls, so the last one must actively clear the
// desktop path that the second one filled in.
TEST_F(DesktopRegistration, PlacesComeFromTheUsersXdgFolders) {
    KrDesktopPlaces places;
    CStringW why;
    ASSERT_TRUE(KrGetDesktopPlaces(places, why)) << W8(why);
    EXPECT_EQ(W8(places.sApplications), m_folder.Path("data/applications"));
    testutil::WriteAll(m_folder.Path("config/user-dirs.dirs"),
                       "XDG_DESKTOP_DIR=\"" + m_folder.Path("Desktop") + "\"\n");
    ASSERT_TRUE(KrGetDesktopPlaces(places, why)) << W8(why);
    EXPECT_EQ(W8(places.sDesktop), m_folder.Path("Desktop"));
    // The configuration still names the folder, but it no longer exists. The call succeeds all the
    // same and reports an empty path, so a user without a desktop folder is no error.
    std::filesystem::remove(m_folder.Path("Desktop"));
    ASSERT_TRUE(KrGetDesktopPlaces(places, why)) << W8(why);
    EXPECT_TRUE(places.sDesktop.IsEmpty()) << W8(places.sDesktop);
}

// Both variants use the same menu folder. Each round removes it whole before the next one starts,
// so the launchers of the first case cannot satisfy the checks of the second.
TEST_F(DesktopRegistration, MenuFolderHoldsTheVariantsLaunchersAndGoesWhole) {
    const std::string menu = m_folder.Path("data/applications/") + W8(kKrMenuFolder) + "/";
    struct Case {
        bool central;
        std::vector<const char16_t*> files;
        // The end of the runner's Exec line: its program, the switch that differs between the
        // variants, and the line break that rules out further arguments.
        const char* runnerExec;
    };
    const Case cases[] = {
        {false,
         {kKrDesktopFileProgram, kKrDesktopFileRunner, kKrDesktopFileExplorer},
         "/kr-runner /lo-runner\n"},
        {true, {kKrDesktopFileRunner, kKrDesktopFileGui}, "/kr-runner /cc-runner\n"},
    };
    for (const Case& c : cases) {
        KrRegisterDesktopShortcutsAt(m_places, true, c.central);
        for (const char16_t* file : c.files) {
            ASSERT_TRUE(Exists(menu + W8(file))) << W8(file);
            EXPECT_EQ(Validate(menu + W8(file)), "") << W8(file);
        }
        EXPECT_NE(testutil::ReadAll(menu + W8(kKrDesktopFileRunner)).find(c.runnerExec), std::string::npos);
        KrRegisterDesktopShortcutsAt(m_places, false, c.central);
        EXPECT_FALSE(Exists(menu));
    }
}

TEST_F(DesktopRegistration, GrvOpenHandlerBecomesTheSchemesDefault) {
    KrRegisterOffice365HandlerAt(m_places, true);
    const std::string path = Apps(kKrDesktopFileGrvOpen);
    ASSERT_TRUE(Exists(path));
    EXPECT_EQ(Validate(path), "");
    const std::string text = testutil::ReadAll(path);
    // %u is the desktop entry field code that the opening program replaces with one URL, so the
    // link clicked arrives as the value of the switch.
    EXPECT_NE(text.find("\nExec=" + m_folder.Path("bin/korvelan") + " /office365-handler=%u\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/grvopen;\n"), std::string::npos) << text;
    std::string out;
    EXPECT_EQ(
        RunTool({"xdg-mime", "query", "default", "x-scheme-handler/grvopen"}, m_folder.Path("mime.out"), out),
        0);
    // The comparison covers all that was printed, with error output merged in by RunTool, so a
    // warning from xdg-mime fails it too. The line break is the one the tool prints after the
    // name.
    EXPECT_EQ(out, W8(kKrDesktopFileGrvOpen) + "\n");

    KrRegisterOffice365HandlerAt(m_places, false);
    EXPECT_FALSE(Exists(path));
}

} // namespace
