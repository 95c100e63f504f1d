// NerProxySettings: the proxy through which the program's HTTP traffic goes: the system's own
// proxy configuration, a proxy given by host and port, or none, with the credentials of that
// proxy. The program options keep one record (and so do the server's settings); the HTTP client
// takes a copy as the effective proxy when connections are made.
//
// Two text forms: the Tix object "ProxyServer" and a small Tic record. The password is plain in
// memory and never written in the clear: both forms carry it as "encrd:" followed by the text
// sealed with the current user's protected-data key (portable/formats/ner-crypt.h), so a
// settings file copied to another computer or read by another account says nothing about it. A
// stored password without the "encrd:" mark is taken as it stands, so files of older versions
// that held it in the clear still load; the next write seals it.
//
// Threads: a plain value with no lock; whoever shares one record between threads guards it (the
// effective proxy of the HTTP client has its own lock).
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class CNerStream;

class NerProxySettings {
public:
    // A new record uses the system's proxy configuration, and no manual proxy.
    NerProxySettings() = default;
    NerProxySettings(const NerProxySettings&) = default;
    NerProxySettings& operator=(const NerProxySettings&) = default;

    // All six members equal; letter case counts in the texts.
    bool operator==(const NerProxySettings& other) const;
    bool operator!=(const NerProxySettings& other) const { return !(*this == other); }

    // One line for logs, the password never shown: "m_bUseProxy_Auto=%d m_bUseProxy_Manual=%d
    // m_sHost=%S m_nPort=%d m_sUserId=%S m_sPasswd=...".
    CStringW Dump() const;

    // "<ProxyServer>", the keys at the level ("UseWinInetProxy" when false, "UseProxyBelow" when
    // true, "Host", "Port", "UserID" and "Password" when not empty or 0; every key with bWriteAll)
    // and "</ProxyServer>", each on a line of its own. Fails without writing anything when the
    // password cannot be sealed.
    bool PutTix(CNerStream& s, bool bWriteAll, int level, DWORD& eErr, CStringW& sErr) const;
    // Reads the object (an "=" before it is taken) over the values already held: keys the text
    // does not name keep their values, unknown keys are skipped. A sealed password that does not
    // open (another computer or user) leaves the password empty, writes "Cannot decrypt
    // Local-Saved Password" to the program log, and the read goes on.
    bool GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr);
    // "[", 'a' manual, 'b' host, 'c' port, 'd' user, 'e' the sealed password, 'f' automatic, "]".
    bool PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const;
    // The letters in any order; others are skipped. A password that does not open is handled as
    // in the Tix reader.
    bool GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr);

    bool m_bUseProxy_Auto = true; // the system's proxy configuration
    bool m_bUseProxy_Manual = false;
    CStringA m_sHost;
    int32_t m_nPort = 0;
    CStringA m_sUserId;
    CStringA m_sPasswd;
};

// The stored form of a password that the settings records keep outside a pass phrase: "encrd:"
// and the text sealed for the current user; empty for an empty password. False with the
// sealing's error; stored is then untouched.
bool NerSealSettingsPassword(const CStringA& plain, CStringA& stored, DWORD& eErr, CStringW& sErr);
bool NerSealSettingsPassword(const CStringW& plain, CStringA& stored, DWORD& eErr, CStringW& sErr);
// The password of a stored value: a sealed text with the "encrd:" mark (any case) is opened, any
// other text is the password itself. A sealed text that does not open gives an empty password,
// the log line "Cannot decrypt Local-Saved Password", and false.
bool NerOpenSettingsPassword(const CStringA& stored, CStringA& plain);
bool NerOpenSettingsPassword(const CStringA& stored, CStringW& plain);

} // namespace NER

using NER::NerOpenSettingsPassword;
using NER::NerProxySettings;
using NER::NerSealSettingsPassword;
