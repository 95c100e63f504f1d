// The real program starter with a real child: a script that writes down its arguments and what
// its environment holds, read back once it has run; a program that is not there; and where the
// installation's programs are looked for.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys-gui/main-program/kr-program-starter.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"

namespace {

std::string Utf8(const CStringW& s) {
    const CStringA a = NER::NerWideToUtf8(s);
    return std::string(a.GetString(), static_cast<size_t>(a.GetLength()));
}

// The "name=value" lines the child wrote, once it has written them all (bounded wait), each
// name with every value it was given.
std::map<std::string, std::vector<std::string>> ReadReport(const std::string& path) {
    std::map<std::string, std::vector<std::string>> out;
    for (int i = 0; i < 600 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            out[line.substr(0, eq)].push_back(line.substr(eq + 1));
    }
    return out;
}

class ProgramStarter : public ::testing::Test {
protected:
    void SetUp() override {
        m_script = m_folder.Path("krexplorer");
        std::ofstream(m_script) << "#!/bin/sh\n"
                                   "{\n"
                                   "  printf 'count=%s\\n' \"$#\"\n"
                                   "  printf 'args=%s\\n' \"$*\"\n"
                                   // The environment as the child was given it, before the
                                   // shell makes its own of it.
                                   "  tr '\\000' '\\n' < /proc/$$/environ\n"
                                   "} > \"$0.part\" && mv \"$0.part\" \"$0.out\"\n";
        ASSERT_EQ(::chmod(m_script.c_str(), 0700), 0);
        ::setenv("KR_STARTER_TEST_KEPT", "kept value", 1);
    }
    void TearDown() override {
        ::unsetenv("KR_STARTER_TEST_KEPT");
        ::unsetenv("KR_CONN");
    }

    testutil::TempFolder m_folder{"kr-starter"};
    std::string m_script;
};

TEST_F(ProgramStarter, TheExplorerGetsTheConnectionInItsOnlyKrConnAndTheRestOfTheEnvironment) {
    const struct {
        const char* what;
        bool connWord;
        const char* callerConn; // the caller's own KR_CONN, or null
        const char* args;       // the child's words
    } cases[] = {
        {"the main program's start, over a KR_CONN of the caller's", true, "left-over", "/conn="},
        {"the explorer's New Window, the caller without one", false, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(m_script + ".out");
        if (c.callerConn != nullptr)
            ::setenv("KR_CONN", c.callerConn, 1);
        else
            ::unsetenv("KR_CONN");
        KrConnOptsList conn;
        conn.m_Conn.m_sUrl = u"sftp://bob@127.0.0.1/backup";
        conn.m_Opts.bEncryptFiles = true;
        CStringW sErr;
        ASSERT_TRUE(KrStartExplorerAt(m_folder.W("krexplorer"), conn, c.connWord, sErr)) << Utf8(sErr);
        std::map<std::string, std::vector<std::string>> report = ReadReport(m_script + ".out");
        EXPECT_EQ(report["count"], std::vector<std::string>{c.connWord ? "1" : "0"});
        EXPECT_EQ(report["args"], std::vector<std::string>{c.args});
        EXPECT_EQ(report["KR_STARTER_TEST_KEPT"], std::vector<std::string>{"kept value"});
        ASSERT_EQ(report["KR_CONN"].size(), 1u);
        KrConnOptsList got;
        ASSERT_TRUE(KrConnOptsListFromText(CStringA(report["KR_CONN"][0].c_str()), got))
            << report["KR_CONN"][0];
        EXPECT_EQ(Utf8(got.m_Conn.m_sUrl), "sftp://bob@127.0.0.1/backup");
        EXPECT_TRUE(got.m_Opts.bEncryptFiles);
        // The caller's own entry is left as it was.
        const char* own = std::getenv("KR_CONN");
        EXPECT_EQ(own != nullptr ? std::string(own) : std::string("(none)"),
                  c.callerConn != nullptr ? c.callerConn : "(none)");
    }
}

TEST_F(ProgramStarter, AProgramThatIsNotThereFailsWithItsText) {
    CStringW sErr;
    EXPECT_FALSE(KrProgramStarter().Start(m_folder.W("no-such-program"), CNerArray<CStringW>(),
                                          CNerArray<CStringW>(), sErr));
    EXPECT_FALSE(sErr.IsEmpty());
}

TEST(CompanionProgramPath, LiesInTheGivenFolderElseInTheRunningProgramsFolder) {
    KrSetCompanionFolderForTesting(u"/opt/korvelan/");
    EXPECT_EQ(Utf8(KrCompanionProgramPath(kKrExplorerProgramName)), "/opt/korvelan/krexplorer");
    KrSetCompanionFolderForTesting(CStringW());
    char buf[PATH_MAX + 1] = {};
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    ASSERT_GT(n, 0);
    const std::filesystem::path self(std::string(buf, static_cast<size_t>(n)));
    EXPECT_EQ(Utf8(KrCompanionProgramPath(kKrExplorerProgramName)),
              (self.parent_path() / "krexplorer").string());
}

} // namespace
