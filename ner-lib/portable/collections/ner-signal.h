// Delegates, event handlers and signals: the two ways a source of events reaches the code that
// reacts to them.
//
//   - A delegate binds one object and one of its member functions; calling the delegate's
//     Invoke calls that member. An event handler is a delegate with a reference count
//     (CNerSimpleEventHandlerT for members without an argument, CNer1ArgEventHandlerT for
//     members taking the event record). A handler list owns one reference of every handler in
//     it; a handler never references the object it is bound to, so it must not be invoked
//     after that object is gone. NerInvokeDelegates calls every handler of a list in the order
//     of registration.
//   - CNerSignal<L> keeps plain pointers to listeners of interface L and calls one member of L
//     on each of them with the same arguments. It owns nothing and keeps nobody alive:
//     listeners remove themselves before they are destroyed.
//
// Both kinds of list may be changed by the code they call while they are being walked: a
// handler or listener may remove itself, the next entry or every entry, add new ones, or start
// another walk of the same list. An entry removed during a walk is only marked; its node (and,
// for handler lists, the handler reference it holds) is released when the outermost walk ends,
// so a walk never steps onto freed memory. The walk itself is unchanged: entries are called in
// list order, the next position is taken before each call, and marked entries are skipped.
//
// Threads: no lock is taken. The registration, removal and walks of one list or signal must be
// serialised by its owner (the UI toolkit does all of it on the thread that owns the element's
// window). Handler reference counts are atomic, so a handler may be released on another thread
// once it is out of every list; a signal's count of calls in progress is atomic as well.
#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

#include "portable/base/ner-base.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-ref.h"

namespace NER {

// A list that the code called from its walk may change. Positions come from Add and stay valid
// until their entry is removed; after a removal the caller must not use the position again,
// even while the node still waits for the sweep.
template <class T>
class CNerWalkSafeList {
public:
    CNerWalkSafeList() = default;
    CNerWalkSafeList(const CNerWalkSafeList&) = delete;
    CNerWalkSafeList& operator=(const CNerWalkSafeList&) = delete;

    // Appends at the tail; null when no node could be had (the list reports that itself). An
    // entry added during a walk is reached by that walk when the walk has not yet passed the
    // old tail.
    POSITION Add(const T& e) {
        POSITION pos = m_list.AddTail(CEntry{e, false});
        if (pos != nullptr)
            ++m_nLive;
        return pos;
    }

    // The first entry, counted from the head, that is equal to e and not removed; null if none.
    POSITION Find(const T& e) const {
        for (POSITION pos = m_list.GetHeadPosition(); pos != nullptr;) {
            POSITION here = pos;
            const CEntry& entry = m_list.GetNext(pos);
            if (!entry.m_bRemoved && entry.m_value == e)
                return here;
        }
        return nullptr;
    }

    // Removes the entry at pos (a position from Add or Find, not removed yet). Outside a walk
    // the entry is gone when this returns; during a walk it is skipped from now on and
    // released when the outermost walk ends.
    void RemoveAt(POSITION pos) {
        if (pos == nullptr)
            return;
        CEntry& entry = m_list.GetAt(pos);
        if (entry.m_bRemoved)
            return;
        entry.m_bRemoved = true;
        --m_nLive;
        ++m_nMarked;
        SweepUnlessWalking();
    }

    // Removes the first entry equal to e; false when there is none.
    bool Remove(const T& e) {
        POSITION pos = Find(e);
        if (pos == nullptr)
            return false;
        RemoveAt(pos);
        return true;
    }

    void RemoveAll() {
        for (POSITION pos = m_list.GetHeadPosition(); pos != nullptr;) {
            CEntry& entry = m_list.GetNext(pos);
            if (!entry.m_bRemoved) {
                entry.m_bRemoved = true;
                ++m_nMarked;
            }
        }
        m_nLive = 0;
        SweepUnlessWalking();
    }

    // Entries not removed.
    size_t GetCount() const { return m_nLive; }
    bool IsEmpty() const { return m_nLive == 0; }
    bool IsWalking() const { return m_nWalkDepth > 0; }

    // Calls f(entry) on every entry that is not removed, from the head, taking the next
    // position before each call. f returns true to go on; Walk returns false when f stopped it.
    template <class F>
    bool Walk(F&& f) {
        CWalkScope scope(this);
        for (POSITION pos = m_list.GetHeadPosition(); pos != nullptr;) {
            CEntry& entry = m_list.GetNext(pos);
            if (entry.m_bRemoved)
                continue;
            if (!f(entry.m_value))
                return false;
        }
        return true;
    }

private:
    struct CEntry {
        T m_value;
        bool m_bRemoved;
        bool operator==(const CEntry& other) const = default;
    };

    // Also left by an exception from the walk's callee, so that the depth and the sweep stay
    // right whatever way the call ends.
    class CWalkScope {
    public:
        explicit CWalkScope(CNerWalkSafeList* pList) : m_pList(pList) { ++m_pList->m_nWalkDepth; }
        ~CWalkScope() {
            --m_pList->m_nWalkDepth;
            m_pList->SweepUnlessWalking();
        }
        CWalkScope(const CWalkScope&) = delete;
        CWalkScope& operator=(const CWalkScope&) = delete;

    private:
        CNerWalkSafeList* m_pList;
    };

    // Releases the marked entries. The sweep counts as a walk, and each element is moved out of
    // its node before the node goes: an element's destruction (a handler's last reference) may
    // run code that changes this list, which then only marks, and finds the list consistent.
    void SweepUnlessWalking() {
        if (m_nWalkDepth > 0)
            return;
        ++m_nWalkDepth;
        // Repeated while a destruction marks entries the pass has already gone by.
        for (bool bProgress = true; m_nMarked > 0 && bProgress;) {
            bProgress = false;
            for (POSITION pos = m_list.GetHeadPosition(); pos != nullptr && m_nMarked > 0;) {
                POSITION here = pos;
                CEntry& entry = m_list.GetNext(pos);
                if (!entry.m_bRemoved)
                    continue;
                [[maybe_unused]] T doomed(std::move(entry.m_value));
                m_list.RemoveAt(here);
                --m_nMarked;
                bProgress = true;
            }
        }
        --m_nWalkDepth;
    }

    CNerList<CEntry> m_list;
    size_t m_nLive = 0;
    size_t m_nMarked = 0;
    int m_nWalkDepth = 0;
};

// --- Delegates ---

// The delegate interfaces add Invoke behind AddRef and Release of I (INerReference in every
// use). Like I they have no virtual destructor and are never deleted through: the counting
// mix-in deletes the whole handler.
template <class I, class R>
class INerDelegate_Ret0T : public I {
public:
    virtual R Invoke() = 0;

protected:
    ~INerDelegate_Ret0T() = default;
};

template <class I, class R, class A>
class INerDelegate_Ret1T : public I {
public:
    virtual R Invoke(A arg) = 0;

protected:
    ~INerDelegate_Ret1T() = default;
};

// Binds an object (through a pointer of type P) and a member function of C. AddRef and Release
// stay abstract until the counting mix-in is added. A member inherited from a base class of C
// converts to a member of C, so it is called exactly as a direct call on the object would be,
// virtual dispatch included.
template <class I, class C, class R, class P>
class CNerDelegateImpl_Ret0T : public INerDelegate_Ret0T<I, R> {
public:
    using MethodType = R (C::*)();

    // No check and no reference on the object: the handler must not outlive it.
    R Invoke() override {
        C* pObject = m_pObject;
        return (pObject->*m_pfnMethod)();
    }

    P m_pObject = nullptr;
    MethodType m_pfnMethod = nullptr;
};

template <class I, class C, class R, class A>
class CNerDelegateImpl_Ret1T : public INerDelegate_Ret1T<I, R, A> {
public:
    using MethodType = R (C::*)(A);

    R Invoke(A arg) override { return (m_pObject->*m_pfnMethod)(arg); }

    C* m_pObject = nullptr;
    MethodType m_pfnMethod = nullptr;
};

// The event handlers: a delegate with the counting mix-in on top, so that the handler itself is
// what a handler list counts and deletes. Created on the heap with count 0; the list's holder
// takes the only lasting reference.
template <class C, class P = C*>
class CNerSimpleEventHandlerT
    : public CNerReferenceCountingT<CNerDelegateImpl_Ret0T<INerReference, C, bool, P>,
                                    CNerDelegateImpl_Ret0T<INerReference, C, bool, P>> {
public:
    using MethodType = bool (C::*)();

    CNerSimpleEventHandlerT(P pObject, MethodType pfnMethod) {
        this->m_pObject = pObject;
        this->m_pfnMethod = pfnMethod;
    }
};

template <class C, class A>
class CNer1ArgEventHandlerT
    : public CNerReferenceCountingT<CNerDelegateImpl_Ret1T<INerReference, C, bool, A>,
                                    CNerDelegateImpl_Ret1T<INerReference, C, bool, A>> {
public:
    using MethodType = bool (C::*)(A);

    CNer1ArgEventHandlerT(C* pObject, MethodType pfnMethod) {
        this->m_pObject = pObject;
        this->m_pfnMethod = pfnMethod;
    }
};

// The handler lists: per kind of event, holders of delegates in the order of registration.
using CNerHandlerList = CNerWalkSafeList<CNerRefPtr<INerDelegate_Ret0T<INerReference, bool>>>;
template <class A>
using CNer1ArgHandlerList = CNerWalkSafeList<CNerRefPtr<INerDelegate_Ret1T<INerReference, bool, A>>>;

// Every handler is called, whatever the others answered; the result is true when any of them
// answered true. An empty holder is reported by the holder's own check and skipped.
inline bool NerInvokeDelegates(CNerHandlerList& handlers) {
    bool bResult = false;
    handlers.Walk([&](const CNerRefPtr<INerDelegate_Ret0T<INerReference, bool>>& holder) {
        if (auto* pHandler = holder.operator->()) {
            if (pHandler->Invoke())
                bResult = true;
        }
        return true;
    });
    return bResult;
}

// With bStop set, the first handler that answers true ends the call with true and the rest are
// not called; with bStop clear this is the plain form.
template <class A>
bool NerInvokeDelegates(CNer1ArgHandlerList<A>& handlers, std::type_identity_t<A> arg, bool bStop) {
    bool bResult = false;
    handlers.Walk([&](const CNerRefPtr<INerDelegate_Ret1T<INerReference, bool, A>>& holder) {
        if (auto* pHandler = holder.operator->()) {
            if (pHandler->Invoke(arg)) {
                bResult = true;
                if (bStop)
                    return false;
            }
        }
        return true;
    });
    return bResult;
}

template <class A>
bool NerInvokeDelegates(CNer1ArgHandlerList<A>& handlers, std::type_identity_t<A> arg) {
    return NerInvokeDelegates<A>(handlers, arg, false);
}

// --- Signals ---

template <class L>
class CNerSignal {
public:
    CNerSignal() = default;
    CNerSignal(const CNerSignal&) = delete;
    CNerSignal& operator=(const CNerSignal&) = delete;

    // The same listener may be added twice; it is then called twice.
    CNerSignal& AddListener(L* listener_ptr) {
        if (listener_ptr == nullptr) {
            NerAssertReport("ner-signal", 49, 0, u"listener_ptr", 1);
            return *this;
        }
        m_listeners.Add(listener_ptr);
        return *this;
    }

    // Removes the first entry, counted from the head, that is this listener.
    CNerSignal& RemoveListener(L* listener_ptr) {
        if (listener_ptr == nullptr) {
            NerAssertReport("ner-signal", 68, 0, u"listener_ptr", 1);
            return *this;
        }
        POSITION pos = m_listeners.Find(listener_ptr);
        if (pos == nullptr) {
            NerAssertReport("ner-signal", 77, 0, u"pos", 0);
            return *this;
        }
        m_listeners.RemoveAt(pos);
        return *this;
    }

    // Calls pfnMethod (a member of L, or of an interface L derives from) on every listener with
    // the arguments, which Notify holds as copies for the whole walk. Usually pfnMethod is a
    // virtual member, so each listener's own implementation runs.
    template <class B, class R, class... P, class... A>
    requires(std::is_base_of_v<B, L> && sizeof...(A) >= 1 &&
             sizeof...(A) <= 3) CNerSignal& Notify(R (B::*pfnMethod)(P...), A... args) {
        NotifyAll([&](L* pListener) { (pListener->*pfnMethod)(args...); }, NullEntryLine(sizeof...(A)));
        return *this;
    }
    template <class B, class R, class... P, class... A>
    requires(std::is_base_of_v<B, L> && sizeof...(A) >= 1 &&
             sizeof...(A) <= 3) CNerSignal& Notify(R (B::*pfnMethod)(P...) const, A... args) {
        NotifyAll([&](L* pListener) { (pListener->*pfnMethod)(args...); }, NullEntryLine(sizeof...(A)));
        return *this;
    }

    // Listeners not removed; the number of listener calls now in progress.
    size_t GetListenerCount() const { return m_listeners.GetCount(); }
    LONG GetNotifyDepth() const { return m_nNotifyDepth.load(std::memory_order_relaxed); }

protected:
    static constexpr int NullEntryLine(size_t nArgs) { return nArgs == 1 ? 119 : nArgs == 2 ? 142 : 165; }

    template <class F>
    void NotifyAll(F&& call, int nNullLine) {
        m_listeners.Walk([&](L* pListener) {
            if (pListener == nullptr) {
                NerAssertReport("ner-signal", nNullLine, 0, u"listener_ptr", 1);
                return true;
            }
            CCallScope scope(&m_nNotifyDepth);
            call(pListener);
            return true;
        });
    }

    // Counts one listener call, also when it ends by an exception.
    class CCallScope {
    public:
        explicit CCallScope(std::atomic<LONG>* pDepth) : m_pDepth(pDepth) { m_pDepth->fetch_add(1); }
        ~CCallScope() { m_pDepth->fetch_sub(1); }
        CCallScope(const CCallScope&) = delete;
        CCallScope& operator=(const CCallScope&) = delete;

    private:
        std::atomic<LONG>* m_pDepth;
    };

    std::atomic<LONG> m_nNotifyDepth{0};
    CNerWalkSafeList<L*> m_listeners;
};

} // namespace NER

using NER::CNer1ArgEventHandlerT;
using NER::CNer1ArgHandlerList;
using NER::CNerDelegateImpl_Ret0T;
using NER::CNerDelegateImpl_Ret1T;
using NER::CNerHandlerList;
using NER::CNerSignal;
using NER::CNerSimpleEventHandlerT;
using NER::CNerWalkSafeList;
using NER::INerDelegate_Ret0T;
using NER::INerDelegate_Ret1T;
using NER::NerInvokeDelegates;
