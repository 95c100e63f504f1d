// The common file dialogs as dialogs of the layer over the local file system: GetOpenFileNameW
// and GetSaveFileNameW (filters, default extension, several files as a folder and names ended
// by two zeros, the overwrite prompt, files and folders that must exist). Paths are "/" paths.
//
// Threads: a UI thread; the dialog runs modally over its owner.
#pragma once

#include "platform-gui/api/win-dialogs.h"

using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct OPENFILENAMEW {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCWSTR lpstrFilter; // pairs of description and patterns ("*.txt;*.log"), two zeros at the end
    LPWSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex; // from 1; 0 takes the first
    LPWSTR lpstrFile;   // in: the name to start with; out: the choice
    DWORD nMaxFile;
    LPWSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCWSTR lpstrInitialDir;
    LPCWSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCWSTR lpstrDefExt;
    LPARAM lCustData;
    LPOFNHOOKPROC lpfnHook;
    LPCWSTR lpTemplateName;
    void* pvReserved;
    DWORD dwReserved;
    DWORD FlagsEx;
};

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_EXPLORER = 0x00080000;
constexpr DWORD OFN_NODEREFERENCELINKS = 0x00100000;
constexpr DWORD OFN_ENABLESIZING = 0x00800000;
constexpr DWORD OFN_FORCESHOWHIDDEN = 0x10000000;

constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
constexpr DWORD CDERR_INITIALIZATION = 0x0002;
constexpr DWORD FNERR_INVALIDFILENAME = 0x3002;
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

// The controls of the layer's file dialog, for programs and tests that look into it.
constexpr int NER_FILEDLG_FOLDER = 1101; // the folder shown (read-only edit)
constexpr int NER_FILEDLG_UP = 1102;     // up one folder
constexpr int NER_FILEDLG_LIST = 1103;   // the folder's folders and matching files
constexpr int NER_FILEDLG_NAME = 1104;   // the file name edit
constexpr int NER_FILEDLG_TYPE = 1105;   // the filters

// TRUE with the choice in lpstrFile; FALSE when cancelled (CommDlgExtendedError 0) or on an
// error (CommDlgExtendedError says which; FNERR_BUFFERTOOSMALL puts the size needed, in
// characters, in the first two units of lpstrFile).
BOOL GetOpenFileNameW(OPENFILENAMEW* ofn);
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn);
DWORD CommDlgExtendedError();
