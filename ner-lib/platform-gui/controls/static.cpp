// The "Static" class (behaviour in static.h).
#include "platform-gui/controls/static.h"

#include <string>

#include "platform-gui/api/win32.h"
#include "platform-gui/controls/button-static-paint.h"
#include "platform-gui/dialogs/window-state.h"
#include "platform-gui/images/icon-data.h"
#include "platform-gui/user/user-state.h"

namespace NER::gui {

namespace {

// Runs a window class that shows text, an image, a filled or outlined rectangle or an etched line,
// or has its parent draw it. WM_NCCREATE must come first: it makes the per-window state, filed
// under the address of this key, and messages that find no state go to DefWindowProcW. Messages
// that change the font, image or text store the new value and invalidate, and nothing is drawn
// until a paint message arrives. WM_PAINT and WM_PRINTCLIENT share one paint routine, which reads
// the window style afresh each time.
const char kStateKey = 0;

struct StaticState {
    HFONT font = nullptr;
    HANDLE image = nullptr;
    // Says how the image handle must be read. It follows the last image set, so STM_SETIMAGE can
    // make it differ from what the window style names.
    UINT imageType = IMAGE_ICON;
};

StaticState* StateOf(HWND h) {
    return NerWindowState<StaticState>(h, &kStateKey);
}

DWORD StyleOf(HWND h) {
    return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
}

// The type is a number in the low bits, not a set of flags, so it must be masked and compared
// whole: SS_ICON (3) has the bits of both SS_CENTER (1) and SS_RIGHT (2).
DWORD TypeOf(DWORD style) {
    return style & SS_TYPEMASK;
}

// The parent gets the control id in the low word and the code in the high word: id 5 with
// STN_DBLCLK (1) gives 0x00010005. The message is sent, not posted, so the parent's handler has
// run before this returns.
void Notify(HWND h, WORD code) {
    if (!(StyleOf(h) & SS_NOTIFY))
        return;
    HWND parent = GetParent(h);
    if (parent != nullptr)
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(h)), code),
                     reinterpret_cast<LPARAM>(h));
}

// A system icon is drawn at any size: it shows as large as an icon is at the window's DPI.
SIZE ImageSize(HWND h, HANDLE image, UINT type) {
    SIZE size{0, 0};
    if (image == nullptr)
        return size;
    if (type == IMAGE_ICON) {
        auto icon = reinterpret_cast<HICON>(image);
        if (IconDrawsAtAnySize(icon)) {
            const UINT dpi = GetDpiForWindow(h);
            return SIZE{GetSystemMetricsForDpi(SM_CXICON, dpi), GetSystemMetricsForDpi(SM_CYICON, dpi)};
        }
        NerGetIconSize(icon, &size);
    } else {
        BITMAP bm{};
        // If GetObjectW fails, the size stays 0 by 0, which FitToImage takes as nothing to fit.
        if (GetObjectW(reinterpret_cast<HGDIOBJ>(image), sizeof bm, &bm) != 0)
            size = SIZE{bm.bmWidth, bm.bmHeight};
    }
    return size;
}

// An image static takes its image's size, unless it centres the image or keeps its own size.
void FitToImage(HWND h, const StaticState& s) {
    DWORD style = StyleOf(h);
    if (style & (SS_CENTERIMAGE | SS_REALSIZECONTROL))
        return;
    SIZE size = ImageSize(h, s.image, s.imageType);
    // A missing or unreadable image measures 0 by 0 and leaves the window as large as it was, so
    // clearing an image doesn't collapse the control.
    if (size.cx > 0 && size.cy > 0)
        SetWindowPos(h, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HANDLE SetImage(HWND h, StaticState& s, HANDLE image, UINT type) {
    HANDLE old = s.image;
    // The state must change before FitToImage, which measures the image from it. The old handle
    // goes back to the caller, as STM_SETICON and STM_SETIMAGE return it to their sender.
    s.image = image;
    s.imageType = type;
    FitToImage(h, s);
    InvalidateRect(h, nullptr, TRUE);
    return old;
}

// The image a title names: 0xFFFF and a resource id as templates write it, or a name.
HANDLE ImageFromTitle(HINSTANCE instance, LPCWSTR title, DWORD type) {
    if (title == nullptr || title[0] == 0)
        return nullptr;
    // A title of 0xFFFF, 101 becomes MAKEINTRESOURCEW(101); any other title is used as the
    // resource name itself.
    LPCWSTR name = title[0] == 0xFFFF ? MAKEINTRESOURCEW(title[1]) : title;
    if (type == SS_ICON) {
        HICON icon = LoadIconW(instance, name);
        // With a null instance LoadIconW looks among the system icons, so a title can name one of
        // those when the module has no such icon. Bitmaps get no second try.
        return icon != nullptr ? icon : LoadIconW(nullptr, name);
    }
    return LoadBitmapW(instance, name);
}

// The type picks the base format, and the later styles then adjust it, so their order matters.
// SS_LEFT with SS_CENTERIMAGE and SS_ENDELLIPSIS starts as tabs, left and word break, loses the
// word break for a single vertically centred line, then gains DT_END_ELLIPSIS.
UINT TextFormat(DWORD style) {
    UINT format = DT_EXPANDTABS;
    switch (TypeOf(style)) {
    case SS_CENTER:
        format |= DT_CENTER | DT_WORDBREAK;
        break;
    case SS_RIGHT:
        format |= DT_RIGHT | DT_WORDBREAK;
        break;
    case SS_SIMPLE:
        // Assigned rather than added, which drops DT_EXPANDTABS: a simple static doesn't expand
        // tabs.
        format = DT_LEFT | DT_SINGLELINE;
        break;
    case SS_LEFTNOWORDWRAP:
        format |= DT_LEFT;
        break;
    default:
        format |= DT_LEFT | DT_WORDBREAK;
        break;
    }
    if (style & SS_NOPREFIX)
        format |= DT_NOPREFIX;
    if (style & SS_EDITCONTROL)
        format |= DT_EDITCONTROL;
    if (style & SS_CENTERIMAGE)
        format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
    // These styles are values of one two-bit field. SS_WORDELLIPSIS has the bits of both others,
    // so testing single bits would mistake it for them.
    switch (style & SS_ELLIPSISMASK) {
    case SS_ENDELLIPSIS:
        format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_END_ELLIPSIS;
        break;
    case SS_PATHELLIPSIS:
        format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_PATH_ELLIPSIS;
        break;
    case SS_WORDELLIPSIS:
        format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_WORD_ELLIPSIS;
        break;
    default:
        break;
    }
    return format;
}

void PaintImage(HWND h, HDC hdc, const StaticState& s, const RECT& rc, DWORD style, bool enabled) {
    if (s.image == nullptr)
        return;
    SIZE size = ImageSize(h, s.image, s.imageType);
    // For a 32 by 32 icon in a 100 by 50 client area, SS_CENTERIMAGE keeps 32 by 32 in the middle,
    // SS_REALSIZECONTROL alone gives the whole 100 by 50, and neither gives 32 by 32 at the top
    // left.
    RECT r = (style & SS_CENTERIMAGE) ? NerPlaceBox(rc, size, 1, 1) : rc;
    if (!(style & SS_CENTERIMAGE) && !(style & SS_REALSIZECONTROL))
        r = RECT{rc.left, rc.top, rc.left + size.cx, rc.top + size.cy};
    UINT kind = s.imageType == IMAGE_ICON ? DST_ICON : DST_BITMAP;
    if (s.imageType == IMAGE_ICON && enabled) {
        DrawIconEx(hdc, r.left, r.top, reinterpret_cast<HICON>(s.image), r.right - r.left, r.bottom - r.top,
                   0, nullptr, DI_NORMAL);
        return;
    }
    // DrawStateW can draw the disabled look, which DrawIconEx has no flag for, so disabled icons
    // come here along with bitmaps.
    DrawStateW(hdc, nullptr, nullptr, reinterpret_cast<LPARAM>(s.image), 0, r.left, r.top, size.cx, size.cy,
               kind | (enabled ? DSS_NORMAL : DSS_DISABLED));
}

void Paint(HWND h, HDC hdc) {
    StaticState* s = StateOf(h);
    if (s == nullptr)
        return;
    DWORD style = StyleOf(h);
    DWORD type = TypeOf(style);
    RECT rc;
    GetClientRect(h, &rc);
    bool enabled = IsWindowEnabled(h) != FALSE;
    // The DC may belong to the sender of WM_PRINTCLIENT, so the font, colours and modes set below
    // are undone at the end. A return added between the two calls would leave them changed.
    int saved = SaveDC(hdc);
    SelectObject(hdc,
                 s->font != nullptr ? reinterpret_cast<HGDIOBJ>(s->font) : GetStockObject(DEFAULT_GUI_FONT));
    switch (type) {
    case SS_BLACKRECT:
    case SS_GRAYRECT:
    case SS_WHITERECT:
        FillRect(hdc, &rc,
                 GetSysColorBrush(type == SS_BLACKRECT  ? COLOR_3DDKSHADOW
                                  : type == SS_GRAYRECT ? COLOR_3DSHADOW
                                                        : COLOR_3DHIGHLIGHT));
        break;
    case SS_BLACKFRAME:
    case SS_GRAYFRAME:
    case SS_WHITEFRAME:
        FillRect(hdc, &rc, NerControlBrush(h, hdc, WM_CTLCOLORSTATIC));
        FrameRect(hdc, &rc,
                  GetSysColorBrush(type == SS_BLACKFRAME  ? COLOR_3DDKSHADOW
                                   : type == SS_GRAYFRAME ? COLOR_3DSHADOW
                                                          : COLOR_3DHIGHLIGHT));
        break;
    case SS_ETCHEDHORZ:
    case SS_ETCHEDVERT:
    case SS_ETCHEDFRAME: {
        FillRect(hdc, &rc, NerControlBrush(h, hdc, WM_CTLCOLORSTATIC));
        RECT e = rc;
        DrawEdge(hdc, &e, EDGE_ETCHED,
                 type == SS_ETCHEDHORZ   ? BF_TOP
                 : type == SS_ETCHEDVERT ? BF_LEFT
                                         : BF_RECT);
        break;
    }
    // The parent draws straight into this DC before SendMessageW returns. No ground is filled
    // here, so the parent has to cover the whole rectangle.
    case SS_OWNERDRAW: {
        DRAWITEMSTRUCT dis{};
        dis.CtlType = ODT_STATIC;
        dis.CtlID = static_cast<UINT>(GetDlgCtrlID(h));
        dis.itemAction = ODA_DRAWENTIRE;
        dis.itemState = enabled ? 0 : ODS_DISABLED;
        dis.hwndItem = h;
        dis.hDC = hdc;
        dis.rcItem = rc;
        if (HWND parent = GetParent(h))
            SendMessageW(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
        break;
    }
    case SS_ICON:
    case SS_BITMAP:
        FillRect(hdc, &rc, NerControlBrush(h, hdc, WM_CTLCOLORSTATIC));
        PaintImage(h, hdc, *s, rc, style, enabled);
        break;
    default: {
        FillRect(hdc, &rc, NerControlBrush(h, hdc, WM_CTLCOLORSTATIC));
        // Set after the parent was asked for its brush, so a background mode it chose then doesn't
        // put a box behind the text.
        SetBkMode(hdc, TRANSPARENT);
        auto ui = static_cast<WORD>(SendMessageW(h, WM_QUERYUISTATE, 0, 0));
        NerDrawControlText(hdc, NerWindowText(h), rc, TextFormat(style), (ui & UISF_HIDEACCEL) != 0, enabled,
                           nullptr);
        break;
    }
    }
    // Drawn last, over whatever the type painted, so that no fill covers the edge.
    if (style & SS_SUNKEN) {
        RECT e = rc;
        DrawEdge(hdc, &e, BDR_SUNKENOUTER, BF_RECT);
    }
    RestoreDC(hdc, saved);
}

// Makes the state for every static, then for image types loads the image the title names. The type
// comes from the creation data. DefWindowProcW gets a copy without the title, so the window keeps
// no text and the caller's structure stays unchanged.
LRESULT Create(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = NerMakeWindowState<StaticState>(h, &kStateKey);
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    DWORD type = cs != nullptr ? TypeOf(cs->style) : 0;
    if (cs == nullptr || (type != SS_ICON && type != SS_BITMAP))
        return DefWindowProcW(h, msg, wp, lp);
    // The title of an image static names its image and is no text.
    s->image = ImageFromTitle(cs->hInstance, cs->lpszName, type);
    s->imageType = type == SS_ICON ? IMAGE_ICON : IMAGE_BITMAP;
    CREATESTRUCTW copy = *cs;
    copy.lpszName = nullptr;
    return DefWindowProcW(h, msg, wp, reinterpret_cast<LPARAM>(&copy));
}

LRESULT CALLBACK_StaticProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    // Handled ahead of the lookup because the state doesn't exist until Create has made it.
    if (msg == WM_NCCREATE)
        return Create(h, msg, wp, lp);
    StaticState* s = StateOf(h);
    if (s == nullptr)
        return DefWindowProcW(h, msg, wp, lp);
    switch (msg) {
    // Create only stores the image; the window takes its size here, once WM_NCCREATE is over.
    case WM_CREATE:
        if (s->image != nullptr)
            FitToImage(h, *s);
        return 0;
    case WM_NCDESTROY:
        // After this the window has no state, so s must not be used again and later messages take
        // the default path.
        NerSetWindowState(h, &kStateKey, nullptr);
        return DefWindowProcW(h, msg, wp, lp);
    case WM_NCHITTEST:
        return (StyleOf(h) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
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
        // Claims the ground is erased, since Paint fills it itself; erasing first would only add
        // flicker.
        return 1;
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case WM_LBUTTONDOWN:
        Notify(h, STN_CLICKED);
        return 0;
    case WM_LBUTTONDBLCLK:
        Notify(h, STN_DBLCLK);
        return 0;
    case WM_ENABLE:
        Notify(h, wp ? STN_ENABLE : STN_DISABLE);
        InvalidateRect(h, nullptr, TRUE);
        return 0;
    case WM_UPDATEUISTATE:
        InvalidateRect(h, nullptr, TRUE);
        return DefWindowProcW(h, msg, wp, lp);
    case WM_SETTEXT: {
        DWORD type = TypeOf(StyleOf(h));
        // The title names a new image and isn't passed on as window text. A name that can't be
        // loaded leaves the control without an image but at its old size, and the answer is still
        // TRUE.
        if (type == SS_ICON || type == SS_BITMAP) {
            HANDLE image = ImageFromTitle(reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(h, GWLP_HINSTANCE)),
                                          reinterpret_cast<LPCWSTR>(lp), type);
            SetImage(h, *s, image, type == SS_ICON ? IMAGE_ICON : IMAGE_BITMAP);
            return TRUE;
        }
        LRESULT r = DefWindowProcW(h, msg, wp, lp);
        InvalidateRect(h, nullptr, TRUE);
        return r;
    }
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wp);
        // lParam says whether to redraw at once; without it the new font shows at the next paint.
        if (lp != 0)
            InvalidateRect(h, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case STM_SETICON:
        return reinterpret_cast<LRESULT>(SetImage(h, *s, reinterpret_cast<HANDLE>(wp), IMAGE_ICON));
    case STM_GETICON:
        return s->imageType == IMAGE_ICON ? reinterpret_cast<LRESULT>(s->image) : 0;
    case STM_SETIMAGE:
        // Other image types are refused before the state is touched. The 0 returned is also what a
        // first successful set returns, as there was no earlier image.
        if (wp != IMAGE_ICON && wp != IMAGE_BITMAP)
            return 0;
        return reinterpret_cast<LRESULT>(
            SetImage(h, *s, reinterpret_cast<HANDLE>(lp), static_cast<UINT>(wp)));
    case STM_GETIMAGE:
        return static_cast<UINT>(wp) == s->imageType ? reinterpret_cast<LRESULT>(s->image) : 0;
    default:
        return DefWindowProcW(h, msg, wp, lp);
    }
}

} // namespace

// The caller must already hold the user lock, as the Locked calls expect. A second call finds the
// class and does nothing.
void RegisterStaticClassLocked() {
    if (FindClassLocked(u"Static") != nullptr)
        return;
    // CS_DBLCLKS is what makes WM_LBUTTONDBLCLK arrive; without it STN_DBLCLK would not be sent
    // for a double click.
    WNDCLASSEXW wc{sizeof wc,
                   CS_DBLCLKS | CS_PARENTDC,
                   CALLBACK_StaticProc,
                   0,
                   0,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   u"Static",
                   nullptr};
    RegisterClassLocked(wc, true);
}

} // namespace NER::gui
