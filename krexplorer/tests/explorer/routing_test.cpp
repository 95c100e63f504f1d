// Where each message to the main frame goes, in the order its map decides.
#include <gtest/gtest.h>

#include <string>

#include "krexplorer/explorer/main-frame.h"
#include "krexplorer/explorer/routing.h"

namespace {

constexpr UINT kProgress = 0xC123; // a registered message's number

struct RouteCase {
    const char* name;
    UINT msg;
    WPARAM wParam;
    UINT notifyFrom; // WM_NOTIFY: the control id
    UINT notifyCode;
    int item; // WM_NOTIFY: the clicked item
    bool nullLParam;
    const char* route;
};

const RouteCase kRoutes[] = {
    {"Create", WM_CREATE, 0, 0, 0, 0, true, "Create"},
    {"Destroy", WM_DESTROY, 0, 0, 0, 0, true, "Destroy"},
    {"Timer", WM_TIMER, 7, 0, 0, 0, true, "Timer"},
    {"MenuSelect", WM_MENUSELECT, 0, 0, 0, 0, true, "MenuSelect"},
    {"Close", WM_CLOSE, 16, 0, 0, 0, true, "Close"},
    {"OpenBookmark", WM_APP + 1, 3, 0, 0, 0, true, "OpenBookmark"},
    {"InitMenuPopup", WM_INITMENUPOPUP, 0, 0, 0, 0, true, "InitMenuPopup"},
    {"Progress", kProgress, 0, 0, 0, 0, false, "Progress"},
    {"ProgressWithoutRecord", kProgress, 0, 0, 0, 0, true, "Rest"},
    {"Exit", WM_COMMAND, 57665, 0, 0, 0, true, "Exit"},
    {"NewWindow", WM_COMMAND, 57600, 0, 0, 0, true, "NewWindow"},
    {"SaveFromAccelerator", WM_COMMAND, MAKEWPARAM(57603, 1), 0, 0, 0, true, "Save"},
    {"SaveFromAControl", WM_COMMAND, MAKEWPARAM(57603, 5), 0, 0, 0, true, "Save"},
    {"NewFolder", WM_COMMAND, 33800, 0, 0, 0, true, "NewFolder"},
    {"Refresh", WM_COMMAND, 33802, 0, 0, 0, true, "Refresh"},
    {"ViewToolbar", WM_COMMAND, 59392, 0, 0, 0, true, "ViewToolbar"},
    {"ViewStatusBar", WM_COMMAND, 59393, 0, 0, 0, true, "ViewStatusBar"},
    {"ViewConnections", WM_COMMAND, 33796, 0, 0, 0, true, "ViewConnections"},
    {"PaneClose", WM_COMMAND, 57682, 0, 0, 0, true, "ViewConnections"},
    {"About", WM_COMMAND, 57664, 0, 0, 0, true, "About"},
    {"Options", WM_COMMAND, 33836, 0, 0, 0, true, "Options"},
    {"ConnectSetup", WM_COMMAND, 33825, 0, 0, 0, true, "ConnectSetup"},
    {"ServerWebUiMenu", WM_COMMAND, MAKEWPARAM(33832, 0), 0, 0, 0, true, "ServerWebUi"},
    {"ServerWebUiAccelerator", WM_COMMAND, MAKEWPARAM(33832, 1), 0, 0, 0, true, "ServerWebUi"},
    {"ServerWebUiControlNotice", WM_COMMAND, MAKEWPARAM(33832, 2), 0, 0, 0, true, "FileView"},
    {"Delete", WM_COMMAND, 33781, 0, 0, 0, true, "FileView"},
    {"Reload", WM_COMMAND, 32870, 0, 0, 0, true, "FileView"},
    {"ListClick", WM_NOTIFY, 33785, 33785, NM_CLICK, 2, false, "ListClick"},
    {"ListDblClick", WM_NOTIFY, 33785, 33785, NM_DBLCLK, 0, false, "ListDblClick"},
    {"ListClickOnNoItem", WM_NOTIFY, 33785, 33785, NM_CLICK, -1, false, "Rest"},
    {"OtherControlsClick", WM_NOTIFY, 402, 402, NM_CLICK, 1, false, "Rest"},
    {"SetFocus", WM_SETFOCUS, 0, 0, 0, 0, true, "Rest"},
    {"Size", WM_SIZE, 0, 0, 0, 0, true, "Rest"},
    {"MinMaxInfo", WM_GETMINMAXINFO, 0, 0, 0, 0, false, "MinMaxInfo"},
    {"MinMaxInfoWithoutRecord", WM_GETMINMAXINFO, 0, 0, 0, 0, true, "Rest"},
};

class FrameRoutingTable : public ::testing::TestWithParam<RouteCase> {};

TEST_P(FrameRoutingTable, MessageGoesToItsHandler) {
    const RouteCase& c = GetParam();
    NMITEMACTIVATE note{};
    note.hdr.idFrom = c.notifyFrom;
    note.hdr.code = c.notifyCode;
    note.iItem = c.item;
    LPARAM lParam = c.nullLParam ? 0 : reinterpret_cast<LPARAM>(&note);
    EXPECT_STREQ(KrFrameRouteName(KrFrameRouteOf(c.msg, c.wParam, lParam, kProgress)), c.route);
}

INSTANTIATE_TEST_SUITE_P(Messages, FrameRoutingTable, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
