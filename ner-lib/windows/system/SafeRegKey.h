// Registry access of the whole program. CSafeRegKey holds one open key and its readable path
// ("HKEY_CURRENT_USER\Software\Nerin Systems\Korvelan"), which every error text names; the
// one-call functions open or create a key, read, write or delete one value and close it again.
// Under them lies the platform's file-backed registry (platform/registry.h).
//
// Every member that can fail fills an error text and returns false; the error kind is the
// caller's to choose. A CSafeRegKey belongs to one thread at a time; the one-call functions
// keep no state, and concurrent changes of one key from several threads or processes are
// serialised by the registry itself.
#pragma once

#include "portable/collections/ner-array.h"
#include "portable/formats/ner-stream.h"
#include "portable/base/ner-string.h"
#include "platform/registry.h"
#include "platform/types.h"

namespace NER {

// The rights the one-call functions add to the caller's mask.
constexpr REGSAM kNerRegReadAccess = KEY_READ;                                       // 0x20019
constexpr REGSAM kNerRegWriteAccess = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE; // 0x2001F

class CSafeRegKey {
public:
    CSafeRegKey() = default;
    virtual ~CSafeRegKey();
    CSafeRegKey(const CSafeRegKey&) = delete;
    CSafeRegKey& operator=(const CSafeRegKey&) = delete;

    // Opening again closes the key held so far only once the new one is open: a failed open
    // leaves the object as it was. A null subkey opens the root itself.
    bool Open(HKEY hRoot, const char16_t* pszSubKey, CStringW& sErr, REGSAM sam = kNerRegReadAccess);
    bool Create(HKEY hRoot, const char16_t* pszSubKey, CStringW& sErr, REGSAM sam = kNerRegWriteAccess);
    bool OpenChild(const CSafeRegKey& parent, const char16_t* pszSubKey, CStringW& sErr,
                   REGSAM sam = kNerRegReadAccess);
    void Close();

    HKEY GetHandle() const { return m_hKey; }
    const CStringW& GetPath() const { return m_sPath; }

    // A REG_DWORD of exactly four bytes; value changes only on success.
    bool GetDword(DWORD& value, const char16_t* pszName, CStringW& sErr);
    // Any value read as text: its size in bytes halved, less the stored terminating zero.
    bool GetString(CStringW& s, const char16_t* pszName, CStringW& sErr);
    // Any value's bytes; the block is emptied on every failure.
    bool GetBinary(CNerBlob& block, const char16_t* pszName, CStringW& sErr);
    bool SetString(const CStringW& s, const char16_t* pszName, CStringW& sErr);
    bool SetDword(DWORD value, const char16_t* pszName, CStringW& sErr);
    bool DeleteValue(const char16_t* pszName, CStringW& sErr);

    // The end of a list is reported as a failure like any other.
    bool EnumKey(DWORD index, char16_t* pszName, DWORD* pcchName, char16_t* pszClass, DWORD* pcchClass,
                 FILETIME* pLastWrite, CStringW& sErr);
    bool EnumValue(DWORD index, char16_t* pszName, DWORD* pcchName, DWORD* pType, BYTE* pData, DWORD* pcbData,
                   CStringW& sErr);
    bool QueryInfo(char16_t* pszClass, DWORD* pcchClass, DWORD* pSubKeys, DWORD* pMaxSubKeyLen,
                   DWORD* pMaxClassLen, DWORD* pValues, DWORD* pMaxValueNameLen, DWORD* pMaxValueLen,
                   DWORD* pSecurityDescriptorSize, FILETIME* pLastWrite, CStringW& sErr);
    // Stop at the first name that cannot be read; the array keeps its full count then.
    bool GetSubKeyNames(CNerArray<CStringW>& names, CStringW& sErr);
    bool GetValueNames(CNerArray<CStringW>& names, CStringW& sErr);
    // The subkey with everything below it.
    bool DeleteKeyTree(const char16_t* pszSubKey, CStringW& sErr, REGSAM sam = 0);

private:
    bool Adopt(LSTATUS rc, HKEY hNew, const CStringW& sPath, const char16_t* pszVerb,
               const char16_t* pszSubKey, const CStringW& sWhere, CStringW& sErr);

    HKEY m_hKey = nullptr;
    CStringW m_sPath;
};

// The readable name of a root; any other handle is reported and named "".
CStringW NerRegRootName(HKEY hRoot);

// One-call functions. The silent ones drop every failure: a read leaves the value as it was.
void NerRegReadDword(DWORD& value, HKEY hRoot, const char16_t* pszSubKey, const char16_t* pszName,
                     REGSAM sam = 0);
void NerRegReadString(CStringW& value, HKEY hRoot, const char16_t* pszSubKey, const char16_t* pszName,
                      REGSAM sam = 0);
bool NerRegReadDwordEx(DWORD& value, HKEY hRoot, const char16_t* pszSubKey, const char16_t* pszName,
                       REGSAM sam, CStringW& sErr);
bool NerRegReadStringEx(CStringW& value, HKEY hRoot, const char16_t* pszSubKey, const char16_t* pszName,
                        REGSAM sam, CStringW& sErr);
void NerRegWriteString(const CStringW& value, HKEY hRoot, const char16_t* pszSubKey, const char16_t* pszName,
                       REGSAM sam = 0);
void NerRegWriteDword(DWORD value, HKEY hRoot, const char16_t* pszSubKey, const char16_t* pszName,
                      REGSAM sam = 0);
bool NerRegWriteStringEx(const CStringW& value, HKEY hRoot, const char16_t* pszSubKey,
                         const char16_t* pszName, REGSAM sam, CStringW& sErr);
bool NerRegWriteDwordEx(DWORD value, HKEY hRoot, const char16_t* pszSubKey, const char16_t* pszName,
                        REGSAM sam, CStringW& sErr);
void NerRegDeleteValue(HKEY hRoot, const char16_t* pszSubKey, const char16_t* pszName, REGSAM sam = 0);
void NerRegDeleteKeyTree(HKEY hRoot, const char16_t* pszSubKey, const char16_t* pszName, REGSAM sam = 0);

// Deletes the value in the default view and, with bBothViews, in the other one; a value or key
// that is not there is no failure. Linux has one view, so both passes meet the same key.
void NerRegDeleteValueAllViews(HKEY hRoot, const char16_t* pszSubKey, const char16_t* pszName,
                               bool bBothViews, int& nFailures);

// Writes a fresh number to the value, reads it back and deletes it; the key path stays.
bool NerRegTestWritable(HKEY hRoot, const char16_t* pszKeyPath, const char16_t* pszValueName, REGSAM sam);
bool NerRegTestHkcuWritable();
bool NerRegTestHklmWritable();
bool NerRegTestHkcrWritable();

} // namespace NER

using NER::CSafeRegKey;
using NER::kNerRegReadAccess;
using NER::kNerRegWriteAccess;
using NER::NerRegDeleteKeyTree;
using NER::NerRegDeleteValue;
using NER::NerRegDeleteValueAllViews;
using NER::NerRegReadDword;
using NER::NerRegReadDwordEx;
using NER::NerRegReadString;
using NER::NerRegReadStringEx;
using NER::NerRegRootName;
using NER::NerRegTestHkcrWritable;
using NER::NerRegTestHkcuWritable;
using NER::NerRegTestHklmWritable;
using NER::NerRegTestWritable;
using NER::NerRegWriteDword;
using NER::NerRegWriteDwordEx;
using NER::NerRegWriteString;
using NER::NerRegWriteStringEx;
