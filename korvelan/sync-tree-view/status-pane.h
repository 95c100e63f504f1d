// The status pane above the change tree while a job runs: one line split in two halves (the
// phase with its percentage on the left, the current detail on the right) over a progress bar.
// CKrProgressMessage is the line, CStatusPane the pane the selector shows and refreshes from
// the current job's view.
//
// The line's halves follow the element's width: an odd width gives the extra pixel to the
// left half. Both halves end in an ellipsis when they do not fit, and an ampersand in a file
// name is drawn as it is, never taken as a mnemonic prefix.
//
// Threads: the UI thread of the selector's window.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/ui/NerUIAccessible.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUINative.h"

namespace NER {

class CKrProgressMessage : public CNerUIElementBase,
                           public CNerUIElementNativeBase,
                           public INerUIAccessibleTextSource {
public:
    CKrProgressMessage();
    ~CKrProgressMessage() override;

    // Stores both halves; the element is measured again (its preferred size follows the texts)
    // and repainted.
    void SetTexts(const CStringW& sLeft, const CStringW& sRight);
    const CStringW& GetLeftText() const { return m_sLeft; }
    const CStringW& GetRightText() const { return m_sRight; }
    // The left text followed by the right one: what is measured and what accessibility reads.
    const CStringW& GetCombinedText() const { return m_sCombined; }
    CStringW GetAccessibleText() override { return m_sCombined; }

    // The two boxes the halves are drawn into for a rectangle: the left one from the left edge
    // to the right edge less half the width (integer division), the right one the rest.
    static void SplitRect(const RECT& rc, RECT& rcLeft, RECT& rcRight);

    // ---- the window side ----
    bool CreateNativeWindow(HWND hWndHost) override;
    bool DrawContent(CNerUIPaintContext& ctx) override;
    bool ContentPaintsBackground() override { return true; }
    // The two halves in the element's font, with a transparent background.
    void DrawTexts(CNerUIPaintContext& ctx);
    CStringW DumpHtmlLevels(const CStringW& sBaseLevel) override;

protected:
    CNerUISize CalcContentMinSize() override;
    bool CalcContentPreferredSize(CNerUISize& size) override;

private:
    CNerUISize MeasureCombined();

    CStringW m_sLeft;
    CStringW m_sRight;
    CStringW m_sCombined;
};

class CStatusPane : public CNerUITablePane {
public:
    CStatusPane();

    // The pane after a progress report or a state change of the current job: hidden for a
    // negative percent and for every state but an analysis, a sync or a special operation
    // (running or paused); else the phase's label with " %d%%" and the state's detail over the
    // bar at the percent (a special operation: empty texts and the bar half full).
    void Update(const std::atomic<int32_t>* pRunState, int nPercent, const CStringW& sDetail,
                const CStringW& sSyncDetail);

    CKrProgressMessage* GetMessage() const { return m_pMessage; }
    CNerUIProgressBar* GetProgressBar() const { return m_pProgress; }
    const CStringW& GetAnalyzingLabel() const { return m_sAnalyzing; }
    const CStringW& GetSyncingLabel() const { return m_sSyncing; }

private:
    void SetPosition(int nPos);

    CStringW m_sAnalyzing; // 8053 Str_Status_Analyzing
    CStringW m_sSyncing;   // 8052 Str_Status_Syncing
    CKrProgressMessage* m_pMessage = nullptr;
    CNerUIProgressBar* m_pProgress = nullptr;
};

} // namespace NER

using NER::CKrProgressMessage;
using NER::CStatusPane;
