// The folder browse dialog: construction, the caller's contract, the layout with its tool row
// and three pages, the page and button states, OK and Cancel, the remembered size and the
// progress sink.
#include "krfilesys-gui/browser/fs-browse-dlg.h"

#include <algorithm>

#include <iterator>
#include <memory>
#include <mutex>

#include "krfilesys-gui/browser/fs-browse-conn-pane.h"
#include "krfilesys-gui/browser/fs-kinds.h"
#include "krfilesys-gui/browser/fs-pane-texts.h"
#include "krfilesys-gui/browser/fs-text-dlg.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrUrl.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-secret-text.h"
#include "windows-gui/gui/NerDpi.h"

namespace NER {

namespace {

constexpr const char* kSource = "BrowseFsDlg-v10";

void Check(bool ok, int line, const char16_t* expr) {
    if (!ok)
        NerAssertReport(kSource, line, 0, expr, 0);
}

// The dialog's texts: "" and the first id, then key and English text for each following id.
const char16_t* const kDlgTexts[] = {
    u"",
    u"8003",
    u"Str_LeftFolder",
    u"Left Folder",
    u"Str_RightFolder",
    u"Right Folder",
    u"",
    u"8309",
    u"Browse_Btn_Go",
    u"Go",
    u"Browse_Tip_Go",
    u"Go to the address",
    u"Browse_Btn_Stop",
    u"Stop",
    u"Browse_Tip_Stop",
    u"Stop the current operation",
    u"Browse_Btn_FileSystem_Tip",
    u"Select file system",
    u"Browse_Btn_Accounts",
    u"Accounts",
    u"Browse_Tip_Accounts",
    u"Select one of the Accounts use to Authenticate to server",
    u"",
    u"8318",
    u"Browse_Btn_Folders",
    u"Folders",
    u"Browse_Tip_Folders",
    u"Select one of the Folders on the Server",
    u"Browse_Btn_Opts_More",
    u"More",
    u"Browse_Btn_Opts_Less",
    u"Less",
    u"Browse_Tip_Opts",
    u"Click to show More or Less file system options",
    u"Browse_MultiSelect",
    u"Select multiple Folders",
    u"Browse_ShowFiles",
    u"Show Files and Links",
    u"Browse_Btn_NewFolder",
    u"New Folder",
    u"Browse_Tip_NewFolder",
    u"Click to create New Folder in current folder",
    u"Browse_NewFolder_Prompt_1",
    u"Enter a name for new folder to create in '%1'",
    u"Browse_Btn_New",
    u"New",
    u"Browse_Tip_New",
    u"Create New Account, to enter new credentials",
    u"Browse_Btn_Delete",
    u"Delete",
    u"Browse_Tip_Delete",
    u"Delete selected Account or Folder Bookmark",
    u"Browse_Btn_Rename",
    u"Rename",
    u"Browse_Tip_Rename",
    u"Rename selected Account",
    u"Browse_Str_Account_Name",
    u"Account Name",
    u"Browse_Str_Delete_Confirm",
    u"Do you really want to delete Account\n%1?",
    u"Browse_Str_DelBmk_Confirm",
    u"Do you really want to delete Folder Bookmark\n%1?",
    u"Browse_Str_Delete_Used",
    u"This Account is used by Jobs: %1\nDelete these Jobs or make them use another Account before deleting "
    u"this Account.",
    u"Browse_Str_DelBmk_Used",
    u"This Folder Bookmark is used by Jobs: %1\nDelete these Jobs or change URLs that they refer to.",
};

// The tool buttons' gaps, the bottom bar's cells and the tree page's height, in layout units.
constexpr int kGap = 4;
constexpr int kToolSpacer = 9;
constexpr int kButtonCellWidth = 85;
constexpr int kButtonEnlarge = 4;
constexpr int kCancelPaddingLeft = 6;
constexpr int kTreeMinHeight = 400;
// The window icons' sizes at 96 DPI.
constexpr int kSmallIcon = 16;
constexpr int kBigIcon = 32;

// The two halves of a rectangle from the screen's DPI to 96-DPI units.
void UnscaleSize(HWND hWnd, const RECT& rc, int32_t& nWidth, int32_t& nHeight) {
    NerDpiInfo dpi(hWnd);
    RECT r = rc;
    NerDpiUnscaleRect(dpi, r);
    nWidth = r.right - r.left;
    nHeight = r.bottom - r.top;
}

} // namespace

void KrBrowseAddDlgTexts() {
    static std::once_flag once;
    std::call_once(once, [] {
        // OK and Cancel are the pane table's.
        KrBrowseAddPaneTexts();
        CLocalizedString::AddStrings(kDlgTexts, static_cast<int>(std::size(kDlgTexts)));
    });
}

CStringW KrBrowseDlgText(int nId) {
    KrBrowseAddDlgTexts();
    return CLocalizedString::LookupPlain(nId);
}

bool KrBrowseKeptSizeValid(int nWidth, int nHeight) {
    auto inside = [](int n) { return n >= kKrBrowseMinKeptSize && n <= kKrBrowseMaxKeptSize; };
    return inside(nWidth) && inside(nHeight);
}

// --- the common part: inputs, outputs, progress sink ---------------------------------------------

KrBrowseDlgCommon::KrBrowseDlgCommon() : CFileViewBase(kKrBrowseDlgStyle) {
    m_pProgress = this;
}

KrBrowseDlgCommon::~KrBrowseDlgCommon() = default;

bool KrBrowseDlgCommon::OnProgress(LONGLONG, int, DWORD&, CStringW&) {
    return true;
}

void KrBrowseDlgCommon::Message(int level, const CStringW& sText) {
    if (level > kKrBrowseShownLevel)
        return;
    NerMainLog().Printf(u"Browse Progress: %s\n", NerMaskUrlPasswords(sText));
    if (level != kKrBrowseShownLevel)
        return;
    auto pText = std::make_unique<CStringW>(sText);
    HWND hWnd = m_hProgressWnd.load();
    if (hWnd != nullptr &&
        ::PostMessageW(hWnd, kKrBrowseMsgProgress, 0, reinterpret_cast<LPARAM>(pText.get())) != FALSE)
        pText.release(); // the window's handler frees it now
}

// --- construction ----------------------------------------------------------------------------------

CBrowseFsDlg10::CBrowseFsDlg10() : m_Colors(GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_MENU)) {
    KrBrowseAddDlgTexts();
    NerDpiInfo dpi;
    const int nSmall = NerDpiScale(dpi, kSmallIcon);
    const int nBig = NerDpiScale(dpi, kBigIcon);
    m_hIconSmall = KrFsResMgr()->GetIcon(kKrFsIconFolder, kKrBrowseDlgIconFile, nSmall);
    m_hIconBig = KrFsResMgr()->GetIcon(kKrFsIconFolder, kKrBrowseDlgIconFile, nBig);
    if (m_hIconSmall != nullptr)
        m_pIconImageSmall = new CNerUIImage(m_hIconSmall, nSmall, nSmall, true);
    if (m_hIconBig != nullptr)
        m_pIconImageBig = new CNerUIImage(m_hIconBig, nBig, nBig, true);
    SetIcons(m_hIconBig, m_hIconSmall);
    m_tree.AddColumn(FT_COL_STATUS);
}

CBrowseFsDlg10::~CBrowseFsDlg10() {
    // No task may finish into a window whose object is going.
    m_TaskQueue.Stop();
    m_pMultiSelectCheck = nullptr;
    m_pShowFilesCheck = nullptr;
    delete m_pIconImageSmall;
    delete m_pIconImageBig;
    SetIcons(nullptr, nullptr);
    if (m_hIconSmall != nullptr)
        ::DestroyIcon(m_hIconSmall);
    if (m_hIconBig != nullptr)
        ::DestroyIcon(m_hIconBig);
}

// --- window -----------------------------------------------------------------------------------------

BOOL CBrowseFsDlg10::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                          LRESULT& lResult, DWORD dwMsgMapID) {
    if (dwMsgMapID == 0 && uMsg == WM_INITDIALOG) {
        BOOL bHandled = TRUE;
        lResult = OnInitDialog(uMsg, wParam, lParam, bHandled);
        return TRUE;
    }
    // The chosen folder becomes the current location (the address the pane shows and OK gives
    // back), and OK and New Folder follow the item.
    if (dwMsgMapID == 0 && uMsg == WM_NOTIFY && lParam != 0) {
        const auto* pnm = reinterpret_cast<const NMTREEVIEWW*>(lParam);
        if (pnm->hdr.code == TVN_SELCHANGEDW && pnm->hdr.hwndFrom == m_tree.GetTreeCtrl().m_hWnd &&
            pnm->itemNew.hItem != nullptr) {
            m_htCurrent = pnm->itemNew.hItem;
            OnSelChanged(pnm->itemNew.hItem, pnm->itemOld.hItem);
            UpdateControls();
        }
    }
    // Whoever sets the title (an account name may have been typed as a URL), the window never
    // shows a password: the title goes on masked.
    // OK runs its own end (the chosen folder's locality first); a disabled OK ends nothing.
    if (dwMsgMapID == 0 && uMsg == WM_COMMAND && LOWORD(wParam) == IDOK && HIWORD(wParam) == BN_CLICKED) {
        if (m_pOkButton && m_pOkButton->IsEnabled())
            OnOk();
        lResult = 0;
        return TRUE;
    }
    if (dwMsgMapID == 0 && uMsg == WM_SETTEXT && hWnd == m_hWnd && lParam != 0) {
        const CStringW sText(reinterpret_cast<const char16_t*>(lParam));
        const CStringW sMasked = NerMaskUrlPasswords(sText);
        if (sMasked != sText) {
            lResult =
                ::DefWindowProcW(hWnd, WM_SETTEXT, wParam, reinterpret_cast<LPARAM>(sMasked.GetString()));
            return TRUE;
        }
    }
    if (dwMsgMapID == 0 && uMsg == WM_DESTROY) {
        // The view stops its queue here, so nothing posts after it; a progress text posted
        // before and not yet served would go with the window's queue: it is taken and freed.
        const BOOL bRet =
            KrBrowseDlgCommon::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
        m_hProgressWnd.store(nullptr);
        MSG msg{};
        while (::PeekMessageW(&msg, hWnd, kKrBrowseMsgProgress, kKrBrowseMsgProgress, PM_REMOVE))
            delete reinterpret_cast<CStringW*>(msg.lParam);
        return bRet;
    }
    return KrBrowseDlgCommon::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
}

LRESULT CBrowseFsDlg10::OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    m_hProgressWnd.store(m_hWnd);
    if (m_nWidth > 0 && m_nHeight > 0) {
        // The kept size is the whole window's, as it is read back; the host sizes the content
        // and adds the frame, so the frame is taken off first (else the window grew by its frame
        // each time it opened).
        NerDpiInfo dpi(m_hWnd);
        const SIZE frame = GetFrameSize();
        SetInitialSize(m_nWidth - NerDpiUnscaleX(dpi, frame.cx), m_nHeight - NerDpiUnscaleY(dpi, frame.cy));
    }
    if (!m_sTitle.IsEmpty())
        SetSideTitle(CStringW());
    CFileViewBase::OnInitDialog(uMsg, wParam, lParam, bHandled);
    if (m_nWidth > 0 && m_nHeight > 0) {
        // The host's frame measure may leave out part of the frame (the caption): the window is
        // given exactly the kept size, so a kept size comes back unchanged.
        NerDpiInfo dpi(m_hWnd);
        const int cx = NerUIMulDiv(m_nWidth, dpi.GetDpiX(), 96);
        const int cy = NerUIMulDiv(m_nHeight, dpi.GetDpiY(), 96);
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Placed once the first layout gave the window its size, so centring sees the real size.
    if (m_nPosX == -1 && m_nPosY == -1)
        CentreOnOwner();
    else
        ::SetWindowPos(m_hWnd, nullptr, m_nPosX, m_nPosY, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    FitIntoWorkArea();
    if (!m_CurConn.m_Eff_Conn.m_sUrl.IsEmpty())
        GoToLocation();
    else
        ShowKindsPage();
    return 0;
}

void CBrowseFsDlg10::FitIntoWorkArea() {
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    if (!::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &mi))
        return;
    // A size kept on a larger screen, or one the content asked for, may not fit this one: the
    // buttons at the foot would lie off the screen. The window keeps inside the work area.
    const RECT& work = mi.rcWork;
    RECT rc{};
    ::GetWindowRect(m_hWnd, &rc);
    const int cx = std::min<int>(rc.right - rc.left, work.right - work.left);
    const int cy = std::min<int>(rc.bottom - rc.top, work.bottom - work.top);
    const int x = std::max<int>(work.left, std::min<int>(rc.left, work.right - cx));
    const int y = std::max<int>(work.top, std::min<int>(rc.top, work.bottom - cy));
    if (x != rc.left || y != rc.top || cx != rc.right - rc.left || cy != rc.bottom - rc.top)
        ::SetWindowPos(m_hWnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CBrowseFsDlg10::CentreOnOwner() {
    HWND hOwner = ::GetWindow(m_hWnd, GW_OWNER);
    if (hOwner != nullptr && ::IsWindowVisible(hOwner) && !::IsIconic(hOwner)) {
        CenterWindow(hOwner);
        return;
    }
    // A hidden or minimised owner has no place to centre on: the work area of its monitor.
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    if (!::GetMonitorInfoW(::MonitorFromWindow(hOwner != nullptr ? hOwner : m_hWnd, MONITOR_DEFAULTTOPRIMARY),
                           &mi))
        return;
    RECT rc{};
    ::GetWindowRect(m_hWnd, &rc);
    const RECT& work = mi.rcWork;
    const int cx = rc.right - rc.left;
    const int cy = rc.bottom - rc.top;
    int x = work.left + (work.right - work.left - cx) / 2;
    int y = work.top + (work.bottom - work.top - cy) / 2;
    x = x < work.left ? work.left : x;
    y = y < work.top ? work.top : y;
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CBrowseFsDlg10::SetSideTitle(const CStringW& sSuffix) {
    CStringW sTitle = m_sTitle.IsEmpty() ? SideTitle() : m_sTitle;
    if (!sSuffix.IsEmpty())
        sTitle += u": " + sSuffix;
    // The window's own text handling masks a password; before the window, it is masked here.
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
        ::SetWindowTextW(m_hWnd, sTitle.GetString());
    else
        SetTitle(NerMaskUrlPasswords(sTitle).GetString());
}

// --- layout ------------------------------------------------------------------------------------------

namespace {

// A pane button: the picture over its label, with a tooltip, never taking the focus.
CNerUITablePaneBase* MakePaneButton(CNerUIElementBase* pIcon, CNerUIText* pLabel, int nTipId) {
    auto* inner = new CNerUITablePane();
    NerUISetPadding4(inner, 2);
    inner->GetTableBuilder().AddRow(pIcon).NoFill().AddRow(pLabel).NoFill().Done();
    auto* button = new CNerUITablePaneBase(inner);
    button->SetProperty(NerUIProp::Focusable, false);
    button->SetTooltipText(CNerUITextID(KrBrowseDlgText(nTipId)));
    return button;
}

CNerRefPtr<INerDelegate_Ret1T<INerReference, bool, int>> IntHandler(CBrowseFsDlg10* pDlg,
                                                                    bool (CBrowseFsDlg10::*pfn)(int)) {
    return CNerRefPtr<INerDelegate_Ret1T<INerReference, bool, int>>(
        new CNer1ArgEventHandlerT<CBrowseFsDlg10, int>(pDlg, pfn));
}

// The marker by which the program finds its own dialogs: its text is for the finder, not the
// eye, so it takes no room.
class CMarkerStatic : public CNerUIStatic {
public:
    CMarkerStatic() : CNerUIStatic(CNerUITextID(kKrDialogMarkerText)) {}

protected:
    CNerUISize CalcContentMinSize() override { return CNerUISize(0, 0); }
    bool CalcContentPreferredSize(CNerUISize& size) override {
        size = CNerUISize(0, 0);
        return true;
    }
};

CNerUIText* MakeLabel(const CStringW& sText) {
    auto* label = new CNerUIText(sText);
    label->SetProperty(NerUIProp::Multiline, false);
    label->SetProperty(NerUIProp::WordWrap, false);
    return label;
}

} // namespace

void CBrowseFsDlg10::BuildLayout() {
    Check(::IsWindow(m_tree) != FALSE, __LINE__, u"::IsWindow(m_tree)");
    m_pConnPane = new CBrowseConnPane(m_hWnd, &m_CurConn.m_Eff_Conn);
    BuildInfoPane();

    // The two check boxes, multi-select above show-files.
    m_pShowFilesCheck = new CNerUICheckBox(KrBrowseDlgText(kKrIdsBrowseShowFiles));
    m_pShowFilesCheck->SetCheck(m_bShowFiles);
    m_pShowFilesCheck->OnClick(this, &CBrowseFsDlg10::OnShowFilesCheck);
    m_pMultiSelectCheck = new CNerUICheckBox(KrBrowseDlgText(kKrIdsBrowseMultiSelect));
    m_pMultiSelectCheck->SetCheck(m_bMultiSelect);
    m_pMultiSelectCheck->OnClick(this, &CBrowseFsDlg10::OnMultiSelectCheck);
    m_pCheckColumn = new CNerUITablePane();
    m_pCheckColumn->GetTableBuilder()
        .AddRow(m_pMultiSelectCheck)
        .FillWidth()
        .AddRow(m_pShowFilesCheck)
        .FillWidth()
        .Done();
    m_pCheckColumn->SetVisible(m_bAllowMultiSel);

    // The tool buttons.
    struct ToolButton {
        CNerRefPtr<CNerUITablePaneBase>* pMember;
        const char16_t* szIcon;
        int nLabelId;
        int nTipId;
        bool (CBrowseFsDlg10::*pfnHandler)();
    };
    const ToolButton buttons[] = {
        {&m_pAccountsButton, kKrBrowseIconAccounts, kKrIdsBrowseAccounts, kKrIdsBrowseAccountsTip,
         &CBrowseFsDlg10::OnAccountsButton},
        {&m_pFoldersButton, kKrBrowseIconFolders, kKrIdsBrowseFolders, kKrIdsBrowseFoldersTip,
         &CBrowseFsDlg10::OnFoldersButton},
        {&m_pGoButton, kKrBrowseIconGo, kKrIdsBrowseGo, kKrIdsBrowseGoTip, &CBrowseFsDlg10::OnGoButton},
        {&m_pStopButton, kKrBrowseIconStop, kKrIdsBrowseStop, kKrIdsBrowseStopTip,
         &CBrowseFsDlg10::OnStopButton},
        {&m_pDeleteButton, kKrBrowseIconDelete, kKrIdsBrowseDelete, kKrIdsBrowseDeleteTip,
         &CBrowseFsDlg10::OnDeleteButton},
        {&m_pNewAccountButton, kKrBrowseIconNew, kKrIdsBrowseNew, kKrIdsBrowseNewTip,
         &CBrowseFsDlg10::OnNewAccountButton},
        {&m_pRenameButton, kKrBrowseIconRename, kKrIdsBrowseRename, kKrIdsBrowseRenameTip,
         &CBrowseFsDlg10::OnRenameButton},
        {&m_pNewFolderButton, kKrNewFolderIconFile, kKrIdsBrowseNewFolder, kKrIdsBrowseNewFolderTip,
         &CBrowseFsDlg10::OnNewFolderButton},
    };
    for (const ToolButton& b : buttons) {
        CNerUITablePaneBase* button = MakePaneButton(KrMakeFsIconElement(b.szIcon, false),
                                                     MakeLabel(KrBrowseDlgText(b.nLabelId)), b.nTipId);
        button->OnClick(this, b.pfnHandler);
        *b.pMember = button;
    }

    m_pKindIcon = new CKrFsIcon();
    m_pKindIcon->SetKind(-1);
    m_pKindName = MakeLabel(u"File System");
    m_pKindButton = MakePaneButton(m_pKindIcon, m_pKindName, kKrIdsBrowseFileSystemTip);
    m_pKindButton->OnClick(this, &CBrowseFsDlg10::OnKindButton);

    m_pMoreIcon = new CKrFsIcon();
    m_pMoreIcon->SetIconFile(kKrBrowseIconMore);
    m_pMoreText = MakeLabel(KrBrowseDlgText(kKrIdsBrowseMore));
    m_pMoreButton = MakePaneButton(m_pMoreIcon, m_pMoreText, kKrIdsBrowseMoreTip);
    m_pMoreButton->SetPressed(false);
    m_pMoreButton->OnClick(this, &CBrowseFsDlg10::OnMoreButton);

    // The top area: tool row, a line, the connection row, the info pane.
    auto* toolRow = new CNerUITablePane();
    toolRow->GetTableBuilder()
        .SetProperty(NerUIProp::ColumnGap, kGap)
        .SetProperty(NerUIProp::RowGap, kGap)
        .Add(m_pKindButton)
        .Add(m_pAccountsButton)
        .Add(m_pFoldersButton)
        .Add(m_pCheckColumn)
        .NoVerticalFill()
        .AddFiller()
        .NoVerticalFill()
        .AddSpace()
        .SetCellWidth(kToolSpacer)
        .Add(m_pNewAccountButton)
        .Add(m_pDeleteButton)
        .Add(m_pRenameButton)
        .Add(m_pNewFolderButton)
        .Add(m_pGoButton)
        .Add(m_pStopButton)
        .Done();

    auto* line = new CNerUITablePane();
    line->SetProperty(NerUIProp::MinHeight, 1);
    line->SetProperty(NerUIProp::PreferredHeight, 1);
    line->SetProperty(NerUIProp::BackgroundColor, static_cast<int32_t>(GetSysColor(COLOR_ACTIVEBORDER)));

    m_pMarker = new CMarkerStatic();
    m_pMarker->SetID(kKrDialogMarkerId);
    for (int prop :
         {NerUIProp::MinWidth, NerUIProp::PreferredWidth, NerUIProp::MinHeight, NerUIProp::PreferredHeight})
        m_pMarker->SetProperty(prop, 0);

    auto* connRow = new CNerUITablePane();
    connRow->GetTableBuilder()
        .SetProperty(NerUIProp::ColumnGap, kGap)
        .SetProperty(NerUIProp::RowGap, kGap)
        .Add(m_pConnPane)
        .FillWidth()
        .Add(m_pMoreButton)
        .NoVerticalFill()
        .SetProperty(NerUIProp::CellVerticalAlign, 1)
        .Add(m_pMarker)
        .NoFill()
        .Done();

    m_pTopArea = new CNerUITablePane();
    m_pTopArea->GetTableBuilder()
        .SetProperty(NerUIProp::RowGap, kGap)
        .AddRow(toolRow)
        .FillWidth()
        .AddRow(line)
        .FillWidth()
        .AddRow(connRow)
        .FillWidth()
        .AddRow(m_pInfoPane)
        .FillWidth()
        .Done();

    // The pages.
    m_pKindList = new CFsList10(0, 0);
    m_pKindList->ChosenRowEvents().Add(IntHandler(this, &CBrowseFsDlg10::OnKindRowChosen));
    auto* kindsPage = new CNerUITablePane();
    kindsPage->GetTableBuilder().AddRow(m_pKindList).FillBoth().Done();

    m_pAccountList = new CAccountList(this, &CBrowseFsDlg10::OnAccountChosen, 0);
    auto* accountsPage = new CNerUITablePane();
    accountsPage->GetTableBuilder()
        .SetProperty(NerUIProp::RowGap, kGap)
        .SetProperty(NerUIProp::ColumnGap, kGap)
        .AddRow(m_pAccountList)
        .FillBoth()
        .Done();

    m_pTreePage = new CNerUITablePane();
    auto* treeHost = new CNerUINativeHost(m_tree.m_hWnd);
    treeHost->SetProperty(NerUIProp::MinHeight, kTreeMinHeight);
    m_pTreePage->GetTableBuilder().SetProperty(NerUIProp::RowGap, kGap).AddRow(treeHost).FillBoth().Done();

    m_pPages = new CNerUISelectorPane();
    // Each page under a key of its own: the selector refuses a second page of the same key.
    m_pPages->AddPage(kindsPage, u"kinds");
    m_pPages->AddPage(accountsPage, u"accounts");
    m_pPages->AddPage(m_pTreePage, u"folders");

    // OK and Cancel.
    m_pOkButton = new CNerUIButton(CNerUITextID(KrBrowseDlgText(kKrIdsBrowseOk)));
    m_pOkButton->SetID(IDOK);
    m_pOkButton->SetProperty(NerUIProp::Default, true);
    m_pOkButton->SetProperty(NerUIProp::EnlargeWidthBy, kButtonEnlarge);
    m_pOkButton->SetProperty(NerUIProp::EnlargeHeightBy, kButtonEnlarge);
    m_pCancelButton = new CNerUIButton(CNerUITextID(KrBrowseDlgText(kKrIdsBrowseCancel)));
    m_pCancelButton->SetID(IDCANCEL);
    m_pCancelButton->SetProperty(NerUIProp::EnlargeWidthBy, kButtonEnlarge);
    m_pCancelButton->SetProperty(NerUIProp::EnlargeHeightBy, kButtonEnlarge);
    m_pBottomBar = new CNerUITablePane();
    m_pBottomBar->GetTableBuilder()
        .SetProperty(NerUIProp::ColumnGap, kGap)
        .SetProperty(NerUIProp::RowGap, kGap)
        .AddFiller()
        .Add(m_pOkButton)
        .SetCellWidth(kButtonCellWidth)
        .Add(m_pCancelButton)
        .SetCellWidth(kButtonCellWidth)
        .SetCellPaddingLeft(kCancelPaddingLeft)
        .Done();

    // The root: top area, pages, bottom bar.
    m_Font.InitDerived(static_cast<UINT>(CLocalizedString::GetCodePage()), 2, false);
    m_pRootPane = new CNerUITablePane();
    NerUISetPadding4(m_pRootPane, kGap);
    m_pRootPane->GetTableBuilder()
        .SetProperty(NerUIProp::RowGap, kGap)
        .SetProperty(NerUIProp::ColumnGap, kGap)
        .AddRow(m_pTopArea)
        .FillWidth()
        .AddRow(m_pPages)
        .FillBoth()
        .AddRow(m_pBottomBar)
        .FillWidth()
        .Done();
    m_Font.ApplyTo(m_pRootPane);
    m_pRootPane->SetProperty(NerUIProp::ForegroundColor, static_cast<int32_t>(m_Colors.m_textColor));
    m_pRootPane->SetProperty(NerUIProp::BackgroundColor, static_cast<int32_t>(m_Colors.m_backColor));
    GetRootPane()->AddPage(m_pRootPane);
    // On the host's root: a key of a window inside a control (the tree inside the tree-list)
    // comes to the root, not up through the panes.
    GetRootPane()->AddEventHandler(NerUIEvent::Key, new CNer1ArgEventHandlerT<CBrowseFsDlg10, CNerUIEvent&>(
                                                        this, &CBrowseFsDlg10::OnKeyEvent));

    WindowEvents().Add(IntHandler(this, &CBrowseFsDlg10::OnWindowEvent));
    FillAccountList();
}

bool CBrowseFsDlg10::OnKindRowChosen(int) {
    return OnKindChosen();
}

// --- pages ---------------------------------------------------------------------------------------------

int CBrowseFsDlg10::GetShownPage() const {
    return m_pPages ? m_pPages->GetCurrentIndex() : -1;
}

void CBrowseFsDlg10::ResetToolRow() {
    if (!m_pPages)
        return;
    m_pBottomBar->SetVisible(true);
    m_pOkButton->SetEnabled(false);
    m_pKindButton->SetEnabled(true);
    m_pAccountsButton->SetEnabled(m_bAccountsReached);
    m_pFoldersButton->SetEnabled(m_bFoldersReached);
    m_pKindButton->SetPressed(false);
    m_pAccountsButton->SetPressed(false);
    m_pFoldersButton->SetPressed(false);
    if (KrFileSys* pFs = KrFindFileSysByUrl(m_CurConn.m_Eff_Conn.m_sUrl))
        m_pAccountsButton->SetVisible(pFs->GetFSpropBool(kKrPropNeedsLogin));
    m_pNewFolderButton->SetVisible(false);
    m_pCheckColumn->SetVisible(false);
    m_pMoreButton->SetVisible(false);
    m_pGoButton->SetVisible(false);
    m_pStopButton->SetVisible(false);
    if (m_pConnPane)
        m_pConnPane->SetVisible(false);
    m_pGoButton->SetEnabled(true);
}

void CBrowseFsDlg10::ShowKindsPage() {
    if (!m_pPages) {
        Check(false, __LINE__, u"p!=NULL");
        return;
    }
    if (m_pConnPane)
        m_pConnPane->SetMode(kKrBrowsePaneHidden);
    m_pNewAccountButton->SetVisible(false);
    m_pDeleteButton->SetVisible(false);
    m_pRenameButton->SetVisible(false);
    ResetToolRow();
    m_pTopArea->SetVisible(m_bAccountsReached || m_bFoldersReached);
    m_pKindButton->SetPressed(true);
    m_pPages->SelectIndex(kKrBrowsePageKinds);
    UpdateControls();
}

void CBrowseFsDlg10::ShowAccountsPage() {
    if (!m_pPages) {
        Check(false, __LINE__, u"p!=NULL");
        return;
    }
    m_bAccountsReached = true;
    ResetToolRow();
    m_pTopArea->SetVisible(true);
    m_pAccountsButton->SetPressed(true);
    m_pKindButton->SetVisible(true);
    m_pGoButton->SetVisible(true);
    m_pGoButton->SetEnabled(true);
    m_pDeleteButton->SetVisible(true);
    m_pRenameButton->SetVisible(true);
    m_pNewAccountButton->SetVisible(true);
    if (m_pConnPane)
        m_pConnPane->SetVisible(true);
    // Page 1 before the logic: coming from the folders page, only a logic that went on to
    // connect leaves the folders page shown.
    m_pPages->SelectIndex(kKrBrowsePageAccounts);
    ShowAccountsLogic();
    // The logic went on to connect: the folders page is shown and stays.
    if (GetShownPage() == kKrBrowsePageFolders)
        return;
    m_pMoreButton->SetVisible(m_pConnPane && m_pConnPane->m_nAdvOptCount > 0);
    UpdateControls();
}

void CBrowseFsDlg10::ShowFoldersPage() {
    if (!m_pPages) {
        Check(false, __LINE__, u"p!=NULL");
        return;
    }
    m_bAccountsReached = true;
    if (!m_bFoldersReached) {
        m_bFoldersReached = true;
        UpdateFsKindDisplay();
    }
    ResetToolRow();
    m_pTopArea->SetVisible(true);
    m_pFoldersButton->SetPressed(true);
    m_pNewFolderButton->SetVisible(true);
    m_pCheckColumn->SetVisible(m_bAllowMultiSel);
    m_pGoButton->SetVisible(!IsBusy());
    m_pStopButton->SetVisible(IsBusy());
    m_pNewAccountButton->SetVisible(false);
    m_pDeleteButton->SetVisible(false);
    m_pRenameButton->SetVisible(false);
    m_pMoreButton->SetPressed(false);
    m_pMoreButton->SetVisible(false);
    if (m_pConnPane) {
        m_pConnPane->SetVisible(true);
        m_pConnPane->SetMode(kKrBrowsePaneFolders);
    }
    m_pPages->SelectIndex(kKrBrowsePageFolders);
    UpdateControls();
}

bool CBrowseFsDlg10::OnKindButton() {
    if (m_pKindButton && m_pKindButton->IsEnabled())
        ShowKindsPage();
    return true;
}

bool CBrowseFsDlg10::OnAccountsButton() {
    if (m_pAccountsButton && m_pAccountsButton->IsEnabled() && !m_pAccountsButton->IsPressed())
        ShowAccountsPage();
    return true;
}

bool CBrowseFsDlg10::OnFoldersButton() {
    if (m_pFoldersButton && m_pFoldersButton->IsEnabled() && !m_pFoldersButton->IsPressed())
        ShowFoldersPage();
    return true;
}

bool CBrowseFsDlg10::OnMoreButton() {
    if (!m_pConnPane) {
        Check(false, __LINE__, u"p!=NULL");
        return true;
    }
    m_pConnPane->ToggleAdvancedOptions();
    const bool bWasPressed = m_pMoreButton->IsPressed();
    m_pMoreButton->SetPressed(!bWasPressed);
    m_pMoreText->SetText(KrBrowseDlgText(bWasPressed ? kKrIdsBrowseMore : kKrIdsBrowseLess));
    return true;
}

// --- states -------------------------------------------------------------------------------------------

void CBrowseFsDlg10::SetBusy(bool bBusy) {
    KrBrowseDlgCommon::SetBusy(bBusy);
    if (!m_pPages)
        return;
    const bool bIdle = !m_bBusy;
    for (CNerUIElementBase* p : {static_cast<CNerUIElementBase*>(m_pKindButton.p),
                                 static_cast<CNerUIElementBase*>(m_pAccountsButton.p),
                                 static_cast<CNerUIElementBase*>(m_pFoldersButton.p),
                                 static_cast<CNerUIElementBase*>(m_pMoreButton.p),
                                 static_cast<CNerUIElementBase*>(m_pNewFolderButton.p),
                                 static_cast<CNerUIElementBase*>(m_pCheckColumn.p)})
        p->SetEnabled(bIdle);
    // Go and Stop trade places only where they are shown: the folders page.
    if (GetShownPage() == kKrBrowsePageFolders) {
        m_pGoButton->SetVisible(bIdle);
        m_pStopButton->SetVisible(!bIdle);
    }
}

void CBrowseFsDlg10::UpdateControls() {
    if (!m_pPages)
        return;
    FT_ITEMFLAGS flags;
    flags.n = 0;
    const bool bItem = m_htCurrent != nullptr && m_tree.GetItemFlags(m_htCurrent, flags);
    if (m_pNewFolderButton)
        m_pNewFolderButton->SetEnabled(!m_bBusy && bItem && !flags.f.m_bErrorNote && !flags.f.m_bNoFolders);
    bool bOk = false;
    if (!m_bBusy) {
        if (GetShownPage() != kKrBrowsePageFolders)
            bOk = !KrUrlNamesNoServer(m_CurConn.m_Eff_Conn.m_sUrl);
        else
            bOk = !bItem || flags.f.m_bErrorNote || (!flags.f.m_bStatusItem && !flags.f.m_bNoSelect);
    }
    m_pOkButton->SetEnabled(bOk);
}

bool CBrowseFsDlg10::ExchangeConnectionData(bool bSave) {
    UpdateConnPane(bSave);
    const CStringW& sUrl = m_CurConn.m_Eff_Conn.m_sUrl;
    const int nKind = KrFindFileSysIndexByUrl(sUrl);
    if (nKind < 0 || nKind >= KrGetFileSysCount()) {
        CStringW sText;
        sText.Format(u"Unknown Filesystem for '%s'", sUrl.GetString());
        ShowError(NerMaskUrlPasswords(sText));
    }
    if (!bSave && m_pRootPane)
        m_pRootPane->Invalidate();
    return true;
}

// --- OK, Cancel, the size -----------------------------------------------------------------------------

bool CBrowseFsDlg10::OnOk() {
    m_bClosing = true;
    ExchangeConnectionData(true);
    if (HTREEITEM htSel = m_tree.GetTreeCtrl().GetSelectedItem()) {
        if (HTREEITEM htFolder = m_tree.GetFolderOrSelf(htSel)) {
            if (KrFileSysPtr fs = FileSysOfTreeItem(htFolder))
                m_nConnLocality = fs->m_nCloseness;
        }
    }
    EndModal(IDOK);
    return true;
}

bool CBrowseFsDlg10::OnCancel() {
    EndModal(IDCANCEL);
    return true;
}

bool CBrowseFsDlg10::OnWindowEvent(int nCode) {
    if (nCode != NerUIEvent::Closing || m_bSizeSaved)
        return false;
    WINDOWPLACEMENT wp{};
    wp.length = sizeof(wp);
    if (::GetWindowPlacement(m_hWnd, &wp) && !::IsRectEmpty(&wp.rcNormalPosition))
        UnscaleSize(m_hWnd, wp.rcNormalPosition, m_nWidth, m_nHeight);
    m_bSizeSaved = true;
    return false;
}

} // namespace NER
