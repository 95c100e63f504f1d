#include "ssh/hostkeys/hostkey-store.h"

#include <cstring>
#include <strings.h>

#include "platform/errors.h"
#include "platform/registry.h"
#include "portable/system/ner-textconv.h"
#include "ssh/base/ssh-text.h"
#include "ssh/hash/sha256.h"

namespace {

const char16_t kStoreKey[] = u"Software\\Nerin Systems\\Korvelan\\SshHostKeys";

// "@<port>:<host>": what every value of one host and port ends with.
CStringW HostSuffix(const char* host, int port) {
    CStringA suffix;
    suffix.Format("@%d:%s", port, host);
    return NerUtf8ToWide(suffix);
}

CStringW ValueName(const char* host, int port, const char* key_type) {
    return NerUtf8ToWide(key_type) + HostSuffix(host, port);
}

struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h)
            RegCloseKey(h);
    }
};

bool ReadText(HKEY key, const char16_t* name, CStringW& text) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return false;
    CStringW value;
    char16_t* buffer = value.GetBuffer(static_cast<int>(size / sizeof(char16_t)) + 1);
    const LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    value.ReleaseBuffer(static_cast<int>(size / sizeof(char16_t)));
    if (rc != ERROR_SUCCESS)
        return false;
    while (!value.IsEmpty() && value[value.GetLength() - 1] == 0)
        value.Truncate(value.GetLength() - 1);
    text = value;
    return true;
}

bool EndsWithNoCase(const CStringW& text, const CStringW& suffix) {
    if (text.GetLength() < suffix.GetLength())
        return false;
    return text.Right(suffix.GetLength()).CompareNoCase(suffix) == 0;
}

} // namespace

int hostkey_store_lookup(const char* host, int port, const char* key_type, const char* key_text) {
    Key key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kStoreKey, 0, KEY_READ, &key.h) != ERROR_SUCCESS)
        return HOSTKEY_UNKNOWN;
    const CStringW name = ValueName(host, port, key_type);
    CStringW stored;
    if (ReadText(key.h, name, stored))
        return stored == NerUtf8ToWide(key_text) ? HOSTKEY_MATCH : HOSTKEY_CHANGED;
    const CStringW suffix = HostSuffix(host, port);
    for (DWORD i = 0;; ++i) {
        char16_t valueName[1024];
        DWORD chars = sizeof valueName / sizeof valueName[0];
        const LSTATUS rc = RegEnumValueW(key.h, i, valueName, &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_MORE_DATA)
            continue;
        if (rc != ERROR_SUCCESS)
            break;
        if (EndsWithNoCase(CStringW(valueName), suffix))
            return HOSTKEY_CHANGED;
    }
    return HOSTKEY_UNKNOWN;
}

bool hostkey_store_save(const char* host, int port, const char* key_type, const char* key_text) {
    Key key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kStoreKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key.h, nullptr) != ERROR_SUCCESS)
        return false;
    const CStringW name = ValueName(host, port, key_type);
    const CStringW text = NerUtf8ToWide(key_text);
    return RegSetValueExW(key.h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.GetString()),
                          static_cast<DWORD>((text.GetLength() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
}

void hostkey_sha256_fingerprint(const unsigned char* blob, int len, char out[96]) {
    unsigned char digest[32];
    sha256_digest(blob, static_cast<size_t>(len), digest);
    std::strcpy(out, "SHA256:");
    char* p = out + 7;
    for (int i = 0; i < 32; i += 3) {
        char four[4];
        const int n = 32 - i < 3 ? 32 - i : 3;
        base64_encode_block(digest + i, n, four);
        for (char c : four)
            if (c != '=')
                *p++ = c;
    }
    *p = 0;
}

bool hostkey_fingerprint_matches(const char* pinned, const char* shown) {
    if (!pinned || !shown)
        return false;
    if (strncasecmp(pinned, "SHA256:", 7) == 0)
        pinned += 7;
    if (strncasecmp(shown, "SHA256:", 7) == 0)
        shown += 7;
    size_t n = std::strlen(pinned);
    while (n > 0 && pinned[n - 1] == '=')
        --n;
    return n > 0 && std::strlen(shown) == n && std::strncmp(pinned, shown, n) == 0;
}
