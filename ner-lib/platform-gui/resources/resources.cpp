// The resource tables of modules: registered by the generated code of tools/resgen, found by
// type and name, loaded and locked, and the string tables read.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform-gui/api/win-resources.h"
#include "platform-gui/user/handle-table.h"
#include "platform/errors.h"

namespace NER::gui {

namespace {

struct Module {
    std::u16string name; // empty for the program
    const NerResourceEntry* entries = nullptr;
    size_t count = 0;
};

struct Registry {
    std::mutex lock;
    std::vector<Module> modules; // slot = index + 1; the program's module is always slot 1
};

Registry& Reg() {
    static Registry* r = [] {
        auto* reg = new Registry;
        reg->modules.push_back(Module{});
        return reg;
    }();
    return *r;
}

HMODULE ModuleHandle(size_t index) {
    return reinterpret_cast<HMODULE>(
        MakeHandleValue(HandleKind::Module, 1, static_cast<uint32_t>(index + 1)));
}

// The module of a handle; the program's for null.
const Module* ModuleOfLocked(Registry& r, HMODULE h, size_t* index) {
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    size_t i = 0;
    if (h != nullptr) {
        if (HandleKindOf(v) != HandleKind::Module)
            return nullptr;
        uint32_t slot = v & 0xFFFF;
        if (slot == 0 || slot > r.modules.size())
            return nullptr;
        i = slot - 1;
    }
    if (index != nullptr)
        *index = i;
    return &r.modules[i];
}

bool EqualNoCase(const char16_t* a, const char16_t* b) {
    for (;; ++a, ++b) {
        char16_t x = *a, y = *b;
        if (x >= u'a' && x <= u'z')
            x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z')
            y = static_cast<char16_t>(y - 32);
        if (x != y)
            return false;
        if (x == 0)
            return true;
    }
}

// A name given as a number (an integer resource or "#123") or a text.
bool MatchName(LPCWSTR want, const char16_t* text, WORD id) {
    if (want == nullptr)
        return false;
    if (IS_INTRESOURCE(want))
        return text == nullptr && id == static_cast<WORD>(reinterpret_cast<uintptr_t>(want));
    if (want[0] == u'#') {
        unsigned v = 0;
        for (const char16_t* p = want + 1; *p != 0; ++p) {
            if (*p < u'0' || *p > u'9' || v > 65535)
                return false;
            v = v * 10 + static_cast<unsigned>(*p - u'0');
        }
        return text == nullptr && v == id;
    }
    return text != nullptr && EqualNoCase(want, text);
}

const NerResourceEntry* EntryOf(HRSRC res, HMODULE* moduleOut) {
    uintptr_t v = reinterpret_cast<uintptr_t>(res);
    if (HandleKindOf(v) != HandleKind::Resource)
        return nullptr;
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    size_t module = ((v >> 16) & 0xFF);
    size_t entry = v & 0xFFFF;
    if (module == 0 || module > r.modules.size())
        return nullptr;
    const Module& m = r.modules[module - 1];
    if (entry == 0 || entry > m.count)
        return nullptr;
    if (moduleOut != nullptr)
        *moduleOut = ModuleHandle(module - 1);
    return &m.entries[entry - 1];
}

} // namespace

} // namespace NER::gui

using namespace NER::gui;

bool NerRegisterResources(LPCWSTR moduleName, const NerResourceEntry* entries, size_t count) {
    if (entries == nullptr && count > 0)
        return false;
    if (count >= 0xFFFF)
        return false;
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    if (moduleName == nullptr) {
        if (r.modules[0].entries != nullptr)
            return false;
        r.modules[0].entries = entries;
        r.modules[0].count = count;
        return true;
    }
    for (Module& m : r.modules)
        if (!m.name.empty() && EqualNoCase(m.name.c_str(), moduleName))
            return false;
    if (r.modules.size() >= 250)
        return false;
    r.modules.push_back(Module{moduleName, entries, count});
    return true;
}

HMODULE GetModuleHandleW(LPCWSTR name) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    if (name == nullptr)
        return ModuleHandle(0);
    for (size_t i = 1; i < r.modules.size(); ++i)
        if (EqualNoCase(r.modules[i].name.c_str(), name))
            return ModuleHandle(i);
    NerSetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    size_t index = 0;
    const Module* m = ModuleOfLocked(r, module, &index);
    if (m == nullptr) {
        NerSetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    bool typeSeen = false;
    for (size_t i = 0; i < m->count; ++i) {
        const NerResourceEntry& e = m->entries[i];
        if (!MatchName(type, e.typeName, e.typeId))
            continue;
        typeSeen = true;
        if (MatchName(name, e.name, e.id))
            return reinterpret_cast<HRSRC>(MakeHandleValue(
                HandleKind::Resource, static_cast<uint32_t>(index + 1), static_cast<uint32_t>(i + 1)));
    }
    NerSetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD) {
    return FindResourceW(module, name, type);
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
    // The data is in the program: the handle of the resource stands for it.
    if (EntryOf(resource, nullptr) == nullptr) {
        NerSetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return reinterpret_cast<HGLOBAL>(resource);
}

LPVOID LockResource(HGLOBAL data) {
    const NerResourceEntry* e = EntryOf(reinterpret_cast<HRSRC>(data), nullptr);
    return e != nullptr ? const_cast<unsigned char*>(e->data) : nullptr;
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
    const NerResourceEntry* e = EntryOf(resource, nullptr);
    return e != nullptr ? static_cast<DWORD>(e->size) : 0;
}

BOOL FreeResource(HGLOBAL) {
    return FALSE; // nothing to free; FALSE is the reference's answer for success here
}

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int max) {
    if (buffer == nullptr || max < 0)
        return 0;
    HRSRC res = FindResourceW(instance, MAKEINTRESOURCEW(static_cast<WORD>((id >> 4) + 1)), RT_STRING);
    const NerResourceEntry* e = res != nullptr ? EntryOf(res, nullptr) : nullptr;
    if (e == nullptr) {
        if (max > 0)
            buffer[0] = 0;
        return 0;
    }
    // A block holds 16 strings, each a length word and that many UTF-16 units.
    size_t pos = 0;
    const unsigned char* p = e->data;
    auto word = [&](size_t at) { return static_cast<uint16_t>(p[at] | (p[at + 1] << 8)); };
    for (UINT i = 0; i < (id & 15); ++i) {
        if (pos + 2 > e->size)
            return 0;
        pos += 2 + size_t{word(pos)} * 2;
    }
    if (pos + 2 > e->size)
        return 0;
    size_t len = word(pos);
    pos += 2;
    if (pos + len * 2 > e->size || (reinterpret_cast<uintptr_t>(p + pos) & 1) != 0) {
        if (max > 0)
            buffer[0] = 0;
        return 0;
    }
    const auto* s = reinterpret_cast<const char16_t*>(p + pos);
    if (max == 0) {
        *reinterpret_cast<const char16_t**>(buffer) = s;
        return static_cast<int>(len);
    }
    int n = static_cast<int>(std::min(len, static_cast<size_t>(max - 1)));
    std::copy_n(s, n, buffer);
    buffer[n] = 0;
    return n;
}
