// The COM identities of windows, dialogs and their helper objects: implementations of
// IUnknown that a class takes as a base (T names that class), each rung adding one rule:
//
//   CIUnknownNullImpl              answers QueryInterface, counts nothing
//   CIUnknownSimpleImpl            one reference count; the object deletes itself at zero
//   CIUnknownOwnerObjectImpl       tells external references from internal ones (taken by the
//                                  object's own parts through its proxy); when an external
//                                  Release leaves only internal ones, T::OnLastExternalRelease
//                                  runs so that T can tear itself down (a window destroys its
//                                  window); the object goes once its parts let go as well
//   CIUnknownOwnerOrContainedImpl  either its own owner (the rule above) or part of an owner
//                                  object, to which every AddRef and Release then goes
//   CIUnknownContainedImpl         the contained rule over the plain count (drop targets)
//
// I is the interface implemented (IUnknown or one derived from it; T implements the further
// operations); n points to one more identifier that QueryInterface answers besides IUnknown.
//
// Threads: every count changes only by atomic read-modify-write, so references may be taken
// and dropped on any thread, and the object is deleted exactly once, on whichever thread drops
// the last one. The last-external-release decision compares two counts read one after the
// other, so it is exact only while no other thread changes the object's references: an
// internal reference taken on another thread at that moment can make it fire early, and two
// threads dropping the last two external references at once can both miss it. Windows take and
// drop their references on their own thread, where neither can happen; the notification runs
// on the thread that drops the last external reference.
// The owner of a contained identity is set once, right after construction, before the object
// is shared; it is read without synchronisation.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "platform/types.h"
#include "platform/unknown.h"
#include "portable/base/ner-base.h"

namespace NER {

template <class T, class I>
class CIUnknownOwnerObjectImpl;

template <class T, class I, const IID* n = nullptr>
class CIUnknownNullImpl : public I {
    static_assert(std::is_base_of_v<IUnknown, I>, "the identity's interface must derive from IUnknown");

public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return AnswerQueryInterface(riid, ppv, n); }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }

protected:
    // The reference goes through the object's own AddRef, so that the rule of the most derived
    // rung counts it (an owner's count, an internal count). A null ppv is the caller's fault,
    // answered without taking a reference that nobody could drop.
    HRESULT AnswerQueryInterface(REFIID riid, void** ppv, const IID* extra) {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown) {
            this->AddRef();
            *ppv = static_cast<IUnknown*>(static_cast<I*>(this));
            return S_OK;
        }
        if (extra != nullptr && riid == *extra) {
            this->AddRef();
            *ppv = static_cast<I*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
};

template <class T, class I, const IID* n = nullptr>
class CIUnknownSimpleImpl : public CIUnknownNullImpl<T, I, n> {
public:
    // What the count reads from the release that deletes the object until its memory is freed:
    // references taken and dropped by the object's teardown never bring it to zero again.
    static constexpr int32_t kDestroyingCount = 0x7FFFFFFF;

    CIUnknownSimpleImpl() = default;
    CIUnknownSimpleImpl(const CIUnknownSimpleImpl&) = delete;
    CIUnknownSimpleImpl& operator=(const CIUnknownSimpleImpl&) = delete;
    virtual ~CIUnknownSimpleImpl() = default;

    ULONG AddRef() override { return static_cast<ULONG>(++m_nRefsCount); }
    ULONG Release() override { return SimpleRelease(); }

    std::atomic<int32_t> m_nRefsCount{0};

protected:
    // A release at zero is ignored; the test and the decrement are one step, so two racing
    // over-releases cannot both pass the test and delete the object twice.
    ULONG SimpleRelease() {
        int32_t c = m_nRefsCount.load();
        do {
            if (c == 0)
                return 0;
        } while (!m_nRefsCount.compare_exchange_weak(c, static_cast<int32_t>(static_cast<uint32_t>(c) - 1u)));
        c = static_cast<int32_t>(static_cast<uint32_t>(c) - 1u);
        if (c == 0) {
            m_nRefsCount.store(kDestroyingCount);
            delete static_cast<T*>(this);
        }
        return static_cast<ULONG>(c);
    }
};

// The identity the object's own parts hold: its AddRef and Release are the internal ones of the
// identity it serves. It implements IUnknown only, whatever I is, since nothing implements I's
// further operations on it.
template <class T, class I>
class CIUnknownInternalReferenceProxy : public CIUnknownNullImpl<T, IUnknown, nullptr> {
public:
    ULONG AddRef() override { return m_pOuter->InternalAddRef(); }
    ULONG Release() override { return m_pOuter->InternalRelease(); }

    // The identity (not yet the T object while the identity is being built, hence this type).
    CIUnknownOwnerObjectImpl<T, I>* m_pOuter = nullptr;
};

template <class T, class I>
class CIUnknownOwnerObjectImpl : public CIUnknownSimpleImpl<T, I, nullptr> {
public:
    CIUnknownOwnerObjectImpl() { m_internalProxy.m_pOuter = this; }

    ULONG Release() override { return OwnerRelease(); }

    ULONG InternalAddRef() {
        ULONG r = this->AddRef();
        ++m_nInternalRefsCount;
        return r;
    }

    ULONG InternalRelease() {
        // Raised first, so that the Release below cannot take this for a last external one.
        ++m_nReleaseDepth;
        if (--m_nInternalRefsCount < 0)
            NerAssertReport("ner-unknown", 513, 0, u"m_nInternalRefsCount>=0", 0);
        ULONG r = this->Release();
        if (r != 0)
            --m_nReleaseDepth;
        return r;
    }

    IUnknown* GetInternalProxy() { return &m_internalProxy; }

    CIUnknownInternalReferenceProxy<T, I> m_internalProxy;
    std::atomic<int32_t> m_nInternalRefsCount{0};
    std::atomic<int32_t> m_nReleaseDepth{0};

protected:
    ULONG OwnerRelease() {
        // The temporary reference keeps the object alive through the notification, which may
        // drop internal references. A release at zero is ignored like a simple one: taking the
        // temporary reference there would delete an object that nobody held.
        int32_t c = this->m_nRefsCount.load();
        do {
            if (c == 0)
                return 0;
        } while (!this->m_nRefsCount.compare_exchange_weak(
            c, static_cast<int32_t>(static_cast<uint32_t>(c) + 1u)));
        c = static_cast<int32_t>(static_cast<uint32_t>(c) + 1u);
        if (c > 2) {
            int32_t depth = ++m_nReleaseDepth;
            int32_t internal = m_nInternalRefsCount.load();
            try {
                if (depth == 1 && internal != 0 && c - 2 == internal)
                    static_cast<T*>(this)->OnLastExternalRelease();
            } catch (...) {
                // The release did not happen: the caller keeps its reference, and only the
                // temporary one goes (it cannot be the last, the caller's is still counted).
                --m_nReleaseDepth;
                this->SimpleRelease();
                throw;
            }
            --m_nReleaseDepth;
        }
        this->SimpleRelease();
        return this->SimpleRelease();
    }
};

template <class T, class I, class J, const IID* n = nullptr>
class CIUnknownOwnerOrContainedImpl : public CIUnknownOwnerObjectImpl<T, I> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return this->AnswerQueryInterface(riid, ppv, n);
    }

    ULONG AddRef() override {
        if (m_owner != nullptr)
            return m_owner->AddRef();
        return static_cast<ULONG>(++this->m_nRefsCount);
    }

    ULONG Release() override {
        if (m_owner != nullptr)
            return m_owner->Release();
        return this->OwnerRelease();
    }

    void SetOwner(J* owner) {
        if (m_owner != nullptr)
            NerAssertReport("ner-unknown", 288, 0, u"m_owner==NULL", 0);
        m_owner = owner;
    }

    // Null, after the report, when the object is its own owner.
    J* GetOwner() const {
        if (m_owner == nullptr)
            NerAssertReport("ner-unknown", 232, 0, u"m_owner!=NULL", 1);
        return m_owner;
    }

    J* m_owner = nullptr;
};

template <class T, class I, const IID* n = nullptr>
class CIUnknownContainedImpl : public CIUnknownSimpleImpl<T, I, n> {
public:
    ULONG AddRef() override {
        if (m_owner != nullptr)
            return m_owner->AddRef();
        return static_cast<ULONG>(++this->m_nRefsCount);
    }

    ULONG Release() override {
        if (m_owner != nullptr)
            return m_owner->Release();
        return this->SimpleRelease();
    }

    void SetOwner(IUnknown* owner) {
        if (m_owner != nullptr)
            NerAssertReport("ner-unknown", 288, 0, u"m_owner==NULL", 0);
        m_owner = owner;
    }

    // Null, after the report, when no owner was set.
    IUnknown* GetOwner() const {
        if (m_owner == nullptr)
            NerAssertReport("ner-unknown", 232, 0, u"m_owner!=NULL", 1);
        return m_owner;
    }

    IUnknown* m_owner = nullptr;
};

} // namespace NER
