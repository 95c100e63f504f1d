// What the options dialogs' headless tests share: the language table as the toolkit's text-id
// translator, texts as UTF-8, an element's own window, element dumps without handles, a
// program starter that records, the message-box answering hook, and a fixture base holding the
// dialog shown modeless with the user's actions on a form dialog's fields.
//
// Threads: the test's thread, which is the UI thread.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "krfilesys-gui/main-program/kr-program-starter.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-textconv.h"
#include "windows-gui/gui/NerFormField.h"
#include "windows-gui/gui/NerFormNumericEdit.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"
#include "windows-gui/ui/NerUINative.h"

namespace korvelantest {

// The language table's texts by id, as the main window gives them to the toolkit.
inline bool Translate(int id, CStringW& text) {
    if (g_mStrings.Lookup(id) == nullptr)
        return false;
    text = CLocalizedString::LookupPlain(id);
    return true;
}

inline std::string S(const CStringW& s) {
    const CStringA a = NER::NerWideToUtf8(s);
    return std::string(a.GetString(), static_cast<size_t>(a.GetLength()));
}

inline HWND WindowOf(INerUIElement* pElement) {
    NER::CNerUIControlNative* pNative = NER::NerUIControlOf(pElement);
    return pNative != nullptr ? pNative->GetOwnWindow() : nullptr;
}

// Window handles, icon handles and the forms' generated names differ between two trees;
// everything else must not.
inline std::string DumpOf(INerUIElement* e) {
    static const std::regex handle("HWND='[^']*'|hIcon=[0-9A-Fa-f]+|NERFORM_UNIQUE_[0-9]+");
    return std::regex_replace(S(e->DumpHtml()), handle, "handle");
}

// Records what would have been opened.
struct CRecordingStarter : NER::IKrProgramStarter {
    bool Open(const CStringW& sPath, const char16_t*, CStringW&) override {
        opened.push_back(S(sPath));
        return true;
    }
    bool Start(const CStringW&, const CNerArray<CStringW>&, const CNerArray<CStringW>&, CStringW&) override {
        return false;
    }
    std::vector<std::string> opened;
};

// The text of the box, its "\r\n" line breaks as "\n".
inline std::string MsgBoxText(NER::CNerMsgBoxDlg* pBox) {
    std::string text = S(CStringW(pBox->GetMessageElement()->GetText()));
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at, 1);
    return text;
}

// The body of a WH_MSGFILTER hook: the box shown, if any, is ended with the answer and its
// text appended to the list; every dialog-box filter call wakes the modal loop.
inline LRESULT AnswerMsgBoxes(int code, WPARAM wParam, LPARAM lParam, std::vector<std::string>& boxes,
                              int nAnswer) {
    if (code == MSGF_DIALOGBOX) {
        if (NER::CNerMsgBoxDlg* box = NER::KrGetShownMsgBox()) {
            boxes.push_back(MsgBoxText(box));
            ::EndDialog(box->m_hWnd, nAnswer);
        }
        ::PostThreadMessageW(::NerPlatformThreadId(), WM_NULL, 0, 0);
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

// A fixture that shows one dialog modeless at a time: its Open fills m_pShown (one reference
// held) and m_hShown, Close gives both up. The user's actions are for a form dialog only.
template <class TDialog>
class ShownDialogTest : public NER::gui::test::GuiTest {
protected:
    void Close() {
        if (m_hShown != nullptr && IsWindow(m_hShown))
            DestroyWindow(m_hShown);
        m_hShown = nullptr;
        Pump();
        if (m_pShown != nullptr)
            m_pShown->Release();
        m_pShown = nullptr;
    }

public:
    // What the user does: ticks or clears a box, types into an edit, picks a choice.
    void Click(const CStringW& id) {
        auto* box = dynamic_cast<CNerFormCheckBox*>(m_pShown->GetField(CNerUIVariant(id)));
        ASSERT_NE(nullptr, box) << S(id);
        SendMessageW(WindowOf(box->GetCheckBox()), BM_CLICK, 0, 0);
        Pump();
    }
    void Type(const CStringW& id, const char16_t* text) {
        CNerFormField* field = m_pShown->GetField(CNerUIVariant(id));
        INerUIElement* edit = nullptr;
        if (auto* num = dynamic_cast<CNerFormNumEditWithSpin*>(field))
            edit = num->GetEdit();
        else if (auto* box = dynamic_cast<CNerFormEditBox*>(field))
            edit = box->GetEdit();
        ASSERT_NE(nullptr, edit) << S(id);
        SetWindowTextW(WindowOf(edit), text);
        Pump();
    }
    // The change a select or the selector reports when the user picks an entry.
    void Pick(const CStringW& id, const CNerUIVariant& value) {
        m_pShown->SetFieldValue(CNerUIVariant(id), value);
        m_pShown->OnFieldChanged(CNerUIVariant(id));
        Pump();
    }
    void Save() {
        SendMessageW(m_hShown, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
        Pump();
    }
    void Cancel() {
        SendMessageW(GetDlgItem(m_hShown, IDCANCEL), BM_CLICK, 0, 0);
        Pump();
    }
    bool Enabled(const CStringW& id) { return m_pShown->GetField(CNerUIVariant(id))->GetElement()->IsEnabled(); }
    bool Shown(const CStringW& id) {
        CNerFormField* f = m_pShown->GetField(CNerUIVariant(id));
        return f != nullptr && f->GetElement()->IsVisible();
    }
    CNerUIVariant Value(const CStringW& id) { return m_pShown->GetFieldValue(CNerUIVariant(id)); }

protected:
    TDialog* m_pShown = nullptr;
    HWND m_hShown = nullptr;
};

} // namespace korvelantest
