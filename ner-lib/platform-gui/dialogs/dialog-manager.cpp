// Dialogs from templates: the "#32770" class and DefDlgProcW, making a dialog and its items in
// dialog units, the modal run and EndDialog, the dialog units themselves.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform-gui/dialogs/dialog-internal.h"
#include "platform-gui/dialogs/dialog-template.h"
#include "platform-gui/dialogs/window-state.h"
#include "platform-gui/user/user-state.h"

namespace NER::gui {

namespace {

// Builds dialog windows from parsed templates and runs them. MakeDialog reads the template, sizes
// the window from the font's base units, creates the items and sends WM_INITDIALOG; for a modal
// dialog RunModal then pumps messages until EndDialog marks it ended. DefDlgProcW offers a message
// to the dialog procedure first and to DefaultDialogMessage if that declines it. These steps share
// one DialogRecord, attached to the window under the address of this key, whose value is not used.
// Sending a message can destroy the window and its record with it, so code looks the record up
// again afterwards.
const char kRecordKey = 0;

SIZE MeasureBaseUnits(HFONT font);

constexpr UINT kEmSetSel = 0x00B1;

// The messages whose answer a dialog procedure returns itself instead of DWLP_MSGRESULT.
bool AnswersDirectly(UINT msg) {
    // The colour messages run without a gap from 0x0132 to 0x0138, so two comparisons cover them;
    // their answer is a brush handle, which must come back as the procedure's own return value.
    return (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) || msg == WM_INITDIALOG ||
           msg == 0x0039 /* WM_COMPAREITEM */ || msg == 0x002E /* WM_VKEYTOITEM */ ||
           msg == 0x002F /* WM_CHARTOITEM */ || msg == 0x0037 /* WM_QUERYDRAGICON */;
}

HFONT MakeTemplateFont(const NerDialogTemplateInfo& t, UINT dpi) {
    LOGFONTW lf{};
    if (t.pointSize == 0x7FFF) {
        // The message font, as the shell dialogs ask for it.
        NONCLIENTMETRICSW ncm{};
        ncm.cbSize = sizeof ncm;
        SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0, dpi);
        lf = ncm.lfMessageFont;
    } else {
        // A negative height asks for the character height without internal leading, which is what
        // a point size means: 9 points at 96 DPI give -12, at 192 DPI -24.
        lf.lfHeight = -MulDivDpi(t.pointSize, dpi, 72);
        lf.lfWeight = t.weight != 0 ? t.weight : FW_NORMAL;
        lf.lfItalic = t.italic ? 1 : 0;
        lf.lfCharSet = DEFAULT_CHARSET;
        // At most 31 characters are copied, so the zeroed structure still ends the name.
        size_t n = std::min<size_t>(t.face.size(), LF_FACESIZE - 1);
        std::copy(t.face.begin(), t.face.begin() + static_cast<std::ptrdiff_t>(n), lf.lfFaceName);
    }
    return CreateFontIndirectW(&lf);
}

// The result is not an ordinary rectangle: right and bottom hold the width and height, and callers
// pass them on as such. A horizontal unit is a quarter of baseX and a vertical one an eighth of
// baseY, so with a base of 6 by 13 an item of 40 by 16 units becomes 60 by 26 pixels.
RECT UnitsToPixels(short x, short y, short cx, short cy, const DialogRecord& r) {
    return RECT{MulDivDpi(x, static_cast<UINT>(r.baseX), 4), MulDivDpi(y, static_cast<UINT>(r.baseY), 8),
                MulDivDpi(cx, static_cast<UINT>(r.baseX), 4), MulDivDpi(cy, static_cast<UINT>(r.baseY), 8)};
}

// The window rectangle of a dialog whose client area the template gives.
RECT DialogWindowRect(const NerDialogTemplateInfo& t, const RECT& units, DWORD style, DWORD exStyle,
                      HWND parent, UINT dpi) {
    // The frame at the dialog's own DPI, as its font: at 96 DPI's frame a dialog at 192 lost
    // the difference off its client area, and the buttons along its foot with it.
    RECT frame{0, 0, units.right, units.bottom};
    AdjustWindowRectExForDpi(&frame, style, FALSE, exStyle, dpi);
    int width = frame.right - frame.left, height = frame.bottom - frame.top;
    // The frame grew outwards from a client area at 0,0, so its left and top are zero or negative;
    // adding them puts the client corner, not the frame, at the template's position.
    POINT at{units.left + frame.left, units.top + frame.top};
    if (!(style & WS_CHILD)) {
        if (t.style & DS_CENTER) {
            MONITORINFO mi{};
            mi.cbSize = sizeof mi;
            HMONITOR m = parent != nullptr ? MonitorFromWindow(parent, MONITOR_DEFAULTTOPRIMARY)
                                           : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
            GetMonitorInfoW(m, &mi);
            // Centring replaces the template's position altogether: a width of 400 in a work area
            // from 0 to 1920 gives x = 760.
            at.x = mi.rcWork.left + (mi.rcWork.right - mi.rcWork.left - width) / 2;
            at.y = mi.rcWork.top + (mi.rcWork.bottom - mi.rcWork.top - height) / 2;
        } else if (parent != nullptr && !(t.style & DS_ABSALIGN)) {
            // Without DS_ABSALIGN the template's position counts from the owner's client area, so
            // it is moved to screen coordinates here.
            POINT origin{0, 0};
            ClientToScreen(parent, &origin);
            at.x += origin.x;
            at.y += origin.y;
        }
        // A dialog lies inside the work area of its monitor, with its buttons.
        UserLock lock;
        return FitIntoWorkAreaLocked(RECT{at.x, at.y, at.x + width, at.y + height});
    }
    // A child stays in its parent's client coordinates and is not fitted to the work area.
    return RECT{at.x, at.y, at.x + width, at.y + height};
}

// Creates the items in template order, which the Tab order later follows. A false return leaves
// the items made so far in place; MakeDialog removes them by destroying the dialog.
bool MakeItems(HWND dialog, HINSTANCE instance, const NerDialogTemplateInfo& t, DialogRecord& rec) {
    for (const NerDialogItem& item : t.items) {
        RECT r = UnitsToPixels(item.x, item.y, item.cx, item.cy, rec);
        // An ordinal title travels as the pair 0xFFFF and number instead of text, the form in
        // which a control is told to use a resource.
        char16_t ordinalTitle[3] = {0xFFFF, static_cast<char16_t>(item.titleOrdinal), 0};
        LPCWSTR title = item.titleOrdinal != 0 ? ordinalTitle : item.title.c_str();
        // The creation data reaches WM_CREATE as the template holds it: its size, then the bytes.
        std::vector<uint8_t> data;
        if (!item.data.empty()) {
            auto size = static_cast<WORD>(item.data.size());
            // Three bytes of data become five: the WORD 3, then the bytes. The buffer lives only
            // for this turn of the loop, so a control must copy what it wants to keep while it is
            // being created.
            data.resize(2 + item.data.size());
            std::memcpy(data.data(), &size, 2);
            std::memcpy(data.data() + 2, item.data.data(), item.data.size());
        }
        // For a child window the menu argument carries the control id. WS_EX_NOPARENTNOTIFY keeps
        // each creation from sending the dialog a WM_PARENTNOTIFY.
        HWND child = CreateWindowExW(item.exStyle | WS_EX_NOPARENTNOTIFY, item.cls.c_str(), title,
                                     item.style | WS_CHILD, r.left, r.top, r.right, r.bottom, dialog,
                                     reinterpret_cast<HMENU>(static_cast<uintptr_t>(item.id)), instance,
                                     data.empty() ? nullptr : data.data());
        if (child == nullptr) {
            if (t.style & DS_NOFAILCREATE)
                continue;
            return false;
        }
        if (rec.font != nullptr)
            SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(rec.font), FALSE);
        // The default id is the first default push button's; only such a style can be one.
        if (rec.defaultId == 0 && (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON &&
            (SendMessageW(child, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON))
            rec.defaultId = static_cast<WORD>(item.id);
    }
    return true;
}

// Returns null when the template, the window or an item fails, and also when the procedure
// destroys the dialog during WM_INITDIALOG. A dialog merely ended there still comes back, so that
// RunModal can collect its result.
HWND MakeDialog(HINSTANCE instance, const void* bytes, size_t limit, HWND parent, DLGPROC proc, LPARAM param,
                bool modal) {
    NerDialogTemplateInfo t;
    std::string error;
    // The whole template is parsed before any window exists, so a malformed one leaves nothing to
    // undo.
    if (!NerReadDialogTemplate(bytes, limit, t, error)) {
        NerSetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    auto rec = std::make_unique<DialogRecord>();
    rec->modal = modal;
    UINT dpi = parent != nullptr ? GetDpiForWindow(parent) : 0;
    if (dpi == 0)
        dpi = GetDpiForSystem();
    // Without DS_SETFONT the font stays null, and the base units below are then those of the
    // system font.
    if (t.style & DS_SETFONT) {
        rec->font = MakeTemplateFont(t, dpi);
        rec->ownFont = rec->font != nullptr;
    }
    SIZE base = DialogBaseUnitsOfFont(rec->font);
    rec->baseX = base.cx;
    rec->baseY = base.cy;
    DWORD style = t.style, exStyle = t.exStyle;
    // The extended styles must be settled before DialogWindowRect, which computes the frame from
    // them.
    if (style & DS_MODALFRAME)
        exStyle |= WS_EX_DLGMODALFRAME;
    // A DS_CONTROL dialog is a page inside another one: it loses its caption, and
    // WS_EX_CONTROLPARENT lets the outer dialog's Tab order descend into its controls.
    if (style & DS_CONTROL) {
        style &= ~(WS_CAPTION | WS_SYSMENU);
        exStyle |= WS_EX_CONTROLPARENT;
    }
    // A top-level dialog is owned by the parent's top-level window.
    HWND owner = parent;
    if (!(style & WS_CHILD) && parent != nullptr)
        owner = GetAncestor(parent, GA_ROOT);
    RECT units = UnitsToPixels(t.x, t.y, t.cx, t.cy, *rec);
    RECT wr = DialogWindowRect(t, units, style, exStyle, owner, dpi);
    LPCWSTR cls = u"#32770";
    if (t.clsAtom != 0)
        cls = MAKEINTATOM(t.clsAtom);
    else if (!t.cls.empty())
        cls = t.cls.c_str();
    // WS_VISIBLE is held back until the items exist and WM_INITDIALOG has run; the end of this
    // function shows the dialog, so it does not appear half built.
    HWND dialog = CreateWindowExW(exStyle, cls, t.title.c_str(), style & ~WS_VISIBLE, wr.left, wr.top,
                                  wr.right - wr.left, wr.bottom - wr.top, owner, nullptr, instance, nullptr);
    if (dialog == nullptr)
        return nullptr;
    // The plain pointer is taken before ownership moves to the window's state. It holds only as
    // long as the window keeps the record, hence the new lookup after WM_INITDIALOG.
    DialogRecord* r = rec.get();
    NerSetWindowState(dialog, &kRecordKey, std::shared_ptr<DialogRecord>(std::move(rec)));
    {
        UserLock lock;
        if (Window* w = ValidWindow(dialog))
            w->flags |= kWinDialog;
    }
    // Until this is set DefDlgProcW finds no procedure and uses the defaults, so the procedure
    // does not see WM_CREATE. If the template has a font, WM_SETFONT reaches it before
    // WM_INITDIALOG.
    SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    if (r->font != nullptr)
        SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(r->font), FALSE);
    if (!MakeItems(dialog, instance, t, *r)) {
        DestroyWindow(dialog);
        return nullptr;
    }
    HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
    LRESULT focus = SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
    if (!IsWindow(dialog))
        return nullptr;
    r = DialogRecordOf(dialog);
    // A dialog ended during WM_INITDIALOG is returned without being shown.
    if (r == nullptr || r->ended)
        return dialog;
    // Focus goes to the first Tab stop when the procedure asked for it, once the dialog is
    // shown and active (its activation hands it on: see WM_ACTIVATE).
    if (focus != 0 && first != nullptr && IsWindow(first))
        r->savedFocus = first;
    // A modal dialog is shown even if its template lacks WS_VISIBLE, since its owner is about to
    // be disabled.
    if ((t.style & WS_VISIBLE) || modal) {
        ShowWindow(dialog, SW_SHOWNORMAL);
        if (IsWindow(dialog))
            UpdateWindow(dialog);
    }
    return dialog;
}

// Sets size only when the resource is found. The bytes belong to the module, so callers do not
// free them.
const void* DialogResource(HINSTANCE instance, LPCWSTR name, size_t& size) {
    HRSRC res = FindResourceW(instance, name, RT_DIALOG);
    if (res == nullptr)
        return nullptr;
    size = SizeofResource(instance, res);
    return LockResource(LoadResource(instance, res));
}

bool IsFocusInside(HWND dialog) {
    HWND focus = GetFocus();
    return focus != nullptr && (focus == dialog || IsChild(dialog, focus));
}

// Leaves the focus alone if a control inside already has it; focus on the dialog itself is passed
// on. The saved control is used only if it still exists, is still inside, and is visible and
// enabled. Otherwise the first Tab stop gets it, and with no Tab stop nothing changes.
void RestoreFocus(HWND dialog) {
    if (IsFocusInside(dialog) && GetFocus() != dialog)
        return;
    DialogRecord* r = DialogRecordOf(dialog);
    HWND target = r != nullptr ? r->savedFocus : nullptr;
    if (target == nullptr || !IsWindow(target) || !IsChild(dialog, target) || !DialogItemUsable(target))
        target = GetNextDlgTabItem(dialog, nullptr, FALSE);
    if (target != nullptr)
        DialogSetFocus(dialog, target);
}

LRESULT DefaultDialogMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_ERASEBKGND: {
        auto hdc = reinterpret_cast<HDC>(wp);
        // The dialog asks itself, so its procedure can choose the background by returning a brush;
        // a null answer falls back to the system face colour.
        auto brush =
            reinterpret_cast<HBRUSH>(SendMessageW(hwnd, WM_CTLCOLORDLG, wp, reinterpret_cast<LPARAM>(hwnd)));
        if (brush == nullptr)
            brush = GetSysColorBrush(COLOR_3DFACE);
        RECT client;
        GetClientRect(hwnd, &client);
        FillRect(hdc, &client, brush);
        return 1;
    }
    // Closing does not destroy the dialog. It posts the command a click on Cancel would give, even
    // if there is no such button, and the procedure decides; a disabled Cancel button blocks it
    // with a beep.
    case WM_CLOSE: {
        HWND cancel = GetDlgItem(hwnd, IDCANCEL);
        if (cancel != nullptr && !IsWindowEnabled(cancel))
            MessageBeep(0);
        else
            PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(cancel));
        return 0;
    }
    case DM_GETDEFID: {
        DialogRecord* r = DialogRecordOf(hwnd);
        // The high word marks the answer as valid, so id 5 gives 0x534B0005. On 0 the Enter key
        // falls back to IDOK.
        return r != nullptr && r->defaultId != 0 ? MAKELRESULT(r->defaultId, DC_HASDEFID) : 0;
    }
    case DM_SETDEFID: {
        DialogRecord* r = DialogRecordOf(hwnd);
        if (r == nullptr)
            return FALSE;
        HWND old = r->defaultId != 0 ? GetDlgItem(hwnd, r->defaultId) : nullptr;
        HWND now = GetDlgItem(hwnd, static_cast<int>(wp));
        // Only the button's kind changes; its other button styles stay.
        auto restyle = [](HWND button, DWORD type) {
            auto style = static_cast<DWORD>(GetWindowLongW(button, GWL_STYLE)) & 0xFFFF;
            SendMessageW(button, BM_SETSTYLE, (style & ~BS_TYPEMASK) | type, TRUE);
        };
        // The old button is demoted only if it reports itself as the default, and the new one
        // promoted only if it is a plain push button, so check boxes and owner-drawn buttons keep
        // their kind.
        if (old != nullptr && old != now && (SendMessageW(old, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON))
            restyle(old, BS_PUSHBUTTON);
        if (now != nullptr && (SendMessageW(now, WM_GETDLGCODE, 0, 0) & DLGC_UNDEFPUSHBUTTON) &&
            (GetWindowLongW(now, GWL_STYLE) & BS_TYPEMASK) == BS_PUSHBUTTON)
            restyle(now, BS_DEFPUSHBUTTON);
        r->defaultId = static_cast<WORD>(wp);
        return TRUE;
    }
    case WM_NEXTDLGCTL: {
        // With lParam set, wParam is the control's handle; otherwise it is a direction, nonzero
        // meaning backwards.
        HWND target = lp != 0 ? reinterpret_cast<HWND>(wp) : GetNextDlgTabItem(hwnd, GetFocus(), wp != 0);
        if (target != nullptr && IsChild(hwnd, target))
            DialogSetFocus(hwnd, target);
        return 0;
    }
    case WM_ACTIVATE:
        // Deactivation notes the focused control in savedFocus, which RestoreFocus reads on the
        // next activation. Focus outside the dialog does not overwrite the note.
        if (LOWORD(wp) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (DialogRecord* r = DialogRecordOf(hwnd);
                r != nullptr && focus != nullptr && IsChild(hwnd, focus))
                r->savedFocus = focus;
        } else if (!IsIconic(hwnd)) {
            RestoreFocus(hwnd);
        }
        return 0;
    case WM_SETFOCUS:
        RestoreFocus(hwnd);
        return 0;
    case WM_GETFONT: {
        DialogRecord* r = DialogRecordOf(hwnd);
        return r != nullptr ? reinterpret_cast<LRESULT>(r->font) : 0;
    }
    case WM_NCDESTROY: {
        DialogRecord* r = DialogRecordOf(hwnd);
        if (r != nullptr) {
            // A dialog destroyed without EndDialog would otherwise leave its owner disabled.
            // Dropping the record next is also what tells RunModal's loop to stop.
            if (r->disabledOwner != nullptr)
                EnableWindow(r->disabledOwner, TRUE);
            NerSetWindowState(hwnd, &kRecordKey, nullptr);
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

// Returns the value given to EndDialog, 0 if the dialog was destroyed or WM_QUIT arrived first,
// and -1 if the window has no record.
INT_PTR RunModal(HWND dialog) {
    DialogRecord* r = DialogRecordOf(dialog);
    if (r == nullptr)
        return -1;
    HWND owner = GetWindow(dialog, GW_OWNER);
    // Only an owner found enabled is disabled and remembered; one that something else had already
    // disabled must not be enabled by this dialog's end.
    if (owner != nullptr && IsWindowEnabled(owner) && !r->ended) {
        EnableWindow(owner, FALSE);
        r->disabledOwner = owner;
    }
    bool idleMessages = !(GetWindowLongW(dialog, GWL_STYLE) & DS_NOIDLEMSG);
    INT_PTR result = 0;
    for (;;) {
        // The last message may have destroyed or ended the dialog, so the state is read afresh
        // before each wait.
        r = DialogRecordOf(dialog);
        if (r == nullptr)
            break;
        if (r->ended) {
            result = r->result;
            break;
        }
        MSG msg;
        if (idleMessages && owner != nullptr && !PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            // Once each time the queue runs dry; the wait below lasts until something comes.
            SendMessageW(owner, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(dialog));
            // The owner's idle handler can end the dialog too; going on to GetMessageW without
            // this check would wait although the result is already there.
            r = DialogRecordOf(dialog);
            if (r == nullptr || r->ended)
                continue;
        }
        if (!GetMessageW(&msg, nullptr, 0, 0)) {
            // The outer loop sees the WM_QUIT too.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (CallMsgFilterW(&msg, MSGF_DIALOGBOX))
            continue;
        // IsDialogMessageW dispatches what belongs to the dialog itself; the thread's other
        // windows get their messages here.
        if (!IsWindow(dialog) || !IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    r = DialogRecordOf(dialog);
    // After EndDialog there is nothing left to do here; this serves the way out through WM_QUIT,
    // and enables the owner before the dialog goes.
    if (r != nullptr && r->disabledOwner != nullptr) {
        EnableWindow(r->disabledOwner, TRUE);
        r->disabledOwner = nullptr;
    }
    if (IsWindow(dialog))
        DestroyWindow(dialog);
    return result;
}

} // namespace

// Null for a window that is no dialog or has passed WM_NCDESTROY. The pointer is borrowed from the
// window's state.
DialogRecord* DialogRecordOf(HWND dialog) {
    return NerWindowState<DialogRecord>(dialog, &kRecordKey);
}

SIZE DialogBaseUnitsOfFont(HFONT font) {
    // Measured once per font description: every dialog in a font has the same units.
    struct Known {
        LOGFONTW lf;
        SIZE base;
    };
    static std::mutex lock;
    static std::vector<Known> known;
    LOGFONTW lf{};
    bool described =
        font != nullptr && GetObjectW(reinterpret_cast<HGDIOBJ>(font), sizeof lf, &lf) == sizeof lf;
    // A null font, or one that cannot be described, is measured each time.
    if (described) {
        std::lock_guard<std::mutex> g(lock);
        for (const Known& k : known)
            if (std::memcmp(&k.lf, &lf, sizeof lf) == 0)
                return k.base;
    }
    SIZE base = MeasureBaseUnits(font);
    if (described) {
        std::lock_guard<std::mutex> g(lock);
        // The table stops growing at 64 fonts; later ones are measured on every call. The lock is
        // not held while measuring, so two threads may add the same font, and the first entry then
        // answers.
        if (known.size() < 64)
            known.push_back(Known{lf, base});
    }
    return base;
}

namespace {

SIZE MeasureBaseUnits(HFONT font) {
    static const char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old =
        SelectObject(dc, font != nullptr ? reinterpret_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT));
    SIZE extent{};
    GetTextExtentPoint32W(dc, kLetters, 52, &extent);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    DeleteDC(dc);
    // Dividing the width of 52 letters by 26 gives twice the average, which is then halved with
    // rounding: 338 pixels give 13, then 7 for a true average of 6.5.
    return SIZE{(extent.cx / 26 + 1) / 2, tm.tmHeight};
}

} // namespace

SIZE PixelsToDialogUnits(SIZE px, SIZE base) {
    if (base.cx <= 0 || base.cy <= 0)
        return SIZE{0, 0};
    // Rounds up so that the units cover the pixels: with a base width of 6, 10 pixels become 7
    // units (10.5 pixels), where 6 units would cover only 9.
    return SIZE{(px.cx * 4 + base.cx - 1) / base.cx, (px.cy * 8 + base.cy - 1) / base.cy};
}

void DialogSetFocus(HWND dialog, HWND control) {
    (void)dialog;
    // The range 0 to -1 selects the whole text, so typing after a Tab into an edit control
    // replaces it.
    if (SendMessageW(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
        SendMessageW(control, kEmSetSel, 0, -1);
    SetFocus(control);
}

void RegisterDialogClassesLocked() {
    if (FindClassLocked(u"#32770") != nullptr)
        return;
    // DLGWINDOWEXTRA reserves the window bytes behind DWLP_MSGRESULT and DWLP_DLGPROC, which
    // DefDlgProcW reads.
    WNDCLASSEXW wc{sizeof wc,      CS_DBLCLKS | CS_SAVEBITS,
                   DefDlgProcW,    0,
                   DLGWINDOWEXTRA, nullptr,
                   nullptr,        nullptr,
                   nullptr,        nullptr,
                   u"#32770",      nullptr};
    RegisterClassLocked(wc, true);
}

} // namespace NER::gui

using namespace NER::gui;

LRESULT DefDlgProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(hwnd, DWLP_DLGPROC));
    if (proc != nullptr) {
        INT_PTR handled = proc(hwnd, msg, wParam, lParam);
        // Zero means not handled and leads to the defaults. If the procedure destroyed the window,
        // DWLP_MSGRESULT can no longer be read, so its own return value stands.
        if (handled != 0 || !IsWindow(hwnd)) {
            if (AnswersDirectly(msg) || !IsWindow(hwnd))
                return handled;
            return GetWindowLongPtrW(hwnd, DWLP_MSGRESULT);
        }
    }
    return DefaultDialogMessage(hwnd, msg, wParam, lParam);
}

HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dlgTemplate, HWND parent, DLGPROC proc,
                                LPARAM initParam) {
    // A template in memory comes without a length, so the reader gets no real bound and relies on
    // the template's own counts and ends.
    return MakeDialog(instance, dlgTemplate, SIZE_MAX, parent, proc, initParam, false);
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc,
                        LPARAM initParam) {
    size_t size = 0;
    const void* bytes = DialogResource(instance, templateName, size);
    return bytes == nullptr ? nullptr : MakeDialog(instance, bytes, size, parent, proc, initParam, false);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dlgTemplate, HWND parent, DLGPROC proc,
                                LPARAM initParam) {
    HWND dialog = MakeDialog(instance, dlgTemplate, SIZE_MAX, parent, proc, initParam, true);
    // -1 also covers a dialog that its procedure destroyed during WM_INITDIALOG.
    return dialog == nullptr ? -1 : RunModal(dialog);
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc,
                        LPARAM initParam) {
    size_t size = 0;
    const void* bytes = DialogResource(instance, templateName, size);
    HWND dialog =
        bytes == nullptr ? nullptr : MakeDialog(instance, bytes, size, parent, proc, initParam, true);
    return dialog == nullptr ? -1 : RunModal(dialog);
}

// Only marks and hides the dialog; RunModal destroys it once it sees the mark. A modeless dialog
// has no such loop and stays hidden until its creator destroys it.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    DialogRecord* r = DialogRecordOf(dialog);
    if (r == nullptr) {
        NerSetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    r->ended = true;
    r->result = result;
    // The owner comes back before the dialog hides, so that activation goes to it.
    if (r->disabledOwner != nullptr) {
        EnableWindow(r->disabledOwner, TRUE);
        r->disabledOwner = nullptr;
    }
    ShowWindow(dialog, SW_HIDE);
    // The modal loop may be waiting in GetMessageW; an empty message wakes it to see that the
    // dialog has ended.
    PostMessageW(dialog, WM_NULL, 0, 0);
    return TRUE;
}

// Converts the four edges in place, so here right and bottom remain edges.
BOOL MapDialogRect(HWND dialog, RECT* rect) {
    DialogRecord* r = DialogRecordOf(dialog);
    if (r == nullptr || rect == nullptr) {
        NerSetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto bx = static_cast<UINT>(r->baseX), by = static_cast<UINT>(r->baseY);
    *rect = RECT{MulDivDpi(rect->left, bx, 4), MulDivDpi(rect->top, by, 8), MulDivDpi(rect->right, bx, 4),
                 MulDivDpi(rect->bottom, by, 8)};
    return TRUE;
}

LONG GetDialogBaseUnits() {
    static const SIZE base = DialogBaseUnitsOfFont(nullptr);
    return static_cast<LONG>(MAKELONG(static_cast<WORD>(base.cx), static_cast<WORD>(base.cy)));
}
