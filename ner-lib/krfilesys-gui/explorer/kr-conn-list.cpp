// The explorer's bookmark list (behaviour in kr-conn-list.h).
#include "krfilesys-gui/explorer/kr-conn-list.h"

#include <unistd.h>

#include <climits>

#include "krfilesys-gui/browser/fs-image-lists.h"
#include "krfilesys-gui/browser/fs-kinds.h"
#include "krfilesys-gui/explorer/kr-explorer-texts.h"
#include "krfilesys-gui/explorer/kr-name-dialog.h"
#include "krfilesys-gui/main-program/kr-not-built.h"
#include "krfilesys-gui/main-program/kr-program-starter.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "krfilesys/core/AccountManager.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-mutex.h"
#include "portable/system/ner-secret-text.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// LVS_SORTASCENDING lets the control place a new row by its text. LVS_SHAREIMAGELISTS keeps it
// from destroying the icon list along with itself, which matters because that list belongs to the
// whole program.
constexpr DWORD kListStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_BORDER |
                             LVS_REPORT | LVS_SHOWSELALWAYS | LVS_SORTASCENDING | LVS_SHAREIMAGELISTS |
                             LVS_OWNERDRAWFIXED;
constexpr DWORD kListExStyle =
    LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES;
// Includes the terminator, so a row's text is read back with at most 255 characters.
constexpr int kTextBuffer = 256;

void Report(const char16_t* expr) {
    NerAssertReport("kr-conn-list", __LINE__, 0, expr, 0);
}

// The running program's path, as GetModuleFileNameW gives it.
CStringW ProgramPath() {
    char buf[PATH_MAX + 1] = {};
    // readlink writes no terminator. The length comes from its result, and a failure gives an
    // empty path.
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    return n > 0 ? NerUtf8ToWide(CStringA(buf, static_cast<int>(n))) : CStringW();
}

} // namespace

// Reads the account store anew at each call and gives copies: first the user's bookmarks, then the
// folders kept under accounts. Fill shows this list and FindBookmark searches it again later, so
// both must build names in the same way.
std::vector<KrListBookmark> KrListBookmarks() {
    std::vector<KrListBookmark> out;
    KrAccounts().ForEachBookmark([&](KrFolderCoords& fc) { out.push_back({fc, kKrBmkKindUser}); });
    KrAccounts().ForEachAccount([&](KrServerAccount& account) {
        if (!account.m_Conn.m_sUrl.StartsWithNoCase(u"krtp://"))
            return;
        for (POSITION pos = account.m_mapFolders.GetStartPosition(); pos != nullptr;) {
            const KrConnAcctBookmark& folder = account.m_mapFolders.GetNextValue(pos);
            KrListBookmark bmk;
            bmk.m_nKind = kKrBmkKindServerFolder;
            bmk.m_Bmk.m_sAcctKeyA = account.m_sAcctKeyA;
            bmk.m_Bmk.m_sAcctName = account.m_sAcctName;
            bmk.m_Bmk.m_sAcctUrl = folder.m_sFolderUrl;
            bmk.m_Bmk.m_Eff_Conn = account.m_Conn;
            // The account's connection is copied first for its other settings, then its URL gives
            // way to the folder's. In the opposite order the account's URL would win.
            bmk.m_Bmk.m_Eff_Conn.m_sUrl = folder.m_sFolderUrl;
            bmk.m_Bmk.m_Eff_Opts = folder.m_Opts;
            // A folder has no name of its own, so its masked URL serves as one. The row shows this
            // text and FindBookmark compares with it; the URL fields keep the unmasked form needed
            // to connect.
            bmk.m_Bmk.m_sBmkName = NerMaskUrlPasswords(folder.m_sFolderUrl);
            out.push_back(std::move(bmk));
        }
    });
    return out;
}

// Sets up the empty list: window, one column, icons and the two groups. Rows come with Fill. A
// null result means that the window could not be made, and then neither hMain nor pOwner has been
// stored.
HWND CConnListCtrl::Create(HWND hParent, HWND hMain, IKrConnListOwner* pOwner) {
    KrExplorerAddTexts();
    m_nRowPadding = 3;
    m_bSortable = true;
    RECT none{0, 0, 0, 0};
    HWND h = Base::Create(hParent, &none, nullptr, kListStyle, 0, static_cast<UINT>(kIdList));
    if (h == nullptr)
        return nullptr;
    m_bDragReorder = false;
    SetExtendedListViewStyle(kListExStyle);
    InsertColumn(0, u"Name", LVCFMT_LEFT, 300);
    // Each row's icon is its file system's, from the program's list of them.
    if (HIMAGELIST icons = KrFsSmallImageList())
        SetImageList(icons, LVSIL_SMALL);
    // Group ids are the bookmark kinds themselves. That is how a row remembers its kind:
    // InsertBookmark writes it as the group, GetItemKind reads it back.
    SendMessage(LVM_ENABLEGROUPVIEW, TRUE, 0);
    const struct {
        int id;
        const char16_t* header;
    } groups[] = {{kKrBmkKindUser, u"Bookmarks"}, {kKrBmkKindServerFolder, u"Korvelan"}};
    for (const auto& g : groups) {
        LVGROUP group{};
        group.cbSize = sizeof group;
        group.mask = LVGF_HEADER | LVGF_GROUPID;
        group.iGroupId = g.id;
        group.pszHeader = const_cast<LPWSTR>(g.header);
        SendMessage(LVM_INSERTGROUP, static_cast<WPARAM>(g.id), reinterpret_cast<LPARAM>(&group));
    }
    // A bad main window is reported but does not stop the creation; OnConnect and OnSave test the
    // handle again before they post to it.
    if (!::IsWindow(hMain))
        Report(u"::IsWindow(hMain)");
    m_hMain = hMain;
    m_pOwner = pOwner;
    return h;
}

// Adds to what is there and clears nothing, so it is meant for an empty list; a second call would
// show each bookmark twice.
void CConnListCtrl::Fill() {
    for (const KrListBookmark& bmk : KrListBookmarks())
        InsertBookmark(bmk);
    struct Ctx {
        CConnListCtrl* self;
    } ctx{this};
    // The Ex form hands the callback row indexes. The plain form would hand it the rows' lParam,
    // which InsertBookmark sets to 0 throughout. The context may live on the stack because the
    // sort is finished when the call returns.
    SortItemsEx(
        [](LPARAM a, LPARAM b, LPARAM data) -> int {
            auto* c = reinterpret_cast<Ctx*>(data);
            return c->self->CompareItems(0, static_cast<int>(a), static_cast<int>(b), 0);
        },
        reinterpret_cast<LPARAM>(&ctx));
}

// The result is the row where the control placed the bookmark, not the INT_MAX asked for, or
// negative on failure.
int CConnListCtrl::InsertBookmark(const KrListBookmark& bmk) {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_COLUMNS | LVIF_GROUPID;
    item.iItem = INT_MAX; // after the rows; the sorted style places it
    item.pszText = const_cast<LPWSTR>(bmk.m_Bmk.m_sBmkName.GetString());
    item.iImage = KrGetFsIconIndex(bmk.m_Bmk.m_Eff_Conn.m_sUrl);
    item.iGroupId = bmk.m_nKind;
    item.lParam = 0;
    int ins = static_cast<int>(SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    if (ins < 0)
        Report(u"ins >=0");
    return ins;
}

// Reads the row first and writes the same structure back, so that fields not set here, such as
// lParam, keep their values. The row is not moved: after a rename it stays where it was, even if
// the new name sorts elsewhere.
bool CConnListCtrl::UpdateBookmark(int n, const KrListBookmark& bmk) {
    if (n < 0 || n >= GetItemCount()) {
        Report(u"false");
        return false;
    }
    char16_t buffer[kTextBuffer] = {};
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_COLUMNS | LVIF_GROUPID;
    item.iItem = n;
    item.pszText = buffer;
    item.cchTextMax = kTextBuffer;
    SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    // A row shows a URL only masked.
    CStringW text = bmk.m_Bmk.m_sBmkName.IsEmpty() ? NerMaskUrlPasswords(bmk.m_Bmk.m_Eff_Conn.m_sUrl)
                                                   : bmk.m_Bmk.m_sBmkName;
    // The text sits in a named variable because the structure holds a bare pointer, which must
    // stay valid until the message below has been handled.
    item.pszText = const_cast<LPWSTR>(text.GetString());
    item.iImage = KrGetFsIconIndex(bmk.m_Bmk.m_sAcctUrl);
    item.iGroupId = bmk.m_nKind;
    bool rc = SendMessage(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item)) == 1;
    if (!rc)
        Report(u"rc");
    return rc;
}

// Gives the row's kind, or kKrBmkKindNone when the row cannot be read or its group lies outside 0
// to 3. MakeContextMenu shows no menu for that answer.
int CConnListCtrl::GetItemKind(int n) {
    LVITEMW item{};
    item.mask = LVIF_GROUPID;
    item.iItem = n;
    if (!SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) {
        Report(u"rc");
        return kKrBmkKindNone;
    }
    if (item.iGroupId < 0 || item.iGroupId > 3) {
        Report(u"FALSE");
        return kKrBmkKindNone;
    }
    return item.iGroupId;
}

// A row stores no link to its bookmark, so the pair of kind and shown name is the key. The kind is
// needed because a user's bookmark may bear the same text as a folder's URL. The result is the
// store's present state, not that of the time the row was filled; a bookmark deleted elsewhere in
// the meantime gives false.
bool CConnListCtrl::FindBookmark(int n, KrListBookmark& bmk) {
    char16_t buffer[kTextBuffer] = {};
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = n;
    item.pszText = buffer;
    item.cchTextMax = kTextBuffer;
    if (n < 0 || !SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) {
        Report(u"FALSE");
        return false;
    }
    const CStringW name(buffer);
    const int kind = GetItemKind(n);
    for (KrListBookmark& found : KrListBookmarks())
        if (found.m_nKind == kind && found.m_Bmk.m_sBmkName == name) {
            // Moving out of the list is fine here, since the function returns at once and the
            // temporary list is dropped.
            bmk = std::move(found);
            return true;
        }
    Report(u"0");
    return false;
}

// Looks at the user's bookmarks alone and ignores case: "HOME" finds "Home". A result of -1 means
// no match, or a row that could not be read, which ends the search early.
int CConnListCtrl::FindBookmarkItem(const CStringW& sName) {
    const int count = GetItemCount();
    for (int i = 0; i < count; ++i) {
        char16_t buffer[kTextBuffer] = {};
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_GROUPID;
        item.iItem = i;
        item.pszText = buffer;
        item.cchTextMax = kTextBuffer;
        if (!SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)))
            return -1;
        if (item.iGroupId == kKrBmkKindUser && sName.CompareNoCase(buffer) == 0)
            return i;
    }
    return -1;
}

// -1 when no row has the focus; FindBookmark and MakeContextMenu turn that down.
int CConnListCtrl::FocusedRow() {
    return GetNextItem(-1, LVNI_FOCUSED);
}

int CConnListCtrl::Box(const CStringW& sText, UINT uType) {
    // A handler set in m_messageBox answers in place of the real box, and its result is used just
    // like the user's choice.
    if (m_messageBox)
        return m_messageBox(m_hWnd, sText, uType);
    return ::MessageBoxW(m_hWnd, sText.GetString(), u"Korvelan Explorer", uType);
}

// Guards the calls through m_pOwner: false means that there is no owner, which has been logged
// under szCall, and the caller must not use the pointer.
bool CConnListCtrl::Owner(const char16_t* szCall) {
    if (m_pOwner != nullptr)
        return true;
    KrLogNotInThisBuild(szCall);
    return false;
}

// Takes pt in screen coordinates and may change it. The caller owns the returned menu and destroys
// it; null means that there is nothing to show.
HMENU CConnListCtrl::MakeContextMenu(POINT& pt) {
    const int row = FocusedRow();
    if (row < 0)
        return nullptr;
    RECT window;
    ::GetWindowRect(m_hWnd, &window);
    // A point outside the window, as the keyboard's (-1, -1), is replaced by one on the focused
    // row. With the window at (100, 200) and the row from 40 to 60 at left 0, half is 10 and the
    // menu opens at (110, 250).
    if (!::PtInRect(&window, pt)) {
        RECT cell{LVIR_LABEL, 0, 0, 0};
        SendMessage(LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
        // The left field carries the code of the wanted rectangle in; the message overwrites it
        // with the coordinates.
        RECT bounds{LVIR_BOUNDS, 0, 0, 0};
        SendMessage(LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&bounds));
        const int half = (bounds.bottom - bounds.top) / 2;
        pt.x = window.left + bounds.left + half;
        pt.y = window.top + bounds.top + half;
    }
    const int kind = GetItemKind(row);
    if (kind == kKrBmkKindNone) {
        Report(u"0");
        return nullptr;
    }
    HMENU popup = CreatePopupMenu();
    const struct {
        UINT id;
        const char16_t* text;
    } items[] = {{kIdConnect, u"Connect"},
                 {kIdOpenInNewWindow, u"Open in New Window"},
                 {kIdDesktopConnect, u"Desktop Connect RDC"},
                 {kIdSave, u"Save"},
                 {kIdRename, u"Rename"},
                 {kIdDelete, u"Delete"}};
    for (const auto& item : items) {
        UINT flags = MF_STRING;
        // A folder's name is only its masked URL. OnRename deletes and saves by bookmark name and
        // relies on this entry being off for folders.
        if (item.id == kIdRename && kind != kKrBmkKindUser)
            flags |= MF_DISABLED;
        AppendMenuW(popup, flags, item.id, item.text);
    }
    return popup;
}

void CConnListCtrl::OnContextMenu(POINT pt) {
    HMENU popup = MakeContextMenu(pt);
    if (popup == nullptr)
        return;
    // Without TPM_RETURNCMD the choice arrives as a WM_COMMAND message at this window, where
    // ProcessWindowMessage picks it up. The menu itself is no longer needed by then.
    TrackPopupMenu(popup, TPM_HORPOSANIMATION, pt.x, pt.y, 0, m_hWnd, nullptr);
    DestroyMenu(popup);
}

// Posted, not sent: the main window acts after this handler has returned. It gets the row number,
// which is -1 when no row has the focus.
void CConnListCtrl::OnConnect() {
    if (::IsWindow(m_hMain))
        ::PostMessageW(m_hMain, kMsgConnect, static_cast<WPARAM>(FocusedRow()), 0);
}

// Packs the row into the high word above the command id: row 3 adds 196608, so HIWORD gives 3 and
// LOWORD the id.
void CConnListCtrl::OnSave() {
    if (::IsWindow(m_hMain))
        ::PostMessageW(m_hMain, WM_COMMAND,
                       static_cast<WPARAM>(kIdMainSave + static_cast<uint32_t>(FocusedRow()) * 65536u),
                       static_cast<LPARAM>(0x80000000u));
}

void CConnListCtrl::OnDesktopConnect() {
    DWORD eErr = 0;
    CStringW sErr;
    if (!Owner(u"CMainFrame::OnRemoteDesktop")) {
        Box(u"Remote desktop: not in this build", MB_ICONERROR);
        return;
    }
    if (!m_pOwner->OnRemoteDesktop(FocusedRow(), eErr, sErr))
        Box(sErr, MB_ICONERROR);
}

// A rename is a delete under the old name followed by a save under the new one. The steps run with
// the accounts mutex held, and the old bookmark is kept aside for the case that the save fails.
void CConnListCtrl::OnRename() {
    const int row = FocusedRow();
    KrListBookmark bmk;
    if (!FindBookmark(row, bmk)) {
        Box(u"Bookmark Not Found", MB_ICONERROR);
        return;
    }
    CEnterNameDlg dlg;
    dlg.m_sTitle = u"Enter Bookmark Name";
    dlg.m_sName = bmk.m_Bmk.m_sBmkName;
    // A handler set in m_runNameDialog stands in for the modal dialog; it fills in dlg.m_sName and
    // answers like DoModal.
    INT_PTR answer = m_runNameDialog ? m_runNameDialog(dlg) : dlg.DoModal(::GetActiveWindow());
    if (answer != IDOK)
        return;
    CStringW sName = dlg.m_sName;
    sName.Trim();
    // The store keeps one bookmark per name: another bookmark's name is refused, so that the
    // rename never replaces it.
    const int other = FindBookmarkItem(sName);
    // Finding the row itself is allowed, so a change of case alone, "home" to "Home", goes
    // through.
    if (other >= 0 && other != row) {
        Box(u"A Bookmark with this name exists already", MB_ICONERROR);
        return;
    }
    DWORD eErr = 0;
    CStringW sErr;
    // Taken before the old name goes: a rename that cannot finish leaves the store as it was.
    if (!KrLockAccountsMutex()) {
        Box(kKrAccountsBusyText, MB_ICONWARNING);
        return;
    }
    // No guard object releases the mutex: each way out from here on has to call Unlock itself.
    CNerMutex& mutex = KrAccountsMutex();
    if (!KrAccounts().DeleteBookmark(bmk.m_Bmk.m_sBmkName, eErr, sErr)) {
        Box(u"Error Deleting Old Bookmark" + sErr, MB_ICONERROR);
        mutex.Unlock();
        return;
    }
    // Copied before the new name is set, as the put-back below needs the old one.
    const KrFolderCoords old = bmk.m_Bmk;
    bmk.m_Bmk.m_sBmkName = sName;
    if (!KrAccounts().SetBookmark(bmk.m_Bmk) || !KrAccounts().SaveNamedBmk(bmk.m_Bmk, eErr, sErr)) {
        Box(u"Error Adding Bookmark" + sErr, MB_ICONERROR);
        // The old bookmark was deleted first: it is put back rather than lost.
        DWORD eAgain = 0;
        // Errors of the put-back go into variables of their own and to the log; the user has
        // already been told why the rename failed.
        CStringW sAgain;
        KrAccounts().SetBookmark(old);
        if (!KrAccounts().SaveNamedBmk(old, eAgain, sAgain))
            NerMainLog().Printf(u"Bookmark '%s' could not be put back: %s\n", old.m_sBmkName.GetString(),
                                sAgain.GetString());
        mutex.Unlock();
        return;
    }
    // Both writes above were on the store as its file holds it; nothing of the job list changed.
    mutex.Unlock();
    UpdateBookmark(row, bmk);
}

// Checks first, then asks, then deletes from the store, and takes the row away last. Each earlier
// return leaves the row in place, so a bookmark that could not be deleted stays visible.
void CConnListCtrl::OnDelete() {
    const int row = FocusedRow();
    KrListBookmark bmk;
    if (!FindBookmark(row, bmk)) {
        Box(u"Bookmark Not Found", MB_ICONERROR);
        return;
    }
    DWORD eErr = 0;
    CStringW sErr;
    if (bmk.m_nKind == kKrBmkKindServerFolder) {
        std::vector<CStringW> jobs;
        // Without the job list no folder bookmark can be known to be unused: none is deleted.
        if (!Owner(u"CMainFrame::ListJobsUsingFolder")) {
            Box(u"Error Deleting Bookmark: not in this build", MB_ICONERROR);
            return;
        }
        if (!m_pOwner->ListJobsUsingFolder(bmk.m_Bmk.m_sAcctKeyA, bmk.m_Bmk.m_Eff_Conn.m_sUrl, jobs, eErr,
                                           sErr)) {
            Box(u"Error Deleting Bookmark" + sErr, MB_ICONERROR);
            return;
        }
        // A folder that jobs still use is not deleted, and no question is asked. The box lists the
        // jobs one to a line: "A" and "B" become "A\nB".
        if (!jobs.empty()) {
            CStringW names;
            for (size_t i = 0; i < jobs.size(); ++i)
                names += (i == 0 ? CStringW() : CStringW(u"\n")) + jobs[i];
            Box(CLocalizedString::LookupFormat1(kKrTextDeleteBookmarkUsed, names), MB_OK);
            return;
        }
        // MB_DEFBUTTON2 makes No the default, so a stray Enter deletes nothing. The question shows
        // the URL masked, while the deletion below works with the bookmark as stored.
        if (Box(CLocalizedString::LookupFormat1(kKrTextDeleteBookmarkConfirm,
                                                NerMaskUrlPasswords(bmk.m_Bmk.m_sAcctUrl)),
                MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
            return;
        if (!KrAccounts().DeleteFolderBookmark(bmk.m_Bmk, eErr, sErr)) {
            Box(u"Error Deleting Bookmark" + sErr, MB_ICONERROR);
            return;
        }
    } else {
        if (Box(CLocalizedString::LookupFormat1(kKrTextDeleteBookmarkConfirm, bmk.m_Bmk.m_sBmkName),
                MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
            return;
        if (!KrAccounts().DeleteBookmark(bmk.m_Bmk.m_sBmkName, eErr, sErr)) {
            Box(u"Error Deleting Bookmark" + sErr, MB_ICONERROR);
            return;
        }
    }
    // An edit box open on this row is hidden and its index reset before the row goes; otherwise
    // the index would point at the row that moves up into its place.
    if (m_nEditItem == row) {
        m_edit.ShowWindow(SW_HIDE);
        m_nEditItem = -1;
    }
    SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
}

// Starts this same program again with the bookmark's effective connection and options, looked up
// in the store at this moment. This window and its list stay as they are.
void CConnListCtrl::OnOpenInNewWindow() {
    KrListBookmark bmk;
    if (!FindBookmark(FocusedRow(), bmk)) {
        Box(u"Cannot find connection for bookmark", MB_ICONERROR);
        return;
    }
    KrConnOptsList conn;
    conn.m_Conn = bmk.m_Bmk.m_Eff_Conn;
    conn.m_Opts = bmk.m_Bmk.m_Eff_Opts;
    const CStringW program = ProgramPath();
    CStringW sErr;
    if (!KrStartExplorerAt(program, conn, false, sErr)) {
        CStringW msg;
        msg.Format(u"Error launching another instance of '%s':\n%s", program.GetString(), sErr.GetString());
        Box(msg, MB_ICONERROR);
    }
}

BOOL CConnListCtrl::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                         DWORD dwMsgMapID) {
    if (dwMsgMapID == 0 && uMsg == WM_CONTEXTMENU) {
        // LOWORD and HIWORD are unsigned. The cast to short turns the keyboard's 0xFFFF into -1,
        // not 65535, and keeps the negative coordinates of a screen left of or above the main one.
        OnContextMenu(POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
        lResult = 0;
        return TRUE;
    }
    // A zero lParam marks a command from a menu or an accelerator; a control's notification
    // carries its window handle there and goes on to the base class.
    if (dwMsgMapID == 0 && uMsg == WM_COMMAND && lParam == 0) {
        lResult = 0;
        switch (LOWORD(wParam)) {
        case kIdConnect:
            OnConnect();
            return TRUE;
        case kIdOpenInNewWindow:
            OnOpenInNewWindow();
            return TRUE;
        case kIdDesktopConnect:
            OnDesktopConnect();
            return TRUE;
        case kIdSave:
            OnSave();
            return TRUE;
        case kIdRename:
            OnRename();
            return TRUE;
        case kIdDelete:
            OnDelete();
            return TRUE;
        default:
            break;
        }
    }
    // Takes the messages not handled above, among them menu commands with an id the switch does
    // not know.
    return CKrListViewCtrlImpl<CConnListCtrl>::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult,
                                                                    dwMsgMapID);
}

} // namespace NER
