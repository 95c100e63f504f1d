// The shell stand-ins over a temporary folder: SHGetFileInfoW's kinds, names and image lists,
// ShellExecuteW through a recording opener and a recording program (the arguments arrive as
// the command-line rules split them, no shell between), and offline files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform-gui/api/win-shell-files.h"
#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {
namespace {

// Checks the shell functions against real files in a temporary folder and against small scripts
// that stand in for the opener and for a program. A script writes its arguments to a file, and the
// test reads that file to see exactly what was started and with which arguments. Started programs
// run detached, so Recorder and WaitForFile work as a pair: one makes the file appear complete,
// the other polls for it and removes it for the next case. The fixture puts the KR_SHELL_OPENER
// variable back afterwards. Strings are converted byte by byte, which suits the ASCII names used
// here.
std::u16string U16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Keeps the low byte of each character, so a name outside Latin-1 would come out changed. The
// input must end in a zero.
std::string Narrow(const WCHAR* s) {
    std::string out;
    for (; *s != 0; ++s)
        out.push_back(static_cast<char>(*s));
    return out;
}

class GuiShell : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        char tmpl[] = "/tmp/kr-shell-XXXXXX";
        // mkdtemp writes the final name into the buffer, so it has to be a writable array and not
        // a string literal.
        ASSERT_NE(nullptr, ::mkdtemp(tmpl));
        m_dir = tmpl;
        const char* old = std::getenv("KR_SHELL_OPENER");
        // Remembered apart from the value, because a variable set to an empty string must come
        // back as empty and not as unset.
        m_hadOpener = old != nullptr;
        if (old != nullptr)
            m_oldOpener = old;
    }
    void TearDown() override {
        if (m_hadOpener)
            ::setenv("KR_SHELL_OPENER", m_oldOpener.c_str(), 1);
        else
            ::unsetenv("KR_SHELL_OPENER");
        std::system(("rm -rf '" + m_dir + "'").c_str());
        GuiTest::TearDown();
    }
    void Write(const std::string& name, const std::string& text, mode_t mode = 0644) {
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the mode is changed. The chmod sets the mode exactly, whatever the umask
        // took away.
        std::ofstream(m_dir + "/" + name) << text;
        ::chmod((m_dir + "/" + name).c_str(), mode);
    }
    // A program that writes its arguments, one a line, to the file out.
    void Recorder(const std::string& name, const std::string& out) {
        // Writes to a .part file and renames it, so the final name never shows a half-written
        // list. The quoted "$a" keeps an argument with spaces on one line.
        Write(name, "#!/bin/sh\nfor a; do printf '%s\\n' \"$a\"; done > '" + out + ".part' && mv '" + out +
                        ".part' '" + out + "'\n",
              0755);
    }
    // What a recorder wrote, once it has (it runs detached).
    std::string WaitForFile(const std::string& path) {
        // Gives up after 500 tries 10 ms apart, about five seconds.
        for (int i = 0; i < 500; ++i) {
            std::ifstream f(path);
            if (f) {
                std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
                // Removed once read, so the next case cannot take this output for its own.
                std::remove(path.c_str());
                return text;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Not empty, so that a program that never started is told apart from one that got no
        // arguments.
        return "(nothing started)";
    }
    std::string m_dir;
    std::string m_oldOpener;
    bool m_hadOpener = false;
};

TEST_F(GuiShell, FileInfoGivesKindNameAndTypeByWhatIsOnDiskAndTheExtension) {
    ::mkdir((m_dir + "/Sub folder").c_str(), 0755);
    // The files hold the same single byte, so the expected kinds can come only from the name, the
    // mode and what is on disk.
    Write("notes.TXT", "x");
    Write("photo.png", "x");
    Write("backup.tar.gz", "x");
    // No extension, but the execute bits make it a program. The other files are written with 0644.
    Write("plain", "x", 0755);
    Write("data.bin", "x");
    // A leading dot does not start an extension: the type is plain "File", while backup.tar.gz
    // goes by its last part and is a "GZ File".
    Write(".profile", "x");
    struct Row {
        std::string path; // relative to the folder, or absolute
        DWORD attributes;
        UINT flags;
        int icon;
        const char* name;
        const char* type;
        DWORD sfgao;
    } rows[] = {
        {"Sub folder", 0, 0, NER_SHELLICON_FOLDER, "Sub folder", "File folder", SFGAO_FOLDER},
        {"Sub folder/", 0, SHGFI_OPENICON, NER_SHELLICON_FOLDER_OPEN, "Sub folder", "File folder", SFGAO_FOLDER},
        {"notes.TXT", 0, 0, NER_SHELLICON_TEXT, "notes.TXT", "TXT File", SFGAO_STREAM},
        {"photo.png", 0, 0, NER_SHELLICON_IMAGE, "photo.png", "PNG File", SFGAO_STREAM},
        {"backup.tar.gz", 0, 0, NER_SHELLICON_ARCHIVE, "backup.tar.gz", "GZ File", SFGAO_STREAM},
        {"plain", 0, 0, NER_SHELLICON_PROGRAM, "plain", "File", SFGAO_STREAM},
        {"data.bin", 0, 0, NER_SHELLICON_DOCUMENT, "data.bin", "BIN File", SFGAO_STREAM},
        {".profile", 0, 0, NER_SHELLICON_DOCUMENT, ".profile", "File", SFGAO_STREAM},
        {"/", 0, 0, NER_SHELLICON_DRIVE, "/", "Local Disk", SFGAO_FOLDER},
        // By name and attributes alone: nothing needs to be there.
        {"not there.zip", FILE_ATTRIBUTE_NORMAL, SHGFI_USEFILEATTRIBUTES, NER_SHELLICON_ARCHIVE, "not there.zip",
         "ZIP File", SFGAO_STREAM},
        {"not there.zip", FILE_ATTRIBUTE_DIRECTORY, SHGFI_USEFILEATTRIBUTES, NER_SHELLICON_FOLDER, "not there.zip",
         "File folder", SFGAO_FOLDER},
    };
    for (const Row& r : rows) {
        // The root row is taken as it stands; the others are placed in the temporary folder. "Sub
        // folder/" keeps its trailing slash here, and the expected display name has none.
        std::u16string path = U16(r.path[0] == '/' ? r.path : m_dir + "/" + r.path);
        // Zeroed for each row, so the check that hIcon stays null cannot be upset by an earlier
        // row.
        SHFILEINFOW fi{};
        DWORD_PTR got = SHGetFileInfoW(path.c_str(), r.attributes, &fi, sizeof fi,
                                       r.flags | SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_DISPLAYNAME |
                                           SHGFI_TYPENAME | SHGFI_ATTRIBUTES);
        EXPECT_NE(0u, got) << r.path;
        EXPECT_EQ(r.icon, fi.iIcon) << r.path;
        EXPECT_EQ(r.name, Narrow(fi.szDisplayName)) << r.path;
        EXPECT_EQ(r.type, Narrow(fi.szTypeName)) << r.path;
        EXPECT_EQ(SFGAO_FILESYSTEM | r.sfgao, fi.dwAttributes) << r.path;
        EXPECT_EQ(nullptr, fi.hIcon) << r.path << ": no icon asked for";
    }
    SHFILEINFOW fi{};
    std::u16string missing = U16(m_dir + "/missing.txt");
    // Without SHGFI_USEFILEATTRIBUTES the path must exist, even when just the type name is wanted.
    EXPECT_EQ(0u, SHGetFileInfoW(missing.c_str(), 0, &fi, sizeof fi, SHGFI_TYPENAME)) << "not on disk";
}

TEST_F(GuiShell, TheSystemImageListsHoldEveryKindAtTheirSize) {
    SHFILEINFOW fi{};
    // With SHGFI_SYSICONINDEX the return value is the image list itself, not just a success flag.
    // It is shared by the process, so the test does not destroy it.
    auto small = reinterpret_cast<HIMAGELIST>(
        SHGetFileInfoW(u"/", 0, &fi, sizeof fi, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
    auto large = reinterpret_cast<HIMAGELIST>(SHGetFileInfoW(u"/", 0, &fi, sizeof fi, SHGFI_SYSICONINDEX));
    ASSERT_NE(nullptr, small);
    ASSERT_NE(nullptr, large);
    EXPECT_NE(small, large);
    EXPECT_EQ(small, reinterpret_cast<HIMAGELIST>(
                         SHGetFileInfoW(u"/", 0, &fi, sizeof fi, SHGFI_SYSICONINDEX | SHGFI_SMALLICON)))
        << "one list for the process";
    int cx = 0, cy = 0;
    ImageList_GetIconSize(small, &cx, &cy);
    EXPECT_EQ(16, cx);
    ImageList_GetIconSize(large, &cx, &cy);
    EXPECT_EQ(32, cx);
    // Both lists must have one image per icon number, since iIcon is used as an index into either
    // of them.
    EXPECT_EQ(NER_SHELLICON_COUNT, ImageList_GetImageCount(small));
    EXPECT_EQ(NER_SHELLICON_COUNT, ImageList_GetImageCount(large));
    // An icon asked for is the caller's own, at the size the flags name.
    std::u16string folder = U16(m_dir);
    ASSERT_NE(0u, SHGetFileInfoW(folder.c_str(), 0, &fi, sizeof fi, SHGFI_ICON | SHGFI_SMALLICON));
    ASSERT_NE(nullptr, fi.hIcon);
    EXPECT_EQ(NER_SHELLICON_FOLDER, fi.iIcon);
    SIZE size{};
    EXPECT_TRUE(NerGetIconSize(fi.hIcon, &size));
    EXPECT_EQ(16, size.cx);
    // An icon from SHGFI_ICON belongs to the caller, unlike the lists above, and has to be
    // destroyed.
    EXPECT_TRUE(DestroyIcon(fi.hIcon));
    // An item list of the folder browser names the same folder.
    PIDLIST_ABSOLUTE pidl = NerPathToIDList(folder.c_str());
    ASSERT_NE(nullptr, pidl);
    SHFILEINFOW byList{};
    // SHGFI_PIDL makes the first argument an item list and not a path, hence the cast.
    EXPECT_NE(0u, SHGetFileInfoW(reinterpret_cast<LPCWSTR>(pidl), 0, &byList, sizeof byList,
                                 SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_DISPLAYNAME));
    EXPECT_EQ(NER_SHELLICON_FOLDER, byList.iIcon);
    // The display name is the last part of the path, so /tmp/kr-shell-abc would give kr-shell-abc.
    EXPECT_EQ(m_dir.substr(m_dir.find_last_of('/') + 1), Narrow(byList.szDisplayName));
    ILFree(pidl);
}

TEST_F(GuiShell, ShellExecuteOpensThroughTheOpenerAndRunsProgramsWithoutAShell) {
    // The opener and the tool record to the same file. That works because the rows run one after
    // another and a successful row waits for its output.
    std::string out = m_dir + "/seen";
    Recorder("opener", out);
    Recorder("tool", out);
    Write("report.txt", "x");
    ::setenv("KR_SHELL_OPENER", (m_dir + "/opener").c_str(), 1);
    std::u16string folder = U16(m_dir);
    // The tool row passes shell characters on purpose. It must arrive as six arguments: one, two
    // words, ;rm, $HOME, `x` and a"b. A shell in between would have expanded or run some of them.
    struct Row {
        const char16_t* verb;
        std::string file;
        const char16_t* parameters;
        bool inFolder; // the file's name taken in the folder given
        intptr_t result;
        std::string seen;
    } rows[] = {
        {u"open", m_dir + "/report.txt", nullptr, false, 42, m_dir + "/report.txt\n"},
        {nullptr, m_dir + "/report.txt", nullptr, false, 42, m_dir + "/report.txt\n"},
        {u"Edit", "report.txt", nullptr, true, 42, m_dir + "/report.txt\n"},
        {u"open", m_dir, nullptr, false, 42, m_dir + "\n"},
        {u"", "https://example.invalid/a b?c=1;d", nullptr, false, 42, "https://example.invalid/a b?c=1;d\n"},
        {u"open", "mailto:someone@example.invalid", nullptr, false, 42, "mailto:someone@example.invalid\n"},
        {u"open", m_dir + "/tool", u"one \"two words\" ;rm $HOME `x` \"a\\\"b\"", false, 42,
         "one\ntwo words\n;rm\n$HOME\n`x`\na\"b\n"},
        {u"print", m_dir + "/report.txt", nullptr, false, SE_ERR_NOASSOC, ""},
        {u"runas", m_dir + "/tool", nullptr, false, SE_ERR_NOASSOC, ""},
        {u"open", m_dir + "/missing.txt", nullptr, false, SE_ERR_FNF, ""},
        {u"open", m_dir + "/missing/x.txt", nullptr, false, SE_ERR_FNF, ""},
        {u"open", "", nullptr, false, SE_ERR_FNF, ""},
    };
    for (const Row& r : rows) {
        std::u16string file = U16(r.file);
        // With inFolder the name is relative, and the opener must still receive the full path.
        HINSTANCE h = ShellExecuteW(nullptr, r.verb, file.c_str(), r.parameters, r.inFolder ? folder.c_str() : nullptr,
                                    SW_SHOWNORMAL);
        EXPECT_EQ(r.result, reinterpret_cast<intptr_t>(h)) << r.file;
        // Values above 32 mean success by the convention of ShellExecuteW. Rows that fail start
        // nothing, so waiting for their output would only use up the time limit.
        if (r.result > 32)
            EXPECT_EQ(r.seen, WaitForFile(out)) << r.file;
    }
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    std::u16string report = U16(m_dir + "/report.txt");
    info.lpFile = report.c_str();
    EXPECT_TRUE(ShellExecuteExW(&info));
    EXPECT_GT(reinterpret_cast<intptr_t>(info.hInstApp), 32);
    // Stays null although SEE_MASK_NOCLOSEPROCESS asked for a process handle, so a caller must
    // check it before waiting on it.
    EXPECT_EQ(nullptr, info.hProcess);
    EXPECT_EQ(m_dir + "/report.txt\n", WaitForFile(out));
    // A size that does not match the structure is refused.
    info.cbSize = 12;
    EXPECT_FALSE(ShellExecuteExW(&info));
    // No opener: nothing is associated with a document.
    ::setenv("KR_SHELL_OPENER", (m_dir + "/no-such-opener").c_str(), 1);
    // The document exists, so the failure comes from the opener: no association, and not file not
    // found.
    EXPECT_EQ(SE_ERR_NOASSOC, reinterpret_cast<intptr_t>(
                                  ShellExecuteW(nullptr, u"open", report.c_str(), nullptr, nullptr, SW_SHOWNORMAL)));
    EXPECT_EQ(ERROR_NO_ASSOCIATION, NerGetLastError());
}

TEST_F(GuiShell, NoFileIsAnOfflineFile) {
    // A value the call would hardly write by itself, so the check below shows that a failing call
    // leaves the status alone.
    DWORD status = 0x55;
    std::u16string folder = U16(m_dir);
    EXPECT_EQ(E_FAIL, SHIsFileAvailableOffline(folder.c_str(), &status));
    EXPECT_EQ(0x55u, status);
    EXPECT_EQ(E_INVALIDARG, SHIsFileAvailableOffline(nullptr, &status));
}

} // namespace
} // namespace NER::gui::test
