// Reference counting and owning pointers.
//
// Most shared objects of the system (UI elements, event handlers and delegates, form storage)
// live as long as somebody holds a reference to them:
//   - INerReference is the counting interface: AddRef and Release, nothing else.
//   - CNerReferenceCountingT<T,I> implements INerReference on top of I with an atomic counter
//     and deletes the whole object when the count falls to zero.
//   - CNerRefPtr<T> holds exactly one reference while it is not empty.
//   - CNerAutoPtr<T> is the sole owner of a heap object, without any counting.
//
// Threads: AddRef and Release are atomic, so any thread may take and drop references to one
// object at the same time; the thread whose Release reaches zero deletes the object on its own
// stack, after every other thread's use of it (the decrement orders acquire and release). The
// holders themselves are plain objects: one CNerRefPtr or CNerAutoPtr must not be assigned,
// freed or destroyed by two threads at once, though two threads may copy the same holder.
#pragma once

#include <atomic>
#include <utility>

#include "portable/base/ner-base.h"

namespace NER {

// Deliberately without a virtual destructor: objects are never deleted through this interface,
// only by the implementation's own Release. The protected destructor makes a stray delete
// through the interface a compile error rather than a silent partial destruction.
class INerReference {
public:
    virtual LONG AddRef() = 0;
    // The count after the decrement: 0 means the object has been deleted.
    virtual LONG Release() = 0;

protected:
    INerReference() = default;
    ~INerReference() = default;
};

// T names the class whose objects are counted: either the class deriving from the mix-in, or
// the implementation I itself when the mix-in is put directly on top of it. The virtual
// destructor introduced here makes Release destroy the most-derived object whichever it is.
//
// The counted object must come from the ordinary operator new, because Release deletes it.
// A new object has count 0 and holds no reference: its creator takes the first one.
template <class T, class I>
class CNerReferenceCountingT : public I {
public:
    CNerReferenceCountingT() : m_nRefCount(0) {}
    // The count belongs to one object: a copy would share nothing and count nothing right.
    CNerReferenceCountingT(const CNerReferenceCountingT&) = delete;
    CNerReferenceCountingT& operator=(const CNerReferenceCountingT&) = delete;

    // Nothing to check and nothing to release: derived classes own their own clean-up.
    virtual ~CNerReferenceCountingT() {}

    LONG AddRef() override { return m_nRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

    // No guard against a surplus Release: the count goes negative and nothing is deleted, so a
    // caller's extra Release shows in the count instead of freeing the object twice.
    LONG Release() override {
        const LONG nCount = m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (nCount == 0)
            delete this;
        return nCount;
    }

    // The current count, for diagnosis and tests; stale as soon as another thread moves it.
    LONG GetRefCount() const { return m_nRefCount.load(std::memory_order_relaxed); }

protected:
    std::atomic<LONG> m_nRefCount;
};

// A holder of one reference. While p is not null the holder owns exactly one reference of *p.
// T is any type with AddRef and Release: an interface deriving from INerReference or a class
// implementing it.
template <class T>
class CNerRefPtr {
public:
    CNerRefPtr() : p(nullptr) {}
    CNerRefPtr(T* pObject) : p(pObject) {
        if (p)
            p->AddRef();
    }
    CNerRefPtr(const CNerRefPtr& other) : p(other.p) {
        if (p)
            p->AddRef();
    }
    // Moving hands the reference over: no count changes, the source is left empty.
    CNerRefPtr(CNerRefPtr&& other) noexcept : p(other.p) { other.p = nullptr; }
    ~CNerRefPtr() {
        if (p)
            p->Release();
    }

    // The new object gains its reference before the old one loses its own, so assigning the
    // object the holder already has never lets its count touch zero on the way.
    T* operator=(T* pObject) {
        if (pObject)
            pObject->AddRef();
        T* pOld = p;
        p = pObject;
        if (pOld)
            pOld->Release();
        return pObject;
    }
    CNerRefPtr& operator=(const CNerRefPtr& other) {
        *this = other.p;
        return *this;
    }
    CNerRefPtr& operator=(CNerRefPtr&& other) noexcept {
        if (this != &other) {
            T* pOld = p;
            p = other.p;
            other.p = nullptr;
            if (pOld)
                pOld->Release();
        }
        return *this;
    }

    // An empty holder is reported and yields null; callers that may hold nothing test the
    // holder (through the conversion below) before they call through it.
    T* operator->() const {
        if (p == nullptr)
            NerAssertReport("ner-base", 1250, 0, u"p!=NULL", 1);
        return p;
    }

    // Plain read without a check: this is how a caller asks whether the holder is empty.
    operator T*() const { return p; }

    T* p;
};

// The sole owner of one heap object. It deletes the object (through its virtual destructor when
// T has one) when freed or destroyed. It cannot be copied, since two owners would delete twice;
// it may be moved, which hands the object over and leaves the source empty.
template <class T>
class CNerAutoPtr {
public:
    CNerAutoPtr() : m_p(nullptr) {}
    explicit CNerAutoPtr(T* pObject) : m_p(pObject) {}
    CNerAutoPtr(const CNerAutoPtr&) = delete;
    CNerAutoPtr& operator=(const CNerAutoPtr&) = delete;
    CNerAutoPtr(CNerAutoPtr&& other) noexcept : m_p(other.Detach()) {}
    CNerAutoPtr& operator=(CNerAutoPtr&& other) noexcept {
        if (this != &other)
            Attach(other.Detach());
        return *this;
    }
    ~CNerAutoPtr() { Free(); }

    // Deletes the object, if any; the holder is empty afterwards in every case, so freeing
    // twice deletes once.
    void Free() {
        T* pOld = m_p;
        m_p = nullptr;
        delete pOld;
    }

    // Takes ownership of pObject, deleting the object held so far unless it is the same one.
    void Attach(T* pObject) {
        if (pObject == m_p)
            return;
        Free();
        m_p = pObject;
    }
    // Gives the object up without deleting it; the caller owns it from now on.
    [[nodiscard]] T* Detach() {
        T* pOld = m_p;
        m_p = nullptr;
        return pOld;
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    operator T*() const { return m_p; }

private:
    T* m_p;
};

} // namespace NER

using NER::CNerAutoPtr;
using NER::CNerReferenceCountingT;
using NER::CNerRefPtr;
using NER::INerReference;
