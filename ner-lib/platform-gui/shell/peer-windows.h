// The user's other running programs of the window layer, and their top-level windows.
//
// A program whose layer listens (NerGuiListenForPeers; the window programs do it through their
// backend choice) opens a Unix socket, <user scope>/windows/<pid>.sock, once it has its first
// top-level window; the user scope is the named objects' ($XDG_RUNTIME_DIR/korvelan, or the
// private fallback), the "windows" folder is 0700 and the socket 0600. Over it the others find
// its top-level windows (FindWindowW falls back to them when no window of this process
// matches), send and post to them (SendMessageTimeoutW, SendMessageW, PostMessageW on the
// handle FindWindowW gave), and list them here.
//
// What crosses: WM_COPYDATA (its block copied, at most kNerPeerMaxCopyData bytes; sent only, as
// Windows has it), registered messages by their name (each process has its own numbers), and
// messages whose parameters are plain numbers (WM_NULL, WM_CLOSE, WM_COMMAND without a control,
// WM_SYSCOMMAND, WM_CANCELMODE, WM_USER and WM_APP ranges). Anything else is refused. A message
// is delivered on the thread of the receiving window, from its message retrieval, so modal loops
// take it too; a send's answer comes back as its result.
//
// Outside input: a connection is served only when the kernel says its peer runs as the same
// user (SO_PEERCRED), and a listener is used only when it does too; every size is checked
// before use, and every wait on another process has a time limit (a send's own, else
// kNerPeerWaitMs).
//
// Handles of other programs' windows are handles of this process's own kind, standing for the
// window of that program: GetClassNameW, GetWindowTextW (as found), GetWindowThreadProcessId,
// IsWindow, IsWindowVisible and IsIconic (asking the program), SetForegroundWindow (the program
// brings its window to the front), the sends and the post take them.
//
// Threads: every call may be made from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform-gui/api/win-base.h"

namespace NER::gui {

constexpr uint32_t kNerPeerMaxCopyData = 16u << 20;
constexpr uint32_t kNerPeerWaitMs = 3000;

// On: the first top-level window (or the next, when the layer had none) opens the socket, and
// lookups reach the other programs. Off (the default): this process neither listens nor looks.
void NerGuiListenForPeers(bool on);
bool NerGuiIsListeningForPeers();
// The socket's path while it listens, else empty.
std::string NerGuiPeerSocketPath();
// Closes the socket and waits for its thread (NerGuiShutdown does it too).
void NerGuiStopPeers();

// Another program's top-level window: its handle here, class, title and the text of the
// control asked for (empty when it has none of that id).
struct NerPeerWindowInfo {
    HWND hwnd = nullptr;
    DWORD processId = 0;
    std::u16string className;
    std::u16string title;
    std::u16string controlText;
    bool hasControl = false;
};
// Every top-level window of the user's other listening programs; false only when the folder
// cannot be read. A program that does not answer in time is left out.
bool NerGuiEnumPeerWindows(int controlId, std::vector<NerPeerWindowInfo>& windows);

// True for a handle that stands for another program's window.
bool NerGuiIsPeerWindow(HWND hwnd);

// Who is at the other end of a connected Unix socket; the kernel's answer (SO_PEERCRED) unless
// a test puts another in its place. Null restores the kernel's.
using NerPeerCredentialFn = bool (*)(int fd, uint32_t& uid, uint32_t& pid);
void NerGuiSetPeerCredentialSource(NerPeerCredentialFn fn);

} // namespace NER::gui
