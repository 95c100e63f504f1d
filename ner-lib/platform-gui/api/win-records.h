// The records that the layer's calls and messages carry, laid out as the public interface
// reference gives them for a 64-bit program; the sizes that stored files and other programs
// rely on are checked here at compile time.
// Pure declarations: safe from any thread.
#pragma once

#include <cstddef>

#include "platform-gui/api/win-base.h"

// Declares plain data records that window calls and messages pass by pointer, then pins their
// binary layout with the static_asserts at the end. Field order, widths and padding are the
// contract, since code on the other side finds a value by its offset. Pointers and handles take 8
// bytes, so a lone 4-byte field before one is followed by a 4-byte gap. Records that open with a
// size field expect the caller to fill it in before the call.
struct CREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    // Height comes before width and y before x, the reverse of WINDOWPOS. Initialising by position
    // with x, y, cx, cy would compile and swap the values, and the size check would not notice
    // because all four are ints.
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};

struct WINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x;
    int y;
    int cx;
    int cy;
    UINT flags;
};

struct NCCALCSIZE_PARAMS {
    // The array comes first, so the record's address is also that of rgrc[0], and code that
    // expects a single RECT* can use it unchanged.
    RECT rgrc[3];
    WINDOWPOS* lppos;
};

struct MINMAXINFO {
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
};

struct WINDOWPLACEMENT {
    UINT length;
    UINT flags;
    UINT showCmd;
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT rcNormalPosition;
};

struct MONITORINFO {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
};

// Derives from MONITORINFO, so its address converts to MONITORINFO*; cbSize (40 or 104) then tells
// whether szDevice is present.
struct MONITORINFOEXW : MONITORINFO {
    WCHAR szDevice[32];
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
};

struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
};

// The fields run in the reverse order of a window procedure's arguments, so they must be assigned
// by name.
struct CWPSTRUCT {
    LPARAM lParam;
    WPARAM wParam;
    UINT message;
    HWND hwnd;
};

struct STYLESTRUCT {
    DWORD styleOld;
    DWORD styleNew;
};

struct TRACKMOUSEEVENT {
    DWORD cbSize;
    DWORD dwFlags;
    HWND hwndTrack;
    DWORD dwHoverTime;
};

struct MOUSEINPUT {
    LONG dx;
    LONG dy;
    DWORD mouseData;
    DWORD dwFlags;
    DWORD time;
    ULONG_PTR dwExtraInfo;
};

struct KEYBDINPUT {
    WORD wVk;
    WORD wScan;
    DWORD dwFlags;
    DWORD time;
    ULONG_PTR dwExtraInfo;
};

struct HARDWAREINPUT {
    DWORD uMsg;
    WORD wParamL;
    WORD wParamH;
};

struct INPUT {
    DWORD type;
    // type selects the member that is valid. The ULONG_PTR members align the union to 8, so it
    // starts at byte 8 and takes MOUSEINPUT's 32 bytes. Array elements are therefore 40 bytes
    // apart even when they hold the 24-byte KEYBDINPUT.
    union {
        MOUSEINPUT mi;
        KEYBDINPUT ki;
        HARDWAREINPUT hi;
    };
};

struct LASTINPUTINFO {
    UINT cbSize;
    DWORD dwTime;
};

struct LOGFONTW {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    // Counts the terminating zero, so a face name has at most 31 units.
    WCHAR lfFaceName[32];
};

struct NONCLIENTMETRICSW {
    UINT cbSize;
    int iBorderWidth;
    int iScrollWidth;
    int iScrollHeight;
    int iCaptionWidth;
    int iCaptionHeight;
    LOGFONTW lfCaptionFont;
    int iSmCaptionWidth;
    int iSmCaptionHeight;
    LOGFONTW lfSmCaptionFont;
    int iMenuWidth;
    int iMenuHeight;
    LOGFONTW lfMenuFont;
    LOGFONTW lfStatusFont;
    LOGFONTW lfMessageFont;
    int iPaddedBorderWidth;
};

struct HIGHCONTRASTW {
    UINT cbSize;
    DWORD dwFlags;
    LPWSTR lpszDefaultScheme;
};

// The same record in the window layer and in the system facts: whichever header comes first
// declares it, so a window program may include both.
#ifndef NER_OSVERSIONINFOEXW_DECLARED
#define NER_OSVERSIONINFOEXW_DECLARED
struct OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
#endif

struct DLLVERSIONINFO {
    DWORD cbSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformID;
};

// The fixed head of an in-memory dialog template; the menu, class, title and font fields that
// follow it are variable (word-aligned texts or ordinals), then the DWORD-aligned items.
#pragma pack(push, 2)
struct DLGTEMPLATE {
    // Packing to 2 keeps the record at 4 + 4 + 5 * 2 = 18 bytes. With natural alignment it would
    // be padded to 20, and the variable fields after it would be read two bytes too late.
    DWORD style;
    DWORD dwExtendedStyle;
    WORD cdit;
    short x;
    short y;
    short cx;
    short cy;
};
struct DLGITEMTEMPLATE {
    DWORD style;
    DWORD dwExtendedStyle;
    short x;
    short y;
    short cx;
    short cy;
    WORD id;
};
#pragma pack(pop)

struct GUITHREADINFO {
    DWORD cbSize;
    DWORD flags;
    HWND hwndActive;
    HWND hwndFocus;
    HWND hwndCapture;
    HWND hwndMenuOwner;
    HWND hwndMoveSize;
    HWND hwndCaret;
    RECT rcCaret;
};

// Notification records place this head first, so a receiver can read code through an NMHDR* before
// casting to the fuller record.
struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};
using LPNMHDR = NMHDR*;

// The sizes the reference gives for a 64-bit program.
static_assert(sizeof(WINDOWPLACEMENT) == 44);
static_assert(sizeof(MONITORINFO) == 40);
// 40 + 32 * 2 = 104 holds only while WCHAR is two bytes; a four-byte wchar_t would give 168.
static_assert(sizeof(MONITORINFOEXW) == 104);
static_assert(sizeof(CREATESTRUCTW) == 80);
static_assert(sizeof(WINDOWPOS) == 40);
static_assert(sizeof(NCCALCSIZE_PARAMS) == 56);
static_assert(sizeof(MINMAXINFO) == 40);
static_assert(sizeof(PAINTSTRUCT) == 72);
static_assert(sizeof(WNDCLASSEXW) == 80);
static_assert(sizeof(WNDCLASSW) == 72);
static_assert(sizeof(CWPSTRUCT) == 32);
static_assert(sizeof(TRACKMOUSEEVENT) == 24);
static_assert(sizeof(INPUT) == 40);
static_assert(sizeof(LOGFONTW) == 92);
static_assert(sizeof(NONCLIENTMETRICSW) == 504);
static_assert(sizeof(HIGHCONTRASTW) == 16);
// Checks whichever declaration came first, here or in the other header: 20 + 256 + 6 + 2 = 284.
static_assert(sizeof(OSVERSIONINFOEXW) == 284);
static_assert(sizeof(DLGTEMPLATE) == 18);
static_assert(sizeof(DLGITEMTEMPLATE) == 18);
static_assert(sizeof(STYLESTRUCT) == 8);
static_assert(sizeof(LASTINPUTINFO) == 8);
static_assert(sizeof(GUITHREADINFO) == 72);
static_assert(sizeof(NMHDR) == 24);
// The fonts start at 24, 124, 224, 316 and 408; this catches a shift inside the record that the
// total size could miss.
static_assert(offsetof(NONCLIENTMETRICSW, lfMessageFont) == 408);
static_assert(offsetof(WINDOWPLACEMENT, rcNormalPosition) == 28);
