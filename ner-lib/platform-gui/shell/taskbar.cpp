// The taskbar facility over the freedesktop desktop's counterparts (win-taskbar.h): a program
// that names its launcher entry gets a taskbar list whose progress goes out as the launcher
// entry's Update signal (com.canonical.Unity.LauncherEntry) on the session bus, which the docks
// and task managers of the common desktops show on the program's launcher; and a destination
// list whose tasks its caller writes into the launcher as desktop actions.
//
// The signals are sent by a thread of their own, so a session bus that is slow or gone never
// holds the UI thread: only the newest state waits to be sent.
#include "platform-gui/api/win-taskbar.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform-gui/api/win-user.h"
#include "platform-gui/com/ref-counted.h"
#include "platform-gui/shell/mime-convert.h"
#include "platform/errors.h"
#include "platform/sdbus.h"

namespace NER::gui {

namespace {

constexpr const char* kLauncherInterface = "com.canonical.Unity.LauncherEntry";

// What the launcher shows.
struct LauncherState {
    double progress = 0;
    bool progressVisible = false;
    bool urgent = false;
};

// The launcher entry's sender: the newest state, sent on its own thread.
class CLauncherEntry {
public:
    ~CLauncherEntry() { Stop(); }

    void Name(const std::u16string& desktopId) {
        Stop();
        std::lock_guard<std::mutex> g(m_lock);
        m_desktopId = desktopId;
        m_state = LauncherState();
        m_pending = false;
        if (desktopId.empty())
            return;
        m_stop = false;
        m_thread = std::thread(&CLauncherEntry::Run, this);
    }
    std::u16string DesktopId() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_desktopId;
    }
    void Update(const std::function<void(LauncherState&)>& change) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (m_desktopId.empty())
                return;
            change(m_state);
            m_pending = true;
        }
        m_wake.notify_all();
    }
    void Stop() {
        std::thread t;
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_stop = true;
            t = std::move(m_thread);
        }
        m_wake.notify_all();
        if (t.joinable())
            t.join();
    }

private:
    void Run() {
        const NerSdBusMessageCalls* c = NerSdBusMessages();
        void* bus = nullptr;
        for (;;) {
            LauncherState state;
            std::string uri;
            {
                std::unique_lock<std::mutex> g(m_lock);
                m_wake.wait(g, [&] { return m_stop || m_pending; });
                if (m_stop)
                    break;
                m_pending = false;
                state = m_state;
                uri = "application://" + NerUtf16ToUtf8(m_desktopId);
            }
            if (c == nullptr)
                continue;
            // Opened when first needed, and again after the session bus went.
            if (bus == nullptr && (c->openUser(&bus) < 0 || bus == nullptr)) {
                bus = nullptr;
                continue;
            }
            void* m = nullptr;
            std::string path =
                "/com/canonical/unity/launcherentry/" + std::to_string(std::hash<std::string>{}(uri));
            if (c->newSignal(bus, &m, path.c_str(), kLauncherInterface, "Update") < 0) {
                NerSdBus()->flushCloseUnref(bus);
                bus = nullptr;
                continue;
            }
            c->append(m, "s", uri.c_str());
            c->openContainer(m, 'a', "{sv}");
            c->append(m, "{sv}", "progress", "d", state.progress);
            c->append(m, "{sv}", "progress-visible", "b", state.progressVisible ? 1 : 0);
            c->append(m, "{sv}", "urgent", "b", state.urgent ? 1 : 0);
            c->closeContainer(m);
            const bool sent = c->send(bus, m, nullptr) >= 0 && c->flush(bus) >= 0;
            NerSdBus()->messageUnref(m);
            if (!sent) {
                NerSdBus()->flushCloseUnref(bus);
                bus = nullptr;
            }
        }
        if (bus != nullptr)
            NerSdBus()->flushCloseUnref(bus);
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::thread m_thread;
    std::u16string m_desktopId;
    LauncherState m_state;
    bool m_pending = false;
    bool m_stop = true;
};

CLauncherEntry& Launcher() {
    static CLauncherEntry* entry = new CLauncherEntry(); // lives to the end of the process
    return *entry;
}

class CLauncherTaskbarList final : public CRefCounted<ITaskbarList3> {
public:
    HRESULT QueryInterface(REFIID iid, void** ppv) override { return Answer(iid, IID_ITaskbarList3, ppv); }
    HRESULT HrInit() override { return S_OK; }
    // One launcher stands for all the program's windows: the newest call of any of them shows.
    HRESULT SetProgressValue(HWND, ULONGLONG completed, ULONGLONG total) override {
        const double fraction =
            total == 0 ? 0.0 : std::min(1.0, static_cast<double>(completed) / static_cast<double>(total));
        Launcher().Update([&](LauncherState& s) { s.progress = fraction; });
        return S_OK;
    }
    HRESULT SetProgressState(HWND, TBPFLAG flags) override {
        // The launcher has no moving bar: an indeterminate progress shows none.
        Launcher().Update([&](LauncherState& s) {
            s.progressVisible = (flags & (TBPF_NORMAL | TBPF_ERROR | TBPF_PAUSED)) != 0;
            s.urgent = (flags & TBPF_ERROR) != 0;
        });
        return S_OK;
    }
};

// The list the jump list's tasks are committed through: the tasks themselves are written into
// the launcher by the caller (they are desktop actions there), so there is nothing left to do.
class CLauncherDestinationList final : public CRefCounted<ICustomDestinationList> {
public:
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        return Answer(iid, IID_ICustomDestinationList, ppv);
    }
    HRESULT SetAppID(LPCWSTR appId) override { return appId == nullptr ? E_INVALIDARG : S_OK; }
    HRESULT CommitList() override { return S_OK; }
};

template <class T>
HRESULT Make(IUnknown* outer, REFIID iid, void** ppv) {
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    auto* object = new T();
    HRESULT hr = object->QueryInterface(iid, ppv);
    object->Release();
    return hr;
}

// "TaskbarButtonCreated" for every window with a launcher button, once, when it shows.
std::mutex g_buttonsLock;
std::set<HWND> g_buttons;
HWINEVENTHOOK g_showHook = nullptr;

bool HasButton(HWND hwnd) {
    return GetAncestor(hwnd, GA_ROOT) == hwnd && GetWindow(hwnd, GW_OWNER) == nullptr &&
           IsWindowVisible(hwnd) && (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) == 0;
}

void AnnounceButton(HWND hwnd) {
    if (!HasButton(hwnd))
        return;
    {
        std::lock_guard<std::mutex> g(g_buttonsLock);
        if (!g_buttons.insert(hwnd).second)
            return;
    }
    PostMessageW(hwnd, RegisterWindowMessageW(u"TaskbarButtonCreated"), 0, 0);
}

void OnShowOrGone(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG idObject, LONG, DWORD, DWORD) {
    if (idObject != OBJID_WINDOW)
        return;
    if (event == EVENT_OBJECT_SHOW) {
        AnnounceButton(hwnd);
    } else {
        std::lock_guard<std::mutex> g(g_buttonsLock);
        g_buttons.erase(hwnd);
    }
}

} // namespace

} // namespace NER::gui

using namespace NER::gui;

BOOL NerGuiSetLauncherEntry(LPCWSTR desktopId) {
    const std::u16string id = desktopId != nullptr ? desktopId : u"";
    if (id.find(u'/') != std::u16string::npos || (!id.empty() && id.size() < 9) ||
        (!id.empty() && id.compare(id.size() - 8, 8, u".desktop") != 0)) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Launcher().Name(id);
    if (g_showHook != nullptr) {
        UnhookWinEvent(g_showHook);
        g_showHook = nullptr;
    }
    {
        std::lock_guard<std::mutex> g(g_buttonsLock);
        g_buttons.clear();
    }
    if (id.empty()) {
        NerRegisterComClass(CLSID_TaskbarList, nullptr);
        NerRegisterComClass(CLSID_DestinationList, nullptr);
        return TRUE;
    }
    NerRegisterComClass(CLSID_TaskbarList, &Make<CLauncherTaskbarList>);
    NerRegisterComClass(CLSID_DestinationList, &Make<CLauncherDestinationList>);
    g_showHook = SetWinEventHook(EVENT_OBJECT_DESTROY, EVENT_OBJECT_SHOW, nullptr, &OnShowOrGone, 0, 0,
                                 WINEVENT_OUTOFCONTEXT);
    // The windows that show already have their buttons now.
    EnumWindows(
        [](HWND h, LPARAM) -> BOOL {
            AnnounceButton(h);
            return TRUE;
        },
        0);
    return TRUE;
}

int NerGuiGetLauncherEntry(LPWSTR buffer, int size) {
    const std::u16string id = Launcher().DesktopId();
    if (buffer == nullptr || size <= 0)
        return static_cast<int>(id.size());
    const size_t n = std::min(id.size(), static_cast<size_t>(size - 1));
    id.copy(buffer, n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

BOOL NerGuiHasTaskbarButtons() {
    return Launcher().DesktopId().empty() ? FALSE : TRUE;
}

HRESULT SetCurrentProcessExplicitAppUserModelID(LPCWSTR appId) {
    return appId == nullptr ? E_INVALIDARG : S_FALSE;
}
