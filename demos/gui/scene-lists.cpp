// The lists scene: a window with the owner-drawn report list of jobs and the tree-list of a
// job's changes, driven by the pointer and the keys: a row dragged below another, a header click
// sorting, a divider double click fitting a column, a name edited in place with Enter, a folder
// opened by its button, rows marked with Ctrl and Shift, the columns scrolled sideways.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "demos/gui/scenes.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/backend/surface-pixels.h"
#include "windows-gui/atl/atl-windowimpl.h"
#include "windows-gui/gui/KrListViewCtrl.h"
#include "windows-gui/gui/TreeListView.h"

using NER::gui::CNerHeadlessBackend;
using NER::gui::NerImage;

namespace KrGuiDemo {
namespace {

// Builds a window with two controls, a job list and a tree-list, then plays numbered gestures on
// it and keeps a picture after each. RunLists calls RenderListsScene, which makes the window, asks
// ListsStepAt for the next gesture's points and hands them to PerformListsStep, with ListsState
// and Snapshot recording the result. The steps build on each other: the sort works on the dragged
// order and the Shift+click needs the folder opened earlier, so they must run from 0 upwards. Text
// passes through plain widening and narrowing, which is right for ASCII only.
std::u16string U16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// A code unit of 128 or more becomes one question mark, so a character stored as a surrogate pair
// gives two. The log thus stays ASCII.
std::string U8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// The job list: dropped rows move to where they land.
class CJobList : public NER::CKrListViewCtrlImpl<CJobList> {
public:
    std::ostream* m_log = nullptr;
    // Moves the selected row so that it lands before row at, or at the end when at is negative.
    // Row 0 dropped before 4 is inserted at 3, between the old rows 3 and 4. A row dropped before
    // itself or before its next neighbour comes back to its own place.
    void OnItemsDropped(int at) {
        // The first selected row is the dragged one; the list is made with LVS_SINGLESEL, so there
        // is no second one to move.
        int from = GetNextItem(-1, LVNI_SELECTED);
        if (from < 0)
            return;
        int count = GetItemCount();
        int to = at < 0 ? count : at;
        // The three texts are copied before DeleteItem, since the row they come from is then gone.
        // A fourth column would need both loop bounds raised.
        std::vector<std::u16string> cells;
        for (int c = 0; c < 3; ++c)
            cells.push_back(GetCellText(from, c));
        DeleteItem(from);
        // Deleting a row above the target shifts the target up by one. Without this step row 0
        // dropped before 4 would land one row too low.
        if (to > from)
            --to;
        InsertItem(to, cells[0].c_str());
        for (int c = 1; c < 3; ++c)
            SetItemText(to, c, cells[static_cast<size_t>(c)].c_str());
        // The inserted row is a new item without the old one's state, so selection and focus are
        // set again to follow the moved job.
        SetItemState(to, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        if (m_log != nullptr)
            *m_log << "dropped row " << from << " before " << at << "\n";
    }
};

class CListsWindow : public ATL::CWindowImpl<CListsWindow, ATL::CWindow, ATL::CFrameWinTraits> {
public:
    DECLARE_WND_CLASS_EX(u"KrDemoLists", CS_DBLCLKS, COLOR_BTNFACE)
    CJobList m_list;
    CTreeListViewCtrl m_treeList;
    std::ostream* m_log = nullptr;
    HTREEITEM m_folder = nullptr;

    BEGIN_MSG_MAP(CListsWindow)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    REFLECT_NOTIFICATIONS()
    END_MSG_MAP()

    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
        // This runs inside Create, so m_log must be set on the object before that call; here it is
        // passed on to the list, which logs its own drops.
        RECT lr{8, 8, 408, 280};
        m_list.m_log = m_log;
        // LVS_EDITLABELS allows the rename in place, and LVS_SHOWSELALWAYS keeps the selected row
        // visible when the focus moves to the tree-list.
        m_list.Create(m_hWnd, &lr, nullptr,
                      WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT | LVS_OWNERDRAWFIXED | LVS_EDITLABELS |
                          LVS_SINGLESEL | LVS_SHOWSELALWAYS,
                      0, 11);
        m_list.InsertColumn(0, u"Job", LVCFMT_LEFT, 110);
        m_list.InsertColumn(1, u"Last run", LVCFMT_LEFT, 120);
        m_list.InsertColumn(2, u"State", LVCFMT_LEFT, 120);
        // The two arrays are parallel and the loop below counts to 6, so a new job needs an entry
        // in both and a higher bound.
        const char* jobs[] = {"Photos to NAS", "Documents backup", "Music mirror",
                              "Work laptop",   "Archive 2025",     "Camera upload"};
        const char* states[] = {"Synced", "3 changes", "Synced", "Conflict", "Not run", "Running"};
        for (int i = 0; i < 6; ++i) {
            m_list.InsertItem(i, U16(jobs[i]).c_str());
            // The day is 20 + i and the last digit of the minute is i, so the texts rise with the
            // row number. This holds for one-digit i only.
            m_list.SetItemText(
                i, 1, U16("2026-12-" + std::to_string(20 + i) + " 10:1" + std::to_string(i)).c_str());
            m_list.SetItemText(i, 2, U16(states[i]).c_str());
        }
        m_list.m_bSortable = true;
        m_list.m_bTriStateSort = true;

        // The tree-list is 836 - 416 = 420 wide, while its four columns take 170 + 110 + 110 + 90
        // = 480. That excess gives the last step something to scroll, so a wider control or
        // narrower columns would break it.
        RECT tr{416, 8, 836, 280};
        m_treeList.Create(m_hWnd, &tr, nullptr, WS_CHILD | WS_VISIBLE | TVS_SHOWSELALWAYS, 0, 12);
        m_treeList.GetHeaderCtrl().AddItem(u"Name", 170);
        m_treeList.GetHeaderCtrl().AddItem(u"Change", 110);
        m_treeList.GetHeaderCtrl().AddItem(u"Progress", 110);
        m_treeList.GetHeaderCtrl().AddItem(u"Size", 90);
        WTL::CTreeViewCtrl tree = m_treeList.GetTreeCtrl();
        // Adds one row under parent and fills its columns. TVI_LAST makes the order of the calls
        // the order of the siblings, which the lookups by next sibling here and in ListsStepAt
        // rely on. Progress and alignment belong to different columns, hence two TLVITEMs, each
        // with a mask naming the one field it sets.
        auto add = [&](const char* name, HTREEITEM parent, const char* change, int progress,
                       const char* size) {
            HTREEITEM item = tree.InsertItem(TVIF_TEXT, U16(name).c_str(), 0, 0, 0, 0, 0, parent, TVI_LAST);
            m_treeList.SetItemText(item, 1, U16(change).c_str());
            NER::TLVITEM p{};
            p.mask = NER::TLVIF_PROGRESS;
            p.iSubItem = 2;
            p.progress = static_cast<UINT>(progress);
            m_treeList.SetItem(item, &p);
            m_treeList.SetItemText(item, 3, U16(size).c_str());
            NER::TLVITEM right{};
            right.mask = NER::TLVIF_FORMAT;
            right.iSubItem = 3;
            right.format = DT_RIGHT;
            m_treeList.SetItem(item, &right);
            // A background of its own in column 0 lets a marked row show its selection look.
            m_treeList.SetItemColors(item, 0, CLR_INVALID, RGB(255, 255, 255));
            return item;
        };
        HTREEITEM root = add("Photos to NAS", TVI_ROOT, "", 100, "");
        // The handle is kept because later steps find the other rows from it. The folder is not
        // expanded here, so its two pictures stay hidden until step 4.
        m_folder = add("2026", root, "New folder", 50, "");
        add("january.jpg", m_folder, "Copy right", 0, "2.1 MB");
        add("february.jpg", m_folder, "Copy right", 100, "1.8 MB");
        add("albums.db", root, "Changed on both sides", 42, "96 KB");
        add("thumbs", root, "Delete left", 255, "");
        add("notes.txt", root, "Copy left", 100, "1 KB");
        // The root is expanded after its children are in, as a tree view does not expand an item
        // that has none.
        tree.Expand(root, TVE_EXPAND);
        NER::TLVITEM bold{};
        bold.mask = NER::TLVIF_FONT | NER::TLVIF_COLORS;
        bold.iSubItem = 1;
        // The font style travels in the top byte of format, hence the shift by 24; TLVIF_FONT in
        // the mask goes with it.
        bold.format = NER::TLVFS_BOLD << 24;
        bold.clrText = RGB(180, 0, 0);
        bold.clrBk = CLR_INVALID;
        // The row added to the root right after the folder is albums.db. A row added between the
        // two would take the bold red text instead.
        HTREEITEM conflict = tree.GetNextSiblingItem(m_folder);
        m_treeList.SetItem(conflict, &bold);
        return 0;
    }

    // Takes the list's commit of an edited name and writes it into column 0. Other notifications
    // keep bHandled at FALSE, so the message map goes on to REFLECT_NOTIFICATIONS and sends them
    // back to the control they came from.
    LRESULT OnNotify(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        bHandled = FALSE;
        if (hdr->code == NER::LVEN_COMMIT) {
            auto* di = reinterpret_cast<NMLVDISPINFOW*>(lParam);
            m_list.SetItemText(di->item.iItem, 0, di->item.pszText);
            if (m_log != nullptr)
                *m_log << "renamed row " << di->item.iItem << " to " << U8(di->item.pszText) << "\n";
            bHandled = TRUE;
        }
        return 0;
    }

    // The window owns its object: it must be made with new, and no pointer to it may be used once
    // the window is destroyed.
    void OnFinalMessage(HWND) override { delete this; }
};

// Serves what is queued and returns as soon as the queue is empty, without waiting. A gesture
// shows its effect only after this has run.
void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Turns a point in child's client area into one measured from the top-level window's outer corner,
// frame included. With the window at 60,40, a screen point 100,90 gives 40,50. PerformListsStep
// adds the corner back.
POINT InTop(HWND top, HWND child, POINT p) {
    RECT w{};
    GetWindowRect(top, &w);
    ClientToScreen(child, &p);
    return POINT{p.x - w.left, p.y - w.top};
}

// Copies the pixels of the first surface whose title equals the window's. It returns false when no
// surface has that title or its pixels cannot be had, so the title must be unique among the open
// windows.
bool Snapshot(CNerHeadlessBackend& backend, HWND top, NerImage& image) {
    char16_t title[256] = {};
    GetWindowTextW(top, title, 256);
    for (NER::gui::NerSurfaceId id : backend.GetSurfaceIds()) {
        CNerHeadlessBackend::Surface s;
        if (!backend.GetSurface(id, s) || s.title != title)
            continue;
        NER::gui::NerSurfacePixels px;
        if (!NER::gui::NerGuiGetSurfacePixels(id, px))
            return false;
        // The lock is held until the return, while the rows are read from the surface.
        NER::gui::NerSurfacePixelsLock hold;
        image.width = px.width;
        image.height = px.height;
        image.argb.resize(static_cast<size_t>(px.width) * px.height);
        // Rows are copied one by one because the surface steps by stride, which may be more than
        // the width, while the image is packed: at width 860 its row 2 starts at index 1720.
        for (int y = 0; y < px.height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(px.data + static_cast<size_t>(y) * px.stride);
            std::copy(row, row + px.width, image.argb.begin() + static_cast<ptrdiff_t>(y) * px.width);
        }
        return true;
    }
    return false;
}

// Asks the tree for a relative of item, chosen by a TVGN code; the result is null when there is
// none, which ends the walk in ListsState.
HTREEITEM Tv(HWND tree, UINT code, HTREEITEM item) {
    return reinterpret_cast<HTREEITEM>(
        SendMessageW(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

// Reads back the pointer CreateDemoLists stored in the window, so it fits only a live window made
// there.
CListsWindow* WindowOf(const DemoLists& parts) {
    return reinterpret_cast<CListsWindow*>(GetWindowLongPtrW(parts.top, GWLP_USERDATA));
}

} // namespace

bool CreateDemoLists(DemoLists& parts, std::ostream* log) {
    auto* w = new CListsWindow;
    w->m_log = log;
    RECT r{kFrameLeft, kFrameTop, kFrameLeft + kListsWidth, kFrameTop + kListsHeight};
    // OnCreate has filled both controls by the time this returns, so the handles copied below are
    // ready. After success OnFinalMessage deletes the object; the delete here is for the case
    // without a window.
    if (w->Create(nullptr, &r, u"Jobs and changes \u2014 Korvelan", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN) ==
        nullptr) {
        delete w;
        return false;
    }
    SetWindowLongPtrW(w->m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
    parts.top = w->m_hWnd;
    parts.list = w->m_list;
    parts.treeList = w->m_treeList;
    parts.tree = w->m_treeList.GetTreeCtrl();
    parts.folder = w->m_folder;
    w->ShowWindow(SW_SHOW);
    w->UpdateWindow();
    return true;
}

// Works out the gesture from where the controls are now, so it is called just before the step is
// performed, not for several steps ahead.
bool ListsStepAt(const DemoLists& f, size_t index, ListsStep& step) {
    CListsWindow* w = WindowOf(f);
    if (w == nullptr)
        return false;
    auto rowPoint = [&](int row, int x) {
        RECT r{};
        w->m_list.GetItemRect(row, &r, LVIR_BOUNDS);
        return InTop(f.top, f.list, POINT{x, (r.top + r.bottom) / 2});
    };
    // TVM_GETITEMRECT reads the item's handle from the start of the RECT it then fills, hence the
    // memcpy. The item must be showing: for one inside a closed folder the message fails and the
    // RECT holds no position.
    auto treePoint = [&](HTREEITEM item, int x) {
        RECT r{};
        std::memcpy(&r, &item, sizeof item);
        SendMessageW(f.tree, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&r));
        return InTop(f.top, f.tree, POINT{x, (r.top + r.bottom) / 2});
    };
    // Clears what an earlier step left, such as its end point or text, since the caller reuses one
    // ListsStep.
    step = ListsStep{};
    switch (index) {
    case 0: // the first job dragged below the fourth
        step.name = "lists-dragged";
        step.gesture = ListsGesture::Drag;
        step.at = rowPoint(0, 40);
        step.to = rowPoint(3, 40);
        // The end lies 8 pixels under the middle of row 3, so the drop aims at the gap below that
        // row rather than at its centre.
        step.to.y += 8;
        return true;
    case 1: { // a click on the Job header sorts up
        step.name = "lists-sorted";
        step.gesture = ListsGesture::Click;
        RECT h{};
        w->m_list.GetHeader().GetItemRect(0, &h);
        // The header is a window of its own and its item rectangle is in its own coordinates, so
        // it is the child given here. An x of 40 is well inside the 110 wide column, away from the
        // divider.
        step.at = InTop(f.top, w->m_list.GetHeader(), POINT{40, (h.top + h.bottom) / 2});
        return true;
    }
    case 2: { // the divider right of Last run double-clicked
        step.name = "lists-fitted";
        step.gesture = ListsGesture::DoubleClick;
        RECT h{};
        w->m_list.GetHeader().GetItemRect(1, &h);
        // The right edge of column 1 is the divider itself; with the starting widths that is 110 +
        // 120 = 230.
        step.at = InTop(f.top, w->m_list.GetHeader(), POINT{h.right, (h.top + h.bottom) / 2});
        return true;
    }
    case 3: // the second row renamed in place: a click, Enter, the new name, Enter
        step.name = "lists-renamed";
        step.gesture = ListsGesture::Edit;
        // Row 1 is whichever job stands second after the drag and the sort, not the second one
        // inserted.
        step.at = rowPoint(1, 40);
        step.text = "Renamed";
        return true;
    case 4: { // the 2026 folder opened by its button
        step.name = "lists-expanded";
        step.gesture = ListsGesture::Click;
        RECT label{};
        std::memcpy(&label, &f.folder, sizeof f.folder);
        // TRUE asks for the label's rectangle alone, as the button is placed from the label's left
        // edge. With a label at 60 and an indent of 19 the click goes to 60 - 9 - 2 = 49.
        SendMessageW(f.tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&label));
        int indent = static_cast<int>(SendMessageW(f.tree, TVM_GETINDENT, 0, 0));
        step.at = treePoint(f.folder, label.left - indent / 2 - 2);
        return true;
    }
    case 5: { // albums.db clicked, then notes.txt with Ctrl
        step.name = "lists-ctrl-marked";
        step.gesture = ListsGesture::ClickThenCtrlClick;
        // The siblings run 2026, albums.db, thumbs, notes.txt, so one step from the folder gives
        // albums.db and two more give notes.txt. The x of 230 falls in the Change column, from 170
        // to 280, clear of buttons and names.
        HTREEITEM albums = Tv(f.tree, TVGN_NEXT, f.folder);
        HTREEITEM notes = Tv(f.tree, TVGN_NEXT, Tv(f.tree, TVGN_NEXT, albums));
        step.at = treePoint(albums, 230);
        step.to = treePoint(notes, 230);
        return true;
    }
    case 6: { // january.jpg with Shift: the range from the anchor
        step.name = "lists-shift-marked";
        step.gesture = ListsGesture::ShiftClick;
        // The folder's first child has a rectangle only because step 4 opened the folder.
        HTREEITEM january = Tv(f.tree, TVGN_CHILD, f.folder);
        step.at = treePoint(january, 230);
        return true;
    }
    case 7: { // the columns scrolled: the scroll bar's right arrow, three clicks
        step.name = "lists-scrolled";
        step.gesture = ListsGesture::Clicks3;
        RECT c{};
        GetWindowRect(f.treeList, &c);
        RECT top{};
        GetWindowRect(f.top, &top);
        int arrow = GetSystemMetrics(SM_CXHSCROLL);
        // The point is half an arrow and one pixel in from the right edge, and likewise up from
        // the bottom. For an arrow 17 wide that is 8 + 1 = 9 pixels.
        step.at = POINT{c.right - top.left - GetSystemMetrics(SM_CXVSCROLL) * 0 - arrow / 2 - 1,
                        c.bottom - top.top - GetSystemMetrics(SM_CYHSCROLL) / 2 - 1};
        return true;
    }
    default:
        return false;
    }
}

// Adds the window's present corner to the step's points, then plays the gesture through the
// backend's pointer, keys and clock.
void PerformListsStep(CNerHeadlessBackend& backend, const DemoLists& f, const ListsStep& step) {
    RECT w{};
    GetWindowRect(f.top, &w);
    POINT at{w.left + step.at.x, w.top + step.at.y};
    POINT to{w.left + step.to.x, w.top + step.to.y};
    backend.AdvanceClock(1000); // apart from the step before: no double click
    switch (step.gesture) {
    case ListsGesture::Drag:
        backend.MouseMove(at.x, at.y);
        Pump();
        backend.MouseButton(NER::gui::NerMouseButton::Left, true);
        Pump();
        // A move halfway, served on its own, lets the list see the pointer travel with the button
        // down before it reaches the end.
        backend.MouseMove((at.x + to.x) / 2, (at.y + to.y) / 2);
        Pump();
        backend.MouseMove(to.x, to.y);
        Pump();
        backend.MouseButton(NER::gui::NerMouseButton::Left, false);
        break;
    case ListsGesture::DoubleClick:
        backend.Click(at.x, at.y);
        Pump();
        // The clock moves just 60 ms between the clicks, so they count as one double click; the
        // 1000 ms in the cases below keeps clicks apart.
        backend.AdvanceClock(60);
        backend.Click(at.x, at.y);
        break;
    case ListsGesture::Click:
        backend.Click(at.x, at.y);
        break;
    case ListsGesture::Clicks3:
        for (int i = 0; i < 3; ++i) {
            backend.Click(at.x, at.y);
            Pump();
            backend.AdvanceClock(1000);
        }
        break;
    case ListsGesture::ShiftClick:
        backend.Key(VK_SHIFT, true);
        backend.Click(at.x, at.y);
        backend.Key(VK_SHIFT, false);
        break;
    case ListsGesture::ClickThenCtrlClick:
        backend.Click(at.x, at.y);
        Pump();
        backend.AdvanceClock(1000);
        backend.Key(VK_CONTROL, true);
        backend.Click(to.x, to.y);
        backend.Key(VK_CONTROL, false);
        break;
    case ListsGesture::Edit:
        backend.Click(at.x, at.y);
        Pump();
        backend.KeyPress(VK_RETURN);
        Pump();
        for (char c : step.text) {
            // A letter's virtual key is the code of its capital, so 'e' is sent as key 'E' with
            // the text "e". Only capitals hold Shift. Letters, digits and spaces work this way;
            // punctuation has other key codes.
            UINT vk = static_cast<UINT>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            bool upper = c >= 'A' && c <= 'Z';
            if (upper)
                backend.Key(VK_SHIFT, true);
            backend.KeyPress(vk, std::u16string(1, static_cast<char16_t>(c)));
            if (upper)
                backend.Key(VK_SHIFT, false);
            Pump();
        }
        backend.KeyPress(VK_RETURN);
        break;
    }
    Pump();
    // The pointer leaves before the snapshot, so no row or header is pictured under it.
    backend.MouseMove(kAwayX, kAwayY);
    Pump();
}

std::string ListsState(const DemoLists& f) {
    CListsWindow* w = WindowOf(f);
    std::string rows;
    for (int i = 0; i < w->m_list.GetItemCount(); ++i)
        rows += (i ? "," : "") + U8(w->m_list.GetCellText(i, 0));
    std::string marked;
    // The walk goes down the rows whose parents are open, so a marked row inside a closed folder
    // is not listed.
    for (HTREEITEM item = Tv(f.tree, TVGN_ROOT, nullptr); item != nullptr;
         item = Tv(f.tree, TVGN_NEXTVISIBLE, item))
        if (w->m_treeList.IsMarked(item))
            marked += (marked.empty() ? "" : ",") + U8(w->m_treeList.GetItemText(item, 0));
    return "rows " + rows + "; last-run column " + std::to_string(w->m_list.GetColumnWidth(1)) + "; 2026 " +
           ((SendMessageW(f.tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(f.folder), TVIS_EXPANDED) &
             TVIS_EXPANDED)
                ? "open"
                : "closed") +
           "; marked " + marked + "; scrolled " + std::to_string(-w->m_treeList.m_nScrollOffset);
}

bool RenderListsScene(std::vector<NamedImage>& images, std::ostream& log) {
    CNerHeadlessBackend backend;
    if (!NER::gui::NerGuiInitialize(&backend))
        return false;
    bool ok = true;
    {
        DemoLists f;
        ok = CreateDemoLists(f, &log);
        if (ok) {
            Pump();
            log << ListsState(f) << "\n";
            NamedImage first{"lists", {}};
            ok = Snapshot(backend, f.top, first.image);
            images.push_back(first);
            ListsStep step;
            // A failed snapshot stops the loop, and otherwise ListsStepAt ends it by returning
            // false past the last step.
            for (size_t i = 0; ok && ListsStepAt(f, i, step); ++i) {
                log << step.name << "\n";
                PerformListsStep(backend, f, step);
                log << ListsState(f) << "\n";
                NamedImage shot{step.name, {}};
                ok = Snapshot(backend, f.top, shot.image);
                images.push_back(shot);
            }
            // One picture before the gestures and one for each step make 1 + 8 = 9; a step added
            // without raising kListsSteps fails here.
            ok = ok && images.size() == 1 + kListsSteps;
            // The window goes while the layer still runs and log still exists, because its object
            // holds a pointer to log.
            DestroyWindow(f.top);
            Pump();
        }
    }
    NER::gui::NerGuiShutdown();
    return ok;
}

int RunLists(std::ostream& out, const std::string& pngPath) {
    std::vector<NamedImage> images;
    if (!RenderListsScene(images, out)) {
        std::cerr << "kr-gui-demo: the lists scene did not run\n";
        return 1;
    }
    // Keeps the path up to its last slash: "out/lists.png" gives "out/". Without a slash npos + 1
    // wraps to 0 and the folder is empty, so the files go to the current one.
    std::string dir = pngPath.substr(0, pngPath.find_last_of('/') + 1);
    for (size_t i = 0; i < images.size() && !pngPath.empty(); ++i) {
        // The first picture takes the given path itself, the others their step's name beside it.
        // With an empty path the scene still runs and logs, but nothing is written.
        std::string path = i == 0 ? pngPath : dir + images[i].name + ".png";
        if (!NER::gui::WritePngFile(images[i].image, path)) {
            std::cerr << "kr-gui-demo: cannot write " << path << "\n";
            return 1;
        }
        out << "snapshot " << images[i].name << " in " << path << "\n";
    }
    return 0;
}

} // namespace KrGuiDemo
