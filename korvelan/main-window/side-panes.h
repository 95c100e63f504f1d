// The toolbar's folder panes and the main window's small elements.
//
// A side pane (CJobSideToolbarButton, one per side of the current job: 0 left, 1 right) is a
// record of the main window that owns a clickable pane showing the folder's file-system icon
// and name, the folder in a CKr10UrlText, the side's disk figures in a CDiskSpaceBar and a
// status line given by the job's view. A right-click on it opens the side menu. The direction
// control (CJobDirectionControl) is the clickable job-direction icon between the two sides;
// CSmallBtn is the 20 x 20 icon button of the log area and the search bar, CSmallBtnWithCmd a
// small button that sends a command to the main window.
//
// A folder may be a URL that carries a password: every text a side pane shows of it (the URL
// line, the tooltip, the accessible name) goes through NerMaskUrlPasswords, so the password
// never reaches the screen, a screen reader or a tooltip.
//
// The URL text leaves out middle path segments when its width is short: it keeps the first
// segment (the host of a URL whose scheme is hidden) and the last one, keeps the segments next
// to the last one longest, and puts a marker ("/" or "\" followed by an ellipsis) where it left
// some out.
//
// Threads: the UI thread of the main window.
#pragma once

#include <cstdint>
#include <vector>

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "portable/ui/ner-ui-selector.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/ui/NerUIAccessible.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIFonts.h"
#include "windows-gui/ui/NerUIPicture.h"
#include "windows-gui/ui/NerUITablePaneBase.h"
#include "windows-gui/ui/NerUIThemed.h"

namespace NER {

class CSyncJobFromList;
class KrMainFrmCommon;

// The disk figures a job's view reports for one side. kKrDiskUnknown in total or free means
// the figures are not known (the record starts so).
constexpr int64_t kKrDiskUnknown = INT64_MAX;
struct KrSideDiskSpace {
    int64_t m_nRequired = 0;
    int64_t m_nTotal = kKrDiskUnknown;
    int64_t m_nFree = kKrDiskUnknown;
};

// --- the URL text -------------------------------------------------------------------------------

class CKr10UrlText : public CNerUIElementBase,
                     public CNerUIElementNativeThemedBase,
                     public INerUIAccessibleTextSource {
public:
    CKr10UrlText();
    ~CKr10UrlText() override;

    CKr10UrlText* SetCentered(bool b);
    CKr10UrlText* SetVCentered(bool b);
    // The shown text of a URL starts with its host.
    CKr10UrlText* SetHideScheme(bool b);

    void SetUrl(const CStringW& sText);
    const CStringW& GetUrl() const { return m_sFullText; }

    // What the text is cut into (tests and the dump).
    const CStringW& GetPrefix() const { return m_sPrefix; }
    const std::vector<CStringW>& GetSegments() const { return m_segments; }
    const CStringW& GetElisionMarker() const { return m_sElision; }
    // The text shown in a width of nWidth pixels in the element's font.
    CStringW BuildShownText(HDC hdc, int nWidth);
    // The size of the whole text in the element's font.
    CNerUISize MeasureFullText();

    // ---- element operations ----
    CNerUIVariant GetValue() override { return CNerUIVariant(m_sFullText); }
    void SetValue(const CNerUIVariant& value) override { SetUrl(value.ToString()); }
    CNerUIVariant GetDefaultProperty(int id) override;
    bool OnEvent(CNerUIEvent& ev) override { return NerUIThemedOnEvent(this, this, ev); }

    // ---- the window side ----
    bool CreateNativeWindow(HWND hWndHost) override;
    bool DrawContent(CNerUIPaintContext& ctx) override;
    bool ContentPaintsBackground() override { return true; }
    void DrawUrl(CNerUIPaintContext& ctx);
    // The full text, any URL password in it masked.
    CStringW GetAccessibleText() override;
    CStringW DumpHtmlLevels(const CStringW& sBaseLevel) override;

protected:
    CNerUISize CalcContentMinSize() override;
    bool CalcContentPreferredSize(CNerUISize& size) override;

private:
    int WidthOfW();

    CStringW m_sFullText;
    CStringW m_sPrefix;
    std::vector<CStringW> m_segments;
    CStringW m_sElision;
    bool m_bCentered = false;
    bool m_bVCentered = false;
    bool m_bHideScheme = false;
};

// --- the disk space bar -------------------------------------------------------------------------

class CDiskSpaceBar : public CNerUIElementBase,
                      public CNerUIElementNativeBase,
                      public INerUIAccessibleTextSource {
public:
    CDiskSpaceBar();
    ~CDiskSpaceBar() override;

    // Total and free bytes of the volume and the bytes the pending sync adds.
    void SetValues(int64_t nTotal, int64_t nFree, int64_t nRequired);
    int64_t GetTotal() const { return m_nTotal; }
    int64_t GetUsed() const { return m_nUsed; }
    int64_t GetRequired() const { return m_nRequired; }
    // "Total: %lld, Used: %lld, Required: %lld".
    CStringW GetAccessibleText() override;

    // ---- the window side ----
    bool CreateNativeWindow(HWND hWndHost) override;
    bool DrawContent(CNerUIPaintContext& ctx) override;
    void DrawBar(HDC hdc, const RECT& rcArea);
    CStringW DumpHtmlLevels(const CStringW& sBaseLevel) override;

    COLORREF m_crFrame = RGB(228, 228, 228);
    COLORREF m_crEmpty = RGB(255, 255, 255);
    COLORREF m_crUsed = RGB(104, 157, 222);
    COLORREF m_crRequired = RGB(172, 199, 231);
    COLORREF m_crOverflow = RGB(230, 89, 48);

protected:
    CNerUISize CalcContentMinSize() override { return CNerUISize(5, 3); }

private:
    int64_t m_nTotal = -1;
    int64_t m_nUsed = -1;
    int64_t m_nRequired = -1;
};

// --- small buttons ------------------------------------------------------------------------------

class CSmallBtn : public CNerUITablePane {
public:
    explicit CSmallBtn(int nIconId);

    CNerUITablePaneBase* m_pClickable = nullptr;
    CKrMultiscaleIcon* m_pIcon = nullptr;
};

class CSmallBtnWithCmd : public CSmallBtn {
public:
    CSmallBtnWithCmd(int nCommandId, int nIconId);

    // WM_COMMAND with the command id to the main window.
    bool OnClick();
    int GetCommand() const { return m_nCommand; }

private:
    int m_nCommand;
};

// --- the direction control ----------------------------------------------------------------------

class CJobDirectionControl {
public:
    CJobDirectionControl() = default;
    CJobDirectionControl(const CJobDirectionControl&) = delete;
    CJobDirectionControl& operator=(const CJobDirectionControl&) = delete;

    void Create();
    // The job's direction icon; none without a job.
    void ShowJob(CSyncJobFromList* pJob);

    CNerRefPtr<CNerUITablePaneBase> m_pClickable;
    CKrMultiscaleIcon* m_pIcon = nullptr;
    int m_nIconId = 0;
};

// --- a side pane --------------------------------------------------------------------------------

class CJobSideToolbarButton {
public:
    CJobSideToolbarButton();
    CJobSideToolbarButton(const CJobSideToolbarButton&) = delete;
    CJobSideToolbarButton& operator=(const CJobSideToolbarButton&) = delete;

    // Builds the elements of side 0 (left) or 1 (right).
    void Create(int nSide);
    // The main window: the side menu's builder and owner.
    void SetMainFrame(KrMainFrmCommon* pFrame, HWND hWndMain) {
        m_pFrame = pFrame;
        m_hWndMain = hWndMain;
    }

    // The current job's folder of this side, empty without a current job.
    void SetUrl(const CStringW& sFolder);
    void SetStatusText(const CStringW& sText);
    void SetDiskSpace(const KrSideDiskSpace& disk);
    // The pane's context-menu handler: the side menu at the pointer.
    bool OnContextMenu(CNerUIEvent& ev);
    // The icon selector's page of a file-system prototype index (-1 for none).
    void AddFileSysIcon(int nIndex);

    int GetSide() const { return m_pPane ? m_pPane->GetID() : 0; }

    CNerRefPtr<CNerUITablePaneBase> m_pPane;
    CNerUITablePane* m_pTable = nullptr;
    CNerUISelectorPane* m_pIconSelector = nullptr;
    CNerUIStatic* m_pNameText = nullptr;
    CKr10UrlText* m_pUrlText = nullptr;
    CNerUIStatic* m_pStatusText = nullptr;
    CDiskSpaceBar* m_pDiskBar = nullptr;
    CNerUIFontDesc m_fontName;
    CNerUIFontDesc m_fontUrl;
    CNerUIFontDesc m_fontStatus;

private:
    CStringW SideTitle() const;
    // KrMainFrmCommon::BuildSideMenu for this side: false when no menu was made.
    bool BuildSideMenu(HMENU& hMenu);

    KrMainFrmCommon* m_pFrame = nullptr;
    HWND m_hWndMain = nullptr;
};

} // namespace NER

using NER::CDiskSpaceBar;
using NER::CJobDirectionControl;
using NER::CJobSideToolbarButton;
using NER::CKr10UrlText;
using NER::CSmallBtn;
using NER::CSmallBtnWithCmd;
using NER::kKrDiskUnknown;
using NER::KrSideDiskSpace;
