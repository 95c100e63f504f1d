// COM without a run time: initialisation that does nothing, a class table for CoCreateInstance,
// accessibility answers as in-process tokens, and window events delivered in the process.
#include <map>
#include <vector>

#include "platform-gui/api/win-com.h"
#include "platform-gui/user/user-state.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace NER::gui {

namespace {

// One registered class. NerRegisterComClass updates an entry in place, so the list holds at most
// one for a clsid.
struct ClassEntry {
    CLSID clsid;
    NerComClassFactoryFn factory;
};

// An object waiting to be fetched by ObjectFromLresult. The record owns one reference to it;
// threadId is the thread that made the token, whose end releases it.
struct TokenRec {
    IUnknown* object;
    DWORD threadId;
};

// Allocated once and never deleted, so registrations and look-ups made while static objects are
// being destroyed still find a live list.
std::vector<ClassEntry>& Classes() {
    static auto* list = new std::vector<ClassEntry>;
    return *list;
}

HandleTable<TokenRec>& Tokens() {
    static auto* table = new HandleTable<TokenRec>(HandleKind::ComToken);
    return *table;
}

} // namespace

// The caller holds the user lock. Handles are gathered first and removed afterwards, so the table
// does not change while ForEach walks it.
void RemoveThreadWinEventHooksLocked(DWORD tid) {
    std::vector<uintptr_t> gone;
    State().winEventHooks.ForEach([&](uintptr_t h, WinEventHookRec* r) {
        if (r->threadId == tid)
            gone.push_back(h);
    });
    for (uintptr_t h : gone)
        delete State().winEventHooks.Remove(h);
}

void ReleaseThreadComTokens(DWORD tid) {
    std::vector<IUnknown*> objects;
    {
        UserLock lock;
        std::vector<uintptr_t> gone;
        Tokens().ForEach([&](uintptr_t h, TokenRec* r) {
            if (r->threadId == tid)
                gone.push_back(h);
        });
        for (uintptr_t h : gone) {
            TokenRec* r = Tokens().Remove(h);
            objects.push_back(r->object);
            delete r;
        }
    }
    // The references are dropped after the lock is gone, because the last Release runs the
    // object's own destructor, which may call back into the layer.
    for (IUnknown* o : objects)
        o->Release();
}

} // namespace NER::gui

using namespace NER::gui;

HRESULT OleInitialize(LPVOID) {
    return S_OK;
}

void OleUninitialize() {}

HRESULT CoInitializeEx(LPVOID, DWORD) {
    return S_OK;
}

void CoUninitialize() {}

// Registering a known clsid again replaces its factory; a null factory takes the class out, and
// does nothing when the class was not there.
void NerRegisterComClass(REFCLSID clsid, NerComClassFactoryFn factory) {
    UserLock lock;
    auto& list = Classes();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->clsid == clsid) {
            if (factory == nullptr)
                list.erase(it);
            else
                it->factory = factory;
            return;
        }
    }
    if (factory != nullptr)
        list.push_back(ClassEntry{clsid, factory});
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    NerComClassFactoryFn factory = nullptr;
    {
        UserLock lock;
        for (const ClassEntry& e : Classes())
            if (e.clsid == clsid)
                factory = e.factory;
    }
    // An unknown class and a context without an in-process flag give the same answer:
    // CLSCTX_LOCAL_SERVER alone fails even for a registered class.
    if (factory == nullptr || !(context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)))
        return REGDB_E_CLASSNOTREG;
    // Called outside the lock, so a factory may itself create or register classes.
    return factory(outer, iid, ppv);
}

LRESULT LresultFromObject(REFIID, WPARAM, IUnknown* object) {
    if (object == nullptr)
        return E_INVALIDARG;
    // This reference belongs to the token. It passes to ObjectFromLresult or to
    // ReleaseThreadComTokens, whichever removes the token first.
    object->AddRef();
    UserLock lock;
    // The token ends with the thread: its queue's end releases what nobody redeemed.
    CurrentQueueLocked();
    uintptr_t h = Tokens().Add(new TokenRec{object, NerPlatformThreadId()});
    if (h == 0) {
        lock.Unlock();
        object->Release();
        return E_OUTOFMEMORY;
    }
    return static_cast<LRESULT>(h);
}

// Redeems a token once: Remove takes it out of the table whatever happens next, so a second call
// with the same result gets E_INVALIDARG, also when the first one asked for an interface the
// object lacks.
HRESULT ObjectFromLresult(LRESULT result, REFIID iid, WPARAM, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    TokenRec* r;
    {
        UserLock lock;
        r = Tokens().Remove(static_cast<uintptr_t>(result));
    }
    if (r == nullptr)
        return E_INVALIDARG;
    // The query comes before the Release: the token may hold the last reference, and the caller's
    // new one must exist before it goes.
    HRESULT hr = r->object->QueryInterface(iid, ppv);
    r->object->Release();
    delete r;
    return hr;
}

HWINEVENTHOOK SetWinEventHook(DWORD eventMin, DWORD eventMax, HMODULE, WINEVENTPROC proc, DWORD processId,
                              DWORD threadId, DWORD flags) {
    if (proc == nullptr || eventMin > eventMax) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Events are raised inside this process alone, so a hook on another process is refused; 0
    // stands for any process.
    if (processId != 0 && processId != NerPlatformProcessId())
        return nullptr;
    UserLock lock;
    CurrentQueueLocked();
    // Two threads are kept: the one that sets the hook, where out-of-context events are delivered,
    // and the one it listens to, 0 for all.
    auto* r = new WinEventHookRec{nullptr, eventMin, eventMax, proc, NerPlatformThreadId(), threadId, flags};
    uintptr_t h = State().winEventHooks.Add(r);
    if (h == 0)
        return nullptr;
    r->handle = reinterpret_cast<HWINEVENTHOOK>(h);
    return r->handle;
}

BOOL UnhookWinEvent(HWINEVENTHOOK hook) {
    UserLock lock;
    WinEventHookRec* r = State().winEventHooks.Remove(HandleValue(hook));
    if (r == nullptr)
        return FALSE;
    delete r;
    return TRUE;
}

// Looks at the event range only. A true answer does not promise a call, since NotifyWinEvent also
// applies the thread filter and the skip flags.
BOOL IsWinEventHookInstalled(DWORD event) {
    UserLock lock;
    bool any = false;
    State().winEventHooks.ForEach([&](uintptr_t, WinEventHookRec* r) {
        if (event >= r->eventMin && event <= r->eventMax)
            any = true;
    });
    return any;
}

void NotifyWinEvent(DWORD event, HWND hwnd, LONG idObject, LONG idChild) {
    DWORD me = NerPlatformThreadId();
    // Copies of the hooks to call directly. They run after the lock is released, so a callback may
    // set or remove hooks without disturbing the walk.
    std::vector<WinEventHookRec> now;
    {
        UserLock lock;
        if (State().winEventHooks.GetCount() == 0)
            return;
        DWORD time = Now32();
        State().winEventHooks.ForEach([&](uintptr_t, WinEventHookRec* r) {
            if (event < r->eventMin || event > r->eventMax)
                return;
            if (r->onlyThread != 0 && r->onlyThread != me)
                return;
            if ((r->flags & WINEVENT_SKIPOWNTHREAD) && r->threadId == me)
                return;
            // Every event here comes from the hook's own process, so this flag silences the hook
            // entirely.
            if ((r->flags & WINEVENT_SKIPOWNPROCESS))
                return;
            if ((r->flags & WINEVENT_INCONTEXT) || r->threadId == me) {
                now.push_back(*r);
                return;
            }
            // Out of context: the hooking thread hears of it from its message retrieval.
            std::shared_ptr<Queue> q = QueueOfThreadLocked(r->threadId);
            if (!q)
                return;
            WinEventHookRec copy = *r;
            HWINEVENTHOOK handle = r->handle;
            // The call runs later on the hooking thread, so it looks the handle up again: a hook
            // removed in between is not called. The time is that of the event, not of the
            // delivery.
            PushCallLocked(*q, [copy, handle, event, hwnd, idObject, idChild, me, time]() {
                bool alive;
                {
                    UserLock l2;
                    alive = State().winEventHooks.Get(HandleValue(handle)) != nullptr;
                }
                if (alive)
                    copy.proc(handle, event, hwnd, idObject, idChild, me, time);
            });
        });
    }
    for (const WinEventHookRec& r : now)
        r.proc(r.handle, event, hwnd, idObject, idChild, me, Now32());
}
