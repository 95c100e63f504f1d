// The program-wide facts about the computer and the process that the start-up fills once
// (NerInitSystemInfo) and the rest of the system reads: the system's name and version texts,
// elevation, whether a person can see the process's windows, the browser version, the user's
// language and the program's own path. Also the splitting of a command line into arguments
// and three small memory holders.
//
// On Linux the version record holds the kernel's numbers (uname) with the distribution's name
// from os-release as the system name; the window station is visible when a display is set
// (DISPLAY or WAYLAND_DISPLAY); the language comes from LC_ALL, LC_MESSAGES or LANG; the
// process is elevated when it runs as root. Linux has no Internet Explorer: its version stays
// "not present" (zeros and an empty text), which every caller already handles.
//
// Threads: NerInitSystemInfo runs once on the start-up thread before other threads start; the
// values are read without a lock afterwards. NerSplitCommandLine and the holders keep no
// shared state.
#pragma once

#include <cstddef>

#include "portable/collections/ner-array.h"
#include "portable/system/ner-cmdargs.h"
#include "portable/base/ner-string.h"
#include "platform/osfacts.h"
#include "platform/types.h"

// The version record of the system, in the layout the callers read.
constexpr BYTE VER_NT_WORKSTATION = 1;
constexpr WORD VER_SUITE_PERSONAL = 0x200;
constexpr WORD VER_SUITE_STORAGE_SERVER = 0x2000;
constexpr WORD VER_SUITE_WH_SERVER = 0x8000;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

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

namespace NER {

// The platform id of a Linux system in the version record (Windows NT is 2).
constexpr DWORD kNerPlatformLinux = 3;

extern OSVERSIONINFOEXW g_osVersionInfo;
extern CStringW g_sOsName;
extern CStringW g_sOsDetails;
extern bool g_bIsProcessElevated;
extern bool g_bElevated;
extern int g_nIeVersion[4];
extern CStringW g_sIeVersion;
extern CStringW g_sUserLanguage;
extern CStringW g_sProgramPath;
extern CStringW g_sProgramFileName;
extern CStringW g_sProgramFolder;
extern CStringW g_sProgramFolderWin;
extern CStringW g_sProgramFolderSlash;
extern bool g_bPortableApp;

// Fills the values above. False with a text when the kernel cannot be asked for its version
// ("cannot determine OS version") or the program's path cannot be had.
bool NerInitSystemInfo(CStringW& sErr);
// A server edition, judged from the version record; a Linux system is never one.
bool NerIsWindowsServer();
bool NerIsPortableProfile();

// The arguments of a command line: only the space separates them (a tab does not); double
// quotes group; 2n backslashes before a quote give n and the quote counts, 2n+1 give n and a
// literal quote; "" inside quotes is a literal quote; other backslashes stay. Each argument is
// trimmed of white space; an empty quoted argument is kept. A null text gives no arguments.
void NerSplitCommandLine(CNerArray<CStringW>& args, const char16_t* szLine);
// The same into an argument list; its current index is left as it is.
void NerSplitCommandLine(NerCmdLineArgs& args, const char16_t* szLine);

// --- memory holders -------------------------------------------------------------------------

// A zero-filled block of at least the minimum capacity; the size is what the caller uses of it.
class CNerByteBuffer {
public:
    CNerByteBuffer(size_t nSize, int nMinCapacity);
    ~CNerByteBuffer();
    CNerByteBuffer(const CNerByteBuffer&) = delete;
    CNerByteBuffer& operator=(const CNerByteBuffer&) = delete;

    BYTE* GetData() const { return m_pData; }
    size_t GetSize() const { return m_nSize; }
    size_t GetCapacity() const { return m_nCapacity; }
    size_t GetMinCapacity() const { return m_nMinCapacity; }

private:
    BYTE* m_pData = nullptr;
    size_t m_nSize = 0;
    size_t m_nCapacity = 0;
    size_t m_nMinCapacity = 0;
};

// Holds run-time allocations (malloc) and frees them when released or destroyed.
class CNerHeapPtr {
public:
    CNerHeapPtr() = default;
    explicit CNerHeapPtr(void* p) : m_pData(p) {}
    ~CNerHeapPtr() { Release(); }
    CNerHeapPtr(const CNerHeapPtr&) = delete;
    CNerHeapPtr& operator=(const CNerHeapPtr&) = delete;

    void Release();
    void Attach(void* p) {
        Release();
        m_pData = p;
    }
    void* Get() const { return m_pData; }

private:
    void* m_pData = nullptr;
};

// size + extra bytes, not initialised; a failed allocation leaves the data null and the size 0.
class CNerRawBuffer {
public:
    CNerRawBuffer(size_t nSize, size_t nExtra);
    BYTE* GetData() const { return static_cast<BYTE*>(m_mem.Get()); }
    size_t GetSize() const { return m_nSize; }
    void Release() {
        m_mem.Release();
        m_nSize = 0;
    }

private:
    CNerHeapPtr m_mem;
    size_t m_nSize = 0;
};

} // namespace NER

using NER::CNerByteBuffer;
using NER::CNerHeapPtr;
using NER::CNerRawBuffer;
using NER::g_bElevated;
using NER::g_bInteractiveStation;
using NER::g_bIsProcessElevated;
using NER::g_bPortableApp;
using NER::g_nIeVersion;
using NER::g_osVersionInfo;
using NER::g_sIeVersion;
using NER::g_sOsDetails;
using NER::g_sOsName;
using NER::g_sProgramFileName;
using NER::g_sProgramFolder;
using NER::g_sProgramFolderSlash;
using NER::g_sProgramFolderWin;
using NER::g_sProgramPath;
using NER::g_sUserLanguage;
using NER::kNerPlatformLinux;
using NER::NerInitSystemInfo;
using NER::NerIsPortableProfile;
using NER::NerIsWindowsServer;
using NER::NerSplitCommandLine;
