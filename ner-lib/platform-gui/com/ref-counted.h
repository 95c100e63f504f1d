// The reference count and QueryInterface that the layer's own COM objects of one interface
// share: a count that starts at 1 for the maker, IUnknown and the object's interface answered.
// Internal to platform-gui.
//
// Threads: the count is atomic; what else an object keeps is its own concern.
#pragma once

#include <atomic>

#include "platform-gui/api/win-com.h"

namespace NER::gui {

template <class I>
class CRefCounted : public I {
public:
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        ULONG n = --m_refs;
        if (n == 0)
            delete this;
        return n;
    }

protected:
    virtual ~CRefCounted() = default;
    HRESULT Answer(REFIID iid, const IID& own, void** ppv) {
        if (ppv == nullptr)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == own) {
            *ppv = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

} // namespace NER::gui
