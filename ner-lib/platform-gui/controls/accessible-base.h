// What every accessible object of the layer's controls shares: the reference count, IAccessible
// through QueryInterface and an IDispatch without type information (clients of these objects ask
// through IAccessible itself), and the handing out of a text as a BSTR.
#pragma once

#include <atomic>
#include <string>

#include "platform-gui/api/win32.h"

namespace NER::gui {

class CNerAccessibleBase : public IAccessible {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IAccessible) {
            *out = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        const ULONG n = --m_refs;
        if (n == 0)
            delete this;
        return n;
    }
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (count != nullptr)
            *count = 0;
        return E_NOTIMPL;
    }
    HRESULT GetTypeInfo(UINT, LCID, void**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPWSTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, void*, VARIANT*, void*, UINT*) override { return E_NOTIMPL; }

protected:
    CNerAccessibleBase() = default;
    virtual ~CNerAccessibleBase() = default;

private:
    std::atomic<ULONG> m_refs{1};
};

inline HRESULT NerGiveAccessibleText(const std::u16string& s, BSTR* out) {
    *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

} // namespace NER::gui
