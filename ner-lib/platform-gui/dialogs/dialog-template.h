// In-memory dialog templates: the reader the dialog manager makes dialogs from, and a builder
// for the layer's own dialogs (the message box), the tests, the demo and the benchmarks.
//
// A template is DLGTEMPLATE or DLGTEMPLATEEX (dlgVer 1, signature 0xFFFF), then the menu, the
// class and the title (each 0x0000 for none, 0xFFFF and an ordinal, or a zero-ended text),
// the font when the style has DS_SETFONT (point size; weight, italic and character set in the
// extended form; the face), then the items, each DWORD-aligned from the template's start: the
// fixed head, the class (a text, or 0xFFFF and 0x0080 to 0x0085 for Button, Edit, Static,
// ListBox, ScrollBar, ComboBox), the title (a text or 0xFFFF and an ordinal, a resource id for
// icons) and the creation data (a WORD count and the bytes).
//
// Threads: plain data, no window calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform-gui/api/win-dialogs.h"

namespace NER::gui {

struct NerDialogItem {
    DWORD helpId = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    std::u16string cls; // the predefined classes by name
    std::u16string title;
    WORD titleOrdinal = 0; // the title as 0xFFFF and this ordinal when nonzero
    std::vector<uint8_t> data;
};

struct NerDialogTemplateInfo {
    bool extended = false;
    DWORD helpId = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::u16string menu;
    WORD menuId = 0;
    std::u16string cls;
    WORD clsAtom = 0;
    std::u16string title;
    WORD pointSize = 0;
    WORD weight = 0;
    bool italic = false;
    BYTE charset = 0;
    std::u16string face;
    std::vector<NerDialogItem> items;
};

// Reads a template; limit bounds how far it may read (a resource's size; in-memory templates
// have none, and their counts and texts bound them). False with what is wrong when a field
// runs past the limit or a text has no end within it.
bool NerReadDialogTemplate(const void* bytes, size_t limit, NerDialogTemplateInfo& out, std::string& error);

// Writes a template: DLGTEMPLATEEX when info.extended, DLGTEMPLATE otherwise. The predefined
// classes are written as their ordinals; DS_SETFONT is added when info.face is not empty.
std::vector<uint8_t> NerWriteDialogTemplate(const NerDialogTemplateInfo& info);

// The template's bytes held for the calls that take an LPCDLGTEMPLATEW (aligned for them).
class CNerDialogTemplate {
public:
    explicit CNerDialogTemplate(const NerDialogTemplateInfo& info) : m_info(info) {}
    NerDialogTemplateInfo& Info() { return m_info; }
    NerDialogItem& Add(DWORD style, short x, short y, short cx, short cy, DWORD id, const std::u16string& cls,
                       const std::u16string& title = {}, DWORD exStyle = 0);
    LPCDLGTEMPLATEW Get();

private:
    NerDialogTemplateInfo m_info;
    std::vector<uint32_t> m_words; // DWORD-aligned storage
};

} // namespace NER::gui
