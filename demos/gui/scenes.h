// The demo's scenes: each runs a scripted session on the headless backend and writes its
// message log to out, one line a message.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform-gui/images/image-codecs.h"

#include "platform-gui/api/win32.h"
#include "platform-gui/backend/backend.h"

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

} // namespace KrGuiDemo
