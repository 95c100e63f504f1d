// The accessibility bus bridge (atspi-bridge.h): the bus thread, the AT-SPI interfaces it
// answers, the events it sends, and the UI thread's side through a message-only window.
#include "platform-gui/atspi/atspi-bridge.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/atspi/atspi-tree.h"
#include "platform-gui/shell/mime-convert.h"
#include "platform/sdbus.h"

namespace NER::gui {

namespace {

// Publishes the program's windows as AT-SPI objects on the accessibility bus, with the work split
// between two threads. The bus thread owns the connection, sleeps in poll and answers method
// calls. The tree of nodes belongs to the UI thread, so a question that needs it travels as an Ask
// through a message to a hidden window, and the answer is handed back under m_lock. Events go the
// other way: a window event hook posts to the same window, the UI thread compares the tree with
// what it last reported, queues Signals and wakes the bus thread through an eventfd.
constexpr const char* kPathPrefix = "/org/a11y/atspi";
// Used for two objects: this program's own application object, and the registry's object that
// Embed is called on in Connect.
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
// Followed by the node's number in decimal. PathOf writes this form and Dispatch parses it, so the
// two must change together.
constexpr const char* kNodePrefix = "/org/a11y/atspi/accessible/";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr const char* kCachePath = "/org/a11y/atspi/cache";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kApplication = "org.a11y.atspi.Application";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kAction = "org.a11y.atspi.Action";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// How long a client's question may wait for the UI thread.
constexpr auto kAskLimit = std::chrono::milliseconds(3000);
// The bridge window's messages: a question waits; the focus, a name or the set of windows
// changed.
constexpr UINT kMsgAsk = WM_APP + 0x3A0;
constexpr UINT kMsgFocus = WM_APP + 0x3A1;
constexpr UINT kMsgName = WM_APP + 0x3A2;
constexpr UINT kMsgTopLevels = WM_APP + 0x3A3;
// Must stay the highest of the bridge's messages: BridgeWindowProc passes on the range from
// kMsgAsk to kMsgGone and leaves the rest to DefWindowProcW.
constexpr UINT kMsgGone = WM_APP + 0x3A4;

// The bus calls: the platform's two tables.
struct BusCalls : NerSdBusMessageCalls {
    const NerSdBusCalls* sd = nullptr;
};

// Fills the joined table at the first call and keeps the outcome, so when either table is missing
// each later call returns null without trying again.
const BusCalls* Bus() {
    static BusCalls calls;
    static const bool ok = [] {
        const NerSdBusMessageCalls* more = NerSdBusMessages();
        calls.sd = NerSdBus();
        if (more == nullptr || calls.sd == nullptr)
            return false;
        // Assigns the inherited part alone; the sd pointer set above is kept.
        static_cast<NerSdBusMessageCalls&>(calls) = *more;
        return true;
    }();
    return ok ? &calls : nullptr;
}

std::string Utf8(const std::u16string& s) {
    return NerUtf16ToUtf8(s);
}

// An event for the bus thread to send: from the node's object, on an event interface.
struct Signal {
    Signal(uint32_t n, const char* i, const char* m, const char* k, int32_t d1 = 0)
        : node(n), iface(i), member(m), kind(k), detail1(d1) {}
    uint32_t node;
    const char* iface;
    const char* member;
    std::string kind;
    // For ChildrenChanged the position of the child, for StateChanged 1 when the state is gained
    // and 0 when it is lost.
    int32_t detail1 = 0;
    int32_t detail2 = 0;
    char anyType = 'i'; // 'i', 's' or the reference of anyNode ('r')
    std::string anyText;
    uint32_t anyNode = kAtspiNoNode;
};

// A question for the UI thread; the bus thread waits for it under kAskLimit.
struct Ask {
    // The callers' lambdas capture locals of the bus thread by reference, so OnUi must not return
    // while this runs.
    std::function<void(CNerAtspiTree&)> work;
    // Guarded by m_lock. The UI thread moves a question from Waiting to Running to Done; OnUi,
    // after its wait, and Stop set Abandoned. A question that is no longer Waiting is not started.
    enum { Waiting, Running, Done, Abandoned } state = Waiting;
};

// Start, Stop, the window messages and the two Check methods run on the UI thread; Run, Connect,
// Emit and the Answer methods run on the bus thread. The fields from m_lock down are shared and
// need that lock. m_calls, m_window and m_wake are set before the bus thread starts and stay as
// they are until it is joined, so both threads read them without it.
class CBridge {
public:
    bool Start(const std::string& address, std::string& error);
    void Stop();

    NerAtspiState State(std::string* detail) {
        std::lock_guard<std::mutex> g(m_lock);
        if (detail != nullptr)
            *detail = m_detail;
        return m_state;
    }
    // Empty until the registry has taken the program in, since Connect stores the name as its last
    // step.
    std::string BusName() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_uniqueName;
    }

    // The UI thread's side.
    LRESULT OnWindowMessage(UINT msg, WPARAM wp, LPARAM lp);
    static void OnWinEvent(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG idObject, LONG idChild, DWORD, DWORD);
    HWND Window() const { return m_window; }

private:
    void Run(std::string address);
    bool Connect(const std::string& given, std::string& detail);
    void Fail(const std::string& detail);
    // Runs the work on the UI thread; false when it did not run in time.
    bool OnUi(std::function<void(CNerAtspiTree&)> work);
    void Queue(Signal s);
    void SendQueued();
    void Emit(const Signal& s);

    static int OnMessage(void* m, void* userdata, void* error);
    int Dispatch(void* m);
    int AnswerProperties(void* m, uint32_t node, const char* member);
    int AnswerAccessible(void* m, uint32_t node, const char* member);
    int AnswerComponent(void* m, uint32_t node, const char* member);
    int AnswerAction(void* m, uint32_t node, const char* member);
    int AnswerApplication(void* m, const char* member);
    // One property of an interface into an open message (as its variant when wrapped).
    bool AppendProperty(void* reply, const char* iface, const char* name, const NerAtspiFacts& f,
                        uint32_t node, bool wrap);
    void AppendRef(void* m, uint32_t node);
    std::string PathOf(uint32_t node) const;
    int Gone(void* m);
    int Finish(void* reply);

    void CheckTopLevels();
    void CheckFocus();

    const BusCalls* m_calls = nullptr;
    HWND m_window = nullptr;
    HWINEVENTHOOK m_hook = nullptr;
    CNerAtspiTree m_tree; // UI thread
    // The focus, the active window and the list of top-level windows as last reported to the bus.
    // They are compared with the tree to find what changed, on the UI thread alone, and so need no
    // lock.
    uint32_t m_focus = kAtspiNoNode;
    uint32_t m_activeTop = kAtspiNoNode;
    std::vector<uint32_t> m_tops;

    std::thread m_thread;
    // An eventfd that Queue and Stop write to, to end the bus thread's poll.
    int m_wake = -1;
    void* m_bus = nullptr;  // the bus thread's
    void* m_slot = nullptr; // the bus thread's
    // The application's parent as the registry named it. Written in Connect and read in
    // AppendProperty, both on the bus thread.
    std::string m_desktopName;
    std::string m_desktopPath;
    int32_t m_appId = 0;

    std::mutex m_lock; // the state, the questions, the signals
    std::condition_variable m_answered;
    // Keyed by a number that goes through the window message in place of a pointer, so a message
    // that arrives after its question was given up finds no entry and does nothing.
    std::map<uint64_t, std::shared_ptr<Ask>> m_asks;
    uint64_t m_nextAsk = 1;
    std::vector<Signal> m_signals;
    bool m_stopping = false;
    NerAtspiState m_state = NerAtspiState::Off;
    std::string m_detail;
    std::string m_uniqueName;
};

std::atomic<bool> g_published{false};
CBridge* g_bridge = nullptr; // the UI thread's

// While CreateWindowExW still runs, Window() is null, so the creation messages take the default
// path.
LRESULT BridgeWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (g_bridge != nullptr && hwnd == g_bridge->Window() && msg >= kMsgAsk && msg <= kMsgGone)
        return g_bridge->OnWindowMessage(msg, wp, lp);
    return DefWindowProcW(hwnd, msg, wp, lp);
}

constexpr const char16_t* kBridgeClass = u"NerAtspiBridge";

// Returns true once the bus thread is launched, not once the program is registered. Connecting
// goes on in Run, and its outcome shows in State as Registered or Failed with a detail.
bool CBridge::Start(const std::string& address, std::string& error) {
    m_calls = Bus();
    if (m_calls == nullptr) {
        error = "libsystemd.so.0 with its bus calls is not installed";
        return false;
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &BridgeWindowProc;
    wc.lpszClassName = kBridgeClass;
    RegisterClassExW(&wc); // once a process; a second registration finds the first
    // A message-only window: it is not shown and is not one of the top-level windows.
    m_window = CreateWindowExW(0, kBridgeClass, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (m_window == nullptr) {
        error = "the bridge's window could not be made";
        return false;
    }
    // Non-blocking, so the read in Run cannot stall the bus thread.
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        DestroyWindow(m_window);
        m_window = nullptr;
        return false;
    }
    // The range takes in create, destroy, show, hide, focus and name change with whatever lies
    // between them; OnWinEvent drops the kinds it does not use.
    m_hook = SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_NAMECHANGE, nullptr, &CBridge::OnWinEvent, 0,
                             0, WINEVENT_OUTOFCONTEXT);
    // Set before the thread exists, so no lock is needed and Run's later Registered or Failed
    // cannot be overwritten by it.
    m_state = NerAtspiState::Connecting;
    m_thread = std::thread(&CBridge::Run, this, address);
    return true;
}

// The order matters. The bus thread may be waiting for an answer from this very thread, so the
// questions are abandoned and both of its waits, the condition and the poll, are woken before the
// join. Joining first would hold the UI thread until the question timed out. The hook, window,
// eventfd and tree go after the join, when the bus thread can no longer use them.
void CBridge::Stop() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stopping = true;
        for (auto& [id, ask] : m_asks)
            if (ask->state == Ask::Waiting)
                ask->state = Ask::Abandoned;
    }
    m_answered.notify_all();
    uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
    if (m_thread.joinable())
        m_thread.join();
    // Unhooked before the window is destroyed, so the bridge is not told of the end of its own
    // window.
    if (m_hook != nullptr)
        UnhookWinEvent(m_hook);
    if (m_window != nullptr)
        DestroyWindow(m_window);
    m_window = nullptr;
    ::close(m_wake);
    m_tree.Clear();
    std::lock_guard<std::mutex> g(m_lock);
    m_state = NerAtspiState::Off;
}

// State and detail change under one lock, so a caller of State does not get the new state with the
// old reason.
void CBridge::Fail(const std::string& detail) {
    std::lock_guard<std::mutex> g(m_lock);
    m_state = NerAtspiState::Failed;
    m_detail = detail;
}

// Finds the bus address in the argument, then the environment, then the session bus, opens a
// connection and has the registry take the program in. A failure before m_bus is set closes the
// connection here; after that point Run releases m_bus and m_slot.
bool CBridge::Connect(const std::string& given, std::string& detail) {
    std::string address = given;
    if (address.empty()) {
        if (const char* env = std::getenv("AT_SPI_BUS_ADDRESS"))
            address = env;
    }
    if (address.empty()) {
        // The session's accessibility service names the bus (starting it when it must).
        void* session = nullptr;
        if (m_calls->openUser(&session) < 0 || session == nullptr) {
            detail = "no accessibility bus: AT_SPI_BUS_ADDRESS is not set and there is no session bus";
            return false;
        }
        // The entry may be absent from the table, hence the test. The limit keeps a silent service
        // from holding this thread.
        if (m_calls->sd->setMethodCallTimeout != nullptr)
            m_calls->sd->setMethodCallTimeout(session, kNerSdBusCallTimeoutUsec);
        NerSdBusError err;
        void* reply = nullptr;
        int r = m_calls->sd->callMethod(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                        "GetAddress", &err, &reply, "");
        const char* got = nullptr;
        if (r >= 0 && m_calls->sd->messageRead(reply, "s", &got) >= 0 && got != nullptr)
            address = got;
        else
            detail = std::string("no accessibility bus: the session has no org.a11y.Bus (") +
                     (err.message != nullptr ? err.message : std::strerror(-r)) + ")";
        m_calls->errorFree(&err);
        // The string read into got lies inside the reply; it was copied to address before the
        // reply is released.
        if (reply != nullptr)
            m_calls->sd->messageUnref(reply);
        m_calls->sd->flushCloseUnref(session);
        if (address.empty())
            return false;
    }
    void* bus = nullptr;
    // Each step runs if the one before succeeded, so r ends up as the first error. These calls
    // return a negative errno, which is why the message is made from -r.
    int r = m_calls->busNew(&bus);
    if (r >= 0)
        r = m_calls->setAddress(bus, address.c_str());
    // A client connection to a bus daemon introduces itself and is given a unique name, which
    // Embed below has to pass on.
    if (r >= 0)
        r = m_calls->setBusClient(bus, 1);
    if (r >= 0)
        r = m_calls->start(bus);
    if (r < 0) {
        detail = "cannot reach the accessibility bus at " + address + ": " + std::strerror(-r);
        if (bus != nullptr)
            m_calls->sd->flushCloseUnref(bus);
        return false;
    }
    if (m_calls->sd->setMethodCallTimeout != nullptr)
        m_calls->sd->setMethodCallTimeout(bus, kNerSdBusCallTimeoutUsec);
    // From here the connection belongs to m_bus, and the failure returns below leave it for Run to
    // close.
    m_bus = bus;
    const char* unique = nullptr;
    m_calls->getUniqueName(bus, &unique);
    // One handler serves every path below the prefix, so nodes can come and go without being
    // registered one by one. It is in place before Embed, because the registry and its clients may
    // call the objects as soon as they know of the program.
    if (m_calls->addFallback(bus, &m_slot, kPathPrefix, &CBridge::OnMessage, this) < 0) {
        detail = "the bridge's objects could not be published";
        return false;
    }
    // The registry takes the application in and answers with the desktop, its parent.
    NerSdBusError err;
    void* reply = nullptr;
    r = m_calls->sd->callMethod(bus, "org.a11y.atspi.Registry", kRootPath, "org.a11y.atspi.Socket", "Embed",
                                &err, &reply, "(so)", unique, kRootPath);
    const char* name = nullptr;
    const char* path = nullptr;
    if (r < 0 || m_calls->sd->messageRead(reply, "(so)", &name, &path) < 0) {
        detail = std::string("the accessibility registry did not take the program in: ") +
                 (err.message != nullptr ? err.message : std::strerror(-r));
        m_calls->errorFree(&err);
        if (reply != nullptr)
            m_calls->sd->messageUnref(reply);
        return false;
    }
    // Both strings point into the reply and are copied before it is released.
    m_desktopName = name != nullptr ? name : "";
    m_desktopPath = path != nullptr ? path : kNullPath;
    m_calls->errorFree(&err);
    m_calls->sd->messageUnref(reply);
    std::lock_guard<std::mutex> g(m_lock);
    m_uniqueName = unique != nullptr ? unique : "";
    return true;
}

void CBridge::Run(std::string address) {
    std::string detail;
    if (!Connect(address, detail)) {
        Fail(detail);
        // Connect can fail before or after either of these was made, hence the two tests.
        if (m_slot != nullptr)
            m_calls->sd->slotUnref(m_slot);
        if (m_bus != nullptr)
            m_calls->sd->flushCloseUnref(m_bus);
        m_slot = m_bus = nullptr;
        return;
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_state = NerAtspiState::Registered;
    }
    // The windows that show already, and the focus they have.
    PostMessageW(m_window, kMsgTopLevels, 0, 0);
    // Posted and not called, because the checks use the tree, which belongs to the UI thread.
    PostMessageW(m_window, kMsgFocus, 0, 0);
    for (;;) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            // A stop that comes after this test is not missed: Stop sets the flag first and writes
            // to the eventfd afterwards, so the poll below returns at once.
            if (m_stopping)
                break;
        }
        SendQueued();
        int r;
        // Emptied before sleeping, since a message the library has already taken from the socket
        // no longer makes the socket readable.
        while ((r = m_calls->sd->process(m_bus, nullptr)) > 0) {
        }
        if (r < 0) {
            Fail(std::string("the accessibility bus went: ") + std::strerror(-r));
            break;
        }
        pollfd fds[2] = {{m_calls->sd->getFd(m_bus), static_cast<short>(m_calls->sd->getEvents(m_bus)), 0},
                         {m_wake, POLLIN, 0}};
        // Minus one lets poll wait without a limit when the library has no deadline of its own.
        int timeout = -1;
        uint64_t until = 0;
        if (m_calls->sd->getTimeout(m_bus, &until) > 0 && until != UINT64_MAX) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const uint64_t nowUs = static_cast<uint64_t>(now.tv_sec) * 1000000u + now.tv_nsec / 1000;
            // The deadline is in microseconds and is rounded up to milliseconds: 1500 left gives
            // (1500 + 999) / 1000 = 2. Rounding down would wake too early and turn the loop over
            // with nothing to do. A long wait is cut to a minute and worked out afresh in the next
            // round.
            timeout = until <= nowUs
                          ? 0
                          : static_cast<int>(std::min<uint64_t>((until - nowUs + 999) / 1000, 60000));
        }
        ::poll(fds, 2, timeout);
        // The read sets the counter back to zero, so several writes may end in one wake-up. No
        // event is lost by that, as SendQueued takes the whole list.
        if (fds[1].revents & POLLIN) {
            uint64_t n = 0;
            (void)!::read(m_wake, &n, sizeof n);
        }
    }
    m_calls->sd->slotUnref(m_slot);
    m_calls->sd->flushCloseUnref(m_bus);
    m_slot = m_bus = nullptr;
}

// Called on the bus thread without m_lock held. True means the work has finished and the caller's
// captured variables are filled; on false they must not be used as an answer.
bool CBridge::OnUi(std::function<void(CNerAtspiTree&)> work) {
    auto ask = std::make_shared<Ask>();
    ask->work = std::move(work);
    uint64_t id;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Stop may already be waiting in join on the UI thread, so a new question could not be
        // answered.
        if (m_stopping)
            return false;
        id = m_nextAsk++;
        m_asks[id] = ask;
    }
    PostMessageW(m_window, kMsgAsk, static_cast<WPARAM>(id), 0);
    std::unique_lock<std::mutex> g(m_lock);
    // Once the UI thread runs the work, it is waited for: it uses what this thread holds.
    m_answered.wait_for(g, kAskLimit,
                        [&] { return ask->state == Ask::Done || ask->state == Ask::Abandoned; });
    // The time limit covers the wait for a start. Work that begins after 2.9 seconds and takes one
    // second is waited for until 3.9 and still counts as done.
    if (ask->state == Ask::Running)
        m_answered.wait(g, [&] { return ask->state == Ask::Done; });
    const bool done = ask->state == Ask::Done;
    // State and map entry change under the lock, so a message still on its way finds no question
    // to run.
    ask->state = Ask::Abandoned;
    m_asks.erase(id);
    return done;
}

LRESULT CBridge::OnWindowMessage(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case kMsgAsk: {
        std::shared_ptr<Ask> ask;
        {
            std::lock_guard<std::mutex> g(m_lock);
            auto it = m_asks.find(static_cast<uint64_t>(wp));
            // The question timed out or was abandoned by Stop before the message was read; the
            // variables its work refers to may be gone.
            if (it == m_asks.end() || it->second->state != Ask::Waiting)
                return 0;
            ask = it->second;
            ask->state = Ask::Running;
        }
        // Run without m_lock, which is not recursive and which the bus thread and Queue need
        // meanwhile. The Running state set above keeps OnUi from returning.
        ask->work(m_tree);
        {
            std::lock_guard<std::mutex> g(m_lock);
            ask->state = Ask::Done;
        }
        m_answered.notify_all();
        return 0;
    }
    case kMsgFocus:
        CheckFocus();
        return 0;
    case kMsgName: {
        const uint32_t node =
            m_tree.EventNode(reinterpret_cast<HWND>(wp), OBJID_CLIENT, static_cast<LONG>(lp));
        NerAtspiFacts f;
        // By the time the message is read the element may have gone; then no event is sent.
        if (node != kAtspiNoNode && m_tree.Facts(node, f)) {
            Signal s{node, "org.a11y.atspi.Event.Object", "PropertyChange", "accessible-name"};
            s.anyType = 's';
            s.anyText = Utf8(f.name);
            Queue(s);
        }
        return 0;
    }
    case kMsgGone:
        // The tree forgets the window first, so that the comparison after it works on the new set
        // of windows.
        m_tree.WindowGone(reinterpret_cast<HWND>(wp));
        CheckTopLevels();
        return 0;
    case kMsgTopLevels:
        CheckTopLevels();
        return 0;
    default:
        return 0;
    }
}

void CBridge::OnWinEvent(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG idObject, LONG idChild, DWORD, DWORD) {
    CBridge* b = g_bridge;
    // The bridge's own window is hidden plumbing and raises no events for clients.
    if (b == nullptr || hwnd == b->m_window)
        return;
    // Told later, from the bridge's window: the windows are in the middle of changing now.
    switch (event) {
    case EVENT_OBJECT_FOCUS:
        PostMessageW(b->m_window, kMsgFocus, 0, 0);
        break;
    case EVENT_OBJECT_NAMECHANGE:
        // kMsgName looks the node up as a client-area object, so name changes of other parts are
        // left out. The child number travels in lParam.
        if (idObject == OBJID_CLIENT)
            PostMessageW(b->m_window, kMsgName, reinterpret_cast<WPARAM>(hwnd), idChild);
        break;
    case EVENT_OBJECT_DESTROY:
        // The handle is passed on as a key for the tree to forget; the window itself may no longer
        // exist when the message is read.
        if (idObject == OBJID_WINDOW)
            PostMessageW(b->m_window, kMsgGone, reinterpret_cast<WPARAM>(hwnd), 0);
        break;
    case EVENT_OBJECT_SHOW:
    case EVENT_OBJECT_HIDE:
        // A child window that shows or hides does not change the application's list of children,
        // so windows that are not their own root are skipped.
        if (idObject == OBJID_WINDOW && GetAncestor(hwnd, GA_ROOT) == hwnd)
            PostMessageW(b->m_window, kMsgTopLevels, 0, 0);
        break;
    default:
        break;
    }
}

// Reports the difference between the windows last told and those of now. With {4, 7} told and {7,
// 9} now, 9 is added at index 1, its new place, 4 is removed at index 0, its old place, and {7, 9}
// is kept. A second message for the same change finds no difference and sends nothing.
void CBridge::CheckTopLevels() {
    std::vector<uint32_t> now;
    m_tree.Children(kAtspiApplicationNode, now);
    for (size_t i = 0; i < now.size(); ++i) {
        if (std::find(m_tops.begin(), m_tops.end(), now[i]) == m_tops.end()) {
            Signal s{kAtspiApplicationNode, "org.a11y.atspi.Event.Object", "ChildrenChanged", "add"};
            s.detail1 = static_cast<int32_t>(i);
            s.anyType = 'r';
            s.anyNode = now[i];
            Queue(s);
        }
    }
    for (size_t i = 0; i < m_tops.size(); ++i) {
        if (std::find(now.begin(), now.end(), m_tops[i]) == now.end()) {
            Signal s{kAtspiApplicationNode, "org.a11y.atspi.Event.Object", "ChildrenChanged", "remove"};
            s.detail1 = static_cast<int32_t>(i);
            s.anyType = 'r';
            s.anyNode = m_tops[i];
            Queue(s);
        }
    }
    m_tops = now;
}

void CBridge::CheckFocus() {
    const uint32_t focus = m_tree.FocusNode();
    if (focus == m_focus)
        return;
    NerAtspiFacts f;
    uint32_t top = focus;
    // Climbs from the focus to the window that holds it. The limit of 64 steps ends the climb even
    // if the parents never reach a top-level node.
    for (int depth = 0; depth < 64 && top != kAtspiNoNode && m_tree.Facts(top, f) && !f.topLevel; ++depth)
        top = f.parent;
    // Moving the focus inside one window leaves top unchanged and sends focus events without
    // window events.
    if (top != m_activeTop) {
        if (m_activeTop != kAtspiNoNode)
            Queue(Signal{m_activeTop, "org.a11y.atspi.Event.Window", "Deactivate", ""});
        if (top != kAtspiNoNode)
            Queue(Signal{top, "org.a11y.atspi.Event.Window", "Activate", ""});
        m_activeTop = top;
    }
    // The old node loses the state before the new one gains it, so a client following the events
    // does not see two focused nodes.
    if (m_focus != kAtspiNoNode)
        Queue(Signal{m_focus, "org.a11y.atspi.Event.Object", "StateChanged", "focused", 0});
    m_focus = focus;
    if (focus != kAtspiNoNode) {
        Queue(Signal{focus, "org.a11y.atspi.Event.Object", "StateChanged", "focused", 1});
        Queue(Signal{focus, "org.a11y.atspi.Event.Focus", "Focus", ""});
    }
}

// The signal is in the list before the eventfd is written, so the bus thread finds it when it
// wakes.
void CBridge::Queue(Signal s) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_signals.push_back(std::move(s));
    }
    uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
}

void CBridge::SendQueued() {
    std::vector<Signal> out;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The list is taken out under the lock and sent without it: Emit can call AppendRef, which
        // takes m_lock itself and would block on it.
        out.swap(m_signals);
    }
    for (const Signal& s : out)
        Emit(s);
}

// Node 7 becomes /org/a11y/atspi/accessible/7. The application has its fixed root path, and no
// node at all becomes the null path, which is how a reference to nothing is sent.
std::string CBridge::PathOf(uint32_t node) const {
    if (node == kAtspiApplicationNode)
        return kRootPath;
    if (node == kAtspiNoNode)
        return kNullPath;
    return std::string(kNodePrefix) + std::to_string(node);
}

// Writes a reference as the bus name and object path that a client needs to call the node. It
// takes m_lock, so it must not be called with the lock held.
void CBridge::AppendRef(void* m, uint32_t node) {
    std::string unique;
    {
        std::lock_guard<std::mutex> g(m_lock);
        unique = m_uniqueName;
    }
    m_calls->append(m, "(so)", unique.c_str(), PathOf(node).c_str());
}

// Builds the body siiva{sv} of an AT-SPI event: kind, two numbers, one value in a variant and an
// empty dictionary. An event whose message cannot be made is dropped.
void CBridge::Emit(const Signal& s) {
    void* m = nullptr;
    if (m_calls->newSignal(m_bus, &m, PathOf(s.node).c_str(), s.iface, s.member) < 0)
        return;
    m_calls->append(m, "sii", s.kind.c_str(), s.detail1, s.detail2);
    if (s.anyType == 'r') {
        m_calls->openContainer(m, 'v', "(so)");
        AppendRef(m, s.anyNode);
    } else if (s.anyType == 's') {
        m_calls->openContainer(m, 'v', "s");
        m_calls->append(m, "s", s.anyText.c_str());
    } else {
        m_calls->openContainer(m, 'v', "i");
        // A filler for events without a value; the variant has to be there for the body to keep
        // its shape.
        m_calls->append(m, "i", 0);
    }
    // Closes the variant that one of the three branches opened.
    m_calls->closeContainer(m);
    m_calls->openContainer(m, 'a', "{sv}");
    m_calls->closeContainer(m);
    m_calls->send(m_bus, m, nullptr);
    // The library holds its own reference for sending, so this one is given up at once.
    m_calls->sd->messageUnref(m);
}

int CBridge::OnMessage(void* m, void* userdata, void*) {
    return static_cast<CBridge*>(userdata)->Dispatch(m);
}

int CBridge::Gone(void* m) {
    return m_calls->replyErrorf(m, "org.freedesktop.DBus.Error.UnknownObject", "the object is gone");
}

// Sends the reply and gives up the caller's reference, so the reply must not be used afterwards.
// The 1 tells the library that the call is answered; a handler that returns 0 leaves the call to
// the library.
int CBridge::Finish(void* reply) {
    m_calls->send(m_bus, reply, nullptr);
    m_calls->sd->messageUnref(reply);
    return 1;
}

// Turns the path back into a node and picks the answer by interface. Paths not of the bridge's
// form return 0; a well-formed number outside the range of nodes is answered as a gone object.
int CBridge::Dispatch(void* m) {
    const char* path = m_calls->getPath(m);
    const char* iface = m_calls->getInterface(m);
    const char* member = m_calls->sd->messageGetMember(m);
    if (path == nullptr || member == nullptr)
        return 0;
    const std::string p = path;
    if (p == kCachePath) {
        // No cache is kept: a client asks each object itself.
        void* reply = nullptr;
        if (std::strcmp(member, "GetItems") != 0 || m_calls->newMethodReturn(m, &reply) < 0)
            return 0;
        m_calls->openContainer(reply, 'a', "((so)(so)(so)iiassusau)");
        m_calls->closeContainer(reply);
        return Finish(reply);
    }
    uint32_t node;
    if (p == kRootPath) {
        node = kAtspiApplicationNode;
    } else if (p.rfind(kNodePrefix, 0) == 0 && p.size() > std::strlen(kNodePrefix) &&
               p.size() <= std::strlen(kNodePrefix) + 10 &&
               p.find_first_not_of("0123456789", std::strlen(kNodePrefix)) == std::string::npos) {
        // The checks above let through one to ten digits, so the value fits 64 bits and can be
        // compared before it is narrowed. 4294967296 has ten digits and is refused here, where a
        // direct cast would have turned it into 0.
        const unsigned long long v = std::strtoull(p.c_str() + std::strlen(kNodePrefix), nullptr, 10);
        if (v == 0 || v >= kAtspiNoNode)
            return Gone(m);
        node = static_cast<uint32_t>(v);
    } else {
        return 0;
    }
    // A D-Bus call may leave its interface out; the empty string then matches none of the names
    // below.
    const std::string i = iface != nullptr ? iface : "";
    if (i == kProperties)
        return AnswerProperties(m, node, member);
    if (i == kAccessible)
        return AnswerAccessible(m, node, member);
    if (i == kComponent)
        return AnswerComponent(m, node, member);
    if (i == kAction)
        return AnswerAction(m, node, member);
    if (i == kApplication && node == kAtspiApplicationNode)
        return AnswerApplication(m, member);
    return 0;
}

// True when the interface has the property, whether or not anything was written. AnswerProperties
// relies on this to ask with a null message first. With wrap the value goes into a variant, as Get
// and GetAll require.
bool CBridge::AppendProperty(void* r, const char* iface, const char* name, const NerAtspiFacts& f,
                             uint32_t node, bool wrap) {
    // Without a message the answer only says whether the interface has the property.
    const std::string i = iface, n = name;
    auto text = [&](const std::string& value) {
        if (r == nullptr)
            return;
        if (wrap)
            m_calls->openContainer(r, 'v', "s");
        m_calls->append(r, "s", value.c_str());
        if (wrap)
            m_calls->closeContainer(r);
    };
    auto integer = [&](int32_t value) {
        if (r == nullptr)
            return;
        if (wrap)
            m_calls->openContainer(r, 'v', "i");
        m_calls->append(r, "i", value);
        if (wrap)
            m_calls->closeContainer(r);
    };
    if (i == kAccessible) {
        if (n == "Name") {
            text(Utf8(f.name));
        } else if (n == "Description") {
            text(Utf8(f.description));
        } else if (n == "Locale" || n == "AccessibleId" || n == "HelpText") {
            text("");
        } else if (n == "ChildCount") {
            integer(f.childCount);
        } else if (n == "Parent") {
            if (r == nullptr)
                return true;
            if (wrap)
                m_calls->openContainer(r, 'v', "(so)");
            // The application's parent is the desktop, which lives on another connection, so the
            // pair stored by Connect is written. AppendRef would put this program's own bus name
            // in front.
            if (node == kAtspiApplicationNode)
                m_calls->append(r, "(so)", m_desktopName.c_str(), m_desktopPath.c_str());
            else
                AppendRef(r, f.parent);
            if (wrap)
                m_calls->closeContainer(r);
        } else {
            return false;
        }
        return true;
    }
    if (i == kApplication && node == kAtspiApplicationNode) {
        if (n == "ToolkitName")
            text("Korvelan");
        else if (n == "Version" || n == "ToolkitVersion")
            text("1.0");
        else if (n == "AtspiVersion")
            text("2.1");
        else if (n == "Id")
            integer(m_appId);
        else
            return false;
        return true;
    }
    if (i == kAction && n == "NActions") {
        // A node has one action or none, the same rule that AnswerAction follows.
        integer(f.action.empty() ? 0 : 1);
        return true;
    }
    return false;
}

// Serves Get, GetAll and Set. For the first two the node's facts are copied on the UI thread in
// one go, and the reply is then built from that copy on the bus thread.
int CBridge::AnswerProperties(void* m, uint32_t node, const char* member) {
    const char* iface = nullptr;
    const char* name = nullptr;
    const std::string mem = member;
    if (mem == "Set") {
        // The registry numbers the application; nothing else is written.
        if (m_calls->sd->messageRead(m, "ss", &iface, &name) >= 0 && iface != nullptr && name != nullptr &&
            std::strcmp(name, "Id") == 0 && node == kAtspiApplicationNode) {
            int32_t id = 0;
            if (m_calls->sd->messageRead(m, "v", "i", &id) >= 0)
                m_appId = id;
        }
        // A Set of anything but the application's Id gets the same empty reply and changes
        // nothing.
        void* reply = nullptr;
        return m_calls->newMethodReturn(m, &reply) < 0 ? 0 : Finish(reply);
    }
    const bool all = mem == "GetAll";
    // GetAll carries the interface alone, so name stays null on that path and is not used there.
    if ((!all && mem != "Get") ||
        (all ? m_calls->sd->messageRead(m, "s", &iface) : m_calls->sd->messageRead(m, "ss", &iface, &name)) <
            0 ||
        iface == nullptr)
        return 0;
    NerAtspiFacts f;
    bool alive = false;
    if (!OnUi([&](CNerAtspiTree& t) { alive = t.Facts(node, f); }))
        return m_calls->replyErrorf(m, "org.freedesktop.DBus.Error.Timeout",
                                    "the program did not answer in time");
    if (!alive)
        return Gone(m);
    void* reply = nullptr;
    if (m_calls->newMethodReturn(m, &reply) < 0)
        return 0;
    if (!all) {
        if (!AppendProperty(reply, iface, name, f, node, true)) {
            // The reply was already made when the property proved unknown; it is released and an
            // error goes out in its place.
            m_calls->sd->messageUnref(reply);
            return m_calls->replyErrorf(m, "org.freedesktop.DBus.Error.UnknownProperty", "no property %s",
                                        name);
        }
        return Finish(reply);
    }
    // The names of all the interfaces in one list; AppendProperty sorts out which belong. GetAll
    // on the Action interface keeps NActions and skips the other eleven.
    static const char* const kNames[] = {"Name",           "Description",  "Parent",      "ChildCount",
                                         "Locale",         "AccessibleId", "ToolkitName", "Version",
                                         "ToolkitVersion", "AtspiVersion", "Id",          "NActions"};
    m_calls->openContainer(reply, 'a', "{sv}");
    for (const char* n : kNames) {
        // Asked without a message first, because a dictionary entry, once opened, could not be
        // taken back for a name that does not belong.
        if (!AppendProperty(nullptr, iface, n, f, node, true))
            continue;
        m_calls->openContainer(reply, 'e', "sv");
        m_calls->append(reply, "s", n);
        AppendProperty(reply, iface, n, f, node, true);
        m_calls->closeContainer(reply);
    }
    m_calls->closeContainer(reply);
    return Finish(reply);
}

int CBridge::AnswerAccessible(void* m, uint32_t node, const char* member) {
    const std::string mem = member;
    NerAtspiFacts f;
    std::vector<uint32_t> children;
    bool alive = false;
    int32_t index = -1;
    if (mem == "GetChildAtIndex" && m_calls->sd->messageRead(m, "i", &index) < 0)
        return 0;
    // The children are gathered just for the two calls that need them, and in the same question as
    // the facts, so both describe the same moment.
    const bool wantChildren = mem == "GetChildren" || mem == "GetChildAtIndex";
    if (!OnUi([&](CNerAtspiTree& t) {
            alive = t.Facts(node, f);
            if (alive && wantChildren)
                t.Children(node, children);
        }))
        return m_calls->replyErrorf(m, "org.freedesktop.DBus.Error.Timeout",
                                    "the program did not answer in time");
    if (!alive)
        return Gone(m);
    void* r = nullptr;
    if (m_calls->newMethodReturn(m, &r) < 0)
        return 0;
    if (mem == "GetChildren") {
        m_calls->openContainer(r, 'a', "(so)");
        for (uint32_t c : children)
            AppendRef(r, c);
        m_calls->closeContainer(r);
    } else if (mem == "GetChildAtIndex") {
        // An index out of range gives the null reference and not an error: with three children,
        // both 3 and -1 do.
        AppendRef(r, index >= 0 && static_cast<size_t>(index) < children.size()
                         ? children[static_cast<size_t>(index)]
                         : kAtspiNoNode);
    } else if (mem == "GetIndexInParent") {
        m_calls->append(r, "i", f.indexInParent);
    } else if (mem == "GetRelationSet") {
        m_calls->openContainer(r, 'a', "(ua(so))");
        m_calls->closeContainer(r);
    } else if (mem == "GetRole") {
        m_calls->append(r, "u", f.role);
    } else if (mem == "GetRoleName" || mem == "GetLocalizedRoleName") {
        m_calls->append(r, "s", CNerAtspiTree::RoleName(f.role));
    } else if (mem == "GetState") {
        // The states are a set of bits sent as two 32-bit words, low word first. State number 40
        // is bit 8 of the second word.
        m_calls->openContainer(r, 'a', "u");
        m_calls->append(r, "u", f.states[0]);
        m_calls->append(r, "u", f.states[1]);
        m_calls->closeContainer(r);
    } else if (mem == "GetAttributes") {
        m_calls->openContainer(r, 'a', "{ss}");
        m_calls->append(r, "{ss}", "toolkit", "Korvelan");
        m_calls->closeContainer(r);
    } else if (mem == "GetApplication") {
        AppendRef(r, kAtspiApplicationNode);
    } else if (mem == "GetInterfaces") {
        // The action interface is listed just for nodes that have an action, so a client does not
        // offer one where there is none.
        m_calls->openContainer(r, 'a', "s");
        m_calls->append(r, "s", kAccessible);
        if (node == kAtspiApplicationNode) {
            m_calls->append(r, "s", kApplication);
        } else {
            m_calls->append(r, "s", kComponent);
            if (!f.action.empty())
                m_calls->append(r, "s", kAction);
        }
        m_calls->closeContainer(r);
    } else {
        // An unknown member: the reply made in advance is released and the call is left to the
        // library.
        m_calls->sd->messageUnref(r);
        return 0;
    }
    return Finish(r);
}

// Arguments are read first, since their types depend on the member, then the geometry is taken on
// the UI thread and the answer written here. A coords value of 1 counts from the window; other
// values are taken as screen coordinates.
int CBridge::AnswerComponent(void* m, uint32_t node, const char* member) {
    const std::string mem = member;
    int32_t x = 0, y = 0;
    uint32_t coords = 0;
    if ((mem == "Contains" || mem == "GetAccessibleAtPoint") &&
        m_calls->sd->messageRead(m, "iiu", &x, &y, &coords) < 0)
        return 0;
    if ((mem == "GetExtents" || mem == "GetPosition") && m_calls->sd->messageRead(m, "u", &coords) < 0)
        return 0;
    NerAtspiFacts f;
    bool alive = false, focused = false;
    uint32_t at = kAtspiNoNode;
    if (!OnUi([&](CNerAtspiTree& t) {
            alive = t.Facts(node, f);
            if (!alive)
                return;
            // A point counted from the window is taken back to the screen first.
            POINT screen{x, y};
            // The same corner is known in both systems, and their difference is the window's
            // origin. With the corner at (300, 200) on the screen and (20, 40) in the window, the
            // point (25, 45) becomes (305, 205).
            if (coords == 1) {
                screen.x += f.screen.left - f.window.left;
                screen.y += f.screen.top - f.window.top;
            }
            if (mem == "GetAccessibleAtPoint" || mem == "Contains")
                at = t.AtPoint(node, screen);
            if (mem == "GrabFocus")
                focused = t.GrabFocus(node);
        }))
        return m_calls->replyErrorf(m, "org.freedesktop.DBus.Error.Timeout",
                                    "the program did not answer in time");
    if (!alive)
        return Gone(m);
    // GetSize sends no coords, so it stays 0 and the screen rectangle gives the size.
    const RECT& rc = coords == 1 ? f.window : f.screen;
    void* r = nullptr;
    if (m_calls->newMethodReturn(m, &r) < 0)
        return 0;
    if (mem == "Contains")
        m_calls->append(r, "b", at != kAtspiNoNode ? 1 : 0);
    else if (mem == "GetAccessibleAtPoint")
        AppendRef(r, at);
    else if (mem == "GetExtents")
        m_calls->append(r, "(iiii)", rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    else if (mem == "GetPosition")
        m_calls->append(r, "ii", rc.left, rc.top);
    else if (mem == "GetSize")
        m_calls->append(r, "ii", rc.right - rc.left, rc.bottom - rc.top);
    else if (mem == "GetLayer")
        m_calls->append(r, "u", f.topLevel ? 7u : 3u); // a window's layer, else a widget's
    else if (mem == "GetMDIZOrder")
        m_calls->append(r, "n", 0);
    else if (mem == "GrabFocus")
        m_calls->append(r, "b", focused ? 1 : 0);
    else if (mem == "GetAlpha")
        m_calls->append(r, "d", 1.0);
    else {
        m_calls->sd->messageUnref(r);
        return 0;
    }
    return Finish(r);
}

int CBridge::AnswerAction(void* m, uint32_t node, const char* member) {
    const std::string mem = member;
    int32_t index = 0;
    // GetActions takes no argument; the other members start with the number of an action.
    const bool indexed = mem != "GetActions";
    if (indexed && m_calls->sd->messageRead(m, "i", &index) < 0)
        return 0;
    NerAtspiFacts f;
    bool alive = false, done = false;
    if (!OnUi([&](CNerAtspiTree& t) {
            alive = t.Facts(node, f);
            // The action runs on the UI thread while the client's call waits, and its result is
            // what DoAction returns.
            if (alive && mem == "DoAction" && !f.action.empty())
                done = t.DoAction(node, index);
        }))
        return m_calls->replyErrorf(m, "org.freedesktop.DBus.Error.Timeout",
                                    "the program did not answer in time");
    if (!alive)
        return Gone(m);
    // A node's single action has number 0. Any other number gives an empty name and not an error.
    const std::string action = index == 0 ? Utf8(f.action) : std::string();
    void* r = nullptr;
    if (m_calls->newMethodReturn(m, &r) < 0)
        return 0;
    if (mem == "DoAction")
        m_calls->append(r, "b", done ? 1 : 0);
    else if (mem == "GetName" || mem == "GetLocalizedName" || mem == "GetDescription")
        m_calls->append(r, "s", action.c_str());
    else if (mem == "GetKeyBinding")
        m_calls->append(r, "s", "");
    else if (mem == "GetActions") {
        m_calls->openContainer(r, 'a', "(sss)");
        if (!f.action.empty())
            m_calls->append(r, "(sss)", Utf8(f.action).c_str(), Utf8(f.action).c_str(), "");
        m_calls->closeContainer(r);
    } else {
        m_calls->sd->messageUnref(r);
        return 0;
    }
    return Finish(r);
}

// Answers without the UI thread, as nothing here depends on the tree, so these calls work even
// while the program is busy.
int CBridge::AnswerApplication(void* m, const char* member) {
    const std::string mem = member;
    void* r = nullptr;
    if (mem == "GetLocale") {
        if (m_calls->newMethodReturn(m, &r) < 0)
            return 0;
        const char* lang = std::getenv("LANG");
        m_calls->append(r, "s", lang != nullptr ? lang : "C");
        return Finish(r);
    }
    if (mem == "RegisterEventListener" || mem == "DeregisterEventListener") {
        // Every event is sent to the bus; a listener needs no registering here.
        return m_calls->newMethodReturn(m, &r) < 0 ? 0 : Finish(r);
    }
    if (mem == "GetApplicationBusAddress")
        return m_calls->replyErrorf(m, "org.freedesktop.DBus.Error.NotSupported",
                                    "the program is reached over the accessibility bus only");
    return 0;
}

} // namespace

// The release store pairs with the acquire load below: a thread that reads true also sees what the
// publishing thread wrote before it.
void NerGuiPublishAccessibility(bool on) {
    g_published.store(on, std::memory_order_release);
}

bool NerGuiIsAccessibilityPublished() {
    return g_published.load(std::memory_order_acquire);
}

bool NerGuiStartAccessibility(const std::string& busAddress, std::string& error) {
    if (g_bridge != nullptr) {
        error = "the accessibility bridge runs already";
        return false;
    }
    auto* b = new CBridge();
    // Set before Start, because the window procedure and the event hook find the bridge through
    // this pointer. A failed Start has launched no thread, so the object can be deleted at once.
    g_bridge = b;
    if (!b->Start(busAddress, error)) {
        g_bridge = nullptr;
        delete b;
        return false;
    }
    return true;
}

void NerGuiStopAccessibility() {
    CBridge* b = g_bridge;
    if (b == nullptr)
        return;
    // Stop joins the bus thread, which uses the object until then, so the pointer is cleared and
    // the object deleted afterwards.
    b->Stop();
    g_bridge = nullptr;
    delete b;
}

// Without a bridge the answer is Off and detail is left as the caller had it.
NerAtspiState NerGuiAccessibilityState(std::string* detail) {
    return g_bridge == nullptr ? NerAtspiState::Off : g_bridge->State(detail);
}

std::string NerGuiAccessibilityBusName() {
    return g_bridge == nullptr ? std::string() : g_bridge->BusName();
}

} // namespace NER::gui
