// CImportResultDlg: what an import of jobs did, one row per job, group and named bookmark of the
// imported file: the status ("OK" in green, "SKIP" in blue, "FAILED" in red, in bold), the row's
// title and its whole result text, in a scrolling table above the OK button. The rows come in
// the order of their titles, so the same import always shows the same table.
//
// Use: construct on the heap and reference it (as every toolkit dialog), DoModal over the main
// window (1 when OK is pressed), Release.
//
// Threads: the UI thread.
#pragma once

#include "synclib/jobs/import.h"
#include "windows-gui/ui/NerUIDialog.h"

namespace NER {

class CNerUITablePaneWnd;

// The status cells' colours (COLORREF).
constexpr COLORREF kKrImportOkColour = 0x33B64E;
constexpr COLORREF kKrImportSkipColour = 0xFF0000;
constexpr COLORREF kKrImportFailColour = 0x0000FF;

class CImportResultDlg : public CNerUIDialog {
public:
    static constexpr int kIdOk = 1;

    explicit CImportResultDlg(const KrImportResults& results);
    ~CImportResultDlg() override;

    // The table of the rows, for those who look into the dialog.
    CNerUITablePaneWnd* GetTable() const { return m_pTable; }

private:
    CNerUITablePaneWnd* m_pTable = nullptr;
};

} // namespace NER

using NER::CImportResultDlg;
using NER::kKrImportFailColour;
using NER::kKrImportOkColour;
using NER::kKrImportSkipColour;
