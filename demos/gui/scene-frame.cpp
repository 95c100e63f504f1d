// The frame scene: a main window in the explorer's shape made from the frame kit, as the
// programs make theirs. A command bar and a toolbar in a rebar, a vertical splitter with the
// folder tree (in a titled pane) on the left and a report list of a few hundred files on the
// right, sortable by a click on its header, and a status bar with parts. The scene drives it
// with the pointer: the splitter dragged, a header divider double-clicked to fit its column, a
// folder opened by its button, the list sorted by a column, a snapshot after each gesture.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "demos/gui/frame-art.h"
#include "demos/gui/scenes.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/headless/headless-backend.h"
#include "windows-gui/atl/atl-bars.h"
#include "windows-gui/atl/atl-command-bar.h"
#include "windows-gui/atl/atl-frame.h"
#include "windows-gui/atl/atl-listview.h"
#include "windows-gui/atl/atl-panecontainer.h"
#include "windows-gui/atl/atl-splitter.h"
#include "windows-gui/atl/atl-treeview.h"

namespace KrGuiDemo {

namespace {

using NER::gui::CNerHeadlessBackend;
using NER::gui::NerImage;

// The commands count up from 40001 and are shared by the menu and the toolbar, so an entry put in
// the middle shifts those after it. None may be 0, which MakeMenu reads as a separator. The last
// two are the child window ids of the tree and the list.
enum : UINT {
    kCmdBack = 40001,
    kCmdForward,
    kCmdUp,
    kCmdSync,
    kCmdNewFolder,
    kCmdDelete,
    kCmdProperties,
    kCmdExit,
    kCmdCut,
    kCmdCopy,
    kCmdPaste,
    kCmdSelectAll,
    kCmdToolbar,
    kCmdStatusBar,
    kCmdRefresh,
    kCmdOptions,
    kCmdAbout,
    kIdTree = 200,
    kIdList = 201,
};

// The values are the list's column indexes and also index kColumnNames and the widths in MakeList,
// so all three must keep one order. kColumns stays last, as it is the count.
enum Column : int { kColName, kColSize, kColType, kColModified, kColStatus, kColumns };

// One file of the list.
struct FileRow {
    // The date is kept as text, "2025-MM-DD HH:MM" with padded fields, so that comparing the
    // strings also compares the times.
    std::u16string name, type, modified, status;
    uint64_t size = 0;
    int image = 0;
    int order = 0; // its place as first listed
};

// Each byte becomes one UTF-16 unit with no decoding, so the input has to be plain ASCII, as it is
// for all callers here.
std::u16string U16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// For the log only: each unit outside ASCII turns into a question mark, so a surrogate pair gives
// two of them.
std::string U8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Part of a kilobyte counts as a whole one: 1 byte gives "1 KB", 1025 bytes give "2 KB", and only
// 0 bytes give "0 KB".
std::u16string SizeText(uint64_t bytes) {
    // As the file browsers show it: whole kilobytes, grouped by thousands.
    uint64_t kb = (bytes + 1023) / 1024;
    std::string digits = std::to_string(kb), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits still to come are a multiple of three. In
        // 1234567 that is at i = 1 (six left) and i = 4 (three left), which gives 1,234,567. The
        // test of i keeps 123 from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return U16(out + " KB");
}

// The files of the Documents folder: names made from a few words, sizes and dates from a fixed
// sequence, so that every run lists the same rows.
std::vector<FileRow> MakeRows() {
    static const char* const kWords[] = {"invoice",  "letter", "holiday",  "report", "budget", "garden",
                                         "contract", "notes",  "minutes",  "travel", "tax",    "insurance",
                                         "recipe",   "school", "car-loan", "flat",   "scan",   "photo"};
    struct Kind {
        const char* ext;
        const char* type;
        int image;
    };
    static const Kind kKinds[] = {
        {".pdf", "PDF document", kImgDocument}, {".odt", "Text document", kImgDocument},
        {".jpg", "JPEG picture", kImgPicture},  {".ods", "Spreadsheet", kImgSheet},
        {".zip", "ZIP archive", kImgArchive},   {".txt", "Plain text", kImgDocument},
        {".png", "PNG picture", kImgPicture}};
    static const char* const kStatus[] = {"Synchronised", "Synchronised", "Synchronised", "Changed here",
                                          "New",          "Synchronised", "Conflict",     "Excluded"};
    std::vector<FileRow> rows;
    uint32_t seed = 20250417;
    // A linear congruential step whose unsigned overflow is the intended wrap at 32 bits. The
    // lowest eight bits are dropped, since they repeat soonest in such a sequence. Each call moves
    // the shared seed, so adding, removing or reordering a draw changes every row after it.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFFFF;
    };
    // The number of rows is written out again in the status texts of MakeStatusBar and
    // OnColumnClick; the places have to change together.
    for (int i = 0; i < 320; ++i) {
        FileRow r;
        // The divisors 7, 18 and 8 in this loop are the lengths of kKinds, kWords and kStatus. A
        // table that grows needs its divisor raised, and one that shrinks would be read past its
        // end with the old one.
        const Kind& k = kKinds[next() % 7];
        std::string name = kWords[next() % 18];
        if (next() % 3 == 0)
            name += std::string("-") + kWords[next() % 18];
        if (next() % 5 == 0)
            name += "-for-the-accountant-final-version";
        // Days stop at 28, so the date exists in every month.
        int month = 1 + static_cast<int>(next() % 12), day = 1 + static_cast<int>(next() % 28);
        char stamp[40];
        // The running number, 001 to 320, makes every name different, even when the same words are
        // drawn twice.
        std::snprintf(stamp, sizeof stamp, "-%03d", i + 1);
        name += stamp;
        r.name = U16(name + k.ext);
        r.type = U16(k.type);
        r.image = k.image;
        // Archives are made larger than the rest: at most 49999 * 600 + 300 = 29,999,700 bytes,
        // shown as 29,297 KB, against 1,850,263 bytes for the others. The product fits in 32 bits,
        // and the added 300 keeps any file from showing 0 KB.
        r.size = (next() % 50000) * (k.image == kImgArchive ? 600 : 37) + 300;
        std::snprintf(stamp, sizeof stamp, "2025-%02d-%02d %02d:%02d", month, day,
                      static_cast<int>(next() % 24), static_cast<int>(next() % 60));
        r.modified = U16(stamp);
        r.status = U16(kStatus[next() % 8]);
        r.order = i;
        rows.push_back(r);
    }
    return rows;
}

// The caller owns the returned bar. The popups belong to the bar once appended, so one DestroyMenu
// on it frees them all.
HMENU MakeMenu() {
    struct Item {
        UINT id;
        const char16_t* text;
    };
    // An entry with id 0 becomes a separator and its text is not used. What follows the tab in a
    // text is only shown at the right as a shortcut; it does not make the key work.
    auto popup = [](std::initializer_list<Item> items) {
        HMENU m = CreatePopupMenu();
        for (const Item& i : items)
            AppendMenuW(m, i.id == 0 ? MF_SEPARATOR : MF_STRING, i.id, i.text);
        return m;
    };
    HMENU bar = CreateMenu();
    AppendMenuW(bar, MF_POPUP,
                reinterpret_cast<UINT_PTR>(popup({{kCmdNewFolder, u"&New folder\tCtrl+Shift+N"},
                                                  {kCmdSync, u"&Synchronise now\tF5"},
                                                  {0, nullptr},
                                                  {kCmdProperties, u"P&roperties\tAlt+Enter"},
                                                  {0, nullptr},
                                                  {kCmdExit, u"E&xit"}})),
                u"&File");
    AppendMenuW(bar, MF_POPUP,
                reinterpret_cast<UINT_PTR>(popup({{kCmdCut, u"Cu&t\tCtrl+X"},
                                                  {kCmdCopy, u"&Copy\tCtrl+C"},
                                                  {kCmdPaste, u"&Paste\tCtrl+V"},
                                                  {0, nullptr},
                                                  {kCmdSelectAll, u"Select &all\tCtrl+A"}})),
                u"&Edit");
    AppendMenuW(bar, MF_POPUP,
                reinterpret_cast<UINT_PTR>(popup({{kCmdToolbar, u"&Toolbar"},
                                                  {kCmdStatusBar, u"&Status bar"},
                                                  {0, nullptr},
                                                  {kCmdRefresh, u"&Refresh"}})),
                u"&View");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup({{kCmdOptions, u"&Options..."}})), u"&Tools");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup({{kCmdAbout, u"&About Korvelan"}})),
                u"&Help");
    return bar;
}

// In the order of Column. The same names serve as header texts, in the status bar and in the log.
const char16_t* const kColumnNames[kColumns] = {u"Name", u"Size", u"Type", u"Modified", u"Status"};

// The frame owns its controls, pictures and rows, and it has to be allocated with new, because it
// deletes itself on the window's final message. The rebar, client and status bar handles live in
// the base class, which lays them out. The members are public so that CreateDemoFrame can pass
// their handles on to the scene.
class CDemoFrame : public WTL::CFrameWindowImpl<CDemoFrame> {
public:
    DECLARE_FRAME_WND_CLASS(u"KrDemoExplorerFrame", 0)

    std::ostream* m_log = nullptr;
    WTL::CCommandBarCtrl m_commandBar;
    WTL::CToolBarCtrl m_toolbar;
    WTL::CSplitterWindow m_splitter;
    WTL::CPaneContainer m_pane;
    WTL::CTreeViewCtrl m_tree;
    WTL::CListViewCtrl m_list;
    HMENU m_menu = nullptr;
    // Made first in OnCreate and freed in the destructor, which runs after the child windows that
    // draw with them have been destroyed.
    HIMAGELIST m_fileImages = nullptr, m_toolImages = nullptr;
    // Each list item carries an index into this vector as its lParam. Sorting moves the items of
    // the control and never these rows; reordering the vector would make items compare by another
    // file's data.
    std::vector<FileRow> m_rows;
    // The folder that the scene opens by its button; MakeTree leaves it closed.
    HTREEITEM m_photos = nullptr;
    // No column is sorted at the start, so the first click on any column sorts it ascending.
    int m_sortColumn = -1;
    bool m_ascending = true;

    // The tree sits in the pane and the list in the splitter, so their notifications, like the
    // pane's close command, get here only because those containers pass them up. What is not
    // handled goes on to the base class.
    BEGIN_MSG_MAP(CDemoFrame)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    NOTIFY_CODE_HANDLER(LVN_COLUMNCLICK, OnColumnClick)
    NOTIFY_CODE_HANDLER(TVN_ITEMEXPANDINGW, OnTreeExpand)
    NOTIFY_CODE_HANDLER(TVN_ITEMEXPANDEDW, OnTreeExpand)
    COMMAND_ID_HANDLER(WTL::ID_PANE_CLOSE, OnPaneClose)
    CHAIN_MSG_MAP(WTL::CFrameWindowImpl<CDemoFrame>)
    END_MSG_MAP()

    void OnFinalMessage(HWND) override { delete this; }

private:
    // The order matters: pictures before the controls that show them, the rebar before its bands,
    // each parent before its child. Setting m_hWndClient hands the splitter to the base class's
    // layout. Since this runs inside Create, all handles are there when Create returns.
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
        m_fileImages = MakeFileImages();
        m_toolImages = MakeToolImages();
        CreateSimpleReBar(WTL::ATL_SIMPLE_REBAR_NOBORDER_STYLE);
        // The menu as a command bar, the first band; the toolbar on a row of its own.
        m_menu = MakeMenu();
        // The size given here is provisional. The buttons come from the menu, so FitToButtons can
        // measure them only after AttachMenu, and the band has to be added after that, as it takes
        // the window's size.
        m_commandBar.Create(m_hWnd, RECT{0, 0, 100, 100});
        m_commandBar.AttachMenu(m_menu);
        FitToButtons(m_commandBar);
        AddSimpleReBarBand(m_commandBar);
        MakeToolbar();
        AddSimpleReBarBand(m_toolbar, nullptr, TRUE);
        MakeStatusBar();

        RECT r{};
        GetClientRect(&r);
        m_hWndClient =
            m_splitter.Create(m_hWnd, &r, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS);
        m_pane.Create(m_splitter, u"Folders");
        MakeTree();
        m_pane.SetClient(m_tree);
        MakeList();
        m_splitter.SetSplitterPanes(m_pane, m_list);
        // The position is the width of the left pane in pixels, set once both panes are in place.
        m_splitter.SetSplitterPos(220);
        return 0;
    }

    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
        // The controls are gone before their pictures and the menu go.
        m_commandBar.AttachMenu(nullptr);
        DestroyMenu(m_menu);
        // Lets the message go on down the map to the base class, which has its own work to do when
        // the window is destroyed.
        handled = FALSE;
        return 0;
    }

public:
    // The lists are still null if the window was never created, since OnCreate makes them.
    ~CDemoFrame() override {
        if (m_fileImages != nullptr)
            ImageList_Destroy(m_fileImages);
        if (m_toolImages != nullptr)
            ImageList_Destroy(m_toolImages);
    }

private:
    // The command bar is no plain toolbar to the rebar, which takes the band's size from the
    // child's window: the window is made the size of its buttons.
    static void FitToButtons(HWND bar) {
        // The buttons stand in one row from the left edge, so the right and bottom of the last one
        // are the size of them all. With no buttons the rectangle stays zero and the window
        // becomes empty.
        int count = static_cast<int>(SendMessageW(bar, TB_BUTTONCOUNT, 0, 0));
        RECT last{};
        if (count > 0)
            SendMessageW(bar, TB_GETITEMRECT, static_cast<WPARAM>(count - 1),
                         reinterpret_cast<LPARAM>(&last));
        ::SetWindowPos(bar, nullptr, 0, 0, last.right, last.bottom,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    void MakeToolbar() {
        m_toolbar.Create(m_hWnd, RECT{0, 0, 100, 100}, nullptr,
                         WTL::ATL_SIMPLE_TOOLBAR_PANE_STYLE | TBSTYLE_LIST | TBSTYLE_TOOLTIPS);
        // The toolbar has to know the size of TBBUTTON before the first button is inserted.
        m_toolbar.SetButtonStructSize();
        SendMessageW(m_toolbar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(m_toolImages));
        struct Button {
            int image;
            UINT id;
            const char16_t* text;
            BYTE style;
        };
        static const Button kButtons[] = {
            {kImgBack, kCmdBack, u"Back", BTNS_BUTTON},
            {kImgForward, kCmdForward, nullptr, BTNS_BUTTON},
            {kImgUp, kCmdUp, nullptr, BTNS_BUTTON},
            {0, 0, nullptr, BTNS_SEP},
            {kImgSync, kCmdSync, u"Synchronise", BTNS_BUTTON},
            {kImgNewFolder, kCmdNewFolder, u"New folder", BTNS_BUTTON},
            {kImgDelete, kCmdDelete, nullptr, BTNS_BUTTON},
            {0, 0, nullptr, BTNS_SEP},
            {kImgProperties, kCmdProperties, u"Properties", BTNS_BUTTON},
        };
        for (const Button& b : kButtons) {
            TBBUTTON tb{};
            // For a separator this field is not a picture index but the width of the gap in
            // pixels.
            tb.iBitmap = b.style == BTNS_SEP ? 6 : b.image;
            tb.idCommand = static_cast<int>(b.id);
            tb.fsState = b.id == kCmdForward ? 0 : TBSTATE_ENABLED; // nowhere to go forward yet
            tb.fsStyle = static_cast<BYTE>(b.style | (b.text != nullptr ? BTNS_AUTOSIZE | BTNS_SHOWTEXT : 0));
            // A pointer to the text, or -1 for a button without one. The texts are literals, so
            // the pointers stay valid for the life of the program.
            tb.iString = b.text != nullptr ? reinterpret_cast<INT_PTR>(b.text) : -1;
            // Inserting at the current count appends, which keeps the order of the table.
            SendMessageW(m_toolbar, TB_INSERTBUTTONW, static_cast<WPARAM>(m_toolbar.GetButtonCount()),
                         reinterpret_cast<LPARAM>(&tb));
        }
        // Together with TBSTYLE_LIST this shows text beside the picture only on buttons with
        // BTNS_SHOWTEXT; the others keep theirs off the bar.
        SendMessageW(m_toolbar, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_MIXEDBUTTONS);
        SendMessageW(m_toolbar, TB_AUTOSIZE, 0, 0);
    }

    void MakeStatusBar() {
        CreateSimpleStatusBar(u"");
        // These are right edges, not widths: the parts run from 0 to 260, from 260 to 420, and
        // from there to the end of the bar, which -1 stands for.
        int parts[] = {260, 420, -1};
        SendMessageW(m_hWndStatusBar, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(parts));
        SetStatus(0, U16(std::to_string(320) + " items"));
        SetStatus(1, u"Documents");
        SetStatus(2, u"Last synchronised today at 09:41");
    }

    // SendMessageW returns only when the message has been handled, so callers may pass a temporary
    // string.
    void SetStatus(int part, const std::u16string& text) {
        SendMessageW(m_hWndStatusBar, SB_SETTEXTW, static_cast<WPARAM>(part),
                     reinterpret_cast<LPARAM>(text.c_str()));
    }

    void MakeTree() {
        m_tree.Create(m_pane, RECT{0, 0, 100, 100}, nullptr,
                      WS_CHILD | WS_VISIBLE | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT |
                          TVS_SHOWSELALWAYS,
                      0, kIdTree);
        m_tree.SetImageList(m_fileImages, TVSIL_NORMAL);
        // Appends under the parent, so the tree shows the items in the order of the calls. A
        // folder changes to the open picture while selected; a drive keeps the same one.
        auto add = [this](const char16_t* text, HTREEITEM parent, int image = kImgFolder) {
            int selected = image == kImgFolder ? kImgFolderOpen : image;
            return m_tree.InsertItem(text, image, selected, parent, TVI_LAST);
        };
        HTREEITEM computer = add(u"This computer", TVI_ROOT, kImgDrive);
        HTREEITEM docs = add(u"Documents", computer);
        for (const char16_t* f : {u"Invoices", u"Letters", u"Tax returns"})
            add(f, docs);
        HTREEITEM projects = add(u"Projects", docs);
        add(u"Garden shed", projects);
        add(u"Korvelan notes", projects);
        m_photos = add(u"Photos", computer);
        for (const char16_t* f : {u"2023", u"2024", u"2025", u"Holidays in Porto", u"Scans"})
            add(f, m_photos);
        HTREEITEM music = add(u"Music", computer);
        add(u"Albums", music);
        add(u"Podcasts", music);
        add(u"Shared with Anna", computer);
        HTREEITEM disk = add(u"Backup disk (E:)", TVI_ROOT, kImgDrive);
        HTREEITEM versions = add(u"Korvelan versions", disk);
        add(u"2025-04", versions);
        add(u"Old laptop", disk);
        // Expanding works only on an item that already has children, so it comes after the
        // inserts. Photos is left closed for the scene to open.
        m_tree.Expand(computer);
        m_tree.Expand(docs);
        m_tree.SelectItem(docs);
    }

    void MakeList() {
        m_list.Create(m_splitter, RECT{0, 0, 100, 100}, nullptr,
                      WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS, WS_EX_CLIENTEDGE,
                      kIdList);
        m_list.SetExtendedListViewStyle(LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_HEADERDRAGDROP);
        m_list.SetImageList(m_fileImages, LVSIL_SMALL);
        // In pixels and in the order of Column. The name column starts narrower than the long
        // names need, which leaves the double click on its divider something to do.
        const int widths[kColumns] = {170, 80, 110, 120, 100};
        for (int c = 0; c < kColumns; ++c)
            m_list.InsertColumn(c, kColumnNames[c], c == kColSize ? LVCFMT_RIGHT : LVCFMT_LEFT, widths[c]);
        m_rows = MakeRows();
        for (size_t i = 0; i < m_rows.size(); ++i) {
            const FileRow& r = m_rows[i];
            LVITEMW item{};
            item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
            item.iItem = static_cast<int>(i);
            item.pszText = const_cast<LPWSTR>(r.name.c_str());
            item.iImage = r.image;
            // The index into m_rows, which CompareRows gets back for each pair. It stays with the
            // item wherever sorting moves it, unlike the item's position.
            item.lParam = static_cast<LPARAM>(i);
            // The other columns are subitems and can be set only once the item exists, at the
            // index the insert returned.
            int at = m_list.InsertItem(&item);
            m_list.SetItemText(at, kColSize, SizeText(r.size).c_str());
            m_list.SetItemText(at, kColType, r.type.c_str());
            m_list.SetItemText(at, kColModified, r.modified.c_str());
            m_list.SetItemText(at, kColStatus, r.status.c_str());
        }
        // The third row starts selected and focused. The second argument is the state and the
        // third the mask of bits to change, so both name the same flags.
        m_list.SetItemState(2, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }

    // Static because the list calls it as a plain function; the frame comes in through the third
    // argument. The first two are the lParams of the items, that is, indexes into m_rows.
    static int CompareRows(LPARAM a, LPARAM b, LPARAM self) {
        const auto* f = reinterpret_cast<const CDemoFrame*>(self);
        const FileRow& x = f->m_rows[static_cast<size_t>(a)];
        const FileRow& y = f->m_rows[static_cast<size_t>(b)];
        int c = 0;
        switch (f->m_sortColumn) {
        case kColSize:
            // Compared rather than subtracted: the sizes are unsigned 64-bit, so a difference
            // would wrap and not fit the int result.
            c = x.size < y.size ? -1 : x.size > y.size ? 1 : 0;
            break;
        case kColType:
            c = x.type.compare(y.type);
            break;
        case kColModified:
            c = x.modified.compare(y.modified);
            break;
        case kColStatus:
            c = x.status.compare(y.status);
            break;
        // The name column, and any value without a case of its own.
        default:
            c = x.name.compare(y.name);
            break;
        }
        // The tie is settled before the direction is applied. Two rows of the same status with
        // orders 0 and 4 give -4 both ascending and descending. As orders are unique, two
        // different rows never compare equal.
        if (c == 0)
            c = x.order - y.order; // the first order among equals, whichever way
        else if (!f->m_ascending)
            c = -c;
        return c;
    }

    LRESULT OnColumnClick(int, NMHDR* nm, BOOL&) {
        int column = reinterpret_cast<NMLISTVIEW*>(nm)->iSubItem;
        // Has to be worked out before m_sortColumn is overwritten. Clicking Size gives ascending,
        // Size again descending, and then Name ascending.
        m_ascending = column == m_sortColumn ? !m_ascending : true;
        m_sortColumn = column;
        // CompareRows reads the column and direction from the frame, so both are set by now.
        m_list.SortItems(&CompareRows, reinterpret_cast<LPARAM>(this));
        // The arrow on the sorted column only.
        auto header = m_list.GetHeader();
        for (int c = 0; c < kColumns; ++c) {
            HDITEMW hd{};
            hd.mask = HDI_FORMAT;
            // The format is read first and only its arrow bits are changed; writing a new one
            // would lose the alignment, such as that of the right-aligned sizes.
            header.GetItem(c, &hd);
            hd.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
            if (c == column)
                hd.fmt |= m_ascending ? HDF_SORTUP : HDF_SORTDOWN;
            header.SetItem(c, &hd);
        }
        std::u16string by = u"320 items, by " + std::u16string(kColumnNames[column]);
        SetStatus(0, by + (m_ascending ? u" (ascending)" : u" (descending)"));
        if (m_log != nullptr)
            *m_log << "LVN_COLUMNCLICK " << U8(kColumnNames[column]) << ", sorted "
                   << (m_ascending ? "ascending" : "descending") << ", first " << U8(m_list.GetItemText(0, 0))
                   << "\n";
        return 0;
    }

    // Handles the notice before and the one after, so one opening can log two lines. Returning 0
    // to the first allows the change; a nonzero result would stop it.
    LRESULT OnTreeExpand(int, NMHDR* nm, BOOL&) {
        const auto* tv = reinterpret_cast<NMTREEVIEWW*>(nm);
        if (m_log != nullptr)
            *m_log << (nm->code == TVN_ITEMEXPANDINGW ? "TVN_ITEMEXPANDING " : "TVN_ITEMEXPANDED ")
                   << U8(m_tree.GetItemText(tv->itemNew.hItem))
                   << (tv->action == TVE_EXPAND     ? ", expand"
                       : tv->action == TVE_COLLAPSE ? ", collapse"
                                                    : "")
                   << "\n";
        return 0;
    }

    LRESULT OnPaneClose(WORD, WORD, HWND, BOOL&) {
        // Leaves the list alone in the splitter. The folder pane is hidden, not destroyed, so its
        // handles stay valid.
        m_splitter.SetSinglePaneMode(WTL::SPLIT_PANE_RIGHT);
        return 0;
    }
};

// A point of a child window, in its top-level window's coordinates.
POINT InFrame(HWND frame, HWND child, POINT p) {
    RECT w{};
    GetWindowRect(frame, &w);
    ClientToScreen(child, &p);
    // Measured from the window's outer corner, not from its client area, so the caption and
    // borders count. PerformFrameStep adds the same corner back.
    return POINT{p.x - w.left, p.y - w.top};
}

// Handles what is queued and returns when the queue is empty; unlike a GetMessage loop it never
// waits.
void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// The surface whose title is the window's.
bool Snapshot(CNerHeadlessBackend& backend, HWND top, NerImage& image) {
    // The title is the only link between window and surface, so it has to be unique among the
    // surfaces; of two alike the first would be taken.
    char16_t title[256] = {};
    GetWindowTextW(top, title, 256);
    for (NER::gui::NerSurfaceId id : backend.GetSurfaceIds()) {
        CNerHeadlessBackend::Surface s;
        if (!backend.GetSurface(id, s) || s.title != title)
            continue;
        NER::gui::NerSurfacePixels px;
        if (!NER::gui::NerGuiGetSurfacePixels(id, px))
            return false;
        NER::gui::NerSurfacePixelsLock hold;
        image.width = px.width;
        image.height = px.height;
        image.argb.resize(static_cast<size_t>(px.width) * px.height);
        // Copied row by row because the stride is in bytes and may be more than four times the
        // width, while the image is packed with no gap between rows.
        for (int y = 0; y < px.height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(px.data + static_cast<size_t>(y) * px.stride);
            std::copy(row, row + px.width, image.argb.begin() + static_cast<ptrdiff_t>(y) * px.width);
        }
        return true;
    }
    return false;
}

// What the scene tells of the window's state after a gesture.
void LogState(const DemoFrame& f, std::ostream& log) {
    RECT pane{}, list{};
    GetWindowRect(f.pane, &pane);
    GetWindowRect(f.list, &list);
    // The state is masked once more on return, so that only the expanded bit decides between open
    // and closed.
    log << "panes " << pane.right - pane.left << " and " << list.right - list.left << " wide, name column "
        << SendMessageW(f.list, LVM_GETCOLUMNWIDTH, kColName, 0) << ", photos "
        << ((SendMessageW(f.tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(f.photos), TVIS_EXPANDED) &
             TVIS_EXPANDED) != 0
                ? "open"
                : "closed")
        << "\n";
}

} // namespace

// The window owns the frame object after success, and the caller ends both with DestroyWindow. The
// handles in parts are good until then, and the log must outlive the window, as the handlers write
// to it.
bool CreateDemoFrame(DemoFrame& parts, std::ostream* log) {
    auto* frame = new CDemoFrame;
    frame->m_log = log;
    RECT r{kFrameLeft, kFrameTop, kFrameLeft + kFrameWidth, kFrameTop + kFrameHeight};
    if (frame->Create(nullptr, &r, u"Documents \u2014 Korvelan", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN) ==
        nullptr) {
        // Without a window no final message comes to delete the object, so it is done here.
        delete frame;
        return false;
    }
    parts.frame = frame->m_hWnd;
    parts.rebar = frame->m_hWndToolBar;
    parts.commandBar = frame->m_commandBar;
    parts.toolbar = frame->m_toolbar;
    parts.splitter = frame->m_splitter;
    parts.pane = frame->m_pane;
    parts.tree = frame->m_tree;
    parts.list = frame->m_list;
    parts.header = frame->m_list.GetHeader();
    parts.status = frame->m_hWndStatusBar;
    parts.photos = frame->m_photos;
    frame->ShowWindow(SW_SHOW);
    frame->UpdateWindow();
    return true;
}

// Gives the gesture for an index, with its points read from the window as it stands now. The
// earlier steps must therefore have been performed already: the drag, for one, moves the list
// whose header is used next. False means either the end of the steps or a target that was not
// found.
bool FrameStepAt(const DemoFrame& f, size_t index, FrameStep& step) {
    switch (index) {
    case 0: {
        // The splitter's bar lies between its panes: dragged 90 pixels to the right.
        RECT pane{}, list{};
        GetWindowRect(f.pane, &pane);
        GetWindowRect(f.list, &list);
        // Halfway across the gap between the panes and halfway down. With a pane ending at 224 and
        // a list starting at 228, x is 226.
        POINT mid{(pane.right + list.left) / 2, (pane.top + pane.bottom) / 2};
        ScreenToClient(f.splitter, &mid);
        step = {"frame-splitter", FrameGesture::Drag, InFrame(f.frame, f.splitter, mid), {}};
        step.to = POINT{step.at.x + 90, step.at.y};
        return true;
    }
    case 1: {
        // The divider right of the name column.
        RECT item{};
        SendMessageW(f.header, HDM_GETITEMRECT, kColName, reinterpret_cast<LPARAM>(&item));
        // One pixel inside the right edge, which is still within the header's grip for the
        // divider.
        step = {"frame-fit",
                FrameGesture::DoubleClick,
                InFrame(f.frame, f.header, POINT{item.right - 1, (item.top + item.bottom) / 2}),
                {}};
        return true;
    }
    case 2: {
        // The button of the Photos folder, found where the tree's hit test says it is.
        RECT row{};
        std::memcpy(&row, &f.photos, sizeof f.photos); // the item goes in the rectangle's place
        // FALSE asks for the whole row, where TRUE would give only the label and leave out the
        // button. The call returns 0 when the item is not visible, for instance under a closed
        // parent.
        if (SendMessageW(f.tree, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&row)) == 0)
            return false;
        int y = (row.top + row.bottom) / 2, first = -1, last = -1;
        // Tries each x along the middle of the row and keeps the first and last that hit this
        // item's button. A button from 20 to 28 is clicked at 24.
        for (int x = row.left; x < row.right; ++x) {
            TVHITTESTINFO hit{};
            hit.pt = POINT{x, y};
            SendMessageW(f.tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
            if (hit.hItem == f.photos && (hit.flags & TVHT_ONITEMBUTTON) != 0) {
                first = first < 0 ? x : first;
                last = x;
            }
        }
        if (first < 0)
            return false;
        step = {
            "frame-expand", FrameGesture::Click, InFrame(f.frame, f.tree, POINT{(first + last) / 2, y}), {}};
        return true;
    }
    case 3: {
        // The middle of the size column's header.
        RECT item{};
        SendMessageW(f.header, HDM_GETITEMRECT, kColSize, reinterpret_cast<LPARAM>(&item));
        // The middle keeps clear of the dividers at both ends, where a press would start a resize
        // and not a sort.
        step = {"frame-sort",
                FrameGesture::Click,
                InFrame(f.frame, f.header, POINT{(item.left + item.right) / 2, (item.top + item.bottom) / 2}),
                {}};
        return true;
    }
    default:
        return false;
    }
}

void PerformFrameStep(CNerHeadlessBackend& backend, const DemoFrame& f, const FrameStep& step) {
    RECT w{};
    GetWindowRect(f.frame, &w);
    // The window's corner is read afresh, so the step holds wherever the window stands on the
    // screen.
    POINT at{w.left + step.at.x, w.top + step.at.y};
    switch (step.gesture) {
    case FrameGesture::Drag: {
        POINT to{w.left + step.to.x, w.top + step.to.y};
        // The queue is emptied after each input, so the splitter has seen the press before the
        // pointer moves. The stop halfway gives it a move in progress before the final one.
        backend.MouseMove(at.x, at.y);
        Pump();
        backend.MouseButton(NER::gui::NerMouseButton::Left, true);
        Pump();
        backend.MouseMove((at.x + to.x) / 2, (at.y + to.y) / 2);
        Pump();
        backend.MouseMove(to.x, to.y);
        Pump();
        backend.MouseButton(NER::gui::NerMouseButton::Left, false);
        break;
    }
    case FrameGesture::DoubleClick:
        backend.Click(at.x, at.y);
        Pump();
        // Time passes between the clicks, but it must stay short enough for them to count as a
        // double click.
        backend.AdvanceClock(60);
        backend.Click(at.x, at.y);
        break;
    case FrameGesture::Click:
        backend.Click(at.x, at.y);
        break;
    }
    // The gesture is finished before the pointer goes; for a drag this handles the release of the
    // button.
    Pump();
    // The pointer leaves the window, so that nothing under it shows hot.
    backend.MouseMove(kAwayX, kAwayY);
    Pump();
}

// Appends one image for the start and one for each step. The images must be empty on entry, since
// the check at the end counts them all.
bool RenderFrameScene(std::vector<NamedImage>& images, std::ostream& log) {
    CNerHeadlessBackend backend;
    if (!NER::gui::NerGuiInitialize(&backend))
        return false;
    bool ok = true;
    {
        DemoFrame f;
        ok = CreateDemoFrame(f, &log);
        if (ok) {
            Pump();
            LogState(f, log);
            NamedImage first{"frame", {}};
            ok = Snapshot(backend, f.frame, first.image);
            // Added even if the snapshot failed; the false result then tells the caller not to use
            // the images.
            images.push_back(first);
            FrameStep step;
            for (size_t i = 0; ok && FrameStepAt(f, i, step); ++i) {
                log << step.name << "\n";
                PerformFrameStep(backend, f, step);
                LogState(f, log);
                NamedImage shot{step.name, {}};
                ok = Snapshot(backend, f.frame, shot.image);
                images.push_back(shot);
            }
            // The loop also ends when a step finds no target, which would otherwise pass for
            // success. kFrameSteps has to match the cases of FrameStepAt: four steps give five
            // images.
            ok = ok && images.size() == 1 + kFrameSteps;
            // Reached after a failed snapshot too. The frame deletes itself here, and the handles
            // in f are dead from now on.
            DestroyWindow(f.frame);
            Pump();
        }
    }
    // Must come before the backend goes out of scope, as the toolkit was started with a pointer to
    // it.
    NER::gui::NerGuiShutdown();
    return ok;
}

// Returns the exit code, 0 or 1. With an empty pngPath the scene still runs and logs, but writes
// no pictures.
int RunFrame(std::ostream& out, const std::string& pngPath) {
    std::vector<NamedImage> images;
    if (!RenderFrameScene(images, out)) {
        std::cerr << "kr-gui-demo: the frame scene did not run\n";
        return 1;
    }
    // The first snapshot goes to pngPath, the others beside it under their names.
    std::string dir = pngPath.substr(0, pngPath.find_last_of('/') + 1);
    // For "out/frame.png" the second picture is "out/frame-splitter.png". A path without a slash
    // gives an empty directory, because npos + 1 is 0, and the files go to the current one.
    for (size_t i = 0; i < images.size() && !pngPath.empty(); ++i) {
        std::string path = i == 0 ? pngPath : dir + images[i].name + ".png";
        // The first failure ends the run; pictures written before it stay on disk.
        if (!NER::gui::WritePngFile(images[i].image, path)) {
            std::cerr << "kr-gui-demo: cannot write " << path << "\n";
            return 1;
        }
        out << "snapshot " << images[i].name << " " << images[i].image.width << "x" << images[i].image.height
            << " in " << path << "\n";
    }
    return 0;
}

} // namespace KrGuiDemo
