// The fixture of the edit controls' tests: a plain top-level window whose WM_COMMAND
// notifications are kept as lines ("EN_CHANGE 7"), an edit child, typing and keys through the
// headless backend, and the clipboard's text.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {

// Runs each test against a visible top-level window that turns the notifications sent to it into
// text lines in m_notes. MakeEdit has to come before Text, Sel and any typing, since these all
// work on m_edit or on whatever has the focus. Type and Press feed key events to the backend and
// pump once at the end, so the edit has handled them when they return. TakeNotes drains the lines,
// which lets a test drop the noise of its setup and then check one step alone.
constexpr int kEditId = 7;

// Works by UTF-16 unit, so a character outside the basic plane gives two question marks.
inline std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// A code without a case keeps its number, as in "code 1538". The scroll tests look for exactly
// that form, so naming the scroll codes here would break their matching.
inline std::string CodeName(WORD code) {
    switch (code) {
    case EN_SETFOCUS:
        return "EN_SETFOCUS";
    case EN_KILLFOCUS:
        return "EN_KILLFOCUS";
    case EN_CHANGE:
        return "EN_CHANGE";
    case EN_UPDATE:
        return "EN_UPDATE";
    case EN_MAXTEXT:
        return "EN_MAXTEXT";
    default:
        return "code " + std::to_string(code);
    }
}

class EditTest : public GuiTest {
public:
    void SetUp() override {
        GuiTest::SetUp();
        m_top = MakeTop("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 600, 500});
        // Commands sent to other windows return false and are left unhandled here.
        Handlers()[WM_COMMAND] = [this](HWND h, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
            if (h != m_top)
                return false;
            // m_edit is assigned only after CreateWindowExW returns, so a notification sent during
            // creation is marked as from another window.
            std::string who = reinterpret_cast<HWND>(lp) == m_edit ? "" : " from another window";
            m_notes.push_back(CodeName(HIWORD(wp)) + " " + std::to_string(LOWORD(wp)) + who);
            r = 0;
            return true;
        };
        Pump();
    }
    void TearDown() override {
        // The queue's key state outlives the test: leave no toggle bit and no click behind.
        for (UINT vk : {VK_SHIFT, VK_CONTROL, VK_LSHIFT, VK_LCONTROL}) {
            // The low bit of GetKeyState flips with each press, so a key pressed an odd number of
            // times needs one more press to clear it.
            if (GetKeyState(static_cast<int>(vk)) & 1) {
                m_backend.KeyPress(vk);
                Pump();
            }
        }
        m_backend.AdvanceClock(1000);
        GuiTest::TearDown();
    }

    // Replaces m_edit without destroying the edit made before; a test that makes several destroys
    // each one itself. The rectangle is in client coordinates of m_top.
    HWND MakeEdit(DWORD style, const char16_t* text = u"", RECT r = {10, 10, 310, 34},
                  const char16_t* cls = u"Edit") {
        m_edit = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                                 r.bottom - r.top, m_top,
                                 reinterpret_cast<HMENU>(static_cast<intptr_t>(kEditId)), nullptr, nullptr);
        m_log.Name(m_edit, "edit");
        SendMessageW(m_edit, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
        Pump();
        return m_edit;
    }

    // The buffer has one extra unit for the terminator, which the resize cuts off again: "alice"
    // reads into six units and returns five.
    std::u16string Text() const {
        int n = GetWindowTextLengthW(m_edit);
        std::u16string s(static_cast<size_t>(n) + 1, 0);
        GetWindowTextW(m_edit, s.data(), n + 1);
        s.resize(static_cast<size_t>(n));
        return s;
    }
    // Passes pointers because the message's return value packs both ends into 16 bits each. The
    // second position is one past the last selected character.
    std::pair<DWORD, DWORD> Sel() const {
        DWORD a = 0, b = 0;
        SendMessageW(m_edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
        return {a, b};
    }
    std::vector<std::string> TakeNotes() {
        auto n = m_notes;
        m_notes.clear();
        return n;
    }

    // Types through the backend as a keyboard would: each character a key press with its text.
    void Type(const std::u16string& s) {
        for (char16_t c : s) {
            // Characters without a case below go as VK_PACKET, the key code for text that belongs
            // to no key.
            UINT vk = VK_PACKET;
            // Letter keys have the codes of the capitals, so 'a' (97) becomes 65. Shift isn't
            // pressed for a capital; the case comes from the text sent with the key.
            if (c >= u'a' && c <= u'z')
                vk = c - 32;
            else if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
                vk = c;
            else if (c == u' ')
                vk = VK_SPACE;
            m_backend.KeyPress(vk, std::u16string(1, c));
        }
        Pump();
    }
    // The modifiers go down before the key and up after it, in reverse order, so the key arrives
    // while they are held.
    void Press(UINT vk, bool shift = false, bool ctrl = false) {
        if (shift)
            m_backend.Key(VK_SHIFT, true);
        if (ctrl)
            m_backend.Key(VK_CONTROL, true);
        m_backend.KeyPress(vk);
        if (ctrl)
            m_backend.Key(VK_CONTROL, false);
        if (shift)
            m_backend.Key(VK_SHIFT, false);
        Pump();
    }
    std::u16string ClipboardText() {
        std::u16string s;
        if (!OpenClipboard(nullptr))
            return u"(not opened)";
        // The string is copied before the unlock, as the memory stays the clipboard's. Without
        // Unicode text the result is empty, unlike the marker for a failed open.
        if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
            s = static_cast<const char16_t*>(GlobalLock(h));
            GlobalUnlock(h);
        }
        CloseClipboard();
        return s;
    }
    void SetClipboardText(const std::u16string& s) {
        // A failed assertion leaves only this function; the calling test carries on.
        ASSERT_TRUE(OpenClipboard(nullptr));
        EmptyClipboard();
        // Two bytes a unit with the terminator included, so "ab" takes 6 bytes.
        HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, (s.size() + 1) * 2);
        std::copy_n(s.c_str(), s.size() + 1, static_cast<char16_t*>(GlobalLock(g)));
        GlobalUnlock(g);
        SetClipboardData(CF_UNICODETEXT, g);
        CloseClipboard();
    }

    HWND m_top = nullptr;
    HWND m_edit = nullptr;
    std::vector<std::string> m_notes;
};

} // namespace NER::gui::test
