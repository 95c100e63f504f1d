// The change tree's item commands: open, delete and compare the selected items, give them a
// direction, filter them out or in by path, name or extension, show a node's details, and the
// clicks on the direction cells.
//
// Deleting and comparing are special operations on the job's worker thread; the list of nodes
// they work on belongs to the job and is only filled while no worker runs, as the worker reads
// it. A side whose items the local system sees as they are opens with the opener; any other
// side opens in the explorer program, which gets the connection in its environment (KR_CONN,
// owner-only) and never on its command line, which every local user can read.
#include <algorithm>
#include <iterator>

#include "krfilesys-gui/browser/fs-prop-dialog.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-program/kr-not-built.h"
#include "krfilesys-gui/main-program/kr-program-starter.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrUrl.h"
#include "krfilesys/local/WinFileSys.h"
#include "korvelan/sync-tree-view/sync-tree-view.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-secret-text.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"
#include "synclib/engine/conflicts.h"
#include "synclib/engine/filters.h"
#include "synclib/engine/item-states.h"
#include "synclib/engine/state-scan-texts.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/special-ops.h"
#include "windows/system/NerFile.h"

namespace NER {

namespace {

constexpr const char* kSource = "korvelan/sync-tree-view/commands";
// The two Done codes go to EndUserAction, so the same closing word is logged under a different
// code for a menu command and for a click on a cell.
constexpr int kLogDirectionDone = 1905;
constexpr int kLogClickDone = 1977;
constexpr int kLogDetailsText = 3079;
constexpr int kLogDetailsEnd = 3082;
constexpr int kLogFiltersSummary = 4221;

// Callers pass their own __LINE__, so the report names the place of the failed check and not this
// helper.
void Report(int line, const char16_t* szWhat) {
    NerAssertReport(kSource, line, 0, szWhat, 1);
}

// The prefix is added here, so callers give the key without it: u"Str_Folder" is looked up as
// IDS_Str_Folder, with the English text handed along for the lookup to use.
CStringW Text(const char16_t* szKey, const char16_t* szEnglish) {
    return CLocalizedString::LookupByName(CStringW(u"IDS_") + szKey, szEnglish);
}

// The action codes of the direction commands; false for Copy State, which has none yet.
bool DirectionCode(int nId, BYTE& code) {
    switch (nId) {
    case 32705:
        code = USESYSTEM;
        return true;
    case 32002:
        code = COPY_FILE_LTOR;
        return true;
    case 32003:
        code = COPY_FILE_RTOL;
        return true;
    case 32009:
        code = NO_COPY;
        return true;
    case 32004:
        code = COPY_TIME_ATTR_LTOR;
        return true;
    case 32005:
        code = COPY_TIME_ATTR_RTOL;
        return true;
    case 32701:
        code = COPY_NAME_CASE_LTOR;
        return true;
    case 32702:
        code = COPY_NAME_CASE_RTOL;
        return true;
    // The code is left untouched here, so a caller must test the result before it uses the code.
    default:
        return false;
    }
}

void ShowError(HWND hOwner, const CStringW& sText) {
    KrMsgBox(hOwner, sText, MB_OK | MB_ICONERROR);
}

// Returns true only if the list grew. An empty mask is refused, which matters for KrExtensionMask:
// it returns an empty string for a name without a dot, and that must not end up as a filter.
bool AddMaskOnce(CFileMask& list, const CStringW& sMask) {
    if (sMask.IsEmpty())
        return false;
    // GetNext returns the element at pos and moves pos on in the same call, so it may be called
    // only once per round.
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;)
        if (list.GetNext(pos) == sMask)
            return false;
    list.AddTail(sMask);
    return true;
}

} // namespace

// ---- masks --------------------------------------------------------------------------------------

CStringW KrEscapeMaskText(const CStringW& sText) {
    // Puts a backslash before each character that has a meaning in a mask, so that the name stands
    // for itself: "a[1]*.txt" becomes "a\[1\]\*.txt". The backslash is in the set too, otherwise
    // one in the name would be read as the escape of the character after it.
    CStringW out;
    for (int i = 0; i < sText.GetLength(); ++i) {
        const char16_t c = sText[i];
        if (c == u'[' || c == u']' || c == u'*' || c == u'?' || c == u'\\')
            out += u'\\';
        out += c;
    }
    return out;
}

CStringW KrPathMask(const CStringW& sRelPath, bool bFolderContents) {
    CStringW mask = u"path " + KrEscapeMaskText(sRelPath);
    if (bFolderContents)
        mask += u"/*";
    return mask;
}

CStringW KrNameMask(const CStringW& sName) {
    return u"name " + KrEscapeMaskText(sName);
}

// Only the part from the last dot counts: "archive.tar.gz" gives "name *.gz" and ".profile" gives
// "name *.profile". A name without a dot gives an empty string, which AddMaskOnce drops. The
// leading star is added outside the escaping and so remains a wildcard.
CStringW KrExtensionMask(const CStringW& sName) {
    const int dot = sName.ReverseFind(u'.');
    if (dot < 0)
        return CStringW();
    return u"name *" + KrEscapeMaskText(sName.Mid(dot));
}

// Builds one line for the details text: the count first, then one "@" entry per generation, each
// followed by a space. A list of two starts with "c=2 " and has two entries after it. "NewGen " is
// appended when the side's data asks for a new generation, also when the list is empty.
CStringW KrGenerationText(const KrSyncTreeNode* pNode, int nSide) {
    const KrTagList& gens = pNode->m_data.m_gens[nSide];
    CStringW sText;
    sText.Format(u"c=%d ", static_cast<int>(gens.GetCount()));
    for (int i = 0; i < gens.GetCount(); ++i) {
        const uint32_t t = gens.GetAt(i);
        CStringW sTime;
        // Zero is a marker and not a time, so it must be caught before the formatting, which would
        // otherwise show it as a date.
        if (t == 0) {
            KrStateScanAddTexts();
            sTime = u"(" + CLocalizedString::LookupString(Str_NotPresent) + u")";
        } else {
            // The value is unsigned 32-bit and is widened to 64 bits before it is formatted, so
            // values above 2147483647 stay positive.
            NerFormatTime(static_cast<int64_t>(t), sTime, u"%y%m%d-%H%M%S");
        }
        sText += u"@" + sTime + u" ";
    }
    if (pNode->m_data.m_SideData[nSide].RequestsNewGen())
        sText += u"NewGen ";
    return sText;
}

// ---- routing ------------------------------------------------------------------------------------

bool CSyncTreeDlgCommon::OnItemCommand(int nId, LRESULT& lResult) {
    // The result is always zero, and what the handlers return is dropped. The return value alone
    // tells the caller whether the id belonged to this view; true also covers a command that its
    // handler declined, for instance because the job was busy.
    lResult = 0;
    switch (nId) {
    case kCmdItemOpenLeft:
    case kCmdItemOpenRight:
        OnItemOpen(nId);
        return true;
    case kCmdItemDeleteLeft:
    case kCmdItemDeleteRight:
    case kCmdItemDeleteBoth:
        OnItemDelete(nId);
        return true;
    case kCmdItemCompare:
        OnItemCompare();
        return true;
    case kCmdItemExcludePath:
        OnExcludeByPath();
        return true;
    case kCmdItemIncludePath:
        OnIncludeByPath();
        return true;
    case kCmdItemExcludeName:
        OnExcludeByName();
        return true;
    case kCmdItemExcludeExt:
        OnExcludeByExtension();
        return true;
    case kCmdItemIncludeExt:
        OnIncludeByExtension();
        return true;
    case kCmdItemDetails:
        OnItemDetails();
        return true;
    case kCmdCloseMessage:
        OnPaneClose();
        return true;
    default:
        break;
    }
    // The direction ids come from a table declared elsewhere. An id that is in the table but not
    // in DirectionCode still counts as handled; OnItemDirection then only logs it.
    if (std::find(std::begin(kSyncTreeDirectionCmds), std::end(kSyncTreeDirectionCmds), nId) ==
        std::end(kSyncTreeDirectionCmds))
        return false;
    OnItemDirection(nId);
    return true;
}

// Returns plain pointers into the job's change tree, in the order the control lists its selection.
// They are good only as long as that tree lives. Rows without a node are left out, so callers need
// no null check, but they must expect an empty list, as before the tree-list window exists.
std::vector<KrSyncTreeNode*> CSyncTreeDlgCommon::GetSelectedNodes() const {
    std::vector<KrSyncTreeNode*> nodes;
    if (m_hWndTreeList == nullptr)
        return nodes;
    std::vector<HTREEITEM> items;
    // The cast is there because the control's call is not available on a const member; this method
    // itself changes nothing in the view.
    const_cast<CTreeListViewCtrl&>(m_treeList).GetSelectedItems(items);
    for (HTREEITEM hItem : items)
        if (KrSyncTreeNode* pNode = NodeFromItem(hItem); pNode != nullptr)
            nodes.push_back(pNode);
    return nodes;
}

// ---- open ---------------------------------------------------------------------------------------

LRESULT CSyncTreeDlgCommon::OnItemOpen(int nId) {
    if (m_pJob == nullptr)
        return 0;
    const int nSide = nId == kCmdItemOpenLeft ? 0 : 1;
    const CStringW sExplorer = KrCompanionProgramPath(kKrExplorerProgramName);
    if (!NerIsFile(sExplorer)) {
        Report(__LINE__, u"NerFileExists(sExplorer)");
        return 0;
    }
    const HWND hOwner = GetViewWindow();
    // This is a copy, so resolving the account below fills in the effective connection and options
    // for this one command and leaves the job's own options as they are.
    KrFolderCoords side = nSide == 0 ? m_pJob->m_options.Side1 : m_pJob->m_options.Side2;
    if (!side.IsDirect()) {
        DWORD eErr = 0;
        CStringW sErr;
        if (!side.ResolveAccount(eErr, sErr)) {
            ShowError(hOwner, sErr);
            return 0;
        }
    }
    const CStringW sRoot = m_pJob->GetSideUrl(nSide);
    const bool bDirect =
        (sRoot.Left(7).CompareNoCase(u"file://") == 0 || sRoot.Left(6).CompareNoCase(u"smb://") == 0) &&
        !side.m_Eff_Opts.bEncryptFiles && !side.m_Eff_Opts.bEncryptPaths;
    // The explorer gets the side's connection with the URL given, in its environment.
    auto startExplorer = [&](const CStringW& sUrl) {
        // The lambda captures by reference and uses the resolved side, so it must be called only
        // within this function and after ResolveAccount. It shows its own error; callers only
        // decide whether to go on.
        KrConnOptsList conn;
        conn.m_Conn = side.m_Eff_Conn;
        conn.m_Conn.m_sUrl = sUrl;
        conn.m_Opts = side.m_Eff_Opts;
        CStringW sErr;
        const bool bStarted = KrStartExplorerAt(sExplorer, conn, true, sErr);
        if (!bStarted)
            ShowError(hOwner, sErr);
        return bStarted;
    };
    // One connection serves all selected items: it is opened at the first direct item and reused
    // for the others. Every way out after a successful connect has to disconnect it, which is why
    // each error return below does so.
    KrFileSysPtr fs;
    bool bAtRoot = false;
    for (KrSyncTreeNode* pNode : GetSelectedNodes()) {
        const CStringW sRel = KrSyncNodePath(pNode);
        NerMainLog().Printf(u"Open RootFolder=%s sItemPathRel=%s\n", NerMaskUrlPasswords(sRoot), sRel);
        if (bDirect) {
            DWORD eErr = 0;
            CStringW sErr;
            if (!fs) {
                fs = KrCreateFileSysForUrl(sRoot);
                KrConnectInfo conn = side.m_Eff_Conn;
                conn.m_sUrl = sRoot;
                if (!fs || !fs->Connect(conn, nullptr, eErr, sErr)) {
                    ShowError(hOwner, sErr.IsEmpty()
                                          ? CStringW(u"Cannot connect ") + NerMaskUrlPasswords(sRoot)
                                          : sErr);
                    return 0;
                }
            }
            // A local side's target path is the item's own path; another side's is what the
            // system mounted.
            CStringW sLocal;
            if (auto* pLocal = dynamic_cast<WinFileSys*>(fs.Get()); pLocal != nullptr) {
                if (!pLocal->ToLocalPath(sRel, true, false, sLocal, eErr, sErr)) {
                    fs->Disconnect();
                    ShowError(hOwner, sErr);
                    return 0;
                }
            } else {
                sLocal = fs->MakeTargetPath(sRel);
            }
            // The first item that fails to open ends the command; items before it stay open and
            // those after it are not tried.
            if (!NerShellOpenWithDialog(sLocal, u"open", sErr)) {
                fs->Disconnect();
                ShowError(hOwner, sErr);
                return 0;
            }
        } else if (pNode->IsFolderOnEitherSide()) {
            // Each selected folder gets an explorer of its own. Returning without a disconnect is
            // right here, because bDirect does not change during the loop and fs is therefore
            // still null.
            if (!startExplorer(sRoot + sRel))
                return 0;
        } else if (KrPresentOn(pNode, 0) || KrPresentOn(pNode, 1)) {
            // Files are only noted, and the side's root is opened once after the loop. Two folders
            // and five files thus start three explorers, not seven. A node that is present on
            // neither side starts nothing.
            bAtRoot = true;
        }
    }
    if (fs)
        fs->Disconnect();
    if (bAtRoot)
        startExplorer(sRoot);
    return 0;
}

// ---- delete and compare -------------------------------------------------------------------------

LRESULT CSyncTreeDlgCommon::OnItemDelete(int nId) {
    if (m_pJob == nullptr)
        return 0;
    NerMainLog().Printf(u"Job '%s': Item Delete id=%d\n", m_pJob->m_options.Name, nId);
    const HWND hOwner = GetViewWindow();
    if (m_pJob->IsBusy()) {
        ShowError(hOwner, u"Job is busy");
        return 0;
    }
    CStringW sSide;
    // Both sides is the starting value, and the last branch below changes only the text, so an id
    // other than the left or right one deletes on both.
    int32_t nCode = SpOp_DeleteSelectedBoth;
    if (nId == kCmdItemDeleteLeft) {
        sSide = Text(u"Str_Left", u"\x4C");
        nCode = SpOp_DeleteSelectedLeft;
    } else if (nId == kCmdItemDeleteRight) {
        sSide = Text(u"Str_Right", u"R");
        nCode = SpOp_DeleteSelectedRight;
    } else {
        sSide = Text(u"Str_LeftAndRight", u"Left and Right");
    }
    const std::vector<KrSyncTreeNode*> nodes = GetSelectedNodes();
    if (nodes.empty())
        return 0;
    CStringW sQuestion;
    // One item is asked about by side, kind and path. For several items the question carries only
    // their number, so %1 means the side in the first text and the count in the second.
    if (nodes.size() == 1) {
        sQuestion = Text(u"Str_AskDeleteItem3", u"Do you want to delete %1 %2 '%3'?");
        sQuestion.Replace(u"%1", sSide);
        sQuestion.Replace(u"%2", nodes[0]->IsFolderOnEitherSide() ? Text(u"Str_Folder", u"folder")
                                                                  : Text(u"Str_File", u"file"));
        // The path goes in last, because Replace would otherwise also change a "%1" or "%2" that
        // happens to be part of a file name.
        sQuestion.Replace(u"%3", KrSyncNodePath(nodes[0]));
    } else {
        sQuestion = Text(u"Str_AskDeleteItem1", u"Do you want to delete %1 selected items?");
        CStringW sCount;
        sCount.Format(u"%d", static_cast<int>(nodes.size()));
        sQuestion.Replace(u"%1", sCount);
    }
    if (KrMsgBox(hOwner, sQuestion, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return 0;
    // The job may have started while the question was open; its worker reads the list.
    if (m_pJob->IsWorkerRunning()) {
        NerMainLog().Printf(u"Analyze/Sync/SpOp is already running for this Job\n");
        return 0;
    }
    // The list is handed over back to front. For a selection listed from top to bottom this puts a
    // folder's contents before the folder itself, so that a folder is reached after the items
    // chosen inside it.
    StartItemSpecialOp(nCode, std::vector<KrSyncTreeNode*>(nodes.rbegin(), nodes.rend()));
    return 0;
}

LRESULT CSyncTreeDlgCommon::OnItemCompare() {
    if (m_pJob == nullptr)
        return 0;
    NerMainLog().Printf(u"Job '%s': Item Compare\n", m_pJob->m_options.Name);
    // A running operation reads the list: the start refuses it, and the list stays as it is.
    if (m_pJob->IsWorkerRunning()) {
        NerMainLog().Printf(u"Analyze/Sync/SpOp is already running for this Job\n");
        return 0;
    }
    const std::vector<KrSyncTreeNode*> nodes = GetSelectedNodes();
    if (nodes.empty())
        return 0;
    // A program that cannot start is said now, before anything is downloaded for it.
    CStringW sErr;
    if (!KrCheckCompareProgram(g_SyncLibOptions.m_sCompareProgram, sErr)) {
        ShowError(GetViewWindow(), sErr);
        return 0;
    }
    StartItemSpecialOp(SpOp_Compare, nodes);
    return 0;
}

// Fills two lists that belong together by index: the job's m_chosenItems, which the worker reads,
// and the view's m_chosenNodes, which MarkItemsDeleted uses on the UI thread afterwards. The
// caller must have made sure that no worker runs, as this method does not check it. False means
// that the operation was not started, though both lists are already filled by then.
bool CSyncTreeDlgCommon::StartItemSpecialOp(int32_t nCode, const std::vector<KrSyncTreeNode*>& nodes) {
    m_pJob->m_chosenItems.clear();
    for (KrSyncTreeNode* pNode : nodes)
        m_pJob->m_chosenItems.push_back(KrChosenItemOf(pNode));
    m_chosenNodes = nodes;
    // The node pointers are valid for this tree only. The serial kept here lets MarkItemsDeleted
    // find out whether the job has got another tree in the meantime.
    m_nChosenTreeSerial = m_pJob->m_nTreeSerial.load();
    // When this function is set it takes the place of the main frame, so the operation can be
    // started without one.
    if (m_fnStartSpecialOp)
        return m_fnStartSpecialOp(m_pJob, nCode);
    KrMainFrmCommon* pFrame = KrMainFrmCommon::GetMainFrame();
    if (pFrame == nullptr) {
        Report(__LINE__, u"pFrame");
        return false;
    }
    // The analysis stays: the user sees the rows acted on, and a delete marks them when it ends.
    return pFrame->StartSpecialOps(m_pJob, false, nCode);
}

void CSyncTreeDlgCommon::MarkItemsDeleted() {
    // The member is emptied before anything can return, so a later call finds no nodes from this
    // operation and cannot mark them again.
    const std::vector<KrSyncTreeNode*> nodes = std::move(m_chosenNodes);
    m_chosenNodes.clear();
    // All three tests come before the first node is touched. With another serial the pointers may
    // belong to a tree that is gone, and with unequal sizes an index would no longer mean the same
    // item in both lists.
    if (m_pJob->GetTree() == nullptr || m_nChosenTreeSerial != m_pJob->m_nTreeSerial.load() ||
        nodes.size() != m_pJob->m_chosenItems.size())
        return;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const KrChosenItem& item = m_pJob->m_chosenItems[i];
        // The worker sets the flags per item and side. An item it did not get to, or could not
        // remove, keeps its action, so after a delete that stopped at the third of five items only
        // the finished ones change.
        if (!item.m_bDeleted[0] && !item.m_bDeleted[1])
            continue;
        // The planned action and the user's own choice refer to an item that has just gone from at
        // least one side, so both are reset before the sides are marked.
        nodes[i]->m_data.m_action = NO_COPY;
        nodes[i]->m_data.m_userAction = USESYSTEM;
        for (int side = 0; side < 2; ++side) {
            if (item.m_bDeleted[side])
                KrMarkNodeDeleted(nodes[i], this, side);
        }
    }
}

// ---- directions ---------------------------------------------------------------------------------

CJobFilters CSyncTreeDlgCommon::BeginUserAction() {
    // BeginUserAction and EndUserAction form a pair around the changes. The log name has to be set
    // before the first line is added, and the filters are taken once, so that those logged are the
    // ones the later decision uses.
    m_pJob->MakeJobLogName(u".user-action", false, true);
    CJobFilters filters = KrEffectiveFilters(*m_pJob);
    m_pJob->AddLogLine(3, kLogFiltersSummary, KrFiltersDescribe(filters) + u"\n");
    return filters;
}

// Decides again from pStart downwards, so pStart must be at or above every node that was changed.
// The controls are refreshed after that, as they depend on the new decisions, and "Done." is
// logged last.
void CSyncTreeDlgCommon::EndUserAction(KrSyncTreeNode* pStart, const CJobFilters& filters, int nDoneCode) {
    RedecideAndRefresh(pStart, *m_pJob, filters, *this);
    RefreshControls();
    m_pJob->AddLogLine(0, nDoneCode, u"Done.\n");
}

LRESULT CSyncTreeDlgCommon::OnItemDirection(int nId) {
    if (m_pJob == nullptr)
        return 0;
    BYTE code = NO_COPY;
    if (!DirectionCode(nId, code)) {
        // Copy State has no action of the engine yet: the entries stay greyed.
        KrLogNotInThisBuild(nId == 32006 ? u"Copy State L to R" : u"Copy State R to \x4C");
        return 0;
    }
    if (m_pJob->IsBusy() || m_pJob->GetTree() == nullptr)
        return 0;
    CWaitCursor wait;
    const CJobFilters filters = BeginUserAction();
    std::vector<KrSyncTreeNode*> nodes;
    // With command code 1 the selection is not read: no node gets an action, and the whole tree is
    // decided again below.
    if (m_nCommandCode != 1)
        nodes = GetSelectedNodes();
    KrSyncTreeNode* pStart = nullptr;
    // Goes through the selection from its end, the same order as a delete.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        ApplyUserAction(*it, *m_pJob, nullptr, code);
        // Keeps the lowest node that has all changed nodes below it. Two files in "a/b" lead to
        // "a/b", and a further one in "a/c" moves it up to "a", so one pass from there covers them
        // all without going through the whole tree.
        pStart = pStart == nullptr ? *it : LowestCommonAncestor(pStart, *it);
        if (pStart == nullptr) {
            Report(__LINE__, u"pStartNode");
            break;
        }
    }
    // Reached with nothing selected or without a common ancestor; the root then covers every node
    // that may have been changed.
    if (pStart == nullptr)
        pStart = m_pJob->GetTree();
    EndUserAction(pStart, filters, kLogDirectionDone);
    return 0;
}

LRESULT CSyncTreeDlgCommon::OnDirectionCellClick(NMHDR* pNm) {
    if (pNm == nullptr || m_pJob == nullptr || m_pJob->IsBusy())
        return 0;
    // Any click in the list ends the following of the current item, also one outside the direction
    // columns, since the view would otherwise scroll away from the row the user chose. The check
    // box is cleared as well, so that it agrees with the flag.
    m_bFollowCurrent = false;
    if (HWND hView = GetViewWindow(); hView != nullptr)
        if (HWND hCheck = ::GetDlgItem(hView, kSyncTreeFollowCheckId); hCheck != nullptr)
            ::SendMessageW(hCheck, BM_SETCHECK, BST_UNCHECKED, 0);
    // Only the tree-list's own click names its row and column; the inner tree's plain click
    // carries a bare header.
    if (pNm->code != static_cast<UINT>(TLVN_ITEMCLICK))
        return 0;
    // The cast is valid only after the code test above, as other notifications carry a smaller
    // structure.
    const auto* pClick = reinterpret_cast<const NMITEMACTIVATE*>(pNm);
    const int nColumn = pClick->iSubItem;
    // The range test relies on the left, centre and right direction columns having consecutive
    // numbers in that order.
    if (nColumn < KR_STC_LDIR || nColumn > KR_STC_RDIR || !HasResults())
        return 0;
    KrSyncTreeNode* pNode = NodeFromItem(reinterpret_cast<HTREEITEM>(pClick->lParam));
    if (pNode == nullptr) {
        Report(__LINE__, u"pNode");
        return 0;
    }
    BYTE code = 0;
    // A folder gets a request that names the winning side: the left column means that the right
    // side wins, the right column that the left side wins, and the centre that nothing is copied.
    // For a file the action depends on the node as well, so ActionForDirectionClick chooses it.
    if (pNode->IsFolderOnEitherSide())
        code = nColumn == KR_STC_CENTER
                   ? KR_REQUEST_NO_COPY
                   : (nColumn == KR_STC_LDIR ? KR_REQUEST_RIGHT_WINS : KR_REQUEST_LEFT_WINS);
    else
        code = ActionForDirectionClick(pNode, nColumn);
    CWaitCursor wait;
    const CJobFilters filters = BeginUserAction();
    ApplyUserAction(pNode, *m_pJob, nullptr, code);
    EndUserAction(pNode, filters, kLogClickDone);
    return 0;
}

// ---- filters ------------------------------------------------------------------------------------

void CSyncTreeDlgCommon::AddItemMasks(int nKind) {
    struct KindText {
        const char16_t* m_szLog;
        const char16_t* m_szReason;
    };
    // nKind is the index into this table and also the case in the switch below, so the order of
    // the entries must match the numbers the five callers pass. The bounds test keeps any other
    // number out.
    static const KindText kinds[] = {
        {u"Job '%s': Exclude by Path\n", u"Item multiselect excluded"},
        {u"Job '%s': Include by Path\n", u"Filter: Include Exact"},
        {u"Job '%s': Exclude by Name\n", u"Filter: Exclude by name"},
        {u"Job '%s': Exclude by Extension\n", u"Filter: Exclude by Type"},
        {u"Job '%s': Include by Extension\n", u"Filter: Include by type"},
    };
    if (m_pJob == nullptr || nKind < 0 || nKind >= static_cast<int>(std::size(kinds)))
        return;
    NerMainLog().Printf(kinds[nKind].m_szLog, m_pJob->m_options.Name);
    CWaitCursor wait;
    // A full copy taken before the masks are added. The listeners get it together with the changed
    // job and can compare the two.
    const CSyncJob before(*m_pJob);
    CJobFilters& filters = m_pJob->m_options.Filters;
    for (KrSyncTreeNode* pNode : GetSelectedNodes()) {
        const CStringW sName = pNode->GetName();
        switch (nKind) {
        case 0:
            AddMaskOnce(filters.Excluded, KrPathMask(KrSyncNodePath(pNode), false));
            break;
        case 1:
            AddMaskOnce(filters.Included, KrPathMask(KrSyncNodePath(pNode), pNode->IsFolderOnEitherSide()));
            break;
        case 2:
            AddMaskOnce(filters.Excluded, KrNameMask(sName));
            break;
        case 3:
            AddMaskOnce(filters.Excluded, KrExtensionMask(sName));
            break;
        default:
            AddMaskOnce(filters.Included, KrExtensionMask(sName));
            break;
        }
    }
    // A job without an owner is saved with the program's own settings, and the same object then
    // sends the notification.
    CKorvelanSettings& settings = m_pJob->m_pOwner != nullptr ? *m_pJob->m_pOwner : KrSettings();
    DWORD eErr = 0;
    CStringW sErr;
    // A failed save is shown but does not end the method: the masks stay in the job and are
    // applied for this session.
    if (!SaveJobsGroupsOptionsAccounts(settings, CStringW(), kinds[nKind].m_szReason, false, false, eErr,
                                       sErr))
        ShowError(nullptr, sErr);
    m_pJob->ReapplyFilters();
    // Sent after the filters have been applied again, so listeners meet a job that already works
    // with the new masks. The copy is passed by reference and lives until this method returns.
    settings.GetSignal().Notify(&IJobStorageListener::OnJobChanged, m_pJob, std::cref(before));
    // An exclusion works on the items already in the tree, so the analysis is kept and only the
    // filters pane is reloaded. An added include drops the analysis instead.
    if (nKind == 0 || nKind == 2 || nKind == 3)
        ReloadFiltersPane();
    else
        DropAnalyzedState(
            nKind == 1 ? u"Items To Include By Name Added" : u"Items To Include By Extension Added", true);
}

LRESULT CSyncTreeDlgCommon::OnExcludeByPath() {
    AddItemMasks(0);
    return 0;
}

LRESULT CSyncTreeDlgCommon::OnIncludeByPath() {
    AddItemMasks(1);
    return 0;
}

LRESULT CSyncTreeDlgCommon::OnExcludeByName() {
    AddItemMasks(2);
    return 0;
}

LRESULT CSyncTreeDlgCommon::OnExcludeByExtension() {
    AddItemMasks(3);
    return 0;
}

LRESULT CSyncTreeDlgCommon::OnIncludeByExtension() {
    AddItemMasks(4);
    return 0;
}

// ---- details and the message pane ---------------------------------------------------------------

CStringW CSyncTreeDlgCommon::ItemDetailsText(const KrSyncTreeNode* pNode, CStringW& sTitle) const {
    // The caret node is passed in without a check, so null is an expected input here; the title
    // then comes back empty.
    if (pNode == nullptr) {
        sTitle.Empty();
        return u"NULL NODE!!!\r\n";
    }
    sTitle = pNode->GetName();
    const KrSyncNodeData& d = pNode->m_data;
    CStringW sText = u"Item Details: " + KrSyncNodePath(pNode) + u"\n";
    // For each side "new" is the current state and "old" the saved one, so a change since the last
    // saved state shows as a difference between two neighbouring lines.
    sText += u"Lnew: " + KrSideItemDump(d.m_cur[0]) + u"\n";
    sText += u"Lold: " + KrSideItemDump(d.m_saved[0]) + u"\n";
    sText += u"Rnew: " + KrSideItemDump(d.m_cur[1]) + u"\n";
    sText += u"Rold: " + KrSideItemDump(d.m_saved[1]) + u"\n";
    sText += u"Lgen: " + KrGenerationText(pNode, 0) + u"\n";
    sText += u"Rgen: " + KrGenerationText(pNode, 1) + u"\n";
    return sText;
}

LRESULT CSyncTreeDlgCommon::OnItemDetails() {
    if (m_pJob == nullptr || m_pJob->IsBusy())
        return 0;
    CStringW sTitle;
    const CStringW sText = ItemDetailsText(GetCaretNode(), sTitle);
    // The text is logged and flushed before the dialog opens, because DoModal returns only when
    // the user closes it.
    m_pJob->AddLogLine(0, kLogDetailsText, sText);
    m_pJob->AddLogLine(0, kLogDetailsEnd, u"\n");
    m_pJob->FlushLogs();
    // When set, this function receives the title and text in place of the modal dialog.
    if (m_fnShowProperties) {
        m_fnShowProperties(sTitle, sText);
        return 0;
    }
    // The reference is held in this variable for the whole modal loop, so the dialog object
    // outlives its window.
    CNerRefPtr<CGenericPropDialog> dlg(new CGenericPropDialog(sTitle, sText));
    dlg->DoModal(GetViewWindow());
    return 0;
}

LRESULT CSyncTreeDlgCommon::OnPaneClose() {
    // An empty text with kind 0 is how the message is taken away.
    ShowInfo(0, CStringW(), false);
    return 0;
}

} // namespace NER
