// Notifications, custom draw stages and the label editor the common controls share.
#include "platform-gui/common-controls/control-notify.h"

#include <memory>

#include "platform-gui/dialogs/window-state.h"

namespace NER::gui {

// Carries what the controls tell their parent and runs the edit child that changes a label in
// place. Custom draw stages go out through the same WM_NOTIFY path as other notifications. A label
// edit is a subclassed Edit window with an Editor record attached; Enter, Escape, loss of focus
// and NerEndLabelEdit meet in Finish, which hands the text to the owner's callback and then
// destroys the window.
LRESULT NerNotifyParent(HWND control, UINT code, NMHDR* hdr) {
    hdr->hwndFrom = control;
    hdr->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
    hdr->code = code;
    HWND parent = GetParent(control);
    if (parent == nullptr)
        return 0;
    return SendMessageW(parent, WM_NOTIFY, hdr->idFrom, reinterpret_cast<LPARAM>(hdr));
}

// The caller fills the rest of the record (rectangle, item, state) beforehand.
LRESULT NerCustomDrawStage(HWND control, NMCUSTOMDRAW* record, DWORD stage, HDC hdc) {
    record->dwDrawStage = stage;
    record->hdc = hdc;
    return NerNotifyParent(control, NM_CUSTOMDRAW, &record->hdr);
}

HFONT NerControlFont(HFONT set) {
    return set != nullptr ? set : reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// Checks just the structure's size; dwICC is not read.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    return init != nullptr && init->dwSize == sizeof(INITCOMMONCONTROLSEX);
}

namespace {

const char kEditorKey = 0;

struct Editor {
    WNDPROC previous = nullptr;
    NerLabelEditDone done;
    // Set on the first pass through Finish, since the callback or DestroyWindow can take the focus
    // away and bring WM_KILLFOCUS back into it.
    bool ending = false;
};

void Finish(HWND edit, bool save) {
    Editor* e = NerWindowState<Editor>(edit, &kEditorKey);
    if (e == nullptr || e->ending)
        return;
    e->ending = true;
    int n = GetWindowTextLengthW(edit);
    std::u16string text(static_cast<size_t>(n) + 1, u'\0');
    // The length asked before may exceed the real one, so the text is cut to what was copied.
    n = GetWindowTextW(edit, text.data(), n + 1);
    text.resize(static_cast<size_t>(n < 0 ? 0 : n));
    // The callback runs before the window goes, so that the owner still sees its editor; the
    // editor's record may go with the window, so what is needed is taken first.
    NerLabelEditDone done = std::move(e->done);
    if (done)
        done(save, text);
    if (IsWindow(edit))
        DestroyWindow(edit);
}

LRESULT EditorProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Editor* e = NerWindowState<Editor>(h, &kEditorKey);
    // Taken before Finish can run, as the record may go with the window.
    WNDPROC previous = e != nullptr ? e->previous : DefWindowProcW;
    switch (msg) {
    case WM_GETDLGCODE:
        return CallWindowProcW(previous, h, msg, wp, lp) | DLGC_WANTALLKEYS;
    case WM_KEYDOWN:
        if (wp == VK_RETURN || wp == VK_ESCAPE) {
            Finish(h, wp == VK_RETURN);
            return 0;
        }
        break;
    case WM_CHAR:
        // The characters belonging to Enter and Escape are kept from the edit, which has no use
        // for them in a single line.
        if (wp == u'\r' || wp == 0x1B)
            return 0;
        break;
    case WM_KILLFOCUS: {
        LRESULT r = CallWindowProcW(previous, h, msg, wp, lp);
        Finish(h, true);
        return r;
    }
    default:
        break;
    }
    return CallWindowProcW(previous, h, msg, wp, lp);
}

} // namespace

HWND NerBeginLabelEdit(HWND owner, const RECT& r, const std::u16string& text, HFONT font,
                       NerLabelEditDone done) {
    HWND edit =
        CreateWindowExW(0, u"Edit", text.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, r.left,
                        r.top, r.right - r.left, r.bottom - r.top, owner, nullptr, nullptr, nullptr);
    if (edit == nullptr)
        return nullptr;
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    auto editor = std::make_shared<Editor>();
    editor->done = std::move(done);
    // Read before the procedure is replaced, or EditorProc would call itself. The record is
    // attached before the replacement too, because EditorProc falls back to DefWindowProcW without
    // one.
    editor->previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(edit, GWLP_WNDPROC));
    NerSetWindowState(edit, &kEditorKey, editor);
    SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditorProc));
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SetFocus(edit);
    return edit;
}

void NerEndLabelEdit(HWND edit, bool save) {
    Finish(edit, save);
}

} // namespace NER::gui
