// Interface identifiers and the IUnknown interface through which windows, dialogs and their
// helper objects keep one another alive. There is no COM run time behind it: the system only
// needs the identity protocol (ask for an interface, take a reference, drop it), and the objects
// implement it themselves (ner-unknown.h).
//
// Pure declarations and constants: safe from any thread. Whether an object's references may be
// taken on several threads is up to the object.
#pragma once

#include <cstdint>

#include "platform/types.h"

// The 16-byte identifier layout: one 32-bit, two 16-bit fields and 8 bytes, in that order and
// without padding, so that an identifier read from or written to bytes keeps its meaning.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

using IID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;

static_assert(sizeof(GUID) == 16, "an identifier is exactly 16 bytes");

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i])
            return false;
    }
    return true;
}

constexpr bool operator==(REFGUID a, REFGUID b) {
    return IsEqualGUID(a, b);
}

// Identifiers are objects with linkage, so that their addresses can be template arguments.
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IDropTarget = {
    0x00000122, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Every identity answers these three. QueryInterface stores the interface pointer (with one
// reference taken) or null in *ppv; AddRef and Release return the count they leave, which is a
// hint for diagnosis and nothing to decide on, except that 0 from Release means the object is gone.
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // An identity ends through its own Release, never by deleting an interface pointer.
    ~IUnknown() = default;
};
