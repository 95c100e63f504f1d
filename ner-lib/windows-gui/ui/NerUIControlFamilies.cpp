// The control families: push buttons, check boxes, radio buttons, static texts, edits, combo
// boxes, up-down controls, progress bars and the host of an application's own window. Each has
// its style bits, the steps around the making of its control, its notifications and its value
// setters; what they share is in NerUIControls.cpp.
#include "portable/base/ner-base.h"
#include "portable/ui/ner-ui-undo.h"
#include "windows-gui/gui/NerWinUtil.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIEditUndo.h"
#include "windows-gui/ui/NerUIFocus.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER {

namespace {

constexpr DWORD kButtonStyle = WS_CHILD | WS_TABSTOP | BS_NOTIFY;
// Owner-drawn, sorted and has-strings bits never reach a combo box: the element keeps the list.
constexpr DWORD kComboDroppedBits = 0x330;
constexpr DWORD kComboEditable = 0x300042;
constexpr DWORD kComboList = 0x300003;
constexpr int kUpDownMin = -32768;
constexpr int kUpDownMax = 32767;

int Clamp(int n, int lo, int hi) {
    return n < lo ? lo : (n > hi ? hi : n);
}

} // namespace

int CALLBACK_NerUICharWordBreak(LPWSTR, int current, int, int code) {
    if (code > 7)
        return current;
    switch (code) {
    case WB_RIGHT:
    case 5: // WB_MOVEWORDRIGHT
    case 7: // WB_RIGHTBREAK
        return current + 1;
    case WB_ISDELIMITER:
        return 0;
    case 3: // WB_CLASSIFY: break after, break line, class 15
        return 0x6F;
    default: // WB_LEFT, WB_MOVEWORDLEFT, WB_LEFTBREAK
        return current - 1;
    }
}

// ======================================================================================
// Generic control
// ======================================================================================

CNerUIControl::CNerUIControl(int nAdoptId) : CNerUIControlT<CNerUIElementBase>(nullptr, 0, 0) {
    AdoptDialogItem(nAdoptId);
}

CNerUIControl::CNerUIControl(HWND hWnd) : CNerUIControlT<CNerUIElementBase>(nullptr, 0, 0) {
    AdoptWindow(hWnd);
}

// ======================================================================================
// Push button
// ======================================================================================

CNerUIButton::CNerUIButton(CNerUITextID text) : CNerUIControl(u"Button", kButtonStyle, WS_EX_NOPARENTNOTIFY) {
    m_nButtonKind = NerUIButtonKind::Push;
    // Its clicks come from the control's notifications, not from the mouse events.
    m_bClickOnMouse = false;
    m_sText = text.GetText();
    AddClassQuiet("BUTTON");
}

void CNerUIButton::ApplyControlStyle() {
    CNerUIControlNative::ApplyControlStyle();
    m_dwStyle =
        (m_dwStyle & ~0xFu) | (GetBoolProperty(NerUIProp::Default) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    m_fixedPart = ComputeFixedPart();
}

void CNerUIButton::SetDefaultLook(bool bDefault) {
    m_dwStyle = (m_dwStyle & ~0xFu) | (bDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    if (m_hElementWindow == nullptr)
        return;
    CChangeScope change(this);
    // BM_SETSTYLE replaces the whole low word: without BS_NOTIFY the button would stop sending
    // its focus and double-click notifications once the focus had moved over it.
    ::SendMessageW(m_hElementWindow, BM_SETSTYLE, (bDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | BS_NOTIFY,
                   TRUE);
}

void CNerUIButton::OnPropertiesChanged(const CNerList<int>& ids) {
    const bool bWasDefaultLook = (m_dwStyle & 0xFu) == BS_DEFPUSHBUTTON;
    CNerUIControl::OnPropertiesChanged(ids);
    const bool bDefault = ids.Find(NerUIProp::Default) != nullptr;
    const bool bEnabled = ids.Find(NerUIProp::Enabled) != nullptr;
    if (!bDefault && !bEnabled)
        return;
    // A push button holding the focus keeps the frame whatever Default says of another one.
    bool bLook = bWasDefaultLook;
    if (bDefault)
        bLook = NerUIDefaultLookAfterChange(this, NerUIProp::Default, bLook);
    if (bEnabled)
        bLook = NerUIDefaultLookAfterChange(this, NerUIProp::Enabled, bLook);
    SetDefaultLook(bLook);
}

bool CNerUIButton::GetControlDefault(int id, CNerUIVariant& value) {
    return GetButtonDefault(id, value);
}

bool CNerUIButton::OnFamilyNotify(const MSG& msg, LRESULT& lResult) {
    if (msg.message != WM_COMMAND || HIWORD(msg.wParam) != BN_CLICKED)
        return false;
    if (RaiseElementEvent(NerUIEvent::Click, true)) {
        lResult = 1;
        return true;
    }
    // A click no handler took is the button's command: the host's own handling follows, and a
    // dialog result id (OK, Cancel ...) ends the dialog with that id.
    return false;
}

// ======================================================================================
// Check box and radio button
// ======================================================================================

void CNerUIControlNative::ApplyTwoStateStyle(DWORD kind, bool bPushLike) {
    CNerUIControlNative::ApplyControlStyle();
    m_dwStyle = (m_dwStyle & ~(0xFu | BS_PUSHLIKE | BS_MULTILINE)) | kind;
    if (bPushLike)
        m_dwStyle |= BS_PUSHLIKE;
    if (GetNativeElement()->GetBoolProperty(NerUIProp::Multiline))
        m_dwStyle |= BS_MULTILINE;
    m_fixedPart = ComputeFixedPart();
}

void CNerUIControlNative::PrepareTwoStateBackground(bool bPushLike) {
    // A push-like button paints a face of its own; the others show their parent behind them.
    SetTransparencyMode(bPushLike ? 2 : 1);
    m_bParentBackground = !bPushLike;
}

void CNerUIControlNative::SendCheck(bool bChecked) {
    if (m_hElementWindow == nullptr)
        return;
    CChangeScope change(this);
    ::SendMessageW(m_hElementWindow, BM_SETCHECK, bChecked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool CNerUIControlNative::GetButtonDefault(int id, CNerUIVariant& value) {
    if (id == NerUIProp::Focusable) {
        value = CNerUIVariant(true);
        return true;
    }
    return CNerUIControlNative::GetControlDefault(id, value);
}

CNerUICheckBox::CNerUICheckBox(const CStringW& sText, bool bAutomatic)
    : CNerUIControl(u"Button", kButtonStyle, WS_EX_NOPARENTNOTIFY), m_bAutomatic(bAutomatic) {
    m_nButtonKind = NerUIButtonKind::Check;
    m_bClickOnMouse = false;
    m_sText = sText;
    AddClassQuiet("BUTTON");
}

void CNerUICheckBox::ApplyControlStyle() {
    ApplyTwoStateStyle(m_bAutomatic ? BS_AUTOCHECKBOX : BS_CHECKBOX, m_bPushLike);
}

void CNerUICheckBox::BeforeCreate() {
    PrepareTwoStateBackground(m_bPushLike);
}

bool CNerUICheckBox::AfterCreate() {
    SendCheck(m_bChecked);
    return true;
}

void CNerUICheckBox::SetCheck(bool bChecked) {
    SendCheck(bChecked);
    m_bChecked = bChecked;
}

bool CNerUICheckBox::ApplyUndoRecord(const CNerUIUndoRecord& record, bool bUndo) {
    SetCheck((bUndo ? record.m_nOldValue : record.m_nNewValue) != 0);
    return true;
}

bool CNerUICheckBox::GetControlDefault(int id, CNerUIVariant& value) {
    return GetButtonDefault(id, value);
}

bool CNerUICheckBox::OnFamilyNotify(const MSG& msg, LRESULT& lResult) {
    if (msg.message != WM_COMMAND || HIWORD(msg.wParam) != BN_CLICKED)
        return false;
    // An automatic check box already shows the new state, one of its own does not: the setter
    // puts it into both.
    const bool old = m_bChecked;
    SetCheck(!old);
    NerUIRecordValueUndo(this, this, old ? 1 : 0, m_bChecked ? 1 : 0);
    if (m_pGroup != nullptr)
        m_pGroup->OnCheckChanged(this, old, m_bChecked);
    lResult = RaiseElementEvent(NerUIEvent::Click, true) ? 1 : 0;
    return true;
}

CNerUIRadioButton::CNerUIRadioButton(const CStringW& sText, bool bAutomatic)
    : CNerUIControlT<CNerUIRadioButtonBase>(u"Button", kButtonStyle, WS_EX_NOPARENTNOTIFY),
      m_bAutomatic(bAutomatic) {
    m_nButtonKind = NerUIButtonKind::Radio;
    m_bClickOnMouse = false;
    m_sText = sText;
    AddClassQuiet("BUTTON");
}

void CNerUIRadioButton::ApplyControlStyle() {
    ApplyTwoStateStyle(m_bAutomatic ? BS_AUTORADIOBUTTON : BS_RADIOBUTTON, m_bPushLike);
}

void CNerUIRadioButton::BeforeCreate() {
    PrepareTwoStateBackground(m_bPushLike);
}

bool CNerUIRadioButton::AfterCreate() {
    SendCheck(IsChecked());
    return true;
}

void CNerUIRadioButton::SyncCheck() {
    if (m_hElementWindow == nullptr)
        return;
    const bool shown = ::SendMessageW(m_hElementWindow, BM_GETCHECK, 0, 0) == BST_CHECKED;
    if (shown != IsChecked())
        SendCheck(IsChecked());
}

void CNerUIRadioButton::RefreshRepaint(uint32_t flags) {
    SyncCheck();
    CNerUIControlNative::RefreshRepaint(flags);
}

bool CNerUIRadioButton::GetControlDefault(int id, CNerUIVariant& value) {
    return GetButtonDefault(id, value);
}

bool CNerUIRadioButton::OnFamilyNotify(const MSG& msg, LRESULT& lResult) {
    if (msg.message != WM_COMMAND || HIWORD(msg.wParam) != BN_CLICKED)
        return false;
    if (CNerUIRadioGroup* group = GetGroup())
        group->SetCurrent(this);
    else
        SetChecked(true);
    lResult = RaiseElementEvent(NerUIEvent::Click, true) ? 1 : 0;
    return true;
}

// ======================================================================================
// Static text
// ======================================================================================

CNerUIStatic::CNerUIStatic(CNerUITextID text)
    : CNerUIControl(u"Static", WS_CHILD | SS_NOTIFY, WS_EX_NOPARENTNOTIFY) {
    m_sText = text.GetText();
    // Its clicks come from STN_CLICKED: clicking from the mouse events as well would raise two
    // for one.
    m_bClickOnMouse = false;
}

void CNerUIStatic::ApplyControlStyle() {
    CNerUIControlNative::ApplyControlStyle();
    const bool multiline = GetBoolProperty(NerUIProp::Multiline);
    const bool wordWrap = GetBoolProperty(NerUIProp::WordWrap);
    const bool right = GetBoolProperty(NerUIProp::AlignRight);
    const bool end = GetBoolProperty(NerUIProp::EndEllipsis);
    const bool path = GetBoolProperty(NerUIProp::PathEllipsis);
    const bool word = GetBoolProperty(NerUIProp::WordEllipsis);
    DWORD style = m_dwStyle & ~0xC01Fu;
    DWORD kind = SS_LEFTNOWORDWRAP;
    if (multiline && wordWrap) {
        kind = right ? SS_RIGHT : SS_LEFT;
        m_bWidthOnWrap = true;
    } else if (!multiline && right && (end || path || word)) {
        kind = SS_RIGHT;
    }
    if (m_bCenterH) {
        kind = SS_CENTER;
        m_bWidthOnWrap = true;
    }
    style |= kind;
    if (m_bCenterV) {
        style |= SS_CENTERIMAGE;
        m_bHeightDepends = true;
    }
    if (!wordWrap) {
        if (end)
            style |= SS_ENDELLIPSIS;
        else if (path)
            style |= SS_PATHELLIPSIS;
        else if (word)
            style |= SS_WORDELLIPSIS;
    }
    m_dwStyle = style;
    m_fixedPart = ComputeFixedPart();
}

bool CNerUIStatic::OnFamilyNotify(const MSG& msg, LRESULT& lResult) {
    if (msg.message != WM_COMMAND || HIWORD(msg.wParam) != STN_CLICKED || !(m_dwStyle & SS_NOTIFY))
        return false;
    lResult = RaiseElementEvent(NerUIEvent::Click, true) ? 1 : 0;
    return true;
}

// ======================================================================================
// Edit
// ======================================================================================

CNerUIEdit::CNerUIEdit(const CStringW& sText)
    : CNerUIControl(u"Edit", WS_CHILD | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_NOPARENTNOTIFY) {
    m_sText = sText;
    m_bAlwaysSubclass = true;
    AddClassQuiet("EDIT");
    // The type selector of every edit control, as "__TEXT__" is of texts.
    AddClassQuiet("__EDIT__");
}

void CNerUIEdit::ApplyControlStyle() {
    CNerUIControlNative::ApplyControlStyle();
    ApplyEditStyle();
    m_fixedPart = ComputeFixedPart();
}

bool CNerUIEdit::AfterCreate() {
    Subclass();
    if (GetBoolProperty(NerUIProp::CharWrap)) {
        CChangeScope change(this);
        ::SendMessageW(m_hElementWindow, EM_SETWORDBREAKPROC, 0,
                       reinterpret_cast<LPARAM>(&CALLBACK_NerUICharWordBreak));
    }
    const bool readOnly = GetBoolProperty(NerUIProp::ReadOnly);
    m_bParentBackground = readOnly;
    if (!readOnly)
        SetTransparencyMode(0);
    return true;
}

bool CNerUIEdit::GetControlDefault(int id, CNerUIVariant& value) {
    if (id == NerUIProp::Focusable || id == NerUIProp::WantArrows) {
        value = CNerUIVariant(true);
        return true;
    }
    return CNerUIControlNative::GetControlDefault(id, value);
}

void CNerUIEdit::SelectAllNow() {
    SetRawProperty(NerUIProp::TextSelectionStart, 0);
    SetRawProperty(NerUIProp::TextSelectionEnd, -1);
    NerSetEditSel(m_hElementWindow, 0, -1, false);
    m_bSelectionPending = false;
}

void CNerUIEdit::SetEditText(const CStringW& sText) {
    if (sText == m_sText)
        return;
    m_sText = sText;
    if (m_hElementWindow == nullptr)
        return;
    CChangeScope change(this);
    ::SetWindowTextW(m_hElementWindow, m_sText.GetString());
    ::SendMessageW(m_hElementWindow, EM_SETMODIFY, FALSE, 0);
    if (IsRectSet()) {
        SelectAllNow();
    } else {
        SetRawProperty(NerUIProp::TextSelectionStart, 0);
        SetRawProperty(NerUIProp::TextSelectionEnd, -1);
        m_bSelectionPending = true;
    }
    m_nCaret = -1;
    UpdateScrollBars();
    RememberSelection();
}

void CNerUIEdit::PositionWindow(const CNerUIRect& rect) {
    CNerUIControl::PositionWindow(rect);
    if (m_bSelectionPending && m_hElementWindow != nullptr) {
        // What was asked for before the edit had its place: the whole new text, or the range a
        // later SetSel chose (a caret at the start stays there).
        CChangeScope change(this);
        const int start = GetSelStart();
        const int end = GetSelEnd();
        if (start == 0 && end < 0) {
            SelectAllNow();
        } else {
            NerSetEditSel(m_hElementWindow, start, end, false);
            m_nCaret = end;
            m_bSelectionPending = false;
        }
    }
    // Whether the text overflows is known only once the box has its size: a text given before
    // the placing (or a box resized since) would otherwise keep the bars of its last edit.
    UpdateScrollBars();
}

const CStringW& CNerUIEdit::GetEditText() {
    CommitPendingEdit();
    return m_sText;
}

bool CNerUIEdit::OnFamilyNotify(const MSG& msg, LRESULT& lResult) {
    if (msg.message != WM_COMMAND || HIWORD(msg.wParam) != EN_CHANGE)
        return false;
    CommitPendingEdit(true);
    RaiseElementEvent(NerUIEvent::Change, true);
    lResult = 0;
    return true;
}

// ======================================================================================
// Combo box
// ======================================================================================

CNerUIComboBox::CNerUIComboBox(bool bEditable, DWORD style)
    : CNerUIControl(u"ComboBox",
                    (style & ~kComboDroppedBits) | WS_CHILD | WS_TABSTOP |
                        (bEditable ? kComboEditable : kComboList),
                    WS_EX_NOPARENTNOTIFY),
      m_bEditable(bEditable) {
    // The combo's own click rule (OnEvent) takes the mouse's place.
    m_bClickOnMouse = false;
}

HWND CNerUIComboBox::EditField() {
    if (m_hElementWindow == nullptr)
        return nullptr;
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (!::GetComboBoxInfo(m_hElementWindow, &info) || info.hwndItem == m_hElementWindow)
        return nullptr;
    return info.hwndItem;
}

void CNerUIComboBox::ApplyControlStyle() {
    CNerUIControlNative::ApplyControlStyle();
    m_fixedPart = ComputeFixedPart();
    if (m_hElementWindow == nullptr)
        return;
    CChangeScope change(this);
    ::SendMessageW(m_hElementWindow, CB_SETMINVISIBLE, static_cast<WPARAM>(m_nMinVisible), 0);
    if (m_nDroppedWidth != -1)
        ::SendMessageW(m_hElementWindow, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(m_nDroppedWidth), 0);
    ::SendMessageW(m_hElementWindow, CB_SETHORIZONTALEXTENT, static_cast<WPARAM>(m_nHorizontalExtent), 0);
    ::SendMessageW(m_hElementWindow, CB_SETEXTENDEDUI, TRUE, 0);
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (::GetComboBoxInfo(m_hElementWindow, &info)) {
        const WPARAM font = reinterpret_cast<WPARAM>(GetFont());
        for (HWND h : {info.hwndCombo, info.hwndItem, info.hwndList}) {
            if (h != nullptr && h != m_hElementWindow && ::IsWindow(h))
                ::SendMessageW(h, WM_SETFONT, font, 0);
        }
    }
}

bool CNerUIComboBox::AfterCreate() {
    {
        CChangeScope change(this);
        for (size_t i = 0; i < m_asItems.size(); ++i) {
            const LRESULT pos = ::SendMessageW(m_hElementWindow, CB_ADDSTRING, 0,
                                               reinterpret_cast<LPARAM>(m_asItems[i].GetString()));
            if (pos != static_cast<LRESULT>(i))
                NerAssertReport(__FILE__, __LINE__, 0, u"nPos==i", 1);
        }
        ::SendMessageW(m_hElementWindow, CB_SETCURSEL, static_cast<WPARAM>(m_nCurSel), 0);
    }
    if (m_bEditable && m_nCurSel < 0 && !m_sText.IsEmpty()) {
        if (HWND edit = EditField()) {
            CChangeScope change(this);
            ::SetWindowTextW(edit, m_sText.GetString());
            ::SendMessageW(edit, EM_SETMODIFY, FALSE, 0);
        }
    }
    return true;
}

int CNerUIComboBox::AddItem(const CStringW& sText) {
    m_asItems.push_back(sText);
    const int index = static_cast<int>(m_asItems.size()) - 1;
    if (m_hElementWindow != nullptr) {
        CChangeScope change(this);
        const LRESULT pos =
            ::SendMessageW(m_hElementWindow, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(sText.GetString()));
        if (pos != index)
            NerAssertReport(__FILE__, __LINE__, 0, u"nIndex==nPos", 0);
        if (::SendMessageW(m_hElementWindow, CB_GETCOUNT, 0, 0) != static_cast<LRESULT>(m_asItems.size()))
            NerAssertReport(__FILE__, __LINE__, 0, u"m_asItems.GetCount()==(size_t)cb.GetCount()", 0);
    }
    // The combo wants its widest item: the next layout must measure the items it has then.
    Refresh(NerUIRefresh::Sizes);
    return index;
}

void CNerUIComboBox::RemoveAllItems() {
    m_asItems.clear();
    m_nCurSel = -1;
    if (m_hElementWindow != nullptr) {
        CChangeScope change(this);
        ::SendMessageW(m_hElementWindow, CB_RESETCONTENT, 0, 0);
    }
    Refresh(NerUIRefresh::Sizes);
}

void CNerUIComboBox::StoreCurSel(int nIndex) {
    m_nCurSel = nIndex;
    m_sText = nIndex >= 0 && nIndex < GetItemCount() ? m_asItems[static_cast<size_t>(nIndex)] : CStringW();
    if (m_hElementWindow != nullptr) {
        CChangeScope change(this);
        ::SendMessageW(m_hElementWindow, CB_SETCURSEL, static_cast<WPARAM>(nIndex), 0);
    }
}

void CNerUIComboBox::SetCurSel(int nIndex) {
    StoreCurSel(nIndex);
    Refresh(NerUIRefresh::Sizes);
}

void CNerUIComboBox::SelectString(const CStringW& sText) {
    const int count = GetItemCount();
    int found = -1;
    const int start = m_nCurSel >= 0 ? m_nCurSel : 0;
    for (int k = 0; k < count; ++k) {
        const int i = (start + k) % count;
        if (m_asItems[static_cast<size_t>(i)].StartsWithNoCase(sText)) {
            found = i;
            break;
        }
    }
    m_nCurSel = found;
    m_sText = sText;
    if (m_hElementWindow != nullptr) {
        CChangeScope change(this);
        ::SendMessageW(m_hElementWindow, CB_SETCURSEL, static_cast<WPARAM>(found), 0);
    }
    Refresh(NerUIRefresh::Sizes);
}

void CNerUIComboBox::SetEditFieldText(const CStringW& sText) {
    if (sText == m_sText)
        return;
    if (HWND edit = EditField()) {
        CChangeScope change(this);
        ::SetWindowTextW(edit, sText.GetString());
        ::SendMessageW(edit, EM_SETMODIFY, FALSE, 0);
    }
    m_sText = sText;
}

CNerUIVariant CNerUIComboBox::GetValue() {
    if (!m_bEditable)
        return CNerUIVariant(static_cast<int32_t>(m_nCurSel));
    if (HWND edit = EditField())
        m_sText = NerGetWindowText(edit);
    return CNerUIVariant(m_sText);
}

void CNerUIComboBox::SetValue(const CNerUIVariant& value) {
    if (m_bEditable) {
        SetEditFieldText(value.ToString());
        return;
    }
    if (value.GetType() == CNerUIVariant::enString)
        SelectString(value.ToString());
    else
        SetCurSel(value.GetInt());
}

bool CNerUIComboBox::ApplyUndoRecord(const CNerUIUndoRecord& record, bool bUndo) {
    if (m_bEditable) {
        const CStringW& text = bUndo ? record.m_sOldText : record.m_sNewText;
        const int end = bUndo ? record.m_nOldEnd : record.m_nNewEnd;
        CChangeScope change(this);
        SetEditFieldText(text);
        if (m_hElementWindow != nullptr)
            ::SendMessageW(m_hElementWindow, CB_SETEDITSEL, 0, MAKELPARAM(end, end));
        return true;
    }
    const int index = bUndo ? record.m_nOldValue : record.m_nNewValue;
    m_nCurSel = index;
    m_sText = index >= 0 && index < GetItemCount() ? m_asItems[static_cast<size_t>(index)] : CStringW();
    if (m_hElementWindow != nullptr) {
        CChangeScope change(this);
        ::SendMessageW(m_hElementWindow, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
    return true;
}

bool CNerUIComboBox::GetControlDefault(int id, CNerUIVariant& value) {
    if (id == NerUIProp::Focusable || id == NerUIProp::WantArrows || id == NerUIProp::HandleChildWindows) {
        value = CNerUIVariant(true);
        return true;
    }
    return CNerUIControlNative::GetControlDefault(id, value);
}

bool CNerUIComboBox::IsOwnFocusWindow(HWND hWnd) {
    if (hWnd == m_hElementWindow)
        return true;
    HWND edit = EditField();
    return edit != nullptr && hWnd == edit;
}

bool CNerUIComboBox::OnFamilyNotify(const MSG& msg, LRESULT& lResult) {
    lResult = 0;
    if (msg.message == WM_SETFOCUS) {
        SetFocusEx(true, true, false);
        return true;
    }
    if (msg.message != WM_COMMAND)
        return false;
    switch (HIWORD(msg.wParam)) {
    case CBN_SELCHANGE: {
        const int old = m_nCurSel;
        const CStringW oldText = m_sText;
        const int index = static_cast<int>(::SendMessageW(m_hElementWindow, CB_GETCURSEL, 0, 0));
        m_nCurSel = index;
        if (index < 0) {
            m_sText = CStringW();
        } else if (index < GetItemCount()) {
            m_sText = m_asItems[static_cast<size_t>(index)];
        } else {
            NerAssertReport(__FILE__, __LINE__, 0, u"nIndex<m_asItems.GetCount()", 0);
        }
        NerUIRecordValueUndo(this, this, old, index);
        if (m_sText != oldText && GetBoolProperty(NerUIProp::NeedUpdateAfterChange))
            Refresh(NerUIRefresh::Sizes);
        if (m_pValueChange != nullptr)
            m_pValueChange->Invoke(old);
        RaiseElementEvent(NerUIEvent::Change, true);
        return true;
    }
    case CBN_SETFOCUS:
    case CBN_KILLFOCUS:
        return true;
    case CBN_EDITCHANGE:
        SyncComboEdit();
        RaiseElementEvent(NerUIEvent::Change, true);
        return true;
    case CBN_DROPDOWN:
        if (m_nDroppedWidth == -1 && !m_bDroppedWidthComputed) {
            m_bDroppedWidthComputed = true;
            int widest = 0;
            for (const CStringW& item : m_asItems) {
                const SIZE s = CalcTextExtent(GetFont(), item, false);
                if (s.cx > widest)
                    widest = s.cx;
            }
            CChangeScope change(this);
            ::SendMessageW(m_hElementWindow, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(widest + 8), 0);
        }
        if (HWND host = GetHostWindow())
            ::SendMessageW(host, WM_SETCURSOR, 0, 0);
        RaiseElementEvent(NerUIEvent::DropDownOpened, false);
        return true;
    case CBN_CLOSEUP:
        RaiseElementEvent(NerUIEvent::DropDownClosed, false);
        return true;
    default:
        return false;
    }
}

bool CNerUIComboBox::OnEvent(CNerUIEvent& event) {
    if (event.m_nType == NerUIEvent::DropDownOpened)
        return NerInvokeDelegates(m_onDropDownOpened, event);
    if (event.m_nType == NerUIEvent::DropDownClosed)
        return NerInvokeDelegates(m_onDropDownClosed, event);
    const bool fromDescendant = event.m_bFromDescendant != 0;
    const bool handled = CNerUIControl::OnEvent(event);
    if (event.m_nType == NerUIEvent::Mouse && event.m_nMouseKind == NerUIEvent::MouseButton &&
        event.m_nButton == 1) {
        if (fromDescendant) {
            m_bPressed = false;
        } else if (event.m_bDown) {
            m_bPressed = true;
        } else if (m_bPressed) {
            m_bPressed = false;
            COMBOBOXINFO info{};
            info.cbSize = sizeof info;
            POINT pt{};
            if (m_hElementWindow != nullptr && ::GetCursorPos(&pt) &&
                ::ScreenToClient(m_hElementWindow, &pt) && ::GetComboBoxInfo(m_hElementWindow, &info) &&
                ::PtInRect(&info.rcItem, pt)) {
                CNerUIEvent click(NerUIEvent::Click, true);
                OnEvent(click);
            }
        }
    }
    return handled;
}

// ======================================================================================
// Up-down control
// ======================================================================================

namespace {

// Gives an up-down control its buddy. The control writes its position into the buddy it is
// given; the buddy keeps the text it shows (a number the control's 16 bits cannot hold, or one
// loaded before the control existed), and its element hears nothing of the exchange.
void SendUpDownBuddy(HWND hUpDown, INerUIElement* pBuddy) {
    INerUINativeInterface* native = NerUINativeOf(pBuddy);
    HWND buddy = native != nullptr ? native->GetOwnWindow() : nullptr;
    CNerUIControlNative* pControl = NerUIControlOf(pBuddy);
    if (buddy == nullptr || pControl == nullptr) {
        ::SendMessageW(hUpDown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy), 0);
        return;
    }
    CNerUIControlNative::CChangeScope quiet(pControl);
    int nLength = ::GetWindowTextLengthW(buddy);
    std::vector<char16_t> text(static_cast<size_t>(nLength > 0 ? nLength : 0) + 1, u'\0');
    ::GetWindowTextW(buddy, text.data(), nLength + 1);
    ::SendMessageW(hUpDown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy), 0);
    ::SetWindowTextW(buddy, text.data());
}

} // namespace

CNerUIUpDown::CNerUIUpDown()
    : CNerUIControlWithoutText(u"msctls_updown32",
                               WS_CHILD | UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_NOTHOUSANDS | UDS_HOTTRACK,
                               WS_EX_NOPARENTNOTIFY) {}

void CNerUIUpDown::SetRange(int nLower, int nUpper) {
    m_nLower = Clamp(nLower, kUpDownMin, kUpDownMax);
    m_nUpper = Clamp(nUpper, kUpDownMin, kUpDownMax);
    if (m_hElementWindow != nullptr) {
        CChangeScope change(this);
        ::SendMessageW(m_hElementWindow, UDM_SETRANGE, 0, MAKELPARAM(m_nUpper, m_nLower));
    }
}

void CNerUIUpDown::SetBuddy(INerUIElement* pBuddy) {
    m_pBuddy = pBuddy;
    if (m_hElementWindow == nullptr)
        return;
    CChangeScope change(this);
    SendUpDownBuddy(m_hElementWindow, pBuddy);
}

void CNerUIUpDown::ApplyControlStyle() {
    CNerUIControlNative::ApplyControlStyle();
    if (m_hElementWindow == nullptr)
        return;
    CChangeScope change(this);
    ::SendMessageW(m_hElementWindow, UDM_SETRANGE, 0, MAKELPARAM(m_nUpper, m_nLower));
    SendUpDownBuddy(m_hElementWindow, m_pBuddy.p);
}

bool CNerUIUpDown::GetControlDefault(int id, CNerUIVariant& value) {
    if (id == NerUIProp::ClickOnSpaceAndReturn) {
        value = CNerUIVariant(false);
        return true;
    }
    return false;
}

// ======================================================================================
// Progress bar
// ======================================================================================

CNerUIProgressBar::CNerUIProgressBar()
    : CNerUIControlWithoutText(u"msctls_progress32", WS_CHILD, WS_EX_NOPARENTNOTIFY) {}

void CNerUIProgressBar::ApplyControlStyle() {
    CNerUIControlNative::ApplyControlStyle();
    if (m_bMarquee)
        m_dwStyle |= PBS_MARQUEE;
    else
        m_dwStyle &= ~PBS_MARQUEE;
    if (m_hElementWindow != nullptr)
        ::SetWindowLongPtrW(m_hElementWindow, GWL_STYLE, static_cast<LONG_PTR>(m_dwStyle));
}

bool CNerUIProgressBar::AfterCreate() {
    CChangeScope change(this);
    ::SendMessageW(m_hElementWindow, PBM_SETRANGE, 0, MAKELPARAM(0, m_nMaximum));
    ::SendMessageW(m_hElementWindow, PBM_SETSTEP, static_cast<WPARAM>(m_nStep), 0);
    ::SendMessageW(m_hElementWindow, PBM_SETPOS, static_cast<WPARAM>(m_nPos), 0);
    if (m_bMarquee)
        ::SendMessageW(m_hElementWindow, PBM_SETMARQUEE, TRUE, 0);
    return true;
}

void CNerUIProgressBar::SetRange(int nMaximum) {
    m_nMaximum = nMaximum;
    if (m_hElementWindow != nullptr) {
        CChangeScope change(this);
        ::SendMessageW(m_hElementWindow, PBM_SETRANGE, 0, MAKELPARAM(0, nMaximum));
    }
}

void CNerUIProgressBar::SetPos(int nPos) {
    m_nPos = nPos;
    if (m_hElementWindow != nullptr) {
        CChangeScope change(this);
        ::SendMessageW(m_hElementWindow, PBM_SETPOS, static_cast<WPARAM>(nPos), 0);
    }
}

void CNerUIProgressBar::SetStep(int nStep) {
    m_nStep = nStep;
    if (m_hElementWindow != nullptr) {
        CChangeScope change(this);
        ::SendMessageW(m_hElementWindow, PBM_SETSTEP, static_cast<WPARAM>(nStep), 0);
    }
}

void CNerUIProgressBar::StepIt() {
    // The bar wraps to the start past its maximum, as the control does.
    m_nPos += m_nStep;
    if (m_nPos > m_nMaximum)
        m_nPos = m_nPos - m_nMaximum;
    if (m_hElementWindow != nullptr) {
        CChangeScope change(this);
        ::SendMessageW(m_hElementWindow, PBM_STEPIT, 0, 0);
    }
}

void CNerUIProgressBar::SetMarquee(bool b) {
    if (m_bMarquee == b)
        return;
    m_bMarquee = b;
    ApplyControlStyle();
    if (m_hElementWindow != nullptr) {
        CChangeScope change(this);
        ::SendMessageW(m_hElementWindow, PBM_SETMARQUEE, b ? TRUE : FALSE, 0);
    }
}

bool CNerUIProgressBar::GetControlDefault(int id, CNerUIVariant& value) {
    if (id == NerUIProp::DefaultColours) {
        value = CNerUIVariant(true);
        return true;
    }
    if (id == NerUIProp::ClickOnSpaceAndReturn) {
        value = CNerUIVariant(false);
        return true;
    }
    return false;
}

// ======================================================================================
// Host of an application's window
// ======================================================================================

bool CNerUINativeHost::GetControlDefault(int id, CNerUIVariant& value) {
    if (id == NerUIProp::Focusable || id == NerUIProp::WantArrows || id == NerUIProp::DefaultColours ||
        id == NerUIProp::HandleChildWindows) {
        value = CNerUIVariant(true);
        return true;
    }
    if (id == NerUIProp::ClickOnSpaceAndReturn) {
        value = CNerUIVariant(false);
        return true;
    }
    return false;
}

bool CNerUINativeHost::IsOwnFocusWindow(HWND hWnd) {
    return hWnd == m_hElementWindow || (m_hElementWindow != nullptr && ::IsChild(m_hElementWindow, hWnd));
}

} // namespace NER
