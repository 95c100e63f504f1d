// The clipboard towards other programs, against the fake desktop peer: what the program offers
// and how another program reads it, what another program offers and how the program reads it
// (checked: text must be UTF-8, file lists strictly local files, sizes bounded), and the OLE
// clipboard over both.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform-gui/api/win32.h"
#include "platform-gui/headless/fake-selection-peer.h"
#include "platform-gui/shell/mime-convert.h"
#include "platform-gui/tests/support/gui_test_util.h"

namespace {

using NER::gui::CNerFakeSelectionPeer;
using NER::gui::test::GuiTest;

// Copies exactly the bytes given and adds no terminator; Wide supplies one for text.
HGLOBAL BlockOf(const std::string& bytes) {
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(g), bytes.data(), bytes.size());
    GlobalUnlock(g);
    return g;
}

// The UTF-16 text as raw bytes, terminator included: "mine" gives (4 + 1) * 2 = 10 bytes. Expected
// values built with it therefore check the terminator as well.
std::string Wide(const std::u16string& s) {
    return std::string(reinterpret_cast<const char*>(s.c_str()), (s.size() + 1) * 2);
}

// Copies the block and leaves the handle with its owner, so a clipboard handle may be passed only
// while the clipboard is open.
std::string BytesOf(HANDLE h) {
    std::string s(static_cast<const char*>(GlobalLock(h)), GlobalSize(h));
    GlobalUnlock(h);
    return s;
}

// The value's four bytes in the machine's own order, as a drop effect is stored in its block.
std::string Dword(DWORD v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

// Puts the fake peer in the place of the desktop for each test. Put and Get act as the program,
// while calls on the peer itself act as the other programs.
class DesktopClipboardTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        NER::gui::NerSetSelectionPeer(&m_peer);
    }
    void TearDown() override {
        // The clipboard is emptied while the peer is still installed. The pointer is then
        // withdrawn, because the peer dies with the fixture and must not be reached afterwards.
        if (OpenClipboard(nullptr)) {
            EmptyClipboard();
            CloseClipboard();
        }
        NER::gui::NerSetSelectionPeer(nullptr);
        GuiTest::TearDown();
    }
    // Replaces the clipboard's content with the formats in list order, which is also the order the
    // offers are expected in. An empty list just empties it. The clipboard is opened without a
    // window, so no window is asked to render or told of the loss. A failed assertion here leaves
    // only this helper, not the test that called it.
    void Put(const std::vector<std::pair<UINT, std::string>>& formats) {
        ASSERT_TRUE(OpenClipboard(nullptr));
        ASSERT_TRUE(EmptyClipboard());
        for (const auto& [f, bytes] : formats)
            SetClipboardData(f, BlockOf(bytes));
        ASSERT_TRUE(CloseClipboard());
    }
    // Opens and closes the clipboard around one read, so successive calls are separate openings.
    // The two bracketed answers keep a failed open apart from missing data.
    std::string Get(UINT format) {
        std::string out = "(none)";
        if (!OpenClipboard(nullptr))
            return "(not open)";
        // The bytes must be copied before closing, as the handle belongs to the clipboard.
        if (HANDLE h = GetClipboardData(format))
            out = BytesOf(h);
        CloseClipboard();
        return out;
    }
    CNerFakeSelectionPeer m_peer;
};

TEST_F(DesktopClipboardTest, TextIsOfferedAsUtf8UnderBothNames) {
    // The block holds UTF-16 with a terminator; the peer should see UTF-8 without one, the same
    // under either name.
    Put({{CF_UNICODETEXT, Wide(u"na\u00EFve \u20AC")}});
    EXPECT_EQ((std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8"}), m_peer.OfferedTypes());
    std::string got;
    ASSERT_TRUE(m_peer.Read("UTF8_STRING", got));
    EXPECT_EQ("na\xC3\xAFve \xE2\x82\xAC", got) << "without the zero";
    ASSERT_TRUE(m_peer.Read("text/plain;charset=utf-8", got));
    EXPECT_EQ("na\xC3\xAFve \xE2\x82\xAC", got);
    EXPECT_FALSE(m_peer.Read("text/uri-list", got)) << "not offered";
    Put({});
    EXPECT_TRUE(m_peer.OfferedTypes().empty()) << "an emptied clipboard offers nothing";
}

TEST_F(DesktopClipboardTest, WhatAnotherThreadPutsIsOfferedByTheUiThread) {
    // The clipboard is shared by the process, but the offer to the desktop is made on the UI
    // thread. The worker's data is complete after the join, yet reaches the peer only when Pump
    // runs that thread's messages.
    std::thread([&] { Put({{CF_UNICODETEXT, Wide(u"from a worker")}}); }).join();
    EXPECT_TRUE(m_peer.OfferedTypes().empty()) << "not before the UI thread runs";
    Pump();
    EXPECT_EQ((std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8"}), m_peer.OfferedTypes());
    std::string got;
    ASSERT_TRUE(m_peer.Read("UTF8_STRING", got));
    EXPECT_EQ("from a worker", got);
}

TEST_F(DesktopClipboardTest, AFileListIsOfferedAsUrisAndCopiedFilesWithTheCutVerb) {
    UINT effect = RegisterClipboardFormatW(u"Preferred DropEffect");
    UINT pvt = RegisterClipboardFormatW(u"KorvelanExplorerPvt");
    // A space, an accented letter and a percent sign each need escaping in a URI: they become %20,
    // %C3%A9 and %25.
    std::string block = NER::gui::NerDropFilesBlock({u"/tmp/a b.txt", u"/tmp/\u00E9t\u00E9%"});
    // The drop effect says whether the files are to be copied or moved, and from it comes the verb
    // in the copied-files type.
    Put({{CF_HDROP, block}, {effect, Dword(DROPEFFECT_MOVE)}, {pvt, "private bytes"}});
    const std::vector<std::string> types = m_peer.OfferedTypes();
    // The types follow the order of the formats set, and the one file list yields two of them.
    EXPECT_EQ((std::vector<std::string>{"text/uri-list", "x-special/gnome-copied-files",
                                        "application/x-korvelan-format;name=Preferred%20DropEffect",
                                        "KorvelanExplorerPvt"}),
              types)
        << "the explorer's private block under its bare name, other registered formats under the prefix";
    std::string got;
    ASSERT_TRUE(m_peer.Read("text/uri-list", got));
    // Here every line ends in CR LF, the last one too.
    EXPECT_EQ("file:///tmp/a%20b.txt\r\nfile:///tmp/%C3%A9t%C3%A9%25\r\n", got);
    ASSERT_TRUE(m_peer.Read("x-special/gnome-copied-files", got));
    // This type has the verb on its first line, bare line feeds between lines and none after the
    // last.
    EXPECT_EQ("cut\nfile:///tmp/a%20b.txt\nfile:///tmp/%C3%A9t%C3%A9%25", got);
    ASSERT_TRUE(m_peer.Read("KorvelanExplorerPvt", got));
    EXPECT_EQ("private bytes", got) << "a registered format travels as it is";
    ASSERT_TRUE(m_peer.Read("application/x-korvelan-format;name=Preferred%20DropEffect", got));
    EXPECT_EQ(Dword(DROPEFFECT_MOVE), got);

    Put({{CF_HDROP, block}, {effect, Dword(DROPEFFECT_COPY)}});
    ASSERT_TRUE(m_peer.Read("x-special/gnome-copied-files", got));
    // Searching backwards from position 0 matches only at the start, so this asks whether the text
    // begins with the copy verb.
    EXPECT_EQ(0u, got.rfind("copy\n", 0));
}

TEST_F(DesktopClipboardTest, DataMadeWhenAskedIsMadeForTheOtherProgram) {
    HWND owner = MakeTop("owner");
    int asked = 0;
    // No program code reads the clipboard in this test: the request to render arrives because the
    // peer reads.
    NER::gui::test::Handlers()[WM_RENDERFORMAT] = [&](HWND, UINT, WPARAM wp, LPARAM, LRESULT& r) {
        ++asked;
        SetClipboardData(static_cast<UINT>(wp), BlockOf(Wide(u"late")));
        r = 0;
        return true;
    };
    ASSERT_TRUE(OpenClipboard(owner));
    ASSERT_TRUE(EmptyClipboard());
    // A null handle promises the format. The promise alone must be enough for the text to be
    // offered to the desktop.
    SetClipboardData(CF_UNICODETEXT, nullptr);
    ASSERT_TRUE(CloseClipboard());
    std::string got;
    ASSERT_TRUE(m_peer.Read("UTF8_STRING", got));
    EXPECT_EQ("late", got);
    EXPECT_EQ(1, asked);
}

TEST_F(DesktopClipboardTest, AnotherProgramsTextAndFilesAreReadThroughTheClipboard) {
    HWND owner = MakeTop("owner");
    int destroyed = 0;
    NER::gui::test::Handlers()[WM_DESTROYCLIPBOARD] = [&](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
        ++destroyed;
        r = 0;
        return true;
    };
    ASSERT_TRUE(OpenClipboard(owner));
    ASSERT_TRUE(EmptyClipboard());
    SetClipboardData(CF_UNICODETEXT, BlockOf(Wide(u"mine")));
    ASSERT_TRUE(CloseClipboard());

    // The comment line in the list is to be skipped, and localhost counts as this machine, which
    // leaves two files.
    m_peer.TakeClipboard({{"UTF8_STRING", "th\xC3\xA9irs"},
                          {"text/uri-list", "# a comment\r\nfile:///srv/x%20y\r\nfile://localhost/z\r\n"}});
    EXPECT_EQ(1, destroyed) << "the program's data went with the clipboard";
    EXPECT_EQ(nullptr, GetClipboardOwner());
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_HDROP));
    // The text came without a terminator; the blocks made from it have one, in both widths.
    EXPECT_EQ(Wide(u"th\u00E9irs"), Get(CF_UNICODETEXT));
    EXPECT_EQ(std::string("th\xC3\xA9irs") + '\0', Get(CF_TEXT));
    // Kept open to the end of the test, since the drop handle is the clipboard's and the second
    // read must fall within the same opening.
    ASSERT_TRUE(OpenClipboard(nullptr));
    HDROP drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
    ASSERT_NE(nullptr, drop);
    // The index 0xFFFFFFFF asks for the number of files. The later calls return path lengths
    // without the terminator, so "/srv/x y" gives 8.
    EXPECT_EQ(2u, DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0));
    char16_t path[64];
    EXPECT_EQ(8u, DragQueryFileW(drop, 0, path, 64));
    EXPECT_EQ(std::u16string(u"/srv/x y"), std::u16string(path));
    EXPECT_EQ(2u, DragQueryFileW(drop, 1, path, 64));
    EXPECT_EQ(std::u16string(u"/z"), std::u16string(path));
    // Read twice within one opening: fetched once.
    int before = m_peer.Fetches();
    GetClipboardData(CF_HDROP);
    EXPECT_EQ(before, m_peer.Fetches());
    ASSERT_TRUE(CloseClipboard());
}

TEST_F(DesktopClipboardTest, AnotherExplorersPrivateBlockIsReadUnderItsBareName) {
    UINT pvt = RegisterClipboardFormatW(u"KorvelanExplorerPvt");
    UINT other = RegisterClipboardFormatW(u"Some Private Format");
    // The last entry is a decoy: it carries a registered name without the prefix and must lose to
    // the prefixed one. Only the explorer's own block is taken under its bare name.
    m_peer.TakeClipboard({{"KorvelanExplorerPvt", "their block"},
                          {"application/x-korvelan-format;name=Some%20Private%20Format", "other"},
                          {"Some Private Format", "not this one"}});
    EXPECT_TRUE(IsClipboardFormatAvailable(pvt));
    EXPECT_EQ("their block", Get(pvt));
    EXPECT_EQ("other", Get(other)) << "other registered formats are read only under the prefix";
}

TEST_F(DesktopClipboardTest, AnotherProgramsClipboardThatNobodyToldOfStillWins) {
    Put({{CF_UNICODETEXT, Wide(u"old")}});
    // As after a new connection to the display: the other program held it all along.
    m_peer.TakeClipboard({{"UTF8_STRING", "newer"}}, true);
    // The program still has "old" and was not told of the change, so the read itself has to find
    // out who holds the desktop's clipboard.
    EXPECT_EQ(Wide(u"newer"), Get(CF_UNICODETEXT));
}

// The other program still holds the desktop's clipboard until the program's offer reaches it:
// the program's copy after another program's, told or not, is what both sides then read.
// Emptying the clipboard empties the desktop's, also when another program's data is there: it is
// gone for the program and for the others, as the program's own would be.
TEST_F(DesktopClipboardTest, EmptyingTakesAnotherProgramsDataOff) {
    // Both ways of emptying must end the same, so each round begins with fresh data from the other
    // program.
    for (bool ole : {false, true}) {
        SCOPED_TRACE(ole ? "OleSetClipboard(NULL)" : "EmptyClipboard");
        m_peer.TakeClipboard({{"text/uri-list", "file:///tmp/cut.txt\r\n"}, {"UTF8_STRING", "x"}});
        // Shows that the foreign files were visible before, so that their absence below is the
        // work of the emptying.
        ASSERT_TRUE(IsClipboardFormatAvailable(CF_HDROP));
        if (ole) {
            ASSERT_EQ(S_OK, OleSetClipboard(nullptr));
        } else {
            ASSERT_TRUE(OpenClipboard(nullptr));
            ASSERT_TRUE(EmptyClipboard());
            ASSERT_TRUE(CloseClipboard());
        }
        EXPECT_FALSE(m_peer.ForeignHoldsClipboard()) << "the program holds the desktop's clipboard now";
        EXPECT_TRUE(m_peer.OfferedTypes().empty()) << "with nothing in it";
        EXPECT_FALSE(IsClipboardFormatAvailable(CF_HDROP));
        EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    }
}

TEST_F(DesktopClipboardTest, TheProgramsCopyAfterAnotherProgramsIsOfferedAndKept) {
    for (bool quietly : {false, true}) {
        SCOPED_TRACE(quietly ? "taken quietly" : "taken");
        m_peer.TakeClipboard({{"UTF8_STRING", "theirs"}}, quietly);
        // Reads the foreign text first, so the later checks would catch a stale copy of it being
        // preferred to the program's own.
        EXPECT_EQ(Wide(u"theirs"), Get(CF_UNICODETEXT));
        // In the second round this replaces a foreign text that had itself replaced the program's
        // copy from the first.
        Put({{CF_UNICODETEXT, Wide(u"mine")}, {CF_HDROP, NER::gui::NerDropFilesBlock({u"/srv/f"})}});
        EXPECT_EQ((std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8", "text/uri-list",
                                            "x-special/gnome-copied-files"}),
                  m_peer.OfferedTypes());
        std::string got;
        ASSERT_TRUE(m_peer.Read("UTF8_STRING", got));
        EXPECT_EQ("mine", got);
        EXPECT_TRUE(IsClipboardFormatAvailable(CF_HDROP));
        // The program must get its own text back, although another program's was the last it read.
        EXPECT_EQ(Wide(u"mine"), Get(CF_UNICODETEXT));
    }
}

TEST_F(DesktopClipboardTest, CopiedFilesCutByAnotherProgramSayMove) {
    // One foreign type answers for two formats here: the verb becomes the drop effect, the lines
    // after it the file list.
    m_peer.TakeClipboard({{"x-special/gnome-copied-files", "cut\nfile:///home/u/f"}});
    UINT effect = RegisterClipboardFormatW(u"Preferred DropEffect");
    EXPECT_TRUE(IsClipboardFormatAvailable(effect));
    EXPECT_EQ(Dword(DROPEFFECT_MOVE), Get(effect));
    EXPECT_EQ(NER::gui::NerDropFilesBlock({u"/home/u/f"}), Get(CF_HDROP));
    m_peer.TakeClipboard({{"x-special/gnome-copied-files", "copy\nfile:///home/u/f"}});
    // The other program took the clipboard again, so the move effect read earlier must not be
    // returned a second time.
    EXPECT_EQ(Dword(DROPEFFECT_COPY), Get(effect));
}

TEST_F(DesktopClipboardTest, OutsideDataThatIsNotWellFormedIsRefused) {
    // One offer that must be refused: the type and bytes the peer holds and the format the program
    // asks for. The description labels a failure.
    struct Case {
        const char* what;
        std::string type;
        std::string bytes;
        UINT format;
    };
    // C3 must be followed by a continuation byte and "(" is none; C0 AF spells a slash in two
    // bytes; ED A0 80 encodes U+D800. The 5000 letters put the cut character well behind the start
    // of a long text. One bad line refuses the whole list, rather than leaving the good files, and
    // a list of comments alone has no file to give.
    const std::vector<Case> cases = {
        {"text that is no UTF-8", "UTF8_STRING", "bad \xC3(", CF_UNICODETEXT},
        {"an overlong UTF-8 form", "UTF8_STRING", "\xC0\xAF", CF_UNICODETEXT},
        {"an encoded surrogate", "UTF8_STRING", "\xED\xA0\x80", CF_UNICODETEXT},
        {"narrow text that is no UTF-8", "UTF8_STRING", "bad \xC3(", CF_TEXT},
        {"a cut character at the end", "UTF8_STRING", std::string(5000, 'a') + "\xF0\x9F\x98", CF_TEXT},
        {"another scheme", "text/uri-list", "http://host/x\r\n", CF_HDROP},
        {"another host", "text/uri-list", "file://elsewhere/x\r\n", CF_HDROP},
        {"a cut escape", "text/uri-list", "file:///x%2\r\n", CF_HDROP},
        {"a bad escape", "text/uri-list", "file:///x%zz\r\n", CF_HDROP},
        {"an escaped zero", "text/uri-list", "file:///x%00y\r\n", CF_HDROP},
        {"a relative path", "text/uri-list", "file:x\r\n", CF_HDROP},
        {"a query", "text/uri-list", "file:///x?y\r\n", CF_HDROP},
        {"one bad line among good ones", "text/uri-list", "file:///ok\r\nftp://x/y\r\n", CF_HDROP},
        {"only comments", "text/uri-list", "# nothing\r\n", CF_HDROP},
        {"a verb neither copy nor cut", "x-special/gnome-copied-files", "link\nfile:///x", CF_HDROP},
    };
    for (const Case& c : cases) {
        m_peer.TakeClipboard({{c.type, c.bytes}});
        // A refusal looks like missing data. If the clipboard failed to open, the other answer of
        // Get would fail the check too.
        EXPECT_EQ("(none)", Get(c.format)) << c.what;
    }
}

TEST_F(DesktopClipboardTest, LongTextKeepsACharacterAcrossEveryPieceBoundary) {
    // The narrow text is checked in pieces: a four-byte character at each place around the
    // pieces' boundary stays whole.
    for (size_t at = 4090; at <= 4097; ++at) {
        // Starting at 4093, 4094 or 4095, the character has bytes on both sides of offset 4096.
        // The other starts leave it whole just before or after, and the letters behind it make the
        // text go on.
        std::string text = std::string(at, 'a') + "\xF0\x9F\x98\x80" + std::string(10, 'b');
        m_peer.TakeClipboard({{"UTF8_STRING", text}});
        EXPECT_EQ(text + '\0', Get(CF_TEXT)) << at;
    }
}

TEST_F(DesktopClipboardTest, TextInPiecesIsReadAsTheWholeWouldBe) {
    // The pieces of a transfer cut characters anywhere (0: the whole at once); the announced
    // size may fall short.
    struct Case {
        // One text and its expected reading. The marker "(none)" in the wide field means refusal,
        // so no case can expect that very text.
        const char* what;
        std::string utf8;
        std::u16string wide; // u"(none)": refused
    };
    // Strings with a zero inside are given their length, or they would end there. Some literals
    // are split because b, c and d would be read as hex digits. Empty text is accepted and gives a
    // lone terminator. A zero ends the text, but one that interrupts a character refuses it all:
    // "a" followed by E2 82 00 is not read as "a".
    const std::vector<Case> cases = {
        {"ASCII", "plain text", u"plain text"},
        {"two, three and four bytes",
         "a\xC3\xA9"
         "b\xE2\x82\xAC"
         "c\xF0\x9F\x98\x80"
         "d",
         u"a\u00E9b\u20ACc\U0001F600d"},
        {"long ASCII runs around a character", std::string(40, 'a') + "\xC3\xA9" + std::string(20, 'b'),
         std::u16string(40, u'a') + u"\u00E9" + std::u16string(20, u'b')},
        {"the text ends at a zero", std::string("ab\xC3\xA9\0cd", 7), u"ab\u00E9"},
        {"empty", "", u""},
        {"no UTF-8", "bad \xC3(", u"(none)"},
        {"a cut character at the end", "x\xF0\x9F\x98", u"(none)"},
        {"a zero inside a character", std::string("a\xE2\x82\0b", 5), u"(none)"},
    };
    for (const Case& c : cases) {
        // Pieces of one byte cut every multi-byte character at each of its bytes, while 17 lets
        // runs of ASCII through together. With eight texts and two announced sizes this makes 96
        // transfers.
        for (size_t piece : {0, 1, 2, 3, 5, 17}) {
            for (size_t shortBy : {size_t{0}, size_t{1000}}) {
                // A shortfall of 1000 exceeds the longest text, which has 40 + 2 + 20 = 62 bytes,
                // so the reader cannot rely on the announced size to know how much is coming.
                m_peer.SetPieces(piece, shortBy);
                m_peer.TakeClipboard({{"UTF8_STRING", c.utf8}});
                std::string where = std::string(c.what) + ", pieces of " + std::to_string(piece);
                bool refused = c.wide == u"(none)";
                EXPECT_EQ(refused ? "(none)" : Wide(c.wide), Get(CF_UNICODETEXT)) << where;
                // Without a zero in the text, find returns npos and substr takes the whole string.
                std::string narrow = c.utf8.substr(0, c.utf8.find('\0'));
                EXPECT_EQ(refused ? "(none)" : narrow + '\0', Get(CF_TEXT)) << where;
            }
        }
    }
}

TEST_F(DesktopClipboardTest, OutsideDataOverTheLimitIsRefused) {
    // One byte over the limit, and valid UTF-8 otherwise, so only the size can be the ground for
    // refusal.
    std::string big(NER::gui::kNerForeignDataLimit + 1, 'a');
    m_peer.TakeClipboard({{"UTF8_STRING", big}});
    EXPECT_EQ("(none)", Get(CF_UNICODETEXT));
}

TEST_F(DesktopClipboardTest, WithoutThePeerOtherThreadsSeeOnlyTheProcesssClipboard) {
    m_peer.TakeClipboard({{"UTF8_STRING", "theirs"}});
    std::string seen;
    // The answer "(none)" also shows that the worker could open the clipboard. The string is read
    // only after the join.
    std::thread([&] { seen = Get(CF_UNICODETEXT); }).join();
    EXPECT_EQ("(none)", seen) << "the desktop is asked on the UI thread only";
}

TEST_F(DesktopClipboardTest, TheOleClipboardAsksItsObjectWhenReadAndFlushKeepsTheData) {
    UINT succeeded = RegisterClipboardFormatW(u"Paste Succeeded");
    // Asks for the full content in global memory, with no target device and -1 as the index. Both
    // the object and its reader must describe the format this way to match.
    FORMATETC fe{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM m{};
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = BlockOf(Wide(u"from the object"));
    IDataObject* obj = nullptr;
    ASSERT_EQ(S_OK, NerCreateDataObject(1, &fe, &m, &obj));
    ASSERT_EQ(S_OK, OleSetClipboard(obj));
    EXPECT_EQ(S_OK, OleIsCurrentClipboard(obj));
    EXPECT_EQ((std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8"}), m_peer.OfferedTypes());
    std::string got;
    // No block was set on the clipboard itself, so this text has to come from the object through
    // the peer's read.
    ASSERT_TRUE(m_peer.Read("UTF8_STRING", got));
    EXPECT_EQ("from the object", got);

    // A paste writes back into the very object.
    IDataObject* pasted = nullptr;
    ASSERT_EQ(S_OK, OleGetClipboard(&pasted));
    // While the program's object is current it is returned itself, not a wrapper, with a reference
    // the caller must release. Without the Release below, the count checked after the flush would
    // not reach zero.
    EXPECT_EQ(obj, pasted);
    FORMATETC sfe{static_cast<CLIPFORMAT>(succeeded), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM sm{};
    sm.tymed = TYMED_HGLOBAL;
    sm.hGlobal = BlockOf(Dword(DROPEFFECT_MOVE));
    // TRUE hands the medium over to the object, so the test must not free the block.
    EXPECT_EQ(S_OK, pasted->SetData(&sfe, &sm, TRUE));
    pasted->Release();
    STGMEDIUM back{};
    ASSERT_EQ(S_OK, obj->GetData(&sfe, &back));
    EXPECT_EQ(Dword(DROPEFFECT_MOVE), BytesOf(back.hGlobal));
    // A medium returned by GetData is the caller's to release.
    ReleaseStgMedium(&back);

    // Flushing turns what the object offers into plain clipboard data and drops the clipboard's
    // reference, so the test holds the last one.
    ASSERT_EQ(S_OK, OleFlushClipboard());
    EXPECT_EQ(S_FALSE, OleIsCurrentClipboard(obj));
    EXPECT_EQ(0u, obj->Release()) << "the clipboard let the object go: only the flushed data stays";
    EXPECT_EQ(Wide(u"from the object"), Get(CF_UNICODETEXT));

    // Null takes off the flushed data as well, though no object is behind it any more.
    ASSERT_EQ(S_OK, OleSetClipboard(nullptr));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
}

TEST_F(DesktopClipboardTest, OleGetClipboardReadsAnotherProgramsData) {
    m_peer.TakeClipboard({{"UTF8_STRING", "outside"}});
    IDataObject* obj = nullptr;
    // The program has set no object here, so the one returned has to stand for the other program's
    // offer.
    ASSERT_EQ(S_OK, OleGetClipboard(&obj));
    FORMATETC fe{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    EXPECT_EQ(S_OK, obj->QueryGetData(&fe));
    STGMEDIUM m{};
    ASSERT_EQ(S_OK, obj->GetData(&fe, &m));
    EXPECT_EQ(Wide(u"outside"), BytesOf(m.hGlobal));
    ReleaseStgMedium(&m);
    FORMATETC drop{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    // The offer was text only, so a file list is refused at the query, before any data is fetched.
    EXPECT_EQ(DV_E_FORMATETC, obj->QueryGetData(&drop));
    IEnumFORMATETC* list = nullptr;
    ASSERT_EQ(S_OK, obj->EnumFormatEtc(DATADIR_GET, &list));
    FORMATETC got[4];
    ULONG n = 0;
    // Four are asked for and two exist, so Next reports S_FALSE while still filling both. The
    // single foreign text is listed as wide and as narrow text.
    EXPECT_EQ(S_FALSE, list->Next(4, got, &n));
    ASSERT_EQ(2u, n);
    EXPECT_EQ(CF_UNICODETEXT, got[0].cfFormat);
    EXPECT_EQ(CF_TEXT, got[1].cfFormat);
    list->Release();
    obj->Release();
}

} // namespace
