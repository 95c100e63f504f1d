// The cells of a change-tree row: the name with its icon, each side's size and time, the three
// direction images and the status text, all read from the node under the job's lock and stored
// in one call after the lock is released, so the worker is never held while the window works.
#include <array>

#include "korvelan/sync-tree-view/sync-tree-rows.h"
#include "korvelan/sync-tree-view/sync-tree-view.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-time.h"
#include "synclib/engine/views.h"

namespace NER {

namespace {

constexpr const char* kSource = "korvelan/sync-tree-view";

// A cell with the text it owns until it is stored.
struct CRowCell {
    // The cell's text pointer stays unset while cells are being gathered. UpdateItemCells fills it
    // in from text just before the store, when the strings no longer change.
    TLVITEM item{};
    CStringW text;
};

CStringW Grouped(uint64_t n) {
    return NerFormatInt64(static_cast<int64_t>(n));
}

// A side without a name of its own is shown under the node's name, so the "Change Name Case" text
// has a name on both ends of its arrow.
CStringW SideName(const KrSyncSideItem& rec, const KrSyncTreeNode* pNode) {
    return rec.Texts().m_fsName.IsEmpty() ? pNode->GetName() : CStringW(rec.Texts().m_fsName.Get());
}

// The font style goes in the top byte of the format, so it can be combined by OR with the DT_
// alignment in the low bits.
UINT Style(bool bBold) {
    return bBold ? (TLVFS_BOLD << 24) : 0u;
}

} // namespace

// A time of 0 means that the side has no item, and it gives the "not present" text instead of a
// date.
CStringW FormatTimeOrAbsent(int64_t tSide) {
    if (tSide == 0)
        return KrSyncTreeParenText(u"Str_NotPresent", u"not present");
    CStringW s;
    NerFormatDateTime(s, tSide);
    return s;
}

// Rebuilds a row in three steps: gather the cells under the job's lock, point the items at their
// texts, store them all at once. Without a list window it does nothing; a null item or node is
// reported and the row stays as it was. A null job is allowed: then no lock is taken and the run
// state counts as not analyzed.
void CSyncTreeDlgCommon::UpdateItemCells(HTREEITEM hItem, KrSyncTreeNode* pNode) {
    if (m_hWndTreeList == nullptr)
        return;
    if (hItem == nullptr || pNode == nullptr) {
        NerAssertReport(kSource, __LINE__, 0, u"hItem", 1);
        return;
    }
    const COLORREF grey = GetSysColor(COLOR_GRAYTEXT);
    const COLORREF tint[2] = {m_clrLeftTint, m_clrRightTint};
    const int32_t runState = m_pJob != nullptr ? m_pJob->GetRunState() : RUN_state_not_analyzed;
    // Each column is added at most once, so up to nine cells are used: two times, two sizes, three
    // directions, the status and the name. add() does not check the bound, so a new cell must keep
    // to one per column. The array never moves its elements, which keeps the references returned
    // by add() valid across later calls.
    std::array<CRowCell, KR_STC_COUNT> cells;
    int nCells = 0;
    auto add = [&](int column, UINT mask, UINT format, COLORREF text, COLORREF back) -> CRowCell& {
        CRowCell& c = cells[static_cast<size_t>(nCells++)];
        c.item.mask = mask | TLVIF_COLORS;
        c.item.iSubItem = column;
        c.item.format = format;
        c.item.clrText = text;
        c.item.clrBk = back;
        return c;
    };
    {
        // From here to the Unlock at the end of the block there must be no return, or the job's
        // lock would stay held.
        CNerCriticalSection* pLock = m_pJob != nullptr ? &m_pJob->GetJobLock() : nullptr;
        if (pLock != nullptr)
            pLock->Lock();
        const KrSyncNodeData& d = pNode->m_data;
        const bool bRoot = pNode->m_pParent == nullptr;
        const bool bFolderLike = KrRowIsFolderLike(pNode);
        const KrFolderStats* pStats = d.m_fstat;
        if (bRoot && pStats == nullptr)
            NerAssertReport(kSource, __LINE__, 0, u"pRoot->m_fstat", 1);
        // A paused run counts as running here, so a file caught in mid-copy keeps its progress
        // display during the pause.
        const bool bRunning = runState == RUN_state_sync_running || runState == RUN_state_sync_paused ||
                              runState == RUN_state_spop_running || runState == RUN_state_spop_paused;
        const bool bProgress = !bFolderLike && bRunning && d.m_status == KR_STATUS_RUNNING;
        const BYTE action = KrRowAction(pNode);
        // 0 is the left side and 1 the right; the same index picks the side's record, its tint and
        // its job settings.
        for (int s = 0; s < 2; ++s) {
            const KrSyncSideItem& rec = d.m_cur[s];
            const bool bLive = rec.IsPresentItem();
            // The time cell.
            CRowCell& t = add(s == 0 ? KR_STC_LDATE : KR_STC_RDATE, TLVIF_TEXT | TLVIF_FORMAT | TLVIF_FONT,
                              DT_RIGHT, bLive ? m_clrWindowText : grey, tint[s]);
            // Only a folder that is present shows the folder word. An absent one falls to the time
            // branch, which gives "not present" for a time of 0 and otherwise the recorded time,
            // in grey.
            if (bLive && bFolderLike) {
                t.item.format |= Style(true);
                t.text = KrSyncTreeParenText(u"Str_Folder", u"folder");
            } else {
                t.text = FormatTimeOrAbsent(rec.m_modTime);
            }
            // The size cell, or the progress of the copy toward this side.
            const bool bCopyHere = action == (s == 0 ? COPY_FILE_RTOL : COPY_FILE_LTOR);
            // Only the receiving side shows progress. With COPY_FILE_LTOR the left pass compares
            // against COPY_FILE_RTOL and keeps its size, while the right pass matches and gets the
            // progress cell.
            if (bProgress && bCopyHere) {
                CRowCell& p = add(s == 0 ? KR_STC_LSIZE : KR_STC_RSIZE, TLVIF_TEXT | TLVIF_PROGRESS, 0,
                                  m_clrWindowText, tint[s]);
                const int16_t percent = pNode->GetPercent();
                // 0 to 100 pass unchanged; anything else, such as -1 or 101, is stored as 255,
                // which cannot be mistaken for a percentage.
                p.item.progress = percent >= 0 && percent <= 100 ? static_cast<UINT>(percent) : 255u;
                // Progress occupies the size column, so the size cell must be skipped or the
                // column would be added twice.
                continue;
            }
            CRowCell& z = add(s == 0 ? KR_STC_LSIZE : KR_STC_RSIZE, TLVIF_TEXT | TLVIF_FORMAT | TLVIF_FONT,
                              DT_RIGHT, bLive ? m_clrWindowText : grey, tint[s]);
            // Absence is tested before the folder and no-size cases, so a missing side never shows
            // a number. A recorded deletion is told apart from an item that is simply not there.
            if (!bLive) {
                z.text = rec.IsDeletion() ? KrSyncTreeParenText(u"Str_Deleted", u"deleted")
                                          : KrSyncTreeParenText(u"Str_NotPresent", u"not present");
            } else if (bFolderLike) {
                z.item.format |= Style(true);
                // A folder shows the total from its statistics, or 0 while it has none. The job's
                // no-size setting is tested after this, so it affects files only.
                z.text = pStats == nullptr ? CStringW(u"0")
                                           : Grouped(s == 0 ? pStats->m_nLeftSize : pStats->m_nRightSize);
            } else if (m_pJob != nullptr && m_pJob->m_sides[s].m_bNoSize) {
                z.text = KrSyncTreeParenText(u"Str_NoSize", u"unknown");
            } else {
                z.text = Grouped(rec.GetSize());
            }
        }
        // The direction cells.
        int images[3] = {kSyncTreeRootImageLeft, kSyncTreeRootImageCenter, kSyncTreeRootImageRight};
        // The root keeps the three fixed images; for other rows ItemImages replaces them through
        // its reference parameters.
        if (!bRoot)
            ItemImages(pNode, images[0], images[1], images[2]);
        const UINT dirMask = TLVIF_TEXT | TLVIF_IMAGE | TLVIF_OWNIMAGELIST | TLVIF_FORMAT;
        // CLR_INVALID never reaches the list as a colour: below, ordinary rows drop the colour
        // flag and the root gets the button face instead.
        CRowCell& l = add(KR_STC_LDIR, dirMask, DT_RIGHT, m_clrWindowText, CLR_INVALID);
        CRowCell& c = add(KR_STC_CENTER, dirMask, DT_CENTER, m_clrWindowText, CLR_INVALID);
        CRowCell& r = add(KR_STC_RDIR, dirMask, DT_LEFT, m_clrWindowText, CLR_INVALID);
        l.item.iImage = images[0];
        c.item.iImage = images[1];
        r.item.iImage = images[2];
        // The root keeps the button face its fill gave it.
        for (CRowCell* p : {&l, &c, &r})
            if (!bRoot)
                p->item.mask &= ~TLVIF_COLORS;
            else
                p->item.clrBk = GetSysColor(COLOR_BTNFACE);
        // The counts stand on the side the files go to: 3 right-to-left and 0 left-to-right give
        // "3" in the left cell and an empty right one. The text flag is set even for an empty
        // text, so a count from an earlier update is cleared.
        if (bFolderLike && pStats != nullptr) {
            if (pStats->m_nRtoLCount != 0)
                l.text = Grouped(pStats->m_nRtoLCount);
            if (pStats->m_nLtoRCount != 0)
                r.text = Grouped(pStats->m_nLtoRCount);
        }
        // The status cell.
        if (!bRoot) {
            // The root has no status cell here because UpdateRootStatus writes that column.
            CRowCell& st = add(KR_STC_STATUS, TLVIF_TEXT | TLVIF_FORMAT | TLVIF_FONT, DT_LEFT,
                               m_clrWindowText, m_clrWindow);
            CStringW sText;
            // The arrow runs from the receiving side's saved name to the giving side's current
            // one. Left to right, with "readme.txt" saved on the right and "README.txt" now on the
            // left, it reads "readme.txt -> README.txt". A reason, if there is one, follows after
            // a space.
            if (d.m_action == COPY_NAME_CASE_LTOR)
                sText = u"* Change Name Case " + SideName(d.m_saved[1], pNode) + u" -> " +
                        SideName(d.m_cur[0], pNode);
            else if (d.m_action == COPY_NAME_CASE_RTOL)
                sText = u"* Change Name Case " + SideName(d.m_saved[0], pNode) + u" -> " +
                        SideName(d.m_cur[1], pNode);
            if (!d.m_reason.IsEmpty()) {
                if (!sText.IsEmpty())
                    sText += u" ";
                sText += d.m_reason.Get();
            }
            st.text = u"  " + sText;
        }
        // With no flags but the colours that add() sets, this cell recolours the name and leaves
        // its text and icon alone.
        if (d.m_status == KR_STATUS_ANALYSIS_ERROR || d.m_status == KR_STATUS_FAILED)
            add(KR_STC_ITEM, 0, 0, kKrRowDarkRed, m_clrWindow);
        if (pLock != nullptr)
            pLock->Unlock();
    }
    std::array<TLVITEM, KR_STC_COUNT> items{};
    for (int i = 0; i < nCells; ++i) {
        CRowCell& c = cells[static_cast<size_t>(i)];
        items[static_cast<size_t>(i)] = c.item;
        // The pointers lead into cells, which must therefore outlive the SetItems call.
        items[static_cast<size_t>(i)].pszText = const_cast<LPWSTR>(c.text.GetString());
    }
    m_treeList.SetItems(hItem, items.data(), nCells);
    m_treeList.InvalidateCell(hItem, -1);
}

// The run state comes before the results: a paused job reads "Paused" whatever it was doing, and a
// view mode's text appears only when no pause, synchronization or analysis applies.
CStringW CSyncTreeDlgCommon::FormatRootStatus() const {
    const int32_t st = m_pJob != nullptr ? m_pJob->GetRunState() : RUN_state_not_analyzed;
    CStringW sText;
    if (KrIsPausedState(st)) {
        sText = KrSyncTreeText(u"Str_Status_Paused", u"Paused");
    } else if (st == RUN_state_sync_running) {
        sText = KrSyncTreeText(u"Str_Status_Syncing", u"Synchronizing");
    } else if (st == RUN_state_analyze_running) {
        sText = KrSyncTreeText(u"Str_Status_Analyzing", u"Analyzing");
    } else if (HasResults()) {
        // Whether the tree has rows to show picks one of two texts per mode: mode 1 gives
        // "Changes" with rows and "In Sync" without. An unlisted mode leaves just the two leading
        // blanks, the same indent the other rows' status cells have.
        const bool bShown = KrRowHasShownItems(m_pJob->GetTree());
        switch (KrRowViewMode(m_pJob)) {
        case 0:
            sText = bShown ? KrSyncTreeText(u"Str_Status_All", u"All Files")
                           : KrSyncTreeText(u"Str_Status_NoFiles", u"No Files");
            break;
        case 1:
            sText = bShown ? KrSyncTreeText(u"Str_Status_Changes", u"Changes")
                           : KrSyncTreeText(u"Str_Status_InSync", u"In Sync");
            break;
        case 2:
            sText = bShown ? KrSyncTreeText(u"Str_Status_Conflicts", u"Conflicts")
                           : KrSyncTreeText(u"Str_Status_NoConflicts", u"No Conflicts");
            break;
        case 3:
            sText = bShown ? KrSyncTreeText(u"Str_Status_Errors", u"Errors")
                           : KrSyncTreeText(u"Str_Status_NoErrors", u"No Errors");
            break;
        default:
            break;
        }
    } else {
        sText = KrSyncTreeText(u"Str_Status_NotYetAnalyzed", u"Not Analyzed Yet");
    }
    return u"  " + sText;
}

// Rewrites the root's name and status, then repaints the list and its children before returning,
// so the new text is visible even if the caller goes on working.
void CSyncTreeDlgCommon::UpdateRootStatus() {
    if (m_hWndTreeList == nullptr || m_pJob == nullptr)
        return;
    HTREEITEM hRoot = m_treeList.GetTreeCtrl().GetRootItem();
    if (hRoot == nullptr)
        return;
    m_treeList.SetItemText(hRoot, KR_STC_ITEM, m_pJob->m_options.Name.GetString());
    const CStringW sStatus = FormatRootStatus();
    m_treeList.SetItemText(hRoot, KR_STC_STATUS, sStatus.GetString());
    ::RedrawWindow(m_hWndTreeList, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

LRESULT CSyncTreeDlgCommon::OnGetColumnTip(NMHDR* pNm) {
    // Only requests sent by the tree list's own window are answered; there idFrom is taken as the
    // column number.
    if (pNm == nullptr || m_hWndTreeList == nullptr || pNm->hwndFrom != m_hWndTreeList)
        return 0;
    auto* di = reinterpret_cast<NMTTDISPINFOW*>(pNm);
    CStringW sTip;
    switch (static_cast<int>(pNm->idFrom)) {
    case KR_STC_LDIR:
        sTip = KrSyncTreeText(u"Str_RightToLeft", u"Right to Left");
        break;
    case KR_STC_CENTER:
        sTip = KrSyncTreeText(u"Str_DoNotCopy", u"Do Not Copy");
        break;
    case KR_STC_RDIR:
        sTip = KrSyncTreeText(u"Str_LeftToRight", u"Left to Right");
        break;
    default:
        return 0;
    }
    // szText holds 80 characters including the terminator, so a longer translation is cut: 85
    // characters become 79, with the zero at index 79.
    const int n = std::min(sTip.GetLength(), 79);
    for (int i = 0; i < n; ++i)
        di->szText[i] = sTip[i];
    di->szText[n] = 0;
    return 0;
}

} // namespace NER
