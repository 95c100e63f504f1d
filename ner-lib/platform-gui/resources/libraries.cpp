// LoadLibraryW without files: the names of the libraries whose classes the layer itself
// provides get a module of no resources, so a program that loads one before making its
// windows (the rich edit libraries) goes on as it would.
#include "platform-gui/api/win-resources.h"
#include "platform/errors.h"

namespace {

// The rich edit classes live in the layer ("RichEdit20W", "RICHEDIT").
constexpr const char16_t* kBuiltIn[] = {u"riched20.dll", u"richedit32.dll"};

bool SameName(const char16_t* a, const char16_t* b) {
    auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
    for (; *a != 0 && *b != 0; ++a, ++b)
        if (fold(*a) != fold(*b))
            return false;
    return *a == *b;
}

} // namespace

HMODULE LoadLibraryW(LPCWSTR name) {
    if (name == nullptr || IS_INTRESOURCE(name)) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    for (const char16_t* builtIn : kBuiltIn) {
        if (!SameName(name, builtIn))
            continue;
        // Two threads may both register it; the second registration is refused and harmless.
        if (HMODULE m = GetModuleHandleW(builtIn))
            return m;
        NerRegisterResources(builtIn, nullptr, 0);
        return GetModuleHandleW(builtIn);
    }
    if (HMODULE m = GetModuleHandleW(name))
        return m;
    NerSetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
    if (module == nullptr) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}
