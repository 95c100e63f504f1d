// What the two small job windows share, the main program's mini window and the runner's popup:
// their list (CMiniListCtrl), the refresh of its rows from the job list, the expiry of finished
// rows, the columns' widths, the height for the rows and the corner of the work area both keep
// to, and the list's level of the element dump.
//
// The rows: a map from job name to a mark (the jobs listed) and a map from job name to the tick
// after which a finished job's row goes (the removal times) belong to the window; these helpers
// bring the list in step with them and with the job list.
//
// Threads: the UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-map.h"
#include "windows-gui/gui/KrListViewCtrl.h"

namespace NER {

class CSyncJobFromList;

// The list's control id: the owner-draw messages find the list by it.
constexpr UINT kKrMiniListId = 1000;
// The least row height the placement counts with.
constexpr int kKrMiniMinRowHeight = 22;
// How long a finished job keeps its row, longer when its analysis left changes to synchronise;
// how long the window waits to hide after the last row went; the window's timer period.
constexpr uint64_t kKrMiniFinishedKeepMs = 10000;
constexpr uint64_t kKrMiniChangesKeepMs = 30000;
constexpr uint64_t kKrMiniAutoHideMs = 5000;
constexpr UINT kKrMiniTimerMs = 1000;

// The list: the program's owner-drawn list with rows 3 pixels taller than the text on each side,
// two columns (the job's name, its state text) and no header. Its right click asks its parent
// for the context menu (WM_CONTEXTMENU); a double click on a row goes to the handler, when one
// is set.
class CMiniListCtrl : public CKrListViewCtrlImpl<CMiniListCtrl> {
public:
    using Base = CKrListViewCtrlImpl<CMiniListCtrl>;
    using DoubleClickFn = std::function<void(int nRow)>;
    explicit CMiniListCtrl(DoubleClickFn onDoubleClick = nullptr);
    // The list window under the dialog at (10, 10) without size, with its columns, the shared
    // image list and the default GUI font; null on failure.
    HWND Create(HWND hParent);
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;
    // The list translates no message: it has no keys of its own.
    BOOL PreTranslateMessage(MSG*) override { return FALSE; }
    // Deletes the row, hiding an in-place editor on it first.
    void DeleteRow(int nRow);
    // Column 0's text of the row.
    CStringW RowName(int nRow) const { return CStringW(GetCellText(nRow, 0).c_str()); }

private:
    DoubleClickFn m_onDoubleClick;
    // Set while a right button's release has shown the menu already.
    bool m_bMenuShown = false;
};

// The window's two maps: job name -> seen in this refresh; job name -> tick after which its row
// goes.
struct KrMiniRows {
    CNerMap<CStringW, BYTE> jobs;
    CNerMap<CStringW, uint64_t> expiry;
};

// Finds a job of the job list by name, null when there is none.
using KrMiniFindJob = std::function<CSyncJobFromList*(const CStringW& sName)>;

// Brings the list in step: every listed job's row shows its state text and icon, a row of a job
// gone from the job list goes, a row of a job no longer listed goes unless it is the
// placeholder, finished rows are kept (bKeepFinished) or a removal time is pending; unlisted
// jobs get a row; the placeholder is put in when allowed and the list is empty, taken out when
// other rows exist. True when a row came or went. hDialog's columns are sized again after the
// placeholder came.
bool KrRefreshMiniRows(HWND hDialog, CMiniListCtrl& list, KrMiniRows& rows, const CStringW& sPlaceholder,
                       bool bAllowPlaceholder, bool bKeepFinished, const KrMiniFindJob& find);

// The jobs whose removal time lies before now, taken out of both maps, in the maps' order;
// bAnyPending tells whether any removal time was set at all, passed or not.
std::vector<CStringW> KrTakeExpiredMiniRows(KrMiniRows& rows, uint64_t now, bool& bAnyPending);

// The columns for the dialog's client width: the name column its widest text plus 10 (or the
// width less 40 when that does not leave 40 for the state), the state column the rest.
void KrSizeMiniColumns(HWND hDialog, CMiniListCtrl& list);

// On WM_SIZE (not minimised): the list fills the dialog's client area and its columns follow.
void KrFitMiniList(HWND hDialog, HWND hList, CMiniListCtrl& list);

// The row and the screen point of a WM_CONTEXTMENU for the list (lParam -1: from the keyboard,
// the selected row's middle, else the cursor); -1 when no row lies there.
int KrMiniContextRow(CMiniListCtrl& list, HWND hList, LPARAM lParam, POINT& pt);

// The window's height for its rows: the non-client height and, for each row, the first row's
// height (at least kKrMiniMinRowHeight) plus nRowExtra, at most half the screen's height.
int KrMiniWindowHeight(CMiniListCtrl& list, bool bHasList, int nNonClientHeight, int nRowExtra);

// Moves the window next to the taskbar (the panel that holds the tray, SHAppBarMessage) without
// activation and Z-order change, its width kept, inside the work area: above a taskbar at the
// bottom and below one at the top, right sides aligned; beside one at the left or right, bottoms
// aligned. The taskbar is asked until the layer knows it and then kept for the process; until
// then the window's bottom right is the work area's bottom right as it was at the first such
// placement of the process.
void KrPlaceMiniWindowNearTaskbar(HWND hWnd, int nHeight);
// The taskbar and the corner are kept for the process; tests ask again.
void KrResetMiniWindowCorner();

// The list's level of the element dump: class, styles, id, list-view style, row padding, the
// image list (shared or other), the columns' titles and each row's name, state text and image.
CStringW KrDumpMiniList(CMiniListCtrl& list, HWND hList);

} // namespace NER

using NER::CMiniListCtrl;
using NER::kKrMiniAutoHideMs;
using NER::kKrMiniChangesKeepMs;
using NER::kKrMiniFinishedKeepMs;
using NER::kKrMiniListId;
using NER::kKrMiniMinRowHeight;
using NER::kKrMiniTimerMs;
using NER::KrDumpMiniList;
using NER::KrFitMiniList;
using NER::KrMiniContextRow;
using NER::KrMiniFindJob;
using NER::KrMiniRows;
using NER::KrMiniWindowHeight;
using NER::KrPlaceMiniWindowNearTaskbar;
using NER::KrRefreshMiniRows;
using NER::KrResetMiniWindowCorner;
using NER::KrSizeMiniColumns;
using NER::KrTakeExpiredMiniRows;
