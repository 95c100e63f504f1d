// The usage text against the parsers: every switch they read and every command is in it, with
// the exit codes; its head for a command line without a command; and the exit code of a command
// that ran several jobs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krcli/krcli.h"
#include "portable/system/ner-textconv.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/switches.h"

namespace {

std::string Utf8(const CStringW& s) {
    const CStringA a = NER::NerWideToUtf8(s);
    return std::string(a.GetString(), a.GetLength());
}

// The name stands in the text as a switch of its own: not as the start of a longer name.
bool Names(const std::string& text, const std::string& name) {
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const char next = at + name.size() < text.size() ? text[at + name.size()] : ' ';
        const bool longer = (next >= 'a' && next <= 'z') || (next >= '0' && next <= '9') || next == '-';
        if (!longer)
            return true;
    }
    return false;
}

TEST(Usage, NamesEverySwitchTheParsersRead) {
    const std::string usage = KrcliUsageText();
    CNerList<CStringW> program, job;
    NER::KrProgramSwitchNames(program);
    NER::KrJobSwitchNames(job);
    ASSERT_GT(program.GetCount(), 30u);
    ASSERT_GT(job.GetCount(), 100u);
    for (const CNerList<CStringW>* list : {&program, &job}) {
        for (POSITION pos = list->GetHeadPosition(); pos != nullptr;) {
            const std::string name = Utf8(list->GetNext(pos));
            EXPECT_TRUE(Names(usage, name)) << name << " is read by the parsers but not in the usage";
        }
    }
}

TEST(Usage, NamesTheCommandsTheExitCodesAndTheProfileFiles) {
    const std::string usage = KrcliUsageText();
    for (const char* command :
         {"analyze /all", "sync /all", "stop /all", "stop <job list>", "job-new", "job-tmp", "job-update",
          "job-delete", "job-list", "/runner-service=", "/jobs-file=", "/no-load-tic", "/encrypt-plain="})
        EXPECT_NE(usage.find(command), std::string::npos) << command;
    for (const char* line : {"\n 0  done", "\n 4  ", "\n11  ", "\n14  ",
                             "\n15  a sync was held back by the change limit", "\n-1  ", "\n-16 ", "\n-25 "})
        EXPECT_NE(usage.find(line), std::string::npos) << line;
    EXPECT_NE(usage.find("$? is 255 for -1, 231 for -25"), std::string::npos) << "what the shell sees";
    EXPECT_NE(usage.find("jobs-groups-options.tic"), std::string::npos);
    EXPECT_EQ(usage.find("jobs.tic and options.tic"), std::string::npos);
    EXPECT_NE(usage.find("given as \"-\""), std::string::npos) << "passwords from standard input";
    EXPECT_EQ(usage.find("\\_"), std::string::npos) << "Linux paths, not backslashes";
    EXPECT_NE(usage.find("/f1=/home/me/Pictures"), std::string::npos);
}

// Each store's URL is shown with where its host, bucket or container and key go, and how a key
// with "/" is written.
TEST(Usage, ShowsTheFolderUrlsOfTheStores) {
    const std::string usage = KrcliUsageText();
    for (const char* form :
         {"s3s://s3.amazonaws.com/<bucket>/<folder>", "(user: access key id, password: secret key",
          "s3://<host>:<port>/<bucket>/<folder>",
          "azures://<account>.blob.core.windows.net/<container>/<folder>",
          "azure://<account>:<key>@<host>:<port>/<container>/<folder>", "sftp://<host>[:<port>]/<path>",
          "smb://<server>/<share>/<folder>", "krtp://<server>:33333/file:///<path>",
          "qhome://S0/<home>/<folder>", "A key with \"/\" in it is written %2F in a URL.",
          "/speed-limit=<number> - File Copy Speed Limit in KB/s"})
        EXPECT_NE(usage.find(form), std::string::npos) << form;
    EXPECT_EQ(usage.find("Kb/sec"), std::string::npos);
}

TEST(Usage, TheHeadShowsTheCommandsAndWhereTheRestIs) {
    const std::string head = Utf8(KrcliUsageHead());
    EXPECT_NE(head.find("Usage: KRCLI "), std::string::npos);
    EXPECT_NE(head.find("sync <job list>"), std::string::npos);
    EXPECT_NE(head.find("krcli /help"), std::string::npos);
    EXPECT_EQ(head.find("Profile-Option is:"), std::string::npos) << "only the first lines";
    EXPECT_EQ(head.find("Job-Option is:"), std::string::npos) << "only the first lines";
}

TEST(ExitCodes, SeveralJobsEndWithTheWorstOutcome) {
    const struct {
        std::vector<int> outcomes;
        int code;
    } cases[] = {
        {{}, -1},
        {{0, 0}, 0},
        {{12, 0}, 12},
        {{0, 12}, 12},
        {{14, 13}, 13},
        {{13, 14}, 13},
        {{15, 13, 14, 0}, 15},
        {{0, 15, 11}, 11},
        {{11, 12, 15}, 12},
        {{4, 3}, 3},
        {{1, 4}, 1},
        {{2, 1}, 2},
        // A code outside the order is never hidden behind a better one.
        {{0, 22, 11}, 22},
    };
    for (const auto& c : cases) {
        int rc = -1;
        for (const int outcome : c.outcomes)
            rc = KrcliWorseOutcome(rc, outcome);
        EXPECT_EQ(rc, c.code) << ::testing::PrintToString(c.outcomes);
    }
}

} // namespace
