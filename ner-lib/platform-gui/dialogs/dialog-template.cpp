// Reading and writing DLGTEMPLATE and DLGTEMPLATEEX bytes.
#include "platform-gui/dialogs/dialog-template.h"

#include <cstring>

namespace NER::gui {

namespace {

// Converts dialog templates between their binary form and NerDialogTemplateInfo, in the standard
// and the extended layout. Reading walks a bounded cursor through header, menu, class, title, font
// and items; the fields have no fixed offsets, so each must be consumed in exactly this order.
// Writing appends the same sequence, and a change to one side needs its match on the other. The
// table of predefined classes serves both directions, turning ordinals into names on reading and
// names into ordinals on writing. CNerDialogTemplate gathers items in code and hands out the
// finished bytes from a buffer it owns.
struct PredefinedClass {
    WORD ordinal;
    const char16_t* name;
};
constexpr PredefinedClass kPredefined[] = {{0x0080, u"Button"},    {0x0081, u"Edit"},
                                           {0x0082, u"Static"},    {0x0083, u"ListBox"},
                                           {0x0084, u"ScrollBar"}, {0x0085, u"ComboBox"}};

// Folds only the letters a to z, which is enough for the class names compared here: "BUTTON"
// matches "Button".
bool SameNoCase(const std::u16string& a, const char16_t* b) {
    size_t n = std::char_traits<char16_t>::length(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z')
            x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z')
            y = static_cast<char16_t>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

class Reader {
public:
    Reader(const uint8_t* p, size_t limit) : m_p(p), m_limit(limit) {}
    bool Take(void* out, size_t n) {
        // AlignDword can move the position past the end, for example from 10 to 12 with a limit of
        // 10, and the subtraction would then wrap; the first test prevents that. Subtracting
        // instead of adding n keeps a limit of SIZE_MAX from overflowing. On failure neither the
        // output nor the position changes.
        if (m_at > m_limit || m_limit - m_at < n)
            return Fail("the template ends inside a field");
        std::memcpy(out, m_p + m_at, n);
        m_at += n;
        return true;
    }
    bool Word(WORD& w) { return Take(&w, 2); }
    // A zero-ended text, or 0xFFFF and an ordinal (put in ordinal), or 0x0000 for none.
    bool NameOrOrdinal(std::u16string& text, WORD& ordinal) {
        text.clear();
        ordinal = 0;
        WORD first;
        if (!Word(first))
            return false;
        if (first == 0xFFFF)
            return Word(ordinal);
        // The first word is already consumed, so it is handed on as the first character; a zero
        // gives an empty text.
        return TextFrom(first, text);
    }
    bool Text(std::u16string& text) {
        text.clear();
        WORD first;
        return Word(first) && TextFrom(first, text);
    }
    // Rounds the offset from the template's start, not the address: 13 becomes 16, and 16 stays.
    void AlignDword() { m_at = (m_at + 3) & ~static_cast<size_t>(3); }
    const std::string& Error() const { return m_error; }
    // Keeps the first message, the one nearest the cause, and returns false so that callers can
    // return it directly.
    bool Fail(const char* what) {
        if (m_error.empty())
            m_error = what;
        return false;
    }

private:
    bool TextFrom(WORD c, std::u16string& text) {
        // A dialog text longer than this is no template but stray memory.
        constexpr size_t kMaxText = 32768;
        while (c != 0) {
            if (text.size() >= kMaxText)
                return Fail("a text of the template has no end");
            text.push_back(static_cast<char16_t>(c));
            if (!Word(c))
                return false;
        }
        return true;
    }
    const uint8_t* m_p;
    size_t m_limit;
    size_t m_at = 0;
    std::string m_error;
};

class Writer {
public:
    template <class T>
    void Put(const T& v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        m_out.insert(m_out.end(), p, p + sizeof v);
    }
    void Word(WORD w) { Put(w); }
    void Text(const std::u16string& s) {
        for (char16_t c : s)
            Word(static_cast<WORD>(c));
        Word(0);
    }
    void Ordinal(WORD o) {
        Word(0xFFFF);
        Word(o);
    }
    void AlignDword() {
        while (m_out.size() % 4 != 0)
            m_out.push_back(0);
    }
    std::vector<uint8_t>& Out() { return m_out; }

private:
    std::vector<uint8_t> m_out;
};

bool ReadItem(Reader& r, bool extended, NerDialogItem& item) {
    // Each item starts on a DWORD boundary, while the texts and data before it may end anywhere.
    r.AlignDword();
    if (extended) {
        DLGITEMTEMPLATEEX_HEAD h;
        if (!r.Take(&h, sizeof h))
            return false;
        item.helpId = h.helpID;
        item.exStyle = h.exStyle;
        item.style = h.style;
        item.x = h.x, item.y = h.y, item.cx = h.cx, item.cy = h.cy;
        item.id = h.id;
    } else {
        DLGITEMTEMPLATE h;
        if (!r.Take(&h, sizeof h))
            return false;
        item.style = h.style;
        item.exStyle = h.dwExtendedStyle;
        item.x = h.x, item.y = h.y, item.cx = h.cx, item.cy = h.cy;
        item.id = h.id;
    }
    WORD clsOrdinal = 0;
    if (!r.NameOrOrdinal(item.cls, clsOrdinal))
        return false;
    // Ordinals become names here, so window creation deals with names only: 0x0081 turns into
    // "Edit". An unlisted ordinal fails the whole template.
    if (clsOrdinal != 0) {
        item.cls.clear();
        for (const PredefinedClass& p : kPredefined)
            if (p.ordinal == clsOrdinal)
                item.cls = p.name;
        if (item.cls.empty())
            return r.Fail("an item names an unknown predefined class");
    }
    if (!r.NameOrOrdinal(item.title, item.titleOrdinal))
        return false;
    WORD dataSize;
    if (!r.Word(dataSize))
        return false;
    item.data.resize(dataSize);
    return dataSize == 0 || r.Take(item.data.data(), dataSize);
}

} // namespace

// On false, error says why and out may be partly filled, so it should not be used.
bool NerReadDialogTemplate(const void* bytes, size_t limit, NerDialogTemplateInfo& out, std::string& error) {
    out = NerDialogTemplateInfo{};
    if (bytes == nullptr) {
        error = "no template";
        return false;
    }
    Reader r(static_cast<const uint8_t*>(bytes), limit);
    WORD head[2];
    if (!r.Take(head, sizeof head)) {
        error = r.Error();
        return false;
    }
    // The first reader only looks at the two opening words to tell the layouts apart; this one
    // starts again at the beginning to read the full header.
    Reader again(static_cast<const uint8_t*>(bytes), limit);
    WORD count = 0;
    // In a standard template these two words are the style, which would have to be 0xFFFF0001 to
    // be mistaken for the extended mark.
    out.extended = head[0] == 1 && head[1] == 0xFFFF;
    bool ok;
    if (out.extended) {
        DLGTEMPLATEEX_HEAD h;
        ok = again.Take(&h, sizeof h);
        out.helpId = h.helpID;
        out.exStyle = h.exStyle;
        out.style = h.style;
        count = h.cDlgItems;
        out.x = h.x, out.y = h.y, out.cx = h.cx, out.cy = h.cy;
    } else {
        DLGTEMPLATE h;
        ok = again.Take(&h, sizeof h);
        out.style = h.style;
        out.exStyle = h.dwExtendedStyle;
        count = h.cdit;
        out.x = h.x, out.y = h.y, out.cx = h.cx, out.cy = h.cy;
    }
    ok = ok && again.NameOrOrdinal(out.menu, out.menuId) && again.NameOrOrdinal(out.cls, out.clsAtom) &&
         again.Text(out.title);
    // The font fields exist only with DS_SETFONT; reading them without it would consume the bytes
    // of the first item. The extended layout puts weight, italic and character set between size
    // and face.
    if (ok && (out.style & DS_SETFONT)) {
        ok = again.Word(out.pointSize);
        if (ok && out.extended) {
            BYTE italic = 0;
            ok = again.Word(out.weight) && again.Take(&italic, 1) && again.Take(&out.charset, 1);
            out.italic = italic != 0;
        }
        ok = ok && again.Text(out.face);
    }
    out.items.resize(count);
    // Stops at the first item that fails, since the start of the next one is then unknown.
    for (WORD i = 0; ok && i < count; ++i)
        ok = ReadItem(again, out.extended, out.items[i]);
    if (!ok) {
        error = again.Error();
        return false;
    }
    return true;
}

std::vector<uint8_t> NerWriteDialogTemplate(const NerDialogTemplateInfo& info) {
    Writer w;
    // A face name forces DS_SETFONT, because without the flag a reader would take the font fields
    // for items.
    DWORD style = info.style | (info.face.empty() ? 0 : DS_SETFONT);
    auto count = static_cast<WORD>(info.items.size());
    if (info.extended) {
        DLGTEMPLATEEX_HEAD h{1,     0xFFFF, info.helpId, info.exStyle, style,
                             count, info.x, info.y,      info.cx,      info.cy};
        w.Put(h);
    } else {
        DLGTEMPLATE h{style, info.exStyle, count, info.x, info.y, info.cx, info.cy};
        w.Put(h);
    }
    // A nonzero ordinal wins over the text. With neither, a single zero word is written, which
    // reads back as none.
    auto nameOrOrdinal = [&](const std::u16string& text, WORD ordinal) {
        if (ordinal != 0)
            w.Ordinal(ordinal);
        else
            w.Text(text);
    };
    nameOrOrdinal(info.menu, info.menuId);
    nameOrOrdinal(info.cls, info.clsAtom);
    w.Text(info.title);
    if (style & DS_SETFONT) {
        w.Word(info.pointSize);
        if (info.extended) {
            w.Word(info.weight);
            w.Put(static_cast<BYTE>(info.italic ? 1 : 0));
            w.Put(info.charset);
        }
        w.Text(info.face);
    }
    for (const NerDialogItem& item : info.items) {
        // The padding goes before an item rather than after it, as ReadItem expects, so nothing is
        // added behind the last one.
        w.AlignDword();
        if (info.extended) {
            DLGITEMTEMPLATEEX_HEAD h{item.helpId, item.exStyle, item.style, item.x,
                                     item.y,      item.cx,      item.cy,    item.id};
            w.Put(h);
        } else {
            DLGITEMTEMPLATE h{
                item.style, item.exStyle, item.x, item.y, item.cx, item.cy, static_cast<WORD>(item.id)};
            w.Put(h);
        }
        // A predefined class is written as its ordinal whatever the case of its name, so "button"
        // gives 0x0080; other classes keep their text.
        WORD ordinal = 0;
        for (const PredefinedClass& p : kPredefined)
            if (SameNoCase(item.cls, p.name))
                ordinal = p.ordinal;
        nameOrOrdinal(item.cls, ordinal);
        nameOrOrdinal(item.title, item.titleOrdinal);
        w.Word(static_cast<WORD>(item.data.size()));
        w.Out().insert(w.Out().end(), item.data.begin(), item.data.end());
    }
    // Out returns a reference, so without the move the whole buffer would be copied.
    return std::move(w.Out());
}

// The reference lets the caller fill in the remaining fields, such as data or titleOrdinal. It
// holds only until the next Add, which may move the items in memory.
NerDialogItem& CNerDialogTemplate::Add(DWORD style, short x, short y, short cx, short cy, DWORD id,
                                       const std::u16string& cls, const std::u16string& title,
                                       DWORD exStyle) {
    NerDialogItem item;
    item.style = style;
    item.exStyle = exStyle;
    item.x = x, item.y = y, item.cx = cx, item.cy = cy;
    item.id = id;
    item.cls = cls;
    item.title = title;
    m_info.items.push_back(std::move(item));
    return m_info.items.back();
}

// Builds the bytes anew on each call, so items added later appear only after another Get. The
// pointer lasts until the next Get or the end of this object.
LPCDLGTEMPLATEW CNerDialogTemplate::Get() {
    std::vector<uint8_t> bytes = NerWriteDialogTemplate(m_info);
    // Rounds up to whole groups of four bytes and zeroes them: 30 bytes take 8 elements, the last
    // two bytes staying zero.
    m_words.assign((bytes.size() + 3) / 4, 0);
    std::memcpy(m_words.data(), bytes.data(), bytes.size());
    return reinterpret_cast<LPCDLGTEMPLATEW>(m_words.data());
}

} // namespace NER::gui
