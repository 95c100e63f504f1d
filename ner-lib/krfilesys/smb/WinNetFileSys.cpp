// WinNetFileSys: construction, properties, connecting, the URL and path forms, the table of
// share connections and the list of servers. The file operations are in WinNetFileSysFiles.cpp.
#include "krfilesys/smb/WinNetFileSys.h"

#include "krfilesys/core/KrUrl.h"
#include "krfilesys/local/WinFileSysInternal.h"
#include "portable/base/ner-base.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-path.h"

namespace NER {

CNerCriticalSection g_csMappedDisks;

namespace {

constexpr const char16_t* kScheme = u"smb://";
constexpr const char16_t* kNotConnected = u"--Windows file system not connected, report to support--";

// The process's share connections: key to entry. Built before main, destroyed at exit.
CNerMap<CStringW, MappedDiskEntry*>& MappedDisks() {
    static CNerMap<CStringW, MappedDiskEntry*> map(17, 0.75f, 0.25f, 2.25f, 10);
    return map;
}

CStringA DigestOf(const CStringW& sPassword) {
    const CStringA bytes = NerPathToNative(sPassword);
    return NerSha256Hex(bytes.GetString(), bytes.GetLength());
}

// The share connection ("//server/share", upper-cased) of an smb:// URL, empty without a share.
CStringW ShareOfUrl(const CStringW& sUrl) {
    if (!sUrl.StartsWithNoCase(kScheme))
        return CStringW();
    CStringW server, share, rest;
    KrSplitNetPath(CStringW(sUrl).Mid(6), server, share, rest);
    if (server.IsEmpty() || share.IsEmpty())
        return CStringW();
    CStringW key = CStringW(u"//") + server + u"/" + share;
    key.MakeUpper();
    return key;
}

} // namespace

int KrMappedDiskCount() {
    CNerLockGuard guard(&g_csMappedDisks);
    return static_cast<int>(MappedDisks().GetCount());
}

int KrMappedDiskUses(const CStringW& sKey) {
    CNerLockGuard guard(&g_csMappedDisks);
    MappedDiskEntry* entry = nullptr;
    return MappedDisks().Lookup(sKey, entry) && entry != nullptr ? entry->m_nUses : 0;
}

WinNetFileSys::WinNetFileSys() : m_mapUsedDisks(17, 0.75f, 0.25f, 2.25f, 10) {
    WinNetFileSys::Disconnect();
}

WinNetFileSys::~WinNetFileSys() {
    WinNetFileSys::Disconnect();
}

KrFileSys* WinNetFileSys::NewInstance() {
    return new (std::nothrow) WinNetFileSys();
}

void KrAddNetFileSysMaker(KrFsPrototypeMakers& makers) {
    makers.make[static_cast<int>(KrFsKind::LocalNet)] = []() -> KrFileSys* {
        return new (std::nothrow) WinNetFileSys();
    };
}

// --- properties -------------------------------------------------------------------------------------

bool WinNetFileSys::GetFSpropBool(int id) {
    switch (id) {
    case kKrPropNetworkVolume:
    case kKrPropBlockOps:
    case kKrPropNativePathIdentifies:
    case kKrPropCopyInside:
    case kKrPropMoveFolder:
    case kKrPropMoveKeepsModTime:
    case kKrPropSetModTime:
    case 36:
    case kKrPropFolderModTimes:
    case kKrPropMonitoring:
    case kKrPropAttributes:
    case kKrPropAcls:
    case 45:
    case kKrPropOwners:
    case kKrPropParallel:
    case kKrPropOwnerAclTogether:
    case kKrPropListsServers:
    case 101:
    case 102:
    case kKrPropNeedsLogin:
    // A share's times are those of the server's volume, which may keep them to two seconds (a
    // FAT or exFAT disk behind the share): the engine compares them with that tolerance.
    case kKrPropFatTimes:
        return true;
    default:
        // Not the local file system's answers where they speak of this computer's own paths:
        // the engine reads and renames a side's files in place through the local paths of a
        // store that answers 20, 22 or 116, and "//server/share" names no file here. Nor where
        // a share keeps something else: links (29), Unix modes and owners (44), extended
        // attributes (43), case-sensitive names (28), the source's spelling of names (50).
        return false;
    }
}

CStringW WinNetFileSys::GetFsString(int id) {
    switch (id) {
    case 0:
        return CStringW(u"Windows Shares");
    case 1:
        return CStringW(kScheme);
    case 23:
        return m_sNativeUrlNet;
    default:
        return CStringW();
    }
}

int WinNetFileSys::GetFSpropInt(int id) {
    // Every call is a round trip to the server: the larger the piece, the fewer of them, and
    // libsmbclient keeps several requests of one large read or write on the wire at once.
    if (id == kKrPropTransferSize)
        return 4 * 1024 * 1024;
    return WinFileSys::GetFSpropInt(id);
}

// --- connection -------------------------------------------------------------------------------------

void WinNetFileSys::Disconnect() {
    // The monitor's and the handles' sessions go before the share connection they belong to.
    DWORD e = 0;
    CStringW s;
    WinNetFileSys::StopMonitoring(e, s);
    m_monitor.Reset();
    CloseAllHandles();
    for (POSITION pos = m_mapUsedDisks.GetStartPosition(); pos;) {
        auto* pair = m_mapUsedDisks.GetNext(pos);
        ReleaseMappedDisk(pair->m_key);
    }
    m_mapUsedDisks.RemoveAll();
    m_pShare = nullptr;
    m_sShareKey.Empty();
    m_sShare.Empty();
    m_sNetRoot.Empty();
    m_sNativeUrlNet.Empty();
    WinFileSys::Disconnect();
}

bool WinNetFileSys::Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr,
                            CStringW& sErr) {
    Disconnect();
    m_Conn = conn;
    SetProgress(pProgress);
    const CStringW url = m_Conn.m_sUrl;
    if (!url.StartsWithNoCase(kScheme)) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"Not Windows File System URL: ") + url;
        return false;
    }
    CStringW rest = url.Mid(6);
    if (rest.IsEmpty()) {
        m_sRootUrlPrefix = GetUrlPrefix();
        m_sRootDir.Empty();
        m_sConnectRoot.Empty();
        m_sRootText = u"Windows Network";
        m_bConnected = true;
        m_nCloseness = 2;
        return true;
    }
    if (rest.EndsWith(u"/"))
        rest = rest.Left(rest.GetLength() - 1);
    int slash = rest.FindChar(u'/');
    CStringW server = slash <= 0 ? rest : rest.Left(slash);
    // A user written into the URL ("smb://ann@host/share") is the one who logs on, as with every
    // other scheme; the share's names stand without it.
    CStringW urlUser, bareServer;
    KrUrlSplitHost(url, urlUser, bareServer);
    if (!(bareServer == server)) {
        if (!urlUser.IsEmpty())
            m_Conn.m_sUserID = urlUser;
        rest = bareServer + rest.Mid(server.GetLength());
        server = bareServer;
    }
    if (server.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"Not Windows File System URL: ") + url;
        return false;
    }
    m_sRootUrlPrefix = CStringW(kScheme) + server;
    CStringW rootDir = rest.Mid(server.GetLength());
    if (winfs::HasBadComponent(rootDir)) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"Wrong WinNetFS path(1): ") + url;
        return false;
    }
    CStringW share;
    if (!rootDir.IsEmpty()) {
        const int second = rootDir.Find(u"/", 1);
        share = second < 0 ? rootDir.Mid(1) : rootDir.Mid(1, second - 1);
    }
    m_sNetRoot = CStringW(u"//") + server + rootDir;
    m_sShare = share.IsEmpty() ? CStringW() : CStringW(u"/") + share;
    if (!share.IsEmpty() && !m_Conn.m_RunOpts.m_bLightConnect) {
        CStringW remote = CStringW(u"//") + server + u"/" + share;
        if (!ConnectMappedDisk(CStringW(), remote, eErr, sErr))
            return false;
        m_mapUsedDisks.SetAt(m_sShareKey, remote);
    }
    m_sRootDir = rootDir;
    m_sNativeUrlNet = m_sRootUrlPrefix + m_sRootDir;
    m_sConnectRoot.Empty();
    m_sRootText = m_sNetRoot;
    m_bConnected = true;
    m_nCloseness = 2;
    return true;
}

bool WinNetFileSys::SetRootDir(const CStringW& sRootDir, DWORD& eErr, CStringW& sErr) {
    CStringW root = sRootDir;
    if (root.EndsWith(u"/"))
        root = root.Left(root.GetLength() - 1);
    if ((!root.IsEmpty() && root[0] != u'/') || winfs::HasBadComponent(root)) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"Wrong path in SetRootDir: ") + root;
        return false;
    }
    // The root may move inside the share it is connected to, not to another share; the server's
    // top (the empty root) is where a missing folder of the share is made from, so the share's
    // folders are named from there and the root then set to them.
    const CStringW share = m_sShare.IsEmpty() ? GetNativePath() : m_sShare;
    if (!share.IsEmpty() && !root.IsEmpty() && root != share && !root.StartsWith(share + u"/")) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"Wrong path in SetRootDir: ") + root + u" is not on " + share;
        return false;
    }
    m_sRootDir = root;
    m_sNetRoot = CStringW(u"//") + m_sRootUrlPrefix.Mid(6) + root;
    m_sNativeUrlNet = m_sRootUrlPrefix + m_sRootDir;
    return true;
}

bool WinNetFileSys::ResolveLocalPath(const CStringW& sUrl, bool bResolveUser, bool bRegisterDrive,
                                     CStringW& sLocal, DWORD& eErr, CStringW& sErr) {
    (void)bResolveUser;
    (void)bRegisterDrive;
    if (m_sRootUrlPrefix.IsEmpty() || !sUrl.StartsWithNoCase(m_sRootUrlPrefix.GetString())) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"Wrong WinNetFS path(3): ") + sUrl;
        return false;
    }
    if (!sUrl.StartsWithNoCase(kScheme)) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"Wrong WinNetFS path(2): ") + sUrl;
        return false;
    }
    sLocal = CStringW(u"//") + CStringW(sUrl).Mid(6);
    return true;
}

CStringW WinNetFileSys::MakeFullUrl(const CStringW& sPath) {
    if (!m_bConnected) {
        NerAssertReport("WinNetFileSys.cpp", __LINE__, 0, u"false", 1);
        return CStringW(kNotConnected);
    }
    CStringW local;
    DWORD eErr = 0;
    CStringW sErr;
    if (!ToLocalPath(sPath, false, false, local, eErr, sErr)) {
        NerAssertReport("WinNetFileSys.cpp", __LINE__, 0, u"false", 1);
        return CStringW(u"bad path: ") + sErr;
    }
    return CStringW(kScheme) + local.Mid(2);
}

CStringW WinNetFileSys::MakeFullPath(const CStringW& sPath) {
    CStringW local;
    DWORD eErr = 0;
    CStringW sErr;
    if (!ToLocalPath(sPath, false, false, local, eErr, sErr))
        return CStringW(u"bad path: ") + sErr;
    return local;
}

CStringW WinNetFileSys::MakeTargetPath(const CStringW& sPath) {
    return MakeFullPath(sPath);
}

CStringW WinNetFileSys::GetNativePath() {
    if (!m_sRootDir.StartsWith(u"/"))
        return CStringW();
    const int next = m_sRootDir.Find(u"/", 1);
    return next < 0 ? m_sRootDir : m_sRootDir.Left(next);
}

// --- the table of share connections ---------------------------------------------------------------------

bool WinNetFileSys::ConnectMappedDisk(const CStringW& sDrive, CStringW& sRemote, DWORD& eErr,
                                      CStringW& sErr) {
    if (m_Conn.m_RunOpts.m_bLightConnect)
        return true;
    if (!sDrive.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr =
            CStringW(u"Cannot connect Mapped Disk Letter: ") + sDrive + u": there are no drive letters here";
        return false;
    }
    CStringW password;
    CStringW sDecrypt;
    if (!m_Conn.DecryptPassword(password, sDecrypt)) {
        eErr = kNerErrKindGeneral;
        sErr = sDecrypt;
        return false;
    }
    const CStringA digest = DigestOf(password);
    CStringW user = m_Conn.m_sUserID;
    CStringW key = sRemote + u"|" + user;
    key.MakeUpper();
    MappedDiskEntry* entry = nullptr;
    bool made = false;
    {
        CNerLockGuard guard(&g_csMappedDisks);
        if (MappedDisks().Lookup(key, entry) && entry != nullptr) {
            ++entry->m_nUses;
            if (entry->m_sRemote != sRemote)
                NerAssertReport("WinNetFileSys.cpp", __LINE__, 0, u"entry->m_sRemote == sRemote", 1);
        } else {
            entry = new (std::nothrow) MappedDiskEntry();
            if (entry == nullptr) {
                eErr = 11;
                sErr = u"out of memory";
                return false;
            }
            entry->m_nUses = 1;
            entry->m_sRemote = sRemote;
            entry->m_sUserID = user;
            entry->m_sPasswordDigest = digest;
            MappedDisks().SetAt(key, entry);
            made = true;
            // Nobody else can hold it yet: no wait under the table's lock.
            entry->m_cs.Lock();
        }
    }
    // The use taken keeps the entry alive; its connection may be in the making by its first
    // user, who holds its lock meanwhile, while the table stays free for other keys.
    if (!made)
        entry->m_cs.Lock();
    m_sShareKey = key;
    m_pShare = entry;
    bool ok = true;
    if (made) {
        IKrSmbSession* session = nullptr;
        ok = WinNetAddConnection(sRemote, CStringW(), user, password, session, eErr, sErr);
        if (ok) {
            entry->m_pSession = session;
            entry->m_bReady.store(true);
            entry->m_bConnectedHere = true;
        } else {
            entry->m_nConnectErr = eErr;
            entry->m_sConnectErr = sErr;
        }
    } else if (entry->m_pSession == nullptr) {
        // The first user's connection failed meanwhile.
        ok = false;
        eErr = entry->m_nConnectErr;
        sErr = entry->m_sConnectErr;
    } else if (entry->m_sPasswordDigest != digest) {
        // As the network itself refuses it: one user, one share, one set of credentials.
        ok = false;
        eErr = kNerErrKindAccess;
        sErr = CStringW(u"Multiple connections to a server or shared resource by the same user, using more "
                        u"than one user name, are not allowed: ") +
               sRemote;
    }
    entry->m_cs.Unlock();
    if (!ok) {
        ReleaseMappedDisk(key);
        m_pShare = nullptr;
        m_sShareKey.Empty();
        return false;
    }
    m_sRootText = sRemote;
    return true;
}

bool WinNetFileSys::ReleaseMappedDisk(const CStringW& sKey) {
    if (m_Conn.m_RunOpts.m_bLightConnect)
        return true;
    MappedDiskEntry* entry = nullptr;
    {
        CNerLockGuard guard(&g_csMappedDisks);
        if (!MappedDisks().Lookup(sKey, entry) || entry == nullptr) {
            NerAssertReport("WinNetFileSys.cpp", __LINE__, 0, u"MappedDisks().Lookup(sKey)", 1);
            return true;
        }
        if (--entry->m_nUses > 0)
            return true;
        // Out of the table before its connection is cancelled: a new user meanwhile makes a
        // connection of its own.
        MappedDisks().RemoveKey(sKey);
    }
    {
        CNerLockGuard guard(&entry->m_cs);
        if (entry->m_bConnectedHere) {
            DWORD e = 0;
            CStringW s;
            WinNetCancelConnection(entry->m_pSession, e, s);
        }
    }
    delete entry;
    return true;
}

// --- the list of servers ---------------------------------------------------------------------------------

bool WinNetFileSys::ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers,
                                ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    m_Conn = conn;
    SetProgress(pProgress);
    NetServerMap map;
    CStringW texts[3];
    DWORD codes[3] = {0, 0, 0};
    bool any = false;
    // The one record that may carry the given user and password: the share connection they
    // were given for, made with that user.
    const CStringW ownShare = ShareOfUrl(conn.m_sUrl);
    CStringW ownName;

    // The share connections of this process stand where mapped drives stand elsewhere.
    {
        CNerLockGuard guard(&g_csMappedDisks);
        for (POSITION pos = MappedDisks().GetStartPosition(); pos;) {
            const MappedDiskEntry* entry = MappedDisks().GetNext(pos)->m_value;
            if (entry == nullptr || !entry->m_bReady.load())
                continue;
            const CStringW name = entry->m_sRemote.Mid(2);
            if (map.Lookup(name) != nullptr)
                continue;
            KrConnectInfo rec;
            rec.m_sUrl = name;
            rec.m_sComment = CStringW(u"connected as ") +
                             (entry->m_sUserID.IsEmpty() ? CStringW(u"guest") : entry->m_sUserID);
            map.SetAt(name, rec);
            CStringW remote = entry->m_sRemote;
            remote.MakeUpper();
            if (!ownShare.IsEmpty() && remote == ownShare &&
                entry->m_sUserID.CompareNoCase(conn.m_sUserID.GetString()) == 0)
                ownName = name;
        }
        if (map.IsEmpty())
            texts[0] = u"this program holds no share connections";
        else
            any = true;
    }

    // The enumerations need a session of their own, without any of the given credentials: a
    // browse list is no place to offer them.
    KrSmbCredentials anon;
    int err = 0;
    CStringW why;
    IKrSmbSession* session = KrSmbClient().NewSession(anon, err, why);
    if (session == nullptr) {
        codes[1] = codes[2] = KrSmbErrorCode(err);
        texts[1] = texts[2] = why;
    } else {
        if (WinNetEnumAllServers(*session, map, pProgress, codes[1], texts[1])) {
            any = true;
        } else if (NerIsFatalCopyError(codes[1])) {
            eErr = codes[1];
            sErr = texts[1];
            delete session;
            return false;
        }
        if (WinNetEnumNearbyComputers(*session, map, pProgress, codes[2], texts[2])) {
            any = true;
        } else if (NerIsFatalCopyError(codes[2])) {
            eErr = codes[2];
            sErr = texts[2];
            delete session;
            return false;
        }
        delete session;
    }
    if (!any) {
        eErr = codes[2] != 0 ? codes[2] : kNerErrKindGeneral;
        sErr = texts[0] + u"; " + texts[1] + u"; " + texts[2];
        return false;
    }
    // Every other record gets no user and no password: connecting to a browsed host asks for
    // them, rather than offering this share's to whoever answers under a listed name.
    for (POSITION pos = map.GetHeadPosition(); pos;) {
        const auto* pair = map.GetNext(pos);
        KrConnectInfo rec = pair->m_value;
        rec.m_sUrl = GetUrlPrefix() + rec.m_sUrl;
        rec.m_sUserID.Empty();
        rec.m_sPasswordEncryptedA.Empty();
        if (!ownName.IsEmpty() && pair->m_key == ownName) {
            rec.m_sUserID = conn.m_sUserID;
            rec.m_sPasswordEncryptedA = conn.m_sPasswordEncryptedA;
        }
        servers.AddTail(rec);
    }
    return true;
}

} // namespace NER
