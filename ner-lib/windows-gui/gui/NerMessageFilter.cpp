// The registry of thread message filters and its two hook procedures.
#include "windows-gui/gui/NerMessageFilter.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform-gui/backend/layer.h"
#include "platform/thread.h"

namespace NER {

namespace {

// One thread's hook of one kind, with its filters newest first. Outside the lock an entry holds at
// least one filter: it is made with the first and erased with the last.
struct ThreadHookEntry {
    HHOOK hook = nullptr;
    std::vector<WTL::CMessageFilter*> filters;
};

struct Registry {
    std::mutex lock;
    // Index 0 holds the WH_GETMESSAGE entries and index 1 the WH_CALLWNDPROC ones, both by thread
    // id.
    std::map<DWORD, ThreadHookEntry> kinds[2];
};

Registry& Reg() {
    // Never freed, so filters destroyed during static destruction still find a valid registry and
    // lock.
    static auto* r = new Registry;
    return *r;
}

// The queue of a thread went: its entries go, so nothing calls its filters again.
void ForgetThread(DWORD threadId) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    r.kinds[0].erase(threadId);
    r.kinds[1].erase(threadId);
}

void EnsureForgetting() {
    static std::once_flag once;
    // Called before a thread's first entry is made, so no entry can exist without the listener
    // that clears it.
    std::call_once(once, [] { NER::gui::NerGuiAddQueueGoneListener(&ForgetThread); });
}

// Copies the thread's filters, without allocating for up to 32 of them.
struct Scratch {
    // The array is filled only up to count, and count alone says which storage is valid: 32
    // filters sit in the array, 33 in the vector.
    WTL::CMessageFilter* fixed[32];
    std::vector<WTL::CMessageFilter*> more;
    size_t count = 0;
    void Fill(const std::vector<WTL::CMessageFilter*>& from) {
        count = from.size();
        if (count <= 32)
            std::copy(from.begin(), from.end(), fixed);
        else
            more = from;
    }
    WTL::CMessageFilter* At(size_t i) const { return count <= 32 ? fixed[i] : more[i]; }
};

LRESULT RunHook(int kind, int code, WPARAM wParam, LPARAM lParam) {
    DWORD tid = NerPlatformThreadId();
    if (tid == 0)
        return 0;
    Registry& r = Reg();
    Scratch scratch;
    HHOOK hook;
    {
        // The hook and the filters are copied under the lock and used after it is released. A
        // filter that adds or removes filters would otherwise lock the same mutex again. The pass
        // under way keeps its copy, so such a change shows from the next message on.
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.kinds[kind].find(tid);
        if (it == r.kinds[kind].end())
            return ::CallNextHookEx(nullptr, code, wParam, lParam);
        hook = it->second.hook;
        scratch.Fill(it->second.filters);
    }
    if (code == HC_ACTION) {
        // A message peeked at with PM_NOREMOVE stays in the queue and comes through the hook
        // again, so filters see it only when it is really taken out.
        if (kind == 0 && wParam == PM_REMOVE) {
            auto* msg = reinterpret_cast<MSG*>(lParam);
            for (size_t i = 0; i < scratch.count; ++i) {
                if (scratch.At(i)->PreTranslateMessage(msg)) {
                    // Consumed: the window gets a WM_NULL.
                    msg->message = WM_NULL;
                    msg->wParam = 0;
                    msg->lParam = 0;
                    break;
                }
            }
        } else if (kind == 1) {
            auto* cwp = reinterpret_cast<CWPSTRUCT*>(lParam);
            // Filters get a copy, so nothing they write reaches the sent message; its time and
            // point are zero because the hook's structure has neither. A true result only stops
            // the remaining filters.
            MSG copy{cwp->hwnd, cwp->message, cwp->wParam, cwp->lParam, 0, {0, 0}};
            // A sent message always reaches its window: the filters only watch.
            for (size_t i = 0; i < scratch.count; ++i)
                if (scratch.At(i)->PreTranslateMessage(&copy))
                    break;
        }
    }
    // The chain continues even after a filter consumed the message, so other hooks then see the
    // WM_NULL.
    return ::CallNextHookEx(hook, code, wParam, lParam);
}

LRESULT GetMessageHook(int code, WPARAM wParam, LPARAM lParam) {
    return RunHook(0, code, wParam, lParam);
}

LRESULT CallWndProcHook(int code, WPARAM wParam, LPARAM lParam) {
    return RunHook(1, code, wParam, lParam);
}

} // namespace

CNerMessageFilter::~CNerMessageFilter() {
    // Removal looks only at the calling thread's entries, so the filter must be destroyed on the
    // thread that registered it.
    NerRemoveMessageFilter(this);
}

void NerAddThreadMessageFilter(WTL::CMessageFilter* filter, int kind) {
    if (filter == nullptr || kind < 0 || kind > 1)
        return;
    EnsureForgetting();
    Registry& r = Reg();
    DWORD tid = NerPlatformThreadId();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.kinds[kind].find(tid);
    if (it == r.kinds[kind].end()) {
        // One hook serves all of a thread's filters of a kind, so it is installed only when the
        // thread has no entry yet.
        HHOOK hook = ::SetWindowsHookExW(kind == 0 ? WH_GETMESSAGE : WH_CALLWNDPROC,
                                         kind == 0 ? &GetMessageHook : &CallWndProcHook, nullptr, tid);
        // Without a hook nothing is registered; the caller is not told.
        if (hook == nullptr)
            return;
        it = r.kinds[kind].emplace(tid, ThreadHookEntry{hook, {}}).first;
    }
    auto& list = it->second.filters;
    // A filter already in front needs no change. Otherwise it is taken out and put back first:
    // adding B to the list A, B gives B, A, never a duplicate.
    if (!list.empty() && list.front() == filter)
        return;
    list.erase(std::remove(list.begin(), list.end(), filter), list.end());
    list.insert(list.begin(), filter);
}

void NerRemoveThreadMessageFilter(WTL::CMessageFilter* filter, int kind) {
    if (kind < 0 || kind > 1)
        return;
    Registry& r = Reg();
    DWORD tid = NerPlatformThreadId();
    // The handle is carried out of the locked block, so unhooking and posting happen without the
    // lock.
    HHOOK unhook = nullptr;
    {
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.kinds[kind].find(tid);
        if (it == r.kinds[kind].end())
            return;
        auto& list = it->second.filters;
        auto at = std::find(list.begin(), list.end(), filter);
        if (at == list.end())
            return;
        list.erase(at);
        // While other filters remain, the hook is still needed and the loop need not be woken.
        if (!list.empty())
            return;
        unhook = it->second.hook;
        r.kinds[kind].erase(it);
    }
    ::UnhookWindowsHookEx(unhook);
    // A loop waiting for messages wakes up and sees the change.
    ::PostThreadMessageW(tid, WM_NULL, 0, 0);
}

size_t NerGetThreadMessageFilterCount(DWORD threadId, int kind) {
    if (kind < 0 || kind > 1)
        return 0;
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.kinds[kind].find(threadId);
    return it == r.kinds[kind].end() ? 0 : it->second.filters.size();
}

} // namespace NER
