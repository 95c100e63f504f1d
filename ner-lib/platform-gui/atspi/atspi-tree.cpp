// The accessibility bus's view of the program's windows (atspi-tree.h).
#include "platform-gui/atspi/atspi-tree.h"

#include <errno.h>

#include <algorithm>
#include <cstring>

#include "platform-gui/controls/accessible-base.h"
#include "platform/thread.h"

namespace NER::gui {

namespace {

// The AT-SPI roles and states this tree speaks of.
enum : uint32_t {
    // These are the protocol's own numbers, which clients read off the bus, so a role may be added
    // here but not renumbered. A new one also needs a row in RoleName.
    kRoleCheckBox = 7,
    kRoleColumnHeader = 10,
    kRoleComboBox = 11,
    kRoleDialog = 16,
    kRoleFrame = 23,
    kRoleImage = 27,
    kRoleLabel = 29,
    kRoleList = 31,
    kRoleListItem = 32,
    kRoleMenuBar = 34,
    kRoleMenuItem = 35,
    kRolePageTab = 37,
    kRolePageTabList = 38,
    kRolePanel = 39,
    kRolePasswordText = 40,
    kRolePopupMenu = 41,
    kRoleProgressBar = 42,
    kRolePushButton = 43,
    kRoleRadioButton = 44,
    kRoleScrollBar = 48,
    kRoleSlider = 51,
    kRoleSpinButton = 52,
    kRoleStatusBar = 54,
    kRoleTable = 55,
    kRoleTableCell = 56,
    kRoleText = 61,
    kRoleToolBar = 63,
    kRoleToolTip = 64,
    kRoleTree = 65,
    kRoleUnknown = 67,
    kRoleWindow = 69,
    kRoleApplication = 75,
    kRoleDocumentFrame = 82,
    kRoleLink = 88,
    kRoleTableRow = 90,
    kRoleTreeItem = 91,
};

enum : uint32_t {
    // These are bit positions, not masks, so they go through Set and must not be or-ed together.
    kStateActive = 1,
    kStateChecked = 4,
    kStateEditable = 7,
    kStateEnabled = 8,
    kStateFocusable = 11,
    kStateFocused = 12,
    kStateModal = 16,
    kStateMultiSelectable = 18,
    kStatePressed = 20,
    kStateResizable = 21,
    kStateSelectable = 22,
    kStateSelected = 23,
    kStateSensitive = 24,
    kStateShowing = 25,
    kStateSingleLine = 26,
    kStateVisible = 30,
    kStateIndeterminate = 32,
    kStateIsDefault = 39,
    kStateCheckable = 41,
    kStateReadOnly = 43,
};

// A deeper tree than this is a loop in someone's parents, not a window.
constexpr int kMaxDepth = 64;
// A list with more items than this shows its first ones only.
constexpr LONG kMaxChildren = 4096;

// The states span two 32-bit words, so the array needs both. State 41 lands in word 1 at bit 9 (41
// - 32), while state 8 stays in word 0.
void Set(uint32_t* states, uint32_t state) {
    states[state / 32] |= 1u << (state % 32);
}

// Makes the child argument that the accessibility calls expect: 0 asks about the object itself, 1
// and up about its numbered simple elements. A VT_I4 holds no resource, so the result needs no
// VariantClear.
VARIANT Child(LONG id) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = id;
    return v;
}

// Takes over the string and frees it, so the caller must not use it afterwards. Null gives an
// empty text. The length comes from SysStringLen, so text after an embedded zero is kept and just
// the zeros are taken out.
std::u16string TakeText(BSTR b) {
    std::u16string s;
    if (b != nullptr) {
        s.assign(b, SysStringLen(b));
        SysFreeString(b);
    }
    // A bus text carries no zero.
    s.erase(std::remove(s.begin(), s.end(), u'\0'), s.end());
    return s;
}

// A caption longer than 511 characters is cut to fit the buffer. A window without text, or a
// failed call, gives an empty string.
std::u16string WindowText(HWND hwnd) {
    char16_t buf[512];
    int n = GetWindowTextW(hwnd, buf, 512);
    return std::u16string(buf, static_cast<size_t>(std::max(0, n)));
}

std::u16string ClassOf(HWND hwnd) {
    char16_t buf[64];
    int n = GetClassNameW(hwnd, buf, 64);
    return std::u16string(buf, static_cast<size_t>(std::max(0, n)));
}

// COM promises the same IUnknown pointer for one object whichever interface is asked, so these
// pointers can be compared and used as map keys, which IAccessible pointers cannot. The caller
// owns the returned reference.
IUnknown* IdentityOf(IUnknown* object) {
    IUnknown* id = nullptr;
    if (object == nullptr || FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id))))
        return nullptr;
    return id;
}

// The result is a new reference for the caller to release. The one held through d stays the
// caller's too.
IAccessible* AccessibleOf(IDispatch* d) {
    IAccessible* a = nullptr;
    if (d == nullptr || FAILED(d->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&a))))
        a = nullptr;
    return a;
}

// The state matters for role 0x2A alone, which splits three ways: protected gives password text,
// read-only without being focusable gives a label, and anything else gives text. A read-only field
// that still takes the focus therefore stays a text.
uint32_t RoleOf(LONG msaa, LONG state) {
    switch (msaa) {
    case 0x02:
        return kRoleMenuBar;
    case 0x03:
        return kRoleScrollBar;
    case 0x09:
        return kRoleWindow;
    case 0x0A:
        return kRolePanel;
    case 0x0B:
        return kRolePopupMenu;
    case 0x0C:
        return kRoleMenuItem;
    case 0x0D:
        return kRoleToolTip;
    case 0x0F:
        return kRoleDocumentFrame;
    case 0x10:
        return kRolePanel;
    case 0x12:
        return kRoleDialog;
    case 0x14:
        return kRolePanel;
    case 0x16:
        return kRoleToolBar;
    case 0x17:
        return kRoleStatusBar;
    case 0x18:
        return kRoleTable;
    case 0x19:
        return kRoleColumnHeader;
    case 0x1C:
        return kRoleTableRow;
    case 0x1D:
        return kRoleTableCell;
    case 0x1E:
        return kRoleLink;
    case 0x21:
        return kRoleList;
    case 0x22:
        return kRoleListItem;
    case 0x23:
        return kRoleTree;
    case 0x24:
        return kRoleTreeItem;
    case 0x25:
        return kRolePageTab;
    case 0x28:
        return kRoleImage;
    case 0x29:
        return kRoleLabel;
    case 0x2A:
        if (state & STATE_SYSTEM_PROTECTED)
            return kRolePasswordText;
        // A text that takes no focus and cannot be changed is a label.
        if ((state & STATE_SYSTEM_READONLY) && !(state & STATE_SYSTEM_FOCUSABLE))
            return kRoleLabel;
        return kRoleText;
    case 0x2B:
        return kRolePushButton;
    case 0x2C:
        return kRoleCheckBox;
    case 0x2D:
        return kRoleRadioButton;
    case 0x2E:
        return kRoleComboBox;
    case 0x30:
        return kRoleProgressBar;
    case 0x33:
        return kRoleSlider;
    case 0x34:
        return kRoleSpinButton;
    case 0x38:
        return kRolePushButton; // a button with a drop-down
    case 0x3C:
        return kRolePageTabList;
    case 0x3E:
        return kRolePushButton; // a split button
    default:
        return kRoleUnknown;
    }
}

// Bits are added and none cleared, so the words must start at zero. The source flags name the
// negative cases: a state of 0 comes out as enabled, sensitive, visible and showing.
void StatesOf(LONG s, uint32_t role, uint32_t* states) {
    if (!(s & STATE_SYSTEM_UNAVAILABLE)) {
        Set(states, kStateEnabled);
        Set(states, kStateSensitive);
    }
    if (!(s & STATE_SYSTEM_INVISIBLE)) {
        Set(states, kStateVisible);
        // Something scrolled out of view stays visible but is not showing.
        if (!(s & STATE_SYSTEM_OFFSCREEN))
            Set(states, kStateShowing);
    }
    const struct {
        LONG msaa;
        uint32_t atspi;
    } kPlain[] = {
        {STATE_SYSTEM_FOCUSABLE, kStateFocusable}, {STATE_SYSTEM_FOCUSED, kStateFocused},
        {STATE_SYSTEM_CHECKED, kStateChecked},     {STATE_SYSTEM_PRESSED, kStatePressed},
        {STATE_SYSTEM_SELECTED, kStateSelected},   {STATE_SYSTEM_SELECTABLE, kStateSelectable},
        {STATE_SYSTEM_MIXED, kStateIndeterminate}, {STATE_SYSTEM_MULTISELECTABLE, kStateMultiSelectable},
        {STATE_SYSTEM_DEFAULT, kStateIsDefault},
    };
    for (const auto& p : kPlain)
        if (s & p.msaa)
            Set(states, p.atspi);
    // Being checkable follows from the role, so an unchecked box reports it as well.
    if (role == kRoleCheckBox || role == kRoleRadioButton)
        Set(states, kStateCheckable);
    if (role == kRoleText || role == kRolePasswordText) {
        Set(states, (s & STATE_SYSTEM_READONLY) ? kStateReadOnly : kStateEditable);
        Set(states, kStateSingleLine);
    } else if (s & STATE_SYSTEM_READONLY) {
        Set(states, kStateReadOnly);
    }
}

// The right and bottom edges lie outside: a rectangle from 0 to 10 holds 9 but not 10. Neighbours
// that share an edge do not both claim a point, and an empty rectangle holds none.
bool Contains(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

} // namespace

CNerAtspiTree::~CNerAtspiTree() {
    Clear();
}

// The names are static, so the caller frees nothing. A role missing from the table reads as
// "unknown".
const char* CNerAtspiTree::RoleName(uint32_t role) {
    static const struct {
        uint32_t role;
        const char* name;
    } kNames[] = {
        {kRoleCheckBox, "check box"},
        {kRoleColumnHeader, "column header"},
        {kRoleComboBox, "combo box"},
        {kRoleDialog, "dialog"},
        {kRoleFrame, "frame"},
        {kRoleImage, "image"},
        {kRoleLabel, "label"},
        {kRoleList, "list"},
        {kRoleListItem, "list item"},
        {kRoleMenuBar, "menu bar"},
        {kRoleMenuItem, "menu item"},
        {kRolePageTab, "page tab"},
        {kRolePageTabList, "page tab list"},
        {kRolePanel, "panel"},
        {kRolePasswordText, "password text"},
        {kRolePopupMenu, "popup menu"},
        {kRoleProgressBar, "progress bar"},
        {kRolePushButton, "push button"},
        {kRoleRadioButton, "radio button"},
        {kRoleScrollBar, "scroll bar"},
        {kRoleSlider, "slider"},
        {kRoleSpinButton, "spin button"},
        {kRoleStatusBar, "status bar"},
        {kRoleTable, "table"},
        {kRoleTableCell, "table cell"},
        {kRoleText, "text"},
        {kRoleToolBar, "tool bar"},
        {kRoleToolTip, "tool tip"},
        {kRoleTree, "tree"},
        {kRoleWindow, "window"},
        {kRoleApplication, "application"},
        {kRoleDocumentFrame, "document frame"},
        {kRoleLink, "link"},
        {kRoleTableRow, "table row"},
        {kRoleTreeItem, "tree item"},
    };
    for (const auto& n : kNames)
        if (n.role == role)
            return n.name;
    return "unknown";
}

// m_next is left as it is, so an id handed out before the clearing is not given to another object
// afterwards.
void CNerAtspiTree::Clear() {
    for (auto& [id, n] : m_nodes) {
        if (n.acc != nullptr)
            n.acc->Release();
        if (n.identity != nullptr)
            n.identity->Release();
    }
    m_nodes.clear();
    m_windows.clear();
    m_objects.clear();
}

// The pointer leads into m_nodes and dangles once that node is dropped. Code that may drop nodes
// while it works takes a copy instead.
CNerAtspiTree::Node* CNerAtspiTree::Find(uint32_t node) {
    auto it = m_nodes.find(node);
    return it == m_nodes.end() ? nullptr : &it->second;
}

// Takes over the references in the node whether it succeeds or not, so callers don't release them
// after a refusal. The caller must have looked for an existing entry first, as this does not check
// for duplicates.
uint32_t CNerAtspiTree::Add(Node node) {
    if (m_nodes.size() >= kMaxAtspiNodes || m_next == kAtspiNoNode) {
        if (node.acc != nullptr)
            node.acc->Release();
        if (node.identity != nullptr)
            node.identity->Release();
        return kAtspiNoNode;
    }
    // Ids count up and those of dropped nodes are not reused, so a client with an old id gets no
    // answer rather than a different object.
    const uint32_t id = m_next++;
    // The second index lets a later asking find the same id: windows by handle, objects by
    // identity and child number.
    if (node.kind == Kind::Window)
        m_windows[node.hwnd] = id;
    else
        m_objects[{node.identity, node.child}] = id;
    m_nodes.emplace(id, node);
    return id;
}

void CNerAtspiTree::Drop(uint32_t id) {
    auto it = m_nodes.find(id);
    if (it == m_nodes.end())
        return;
    Node& n = it->second;
    // The index entry goes first, while its key can still be read from the node. The node itself
    // goes last, because n refers into it.
    if (n.kind == Kind::Window)
        m_windows.erase(n.hwnd);
    else
        m_objects.erase({n.identity, n.child});
    if (n.acc != nullptr)
        n.acc->Release();
    if (n.identity != nullptr)
        n.identity->Release();
    m_nodes.erase(it);
}

// Comparing top as well catches the objects inside a closed top-level window, which carry no
// handle of their own. Nodes whose own window has died in the meantime are swept out too.
void CNerAtspiTree::WindowGone(HWND hwnd) {
    std::vector<uint32_t> gone;
    for (auto& [id, n] : m_nodes)
        if (n.hwnd == hwnd || n.top == hwnd || (n.hwnd != nullptr && !IsWindow(n.hwnd)))
            gone.push_back(id);
    // Dropping is left until the walk is over, since erasing inside it would invalidate the loop's
    // iterator.
    for (uint32_t id : gone)
        Drop(id);
}

std::vector<HWND> CNerAtspiTree::TopLevels() const {
    struct Collect {
        DWORD thread;
        std::vector<HWND> tops;
    } c{NerPlatformThreadId(), {}};
    // The callback captures nothing, so the collector travels through the LPARAM. EnumWindows
    // returns after the last callback, so the local outlives its use.
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            auto* c = reinterpret_cast<Collect*>(lp);
            // Only this thread's windows: their objects may be asked only here. A tooltip is
            // read through the control it explains.
            if (GetWindowThreadProcessId(h, nullptr) == c->thread && IsWindowVisible(h) &&
                ClassOf(h) != u"tooltips_class32")
                c->tops.push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&c));
    return c.tops;
}

// Finds or makes the node. Null, a window of another thread and a window that is not its own root
// are refused, so a child window cannot end up directly below the application.
uint32_t CNerAtspiTree::TopLevelNode(HWND hwnd) {
    if (hwnd == nullptr || GetWindowThreadProcessId(hwnd, nullptr) != NerPlatformThreadId() ||
        GetAncestor(hwnd, GA_ROOT) != hwnd)
        return kAtspiNoNode;
    auto it = m_windows.find(hwnd);
    if (it != m_windows.end())
        return it->second;
    Node n;
    n.kind = Kind::Window;
    n.hwnd = n.top = hwnd;
    n.parent = kAtspiApplicationNode;
    // If this fails the node is still made, without an object: it is then described by its caption
    // and its child windows. On success the reference passes to the node.
    AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                               reinterpret_cast<void**>(&n.acc));
    return Add(n);
}

// The parent counts only when the node is first made; a window already known keeps the one it has.
uint32_t CNerAtspiTree::WindowNode(HWND hwnd, uint32_t parent) {
    auto it = m_windows.find(hwnd);
    if (it != m_windows.end())
        return it->second;
    IAccessible* client = nullptr;
    AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                               reinterpret_cast<void**>(&client));
    // An object made anew for every asking stands for its window; one the window keeps (an
    // element's) is the same object however it is reached, through its window or its tree.
    if (client != nullptr && dynamic_cast<CNerAccessibleBase*>(client) == nullptr) {
        // ObjectNode takes a reference of its own, so the one obtained here is released whether or
        // not a node came of it.
        uint32_t id = ObjectNode(client, 0, GetAncestor(hwnd, GA_ROOT), parent);
        client->Release();
        return id;
    }
    Node n;
    n.kind = Kind::Window;
    n.hwnd = hwnd;
    n.top = GetAncestor(hwnd, GA_ROOT);
    n.acc = client;
    n.parent = parent;
    return Add(n);
}

// Finds or makes the node for an object, or for its simple element when child is not 0. The caller
// keeps its own reference to acc. The node also holds the identity, so that address cannot pass to
// another object while it serves as a key.
uint32_t CNerAtspiTree::ObjectNode(IAccessible* acc, LONG child, HWND top, uint32_t parent) {
    IUnknown* identity = IdentityOf(acc);
    if (identity == nullptr)
        return kAtspiNoNode;
    auto it = m_objects.find({identity, child});
    if (it != m_objects.end()) {
        // The known node already holds an identity reference, so this second one would leak.
        identity->Release();
        return it->second;
    }
    Node n;
    n.kind = Kind::Object;
    n.acc = acc;
    acc->AddRef();
    n.identity = identity;
    n.child = child;
    n.top = top;
    n.parent = parent;
    return Add(n);
}

// A simple element is answered for by its parent object, so asking that object for a count would
// give the parent's children, not the element's.
bool CNerAtspiTree::HasObjectChildren(Node& n) {
    if (n.acc == nullptr || n.child != 0)
        return false;
    LONG count = 0;
    return SUCCEEDED(n.acc->get_accChildCount(&count)) && count > 0;
}

// The node must exist and have an object, which HasObjectChildren establishes beforehand. The copy
// keeps its values at hand while ObjectNode adds nodes, but holds no references of its own.
void CNerAtspiTree::ObjectChildren(uint32_t node, std::vector<uint32_t>& out) {
    Node n = *Find(node);
    LONG count = 0;
    if (FAILED(n.acc->get_accChildCount(&count)))
        return;
    // Child numbers start at 1, since 0 means the object itself.
    for (LONG i = 1; i <= std::min(count, kMaxChildren); ++i) {
        IDispatch* d = nullptr;
        HRESULT hr = n.acc->get_accChild(Child(i), &d);
        uint32_t id = kAtspiNoNode;
        // There are two kinds of children. One with an object gets a node of its own identity; a
        // success without an object marks a simple element, known by the parent's object and its
        // number. If child 2 answers S_FALSE, its node is keyed by the parent's identity and 2. A
        // failing child is left out.
        if (hr == S_OK && d != nullptr) {
            if (IAccessible* a = AccessibleOf(d)) {
                id = ObjectNode(a, 0, n.top, node);
                a->Release();
            }
            d->Release();
        } else if (SUCCEEDED(hr)) {
            id = ObjectNode(n.acc, i, n.top, node);
        }
        if (id != kAtspiNoNode)
            out.push_back(id);
    }
}

void CNerAtspiTree::WindowChildren(uint32_t node, std::vector<uint32_t>& out) {
    const HWND hwnd = Find(node)->hwnd;
    // Siblings come in Z order, topmost first, which lets AtPoint pick the upper one of two
    // overlapping windows.
    for (HWND c = GetWindow(hwnd, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        // A hidden child is passed over together with everything below it.
        if (!IsWindowVisible(c))
            continue;
        uint32_t id = WindowNode(c, node);
        if (id != kAtspiNoNode)
            out.push_back(id);
    }
}

// False means the node is unknown; a leaf gives true and an empty list. Nodes are made for
// children seen for the first time, so even a plain question can make the tree grow.
bool CNerAtspiTree::Children(uint32_t node, std::vector<uint32_t>& children) {
    children.clear();
    if (node == kAtspiApplicationNode) {
        for (HWND h : TopLevels()) {
            uint32_t id = TopLevelNode(h);
            if (id != kAtspiNoNode)
                children.push_back(id);
        }
        return true;
    }
    Node* n = Find(node);
    if (n == nullptr)
        return false;
    // An object's own children take precedence over child windows, so the same control is not
    // listed along both ways.
    if (HasObjectChildren(*n))
        ObjectChildren(node, children);
    else if (n->kind == Kind::Window && IsWindow(n->hwnd))
        WindowChildren(node, children);
    return true;
}

bool CNerAtspiTree::Facts(uint32_t node, NerAtspiFacts& f) {
    f = NerAtspiFacts();
    std::vector<uint32_t> children;
    if (node == kAtspiApplicationNode) {
        f.alive = true;
        f.role = kRoleApplication;
        f.name = u"korvelan";
        if (const char* name = program_invocation_short_name)
            f.name.assign(name, name + std::strlen(name));
        Children(node, children);
        f.childCount = static_cast<int32_t>(children.size());
        return true;
    }
    Node* pn = Find(node);
    if (pn == nullptr)
        return false;
    // Works on a copy because the node may be dropped below and Children adds others.
    Node n = *pn;
    if ((n.hwnd != nullptr && !IsWindow(n.hwnd)) || (n.top != nullptr && !IsWindow(n.top))) {
        // One dead window takes its whole group of nodes with it, not just the one asked about.
        WindowGone(n.hwnd != nullptr ? n.hwnd : n.top);
        return false;
    }
    LONG msaaState = 0;
    LONG msaaRole = 0;
    if (n.acc != nullptr) {
        VARIANT v;
        VariantInit(&v);
        HRESULT hr = n.acc->get_accRole(Child(n.child), &v);
        // The object has been cut off from its window, so its node is of no more use. Other
        // failures are tolerated and leave the role at 0, which RoleOf turns into unknown.
        if (hr == RPC_E_DISCONNECTED) {
            Drop(node);
            return false;
        }
        if (v.vt == VT_I4)
            msaaRole = v.lVal;
        // The variant is used again for the state, so whatever the role call put there is released
        // first.
        VariantClear(&v);
        if (SUCCEEDED(n.acc->get_accState(Child(n.child), &v)) && v.vt == VT_I4)
            msaaState = v.lVal;
        VariantClear(&v);
        BSTR b = nullptr;
        if (SUCCEEDED(n.acc->get_accName(Child(n.child), &b)))
            f.name = TakeText(b);
        b = nullptr;
        if (SUCCEEDED(n.acc->get_accDescription(Child(n.child), &b)))
            f.description = TakeText(b);
        b = nullptr;
        if (SUCCEEDED(n.acc->get_accDefaultAction(Child(n.child), &b)))
            f.action = TakeText(b);
    }
    f.alive = true;
    f.parent = n.parent;
    if (n.kind == Kind::Window) {
        // A window's rectangle comes from the window itself, frame included, not from its client
        // object.
        GetWindowRect(n.hwnd, &f.screen);
        if (f.name.empty())
            f.name = WindowText(n.hwnd);
    } else {
        LONG l = 0, t = 0, w = 0, h = 0;
        // The location comes as a corner and a size: 10, 20, 100, 30 becomes the rectangle from
        // 10, 20 to 110, 50.
        if (SUCCEEDED(n.acc->accLocation(&l, &t, &w, &h, Child(n.child))))
            f.screen = RECT{l, t, l + w, t + h};
    }
    if (n.kind == Kind::Window && n.hwnd == n.top) {
        // A top-level window: its caption names it, and it is the frame or the dialog a
        // desktop shows, whatever its client area is.
        f.topLevel = true;
        f.name = WindowText(n.hwnd);
        const LONG style = static_cast<LONG>(GetWindowLongPtrW(n.hwnd, GWL_STYLE));
        HWND owner = GetWindow(n.hwnd, GW_OWNER);
        // An owned window counts as a dialog even when its class is not the system's dialog class.
        const bool dialog = ClassOf(n.hwnd) == u"#32770" || owner != nullptr;
        f.role = dialog ? kRoleDialog : kRoleFrame;
        if (IsWindowEnabled(n.hwnd)) {
            Set(f.states, kStateEnabled);
            Set(f.states, kStateSensitive);
        }
        Set(f.states, kStateFocusable);
        if (style & WS_VISIBLE) {
            Set(f.states, kStateVisible);
            // A minimised window keeps WS_VISIBLE, so it is visible without showing.
            if (!IsIconic(n.hwnd))
                Set(f.states, kStateShowing);
        }
        if (GetActiveWindow() == n.hwnd)
            Set(f.states, kStateActive);
        if (style & WS_THICKFRAME)
            Set(f.states, kStateResizable);
        // A modal dialog disables its owner while it is up, and that is the sign used here.
        if (dialog && owner != nullptr && !IsWindowEnabled(owner))
            Set(f.states, kStateModal);
    } else {
        f.role = RoleOf(msaaRole, msaaState);
        StatesOf(msaaState, f.role, f.states);
    }
    RECT topRect{};
    GetWindowRect(n.top != nullptr ? n.top : n.hwnd, &topRect);
    // The same rectangle relative to the top-level window's corner: with that window at 100, 50,
    // an element at 130, 90 gets 30, 40.
    f.window = RECT{f.screen.left - topRect.left, f.screen.top - topRect.top, f.screen.right - topRect.left,
                    f.screen.bottom - topRect.top};
    if (Children(node, children))
        f.childCount = static_cast<int32_t>(children.size());
    // The index is the place in the parent's present list, so it shifts as siblings come and go.
    // It is -1 when the parent no longer lists the node, for instance after its window was hidden.
    if (n.parent != kAtspiNoNode && Children(n.parent, children)) {
        auto at = std::find(children.begin(), children.end(), node);
        f.indexInParent = at == children.end() ? -1 : static_cast<int32_t>(at - children.begin());
    }
    return true;
}

// Goes down one level at a time, taking the first child that holds the point, and returns the
// deepest node reached. The application has no rectangle to test, so a search from there that
// meets no window ends with no node.
uint32_t CNerAtspiTree::AtPoint(uint32_t node, POINT screen) {
    uint32_t at = kAtspiNoNode;
    NerAtspiFacts f;
    if (node != kAtspiApplicationNode && (!Facts(node, f) || !Contains(f.screen, screen)))
        return at;
    at = node;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        std::vector<uint32_t> children;
        if (!Children(at, children))
            break;
        uint32_t inside = kAtspiNoNode;
        for (uint32_t c : children) {
            // Children outside their parent's rectangle are not found, because the search enters a
            // parent only if it holds the point.
            if (Facts(c, f) && Contains(f.screen, screen)) {
                inside = c;
                break;
            }
        }
        if (inside == kAtspiNoNode)
            break;
        at = inside;
    }
    return at == kAtspiApplicationNode ? kAtspiNoNode : at;
}

bool CNerAtspiTree::GrabFocus(uint32_t node) {
    Node* n = Find(node);
    if (n == nullptr)
        return false;
    if (n->kind == Kind::Window) {
        if (n->hwnd == n->top)
            SetActiveWindow(n->hwnd);
        // SetFocus returns the window that had the focus before, which is null both on failure and
        // when there was none. GetFocus tells the two apart.
        return SetFocus(n->hwnd) != nullptr || GetFocus() == n->hwnd;
    }
    return n->acc->accSelect(SELFLAG_TAKEFOCUS, Child(n->child)) == S_OK;
}

// A node has one action, number 0: the default action, whose name Facts reports. Only S_OK counts
// as done.
bool CNerAtspiTree::DoAction(uint32_t node, int action) {
    Node* n = Find(node);
    if (n == nullptr || n->acc == nullptr || action != 0)
        return false;
    return n->acc->accDoDefaultAction(Child(n->child)) == S_OK;
}

// Finds the deepest focused node. Each round either ends at the current node or moves down and
// asks again, because an object or window found on the way may have a tree of its own. When
// nothing deeper can be told, the current node is the answer.
uint32_t CNerAtspiTree::FocusBelow(uint32_t node) {
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        Node* n = Find(node);
        if (n == nullptr)
            return kAtspiNoNode;
        if (HasObjectChildren(*n)) {
            VARIANT v;
            VariantInit(&v);
            if (FAILED(n->acc->get_accFocus(&v)))
                return node;
            if (v.vt == VT_I4) {
                // Child 0 is the object itself; another number is one of its simple elements,
                // which has nothing further below it.
                return v.lVal == CHILDID_SELF ? node : ObjectNode(n->acc, v.lVal, n->top, node);
            }
            // AccessibleOf takes its own reference before the variant is cleared, so the object
            // survives the clearing.
            IAccessible* a = v.vt == VT_DISPATCH ? AccessibleOf(v.pdispVal) : nullptr;
            VariantClear(&v);
            if (a == nullptr)
                return node;
            // The object that has the focus may lie deeper than one step: its parents, as
            // it names them, make the way down from here.
            std::vector<IAccessible*> chain{a};
            IUnknown* here = IdentityOf(n->acc);
            for (int up = 0; up < kMaxDepth; ++up) {
                IUnknown* id = IdentityOf(chain.back());
                // The identity is wanted just for this comparison and is released at once; the
                // chain keeps the object alive.
                const bool reached = id == here;
                if (id != nullptr)
                    id->Release();
                if (reached) {
                    // The starting object already has a node, so it is taken off the chain. For a
                    // focus C inside B inside A, the chain grows as C, B, A, here and ends as C,
                    // B, A.
                    chain.back()->Release();
                    chain.pop_back();
                    break;
                }
                IDispatch* p = nullptr;
                IAccessible* pa = nullptr;
                if (SUCCEEDED(chain.back()->get_accParent(&p)) && p != nullptr) {
                    pa = AccessibleOf(p);
                    p->Release();
                }
                if (pa == nullptr) {
                    // No way up to here: the focused object hangs right below.
                    for (size_t i = 1; i < chain.size(); ++i)
                        chain[i]->Release();
                    chain.resize(1);
                    break;
                }
                chain.push_back(pa);
            }
            if (here != nullptr)
                here->Release();
            const HWND top = n->top;
            uint32_t below = node;
            // Runs from the outermost object inwards, so each node exists before it serves as the
            // parent of the next. After a refusal the loop still goes on to release the remaining
            // references.
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                if (below != kAtspiNoNode)
                    below = ObjectNode(*it, 0, top, below);
                (*it)->Release();
            }
            // No progress means that this node itself has the focus; going round again would only
            // repeat the question.
            if (below == kAtspiNoNode || below == node)
                return below;
            node = below;
            continue;
        }
        if (n->kind != Kind::Window)
            return node;
        // A window without an object tree: the focus is one of its child windows, or itself.
        const HWND focus = GetFocus();
        if (focus == nullptr || focus == n->hwnd || !IsChild(n->hwnd, focus))
            return node;
        std::vector<HWND> way;
        // Collects the windows from the focused one up to, but not including, this one, so they
        // must be walked backwards to make parents first.
        for (HWND h = focus; h != nullptr && h != n->hwnd && way.size() < kMaxDepth; h = GetParent(h))
            way.push_back(h);
        uint32_t below = node;
        for (auto it = way.rbegin(); it != way.rend() && below != kAtspiNoNode; ++it)
            below = WindowNode(*it, below);
        if (below == kAtspiNoNode)
            return node;
        node = below;
    }
    return node;
}

// Only looks up nodes and makes none: an event about something that has not been asked for yet
// gives no node.
uint32_t CNerAtspiTree::EventNode(HWND hwnd, LONG idObject, LONG idChild) {
    if (idObject != OBJID_CLIENT || !IsWindow(hwnd))
        return kAtspiNoNode;
    IAccessible* base = nullptr;
    auto w = m_windows.find(hwnd);
    if (w != m_windows.end()) {
        if (idChild == CHILDID_SELF)
            return w->second;
        base = Find(w->second)->acc;
        // The reference from the node is doubled so that the one release further down fits both
        // ways of getting the object.
        if (base != nullptr)
            base->AddRef();
    } else {
        AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                   reinterpret_cast<void**>(&base));
    }
    if (base == nullptr)
        return kAtspiNoNode;
    IUnknown* key = nullptr;
    LONG child = CHILDID_SELF;
    // Reached when the window has no window node. It may still be known through the object it
    // keeps, which WindowNode files under its identity.
    if (idChild == CHILDID_SELF) {
        key = IdentityOf(base);
    } else {
        IDispatch* d = nullptr;
        HRESULT hr = base->get_accChild(Child(idChild), &d);
        if (hr == S_OK && d != nullptr) {
            key = IdentityOf(d);
            d->Release();
        } else if (SUCCEEDED(hr)) {
            // The key has the form ObjectChildren gives a simple element, the parent's identity
            // and the number; any other form would miss the node.
            key = IdentityOf(base);
            child = idChild;
        }
    }
    base->Release();
    if (key == nullptr)
        return kAtspiNoNode;
    auto it = m_objects.find({key, child});
    key->Release();
    return it == m_objects.end() ? kAtspiNoNode : it->second;
}

// GetFocus answers for the calling thread, so this must run on the UI thread and gives no node
// while the focus is in another program. Starting at the root window makes the nodes on the way
// down with their proper parents.
uint32_t CNerAtspiTree::FocusNode() {
    HWND focus = GetFocus();
    if (focus == nullptr)
        return kAtspiNoNode;
    uint32_t top = TopLevelNode(GetAncestor(focus, GA_ROOT));
    return top == kAtspiNoNode ? kAtspiNoNode : FocusBelow(top);
}

} // namespace NER::gui
