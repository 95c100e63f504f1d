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

// An item list: one item, a folder's path in UTF-16 (NerPathToIDList makes one).
struct SHITEMID {
    USHORT cb; // with itself; 0 ends the list
    BYTE abID[1];
};
struct ITEMIDLIST {
    SHITEMID mkid;
};
using LPITEMIDLIST = ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;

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
// the attributes count. With SHGFI_PIDL the path is an item list (NerPathToIDList's form). With SHGFI_SYSICONINDEX the answer is the image list the index is of,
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

// --- the folder browser -------------------------------------------------------------------
// SHBrowseForFolderW as a dialog of the layer: a tree of the local folders from "/", and with
// BIF_EDITBOX an edit of the chosen path. Its item lists hold one item, the folder's path; they
// are the caller's, freed with ILFree.
using BFFCALLBACK = int (*)(HWND hwnd, UINT msg, LPARAM lParam, LPARAM data);

struct BROWSEINFOW {
    HWND hwndOwner;
    PCIDLIST_ABSOLUTE pidlRoot; // null: "/"
    LPWSTR pszDisplayName;      // MAX_PATH units: the chosen folder's name
    LPCWSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage; // the chosen folder's system image list index
};

constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
constexpr UINT BIF_DONTGOBELOWDOMAIN = 0x0002;
constexpr UINT BIF_STATUSTEXT = 0x0004;
constexpr UINT BIF_EDITBOX = 0x0010;
constexpr UINT BIF_VALIDATE = 0x0020;
constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;
constexpr UINT BIF_USENEWUI = BIF_NEWDIALOGSTYLE | BIF_EDITBOX;
constexpr UINT BIF_NONEWFOLDERBUTTON = 0x0200;

// The callback's messages, and what it may send the dialog.
constexpr UINT BFFM_INITIALIZED = 1;
constexpr UINT BFFM_SELCHANGED = 2;
constexpr UINT BFFM_ENABLEOK = 0x0400 + 101;
constexpr UINT BFFM_SETSELECTIONW = 0x0400 + 103; // wParam TRUE: lParam a path, else an item list
constexpr UINT BFFM_SETSTATUSTEXTW = 0x0400 + 104;
constexpr UINT BFFM_SETEXPANDED = 0x0400 + 106;

// The controls of the layer's folder browser.
constexpr int NER_FOLDERDLG_TITLE = 1201;
constexpr int NER_FOLDERDLG_TREE = 1202;
constexpr int NER_FOLDERDLG_EDIT = 1203;

// The chosen folder's item list, null when cancelled.
PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info);
// The path of an item list into a buffer of MAX_PATH units; FALSE for none or a longer one.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR path);
// An item list of a "/" path (null for an empty one), and its end.
PIDLIST_ABSOLUTE NerPathToIDList(LPCWSTR path);
void ILFree(PIDLIST_ABSOLUTE pidl);
