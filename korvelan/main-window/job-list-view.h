// KrJobListViewCommon: the owner-drawn report list of jobs of the main window, and CJobListPane,
// the toolkit pane that hosts one. The all-jobs pane (no group) sits in the left column; a pane
// per group shown in the right column lists that group's members.
//
// A view keeps its rows in step with the job list as one of its listeners, feeds the
// program-wide selection (CKorvelanSettings::m_lstSelectedJobs) from its rows' selected states,
// makes a clicked job current, opens the Job menu as its context menu and hands the menu's
// commands to the main window, moves a dragged job in the job list and keeps its column widths
// and (all-jobs view only) their order under HKEY_CURRENT_USER "Software\Nerin Systems\Korvelan".
// Each row is drawn here: the state icon, the name (bold for the current job in the all-jobs
// view), the status with its bar, the Auto text, both sides' URLs shortened to fit, the direction
// icon and the last run.
//
// Threads: the UI thread only; the job list notifies on that thread too.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "synclib/jobs/job-listener.h"
#include "windows-gui/gui/KrListViewCtrl.h"

namespace NER {

class CSyncJobFromList;
class CJobGroup;
class CKorvelanSettings;
class CJobIconList;
struct CNerUIEvent;

// The list's eight columns, by header index.
enum KrJobListColumn : int {
    KR_JLC_ICON = 0,
    KR_JLC_NAME = 1,
    KR_JLC_STATUS = 2,
    KR_JLC_AUTO = 3,
    KR_JLC_LPATH = 4,
    KR_JLC_DIRECTION = 5,
    KR_JLC_RPATH = 6,
    KR_JLC_TIME = 7,
    KR_JLC_COUNT = 8,
};

// The registry value of the column order.
constexpr char16_t kKrJobListColumnOrderValue[] = u"ColumnOrder";
// The Job menu's group entries: "Add to group" commands by their place in the menu.
constexpr WORD kKrAddToGroupFirstId = 32560;
constexpr WORD kKrAddToGroupLastId = 32599;
// A column without a text colour of its own draws in the row's colour.
constexpr COLORREF kKrNoColumnColor = 0xFFFFFFFF;

// What the Status cell of one job shows: a text over a bar filled to percent (none for -1,
// whole above 100) in the done colour, the rest in the rest colour.
struct KrJobStatusRecord {
    CStringW m_sText;
    int32_t m_nPercent = -1;
    COLORREF m_clrText = 0;
    COLORREF m_clrDone = RGB(255, 255, 255);
    COLORREF m_clrRest = RGB(255, 255, 255);
};

// The status record of a run state and result: the text, the colours and the percent. bChanged
// is false for a state outside 0 to 10, which leaves the record as it was. nPercent is the
// reported progress (-1 when none), previous the record's percent before.
struct KrJobStatusInput {
    int32_t m_nState = 0;
    int32_t m_nResult = 0;
    bool m_bAttention = false;
    bool m_bConflicts = false;
    int32_t m_nPercent = -1;
    int32_t m_nPrevious = -1;
};
bool KrComputeJobStatus(const KrJobStatusInput& in, KrJobStatusRecord& out);

// The text of a path cell cut to the width: its head, "..." and its last component (from the
// last "/"). fitting is the number of leading characters narrower than the width; the whole
// length keeps the text.
CStringW KrShortenPathText(const CStringW& sText, int nFitting);

class KrJobListViewCommon : public CKrListViewCtrlImpl<KrJobListViewCommon>, public IJobStorageListener {
public:
    using Base = CKrListViewCtrlImpl<KrJobListViewCommon>;
    // The list's own control id within its host.
    static constexpr UINT kControlId = 0x4A4C;

    // A view of the group (null: all jobs) over the job list.
    KrJobListViewCommon(CJobGroup* pGroup, CKorvelanSettings& settings);
    ~KrJobListViewCommon() override;
    KrJobListViewCommon(const KrJobListViewCommon&) = delete;
    KrJobListViewCommon& operator=(const KrJobListViewCommon&) = delete;

    // ---- construction and creation ----
    // The control's settings, the stored widths and order; starts listening and takes a use of
    // the shared job icon list.
    void LoadLayout();
    // The list window under the parent, its columns, its rows, sorted; null on failure.
    HWND Create(HWND hParent);
    void ApplyColumnWidths();
    void InsertColumns();
    // Reads ColumnOrder (all-jobs view only); a malformed value leaves 0 to 7.
    void LoadColumnOrder();
    // The order a ColumnOrder text gives, or false when the text is malformed.
    static bool ParseColumnOrder(const CStringW& sText, int32_t (&order)[KR_JLC_COUNT]);
    // "0, 1, 2, 3, 4, 5, 6, 7" for the order.
    static CStringW FormatColumnOrder(const int32_t (&order)[KR_JLC_COUNT]);

    // ---- rows ----
    void Fill();
    int AddJobRow(CSyncJobFromList* pJob, int nPosition);
    void RemoveJobRow(CSyncJobFromList* pJob);
    // The first row from the top whose label equals the name, ignoring letter case; -1.
    int FindJobRow(const CStringW& sName);
    CSyncJobFromList* JobFromRow(int nRow);
    CStringW FormatAutoText(const CSyncJobFromList* pJob) const;
    void UpdateAutoCell(CSyncJobFromList* pJob, int nRow);

    // ---- hooks of the list template ----
    int CompareRows(int nColumn, int nRowA, int nRowB, int nMode);
    int CompareItems(int nColumn, int nRowA, int nRowB, int nMode) {
        return CompareRows(nColumn, nRowA, nRowB, nMode);
    }
    void GetCellToolTipText(int nRow, int nColumn, std::u16string& sText);
    void GetToolTipText(int nRow, int nColumn, std::u16string& sText) {
        GetCellToolTipText(nRow, nColumn, sText);
    }
    void MoveDraggedJob(int nTargetRow);
    void OnItemsDropped(int nTargetRow) { MoveDraggedJob(nTargetRow); }
    // The row state of the drawing: the item state, plus bit 2 for a row marked cut.
    UINT GetItemDrawState(const DRAWITEMSTRUCT* dis);
    void PrepareItemDC(const DRAWITEMSTRUCT* dis, HDC hdc) {
        PrepareRowDC(dis->itemState, static_cast<int>(dis->itemID), hdc);
    }

    // ---- drawing (job-list-drawing.cpp) ----
    void UpdateStatus(CSyncJobFromList* pJob, int32_t nPercent) { UpdateStatusAt(pJob, nPercent, -1); }
    // The same for the job's row when the caller knows it (-1: found by the job's name). A row
    // just added is known: looking it up again by name made filling the list quadratic.
    void UpdateStatusAt(CSyncJobFromList* pJob, int32_t nPercent, int nKnownRow);
    void PrepareRowDC(UINT nState, int nRow, HDC hdc);
    void DrawItem(LPDRAWITEMSTRUCT dis) override;
    void DrawBackground(UINT nState, HDC hdc, const RECT& rc);
    void DrawCellText(HDC hdc, int nRow, int nColumn, RECT rc);
    bool DrawStatusCell(HDC hdc, int nRow, RECT rc);
    void DrawStatusText(HDC hdc, const KrJobStatusRecord& rec, RECT rc);
    void DrawDirectionCell(const DRAWITEMSTRUCT* dis, int nRow, RECT rc);
    void ShortenPath(HDC hdc, CStringW& sText, const RECT& rc);
    // The icon of the resource id from the shared job icon list, centred in the cell.
    void DrawJobIcon(const DRAWITEMSTRUCT* dis, int nIconId, const RECT& rc);

    // ---- messages ----
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;
    // The view translates no message: its keys are its own.
    BOOL PreTranslateMessage(MSG*) override { return FALSE; }
    void OnKeyDown(UINT nVirtualKey);
    LRESULT OnContextMenu(LPARAM lParam);
    // A header notification: true when handled, with the result.
    bool OnHeaderNotify(NMHDR* hdr, LRESULT& lResult);
    void OnClick(const NMITEMACTIVATE* nm);
    void OnDoubleClick(const NMITEMACTIVATE* nm);
    void OnItemChanged(const NMLISTVIEW* nm);
    void ForwardCommand(WORD wId);
    void OnAddToGroupCommand(WORD wId);
    // The ids the view hands to the main window.
    static bool IsForwardedCommand(WORD wId);

    // ---- IJobStorageListener ----
    void OnJobCreated(CSyncJobFromList* pJob) override;
    void OnJobStateChanged(CSyncJobFromList* pJob) override;
    void OnJobProgressChanged(CSyncJobFromList* pJob, int32_t percent, const CStringW& sText) override;
    void OnJobChanged(CSyncJobFromList* pJob, const CSyncJob& before) override;
    void OnJobRemoved(CSyncJobFromList* pJob) override;
    void OnJobRenamed(const CStringW& sNewName, const CStringW& sOldName) override;
    void OnJobMoved(int32_t fromIndex, int32_t toIndex) override;
    void JobSetCurrentWithGroup(CJobGroup* pGroup, CSyncJobFromList* pJob) override;
    void OnGroupAdded(const CStringW& sGroup) override;
    void OnJobAddedToGroup(const CStringW& sJob, const CStringW& sGroup) override;
    void OnJobRemovedFromGroup(const CStringW& sJob, const CStringW& sGroup) override;
    void OnGroupRenamed(const CStringW& sNewName, const CStringW& sOldName) override;
    void OnGroupRemoved(const CStringW& sGroup) override;

    // ---- state ----
    CJobGroup* GetGroup() const { return m_pGroup; }
    const int32_t* GetColumnOrder() const { return m_aColumnOrder; }
    const int32_t* GetColumnWidths() const { return m_aColumnWidths; }
    const KrJobStatusRecord* FindStatus(const CSyncJobFromList* pJob) const;
    int GetCurrentRow() const { return m_nCurrentRow; }
    const CStringW& GetLastSelectedJobName() const { return m_sLastSelectedJob; }
    bool IsPainted() const { return m_bPainted; }
    // Set by the main frame once it has told the all-jobs view the current job.
    bool m_bInitialCurrentApplied = false;

private:
    bool MatchesGroup(const CStringW& sGroup) const;
    // The column whose header shows an arrow and the sort mode it means; -1 without one.
    int SortedColumn(int& nMode);
    void SortRows(int nColumn, int nMode);
    // Makes the job current with the group name; bSuppress is the main frame's flag, left alone
    // when bSetSuppress is false.
    void MakeCurrent(const CStringW& sJob, const CStringW& sGroup, bool bSetSuppress, bool bSuppress);
    CStringW OwnGroupName() const;
    void WriteJobCells(CSyncJobFromList* pJob, int nRow);
    void WriteLastRunCell(CSyncJobFromList* pJob, int nRow);
    void SetCellText(int nRow, int nColumn, const CStringW& sText);
    void SetRowImage(int nRow, int nImage);
    void SaveLayout();
    void OnDestroy();
    HFONT BoldFontFor(HDC hdc);
    void ReleaseBoldFont();

    CJobGroup* m_pGroup;
    CKorvelanSettings& m_settings;
    CStringW m_sLastSelectedJob;
    int m_nCurrentRow = -1;
    int32_t m_aColumnWidths[KR_JLC_COUNT] = {};
    int32_t m_aColumnOrder[KR_JLC_COUNT] = {0, 1, 2, 3, 4, 5, 6, 7};
    std::unordered_map<const CSyncJobFromList*, KrJobStatusRecord> m_status;
    bool m_bPainted = false;
    COLORREF m_aColumnColors[KR_JLC_COUNT] = {};
    UINT m_aColumnFormats[KR_JLC_COUNT] = {};
    UINT m_nDefaultFormat = DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER;
    std::atomic<int> m_nOpenMenus{0};
    bool m_bListening = false;
    CJobIconList* m_pIcons = nullptr;
    // The bold face of the current job's row, made from the font it was derived from and kept
    // until that font changes or the window goes.
    HFONT m_hBoldFont = nullptr;
    HFONT m_hBoldBase = nullptr;
};

// A pane of the job views: it makes its list when its window exists and lets the list fill it.
class CJobListPane : public CNerUITablePane {
public:
    explicit CJobListPane(CJobGroup* pGroup);
    CJobListPane(CJobGroup* pGroup, CKorvelanSettings& settings);
    ~CJobListPane() override;
    CJobGroup* GetGroup() const { return m_view.GetGroup(); }
    KrJobListViewCommon& GetView() { return m_view; }
    bool OnPaneEvent(CNerUIEvent& event);

private:
    KrJobListViewCommon m_view;
};

} // namespace NER

using NER::CJobListPane;
using NER::KrJobListViewCommon;
using NER::KrJobStatusRecord;
