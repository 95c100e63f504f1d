// The explorer's main frame in a test, headless and on an X server alike: the frame over the
// fixture's layer with a window of the test's own standing in for its file view, and what the
// suites ask of its bars.
#pragma once

#include <memory>
#include <string>

#include "krexplorer/explorer/main-frame.h"
#include "platform-gui/api/win-bars.h"
#include "platform-gui/api/win-user.h"

namespace NER::explorer_test {

// The frame of a test: made by OpenFrame with the test's hooks (the file view a plain child),
// destroyed and forgotten as the process-wide frame at the end.
template <class Fixture>
class StandInFrameTest : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        this->RegisterClass(u"FileViewStandIn");
    }
    void TearDown() override {
        if (m_frame && ::IsWindow(m_frame->m_hWnd))
            m_frame->DestroyWindow();
        this->Pump();
        NER::KrSetExplorerMainFrame(nullptr);
        m_frame.reset();
        Fixture::TearDown();
    }

    // Makes and shows the frame on the location; its file view is a stand-in unless the hooks
    // make one.
    void OpenFrame(KrMainFrameHooks hooks, const char16_t* url) {
        if (!hooks.createFileView)
            hooks.createFileView = [](HWND parent) {
                return ::CreateWindowExW(0, u"FileViewStandIn", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                                         parent, nullptr, nullptr, nullptr);
            };
        m_frame = std::make_unique<CMainFrame>(std::move(hooks));
        NER::KrSetExplorerMainFrame(m_frame.get());
        m_frame->m_StartConn.m_Eff_Conn.m_sUrl = url;
        m_frame->m_sProgramPath = "/opt/korvelan/krexplorer";
        ASSERT_NE(m_frame->CreateMainWindow(), nullptr);
        ::ShowWindow(m_frame->m_hWnd, SW_SHOW);
        this->Pump();
    }

    std::unique_ptr<CMainFrame> m_frame;
};

// Where each button of a bar lies in the frame's client area, and whether the bar shows it
// whole: "name left,top,right,bottom" for a button cut by the bar's edge or lying outside the
// frame's client; empty when every one is whole.
inline std::string CutButtons(HWND frame, HWND bar) {
    RECT client{}, shown{};
    ::GetClientRect(frame, &client);
    ::GetWindowRect(bar, &shown);
    ::MapWindowPoints(nullptr, frame, reinterpret_cast<POINT*>(&shown), 2);
    std::string cut;
    const int count = static_cast<int>(::SendMessageW(bar, TB_BUTTONCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        TBBUTTON b{};
        ::SendMessageW(bar, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&b));
        if (b.fsStyle & BTNS_SEP)
            continue;
        RECT r{};
        ::SendMessageW(bar, TB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
        ::MapWindowPoints(bar, frame, reinterpret_cast<POINT*>(&r), 2);
        if (r.left >= shown.left && r.right <= shown.right && r.top >= shown.top &&
            r.bottom <= shown.bottom && r.left >= client.left && r.right <= client.right &&
            r.top >= client.top && r.bottom <= client.bottom)
            continue;
        char16_t text[64]{};
        ::SendMessageW(bar, TB_GETBUTTONTEXTW, static_cast<WPARAM>(b.idCommand),
                       reinterpret_cast<LPARAM>(text));
        std::string name;
        for (const char16_t* c = text; *c != 0; ++c)
            name += *c < 0x80 ? static_cast<char>(*c) : '?';
        cut += (cut.empty() ? "" : "; ") + name + " " + std::to_string(r.left) + "," + std::to_string(r.top) +
               "," + std::to_string(r.right) + "," + std::to_string(r.bottom);
    }
    return cut;
}

} // namespace NER::explorer_test
