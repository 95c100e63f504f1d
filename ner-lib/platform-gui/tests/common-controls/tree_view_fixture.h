// The tree view fixture: a parent that keeps the tree's notifications as lines ("SELCHANGED
// mouse B->C", "ITEMEXPANDING expand A"), answers them as a test says, and items named by
// their lParam.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform-gui/tests/controls/controls_test_util.h"

namespace NER::gui::test {

// A test builds a tree with MakeTree, fills it with Add, drives it by messages or backend input,
// and then compares the lines taken with Notes(). Notifications reach the parent's WM_NOTIFY
// handler, go on to OnNotify, become a line in m_notes and get the answer set in m_answers, or 0.
// Names tie the pieces together: an item's lParam is its index in m_names, and m_items maps the
// name back to the handle. MakeTree must come first, because the helpers send to m_tree.
class TreeViewTest : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        // Set before the parent exists, because the handlers below capture nothing and find the
        // running test through Self().
        Self() = this;
        MakeParent({});
        Handlers()[WM_NOTIFY] = [](HWND, UINT, WPARAM, LPARAM lp, LRESULT& r) {
            r = Self()->OnNotify(reinterpret_cast<NMHDR*>(lp));
            return true;
        };
        // Recorded among the notifications, so a test can see where the menu message falls after
        // NM_RCLICK.
        Handlers()[WM_CONTEXTMENU] = [](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
            Self()->m_notes.push_back("WM_CONTEXTMENU");
            r = 0;
            return true;
        };
    }
    void TearDown() override {
        // Answers may capture a test body's locals by reference, and those are gone by now.
        // Clearing them first means a notification sent during the base teardown gets 0 and calls
        // no dangling lambda.
        m_answers.clear();
        ControlTest::TearDown();
        // Reset last: a notification sent during the base teardown still goes through Self().
        Self() = nullptr;
    }
    // Returns a reference to a function-local static, so SetUp and TearDown can assign it and the
    // header needs no separate definition.
    static TreeViewTest*& Self() {
        static TreeViewTest* self = nullptr;
        return self;
    }

    // Overwrites m_tree without destroying an earlier tree; a test that builds a second one
    // destroys the first itself.
    HWND MakeTree(DWORD style, RECT r = {10, 10, 210, 170}) {
        m_tree = Make(WC_TREEVIEWW, style, u"", 7, r);
        return m_tree;
    }
    // An item named name under parent, last; lParam indexes its name.
    HTREEITEM Add(const std::string& name, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST) {
        TVINSERTSTRUCTW tvis{};
        tvis.hParent = parent;
        tvis.hInsertAfter = after;
        tvis.item.mask = TVIF_TEXT | TVIF_PARAM;
        // Widens character by character, which holds for the ASCII names the tests use. The local
        // copy also gives pszText the writable buffer its type asks for.
        std::u16string text(name.begin(), name.end());
        tvis.item.pszText = text.data();
        // Taken before the push_back, so the first item gets 0, the second 1, and each lParam is
        // the index its name is about to have.
        tvis.item.lParam = static_cast<LPARAM>(m_names.size());
        // Stored before the insert message, so that a notification naming the item during that
        // call already finds its name.
        m_names.push_back(name);
        auto h = reinterpret_cast<HTREEITEM>(
            SendMessageW(m_tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&tvis)));
        // A repeated name keeps just the newest handle here, while m_names holds both entries.
        m_items[name] = h;
        return h;
    }
    // Throws for a name that was never added. The entry outlives the item, which lets tests try
    // the handle of a deleted one.
    HTREEITEM I(const std::string& name) { return m_items.at(name); }
    // Asks the tree for the lParam and looks the name up. "-" stands for no item and "?" for a
    // handle the tree refuses, which is how tests recognise a deleted item.
    std::string NameOf(HTREEITEM h) {
        if (h == nullptr)
            return "-";
        TVITEMW item{};
        item.mask = TVIF_PARAM | TVIF_HANDLE;
        item.hItem = h;
        if (!SendMessageW(m_tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)))
            return "?";
        return m_names.at(static_cast<size_t>(item.lParam));
    }
    // Takes the lParam from the notification itself and sends nothing to the tree, so it also
    // works while the item is being deleted.
    std::string NameOfParam(const TVITEMW& item) {
        if (item.hItem == nullptr)
            return "-";
        return m_names.at(static_cast<size_t>(item.lParam));
    }
    HTREEITEM Next(UINT code, HTREEITEM h = nullptr) {
        return reinterpret_cast<HTREEITEM>(
            SendMessageW(m_tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(h)));
    }
    HTREEITEM Caret() { return Next(TVGN_CARET); }
    UINT State(HTREEITEM h, UINT mask = 0xFFFF) {
        return static_cast<UINT>(SendMessageW(m_tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(h), mask));
    }
    bool Expand(HTREEITEM h, UINT code = TVE_EXPAND) {
        return SendMessageW(m_tree, TVM_EXPAND, code, reinterpret_cast<LPARAM>(h)) != 0;
    }
    // With TVGN_FIRSTVISIBLE in place of the default this scrolls the item to the top and leaves
    // the selection alone.
    bool Select(HTREEITEM h, UINT code = TVGN_CARET) {
        return SendMessageW(m_tree, TVM_SELECTITEM, code, reinterpret_cast<LPARAM>(h)) != 0;
    }
    RECT ItemRect(HTREEITEM h, bool textOnly, bool* ok = nullptr) {
        RECT r{};
        // TVM_GETITEMRECT reads the item handle from the start of the RECT it will fill. The copy
        // goes through memcpy because a handle can be wider than the LONG in r.left.
        std::memcpy(&r, &h, sizeof h);
        BOOL got =
            static_cast<BOOL>(SendMessageW(m_tree, TVM_GETITEMRECT, textOnly, reinterpret_cast<LPARAM>(&r)));
        // On failure, as for an item under a collapsed parent, the returned rectangle means
        // nothing; callers that may meet one pass ok.
        if (ok != nullptr)
            *ok = got != FALSE;
        return r;
    }
    // A client point of the tree in screen coordinates.
    POINT Screen(int x, int y) {
        POINT p{x, y};
        ClientToScreen(m_tree, &p);
        return p;
    }
    void ClickAt(int x, int y, NerMouseButton b = NerMouseButton::Left) {
        POINT p = Screen(x, y);
        m_backend.Click(p.x, p.y, b);
        Pump();
    }
    // Both clicks are queued with no clock advance or Pump between them, so they fall within the
    // double-click time.
    void DoubleClickAt(int x, int y) {
        POINT p = Screen(x, y);
        m_backend.Click(p.x, p.y);
        m_backend.Click(p.x, p.y);
        Pump();
    }
    // The middle of an item's label.
    POINT LabelPoint(HTREEITEM h) {
        RECT r = ItemRect(h, true);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    void ClickLabel(HTREEITEM h) {
        POINT p = LabelPoint(h);
        ClickAt(p.x, p.y);
    }
    // Focuses the tree first, so on an unfocused tree NM_SETFOCUS is noted ahead of the key.
    void Key(UINT vk, const std::u16string& text = {}) {
        SetFocus(m_tree);
        m_backend.KeyPress(vk, text);
        Pump();
    }
    // Hands over the lines and empties the list, so each call sees just what came since the last
    // one.
    std::vector<std::string> Notes() {
        auto n = m_notes;
        m_notes.clear();
        return n;
    }
    // Only the lines starting with one of the prefixes.
    std::vector<std::string> Notes(const std::vector<std::string>& prefixes) {
        // Drains through Notes(), so lines that match no prefix are dropped as well and a later
        // call will not find them.
        std::vector<std::string> out;
        for (auto& n : Notes())
            for (auto& p : prefixes)
                if (n.rfind(p, 0) == 0) {
                    out.push_back(n);
                    // Keeps a line that fits two prefixes from being listed twice.
                    break;
                }
        return out;
    }

    static const char* ActionName(UINT a) {
        switch (a) {
        case TVC_BYMOUSE:
            return "mouse";
        case TVC_BYKEYBOARD:
            return "keyboard";
        default:
            return "unknown";
        }
    }

    LRESULT OnNotify(NMHDR* hdr) {
        std::string line;
        // Cast before the code is known; it is read only in the cases whose structure is
        // NMTREEVIEWW, and the others cast hdr again.
        auto* tv = reinterpret_cast<NMTREEVIEWW*>(hdr);
        switch (hdr->code) {
        case TVN_SELCHANGINGW:
        case TVN_SELCHANGEDW:
            line = std::string(hdr->code == TVN_SELCHANGINGW ? "SELCHANGING " : "SELCHANGED ") +
                   ActionName(tv->action) + " " + NameOfParam(tv->itemOld) + "->" + NameOfParam(tv->itemNew);
            break;
        case TVN_ITEMEXPANDINGW:
        case TVN_ITEMEXPANDEDW:
            // Any action but a plain TVE_EXPAND reads "collapse", a collapse with reset included.
            line = std::string(hdr->code == TVN_ITEMEXPANDINGW ? "ITEMEXPANDING " : "ITEMEXPANDED ") +
                   (tv->action == TVE_EXPAND ? "expand " : "collapse ") + NameOfParam(tv->itemNew);
            break;
        case TVN_DELETEITEMW:
            line = "DELETEITEM " + NameOfParam(tv->itemOld);
            break;
        case TVN_BEGINDRAGW:
        case TVN_BEGINRDRAGW:
            line = std::string(hdr->code == TVN_BEGINDRAGW ? "BEGINDRAG " : "BEGINRDRAG ") +
                   NameOfParam(tv->itemNew);
            break;
        case TVN_KEYDOWN:
            line = "KEYDOWN " + std::to_string(reinterpret_cast<NMTVKEYDOWN*>(hdr)->wVKey);
            break;
        case TVN_BEGINLABELEDITW:
        case TVN_ENDLABELEDITW: {
            auto* di = reinterpret_cast<NMTVDISPINFOW*>(hdr);
            // Stands for a null pszText, which a cancelled edit sends, and keeps it apart from an
            // empty label.
            std::string text = "(null)";
            if (di->item.pszText != nullptr) {
                std::u16string t(di->item.pszText);
                text = std::string(t.begin(), t.end());
            }
            line = std::string(hdr->code == TVN_BEGINLABELEDITW ? "BEGINLABELEDIT " : "ENDLABELEDIT ") +
                   NameOfParam(di->item) + " " + text;
            break;
        }
        case TVN_GETDISPINFOW:
            line = "GETDISPINFO";
            break;
        case NM_CLICK:
            line = "NM_CLICK";
            break;
        case NM_DBLCLK:
            line = "NM_DBLCLK";
            break;
        case NM_RCLICK:
            line = "NM_RCLICK";
            break;
        case NM_RETURN:
            line = "NM_RETURN";
            break;
        case NM_SETFOCUS:
            line = "NM_SETFOCUS";
            break;
        case NM_KILLFOCUS:
            line = "NM_KILLFOCUS";
            break;
        case NM_CUSTOMDRAW:
            line = "NM_CUSTOMDRAW";
            break;
        default:
            // Notification codes count down from 0 as unsigned values; the cast prints -13 where
            // the raw value would read 4294967283.
            line = "code " + std::to_string(static_cast<int>(hdr->code));
            break;
        }
        auto answer = m_answers.find(hdr->code);
        // How often these two arrive depends on painting, so they would make the expected lists
        // unstable. An answer set for them still runs below.
        if (hdr->code != TVN_GETDISPINFOW && hdr->code != NM_CUSTOMDRAW)
            m_notes.push_back(line);
        if (answer != m_answers.end())
            return answer->second(hdr);
        return 0;
    }

    HWND m_tree = nullptr;
    std::vector<std::string> m_names;
    std::map<std::string, HTREEITEM> m_items;
    std::vector<std::string> m_notes;
    // Keyed by notification code; a code without an entry is answered 0.
    std::map<UINT, std::function<LRESULT(NMHDR*)>> m_answers;
};

} // namespace NER::gui::test
