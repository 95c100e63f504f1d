// The shell's file calls as the layer answers them over the local file system: starting a
// document, folder, URL or program (ShellExecuteW, ShellExecuteExW) through the platform's
// opener program or as an argument vector, never through a command shell; a file's icon, type
// name and display name, and the system image lists with the layer's icons by kind and
// extension (SHGetFileInfoW); offline files, which Linux has not (SHIsFileAvailableOffline).
// Paths are "/" paths, their names passed to the kernel through the platform's path codec.
//
// Threads: any thread. The system image lists belong to the process and are never destroyed.
#pragma once

#include "platform-gui/api/win-images.h"

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

struct SHFILEINFOW {
    HICON hIcon;
    int iIcon;
    DWORD dwAttributes;
    WCHAR szDisplayName[MAX_PATH];
    WCHAR szTypeName[80];
};

constexpr UINT SHGFI_LARGEICON = 0x0;
constexpr UINT SHGFI_SMALLICON = 0x1;
constexpr UINT SHGFI_OPENICON = 0x2;
constexpr UINT SHGFI_SHELLICONSIZE = 0x4;
constexpr UINT SHGFI_PIDL = 0x8;
constexpr UINT SHGFI_USEFILEATTRIBUTES = 0x10;
constexpr UINT SHGFI_ICON = 0x100;
constexpr UINT SHGFI_DISPLAYNAME = 0x200;
constexpr UINT SHGFI_TYPENAME = 0x400;
constexpr UINT SHGFI_ATTRIBUTES = 0x800;
constexpr UINT SHGFI_SYSICONINDEX = 0x4000;

constexpr DWORD SFGAO_FOLDER = 0x20000000;
constexpr DWORD SFGAO_FILESYSTEM = 0x40000000;
constexpr DWORD SFGAO_STREAM = 0x00400000;

// The indexes of the system image lists: the same in the small (16) and the large (32) one.
enum NerShellIconIndex : int {
    NER_SHELLICON_DOCUMENT = 0,
    NER_SHELLICON_FOLDER = 1,
    NER_SHELLICON_FOLDER_OPEN = 2,
    NER_SHELLICON_TEXT = 3,
    NER_SHELLICON_IMAGE = 4,
    NER_SHELLICON_ARCHIVE = 5,
    NER_SHELLICON_PROGRAM = 6,
    NER_SHELLICON_DRIVE = 7,
    NER_SHELLICON_COUNT = 8
};

// Without SHGFI_USEFILEATTRIBUTES the path must exist (0 otherwise); with it only the name and
// the attributes count. With SHGFI_SYSICONINDEX the answer is the image list the index is of,
// otherwise non-zero on success. An icon made for SHGFI_ICON is the caller's to destroy.
DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD fileAttributes, SHFILEINFOW* info, UINT infoSize, UINT flags);

constexpr int SE_ERR_FNF = 2;
constexpr int SE_ERR_PNF = 3;
constexpr int SE_ERR_ACCESSDENIED = 5;
constexpr int SE_ERR_OOM = 8;
constexpr int SE_ERR_NOASSOC = 31;

constexpr ULONG SEE_MASK_DEFAULT = 0x0;
constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x40;
constexpr ULONG SEE_MASK_FLAG_DDEWAIT = 0x100;
constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x400;

struct SHELLEXECUTEINFOW {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCWSTR lpVerb;
    LPCWSTR lpFile;
    LPCWSTR lpParameters;
    LPCWSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp; // above 32 on success, an SE_ERR_* number otherwise
    void* lpIDList;
    LPCWSTR lpClass;
    void* hkeyClass;
    DWORD dwHotKey;
    HANDLE hIcon;
    HANDLE hProcess; // always null: the started program is not the caller's child
};

// A null or empty verb, "open" and "edit" open a document, folder or URL ("scheme://...",
// "mailto:") with the opener program and run a program file with the parameters split by the
// Windows command-line rules; every other verb gives SE_ERR_NOASSOC (ERROR_NO_ASSOCIATION).
// A relative file name is taken in the folder given; what starts runs detached, in the caller's
// folder.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        int showCommand);
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

constexpr DWORD OFFLINE_STATUS_LOCAL = 0x1;
constexpr DWORD OFFLINE_STATUS_REMOTE = 0x2;
constexpr DWORD OFFLINE_STATUS_INCOMPLETE = 0x4;
// No file here is an offline file: E_FAIL, the status untouched; E_INVALIDARG without a path.
HRESULT SHIsFileAvailableOffline(LPCWSTR path, DWORD* status);
