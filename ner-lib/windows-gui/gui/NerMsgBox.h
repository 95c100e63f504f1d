// The system library's own message box: the message in a read-only edit the user can select
// and copy, an optional countdown that closes the box with its default button, an optional
// "Do not ask me again" check box, and a hidden marker control (id 13749) by which a second
// start of the program finds the box from outside. It takes MessageBoxW's type flags (buttons,
// icon, default button, system-modal) and ends with the same command ids. The dialog is built
// at run time as an in-memory template over the layer's dialog manager; sizes are dialog units
// of the message font.
//
// Use: construct with the type, set the marker and the window icon, SetCheckBox or SetTimeout
// when wanted, SetTexts, DoModal, then GetCheckBox. Threads: the UI thread that shows it.
#pragma once

#include <vector>

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "windows-gui/atl/atl-dialog.h"

namespace NER {

class CNerMsgBox : public CDialogImpl<CNerMsgBox> {
public:
    static constexpr int kIconId = 101;
    static constexpr int kTextId = 102;
    static constexpr int kMarkerId = 13749;
    static constexpr int kCountdownId = 103;
    static constexpr int kCheckBoxId = 104;
    static constexpr UINT kTimerId = 1;
    static constexpr int kLastEndingId = 9; // IDHELP: ids 1 to 9 end the box

    explicit CNerMsgBox(UINT type);
    ~CNerMsgBox();
    CNerMsgBox(const CNerMsgBox&) = delete;
    CNerMsgBox& operator=(const CNerMsgBox&) = delete;

    void SetCheckBox(bool ticked) { m_checkState = ticked ? 1 : 0; }
    void SetTimeout(int seconds);
    // Needs the button list (made at construction); lays the box out.
    void SetTexts(const CStringW& caption, const CStringW& text);
    // The command id that ended the box (-1 when it could not be shown).
    INT_PTR DoModal(HWND parent = ::GetActiveWindow());
    bool GetCheckBox() const { return m_checkState == 1; }

    // The process-wide button text of a command id ("&Yes"); empty for ids without one.
    static CStringW GetButtonText(int id);

    // Set directly by the caller before the box is shown.
    CStringW m_marker;
    HINSTANCE m_windowIconModule = nullptr;
    UINT m_windowIconId = 0;

    // What the layout made, for callers that look and for tests.
    const std::vector<int>& GetButtons() const { return m_buttons; } // right to left
    int GetDefaultIndex() const { return m_defaultIndex; }
    const RECT& GetDialogRect() const { return m_dialogRect; }
    const RECT& GetTextRect() const { return m_textRect; }
    const CStringW& GetText() const { return m_text; }

    BEGIN_MSG_MAP(CNerMsgBox)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    COMMAND_RANGE_HANDLER(IDOK, kLastEndingId, OnCommand)
    END_MSG_MAP()

private:
    void BuildButtons();
    CStringW CountdownText(int seconds) const;
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnCommand(WORD, WORD id, HWND, BOOL&);

    UINT m_type;
    HICON m_icon = nullptr;
    int m_iconIdUser = -1;
    int m_checkState = -1;
    DWORD m_timeout = 0;
    DWORD m_startTick = 0;
    CStringW m_caption;
    CStringW m_text;
    std::vector<int> m_buttons;
    int m_defaultIndex = 0;
    bool m_textCut = false; // taller than the work area leaves it: it scrolls
    RECT m_dialogRect{}, m_contentRect{}, m_textRect{}, m_iconRect{}, m_countdownRect{}, m_checkRect{};
    HICON m_windowIcons[2] = {nullptr, nullptr};
};

} // namespace NER

using NER::CNerMsgBox;
