// Starting a program at the desktop's level: finding the desktop session's user, and a child
// that runs as that user with an argument vector.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/tests/users_test_util.h"
#include "portable/tests/support/fileops_test_util.h"
#include "windows/system/NerDesktopStart.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"
#include "platform/errors.h"

namespace {

std::string S(const CStringW& s) {
    CStringA bytes = NerWideToUtf8(s);
    return std::string(bytes.GetString(), static_cast<size_t>(bytes.GetLength()));
}

CStringW W(const std::string& s) {
    return NerUtf8ToWide(s.c_str());
}

class DesktopStart : public ::testing::Test {
protected:
    void SetUp() override {
        ::chmod(m_folder.Path().c_str(), 0755);
        const std::string me = std::to_string(::geteuid());
        std::string passwd = "alice:x:2001:3001::@/alice:/bin/sh\n"
                             "bob:x:2002:3002::@/bob:/bin/sh\n"
                             "runner:x:4242:4243::@/runner:/bin/sh\n"
                             "me:x:" +
                             me + ":" + std::to_string(::getegid()) + "::@:/bin/sh\n";
        m_files = std::make_unique<usertest::AccountFiles>(
            m_folder, passwd,
            "staff:x:3001:\nbobs:x:3002:\nextra:x:3003:alice\nrun:x:4243:\nmore:x:4244:runner\n");
    }
    void TearDown() override { NerSetDesktopSessionForTesting(nullptr, -1); }

    // A program that writes its uid, gid, groups, HOME, USER and its arguments into the FIFO
    // named by its first argument.
    std::string RecorderAndFifo(std::string& fifo) {
        std::string script = m_folder.Path("record.sh");
        usertest::WriteFile(script, "#!/bin/sh\n"
                                    "{ id -u; id -g; id -G; printf '%s\\n' \"$HOME\" \"$USER\" \"$@\";\n"
                                    "  [ -e /proc/self/fd/200 ] && echo 'fd 200 inherited'; } > \"$1\"\n");
        ::chmod(script.c_str(), 0755);
        fifo = m_folder.Path("out.fifo");
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
        ::chmod(fifo.c_str(), 0666);
        return script;
    }

    // Everything the recorder writes, read until it closes its end.
    static std::string ReadFifo(const std::string& fifo) {
        int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        EXPECT_GE(fd, 0);
        std::string out;
        bool writerSeen = false;
        for (;;) {
            struct pollfd p {
                fd, POLLIN, 0
            };
            // A guard against a recorder that never comes, not a measure of anything.
            int ready = ::poll(&p, 1, 120000);
            EXPECT_GT(ready, 0) << "the started program never wrote";
            if (ready <= 0)
                break;
            char buf[512];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                writerSeen = true;
                out.append(buf, static_cast<size_t>(n));
            } else if (n == 0 && (writerSeen || (p.revents & POLLHUP) != 0)) {
                break; // the writer has come and gone
            }
        }
        ::close(fd);
        return out;
    }

    usertest::Folder m_folder{"kr-desktop"};
    std::unique_ptr<usertest::AccountFiles> m_files;
};

} // namespace

TEST_F(DesktopStart, DesktopUserComesFromSudoThenPkexecThenTheRuntimeFolder) {
    const std::string ownFolder = m_folder.Path(); // owned by this test's uid, "me"
    struct Case {
        const char* sudo;
        const char* pkexec;
        const char* runtime;
        const char* name;
    };
    const Case cases[] = {
        {"2001", nullptr, nullptr, "alice"},          {nullptr, "2002", nullptr, "bob"},
        {"2001", "2002", ownFolder.c_str(), "alice"}, {"", "2002", ownFolder.c_str(), "bob"},
        {nullptr, "", ownFolder.c_str(), "me"},
    };
    for (const Case& c : cases) {
        NerDesktopSessionFacts facts;
        facts.sudoUid = c.sudo;
        facts.pkexecUid = c.pkexec;
        facts.runtimeDir = c.runtime;
        NerDesktopUser user;
        CStringW sErr;
        ASSERT_TRUE(NerFindDesktopUser(facts, user, sErr)) << c.name << ": " << S(sErr);
        EXPECT_EQ(user.name, c.name);
    }
    NerDesktopSessionFacts facts;
    facts.sudoUid = "2001";
    NerDesktopUser alice;
    CStringW sErr;
    ASSERT_TRUE(NerFindDesktopUser(facts, alice, sErr));
    EXPECT_EQ(alice.uid, 2001u);
    EXPECT_EQ(alice.gid, 3001u);
    EXPECT_EQ(alice.groups, (std::vector<uint32_t>{3001, 3003}));
    EXPECT_EQ(alice.home, m_folder.Path("alice"));
}

TEST_F(DesktopStart, NoUsableDesktopUserFailsWithATextThatSaysWhy) {
    const std::string file = m_folder.Path("file");
    usertest::WriteFile(file, "x");
    struct Case {
        const char* sudo;
        const char* pkexec;
        const char* runtime;
        const char* says;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "cannot find Explorer: no desktop session user is known"},
        {"", "", "", "(error 50)"},
        {"20x1", "2002", nullptr, "SUDO_UID \"20x1\" is not a user id"},
        {"-1", nullptr, nullptr, "is not a user id"},
        {"+5", nullptr, nullptr, "is not a user id"},
        {" 5", nullptr, nullptr, "is not a user id"},
        {"4294967295", nullptr, nullptr, "is not a user id"},
        {"99999999999", nullptr, nullptr, "is not a user id"},
        {nullptr, "bob", nullptr, "PKEXEC_UID \"bob\" is not a user id"},
        {nullptr, nullptr, "run/user/1000", "is not an absolute path"},
        {nullptr, nullptr, "/nonexistent/kr-runtime", "cannot read XDG_RUNTIME_DIR"},
        {nullptr, nullptr, file.c_str(), "cannot read XDG_RUNTIME_DIR"},
        {"4711", nullptr, nullptr, "cannot find the desktop user 4711"},
    };
    for (const Case& c : cases) {
        NerDesktopSessionFacts facts;
        facts.sudoUid = c.sudo;
        facts.pkexecUid = c.pkexec;
        facts.runtimeDir = c.runtime;
        NerDesktopUser user;
        CStringW sErr;
        EXPECT_FALSE(NerFindDesktopUser(facts, user, sErr)) << c.says;
        EXPECT_NE(S(sErr).find(c.says), std::string::npos) << S(sErr);
        EXPECT_EQ(S(sErr).rfind("CreateProcessWithExplorerIntegrityLevel: ", 0), 0u) << S(sErr);
    }
}

TEST_F(DesktopStart, ElevatedStartRunsTheProgramAsTheDesktopUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting a program as another uid needs root";
    std::string fifo;
    std::string script = RecorderAndFifo(fifo);
    ASSERT_EQ(::mkdir(m_folder.Path("runner").c_str(), 0755), 0);
    NerDesktopSessionFacts facts;
    facts.sudoUid = "4242";
    NerSetDesktopSessionForTesting(&facts, 1);
    // The metacharacters stay inside their argument: no shell reads the command line.
    CStringW cmd = W("record.sh \"" + fifo + "\" \"two words\" \"a;b $(touch x)\"");
    DWORD eErr = 0;
    CStringW sErr;
    // A descriptor of the elevated process that a child would inherit if nothing stopped it.
    int secret = ::open(m_folder.Path("record.sh").c_str(), O_RDONLY);
    ASSERT_GE(secret, 0);
    ASSERT_EQ(::dup2(secret, 200), 200);
    ::close(secret);
    bool started = NerCreateProcessWithExplorerIntegrityLevel(W(script), cmd, eErr, sErr);
    ::close(200);
    ASSERT_TRUE(started) << S(sErr);
    EXPECT_EQ(ReadFifo(fifo), "4242\n4243\n4243 4244\n" + m_folder.Path("runner") + "\nrunner\n" + fifo +
                                  "\ntwo words\na;b $(touch x)\n");
}

TEST_F(DesktopStart, ProcessThatIsNotElevatedStartsTheProgramAsItself) {
    std::string fifo;
    std::string script = RecorderAndFifo(fifo);
    NerSetDesktopSessionForTesting(nullptr, 0);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerCreateProcessWithExplorerIntegrityLevel(W(script), W("rec \"" + fifo + "\""), eErr, sErr))
        << S(sErr);
    std::string out = ReadFifo(fifo);
    EXPECT_EQ(out.substr(0, out.find('\n')), std::to_string(::geteuid()));
}

TEST_F(DesktopStart, FailedStartsStartNothingAndSayWhy) {
    DWORD eErr = 0;
    CStringW sErr;
    NerDesktopSessionFacts none;
    NerSetDesktopSessionForTesting(&none, 1);
    EXPECT_FALSE(NerCreateProcessWithExplorerIntegrityLevel(u"/bin/true", u"true", eErr, sErr));
    EXPECT_EQ(eErr, NER::kNerErrKindGeneral);
    EXPECT_EQ(S(sErr).rfind("CreateProcessWithExplorerIntegrityLevel: cannot find Explorer", 0), 0u)
        << S(sErr);

    NerSetDesktopSessionForTesting(nullptr, 0);
    CStringW missing = W(m_folder.Path("no-such-program"));
    EXPECT_FALSE(NerCreateProcessWithExplorerIntegrityLevel(missing, u"no-such-program", eErr, sErr));
    EXPECT_EQ(eErr, NER::kNerErrKindGeneral);
    EXPECT_EQ(S(sErr),
              "CreateProcessWithExplorerIntegrityLevel: cannot create process with adjusted token: " +
                  S(NerGetWin32ErrorText(ERROR_FILE_NOT_FOUND)));

    // The start is logged before it is tried, and a password on its command line never reaches
    // the log.
    {
        fileopstest::MainLogCatcher log;
        EXPECT_FALSE(
            NerCreateProcessWithExplorerIntegrityLevel(missing, u"prog /password=hunter2", eErr, sErr));
        const std::string text = log.Text();
        EXPECT_NE(text.find("sCmdLine=prog /password=..."), std::string::npos) << text;
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    }

    CStringW tooLong(u'x', 32768);
    EXPECT_FALSE(NerCreateProcessWithExplorerIntegrityLevel(u"/bin/true", tooLong, eErr, sErr));
    EXPECT_NE(S(sErr).find("longer than 32767 characters"), std::string::npos) << S(sErr);
}
