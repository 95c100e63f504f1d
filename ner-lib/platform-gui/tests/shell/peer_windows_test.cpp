// Messages between two programs of the layer: lookups, WM_COPYDATA both ways, registered
// messages by name, modal loops, refusals of other users and of what cannot cross, time limits.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform-gui/tests/shell/peer_test_util.h"

namespace NER::gui::test {
namespace {

// Sends window messages between two processes: the test itself and this same test binary started
// again on DISABLED_Run. As "serve" or "foreign" the helper owns a KrPeerHost window whose
// HostProc answers with predictable numbers, until WM_CLOSE ends its loop. As "send" the direction
// turns round: the test owns the window, and the helper sends to it and exits. Both sides compute
// HashOf, so a matching answer shows that the bytes and dwData arrived unchanged. A test waits for
// the ready byte before it looks up a helper's window, and the exit code carries the helper's own
// failed checks back.
const char16_t* kHostClass = u"KrPeerHost";
const char16_t* kHostTitle = u"Peer host";
const char16_t* kMarker = u"marker-text";

// A hash of a WM_COPYDATA block and its dwData: what the receiving side answers.
uint32_t HashOf(const void* data, size_t n, ULONG_PTR dwData) {
    // FNV-1a with dwData mixed into the start value, so the same bytes under another dwData give
    // another answer. With n 0 the loop is skipped and the result depends on dwData alone.
    uint32_t h = 2166136261u ^ static_cast<uint32_t>(dwData);
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    // Keeps the low 28 bits, which leaves bits 28 to 30 free for the flags below to be or-ed in
    // without touching the hash.
    return h & 0x0FFFFFFFu;
}

// Set in an answer when the block was handled while the helper's message box was up.
constexpr LRESULT kFromModal = 0x10000000;
// Set when the window handle passed in wParam resolves, in the helper, to a window of its parent
// process.
constexpr LRESULT kSenderKnown = 0x20000000;
constexpr LRESULT kAskedBack = 0x40000000;
// A block with this dwData asks the receiver to send to the sender's window before it answers.
constexpr ULONG_PTR kAskBack = 99;

// Raised by HostProc around MessageBoxW and read by the WM_COPYDATA branch, which the box's own
// loop can enter again while the outer call has not returned.
std::atomic<bool> g_inModal{false};

// The window of the helper program.
LRESULT HostProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    // Registered numbers are known at run time and differ between the two programs, so they are
    // looked up by name here and compared with if rather than used as case labels.
    static const UINT ping = RegisterWindowMessageW(u"KrPeerPing");
    static const UINT modal = RegisterWindowMessageW(u"KrPeerModal");
    static const UINT hang = RegisterWindowMessageW(u"KrPeerHang");
    static const UINT minimize = RegisterWindowMessageW(u"KrPeerMinimize");
    if (m == minimize) {
        ShowWindow(h, SW_SHOWMINIMIZED);
        return 0;
    }
    if (m == WM_COPYDATA) {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
        LRESULT r = HashOf(cds->lpData, cds->cbData, cds->dwData);
        // The helper was forked by the test process and execv keeps that parent, so getppid() is
        // the process id the sender's window must report. A zero wParam, meaning no sender window,
        // leaves the flag out.
        DWORD pid = 0;
        if (wp != 0 && GetWindowThreadProcessId(reinterpret_cast<HWND>(wp), &pid) != 0 &&
            pid == static_cast<DWORD>(::getppid()))
            r |= kSenderKnown;
        // Sends back into the program that is itself still waiting for this answer. The ping with
        // 5 and 6 should return 5 * 10 + 6 = 56, so the answer becomes kAskedBack | 56; a failed
        // send answers 0, which the test cannot mistake for success. The hash is not used on this
        // path.
        if (cds->dwData == kAskBack && wp != 0) {
            DWORD_PTR back = 0;
            if (SendMessageTimeoutW(reinterpret_cast<HWND>(wp), RegisterWindowMessageW(u"KrPeerPing"), 5, 6,
                                    0, 3000, &back))
                return kAskedBack | static_cast<LRESULT>(back);
            return 0;
        }
        if (g_inModal) {
            r |= kFromModal;
            // Posted, not sent: the answer goes back without waiting for the box to close, and the
            // box's loop picks up the IDOK afterwards.
            PostMessageW(FindWindowW(u"#32770", nullptr), WM_COMMAND, IDOK, 0);
        }
        return r;
    }
    if (m == ping)
        return static_cast<LRESULT>(wp * 10 + lp);
    if (m == modal) {
        // MessageBoxW does not return until the box is dismissed, so the flag covers exactly its
        // modal loop. A caller has to post this message, since a send would wait as long as the
        // box stays up.
        g_inModal = true;
        MessageBoxW(h, u"waiting", u"modal", MB_OK);
        g_inModal = false;
        return 0;
    }
    if (m == hang) {
        // Three seconds is well past both the 300 ms time limit and the two-second bound in the
        // test that uses it.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return 0;
    }
    if (m == WM_DESTROY) {
        // WM_CLOSE reaches DefWindowProcW, which destroys the window and so leads here. The quit
        // message ends the helper's GetMessageW loop, and the program can exit with 0.
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(h, m, wp, lp);
}

bool ForeignUser(int, uint32_t& uid, uint32_t& pid) {
    // One more than the real effective user id, so the peer can never compare equal to the current
    // user whatever account runs the test.
    uid = ::geteuid() + 1;
    pid = 1;
    return true;
}

void SignalReady() {
    // The variable holds the number of the duplicated pipe end, which has no close-on-exec flag
    // and so is still open after execv. Without the variable nothing is written.
    const char* fd = std::getenv(kPeerReadyVariable);
    if (fd != nullptr) {
        char c = 1;
        (void)!::write(std::atoi(fd), &c, 1);
        ::close(std::atoi(fd));
    }
}

// The receiving program (roles "serve", "foreign": its peers look like another user's), or
// the second start ("send": hands a block to the first program's window and ends with 0 when
// the right answer came back).
TEST(PeerChild, DISABLED_Run) {
    const char* roleText = std::getenv(kPeerRoleVariable);
    // Run by hand without a role, the test stops here before it sets up anything.
    ASSERT_NE(roleText, nullptr);
    std::string role = roleText;
    ::alarm(30);
    CNerHeadlessBackend backend;
    ASSERT_TRUE(NerGuiInitialize(&backend));
    NerGuiListenForPeers(true);
    // This role never writes the ready byte; its parent waits for the exit code instead.
    if (role == "send") {
        HWND first = FindWindowW(kHostClass, nullptr);
        ASSERT_NE(first, nullptr);
        std::u16string line = u"/miniwin job-a";
        // The byte count includes the terminator, (14 + 1) * 2 = 30, because the receiver builds
        // its string up to the first zero character.
        COPYDATASTRUCT cds{7, static_cast<DWORD>((line.size() + 1) * 2), line.data()};
        DWORD_PTR answer = 0;
        ASSERT_TRUE(SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds),
                                        SMTO_ABORTIFHUNG, 5000, &answer));
        EXPECT_EQ(answer, HashOf(cds.lpData, cds.cbData, 7));
    } else {
        if (role == "foreign")
            NerGuiSetPeerCredentialSource(&ForeignUser);
        // Other numbers than the first program's for the same names.
        RegisterWindowMessageW(u"KrPeerChildOnly1");
        RegisterWindowMessageW(u"KrPeerChildOnly2");
        RegisterWindowMessageW(u"KrPeerChildOnly3");
        WNDCLASSEXW wc{sizeof wc, 0,       &HostProc, 0,       0,          nullptr,
                       nullptr,   nullptr, nullptr,   nullptr, kHostClass, nullptr};
        ASSERT_NE(RegisterClassExW(&wc), 0);
        HWND h = CreateWindowExW(0, kHostClass, kHostTitle, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(h, nullptr);
        // A child control with the id that NerGuiEnumPeerWindows is asked for; its text is what
        // the test expects in controlText.
        HWND marker =
            CreateWindowExW(0, u"Static", kMarker, WS_CHILD, 0, 0, 10, 10, h,
                            reinterpret_cast<HMENU>(static_cast<intptr_t>(kPeerControlId)), nullptr, nullptr);
        ASSERT_NE(marker, nullptr);
        ASSERT_TRUE(NerGuiIsListeningForPeers());
        // Must come after the window and its control exist, since the test looks them up as soon
        // as it has the byte. If an ASSERT above fails, the program exits without writing, the
        // pipe closes and WaitReady returns false.
        SignalReady();
        MSG m;
        // Stops on WM_QUIT, which gives 0, and also on an error, which gives -1.
        while (GetMessageW(&m, nullptr, 0, 0) > 0)
            DispatchMessageW(&m);
        UnregisterClassW(kHostClass, nullptr);
    }
    NerGuiShutdown();
}

TEST_F(PeerTest, CopyDataFromTheOtherProgramIsAnsweredAndRegisteredMessagesGoByName) {
    PeerChild child("serve");
    ASSERT_TRUE(child.WaitReady());
    // This side's number for the name is not the other's.
    RegisterWindowMessageW(u"KrPeerParentOnly");
    // The extra name registered just before shifts this side's numbering, as the KrPeerChildOnly
    // names do in the helper. The pings below therefore work only if the message crosses by name
    // and not by number.
    const UINT ping = RegisterWindowMessageW(u"KrPeerPing");

    HWND host = FindWindowW(kHostClass, kHostTitle);
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(NerGuiIsPeerWindow(host));
    EXPECT_TRUE(IsWindow(host));
    DWORD pid = 0;
    EXPECT_NE(GetWindowThreadProcessId(host, &pid), 0u);
    EXPECT_EQ(pid, static_cast<DWORD>(child.Pid()));
    char16_t buf[64];
    EXPECT_EQ(std::u16string(buf, GetClassNameW(host, buf, 64)), kHostClass);
    EXPECT_EQ(std::u16string(buf, GetWindowTextW(host, buf, 64)), kHostTitle);
    // The class matches but the title does not, so both have to agree for a find.
    EXPECT_EQ(FindWindowW(kHostClass, u"another title"), nullptr);
    // Its state is the other program's now, as a second start asks before waking it.
    EXPECT_FALSE(IsWindowVisible(host));
    EXPECT_FALSE(IsIconic(host));
    // The send returns after ShowWindow has run in the helper, so the state checks that follow
    // need no polling.
    EXPECT_TRUE(SendMessageW(host, RegisterWindowMessageW(u"KrPeerMinimize"), 0, 0) == 0);
    EXPECT_TRUE(IsWindowVisible(host));
    EXPECT_TRUE(IsIconic(host));
    EXPECT_TRUE(SetForegroundWindow(host));

    // This side's window goes along as the sender.
    struct Sender {
        static LRESULT Proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
            if (m == RegisterWindowMessageW(u"KrPeerPing"))
                return static_cast<LRESULT>(wp * 10 + lp);
            return DefWindowProcW(h, m, wp, lp);
        }
    };
    WNDCLASSEXW wc{sizeof wc, 0,       &Sender::Proc,   0,      0, nullptr, nullptr, nullptr,
                   nullptr,   nullptr, u"KrPeerSender", nullptr};
    RegisterClassExW(&wc);
    HWND me = CreateWindowExW(0, u"KrPeerSender", u"sender", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                              nullptr, nullptr);
    // The bytes run 3, 10, 17 and so on modulo 256, and the hash depends on their order, so a lost
    // or misplaced piece of this large block shows up in the answer.
    std::string block(300000, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 7 + 3);
    COPYDATASTRUCT cds{42, static_cast<DWORD>(block.size()), block.data()};
    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutW(host, WM_COPYDATA, reinterpret_cast<WPARAM>(me),
                                    reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG, 5000, &answer));
    EXPECT_EQ(answer, HashOf(block.data(), block.size(), 42) | kSenderKnown);

    // 4 * 10 + 2 = 42, computed by HostProc.
    EXPECT_EQ(SendMessageW(host, ping, 4, 2), 42);
    // While this side waits for its answer, the other program's send to this side's window is
    // served, as between threads.
    COPYDATASTRUCT askBack{kAskBack, 1, block.data()};
    ASSERT_TRUE(SendMessageTimeoutW(host, WM_COPYDATA, reinterpret_cast<WPARAM>(me),
                                    reinterpret_cast<LPARAM>(&askBack), 0, 5000, &answer));
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(kAskedBack | 56));

    std::vector<NerPeerWindowInfo> tops;
    ASSERT_TRUE(NerGuiEnumPeerWindows(kPeerControlId, tops));
    // One entry, although this process has a top-level window of its own by now: the list holds
    // the other program's windows, and the marker is a child, not a top.
    ASSERT_EQ(tops.size(), 1u);
    EXPECT_EQ(tops[0].hwnd, host);
    EXPECT_EQ(tops[0].className, kHostClass);
    EXPECT_EQ(tops[0].title, kHostTitle);
    EXPECT_TRUE(tops[0].hasControl);
    EXPECT_EQ(tops[0].controlText, kMarker);

    // Inside the other program's modal loop (its message box is up) a send still arrives, and
    // ends the loop there.
    ASSERT_TRUE(PostMessageW(host, RegisterWindowMessageW(u"KrPeerModal"), 0, 0));
    bool boxUp = false;
    // The post returns before the box exists, so the list is polled for its class, up to 500 times
    // with 10 ms between, about five seconds.
    for (int i = 0; i < 500 && !boxUp; ++i) {
        ASSERT_TRUE(NerGuiEnumPeerWindows(kPeerControlId, tops));
        for (const NerPeerWindowInfo& t : tops)
            boxUp = boxUp || t.className == u"#32770";
        if (!boxUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(boxUp);
    // No sender window is given this time, so the expected answer carries kFromModal but not
    // kSenderKnown.
    COPYDATASTRUCT small{1, 3, const_cast<char*>("abc")};
    ASSERT_TRUE(
        SendMessageTimeoutW(host, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&small), 0, 5000, &answer));
    EXPECT_EQ(answer, HashOf("abc", 3, 1) | kFromModal);

    ASSERT_TRUE(PostMessageW(host, WM_CLOSE, 0, 0));
    // Exit code 0 also means that no check inside the helper failed. Once the process is gone its
    // handle must stop being a window here.
    EXPECT_EQ(child.WaitPumping(), 0);
    EXPECT_FALSE(IsWindow(host));
    EXPECT_EQ(FindWindowW(kHostClass, nullptr), nullptr);
    DestroyWindow(me);
    UnregisterClassW(u"KrPeerSender", nullptr);
}

TEST_F(PeerTest, ASecondStartHandsItsBlockToTheFirstProgramsWindow) {
    std::u16string got;
    struct Seen {
        static LRESULT Proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
            if (m == WM_COPYDATA) {
                const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
                // Reads up to the zero character, so it relies on the sender counting the
                // terminator into the block.
                Text() = std::u16string(static_cast<const char16_t*>(cds->lpData));
                return HashOf(cds->lpData, cds->cbData, cds->dwData);
            }
            return DefWindowProcW(h, m, wp, lp);
        }
        // A local class cannot have static data members, so the text the static Proc stores lives
        // in a function-local static.
        static std::u16string& Text() {
            static std::u16string t;
            return t;
        }
    };
    WNDCLASSEXW wc{sizeof wc, 0,       &Seen::Proc, 0,       0,          nullptr,
                   nullptr,   nullptr, nullptr,     nullptr, kHostClass, nullptr};
    ASSERT_NE(RegisterClassExW(&wc), 0);
    HWND h = CreateWindowExW(0, kHostClass, kHostTitle, WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    std::string path = NerGuiPeerSocketPath();
    ASSERT_FALSE(path.empty());
    struct stat st {
    }, folder{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits. The socket is readable and writable by its owner alone,
    // and the folder around it is closed to other users too.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.substr(0, path.rfind('/')).c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    PeerChild second("send");
    // The wait has to pump: the helper's WM_COPYDATA is for a window of this thread, and a plain
    // waitpid would leave the send unanswered until its five-second limit.
    EXPECT_EQ(second.WaitPumping(), 0);
    EXPECT_EQ(Seen::Text(), u"/miniwin job-a");
    DestroyWindow(h);
    UnregisterClassW(kHostClass, nullptr);
}

TEST_F(PeerTest, APeerOfAnotherUserIsRefusedEitherWay) {
    struct Case {
        const char* role;
        bool foreignHere;
    };
    // First the helper takes this process for another user's, then this process takes the helper
    // for one. Refusal by either side is enough to hide the window.
    for (Case c : {Case{"foreign", false}, Case{"serve", true}}) {
        SCOPED_TRACE(c.role);
        // The "foreign" helper is not asked to close; the destructor kills it at the end of the
        // pass, so it is gone before the next one starts.
        PeerChild child(c.role);
        ASSERT_TRUE(child.WaitReady());
        if (c.foreignHere)
            NerGuiSetPeerCredentialSource(&ForeignUser);
        EXPECT_EQ(FindWindowW(kHostClass, nullptr), nullptr);
        std::vector<NerPeerWindowInfo> tops;
        // A refused peer is not an error: the call succeeds with an empty list.
        EXPECT_TRUE(NerGuiEnumPeerWindows(kPeerControlId, tops));
        EXPECT_TRUE(tops.empty());
        if (c.foreignHere) {
            // The same program is found once its peer is this user again.
            NerGuiSetPeerCredentialSource(nullptr);
            HWND host = FindWindowW(kHostClass, nullptr);
            ASSERT_NE(host, nullptr);
            PostMessageW(host, WM_CLOSE, 0, 0);
            EXPECT_EQ(child.WaitPumping(), 0);
        }
    }
}

TEST_F(PeerTest, WhatCannotCrossIsRefusedAndEveryWaitEnds) {
    PeerChild child("serve");
    ASSERT_TRUE(child.WaitReady());
    HWND host = FindWindowW(kHostClass, nullptr);
    ASSERT_NE(host, nullptr);
    // One byte over the bound. The one-byte block below shares the buffer, so the posted case is
    // refused for being posted and not for its size.
    std::string big(kNerPeerMaxCopyData + 1, 'x');
    COPYDATASTRUCT tooBig{0, static_cast<DWORD>(big.size()), big.data()};
    COPYDATASTRUCT fine{0, 1, big.data()};
    char16_t text[] = u"x";
    struct Case {
        const char* what;
        bool post;
        UINT msg;
        WPARAM wp;
        LPARAM lp;
        DWORD error;
    };
    const Case cases[] = {
        {"copydata posted", true, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&fine), ERROR_MESSAGE_SYNC_ONLY},
        {"copydata over the bound", false, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&tooBig),
         ERROR_INVALID_PARAMETER},
        {"a pointer message", false, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text), ERROR_INVALID_PARAMETER},
        {"a pointer message posted", true, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text),
         ERROR_MESSAGE_SYNC_ONLY},
        {"a command naming a control", false, WM_COMMAND, 1, 0x10001, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so an error left by the previous one cannot pass for this one's.
        NerSetLastError(0);
        DWORD_PTR r = 0;
        BOOL ok = c.post ? PostMessageW(host, c.msg, c.wp, c.lp)
                         : static_cast<BOOL>(SendMessageTimeoutW(host, c.msg, c.wp, c.lp, 0, 2000, &r));
        EXPECT_FALSE(ok);
        EXPECT_EQ(NerGetLastError(), c.error);
    }
    // A window that does not answer in time ends the send with a time-out.
    auto start = std::chrono::steady_clock::now();
    DWORD_PTR r = 0;
    // The handler sleeps three seconds and the limit is 300 ms. The two-second bound lies between
    // them, so a send that waited for the handler to finish would fail the test.
    EXPECT_FALSE(
        SendMessageTimeoutW(host, RegisterWindowMessageW(u"KrPeerHang"), 1, 1, SMTO_ABORTIFHUNG, 300, &r));
    EXPECT_EQ(NerGetLastError(), ERROR_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The helper may still be asleep in its handler; the close stays queued until it wakes, well
    // within the time WaitPumping allows.
    PostMessageW(host, WM_CLOSE, 0, 0);
    EXPECT_EQ(child.WaitPumping(), 0);
}

TEST_F(PeerTest, AProgramThatDoesNotListenIsNotFoundAndFindsNone) {
    PeerChild child("serve");
    ASSERT_TRUE(child.WaitReady());
    // Not listening also turns off this side's lookups, although the helper is up and ready.
    // Listening again finds the same window, which shows the helper was there throughout.
    NerGuiListenForPeers(false);
    EXPECT_EQ(FindWindowW(kHostClass, nullptr), nullptr);
    NerGuiListenForPeers(true);
    HWND host = FindWindowW(kHostClass, nullptr);
    ASSERT_NE(host, nullptr);
    PostMessageW(host, WM_CLOSE, 0, 0);
    EXPECT_EQ(child.WaitPumping(), 0);
}

} // namespace
} // namespace NER::gui::test
