// Smart pointers to COM interfaces: CComPtr holds one reference while it is not empty;
// CComQIPtr asks another pointer for its interface when it is assigned.
// Threads: one holder is used by one thread at a time, like any plain object.
#pragma once

#include <utility>

#include "platform-gui/api/win-com.h"

namespace ATL {

template <class T>
class CComPtr {
public:
    T* p = nullptr;

    CComPtr() = default;
    CComPtr(T* lp) : p(lp) {
        if (p != nullptr)
            p->AddRef();
    }
    CComPtr(const CComPtr& other) : CComPtr(other.p) {}
    CComPtr(CComPtr&& other) noexcept : p(other.p) { other.p = nullptr; }
    ~CComPtr() { Release(); }

    CComPtr& operator=(T* lp) {
        if (lp != nullptr)
            lp->AddRef();
        T* old = p;
        p = lp;
        if (old != nullptr)
            old->Release();
        return *this;
    }
    CComPtr& operator=(const CComPtr& other) { return *this = other.p; }
    CComPtr& operator=(CComPtr&& other) noexcept {
        if (this != &other) {
            Release();
            p = other.p;
            other.p = nullptr;
        }
        return *this;
    }

    operator T*() const { return p; }
    T* operator->() const { return p; }
    T** operator&() { return &p; }
    bool operator!() const { return p == nullptr; }

    void Release() {
        T* old = p;
        p = nullptr;
        if (old != nullptr)
            old->Release();
    }
    void Attach(T* p2) {
        Release();
        p = p2;
    }
    T* Detach() {
        T* old = p;
        p = nullptr;
        return old;
    }
    HRESULT CopyTo(T** ppT) const {
        if (ppT == nullptr)
            return E_POINTER;
        *ppT = p;
        if (p != nullptr)
            p->AddRef();
        return S_OK;
    }
    HRESULT CoCreateInstance(REFCLSID rclsid, REFIID riid, IUnknown* pUnkOuter = nullptr,
                             DWORD dwClsContext = CLSCTX_ALL) {
        Release();
        return ::CoCreateInstance(rclsid, pUnkOuter, dwClsContext, riid, reinterpret_cast<void**>(&p));
    }
    template <class Q>
    HRESULT QueryInterface(REFIID iid, Q** pp) const {
        if (p == nullptr)
            return E_POINTER;
        return p->QueryInterface(iid, reinterpret_cast<void**>(pp));
    }
};

// Asks the assigned object for the interface of identifier iid.
template <class T, const IID* iid>
class CComQIPtr : public CComPtr<T> {
public:
    CComQIPtr() = default;
    explicit CComQIPtr(IUnknown* lp) { *this = lp; }
    CComQIPtr& operator=(IUnknown* lp) {
        this->Release();
        if (lp != nullptr)
            lp->QueryInterface(*iid, reinterpret_cast<void**>(&this->p));
        return *this;
    }
};

} // namespace ATL

using ATL::CComPtr;
using ATL::CComQIPtr;
