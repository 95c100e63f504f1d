// The Job menu's group entries over real jobs of the process's job list (membership toggled per
// job, the job list saved once with its reason), and the Tools commands of the local server:
// the set-ups' error box and the web administration page handed to a recording opener.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "korvelan/tests/support/box_answers.h"
#include "korvelan/tests/support/command_test.h"
#include "korvelan/tests/support/setup_stand_ins.h"
#include "korvelan/tests/support/view_stand_in.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/system/ner-user.h"
#include "portable/tests/support/main_log_file.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/startup/language.h"
#include "synclib/tests/support/jobs_test_util.h"

namespace {

using jobstest::Utf8;
using jobstest::W;

// Both ids are put straight into the frame's map by SetUp, so OnGroupEntry can turn them into
// group names without a menu being built. The id 32599 used further down is in neither constant
// nor map.
constexpr WORD kEntryG = 32560;
constexpr WORD kEntryGone = 32561;

// Jobs A, B and C and the group G live in the process-wide KrSettings(), not in the fixture, so a
// change made by a test outlasts its body. TearDown takes G out again before the base's own
// TearDown runs.
class GroupCommands : public korvelantest::CommandTest<> {
protected:
    GroupCommands() : CommandTest("kr-groupcmd") {}

    void SetUp() override {
        CommandTest::SetUp();
        for (const char* name : {"A", "B", "C"})
            jobstest::AddJob(KrSettings(), W(name), 0, m_profile.Url(std::string(name) + "/l"),
                             m_profile.Url(std::string(name) + "/r"));
        // A fatal check, because the toggle test uses what FindGroup gives for G without testing
        // it for null.
        ASSERT_NE(nullptr, KrSettings().InsertGroup(u"G"));
        // The Job menu was built while "Gone" still existed.
        m_frame.m_groupCommands[kEntryG] = u"G";
        // SetUp inserts no group of this name, so the entry leads from a known id to a name that
        // has no group behind it.
        m_frame.m_groupCommands[kEntryGone] = u"Gone";
    }
    void TearDown() override {
        KrSettings().RemoveGroup(u"G");
        CommandTest::TearDown();
    }

    // Asks G about the three known names, one by one, and returns them sorted, so the result does
    // not depend on the order in which jobs joined. A missing group gives the empty set, just as
    // an empty group does.
    std::set<std::string> Members() {
        std::set<std::string> members;
        const NER::CJobGroup* pGroup = KrSettings().FindGroup(u"G");
        for (const char* name : {"A", "B", "C"})
            if (pGroup != nullptr && pGroup->JobsInGroup.Contains(W(name)))
                members.insert(name);
        return members;
    }

    // Runs the command with every box it shows answered with OK; the boxes' texts.
    std::vector<std::string> RunAnsweringBoxes(LRESULT (KrMainFrmCommon::*handler)(WORD, WORD, HWND, BOOL&),
                                               WORD wId) {
        std::vector<std::string> boxes;
        korvelantest::AnswerBoxes(boxes, IDOK);
        BOOL bHandled = TRUE;
        (m_frame.*handler)(0, wId, nullptr, bHandled);
        // The boxes are collected while the command runs, after AnswerBoxes has returned, so its
        // idle handler keeps using the local vector. The handler must be gone before that vector
        // leaves this function.
        NER::gui::test::Handlers().erase(WM_ENTERIDLE);
        return boxes;
    }
};

// Each row sets members, current job and selection afresh, so no row depends on the one before it.
// In the mixed row A starts as a member and B does not: A leaves, B joins, G ends as {B}, and the
// log shows one save and one "Added Job" line.
TEST_F(GroupCommands, AnEntryTogglesEachSelectedJobAndSavesOnce) {
    const struct {
        const char* what;
        std::vector<const char*> before;   // members of G
        std::vector<const char*> selected; // the job list's selection
        const char* current;               // the current job ("" none), with G current when none
        WORD id;
        std::set<std::string> after;
        size_t saves; // "Job List saved: Added/Removed Jobs to Groups G" lines
        size_t added; // "Added Job" lines
    } cases[] = {
        {"two selected, neither in G: both join", {}, {"A", "B"}, "C", kEntryG, {"A", "B"}, 1, 2},
        {"the same entry again: both leave", {"A", "B"}, {"A", "B"}, "C", kEntryG, {}, 1, 0},
        {"mixed membership: each job moves its own way", {"A"}, {"A", "B"}, "C", kEntryG, {"B"}, 1, 1},
        {"no selection: the current job", {}, {}, "C", kEntryG, {"C"}, 1, 1},
        {"no selection nor current job: the group's jobs are not taken", {"A"}, {}, "", kEntryG, {"A"}, 1, 0},
        {"a group deleted since the menu was built", {"A"}, {"A", "B"}, "C", kEntryGone, {"A"}, 0, 0},
        {"an id the menu never built", {"A"}, {"A", "B"}, "C", 32599, {"A"}, 0, 0},
    };
    for (const auto& c : cases) {
        NER::CJobGroup* pGroup = KrSettings().FindGroup(u"G");
        pGroup->JobsInGroup.RemoveAll();
        for (const char* name : c.before)
            pGroup->JobsInGroup.Add(W(name));
        // Either a job is current without a group, or G is current without a job. The second form
        // is what lets the fifth row show that a current group does not stand in for a job: A
        // stays a member.
        if (*c.current != 0)
            KrSettings().SetCurrentJobAndGroup(W(c.current), CStringW());
        else
            KrSettings().SetCurrentJobAndGroup(CStringW(), u"G");
        KrSettings().m_lstSelectedJobs.RemoveAll();
        for (const char* name : c.selected)
            KrSettings().m_lstSelectedJobs.AddTail(W(name));
        // The log grows over all rows, so only the text past this length belongs to the row being
        // checked.
        const std::string logBefore = m_log.Text();

        BOOL bHandled = TRUE;
        EXPECT_EQ(0, m_frame.OnGroupEntry(0, c.id, nullptr, bHandled)) << c.what;

        EXPECT_EQ(c.after, Members()) << c.what;
        const std::string logged = m_log.Text().substr(logBefore.size());
        // Expected in the rows with a deleted group or an unknown id too: the command is logged
        // even when it then changes and saves nothing.
        EXPECT_EQ(1u, testutil::CountOf(logged, "Command: Add Job to Group\n")) << c.what;
        EXPECT_EQ(c.saves, testutil::CountOf(logged, "Job List saved: Added/Removed Jobs to Groups G\n"))
            << c.what;
        // The same number is wanted for the shorter text, so a save made for some other reason
        // would be noticed as well.
        EXPECT_EQ(c.saves, testutil::CountOf(logged, "Job List saved:")) << c.what;
        // Counts joining alone. When both jobs leave, the expected number is 0 although the list
        // is saved once.
        EXPECT_EQ(c.added, testutil::CountOf(logged, "Added Job ")) << c.what;
    }
}

// Not root: each set-up starts the elevated copy for the current user without waiting, and a
// refused start is shown in one box.
TEST_F(GroupCommands, TheSetUpsStartTheElevatedCopyAndShowARefusalInOneBox) {
    const struct {
        LRESULT (KrMainFrmCommon::*handler)(WORD, WORD, HWND, BOOL&);
        WORD id;
        const char* log;
        const char* switchWord;
        const char* refusal; // "" the start works
    } cases[] = {
        {&KrMainFrmCommon::OnSetupConnect, 32712, "Command: Tools -> Setup KR Connect\n",
         "/server-config=", ""},
        {&KrMainFrmCommon::OnSetupConnect, 32712, "Command: Tools -> Setup KR Connect\n",
         "/server-config=", "Cannot run a program as administrator: pkexec is not installed (error 50)"},
        {&KrMainFrmCommon::OnSetupRunnerService, 32713, "Command: Tools -> Setup Runner Service\n",
         "/runner-config=", ""},
        {&KrMainFrmCommon::OnSetupRunnerService, 32713, "Command: Tools -> Setup Runner Service\n",
         "/runner-config=", "The user declined"},
    };
    for (const auto& c : cases) {
        korvelantest::SetupStandIns standIns(c.refusal);
        const std::string logBefore = m_log.Text();
        const std::vector<std::string> boxes = RunAnsweringBoxes(c.handler, c.id);
        // Fatal, because boxes[0] is read next when a refusal is expected. The message tests for
        // an empty vector itself, as a missing box is one of the ways to fail here.
        ASSERT_EQ(*c.refusal ? 1u : 0u, boxes.size()) << c.log << (boxes.empty() ? "" : boxes[0]);
        if (*c.refusal)
            EXPECT_NE(std::string::npos, boxes[0].find(c.refusal)) << boxes[0];
        EXPECT_EQ(1u, testutil::CountOf(m_log.Text().substr(logBefore.size()), c.log));
        const std::string user = testutil::A(NerWideToUtf8(NerGetDomainUserName()));
        const std::string profile = testutil::A(NerWideToUtf8(g_sProfileFolder));
        // One start is expected in the refused cases too, since the attempt is recorded before its
        // outcome matters. The text is the program, each argument in brackets, then "no wait";
        // comparing the whole vector also rules out a second start.
        EXPECT_EQ(korvelantest::SetupStandIns::Starts(),
                  std::vector<std::string>{standIns.Program() + " [" + c.switchWord + user +
                                           "] [/elevated] [/profile=" + profile + "] no wait"});
    }
}

// The opener the page goes to: a script that writes each call's arguments, one a line.
class ServerPage : public GroupCommands {
protected:
    void SetUp() override {
        GroupCommands::SetUp();
        m_out = m_folder.Path("args");
        const std::string script = m_folder.Path("opener");
        // Writes "call" and then one line per argument, so "call", the URL and nothing else means
        // one call with exactly one argument. The braces put both prints under a single appending
        // redirect.
        std::ofstream(script)
            << "#!/bin/sh\n{ printf 'call\\n'; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> \""
            << m_out << "\"\n";
        ASSERT_EQ(0, chmod(script.c_str(), 0700));
        // The value is copied into a string, as the pointer from getenv need not survive the
        // setenv below. The separate flag tells a variable that was unset from one that was set
        // but empty.
        const char* old = getenv("KR_SHELL_OPENER");
        m_hadOpener = old != nullptr;
        if (m_hadOpener)
            m_oldOpener = old;
        setenv("KR_SHELL_OPENER", script.c_str(), 1);
    }
    void TearDown() override {
        KrFileServer().m_Settings.m_nWebUiPort = m_nOldPort;
        if (m_hadOpener)
            setenv("KR_SHELL_OPENER", m_oldOpener.c_str(), 1);
        else
            unsetenv("KR_SHELL_OPENER");
        GroupCommands::TearDown();
    }
    // What the opener wrote once the line is there (a bounded wait: the opener runs apart).
    std::string WaitForLine(const std::string& line) {
        std::string text;
        // Up to 300 tries 100 ms apart, about 30 seconds. When time runs out the text read last is
        // returned, so the caller's comparison fails and shows what had arrived.
        for (int i = 0; i < 300; ++i) {
            std::ifstream in(m_out);
            std::stringstream ss;
            ss << in.rdbuf();
            text = ss.str();
            // The line end is part of the search, so a line still being written is not taken for a
            // finished one.
            if (text.find(line + "\n") != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return text;
    }

    testutil::TempFolder m_folder{"kr-serverpage"};
    std::string m_out;
    bool m_hadOpener = false;
    std::string m_oldOpener;
    // Read when the fixture is constructed, before SetUp and the test body, so TearDown has the
    // port from before the test changed it.
    const int32_t m_nOldPort = KrFileServer().m_Settings.m_nWebUiPort;
};

TEST_F(ServerPage, ThePageOpensOnTheConfiguredPortOfLocalhost) {
    // The port of the server's settings as the program holds them.
    for (int port : {11000, 11001, 8443}) {
        // Starts each port with no file, so the text compared below holds this round's call alone.
        std::remove(m_out.c_str());
        KrFileServer().m_Settings.m_nWebUiPort = port;
        const std::string url = "http://localhost:" + std::to_string(port);
        const std::vector<std::string> boxes =
            RunAnsweringBoxes(&KrMainFrmCommon::OnAdvancedServerConfig, 32001);
        // The message is evaluated when the check fails, and then there is at least one box, so
        // boxes[0] exists.
        EXPECT_TRUE(boxes.empty()) << boxes[0];
        EXPECT_EQ("call\n" + url + "\n", WaitForLine(url)) << port;
    }
    EXPECT_EQ(3u, testutil::CountOf(m_log.Text(), "Command: Tools -> Advanced Server Config\n"));
}

TEST_F(ServerPage, AnOpenerThatCannotStartShowsItsErrorInOneBox) {
    // Takes the place of the script that SetUp named. TearDown still restores the value from
    // before SetUp, as that was saved earlier.
    setenv("KR_SHELL_OPENER", m_folder.Path("no-such-opener").c_str(), 1);
    const std::vector<std::string> boxes = RunAnsweringBoxes(&KrMainFrmCommon::OnAdvancedServerConfig, 32001);
    ASSERT_EQ(1u, boxes.size());
    EXPECT_NE(std::string::npos, boxes[0].find("no-such-opener")) << boxes[0];
}

} // namespace
