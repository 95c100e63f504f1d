// The "ReBarWindow32" class (behaviour in rebar.h).
#include "platform-gui/common-controls/rebar.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/common-controls/bars-common.h"
#include "platform-gui/dialogs/window-state.h"
#include "platform-gui/user/user-state.h"

namespace NER::gui {

namespace {

const char kStateKey = 0;
constexpr int kHeaderLeft = 2, kGripper = 6, kTitleGap = 4, kEdge = 2;

struct Band {
    UINT style = 0;
    COLORREF fore = CLR_DEFAULT, back = CLR_DEFAULT;
    std::u16string text;
    int image = -1;
    HWND child = nullptr;
    int minChildW = 0, minChildH = 0;
    int cx = 0;
    UINT id = 0;
    int cyChild = 0, cyMaxChild = 0, cyIntegral = 0;
    int ideal = 0;
    LPARAM data = 0;
    int header = -1; // RBBIM_HEADERSIZE's, -1 for the computed one
    RECT rect{};
    int row = 0;
};

struct RebarState {
    std::vector<Band> bands;
    HIMAGELIST images = nullptr;
    COLORREF back = CLR_DEFAULT, text = CLR_DEFAULT;
    HFONT font = nullptr;
    int height = 0;
    std::vector<int> rowHeights;
    bool inLayout = false;
    int drag = -1;     // the band whose header is held
    int dragX = 0;     // where the press was
    int dragPrevW = 0; // the width of the band before it then
    int dragOwnW = 0;
    int version = 6;
};

RebarState* StateOf(HWND h) {
    return NerWindowState<RebarState>(h, &kStateKey);
}

DWORD StyleOf(HWND h) {
    return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
}

bool Shown(const Band& b) {
    return !(b.style & RBBS_HIDDEN);
}

int Gap(HWND h) {
    return (StyleOf(h) & RBS_BANDBORDERS) ? 2 : 0;
}

int ShownCount(const RebarState& s) {
    return static_cast<int>(std::count_if(s.bands.begin(), s.bands.end(), Shown));
}

bool HasGripper(const RebarState& s, const Band& b) {
    if (b.style & RBBS_NOGRIPPER)
        return false;
    if (b.style & RBBS_GRIPPERALWAYS)
        return true;
    return !(b.style & RBBS_FIXEDSIZE) && ShownCount(s) > 1;
}

int HeaderWidth(HWND h, const RebarState& s, const Band& b) {
    if (b.header >= 0)
        return b.header;
    int w = kHeaderLeft;
    if (HasGripper(s, b))
        w += kGripper;
    if (b.image >= 0 && s.images != nullptr) {
        int cx = 0, cy = 0;
        ImageList_GetIconSize(s.images, &cx, &cy);
        w += cx + 2;
    }
    if (!b.text.empty() && !(b.style & RBBS_HIDETITLE))
        w += NerBarTextSize(h, s.font, b.text).cx + kTitleGap;
    return w;
}

int LeastWidth(HWND h, const RebarState& s, const Band& b) {
    return HeaderWidth(h, s, b) + b.minChildW;
}

int BandHeight(const Band& b) {
    int ch = b.minChildH;
    if ((b.style & RBBS_VARIABLEHEIGHT) && b.cyChild > ch)
        ch = b.cyMaxChild > 0 ? std::min(b.cyChild, std::max(b.cyMaxChild, b.minChildH)) : b.cyChild;
    return ch + ((b.style & RBBS_CHILDEDGE) ? 2 * kEdge : 0);
}

int TopOf(HWND h) {
    return (StyleOf(h) & CCS_NODIVIDER) ? 0 : 2;
}

// Places the bands in rows inside the client's width; the bar's height.
int PlaceBands(HWND h, RebarState& s) {
    RECT client{};
    GetClientRect(h, &client);
    int width = client.right;
    int gap = Gap(h);
    std::vector<std::vector<size_t>> rows;
    int used = 0;
    for (size_t i = 0; i < s.bands.size(); ++i) {
        Band& b = s.bands[i];
        if (!Shown(b)) {
            b.rect = RECT{};
            continue;
        }
        int least = LeastWidth(h, s, b);
        bool newRow = rows.empty() || ((b.style & RBBS_BREAK) && !rows.back().empty()) ||
                      (!rows.back().empty() && used + gap + least > width);
        if (newRow) {
            rows.emplace_back();
            used = 0;
        } else {
            used += gap;
        }
        rows.back().push_back(i);
        used += least;
    }
    s.rowHeights.assign(rows.size(), 0);
    int tallest = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t i : rows[r])
            s.rowHeights[r] = std::max(s.rowHeights[r], BandHeight(s.bands[i]));
        tallest = std::max(tallest, s.rowHeights[r]);
    }
    if (!(StyleOf(h) & RBS_VARHEIGHT))
        for (int& rh : s.rowHeights)
            rh = tallest;
    int y = TopOf(h);
    for (size_t r = 0; r < rows.size(); ++r) {
        const auto& row = rows[r];
        std::vector<int> w(row.size());
        int total = gap * static_cast<int>(row.size() - 1);
        for (size_t k = 0; k < row.size(); ++k) {
            const Band& b = s.bands[row[k]];
            w[k] = std::max(b.cx, LeastWidth(h, s, b));
            total += w[k];
        }
        if (total < width) {
            w.back() += width - total;
        } else {
            for (size_t k = row.size(); k-- > 0 && total > width;) {
                int spare = w[k] - LeastWidth(h, s, s.bands[row[k]]);
                int give = std::min(spare, total - width);
                w[k] -= give;
                total -= give;
            }
        }
        int x = 0;
        for (size_t k = 0; k < row.size(); ++k) {
            Band& b = s.bands[row[k]];
            b.rect = RECT{x, y, x + w[k], y + s.rowHeights[r]};
            b.row = static_cast<int>(r);
            x += w[k] + gap;
        }
        y += s.rowHeights[r] + (r + 1 < rows.size() ? gap : 0);
    }
    return rows.empty() ? TopOf(h) : y;
}

void PlaceChildren(HWND h, RebarState& s) {
    for (Band& b : s.bands) {
        if (b.child == nullptr || !IsWindow(b.child))
            continue;
        if (!Shown(b)) {
            ShowWindow(b.child, SW_HIDE);
            continue;
        }
        int left = b.rect.left + HeaderWidth(h, s, b);
        int edge = (b.style & RBBS_CHILDEDGE) ? kEdge : 0;
        int ch = BandHeight(b) - 2 * edge;
        int top = (b.style & RBBS_TOPALIGN) ? b.rect.top + edge
                                            : b.rect.top + (b.rect.bottom - b.rect.top - ch) / 2;
        SetWindowPos(b.child, nullptr, left, top, std::max<int>(0, b.rect.right - left), ch,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    }
}

void Layout(HWND h, RebarState& s) {
    if (s.inLayout)
        return;
    s.inLayout = true;
    int height = PlaceBands(h, s);
    bool changed = height != s.height;
    s.height = height;
    if (changed)
        NerPlaceBarInParent(h, height);
    // The move may have changed the width: the rows follow it.
    int again = PlaceBands(h, s);
    if (again != s.height) {
        s.height = again;
        changed = true;
        NerPlaceBarInParent(h, again);
    }
    PlaceChildren(h, s);
    s.inLayout = false;
    InvalidateRect(h, nullptr, TRUE);
    if (changed) {
        NMHDR hdr{};
        NerBarNotify(h, nullptr, hdr, RBN_HEIGHTCHANGE);
    }
}

void ApplyInfo(HWND h, Band& b, const REBARBANDINFOW& info) {
    UINT m = info.fMask;
    if (m & RBBIM_STYLE)
        b.style = info.fStyle;
    if (m & RBBIM_COLORS) {
        b.fore = info.clrFore;
        b.back = info.clrBack;
    }
    if (m & RBBIM_TEXT)
        b.text = info.lpText != nullptr ? std::u16string(info.lpText) : std::u16string();
    if (m & RBBIM_IMAGE)
        b.image = info.iImage;
    if (m & RBBIM_CHILD) {
        if (b.child != nullptr && b.child != info.hwndChild && IsWindow(b.child))
            ShowWindow(b.child, SW_HIDE);
        b.child = info.hwndChild;
        if (b.child != nullptr && GetParent(b.child) != h)
            SetParent(b.child, h);
    }
    if (m & RBBIM_CHILDSIZE) {
        b.minChildW = static_cast<int>(info.cxMinChild);
        b.minChildH = static_cast<int>(info.cyMinChild);
        if (info.cbSize >= offsetof(REBARBANDINFOW, cyIntegral) + sizeof(UINT)) {
            b.cyChild = static_cast<int>(info.cyChild);
            b.cyMaxChild = static_cast<int>(info.cyMaxChild);
            b.cyIntegral = static_cast<int>(info.cyIntegral);
        }
    }
    if (m & RBBIM_SIZE)
        b.cx = static_cast<int>(info.cx);
    if (m & RBBIM_ID)
        b.id = info.wID;
    if (m & RBBIM_IDEALSIZE)
        b.ideal = static_cast<int>(info.cxIdeal);
    if (m & RBBIM_LPARAM)
        b.data = info.lParam;
    if (m & RBBIM_HEADERSIZE)
        b.header = static_cast<int>(info.cxHeader);
}

void ReadInfo(HWND h, const RebarState& s, const Band& b, REBARBANDINFOW& info) {
    UINT m = info.fMask;
    if (m & RBBIM_STYLE)
        info.fStyle = b.style;
    if (m & RBBIM_COLORS) {
        info.clrFore = b.fore;
        info.clrBack = b.back;
    }
    if ((m & RBBIM_TEXT) && info.lpText != nullptr && info.cch > 0) {
        size_t n = std::min(b.text.size(), static_cast<size_t>(info.cch - 1));
        std::copy_n(b.text.data(), n, info.lpText);
        info.lpText[n] = 0;
    }
    if (m & RBBIM_IMAGE)
        info.iImage = b.image;
    if (m & RBBIM_CHILD)
        info.hwndChild = b.child;
    if (m & RBBIM_CHILDSIZE) {
        info.cxMinChild = static_cast<UINT>(b.minChildW);
        info.cyMinChild = static_cast<UINT>(b.minChildH);
        info.cyChild = static_cast<UINT>(b.cyChild);
        info.cyMaxChild = static_cast<UINT>(b.cyMaxChild);
        info.cyIntegral = static_cast<UINT>(b.cyIntegral);
    }
    if (m & RBBIM_SIZE)
        info.cx = static_cast<UINT>(b.rect.right > b.rect.left ? b.rect.right - b.rect.left : b.cx);
    if (m & RBBIM_ID)
        info.wID = b.id;
    if (m & RBBIM_IDEALSIZE)
        info.cxIdeal = static_cast<UINT>(b.ideal);
    if (m & RBBIM_LPARAM)
        info.lParam = b.data;
    if (m & RBBIM_HEADERSIZE)
        info.cxHeader = static_cast<UINT>(HeaderWidth(h, s, b));
}

// Each band of the row keeps the width it has now, so that a change to one stays put.
void FreezeRow(RebarState& s, int row) {
    for (Band& b : s.bands)
        if (Shown(b) && b.row == row)
            b.cx = b.rect.right - b.rect.left;
}

int PrevInRow(const RebarState& s, int index) {
    const Band& b = s.bands[static_cast<size_t>(index)];
    for (int i = index - 1; i >= 0; --i) {
        const Band& p = s.bands[static_cast<size_t>(i)];
        if (Shown(p))
            return p.row == b.row ? i : -1;
    }
    return -1;
}

void Paint(HWND h, HDC hdc) {
    RebarState* s = StateOf(h);
    if (s == nullptr)
        return;
    RECT c{};
    GetClientRect(h, &c);
    int saved = SaveDC(hdc);
    SelectObject(hdc, reinterpret_cast<HGDIOBJ>(NerBarFont(s->font)));
    if (s->back == CLR_DEFAULT) {
        FillRect(hdc, &c, GetSysColorBrush(COLOR_BTNFACE));
    } else {
        HBRUSH b = CreateSolidBrush(s->back);
        FillRect(hdc, &c, b);
        DeleteObject(reinterpret_cast<HGDIOBJ>(b));
    }
    if (!(StyleOf(h) & CCS_NODIVIDER)) {
        RECT line{c.left, c.top, c.right, c.top + 2};
        DrawEdge(hdc, &line, EDGE_ETCHED, BF_TOP);
    }
    bool borders = (StyleOf(h) & RBS_BANDBORDERS) != 0;
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, s->text == CLR_DEFAULT ? GetSysColor(COLOR_BTNTEXT) : s->text);
    for (size_t i = 0; i < s->bands.size(); ++i) {
        const Band& b = s->bands[i];
        if (!Shown(b))
            continue;
        if (b.back != CLR_DEFAULT) {
            HBRUSH ground = CreateSolidBrush(b.back);
            FillRect(hdc, &b.rect, ground);
            DeleteObject(reinterpret_cast<HGDIOBJ>(ground));
        }
        int x = b.rect.left + kHeaderLeft;
        if (b.header < 0 && HasGripper(*s, b)) {
            RECT grip{x, b.rect.top + 2, x + 3, b.rect.bottom - 2};
            DrawEdge(hdc, &grip, BDR_RAISEDINNER, BF_RECT);
            x += kGripper;
        }
        if (b.header < 0 && b.image >= 0 && s->images != nullptr) {
            int cx = 0, cy = 0;
            ImageList_GetIconSize(s->images, &cx, &cy);
            ImageList_Draw(s->images, b.image, hdc, x, b.rect.top + (b.rect.bottom - b.rect.top - cy) / 2,
                           ILD_TRANSPARENT);
            x += cx + 2;
        }
        if (b.header < 0 && !b.text.empty() && !(b.style & RBBS_HIDETITLE)) {
            RECT tr{x, b.rect.top, b.rect.right, b.rect.bottom};
            SetTextColor(hdc, b.fore != CLR_DEFAULT    ? b.fore
                              : s->text == CLR_DEFAULT ? GetSysColor(COLOR_BTNTEXT)
                                                       : s->text);
            DrawTextW(hdc, b.text.c_str(), static_cast<int>(b.text.size()), &tr,
                      DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
        }
        if (borders) {
            int prev = PrevInRow(*s, static_cast<int>(i));
            if (prev >= 0) {
                RECT v{b.rect.left - 2, b.rect.top, b.rect.left, b.rect.bottom};
                DrawEdge(hdc, &v, EDGE_ETCHED, BF_LEFT);
            }
            if (b.row > 0) {
                RECT hz{b.rect.left, b.rect.top - 2, b.rect.right, b.rect.top};
                DrawEdge(hdc, &hz, EDGE_ETCHED, BF_TOP);
            }
        }
    }
    RestoreDC(hdc, saved);
}

int HitBand(const RebarState& s, POINT pt, UINT* where, HWND h) {
    for (size_t i = 0; i < s.bands.size(); ++i) {
        const Band& b = s.bands[i];
        if (!Shown(b) || !PtInRect(&b.rect, pt))
            continue;
        if (where != nullptr) {
            int header = HeaderWidth(h, s, b);
            if (pt.x >= b.rect.left + header)
                *where = RBHT_CLIENT;
            else if (HasGripper(s, b) && pt.x < b.rect.left + kHeaderLeft + kGripper)
                *where = RBHT_GRABBER;
            else
                *where = RBHT_CAPTION;
        }
        return static_cast<int>(i);
    }
    if (where != nullptr)
        *where = RBHT_NOWHERE;
    return -1;
}

// RB_MAXIMIZEBAND and RB_MINIMIZEBAND: the band's row keeps its widths but for what the band
// takes from the others or gives back.
void SizeBand(HWND h, RebarState* s, WPARAM wp, bool maximize) {
    int row = s->bands[wp].row;
    FreezeRow(*s, row);
    Band& b = s->bands[wp];
    if (!maximize) {
        // The width it gives up goes to the band after it in the row, else to the one before.
        int give = b.cx - LeastWidth(h, *s, b);
        b.cx -= give;
        for (size_t i = wp + 1; i < s->bands.size(); ++i)
            if (Shown(s->bands[i]) && s->bands[i].row == row) {
                s->bands[i].cx += give;
                give = 0;
                break;
            }
        if (give > 0)
            if (int p = PrevInRow(*s, static_cast<int>(wp)); p >= 0)
                s->bands[static_cast<size_t>(p)].cx += give;
    } else {
        for (Band& o : s->bands)
            if (&o != &b && Shown(o) && o.row == row) {
                int least = LeastWidth(h, *s, o);
                b.cx += o.cx - least;
                o.cx = least;
            }
    }
    Layout(h, *s);
}

// The RB_ messages.
LRESULT BandMessage(HWND h, RebarState* s, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case CCM_SETVERSION: {
        int old = s->version;
        s->version = static_cast<int>(wp);
        return old;
    }
    case CCM_GETVERSION:
        return s->version;
    case RB_INSERTBANDW: {
        const auto* info = reinterpret_cast<const REBARBANDINFOW*>(lp);
        if (info == nullptr)
            return FALSE;
        Band b;
        ApplyInfo(h, b, *info);
        int at = static_cast<int>(wp);
        size_t where =
            at < 0 || static_cast<size_t>(at) > s->bands.size() ? s->bands.size() : static_cast<size_t>(at);
        s->bands.insert(s->bands.begin() + static_cast<std::ptrdiff_t>(where), b);
        Layout(h, *s);
        return TRUE;
    }
    case RB_SETBANDINFOW: {
        const auto* info = reinterpret_cast<const REBARBANDINFOW*>(lp);
        if (info == nullptr || wp >= s->bands.size())
            return FALSE;
        ApplyInfo(h, s->bands[wp], *info);
        Layout(h, *s);
        return TRUE;
    }
    case RB_GETBANDINFOW: {
        auto* info = reinterpret_cast<REBARBANDINFOW*>(lp);
        if (info == nullptr || wp >= s->bands.size())
            return FALSE;
        ReadInfo(h, *s, s->bands[wp], *info);
        return TRUE;
    }
    case RB_DELETEBAND: {
        if (wp >= s->bands.size())
            return FALSE;
        HWND child = s->bands[wp].child;
        s->bands.erase(s->bands.begin() + static_cast<std::ptrdiff_t>(wp));
        if (child != nullptr && IsWindow(child))
            ShowWindow(child, SW_HIDE);
        Layout(h, *s);
        return TRUE;
    }
    case RB_SHOWBAND: {
        if (wp >= s->bands.size())
            return FALSE;
        Band& b = s->bands[wp];
        if (lp != 0)
            b.style &= ~RBBS_HIDDEN;
        else
            b.style |= RBBS_HIDDEN;
        Layout(h, *s);
        return TRUE;
    }
    case RB_GETBANDCOUNT:
        return static_cast<LRESULT>(s->bands.size());
    case RB_GETROWCOUNT:
        return static_cast<LRESULT>(s->rowHeights.size());
    case RB_GETROWHEIGHT:
        if (wp >= s->bands.size() || !Shown(s->bands[wp]))
            return 0;
        return s->rowHeights[static_cast<size_t>(s->bands[wp].row)];
    case RB_GETBARHEIGHT:
        return s->height;
    case RB_GETRECT: {
        auto* r = reinterpret_cast<RECT*>(lp);
        if (r == nullptr || wp >= s->bands.size())
            return FALSE;
        *r = s->bands[wp].rect;
        return TRUE;
    }
    case RB_GETBANDBORDERS: {
        auto* r = reinterpret_cast<RECT*>(lp);
        if (r == nullptr || wp >= s->bands.size())
            return 0;
        const Band& b = s->bands[wp];
        int edge = (b.style & RBBS_CHILDEDGE) ? kEdge : 0;
        *r = RECT{HeaderWidth(h, *s, b), edge, 0, edge};
        return 0;
    }
    case RB_IDTOINDEX:
        for (size_t i = 0; i < s->bands.size(); ++i)
            if (s->bands[i].id == static_cast<UINT>(wp))
                return static_cast<LRESULT>(i);
        return -1;
    case RB_HITTEST: {
        auto* info = reinterpret_cast<RBHITTESTINFO*>(lp);
        if (info == nullptr)
            return -1;
        info->iBand = HitBand(*s, info->pt, &info->flags, h);
        return info->iBand;
    }
    case RB_MAXIMIZEBAND:
    case RB_MINIMIZEBAND:
        if (wp < s->bands.size() && Shown(s->bands[wp]))
            SizeBand(h, s, wp, msg == RB_MAXIMIZEBAND);
        return 0;
    case RB_SETBARINFO: {
        const auto* info = reinterpret_cast<const REBARINFO*>(lp);
        if (info == nullptr)
            return FALSE;
        if (info->fMask & RBIM_IMAGELIST)
            s->images = info->himl;
        Layout(h, *s);
        return TRUE;
    }
    case RB_GETBARINFO: {
        auto* info = reinterpret_cast<REBARINFO*>(lp);
        if (info == nullptr)
            return FALSE;
        if (info->fMask & RBIM_IMAGELIST)
            info->himl = s->images;
        return TRUE;
    }
    case RB_SETBKCOLOR: {
        COLORREF old = s->back;
        s->back = static_cast<COLORREF>(lp);
        InvalidateRect(h, nullptr, TRUE);
        return static_cast<LRESULT>(old);
    }
    case RB_GETBKCOLOR:
        return static_cast<LRESULT>(s->back);
    case RB_SETTEXTCOLOR: {
        COLORREF old = s->text;
        s->text = static_cast<COLORREF>(lp);
        InvalidateRect(h, nullptr, TRUE);
        return static_cast<LRESULT>(old);
    }
    case RB_GETTEXTCOLOR:
        return static_cast<LRESULT>(s->text);
    default:
        return DefWindowProcW(h, msg, wp, lp);
    }
}

LRESULT CALLBACK_RebarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        NerMakeWindowState<RebarState>(h, &kStateKey);
        return DefWindowProcW(h, msg, wp, lp);
    }
    RebarState* s = StateOf(h);
    if (s == nullptr)
        return DefWindowProcW(h, msg, wp, lp);
    POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
    switch (msg) {
    case WM_NCDESTROY:
        NerSetWindowState(h, &kStateKey, nullptr);
        return DefWindowProcW(h, msg, wp, lp);
    case WM_CREATE:
        s->height = TopOf(h);
        NerPlaceBarInParent(h, s->height);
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
        if (!s->inLayout) {
            NerPlaceBarInParent(h, s->height);
            Layout(h, *s);
        }
        return 0;
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wp);
        Layout(h, *s);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case WM_NOTIFY:
    case WM_COMMAND: {
        HWND parent = GetParent(h);
        return parent != nullptr ? SendMessageW(parent, msg, wp, lp) : 0;
    }
    case WM_GETOBJECT:
        return NerAnswerStdAccessible(h, wp, lp);
    case WM_LBUTTONDOWN: {
        UINT where = 0;
        int i = HitBand(*s, pt, &where, h);
        if (i < 0 || where == RBHT_CLIENT || (s->bands[static_cast<size_t>(i)].style & RBBS_FIXEDSIZE))
            return 0;
        int prev = PrevInRow(*s, i);
        if (prev < 0)
            return 0;
        FreezeRow(*s, s->bands[static_cast<size_t>(i)].row);
        s->drag = i;
        s->dragX = pt.x;
        s->dragPrevW = s->bands[static_cast<size_t>(prev)].cx;
        s->dragOwnW = s->bands[static_cast<size_t>(i)].cx;
        SetCapture(h);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (s->drag >= 0 && GetCapture() == h) {
            int prev = PrevInRow(*s, s->drag);
            if (prev < 0)
                return 0;
            Band& p = s->bands[static_cast<size_t>(prev)];
            Band& b = s->bands[static_cast<size_t>(s->drag)];
            int both = s->dragPrevW + s->dragOwnW;
            int pw = std::clamp(s->dragPrevW + (pt.x - s->dragX), LeastWidth(h, *s, p),
                                std::max(LeastWidth(h, *s, p), both - LeastWidth(h, *s, b)));
            p.cx = pw;
            b.cx = both - pw;
            Layout(h, *s);
        }
        return 0;
    case WM_LBUTTONUP:
        if (s->drag >= 0) {
            s->drag = -1;
            if (GetCapture() == h)
                ReleaseCapture();
        }
        return 0;
    case WM_CAPTURECHANGED:
        if (reinterpret_cast<HWND>(lp) != h)
            s->drag = -1;
        return 0;
    default:
        return BandMessage(h, s, msg, wp, lp);
    }
}
} // namespace

void RegisterRebarClassLocked() {
    if (FindClassLocked(REBARCLASSNAMEW) != nullptr)
        return;
    WNDCLASSEXW wc{sizeof wc, CS_DBLCLKS, CALLBACK_RebarProc, 0,      0, nullptr, nullptr, nullptr,
                   nullptr,   nullptr,    REBARCLASSNAMEW,    nullptr};
    RegisterClassLocked(wc, true);
}

} // namespace NER::gui
