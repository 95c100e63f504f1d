// The wizard dialog: pages shown one at a time under a header text, a message pane for the
// state of the work (hidden while it has nothing to say), a separator line and the three
// buttons Back, Next and Cancel at the right of the footer. A page higher than the wizard can
// grow to within its monitor's work area scrolls (CNerUIPageScroller) above the footer.
//
// A wizard derives from CNerWizard, adds its pages (CNerWizPage, each a table pane that builds
// its own content) and calls CreateContent from its own Init; then it runs modally. The pages
// move the wizard's members to and from their fields in Exchange: with true from the page to
// the wizard (on leaving it), with false from the wizard to the page (on showing it). Next asks
// the page's Validate first; on the last page it reads "Apply", and Apply ends the run with 1
// once SaveSettings succeeded. Cancel, Escape and the close box end it with 2 when CanClose
// agrees.
//
// Pages are owned by the wizard's page list; a page keeps a plain pointer to its wizard, which
// the wizard clears when it goes.
//
// Threads: the UI thread that runs the dialog.
#pragma once

#include <vector>

#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIDialog.h"
#include "windows-gui/ui/NerUIFonts.h"
#include "windows-gui/ui/NerUIPageScroller.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER {

class CNerWizard;

class CNerWizPage : public CNerUITablePane {
public:
    explicit CNerWizPage(CNerWizard* pWiz);
    ~CNerWizPage() override;

    // Builds the page's elements; false when it could not.
    virtual bool BuildContent() { return true; }
    // The page becomes current (true) or stops being current (false).
    virtual void OnActivate(bool) {}
    // Whether the page's input may be taken; the reason goes to sErr when not.
    virtual bool Validate(CStringW&) { return true; }
    // bToWizard: the fields into the wizard's members, else the members into the fields.
    virtual bool Exchange(bool) { return true; }

    CNerWizard* m_pWiz;
};

class CNerWizard : public CNerUIDialog {
public:
    enum EButton { _btnWizBack = 0, _btnWizNext = 1, _btnWizCancel = 2, _btnWizMax = 3 };

    CNerWizard();
    ~CNerWizard() override;

    // What the wizard edits: read in LoadSettings, written in SaveSettings. Both take an error
    // kind and an error text out.
    virtual bool LoadSettings(DWORD& eErr, CStringW& sErr);
    virtual bool SaveSettings(DWORD& eErr, CStringW& sErr);
    // The page Next and Back lead to from the current one.
    virtual int GetNextPage();
    virtual int GetPrevPage();
    // nOld is -1 for the first page the wizard shows.
    virtual void OnPageChanged(int nOld, int nNew);
    // After a successful SaveSettings, before the run ends with 1.
    virtual void OnFinished();
    // Whether Cancel may end the run.
    virtual bool CanClose();
    // The creation step the subclass's Init calls once its pages are added: LoadSettings, the
    // frame with the header, pages, message pane, separator and buttons, every page's content,
    // then the current page shown. False when a page failed to build (the others still are).
    virtual bool CreateContent();
    // The first layout's steps, then the wizard grows to its pages once they are measured in
    // the window they lie in.
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;

    // Appends the page; a wizard already created builds its content at once. False for a
    // missing page or a failed build.
    bool AddPage(CNerWizPage* pPage);
    // The page's index, -1 when it is not in the list.
    int FindPage(CNerWizPage* pPage) const;
    int GetPageCount() const { return static_cast<int>(m_pPages.size()); }
    CNerWizPage* GetPage(int nIndex) const;
    CNerWizPage* GetCurrentPage() const { return GetPage(m_nCurPage); }
    // The page switch to the index; false for an index outside the page list.
    bool ShowPage(int nIndex);
    bool IsCreated() const { return m_bCreated; }

    void SetHeaderText(const CStringW& sText);
    // The text in the message pane, light red for an error and light green otherwise; an empty
    // text hides the pane.
    void ShowState(const CStringW& sText, bool bErr);
    void EnableButton(int nButton, bool bEnable);
    // The default label of a button: "< Back", "Next >", "Cancel" in the program's language.
    static CStringW GetButtonLabel(int nButton);

    // The buttons' handlers (each answers whether it kept the click to itself).
    bool OnBack();
    bool OnNext();
    // True when the wizard refused to close, false when it closed.
    bool OnCancelClicked();

    // The background colours of the message pane.
    static constexpr COLORREF kErrorColour = RGB(255, 200, 200);
    static constexpr COLORREF kInfoColour = RGB(200, 255, 200);

    CStringW m_sSysUserID;
    CStringW m_sSysUserAuthID;
    CStringW m_sSysUserFullName;
    CStringW m_sSysUserPwd;
    CStringW m_sProfileFolder;
    CStringW m_sLastError;

    std::vector<CNerRefPtr<CNerWizPage>> m_pPages;
    int m_nCurPage = 0;
    CNerRefPtr<CNerUIText> m_pHeader;
    CNerRefPtr<CNerUISelectorPane> m_pPageSelector;
    // The window the pages lie in; its content is the page selector.
    CNerRefPtr<CNerUIPageScroller> m_pPageScroller;
    CNerRefPtr<CNerUITablePane> m_pMsgPane;
    CNerRefPtr<CNerUIText> m_pMsgText;
    CNerRefPtr<CNerUIButton> m_pBtns[_btnWizMax];
    // Large, medium and small, from the toolkit's default face.
    CNerUIFontDesc m_fontLarge;
    CNerUIFontDesc m_fontMedium;
    CNerUIFontDesc m_fontSmall;

protected:
    bool BuildPage(CNerWizPage* pPage);
    // Lays the content out again after it changed size: the window grows where it must and
    // keeps its place.
    void UpdateContentLayout();
    // The Next button's label for the page.
    void UpdateNextLabel(int nPage);

    bool m_bCreated = false;
    bool m_bPageShown = false;
};

} // namespace NER

using NER::CNerWizard;
using NER::CNerWizPage;
