// What the window manager (user/) and the two halves of the peer service (peer-service.cpp
// listens, peer-client.cpp asks) share. Threads as in peer-windows.h; none of these takes the
// layer's lock while it holds its own.
#pragma once

#include <cstdint>
#include <string>

#include "platform-gui/api/win-base.h"

namespace NER::gui {
// FindWindowExW over this process's own windows only (user/window-data.cpp).
HWND FindWindowExLocal(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR windowName);
} // namespace NER::gui

namespace NER::gui::peer {

// --- hooks of user/ ------------------------------------------------------------------------
bool IsPeerHandle(HWND hwnd);
// The first window of another program that matches (FindWindowW's rules), or null.
HWND FindPeerWindow(LPCWSTR className, LPCWSTR windowName);
BOOL PeerIsWindow(HWND hwnd);
// Whether the other program's window has the style bits (WS_VISIBLE, WS_MINIMIZE) now.
BOOL PeerWindowState(HWND hwnd, DWORD styleBits);
// Asks the other program to bring its window to the front (SetForegroundWindow there).
BOOL PeerActivate(HWND hwnd);
DWORD PeerThreadProcessId(HWND hwnd, DWORD* processId);
int PeerClassName(HWND hwnd, LPWSTR buffer, int cchMax);
int PeerWindowText(HWND hwnd, LPWSTR buffer, int cchMax);
BOOL PeerSend(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
              DWORD_PTR* result);
BOOL PeerPost(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Called under the layer's lock when a top-level window is made: starts listening when on.
void OnTopLevelCreated();

// --- shared by the halves --------------------------------------------------------------------
bool Enabled();
// The user's "windows" folder (made 0700 when missing, refused when another owns it or may
// enter it); false when there is none.
bool SocketFolder(std::string& folder);
std::string SocketPathOf(const std::string& folder, uint32_t pid);
// True when the other end runs as this user; its process id in pid.
bool SameUserPeer(int fd, uint32_t& pid);
// The handle here for window `remote` of process pid, made once per window.
HWND ProxyFor(uint32_t pid, uint32_t threadId, uint64_t remote, const std::u16string& className,
              const std::u16string& title);
// Whether a message may cross, and in which form; error set when not.
bool MessageForm(UINT msg, LPARAM lParam, bool post, uint32_t& form, DWORD& error);

} // namespace NER::gui::peer
