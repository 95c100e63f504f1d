/*
 * Creates shortcuts in a temporary folder and compares the resulting desktop entry files with the
 * expected text. A target ending in .lnk is written under the .desktop ending, and the entry's
 * name comes from the file name. Besides the text, the tests look at what is around the file: its
 * mode, leftovers after a failure, links planted beside it and folders that must be made first.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "windows/system/NerFile.h"
#include "windows/tests/support/shell_test_util.h"

using shelltest::N;
using shelltest::W;
using testutil::ReadAll;
using testutil::TempFolder;

namespace {

// The arguments pass through two layers of escaping, one for quoted Exec arguments and one for
// string values in the file. The single backslash in c:\a b is doubled by each and so stands as
// four, and the dollar sign gets one backslash that the second layer doubles. A percent sign is
// written twice because a single one starts a field code.
TEST(Shortcut, WritesADesktopEntryWithQuotedExecArguments) {
    TempFolder dir("kr-lnk");
    CStringW err;
    ASSERT_TRUE(NerCreateShortcut(u"/opt/My App/kr-runner", u"/lo-runner \"c:\\a b\" 100% $HOME;x",
                                  W(dir.Path("Korvelan.lnk")), u"Sync\nand backup", 0, u"/opt/My App",
                                  CStringW(), 0, err))
        << N(err);
    // The name that was asked for must not exist as well, or the folder would hold two files for
    // one shortcut.
    EXPECT_FALSE(std::filesystem::exists(dir.Path("Korvelan.lnk")));
    std::string text = ReadAll(dir.Path("Korvelan.desktop"));
    EXPECT_EQ(text, "[Desktop Entry]\n"
                    "Type=Application\n"
                    "Version=1.0\n"
                    "Name=Korvelan\n"
                    "Comment=Sync\\nand backup\n"
                    "Exec=\"/opt/My App/kr-runner\" /lo-runner \"c:\\\\\\\\a b\" 100%% \"\\\\$HOME;x\"\n"
                    "Path=/opt/My App\n"
                    "Icon=/opt/My App/kr-runner\n"
                    "Terminal=false\n");
    // Others must be able to read the entry, so the mode is checked exactly and a private mode
    // such as 0600 would fail.
    struct stat st {};
    ASSERT_EQ(::stat(dir.Path("Korvelan.desktop").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// An index of -1 leaves the icon line out even though an icon path is given; with 2 the same path
// is written.
TEST(Shortcut, IconOnlyWithAnIndexAndNoTempFileLeftOnFailure) {
    TempFolder dir("kr-lnk");
    CStringW err;
    ASSERT_TRUE(NerCreateShortcut(u"/usr/bin/tool", CStringW(), W(dir.Path("t.desktop")), CStringW(), 0,
                                  CStringW(), u"/icons/x.png", -1, err));
    std::string text = ReadAll(dir.Path("t.desktop"));
    EXPECT_EQ(text.find("Icon="), std::string::npos);
    EXPECT_EQ(text.find("Comment="), std::string::npos);
    EXPECT_NE(text.find("\nExec=/usr/bin/tool\n"), std::string::npos);

    // Writes over the entry made above, so this also checks that an existing shortcut is replaced.
    ASSERT_TRUE(NerCreateShortcut(u"/usr/bin/tool", CStringW(), W(dir.Path("t.desktop")), CStringW(), 0,
                                  CStringW(), u"/icons/x.png", 2, err));
    EXPECT_NE(ReadAll(dir.Path("t.desktop")).find("\nIcon=/icons/x.png\n"), std::string::npos);

    std::string missing = dir.Path("no/such/folder/t.desktop");
    EXPECT_FALSE(NerCreateShortcut(u"/usr/bin/tool", CStringW(), W(missing), CStringW(), 0, CStringW(),
                                   CStringW(), 0, err));
    // Finding the text at position 0 means the message starts with it; the system's reason after
    // the colon is left open.
    EXPECT_EQ(N(err).rfind("Cannot create shortcut '" + missing + "': ", 0), 0u) << N(err);
    // The one entry is t.desktop from the successful calls, so the failed one left nothing behind
    // in this folder.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()),
        1);
}

// Another user of the folder may plant a link where a temporary name would be guessed; the
// shortcut must neither write through it nor replace the file it points to.
TEST(Shortcut, APlantedLinkBesideTheShortcutIsNotFollowed) {
    TempFolder dir("kr-lnk");
    testutil::WriteAll(dir.Path("victim"), "keep");
    const std::string shortcut = dir.Path("t.desktop");
    // Two likely temporary names are taken: one with this process's id, which others can see, and
    // one fixed.
    for (const std::string& guess : {shortcut + ".tmp-" + std::to_string(::getpid()), shortcut + ".tmp"})
        ASSERT_EQ(::symlink(dir.Path("victim").c_str(), guess.c_str()), 0);
    CStringW err;
    ASSERT_TRUE(NerCreateShortcut(u"/usr/bin/tool", CStringW(), W(shortcut), CStringW(), 0, CStringW(),
                                  CStringW(), 0, err))
        << N(err);
    EXPECT_EQ(ReadAll(dir.Path("victim")), "keep");
    // Looks at the entry itself without following it, so a link renamed into place would be
    // noticed.
    EXPECT_FALSE(std::filesystem::is_symlink(shortcut));
    EXPECT_NE(ReadAll(shortcut).find("\nExec=/usr/bin/tool\n"), std::string::npos);
}

// Neither applications nor korvelan exists beforehand. The call's result is not looked at here, so
// the file's content is the proof; with no icon given, the program serves as its own.
TEST(Shortcut, WithLogMakesTheMissingFolders) {
    TempFolder dir("kr-lnk");
    std::string shortcut = dir.Path("applications/korvelan/Korvelan.lnk");
    NerCreateShortcutWithLog(W(shortcut), u"/opt/kr/Korvelan", u"/tray", u"Korvelan");
    std::string text = ReadAll(dir.Path("applications/korvelan/Korvelan.desktop"));
    EXPECT_NE(text.find("\nExec=/opt/kr/Korvelan /tray\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=/opt/kr/Korvelan\n"), std::string::npos) << text;
}

} // namespace
