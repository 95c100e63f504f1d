// The sample wizard of the wizard suites: three pages (a welcome text, a name field, a summary)
// whose operations and the wizard's own write what they do into the wizard's trace, with
// answers a test can set (a page's Validate refusing with a text, SaveSettings failing, Cancel
// refused). The name page moves its field to and from the wizard's m_sSysUserID.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "windows-gui/ui/NerUIWizard.h"

namespace NER::gui::test {

class CSampleWizard;

class CSamplePage : public CNerWizPage {
public:
    CSamplePage(CSampleWizard* pWiz, int nIndex, const char16_t* pszTitle);

    bool BuildContent() override;
    void OnActivate(bool bShown) override;
    bool Validate(CStringW& sErr) override;
    bool Exchange(bool bToWizard) override;

    int m_nIndex;
    CStringW m_sTitle;
    // Validate refuses with this text when it is not empty.
    CStringW m_sRefusal;
    // Validate disables Next, as a page that starts a long save does.
    bool m_bDisableNextOnValidate = false;
    bool m_bFailBuild = false;
    CNerUIEdit* m_pName = nullptr;

private:
    CSampleWizard* Wiz() const;
};

class CSampleWizard : public CNerWizard {
public:
    CSampleWizard() {
        SetResizable(false);
        // Centred on the owner's window, not on its monitor.
        SetDefaultLayoutFlags(255 | 0x100);
        SetTitle(u"Sample wizard");
    }
    static HINSTANCE GetResourceInstance() { return ::GetModuleHandleW(nullptr); }

    // The pages and the content, as a subclass's Init makes them.
    void Init(bool bCreate = true) {
        const char16_t* titles[] = {u"Welcome to the sample", u"Your name", u"Ready to apply"};
        for (int i = 0; i < 3; ++i) {
            m_pages[i] = new CSamplePage(this, i, titles[i]);
            AddPage(m_pages[i]);
        }
        if (bCreate) {
            CreateContent();
            SetHeaderText(u"Sample set-up");
        }
    }

    bool LoadSettings(DWORD& eErr, CStringW& sErr) override {
        Log("load");
        return CNerWizard::LoadSettings(eErr, sErr);
    }
    bool SaveSettings(DWORD& eErr, CStringW& sErr) override {
        Log("save " + Narrow(m_sSysUserID));
        if (!m_sSaveFailure.IsEmpty()) {
            sErr = m_sSaveFailure;
            return false;
        }
        return true;
    }
    void OnPageChanged(int nOld, int nNew) override {
        Log("changed " + std::to_string(nOld) + " " + std::to_string(nNew));
    }
    void OnFinished() override { Log("finished"); }
    bool CanClose() override {
        Log(m_bMayClose ? "may close" : "may not close");
        return m_bMayClose;
    }

    // The modal loop of a message box over the wizard goes idle: the test's answer to it.
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override {
        if (uMsg == WM_ENTERIDLE && m_onBoxIdle) {
            m_onBoxIdle(reinterpret_cast<HWND>(lParam));
            lResult = 0;
            return TRUE;
        }
        return CNerWizard::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
    }

    void Log(const std::string& line) { m_trace.push_back(line); }
    static std::string Narrow(const CStringW& s) {
        std::string out;
        for (int i = 0; i < s.GetLength(); ++i)
            out += static_cast<char>(s[i]);
        return out;
    }
    std::vector<std::string> TakeTrace() {
        std::vector<std::string> t;
        t.swap(m_trace);
        return t;
    }
    bool IsButtonEnabled(int n) { return m_pBtns[n]->IsEnabled(); }
    CStringW ButtonText(int n) { return NerUIControlOf(m_pBtns[n])->GetText(); }

    CSamplePage* m_pages[3] = {nullptr, nullptr, nullptr};
    std::vector<std::string> m_trace;
    CStringW m_sSaveFailure;
    bool m_bMayClose = true;
    std::function<void(HWND)> m_onBoxIdle;
};

inline CSamplePage::CSamplePage(CSampleWizard* pWiz, int nIndex, const char16_t* pszTitle)
    : CNerWizPage(pWiz), m_nIndex(nIndex), m_sTitle(pszTitle) {}

inline CSampleWizard* CSamplePage::Wiz() const {
    return static_cast<CSampleWizard*>(m_pWiz);
}

inline bool CSamplePage::BuildContent() {
    Wiz()->Log("build " + std::to_string(m_nIndex));
    if (m_bFailBuild)
        return false;
    SetProperty(NerUIProp::RowGap, 6);
    SetProperty(NerUIProp::ColumnGap, 4);
    CNerUITableBuilder& b = GetTableBuilder();
    auto* title = new CNerUIText(m_sTitle);
    Wiz()->m_fontMedium.ApplyTo(title);
    b.AddRow(title).FillWidth();
    if (m_nIndex == 1) {
        m_pName = new CNerUIEdit(u"");
        m_pName->SetBorder();
        m_pName->SetMinWidthChars(20);
        b.Add(new CNerUIStatic(u"Name:")).NoFill().Add(m_pName).FillWidth().EndRow();
    } else {
        auto* note = new CNerUIText(m_nIndex == 0 ? u"This wizard asks for a name and applies it."
                                                  : u"Apply writes the name.");
        Wiz()->m_fontSmall.ApplyTo(note);
        b.AddRow(note).FillWidth();
    }
    b.AddFiller().EndRow();
    return true;
}

inline void CSamplePage::OnActivate(bool bShown) {
    Wiz()->Log("activate " + std::to_string(m_nIndex) + (bShown ? " true" : " false"));
}

inline bool CSamplePage::Validate(CStringW& sErr) {
    Wiz()->Log("validate " + std::to_string(m_nIndex) + (sErr.IsEmpty() ? "" : " with a text"));
    if (m_bDisableNextOnValidate)
        m_pWiz->EnableButton(CNerWizard::_btnWizNext, false);
    if (m_sRefusal.IsEmpty())
        return true;
    sErr = m_sRefusal;
    return false;
}

inline bool CSamplePage::Exchange(bool bToWizard) {
    Wiz()->Log("exchange " + std::to_string(m_nIndex) + (bToWizard ? " true" : " false"));
    if (m_pName != nullptr) {
        if (bToWizard)
            m_pWiz->m_sSysUserID = m_pName->GetEditText();
        else
            m_pName->SetEditText(m_pWiz->m_sSysUserID);
    }
    return true;
}

} // namespace NER::gui::test
