// The run actions: a program action split into its program and arguments before any macro is
// put in, each macro reaching the program as the one argument it stands in (a recording program
// shows the vector, and nothing a shell would run happens), the prefixes, the exit codes, and the
// mails handed to the mail program with their subjects on one line and their bodies cut to 8 KB.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "portable/system/ner-textconv.h"
#include "portable/tests/support/smtp_peer_util.h"
#include "synclib/engine/run-actions.h"
#include "synclib/tests/support/exec_test_util.h"

namespace {

using exectest::Utf8;

// A program that writes each of its arguments, one per line with the line ends escaped, to the
// file its first argument names, and exits with the code its second argument gives.
const char kRecorder[] = R"(#!/usr/bin/env python3
import sys
with open(sys.argv[1], "w") as f:
    for a in sys.argv[3:]:
        f.write(a.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r") + "\n")
sys.exit(int(sys.argv[2]))
)";

// The mail program stand-in: every argument, one per line, into $KR_TEST_MAIL_OUT.
const char kMailRecorder[] = R"(#!/usr/bin/env python3
import os, sys
with open(os.environ["KR_TEST_MAIL_OUT"], "w") as f:
    for a in sys.argv[1:]:
        f.write(a.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r") + "\n")
)";

std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

class RunActions : public exectest::LocalJob {
protected:
    void SetUp() override {
        LocalJob::SetUp();
        m_recorder = m_root + "/rec ord.py";
        testutil::WriteAll(m_recorder, kRecorder);
        ::chmod(m_recorder.c_str(), 0755);
        m_mailer = m_root + "/mailer.py";
        testutil::WriteAll(m_mailer, kMailRecorder);
        ::chmod(m_mailer.c_str(), 0755);
        m_out = m_root + "/args.txt";
    }
    void TearDown() override {
        ::unsetenv("KR_MAIL_PROGRAM");
        ::unsetenv("KR_TEST_MAIL_OUT");
        LocalJob::TearDown();
    }
    bool Run(const CStringW& action, bool bSucceeded = true) {
        m_exit = -2;
        m_e = 0;
        m_t.Empty();
        return KrSendEmailOrRunProgram(m_job, &m_ctx, action, false, bSucceeded,
                                       u"remote said \"no\"; $(rm x)", m_log, &m_sink, m_exit, m_e, m_t);
    }
    CStringW Recorder(const char* code, const std::string& out = std::string()) const {
        return u"\"" + NER::NerUtf8ToWide(m_recorder.c_str()) + u"\" \"" +
               NER::NerUtf8ToWide((out.empty() ? m_out : out).c_str()) + u"\" " + NER::NerUtf8ToWide(code);
    }
    void UseMailRecorder() {
        ::setenv("KR_MAIL_PROGRAM", m_mailer.c_str(), 1);
        ::setenv("KR_TEST_MAIL_OUT", m_out.c_str(), 1);
    }
    std::string m_recorder, m_mailer, m_out;
    CStringW m_log;
    int m_exit = -2;
    DWORD m_e = 0;
    CStringW m_t;
};

TEST_F(RunActions, SplittingAProgramAction) {
    const struct {
        const char16_t* action;
        std::vector<std::string> argv;
    } cases[] = {
        {u"prog a \"b c\" d", {"prog", "a", "b c", "d"}},
        {u"  \"/opt/my tools/run\" --x=\"1 2\"  ", {"/opt/my tools/run", "--x=1 2"}},
        {u"prog %JOBNAME% \"%LF%\"", {"prog", "%JOBNAME%", "%LF%"}},
        {u"prog a\\\"b", {"prog", "a\"b"}},
    };
    for (const auto& c : cases) {
        CNerArray<CStringW> argv;
        ASSERT_TRUE(KrSplitProgramAction(c.action, argv, m_e, m_t)) << Utf8(m_t);
        std::vector<std::string> got;
        for (size_t i = 0; i < argv.GetCount(); ++i)
            got.push_back(Utf8(argv.GetAt(i)));
        EXPECT_EQ(got, c.argv) << Utf8(CStringW(c.action));
    }
    CNerArray<CStringW> argv;
    EXPECT_FALSE(KrSplitProgramAction(u"\"/opt/prog x y", argv, m_e, m_t));
    EXPECT_EQ(m_e, 6u);
    EXPECT_EQ(Utf8(m_t), "Unclosed quote: \"/opt/prog x y");
}

TEST_F(RunActions, MacrosInOnePassTextsQuotedOnlyWhereAsked) {
    m_job.m_options.Name = u"Job %ERRORS% x";
    m_job.m_nErrors = 3;
    m_job.m_nConflicts = 2;
    KrRunMacroValues v;
    v.m_sResult = u"bad";
    v.m_tStart = 1706745599;
    v.m_tFinish = 1706745599 + 125;
    EXPECT_EQ(Utf8(KrExpandRunMacros(m_job, nullptr, v, u"%JOBNAME%/%ERRORS%/%CONFLICTS%", true)),
              "\"Job %ERRORS% x\"/3/2");
    EXPECT_EQ(Utf8(KrExpandRunMacros(m_job, nullptr, v, u"[%JOBNAME%] %RESULT% %TELAPSED% %NOPE%", false)),
              "[Job %ERRORS% x] bad 2 %NOPE%");
    EXPECT_EQ(Utf8(KrExpandRunMacros(m_job, nullptr, v, u"%TSTART%-%TFINISH%", false)),
              "240131-235959-240201-000204");
    EXPECT_EQ(Utf8(KrExpandRunMacros(m_job, nullptr, v, u"%LF%", false)), m_root + "/left");
    // Not connected: the actual roots are empty.
    EXPECT_EQ(Utf8(KrExpandRunMacros(m_job, nullptr, v, u"<%LF_ACT%>", false)), "<>");
}

TEST_F(RunActions, EachMacroIsOneArgumentAndNoShellRuns) {
    // Names and paths a shell would take apart and run.
    m_job.m_options.Name = u"He said \"hi\"; $(touch PWNED) `touch PWNED2` & x";
    const std::string odd = m_root + "/left; $(touch PWNED3) dir";
    std::filesystem::create_directories(odd);
    m_job.m_options.Side1.m_Eff_Conn.m_sUrl = u"file://" + NER::NerUtf8ToWide(odd.c_str());
    m_job.m_nErrors = 4;
    Connect();
    const std::string marker = std::filesystem::current_path().string();
    ASSERT_TRUE(Run(Recorder("0") + u" --job %JOBNAME% \"--left=%LF%\" %ERRORS% %RESULT% %LF_ACT%", false))
        << Utf8(m_t);
    EXPECT_EQ(m_exit, 0);
    EXPECT_EQ(Lines(m_out),
              (std::vector<std::string>{"--job", "He said \"hi\"; $(touch PWNED) `touch PWNED2` & x",
                                        "--left=" + odd, "4", "remote said \"no\"; $(rm x)", odd}));
    for (const char* m : {"PWNED", "PWNED2", "PWNED3"}) {
        EXPECT_FALSE(std::filesystem::exists(marker + "/" + m));
        EXPECT_FALSE(std::filesystem::exists(m_root + "/" + m));
    }
    EXPECT_TRUE(m_sink.Logged("Sync: Running: " + m_recorder) ||
                m_sink.Logged("Analyze: Running: " + m_recorder));
    EXPECT_TRUE(m_sink.Logged("Program returned control: " + m_recorder));
}

TEST_F(RunActions, ExitCodesAndPrefixes) {
    ASSERT_TRUE(Run(Recorder("3"))) << Utf8(m_t);
    EXPECT_EQ(m_exit, 3);
    // Not waited for: exit code 0 at once (it writes a file of its own whenever it runs).
    ASSERT_TRUE(Run(u"nowait: " + Recorder("5", m_root + "/nowait.txt"))) << Utf8(m_t);
    EXPECT_EQ(m_exit, 0);
    // Trouble only: a clean run does nothing.
    std::filesystem::remove(m_out);
    ASSERT_TRUE(Run(u"errors: " + Recorder("0")));
    EXPECT_EQ(m_exit, -1);
    EXPECT_FALSE(std::filesystem::exists(m_out));
    // An empty action does nothing and succeeds.
    ASSERT_TRUE(Run(u"   "));
    EXPECT_EQ(m_exit, -2);
    // A program that is not there.
    EXPECT_FALSE(Run(u"/no/such/program a b"));
    EXPECT_EQ(m_e, 6u);
    EXPECT_EQ(m_exit, 0);
    EXPECT_EQ(Utf8(m_t).rfind("Error running program: /no/such/program a b: ", 0), 0u) << Utf8(m_t);
}

TEST_F(RunActions, PreAnalyzeActionGivesItsExitCode) {
    m_job.m_options.PreAnalyzeScriptOrEmail = Recorder("3");
    int code = -2;
    ASSERT_TRUE(KrRunPreAnalyzeAction(m_job, m_ctx, code, m_e, m_t)) << Utf8(m_t);
    EXPECT_EQ(code, 3);
}

TEST_F(RunActions, MailWithErrorsPrefixAndItsTextOnOneLine) {
    UseMailRecorder();
    ASSERT_TRUE(Run(u"errors: me@example.org"));
    EXPECT_FALSE(std::filesystem::exists(m_out));
    m_job.m_nConflicts = 1;
    m_job.m_options.Name = u"J";
    ASSERT_TRUE(Run(u"errors: me@example.org:%JOBNAME% line\r\nBcc: evil@example.org")) << Utf8(m_t);
    EXPECT_EQ(m_exit, 0);
    const auto args = Lines(m_out);
    ASSERT_GE(args.size(), 6u);
    EXPECT_EQ(args[1], "--subject");
    EXPECT_EQ(args[2], "\"J\" lineBcc: evil@example.org");
    EXPECT_EQ(args[3], "--body");
    EXPECT_EQ(args[4], "\"J\" line\\r\\nBcc: evil@example.org");
    EXPECT_EQ(args.back(), "me@example.org");
    EXPECT_TRUE(m_sink.Logged("Email has been sent via MAPI"));
}

TEST_F(RunActions, MailBodyIsTheLogCutTo8K) {
    UseMailRecorder();
    m_job.m_bSync = true;
    m_job.m_options.Name = u"J";
    m_log = NER::NerUtf8ToWide((m_root + "/job.log").c_str());
    const struct {
        size_t size;
        bool noted;
    } cases[] = {{8191, false}, {8192, true}, {20000, true}};
    for (const auto& c : cases) {
        testutil::WriteAll(m_root + "/job.log", std::string(c.size, 'x'));
        ASSERT_TRUE(Run(u"me@example.org")) << Utf8(m_t);
        const auto args = Lines(m_out);
        ASSERT_GE(args.size(), 5u);
        EXPECT_EQ(args[2].rfind("Korvelan Job 'J' Sync Done changes=0 synced=0 errors=0 conflicts=0", 0), 0u);
        const std::string& body = args[4];
        EXPECT_EQ(body.substr(0, std::min<size_t>(c.size, 8192)),
                  std::string(std::min<size_t>(c.size, 8192), 'x'));
        EXPECT_EQ(body.find("truncated to 8Kb, for details see attachment") != std::string::npos, c.noted)
            << c.size;
        EXPECT_NE(std::find(args.begin(), args.end(), "--attach"), args.end());
    }
    ASSERT_TRUE(Run(u"noattach: me@example.org")) << Utf8(m_t);
    const auto args = Lines(m_out);
    EXPECT_EQ(std::find(args.begin(), args.end(), "--attach"), args.end());
    EXPECT_NE(args[4].find("truncated to 8Kb, for details see complete job log"), std::string::npos);
}

TEST_F(RunActions, AJobMailGoesOverSmtpWithTheLogAttached) {
    testutil::TempFolder mailFolder("kr-job-mail");
    smtptest::SmtpPeer peer;
    std::string error;
    ASSERT_TRUE(peer.Start(mailFolder.Path(), {}, &error)) << error;
    const CNerSmtpServer saved = g_SyncLibOptions.m_SmtpServer;
    g_SyncLibOptions.m_bUseSmtpToEmail = true;
    g_SyncLibOptions.m_SmtpServer.Host = u"127.0.0.1";
    g_SyncLibOptions.m_SmtpServer.Port = peer.Port();
    g_SyncLibOptions.m_SmtpServer.SenderEmail = u"runner@kr.test";
    m_job.m_bSync = true;
    m_job.m_options.Name = u"J";
    // Log lines far over the 998 bytes an SMTP line may have.
    std::string log;
    for (int i = 0; i < 20; ++i)
        log += "line " + std::to_string(i) + " " + std::string(2500, 'x') + " = done\n";
    testutil::WriteAll(m_root + "/job.log", log);
    m_log = NER::NerUtf8ToWide((m_root + "/job.log").c_str());
    const bool ok = Run(u"ops@x.test");
    g_SyncLibOptions.m_bUseSmtpToEmail = false;
    g_SyncLibOptions.m_SmtpServer = saved;
    ASSERT_TRUE(ok) << Utf8(m_t) << "\n" << peer.Said();
    const std::vector<smtptest::Parsed> parsed = smtptest::ParseMessages(peer.Messages());
    ASSERT_EQ(parsed.size(), 1u) << peer.Said();
    const smtptest::Parsed& p = parsed[0];
    EXPECT_EQ(p.to, "<ops@x.test>");
    EXPECT_EQ(p.subject.rfind("Korvelan Job 'J' Sync Done", 0), 0u) << p.subject;
    EXPECT_EQ(p.body.rfind("line 0 xxx", 0), 0u);
    EXPECT_NE(p.body.find("truncated to 8Kb, for details see attachment"), std::string::npos);
    EXPECT_EQ(p.fileName, "job.log");
    // The log's line feeds travel as CR LF, the line ends of a mail.
    std::string crlf;
    for (char c : log)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(p.file == crlf) << "the attachment decodes to the log";
    EXPECT_LE(p.longest, 76u);
}

TEST_F(RunActions, AJobMailToAnAddressWithALineBreakIsRefused) {
    g_SyncLibOptions.m_bUseSmtpToEmail = true;
    g_SyncLibOptions.m_SmtpServer.Host = u"127.0.0.1";
    g_SyncLibOptions.m_SmtpServer.Port = 9;
    g_SyncLibOptions.m_SmtpServer.SenderEmail = u"runner@kr.test";
    const bool ok = Run(u"ops@x.test\r\nother@x.test");
    g_SyncLibOptions.m_bUseSmtpToEmail = false;
    g_SyncLibOptions.m_SmtpServer = CNerSmtpServer();
    EXPECT_FALSE(ok);
    EXPECT_EQ(m_e, 6u);
    EXPECT_EQ(Utf8(m_t).rfind("Cannot email log file via SMTP: Recipient Email address cannot contain", 0),
              0u)
        << Utf8(m_t);
}

} // namespace
