// The in-memory template of the toolkit's dialog frames.
#include "windows-gui/ui/NerUIDialog.h"

#include <cstdlib>
#include <cstring>

namespace NER {

namespace {

size_t Units(const char16_t* s) {
    size_t n = 0;
    if (s != nullptr)
        while (s[n] != 0)
            ++n;
    return n;
}

void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

uint8_t* NerUIBuildDialogTemplate(DWORD dwStyle, DWORD dwExStyle, const char16_t* pszTitle,
                                  const char16_t* pszFont, WORD wPointSize, size_t* pnBytes) {
    size_t n = Units(pszTitle);
    size_t f = pszFont != nullptr ? Units(pszFont) : 0;
    bool font = pszFont != nullptr;
    size_t bytes = 28 + 2 * n + 2 * f;
    // calloc: every field the template does not name is zero, terminators included; the
    // block is 4-aligned as the dialog manager wants it.
    auto* block = static_cast<uint8_t*>(std::calloc(1, bytes));
    if (block == nullptr)
        return nullptr;
    Put32(block + 4, dwExStyle);
    for (size_t i = 0; i < n; ++i)
        Put16(block + 22 + 2 * i, static_cast<uint16_t>(pszTitle[i]));
    if (font) {
        Put16(block + 24 + 2 * n, wPointSize);
        for (size_t i = 0; i < f; ++i)
            Put16(block + 26 + 2 * n + 2 * i, static_cast<uint16_t>(pszFont[i]));
        dwStyle |= DS_SETFONT;
    } else {
        dwStyle &= ~static_cast<DWORD>(DS_SETFONT);
    }
    Put32(block, dwStyle);
    if (pnBytes != nullptr)
        *pnBytes = bytes;
    return block;
}

} // namespace NER
