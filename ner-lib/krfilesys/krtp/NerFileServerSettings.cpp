// The server settings and account records and the Tix forms of "settings.tix" and "users.tix".
#include "krfilesys/krtp/NerFileServerSettings.h"

#include <utility>

#include "portable/collections/ner-list.h"
#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-tix-object.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

bool KrGetAccountFilePassPhrase(CStringW& sPhrase) {
    sPhrase.Empty();
    NerRegReadString(sPhrase, HKEY_LOCAL_MACHINE, u"Software\\Nerin Systems\\Korvelan",
                     u"AccountFilePassPhrase");
    return !sPhrase.IsEmpty();
}

// ---- the settings record ------------------------------------------------------------------------

namespace {

// One key of "ServerSettings", in file order. Exactly one member pointer is set; the proxy
// record has none and is written by name.
struct SettingsKey {
    const char* key;
    bool NerFileServerSettings::*b;
    int32_t NerFileServerSettings::*i;
    CStringW NerFileServerSettings::*w;
    CStringA NerFileServerSettings::*a;
};

using S = NerFileServerSettings;
#define KR_B(k, m)                                                                                           \
    { k, &S::m, nullptr, nullptr, nullptr }
#define KR_I(k, m)                                                                                           \
    { k, nullptr, &S::m, nullptr, nullptr }
#define KR_W(k, m)                                                                                           \
    { k, nullptr, nullptr, &S::m, nullptr }
#define KR_A(k, m)                                                                                           \
    { k, nullptr, nullptr, nullptr, &S::m }

const SettingsKey kSettingsKeys[] = {
    KR_I("LogLevel", m_nLogLevel),
    KR_I("ConsoleLevel", m_nConsoleLevel),
    KR_I("RetainLogDays", m_nRetainLogDays),
    KR_W("LogFolder", m_sLogFolder),
    KR_W("LogPrefix", m_sLogPrefix),
    KR_W("AccessLogFolder", m_sAccessLogFolder),
    KR_W("AccessLogPrefix", m_sAccessLogPrefix),
    KR_I("MaxConnections", m_nMaxConnections),
    KR_B("PreventSleep", m_bPreventSleep),
    KR_B("RequestAuthentication", m_bRequestAuthentication),
    KR_B("OfferBasicAuth", m_bOfferBasicAuth),
    KR_B("OfferDigestAuth", m_bOfferDigestAuth),
    KR_W("HtpassAuthFolderPath", m_sHtpassAuthFolderPath),
    KR_W("HtpassHome", m_sHtpassHome),
    KR_W("ComputerId", m_sComputerId),
    KR_A("DeviceId", m_sDeviceIdA),
    KR_B("Plain-Allow", m_bPlainAllow),
    KR_B("SSL-Allow", m_bSslAllow),
    KR_W("SSLCertificatePath", m_sSSLCertificatePath),
    KR_W("SSLPrivateKeyPath", m_sSSLPrivateKeyPath),
    KR_W("SSLCertChainPath", m_sSSLCertChainPath),
    KR_A("SSL-AllowedCiphers", m_sSSLAllowedCiphers),
    {"ProxyServer", nullptr, nullptr, nullptr, nullptr},
    KR_B("KrtpFileServer", m_bKrtpFileServer),
    KR_B("ForwarderServer", m_bForwarderServer),
    KR_B("Receiver", m_bReceiver),
    KR_I("KrtpFilePort", m_nKrtpFilePort),
    KR_I("KrtpFilePort_2", m_nKrtpFilePort2),
    KR_A("ListenOnlyIpAddr", m_sListenOnlyIpAddr),
    KR_B("KrtpFileLocalOnly", m_bKrtpFileLocalOnly),
    KR_B("GlobalDiscovery", m_bGlobalDiscovery),
    KR_B("KrtpMapExtPortViaUpnp", m_bKrtpMapExtPortViaUpnp),
    KR_I("KrtpExtPort", m_nKrtpExtPort),
    KR_A("UpnpSearchAddress", m_sUpnpSearchAddressA),
    KR_A("UpnpSearchAdapters", m_sUpnpSearchAdaptersA),
    KR_B("KrtpManageServer", m_bKrtpManageServer),
    KR_I("KrtpManagePort", m_nKrtpManagePort),
    KR_B("WebUiServer", m_bWebUiServer),
    KR_I("WebUiPort", m_nWebUiPort),
    KR_B("WebUiLocalOnly", m_bWebUiLocalOnly),
    KR_A("WebUiSetupMode", m_sWebUiSetupMode),
    KR_B("DavServer", m_bDavServer),
    KR_I("DavPort", m_nDavPort),
    KR_B("DavLocalOnly", m_bDavLocalOnly),
    KR_B("KrConnectDecided", m_bKrConnectDecided),
    KR_B("CheckNewVersion", m_bCheckNewVersion),
    KR_B("InstallNewVersion", m_bInstallNewVersion),
    KR_I("Version", m_nVersion),
    KR_W("HolderAppPath", m_sHolderAppPath),
    KR_W("LimitedAccountPasswordFile", m_sLimitedAccountPasswordFile),
    KR_A("LocalElevationGroup", m_sLocalElevationGroup),
    KR_I("MaxConnectionsPerAddress", m_nMaxConnectionsPerAddress),
    KR_I("ConnectionsKeptForSessions", m_nConnectionsKeptForSessions),
    KR_I("RequestHeadSeconds", m_nRequestHeadSeconds),
    KR_I("LogonThrottleMaxWait", m_nLogonThrottleMaxWait),
    KR_I("DavMaxLocksPerUser", m_nDavMaxLocksPerUser),
    KR_I("DavMaxLocks", m_nDavMaxLocks),
    KR_I("DavMaxLockOwnerBytes", m_nDavMaxLockOwnerBytes),
    KR_I("DavMaxLockSeconds", m_nDavMaxLockSeconds),
};

#undef KR_B
#undef KR_I
#undef KR_W
#undef KR_A

bool PutBoolLine(CNerStream& s, const char* key, int level, bool value, DWORD& eErr, CStringW& sErr) {
    return s.PutTixBool(key, level, value, eErr, sErr) && s.PutChar('\n', eErr, sErr);
}

} // namespace

void NerFileServerSettings::Reset() {
    // The in-class initialisers are the defaults. The certificate files, the cipher list and the
    // holder application survive a reset: they describe the installation, not a choice the reset
    // undoes.
    NerFileServerSettings fresh;
    fresh.m_sSSLCertificatePath = std::move(m_sSSLCertificatePath);
    fresh.m_sSSLPrivateKeyPath = std::move(m_sSSLPrivateKeyPath);
    fresh.m_sSSLCertChainPath = std::move(m_sSSLCertChainPath);
    fresh.m_sSSLAllowedCiphers = std::move(m_sSSLAllowedCiphers);
    fresh.m_sHolderAppPath = std::move(m_sHolderAppPath);
    *this = fresh;
}

void NerFileServerSettings::SetAccessMode(bool bRemote, bool bNoDiscovery, bool bSetRelayFlags) {
    m_bKrtpFileServer = true;
    m_bKrtpFileLocalOnly = !bRemote;
    m_sListenOnlyIpAddr.Empty();
    if (bSetRelayFlags) {
        const bool relay = bRemote && !bNoDiscovery;
        m_bKrtpMapExtPortViaUpnp = relay;
        m_bGlobalDiscovery = relay;
        m_bReceiver = relay;
        m_bForwarderServer = relay;
    }
}

bool NerFileServerSettings::GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    const bool ok = NerReadTixObject(s, "ServerSettings", eErr, sErr, [&](const CStringA& key) {
        for (const SettingsKey& k : kSettingsKeys) {
            if (!(key == k.key))
                continue;
            bool done;
            if (k.b)
                done = s.GetTixBool(k.key, this->*k.b, eErr, sErr);
            else if (k.i)
                done = s.GetTixInt32(this->*k.i, eErr, sErr);
            else if (k.w)
                done = s.GetTixStringW(this->*k.w, eErr, sErr);
            else if (k.a)
                done = s.GetTixStringA(this->*k.a, eErr, sErr);
            else
                done = m_Proxy.GetTix(s, eErr, sErr);
            return done ? NerTixKey::Done : NerTixKey::Failed;
        }
        return NerTixKey::Unknown;
    });
    if (!ok)
        return false;
    NerToPortablePathNoCheck(m_sLogFolder);
    NerToPortablePathNoCheck(m_sAccessLogFolder);
    NerToPortablePathNoCheck(m_sSSLCertificatePath);
    NerToPortablePathNoCheck(m_sSSLPrivateKeyPath);
    NerToPortablePathNoCheck(m_sSSLCertChainPath);
    return true;
}

bool NerFileServerSettings::PutTix(CNerStream& s, int level, DWORD& eErr, CStringW& sErr) const {
    if (!s.PutString("<ServerSettings>\n", eErr, sErr))
        return false;
    for (const SettingsKey& k : kSettingsKeys) {
        bool ok;
        if (k.b)
            ok = PutBoolLine(s, k.key, level, this->*k.b, eErr, sErr);
        else if (k.i)
            ok = s.PutTixInt32(k.key, level, this->*k.i, eErr, sErr);
        else if (k.w)
            ok = s.PutTixStringW(k.key, level, this->*k.w, eErr, sErr);
        else if (k.a)
            ok = s.PutTixStringA(k.key, level, this->*k.a, eErr, sErr);
        else
            ok = s.PutString("ProxyServer = ", eErr, sErr) && m_Proxy.PutTix(s, true, level + 1, eErr, sErr);
        if (!ok)
            return false;
    }
    return s.PutString("</ServerSettings>\n", eErr, sErr);
}

// ---- the account record -------------------------------------------------------------------------

NerFileServerAccount& NerFileServerAccount::operator=(const NerFileServerAccount& o) {
    if (this == &o)
        return *this;
    m_sUserID = o.m_sUserID;
    m_sEMail = o.m_sEMail;
    m_sPassword = o.m_sPassword;
    m_bIsAdmin = o.m_bIsAdmin;
    m_sHomeFolder = o.m_sHomeFolder;
    m_HomeMap.RemoveAll();
    for (POSITION pos = o.m_HomeMap.GetStartPosition(); pos != nullptr;) {
        const auto* pair = o.m_HomeMap.GetNext(pos);
        m_HomeMap[pair->m_key] = pair->m_value;
    }
    m_sSysUserID = o.m_sSysUserID;
    m_sSysUserFullName = o.m_sSysUserFullName;
    m_sSysUserAuthID = o.m_sSysUserAuthID;
    m_sSysUserPwd = o.m_sSysUserPwd;
    m_bImpersonate = o.m_bImpersonate;
    m_bReadOnly = o.m_bReadOnly;
    m_bProtectSystem = o.m_bProtectSystem;
    m_bRegisterWithMediator = o.m_bRegisterWithMediator;
    m_sSpare2 = o.m_sSpare2;
    m_nSpare = o.m_nSpare;
    m_nDiskQuota = o.m_nDiskQuota;
    // A copy of an account with a lost password still must not be written back.
    m_bSecretLost = o.m_bSecretLost;
    m_bIsHtpassUser = o.m_bIsHtpassUser;
    m_bLocalPeer = o.m_bLocalPeer;
    return *this;
}

namespace {

// One stored password that cannot be read: the account keeps it empty and is marked, and the
// program log says which one and why.
void SecretLost(NerFileServerAccount& acct, const char16_t* which, const CStringW& why) {
    acct.m_bSecretLost = true;
    NerMainLog().Printf(u"users.tix: the %s of account '%s' cannot be read and stays empty: %s\n", which,
                        acct.m_sUserID, why);
}

// The clear text of a password stored with the account-file pass phrase.
void FromPassPhraseForm(NerFileServerAccount& acct, const CStringA& stored, const char16_t* which,
                        CStringW& plain) {
    plain.Empty();
    CStringW phrase;
    if (!KrGetAccountFilePassPhrase(phrase)) {
        SecretLost(acct, which, u"no account-file pass phrase is set for this installation");
        return;
    }
    CStringW sErr;
    if (!KrDecryptString(stored, phrase, plain, sErr)) {
        plain.Empty();
        SecretLost(acct, which, sErr);
    }
}

void FromProtectedForm(NerFileServerAccount& acct, const CStringA& stored, const char16_t* which,
                       CStringW& plain) {
    plain.Empty();
    DWORD eErr = 0;
    CStringW sErr;
    if (!stored.IsEmpty() && !NerUnprotectData(stored, plain, eErr, sErr)) {
        plain.Empty();
        SecretLost(acct, which, sErr);
    }
}

bool ProtectForm(const CStringW& plain, CStringA& stored, DWORD& eErr, CStringW& sErr) {
    stored.Empty();
    return plain.IsEmpty() || NerProtectData(plain, true, stored, eErr, sErr);
}

} // namespace

bool NerFileServerAccount::GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    CStringA clearA, encrA, sysEncrA;
    const bool ok = NerReadTixObject(s, "Account", eErr, sErr, [&](const CStringA& key) {
        bool done;
        if (key == "UserID")
            done = s.GetTixStringW(m_sUserID, eErr, sErr);
        else if (key == "EMail")
            done = s.GetTixStringW(m_sEMail, eErr, sErr);
        else if (key == "PasswordEncr")
            done = s.GetTixStringA(encrA, eErr, sErr);
        else if (key == "PasswordProt")
            done = s.GetTixStringA(m_sPasswordProt, eErr, sErr);
        else if (key == "PasswordClear")
            done = s.GetTixStringA(clearA, eErr, sErr);
        else if (key == "HomeFolder")
            done = s.GetTixStringW(m_sHomeFolder, eErr, sErr);
        else if (key == "HomeMapping")
            done = GetTixAccountHomeMap(m_HomeMap, s, eErr, sErr);
        else if (key == "SysUserID")
            done = s.GetTixStringW(m_sSysUserID, eErr, sErr);
        else if (key == "SysUserFullName")
            done = s.GetTixStringW(m_sSysUserFullName, eErr, sErr);
        else if (key == "SysUserAuthID")
            done = s.GetTixStringW(m_sSysUserAuthID, eErr, sErr);
        else if (key == "SysUserPwd")
            done = s.GetTixStringA(sysEncrA, eErr, sErr);
        else if (key == "SysUserPwdProt")
            done = s.GetTixStringA(m_sSysUserPwdProt, eErr, sErr);
        else if (key == "IsAdmin")
            done = s.GetTixBool("IsAdmin", m_bIsAdmin, eErr, sErr);
        else if (key == "ReadOnly")
            done = s.GetTixBool("ReadOnly", m_bReadOnly, eErr, sErr);
        else if (key == "Impersonate")
            done = s.GetTixBool("Impersonate", m_bImpersonate, eErr, sErr);
        else if (key == "ProtectSystem")
            done = s.GetTixBool("ProtectSystem", m_bProtectSystem, eErr, sErr);
        else if (key == "RegisterWithMediator")
            done = s.GetTixBool("RegisterWithMediator", m_bRegisterWithMediator, eErr, sErr);
        else if (key == "DiskQuota")
            done = s.GetTixInt64(m_nDiskQuota, eErr, sErr);
        else
            return NerTixKey::Unknown;
        return done ? NerTixKey::Done : NerTixKey::Failed;
    });
    if (!ok)
        return false;
    m_sHomeFolder.Trim();
    m_sSysUserID.Trim();
    if (!clearA.IsEmpty())
        m_sPassword = NerUtf8ToWide(clearA);
    else if (!encrA.IsEmpty())
        FromPassPhraseForm(*this, encrA, u"password", m_sPassword);
    else
        FromProtectedForm(*this, m_sPasswordProt, u"password", m_sPassword);
    if (!sysEncrA.IsEmpty())
        FromPassPhraseForm(*this, sysEncrA, u"system account password", m_sSysUserPwd);
    else
        FromProtectedForm(*this, m_sSysUserPwdProt, u"system account password", m_sSysUserPwd);
    clearA.Empty();
    return true;
}

bool NerFileServerAccount::PutTix(CNerStream& s, int level, DWORD& eErr, CStringW& sErr) {
    if (!ProtectForm(m_sPassword, m_sPasswordProt, eErr, sErr) ||
        !ProtectForm(m_sSysUserPwd, m_sSysUserPwdProt, eErr, sErr))
        return false;
    m_sHomeFolder.Trim();
    m_sSysUserID.Trim();
    return s.PutString("<Account>\n", eErr, sErr) &&
           s.PutTixStringW("UserID", level, m_sUserID, eErr, sErr) &&
           s.PutTixStringW("EMail", level, m_sEMail, eErr, sErr) &&
           s.PutTixStringA("PasswordProt", level, m_sPasswordProt, eErr, sErr) &&
           s.PutTixStringW("HomeFolder", level, m_sHomeFolder, eErr, sErr) &&
           s.PutString("HomeMapping = ", eErr, sErr) &&
           PutTixAccountHomeMap(m_HomeMap, s, level + 1, eErr, sErr) &&
           s.PutTixStringW("SysUserID", level, m_sSysUserID, eErr, sErr) &&
           s.PutTixStringW("SysUserFullName", level, m_sSysUserFullName, eErr, sErr) &&
           s.PutTixStringW("SysUserAuthID", level, m_sSysUserAuthID, eErr, sErr) &&
           s.PutTixStringA("SysUserPwdProt", level, m_sSysUserPwdProt, eErr, sErr) &&
           PutBoolLine(s, "IsAdmin", level, m_bIsAdmin, eErr, sErr) &&
           PutBoolLine(s, "ReadOnly", level, m_bReadOnly, eErr, sErr) &&
           PutBoolLine(s, "Impersonate", level, m_bImpersonate, eErr, sErr) &&
           PutBoolLine(s, "ProtectSystem", level, m_bProtectSystem, eErr, sErr) &&
           PutBoolLine(s, "RegisterWithMediator", level, m_bRegisterWithMediator, eErr, sErr) &&
           s.PutTixInt64("DiskQuota", level, m_nDiskQuota, eErr, sErr) &&
           s.PutString("</Account>\n", eErr, sErr);
}

// ---- home map and account list ------------------------------------------------------------------

namespace {

NerTixKey ListFailure(const char* expected, const CStringA& token, DWORD& eErr, CStringW& sErr) {
    sErr.Format(u"TIX_GET_OBJ_LIST expecting %S getting %S", expected, token);
    eErr = kNerStreamErr;
    return NerTixKey::Failed;
}

struct HomePair {
    CStringW name;
    CStringW dir;
};

} // namespace

bool GetTixAccountHomeMapPair(CStringW& sName, CStringW& sDir, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    return NerReadTixObject(s, "AccountHomeMapPair", eErr, sErr, [&](const CStringA& key) {
        bool done;
        if (key == "Name")
            done = s.GetTixStringW(sName, eErr, sErr);
        else if (key == "Dir")
            done = s.GetTixStringW(sDir, eErr, sErr);
        else
            return NerTixKey::Unknown;
        return done ? NerTixKey::Done : NerTixKey::Failed;
    });
}

bool PutTixAccountHomeMapPair(const CStringW& sName, const CStringW& sDir, CNerStream& s, int level,
                              DWORD& eErr, CStringW& sErr) {
    return s.PutString("<AccountHomeMapPair>\n", eErr, sErr) &&
           s.PutTixStringW("Name", level, sName, eErr, sErr) &&
           s.PutTixStringW("Dir", level, sDir, eErr, sErr) &&
           s.PutString("</AccountHomeMapPair>\n", eErr, sErr);
}

bool GetTixAccountHomeMap(NerAccountHomeMap& map, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    CNerList<HomePair> pairs;
    const bool ok = NerReadTixObject(s, "AccountHomeMap", eErr, sErr, [&](const CStringA& key) {
        if (!(key == "Pairs"))
            return NerTixKey::Unknown;
        pairs.RemoveAll();
        CStringA token;
        bool quoted = false;
        if (!s.GetTixToken(token, quoted, eErr, sErr))
            return NerTixKey::Failed;
        if (quoted || !(token == "="))
            return ListFailure("=", token, eErr, sErr);
        if (!s.GetTixToken(token, quoted, eErr, sErr))
            return NerTixKey::Failed;
        if (quoted || !(token == "("))
            return ListFailure("(", token, eErr, sErr);
        for (;;) {
            if (!s.GetTixToken(token, quoted, eErr, sErr))
                return NerTixKey::Failed;
            if (!quoted && token == ")")
                return NerTixKey::Done;
            if (quoted || !(token == "|"))
                return ListFailure("|", token, eErr, sErr);
            HomePair& pair = pairs.GetAt(pairs.AddTail());
            if (!GetTixAccountHomeMapPair(pair.name, pair.dir, s, eErr, sErr))
                return NerTixKey::Failed;
        }
    });
    if (!ok)
        return false;
    for (POSITION pos = pairs.GetHeadPosition(); pos != nullptr;) {
        const HomePair& pair = pairs.GetNext(pos);
        map[pair.name] = pair.dir;
    }
    return true;
}

bool PutTixAccountHomeMap(const NerAccountHomeMap& map, CNerStream& s, int level, DWORD& eErr,
                          CStringW& sErr) {
    if (!s.PutString("<AccountHomeMap>\n", eErr, sErr) || !s.PutString("Pairs = ( ", eErr, sErr))
        return false;
    for (POSITION pos = map.GetStartPosition(); pos != nullptr;) {
        const auto* pair = map.GetNext(pos);
        if (!s.PutString(" | ", eErr, sErr) ||
            !PutTixAccountHomeMapPair(pair->m_key, pair->m_value, s, level, eErr, sErr))
            return false;
    }
    return s.PutString(" ) ", eErr, sErr) && s.PutString("</AccountHomeMap>\n", eErr, sErr);
}

bool GetTixAccountList(NerFileServerAccountMap& table, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    return NerReadTixObject(s, "AccountList", eErr, sErr, [&](const CStringA& key) {
        if (!(key == "nAccounts"))
            return NerTixKey::Unknown;
        int32_t count = 0;
        if (!s.GetTixInt32(count, eErr, sErr))
            return NerTixKey::Failed;
        if (count > kNerMaxServerAccounts) {
            sErr.Format(u"users file announces %d accounts, more than %d", count, kNerMaxServerAccounts);
            eErr = kNerStreamErr;
            return NerTixKey::Failed;
        }
        for (int32_t i = 0; i < count; ++i) {
            NerFileServerAccount acct;
            if (!acct.GetTix(s, eErr, sErr))
                return NerTixKey::Failed;
            table[acct.m_sUserID] = acct;
        }
        return NerTixKey::Done;
    });
}

bool PutTixAccountList(NerFileServerAccountMap& table, CNerStream& s, int level, DWORD& eErr,
                       CStringW& sErr) {
    if (!s.PutString("<AccountList>\n", eErr, sErr) ||
        !s.PutTixInt32("nAccounts", level, static_cast<int32_t>(table.GetCount()), eErr, sErr))
        return false;
    for (POSITION pos = table.GetStartPosition(); pos != nullptr;) {
        if (!table.GetNextValue(pos).PutTix(s, 0, eErr, sErr))
            return false;
    }
    return s.PutString("</AccountList>\n", eErr, sErr);
}

} // namespace NER
