// Control elements: elements that stand for a system control window ("Button", "Static",
// "Edit", "ComboBox", "msctls_updown32", "msctls_progress32") or take over a child window that
// already exists.
//
// A control element keeps its value (text, check state, items and current index, range and
// position) in the element and mirrors it into the control while the element is attached: the
// attach walk makes or adopts the control (CreateNativeWindow), the detach walk gives it up and
// tells the host. The window styles follow the element's properties (ApplyControlStyle, run
// before the window is made and again on the live window). The control's notifications come
// back through ReflectMessage and become element events (click, value changed, drop-down opened
// and closed). Every message an element sends to its own control is sent with its change count
// raised, and whatever the control reports meanwhile is swallowed, so a value set from code
// raises no event; only the user's changes do.
//
// CNerUIControlNative is the window side that every control family shares; CNerUIControlT puts
// it beside an element class of the model (CNerUIElementBase, or the core's radio button) and
// routes the model's measuring, property-change and default-property questions to it.
//
// Threads: the UI thread that owns the host window; the change count is changed with atomic
// operations but nothing else touches a control from another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform-gui/api/win32.h"
#include "portable/ui/ner-ui-element.h"
#include "portable/ui/ner-ui-groups.h"
#include "windows-gui/ui/NerUINative.h"
#include "windows-gui/ui/NerWindowImpl.h"

namespace NER {

namespace NerUIButtonKind {
enum : int { NoKind = 0, Push = 1, Radio = 2, Check = 3 };
}

class CNerDropSource;

// The host message that tells a host a control window (wParam 1, the window in lParam) or an
// element (wParam 0, the element in lParam) went away.
constexpr UINT kNerUIMsgControlGone = 4024;

// What a check box tells its group object when the user toggles it.
class INerUICheckGroup {
public:
    virtual void OnCheckChanged(INerUIElement* pButton, bool bOld, bool bNew) = 0;

protected:
    ~INerUICheckGroup() = default;
};

// The allowances of edit and combo controls around their text (the other allowances are in
// NerUIText.h). Each adds to the size.
void AddEditAllowance(HWND hWnd, DWORD style, DWORD exStyle, SIZE& size);
void AddComboAllowance(HWND hWnd, DWORD style, SIZE& size);
// The word-break procedure of character-wrapping edits: every character is a word of its own.
int CALLBACK_NerUICharWordBreak(LPWSTR text, int current, int count, int code);

class CNerUIControlNative : public CNerUIElementNativeBase {
public:
    // Raises the change count for its lifetime, also when the sending returns early.
    class CChangeScope {
    public:
        explicit CChangeScope(CNerUIControlNative* p) : m_p(p) { m_p->m_nChangeCount.fetch_add(1); }
        ~CChangeScope() { m_p->m_nChangeCount.fetch_sub(1); }
        CChangeScope(const CChangeScope&) = delete;
        CChangeScope& operator=(const CChangeScope&) = delete;

    private:
        CNerUIControlNative* m_p;
    };

    CNerUIControlNative(CNerUIElementBase* pElement, const char16_t* pszClass, DWORD style, DWORD exStyle);
    ~CNerUIControlNative() override;

    // ---- making and giving up the control ----
    // The dialog item of the parent window with this id is taken instead of a new control.
    void AdoptDialogItem(int nID) { m_nAdoptId = nID; }
    // This existing child window is taken instead of a new control.
    void AdoptWindow(HWND hWnd) { m_hAdoptWindow = hWnd; }
    bool CreateNativeWindow(HWND hWndParent) override;
    // Gives the control up; with bDestroy the host hears of it and the window is destroyed.
    virtual void DestroyNativeWindow(bool bDestroy);
    // Takes the element off its host (bDestroying: the window goes too).
    virtual void DetachFromHost(bool bDestroying);
    void Detach() override { DetachFromHost(true); }
    // Computes the window styles from the properties and measures the control's fixed part.
    virtual void ApplyControlStyle();

    // ---- INerUINativeInterface ----
    HWND GetOwnWindow() override { return m_hElementWindow; }
    bool ReflectMessage(const MSG& msg, bool& bClaimed, bool& bResultValid, LRESULT& lResult) override;

    // ---- the dump (windows-gui/ui-dump/NerUIWindowDump.cpp) ----
    // The generic window level (styles, class, text) around the window level; the families
    // with a text of their own add the text level with its cue banner.
    CStringW DumpHtmlLevels(const CStringW& sBaseLevel) override { return DumpHtmlGeneric(sBaseLevel); }
    CStringW DumpHtmlGeneric(const CStringW& sBaseLevel) const;
    CStringW DumpHtmlGenericText(const CStringW& sBaseLevel, const CStringW& sCueBanner) const;

    // ---- values ----
    const CStringW& GetText() const { return m_sText; }
    void SetText(const CStringW& sText);
    void SetTextById(CNerUITextID id) { SetText(id.GetText()); }
    int GetControlId() const { return m_nControlId; }
    void SetControlId(int n) { m_nControlId = n; }
    DWORD GetWindowStyle() const { return m_dwStyle; }
    DWORD GetWindowExStyle() const { return m_dwExStyle; }
    const CStringW& GetWindowClass() const { return m_sClass; }
    int GetButtonKind() const { return m_nButtonKind; }
    int32_t GetChangeCount() const { return m_nChangeCount.load(); }
    bool KeepsDefaultColours() const { return m_bDefaultColours; }
    bool KeepsWindowsColours() override { return m_bDefaultColours; }
    bool IsSubclassed() const { return m_bSubclassed; }
    bool ContentDependsOnWidth() override { return m_bWidthOnWrap; }
    bool ContentDependsOnHeight() override { return m_bHeightDepends; }

    // The handlers of the control's WM_NOTIFY (the event's m_nValue is the code, m_pData the
    // NMHDR); the first that answers true gives the result 1.
    CNerUIEventHandlerList& NotifyHandlers() { return m_notifyHandlers; }

    // ---- measuring ----
    // The extent of the control's text with its fixed part.
    virtual SIZE MeasureTextExtent();
    // The average character cell: "W" in the element's font.
    SIZE GetCharCell();
    virtual CNerUISize MeasureMin();
    bool MeasurePreferred(CNerUISize& size);
    bool MeasureForWidth(CNerUISize& size);
    // Families without a text of their own, and controls taken over from a dialog or the
    // application, leave their sizes to the element model (the size properties).
    virtual bool MeasuresAsTheModel() { return m_nAdoptId > 0 || m_hAdoptWindow != nullptr; }
    // Raises MinWidth and MinHeight to the character counts' cells.
    void ApplyMinimumFromChars();
    SIZE GetFixedPart() const { return m_fixedPart; }

    // ---- reactions the element class routes here ----
    void OnControlPropertiesChanged(const CNerList<int>& ids);
    void ApplyReadingOrderToWindow();
    // The family's default property values; false leaves the id to the element model.
    virtual bool GetControlDefault(int id, CNerUIVariant& value);
    // The control's own multi-line and word-wrap switches (generic controls and statics).
    void SetOwnMultiline(bool b) { m_bOwnMultiline = b; }
    void SetOwnWordWrap(bool b) { m_bOwnWordWrap = b; }
    // The answer to WM_GETDLGCODE; false leaves it to the control's own procedure.
    virtual bool GetControlDialogCode(WPARAM, LPARAM, LRESULT&) { return false; }
    // The control's own procedure, under the subclass.
    LRESULT CallControlProc(UINT uMsg, WPARAM wParam, LPARAM lParam) {
        return m_bSubclassed ? m_subclass.DefWindowProc(uMsg, wParam, lParam)
                             : ::SendMessageW(m_hElementWindow, uMsg, wParam, lParam);
    }

protected:
    // A family's answer to a notification of its own control: true when handled, with the
    // result in lResult (result valid).
    virtual bool OnFamilyNotify(const MSG& msg, LRESULT& lResult);
    // A family's steps before and after the common ones of the making.
    virtual void BeforeCreate() {}
    virtual bool AfterCreate() { return true; }
    // Properties that changed after the control's window was made and that live in its style
    // bits: the family gives them to the window, which keeps the style it was made with.
    virtual void ApplyChangedStyleToWindow(const CNerList<int>&) {}
    // Whether a WM_SETFOCUS to this window concerns the element (its own window; families that
    // own child windows widen it).
    virtual bool IsOwnFocusWindow(HWND hWnd);
    // Whether the message comes from this element's control.
    bool IsFromOwnControl(const MSG& msg);
    bool RaiseElementEvent(int32_t nType, bool bBubble);
    // The text measure the families change (combo boxes measure their items).
    virtual SIZE MeasureRawText();
    // What the control adds around its text, for its class and styles.
    virtual SIZE ComputeFixedPart();
    void Subclass();
    void Unsubclass();
    // The check box and radio button steps: the button type with the push-like and multi-line
    // bits, the background behind the button, and the check mark sent to the control.
    void ApplyTwoStateStyle(DWORD kind, bool bPushLike);
    void PrepareTwoStateBackground(bool bPushLike);
    void SendCheck(bool bChecked);
    // The defaults of the three button kinds: focusable, then the generic control's.
    bool GetButtonDefault(int id, CNerUIVariant& value);
    // Decides again whether the control keeps Windows' colours.
    void ChooseDefaultColours();
    bool Wraps();

    // The subclass record asks its owner through this adapter, which forwards the counting to
    // the element.
    class CSubclassOwner : public INerWindowSubclassOwner {
    public:
        explicit CSubclassOwner(CNerUIControlNative* p) : m_p(p) {}
        LONG AddRef() override { return m_p->GetNativeElement()->AddRef(); }
        LONG Release() override { return m_p->GetNativeElement()->Release(); }
        bool EraseBackground(HDC hdc) override;
        bool GetDialogCode(WPARAM w, LPARAM l, LRESULT& code) override {
            return m_p->GetControlDialogCode(w, l, code);
        }
        // The element's provider answers for the control (NerUIAccessible.cpp).
        LRESULT GetAccessibleObject(HWND hwnd, WPARAM wParam, LPARAM lParam) override;
        bool UsesParentBackground() const override { return m_p->m_bParentBackground; }
        std::atomic<int32_t>& GetPaintNesting() override { return m_p->m_nPaintNesting; }

    private:
        CNerUIControlNative* m_p;
    };

    int m_nAdoptId = 0;
    HWND m_hAdoptWindow = nullptr;
    bool m_bAdopted = false;
    HWND m_hElementWindow = nullptr;
    int m_nControlId = 0;
    DWORD m_dwStyle = 0;
    DWORD m_dwExStyle = 0;
    CStringW m_sClass;
    int m_nButtonKind = NerUIButtonKind::NoKind;
    CStringW m_sText;
    bool m_bDefaultColours = false;
    bool m_bParentBackground = false;
    int m_nBackgroundMode = 0;
    bool m_bAlwaysSubclass = false;
    bool m_bSubclassed = false;
    bool m_bOwnMultiline = false;
    bool m_bOwnWordWrap = false;
    bool m_bWidthOnWrap = false;
    bool m_bHeightDepends = false;
    SIZE m_fixedPart{0, 0};
    std::atomic<int32_t> m_nChangeCount{0};
    std::atomic<int32_t> m_nPaintNesting{0};
    CSubclassOwner m_subclassOwner{this};
    CNerWindowSubclass m_subclass{&m_subclassOwner};
    CNerUIEventHandlerList m_notifyHandlers;
};

// Puts the control's window side beside an element class of the model.
template <class TElement>
class CNerUIControlT : public TElement, public CNerUIControlNative {
public:
    CNerUIControlT(const char16_t* pszClass, DWORD style, DWORD exStyle)
        : CNerUIControlNative(this, pszClass, style, exStyle) {
        this->SetNativeInterface(static_cast<CNerUIControlNative*>(this));
    }
    ~CNerUIControlT() override {
        if (m_hElementWindow != nullptr)
            DestroyNativeWindow(false);
        this->SetNativeInterface(nullptr);
    }

    bool GetCachedSize(CNerUISize& size) override {
        return MeasuresAsTheModel() ? TElement::GetCachedSize(size) : MeasureForWidth(size);
    }
    CNerUIVariant GetDefaultProperty(int id) override {
        CNerUIVariant v;
        if (GetControlDefault(id, v))
            return v;
        return TElement::GetDefaultProperty(id);
    }
    void SetReadingOrder(int nMode) override {
        TElement::SetReadingOrder(nMode);
        ApplyReadingOrderToWindow();
    }

protected:
    CNerUISize CalcContentMinSize() override { return MeasuresAsTheModel() ? CNerUISize() : MeasureMin(); }
    bool CalcContentPreferredSize(CNerUISize& size) override {
        if (!MeasuresAsTheModel())
            return MeasurePreferred(size);
        size = CNerUISize();
        return true;
    }
    void OnPropertiesChanged(const CNerList<int>& ids) override {
        TElement::OnPropertiesChanged(ids);
        OnControlPropertiesChanged(ids);
    }
};

// The generic control: any system class with the given styles, or an adopted child window.
class CNerUIControl : public CNerUIControlT<CNerUIElementBase> {
public:
    CNerUIControl(const char16_t* pszClass, DWORD style, DWORD exStyle)
        : CNerUIControlT<CNerUIElementBase>(pszClass, style, exStyle) {}
    // Takes the dialog item nID of the parent window.
    explicit CNerUIControl(int nAdoptId);
    // Takes an existing child window.
    explicit CNerUIControl(HWND hWnd);
};

class CNerUIButton : public CNerUIControl {
public:
    // A text, or a localised text id.
    explicit CNerUIButton(CNerUITextID text = CNerUITextID());

    bool IsPushButton() override { return true; }
    CStringW DumpHtmlLevels(const CStringW& sBaseLevel) override {
        return DumpHtmlGenericText(sBaseLevel, CStringW());
    }
    INerUIElement* NavigateFocus(int nKind) override { return NavigateFocusAsPushButton(nKind); }
    // The default look of a push button: BS_DEFPUSHBUTTON or BS_PUSHBUTTON on the live control.
    void SetDefaultLook(bool bDefault) override;
    void ApplyControlStyle() override;
    bool GetControlDefault(int id, CNerUIVariant& value) override;

protected:
    bool OnFamilyNotify(const MSG& msg, LRESULT& lResult) override;
    // Default and Enabled move the default look as the focus rules say.
    void OnPropertiesChanged(const CNerList<int>& ids) override;
};

class CNerUICheckBox : public CNerUIControl {
public:
    explicit CNerUICheckBox(const CStringW& sText = CStringW(), bool bAutomatic = true);

    bool IsChecked() const { return m_bChecked; }
    // Mirrors the state into the control (its notification swallowed), then stores it.
    void SetCheck(bool bChecked);
    void SetPushLike(bool b) { m_bPushLike = b; }
    void SetGroupObject(INerUICheckGroup* pGroup) { m_pGroup = pGroup; }
    bool IsAutomatic() const { return m_bAutomatic; }
    CStringW DumpHtmlLevels(const CStringW& sBaseLevel) override {
        return DumpHtmlGenericText(sBaseLevel, CStringW());
    }

    CNerUIVariant GetValue() override { return CNerUIVariant(m_bChecked); }
    void SetValue(const CNerUIVariant& value) override { SetCheck(value.GetBool()); }
    bool ApplyUndoRecord(const CNerUIUndoRecord& record, bool bUndo) override;
    void ApplyControlStyle() override;
    bool GetControlDefault(int id, CNerUIVariant& value) override;

protected:
    void BeforeCreate() override;
    bool AfterCreate() override;
    bool OnFamilyNotify(const MSG& msg, LRESULT& lResult) override;

    bool m_bChecked = false;
    bool m_bAutomatic = true;
    bool m_bPushLike = false;
    INerUICheckGroup* m_pGroup = nullptr;
};

// A radio button of the core's radio groups (CNerUIRadioGroup): the group keeps one checked.
class CNerUIRadioButton : public CNerUIControlT<CNerUIRadioButtonBase> {
public:
    explicit CNerUIRadioButton(const CStringW& sText = CStringW(), bool bAutomatic = true);

    void SetPushLike(bool b) { m_bPushLike = b; }
    CStringW DumpHtmlLevels(const CStringW& sBaseLevel) override {
        return DumpHtmlGenericText(sBaseLevel, CStringW());
    }
    // The check state reaches the control whenever the group moves it.
    void RefreshRepaint(uint32_t flags) override;
    void ApplyControlStyle() override;
    bool GetControlDefault(int id, CNerUIVariant& value) override;

protected:
    void BeforeCreate() override;
    bool AfterCreate() override;
    bool OnFamilyNotify(const MSG& msg, LRESULT& lResult) override;
    void SyncCheck();

    bool m_bAutomatic = true;
    bool m_bPushLike = false;
};

class CNerUIStatic : public CNerUIControl {
public:
    explicit CNerUIStatic(CNerUITextID text = CNerUITextID());

    void SetCenterHorizontally(bool b) { m_bCenterH = b; }
    void SetCenterVertically(bool b) { m_bCenterV = b; }
    CStringW DumpHtmlLevels(const CStringW& sBaseLevel) override {
        return DumpHtmlGenericText(sBaseLevel, CStringW());
    }
    CNerUIVariant GetValue() override { return CNerUIVariant(m_sText); }
    void SetValue(const CNerUIVariant& value) override { SetText(value.ToString()); }
    void ApplyControlStyle() override;

protected:
    bool OnFamilyNotify(const MSG& msg, LRESULT& lResult) override;

    bool m_bCenterH = false;
    bool m_bCenterV = false;
};

class CNerUIEdit : public CNerUIControl {
public:
    explicit CNerUIEdit(const CStringW& sText = CStringW());

    // Stores the text and gives it to the control; the selection becomes all of it once the
    // element is placed.
    void SetEditText(const CStringW& sText);
    // The text, read back from the control first.
    const CStringW& GetEditText();
    bool IsSelectionPending() const { return m_bSelectionPending; }
    CNerUIVariant GetValue() override { return CNerUIVariant(GetEditText()); }
    void SetValue(const CNerUIVariant& value) override { SetEditText(value.ToString()); }
    void ApplyControlStyle() override;
    bool GetControlDefault(int id, CNerUIVariant& value) override;
    // The text scrolls inside its frame: only the frame and the height of a line are needed.
    CNerUISize MeasureMin() override;
    // A selection that waited for the placing is given to the control now.
    void PositionWindow(const CNerUIRect& rect) override;

protected:
    bool AfterCreate() override;
    bool OnFamilyNotify(const MSG& msg, LRESULT& lResult) override;
    // A form's rules may reach an edit after its window exists: masking, read-only, digits only
    // and the length limit are given to the window then.
    void ApplyChangedStyleToWindow(const CNerList<int>& ids) override;
    void SelectAllNow();

    bool m_bSelectionPending = false;
    int m_nCaret = -1;

    // ---- input, synchronisation with the control and undo (NerUIEditInput.cpp, NerUIEditUndo.cpp) ----
public:
    // Options the application gives when it makes the element.
    enum : uint32_t {
        TextDragOut = 0x1,
        TextDropIn = 0x2,
        DropReplacesText = 0x4,
        DropFromSameEdit = 0x8,
        DoubleClickSelectsAll = 0x10,
    };
    void SetEditOptions(uint32_t flags) { m_nEditOptions = flags; }
    bool OnEvent(CNerUIEvent& event) override;
    bool ApplyUndoRecord(const CNerUIUndoRecord& record, bool bUndo) override;
    // Brings the element text and selection up to date from the control; true when the text
    // was taken over. bChanged: the control told of a change that did not mark it modified
    // (a text set by a buddy up-down control).
    bool PullText(bool bChanged = false);
    // Pulls and records the change the control made since the last commit.
    void CommitPendingEdit(bool bChanged = false);
    void RememberSelection();
    // A password edit records nothing: its texts must not outlive the typing.
    void RecordEditUndo(const CStringW& sOldText);
    // Both stores, then the control (anchor first, the caret at the second end).
    void SetSel(int nStart, int nEnd, bool bNoScroll);
    // Replaces the selection in the element and in the control, which does not record it.
    void ReplaceSel(const CStringW& sText);
    virtual void UpdateScrollBars();
    virtual void UpdateOverwriteCaret(bool bForce);
    virtual CStringW GetControlText();
    int GetSelStart() { return GetProperty(NerUIProp::TextSelectionStart).GetInt(); }
    int GetSelEnd() { return GetProperty(NerUIProp::TextSelectionEnd).GetInt(); }
    int GetCaretPosition() const { return m_nCaret; }
    SIZE GetCaretSize() const { return m_caretSize; }
    void SetCueText(const CStringW& sText) {
        m_sCue = sText;
        m_nCueTextId = 0;
    }
    const CStringW& GetCueText() const { return m_sCue; }
    // Texts given by a localised text id are given again from it at each layout, so they
    // follow a change of language; an edit whose text was changed since keeps that text.
    void SetEditTextById(CNerUITextID text);
    void SetCueTextById(CNerUITextID text);
    CStringW DumpHtmlLevels(const CStringW& sBaseLevel) override {
        return DumpHtmlGenericText(sBaseLevel, m_sCue);
    }

protected:
    // The multi-line Tab and Return, and the commits around keys and buttons, shared with the
    // rich edit.
    bool OnPlainEditEvent(CNerUIEvent& event);
    bool OnWordKey(CNerUIEvent& event);
    bool OnWordDelete(CNerUIEvent& event);
    bool OnDoubleClick(CNerUIEvent& event);
    void OnOverwriteChar();
    void ApplyEditStyle();
    // ---- text dragged out and dropped in (NerUIEditDrag.cpp) ----
    // The drop source of the edit's text drags; null is the toolkit's plain one.
    virtual CNerDropSource* GetTextDragSource() { return nullptr; }
    bool OnDragOut();
    bool OnDragIn(CNerUIEvent& event);
    bool InsertDroppedText(const CNerUIEvent& event, const CStringW& sText);
    void ReplaceWithDroppedText(const CStringW& sText);
    bool GetControlDialogCode(WPARAM wParam, LPARAM lParam, LRESULT& lResult) override;
    bool NeedsVerticalBar(const RECT& area, bool bShown);
    void LayoutChildren() override;
    void SendCueBanner();

    int m_nPrevStart = 0;
    int m_nPrevEnd = 0;
    bool m_bPressInSelection = false;
    uint32_t m_nEditOptions = 0;
    SIZE m_caretSize{0, 0};
    CStringW m_sCue;
    // The ids, and the text the text id gave last (0: not given by an id).
    int m_nTextId = 0;
    CStringW m_sTextFromId;
    int m_nCueTextId = 0;
};

class CNerUIComboBox : public CNerUIControl {
public:
    // bEditable: a combo box with an edit field; else a drop-down list.
    explicit CNerUIComboBox(bool bEditable = false, DWORD style = 0);

    int AddItem(const CStringW& sText);
    void RemoveAllItems();
    int GetItemCount() const { return static_cast<int>(m_asItems.size()); }
    const CStringW& GetItem(int i) const { return m_asItems[static_cast<size_t>(i)]; }
    int GetCurSel() const { return m_nCurSel; }
    // The public form: stores the index and its text, tells the control, refreshes the sizes.
    void SetCurSel(int nIndex);
    // The first item beginning with the text (ignoring case), from the current index round.
    void SelectString(const CStringW& sText);
    void SetEditFieldText(const CStringW& sText);
    void SetDroppedWidth(int n) { m_nDroppedWidth = n; }
    int GetDroppedWidth() const { return m_nDroppedWidth; }
    void SetMinVisibleItems(int n) { m_nMinVisible = n; }
    bool IsEditable() const { return m_bEditable; }
    CStringW DumpHtmlLevels(const CStringW& sBaseLevel) override {
        return DumpHtmlGenericText(sBaseLevel, CStringW());
    }
    // Called with the old index when the user changed the selection.
    void SetValueChangeHandler(INerDelegate_Ret1T<INerReference, bool, int>* p) { m_pValueChange = p; }
    CNerUIEventHandlerList& DropDownOpenedEvents() { return m_onDropDownOpened; }
    CNerUIEventHandlerList& DropDownClosedEvents() { return m_onDropDownClosed; }

    CNerUIVariant GetValue() override;
    void SetValue(const CNerUIVariant& value) override;
    bool OnEvent(CNerUIEvent& event) override;
    bool ApplyUndoRecord(const CNerUIUndoRecord& record, bool bUndo) override;
    void ApplyControlStyle() override;
    bool GetControlDefault(int id, CNerUIVariant& value) override;

protected:
    bool AfterCreate() override;
    bool OnFamilyNotify(const MSG& msg, LRESULT& lResult) override;
    bool IsOwnFocusWindow(HWND hWnd) override;
    SIZE MeasureRawText() override;
    void StoreCurSel(int nIndex);
    HWND EditField();

    bool m_bEditable = false;
    std::vector<CStringW> m_asItems;
    int m_nCurSel = -1;
    int m_nMinVisible = 10;
    int m_nDroppedWidth = -1;
    int m_nHorizontalExtent = 0;
    bool m_bDroppedWidthComputed = false;
    bool m_bPressed = false;
    CNerRefPtr<INerDelegate_Ret1T<INerReference, bool, int>> m_pValueChange;
    CNerUIEventHandlerList m_onDropDownOpened;
    CNerUIEventHandlerList m_onDropDownClosed;

    // ---- undo (NerUIEditUndo.cpp) ----
public:
    // The records of a change the application made, given the value before it: the edit
    // field's text, the list's index. Nothing is recorded when the value stayed; a host without
    // an undo queue is reported.
    void RecordComboTextUndo(const CStringW& sOldText);
    void RecordComboSelectionUndo(int nOldIndex);

protected:
    // The host's queue, or null with the lapse reported (the line names the operation).
    CNerUIUndoQueue* QueueForRecord(int nLine);
    // Takes the edit field's change over and records it with the selections around it.
    void SyncComboEdit();
    int m_nPrevEditStart = 0;
    int m_nPrevEditEnd = 0;
};

// A control without text (up-down, progress bar): it measures as the element model's default,
// its size coming from its properties.
class CNerUIControlWithoutText : public CNerUIControl {
public:
    using CNerUIControl::CNerUIControl;
    bool MeasuresAsTheModel() override { return true; }
};

class CNerUIUpDown : public CNerUIControlWithoutText {
public:
    CNerUIUpDown();

    // Both bounds held to -32768..32767.
    void SetRange(int nLower, int nUpper);
    int GetLower() const { return m_nLower; }
    int GetUpper() const { return m_nUpper; }
    void SetBuddy(INerUIElement* pBuddy);
    INerUIElement* GetBuddy() const { return m_pBuddy.p; }
    void ApplyControlStyle() override;
    bool GetControlDefault(int id, CNerUIVariant& value) override;

protected:
    int m_nLower = 0;
    int m_nUpper = 100;
    CNerRefPtr<INerUIElement> m_pBuddy;
};

class CNerUIProgressBar : public CNerUIControlWithoutText {
public:
    CNerUIProgressBar();

    void SetRange(int nMaximum);
    void SetPos(int nPos);
    void SetStep(int nStep);
    // One step forward, as the control moves its bar.
    void StepIt();
    void SetMarquee(bool b);
    int GetPos() const { return m_nPos; }
    int GetMaximum() const { return m_nMaximum; }
    bool IsMarquee() const { return m_bMarquee; }
    void ApplyControlStyle() override;
    bool GetControlDefault(int id, CNerUIVariant& value) override;

protected:
    bool AfterCreate() override;

    int m_nMaximum = 100;
    int m_nPos = 0;
    int m_nStep = 10;
    bool m_bMarquee = false;
};

// An element over a native window the application made (a tree or list view): it keeps
// Windows' colours and takes the focus when its window or one inside it gets it.
class CNerUINativeHost : public CNerUIControl {
public:
    explicit CNerUINativeHost(HWND hWnd) : CNerUIControl(hWnd) {}
    bool GetControlDefault(int id, CNerUIVariant& value) override;

protected:
    bool IsOwnFocusWindow(HWND hWnd) override;
};

// The control window side of an element, or null.
CNerUIControlNative* NerUIControlOf(INerUIElement* pElement);

} // namespace NER

using NER::AddComboAllowance;
using NER::AddEditAllowance;
using NER::CNerUIButton;
using NER::CNerUICheckBox;
using NER::CNerUIComboBox;
using NER::CNerUIControl;
using NER::CNerUIControlNative;
using NER::CNerUIControlT;
using NER::CNerUIControlWithoutText;
using NER::CNerUIEdit;
using NER::CNerUINativeHost;
using NER::CNerUIProgressBar;
using NER::CNerUIRadioButton;
using NER::CNerUIStatic;
using NER::CNerUIUpDown;
using NER::INerUICheckGroup;
using NER::NerUIControlOf;
