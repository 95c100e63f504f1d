// The demo's scenes: each runs a scripted session on the headless backend and writes its
// message log to out, one line a message.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform-gui/images/image-codecs.h"

#include "platform-gui/api/win32.h"
#include "platform-gui/backend/backend.h"
#include "platform-gui/headless/headless-backend.h"
#include "windows-gui/gui/NerTrayIcon.h"

namespace KrGuiDemo {

// The backend of the scenes that show windows, chosen as the window programs choose theirs
// (KR_GUI_BACKEND, DISPLAY) and opened on first use, on the thread that runs the scene. Null,
// with the reason written to err, when none can run. The window-core scene scripts the headless
// backend's clock and input, so it keeps a headless backend of its own.
NER::gui::INerGuiBackend* DisplayBackend(std::ostream& err);

int RunWindowCore(std::ostream& out);
// pngPath: where the scene's snapshot goes (empty: none).
int RunDrawing(std::ostream& out, const std::string& pngPath);
// The drawing scene's window painted headless: its paint list to log, its pixels to image.
bool RenderDrawingScene(NER::gui::NerImage& image, std::ostream& log);

struct NamedImage {
    std::string name;
    NER::gui::NerImage image;
};
// The ids of the demo dialog's controls.
enum : int {
    kGroup = 100,
    kCheck = 101,
    kChecked,
    kThreeState,
    kDisabledCheck,
    kRadio1,
    kRadio2,
    kRadio3,
    kPushLike,
    kLeft,
    kCentre,
    kRight,
    kPath,
    kIcon,
    kEtched,
    kSunken,
    kApply,
    kMultiLine,
    kName,
    kKindLabel,
    kKind,
    kCopiesLabel,
    kCopies,
    kCopiesArrows,
    kProgress,
};

// The demo dialog of the dialogs scene, modeless, its controls in their first states, on the
// backend the layer runs on (the X11 tests compare it with its headless rendering and drive it).
// The notifications it receives go to log, as the scene logs them, while log lives (none when
// null).
HWND CreateDemoDialog(std::ostream* log);
// The dialogs scene: the demo dialog before and after its keys, and the message box over it.
int RunDialogs(std::ostream& out, const std::string& pngPath);
bool RenderDialogsScene(std::vector<NamedImage>& images, std::ostream& log);
// The job's context menu of the dialogs scene, walked with keys: its loop's messages to log, the
// popup as it showed with an item selected to shot ("popup-menu").
bool RenderDialogsPopupMenu(NamedImage& shot, std::ostream& log);

// The frame scene's main window: command bar and toolbar in a rebar, a splitter with the folder
// tree (in a titled pane) and the report list of files, a status bar; the handles of its parts.
struct DemoFrame {
    HWND frame = nullptr, rebar = nullptr, commandBar = nullptr, toolbar = nullptr, splitter = nullptr,
         pane = nullptr, tree = nullptr, list = nullptr, header = nullptr, status = nullptr;
    HTREEITEM photos = nullptr; // the closed folder the scene opens by its button
};
// Where the window shows on the screen, frame included, and a point off it for the pointer.
constexpr int kFrameLeft = 60, kFrameTop = 40, kFrameWidth = 860, kFrameHeight = 600;
constexpr int kAwayX = 1200, kAwayY = 1000;
// Makes and shows the window on the backend the layer runs on; the frame's notifications (the
// list's column clicks, the tree's expansions) go to log while it lives (none when null). The
// window goes with DestroyWindow.
bool CreateDemoFrame(DemoFrame& parts, std::ostream* log);

// The scene's pointer gestures, each with the name of the snapshot taken after it. Points are
// in the top-level window's coordinates (0,0 its top left corner, frame included), found from
// where the controls are now, so that a gesture hits the same spot on any backend.
enum class FrameGesture { Drag, DoubleClick, Click };
struct FrameStep {
    std::string name;
    FrameGesture gesture = FrameGesture::Click;
    POINT at{}, to{}; // to: where a drag ends
};
constexpr size_t kFrameSteps = 4;
// The gesture of step index for the window as it is now (false past the last one): the
// splitter's bar dragged to the right, a double click on the divider right of the name column,
// a click on the Photos folder's button, a click on the size column's header.
bool FrameStepAt(const DemoFrame& parts, size_t index, FrameStep& step);
// A step's gesture made with the headless backend's pointer, the layer's messages served after
// each event; then the pointer leaves the window for (kAwayX, kAwayY).
void PerformFrameStep(NER::gui::CNerHeadlessBackend& backend, const DemoFrame& parts, const FrameStep& step);
// The scene: the window painted headless, "frame" before the gestures, then one snapshot a
// gesture under its step's name; the log tells the notifications and the panes' state.
bool RenderFrameScene(std::vector<NamedImage>& images, std::ostream& log);
int RunFrame(std::ostream& out, const std::string& pngPath);

// The desktop scene over a sample folder it makes at folder: the open dialog with two files
// chosen from its list (its snapshot "desktop"), then the save dialog's overwrite prompt; the
// tray icon with its menu ("desktop-tray-menu") and balloon ("desktop-balloon"), the clipboard
// and a drop.
bool RenderDesktopScene(std::vector<NamedImage>& images, std::ostream& log, const std::string& folder);
int RunDesktop(std::ostream& out, const std::string& pngPath);
// The desktop scene's tray icon menu, whose first popup is the icon's (Open Korvelan, its
// default; Show status; Exit), and the balloon its status entry shows on the icon.
HMENU CreateDesktopTrayMenu();
bool ShowDesktopBalloon(NER::CNerTrayIcon& icon);

// The runpad scene: a demo command typed into the command runner and run with Enter.
int RunRunpad(std::ostream& out, const std::string& pngPath);
// The lists scene's window: the owner-drawn job list and the tree-list of a job's changes.
struct DemoLists {
    HWND top = nullptr, list = nullptr, treeList = nullptr, tree = nullptr;
    HTREEITEM folder = nullptr; // the closed folder the scene opens by its button
};
constexpr int kListsWidth = 860, kListsHeight = 340;
// Makes and shows the window on the backend the layer runs on; what it does goes to log while it
// lives (none when null).
bool CreateDemoLists(DemoLists& parts, std::ostream* log);
enum class ListsGesture { Click, DoubleClick, Drag, Edit, ClickThenCtrlClick, ShiftClick, Clicks3 };
struct ListsStep {
    std::string name;
    ListsGesture gesture = ListsGesture::Click;
    POINT at{}, to{}; // in the top-level window's coordinates; to: a drag's end or the second click
    std::string text; // what an edit types
};
constexpr size_t kListsSteps = 8;
// Step index for the window as it is now (false past the last): the first job dragged below
// the fourth, the Job header clicked, the Last run divider double-clicked, the second job renamed
// with Enter, the 2026 folder opened, a click and a Ctrl+click, a Shift+click, three clicks on
// the tree-list's right scroll arrow.
bool ListsStepAt(const DemoLists& parts, size_t index, ListsStep& step);
void PerformListsStep(NER::gui::CNerHeadlessBackend& backend, const DemoLists& parts, const ListsStep& step);
// The rows of the list, the fitted column, the folder, the marked rows and the scroll offset.
std::string ListsState(const DemoLists& parts);
bool RenderListsScene(std::vector<NamedImage>& images, std::ostream& log);
int RunLists(std::ostream& out, const std::string& pngPath);

} // namespace KrGuiDemo
