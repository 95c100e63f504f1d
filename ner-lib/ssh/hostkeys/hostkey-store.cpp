/*
 * Keeps the known SSH host keys in the user's registry, one text value per key type, port and
 * host, and compares offered keys with them. Lookup tells a matching, a changed and an unknown key
 * apart; save adds or overwrites one value, and replace also removes the host's keys of other
 * types. For display, a stored text is turned back into the server's binary form and hashed to a
 * SHA256 fingerprint.
 */
#include "ssh/hostkeys/hostkey-store.h"

#include <cstring>
#include <strings.h>

#include <vector>

#include "platform/errors.h"
#include "platform/hexdigit.h"
#include "platform/registry.h"
#include "portable/system/ner-textconv.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/base/ssh-text.h"
#include "ssh/bignum/bignum.h"
#include "ssh/hash/sha256.h"
#include "ssh/keys/dsa.h"
#include "ssh/keys/hostkey-alg.h"
#include "ssh/keys/rsa.h"

namespace {

const char16_t kStoreKey[] = u"Software\\Nerin Systems\\Korvelan\\SshHostKeys";

// "@<port>:<host>": what every value of one host and port ends with.
CStringW HostSuffix(const char* host, int port) {
    CStringA suffix;
    suffix.Format("@%d:%s", port, host);
    return NerUtf8ToWide(suffix);
}

// Type "rsa2", port 22 and host "example.com" give "rsa2@22:example.com". The "@" in the suffix
// keeps port 22 from matching a value for port 122.
CStringW ValueName(const char* host, int port, const char* key_type) {
    return NerUtf8ToWide(key_type) + HostSuffix(host, port);
}

// Closes the registry key on every return path; h stays null if nothing was opened.
struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h)
            RegCloseKey(h);
    }
};

// Asks for type and size first, then reads the data. Anything but a REG_SZ value is refused, and
// text is left untouched on failure.
bool ReadText(HKEY key, const char16_t* name, CStringW& text) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return false;
    CStringW value;
    // size counts bytes: "0x23" with its terminator is 10 bytes, so 5 characters, and the buffer
    // gets room for 6.
    char16_t* buffer = value.GetBuffer(static_cast<int>(size / sizeof(char16_t)) + 1);
    const LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    value.ReleaseBuffer(static_cast<int>(size / sizeof(char16_t)));
    if (rc != ERROR_SUCCESS)
        return false;
    // The stored data includes the terminator that hostkey_store_save writes; left in, it would
    // make the comparison in hostkey_store_lookup fail for equal keys.
    while (!value.IsEmpty() && value[value.GetLength() - 1] == 0)
        value.Truncate(value.GetLength() - 1);
    text = value;
    return true;
}

// Case is ignored because registry value names and host names do not depend on it.
bool EndsWithNoCase(const CStringW& text, const CStringW& suffix) {
    if (text.GetLength() < suffix.GetLength())
        return false;
    return text.Right(suffix.GetLength()).CompareNoCase(suffix) == 0;
}

// The names of every value of the host and port, whatever the type.
std::vector<CStringW> ValuesOf(HKEY key, const char* host, int port) {
    std::vector<CStringW> names;
    const CStringW suffix = HostSuffix(host, port);
    for (DWORD i = 0;; ++i) {
        char16_t valueName[1024];
        // The call overwrites chars with the length of the name found, so it is set again on each
        // pass.
        DWORD chars = sizeof valueName / sizeof valueName[0];
        const LSTATUS rc = RegEnumValueW(key, i, valueName, &chars, nullptr, nullptr, nullptr, nullptr);
        // A name too long for the buffer is passed over; continue still advances i, so the
        // enumeration goes on.
        if (rc == ERROR_MORE_DATA)
            continue;
        if (rc != ERROR_SUCCESS)
            break;
        if (EndsWithNoCase(CStringW(valueName), suffix))
            names.emplace_back(valueName);
    }
    return names;
}

// The numbers of a stored key's text: "0x" and hexadecimal digits each, joined by ",".
bool ReadNumbers(const CStringA& text, std::vector<bignum_t>& numbers) {
    // The test is <= so that an empty text or a trailing comma yields one empty part, which the
    // length check then refuses.
    for (int at = 0; at <= text.GetLength();) {
        int end = text.FindChar(',', at);
        if (end < 0)
            end = text.GetLength();
        const CStringA part = text.Mid(at, end - at);
        if (part.GetLength() < 3 || part[0] != '0' || (part[1] != 'x' && part[1] != 'X'))
            return false;
        // Rounds an odd digit count up: "0x10001" has 5 digits and gets 3 bytes, 01 00 01. Filling
        // runs from the last digit backwards, so the spare half byte is the leading zero.
        std::vector<unsigned char> bytes((static_cast<size_t>(part.GetLength()) - 2 + 1) / 2, 0);
        for (int i = part.GetLength() - 1, n = 0; i >= 2; --i, ++n) {
            const int digit = NerHexDigitValue(part[i]);
            if (digit < 0)
                return false;
            bytes[bytes.size() - 1 - static_cast<size_t>(n / 2)] |=
                static_cast<unsigned char>(digit << (4 * (n % 2)));
        }
        numbers.push_back(bignum_from_be_bytes(bytes.data(), static_cast<int>(bytes.size())));
        at = end + 1;
    }
    return true;
}

// The key a stored text names, in the form the server sends it (its fingerprint is taken over
// that form); empty for a type or a text the store cannot have written.
unsigned char* StoredBlob(const CStringW& type, const CStringA& text, int* len) {
    // Owns the numbers read, also those from a text that turned out bad halfway. The key
    // structures below only borrow them, so they are freed once, after the blob is written.
    std::vector<bignum_t> n;
    unsigned char* blob = nullptr;
    if (hostkey_curve_blob_from_text(NerWideToUtf8(type).GetString(), text.GetString(), &blob, len))
        return blob;
    if (ReadNumbers(text, n)) {
        // The text holds the exponent before the modulus, and the count must fit the type exactly,
        // or no blob is made.
        if ((type == u"rsa2" || type == u"rsa") && n.size() == 2) {
            rsa_key key{};
            key.public_exponent = n[0];
            key.modulus = n[1];
            blob = type == u"rsa2" ? rsa_write_public(&key, len) : rsa1_write_public(&key, len);
        } else if (type == u"dss" && n.size() == 4) {
            dsa_key key{n[0], n[1], n[2], n[3], nullptr};
            blob = dss_write_public(&key, len);
        }
    }
    for (bignum_t b : n)
        bignum_free(b);
    return blob;
}

} // namespace

int hostkey_store_lookup(const char* host, int port, const char* key_type, const char* key_text) {
    Key key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kStoreKey, 0, KEY_READ, &key.h) != ERROR_SUCCESS)
        return HOSTKEY_UNKNOWN;
    const CStringW name = ValueName(host, port, key_type);
    CStringW stored;
    // Texts are compared exactly, so key_text must be formatted just as it was when saved.
    if (ReadText(key.h, name, stored))
        return stored == NerUtf8ToWide(key_text) ? HOSTKEY_MATCH : HOSTKEY_CHANGED;
    // A key of another type for the same host and port counts as changed, not unknown, so a server
    // that switches types is not taken for a new one.
    return ValuesOf(key.h, host, port).empty() ? HOSTKEY_UNKNOWN : HOSTKEY_CHANGED;
}

bool hostkey_store_save(const char* host, int port, const char* key_type, const char* key_text) {
    Key key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kStoreKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key.h, nullptr) != ERROR_SUCCESS)
        return false;
    const CStringW name = ValueName(host, port, key_type);
    const CStringW text = NerUtf8ToWide(key_text);
    // The size is in bytes and includes the terminator, as REG_SZ data should.
    return RegSetValueExW(key.h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.GetString()),
                          static_cast<DWORD>((text.GetLength() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
}

bool hostkey_store_replace(const char* host, int port, const char* key_type, const char* key_text) {
    {
        Key key;
        // If the key cannot be opened the deletion is skipped; where it does not exist yet, the
        // save below creates it.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kStoreKey, 0, KEY_ALL_ACCESS, &key.h) == ERROR_SUCCESS) {
            const CStringW keep = ValueName(host, port, key_type);
            // The names are collected before the first deletion, because deleting during an
            // enumeration by index would shift the values still to come. A failed deletion returns
            // before the new key is saved.
            for (const CStringW& name : ValuesOf(key.h, host, port))
                if (!(name == keep) && RegDeleteValueW(key.h, name) != ERROR_SUCCESS)
                    return false;
        }
    }
    return hostkey_store_save(host, port, key_type, key_text);
}

bool hostkey_store_stored_fingerprint(const char* host, int port, const char* key_type, char out[96]) {
    out[0] = 0;
    Key key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kStoreKey, 0, KEY_READ, &key.h) != ERROR_SUCCESS)
        return false;
    // The key of the type asked for first, else the one of another type.
    std::vector<CStringW> names = ValuesOf(key.h, host, port);
    const CStringW wanted = ValueName(host, port, key_type);
    // Moves the wanted type to the front. Without a match the order stays, and with no names the
    // loop never touches names[0].
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i].CompareNoCase(wanted.GetString()) == 0)
            std::swap(names[0], names[i]);
    const int suffixLength = HostSuffix(host, port).GetLength();
    for (const CStringW& name : names) {
        CStringW text;
        if (!ReadText(key.h, name, text))
            continue;
        int len = 0;
        // Cutting the suffix off the name leaves the type: "rsa2@22:example.com" less its 15
        // characters is "rsa2".
        unsigned char* blob =
            StoredBlob(name.Left(name.GetLength() - suffixLength), NerWideToUtf8(text), &len);
        // A value that gives no blob does not end the search; the next type is tried.
        if (!blob)
            continue;
        hostkey_sha256_fingerprint(blob, len, out);
        ssh_free(blob);
        return true;
    }
    return false;
}

// Writes the prefix and unpadded base64. The 32 bytes make ten groups of 3 and one of 2, so 43
// characters remain after the "=" is dropped, and out needs 51 bytes with the terminator.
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

// The prefix is optional on both sides and its case is ignored, but the base64 part must agree
// exactly, since case carries meaning there.
bool hostkey_fingerprint_matches(const char* pinned, const char* shown) {
    if (!pinned || !shown)
        return false;
    if (strncasecmp(pinned, "SHA256:", 7) == 0)
        pinned += 7;
    if (strncasecmp(shown, "SHA256:", 7) == 0)
        shown += 7;
    size_t n = std::strlen(pinned);
    // Only the pinned text may carry "=" padding; the shown one is expected as
    // hostkey_sha256_fingerprint writes it, without any.
    while (n > 0 && pinned[n - 1] == '=')
        --n;
    // n > 0 keeps an empty pin, or one of just "SHA256:", from matching.
    return n > 0 && std::strlen(shown) == n && std::strncmp(pinned, shown, n) == 0;
}
