// CJobTreeView: the job list as a two-level tree in the left column of the main window (page 0
// of the job view selector): one root node per job group, under it one node per member job, so
// a job of three groups has three nodes. The view follows the job list through its listener
// slots, makes a clicked group or job current, keeps the multi-selection of the job commands
// (never groups mixed with jobs), opens the Group or the Job menu, and adds a job to a user
// group when it is dragged onto the group's node (a drag adds, it never moves).
//
// Every node of a name is found through the view's own map, without walking the tree; every
// change of order posts one re-sort message (0x83BC), however many changes come in a row.
//
// Registry (HKEY_CURRENT_USER): "Software\Nerin Systems\Korvelan\GroupInfo\<group>" holds the
// group node's icon ("IconIndex": 0 to 14 for a user group, the fixed icon id for a system one)
// and whether it is expanded ("IsExpanded"), written when the node is made, renamed, expanded or
// collapsed, deleted with the group.
//
// Every command chosen from the view's popups goes on to the main window, where the job list's
// popups send theirs, and a mouse capture lost during a drag ends the drag without a drop.
//
// Threads: the UI thread that owns the view's window; the job list notifies on that thread.
#pragma once

#include <atomic>
#include <map>
#include <vector>

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "synclib/jobs/job-listener.h"
#include "windows-gui/gui/NerIcons.h"
#include "windows-gui/gui/TreeListView.h"
#include "windows-gui/ui/NerUIPaneWindow.h"

namespace NER {

class CKorvelanSettings;
class CMainFrameV10;
class CSyncJobFromList;
class CJobGroup;
struct CNerUIEvent;

// The view's private re-sort message.
constexpr UINT kKrJobTreeResortMsg = WM_APP + 956;
// The registry key above the groups' keys.
constexpr char16_t kKrGroupInfoKey[] = u"Software\\Nerin Systems\\Korvelan\\GroupInfo";
// The number of user-group icons; keys 0 to 14 are their images.
constexpr int kKrUserGroupIconCount = 15;
// The system groups' icons.
constexpr int kKrIconAllJobs = 190;
constexpr int kKrIconSyncJobs = 155;
constexpr int kKrIconBackupJobs = 154;

// Names in exact order: group and job names share the map, and group names are compared exactly.
struct KrExactNameLess {
    bool operator()(const CStringW& a, const CStringW& b) const { return a.Compare(b.GetString()) < 0; }
};

class CJobTreeView : public CNerUITablePaneWnd, public IJobStorageListener {
public:
    // The frame receives the popups' commands and owns the menus' builders; it may be null, and
    // then no menu opens and no command goes on.
    CJobTreeView(CKorvelanSettings& settings, CMainFrameV10* pFrame);
    ~CJobTreeView() override;
    CJobTreeView(const CJobTreeView&) = delete;
    CJobTreeView& operator=(const CJobTreeView&) = delete;

    // The view's own window exists: the tree control, its host element, the build, listening.
    bool OnNativeCreated();
    void LayoutClient(const RECT& rc) override;
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;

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

    // ---- nodes ----
    HTREEITEM InsertNode(HTREEITEM hParent, const CStringW& sName, HTREEITEM hAfter);
    void RemoveNode(const CStringW& sName, HTREEITEM hNode);
    HTREEITEM GetFirstNode(const CStringW& sName) const;
    bool GetNodesOfName(const CStringW& sName, std::vector<HTREEITEM>& nodes) const;
    CStringW GetNodeText(HTREEITEM hNode);
    bool IsNodeExpanded(HTREEITEM hNode);
    bool IsGroupNode(HTREEITEM hNode) const { return m_groupIcon.count(hNode) != 0; }
    // The node's entry in the group-icon map; -1 for a node without one.
    int GetGroupIcon(HTREEITEM hNode) const;
    int GetIconUse(int nIcon) const { return m_iconUse[nIcon]; }
    HTREEITEM GetCurrentNode() const { return m_hCurrentNode; }
    bool IsDragging() const { return m_bDragging; }
    bool IsResortPending() const { return m_bResortPending; }
    CTreeListViewCtrl& GetTree() { return m_tree; }
    CNerIconImageList& GetIcons() { return m_icons; }

    // ---- group information ----
    // The icon number and the expanded flag as stored; absent values leave them as they are.
    static void ReadGroupInfo(const CStringW& sGroup, int& nIcon, bool& bExpanded);
    static void WriteGroupInfo(const CStringW& sGroup, int nIcon, bool bExpanded);
    static void DeleteGroupInfo(const CStringW& sGroup);

    // The sort order of two nodes by their texts: by name without regard to case with
    // SortJobNamesByAlpha, else by the jobs' places in the job list.
    int CompareNodes(HTREEITEM a, HTREEITEM b);

private:
    bool OnViewEvent(CNerUIEvent& event);
    bool CreateTreeControl();
    void BuildTree();
    void SetGroupNodeLook(HTREEITEM hNode, const CJobGroup* pGroup);
    void SetJobNodeLook(HTREEITEM hNode, CSyncJobFromList* pJob);
    void SetNodeImage(HTREEITEM hNode, int nImage);
    // Column 0's text and colours, the state bits cleared.
    void SetNodeText(HTREEITEM hNode, const CStringW& sText);
    void PostResort();
    // The group node's icon taken from the least used of the fifteen.
    int TakeLeastUsedIcon();
    bool IsHiddenSystemGroup(const CStringW& sGroup, bool& bMissing);
    // The node made current as the user's action does: a group node with no job, a job node with
    // its parent's group. False when a job node has no parent (reported).
    bool MakeNodeCurrent(HTREEITEM hNode);

    LRESULT OnResort();
    LRESULT OnContextMenu(LPARAM lParam);
    // The point each message carries, in the view's client coordinates: where the pointer was
    // when it moved or was let go, which a busy program reads after the pointer has moved on.
    LRESULT OnMouseMove(LPARAM lParam);
    LRESULT OnLButtonUp(LPARAM lParam);
    POINT TreePointOf(LPARAM lParam) const;
    void EndDrag();
    LRESULT OnNotify(NMHDR* pHdr, BOOL& bHandled);
    LRESULT OnTreeKeyDown(NMTVKEYDOWN* pKey);
    LRESULT OnItemClick(NMITEMACTIVATE* pClick, BOOL& bHandled);
    LRESULT OnSelectionChanged();
    LRESULT OnBeginDrag(NMTREEVIEWW* pTree);
    LRESULT OnReturn();
    LRESULT OnItemExpanded(NMTREEVIEWW* pTree);
    void ForwardCommand(WORD wId);
    void OnAddJobToGroupCommand(WORD wId);

    CKorvelanSettings& m_settings;
    CMainFrameV10* m_pFrame;
    CTreeListViewCtrl m_tree;
    CNerIconImageList m_icons;
    std::map<CStringW, std::vector<HTREEITEM>, KrExactNameLess> m_nodesByName;
    std::map<HTREEITEM, int> m_groupIcon;
    int m_iconUse[kKrUserGroupIconCount] = {};
    COLORREF m_clrText;
    COLORREF m_clrBack;
    bool m_bDragging = false;
    CStringW m_sDraggedJob;
    // The picture of the dragged node, made when the drag begins and destroyed at its end.
    HIMAGELIST m_hDragImage = nullptr;
    HTREEITEM m_hCurrentNode = nullptr;
    bool m_bKeepSelection = false;
    bool m_bBuilding = true;
    bool m_bResortPending = false;
    bool m_bListening = false;
    std::atomic<int> m_nMenuBusy{0};
};

} // namespace NER

using NER::CJobTreeView;
