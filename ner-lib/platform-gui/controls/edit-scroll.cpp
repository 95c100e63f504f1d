// The scroll bars of a multi-line edit (WS_VSCROLL, WS_HSCROLL): kept in step with the view
// and turned into scrolling when the user works them.
//
// The vertical bar counts lines: 0 to the last line, a page of the lines the view shows, at
// the top line shown. The horizontal bar counts pixels: 0 to the widest line's width, a page
// of the formatting rectangle's width, at the sideways scroll. Both stay shown, greyed while
// everything fits (as SIF_DISABLENOSCROLL), so the view's width does not come and go with
// the text. A request from a bar sends EN_VSCROLL or EN_HSCROLL to the parent first (a rich
// edit only with ENM_SCROLL); so does the wheel (EN_VSCROLL).
#include <algorithm>

#include "platform-gui/controls/edit-control.h"

namespace NER::gui {

namespace {

int WidestLine(EditControl* e) {
    int widest = 0;
    for (const EditLine& l : e->lines)
        widest = std::max(widest, e->AlignOffset(static_cast<int>(&l - e->lines.data())) +
                                      e->MeasureWidth(e->Shown(l.start, l.length)));
    return widest;
}

void SetBar(HWND hwnd, int bar, int max, int page, int pos) {
    SCROLLINFO si{sizeof si, SIF_ALL | SIF_DISABLENOSCROLL, 0, std::max(max, 0), static_cast<UINT>(std::max(page, 0)),
                  pos, 0};
    SetScrollInfo(hwnd, bar, &si, TRUE);
}

bool NotifyScroll(EditControl* e, WORD code) {
    if (e->rich && !(e->eventMask & ENM_SCROLL))
        return true;
    return e->Notify(code);
}

// The view after a change of the top line or the sideways scroll.
void Moved(EditControl* e) {
    e->InvalidateAll();
    e->PlaceCaret();
}

} // namespace

void EditControl::SyncScrollBars() {
    if (!Multiline() || syncingBars)
        return;
    DWORD st = Style();
    if (!(st & (WS_VSCROLL | WS_HSCROLL)))
        return;
    syncingBars = true;
    EnsureLayout();
    if (st & WS_VSCROLL)
        SetBar(hwnd, SB_VERT, static_cast<int>(lines.size()) - 1, VisibleLines(), firstLine);
    if (st & WS_HSCROLL) {
        RECT fr = FormatRect();
        SetBar(hwnd, SB_HORZ, WidestLine(this), fr.right - fr.left, scrollX);
    }
    syncingBars = false;
}

LRESULT EditOnScrollRequest(EditControl* e, UINT msg, WPARAM wp) {
    if (!e->Multiline())
        return 0;
    WORD code = LOWORD(wp);
    if (code == SB_ENDSCROLL)
        return 0;
    bool vertical = msg == WM_VSCROLL;
    HWND self = e->hwnd;
    if (!NotifyScroll(e, vertical ? EN_VSCROLL : EN_HSCROLL) || EditOf(self) != e)
        return 0;
    e->EnsureLayout();
    // The thumb's place: the high word, or the bar's track position when that agrees with it
    // (which then also holds places past 16 bits).
    SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
    bool thumb = code == SB_THUMBTRACK || code == SB_THUMBPOSITION;
    if (thumb && (!GetScrollInfo(self, vertical ? SB_VERT : SB_HORZ, &si) ||
                  static_cast<WORD>(si.nTrackPos) != HIWORD(wp)))
        si.nTrackPos = HIWORD(wp);
    if (vertical) {
        int last = std::max(0, static_cast<int>(e->lines.size()) - 1);
        int vis = e->VisibleLines();
        int to = e->firstLine;
        switch (code) {
        case SB_LINEUP:
            to -= 1;
            break;
        case SB_LINEDOWN:
            to += 1;
            break;
        case SB_PAGEUP:
            to -= vis;
            break;
        case SB_PAGEDOWN:
            to += vis;
            break;
        case SB_TOP:
            to = 0;
            break;
        case SB_BOTTOM:
            to = std::max(0, last - vis + 1);
            break;
        default:
            if (!thumb)
                return 0;
            to = si.nTrackPos;
        }
        to = std::clamp(to, 0, last);
        if (to != e->firstLine) {
            e->firstLine = to;
            Moved(e);
        }
        return 0;
    }
    RECT fr = e->FormatRect();
    int width = std::max<int>(1, fr.right - fr.left);
    int widest = WidestLine(e);
    int step = std::max(1, e->MeasureWidth(u"x"));
    int to = e->scrollX;
    switch (code) {
    case SB_LINELEFT:
        to -= step;
        break;
    case SB_LINERIGHT:
        to += step;
        break;
    case SB_PAGELEFT:
        to -= width;
        break;
    case SB_PAGERIGHT:
        to += width;
        break;
    case SB_LEFT:
        to = 0;
        break;
    case SB_RIGHT:
        to = widest;
        break;
    default:
        if (!thumb)
            return 0;
        to = si.nTrackPos;
    }
    to = std::clamp(to, 0, std::max(0, widest - width + 1));
    if (to != e->scrollX) {
        e->scrollX = to;
        Moved(e);
    }
    return 0;
}

bool EditNotifyWheel(EditControl* e) {
    return NotifyScroll(e, EN_VSCROLL);
}

} // namespace NER::gui
