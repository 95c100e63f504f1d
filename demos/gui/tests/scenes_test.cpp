// The demo scenes painted headless equal their golden snapshots, pixel for pixel, and what
// they painted is in their paint lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "demos/gui/scenes.h"
#include "platform-gui/api/win32.h"
#include "platform-gui/tests/support/golden.h"

namespace {

TEST(GuiDemoScenes, TheDrawingSceneEqualsItsGoldenSnapshot) {
    NER::gui::NerImage image;
    std::ostringstream log;
    ASSERT_TRUE(KrGuiDemo::RenderDrawingScene(image, log));
    EXPECT_EQ(500, image.width);
    EXPECT_EQ(380, image.height);
    NER::gui::test::ExpectGoldenPng("demos/gui/tests/data", "drawing.png", image);
    std::string list = log.str();
    for (const char* call :
         {"DrawFrameControl(paint", "DrawEdge(paint", "DrawTextW(paint", "DrawIconEx(paint",
          "AlphaBlend(paint", "GradientFill(paint", "DrawStateW(paint"})
        EXPECT_NE(std::string::npos, list.find(call)) << call;
}

TEST(GuiDemoScenes, TheDialogsSceneEqualsItsGoldenSnapshots) {
    std::vector<KrGuiDemo::NamedImage> images;
    std::ostringstream log;
    ASSERT_TRUE(KrGuiDemo::RenderDialogsScene(images, log)) << log.str();
    ASSERT_EQ(4u, images.size());
    for (const KrGuiDemo::NamedImage& i : images)
        NER::gui::test::ExpectGoldenPng("demos/gui/tests/data", i.name + ".png", i.image);
    // The keys did what the scene says: a box checked by Space, the other radio chosen by the
    // arrow, the push-like box released by its mnemonic, the combo box's list opened by F4 and
    // the third item chosen with Down twice and Enter, the up-down stepped by Up in its buddy;
    // Escape answered the message box.
    EXPECT_EQ("focus on keep deleted files\n"
              "WM_COMMAND BN_CLICKED compare contents, check 0\n"
              "WM_COMMAND BN_CLICKED right, check 1\n"
              "WM_COMMAND BN_CLICKED push-like, check 0\n"
              "focus on two-line button\n"
              "focus on kind\n"
              "WM_COMMAND CBN_DROPDOWN kind, item 0\n"
              "WM_COMMAND CBN_SELCHANGE kind, item 1\n"
              "WM_COMMAND CBN_SELCHANGE kind, item 2\n"
              "WM_COMMAND CBN_SELENDOK kind, item 2\n"
              "WM_COMMAND CBN_CLOSEUP kind, item 2\n"
              "WM_NOTIFY UDN_DELTAPOS copies 3 1\n"
              "WM_VSCROLL copies 4\n"
              "copies 4\n"
              "message box answered 2\n",
              log.str());
}

// The job's context menu beside the dialog: the popup with Analyse selected equals its golden
// snapshot, and the keys walked it as the log says, the command coming back from TPM_RETURNCMD.
TEST(GuiDemoScenes, TheDialogsScenesPopupMenuEqualsItsGoldenSnapshot) {
    KrGuiDemo::NamedImage shot;
    std::ostringstream log;
    ASSERT_TRUE(KrGuiDemo::RenderDialogsPopupMenu(shot, log)) << log.str();
    EXPECT_EQ("popup-menu", shot.name);
    NER::gui::test::ExpectGoldenPng("demos/gui/tests/data", "popup-menu.png", shot.image);
    EXPECT_EQ("WM_ENTERMENULOOP popup\n"
              "WM_INITMENUPOPUP job menu at 0, in menu mode\n"
              "WM_MENUSELECT Synchronise\n"
              "WM_MENUSELECT Analyse\n"
              "WM_MENUSELECT Synchronise\n"
              "WM_MENUSELECT Properties\n"
              "WM_MENUSELECT Delete job (greyed)\n"
              "WM_MENUSELECT Recent jobs\n"
              "WM_INITMENUPOPUP recent jobs at 4, in menu mode\n"
              "WM_MENUSELECT Documents\n"
              "WM_MENUSELECT Photos\n"
              "WM_UNINITMENUPOPUP recent jobs\n"
              "WM_UNINITMENUPOPUP job menu\n"
              "WM_MENUSELECT none\n"
              "WM_EXITMENULOOP popup\n"
              "the menu answered Photos\n"
              "out of menu mode\n",
              log.str());
}

} // namespace

namespace {

// The desktop scene over a sample folder at a fixed place, so that its snapshot shows the same
// path each run: the open dialog, the tray menu and the balloon equal their golden snapshots;
// the keys chose as the log says, the tray's events came in their order, the text crossed the
// clipboard both ways and the drop target took the other program's text and file.
TEST(GuiDemoScenes, TheDesktopSceneEqualsItsGoldenSnapshot) {
    const std::string folder = "/tmp/kr-demo-desktop";
    std::system(("rm -rf " + folder).c_str());
    std::vector<KrGuiDemo::NamedImage> images;
    std::ostringstream log;
    ASSERT_TRUE(KrGuiDemo::RenderDesktopScene(images, log, folder)) << log.str();
    ASSERT_EQ(3u, images.size());
    NER::gui::test::ExpectGoldenPng("demos/gui/tests/data", "desktop.png", images[0].image);
    EXPECT_EQ("desktop-tray-menu", images[1].name);
    NER::gui::test::ExpectGoldenPng("demos/gui/tests/data", "desktop-tray-menu.png", images[1].image);
    EXPECT_EQ("desktop-balloon", images[2].name);
    NER::gui::test::ExpectGoldenPng("demos/gui/tests/data", "desktop-balloon.png", images[2].image);
    EXPECT_EQ(
        "open dialog lists: Reports, backup.tar.gz, notes.txt, photo.png, todo.txt\n"
        "file name: \"backup.tar.gz\" \"notes.txt\"\n"
        "open answered 1: " +
            folder +
            " + backup.tar.gz + notes.txt\n"
            "save asks: todo.txt already exists. Do you want to replace it?\n"
            "save answered 1: " +
            folder +
            "/todo.txt\n"
            "tray on this desktop: none\n"
            "tray icon refused: no tray manager; the program would iconify instead\n"
            "a tray manager comes; tray on this desktop: yes\n"
            "tray icon docked 24x24, tip \"Korvelan: idle\"\n"
            "tray tip now \"Korvelan: backing up\"\n"
            "tray tells: right button up\n"
            "tray menu shows: Open Korvelan, Show status, Exit\n"
            "tray menu chose: Show status\n"
            "tray tells: balloon shown\n"
            "tray tells: balloon clicked\n"
            "tray icon removed: yes, docked icons left 0\n"
            "copied; the other program sees: UTF8_STRING, text/plain;charset=utf-8\n"
            "the other program pastes: Korvelan: 3 files \u2192 backup\n"
            "the other program copied; we paste: /srv/fotos/gr\u00FC\u00DFe\n"
            "files copied; we paste: " +
            folder + "/notes.txt, " + folder +
            "/photo.png\n"
            "the other program sees: text/uri-list, x-special/gnome-copied-files, "
            "application/x-korvelan-format;name=Preferred%20DropEffect\n"
            "the other program pastes files: copy file://" +
            folder + "/notes.txt file://" + folder +
            "/photo.png\n"
            "the other program copied files; we paste: /srv/fotos/gr\u00FC\u00DFe.jpg, /srv/fotos/a b.png\n"
            "drop target registered: yes\n"
            "drop target hears: enter\n"
            "drop target hears: leave\n"
            "drop target hears: enter\n"
            "drop target takes at 1080,160: text \"notes for the backup\", 1 file(s) " +
            folder +
            "/notes.txt\n"
            "the drop answered copy\n",
        log.str());
    std::system(("rm -rf " + folder).c_str());
}

// The generated tables of drawing.nrc, registered under the program's own module.
TEST(GuiDemoResources, TheResourceStepsTablesServeTheProgram) {
    HMODULE self = GetModuleHandleW(nullptr);
    char16_t buf[64] = {};
    EXPECT_EQ(22, LoadStringW(self, 1000, buf, 64));
    EXPECT_EQ(std::u16string(u"Korvelan drawing scene"), buf);
    // The icon group: four frames, the one for 32 pixels found through the group.
    HRSRC group = FindResourceW(self, MAKEINTRESOURCEW(100), RT_GROUP_ICON);
    ASSERT_NE(nullptr, group);
    const auto* dir = static_cast<const BYTE*>(LockResource(LoadResource(self, group)));
    EXPECT_EQ(6u + 4 * 14, SizeofResource(self, group));
    EXPECT_EQ(4, dir[4]);
    int id = LookupIconIdFromDirectoryEx(dir, TRUE, 32, 32, 0);
    EXPECT_NE(nullptr, FindResourceW(self, MAKEINTRESOURCEW(static_cast<WORD>(id)), RT_ICON));
    // The bitmap-free raw data is the PNG file.
    HRSRC png = FindResourceW(self, MAKEINTRESOURCEW(300), RT_RCDATA);
    ASSERT_NE(nullptr, png);
    EXPECT_EQ(0, std::memcmp(LockResource(LoadResource(self, png)), "\x89PNG", 4));
    // The menu: header, then "&File" as a popup that is the last item at its level.
    HRSRC menu = FindResourceW(self, MAKEINTRESOURCEW(400), RT_MENU);
    ASSERT_NE(nullptr, menu);
    const auto* m = static_cast<const uint16_t*>(LockResource(LoadResource(self, menu)));
    EXPECT_EQ(0, m[0]);
    EXPECT_EQ(0x10 | 0x80, m[2]);
    EXPECT_EQ(u'&', m[3]);
    // The accelerators: eight bytes each, the last one marked.
    HRSRC acc = FindResourceW(self, MAKEINTRESOURCEW(500), RT_ACCELERATOR);
    ASSERT_NE(nullptr, acc);
    ASSERT_EQ(16u, SizeofResource(self, acc));
    const auto* a = static_cast<const uint16_t*>(LockResource(LoadResource(self, acc)));
    EXPECT_EQ(0x01 | 0x08, a[0]) << "virtkey control";
    EXPECT_EQ('O', a[1]);
    EXPECT_EQ(1001, a[2]);
    EXPECT_EQ(0x01 | 0x80, a[4]);
    EXPECT_EQ(0x74, a[5]) << "VK_F5";
    // The dialog: its template head and one item.
    HRSRC dlg = FindResourceW(self, MAKEINTRESOURCEW(600), RT_DIALOG);
    ASSERT_NE(nullptr, dlg);
    const auto* t = static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(self, dlg)));
    EXPECT_EQ(1, t->cdit);
    EXPECT_EQ(180, t->cx);
    EXPECT_TRUE(t->style & DS_SETFONT);
    EXPECT_TRUE(t->style & WS_CAPTION);
}

} // namespace
