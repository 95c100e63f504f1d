// Resources compiled into a program: tools/resgen turns a program's resource description into
// generated C++ tables that register themselves under the program's module handle when the
// program starts; FindResourceW, LoadResource, LockResource and LoadStringW serve them. Icons
// and cursors are kept as the Windows resource compiler keeps them (a group directory plus one
// entry per frame), bitmaps as DIBs without their file header, menus, accelerators and dialog
// templates in their binary resource forms.
//
// Threads: any thread; the tables are read-only once registered.
#pragma once

#include <cstddef>

#include "platform-gui/api/win-base.h"

NER_DECLARE_GUI_HANDLE(HRSRC);
using HGLOBAL = HANDLE;

inline LPCWSTR const RT_CURSOR = MAKEINTRESOURCEW(1);
inline LPCWSTR const RT_BITMAP = MAKEINTRESOURCEW(2);
inline LPCWSTR const RT_ICON = MAKEINTRESOURCEW(3);
inline LPCWSTR const RT_MENU = MAKEINTRESOURCEW(4);
inline LPCWSTR const RT_DIALOG = MAKEINTRESOURCEW(5);
inline LPCWSTR const RT_STRING = MAKEINTRESOURCEW(6);
inline LPCWSTR const RT_ACCELERATOR = MAKEINTRESOURCEW(9);
inline LPCWSTR const RT_RCDATA = MAKEINTRESOURCEW(10);
inline LPCWSTR const RT_GROUP_CURSOR = MAKEINTRESOURCEW(12);
inline LPCWSTR const RT_GROUP_ICON = MAKEINTRESOURCEW(14);
// A toolbar's buttons: WORD version (1), width and height of the images, count, then the
// count commands (0 a separator); the images are the bitmap of the same name.
inline LPCWSTR const RT_TOOLBAR = MAKEINTRESOURCEW(241);
inline LPCWSTR const RT_PNG = nullptr; // PNG files are kept as RT_RCDATA

constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_INVALID_DATA = 13;

// The program's own module for a null name; a module registered under the name otherwise.
HMODULE GetModuleHandleW(LPCWSTR name);
// No library is loaded from a file: a module registered under the name, or one of the libraries
// whose classes the layer itself provides (the rich edit libraries "Riched20.dll" and
// "RichEdit32.dll", any case), which then has a module of no resources. Others fail with
// ERROR_MOD_NOT_FOUND. FreeLibrary keeps the module.
HMODULE LoadLibraryW(LPCWSTR name);
BOOL FreeLibrary(HMODULE module);
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
BOOL FreeResource(HGLOBAL data);
// With max 0 the buffer receives a read-only pointer to the string (not terminated) and the
// answer is its length.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int max);

// What a generated table holds: one entry per resource. A name or type with a text has id 0.
struct NerResourceEntry {
    const char16_t* typeName;
    WORD typeId;
    const char16_t* name;
    WORD id;
    const unsigned char* data;
    size_t size;
};
// Registers a table under a module (the program's own for the name null); the entries stay
// owned by the caller and must live as long as the process. False when the module already has
// a table.
bool NerRegisterResources(LPCWSTR moduleName, const NerResourceEntry* entries, size_t count);
