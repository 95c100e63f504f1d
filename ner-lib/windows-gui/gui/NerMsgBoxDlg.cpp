// The programs' own message box on the toolkit.
#include "windows-gui/gui/NerMsgBoxDlg.h"

#include <initializer_list>
#include <iterator>

#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-logclean.h"
#include "windows-gui/ui/NerUIPicture.h"

namespace NER {

namespace {

constexpr const char16_t* kDefaultButtonTexts[] = {u"",       u"&OK",     u"&Cancel",    u"&Abort",
                                                   u"&Retry", u"&Ignore", u"&Yes",       u"&No",
                                                   u"&Close", u"&Help",   u"&Try Again", u"&Continue"};
constexpr const char16_t* kDefaultClosingText = u"Closing in %1 seconds";

// The buttons of each button set, in the order they appear.
const std::initializer_list<int>* ButtonIds(UINT set) {
    static const std::initializer_list<int> kSets[] = {
        {IDOK},        {IDOK, IDCANCEL},    {IDABORT, IDRETRY, IDIGNORE},       {IDYES, IDNO, IDCANCEL},
        {IDYES, IDNO}, {IDRETRY, IDCANCEL}, {IDCANCEL, IDTRYAGAIN, IDCONTINUE},
    };
    return set < std::size(kSets) ? &kSets[set] : nullptr;
}

LPCWSTR SystemIconId(UINT type) {
    switch (type & 0xF0) {
    case 0x10:
        return IDI_HAND;
    case 0x20:
        return IDI_QUESTION;
    case 0x30:
        return IDI_EXCLAMATION;
    case 0x40:
        return IDI_ASTERISK;
    default:
        return nullptr;
    }
}

void FillProcessTexts() {
    CNerArray<CStringW>& texts = CNerMsgBoxDlg::MsgBoxButtonTexts();
    if (texts.GetCount() == 0) {
        for (const char16_t* t : kDefaultButtonTexts)
            texts.Add(CStringW(t));
        CNerMsgBoxDlg::MsgBoxClosingText() = kDefaultClosingText;
    }
    // A program that gave its own button texts but no closing text still gets a countdown
    // that says what it counts.
    if (CNerMsgBoxDlg::MsgBoxClosingText().IsEmpty())
        CNerMsgBoxDlg::MsgBoxClosingText() = kDefaultClosingText;
}

} // namespace

CNerArray<CStringW>& CNerMsgBoxDlg::MsgBoxButtonTexts() {
    static CNerArray<CStringW> texts;
    return texts;
}

CStringW& CNerMsgBoxDlg::MsgBoxClosingText() {
    static CStringW text;
    return text;
}

CStringW& CNerMsgBoxDlg::MsgBoxDontAskText() {
    static CStringW text(u"Do not ask me again");
    return text;
}

CNerMsgBoxDlg::CNerMsgBoxDlg() : CNerUIDialog(u"", 0x82CC0080, 0) {
    m_crWindow = ::GetSysColor(COLOR_WINDOW);
    m_crMenu = ::GetSysColor(COLOR_MENU);
    // One step darker than the button bar; a colour too dark for the step keeps its own.
    m_crSeparator = static_cast<uint32_t>(m_crMenu) >= 0x101010u ? m_crMenu - 0x101010 : m_crMenu;
    FillProcessTexts();
}

CNerMsgBoxDlg::~CNerMsgBoxDlg() = default;

void CNerMsgBoxDlg::Build(UINT type, const CStringW& title, const CStringW& text, const CStringW& marker,
                          HINSTANCE resourceModule, UINT windowIconId, bool* dontAsk,
                          uint16_t timeoutSeconds) {
    m_pDontAsk = dontAsk;
    SetMaxSize(750, -1);
    m_font.InitDerived(static_cast<UINT>(CLocalizedString::GetCodePage()), 2, false);

    auto* iconPane = new CNerUITablePane();
    auto* buttonPane = new CNerUITablePane();
    buttonPane->SetProperty(NerUIProp::ColumnGap, 9);
    m_pButtonPane = buttonPane;
    CStringW message(text);
    message.Replace(u"\n", u"\r\n");

    auto* buttonBar = new CNerUITablePane();
    buttonBar->SetProperty(NerUIProp::BackgroundColor, static_cast<int>(m_crMenu));
    buttonBar->SetPadding(0, 9, 0, 9);
    auto* separator = new CNerUITablePane();
    separator->SetProperty(NerUIProp::BackgroundColor, static_cast<int>(m_crSeparator));

    m_pCountdown = new CNerUIStatic();
    m_pCountdown->SetProperty(NerUIProp::BackgroundColor, static_cast<int>(m_crWindow));
    m_pCountdown->SetVisible(timeoutSeconds != 0);

    m_pCheckBox = new CNerUICheckBox(MsgBoxDontAskText());
    m_pCheckBox->SetProperty(NerUIProp::BackgroundColor, static_cast<int>(m_crWindow));
    m_pCheckBox->SetVisible(dontAsk != nullptr);
    m_pCheckBox->OnClick(this, &CNerMsgBoxDlg::OnDontAskClicked);

    m_pMessage = new CNerUIEdit(message);
    m_pMessage->SetProperty(NerUIProp::Multiline, true);
    m_pMessage->SetProperty(NerUIProp::ReadOnly, true);
    m_font.ApplyTo(m_pMessage);
    m_pMessage->SetWrapWords();
    m_pMessage->SetProperty(NerUIProp::CellVerticalFill, false);
    m_pMessage->SetProperty(NerUIProp::CellVerticalAlign, 0);

    auto* textRow = new CNerUITablePane();
    auto* messageArea = new CNerUITablePane();
    messageArea->SetPadding(18, 18, 18, 18);
    messageArea->SetProperty(NerUIProp::RowGap, 9);

    m_pMarker = new CNerUIStatic(marker);
    m_pMarker->SetID(kMarkerId);
    m_pMarker->SetVisible(false);
    for (int id :
         {NerUIProp::MinWidth, NerUIProp::PreferredWidth, NerUIProp::MinHeight, NerUIProp::PreferredHeight})
        m_pMarker->SetProperty(id, 0);
    GetRootPane()->SetProperty(NerUIProp::BackgroundColor, static_cast<int>(m_crWindow));

    buttonBar->GetTableBuilder().AddFiller().Add(buttonPane).Done();
    textRow->GetTableBuilder().Add(iconPane).Add(m_pMessage).FillWidth().Done();
    messageArea->GetTableBuilder()
        .AddRow(textRow)
        .FillWidth()
        .AddRow(m_pCheckBox)
        .FillWidth()
        .AddRow(m_pCountdown)
        .FillWidth()
        .Done();
    auto* root = new CNerUITablePane();
    root->GetTableBuilder()
        .AddRow(m_pMarker)
        .SetCellPadding(18, 0, 18, 0)
        .FillWidth()
        .AddRow(messageArea)
        .FillWidth()
        .AddRow(separator)
        .SetCellHeight(1)
        .FillWidth()
        .AddRow(buttonBar)
        .FillWidth()
        .Done();
    GetRootPane()->AddPage(root);
    m_pContent = root;

    SetTitle(title.GetString());
    if (resourceModule != nullptr) {
        // The window keeps the handle for both sizes; the picture value owns it.
        m_pWindowIcon.reset(new CNerUIImage(MAKEINTRESOURCEW(windowIconId), false));
        SetIcon(m_pWindowIcon->GetIcon());
    }
    AddIcon(type, iconPane);
    AddButtons(type, buttonPane);

    if (timeoutSeconds != 0) {
        m_nSecondsLeft = timeoutSeconds;
        SetAutoClose(static_cast<int>(timeoutSeconds) * 1000, 0, true);
        UpdateCountdownText(m_nSecondsLeft);
        StartIdleWatch(new CNerSimpleEventHandlerT<CNerMsgBoxDlg>(this, &CNerMsgBoxDlg::OnUserIdle));
    }
    WindowEvents().Add(CNerRefPtr<INerDelegate_Ret1T<INerReference, bool, int>>(
        new CNer1ArgEventHandlerT<CNerMsgBoxDlg, int>(this, &CNerMsgBoxDlg::OnRootNotify)));
}

void CNerMsgBoxDlg::AddIcon(UINT type, CNerUITablePane* pPane) {
    LPCWSTR id = SystemIconId(type);
    if (id == nullptr)
        return;
    HICON icon = ::LoadIconW(nullptr, id);
    m_pIconImage = new CNerUIImage(icon, ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), true);
    auto* picture = new CNerUIPicture();
    picture->SetImage(m_pIconImage);
    pPane->GetTableBuilder().Add(picture).Done();
    pPane->SetProperty(NerUIProp::CellPaddingRight, 9);
}

void CNerMsgBoxDlg::AddButtons(UINT type, CNerUITablePane* pPane) {
    const std::initializer_list<int>* ids = ButtonIds(type & 0x0F);
    if (ids == nullptr) {
        NerAssertReport("msg-box2", 307, 0, u"FALSE", 0);
        return;
    }
    const UINT defaultIndex = (type >> 8) & 0x0F;
    const CNerArray<CStringW>& texts = MsgBoxButtonTexts();
    CNerUITableBuilder& b = pPane->GetTableBuilder();
    for (int id : *ids) {
        auto* button = new CNerUIButton();
        if (static_cast<size_t>(id) < texts.GetCount())
            button->SetText(texts[static_cast<size_t>(id)]);
        // Only the first button can be the default, and only when it is OK or Yes: a box
        // that asks for the second has none, so Return presses nothing by accident.
        if ((id == IDOK || id == IDYES) && (defaultIndex == 0 || defaultIndex > 11)) {
            button->SetProperty(NerUIProp::Default, true);
            button->SetProperty(NerUIProp::DefaultFocus, true);
        }
        button->SetProperty(NerUIProp::MinWidth, 70);
        button->SetProperty(NerUIProp::EnlargeWidthBy, 4);
        button->SetProperty(NerUIProp::EnlargeHeightBy, 4);
        button->SetID(id);
        // A press ends the box with the button's id, Retry, Try Again and Continue as well.
        button->SetClosesWindow();
        b.Add(button);
    }
    b.Done();
}

void CNerMsgBoxDlg::UpdateCountdownText(int nSeconds) {
    CStringW seconds;
    seconds.Format(u"%d", nSeconds);
    CStringW line(MsgBoxClosingText());
    line.Replace(u"%1", seconds.GetString());
    m_pCountdown->SetText(line);
}

bool CNerMsgBoxDlg::OnDontAskClicked() {
    if (m_pDontAsk == nullptr) {
        NerAssertReport("msg-box2", 201, 0, u"FALSE", 0);
        return true;
    }
    *m_pDontAsk = m_pCheckBox->GetValue().GetBool();
    return true;
}

bool CNerMsgBoxDlg::OnUserIdle() {
    if (m_nAutoCloseMs > 0)
        CNerUIWindowImpl::SetTimer(
            kCountdownTimerId, 1000, true,
            new CNerSimpleEventHandlerT<CNerMsgBoxDlg>(this, &CNerMsgBoxDlg::OnCountdownTick));
    return false;
}

bool CNerMsgBoxDlg::OnCountdownTick() {
    if (m_pCountdown != nullptr) {
        --m_nSecondsLeft;
        UpdateCountdownText(m_nSecondsLeft);
    }
    return false;
}

bool CNerMsgBoxDlg::OnRootNotify(int nCode) {
    if (nCode == NerUIEvent::Created) {
        // Without an icon the text starts at the edit's inset: the lines below follow it.
        if (m_pIconImage == nullptr) {
            int inset = m_pMessage->GetPropertyAs(NerUIProp::InsetLeft);
            m_pCheckBox->SetProperty(NerUIProp::CellPaddingLeft, inset);
            m_pCountdown->SetProperty(NerUIProp::CellPaddingLeft, inset);
        }
    } else if (nCode == NerUIEvent::Closing) {
        if (m_nAutoCloseMs > 0)
            CNerUIWindowImpl::KillTimer(kCountdownTimerId);
    }
    return false;
}

int NerShowMsgBoxDlg(HWND owner, const char16_t* text, const char16_t* caption, UINT type) {
    auto* box = new CNerMsgBoxDlg();
    box->AddRef();
    box->Build(type, CStringW(caption), CStringW(text), CStringW(CNerMsgBoxDlg::kProgramMarker), nullptr, 0,
               nullptr, 0);
    int result = static_cast<int>(box->DoModal(owner));
    box->Release();
    return result;
}

void NerInstallMsgBoxDlgHandler() {
    NerSetMessageBoxHandler(&NerShowMsgBoxDlg);
}

} // namespace NER
