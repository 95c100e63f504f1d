// The change tree's context menus: the item menu of the caret row and the selection, its filter
// and direction groups (also shown alone by the tree toolbar), and the menu's showing on a right
// click. Every fact the items are enabled by is taken when the menu is built, so a menu always
// matches the tree as it stands when it opens.
#include <algorithm>

#include "korvelan/sync-tree-view/sync-tree-view.h"
#include "korvelan/sync-tree-view/tree-toolbar.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "synclib/engine/sync-tree.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/korvelan-settings.h"
#include "windows-gui/gui/NerGui.h"
#include "windows-gui/gui/NerShellUtil.h"

namespace NER {

namespace {

constexpr char kSource[] = "synctreemenus";
// The length the filter items' paths are compacted to, the terminating zero counted.
constexpr int kFilterPathLength = 50;
// "No action": what the check marks compare with when there is no single caret node.
constexpr int kNoEffectiveAction = 255;

CStringW Text(const char16_t* szKey, const char16_t* szEnglish) {
    return CLocalizedString::LookupByName(szKey, szEnglish);
}

// A text with its one placeholder filled; the English default when the tables lack the key.
CStringW Text1(const char16_t* szKey, const char16_t* szEnglish, const CStringW& sArg) {
    const int id = KrTextIdOfKey(szKey);
    if (id != 0)
        return CLocalizedString::LookupFormat1(id, sArg);
    CStringW s(szEnglish);
    s.Replace(u"%1", sArg.GetString());
    return s;
}

CStringW Decimal(int n) {
    CStringW s;
    s.Format(u"%d", n);
    return s;
}

void AppendItem(HMENU hMenu, int nId, const CStringW& sText, int nIcon, bool bEnabled,
                bool bChecked = false) {
    NerAppendMenuItem(hMenu, static_cast<WORD>(nId), sText.GetString(), nullptr, nIcon, bEnabled, bChecked);
}

void AppendSeparator(HMENU hMenu) {
    ::AppendMenuW(hMenu, MF_SEPARATOR, 0, nullptr);
}

bool IsAnalysing(int32_t nState) {
    return nState == RUN_state_analyze_running || nState == RUN_state_analyze_paused;
}

// What the items of a menu are enabled, checked and worded by, taken from the tree as it stands.
struct KrItemMenuFacts {
    int m_nSelected = 0;
    bool m_bMulti = false;
    bool m_bAny = false;
    bool m_bBusy = false;
    const KrSyncTreeNode* m_pNode = nullptr;
    bool m_bRoot = false;
    bool m_bLeft = false;
    bool m_bRight = false;
    bool m_bFolder = false;
    int m_nEffective = kNoEffectiveAction;
};

KrItemMenuFacts ItemMenuFacts(CSyncTreeDlgCommon& view) {
    KrItemMenuFacts f;
    if (view.m_hWndTreeList != nullptr) {
        // The placeholder row counts as a selected row: the texts name what the user marked.
        std::vector<HTREEITEM> selected;
        view.m_treeList.GetSelectedItems(selected);
        f.m_nSelected = static_cast<int>(selected.size());
    }
    f.m_bMulti = f.m_nSelected >= 2;
    f.m_bAny = f.m_nSelected >= 1;
    CSyncJobFromList* pJob = view.m_pJob;
    f.m_bBusy = pJob != nullptr && pJob->IsBusy();
    // While an analysis runs the rows name nodes the worker is still changing.
    if (pJob != nullptr && !IsAnalysing(pJob->GetRunState()))
        f.m_pNode = view.GetCaretNode();
    const KrSyncTreeNode* node = f.m_pNode;
    if (node == nullptr)
        return f;
    f.m_bRoot = node->m_pParent == nullptr;
    f.m_bLeft = f.m_bRoot || node->m_data.m_cur[0].IsPresentItem();
    f.m_bRight = f.m_bRoot || node->m_data.m_cur[1].IsPresentItem();
    f.m_bFolder = f.m_bRoot || node->IsFolderOnEitherSide();
    if (!f.m_bMulti)
        f.m_nEffective =
            node->m_data.m_userAction != USESYSTEM ? node->m_data.m_userAction : node->m_data.m_action;
    return f;
}

// Both sides' current records are files of one size whose times lie 3 seconds or more apart:
// only the time can be copied.
bool DiffersInTimeOnly(const KrSyncTreeNode& node) {
    const KrSyncSideItem& l = node.m_data.m_cur[0];
    const KrSyncSideItem& r = node.m_data.m_cur[1];
    if (!l.IsFilled() || !l.IsFile() || !r.IsFilled() || !r.IsFile() || l.GetSize() != r.GetSize())
        return false;
    const int64_t nDiff = static_cast<int64_t>(l.m_modTime) - static_cast<int64_t>(r.m_modTime);
    return nDiff >= 3 || nDiff <= -3;
}

} // namespace

void CSyncTreeDlgCommon::OnContextMenu(HWND hWnd, int x, int y) {
    if (m_pJob == nullptr || m_hWndTreeList == nullptr || IsAnalysing(m_pJob->GetRunState()))
        return;
    // The right click reaches the view from the tree inside the tree-list (the window layer's
    // tree hands WM_CONTEXTMENU on to its parent as it came); either window is the change tree.
    HWND hTree = m_treeList.m_ctrlTree.m_hWnd;
    if (hWnd == nullptr || (hWnd != m_hWndTreeList && hWnd != hTree))
        return;
    POINT pt{x, y};
    if (!::ScreenToClient(hTree, &pt))
        return;
    HTREEITEM hItem = m_treeList.HitTest(pt);
    if (hItem == nullptr)
        return;
    const int nColumn = m_treeList.GetColumnFromPoint(hItem, pt);
    if (nColumn < 0 || nColumn >= KR_STC_COUNT)
        return;
    HMENU hMenu = ::CreatePopupMenu();
    if (hMenu == nullptr)
        return;
    BuildItemMenu(hMenu);
    // The hot direction cell would stay drawn raised under the menu.
    ::SendMessageW(hTree, WM_MOUSELEAVE, 0, 0);
    POINT at{x, y};
    if (::MonitorFromPoint(at, MONITOR_DEFAULTTONULL) == nullptr) {
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        if (::GetMonitorInfoW(::MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST), &mi))
            at.x = std::clamp(at.x, mi.rcWork.left, std::max(mi.rcWork.left, mi.rcWork.right - 1));
    }
    ::TrackPopupMenu(hMenu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_HORPOSANIMATION, at.x, at.y, 0,
                     GetViewWindow(), nullptr);
    ::DestroyMenu(hMenu);
}

void CSyncTreeDlgCommon::BuildItemMenu(HMENU hMenu) {
    if (!::IsMenu(hMenu)) {
        NerAssertReport(kSource, __LINE__, 0, u"::IsMenu(hMenu)", 1);
        return;
    }
    if (m_hWndTreeList == nullptr) {
        NerAssertReport(kSource, __LINE__, 0, u"m_hWndTreeList", 1);
        return;
    }
    CKorvelanSettings& settings =
        m_pJob != nullptr && m_pJob->m_pOwner != nullptr ? *m_pJob->m_pOwner : KrSettings();
    if (settings.GetCurrentJob() == nullptr)
        return;
    const KrItemMenuFacts f = ItemMenuFacts(*this);
    const bool bIdle = !f.m_bBusy;
    const CStringW sCount = Decimal(f.m_nSelected);

    AppendItem(hMenu, kCmdItemOpenLeft,
               f.m_bFolder ? Text(u"Cmd_OpenLFolder", u"Open Left Folders")
                           : Text(u"Cmd_ItemLOpen", u"Open Left Files"),
               0, bIdle && f.m_bLeft && f.m_bAny);
    AppendItem(hMenu, kCmdItemOpenRight,
               f.m_bFolder ? Text(u"Cmd_OpenRFolder", u"Open Right Folders")
                           : Text(u"Cmd_ItemROpen", u"Open Right Files"),
               0, bIdle && f.m_bRight && f.m_bAny);

    struct DeleteItem {
        int m_nId;
        const char16_t* m_szMultiKey;
        const char16_t* m_szMulti;
        const char16_t* m_szFolderKey;
        const char16_t* m_szFolder;
        const char16_t* m_szFileKey;
        const char16_t* m_szFile;
        bool m_bSide;
    };
    const DeleteItem deletes[] = {
        {kCmdItemDeleteLeft, u"Cmd_ItemLDeleteMul1", u"Delete %1 items from Left side", u"Cmd_DeleteLFolder",
         u"Delete Left Folder", u"Cmd_ItemLDelete", u"Delete Left File", f.m_bLeft},
        {kCmdItemDeleteRight, u"Cmd_ItemRDeleteMul1", u"Delete %1 items from Right side",
         u"Cmd_DeleteRFolder", u"Delete Right Folder", u"Cmd_ItemRDelete", u"Delete Right File", f.m_bRight},
        {kCmdItemDeleteBoth, u"Cmd_ItemBDeleteMul1", u"Delete %1 items from Both sides",
         u"Cmd_DeleteBothFolders", u"Delete Both Folders", u"Cmd_ItemDeleteBoth", u"Delete Both Files",
         f.m_bLeft && f.m_bRight},
    };
    for (const DeleteItem& d : deletes) {
        const CStringW sText = f.m_bMulti    ? Text1(d.m_szMultiKey, d.m_szMulti, sCount)
                               : f.m_bFolder ? Text(d.m_szFolderKey, d.m_szFolder)
                                             : Text(d.m_szFileKey, d.m_szFile);
        // Delete Both asks for both sides or a selection, which already means one.
        const bool bSides = d.m_nId == kCmdItemDeleteBoth ? (d.m_bSide || f.m_bMulti)
                                                          : ((d.m_bSide || f.m_bMulti) && f.m_bAny);
        AppendItem(hMenu, d.m_nId, sText, 115, bIdle && !f.m_bRoot && bSides);
    }
    AppendSeparator(hMenu);
    AppendItem(hMenu, kCmdItemCompare, Text(u"Cmd_ItemCompare", u"Compare Files"), 0,
               bIdle && !f.m_bRoot && f.m_bLeft && f.m_bRight);
    AppendSeparator(hMenu);
    AppendFilterItems(hMenu);
    AppendDirectionItems(hMenu);
    AppendSeparator(hMenu);
    AppendItem(hMenu, kCmdItemDetails, Text(u"Cmd_ItemProp", u"Properties"), 215, bIdle);
}

void CSyncTreeDlgCommon::AppendFilterItems(HMENU hMenu) {
    const KrItemMenuFacts f = ItemMenuFacts(*this);
    const KrSyncTreeNode* node = f.m_pNode;
    const CStringW sName = node != nullptr ? node->GetName() : CStringW();
    const CStringW sPath =
        node != nullptr ? NerCompactPath(KrSyncNodePath(node), kFilterPathLength) : CStringW();
    const int nDot = sName.ReverseFind(u'.');
    const bool bHasExt = node != nullptr && nDot >= 0;
    const CStringW sExt = bHasExt ? sName.Mid(nDot) : CStringW();
    const CStringW sCount = Decimal(f.m_nSelected);
    // The enabling looks at the caret node; the wording follows the selection.
    const bool bNodeItems = node != nullptr && !f.m_bBusy && !f.m_bRoot;
    const bool bExtItems = !f.m_bRoot && !f.m_bBusy && !f.m_bFolder && bHasExt;

    struct FilterItem {
        int m_nId;
        const char16_t* m_szMultiKey;
        const char16_t* m_szMulti;
        const char16_t* m_szFolderKey;
        const char16_t* m_szFolder;
        const char16_t* m_szFileKey;
        const char16_t* m_szFile;
        const CStringW& m_sArg;
        int m_nIcon;
        bool m_bEnabled;
    };
    const FilterItem items[] = {
        {kCmdItemExcludePath, u"Cmd_ItemExcludeMulti1", u"Exclude %1 Selected Items",
         u"Cmd_ItemExcludeFolder1", u"Exclude '%1' Folder", u"Cmd_ItemExcludeFile1", u"Exclude '%1' File",
         sPath, 279, bNodeItems},
        {kCmdItemExcludeName, u"Cmd_ItemExcludeAllMulti1", u"Exclude Items with Names of %1 Selected Items",
         u"Cmd_ItemExcludeAllFolders1", u"Exclude All '%1' Folders", u"Cmd_ItemExcludeAllFiles1",
         u"Exclude All '%1' Files", sName, 279, bNodeItems},
        {kCmdItemExcludeExt, u"Cmd_ItemExcludeAllMaskMulti1",
         u"Exclude Items with Extensions of %1 Selected Items", u"Cmd_ItemExcludeAllMask1",
         u"Exclude All '*%1' Files", u"Cmd_ItemExcludeAllMask1", u"Exclude All '*%1' Files", sExt, 279,
         bExtItems},
        {kCmdItemIncludePath, u"Cmd_ItemIncludeMulti1", u"Include Only %1 Selected Items",
         u"Cmd_ItemIncludeFolder1", u"Include Only '%1' Folder", u"Cmd_ItemIncludeFile1",
         u"Include Only '%1' File", sPath, 280, bNodeItems},
        {kCmdItemIncludeExt, u"Cmd_ItemIncludeAllMaskMulti2",
         u"Include Only Items with Extensions of %1 Selected Items", u"Cmd_ItemIncludeAllMask1",
         u"Include Only '*%1' Files", u"Cmd_ItemIncludeAllMask1", u"Include Only '*%1' Files", sExt, 280,
         bExtItems},
    };
    for (const FilterItem& it : items) {
        const CStringW sText = f.m_bMulti    ? Text1(it.m_szMultiKey, it.m_szMulti, sCount)
                               : f.m_bFolder ? Text1(it.m_szFolderKey, it.m_szFolder, it.m_sArg)
                                             : Text1(it.m_szFileKey, it.m_szFile, it.m_sArg);
        AppendItem(hMenu, it.m_nId, sText, it.m_nIcon, it.m_bEnabled);
    }
}

void CSyncTreeDlgCommon::AppendDirectionItems(HMENU hMenu) {
    const KrItemMenuFacts f = ItemMenuFacts(*this);
    const KrSyncTreeNode* node = f.m_pNode;
    const bool bResults = HasResults();
    const bool bMaySet =
        bResults && (f.m_bMulti || (node != nullptr && node->m_data.m_status != KR_STATUS_ANALYSIS_ERROR &&
                                    node->m_data.m_status != KR_STATUS_FAILED));
    const bool bMayReset =
        bResults &&
        (f.m_bMulti || (node != nullptr && (node->m_data.m_userAction != USESYSTEM || f.m_bFolder)));
    const bool bTimeOnly = node != nullptr && (f.m_bFolder || DiffersInTimeOnly(*node));
    const bool bNameCase = node != nullptr && (node->m_data.m_action == COPY_NAME_CASE_LTOR ||
                                               node->m_data.m_action == COPY_NAME_CASE_RTOL);
    const bool bIdle = !f.m_bBusy;
    const bool bTimeItems = bIdle && (f.m_bMulti || (bMaySet && bTimeOnly));
    const bool bNameItems = bIdle && (f.m_bMulti || (bMaySet && bNameCase));
    const CStringW sSuffix =
        f.m_bMulti ? Text1(u"Str_Items1", u" %1 Items", Decimal(f.m_nSelected)) : CStringW();
    const int e = f.m_nEffective;

    struct DirectionItem {
        int m_nId;
        const char16_t* m_szKey;
        const char16_t* m_szEnglish;
        int m_nIcon;
        bool m_bEnabled;
        bool m_bChecked;
    };
    // Copy State has no action code in the engine yet: its items are shown but cannot be chosen.
    const DirectionItem items[] = {
        {32705, u"Cmd_Recommended", u"As Recommended", 0, bIdle && bMayReset, false},
        {32002, u"Cmd_CopyLeftToRight", u"Copy Left to Right", 255, bIdle && bMaySet, e == COPY_FILE_LTOR},
        {32003, u"Cmd_CopyRightToLeft", u"Copy Right to Left", 202, bIdle && bMaySet, e == COPY_FILE_RTOL},
        {32009, u"Cmd_DoNotCopy", u"Do Not Copy", 117, bIdle && bMaySet, e >= NO_COPY && e <= ERROR},
        {32004, u"Cmd_CopyTimeLeftToRight", u"Copy Time L to R", 248, bTimeItems, e == COPY_TIME_ATTR_LTOR},
        {32005, u"Cmd_CopyTimeRightToLeft", u"Copy Time R to \u004C", 195, bTimeItems,
         e == COPY_TIME_ATTR_RTOL},
        {32701, u"Cmd_NameCaseLeftToRight", u"Name Case L to R", 247, bNameItems, e == COPY_NAME_CASE_LTOR},
        {32702, u"Cmd_NameCaseRightToLeft", u"Name Case R to \u004C", 194, bNameItems,
         e == COPY_NAME_CASE_RTOL},
        {32006, u"Cmd_CopyStateLeftToRight", u"Copy State L to R", 246, false, false},
        {32007, u"Cmd_CopyStateRightToLeft", u"Copy State R to \u004C", 193, false, false},
    };
    AppendSeparator(hMenu);
    for (const DirectionItem& it : items) {
        CStringW sText = Text(it.m_szKey, it.m_szEnglish);
        sText += sSuffix;
        AppendItem(hMenu, it.m_nId, sText, it.m_nIcon, it.m_bEnabled, it.m_bChecked);
    }
}

} // namespace NER
