// Fixtures of the bar tests: a visible parent that keeps what the bars tell it (WM_NOTIFY and
// WM_COMMAND) as lines, answers custom draw and tip requests as a test sets, and sends its
// bars WM_SIZE when it is sized, as a frame does; an image list of coloured squares.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {

// Lets a test read a bar's conversation with its parent as a list of strings. SetUp installs
// handlers that turn the bar's notifications and commands into lines in the one BarsParent object,
// and that answer from its fields. A test therefore sets the answers first, acts on the bar, and
// then compares the lines it takes out. SetUp puts the object back to its defaults, so nothing
// carries over from one test to the next. The other helpers make bars, buttons, images and clicks.
inline std::string RectText(const RECT& r) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{%ld,%ld,%ld,%ld}", static_cast<long>(r.left), static_cast<long>(r.top),
                  static_cast<long>(r.right), static_cast<long>(r.bottom));
    return buf;
}

// A stage not named here comes out as its number, so it can still be seen in the notes.
inline std::string StageName(DWORD stage) {
    switch (stage) {
    case CDDS_PREPAINT:
        return "PREPAINT";
    case CDDS_POSTPAINT:
        return "POSTPAINT";
    case CDDS_PREERASE:
        return "PREERASE";
    case CDDS_POSTERASE:
        return "POSTERASE";
    case CDDS_ITEMPREPAINT:
        return "ITEMPREPAINT";
    case CDDS_ITEMPOSTPAINT:
        return "ITEMPOSTPAINT";
    default:
        return std::to_string(stage);
    }
}

struct BarsParent {
    std::vector<std::string> notes;
    // Custom draw: the answer to the whole control's PREPAINT, and to each item's PREPAINT by
    // its command (the rest get itemAnswer).
    LRESULT firstAnswer = CDRF_DODEFAULT;
    LRESULT itemAnswer = CDRF_DODEFAULT;
    // The item with this command is answered CDRF_SKIPDEFAULT, whatever itemAnswer says. The
    // default, -2, stands for no item.
    DWORD_PTR skipItem = static_cast<DWORD_PTR>(-2);
    LRESULT dropDownAnswer = TBDDRET_DEFAULT;
    // The tip request is handed this pointer and not a copy, so the text must live on after the
    // handler returns; a literal does.
    const char16_t* tip = u"Tip";
    HWND tipFrom = nullptr; // the hwndFrom of the last TTN_GETDISPINFOW
    std::vector<HWND> bars; // sent WM_SIZE when the parent is sized
    // Affects the notes alone: custom draw gets its answers from the fields above whether or not
    // it is logged.
    bool logCustomDraw = false;
};

inline BarsParent& Parent() {
    static BarsParent p;
    return p;
}

class BarsTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Reset before the handlers and the parent window exist, because making the window can
        // already send WM_SIZE, which walks the list of bars.
        Parent() = BarsParent{};
        Handlers()[WM_NOTIFY] = [](HWND, UINT, WPARAM, LPARAM lp, LRESULT& r) {
            auto* hdr = reinterpret_cast<NMHDR*>(lp);
            r = 0;
            BarsParent& p = Parent();
            switch (hdr->code) {
            case NM_CLICK: {
                auto* nm = reinterpret_cast<NMMOUSE*>(lp);
                // Made signed so that a click on no button, whose item is -1, reads "-1" and not a
                // huge number.
                p.notes.push_back("NM_CLICK " + std::to_string(static_cast<long long>(nm->dwItemSpec)));
                break;
            }
            case NM_DBLCLK:
                p.notes.push_back("NM_DBLCLK " + std::to_string(static_cast<long long>(
                                                     reinterpret_cast<NMMOUSE*>(lp)->dwItemSpec)));
                break;
            case TBN_DROPDOWN: {
                auto* nm = reinterpret_cast<NMTOOLBARW*>(lp);
                p.notes.push_back("TBN_DROPDOWN " + std::to_string(nm->iItem) + " " + RectText(nm->rcButton));
                r = p.dropDownAnswer;
                break;
            }
            case TTN_GETDISPINFOW: {
                auto* di = reinterpret_cast<NMTTDISPINFOW*>(lp);
                p.notes.push_back("TTN_GETDISPINFOW " + std::to_string(di->hdr.idFrom));
                p.tipFrom = di->hdr.hwndFrom;
                di->lpszText = const_cast<LPWSTR>(p.tip);
                break;
            }
            case TTN_SHOW:
                p.notes.push_back("TTN_SHOW");
                break;
            case TTN_POP:
                p.notes.push_back("TTN_POP");
                break;
            case RBN_HEIGHTCHANGE:
                p.notes.push_back("RBN_HEIGHTCHANGE");
                break;
            case SBN_SIMPLEMODECHANGE:
                p.notes.push_back("SBN_SIMPLEMODECHANGE");
                break;
            case NM_CUSTOMDRAW: {
                auto* cd = reinterpret_cast<NMCUSTOMDRAW*>(lp);
                if (p.logCustomDraw) {
                    std::string line = "CD " + StageName(cd->dwDrawStage);
                    // CDDS_ITEM is a bit that the item stages share, and the command and rectangle
                    // are written for those alone. A hot item (CDIS_HOT, 0x40) ends its line with
                    // " 0x40".
                    if (cd->dwDrawStage & CDDS_ITEM) {
                        line += " " + std::to_string(cd->dwItemSpec) + " " + RectText(cd->rc);
                        if (cd->uItemState != 0) {
                            char st[16];
                            std::snprintf(st, sizeof st, " 0x%X", cd->uItemState);
                            line += st;
                        }
                    }
                    p.notes.push_back(line);
                }
                // Item stages come only if firstAnswer contains CDRF_NOTIFYITEMDRAW. Stages other
                // than the two here get 0, which is CDRF_DODEFAULT.
                if (cd->dwDrawStage == CDDS_PREPAINT)
                    r = p.firstAnswer;
                else if (cd->dwDrawStage == CDDS_ITEMPREPAINT)
                    r = cd->dwItemSpec == p.skipItem ? CDRF_SKIPDEFAULT : p.itemAnswer;
                break;
            }
            default:
                // Notification codes are negative numbers kept unsigned; the cast makes
                // NM_RELEASEDCAPTURE read -16 and not 4294967280. Having a line for unexpected
                // codes makes an exact comparison of the notes fail on them.
                p.notes.push_back("WM_NOTIFY " + std::to_string(static_cast<int>(hdr->code)));
                break;
            }
            return true;
        };
        Handlers()[WM_COMMAND] = [](HWND, UINT, WPARAM wp, LPARAM, LRESULT& r) {
            Parent().notes.push_back("WM_COMMAND " + std::to_string(LOWORD(wp)));
            r = 0;
            return true;
        };
        Handlers()[WM_SIZE] = [](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
            // The zeros are enough, since a bar works out its place from the parent's client area.
            // MakeBar does not add to this list; a test that wants its bar resized must do so
            // itself.
            for (HWND b : Parent().bars)
                SendMessageW(b, WM_SIZE, 0, 0);
            r = 0;
            return true;
        };
        m_parent = MakeTop("parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 600, 400});
        Pump();
    }

    void TearDown() override {
        if (m_images != nullptr)
            ImageList_Destroy(m_images);
        GuiTest::TearDown();
    }

    // r holds edges, not a size. The empty default suits bars that size themselves, and a null
    // parent means the fixture's window.
    HWND MakeBar(const char16_t* cls, DWORD style, int id = 50, HWND parent = nullptr,
                 RECT r = {0, 0, 0, 0}) {
        HWND h = CreateWindowExW(0, cls, nullptr, WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                                 r.right - r.left, r.bottom - r.top, parent != nullptr ? parent : m_parent,
                                 reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
        Pump();
        return h;
    }

    // Four 16x16 squares: red, green, blue, yellow.
    HIMAGELIST Images() {
        // Made on first use and then shared. The fixture destroys it, so callers must not.
        if (m_images != nullptr)
            return m_images;
        m_images = ImageList_Create(16, 16, ILC_COLOR32, 4, 4);
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = 64;
        // A negative height puts the top row first, so pixel (x, y) is at y * 64 + x.
        bi.bmiHeader.biHeight = -16;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        const uint32_t colours[4] = {0xFFD02020u, 0xFF20A020u, 0xFF2040D0u, 0xFFE0C020u};
        auto* px = static_cast<uint32_t*>(bits);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 64; ++x) {
                // A dark ring two pixels wide, columns and rows 0, 1, 14 and 15 of each square. At
                // x = 35, y = 8 the column is 35 % 16 = 3, inside the ring, and 35 / 16 = 2 picks
                // blue.
                bool ring = (x % 16) < 2 || (x % 16) > 13 || y < 2 || y > 13;
                px[y * 64 + x] = ring ? 0xFF202020u : colours[x / 16];
            }
        ImageList_Add(m_images, bmp, nullptr);
        // The list has copied the strip and cut it into four images by its width of 16, so the
        // bitmap can go.
        DeleteObject(reinterpret_cast<HGDIOBJ>(bmp));
        return m_images;
    }

    static TBBUTTON Btn(int image, int command, BYTE style = BTNS_BUTTON, BYTE state = TBSTATE_ENABLED,
                        const char16_t* text = nullptr) {
        TBBUTTON b{};
        b.iBitmap = image;
        b.idCommand = command;
        b.fsState = state;
        b.fsStyle = style;
        // -1 means no text; 0 would be taken as the index of the first string in the toolbar's own
        // pool.
        b.iString = text != nullptr ? reinterpret_cast<INT_PTR>(text) : -1;
        return b;
    }

    // The screen point of a client point of h.
    POINT Screen(HWND h, POINT p) {
        ClientToScreen(h, &p);
        return p;
    }
    // The click enters at the backend in screen coordinates, so it has to find its window as a
    // user's click would, and the pump then delivers it.
    void ClickAt(HWND h, POINT client) {
        POINT s = Screen(h, client);
        m_backend.Click(s.x, s.y);
        Pump();
    }

    // Empties the list as well, so the next call gives just what came in between. A call with the
    // result dropped clears the notes before a step.
    std::vector<std::string> TakeNotes() {
        auto n = Parent().notes;
        Parent().notes.clear();
        return n;
    }

    HWND m_parent = nullptr;
    HIMAGELIST m_images = nullptr;
};

} // namespace NER::gui::test
