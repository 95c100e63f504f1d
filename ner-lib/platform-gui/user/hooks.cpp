// Thread hooks: WH_GETMESSAGE (message retrieval), WH_CALLWNDPROC (the send path) and
// WH_MSGFILTER (the modal loops, through CallMsgFilterW). The newest hook of a chain runs
// first; CallNextHookEx passes on to the next one. A chain runs on a copy, so a hook that
// removes itself or another does not disturb the pass.
#include <algorithm>

#include "platform-gui/user/user-state.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace NER::gui {

namespace {

int KindIndex(int idHook) {
    switch (idHook) {
    case WH_MSGFILTER:
        return 0;
    case WH_GETMESSAGE:
        return 1;
    case WH_CALLWNDPROC:
        return 2;
    default:
        return -1;
    }
}

// Where the running chains of this thread stand, innermost last.
struct ChainPosition {
    std::vector<std::shared_ptr<Hook>> hooks;
    size_t next;
};
thread_local std::vector<ChainPosition*> t_chains;

LRESULT RunFrom(ChainPosition& pos, int code, WPARAM wp, LPARAM lp) {
    while (pos.next < pos.hooks.size()) {
        std::shared_ptr<Hook> h = pos.hooks[pos.next++];
        bool dead;
        {
            UserLock lock;
            dead = h->dead;
        }
        if (dead)
            continue;
        return h->proc(code, wp, lp);
    }
    return 0;
}

} // namespace

LRESULT CallHookChain(Queue& q, int kind, int code, WPARAM wp, LPARAM lp) {
    ChainPosition pos;
    {
        UserLock lock;
        pos.hooks = q.hooks[kind];
    }
    pos.next = 0;
    t_chains.push_back(&pos);
    LRESULT r = RunFrom(pos, code, wp, lp);
    t_chains.pop_back();
    return r;
}

void RemoveThreadHooksLocked(Queue& q) {
    for (int k = 0; k < 3; ++k) {
        for (auto& h : q.hooks[k]) {
            h->dead = true;
            delete State().hooks.Remove(HandleValue(h->handle));
        }
        q.hooks[k].clear();
        q.hookCount[k].store(0, std::memory_order_release);
    }
}

} // namespace NER::gui

using namespace NER::gui;

HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE module, DWORD threadId) {
    int kind = KindIndex(idHook);
    if (kind < 0) {
        NerSetLastError(ERROR_INVALID_HOOK_FILTER);
        return nullptr;
    }
    if (proc == nullptr) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (threadId == 0) {
        // A hook on every thread of the desktop needs a module to load into them.
        NerSetLastError(ERROR_HOOK_NEEDS_HMOD);
        return nullptr;
    }
    UserLock lock;
    std::shared_ptr<Queue> q =
        threadId == NerPlatformThreadId() ? CurrentQueueLocked() : QueueOfThreadLocked(threadId);
    if (!q || q->dead) {
        NerSetLastError(ERROR_INVALID_THREAD_ID);
        return nullptr;
    }
    // The table owns a record of the hook for its handle; the chains hold the shared one.
    auto hook = std::make_shared<Hook>();
    hook->kind = kind;
    hook->proc = proc;
    hook->threadId = threadId;
    uintptr_t h = State().hooks.Add(new Hook{nullptr, kind, proc, threadId, false});
    if (h == 0) {
        NerSetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    hook->handle = reinterpret_cast<HHOOK>(h);
    State().hooks.Get(h)->handle = hook->handle;
    q->hooks[kind].insert(q->hooks[kind].begin(), hook);
    q->hookCount[kind].store(static_cast<int>(q->hooks[kind].size()), std::memory_order_release);
    (void)module;
    return hook->handle;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
    UserLock lock;
    Hook* rec = State().hooks.Get(HandleValue(hook));
    if (rec == nullptr) {
        NerSetLastError(ERROR_INVALID_HOOK_HANDLE);
        return FALSE;
    }
    std::shared_ptr<Queue> q = QueueOfThreadLocked(rec->threadId);
    int kind = rec->kind;
    delete State().hooks.Remove(HandleValue(hook));
    if (q) {
        auto& list = q->hooks[kind];
        for (auto it = list.begin(); it != list.end(); ++it) {
            if ((*it)->handle == hook) {
                (*it)->dead = true;
                list.erase(it);
                break;
            }
        }
        q->hookCount[kind].store(static_cast<int>(list.size()), std::memory_order_release);
    }
    return TRUE;
}

LRESULT CallNextHookEx(HHOOK, int code, WPARAM wParam, LPARAM lParam) {
    // The chain that is running on this thread knows where it stands; the handle is not needed.
    if (t_chains.empty())
        return 0;
    return RunFrom(*t_chains.back(), code, wParam, lParam);
}

BOOL CallMsgFilterW(MSG* msg, int code) {
    if (msg == nullptr)
        return FALSE;
    auto q = CurrentQueue();
    if (!HasHooks(*q, 0))
        return FALSE;
    return CallHookChain(*q, 0, code, 0, reinterpret_cast<LPARAM>(msg)) != 0;
}
