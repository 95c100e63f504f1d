#include "windows/system/SafeRegKey.h"

#include <time.h>

#include <vector>

#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-sysver.h"
#include "platform/errors.h"

namespace NER {

namespace {

CStringW Text(const char16_t* psz) {
    return psz ? CStringW(psz) : CStringW();
}

CStringW JoinPath(const CStringW& sBase, const char16_t* pszSubKey) {
    CStringW s = sBase;
    if (pszSubKey && *pszSubKey) {
        s += u"\\";
        s += pszSubKey;
    }
    return s;
}

// Reads count names of at most longest units each, one enumeration call per index.
template <class EnumOne>
bool ReadNames(DWORD count, DWORD longest, CNerArray<CStringW>& names, EnumOne enumOne) {
    names.SetCount(count);
    std::vector<char16_t> buf(longest + 1);
    for (DWORD i = 0; i < count; ++i) {
        DWORD len = longest + 1;
        if (!enumOne(i, buf.data(), &len))
            return false;
        names[i] = CStringW(buf.data(), static_cast<int>(len));
    }
    return true;
}

} // namespace

CStringW NerRegRootName(HKEY hRoot) {
    if (hRoot == HKEY_CURRENT_USER)
        return u"HKEY_CURRENT_USER";
    if (hRoot == HKEY_LOCAL_MACHINE)
        return u"HKEY_LOCAL_MACHINE";
    if (hRoot == HKEY_CLASSES_ROOT)
        return u"HKEY_CLASSES_ROOT";
    if (hRoot == HKEY_USERS)
        return u"HKEY_USERS";
    NerAssertReport("SafeRegKey", __LINE__, 0, u"FALSE", 1);
    return CStringW();
}

CSafeRegKey::~CSafeRegKey() {
    Close();
}

void CSafeRegKey::Close() {
    if (m_hKey)
        RegCloseKey(m_hKey);
    m_hKey = nullptr;
    m_sPath.Empty();
}

bool CSafeRegKey::Adopt(LSTATUS rc, HKEY hNew, const CStringW& sPath, const char16_t* pszVerb,
                        const char16_t* pszSubKey, const CStringW& sWhere, CStringW& sErr) {
    if (rc != ERROR_SUCCESS) {
        sErr.Format(u"Cannot %s registry key '%s' in '%s': %s", pszVerb, Text(pszSubKey), sWhere,
                    NerGetWin32ErrorText(static_cast<DWORD>(rc)));
        return false;
    }
    Close();
    m_hKey = hNew;
    m_sPath = sPath;
    return true;
}

bool CSafeRegKey::Open(HKEY hRoot, const char16_t* pszSubKey, CStringW& sErr, REGSAM sam) {
    CStringW sRoot;
    if (!hRoot)
        NerAssertReport("SafeRegKey", __LINE__, 0, pszSubKey ? pszSubKey : u"", 1);
    else
        sRoot = NerRegRootName(hRoot);
    HKEY hNew = nullptr;
    LSTATUS rc = RegOpenKeyExW(hRoot, pszSubKey, 0, sam, &hNew);
    return Adopt(rc, hNew, JoinPath(sRoot, pszSubKey), u"open", pszSubKey, sRoot, sErr);
}

bool CSafeRegKey::Create(HKEY hRoot, const char16_t* pszSubKey, CStringW& sErr, REGSAM sam) {
    if (!hRoot) {
        sErr.Format(u"Create: No parent for registry key '%s'", Text(pszSubKey));
        return false;
    }
    CStringW sRoot = NerRegRootName(hRoot);
    HKEY hNew = nullptr;
    LSTATUS rc =
        RegCreateKeyExW(hRoot, pszSubKey, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &hNew, nullptr);
    return Adopt(rc, hNew, JoinPath(sRoot, pszSubKey), u"create", pszSubKey, sRoot, sErr);
}

bool CSafeRegKey::OpenChild(const CSafeRegKey& parent, const char16_t* pszSubKey, CStringW& sErr,
                            REGSAM sam) {
    if (!parent.m_hKey) {
        sErr.Format(u"Could not create parent registry key '%s' for key '%s'", parent.m_sPath,
                    Text(pszSubKey));
        return false;
    }
    // The parent's path is taken before the call: the parent may be this object.
    CStringW sParent = parent.m_sPath;
    HKEY hNew = nullptr;
    LSTATUS rc = RegOpenKeyExW(parent.m_hKey, pszSubKey, 0, sam, &hNew);
    return Adopt(rc, hNew, JoinPath(sParent, pszSubKey), u"open", pszSubKey, sParent, sErr);
}

bool CSafeRegKey::GetDword(DWORD& value, const char16_t* pszName, CStringW& sErr) {
    if (!m_hKey) {
        sErr.Format(u"Cannot get registry value '%s' in '%s': parent was not created", Text(pszName),
                    m_sPath);
        return false;
    }
    DWORD type = 0, read = 0, size = sizeof read;
    LSTATUS rc = RegQueryValueExW(m_hKey, pszName, nullptr, &type, reinterpret_cast<BYTE*>(&read), &size);
    if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof read) {
        sErr.Format(u"Cannot read registry value '%s' in '%s'", Text(pszName), m_sPath);
        return false;
    }
    value = read;
    return true;
}

bool CSafeRegKey::GetString(CStringW& s, const char16_t* pszName, CStringW& sErr) {
    if (!m_hKey) {
        sErr.Format(u"Cannot get registry value '%s' in '%s': parent was not created", Text(pszName),
                    m_sPath);
        return false;
    }
    std::vector<char16_t> buf(260);
    DWORD type = 0, size = static_cast<DWORD>(buf.size() * sizeof(char16_t));
    LSTATUS rc =
        RegQueryValueExW(m_hKey, pszName, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
    if (rc == ERROR_MORE_DATA) {
        buf.assign(size / sizeof(char16_t) + 1, u'\0');
        rc = RegQueryValueExW(m_hKey, pszName, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
    }
    if (rc != ERROR_SUCCESS) {
        sErr.Format(u"Cannot read registry value '%s' in '%s'", Text(pszName), m_sPath);
        return false;
    }
    // The stored terminating zero is not part of the text; a value too short for one is empty.
    int chars = static_cast<int>(size / sizeof(char16_t)) - 1;
    s = CStringW(buf.data(), chars > 0 ? chars : 0);
    return true;
}

bool CSafeRegKey::GetBinary(CNerBlob& block, const char16_t* pszName, CStringW& sErr) {
    if (!m_hKey) {
        block.Free();
        sErr.Format(u"Cannot get registry value '%s' in '%s': parent was not created", Text(pszName),
                    m_sPath);
        return false;
    }
    DWORD type = 0, size = 0;
    LSTATUS rc = RegQueryValueExW(m_hKey, pszName, nullptr, &type, nullptr, &size);
    std::vector<BYTE> buf;
    if (rc == ERROR_SUCCESS) {
        buf.resize(size);
        rc = RegQueryValueExW(m_hKey, pszName, nullptr, &type, buf.data(), &size);
    }
    if (rc != ERROR_SUCCESS || !block.SetData(buf.data(), size)) {
        block.Free();
        sErr.Format(u"Cannot read registry value '%s' in '%s'", Text(pszName), m_sPath);
        return false;
    }
    return true;
}

bool CSafeRegKey::SetString(const CStringW& s, const char16_t* pszName, CStringW& sErr) {
    if (!m_hKey) {
        sErr.Format(u"Cannot set registry value '%s' in '%s': parent was not created", Text(pszName),
                    m_sPath);
        return false;
    }
    DWORD bytes = static_cast<DWORD>(s.GetLength() + 1) * sizeof(char16_t);
    LSTATUS rc =
        RegSetValueExW(m_hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(s.GetString()), bytes);
    if (rc != ERROR_SUCCESS) {
        sErr.Format(u"Cannot set registry value '%s' in '%s': %s", Text(pszName), m_sPath,
                    NerGetWin32ErrorText(static_cast<DWORD>(rc)));
        return false;
    }
    return true;
}

bool CSafeRegKey::SetDword(DWORD value, const char16_t* pszName, CStringW& sErr) {
    if (!m_hKey) {
        sErr.Format(u"Cannot set registry value '%s' in '%s': parent was not created", Text(pszName),
                    m_sPath);
        return false;
    }
    LSTATUS rc =
        RegSetValueExW(m_hKey, pszName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    if (rc != ERROR_SUCCESS) {
        sErr.Format(u"Cannot set registry value '%s' in '%s': %s", Text(pszName), m_sPath,
                    NerGetWin32ErrorText(static_cast<DWORD>(rc)));
        return false;
    }
    return true;
}

bool CSafeRegKey::DeleteValue(const char16_t* pszName, CStringW& sErr) {
    // Made also without a key: the registry's own answer then names what is wrong.
    LSTATUS rc = RegDeleteValueW(m_hKey, pszName);
    if (rc != ERROR_SUCCESS) {
        sErr.Format(u"Cannot delete registry value '%s' in '%s': %s", Text(pszName), m_sPath,
                    NerGetWin32ErrorText(static_cast<DWORD>(rc)));
        return false;
    }
    return true;
}

bool CSafeRegKey::EnumKey(DWORD index, char16_t* pszName, DWORD* pcchName, char16_t* pszClass,
                          DWORD* pcchClass, FILETIME* pLastWrite, CStringW& sErr) {
    if (!m_hKey) {
        sErr.Format(u"Cannot enum registry key in '%s': parent was not created", m_sPath);
        return false;
    }
    if (RegEnumKeyExW(m_hKey, index, pszName, pcchName, nullptr, pszClass, pcchClass, pLastWrite) !=
        ERROR_SUCCESS) {
        sErr.Format(u"Cannot enum registry key '%s'", m_sPath);
        return false;
    }
    return true;
}

bool CSafeRegKey::EnumValue(DWORD index, char16_t* pszName, DWORD* pcchName, DWORD* pType, BYTE* pData,
                            DWORD* pcbData, CStringW& sErr) {
    if (!m_hKey) {
        sErr.Format(u"Cannot enum registry value in '%s': parent was not created", m_sPath);
        return false;
    }
    if (RegEnumValueW(m_hKey, index, pszName, pcchName, nullptr, pType, pData, pcbData) != ERROR_SUCCESS) {
        sErr.Format(u"Cannot enum registry value '%s'", m_sPath);
        return false;
    }
    return true;
}

bool CSafeRegKey::QueryInfo(char16_t* pszClass, DWORD* pcchClass, DWORD* pSubKeys, DWORD* pMaxSubKeyLen,
                            DWORD* pMaxClassLen, DWORD* pValues, DWORD* pMaxValueNameLen, DWORD* pMaxValueLen,
                            DWORD* pSecurityDescriptorSize, FILETIME* pLastWrite, CStringW& sErr) {
    if (!m_hKey) {
        sErr.Format(u"Cannot query info key in '%s': parent was not created", m_sPath);
        return false;
    }
    if (RegQueryInfoKeyW(m_hKey, pszClass, pcchClass, nullptr, pSubKeys, pMaxSubKeyLen, pMaxClassLen, pValues,
                         pMaxValueNameLen, pMaxValueLen, pSecurityDescriptorSize,
                         pLastWrite) != ERROR_SUCCESS) {
        sErr.Format(u"Cannot query registry key '%s'", m_sPath);
        return false;
    }
    return true;
}

bool CSafeRegKey::GetSubKeyNames(CNerArray<CStringW>& names, CStringW& sErr) {
    DWORD count = 0, longest = 0;
    if (!QueryInfo(nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   sErr))
        return false;
    return ReadNames(count, longest, names, [&](DWORD i, char16_t* buf, DWORD* len) {
        return EnumKey(i, buf, len, nullptr, nullptr, nullptr, sErr);
    });
}

bool CSafeRegKey::GetValueNames(CNerArray<CStringW>& names, CStringW& sErr) {
    DWORD count = 0, longest = 0;
    if (!QueryInfo(nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr,
                   sErr))
        return false;
    return ReadNames(count, longest, names, [&](DWORD i, char16_t* buf, DWORD* len) {
        return EnumValue(i, buf, len, nullptr, nullptr, nullptr, sErr);
    });
}

bool CSafeRegKey::DeleteKeyTree(const char16_t* pszSubKey, CStringW& sErr, REGSAM sam) {
    {
        CSafeRegKey child;
        if (!child.OpenChild(*this, pszSubKey, sErr, sam | kNerRegWriteAccess))
            return false;
        DWORD count = 0, longest = 0;
        if (!child.QueryInfo(nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, sErr))
            return false;
        std::vector<char16_t> buf(longest + 1);
        // Always the first subkey: each deletion moves the next one to the front.
        for (DWORD i = 0; i < count; ++i) {
            DWORD len = longest + 1;
            if (!child.EnumKey(0, buf.data(), &len, nullptr, nullptr, nullptr, sErr))
                return false;
            CStringW sName(buf.data(), static_cast<int>(len));
            if (!child.DeleteKeyTree(sName.GetString(), sErr, sam))
                return false;
        }
    }
    LSTATUS rc = RegDeleteKeyW(m_hKey, pszSubKey);
    if (rc != ERROR_SUCCESS) {
        sErr.Format(u"Cannot delete key '%s' in '%s': '%s'", Text(pszSubKey), m_sPath,
                    NerGetWin32ErrorText(static_cast<DWORD>(rc)));
        return false;
    }
    return true;
}

// --- one-call functions ---------------------------------------------------------------------

bool NerRegReadDwordEx(DWORD& value, HKEY hRoot, const char16_t* pszSubKey, const char16_t* pszName,
                       REGSAM sam, CStringW& sErr) {
    CSafeRegKey key;
    return key.Open(hRoot, pszSubKey, sErr, sam | kNerRegReadAccess) && key.GetDword(value, pszName, sErr);
}

bool NerRegReadStringEx(CStringW& value, HKEY hRoot, const char16_t* pszSubKey, const char16_t* pszName,
                        REGSAM sam, CStringW& sErr) {
    CSafeRegKey key;
    return key.Open(hRoot, pszSubKey, sErr, sam | kNerRegReadAccess) && key.GetString(value, pszName, sErr);
}

void NerRegReadDword(DWORD& value, HKEY hRoot, const char16_t* pszSubKey, const char16_t* pszName,
                     REGSAM sam) {
    CStringW sErr;
    NerRegReadDwordEx(value, hRoot, pszSubKey, pszName, sam, sErr);
}

void NerRegReadString(CStringW& value, HKEY hRoot, const char16_t* pszSubKey, const char16_t* pszName,
                      REGSAM sam) {
    CStringW sErr;
    NerRegReadStringEx(value, hRoot, pszSubKey, pszName, sam, sErr);
}

bool NerRegWriteStringEx(const CStringW& value, HKEY hRoot, const char16_t* pszSubKey,
                         const char16_t* pszName, REGSAM sam, CStringW& sErr) {
    CSafeRegKey key;
    return key.Create(hRoot, pszSubKey, sErr, sam | kNerRegWriteAccess) &&
           key.SetString(value, pszName, sErr);
}

bool NerRegWriteDwordEx(DWORD value, HKEY hRoot, const char16_t* pszSubKey, const char16_t* pszName,
                        REGSAM sam, CStringW& sErr) {
    CSafeRegKey key;
    return key.Create(hRoot, pszSubKey, sErr, sam | kNerRegWriteAccess) && key.SetDword(value, pszName, sErr);
}

void NerRegWriteString(const CStringW& value, HKEY hRoot, const char16_t* pszSubKey, const char16_t* pszName,
                       REGSAM sam) {
    CStringW sErr;
    NerRegWriteStringEx(value, hRoot, pszSubKey, pszName, sam, sErr);
}

void NerRegWriteDword(DWORD value, HKEY hRoot, const char16_t* pszSubKey, const char16_t* pszName,
                      REGSAM sam) {
    CStringW sErr;
    NerRegWriteDwordEx(value, hRoot, pszSubKey, pszName, sam, sErr);
}

void NerRegDeleteValue(HKEY hRoot, const char16_t* pszSubKey, const char16_t* pszName, REGSAM sam) {
    CSafeRegKey key;
    CStringW sErr;
    if (key.Open(hRoot, pszSubKey, sErr, sam | kNerRegWriteAccess))
        key.DeleteValue(pszName, sErr);
}

void NerRegDeleteKeyTree(HKEY hRoot, const char16_t* pszSubKey, const char16_t* pszName, REGSAM sam) {
    CSafeRegKey key;
    CStringW sErr;
    if (key.Open(hRoot, pszSubKey, sErr, sam | kNerRegWriteAccess))
        key.DeleteKeyTree(pszName, sErr, sam);
}

void NerRegDeleteValueAllViews(HKEY hRoot, const char16_t* pszSubKey, const char16_t* pszName,
                               bool bBothViews, int& nFailures) {
    nFailures = 0;
    auto deleteIn = [&](REGSAM view) {
        HKEY key = nullptr;
        LSTATUS rc = RegOpenKeyExW(hRoot, pszSubKey, 0, kNerRegWriteAccess | view, &key);
        if (rc != ERROR_SUCCESS) {
            if (rc != static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND))
                ++nFailures;
            return;
        }
        rc = RegDeleteValueW(key, pszName);
        if (rc != ERROR_SUCCESS && rc != static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND))
            ++nFailures;
        RegCloseKey(key);
    };
    deleteIn(0);
    if (bBothViews)
        deleteIn(g_bWow64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY);
}

bool NerRegTestWritable(HKEY hRoot, const char16_t* pszKeyPath, const char16_t* pszValueName, REGSAM sam) {
    // The low half of the current time as a file time: a value no earlier test left behind.
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    uint64_t ft = static_cast<uint64_t>(now.tv_sec) * 10000000ull + static_cast<uint64_t>(now.tv_nsec) / 100 +
                  116444736000000000ull;
    DWORD written = static_cast<DWORD>(ft), read = 0;
    if (written == 0)
        written = 1; // 0 is what the read-back starts from: it would pass without any write

    NerRegWriteDword(written, hRoot, pszKeyPath, pszValueName, sam);
    NerRegReadDword(read, hRoot, pszKeyPath, pszValueName, sam);
    NerRegDeleteValue(hRoot, pszKeyPath, pszValueName, sam);
    return read == written;
}

bool NerRegTestHkcuWritable() {
    return NerRegTestWritable(HKEY_CURRENT_USER, u"Software\\Nerin Systems", u"plw", kNerRegWriteAccess);
}

bool NerRegTestHklmWritable() {
    return NerRegTestWritable(HKEY_LOCAL_MACHINE, u"Software\\Nerin Systems", u"plw", kNerRegWriteAccess);
}

bool NerRegTestHkcrWritable() {
    bool writable = NerRegTestWritable(HKEY_CLASSES_ROOT, u"Test.Class.1", u"plw", kNerRegWriteAccess);
    NerRegDeleteKeyTree(HKEY_CLASSES_ROOT, nullptr, u"Test.Class.1", kNerRegWriteAccess);
    return writable;
}

} // namespace NER
