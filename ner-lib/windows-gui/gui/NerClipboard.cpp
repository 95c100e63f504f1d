// Text copy and paste over the clipboard.
#include "windows-gui/gui/NerClipboard.h"

#include <cstring>

#include "portable/system/ner-textconv.h"

namespace NER {

bool NerPutClipboardData(UINT format, const void* bytes, size_t size) {
    if (bytes == nullptr && size != 0) {
        NerAssertReport("NerClipboard", __LINE__, 0, u"pbData!=NULL || dwSize==0", 0);
        return false;
    }
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, size);
    if (block == nullptr)
        return false;
    if (size > 0) {
        void* p = GlobalLock(block);
        if (p == nullptr) {
            GlobalFree(block);
            return false;
        }
        std::memcpy(p, bytes, size);
        GlobalUnlock(block);
    }
    if (SetClipboardData(format, block) == nullptr) {
        GlobalFree(block);
        return false;
    }
    return true;
}

void PlCopyTextToClipboard(HWND owner, const CStringW& text, bool wide, UINT codePage) {
    if (!OpenClipboard(owner))
        return;
    EmptyClipboard();
    if (wide) {
        NerPutClipboardData(CF_UNICODETEXT, text.GetString(),
                            (static_cast<size_t>(text.GetLength()) + 1) * 2);
    } else {
        CStringA bytes = NerWideToCodePage(text, codePage == CP_ACP ? GetACP() : codePage);
        // The zero that ends the text is part of the block.
        NerPutClipboardData(CF_TEXT, bytes.GetString(), static_cast<size_t>(bytes.GetLength()) + 1);
    }
    CloseClipboard();
}

CStringW NerGetClipboardText(HWND owner) {
    CStringW out;
    bool wide = IsClipboardFormatAvailable(CF_UNICODETEXT) != FALSE;
    if ((!wide && !IsClipboardFormatAvailable(CF_TEXT)) || !OpenClipboard(owner))
        return out;
    HANDLE h = GetClipboardData(wide ? CF_UNICODETEXT : CF_TEXT);
    if (h == nullptr && wide) {
        // No wide form could be made (narrow bytes that are no UTF-8): the narrow one is read.
        wide = false;
        h = GetClipboardData(CF_TEXT);
    }
    if (h != nullptr) {
        size_t size = GlobalSize(h);
        const void* p = GlobalLock(h);
        if (p != nullptr && wide) {
            const auto* s = static_cast<const char16_t*>(p);
            size_t n = 0;
            while (n < size / 2 && s[n] != 0)
                ++n;
            out = CStringW(s, static_cast<int>(n));
        } else if (p != nullptr) {
            const auto* s = static_cast<const unsigned char*>(p);
            for (size_t n = 0; n < size && s[n] != 0; ++n)
                out += static_cast<char16_t>(s[n]);
        }
        GlobalUnlock(h);
    }
    CloseClipboard();
    return out;
}

} // namespace NER
