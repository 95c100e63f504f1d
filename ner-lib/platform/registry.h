// The registry as the system's code calls it, kept in plain files. Each root is a folder tree
// (a hive): HKEY_CURRENT_USER under $XDG_CONFIG_HOME/korvelan/registry (~/.config when unset),
// HKEY_LOCAL_MACHINE under /etc/korvelan/registry (readable by every user, writable by root),
// HKEY_CLASSES_ROOT as the machine's Software\Classes key. KR_PLATFORM_ROOT=<folder> moves every
// hive to <folder>/registry/<root name>, so tests and cooperating test processes meet there.
// HKEY_USERS has no place of its own on Linux and answers ERROR_NOT_SUPPORTED.
//
// A key is a folder; its subkeys are subfolders and its values live in one typed text file,
// ".values", one line per value. Key and value names are outside input: any name may be given
// and none can reach outside its hive. A name component never contains "\" (the separator); a
// "/", "%", control character, lone surrogate or leading "." is escaped as %XX or %uXXXX, so no
// folder name is "." or ".." and none can be mistaken for the files of the key. Names compare
// case-insensitively and keep the case in which they were first stored.
//
// Changes are safe between processes: every change of a key's values or subkeys takes an
// exclusive flock on the key's ".lock" file, reads the values anew, writes the new set to a
// temporary file, fsyncs it and renames it over ".values"; a new key's folder is synced into
// its parent. Readers take no lock: they always see one complete set. The lock file is its
// writers' alone (0600), so no other user can hold a machine key's lock, and a writer waits
// for the lock a bounded time (10 seconds), then gives up with ERROR_LOCK_VIOLATION. A change
// whose values file would pass the reader's limit is refused with ERROR_INVALID_PARAMETER
// before anything is written. These two failures leave a sentence naming the key, read with
// NerRegLastErrorText.
//
// A delete marks the key under its lock before it removes anything: the folder is renamed to
// ".deleted.<pid>.<n>" and the parent synced, and a writer that gets the key's lock checks that
// the key still stands under its name. A folder of that name whose process is gone (it was
// killed in the middle of a delete) is removed by the next delete of its parent. An open
// handle keeps its key's folder; once the key is deleted every call on the handle answers
// ERROR_KEY_DELETED.
//
// The calls return Win32 numbers (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_MORE_DATA,
// ERROR_NO_MORE_ITEMS, ERROR_KEY_DELETED, ...). A handle may be used from any thread; the
// handle table is locked, and a handle closed while another thread still uses it stays valid
// for that call.
#pragma once

#include <string>

#include "platform/types.h"

struct NerRegKeyHandle;
using HKEY = NerRegKeyHandle*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u));

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Longest key name component, in UTF-16 units, and the largest values file read.
constexpr size_t kNerRegMaxKeyNameChars = 255;
constexpr size_t kNerRegMaxValuesFileBytes = 64u << 20;

// Opens an existing key below hKey (a root or an open key); a null or empty subkey opens hKey
// again. Options are ignored. Asking for KEY_SET_VALUE or KEY_CREATE_SUB_KEY on a key the
// process cannot write answers ERROR_ACCESS_DENIED; the WOW64 view flags have nothing to
// choose on Linux.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);

// Opens the key, creating it and every missing key on the way; the class and security
// attributes are ignored. The disposition (may be null) says whether the last key was new.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const void* lpSecurityAttributes, PHKEY phkResult,
                        DWORD* lpdwDisposition);

LSTATUS RegCloseKey(HKEY hKey);

// The value's type (lpType may be null) and bytes. A null lpData asks for the size only; a
// buffer smaller than the value answers ERROR_MORE_DATA with the size needed in *lpcbData.
// A null or empty name is the key's default value.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                         DWORD* lpcbData);
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);

// Deletes a key that has no subkeys of its own (a key with subkeys: ERROR_ACCESS_DENIED).
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);

// Subkeys in the order of their names compared without case, values in the order in which they
// were first stored. *lpcchName holds the buffer's room in units with its terminating zero and
// receives the name's length without it; too little room answers ERROR_MORE_DATA, an index
// past the end ERROR_NO_MORE_ITEMS. Keys have no class: it comes back empty.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD* lpcchName, DWORD* lpReserved,
                      LPWSTR lpClass, DWORD* lpcchClass, FILETIME* lpftLastWriteTime);
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, DWORD* lpcchValueName, DWORD* lpReserved,
                      DWORD* lpType, BYTE* lpData, DWORD* lpcbData);

// Counts and longest lengths (names in units without the terminating zero, data in bytes);
// every out pointer may be null. The security descriptor size is 0: the folder's owner and
// mode stand in for it.
LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, DWORD* lpcchClass, DWORD* lpReserved, DWORD* lpcSubKeys,
                         DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen, DWORD* lpcValues,
                         DWORD* lpcbMaxValueNameLen, DWORD* lpcbMaxValueLen, DWORD* lpcbSecurityDescriptor,
                         FILETIME* lpftLastWriteTime);

// Whether only the administrator can have put the key's values there: every folder from "/"
// down to the key, and its values file, owned by root and writable by nobody else (a root-owned
// sticky folder such as /tmp above the hive counts as safe, since no one can replace what
// another user put in it). False with the first offending folder or file named in why. The
// administrator's settings (policies) are read only from keys that pass.
bool NerRegKeyIsAdminOnly(HKEY hKey, std::u16string& why);

// The folder that holds a root's hive now (KR_PLATFORM_ROOT and XDG_CONFIG_HOME are read at
// each call); empty for a root without a hive.
std::string NerRegHiveFolder(HKEY root);

// The sentence of the calling thread's last failed registry call, where the number alone does
// not say enough (a key held by another process, a change too large); empty otherwise. Every
// registry call clears it first.
const std::u16string& NerRegLastErrorText();

// How long a change waits for its key's lock (tests); 0 restores the 10 seconds.
void NerRegSetLockWaitForTesting(unsigned milliseconds);
