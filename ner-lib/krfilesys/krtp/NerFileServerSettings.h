// The records of the local server's two files in the server folder: the server settings
// (NerFileServerSettings, the object "ServerSettings" of "settings.tix") and the user accounts
// (NerFileServerAccount, the objects "Account" of the "AccountList" in "users.tix"), with the
// Tix readers and writers of both files. NerFileServer (NerFileServer.h) loads and saves them.
//
// The key names, their order and the value forms are the stored format and never change.
// Passwords are clear only in memory. An account's passwords are written protected for the whole
// machine ("PasswordProt", "SysUserPwdProt"); older files may carry them in the clear
// ("PasswordClear", read only) or encrypted with the account-file pass phrase ("PasswordEncr",
// "SysUserPwd", read only). That pass phrase is an installation setting with no default
// (KrGetAccountFilePassPhrase): without it such a password cannot be read. A password that
// cannot be read is left empty, the account is marked (m_bSecretLost) and the read goes on, so
// that one unreadable password does not cost every account; the owner of the table then must
// not write the file back, which would drop the password for good.
//
// Threads: plain records without locks; NerFileServer reads and writes them under its lock.
#pragma once

#include <cstdint>

#include "portable/collections/ner-map.h"
#include "portable/formats/ner-stream.h"
#include "portable/net/ner-proxy-settings.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// The pass phrase of the older encrypted password forms: the HKEY_LOCAL_MACHINE value
// "AccountFilePassPhrase" of "Software\Nerin Systems\Korvelan". False (and empty) when the
// installation does not set one.
bool KrGetAccountFilePassPhrase(CStringW& sPhrase);

class NerFileServerSettings {
public:
    // Every member at its default, the five members the reset keeps empty.
    NerFileServerSettings() = default;

    // The defaults of every member except SSLCertificatePath, SSLPrivateKeyPath,
    // SSLCertChainPath, SSL-AllowedCiphers and HolderAppPath, which keep their values.
    void Reset();
    // The remote-access choice of the server setup: the file server on, local-only as the
    // opposite of bRemote, no single listening address and, with bSetRelayFlags, the port
    // mapping, discovery, receiver and forwarder flags all (bRemote and not bNoDiscovery).
    void SetAccessMode(bool bRemote, bool bNoDiscovery, bool bSetRelayFlags);

    // Reads one "ServerSettings" object over the values held; keys it does not name keep theirs.
    // Backslashes in the log, access-log and certificate paths become slashes.
    bool GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr);
    // Writes every key in the file's order, the proxy record with all its keys one level deeper.
    bool PutTix(CNerStream& s, int level, DWORD& eErr, CStringW& sErr) const;

    CStringW m_sLogFolder;
    CStringW m_sLogPrefix;
    CStringW m_sAccessLogFolder;
    CStringW m_sAccessLogPrefix;
    int32_t m_nLogLevel = 4;
    int32_t m_nRetainLogDays = 10;
    int32_t m_nConsoleLevel = 0;
    int32_t m_nMaxConnections = 0;
    bool m_bPreventSleep = false;
    bool m_bRequestAuthentication = true;
    bool m_bOfferDigestAuth = true;
    bool m_bOfferBasicAuth = true;
    CStringW m_sHtpassAuthFolderPath;
    CStringW m_sHtpassHome;
    CStringW m_sComputerId;
    CStringA m_sDeviceIdA;
    CStringA m_sSpareA; // no key carries it
    CStringW m_sSSLCertificatePath;
    CStringW m_sSSLPrivateKeyPath;
    CStringW m_sSSLCertChainPath;
    CStringA m_sSSLAllowedCiphers;
    // The two flags of the file-protocol listeners' TLS options.
    bool m_bSslAllow = true;
    bool m_bPlainAllow = true;
    NerProxySettings m_Proxy;
    bool m_bKrConnectDecided = false;
    bool m_bForwarderServer = false;
    bool m_bKrtpFileServer = true;
    int32_t m_nKrtpFilePort = 33333;
    int32_t m_nKrtpFilePort2 = 0;
    int32_t m_nListenerOption = 0; // no key carries it
    CStringA m_sListenOnlyIpAddr;
    bool m_bKrtpFileLocalOnly = true;
    bool m_bKrtpMapExtPortViaUpnp = false;
    int32_t m_nKrtpExtPort = 0;
    // Where the gateway search is sent ("address:port") and the local addresses it is sent from,
    // joined by ","; empty: every IPv4 address of the computer but the loopback one.
    CStringA m_sUpnpSearchAddressA = "239.255.255.250:1900";
    CStringA m_sUpnpSearchAdaptersA;
    bool m_bGlobalDiscovery = false;
    bool m_bReceiver = false;
    bool m_bKrtpManageServer = true;
    int32_t m_nKrtpManagePort = 33334;
    bool m_bWebUiServer = true;
    int32_t m_nWebUiPort = 11000;
    bool m_bWebUiLocalOnly = true;
    CStringA m_sWebUiSetupMode;
    bool m_bSpare1 = false; // no key carries it
    bool m_bDavServer = false;
    int32_t m_nDavPort = 22222;
    bool m_bDavLocalOnly = true;
    bool m_bSpare2 = false; // no key carries it
    bool m_bCheckNewVersion = true;
    bool m_bInstallNewVersion = false;
    int32_t m_nVersion = 0;
    CStringW m_sHolderAppPath;
    // The root-owned file (0600 or stricter) with the limited local account's password; empty:
    // the account does not exist.
    CStringW m_sLimitedAccountPasswordFile;
    // The system group whose members, reaching the server over its local socket, act with the
    // server's own rights; empty: nobody does, every local peer acts as itself.
    CStringA m_sLocalElevationGroup;
    // What a client that has not logged in can hold on each listener (0: no bound): connections
    // of one address, the slots of MaxConnections kept for connections that have logged in, and
    // the seconds each request head (the TLS handshake with the first) may take.
    int32_t m_nMaxConnectionsPerAddress = 32;
    int32_t m_nConnectionsKeptForSessions = 64;
    int32_t m_nRequestHeadSeconds = 10;
    // The logon throttle's longest wait between two refused logons of one user or address, in
    // seconds.
    int32_t m_nLogonThrottleMaxWait = 30;
    // WebDAV locks: the most one user holds, the most held in all, the longest owner text in
    // bytes and the longest timeout in seconds (a longer or infinite one is cut to it).
    int32_t m_nDavMaxLocksPerUser = 1000;
    int32_t m_nDavMaxLocks = 65536;
    int32_t m_nDavMaxLockOwnerBytes = 4096;
    int32_t m_nDavMaxLockSeconds = 21600;
};

// The names a user's home maps to folders.
using NerAccountHomeMap = CNerMap<CStringW, CStringW>;

class NerFileServerAccount {
public:
    NerFileServerAccount() = default;
    NerFileServerAccount(const NerFileServerAccount& other) { *this = other; }
    // Copies the account with its clear passwords and home map; the protected texts and the spare
    // texts stay the target's.
    NerFileServerAccount& operator=(const NerFileServerAccount& other);

    // Reads one "Account" object into a record at its defaults, then trims HomeFolder and
    // SysUserID and recovers the clear passwords (see the file comment).
    bool GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr);
    // Protects the passwords (a failure writes nothing), trims HomeFolder and SysUserID, writes
    // every key.
    bool PutTix(CNerStream& s, int level, DWORD& eErr, CStringW& sErr);

    CStringW m_sUserID;
    CStringW m_sEMail;
    CStringA m_sPasswordProt;
    CStringW m_sPassword; // clear, memory only
    CStringW m_sSpare1;
    bool m_bIsAdmin = false;
    bool m_bSpare = false;
    CStringW m_sHomeFolder;
    NerAccountHomeMap m_HomeMap;
    CStringW m_sSysUserID;
    CStringW m_sSysUserAuthID;
    CStringW m_sSysUserFullName;
    CStringA m_sSysUserPwdProt;
    CStringW m_sSysUserPwd; // clear, memory only
    bool m_bImpersonate = false;
    bool m_bReadOnly = false;
    bool m_bProtectSystem = true;
    bool m_bRegisterWithMediator = true;
    CStringW m_sSpare2;
    int64_t m_nSpare = 0;
    int64_t m_nDiskQuota = -1; // bytes; -1: the account sets none
    // A stored password of this account could not be read and is empty in memory.
    bool m_bSecretLost = false;
    // Run time only: the server accepted this user through its htpass folder.
    bool m_bIsHtpassUser = false;
    // Run time only: a program of this computer reached the server over its local socket; the
    // account is made from the peer's credentials, never read from the table.
    bool m_bLocalPeer = false;
};

// The account table, keyed by the exact UserID.
using NerFileServerAccountMap = CNerMap<CStringW, NerFileServerAccount>;

// "<AccountHomeMap>", "Pairs" with its "( | <AccountHomeMapPair> ... )" list, "</AccountHomeMap>".
// The reader adds the pairs to the map (a later pair of one name wins; entries already there
// stay).
bool GetTixAccountHomeMap(NerAccountHomeMap& map, CNerStream& s, DWORD& eErr, CStringW& sErr);
bool PutTixAccountHomeMap(const NerAccountHomeMap& map, CNerStream& s, int level, DWORD& eErr,
                          CStringW& sErr);
bool GetTixAccountHomeMapPair(CStringW& sName, CStringW& sDir, CNerStream& s, DWORD& eErr, CStringW& sErr);
bool PutTixAccountHomeMapPair(const CStringW& sName, const CStringW& sDir, CNerStream& s, int level,
                              DWORD& eErr, CStringW& sErr);
// "<AccountList>", "nAccounts" and that many "Account" objects, "</AccountList>". The reader
// puts each account under its UserID (a repeated id replaces the first); counts above the limit
// of the table are refused before anything is read.
bool GetTixAccountList(NerFileServerAccountMap& table, CNerStream& s, DWORD& eErr, CStringW& sErr);
bool PutTixAccountList(NerFileServerAccountMap& table, CNerStream& s, int level, DWORD& eErr, CStringW& sErr);

// The most accounts one file may announce.
constexpr int32_t kNerMaxServerAccounts = 1000000;

} // namespace NER

using NER::GetTixAccountHomeMap;
using NER::GetTixAccountHomeMapPair;
using NER::GetTixAccountList;
using NER::KrGetAccountFilePassPhrase;
using NER::NerAccountHomeMap;
using NER::NerFileServerAccount;
using NER::NerFileServerAccountMap;
using NER::NerFileServerSettings;
using NER::PutTixAccountHomeMap;
using NER::PutTixAccountHomeMapPair;
using NER::PutTixAccountList;
