// The clipboard towards other programs on a real X server: xclip reads what the program offers
// (text, file lists, 5 MiB of text in INCR steps) and the program reads what xclip offers,
// served while the program runs a modal loop too.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform-gui/shell/mime-convert.h"
#include "platform-x11/tests/support/x11_test_util.h"

namespace NER::gui::test {
namespace {

// Bytes of a wide text block with its terminating zero: size() + 1 units of two bytes, so u"back"
// gives 10 bytes. Get returns whole blocks, so expected values need the zero as well.
std::string Wide(const std::u16string& s) {
    return std::string(reinterpret_cast<const char*>(s.c_str()), (s.size() + 1) * 2);
}

// The program's side of each exchange goes through the Win32 clipboard calls in this process; the
// other side is an xclip process or plain Xlib calls on m_peer.
class X11Clipboard : public X11Test {
protected:
    // The clipboard is emptied before the base class tears down, so one test's data is not left
    // for the next.
    void TearDown() override {
        if (OpenClipboard(nullptr)) {
            EmptyClipboard();
            CloseClipboard();
        }
        X11Test::TearDown();
    }
    // Emptying first drops earlier formats, so the program offers just this one. A failed ASSERT
    // here leaves Put, not the calling test, which runs on.
    void Put(UINT format, const std::string& bytes) {
        ASSERT_TRUE(OpenClipboard(nullptr));
        ASSERT_TRUE(EmptyClipboard());
        HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
        std::memcpy(GlobalLock(g), bytes.data(), bytes.size());
        GlobalUnlock(g);
        // Once SetClipboardData succeeds the clipboard owns the block, so it is not freed here.
        SetClipboardData(format, g);
        ASSERT_TRUE(CloseClipboard());
    }
    // The two marker strings keep failures apart: "(not open)" when the clipboard could not be
    // opened, "(none)" when it opened but had no data in that format.
    std::string Get(UINT format) {
        std::string out = "(none)";
        if (!OpenClipboard(nullptr))
            return "(not open)";
        if (HANDLE h = GetClipboardData(format)) {
            // The length comes from GlobalSize, not from a search for a zero, so terminators count
            // in the comparisons. The handle stays the clipboard's, hence the copy before
            // CloseClipboard.
            out.assign(static_cast<const char*>(GlobalLock(h)), GlobalSize(h));
            GlobalUnlock(h);
        }
        CloseClipboard();
        return out;
    }
    ::Window Owner() { return XGetSelectionOwner(m_peer, XInternAtom(m_peer, "CLIPBOARD", False)); }
    std::string File(const std::string& bytes) {
        std::string path = "/tmp/kr-x11-clip-" + std::to_string(getpid()) + "-" + std::to_string(m_files++);
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before xclip is started on the path.
        std::ofstream(path, std::ios::binary) << bytes;
        m_paths.push_back(path);
        return path;
    }
    // xclip holding the clipboard with one type until the program takes it back.
    std::future<CommandResult> XclipOffers(const std::string& type, const std::string& bytes) {
        ::Window before = Owner();
        // With -quiet xclip stays in the foreground, so the future becomes ready when xclip loses
        // the selection. Without it xclip would go to the background and TakeBack could not tell
        // when it ended.
        auto f = RunBeside("xclip -quiet -selection clipboard -t '" + type + "' -i " + File(bytes));
        // Comparing with the earlier owner matters because the program may already hold the
        // selection from a previous Put or TakeBack; a check for None alone would pass before
        // xclip has started.
        EXPECT_TRUE(WaitFor([&]() { return Owner() != None && Owner() != before; }, 10000))
            << "xclip took it";
        return f;
    }
    void TakeBack(std::future<CommandResult>& xclip) {
        Put(CF_UNICODETEXT, Wide(u"back"));
        EXPECT_TRUE(WaitFor(
            [&]() { return xclip.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000))
            << "xclip ends when it loses the clipboard";
    }
    ~X11Clipboard() override {
        for (const std::string& p : m_paths)
            ::unlink(p.c_str());
    }
    int m_files = 0;
    std::vector<std::string> m_paths;
};

TEST_F(X11Clipboard, XclipReadsOurTextAndFileList) {
    Put(CF_UNICODETEXT, Wide(u"h\u00E9llo w\u00F6rld"));
    CommandResult targets = RunServing("xclip -o -selection clipboard -t TARGETS");
    EXPECT_EQ(0, targets.status) << targets.out;
    EXPECT_NE(std::string::npos, targets.out.find("UTF8_STRING")) << targets.out;
    EXPECT_NE(std::string::npos, targets.out.find("text/plain;charset=utf-8")) << targets.out;
    CommandResult text = RunServing("xclip -o -selection clipboard -t UTF8_STRING");
    EXPECT_EQ(0, text.status);
    // The terminator is not sent: 11 characters, two of them two bytes long in UTF-8, arrive as 13
    // bytes.
    EXPECT_EQ("h\xC3\xA9llo w\xC3\xB6rld", text.out);

    Put(CF_HDROP, NerDropFilesBlock({u"/tmp/a b", u"/tmp/c"}));
    CommandResult uris = RunServing("xclip -o -selection clipboard -t text/uri-list");
    EXPECT_EQ(0, uris.status);
    // The space becomes %20, and the last line ends in CR LF too.
    EXPECT_EQ("file:///tmp/a%20b\r\nfile:///tmp/c\r\n", uris.out);
}

TEST_F(X11Clipboard, WeReadXclipsTextAndFileList) {
    auto xclip = XclipOffers("UTF8_STRING", "fr\xC3\xB6m xclip");
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    // The 11 bytes from xclip become 10 UTF-16 units plus a terminator, 22 bytes in all.
    EXPECT_EQ(Wide(u"fr\u00F6m xclip"), Get(CF_UNICODETEXT));
    TakeBack(xclip);

    auto files = XclipOffers("text/uri-list", "file:///srv/one\r\nfile:///srv/t%C3%A9o\r\n");
    // The escapes are undone to bytes first and then read as UTF-8: %C3%A9 is one character.
    EXPECT_EQ(NerDropFilesBlock({u"/srv/one", u"/srv/t\u00E9o"}), Get(CF_HDROP));
    TakeBack(files);

    auto hostile = XclipOffers("text/uri-list", "http://elsewhere/x\r\n");
    EXPECT_EQ("(none)", Get(CF_HDROP)) << "only local file URLs are taken";
    TakeBack(hostile);
}

TEST_F(X11Clipboard, TheExplorersPrivateBlockTravelsUnderItsBareName) {
    UINT pvt = RegisterClipboardFormatW(u"KorvelanExplorerPvt");
    Put(pvt, "the private block");
    CommandResult targets = RunServing("xclip -o -selection clipboard -t TARGETS");
    EXPECT_EQ(0, targets.status) << targets.out;
    // The added leading newline lets the name match as a whole line even when it comes first in
    // the list.
    EXPECT_NE(std::string::npos, ("\n" + targets.out).find("\nKorvelanExplorerPvt\n")) << targets.out;
    EXPECT_EQ(std::string::npos, targets.out.find("x-korvelan-format")) << targets.out;
    CommandResult block = RunServing("xclip -o -selection clipboard -t KorvelanExplorerPvt");
    EXPECT_EQ(0, block.status);
    EXPECT_EQ("the private block", block.out);

    auto xclip = XclipOffers("KorvelanExplorerPvt", "another explorer's");
    EXPECT_TRUE(IsClipboardFormatAvailable(pvt));
    EXPECT_EQ("another explorer's", Get(pvt));
    TakeBack(xclip);
}

// xclip holds the selection until the program's offer takes it: what the program copies then is
// what xclip reads, not xclip's own types with nothing behind them.
TEST_F(X11Clipboard, XclipReadsOurCopyMadeWhileItHeldTheClipboard) {
    auto xclip = XclipOffers("UTF8_STRING", "xclip's");
    // Reading first means the program has already dealt with xclip's text when its own copy
    // replaces it.
    EXPECT_EQ(Wide(u"xclip's"), Get(CF_UNICODETEXT));
    Put(CF_HDROP, NerDropFilesBlock({u"/srv/ours"}));
    EXPECT_TRUE(WaitFor(
        [&]() { return xclip.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000))
        << "xclip ends when it loses the clipboard";
    CommandResult targets = RunServing("xclip -o -selection clipboard -t TARGETS");
    EXPECT_NE(std::string::npos, targets.out.find("text/uri-list")) << targets.out;
    CommandResult uris = RunServing("xclip -o -selection clipboard -t text/uri-list");
    EXPECT_EQ(0, uris.status);
    EXPECT_EQ("file:///srv/ours\r\n", uris.out);
    EXPECT_EQ(NerDropFilesBlock({u"/srv/ours"}), Get(CF_HDROP));
}

TEST_F(X11Clipboard, FiveMebibytesOfTextTravelInIncrStepsBothWays) {
    std::string big;
    big.reserve(5u << 20);
    // The loop overshoots by part of a line and the resize cuts to exactly 5,242,880 bytes. All
    // characters are ASCII, so the cut splits none and widening byte by byte is correct.
    for (size_t i = 0; big.size() < (5u << 20); ++i)
        big += "line " + std::to_string(i) + " of the long text\n";
    big.resize(5u << 20);
    std::u16string wide(big.begin(), big.end());
    Put(CF_UNICODETEXT, Wide(wide));

    // The first answer to a plain request is the INCR announcement with the size.
    Display* d = m_peer;
    ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    Atom clip = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom prop = XInternAtom(d, "KR_TEST_PROP", False);
    XConvertSelection(d, clip, utf8, prop, w, CurrentTime);
    XFlush(d);
    XEvent e{};
    ASSERT_TRUE(WaitFor([&]() { return XCheckTypedWindowEvent(d, w, SelectionNotify, &e) == True; }, 10000));
    ASSERT_EQ(prop, e.xselection.property);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The property is read without deleting it, since deletion is what tells the owner to send the
    // first piece.
    ASSERT_EQ(Success, XGetWindowProperty(d, w, prop, 0, 16, False, AnyPropertyType, &type, &format, &items,
                                          &after, &data));
    EXPECT_EQ(XInternAtom(d, "INCR", False), type);
    ASSERT_EQ(1u, items);
    // Xlib hands back 32-bit property items as an array of long, whatever the size of long.
    EXPECT_EQ(static_cast<long>(big.size()), *reinterpret_cast<long*>(data));
    XFree(data);
    // The requestor vanishes in the middle of its transfer; the xclip request that follows must
    // still be served in full.
    XDestroyWindow(d, w);
    XFlush(d);

    CommandResult out = RunServing("xclip -o -selection clipboard -t UTF8_STRING");
    EXPECT_EQ(0, out.status);
    EXPECT_EQ(big.size(), out.out.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes; the size check before
    // it gives the useful number.
    EXPECT_TRUE(out.out == big) << "xclip read the whole text";

    auto xclip = XclipOffers("UTF8_STRING", big);
    std::string got = Get(CF_UNICODETEXT);
    EXPECT_EQ(Wide(wide).size(), got.size());
    EXPECT_TRUE(got == Wide(wide)) << "the program read the whole text from xclip";
    TakeBack(xclip);
}

TEST_F(X11Clipboard, AnotherProgramsLongTextOfManyCharacterLengthsIsReadWhole) {
    // Two-, three- and four-byte characters all along: wherever the transfer's pieces end,
    // a character cut there is read whole, as wide text and as the same UTF-8.
    std::string big;
    for (size_t i = 0; big.size() < (3u << 20); ++i)
        big += "line " + std::to_string(i) + " gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80\n";
    std::u16string wide;
    ASSERT_TRUE(NerUtf8ToUtf16(big, wide));
    auto xclip = XclipOffers("UTF8_STRING", big);
    std::string got = Get(CF_UNICODETEXT);
    EXPECT_EQ(Wide(wide).size(), got.size());
    EXPECT_TRUE(got == Wide(wide)) << "the wide text is the whole text";
    got = Get(CF_TEXT);
    // CF_TEXT is expected as the same UTF-8 bytes plus one zero.
    EXPECT_EQ(big.size() + 1, got.size());
    EXPECT_TRUE(got == big + '\0') << "the narrow text is the whole text";
    TakeBack(xclip);
}

TEST_F(X11Clipboard, AnOwnerThatNeverAnswersIsGivenUpInTime) {
    // Another program takes the clipboard and then answers no request.
    Display* d = m_peer;
    ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    // The requests sent to this window just queue up on m_peer, as nothing in the test reads them.
    XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), w, CurrentTime);
    XSync(d, False);
    ASSERT_EQ(w, Owner());
    // One clock covers both calls, so their waits together must stay under the limit.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_EQ("(none)", Get(CF_UNICODETEXT));
    auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_LT(spent, std::chrono::seconds(20)) << "each wait ends at its step limit";
    // Destroying the window also ends its ownership, so TearDown does not meet a silent owner.
    XDestroyWindow(d, w);
    XSync(d, False);
}

TEST_F(X11Clipboard, RequestsAreServedInsideAModalLoop) {
    Put(CF_UNICODETEXT, Wide(u"modal"));
    // The timer callback is a plain function pointer and cannot capture, so the reader and the
    // tick count reach it through statics.
    static std::future<CommandResult>* s_reader;
    auto reader = RunBeside("xclip -o -selection clipboard -t UTF8_STRING");
    s_reader = &reader;
    // The box ends itself once xclip has its answer; until then only the box's loop runs.
    static int s_ticks;
    // A static keeps its value when the test is repeated in one process, so it is reset here.
    s_ticks = 0;
    // The timer has no window; its callback runs when the message box's own loop dispatches it.
    // 400 ticks of 50 ms make the twenty seconds.
    SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
        // Twenty seconds at most: a reader never served fails below instead of hanging.
        if (s_reader->wait_for(std::chrono::seconds(0)) == std::future_status::ready || ++s_ticks > 400)
            if (HWND box = GetActiveWindow())
                PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    MessageBoxW(nullptr, u"waiting", u"modal", MB_OK);
    // Checked before get(), which would block for as long as xclip is still waiting.
    ASSERT_EQ(std::future_status::ready, reader.wait_for(std::chrono::seconds(0)));
    CommandResult r = reader.get();
    EXPECT_EQ("modal", r.out);
}

} // namespace
} // namespace NER::gui::test
