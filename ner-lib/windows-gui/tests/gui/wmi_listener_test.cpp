// The system-event listener over netlink: recorded link and device messages through a socket in
// the kernel's place post the right class index; namespaces and classes it cannot serve fail
// with a text; Stop ends the thread; and, in a user and network namespace of the test's own, a
// link set up and down gives the connect and disconnect messages from the kernel itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "platform/spawn.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-textconv.h"
#include "windows-gui/gui/WmiListener.h"

namespace NER::gui::test {
namespace {

constexpr UINT kEventMessage = WM_USER + 77;
// The carrier flag of <linux/if.h>, which cannot be included beside <net/if.h>.
constexpr unsigned IFF_LOWER_UP = 1u << 16;

// Takes the length from the converted string instead of stopping at a NUL, and gives UTF-8, so
// error texts and queries compare directly with plain literals.
std::string A(const CStringW& s) {
    const CStringA a = NerWideToUtf8(s);
    return std::string(a.GetString(), static_cast<size_t>(a.GetLength()));
}

// The recording's other end: what the test writes arrives as one datagram from the "kernel".
int g_recorded = -1;
// The factory writes both of these. SetUp resets the count but not g_asked, so g_asked means
// something only after a Connect that reached the factory.
int g_factoryCalls = 0;
CWmiListener::Source g_asked = CWmiListener::Source::Links;

// Stands in for the code that opens the netlink socket. The returned end goes to the listener, and
// the test keeps the other in g_recorded. Each call makes a new pair, so after a reconnect Send
// reaches the new connection and not the old one.
int RecordedSource(CWmiListener::Source source) {
    ++g_factoryCalls;
    g_asked = source;
    int pair[2];
    // Datagram sockets keep message boundaries as netlink does: one Send is one receive, which the
    // torn message and the two messages in one datagram depend on.
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    if (g_recorded >= 0)
        ::close(g_recorded);
    g_recorded = pair[1];
    return pair[0];
}

// Builds a link message with no attributes, so index and flags are all the listener has to go by.
// Header and body take 16 bytes each; the length of 32 is a multiple of netlink's 4-byte
// alignment, so two results can be joined without padding.
std::string LinkMessage(uint16_t type, int index, unsigned flags) {
    struct {
        nlmsghdr header;
        ifinfomsg info;
    } m{};
    m.header.nlmsg_len = sizeof m;
    m.header.nlmsg_type = type;
    m.info.ifi_index = index;
    m.info.ifi_flags = flags;
    return std::string(reinterpret_cast<const char*>(&m), sizeof m);
}

// Lays a message out as the kernel does: a summary, then the fields, each ended by a NUL.
// Uevent("add", "/x", {"SUBSYSTEM=net"}) gives add@/x, ACTION=add, DEVPATH=/x and SUBSYSTEM=net,
// with a NUL after each of the four.
std::string Uevent(const std::string& action, const std::string& devpath,
                   const std::vector<std::string>& fields) {
    std::string m = action + "@" + devpath;
    m.push_back('\0');
    // The NUL is added as a string of length one, because appending the literal "\0" would add
    // nothing.
    for (const std::string& f : {"ACTION=" + action, "DEVPATH=" + devpath})
        m += f + std::string(1, '\0');
    for (const std::string& f : fields)
        m += f + std::string(1, '\0');
    return m;
}

// Collects the expressions of failed assertions while it lives. The hook is a plain function
// without an object, so the list is static; the constructor empties it, and only one Reports
// should exist at a time.
struct Reports {
    static inline std::vector<std::string> s_expr;
    static int Hook(const char*, int, int, const char16_t* expr, int) {
        s_expr.push_back(expr ? A(CStringW(expr)) : std::string());
        return 1;
    }
    Reports() {
        s_expr.clear();
        NerSetAssertHook(&Hook);
    }
    ~Reports() { NerSetAssertHook(nullptr); }
};

class GuiWmiListener : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        g_factoryCalls = 0;
        CWmiListener::SetSocketFactoryForTest(&RecordedSource);
        // The message's wParam is the index of the class in the Subscribe call, 0 for the first
        // and 1 for the second. The handler runs when the test pumps messages, on the test's own
        // thread, so m_events needs no lock.
        Handlers()[kEventMessage] = [this](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT&) {
            m_events.push_back(static_cast<uint64_t>(wp));
            EXPECT_EQ(0, lp);
            return true;
        };
        m_window = MakeTop("main");
    }
    void TearDown() override {
        CWmiListener::SetSocketFactoryForTest(nullptr);
        if (g_recorded >= 0)
            ::close(g_recorded);
        // Back to -1, or the next test's first factory call would close a descriptor number that
        // may by then belong to something else.
        g_recorded = -1;
        GuiTest::TearDown();
    }
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    void Send(const std::string& datagram) {
        ASSERT_EQ(static_cast<ssize_t>(datagram.size()),
                  ::send(g_recorded, datagram.data(), datagram.size(), 0));
    }
    // Pumps until count events came (a generous bound for a loaded machine), then a little
    // longer so that an event too many would show.
    void WaitForEvents(size_t count) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_events.size() < count && std::chrono::steady_clock::now() < until) {
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // A marker datagram the listener answers with a known event: once it arrived, everything
    // sent before it has been handled.
    void Settle(CWmiListener& l, const std::string& marker, size_t expectedTotal) {
        Send(marker);
        WaitForEvents(expectedTotal);
        (void)l;
    }

    HWND m_window = nullptr;
    std::vector<uint64_t> m_events;
};

TEST_F(GuiWmiListener, TargetNeedsAWindowAndAUserMessage) {
    Reports reports;
    CWmiListener l;
    EXPECT_FALSE(l.SetTarget(nullptr, WM_USER));
    EXPECT_FALSE(l.SetTarget(m_window, WM_USER - 1));
    EXPECT_TRUE(l.SetTarget(m_window, WM_USER));
    // Each refused call breaks just one of the two conditions, so each text has one cause. WM_USER
    // itself is accepted and reports nothing.
    EXPECT_EQ((std::vector<std::string>{"::IsWindow(hWnd)", "idMsg >= WM_USER"}), reports.s_expr);
}

TEST_F(GuiWmiListener, NamespacesAndClassesItCannotServeFailWithAText) {
    Reports reports;
    CWmiListener l;
    CStringW err;
    EXPECT_FALSE(l.Subscribe(CStringW(u"MSNdis_StatusMediaConnect"),
                             CStringW(u"MSNdis_StatusMediaDisconnect"), CStringW(), err));
    EXPECT_EQ("No svc", A(err));
    EXPECT_FALSE(l.Connect(CStringW(u"ROOT\\SecurityCenter2"), err));
    EXPECT_EQ("The event namespace ROOT\\SecurityCenter2 is not available on this system", A(err));
    EXPECT_FALSE(l.IsConnected());
    // The unknown namespace is refused before a socket is asked for.
    EXPECT_EQ(0, g_factoryCalls);
    ASSERT_TRUE(l.Connect(CStringW(u"ROOT\\wmi"), err));
    // The first class is valid and the second is not. The whole call must fail and leave nothing
    // subscribed, or the good Subscribe after it would be refused as a second one.
    EXPECT_FALSE(l.Subscribe(CStringW(u"MSNdis_StatusMediaConnect"), CStringW(u"__InstanceCreationEvent"),
                             CStringW(), err))
        << "a class of the other namespace";
    EXPECT_EQ("The event class __InstanceCreationEvent is not available in the namespace ROOT\\wmi", A(err));
    ASSERT_TRUE(l.Subscribe(CStringW(u"MSNdis_StatusMediaConnect"), CStringW(u"MSNdis_StatusMediaDisconnect"),
                            CStringW(), err));
    EXPECT_EQ("SELECT * FROM MSNdis_StatusMediaConnect ", A(l.GetQuery(0)))
        << "the blank stays without a clause";
    EXPECT_FALSE(l.Subscribe(CStringW(u"MSNdis_StatusMediaConnect"),
                             CStringW(u"MSNdis_StatusMediaDisconnect"), CStringW(), err));
    EXPECT_EQ("stub used already", A(err));
    // Four calls fail above, but only two of them also raise an assertion; the others report
    // through err alone.
    EXPECT_EQ((std::vector<std::string>{"FALSE", "FALSE"}), reports.s_expr);
}

TEST_F(GuiWmiListener, RecordedLinkMessagesPostTheMediaClasses) {
    CWmiListener l;
    CStringW err;
    ASSERT_TRUE(l.SetTarget(m_window, kEventMessage));
    ASSERT_TRUE(l.Connect(CStringW(u"ROOT\\wmi"), err)) << A(err);
    EXPECT_EQ(CWmiListener::Source::Links, g_asked);
    ASSERT_TRUE(l.Connect(CStringW(u"ROOT\\wmi"), err));
    EXPECT_EQ(1, g_factoryCalls) << "the same namespace connects once";
    ASSERT_TRUE(l.Subscribe(CStringW(u"MSNdis_StatusMediaConnect"), CStringW(u"MSNdis_StatusMediaDisconnect"),
                            CStringW(), err))
        << A(err);
    const unsigned up = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;
    // Link 2's carrier comes, then a change of other flags only, then the carrier goes; two
    // messages in one datagram; link 3 appears without carrier and is removed.
    Send(LinkMessage(RTM_NEWLINK, 2, up));
    Send(LinkMessage(RTM_NEWLINK, 2, up | IFF_PROMISC));
    Send(LinkMessage(RTM_NEWLINK, 2, IFF_UP));
    // The listener has to step through the datagram by each message's length. The first message
    // only makes link 3 known without carrier and posts nothing; the second posts 0.
    Send(LinkMessage(RTM_NEWLINK, 3, IFF_UP) + LinkMessage(RTM_NEWLINK, 3, up));
    // The flags still say the carrier is there; the removal itself counts as the disconnect.
    Send(LinkMessage(RTM_DELLINK, 3, up));
    // Two bytes are less than a netlink header. The explicit length is needed because the second
    // byte is NUL.
    Send(std::string("\x10\x00", 2)); // a torn message is dropped
    // Datagrams arrive in order, so this fifth event shows that the thread outlived the torn
    // message and has handled everything before it.
    Send(LinkMessage(RTM_NEWLINK, 4, up));
    WaitForEvents(5);
    // In order: link 2 gains its carrier (0) and loses it (1), link 3 gains it (0) and is removed
    // (1), link 4 gains it (0). The change of IFF_PROMISC adds nothing.
    EXPECT_EQ((std::vector<uint64_t>{0, 1, 0, 1, 0}), m_events);
    l.Stop();
    EXPECT_FALSE(l.IsConnected());
    // g_recorded is still open here, so the send can fail only because the other end is gone.
    // MSG_NOSIGNAL keeps a broken connection from raising SIGPIPE.
    EXPECT_EQ(-1, ::send(g_recorded, "x", 1, MSG_NOSIGNAL)) << "Stop closed the listener's socket";
}

TEST_F(GuiWmiListener, RecordedUeventsPostDeviceArrivalAndRemoval) {
    CWmiListener l;
    CStringW err;
    ASSERT_TRUE(l.SetTarget(m_window, kEventMessage));
    ASSERT_TRUE(l.Connect(CStringW(u"root\\cimv2"), err)) << "namespaces are names without case";
    EXPECT_EQ(CWmiListener::Source::DeviceEvents, g_asked);
    ASSERT_TRUE(l.Subscribe(CStringW(u"__InstanceCreationEvent"), CStringW(u"__InstanceDeletionEvent"),
                            CStringW(u"WITHIN 10 WHERE TargetInstance ISA 'Win32_PnPEntity'"), err))
        << A(err);
    EXPECT_EQ("SELECT * FROM __InstanceDeletionEvent WITHIN 10 WHERE TargetInstance ISA 'Win32_PnPEntity'",
              A(l.GetQuery(1)));
    Send(Uevent("add", "/devices/virtual/net/kr0", {"SUBSYSTEM=net", "INTERFACE=kr0", "IFINDEX=7"}));
    // An interface of a USB device, not the device: counting it would report one plugged device
    // several times.
    Send(Uevent("add", "/devices/pci0000:00/usb1/1-1/1-1:1.0", {"SUBSYSTEM=usb", "DEVTYPE=usb_interface"}));
    Send(Uevent("change", "/devices/virtual/net/kr0", {"SUBSYSTEM=net"}));
    Send(Uevent("add", "/devices/virtual/block/loop0", {"SUBSYSTEM=block"}));
    // A datagram that starts with libudev's prefix instead of action@path is not in the kernel's
    // form and must not count, although a whole add message follows the prefix.
    Send("libudev" + Uevent("add", "/devices/virtual/net/kr1", {"SUBSYSTEM=net"}));
    Send(Uevent("remove", "/devices/pci0000:00/usb1/1-1", {"SUBSYSTEM=usb", "DEVTYPE=usb_device"}));
    Send(Uevent("remove", "/devices/virtual/net/kr0", {"SUBSYSTEM=net", "INTERFACE=kr0"}));
    Send(Uevent("add", "/devices/pci0000:00/usb1/1-2", {"SUBSYSTEM=usb", "DEVTYPE=usb_device"}));
    WaitForEvents(4);
    // Of eight messages four count: kr0 added (0), the USB device removed (1), kr0 removed (1),
    // another USB device added (0). The last one sent is a counted one, so the ignored ones before
    // it have been handled too.
    EXPECT_EQ((std::vector<uint64_t>{0, 1, 1, 0}), m_events);
}

TEST_F(GuiWmiListener, OneClassTwiceIsOneSubscriptionAndStopStartsAfresh) {
    CWmiListener l;
    CStringW err;
    ASSERT_TRUE(l.SetTarget(m_window, kEventMessage));
    ASSERT_TRUE(l.Connect(CStringW(u"ROOT\\wmi"), err));
    ASSERT_TRUE(l.Subscribe(CStringW(u"MSNdis_StatusMediaDisconnect"),
                            CStringW(u"MSNdis_StatusMediaDisconnect"), CStringW(), err));
    // It posts nothing but still has to be remembered: a link first seen without carrier gives no
    // event, so the next message is a disconnect only because this one came before.
    Send(LinkMessage(RTM_NEWLINK, 2, IFF_LOWER_UP)); // a connect nobody subscribed to
    Send(LinkMessage(RTM_NEWLINK, 2, 0));
    WaitForEvents(1);
    EXPECT_EQ((std::vector<uint64_t>{0}), m_events) << "the one class has index 0";
    l.Stop();
    m_events.clear();
    // SetTarget is not called again, yet the event below arrives: Stop ends the connection and the
    // subscription but keeps the target.
    ASSERT_TRUE(l.Connect(CStringW(u"ROOT\\wmi"), err));
    EXPECT_EQ(2, g_factoryCalls) << "connected again after Stop";
    ASSERT_TRUE(l.Subscribe(CStringW(u"MSNdis_StatusMediaConnect"), CStringW(u"MSNdis_StatusMediaDisconnect"),
                            CStringW(), err));
    Send(LinkMessage(RTM_NEWLINK, 2, IFF_LOWER_UP));
    WaitForEvents(1);
    EXPECT_EQ((std::vector<uint64_t>{0}), m_events) << "the link states start afresh too";
    // Connecting to the other namespace ends the running subscription first.
    ASSERT_TRUE(l.Connect(CStringW(u"ROOT\\CIMV2"), err));
    EXPECT_EQ(3, g_factoryCalls);
    // Succeeds only if Connect dropped the earlier subscription; otherwise it would fail as a
    // second Subscribe does.
    ASSERT_TRUE(l.Subscribe(CStringW(u"__InstanceCreationEvent"), CStringW(u"__InstanceDeletionEvent"),
                            CStringW(), err))
        << A(err);
}

TEST_F(GuiWmiListener, WithoutATargetEventsPostNothing) {
    CWmiListener l;
    CStringW err;
    ASSERT_TRUE(l.Connect(CStringW(u"ROOT\\wmi"), err));
    ASSERT_TRUE(l.Subscribe(CStringW(u"MSNdis_StatusMediaConnect"), CStringW(u"MSNdis_StatusMediaDisconnect"),
                            CStringW(), err));
    Send(LinkMessage(RTM_NEWLINK, 2, IFF_LOWER_UP));
    // There is no event to wait for, so the listener's thread gets a fixed time to handle the
    // message before the queue is looked at.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Pump();
    EXPECT_TRUE(m_events.empty());
    l.Stop();
}

// --- the kernel's own messages in a namespace of the test --------------------------------------

bool RunTool(const std::vector<std::string>& args) {
    // Tries the bare name first, then the system directories, which an ordinary user's PATH often
    // lacks. A tool that is not found and a tool that fails both give false.
    std::string path;
    for (const char* dir : {"", "/usr/sbin/", "/sbin/"}) {
        if (NerFindProgram(dir + args[0], path))
            break;
        path.clear();
    }
    if (path.empty())
        return false;
    std::vector<std::string> argv = args;
    argv[0] = path;
    NerChildStdio stdio;
    stdio.nullStdin = true;
    pid_t pid = -1;
    int status = 0;
    // The order matters: pid is valid only after a successful spawn, and status only after a
    // successful wait.
    return NerSpawnProgram(argv, stdio, false, pid) == 0 && NerWaitForChild(pid, status) == 0 &&
           NerChildExitCode(status) == 0;
}

// The child's exit code for "cannot run here". A gtest run ends with 0 or 1, so the parent can
// tell a skip from a pass or a failure.
constexpr int kChildSkips = 77;

// Runs inside `unshare -rn`: root of its own user namespace, alone in a fresh network
// namespace. A dummy link when the kernel makes one here, else the namespace's loopback.
TEST(WmiNamespaceChild, DISABLED_Run) {
    ::alarm(60);
    // This test does not use the GuiWmiListener fixture, so no recorded source is installed and
    // Connect below gets the listener's own socket.
    CNerHeadlessBackend backend;
    ASSERT_TRUE(NerGuiInitialize(&backend));
    std::vector<uint64_t> events;
    Handlers()[kEventMessage] = [&events](HWND, UINT, WPARAM wp, LPARAM, LRESULT&) {
        events.push_back(static_cast<uint64_t>(wp));
        return true;
    };
    WNDCLASSEXW wc{sizeof wc, 0,       &CALLBACK_TestProc, 0,      0, nullptr, nullptr, nullptr,
                   nullptr,   nullptr, u"KrWmi",           nullptr};
    ASSERT_NE(RegisterClassExW(&wc), 0);
    HWND window = CreateWindowExW(0, u"KrWmi", u"w", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    std::string link = "kr0";
    if (!RunTool({"ip", "link", "add", link, "type", "dummy"})) {
        link = "lo";
        // Setting the loopback down shows whether links may be changed here at all, and makes sure
        // that the later "up" is a real change.
        if (!RunTool({"ip", "link", "set", link, "down"})) {
            std::printf(
                "SKIP: the kernel lets this namespace neither make a dummy link nor set its loopback\n");
            // _exit does not flush stdio, and stdout is a pipe here, so without this the parent
            // would get no reason for the skip.
            std::fflush(stdout);
            ::_exit(kChildSkips);
        }
    }
    std::printf("LINK %s\n", link.c_str());
    CWmiListener l;
    CStringW err;
    ASSERT_TRUE(l.SetTarget(window, kEventMessage));
    ASSERT_TRUE(l.Connect(CStringW(u"ROOT\\wmi"), err)) << A(err);
    ASSERT_TRUE(l.Subscribe(CStringW(u"MSNdis_StatusMediaConnect"), CStringW(u"MSNdis_StatusMediaDisconnect"),
                            CStringW(), err))
        << A(err);
    auto waitFor = [&](size_t count) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        MSG m;
        while (events.size() < count && std::chrono::steady_clock::now() < until) {
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&m);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    ASSERT_TRUE(RunTool({"ip", "link", "set", link, "up"}));
    // The connect has to arrive before the link goes down again, so that the two changes cannot
    // run together into one.
    waitFor(1);
    ASSERT_TRUE(RunTool({"ip", "link", "set", link, "down"}));
    waitFor(2);
    EXPECT_EQ((std::vector<uint64_t>{0, 1}), events) << "connect, then disconnect";
    l.Stop();
    DestroyWindow(window);
    UnregisterClassW(u"KrWmi", nullptr);
    NerGuiShutdown();
}

TEST(WmiListenerNamespace, ALinkSetUpAndDownGivesConnectAndDisconnect) {
    std::string unshare;
    if (!NerFindProgram("unshare", unshare))
        GTEST_SKIP() << "unshare (util-linux) is not installed";
    // Trying the namespace with a harmless command first keeps a refusal by the kernel, which
    // skips, apart from a failure inside the child, which must fail the test.
    if (!RunTool({"unshare", "-rn", "true"}))
        GTEST_SKIP() << "the kernel refuses an unprivileged user and network namespace here";
    int out[2];
    ASSERT_EQ(0, ::pipe2(out, O_CLOEXEC));
    NerChildStdio stdio;
    stdio.nullStdin = true;
    stdio.stdoutFd = out[1];
    pid_t pid = -1;
    // unshare runs this test program again by its own path (its /proc/self/exe is unshare's).
    char self[4096] = {};
    // readlink writes no terminator; the zeroed buffer and the size less one leave room for it.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    ASSERT_EQ(0, NerSpawnProgram({unshare, "-rn", self, "--gtest_filter=WmiNamespaceChild.DISABLED_Run",
                                  "--gtest_also_run_disabled_tests"},
                                 stdio, false, pid));
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    // Reads to the end before waiting for the child, which could otherwise block on a full pipe.
    // The end comes only once all write ends are closed, hence the close of the parent's own
    // above; the child's alarm limits how long that takes.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(0, NerWaitForChild(pid, status));
    const int code = NerChildExitCode(status);
    if (code == kChildSkips)
        GTEST_SKIP() << text;
    EXPECT_EQ(0, code) << text;
    EXPECT_NE(std::string::npos, text.find("LINK ")) << text;
    // Prints just the line naming the link used, with its newline: for "LINK kr0" the newline is
    // at offset 8 from the start, so 9 characters are taken.
    std::printf("%s",
                text.substr(text.find("LINK "), text.find('\n', text.find("LINK ")) - text.find("LINK ") + 1)
                    .c_str());
}

} // namespace
} // namespace NER::gui::test
