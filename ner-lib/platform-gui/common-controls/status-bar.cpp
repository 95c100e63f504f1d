// The "msctls_statusbar32" class (behaviour in status-bar.h).
#include "platform-gui/common-controls/status-bar.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/common-controls/bars-common.h"
#include "platform-gui/dialogs/window-state.h"
#include "platform-gui/user/user-state.h"

namespace NER::gui {

namespace {

// Keeps the state of one status bar window in a StatusState found through the address of
// kStateKey, and answers the window's messages from it. The window procedure handles creation,
// painting, size, mouse and part 0's text itself and passes other messages to PartMessage, which
// changes the parts and invalidates what changed. PartRect gives the geometry for painting,
// SB_GETRECT and mouse notifications, so the three agree. The state is made at WM_NCCREATE and
// dropped at WM_NCDESTROY; without it a message goes to DefWindowProcW.
const char kStateKey = 0;
constexpr int kBorderX = 0, kBorderY = 2, kBetween = 2;
constexpr int kTextInset = 3;
constexpr int kMaxParts = 256;

// A right of -1 means the client's right edge. The kind keeps its bits where SB_SETTEXTW had them,
// in bits 8 to 15, so it is tested directly against the SBT_ flags. The data counts only for
// SBT_OWNERDRAW, and the icon stays the caller's: nothing here destroys it.
struct Part {
    int right = -1;
    std::u16string text;
    UINT kind = 0;
    LPARAM data = 0;
    HICON icon = nullptr;
    std::u16string tip;
};

// The list of parts is never empty: it starts with one and SB_SETPARTS refuses 0, so the window
// text can use parts[0] without a check. The simple mode's part lies outside the list, which lets
// the others keep their texts while it shows.
struct StatusState {
    std::vector<Part> parts{Part{}};
    Part simplePart;
    bool simple = false;
    int minHeight = 0;
    HFONT font = nullptr;
    COLORREF background = CLR_DEFAULT;
};

StatusState* StateOf(HWND h) {
    return NerWindowState<StatusState>(h, &kStateKey);
}

DWORD StyleOf(HWND h) {
    return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
}

int BarHeight(HWND h, const StatusState& s) {
    SIZE line = NerBarTextSize(h, s.font, u"");
    // Room for a small icon and the borders, at the window's DPI.
    UINT dpi = GetDpiForWindow(h);
    int inner = std::max({static_cast<int>(line.cy), GetSystemMetricsForDpi(SM_CYSMICON, dpi), s.minHeight});
    // The 6 pixels of edges and borders are scaled and rounded to the nearest pixel by adding half
    // of 96 first: at 96 DPI 624 / 96 gives 6, at 120 DPI 768 / 96 gives 8. A 16 pixel inner
    // height thus makes a bar of 22. The minimum height is taken as given, unscaled.
    return inner + static_cast<int>(((2 + 2 * kBorderY) * dpi + USER_DEFAULT_SCREEN_DPI / 2) /
                                    USER_DEFAULT_SCREEN_DPI);
}

bool GripShown(HWND h) {
    if (!(StyleOf(h) & SBARS_SIZEGRIP))
        return false;
    // The grip depends on the top-level window, not on the bar's direct parent, as that is the
    // window it sizes. Painting and the hit test both ask here, so a grip that is not drawn cannot
    // be caught.
    HWND top = GetAncestor(h, GA_ROOT);
    return top == nullptr || !IsZoomed(top);
}

RECT GripRect(HWND h) {
    RECT c{};
    GetClientRect(h, &c);
    int w = GetSystemMetrics(SM_CXVSCROLL);
    return RECT{c.right - w, c.top, c.right, c.bottom};
}

RECT PartRect(HWND h, const StatusState& s, size_t i) {
    RECT c{};
    GetClientRect(h, &c);
    if (s.simple)
        return RECT{c.left, c.top + kBorderY, c.right, c.bottom};
    // With right edges 100, 200 and -1 in a client 300 wide, the parts span 0 to 100, 102 to 200
    // and 202 to 300.
    int left = i == 0 ? c.left + kBorderX : s.parts[i - 1].right + kBetween;
    // Nothing is left after a part that reaches the client's edge, so the next one starts there
    // and comes out empty. The max below likewise keeps a right edge that lies before the left one
    // from giving a negative width.
    if (i > 0 && s.parts[i - 1].right == -1)
        left = c.right;
    int right = s.parts[i].right == -1 ? c.right : s.parts[i].right;
    return RECT{left, c.top + kBorderY, std::max(left, right), c.bottom};
}

Part* PartOf(StatusState& s, WPARAM which) {
    // Only the low byte names the part, so SB_SETTEXTW's wParam can be passed whole, with the kind
    // still in its high byte. The pointer holds until the list of parts is resized.
    auto i = static_cast<size_t>(which & 0xFF);
    if (i == SB_SIMPLEID)
        return &s.simplePart;
    return i < s.parts.size() ? &s.parts[i] : nullptr;
}

void InvalidatePart(HWND h, StatusState& s, WPARAM which) {
    auto i = static_cast<size_t>(which & 0xFF);
    // In simple mode the one part covers the whole client, so the whole bar is redrawn whichever
    // part changed.
    if (i == SB_SIMPLEID || s.simple) {
        InvalidateRect(h, nullptr, TRUE);
        return;
    }
    if (i < s.parts.size()) {
        RECT r = PartRect(h, s, i);
        InvalidateRect(h, &r, TRUE);
    }
}

void DrawPart(HWND h, HDC hdc, const Part& p, RECT r, UINT index) {
    if (!(p.kind & SBT_NOBORDERS))
        DrawEdge(hdc, &r, (p.kind & SBT_POPOUT) ? BDR_RAISEDINNER : BDR_SUNKENOUTER, BF_RECT);
    RECT in = r;
    InflateRect(&in, -1, -1);
    if (p.kind & SBT_OWNERDRAW) {
        DRAWITEMSTRUCT dis{};
        dis.CtlID = static_cast<UINT>(GetDlgCtrlID(h));
        dis.itemID = index;
        dis.itemAction = ODA_DRAWENTIRE;
        dis.hwndItem = h;
        dis.hDC = hdc;
        dis.rcItem = in;
        dis.itemData = static_cast<ULONG_PTR>(p.data);
        HWND parent = GetParent(h);
        // The parent draws during this call, so the structure can live on the stack. Without a
        // parent the part shows just its edge and ground.
        if (parent != nullptr)
            SendMessageW(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
        return;
    }
    // The inner rectangle already starts one pixel inside the part, so one is taken off to put the
    // content 3 pixels from the part's edge.
    int x = in.left + kTextInset - 1;
    if (p.icon != nullptr) {
        // Parts show small icons, whatever size the icon was made in.
        SIZE size{GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON)};
        DrawIconEx(hdc, x, in.top + (in.bottom - in.top - size.cy) / 2, p.icon, size.cx, size.cy, 0, nullptr,
                   DI_NORMAL);
        x += size.cx + 2;
    }
    if (p.text.empty())
        return;
    RECT tr{x, in.top, in.right - 1, in.bottom};
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, GetSysColor(COLOR_BTNTEXT));
    // Tabs split the text into a left, a centred and a right piece.
    std::u16string pieces[3];
    if (p.kind & SBT_NOTABPARSING) {
        pieces[0] = p.text;
    } else {
        size_t at = 0;
        int n = 0;
        // Only the first two tabs split. "a\tb\tc\td" gives "a", "b" and "c\td", the third tab
        // staying in the right piece.
        for (size_t i = 0; i < p.text.size(); ++i)
            if (p.text[i] == u'\t' && n < 2) {
                pieces[n++] = p.text.substr(at, i - at);
                at = i + 1;
            }
        pieces[n] = p.text.substr(at);
    }
    const UINT align[3] = {DT_LEFT, DT_CENTER, DT_RIGHT};
    // Each piece is drawn in the same rectangle with its own alignment, so a text that starts with
    // a tab has an empty left piece and is simply centred.
    for (int i = 0; i < 3; ++i)
        if (!pieces[i].empty())
            DrawTextW(hdc, pieces[i].c_str(), static_cast<int>(pieces[i].size()), &tr,
                      align[i] | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
}

void Paint(HWND h, HDC hdc) {
    StatusState* s = StateOf(h);
    if (s == nullptr)
        return;
    RECT c{};
    GetClientRect(h, &c);
    // Saving and restoring the DC gives the caller back its font, colours and background mode,
    // which matters for WM_PRINTCLIENT, where the DC is not the bar's own.
    int saved = SaveDC(hdc);
    SelectObject(hdc, reinterpret_cast<HGDIOBJ>(NerBarFont(s->font)));
    if (s->background == CLR_DEFAULT) {
        FillRect(hdc, &c, GetSysColorBrush(COLOR_BTNFACE));
    } else {
        HBRUSH b = CreateSolidBrush(s->background);
        FillRect(hdc, &c, b);
        DeleteObject(reinterpret_cast<HGDIOBJ>(b));
    }
    if (s->simple) {
        DrawPart(h, hdc, s->simplePart, PartRect(h, *s, 0), SB_SIMPLEID);
    } else {
        for (size_t i = 0; i < s->parts.size(); ++i) {
            RECT r = PartRect(h, *s, i);
            if (r.right > r.left)
                DrawPart(h, hdc, s->parts[i], r, static_cast<UINT>(i));
        }
    }
    // The grip comes last and fills its own ground first, so the text or edge of a part running
    // beneath it does not show through.
    if (GripShown(h)) {
        RECT g = GripRect(h);
        FillRect(hdc, &g, GetSysColorBrush(COLOR_BTNFACE));
        DrawFrameControl(hdc, &g, DFC_SCROLL, DFCS_SCROLLSIZEGRIP);
    }
    RestoreDC(hdc, saved);
}

LRESULT TextOf(const Part* p, char16_t* out) {
    if (p == nullptr)
        return 0;
    if (p->kind & SBT_OWNERDRAW)
        return p->data;
    // The buffer must hold the whole text and a terminating null, since the message carries no
    // size. For "Ready" with SBT_NOBORDERS the result is 0x01000005: length 5 in the low word,
    // kind 0x0100 in the high word.
    if (out != nullptr) {
        std::copy(p->text.begin(), p->text.end(), out);
        out[p->text.size()] = 0;
    }
    return MAKELONG(static_cast<WORD>(p->text.size()), static_cast<WORD>(p->kind));
}

void NotifyMouse(HWND h, StatusState& s, UINT code, POINT pt) {
    NMMOUSE nm{};
    nm.pt = pt;
    nm.dwItemSpec = static_cast<DWORD_PTR>(-1);
    if (s.simple) {
        nm.dwItemSpec = SB_SIMPLEID;
    } else {
        for (size_t i = 0; i < s.parts.size(); ++i) {
            RECT r = PartRect(h, s, i);
            // Raising the top to 0 makes a click on the border above a part count for that part. A
            // click in the gap between two parts matches neither and is reported with item -1.
            r.top = 0;
            if (PtInRect(&r, pt)) {
                nm.dwItemSpec = i;
                break;
            }
        }
    }
    NerBarNotify(h, nullptr, nm.hdr, code);
}

// The SB_ messages.
LRESULT PartMessage(HWND h, StatusState* s, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case SB_SETPARTS: {
        const int* rights = reinterpret_cast<const int*>(lp);
        if (rights == nullptr || wp == 0 || wp > kMaxParts)
            return FALSE;
        // Parts that remain keep their text, icon and tip; those cut off lose them, and new ones
        // start empty.
        s->parts.resize(wp);
        for (size_t i = 0; i < wp; ++i)
            s->parts[i].right = rights[i];
        InvalidateRect(h, nullptr, TRUE);
        return TRUE;
    }
    case SB_GETPARTS: {
        auto* out = reinterpret_cast<int*>(lp);
        if (out != nullptr)
            for (size_t i = 0; i < s->parts.size() && i < wp; ++i)
                out[i] = s->parts[i].right;
        // The result is the full number of parts even when fewer were copied or no array was
        // given, so a caller can ask for the count first.
        return static_cast<LRESULT>(s->parts.size());
    }
    case SB_GETBORDERS: {
        auto* out = reinterpret_cast<int*>(lp);
        if (out == nullptr)
            return FALSE;
        out[0] = kBorderX;
        out[1] = kBorderY;
        out[2] = kBetween;
        return TRUE;
    }
    // Only the value is stored. The bar takes its new height when it is next placed, at WM_SIZE.
    case SB_SETMINHEIGHT:
        s->minHeight = static_cast<int>(wp);
        return 0;
    case SB_SETTEXTW: {
        Part* p = PartOf(*s, wp);
        if (p == nullptr)
            return FALSE;
        p->kind = static_cast<UINT>(wp) & 0xFF00;
        if (p->kind & SBT_OWNERDRAW) {
            p->data = lp;
            p->text.clear();
        } else {
            p->text = lp != 0 ? reinterpret_cast<const char16_t*>(lp) : u"";
        }
        InvalidatePart(h, *s, wp);
        return TRUE;
    }
    case SB_GETTEXTW:
        return TextOf(PartOf(*s, wp), reinterpret_cast<char16_t*>(lp));
    case SB_GETTEXTLENGTHW:
        return TextOf(PartOf(*s, wp), nullptr);
    case SB_SETICON: {
        Part* p = static_cast<int>(wp) == -1 ? &s->simplePart : PartOf(*s, wp);
        if (p == nullptr)
            return FALSE;
        p->icon = reinterpret_cast<HICON>(lp);
        InvalidatePart(h, *s, static_cast<int>(wp) == -1 ? SB_SIMPLEID : wp);
        return TRUE;
    }
    case SB_GETICON: {
        Part* p = static_cast<int>(wp) == -1 ? &s->simplePart : PartOf(*s, wp);
        return p != nullptr ? reinterpret_cast<LRESULT>(p->icon) : 0;
    }
    case SB_SETTIPTEXTW:
        if (Part* p = PartOf(*s, wp); p != nullptr)
            p->tip = lp != 0 ? reinterpret_cast<const char16_t*>(lp) : u"";
        return 0;
    case SB_GETTIPTEXTW: {
        Part* p = PartOf(*s, LOWORD(wp));
        auto* out = reinterpret_cast<char16_t*>(lp);
        // The high word is the buffer's size in characters, its null included. A size of 1 gives
        // an empty string, and 0 leaves the buffer untouched.
        if (p != nullptr && out != nullptr && HIWORD(wp) > 0) {
            size_t n = std::min(p->tip.size(), static_cast<size_t>(HIWORD(wp) - 1));
            std::copy_n(p->tip.data(), n, out);
            out[n] = 0;
        }
        return 0;
    }
    case SB_SIMPLE: {
        bool simple = wp != 0;
        // The parent hears only of a real change, and the new mode is already set by then, so
        // SB_ISSIMPLE asked from its handler gives the new answer.
        if (simple != s->simple) {
            s->simple = simple;
            InvalidateRect(h, nullptr, TRUE);
            NMHDR hdr{};
            NerBarNotify(h, nullptr, hdr, SBN_SIMPLEMODECHANGE);
        }
        return 0;
    }
    case SB_ISSIMPLE:
        return s->simple ? TRUE : FALSE;
    case SB_GETRECT: {
        auto* r = reinterpret_cast<RECT*>(lp);
        if (r == nullptr)
            return FALSE;
        if (s->simple) {
            *r = PartRect(h, *s, 0);
            return TRUE;
        }
        if (wp >= s->parts.size())
            return FALSE;
        *r = PartRect(h, *s, wp);
        return TRUE;
    }
    case SB_SETBKCOLOR: {
        COLORREF old = s->background;
        s->background = static_cast<COLORREF>(lp);
        InvalidateRect(h, nullptr, TRUE);
        return static_cast<LRESULT>(old);
    }
    default:
        return DefWindowProcW(h, msg, wp, lp);
    }
}

LRESULT CALLBACK_StatusProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    // The state must exist before any other message can be answered. The window's name becomes
    // part 0's text, just as WM_SETTEXT would set it.
    if (msg == WM_NCCREATE) {
        NerMakeWindowState<StatusState>(h, &kStateKey);
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        if (cs != nullptr && cs->lpszName != nullptr)
            StateOf(h)->parts[0].text = cs->lpszName;
        return DefWindowProcW(h, msg, wp, lp);
    }
    StatusState* s = StateOf(h);
    if (s == nullptr)
        return DefWindowProcW(h, msg, wp, lp);
    POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
    switch (msg) {
    case WM_NCDESTROY:
        // This ends the state's life in the window, so s must not be used after it.
        NerSetWindowState(h, &kStateKey, nullptr);
        return DefWindowProcW(h, msg, wp, lp);
    case WM_CREATE:
        NerPlaceBarInParent(h, BarHeight(h, *s), true);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(h, &ps);
        if (hdc != nullptr) {
            Paint(h, hdc);
            EndPaint(h, &ps);
        }
        return 0;
    }
    case WM_PRINTCLIENT:
        Paint(h, reinterpret_cast<HDC>(wp));
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_SIZE:
        // The size in the message is not used: the bar works out its own height and is placed
        // along its parent's edge again.
        NerPlaceBarInParent(h, BarHeight(h, *s), true);
        InvalidateRect(h, nullptr, TRUE);
        return 0;
    case WM_NCHITTEST: {
        POINT client = pt;
        ScreenToClient(h, &client);
        RECT g = GripRect(h);
        if (GripShown(h) && PtInRect(&g, client))
            return HTBOTTOMRIGHT;
        return HTCLIENT;
    }
    case WM_NCLBUTTONDOWN:
        // The press is handed to the top-level window as a size command from the bottom right
        // corner, with the same screen position. When the bar is itself the top-level window,
        // nothing is sent.
        if (wp == HTBOTTOMRIGHT) {
            HWND top = GetAncestor(h, GA_ROOT);
            if (top != nullptr && top != h)
                SendMessageW(top, WM_SYSCOMMAND, SC_SIZE | WMSZ_BOTTOMRIGHT, lp);
            return 0;
        }
        return DefWindowProcW(h, msg, wp, lp);
    case WM_LBUTTONUP:
        NotifyMouse(h, *s, NM_CLICK, pt);
        return 0;
    case WM_LBUTTONDBLCLK:
        NotifyMouse(h, *s, NM_DBLCLK, pt);
        return 0;
    case WM_RBUTTONUP:
        NotifyMouse(h, *s, NM_RCLICK, pt);
        return 0;
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wp);
        if (lp != 0)
            InvalidateRect(h, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case WM_SETTEXT:
        s->parts[0].text = lp != 0 ? reinterpret_cast<const char16_t*>(lp) : u"";
        InvalidatePart(h, *s, 0);
        return TRUE;
    case WM_GETTEXT: {
        auto* out = reinterpret_cast<char16_t*>(lp);
        const std::u16string& t = s->parts[0].text;
        if (out == nullptr || wp == 0)
            return 0;
        // The count leaves out the null: a buffer of 4 characters gets "Rea" from "Ready" and the
        // result is 3.
        size_t n = std::min(t.size(), static_cast<size_t>(wp - 1));
        std::copy_n(t.data(), n, out);
        out[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(s->parts[0].text.size());
    case WM_GETOBJECT:
        return NerAnswerStdAccessible(h, wp, lp);
    default:
        return PartMessage(h, s, msg, wp, lp);
    }
}
} // namespace

void RegisterStatusBarClassLocked() {
    // A second call finds the class and does nothing. CS_DBLCLKS is needed for the
    // WM_LBUTTONDBLCLK behind NM_DBLCLK, and the two redraw styles repaint the whole bar on a
    // resize, when parts ending at -1 and the grip move.
    if (FindClassLocked(STATUSCLASSNAMEW) != nullptr)
        return;
    WNDCLASSEXW wc{sizeof wc,
                   CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW,
                   CALLBACK_StatusProc,
                   0,
                   0,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   STATUSCLASSNAMEW,
                   nullptr};
    RegisterClassLocked(wc, true);
}

} // namespace NER::gui
