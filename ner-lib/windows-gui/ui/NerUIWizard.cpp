#include "windows-gui/ui/NerUIWizard.h"

#include <iterator>
#include <mutex>

#include "portable/base/ner-localize.h"
#include "portable/ui/ner-ui-selector.h"

namespace NER {

namespace {

constexpr int kTextBack = 8448;
constexpr int kTextNext = 8450;
constexpr int kTextCancel = 8306;

// The English defaults of the button texts; a language file may replace them.
const char16_t* const kWizardTexts[] = {
    u"",         u"8306", u"Btn_Cancel", u"Cancel", u"",         u"8448",
    u"Btn_Back", u"Back", u"",           u"8450",   u"Btn_Next", u"Next",
};

void AddWizardTexts() {
    static std::once_flag once;
    std::call_once(
        once, [] { CLocalizedString::AddStrings(kWizardTexts, static_cast<int>(std::size(kWizardTexts))); });
}

// Room around the frame's rows, in 96-DPI pixels.
constexpr int kMargin = 8;
constexpr int kButtonMinWidth = 75;

} // namespace

// ---- CNerWizPage ----

CNerWizPage::CNerWizPage(CNerWizard* pWiz) : m_pWiz(pWiz) {
    if (pWiz == nullptr)
        NerAssertReport("NerUIWizard", 0, 0, u"m_pWiz", 1);
}

CNerWizPage::~CNerWizPage() = default;

// ---- CNerWizard ----

CNerWizard::CNerWizard() {
    AddWizardTexts();
    // The wizard routes its commands itself: Enter must not end the run as OK would, and
    // Escape and the close box go through Cancel's checks.
    SetHandlesCommands(false);
    const UINT codePage = NerUIFontCache().GetCurrentCodePage();
    CNerUIFontDesc* fonts[] = {&m_fontLarge, &m_fontMedium, &m_fontSmall};
    const int heights[] = {-16, -14, -12};
    for (int i = 0; i < 3; ++i) {
        fonts[i]->InitDerived(codePage, 2, false);
        fonts[i]->SetHeight(heights[i]);
    }
}

CNerWizard::~CNerWizard() {
    for (auto& page : m_pPages)
        if (page)
            page->m_pWiz = nullptr;
}

bool CNerWizard::LoadSettings(DWORD&, CStringW&) {
    return true;
}

bool CNerWizard::SaveSettings(DWORD&, CStringW&) {
    return true;
}

int CNerWizard::GetNextPage() {
    const int last = GetPageCount() - 1;
    return m_nCurPage < last ? m_nCurPage + 1 : last;
}

int CNerWizard::GetPrevPage() {
    return m_nCurPage > 0 ? m_nCurPage - 1 : 0;
}

void CNerWizard::OnPageChanged(int, int) {}

void CNerWizard::OnFinished() {}

bool CNerWizard::CanClose() {
    return true;
}

bool CNerWizard::CreateContent() {
    if (m_bCreated)
        return true;
    DWORD eErr = 0;
    CStringW sErr;
    LoadSettings(eErr, sErr);

    auto* frame = new CNerUITablePane;
    frame->SetPadding(kMargin, kMargin, kMargin, kMargin);
    frame->SetProperty(NerUIProp::RowGap, kMargin);
    CNerUITableBuilder& b = frame->GetTableBuilder();

    m_pHeader = new CNerUIText;
    m_pHeader->SetWrapWords();
    m_pHeader->SetMultiline();
    m_fontLarge.ApplyTo(m_pHeader);
    b.AddRow(m_pHeader).FillWidth();

    // The pages scroll when the wizard cannot grow to show the whole page: the header, the
    // message and the buttons stay where they are seen.
    m_pPageSelector = new CNerUISelectorPane;
    m_pPageScroller = new CNerUIPageScroller(m_pPageSelector);
    b.AddRow(m_pPageScroller).FillBoth();

    m_pMsgPane = new CNerUITablePane;
    m_pMsgPane->SetPadding(6, 4, 6, 4);
    m_pMsgText = new CNerUIText;
    m_pMsgText->SetWrapWords();
    m_pMsgText->SetMultiline();
    m_pMsgPane->GetTableBuilder().AddRow(m_pMsgText).FillWidth().Done();
    m_pMsgPane->SetVisible(false);
    b.AddRow(m_pMsgPane).FillWidth();

    // An etched line between the content and the buttons.
    auto* separator = new CNerUIControlWithoutText(u"Static", WS_CHILD | WS_VISIBLE | SS_ETCHEDHORZ, 0);
    separator->SetHeight(2);
    b.AddRow(separator).FillWidth();

    auto* bar = new CNerUITablePane;
    bar->SetProperty(NerUIProp::ColumnGap, 6);
    CNerUITableBuilder& bb = bar->GetTableBuilder();
    bb.AddFiller();
    for (int i = 0; i < _btnWizMax; ++i) {
        m_pBtns[i] = new CNerUIButton(GetButtonLabel(i));
        m_pBtns[i]->SetProperty(NerUIProp::MinWidth, kButtonMinWidth);
        bb.Add(m_pBtns[i]).NoFill();
    }
    // Escape and the close box click the button with the Cancel id.
    m_pBtns[_btnWizCancel]->SetID(IDCANCEL);
    m_pBtns[_btnWizBack]->OnClick(this, &CNerWizard::OnBack);
    m_pBtns[_btnWizNext]->OnClick(this, &CNerWizard::OnNext);
    m_pBtns[_btnWizCancel]->OnClick(this, &CNerWizard::OnCancelClicked);
    bb.EndRow().Done();
    b.AddRow(bar).FillWidth();
    b.Done();
    GetRootPane()->AddPage(frame);

    m_bCreated = true;
    bool ok = true;
    for (auto& page : m_pPages)
        if (!BuildPage(page))
            ok = false;
    if (m_nCurPage < 0 || m_nCurPage >= GetPageCount())
        m_nCurPage = 0;
    if (GetPageCount() > 0)
        ShowPage(m_nCurPage);
    return ok;
}

bool CNerWizard::BuildPage(CNerWizPage* pPage) {
    if (!pPage->BuildContent()) {
        NerAssertReport("NerUIWizard", 0, 0, u"pPage->BuildContent()", 1);
        return false;
    }
    pPage->GetTableBuilder().Done();
    // The selector wants a key of its own for each page.
    const int n = m_pPageSelector->GetCount();
    CStringW key;
    key.Format(u"page-%d", n);
    if (m_pPageSelector->AddPage(pPage, key) < 0) {
        NerAssertReport("NerUIWizard", 0, n, u"m_pPageSelector->AddPage(pPage)", 1);
        return false;
    }
    return true;
}

bool CNerWizard::AddPage(CNerWizPage* pPage) {
    if (pPage == nullptr) {
        NerAssertReport("NerUIWizard", 0, 0, u"pPage != NULL", 1);
        return false;
    }
    m_pPages.emplace_back(pPage);
    if (m_bCreated && !BuildPage(pPage))
        return false;
    // The page that was last is no longer: its Next leads on.
    if (m_bPageShown)
        UpdateNextLabel(m_nCurPage);
    return true;
}

int CNerWizard::FindPage(CNerWizPage* pPage) const {
    for (size_t i = 0; i < m_pPages.size(); ++i)
        if (m_pPages[i].p == pPage)
            return static_cast<int>(i);
    return -1;
}

CNerWizPage* CNerWizard::GetPage(int nIndex) const {
    if (nIndex < 0 || nIndex >= GetPageCount())
        return nullptr;
    return m_pPages[static_cast<size_t>(nIndex)].p;
}

bool CNerWizard::ShowPage(int nIndex) {
    CNerWizPage* pNew = GetPage(nIndex);
    if (pNew == nullptr || !m_bCreated) {
        NerAssertReport("NerUIWizard", 0, nIndex, u"nPage >= 0 && nPage < m_pPages.GetCount()", 1);
        return false;
    }
    // The first page shown leaves none.
    const int old = m_bPageShown ? m_nCurPage : -1;
    EnableButton(_btnWizBack, nIndex != 0);
    EnableButton(_btnWizNext, true);
    EnableButton(_btnWizCancel, true);
    UpdateNextLabel(nIndex);
    ShowState(CStringW(), false);
    if (CNerWizPage* pOld = GetPage(old)) {
        pOld->Exchange(true);
        pOld->OnActivate(false);
        pOld->SetVisible(false);
    }
    m_nCurPage = nIndex;
    OnPageChanged(old, nIndex);
    pNew->OnActivate(true);
    const int at = m_pPageSelector->IndexOf(pNew);
    if (!m_pPageSelector->SelectIndex(at))
        pNew->SetVisible(true);
    m_bPageShown = true;
    pNew->Exchange(false);
    UpdateContentLayout();
    return true;
}

void CNerWizard::UpdateNextLabel(int nPage) {
    if (!m_pBtns[_btnWizNext])
        return;
    const bool last = nPage == GetPageCount() - 1;
    m_pBtns[_btnWizNext]->SetText(last ? CStringW(u"Apply") : GetButtonLabel(_btnWizNext));
}

void CNerWizard::SetHeaderText(const CStringW& sText) {
    if (m_pHeader)
        m_pHeader->SetText(sText);
}

void CNerWizard::ShowState(const CStringW& sText, bool bErr) {
    NerTrace(u"CNerWizard::ShowState: bErr=%d text=%s\n", bErr ? 1 : 0, sText);
    if (!m_pMsgPane)
        return;
    m_pMsgText->SetText(sText);
    if (sText.IsEmpty()) {
        m_pMsgPane->SetVisible(false);
    } else {
        m_pMsgPane->SetProperty(NerUIProp::BackgroundColor,
                                static_cast<int>(bErr ? kErrorColour : kInfoColour));
        m_pMsgPane->SetVisible(true);
    }
    UpdateContentLayout();
}

BOOL CNerWizard::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                      DWORD dwMsgMapID) {
    const BOOL r = CNerUIDialog::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
    // The pages were measured before their window existed, in no window's fonts: now that
    // they are measured in it (at the monitor's DPI), the wizard takes the room they ask for.
    if (uMsg == WM_INITDIALOG && dwMsgMapID == 0)
        UpdateContentLayout();
    // A page that grew while shown (a choice showed the fields that go with it) asks for a
    // deferred layout: the wizard grows to it within the work area, else the page scrolls.
    if (uMsg == WM_TIMER && wParam == NerUIHostTimer::Relayout && dwMsgMapID == 0 && r)
        UpdateContentLayout();
    return r;
}

void CNerWizard::UpdateContentLayout() {
    // Grow within the owner's work area, never shrink, keep the place. Wider only when the
    // content cannot be laid out in the width it has: a message or a page's wrapping text
    // wraps within the width the wizard was laid out for instead of widening it.
    if (m_hWndHost == nullptr || !IsElementInitialized())
        return;
    int flags = 0x20 | 0x80;
    RECT client{};
    if (m_pElement != nullptr && ::GetClientRect(m_hWndHost, &client) &&
        m_pElement->CalcMinSize().cx > client.right - client.left)
        flags |= 0x10;
    UpdateLayout(flags);
}

void CNerWizard::EnableButton(int nButton, bool bEnable) {
    if (nButton < 0 || nButton >= _btnWizMax) {
        NerAssertReport("NerUIWizard", 0, nButton, u"btn >= 0 && btn < _btnWizMax", 1);
        return;
    }
    if (m_pBtns[nButton])
        m_pBtns[nButton]->SetEnabled(bEnable);
}

CStringW CNerWizard::GetButtonLabel(int nButton) {
    static CStringW labels[_btnWizMax];
    static std::once_flag once;
    if (nButton < 0 || nButton >= _btnWizMax) {
        NerAssertReport("NerUIWizard", 0, nButton, u"btn >= 0 && btn < _btnWizMax", 1);
        return CStringW(u">bad<");
    }
    std::call_once(once, [] {
        AddWizardTexts();
        labels[_btnWizBack] = CStringW(u"< ") + CLocalizedString::LookupPlain(kTextBack);
        labels[_btnWizNext] = CLocalizedString::LookupPlain(kTextNext) + CStringW(u" >");
        labels[_btnWizCancel] = CLocalizedString::LookupPlain(kTextCancel);
    });
    return labels[nButton];
}

bool CNerWizard::OnBack() {
    CNerWizPage* page = GetCurrentPage();
    if (page == nullptr || m_nCurPage == 0)
        return true;
    page->Exchange(true);
    ShowPage(GetPrevPage());
    return true;
}

bool CNerWizard::OnNext() {
    CNerWizPage* page = GetCurrentPage();
    if (page == nullptr)
        return true;
    CStringW sErr;
    if (!page->Validate(sErr)) {
        ::MessageBoxW(m_hWndHost, sErr.GetString(), u"Invalid data", MB_OK);
        return true;
    }
    if (m_nCurPage == GetPageCount() - 1) {
        page->Exchange(true);
        DWORD eErr = 0;
        CStringW sSaveErr;
        if (!SaveSettings(eErr, sSaveErr)) {
            m_sLastError = sSaveErr;
            ShowState(m_sLastError, true);
            EnableButton(_btnWizBack, true);
            EnableButton(_btnWizCancel, true);
            return true;
        }
        ShowState(CStringW(), false);
        OnFinished();
        CNerUINative::EndModalWithResult(this, 1);
        return true;
    }
    page->Exchange(true);
    ShowPage(GetNextPage());
    return true;
}

bool CNerWizard::OnCancelClicked() {
    if (CNerWizPage* page = GetCurrentPage())
        page->Exchange(true);
    if (!CanClose())
        return true;
    CNerUINative::EndModalWithResult(this, 2);
    // Taken: a click no handler takes would also reach the host as the Cancel command.
    return true;
}

} // namespace NER
