// The "SysHeader32" class (behaviour in header.h).
#include "platform-gui/common-controls/header.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/common-controls/control-notify.h"
#include "platform-gui/dialogs/window-state.h"
#include "platform-gui/user/user-state.h"

namespace NER::gui {

namespace {

// Keeps a header's items and their shown order in a record attached to the window, and drives it
// from the window procedure. Item messages change the record and invalidate the window; Paint
// later draws from it, asking the parent for callback texts and images and for custom draw. Mouse
// messages are hit-tested first and then move the record through its modes, with the capture held
// from press to release. The parent can refuse many of the changes, and since notifications are
// sent synchronously it can call back into the header before they return.
const char kStateKey = 0;
// Pixels on both sides of an item's right edge that grip the divider: an edge at 100 takes x from
// 96 to 103.
constexpr int kDividerReach = 4;
constexpr int kTextInset = 6;

struct HeaderItem {
    std::u16string text;
    // While set, text is empty and the parent is asked whenever the text is needed.
    bool textCallback = false;
    int width = 0;
    int fmt = HDF_LEFT | HDF_STRING;
    LPARAM lParam = 0;
    // A negative value draws nothing; I_IMAGECALLBACK has the parent asked first.
    int image = I_IMAGENONE;
    HBITMAP bitmap = nullptr;
};

// Press is a button held on an item and may turn into Drag; Track is a divider being pulled.
enum class Mode { None, Press, Track, Drag };

// order is a permutation of the indexes of items and has the same length. Code that inserts,
// deletes or reorders must keep it so, because its entries index items unchecked.
struct HeaderState {
    std::vector<HeaderItem> items;
    std::vector<int> order; // order[position] = item index
    HIMAGELIST images = nullptr;
    HFONT font = nullptr;
    Mode mode = Mode::None;
    int item = -1; // the item pressed, tracked or dragged
    // True while the pointer is over the pressed item of an HDS_BUTTONS header. It draws the item
    // pushed and makes the release a click.
    bool pressedIn = false;
    int grip = 0; // pointer minus the tracked item's right edge at the press
    // The width that CancelTrack puts back.
    int startWidth = 0;
    // The last width the parent accepted, applied at the release unless HDS_FULLDRAG has applied
    // it already.
    int trackWidth = 0;
    POINT pressAt{0, 0};
};

HeaderState* StateOf(HWND h) {
    return NerWindowState<HeaderState>(h, &kStateKey);
}

DWORD StyleOf(HWND h) {
    return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
}

// The inverse of order, found by a linear search; -1 for an item that is not in it.
int PositionOf(const HeaderState& s, int item) {
    for (size_t p = 0; p < s.order.size(); ++p)
        if (s.order[p] == item)
            return static_cast<int>(p);
    return -1;
}

// Sums the widths shown before pos. With widths {50, 80, 30} and order {2, 0, 1}, position 2
// starts at 30 + 50 = 80. A pos equal to the item count gives the right end of the last item.
int LeftOfPosition(const HeaderState& s, int pos) {
    int x = 0;
    for (int p = 0; p < pos; ++p)
        x += s.items[static_cast<size_t>(s.order[static_cast<size_t>(p)])].width;
    return x;
}

// item must be a valid index. The height is the client's, so items reach from the top to the
// bottom edge.
RECT ItemRect(HWND h, const HeaderState& s, int item) {
    RECT c;
    GetClientRect(h, &c);
    int pos = PositionOf(s, item);
    int left = LeftOfPosition(s, pos);
    return RECT{left, 0, left + s.items[static_cast<size_t>(item)].width, c.bottom};
}

int TextHeight(HWND h, HFONT font) {
    HDC dc = GetDC(h);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(NerControlFont(font)));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(h, dc);
    return tm.tmHeight;
}

void HitTest(HWND h, const HeaderState& s, HDHITTESTINFO& info) {
    RECT c;
    GetClientRect(h, &c);
    POINT pt = info.pt;
    info.iItem = -1;
    info.flags = 0;
    if (pt.y < 0)
        info.flags |= HHT_ABOVE;
    if (pt.y >= c.bottom)
        info.flags |= HHT_BELOW;
    if (pt.x < 0)
        info.flags |= HHT_TOLEFT;
    if (pt.x >= c.right)
        info.flags |= HHT_TORIGHT;
    // Outside the client the flags may combine, such as above and to the left, and no item is
    // named.
    if (info.flags != 0)
        return;
    // Dividers first, from the right, so that of items with one edge the rightmost wins.
    for (int p = static_cast<int>(s.order.size()) - 1; p >= 0; --p) {
        int item = s.order[static_cast<size_t>(p)];
        int right = LeftOfPosition(s, p + 1);
        if (pt.x < right - kDividerReach || pt.x >= right + kDividerReach)
            continue;
        // An item of width 0 shares its edge with the item before it, so the reach is split
        // between them. If A ends at 100 and a hidden B follows, x 98 passes over B and finds A's
        // divider, while x 101 finds B with HHT_ONDIVOPEN.
        if (s.items[static_cast<size_t>(item)].width == 0) {
            if (pt.x >= right) {
                info.flags = HHT_ONDIVOPEN;
                info.iItem = item;
                return;
            }
            continue;
        }
        info.flags = HHT_ONDIVIDER;
        info.iItem = item;
        return;
    }
    // Reached when no divider took the point, so the item's body is what is left.
    int x = 0;
    for (int item : s.order) {
        int w = s.items[static_cast<size_t>(item)].width;
        if (pt.x >= x && pt.x < x + w) {
            info.flags = HHT_ONHEADER;
            info.iItem = item;
            return;
        }
        x += w;
    }
    info.flags = HHT_NOWHERE;
}

// pszText points into the item's own string, so the result must not outlive a change to the item.
// iOrder is not filled, as the item does not know its position.
HDITEMW Describe(const HeaderItem& it, UINT mask) {
    HDITEMW d{};
    d.mask = mask;
    d.cxy = it.width;
    d.fmt = it.fmt;
    d.lParam = it.lParam;
    d.iImage = it.image;
    d.hbm = it.bitmap;
    d.pszText = it.textCallback ? LPSTR_TEXTCALLBACKW : const_cast<LPWSTR>(it.text.c_str());
    return d;
}

// The result is the parent's answer; the callers that ask permission take nonzero as a refusal.
LRESULT NotifyHeader(HWND h, UINT code, int item, HDITEMW* pitem, int button = 0) {
    NMHEADERW nm{};
    nm.iItem = item;
    nm.iButton = button;
    nm.pitem = pitem;
    return NerNotifyParent(h, code, &nm.hdr);
}

// Copies just the fields named in the mask. HDI_ORDER is left to the callers, because the order
// lies outside the item.
void Apply(HeaderItem& it, const HDITEMW& d) {
    if (d.mask & HDI_WIDTH)
        it.width = std::max(0, d.cxy);
    if (d.mask & HDI_TEXT) {
        it.textCallback = d.pszText == LPSTR_TEXTCALLBACKW;
        // A null pointer gives an empty text, as does the callback marker, which must not be read
        // as a string.
        it.text = (d.pszText != nullptr && !it.textCallback) ? std::u16string(d.pszText) : std::u16string();
    }
    if (d.mask & HDI_FORMAT)
        it.fmt = d.fmt;
    if (d.mask & HDI_LPARAM)
        it.lParam = d.lParam;
    if (d.mask & HDI_IMAGE)
        it.image = d.iImage;
    if (d.mask & HDI_BITMAP)
        it.bitmap = d.hbm;
}

// pos counts places after the item has been taken out. Moving item 0 of {0, 1, 2} to 2 gives {1,
// 2} and then {1, 2, 0}. Positions out of range are clamped.
void MoveToPosition(HeaderState& s, int item, int pos) {
    int from = PositionOf(s, item);
    if (from < 0)
        return;
    s.order.erase(s.order.begin() + from);
    pos = std::clamp(pos, 0, static_cast<int>(s.order.size()));
    s.order.insert(s.order.begin() + pos, item);
}

// Changes an item as HDM_SETITEMW does: asked, applied, told. False when the parent refused.
bool ChangeItem(HWND h, HeaderState& s, int item, const HDITEMW& change) {
    if (item < 0 || item >= static_cast<int>(s.items.size()))
        return false;
    // The parent is shown a copy, so what it writes there does not alter the change applied below.
    HDITEMW copy = change;
    if (NotifyHeader(h, HDN_ITEMCHANGINGW, item, &copy) != 0)
        return false;
    Apply(s.items[static_cast<size_t>(item)], change);
    if (change.mask & HDI_ORDER)
        MoveToPosition(s, item, change.iOrder);
    InvalidateRect(h, nullptr, TRUE);
    NotifyHeader(h, HDN_ITEMCHANGEDW, item, &copy);
    return true;
}

bool SetWidth(HWND h, HeaderState& s, int item, int width) {
    HDITEMW d{};
    d.mask = HDI_WIDTH;
    d.cxy = std::max(0, width);
    // An unchanged width counts as success and sends no notifications.
    if (s.items[static_cast<size_t>(item)].width == d.cxy)
        return true;
    return ChangeItem(h, s, item, d);
}

void EndMode(HWND h, HeaderState& s) {
    // Cleared before the capture is released, because ReleaseCapture sends WM_CAPTURECHANGED back
    // to this window, which would cancel a track still marked as running.
    s.mode = Mode::None;
    s.item = -1;
    s.pressedIn = false;
    if (GetCapture() == h)
        ReleaseCapture();
    InvalidateRect(h, nullptr, TRUE);
}

void CancelTrack(HWND h, HeaderState& s) {
    int item = s.item;
    s.mode = Mode::None; // before the width goes back, so that capture changes find no track
    if (item >= 0 && item < static_cast<int>(s.items.size())) {
        // Without HDS_FULLDRAG the width was not changed during the track, so this usually does
        // nothing.
        SetWidth(h, s, item, s.startWidth);
        // Described after the attempt to restore, so that the parent is told the width the item
        // really has.
        HDITEMW d = Describe(s.items[static_cast<size_t>(item)], HDI_WIDTH);
        NotifyHeader(h, HDN_ENDTRACKW, item, &d);
    }
    EndMode(h, s);
}

// Asks the parent for what an item leaves to it (HDN_GETDISPINFOW); an answer with
// HDI_DI_SETITEM is kept, so that it is not asked again.
NMHDDISPINFOW AskItem(HWND h, HeaderState& s, int item, UINT mask, std::u16string* text) {
    char16_t buffer[260] = {};
    NMHDDISPINFOW di{};
    di.iItem = item;
    di.mask = mask;
    di.lParam = s.items[static_cast<size_t>(item)].lParam;
    // Set beforehand so that an image the parent leaves unanswered can be told apart and is not
    // stored below.
    di.iImage = I_IMAGECALLBACK;
    if (mask & HDI_TEXT) {
        di.pszText = buffer;
        di.cchTextMax = 260;
    }
    NerNotifyParent(h, HDN_GETDISPINFOW, &di.hdr);
    if (text != nullptr) {
        text->clear();
        // The parent may fill the buffer or point pszText at a string of its own. Either is copied
        // at once, and the buffer is read for at most 259 characters even if it has no terminator.
        if (di.pszText == buffer)
            text->assign(buffer, std::find(buffer, buffer + 259, u'\0'));
        else if (di.pszText != nullptr && di.pszText != LPSTR_TEXTCALLBACKW)
            text->assign(di.pszText);
    }
    // The parent may have removed the item while it answered.
    if ((di.mask & HDI_DI_SETITEM) && item < static_cast<int>(s.items.size())) {
        HeaderItem& it = s.items[static_cast<size_t>(item)];
        if ((mask & HDI_TEXT) && text != nullptr) {
            it.text = *text;
            it.textCallback = false;
        }
        if ((mask & HDI_IMAGE) && di.iImage != I_IMAGECALLBACK)
            it.image = di.iImage;
    }
    // It may point at the local buffer, which ends with this call.
    di.pszText = nullptr;
    return di;
}

std::u16string ItemText(HWND h, HeaderState& s, int item) {
    const HeaderItem& it = s.items[static_cast<size_t>(item)];
    if (!it.textCallback)
        return it.text;
    std::u16string text;
    AskItem(h, s, item, HDI_TEXT, &text);
    return text;
}

// If the parent gives no image, the result is I_IMAGECALLBACK, which is negative and so draws
// nothing.
int ItemImage(HWND h, HeaderState& s, int item) {
    const HeaderItem& it = s.items[static_cast<size_t>(item)];
    if (it.image != I_IMAGECALLBACK)
        return it.image;
    return AskItem(h, s, item, HDI_IMAGE, nullptr).iImage;
}

void DrawSortArrow(HDC hdc, const RECT& r, bool up) {
    // With r from 0 to 20 in height and a right edge at 100, the centre is (90, 10): the arrow
    // spans x 86 to 94, and pointing up it has its tip at y 8 and its base at y 12.
    int cx = r.right - kTextInset - 4, cy = (r.top + r.bottom) / 2;
    POINT pts[3];
    if (up) {
        pts[0] = {cx - 4, cy + 2};
        pts[1] = {cx + 4, cy + 2};
        pts[2] = {cx, cy - 2};
    } else {
        pts[0] = {cx - 4, cy - 2};
        pts[1] = {cx + 4, cy - 2};
        pts[2] = {cx, cy + 2};
    }
    HGDIOBJ oldBrush = SelectObject(hdc, GetStockObject(DC_BRUSH));
    HGDIOBJ oldPen = SelectObject(hdc, GetStockObject(NULL_PEN));
    SetDCBrushColor(hdc, GetSysColor(COLOR_BTNSHADOW));
    Polygon(hdc, pts, 3);
    SelectObject(hdc, oldPen);
    SelectObject(hdc, oldBrush);
}

void DrawItem(HWND h, HDC hdc, HeaderState& s, int item, RECT r, bool pushed) {
    HeaderItem it = s.items[static_cast<size_t>(item)]; // a copy: asking the parent may change the item
    // An owner-drawn item is left wholly to the parent, including the button face.
    if (it.fmt & HDF_OWNERDRAW) {
        DRAWITEMSTRUCT dis{};
        dis.CtlType = ODT_HEADER;
        dis.CtlID = static_cast<UINT>(GetDlgCtrlID(h));
        dis.itemID = static_cast<UINT>(item);
        dis.itemAction = ODA_DRAWENTIRE;
        dis.itemState = pushed ? ODS_SELECTED : 0;
        dis.hwndItem = h;
        dis.hDC = hdc;
        dis.rcItem = r;
        dis.itemData = static_cast<ULONG_PTR>(it.lParam);
        SendMessageW(GetParent(h), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
        return;
    }
    RECT face = r;
    DrawFrameControl(hdc, &face, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));
    RECT area{r.left + kTextInset, r.top + 1, r.right - kTextInset, r.bottom - 1};
    // Moves image and text with the pushed face; the sort arrow is placed from r and stays.
    if (pushed)
        OffsetRect(&area, 1, 1);
    int image = (it.fmt & HDF_IMAGE) && s.images != nullptr ? ItemImage(h, s, item) : -1;
    if (image >= 0) {
        int cx = 0, cy = 0;
        ImageList_GetIconSize(s.images, &cx, &cy);
        // An image too wide for the area is left out, and the text then starts at the area's left
        // edge.
        if (area.right - area.left >= cx) {
            ImageList_Draw(s.images, image, hdc, area.left, (r.top + r.bottom - cy) / 2, ILD_TRANSPARENT);
            area.left += cx + 2;
        }
    }
    bool sorted = (it.fmt & (HDF_SORTUP | HDF_SORTDOWN)) != 0;
    // Keeps the text clear of the sort arrow.
    if (sorted)
        area.right -= 12;
    std::u16string text = ItemText(h, s, item);
    if (area.right > area.left && !text.empty()) {
        // DT_NOPREFIX shows an ampersand as it is instead of underlining the next letter.
        UINT fmt = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;
        int just = it.fmt & HDF_JUSTIFYMASK;
        fmt |= just == HDF_RIGHT ? DT_RIGHT : just == HDF_CENTER ? DT_CENTER : DT_LEFT;
        SetBkMode(hdc, TRANSPARENT);
        SetTextColor(hdc, GetSysColor(IsWindowEnabled(h) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
        DrawTextW(hdc, text.c_str(), static_cast<int>(text.size()), &area, fmt);
    }
    // The arrow needs an item wider than 2 * 6 + 8 = 20 pixels.
    if (sorted && r.right - r.left > 2 * kTextInset + 8)
        DrawSortArrow(hdc, r, (it.fmt & HDF_SORTUP) != 0);
}

// Serves both WM_PAINT and WM_PRINTCLIENT. Items outside clip are neither drawn nor announced to
// the parent.
void Paint(HWND h, HDC hdc, const RECT& clip) {
    HeaderState* s = StateOf(h);
    if (s == nullptr)
        return;
    RECT c;
    GetClientRect(h, &c);
    HFONT font = NerControlFont(s->font);
    HGDIOBJ oldFont = SelectObject(hdc, reinterpret_cast<HGDIOBJ>(font));
    NMCUSTOMDRAW cd{};
    cd.rc = c;
    LRESULT answer = NerCustomDrawStage(h, &cd, CDDS_PREPAINT, hdc);
    // CDRF_SKIPDEFAULT drops the items and the filler, yet the closing stage below is still sent
    // if the parent asked for it.
    if (!(answer & CDRF_SKIPDEFAULT)) {
        int x = 0;
        for (int item : s->order) {
            const HeaderItem& it = s->items[static_cast<size_t>(item)];
            RECT r{x, 0, x + it.width, c.bottom};
            // Advanced before the item can be skipped, so that the items after it keep their
            // places.
            x += it.width;
            RECT dummy;
            if (it.width <= 0 || !IntersectRect(&dummy, &r, &clip))
                continue;
            bool pushed = s->mode == Mode::Press && s->item == item && s->pressedIn;
            LRESULT itemAnswer = CDRF_DODEFAULT;
            if (answer & CDRF_NOTIFYITEMDRAW) {
                NMCUSTOMDRAW icd{};
                icd.rc = r;
                icd.dwItemSpec = static_cast<DWORD_PTR>(item);
                icd.uItemState = pushed ? CDIS_SELECTED : 0;
                icd.lItemlParam = it.lParam;
                // Undoes a font the parent may have chosen for the item before.
                SelectObject(hdc, reinterpret_cast<HGDIOBJ>(font));
                itemAnswer = NerCustomDrawStage(h, &icd, CDDS_ITEMPREPAINT, hdc);
                if (itemAnswer & CDRF_SKIPDEFAULT)
                    continue;
                // A font the parent selected stays for this item only when it answers
                // CDRF_NEWFONT.
                if (!(itemAnswer & CDRF_NEWFONT))
                    SelectObject(hdc, reinterpret_cast<HGDIOBJ>(font));
            }
            DrawItem(h, hdc, *s, item, r, pushed);
            if (itemAnswer & CDRF_NOTIFYPOSTPAINT) {
                NMCUSTOMDRAW icd{};
                icd.rc = r;
                icd.dwItemSpec = static_cast<DWORD_PTR>(item);
                icd.lItemlParam = it.lParam;
                NerCustomDrawStage(h, &icd, CDDS_ITEMPOSTPAINT, hdc);
            }
        }
        // Fills the space right of the last item with a plain button face, since the background is
        // not erased.
        if (x < c.right) {
            RECT rest{x, 0, c.right, c.bottom};
            RECT dummy;
            if (IntersectRect(&dummy, &rest, &clip))
                DrawFrameControl(hdc, &rest, DFC_BUTTON, DFCS_BUTTONPUSH);
        }
    }
    if (answer & CDRF_NOTIFYPOSTPAINT) {
        NMCUSTOMDRAW pcd{};
        pcd.rc = c;
        NerCustomDrawStage(h, &pcd, CDDS_POSTPAINT, hdc);
    }
    SelectObject(hdc, oldFont);
}

int InsertItem(HWND h, HeaderState& s, int index, const HDITEMW* d) {
    if (d == nullptr)
        return -1;
    // An index past the end appends.
    index = std::clamp(index, 0, static_cast<int>(s.items.size()));
    HeaderItem it;
    Apply(it, *d);
    s.items.insert(s.items.begin() + index, it);
    // Indexes at or above the new one move up by one. Inserting at index 0 with order {1, 0} gives
    // {2, 1}, and without HDI_ORDER the new item goes last: {2, 1, 0}.
    for (int& o : s.order)
        if (o >= index)
            ++o;
    int pos = (d->mask & HDI_ORDER) ? std::clamp(d->iOrder, 0, static_cast<int>(s.order.size()))
                                    : static_cast<int>(s.order.size());
    s.order.insert(s.order.begin() + pos, index);
    InvalidateRect(h, nullptr, TRUE);
    return index;
}

bool GetItem(HWND h, HeaderState& s, int item, HDITEMW* d) {
    if (d == nullptr || item < 0 || item >= static_cast<int>(s.items.size()))
        return false;
    const HeaderItem& it = s.items[static_cast<size_t>(item)];
    if (d->mask & HDI_WIDTH)
        d->cxy = it.width;
    if (d->mask & HDI_FORMAT)
        d->fmt = it.fmt;
    if (d->mask & HDI_LPARAM)
        d->lParam = it.lParam;
    if (d->mask & HDI_IMAGE)
        d->iImage = ItemImage(h, s, item);
    if (d->mask & HDI_BITMAP)
        d->hbm = s.items[static_cast<size_t>(item)].bitmap;
    if (d->mask & HDI_ORDER)
        d->iOrder = PositionOf(s, item);
    // A request without a buffer is passed over and the call still succeeds.
    if ((d->mask & HDI_TEXT) && d->pszText != nullptr && d->cchTextMax > 0) {
        std::u16string text = ItemText(h, s, item);
        // Leaves room for the terminator: with cchTextMax 4, "Name" comes back as "Nam".
        size_t n = std::min(text.size(), static_cast<size_t>(d->cchTextMax - 1));
        std::copy_n(text.data(), n, d->pszText);
        d->pszText[n] = 0;
    }
    return true;
}

LRESULT MouseMessage(HWND h, HeaderState& s, UINT msg, WPARAM, LPARAM lp) {
    // Read as signed, because under capture the pointer may lie left of or above the window.
    POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
    HDHITTESTINFO hit{};
    hit.pt = pt;
    HitTest(h, s, hit);
    DWORD style = StyleOf(h);
    switch (msg) {
    case WM_LBUTTONDOWN:
        if (s.mode != Mode::None)
            return 0;
        if (hit.flags & (HHT_ONDIVIDER | HHT_ONDIVOPEN)) {
            HeaderItem& it = s.items[static_cast<size_t>(hit.iItem)];
            HDITEMW d = Describe(it, HDI_WIDTH);
            // A nonzero answer refuses the track, and neither mode nor capture is taken.
            if (NotifyHeader(h, HDN_BEGINTRACKW, hit.iItem, &d) != 0)
                return 0;
            s.mode = Mode::Track;
            s.item = hit.iItem;
            s.startWidth = s.trackWidth = it.width;
            // Keeps the edge from jumping to the pointer. Gripped at 98 with the edge at 100, it
            // is -2; with the item's left at 40, a move to 148 gives the width 148 + 2 - 40 = 110.
            s.grip = pt.x - ItemRect(h, s, hit.iItem).right;
            SetCapture(h);
        } else if ((hit.flags & HHT_ONHEADER) && (style & (HDS_BUTTONS | HDS_DRAGDROP))) {
            s.mode = Mode::Press;
            s.item = hit.iItem;
            // With HDS_DRAGDROP alone an item can be dragged, but it does not look pushed and its
            // release is no click.
            s.pressedIn = (style & HDS_BUTTONS) != 0;
            s.pressAt = pt;
            SetCapture(h);
            InvalidateRect(h, nullptr, TRUE);
        }
        return 0;
    case WM_LBUTTONDBLCLK:
        if (hit.flags & (HHT_ONDIVIDER | HHT_ONDIVOPEN)) {
            HDITEMW d = Describe(s.items[static_cast<size_t>(hit.iItem)], HDI_WIDTH);
            NotifyHeader(h, HDN_DIVIDERDBLCLICKW, hit.iItem, &d);
        } else if (hit.flags & HHT_ONHEADER) {
            HDITEMW d = Describe(s.items[static_cast<size_t>(hit.iItem)], HDI_WIDTH);
            NotifyHeader(h, HDN_ITEMDBLCLICKW, hit.iItem, &d);
        }
        return 0;
    case WM_MOUSEMOVE:
        if (s.mode == Mode::Track) {
            int left = ItemRect(h, s, s.item).left;
            int width = std::max(0, pt.x - s.grip - left);
            HDITEMW d{};
            d.mask = HDI_WIDTH;
            d.cxy = width;
            // A refused step leaves trackWidth at the last width accepted.
            if (NotifyHeader(h, HDN_TRACKW, s.item, &d) != 0)
                return 0;
            s.trackWidth = width;
            if (style & HDS_FULLDRAG)
                SetWidth(h, s, s.item, width);
        } else if (s.mode == Mode::Press) {
            bool in = hit.iItem == s.item && (hit.flags & HHT_ONHEADER) != 0;
            int reach = GetSystemMetrics(SM_CXDRAG);
            // Small movements stay a press; the pointer must pass SM_CXDRAG along either axis
            // before a drag is proposed.
            if ((style & HDS_DRAGDROP) &&
                (std::abs(pt.x - s.pressAt.x) > reach || std::abs(pt.y - s.pressAt.y) > reach)) {
                HDITEMW d = Describe(s.items[static_cast<size_t>(s.item)], HDI_WIDTH);
                if (NotifyHeader(h, HDN_BEGINDRAG, s.item, &d) == 0) {
                    s.mode = Mode::Drag;
                    s.pressedIn = false;
                    InvalidateRect(h, nullptr, TRUE);
                    return 0;
                }
            }
            // Leaving the item lifts it and coming back pushes it again, so a click can be
            // abandoned by releasing elsewhere.
            if (in != s.pressedIn && (style & HDS_BUTTONS)) {
                s.pressedIn = in;
                InvalidateRect(h, nullptr, TRUE);
            }
        }
        return 0;
    case WM_LBUTTONUP:
        if (s.mode == Mode::Track) {
            int item = s.item;
            HDITEMW d{};
            d.mask = HDI_WIDTH;
            d.cxy = s.trackWidth;
            // The track ends before the parent is told, so that losing the capture in its handler
            // does not cancel it.
            s.mode = Mode::None;
            NotifyHeader(h, HDN_ENDTRACKW, item, &d);
            if (!(style & HDS_FULLDRAG))
                SetWidth(h, s, item, s.trackWidth);
            EndMode(h, s);
        } else if (s.mode == Mode::Press) {
            int item = s.item;
            // Read before EndMode, which clears pressedIn.
            bool click = s.pressedIn && hit.iItem == item;
            // The capture is given back before the parent handles the click.
            EndMode(h, s);
            if (click) {
                HDITEMW d = Describe(s.items[static_cast<size_t>(item)], HDI_WIDTH);
                NotifyHeader(h, HDN_ITEMCLICKW, item, &d);
            }
        } else if (s.mode == Mode::Drag) {
            int item = s.item;
            // The new place: the position whose middle the pointer passed.
            int pos = 0, x = 0;
            // With three items 100 wide in order {0, 1, 2}, dropping item 0 at x 160 passes the
            // middles at 50 and 150, so pos becomes 2. Taking the item out shifts it to 1, and the
            // order becomes {1, 0, 2}.
            for (int p = 0; p < static_cast<int>(s.order.size()); ++p) {
                int w = s.items[static_cast<size_t>(s.order[static_cast<size_t>(p)])].width;
                if (pt.x >= x + w / 2)
                    pos = p + (s.order[static_cast<size_t>(p)] == item ? 0 : 1);
                x += w;
            }
            int from = PositionOf(s, item);
            // MoveToPosition counts places without the item, so a target behind the old place is
            // one less.
            if (pos > from)
                --pos;
            pos = std::clamp(pos, 0, static_cast<int>(s.order.size()) - 1);
            EndMode(h, s);
            HDITEMW d = Describe(s.items[static_cast<size_t>(item)], HDI_ORDER);
            d.iOrder = pos;
            // The parent sees the proposed place in iOrder; a nonzero answer keeps the old order.
            if (NotifyHeader(h, HDN_ENDDRAG, item, &d) == 0) {
                MoveToPosition(s, item, pos);
                InvalidateRect(h, nullptr, TRUE);
            }
        }
        return 0;
    default:
        return 0;
    }
}

LRESULT CALLBACK_HeaderProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    HeaderState* s = StateOf(h);
    if (s == nullptr) {
        // Messages that come before WM_NCCREATE find no record and get the default handling.
        // WM_NCCREATE makes the record and then goes to DefWindowProcW below.
        if (msg != WM_NCCREATE)
            return DefWindowProcW(h, msg, wp, lp);
        s = NerMakeWindowState<HeaderState>(h, &kStateKey);
    }
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(h, &ps);
        if (hdc != nullptr) {
            Paint(h, hdc, ps.rcPaint);
            EndPaint(h, &ps);
        }
        return 0;
    }
    case WM_PRINTCLIENT: {
        RECT c;
        GetClientRect(h, &c);
        Paint(h, reinterpret_cast<HDC>(wp), c);
        return 0;
    }
    case WM_ERASEBKGND:
        // Reported as erased without drawing, which avoids flicker; Paint covers the client with
        // faces and filler.
        return 1;
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wp);
        if (lp != 0)
            InvalidateRect(h, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case WM_SETCURSOR: {
        POINT pt;
        GetCursorPos(&pt);
        ScreenToClient(h, &pt);
        HDHITTESTINFO hit{};
        hit.pt = pt;
        HitTest(h, *s, hit);
        // The sizing cursor stays during a track even when the pointer has left the divider.
        if (s->mode == Mode::Track || (hit.flags & (HHT_ONDIVIDER | HHT_ONDIVOPEN))) {
            SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
            return TRUE;
        }
        return DefWindowProcW(h, msg, wp, lp);
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE:
        return MouseMessage(h, *s, msg, wp, lp);
    case WM_KEYDOWN:
        if (wp == VK_ESCAPE && s->mode == Mode::Track)
            CancelTrack(h, *s);
        return 0;
    case WM_CAPTURECHANGED:
        // lp names the window gaining the capture. A track is undone and reported to the parent,
        // while a press or drag is dropped without a notification.
        if (reinterpret_cast<HWND>(lp) != h) {
            if (s->mode == Mode::Track)
                CancelTrack(h, *s);
            else if (s->mode != Mode::None) {
                s->mode = Mode::None;
                s->item = -1;
                InvalidateRect(h, nullptr, TRUE);
            }
        }
        return 0;
    case WM_GETOBJECT:
        return NerAnswerStdAccessible(h, wp, lp);
    case HDM_GETITEMCOUNT:
        return static_cast<LRESULT>(s->items.size());
    case HDM_INSERTITEMW:
        return InsertItem(h, *s, static_cast<int>(wp), reinterpret_cast<const HDITEMW*>(lp));
    case HDM_DELETEITEM: {
        int item = static_cast<int>(wp);
        if (item < 0 || item >= static_cast<int>(s->items.size()))
            return FALSE;
        s->items.erase(s->items.begin() + item);
        // order still holds the old indexes here, so the entry is looked up before the
        // renumbering. Deleting item 0 from {2, 0, 1} leaves {2, 1}, which becomes {1, 0}.
        s->order.erase(s->order.begin() + PositionOf(*s, item));
        for (int& o : s->order)
            if (o > item)
                --o;
        InvalidateRect(h, nullptr, TRUE);
        return TRUE;
    }
    case HDM_GETITEMW:
        return GetItem(h, *s, static_cast<int>(wp), reinterpret_cast<HDITEMW*>(lp));
    case HDM_SETITEMW: {
        auto* d = reinterpret_cast<const HDITEMW*>(lp);
        return d != nullptr && ChangeItem(h, *s, static_cast<int>(wp), *d);
    }
    case HDM_GETITEMRECT: {
        int item = static_cast<int>(wp);
        auto* r = reinterpret_cast<RECT*>(lp);
        if (r == nullptr || item < 0 || item >= static_cast<int>(s->items.size()))
            return FALSE;
        *r = ItemRect(h, *s, item);
        return TRUE;
    }
    case HDM_LAYOUT: {
        auto* layout = reinterpret_cast<HDLAYOUT*>(lp);
        if (layout == nullptr || layout->prc == nullptr || layout->pwpos == nullptr)
            return FALSE;
        // A text height of 16 gives a header of 24; HDS_HIDDEN gives 0, so the parent's rectangle
        // is not reduced.
        int height = (StyleOf(h) & HDS_HIDDEN) ? 0 : TextHeight(h, s->font) + 8;
        RECT* r = layout->prc;
        WINDOWPOS* wpos = layout->pwpos;
        wpos->hwnd = h;
        wpos->hwndInsertAfter = nullptr;
        wpos->x = r->left;
        wpos->y = r->top;
        wpos->cx = r->right - r->left;
        wpos->cy = height;
        wpos->flags = SWP_NOZORDER | SWP_NOACTIVATE;
        // What remains in prc is the room below the header. The header does not move itself; the
        // caller applies the WINDOWPOS.
        r->top += height;
        return TRUE;
    }
    case HDM_HITTEST: {
        auto* info = reinterpret_cast<HDHITTESTINFO*>(lp);
        if (info == nullptr)
            return -1;
        HitTest(h, *s, *info);
        return info->iItem;
    }
    case HDM_SETIMAGELIST: {
        HIMAGELIST old = s->images;
        // The old list goes back to the caller, and neither list is destroyed here.
        s->images = reinterpret_cast<HIMAGELIST>(lp);
        InvalidateRect(h, nullptr, TRUE);
        return reinterpret_cast<LRESULT>(old);
    }
    case HDM_GETIMAGELIST:
        return reinterpret_cast<LRESULT>(s->images);
    case HDM_ORDERTOINDEX: {
        size_t pos = static_cast<size_t>(wp);
        // A position out of range is returned unchanged.
        return pos < s->order.size() ? s->order[pos] : static_cast<LRESULT>(wp);
    }
    case HDM_GETORDERARRAY: {
        auto* out = reinterpret_cast<int*>(lp);
        // The count must match exactly, as it is the only sign of how much room out has.
        if (out == nullptr || wp != s->order.size())
            return FALSE;
        std::copy(s->order.begin(), s->order.end(), out);
        return TRUE;
    }
    case HDM_SETORDERARRAY: {
        auto* in = reinterpret_cast<const int*>(lp);
        if (in == nullptr || wp != s->order.size())
            return FALSE;
        std::vector<int> order(in, in + wp);
        // Sorted, a valid order reads 0, 1, 2 and so on. {0, 2, 2} fails at the second entry, and
        // the old order stays untouched.
        std::vector<int> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 0; i < sorted.size(); ++i)
            if (sorted[i] != static_cast<int>(i))
                return FALSE;
        s->order = std::move(order);
        InvalidateRect(h, nullptr, TRUE);
        return TRUE;
    }
    default:
        return DefWindowProcW(h, msg, wp, lp);
    }
}

} // namespace

void RegisterHeaderClassLocked() {
    // A repeated call finds the class and does nothing.
    if (FindClassLocked(WC_HEADERW) != nullptr)
        return;
    // CS_DBLCLKS is needed for WM_LBUTTONDBLCLK to arrive at all; the redraw styles repaint the
    // whole header when its size changes.
    WNDCLASSEXW wc{sizeof wc,
                   CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW,
                   CALLBACK_HeaderProc,
                   0,
                   0,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   WC_HEADERW,
                   nullptr};
    RegisterClassLocked(wc, true);
}

} // namespace NER::gui
