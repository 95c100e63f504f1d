/*
 * Builds the whole result window in the constructor and changes nothing in it afterwards. The
 * result pairs are copied into a vector and sorted by title, then each pair becomes a pane of
 * three cells, the first made by MakeStatus from the result text. The finished table and the OK
 * button go into a white body pane, which is added to the dialog's root pane. The table pointer is
 * kept for GetTable.
 */
#include "korvelan/main-program/import-result-dialog.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIPaneWindow.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER {

namespace {

constexpr int kTableWidth = 400;
constexpr int kTableHeight = 200;
constexpr int kTableGap = 4;
constexpr int kRowGap = 2;
constexpr int kBodyPadding = 10;
constexpr int kBodyGap = 10;
constexpr int kButtonWidth = 87;
constexpr int kButtonHeight = 25;
constexpr int kBoldWeight = 700;

void SetGaps(CNerUIElementBase* pElement, int nGap) {
    pElement->SetProperty(NerUIProp::RowGap, nGap);
    pElement->SetProperty(NerUIProp::ColumnGap, nGap);
}

// The status cell: the shown word and its colour by the result's first word.
CNerUIText* MakeStatus(const CStringW& sResult) {
    // Starts as the whole result text. The SKIP and FAIL branches replace it with one fixed word,
    // so "FAIL: x" is shown as FAILED, while an OK or unknown text is shown as it came.
    CStringW sShown = sResult;
    COLORREF clr = 0;
    bool bKnown = true;
    if (sResult.StartsWith(u"OK")) {
        clr = kKrImportOkColour;
    } else if (sResult.StartsWith(u"SKIP")) {
        sShown = u"SKIP";
        clr = kKrImportSkipColour;
    } else if (sResult.StartsWith(u"FAIL")) {
        sShown = u"FAILED";
        clr = kKrImportFailColour;
    } else {
        NerAssertReport("MainFrm-common", 3763, 0, u"FALSE", 0);
        // The row is still built, but without a colour of its own: setting the initial 0 would
        // force the text to black.
        bKnown = false;
    }
    auto* pStatus = new CNerUIText(sShown);
    pStatus->SetProperty(NerUIProp::FontWeight, kBoldWeight);
    if (bKnown)
        pStatus->SetProperty(NerUIProp::ForegroundColor, static_cast<int>(clr));
    return pStatus;
}

} // namespace

CImportResultDlg::CImportResultDlg(const KrImportResults& results) : CNerUIDialog(u"Jobs/groups imported") {
    auto* pOk = new CNerUIButton(CStringW(u"OK"));
    pOk->SetID(kIdOk);
    pOk->SetProperty(NerUIProp::MinWidth, kButtonWidth);
    pOk->SetProperty(NerUIProp::MinHeight, kButtonHeight);
    pOk->SetProperty(NerUIProp::Default, true);
    // The click ends the dialog with the button's id.
    pOk->SetProperty(NerUIProp::ClosesWindow, false);

    m_pTable = new CNerUITablePaneWnd();
    m_pTable->EnableScrolling();
    for (int id : {NerUIProp::MinWidth, NerUIProp::PreferredWidth})
        m_pTable->SetProperty(id, kTableWidth);
    for (int id : {NerUIProp::MinHeight, NerUIProp::PreferredHeight})
        m_pTable->SetProperty(id, kTableHeight);
    SetGaps(m_pTable->GetPane(), kTableGap);

    std::vector<std::pair<CStringW, CStringW>> rows;
    for (POSITION pos = results.GetStartPosition(); pos != nullptr;) {
        const auto* pPair = results.GetNext(pos);
        rows.emplace_back(pPair->m_key, pPair->m_value);
    }
    // Less than zero, not less or equal: std::sort needs a comparison that is false for two equal
    // titles.
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.first.Compare(b.first.GetString()) < 0; });
    CNerUITableBuilder& table = m_pTable->GetTableBuilder();
    for (const auto& [sName, sResult] : rows) {
        auto* pRow = new CNerUITablePane();
        SetGaps(pRow, kRowGap);
        // The full result has its own cell because the status cell may have cut it to one word.
        pRow->GetTableBuilder()
            .Add(MakeStatus(sResult))
            .Add(new CNerUIText(sName))
            .Add(new CNerUIText(sResult))
            .Done();
        table.AddRow(pRow).FillWidth();
    }
    table.Done();

    auto* pBody = new CNerUITablePane();
    pBody->SetProperty(NerUIProp::BackgroundColor, 0xFFFFFF);
    NerUISetPadding4(pBody, kBodyPadding);
    SetGaps(pBody, kBodyGap);
    // Each modifier follows the row it applies to: FillHeight is for the table, NoFill for the
    // button.
    pBody->GetTableBuilder().AddRow(m_pTable).FillHeight().AddRow(pOk).NoFill().Done();
    GetRootPane()->AddPage(pBody);
}

// m_pTable is a plain pointer and is not deleted here.
CImportResultDlg::~CImportResultDlg() = default;

} // namespace NER
