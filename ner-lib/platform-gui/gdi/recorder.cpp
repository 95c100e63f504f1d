// The paint recorder and the text of its lines.
#include "platform-gui/gdi/recorder.h"

#include <cstdio>

#include "platform-gui/gdi/gdi-internal.h"

namespace NER::gui {

namespace {

// Writes GDI calls as lines of text for a recorder working on the same thread. Start() sets the
// thread's recorder; from then on a GdiRecordCall lets its callback fill a CNerGdiArgs, Line()
// adds the DC state the call uses, and Begin() stores the result with the current indent. The
// depth rises there and falls in the destructor, so calls made inside another call appear below
// it, indented. Objects are looked up in the handle tables under the UserLock, while the recorder
// pointer and the depth are thread-local and need no lock.
thread_local CNerPaintRecorder* t_recorder = nullptr;
thread_local int t_depth = 0;

// COLORREF holds red in its low byte, so 0x0000FF is written as #FF0000.
std::string ColorText(COLORREF c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return buf;
}

std::string Utf8(const char16_t* text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written
            // below as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            // Control characters are escaped so that text with a line feed, written as \x0A, stays
            // on one line of the record.
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

const char* RopName(DWORD rop) {
    switch (rop) {
    case SRCCOPY:
        return "SRCCOPY";
    case SRCPAINT:
        return "SRCPAINT";
    case SRCAND:
        return "SRCAND";
    case SRCINVERT:
        return "SRCINVERT";
    case SRCERASE:
        return "SRCERASE";
    case NOTSRCCOPY:
        return "NOTSRCCOPY";
    case NOTSRCERASE:
        return "NOTSRCERASE";
    case MERGECOPY:
        return "MERGECOPY";
    case MERGEPAINT:
        return "MERGEPAINT";
    case PATCOPY:
        return "PATCOPY";
    case PATPAINT:
        return "PATPAINT";
    case PATINVERT:
        return "PATINVERT";
    case DSTINVERT:
        return "DSTINVERT";
    case BLACKNESS:
        return "BLACKNESS";
    case WHITENESS:
        return "WHITENESS";
    default:
        return nullptr;
    }
}

std::string PenText(const PenRec& p, const DcAttrs* a) {
    static const char* kStyles[] = {"solid", "dash",        "dot", "dashdot",  "dashdotdot",
                                    "null",  "insideframe", "?",   "alternate"};
    if (p.style == PS_NULL)
        return "pen(null)";
    // A DC pen takes its colour from the DC when the attributes are at hand; without them the
    // pen's own colour is shown.
    COLORREF c = p.dcPen && a != nullptr ? a->dcPenColor : p.color;
    // The table follows the PS_* numbers; styles above 8 share the question mark at index 7.
    return std::string("pen(") + kStyles[p.style <= 8 ? p.style : 7] + "," + std::to_string(p.width) + "," +
           ColorText(c) + ")";
}

std::string BrushText(const BrushRec& b, const DcAttrs* a) {
    switch (b.style) {
    case BS_NULL:
        return "brush(null)";
    case BS_HATCHED:
        return "brush(hatch " + std::to_string(b.hatch) + "," + ColorText(b.color) + ")";
    case BS_PATTERN:
        return "brush(pattern " + std::to_string(b.pattern->width) + "x" + std::to_string(b.pattern->height) +
               "x" + std::to_string(b.pattern->bpp) + ")";
    default:
        if (b.sysColor >= 0)
            return "brush(sys " + std::to_string(b.sysColor) + "," + ColorText(b.color) + ")";
        return "brush(solid," + ColorText(b.dcBrush && a != nullptr ? a->dcBrushColor : b.color) + ")";
    }
}

std::string FontText(const FontRec& f) {
    int n = 0;
    // The face name may fill the array without a terminator, so the count is bounded.
    while (n < LF_FACESIZE && f.lf.lfFaceName[n] != 0)
        ++n;
    // Weight 0 means no preference and is written as 400, the normal weight.
    std::string s = "font(" + Utf8(f.lf.lfFaceName, n) + "," + std::to_string(f.lf.lfHeight) + "," +
                    std::to_string(f.lf.lfWeight == 0 ? 400 : f.lf.lfWeight);
    if (f.lf.lfItalic)
        s += ",italic";
    if (f.lf.lfUnderline)
        s += ",underline";
    if (f.lf.lfStrikeOut)
        s += ",strikeout";
    return s + ")";
}

// The caller must hold the UserLock, since the records are read in place. A handle without a live
// record falls out of the switch and is written as its kind and slot.
std::string DescribeLocked(const void* obj, const DcAttrs* attrs) {
    uintptr_t h = HandleValue(obj);
    GdiTables& t = GdiLocked();
    switch (HandleKindOf(h)) {
    case HandleKind::Pen:
        if (PenRec* p = t.pens.Get(h))
            return PenText(*p, attrs);
        break;
    case HandleKind::Brush:
        if (BrushRec* b = t.brushes.Get(h))
            return BrushText(*b, attrs);
        break;
    case HandleKind::Font:
        if (FontRec* f = t.fonts.Get(h))
            return FontText(*f);
        break;
    case HandleKind::Bitmap:
        if (BitmapRec* b = t.bitmaps.Get(h))
            return "bitmap(" + std::to_string(b->data->width) + "x" + std::to_string(b->data->height) + "x" +
                   std::to_string(b->data->bpp) + ")";
        break;
    case HandleKind::Region:
        if (Region* r = State().regions.Get(h)) {
            std::string s = "region(";
            bool first = true;
            for (const RECT& rc : r->Rects()) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%s{%d,%d,%d,%d}", first ? "" : " ", rc.left, rc.top, rc.right,
                              rc.bottom);
                s += buf;
                first = false;
            }
            return s + ")";
        }
        break;
    default:
        break;
    }
    if (obj == nullptr)
        return "null";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%u", NerGuiHandleKind(obj), NerGuiHandleSlot(obj));
    return buf;
}

} // namespace

// Clears the recording thread's pointer before the object goes away, so later calls there don't
// write to a dead recorder.
CNerPaintRecorder::~CNerPaintRecorder() {
    Stop();
}

// Replaces a recorder already started on this thread; Stop() doesn't bring that one back.
void CNerPaintRecorder::Start() {
    t_recorder = this;
    t_depth = 0;
    m_started = true;
}

void CNerPaintRecorder::Stop() {
    // Another recorder may have started since, and it must keep running. The pointer is per
    // thread, so Stop() belongs on the thread that called Start().
    if (m_started && t_recorder == this)
        t_recorder = nullptr;
    m_started = false;
}

std::string CNerPaintRecorder::Text() const {
    std::string s;
    for (const std::string& l : m_lines)
        s += l + "\n";
    return s;
}

std::string CNerPaintRecorder::NameOf(HDC hdc) const {
    auto it = m_names.find(hdc);
    if (it != m_names.end())
        return it->second;
    if (hdc == nullptr)
        return "null";
    // emplace keeps an existing entry, so a DC seen again has the same number: the first unnamed
    // one is dc1, the next dc2. The text therefore doesn't depend on handle values.
    auto seen = m_seen.emplace(hdc, static_cast<unsigned>(m_seen.size() + 1)).first;
    return "dc" + std::to_string(seen->second);
}

bool GdiRecording() {
    return t_recorder != nullptr;
}

std::string DescribeObject(const void* obj) {
    UserLock lock;
    return DescribeLocked(obj, nullptr);
}

// Writers call this before they add their argument, so the first one gets no comma.
void CNerGdiArgs::Sep() {
    if (!m_args.empty())
        m_args += ", ";
}

CNerGdiArgs& CNerGdiArgs::Int(long long v) {
    Sep();
    m_args += std::to_string(v);
    return *this;
}

CNerGdiArgs& CNerGdiArgs::Hex(unsigned long long v) {
    Sep();
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", v);
    m_args += buf;
    return *this;
}

CNerGdiArgs& CNerGdiArgs::Rect(const RECT* r) {
    Sep();
    if (r == nullptr) {
        m_args += "null";
        return *this;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "{%d,%d,%d,%d}", r->left, r->top, r->right, r->bottom);
    m_args += buf;
    return *this;
}

CNerGdiArgs& CNerGdiArgs::Point(POINT p) {
    Sep();
    m_args += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    return *this;
}

CNerGdiArgs& CNerGdiArgs::Points(const POINT* p, int count) {
    Sep();
    m_args += "[";
    // A null pointer or a count of zero or less gives an empty list.
    for (int i = 0; p != nullptr && i < count; ++i)
        m_args += (i ? " (" : "(") + std::to_string(p[i].x) + "," + std::to_string(p[i].y) + ")";
    m_args += "]";
    return *this;
}

CNerGdiArgs& CNerGdiArgs::Text(const char16_t* text, int count) {
    Sep();
    if (text == nullptr) {
        m_args += "null";
        return *this;
    }
    // A negative count means the text ends at its first zero character.
    if (count < 0) {
        count = 0;
        while (text[count] != 0)
            ++count;
    }
    m_args += "\"" + Utf8(text, count) + "\"";
    return *this;
}

CNerGdiArgs& CNerGdiArgs::Color(COLORREF c) {
    Sep();
    m_args += ColorText(c);
    return *this;
}

CNerGdiArgs& CNerGdiArgs::Rop(DWORD rop) {
    // Hex() writes its own separator, so Sep() runs here just for a named operation; calling it
    // first could leave two commas.
    if (const char* n = RopName(rop)) {
        Sep();
        m_args += n;
        return *this;
    }
    return Hex(rop);
}

CNerGdiArgs& CNerGdiArgs::Object(const void* obj) {
    Sep();
    // The DC brush and pen handed to a call take their colour from the DC they are used with.
    UserLock lock;
    DcRec* d = DcOfLocked(m_hdc);
    m_args += DescribeLocked(obj, d != nullptr ? &d->attrs : nullptr);
    return *this;
}

CNerGdiArgs& CNerGdiArgs::Dc(HDC hdc) {
    Sep();
    m_args += t_recorder != nullptr ? t_recorder->NameOf(hdc) : std::string("dc");
    return *this;
}

CNerGdiArgs& CNerGdiArgs::Word(const char* w) {
    Sep();
    m_args += w;
    return *this;
}

std::string CNerGdiArgs::Line(const char* call) const {
    std::string dc = t_recorder != nullptr ? t_recorder->NameOf(m_hdc) : std::string("dc");
    std::string line = std::string(call) + "(" + dc + (m_args.empty() ? "" : ", ") + m_args + ")";
    if (m_uses == 0)
        return line;
    UserLock lock;
    DcRec* d = DcOfLocked(m_hdc);
    if (d == nullptr)
        return line;
    // The state is written in this fixed order, whatever the order of the Uses calls. A line might
    // read: Rectangle(dc1, 0, 0, 9, 9) pen(solid,1,#000000) brush(solid,#FFFFFF).
    const DcAttrs& a = d->attrs;
    if (m_uses & 1)
        line += " " + DescribeLocked(a.pen, &a);
    if (m_uses & 2)
        line += " " + DescribeLocked(a.brush, &a);
    // R2_COPYPEN isn't written, so a missing rop2 on the line of such a call means a plain copy.
    if (m_uses & 16 && a.rop2 != R2_COPYPEN)
        line += " rop2=" + std::to_string(a.rop2);
    if (m_uses & 4)
        line += " " + DescribeLocked(a.font, &a);
    if (m_uses & 8) {
        line += " text=" + ColorText(a.textColor);
        line += a.bkMode == TRANSPARENT ? " bk=transparent" : " bk=" + ColorText(a.bkColor);
    }
    return line;
}

// Runs before the call does its work, so the line shows the state at entry and precedes the nested
// lines: InvertRgn comes first, its InvertRect calls follow two spaces further in.
void GdiRecordCall::Begin(const std::string& line) {
    if (t_recorder == nullptr)
        return;
    t_recorder->Add(std::string(static_cast<size_t>(t_depth) * 2, ' ') + line);
    ++t_depth;
    // Remembered so that the destructor lowers the depth only for a call that raised it.
    m_active = true;
}

GdiRecordCall::~GdiRecordCall() {
    // Start() may have reset the depth while this call was open, so it isn't taken below 0.
    if (m_active && t_depth > 0)
        --t_depth;
}

} // namespace NER::gui
