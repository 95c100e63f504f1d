// The console pipe: UTF-8 pieces that a read cuts in two arrive whole, the output of a real
// command lands in the edit, and Close during a long command ends the command's whole process
// group and the reader.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform-gui/tests/support/gui_test_util.h"
#include "runpad/console-pipe.h"
#include "runpad/tests/support.h"

namespace KrRunpad {
namespace {

struct CarryCase {
    const char* name;
    std::string first, second; // two reads
    std::u16string fromFirst, fromSecond;
};

TEST(Utf8Carry, ASequenceCutByAReadArrivesWholeWithTheNextRead) {
    const CarryCase cases[] = {
        {"two bytes, 1+1", "a\xC3", "\xA9z", u"a", u"\u00E9z"},
        {"three bytes, 1+2", "\xE2", "\x82\xAC", u"", u"\u20AC"},
        {"three bytes, 2+1", "x\xE2\x82", "\xAC", u"x", u"\u20AC"},
        {"four bytes, 1+3", "\xF0", "\x9F\x98\x80", u"", u"\U0001F600"},
        {"four bytes, 3+1", "\xF0\x9F\x98", "\x80!", u"", u"\U0001F600!"},
        {"whole in each", "\xC3\xA9", "\xC3\xA9", u"\u00E9", u"\u00E9"},
        // Broken input stays broken, one replacement per bad piece, and is not held back.
        {"a stray continuation byte", "a\x80", "b", u"a\uFFFD", u"b"},
        {"a lead the next read does not continue", "\xC3", "b", u"", u"\uFFFDb"},
        {"an overlong lead", "\xC0\x80", "", u"\uFFFD\uFFFD", u""},
        {"a surrogate's encoding", "\xED\xA0\x80", "", u"\uFFFD\uFFFD\uFFFD", u""},
    };
    for (const CarryCase& c : cases) {
        CUtf8Carry carry;
        EXPECT_EQ(c.fromFirst, carry.Feed(c.first)) << c.name;
        EXPECT_EQ(c.fromSecond, carry.Feed(c.second)) << c.name;
        EXPECT_EQ(u"", carry.Finish()) << c.name;
    }
}

TEST(Utf8Carry, AnUnfinishedSequenceAtTheEndBecomesOneReplacement) {
    CUtf8Carry carry;
    EXPECT_EQ(u"ok", carry.Feed("ok\xE2\x82"));
    EXPECT_EQ(u"\uFFFD", carry.Finish());
    EXPECT_EQ(u"", carry.Finish());
}

TEST(LineEnds, EveryLineEndsWithCrLfOnce) {
    EXPECT_EQ(u"a\r\nb\r\n", NormaliseLineEnds(u"a\nb\r\n"));
    EXPECT_EQ(u"\r\n\r\n", NormaliseLineEnds(u"\n\r\n"));
    EXPECT_EQ(u"a\rb", NormaliseLineEnds(u"a\rb"));
}

class ConsolePipe : public NER::gui::test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_top = MakeTop("top");
        m_edit = CreateWindowExW(0, u"Edit", nullptr, WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY, 0,
                                 0, 300, 200, m_top, nullptr, nullptr, nullptr);
        SendMessageW(m_edit, EM_LIMITTEXT, 0, 0);
    }
    void TearDown() override {
        DestroyWindow(m_top);
        GuiTest::TearDown();
    }
    HWND m_top = nullptr;
    HWND m_edit = nullptr;
};

TEST_F(ConsolePipe, NearTheEditsLimitTheOldest255CharactersMakeRoom) {
    struct Case {
        size_t before;  // characters in the edit
        size_t dropped; // of them, the oldest that go
    };
    // A limit of 1000: above 745 characters the oldest 255 go, a shorter text goes whole.
    const Case cases[] = {{745, 0}, {746, 255}, {999, 255}};
    SendMessageW(m_edit, EM_LIMITTEXT, 1000, 0);
    for (const Case& c : cases) {
        std::u16string old;
        for (size_t i = 0; i < c.before; ++i)
            old.push_back(static_cast<char16_t>(u'a' + i % 26));
        SetWindowTextW(m_edit, old.c_str());
        AppendToEdit(m_edit, u"new\n");
        EXPECT_EQ(old.substr(c.dropped) + u"new\r\n", test::Text(m_edit)) << c.before;
    }
    // A batch longer than 255 characters: as many more go as keep the edit within its limit.
    std::u16string old(900, u'o'), batch(400, u'b');
    SetWindowTextW(m_edit, old.c_str());
    AppendToEdit(m_edit, batch);
    EXPECT_EQ(old.substr(300) + batch, test::Text(m_edit));
    // A limit below 255: whatever stands goes, and the new text still lands.
    SendMessageW(m_edit, EM_LIMITTEXT, 100, 0);
    SetWindowTextW(m_edit, u"old");
    AppendToEdit(m_edit, u"new");
    EXPECT_EQ(u"new", test::Text(m_edit));
}

TEST_F(ConsolePipe, WithThePrefixOptionEveryLineStartsWithThePipesName) {
    CConsolePipe pipe(m_edit, CConsolePipe::kPrefixLines | CConsolePipe::kKeepObject);
    ASSERT_EQ(CConsolePipe::kStarted, pipe.Start(u"printf 'a\nb'; sleep 0.2; printf 'c\nd\n'"));
    ASSERT_TRUE(test::PumpUntil([&] { return pipe.ReaderEnded(); }));
    pipe.Close();
    char name[32];
    snprintf(name, sizeof name, "PIPE %lx: ", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&pipe)));
    std::u16string p(name, name + strlen(name));
    // "b" and "c" came in two reads and stay one line.
    EXPECT_EQ(p + u"a\r\n" + p + u"bc\r\n" + p + u"d\r\n", test::Text(m_edit));
}

TEST_F(ConsolePipe, ACharacterWrittenInTwoPiecesArrivesWhole) {
    CConsolePipe pipe(m_edit, CConsolePipe::kKeepObject);
    // The pause puts the two bytes of the character into two reads.
    ASSERT_EQ(CConsolePipe::kStarted, pipe.Start(u"printf 'caf\\303'; sleep 0.3; printf '\\251\\n'"));
    ASSERT_TRUE(test::PumpUntil([&] { return pipe.ReaderEnded(); }));
    pipe.Close();
    EXPECT_EQ(u"caf\u00E9\r\n", test::Text(m_edit));
}

TEST_F(ConsolePipe, OutputAndErrorsShareOnePipeAndLfLinesBecomeLines) {
    CConsolePipe pipe(m_edit, CConsolePipe::kKeepObject);
    ASSERT_EQ(CConsolePipe::kStarted, pipe.Start(u"echo out; echo err >&2"));
    ASSERT_TRUE(test::PumpUntil([&] { return pipe.ReaderEnded(); }));
    pipe.Close();
    EXPECT_EQ(u"out\r\nerr\r\n", test::Text(m_edit));
}

TEST_F(ConsolePipe, CloseDuringALongCommandEndsItsProcessGroupAndTheReader) {
    CConsolePipe pipe(m_edit, CConsolePipe::kKeepObject);
    // The shell and two sleeps of its own, one of them in the background holding the pipe.
    ASSERT_EQ(CConsolePipe::kStarted, pipe.Start(u"sleep 100 & echo started; sleep 100"));
    ASSERT_TRUE(test::PumpUntil([&] { return test::Text(m_edit) == u"started\r\n"; }));
    pid_t group = pipe.ChildProcessId();
    ASSERT_GT(group, 0);
    ASSERT_EQ(3, test::LiveMembers(group)) << "the shell and its two sleeps run in a group of their own";
    EXPECT_TRUE(pipe.Running());
    pipe.Close();
    EXPECT_FALSE(pipe.Running()) << "the reader was joined";
    EXPECT_TRUE(pipe.ReaderEnded());
    EXPECT_EQ(0, test::LiveMembers(group)) << "nothing of the command's group runs on";
}

TEST_F(ConsolePipe, AnEmptyCommandOrAMissingShellStartsNothingAndARunningPlainPipeIsBusy) {
    CConsolePipe empty(m_edit, 0);
    EXPECT_EQ(CConsolePipe::kNotStarted, empty.Start(u""));
    CConsolePipe missing(m_edit, 0);
    missing.m_shell = "/nonexistent/sh";
    EXPECT_EQ(CConsolePipe::kNotStarted, missing.Start(u"echo hi"));
    EXPECT_FALSE(missing.Running());
    CConsolePipe busy(m_edit, CConsolePipe::kKeepObject);
    ASSERT_EQ(CConsolePipe::kStarted, busy.Start(u"sleep 100"));
    EXPECT_EQ(CConsolePipe::kBusyOrFailed, busy.Start(u"echo again"));
    busy.Close();
}

TEST_F(ConsolePipe, APersistentShellRunsTheCommandsHandedToIt) {
    CConsolePipe pipe(m_edit, CConsolePipe::kPersistent | CConsolePipe::kKeepObject);
    ASSERT_EQ(CConsolePipe::kStarted, pipe.Start(u"echo one"));
    ASSERT_EQ(CConsolePipe::kStarted, pipe.Start(u"echo two"));
    ASSERT_TRUE(test::PumpUntil([&] { return test::Text(m_edit) == u"one\r\ntwo\r\n"; }));
    pipe.Close();
}

} // namespace
} // namespace KrRunpad
