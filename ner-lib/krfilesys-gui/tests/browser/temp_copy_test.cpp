// The temporary copy of an opened remote file: a private folder (0700) and a private file
// (0600, never executable) made exclusively, a link planted at the copy's name left alone, a copy
// that would run code opened only after the question, names the local file system cannot take
// replaced, names that are no names refused, an empty file counted as a block, old copies removed,
// and the desktop's opener (a recording script on PATH) given the copy as its one argument. A
// local file is opened the same way: by the opener, never run for its mode bits alone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "krfilesys-gui/browser/fs-exec-task.h"
#include "krfilesys-gui/browser/fs-open-local.h"
#include "krfilesys-gui/browser/fs-temp-copy.h"
#include "krfilesys-gui/tests/browser/backend_sides.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "krfilesys-gui/tests/browser/scripted_sink.h"
#include "portable/system/ner-temp.h"

namespace browsertest {
namespace {

// Sets an environment variable for the life of the object.
class EnvValue {
public:
    EnvValue(const char* name, const std::string& value) : m_name(name) {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (old)
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvValue() {
        if (m_had)
            ::setenv(m_name, m_old.c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    EnvValue(const EnvValue&) = delete;
    EnvValue& operator=(const EnvValue&) = delete;

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class TempCopy : public ::testing::Test {
protected:
    void SetUp() override {
        m_tree.Folder("remote");
        m_tree.Folder("bin");
        m_tree.File("remote/report.txt", "quarterly report\n");
        m_tree.File("remote/zero.txt", "");
        m_tree.File("remote/tool", std::string("\x7f"
                                               "ELF\x02\x01\x01",
                                               7) +
                                       "machine code");
        m_tree.File("remote/run.sh", "#!/bin/sh\necho hi\n");
        m_tree.File("remote/app.desktop", "[Desktop Entry]\nExec=touch /tmp/x\n");
        m_tree.File("remote/what?:name.txt", "odd name");
        ::chmod(m_tree.Path("remote/tool").c_str(), 0755);
        struct timespec times[2] = {{0, UTIME_OMIT}, {1300000000, 0}};
        ::utimensat(AT_FDCWD, m_tree.Path("remote/report.txt").c_str(), times, 0);
        // The desktop's opener: a script that writes down its arguments.
        const std::string opener = m_tree.Path("bin/xdg-open");
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '"
                              << m_tree.Path("opened.log") << "'\n";
        ::chmod(opener.c_str(), 0755);
        m_path = std::make_unique<EnvValue>("PATH", m_tree.Path("bin") + ":" + std::getenv("PATH"));
        ::unsetenv("KR_SHELL_OPENER");
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::NerGetTempFolder(m_temp, eErr, sErr)) << S(sErr);
    }

    NER::KrFolderCoords Remote() {
        NER::KrFolderCoords fc;
        fc.m_Eff_Conn.m_sUrl = localtest::W("file://" + m_tree.Path("remote"));
        return fc;
    }
    std::string CopiesFolder() { return localtest::S(m_temp) + "/opened-files"; }
    // The lines the opener wrote, once it wrote the number asked for (it runs on its own).
    std::vector<std::string> Opened(size_t expected) {
        std::vector<std::string> lines;
        WaitUntil([&] {
            lines.clear();
            std::ifstream in(m_tree.Path("opened.log"));
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            return lines.size() >= expected;
        });
        return lines;
    }

    secretstest::TestInstallation m_install;
    BrowserRegistry m_registry;
    localtest::Tree m_tree{"kr-browser-temp"};
    std::unique_ptr<EnvValue> m_path;
    CStringW m_temp;
};

TEST_F(TempCopy, PrivateCopyIsOpened) {
    CGetTempFileTask task(Remote(), u"/report.txt");
    EXPECT_EQ(S(task.Describe()), "Open /report.txt");
    ScriptedSink sink;
    task.SetProgress(&sink);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(task.ExecTask(eErr, sErr)) << S(sErr);
    const std::string copy = localtest::S(task.m_sLocalPath);
    EXPECT_EQ(copy, CopiesFolder() + "/report.txt");
    EXPECT_EQ(ModeOf(CopiesFolder()), 0700u);
    EXPECT_EQ(ModeOf(copy), 0600u);
    EXPECT_EQ(testutil::ReadAll(copy), "quarterly report\n");
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1300000000) << "the copy has the remote file's time";
    EXPECT_EQ(Opened(1), std::vector<std::string>{"1|" + copy});
    EXPECT_TRUE(sink.m_errorsAsked.empty());
    EXPECT_GT(sink.m_tEnd, 0);
}

// A link planted under the copy's name is not followed: its target stays as it was and the
// copy takes the next free name.
TEST_F(TempCopy, PlantedLinkIsNotFollowed) {
    m_tree.File("victim.txt", "victim");
    ASSERT_EQ(::mkdir(CopiesFolder().c_str(), 0700), 0);
    ASSERT_EQ(::symlink(m_tree.Path("victim.txt").c_str(), (CopiesFolder() + "/report.txt").c_str()), 0);
    CGetTempFileTask task(Remote(), u"/report.txt");
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(task.ExecTask(eErr, sErr)) << S(sErr);
    EXPECT_EQ(m_tree.Read("victim.txt"), "victim");
    EXPECT_EQ(localtest::S(task.m_sLocalPath), CopiesFolder() + "/report (2).txt");
    EXPECT_EQ(testutil::ReadAll(CopiesFolder() + "/report (2).txt"), "quarterly report\n");
    struct stat st {};
    ASSERT_EQ(::lstat((CopiesFolder() + "/report.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A copy that would run code is opened only when the question is answered to go on.
struct ProgramCase {
    const char* file;
    bool asks;
    int answer;
    bool opened;
};

void PrintTo(const ProgramCase& c, std::ostream* os) {
    *os << c.file << " answer " << c.answer;
}

class TempCopyPrograms : public TempCopy, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(TempCopyPrograms, AskBeforeOpening) {
    const ProgramCase& c = GetParam();
    CGetTempFileTask task(Remote(), localtest::W(std::string("/") + c.file));
    ScriptedSink sink;
    sink.m_errorAnswers = {c.answer};
    task.SetProgress(&sink);
    DWORD eErr = 0;
    CStringW sErr;
    const bool ok = task.ExecTask(eErr, sErr);
    const std::string copy = localtest::S(task.m_sLocalPath);
    if (c.asks) {
        ASSERT_EQ(sink.m_errorsAsked.size(), 1u);
        EXPECT_EQ(sink.m_errorsAsked[0],
                  "'" + copy + "' is a program or script: opening it runs it. Open it anyway?");
    } else {
        EXPECT_TRUE(sink.m_errorsAsked.empty());
    }
    EXPECT_EQ(ModeOf(copy), 0600u) << "never executable";
    if (c.opened) {
        EXPECT_TRUE(ok) << S(sErr);
        EXPECT_EQ(Opened(1), std::vector<std::string>{"1|" + copy});
    } else {
        EXPECT_FALSE(ok);
        EXPECT_EQ(eErr, 13u);
        EXPECT_EQ(S(sErr), "Aborted by user");
        EXPECT_TRUE(Opened(0).empty()) << "the opener ran";
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, TempCopyPrograms,
                         ::testing::Values(ProgramCase{"tool", true, kKrAnswerAbort, false},
                                           ProgramCase{"tool", true, kKrAnswerSkip, true},
                                           ProgramCase{"run.sh", true, kKrAnswerAbort, false},
                                           ProgramCase{"run.sh", true, kKrAnswerSkip, true},
                                           ProgramCase{"app.desktop", true, kKrAnswerAbort, false},
                                           ProgramCase{"report.txt", false, kKrAnswerAbort, true}));

TEST_F(TempCopy, NamesThatAreNoNamesAreRefused) {
    for (const char16_t* path : {u"/..", u"/a/../report.txt", u"/", u"report.txt"}) {
        SCOPED_TRACE(S(path));
        CGetTempFileTask task(Remote(), path);
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(task.ExecTask(eErr, sErr));
        EXPECT_EQ(eErr, 9u) << S(sErr);
        EXPECT_TRUE(task.m_sLocalPath.IsEmpty());
    }
}

TEST_F(TempCopy, CharactersTheLocalNameCannotHoldAreReplaced) {
    CGetTempFileTask task(Remote(), u"/what?:name.txt");
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(task.ExecTask(eErr, sErr)) << S(sErr);
    EXPECT_EQ(localtest::S(task.m_sLocalPath), CopiesFolder() + "/what__name.txt");
    EXPECT_EQ(testutil::ReadAll(CopiesFolder() + "/what__name.txt"), "odd name");
}

TEST_F(TempCopy, EmptyFileCountsAsABlock) {
    CGetTempFileTask task(Remote(), u"/zero.txt");
    ScriptedSink sink;
    task.SetProgress(&sink);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(task.ExecTask(eErr, sErr)) << S(sErr);
    EXPECT_EQ(sink.m_lastTotal, 8192u);
    EXPECT_EQ(testutil::ReadAll(localtest::S(task.m_sLocalPath)), "");
    EXPECT_EQ(Opened(1).size(), 1u);
}

TEST_F(TempCopy, WithoutAnOpener) {
    EnvValue opener("KR_SHELL_OPENER", "kr-no-such-opener");
    CGetTempFileTask task(Remote(), u"/report.txt");
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(task.ExecTask(eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(S(sErr).rfind("Cannot open file: ", 0), 0u) << S(sErr);
    EXPECT_NE(S(sErr).find("(error 50)"), std::string::npos) << S(sErr);
    EXPECT_EQ(testutil::ReadAll(localtest::S(task.m_sLocalPath)), "quarterly report\n") << "the copy stays";
}

// Copies whose status is older than a day go when the folder is next made ready; folders in it
// and younger copies stay.
TEST_F(TempCopy, OldCopiesAreRemoved) {
    DWORD eErr = 0;
    CStringW sErr;
    {
        CKrTempCopyFolder folder;
        ASSERT_TRUE(folder.Open(::time(nullptr), eErr, sErr)) << S(sErr);
        int fd = -1;
        CStringW path;
        ASSERT_TRUE(folder.CreateCopy(u"old.txt", fd, path, eErr, sErr)) << S(sErr);
        ::close(fd);
        ASSERT_EQ(::mkdir((CopiesFolder() + "/a folder").c_str(), 0700), 0);
    }
    const int64_t now = ::time(nullptr);
    {
        CKrTempCopyFolder folder;
        ASSERT_TRUE(folder.Open(now + kKrTempCopyMaxAgeSeconds - 60, eErr, sErr)) << S(sErr);
    }
    EXPECT_EQ(ModeOf(CopiesFolder() + "/old.txt"), 0600u) << "a copy younger than a day stays";
    {
        CKrTempCopyFolder folder;
        ASSERT_TRUE(folder.Open(now + kKrTempCopyMaxAgeSeconds + 60, eErr, sErr)) << S(sErr);
    }
    EXPECT_EQ(ModeOf(CopiesFolder() + "/old.txt"), 0u) << "a copy older than a day is removed";
    EXPECT_EQ(ModeOf(CopiesFolder() + "/a folder"), 0700u);
}

// The folder of copies is this user's own; a link in its place is refused.
TEST_F(TempCopy, FolderThatIsALinkIsRefused) {
    m_tree.Folder("elsewhere");
    ASSERT_EQ(::symlink(m_tree.Path("elsewhere").c_str(), CopiesFolder().c_str()), 0);
    CGetTempFileTask task(Remote(), u"/report.txt");
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(task.ExecTask(eErr, sErr));
    EXPECT_EQ(localtest::CountEntries(m_tree.Path("elsewhere")), 0);
}

TEST(TempCopyProgram, LooksLikeProgram) {
    struct Case {
        const char16_t* name;
        std::string head;
        bool program;
    };
    const Case cases[] = {
        {u"a.bin",
         std::string("\x7f"
                     "ELF",
                     4),
         true},
        {u"a.txt", "#!/bin/sh", true},
        {u"x.DESKTOP", "", true},
        {u"a.txt", "#", false},
        {u"a.txt",
         "\x7f"
         "EL",
         false},
        {u"desktop", "text", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NER::KrCopyLooksLikeProgram(c.name, reinterpret_cast<const unsigned char*>(c.head.data()),
                                              c.head.size()),
                  c.program)
            << S(c.name) << " " << c.head;
}

// A local file opened from a view: every file here has the execute bits a stick mounted with the
// usual mask shows, and would write "ran" beside itself if it ran. Only a program's name runs,
// and only after a yes.
struct OpenLocalCase {
    const char* name;
    mode_t mode;
    bool yes;      // the answer to the question, when one is asked
    bool asked;    // the question came
    bool byOpener; // the opener was handed the file
    bool ran;      // the file ran as a program
};

const OpenLocalCase kOpenLocalCases[] = {
    {"holiday photo.jpg", 0755, true, false, true, false},
    {"report.pdf", 0755, true, false, true, false},
    {"notes.txt", 0644, true, false, true, false},
    {"tool", 0644, true, false, true, false},
    {"backup.sh", 0755, true, true, false, true},
    {"backup.sh", 0755, false, true, false, false},
    {"tool", 0755, true, true, false, true},
    {"Setup.AppImage", 0700, false, true, false, false},
};

class OpenLocal : public TempCopy, public ::testing::WithParamInterface<OpenLocalCase> {};

TEST_P(OpenLocal, ADocumentGoesToTheOpenerAndOnlyAConfirmedProgramRuns) {
    const OpenLocalCase& c = GetParam();
    const std::string file = m_tree.Path(std::string("local/") + c.name);
    const std::string ran = m_tree.Path("local/ran");
    m_tree.Folder("local");
    m_tree.File(std::string("local/") + c.name, "#!/bin/sh\necho ran > '" + ran + "'\n");
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    bool asked = false;
    CStringW sErr;
    ASSERT_TRUE(NER::KrOpenLocalFile(
        localtest::W(file),
        [&](const CStringW& question) {
            asked = true;
            EXPECT_NE(S(question).find(file), std::string::npos) << S(question);
            return c.yes;
        },
        sErr))
        << S(sErr);
    EXPECT_EQ(asked, c.asked);
    if (c.byOpener)
        EXPECT_EQ(Opened(1), std::vector<std::string>{"1|" + file});
    if (c.ran)
        EXPECT_TRUE(WaitUntil([&] { return testutil::ReadAll(ran) == "ran\n"; })) << "the program ran";
    else
        EXPECT_FALSE(std::filesystem::exists(ran)) << "nothing ran";
    if (!c.byOpener)
        EXPECT_FALSE(std::filesystem::exists(m_tree.Path("opened.log"))) << "the opener was not started";
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenLocal, ::testing::ValuesIn(kOpenLocalCases),
                         [](const ::testing::TestParamInfo<OpenLocalCase>& i) {
                             std::string n = std::to_string(i.index) + "_";
                             for (const char* p = i.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

} // namespace
} // namespace browsertest
