// The program's windows as the desktop's accessibility bus sees them: a tree of numbered nodes
// over the top-level windows, their child windows and the accessible objects (IAccessible)
// those windows give for OBJID_CLIENT. Node 0 is the application; a top-level window is a frame
// or a dialog; below a window come the children of its accessible object when it has any (an
// element tree's providers, a list's items), else its visible child windows. What a node says
// (name, role, states, place, action) is read from its object when asked, so it is always the
// window's present state; the numbers only stand for the objects.
//
// A node keeps the object it stands for (one reference) until its window goes, the object
// answers that it is gone, or the table is cleared; a table that holds kMaxAtspiNodes nodes
// makes no more until some go. The roles and states are the AT-SPI numbers.
//
// Threads: the UI thread only (the objects and windows are that thread's).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform-gui/api/win32.h"

namespace NER::gui {

constexpr uint32_t kAtspiApplicationNode = 0;
constexpr uint32_t kAtspiNoNode = 0xFFFFFFFFu;
constexpr size_t kMaxAtspiNodes = 50000;

// What a client reads of one node.
struct NerAtspiFacts {
    bool alive = false;
    std::u16string name;
    std::u16string description;
    uint32_t role = 0;
    uint32_t states[2] = {0, 0};
    uint32_t parent = kAtspiNoNode; // for the application: none, the desktop is its parent
    int32_t childCount = 0;
    int32_t indexInParent = -1;
    RECT screen{}; // where it is on the screen
    RECT window{}; // the same, counted from its top-level window's corner
    bool topLevel = false;
    std::u16string action; // its default action, empty for none
};

class CNerAtspiTree {
public:
    CNerAtspiTree() = default;
    ~CNerAtspiTree();
    CNerAtspiTree(const CNerAtspiTree&) = delete;
    CNerAtspiTree& operator=(const CNerAtspiTree&) = delete;

    bool Facts(uint32_t node, NerAtspiFacts& facts);
    // The node's children in order, made nodes as needed; false for a node that is gone.
    bool Children(uint32_t node, std::vector<uint32_t>& children);
    // The deepest node at a screen point below the node (the node itself when no child holds
    // it), kAtspiNoNode when the point is outside it.
    uint32_t AtPoint(uint32_t node, POINT screen);
    // The keyboard focus moved to the node's object; false when it cannot take it.
    bool GrabFocus(uint32_t node);
    // The node's default action (only action 0 exists).
    bool DoAction(uint32_t node, int action);

    // The node that has the keyboard focus now (kAtspiNoNode when no window of the program has
    // it), with the nodes on its way down made, so that it can be reached from the application.
    uint32_t FocusNode();
    // The top-level window's node, kAtspiNoNode when the window is not one of the program's
    // shown top-levels.
    uint32_t TopLevelNode(HWND hwnd);
    // The node already made for what an event names (a window's client object, or one of its
    // children by number), kAtspiNoNode when no client has reached it yet.
    uint32_t EventNode(HWND hwnd, LONG idObject, LONG idChild);
    // Forgets every node of the window and of the windows inside it.
    void WindowGone(HWND hwnd);
    void Clear();
    size_t GetCount() const { return m_nodes.size(); }

    // The AT-SPI name of a role ("push button").
    static const char* RoleName(uint32_t role);

private:
    enum class Kind { Application, Window, Object };
    struct Node {
        Kind kind = Kind::Object;
        HWND hwnd = nullptr;          // a window node's window; an object's window (or its host)
        HWND top = nullptr;           // the top-level window it lies in
        IAccessible* acc = nullptr;   // held: a window's client object, or the object
        LONG child = 0;               // a simple child of acc, 0 for acc itself
        IUnknown* identity = nullptr; // an object's COM identity (held)
        uint32_t parent = kAtspiNoNode;
    };

    Node* Find(uint32_t node);
    uint32_t WindowNode(HWND hwnd, uint32_t parent);
    uint32_t ObjectNode(IAccessible* acc, LONG child, HWND top, uint32_t parent);
    uint32_t Add(Node node);
    void Drop(uint32_t node);
    // Whether the node's object has children of its own (else a window's child windows count).
    bool HasObjectChildren(Node& n);
    void ObjectChildren(uint32_t node, std::vector<uint32_t>& out);
    void WindowChildren(uint32_t node, std::vector<uint32_t>& out);
    std::vector<HWND> TopLevels() const;
    uint32_t FocusBelow(uint32_t node);

    std::map<uint32_t, Node> m_nodes;
    std::map<HWND, uint32_t> m_windows;
    std::map<std::pair<IUnknown*, LONG>, uint32_t> m_objects;
    uint32_t m_next = 1;
};

} // namespace NER::gui
