#include "korvelan/options/schedule-dlg.h"

#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "portable/base/ner-localize.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER {

namespace {

// Pop-up, caption, system menu, sizing border, modal frame, clipping its children.
constexpr DWORD kScheduleStyle =
    WS_POPUP | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME;

constexpr int kStrScheduleFor = 505;
constexpr int kStrLine1 = 506;
constexpr int kStrMinute = 507;
constexpr int kStrHour = 508;
constexpr int kStrDayOfMonth = 509;
constexpr int kStrMonth = 510;
constexpr int kStrDayOfWeek = 511;
constexpr int kStrExplain = 512;
constexpr int kBtnOk = 8305;
constexpr int kBtnCancel = 8306;
constexpr int kRuns = 10;

bool IsBlank(char16_t ch) {
    return ch == u' ' || ch == u'\t' || ch == u'\n' || ch == u'\r' || ch == u'\v' || ch == u'\f';
}

// The piece with the white space taken out that may stand before each of its numbers: at its
// start and right after the dash and the slash. The range reader wants each number at once.
CStringW WithoutBlanksBeforeNumbers(const CStringW& sPiece) {
    CStringW out;
    bool bNumberNext = true;
    for (int i = 0; i < sPiece.GetLength(); ++i) {
        const char16_t ch = sPiece[i];
        if (bNumberNext && IsBlank(ch))
            continue;
        bNumberNext = ch == u'-' || ch == u'/';
        out += ch;
    }
    return out;
}

CStringW Text(int nId) {
    return CLocalizedString::LookupPlain(nId);
}

CNerUIText* OneLine(const CStringW& sText) {
    auto* pText = new CNerUIText(sText);
    pText->SetProperty(NerUIProp::MinWidth, 100);
    return pText;
}

} // namespace

bool KrParseScheduleField(const CStringW& sText, CIntRangeList& list, CStringW& sError) {
    list.RemoveAll();
    CStringW rest = sText;
    for (;;) {
        CStringW piece;
        NerSplitAtChar(rest, piece, rest, u',');
        if (piece.IsEmpty())
            return true;
        CIntRange range;
        DWORD eErr = 0;
        CStringW sRangeError;
        if (!range.Parse(WithoutBlanksBeforeNumbers(piece), eErr, sRangeError)) {
            sError = u"Bad int range: ";
            sError += piece;
            return false;
        }
        list.AddTail(range);
    }
}

CJobScheduleDlg::CJobScheduleDlg() : CNerUIDialog(u"", kScheduleStyle, 0) {
    SetInitialSize(200, 50);
}

CJobScheduleDlg::~CJobScheduleDlg() = default;

CIntRangeList& CJobScheduleDlg::ListOf(EField field) {
    switch (field) {
    case enMinute:
        return m_schedule.Minute;
    case enHour:
        return m_schedule.Hour;
    case enDayOfWeek:
        return m_schedule.DayOfWeek;
    case enDayOfMonth:
        return m_schedule.DayOfMonth;
    default:
        return m_schedule.Month;
    }
}

void CJobScheduleDlg::BuildEditor() {
    m_font.InitDerived(static_cast<UINT>(CLocalizedString::GetCodePage()), 2, false);
    CNerUISelectorPane* pRoot = GetRootPane();
    pRoot->RemoveAll();
    m_font.ApplyTo(pRoot);

    auto* content = new CNerUITablePane();
    NerUISetPadding4(content, 20);
    content->SetProperty(NerUIProp::RowGap, 10);
    CNerUITableBuilder& rows = content->GetTableBuilder();
    rows.AddRow(new CNerUIText(Text(kStrLine1)));

    const struct {
        EField field;
        int nLabel;
        const char16_t* pszHint;
    } fields[] = {
        {enMinute, kStrMinute, u"(0 to 59)"},          {enHour, kStrHour, u"(0 to 23)"},
        {enDayOfWeek, kStrDayOfWeek, u"(0=Sun to 6=Sat)"}, {enDayOfMonth, kStrDayOfMonth, u"(1 to 31)"},
        {enMonth, kStrMonth, u"(1 to 12)"},
    };
    for (const auto& f : fields) {
        auto* row = new CNerUITablePane();
        row->SetProperty(NerUIProp::ColumnGap, 10);
        m_pEdits[f.field] = new CNerUIEdit(ListOf(f.field).ToString());
        m_pEdits[f.field]->SetProperty(NerUIProp::MinWidth, 100);
        row->GetTableBuilder()
            .AddFiller()
            .Add(OneLine(Text(f.nLabel)))
            .Add(m_pEdits[f.field])
            .AddFiller()
            .Add(OneLine(f.pszHint))
            .EndRow()
            .Done();
        rows.AddRow(row).FillWidth();
    }

    auto* explain = new CNerUIText(Text(kStrExplain));
    explain->SetProperty(NerUIProp::Multiline, true);
    explain->SetProperty(NerUIProp::WordWrap, false);
    rows.AddRow(explain);

    m_pOkButton = new CNerUIButton(Text(kBtnOk));
    m_pOkButton->SetID(kIdOk);
    m_pOkButton->SetProperty(NerUIProp::Default, true);
    m_pOkButton->OnClick(this, &CJobScheduleDlg::OnOK);
    // Cancel ends the dialog with 0: nothing was confirmed.
    auto* cancel = new CNerUIButton(Text(kBtnCancel));
    cancel->OnClick(this, &CJobScheduleDlg::OnCancel);
    m_pTestButton = new CNerUIButton(CStringW(u"Test"));
    m_pTestButton->OnClick(this, &CJobScheduleDlg::OnTest);
    for (CNerUIButton* pButton : {m_pOkButton, cancel, m_pTestButton})
        pButton->SetProperty(NerUIProp::MinWidth, 75);
    for (CNerUIButton* pButton : {m_pOkButton, cancel}) {
        pButton->SetProperty(NerUIProp::EnlargeWidthBy, 4);
        pButton->SetProperty(NerUIProp::EnlargeHeightBy, 4);
    }
    m_pTestButton->SetProperty(NerUIProp::EnlargeWidthBy, 1);
    m_pTestButton->SetProperty(NerUIProp::EnlargeHeightBy, 1);
    auto* buttons = new CNerUITablePane();
    buttons->GetTableBuilder()
        .AddFiller()
        .Add(m_pOkButton)
        .Add(cancel)
        .AddFiller()
        .Add(m_pTestButton)
        .AddFiller()
        .EndRow()
        .Done();
    rows.AddRow(buttons).FillWidth().Done();
    pRoot->AddPage(content);
}

bool CJobScheduleDlg::ReadFields(CStringW& sError) {
    for (EField field : {enMinute, enHour, enDayOfMonth, enMonth, enDayOfWeek}) {
        const CStringW sText = m_pEdits[field] != nullptr ? m_pEdits[field]->GetEditText() : CStringW();
        if (!KrParseScheduleField(sText, ListOf(field), sError))
            return false;
    }
    // An entirely empty schedule is left empty by the engine's rules (it means "no schedule"
    // there); here it was typed as "any time", which runs every hour on the hour.
    if (m_schedule.IsEmpty())
        m_schedule.Minute.AddTail(CIntRange(0, 0, 1));
    m_schedule.Normalize();
    return true;
}

CStringW CJobScheduleDlg::TestMessage(const CStringW& sTable) const {
    CStringW s(m_bGroup ? u"Group " : u"Job ");
    s += u"will run at (1 year time table, first 10 runs):\n";
    s += sTable.IsEmpty() ? CStringW(u"(Never)") : sTable;
    return s;
}

bool CJobScheduleDlg::OnOK() {
    CStringW sError;
    if (!ReadFields(sError)) {
        KrMsgBox(m_hWnd, sError, MB_OK | MB_ICONERROR);
        return true;
    }
    return false;
}

bool CJobScheduleDlg::OnCancel() {
    EndModal(0);
    return true;
}

bool CJobScheduleDlg::OnTest() {
    CStringW sError;
    if (!ReadFields(sError)) {
        KrMsgBox(m_hWnd, sError, MB_OK | MB_ICONERROR);
        return false;
    }
    for (EField field : {enMinute, enHour, enDayOfMonth})
        if (m_pEdits[field] != nullptr)
            m_pEdits[field]->SetEditText(ListOf(field).ToString());
    CStringW sTable;
    m_schedule.ListNextRuns(kRuns, sTable);
    KrMsgBox(m_hWnd, TestMessage(sTable), MB_OK | MB_ICONINFORMATION);
    return false;
}

bool KrEditSchedule(HWND hParent, KrTimeSchedule& schedule, const CStringW& sJobName) {
    CNerRefPtr<CJobScheduleDlg> dlg(new CJobScheduleDlg());
    dlg->m_schedule = schedule;
    dlg->BuildEditor();
    dlg->SetTitle((Text(kStrScheduleFor) + sJobName).GetString());
    if (dlg->DoModal(hParent) != CJobScheduleDlg::kIdOk)
        return false;
    schedule = dlg->m_schedule;
    return true;
}

bool KrEditSchedule(HWND hParent, KrTimeSchedule& schedule) {
    return KrEditSchedule(hParent, schedule, CStringW());
}

} // namespace NER
