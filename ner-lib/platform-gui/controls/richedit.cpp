// The rich edit classes: the edit control with the rich edit messages. Character formats keep
// the colour and the weight per character for drawing; the other members of a format are
// accepted and not kept.
#include <algorithm>
#include <climits>

#include "platform-gui/controls/edit-control.h"

namespace NER::gui {

namespace {

uint16_t FormatIndex(EditControl* e, const EditCharFormat& f) {
    for (size_t i = 0; i < e->formats.size(); ++i)
        if (e->formats[i] == f)
            return static_cast<uint16_t>(i);
    if (e->formats.size() >= 0xFFFF)
        return 0;
    e->formats.push_back(f);
    return static_cast<uint16_t>(e->formats.size() - 1);
}

// The format after applying what a CHARFORMATW or CHARFORMAT2W sets.
EditCharFormat Applied(EditCharFormat f, const CHARFORMAT2W& cf, bool second) {
    if (cf.dwMask & CFM_COLOR) {
        f.autoColor = (cf.dwEffects & CFE_AUTOCOLOR) != 0;
        f.color = f.autoColor ? 0 : cf.crTextColor;
    }
    if (cf.dwMask & CFM_BOLD)
        f.weight = (cf.dwEffects & CFE_BOLD) ? FW_BOLD : FW_NORMAL;
    if (second && (cf.dwMask & CFM_WEIGHT) && cf.wWeight != 0)
        f.weight = std::clamp<WORD>(cf.wWeight, 1, 1000);
    return f;
}

LRESULT SetCharFormat(EditControl* e, WPARAM scope, LPARAM lp) {
    const auto* first = reinterpret_cast<const CHARFORMATW*>(lp);
    if (first == nullptr || (first->cbSize != sizeof(CHARFORMATW) && first->cbSize != sizeof(CHARFORMAT2W)))
        return FALSE;
    bool second = first->cbSize == sizeof(CHARFORMAT2W);
    CHARFORMAT2W cf{};
    std::copy_n(reinterpret_cast<const BYTE*>(first), first->cbSize, reinterpret_cast<BYTE*>(&cf));
    int from = 0, to = 0;
    if (scope & SCF_ALL) {
        to = e->Length();
        e->formats[0] = Applied(e->formats[0], cf, second);
    } else if (scope & SCF_SELECTION) {
        from = e->SelMin();
        to = e->SelMax();
        if (from == to) {
            // Nothing selected: the format of what is typed next.
            e->insertFormat = FormatIndex(e, Applied(e->formats[e->insertFormat], cf, second));
            return TRUE;
        }
    } else {
        // The default format: what text without a format of its own shows.
        e->formats[0] = Applied(e->formats[0], cf, second);
        e->extentsLine = -1;
        e->layoutDirty = true;
        e->InvalidateAll();
        return TRUE;
    }
    for (int i = from; i < to; ++i)
        e->charFormat[i] = FormatIndex(e, Applied(e->formats[e->charFormat[i]], cf, second));
    if (scope & SCF_ALL)
        e->insertFormat = FormatIndex(e, Applied(e->formats[e->insertFormat], cf, second));
    e->layoutDirty = true;
    e->InvalidateAll();
    return TRUE;
}

LRESULT GetCharFormat(EditControl* e, WPARAM scope, LPARAM lp) {
    auto* out = reinterpret_cast<CHARFORMATW*>(lp);
    if (out == nullptr || (out->cbSize != sizeof(CHARFORMATW) && out->cbSize != sizeof(CHARFORMAT2W)))
        return 0;
    const EditCharFormat* f = &e->formats[0];
    if (scope & SCF_SELECTION) {
        int at = e->SelMin();
        f = at < e->Length() && e->SelMin() != e->SelMax() ? &e->formats[e->charFormat[at]]
                                                           : &e->formats[e->insertFormat];
    }
    out->dwMask = CFM_COLOR | CFM_BOLD;
    out->dwEffects = (f->autoColor ? CFE_AUTOCOLOR : 0) | (f->weight >= FW_BOLD ? CFE_BOLD : 0);
    out->crTextColor = f->color;
    if (out->cbSize == sizeof(CHARFORMAT2W)) {
        auto* two = reinterpret_cast<CHARFORMAT2W*>(lp);
        two->dwMask |= CFM_WEIGHT;
        two->wWeight = f->weight;
    }
    return out->dwMask;
}

LRESULT GetTextEx(EditControl* e, WPARAM wp, LPARAM lp) {
    const auto* gt = reinterpret_cast<const GETTEXTEX*>(wp);
    auto* buffer = reinterpret_cast<char16_t*>(lp);
    if (gt == nullptr || buffer == nullptr || gt->codepage != 1200 || gt->cb < sizeof(char16_t))
        return 0;
    int from = 0, to = e->Length();
    if (gt->flags & GT_SELECTION) {
        from = e->SelMin();
        to = e->SelMax();
    }
    std::u16string s = (gt->flags & GT_USECRLF) ? e->TextWithCrLf(from, to) : e->text.substr(from, to - from);
    size_t room = gt->cb / sizeof(char16_t) - 1;
    size_t n = std::min(room, s.size());
    std::copy_n(s.data(), n, buffer);
    buffer[n] = 0;
    return static_cast<LRESULT>(n);
}

LRESULT GetTextLengthEx(EditControl* e, WPARAM wp) {
    const auto* gtl = reinterpret_cast<const GETTEXTLENGTHEX*>(wp);
    if (gtl == nullptr || gtl->codepage != 1200 ||
        ((gtl->flags & GTL_NUMCHARS) && (gtl->flags & GTL_NUMBYTES)))
        return E_INVALIDARG;
    size_t n = (gtl->flags & GTL_USECRLF) ? e->TextWithCrLf(0, e->Length()).size() : e->text.size();
    if (gtl->flags & GTL_NUMBYTES)
        n *= sizeof(char16_t);
    return static_cast<LRESULT>(n);
}

} // namespace

HFONT RichFontFor(EditControl* e, const EditCharFormat& f) {
    HFONT base = e->font != nullptr ? e->font : reinterpret_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    if (f.weight < FW_SEMIBOLD)
        return base;
    if (e->boldFont == nullptr) {
        LOGFONTW lf{};
        if (GetObjectW(reinterpret_cast<HGDIOBJ>(base), sizeof lf, &lf) == 0)
            return base;
        lf.lfWeight = FW_BOLD;
        e->boldFont = CreateFontIndirectW(&lf);
        if (e->boldFont == nullptr)
            return base;
    }
    return e->boldFont;
}

void RichKeepFormats(EditControl* e, int pos, int removed, int inserted) {
    if (e->charFormat.size() != e->text.size() + static_cast<size_t>(removed) - static_cast<size_t>(inserted))
        e->charFormat.assign(e->text.size() + static_cast<size_t>(removed) - static_cast<size_t>(inserted),
                             0);
    e->charFormat.erase(e->charFormat.begin() + pos, e->charFormat.begin() + pos + removed);
    e->charFormat.insert(e->charFormat.begin() + pos, static_cast<size_t>(inserted), e->insertFormat);
}

bool RichEditMessage(EditControl* e, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
    case EM_EXGETSEL:
        if (auto* r = reinterpret_cast<CHARRANGE*>(lp)) {
            r->cpMin = e->SelMin();
            r->cpMax = e->SelMax();
        }
        result = 0;
        return true;
    case EM_EXSETSEL: {
        const auto* r = reinterpret_cast<const CHARRANGE*>(lp);
        if (r == nullptr) {
            result = e->SelMax();
            return true;
        }
        if (r->cpMin == -1) {
            e->SetSelection(e->caret, e->caret);
        } else {
            int to = r->cpMax < 0 ? e->Length() : r->cpMax;
            e->SetSelection(r->cpMin, to);
        }
        result = e->SelMax();
        return true;
    }
    case EM_EXLIMITTEXT:
        e->limit = lp <= 0 ? 0x7FFF : static_cast<int>(std::min<LPARAM>(lp, INT_MAX - 1));
        result = 0;
        return true;
    case EM_GETTEXTEX:
        result = GetTextEx(e, wp, lp);
        return true;
    case EM_GETTEXTLENGTHEX:
        result = GetTextLengthEx(e, wp);
        return true;
    case EM_SETEVENTMASK:
        result = static_cast<LRESULT>(e->eventMask);
        e->eventMask = static_cast<DWORD>(lp);
        return true;
    case EM_GETEVENTMASK:
        result = static_cast<LRESULT>(e->eventMask);
        return true;
    case EM_SETEDITSTYLE:
        e->editStyle =
            (e->editStyle & ~static_cast<DWORD>(lp)) | (static_cast<DWORD>(wp) & static_cast<DWORD>(lp));
        result = static_cast<LRESULT>(e->editStyle);
        return true;
    case EM_GETEDITSTYLE:
        result = static_cast<LRESULT>(e->editStyle);
        return true;
    case EM_SETCHARFORMAT:
        result = SetCharFormat(e, wp, lp);
        return true;
    case EM_GETCHARFORMAT:
        result = GetCharFormat(e, wp, lp);
        return true;
    case EM_SETBKGNDCOLOR:
        result = static_cast<LRESULT>(e->autoBackground ? GetSysColor(COLOR_WINDOW) : e->background);
        e->autoBackground = wp != 0;
        e->background = static_cast<COLORREF>(lp);
        e->InvalidateAll();
        return true;
    case EM_CHARFROMPOS: {
        const auto* p = reinterpret_cast<const POINTL*>(lp);
        result = p != nullptr ? e->CharOfPoint(POINT{p->x, p->y}) : -1;
        return true;
    }
    case EM_POSFROMCHAR: {
        auto* out = reinterpret_cast<POINTL*>(wp);
        if (out == nullptr || lp < 0 || lp > e->Length()) {
            result = -1;
            return true;
        }
        POINT p = e->PosOfChar(static_cast<int>(lp));
        out->x = p.x;
        out->y = p.y;
        result = 0;
        return true;
    }
    default:
        return false;
    }
}

} // namespace NER::gui
