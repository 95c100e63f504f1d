// The program's icons: every id the frame, the message boxes, the job-state and direction choices
// and the layout's buttons ask for is a resource of the program's module, at each size its caller
// loads, with a drawing of its own (a wrong line in the description would give two ids one
// picture, or none); a message box shows with the program's icon.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "korvelan/main-window/search-bar.h"
#include "krfilesys-gui/main-program/kr-job-icons.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "platform/thread.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"
#include "windows-gui/gui/NerResourceModule.h"

namespace korvelantest {
namespace {

struct IconUse {
    int id;
    std::vector<int> sizes;
    const char* who;
};

std::vector<IconUse> IconUses() {
    std::vector<IconUse> uses = {
        {static_cast<int>(NER::kKrMsgBoxIconId), {16, 32}, "window and message box"},
        {static_cast<int>(NER::kKrMsgBoxIconIdPortable), {16, 32}, "portable window and message box"},
        {NER::KR_ICON_DIR_TWO_WAY, {16, 24, 32}, "direction control"},
        {NER::KR_ICON_DIR_LEFT_TO_RIGHT, {16, 24, 32}, "direction control"},
        {NER::KR_ICON_DIR_RIGHT_TO_LEFT, {16, 24, 32}, "direction control"},
        // The toolbar's big buttons.
        {188, {16, 32, 48}, "New Job"},
        {187, {16, 32, 48}, "New Group"},
        {157, {16, 32, 48}, "Analyze"},
        {170, {16, 32, 48}, "Sync"},
        {281, {16, 32, 48}, "Options"},
        {160, {16, 32, 48}, "Auto"},
        {168, {16, 32, 48}, "Stop"},
        {165, {16, 32, 48}, "Pause"},
        {286, {16, 32, 48}, "AutoRun"},
        // The small buttons and the list and tree toggle.
        {180, {16, 32}, "close log"},
        {181, {16, 32}, "clear logs"},
        {229, {16, 32}, "open log"},
        {191, {16, 32}, "toggle to the list"},
        {192, {16, 32}, "toggle to the tree"},
        // The filter lists' add and delete buttons.
        {322, {16, 32}, "add a filter line"},
        {323, {16, 32}, "delete filter lines"},
        // The menus' entries.
        {130, {16, 32}, "Analyze entry"},
        {275, {16, 32}, "Analyze and Sync entry"},
        {166, {16, 32}, "Resume entry"},
        {221, {16, 32}, "Options entries"},
        {218, {16, 32}, "New entry"},
        {236, {16, 32}, "Korvelan Connect Setup entry"},
        {226, {16, 32}, "Runner Service Setup entry"},
        {227, {16, 32}, "Manual and FAQ entries"},
        {220, {16, 32}, "About entry"},
        {288, {16, 32}, "Change Folder entry"},
        {287, {16, 32}, "Open Folder in Explorer entries"},
        {211, {16, 32}, "Left Folder Options entry"},
        {266, {16, 32}, "Right Folder Options entry"},
        // The search bar's icon and buttons.
        {NER::kKrSearchIcon, {16}, "search"},
        {NER::kKrSearchClearIcon, {16, 32}, "clear the search"},
        {NER::kKrSearchFindPrevIcon, {16, 32}, "find previous"},
        {NER::kKrSearchFindNextIcon, {16, 32}, "find next"},
    };
    for (int i = 0; i < NER::kKrJobStateIconCount; ++i)
        uses.push_back({NER::g_aKrJobStateIcons[i], {16, 32}, "job state"});
    // The change tree's item menu and view-mode items, as menu bitmaps.
    for (int id : {115, 182, 183, 184, 215, 279, 280})
        uses.push_back({id, {16}, "change tree menu"});
    // The frame's icon array: the tray's turning frames after the window's own icon.
    for (int id = 135; id <= 141; ++id)
        uses.push_back({id, {16, 32}, "tray frame"});
    return uses;
}

// The icon's colour frame as top-down BGRA rows, empty when it has none of that size.
std::vector<uint32_t> Pixels(HICON icon, int size) {
    ICONINFO info{};
    if (!::GetIconInfo(icon, &info) || info.hbmColor == nullptr)
        return {};
    BITMAP bm{};
    std::vector<uint32_t> pixels;
    if (::GetObjectW(reinterpret_cast<HGDIOBJ>(info.hbmColor), sizeof bm, &bm) == sizeof bm &&
        bm.bmWidth == size && bm.bmHeight == size) {
        BITMAPINFO bi{};
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), size, -size, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        pixels.resize(static_cast<size_t>(size) * size);
        HDC dc = ::GetDC(nullptr);
        if (::GetDIBits(dc, info.hbmColor, 0, size, pixels.data(), &bi, DIB_RGB_COLORS) != size)
            pixels.clear();
        ::ReleaseDC(nullptr, dc);
    }
    ::DeleteObject(reinterpret_cast<HGDIOBJ>(info.hbmColor));
    if (info.hbmMask != nullptr)
        ::DeleteObject(reinterpret_cast<HGDIOBJ>(info.hbmMask));
    return pixels;
}

class KorvelanIcons : public NER::gui::test::GuiTest {};

TEST_F(KorvelanIcons, EveryIdTheProgramAsksForIsThereAtEachSizeItLoads) {
    std::map<std::vector<uint32_t>, int> seen;
    for (const IconUse& use : IconUses()) {
        for (int size : use.sizes) {
            SCOPED_TRACE(std::string(use.who) + ": icon " + std::to_string(use.id) + " at " +
                         std::to_string(size));
            HICON icon = static_cast<HICON>(
                ::LoadImageW(NerGetResourceModule(), MAKEINTRESOURCEW(use.id), IMAGE_ICON, size, size, 0));
            ASSERT_NE(nullptr, icon);
            const std::vector<uint32_t> pixels = Pixels(icon, size);
            ::DestroyIcon(icon);
            ASSERT_EQ(static_cast<size_t>(size) * size, pixels.size()) << "a colour frame of that size";
            int covered = 0;
            for (uint32_t p : pixels)
                covered += (p >> 24) > 0x80;
            EXPECT_GT(covered, size * size / 10) << "a drawing, not an empty frame";
            if (size == 32) {
                auto [at, fresh] = seen.emplace(pixels, use.id);
                EXPECT_TRUE(fresh || at->second == use.id) << "the same picture as icon " << at->second;
            }
        }
    }
}

TEST_F(KorvelanIcons, AnIdNoCallerUsesIsNoIcon) {
    // The direction control without a job asks for 0, and the loader must not hand out a
    // neighbour for it.
    EXPECT_EQ(nullptr, ::LoadImageW(NerGetResourceModule(), MAKEINTRESOURCEW(0), IMAGE_ICON, 16, 16, 0));
    EXPECT_EQ(nullptr, ::LoadImageW(NerGetResourceModule(), MAKEINTRESOURCEW(142), IMAGE_ICON, 16, 16, 0));
}

// The icon a shown box carries, taken a few turns into its modal loop, after which it is ended.
HICON g_boxIcon = nullptr;
bool g_boxSeen = false;
LRESULT TakeBoxIcon(int code, WPARAM wParam, LPARAM lParam) {
    static int turns = 0;
    NER::CNerMsgBoxDlg* shown = NER::KrGetShownMsgBox();
    if (code == MSGF_DIALOGBOX && shown != nullptr && !g_boxSeen && ++turns > 5) {
        g_boxSeen = true;
        g_boxIcon = reinterpret_cast<HICON>(SendMessageW(shown->m_hWnd, WM_GETICON, ICON_BIG, 0));
        EndDialog(shown->m_hWnd, IDOK);
    }
    if (code == MSGF_DIALOGBOX)
        PostThreadMessageW(::NerPlatformThreadId(), WM_NULL, 0, 0);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(KorvelanIcons, AMessageBoxCarriesTheProgramsIcon) {
    HHOOK hook = SetWindowsHookExW(WH_MSGFILTER, &TakeBoxIcon, nullptr, ::NerPlatformThreadId());
    ASSERT_NE(nullptr, hook);
    PostThreadMessageW(::NerPlatformThreadId(), WM_NULL, 0, 0);
    EXPECT_EQ(IDOK, NER::KrMsgBox(nullptr, CStringW(u"Cannot save the job list"), 0x10));
    UnhookWindowsHookEx(hook);
    ASSERT_TRUE(g_boxSeen);
    EXPECT_NE(nullptr, g_boxIcon);
}

} // namespace
} // namespace korvelantest
