// WinFileSys: construction, properties, connecting, the URL and path forms, the volume type and
// the error mapping. The operations are in the other WinFileSys*.cpp files.
#include "krfilesys/local/WinFileSys.h"

#include <sys/stat.h>

#include <time.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <typeinfo>

#include "krfilesys/local/LocalErrors.h"
#include "krfilesys/local/LocalSecurity.h"
#include "krfilesys/local/LocalVolume.h"
#include "krfilesys/local/WinFileSysInternal.h"
#include "windows/system/NerFile.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-account.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-pathvars.h"
#include "portable/system/ner-secret-text.h"
#include "platform/errors.h"

namespace NER {

// Held in ResolveLocalPath around the profile lookup, so lookups of several file systems run one
// after another there.
CNerCriticalSection g_csUserProfiles;

namespace {

// Returned in place of a URL or path by MakeFullUrl and MakeTargetPath, which have no error to
// hand back.
constexpr const char16_t* kNotConnected = u"--Windows file system not connected, report to support--";

// Guards the domain string. OnlineDocsDomain returns a reference and must be called under this
// lock; KrGetOnlineDocsDomain gives its callers a copy.
std::mutex g_domainMu;
CStringW& OnlineDocsDomain() {
    // Microsoft's online document store as its WebDAV address names it.
    static CStringW domain = u"docs.live.net";
    return domain;
}

bool IsLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// "/X:" or "/X:/..." after the scheme: the drive form of another system.
bool IsDriveForm(const CStringW& rest) {
    // The length is tested before the fourth character is read. "/C:" and "/C:/x" match; "/C:x"
    // does not and stays an ordinary folder name.
    return rest.GetLength() >= 3 && rest[0] == u'/' && IsLetter(rest[1]) && rest[2] == u':' &&
           (rest.GetLength() == 3 || rest[3] == u'/');
}

// Whether the path of rel below a root folder, resolved from the whole URL, is the root's path
// and rel joined as they are: the root a plain "/folder" (no computer, no volume label, no ~user,
// no drive, not the volume's root) and rel a path from its own "/".
bool JoinsPlainly(const CStringW& prefix, const CStringW& root, const CStringW& rel) {
    // The forms excluded here are those that ResolveLocalPath treats specially, so both ways must
    // give the same path. "/srv/data" with "/a" passes, while "/~bob", "/=LABEL" and "//x" take
    // the long way. A new special form there has to be excluded here too.
    return prefix == u"file://" && root.GetLength() >= 2 && root[0] == u'/' && root[1] != u'/' &&
           root[1] != u'~' && root[1] != u'=' &&
           !(root.GetLength() >= 3 && IsLetter(root[1]) && root[2] == u':') && !rel.IsEmpty() &&
           rel[0] == u'/';
}

// Repeated leading "/" name the same folder as one.
void CollapseLeadingSlashes(CStringW& path) {
    // Stops at the last slash of the run: "///a" gives n = 2 and "/a", and a lone "/" is left
    // alone.
    int n = 0;
    while (n + 1 < path.GetLength() && path[n] == u'/' && path[n + 1] == u'/')
        ++n;
    if (n > 0)
        path = path.Mid(n);
}

} // namespace

namespace winfs {

// The loop runs one step past the end so that the last component is examined too. "a/../b" and
// "a/." are bad, "a/..b" and "..." are not, and empty components pass.
bool HasBadComponent(const CStringW& sRel) {
    int start = 0;
    const int n = sRel.GetLength();
    for (int i = 0; i <= n; ++i) {
        // A zero character would end the path early once it is handed to the system as a C string,
        // which would then name something else.
        if (i < n && sRel[i] == 0)
            return true;
        if (i == n || sRel[i] == u'/') {
            const int len = i - start;
            if ((len == 1 && sRel[start] == u'.') ||
                (len == 2 && sRel[start] == u'.' && sRel[start + 1] == u'.'))
                return true;
            start = i + 1;
        }
    }
    return false;
}

} // namespace winfs

CStringW KrGetOnlineDocsDomain() {
    std::lock_guard<std::mutex> lk(g_domainMu);
    return OnlineDocsDomain();
}

void KrSetOnlineDocsDomain(const CStringW& sDomain) {
    std::lock_guard<std::mutex> lk(g_domainMu);
    OnlineDocsDomain() = sDomain;
}

namespace {

constexpr int kRootCheckDefaultMs = 1000;
std::atomic<int> g_rootCheckMs{kRootCheckDefaultMs};

// The monotonic clock keeps the interval in CheckRoot independent of changes to the system time.
// The coarse form is cheap to read and precise enough for intervals of about a second.
int64_t CoarseMs() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

void KrSetLocalRootCheckInterval(int nMilliseconds) {
    // A negative value brings back the default of 1000; with 0 CheckRoot examines the root at each
    // call.
    g_rootCheckMs.store(nMilliseconds < 0 ? kRootCheckDefaultMs : nMilliseconds);
}

// --- construction -----------------------------------------------------------------------------

WinFileSys::WinFileSys() : m_openFiles(17, 0.75f, 0.25f, 2.25f, 10), m_FileMonitor(this) {
    // Disconnect also supplies the starting values of the connection's fields, so a field reset
    // there is right for a new object and for a reconnect alike.
    WinFileSys::Disconnect();
}

WinFileSys::~WinFileSys() {
    // The sink may be gone before the file system: the closing steps tell it nothing.
    WinFileSys::SetProgress(nullptr);
    WinFileSys::Disconnect();
}

KrFileSys* WinFileSys::NewInstance() {
    // Gives null instead of throwing when memory is short, so the caller has to test the result.
    return new (std::nothrow) WinFileSys();
}

void KrAddLocalFileSysMaker(KrFsPrototypeMakers& makers) {
    makers.make[static_cast<int>(KrFsKind::Local)] = []() -> KrFileSys* {
        return new (std::nothrow) WinFileSys();
    };
}

// --- properties ---------------------------------------------------------------------------------

bool WinFileSys::GetFSpropBool(int id) {
    // The answers that depend on the volume come from flags written by DetectVolumeType and by the
    // FAT option. Before that, or after a light connect, they reflect the defaults that Disconnect
    // sets.
    switch (id) {
    case 20: // local paths: the engine reads and moves its own state in place through them
    case 22:
    case 26:
    case 29:
    case 30:
    case 31:
    case 32:
    case 39:
    case 40:
    case 43:
    case 44: // attributes, owners and ACLs of the Unix family
    case 46:
    case 49:
    case 50: // names are written as the source spells them
    case 54:
    case 100:
    case 102:
    case 116:
    case 125:
        return true;
    case 21:
        return m_bNetworkVolume;
    case 28: // case-sensitive names, but not on FAT
        return !m_bFatVolume;
    case 33:
        return m_bFatVolume;
    case 34:
        return !m_bWebDavVolume && !m_bFatVolume;
    case 35:
    case 36:
    case 37:
    case 45:
        return !m_bWebDavVolume;
    case 42:
        return m_bPosixAclVolume;
    default:
        return false;
    }
}

int WinFileSys::GetFSpropInt(int id) {
    switch (id) {
    case 106:
        return 262144;
    case 108:
        return 64;
    default:
        return 0;
    }
}

CStringW WinFileSys::GetFsString(int id) {
    switch (id) {
    case 0:
        return CStringW(u"My Computer");
    case 1:
        return CStringW(u"file://");
    case 3:
        return m_bOnlineDocsVolume ? CStringW(u".doc") : CStringW();
    case 23:
        return m_sNativeUrl;
    case kKrPropRootIdentity:
        return m_root.Identity();
    default:
        return CStringW();
    }
}

// kKrOptRootsBelowConnect has to be set before Connect, which keeps a copy of the connected root
// in m_connectRoot only when the option is already on. Unknown ids are ignored.
void WinFileSys::SetOptionBool(int id, bool bValue) {
    if (id == kKrOptCarryOwners)
        m_bCarryOwners = bValue;
    else if (id == kKrOptRootsBelowConnect)
        m_bRootsBelowConnect = bValue;
}

void WinFileSys::SetSystemUserId(const CStringW& sUserId) {
    KrFileSys::SetSystemUserId(sUserId);
    ApplyStateFolderOwner();
}

// An uid of -1 means that no owner is known. It is put back after a failed parse, whatever
// KrParseOwner left in it, and the parse error is dropped. OpenRoot calls this again after an
// opening, so a root opened later gets the owner too.
void WinFileSys::ApplyStateFolderOwner() {
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    DWORD eErr = 0;
    CStringW sErr;
    if (m_sSystemUserId.IsEmpty() || !KrParseOwner(m_sSystemUserId, uid, gid, eErr, sErr))
        uid = static_cast<uid_t>(-1);
    m_root.SetStateFolderOwner(uid);
    m_connectRoot.SetStateFolderOwner(uid);
}

// --- connection ------------------------------------------------------------------------------

void WinFileSys::Disconnect() {
    // Runs on an object that was never connected as well, from the constructor and at the start of
    // Connect. Monitoring is stopped first, while the root folder and the other state of the
    // connection are still there.
    DWORD eErr = 0;
    CStringW sErr;
    WinFileSys::StopMonitoring(eErr, sErr);
    m_dwMonThreadId = 0;
    m_FileMonitor.ResetState();
    for (POSITION pos = m_openFiles.GetStartPosition(); pos;)
        m_openFiles.GetNextValue(pos).Reset();
    m_openFiles.RemoveAll();
    ReleaseSnapshot();
    m_elevatedFs.Disconnect();
    m_bNetworkVolume = false;
    m_sMappedRemotePath.Empty();
    m_sNativeUrl.Empty();
    m_held.Clear();
    m_bCloneRefused = false;
    m_bUnnamedRefused = false;
    m_root.Clear();
    m_connectRoot.Clear();
    ForgetVolumeRoot();
    m_bRootReplaced = false;
    m_sRootReplaced.Empty();
    m_nRootCheckedMs = 0;
    m_bFatVolume = false;
    m_bWebDavVolume = false;
    m_bOnlineDocsVolume = false;
    // Assumed until the volume has been read; it stays so when the reading fails or a light
    // connect skips it.
    m_bPosixAclVolume = true;
    m_bTimeProbeDone = false;
    m_bTimesAgree = false;
    m_nTimeOffsetSec = 0;
    m_nTransferSize = 0;
    KrFileSys::Disconnect();
}

ICopyProgress* WinFileSys::SetProgress(ICopyProgress* pProgress) {
    // The elevated file system reports to the same sink, so the null set by the destructor has to
    // reach it as well.
    m_elevatedFs.SetProgress(pProgress);
    return KrFileSys::SetProgress(pProgress);
}

void WinFileSys::AbortPendingIo() {
    m_pendingIo.Abort();
}

bool WinFileSys::ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers,
                             ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    (void)eErr;
    (void)sErr;
    // Needs no connection: the list has one entry, this computer, whose URL is the bare prefix
    // that Connect accepts.
    m_Conn = conn;
    m_pProgress = pProgress;
    KrConnectInfo& entry = servers.GetAt(servers.AddTail());
    entry.m_sUrl = GetUrlPrefix();
    entry.m_sUserID = conn.m_sUserID;
    entry.m_sDisplayName = u"Users & Disks";
    entry.m_sComment = NerGetComputerName();
    return true;
}

bool WinFileSys::Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    // Starting from the disconnected state means that a failed Connect leaves no settings of the
    // previous connection in force.
    Disconnect();
    m_Conn = conn;
    SetProgress(pProgress);
    const CStringW& url = m_Conn.m_sUrl;
    const CStringW scheme = GetUrlPrefix();
    if (!url.StartsWithNoCase(scheme)) {
        eErr = kNerErrKindGeneral;
        // The URL may carry a password, so the text shows its masked form.
        sErr = CStringW(u"Not Windows File System URL: ") + NerMaskUrlPasswords(url);
        return false;
    }
    CStringW rest = url.Mid(scheme.GetLength());
    if (rest == u"/")
        rest.Empty();
    if (!rest.IsEmpty() && rest[0] == u'=') {
        // A computer named in the URL must be this one.
        int slash = rest.FindChar(u'/');
        const CStringW computer = slash < 0 ? rest.Mid(1) : rest.Mid(1, slash - 1);
        const CStringW self = NerGetComputerName();
        if (computer.CompareNoCase(self) != 0) {
            eErr = kNerErrKindGeneral;
            sErr.Format(u"Wrong computer: expected '%s', got '%s'", computer, self);
            return false;
        }
        m_sRootUrlPrefix = scheme + u"=" + computer;
        rest = slash < 0 ? CStringW() : rest.Mid(slash);
        if (rest == u"/")
            rest.Empty();
    } else if (rest.IsEmpty() || rest[0] == u'/') {
        m_sRootUrlPrefix = scheme;
    } else {
        eErr = kNerErrKindGeneral;
        // Masked while it is still a whole URL and cut afterwards, because the masking works on
        // URLs.
        sErr = CStringW(u"Bad WinFS path: ") + NerMaskUrlPasswords(url).Mid(scheme.GetLength());
        return false;
    }
    if (rest.IsEmpty()) {
        // The computer: its users and volumes; no volume to examine.
        m_sRootDir.Empty();
        // m_root stays without a name here, which CheckRoot accepts and for which GetNativePath
        // returns an empty string.
        m_sConnectRoot.Empty();
        m_sRootText = u"Computer";
        m_bConnected = true;
        m_nCloseness = 4;
        return true;
    }
    NerRemoveTrailingSlash(rest);
    // Done before the drive test, so that "//C:" is recognised as a drive form too.
    CollapseLeadingSlashes(rest);
    m_bNetworkVolume = false;
    if (IsDriveForm(rest)) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"wrong disk designation: ") + rest.Mid(1);
        return false;
    }
    CStringW local;
    if (rest.StartsWith(u"/=")) {
        // A volume named by its label: found once, and from then on the root is its path.
        CStringW resolved;
        if (!NerResolvePortablePath(rest.Mid(1), resolved, sErr)) {
            eErr = kNerErrKindGeneral;
            return false;
        }
        NerRemoveTrailingSlash(resolved);
        m_sRootDir = resolved;
        local = resolved;
    } else {
        // m_sRootDir keeps the form of the URL, such as "/~bob", while local receives the real
        // folder. ToLocalPath resolves that form again for later items.
        m_sRootDir = rest;
        if (!ResolveLocalPath(m_sRootUrlPrefix + m_sRootDir, true, true, local, eErr, sErr))
            return false;
    }
    m_sNativeUrl = u"file://";
    m_sNativeUrl += local;
    m_root.Clear();
    m_connectRoot.Clear();
    ForgetVolumeRoot();
    {
        // A root that does not exist yet is opened once it is made.
        DWORD win32 = 0;
        int err = 0;
        CStringW why;
        // Neither result is tested: a missing root does not make Connect fail, and CheckRoot tries
        // to open it again before an item is opened.
        m_root.Open(local, win32, err, why);
        OpenRoot(win32, err, why);
    }
    // Keeps the connected folder as a fixed anchor. SetRootDir moves m_root afterwards but opens
    // new roots from this one.
    if (m_bRootsBelowConnect)
        m_connectRoot.CopyFrom(m_root);
    m_sConnectRoot.Empty();
    m_bConnected = true;
    // A light connect leaves the volume unexamined, so it counts as neither network nor FAT, and
    // the closeness below becomes 4.
    if (!m_Conn.m_RunOpts.m_bLightConnect && !DetectVolumeType(eErr, sErr)) {
        m_bConnected = false;
        return false;
    }
    m_nCloseness = m_bNetworkVolume ? 2 : 4;
    // Must follow DetectVolumeType, which writes m_bFatVolume itself and would undo the option.
    // SetRootDir repeats it for the same reason.
    if (m_Opts.bFatLike && !m_bFatVolume) {
        Message(2, CStringW(u"Treat as FAT file system, per user option."));
        m_bFatVolume = true;
    }
    return true;
}

bool WinFileSys::SetRootDir(const CStringW& sRootDir, DWORD& eErr, CStringW& sErr) {
    CStringW root = sRootDir;
    NerRemoveTrailingSlash(root);
    // An empty root leads back to the computer. With roots restricted to the connected folder that
    // would lead out of it, so it is refused.
    if (root.IsEmpty()) {
        if (m_bRootsBelowConnect) {
            eErr = kNerErrKindAccess;
            sErr = u"Wrong path in SetRootDir: only a folder below the connected one can be the root";
            return false;
        }
        m_sRootDir.Empty();
        m_Conn.m_sUrl = m_sRootUrlPrefix;
        m_root.Clear();
        return true;
    }
    // The root must be absolute and free of ".." components, since it is joined to the URL prefix
    // as text.
    if (root[0] != u'/' || winfs::HasBadComponent(root)) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"Wrong path in SetRootDir: ") + root;
        return false;
    }
    CStringW local;
    if (!ResolveLocalPath(m_sRootUrlPrefix + root, true, true, local, eErr, sErr))
        return false;
    // The same root again keeps the folder opened; another is opened now.
    if (!(m_root.IsOpen() && local == m_root.Path())) {
        m_bCloneRefused = false; // it may lie on another volume
        m_bUnnamedRefused = false;
        DWORD win32 = 0;
        int err = 0;
        CStringW why;
        if (m_bRootsBelowConnect) {
            // The text in why separates two failures: empty means the folder is not there yet and
            // is tolerated, while a message means that the opening was refused and ends the call
            // before m_sRootDir and the URL change.
            if (!m_root.OpenBelow(m_connectRoot, local, win32, err, why) && !why.IsEmpty()) {
                eErr = kNerErrKindAccess;
                sErr = CStringW(u"Wrong path in SetRootDir: ") + why;
                return false;
            }
        } else {
            m_root.Open(local, win32, err, why);
        }
        // A folder that does not exist yet is opened once it is made; a refusal is final.
        if (!OpenRoot(win32, err, why) && !why.IsEmpty()) {
            MapWin32Error(win32, eErr);
            sErr = CStringW(u"Cannot open root folder: ") + why;
            return false;
        }
        m_bRootReplaced = false;
        m_sRootReplaced.Empty();
    }
    CStringW& url = m_Conn.m_sUrl;
    if (url.EndsWith(m_sRootDir))
        url = url.Left(url.GetLength() - m_sRootDir.GetLength()) + root;
    m_sRootDir = root;
    if (!DetectVolumeType(eErr, sErr))
        return false;
    if (m_Opts.bFatLike && !m_bFatVolume)
        m_bFatVolume = true;
    return true;
}

bool WinFileSys::DetectVolumeType(DWORD& eErr, CStringW& sErr) {
    (void)eErr;
    (void)sErr;
    // Returns true even when the volume cannot be read. The reason then goes into m_sConnDetails,
    // and the FAT and WebDAV flags are off because they were cleared first, so nothing of an
    // earlier root's type remains in them.
    const CStringW local = m_root.Path();
    m_sRootText = local;
    m_bFatVolume = false;
    m_bWebDavVolume = false;
    KrLocalVolumeFacts facts;
    DWORD win32 = 0;
    CStringW text;
    bool ok;
    {
        // Registers the read as pending, so that AbortPendingIo can break it off when a network
        // mount does not answer.
        CKrPendingIoScope pending(m_pendingIo);
        // The folder held, not what its path names by now.
        ok = KrReadLocalVolume(m_root.IsOpen() ? NerPathFromNative(m_root.FdPath().GetString()) : local,
                               facts, win32, text);
    }
    if (!ok) {
        // Not knowing the volume does not keep the folder from being used.
        m_sConnDetails = CStringW(u"cannot get: ") + text;
        return true;
    }
    m_sConnDetails = facts.Details();
    m_bPosixAclVolume = facts.m_bPosixAcls;
    m_bNetworkVolume = facts.m_bNetwork;
    if (facts.m_bWebDav) {
        const CStringW domain = KrGetOnlineDocsDomain();
        // An empty domain switches this test off; searching for an empty string would otherwise
        // match any text. The domain may appear in the mount's path or in its source.
        if (!domain.IsEmpty() && (m_sRootText.Find(domain) >= 0 || facts.m_sSource.Find(domain) >= 0)) {
            m_bOnlineDocsVolume = true;
            Message(2, CStringW(u"OfficeLive SkyDrive server mounted as share: ") + m_sRootText);
        } else {
            Message(2, CStringW(u"WebDAV server mounted as Windows share: ") + m_sRootText);
        }
        // A WebDAV mount counts as a network volume whatever the facts said about that. Connect
        // then lowers the closeness to 2.
        m_bWebDavVolume = true;
        m_bNetworkVolume = true;
        m_sRootText += u" MSDAV";
    } else {
        m_bFatVolume = facts.m_bFat;
        m_sRootText += u" ";
        m_sRootText += NerPathFromNative(facts.m_sFsType.GetString());
    }
    return true;
}

// --- URLs and paths ------------------------------------------------------------------------------

bool WinFileSys::ResolveLocalPath(const CStringW& sUrl, bool bResolveUser, bool bRegisterDrive,
                                  CStringW& sLocal, DWORD& eErr, CStringW& sErr) {
    (void)bRegisterDrive; // drive letters and their mappings belong to the network shares
    // Reduces the accepted URL forms to one local path. sLocal is written only on success, and an
    // empty result is a success that means the computer itself, so callers that need a file or
    // folder must test for it, as OpenRel does.
    const CStringW scheme = u"file://";
    if (!sUrl.StartsWithNoCase(scheme)) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"Wrong WinFS path(3): ") + sUrl;
        return false;
    }
    CStringW rest = sUrl.Mid(scheme.GetLength());
    // The computer is "" or "/"; its volume "/" is reached as its child, "//" (or more slashes),
    // which is the root folder, not the computer again.
    bool rootVolume = rest.GetLength() >= 2;
    // Worked out before the trailing slash is removed, after which "/" and "//" could no longer be
    // told apart. "/" is too short and "//a" meets a letter, so both give false; "//" gives true
    // and is kept from being emptied below.
    for (int i = 0; rootVolume && i < rest.GetLength(); ++i)
        rootVolume = rest[i] == u'/';
    NerRemoveTrailingSlash(rest);
    if (!rest.IsEmpty() && rest[0] == u'=') {
        int slash = rest.FindChar(u'/');
        const CStringW computer = slash < 0 ? rest.Mid(1) : rest.Mid(1, slash - 1);
        const CStringW self = NerGetComputerName();
        if (computer.CompareNoCase(self) != 0) {
            // Never this computer's folder in place of another computer's.
            eErr = kNerErrKindGeneral;
            sErr.Format(u"Wrong computer: expected '%s', got '%s'", computer, self);
            return false;
        }
        rest = slash < 0 ? CStringW() : rest.Mid(slash);
    }
    if (rest == u"/" && !rootVolume)
        rest.Empty();
    if (!rest.IsEmpty()) {
        // Example: "/~bob/docs" splits into the user "bob" and the remainder "/docs"; with the
        // profile "/home/bob" the result is "/home/bob/docs". "/~" alone is an ordinary folder
        // name.
        if (rest.StartsWith(u"/~") && rest.GetLength() > 2) {
            if (!bResolveUser) {
                // Without resolving, the name stays as text and loses its slash: "~bob/docs".
                // MakeFullUrl relies on this and adds the third slash itself.
                rest = rest.Mid(1);
            } else {
                CStringW user = rest.Mid(2), remainder;
                const int slash = user.FindChar(u'/');
                if (slash >= 0) {
                    remainder = user.Mid(slash);
                    user = user.Left(slash);
                }
                CStringW profile;
                // Remembers one user, so that the items below a "~user" root do not repeat the
                // lookup each time. The memory is replaced only after a lookup that succeeded.
                if (!m_sCachedUser.IsEmpty() && user == m_sCachedUser) {
                    profile = m_sCachedProfile;
                } else {
                    DWORD eLookup = 0;
                    CStringW sLookup;
                    bool found;
                    {
                        CNerLockGuard guard(&g_csUserProfiles);
                        found = NerGetProfileListPath(user, profile, eLookup, sLookup);
                    }
                    if (!found) {
                        // The code of the lookup is passed on, so the caller sees why the user was
                        // not found and not just a general error.
                        eErr = eLookup;
                        sErr = CStringW(u"bad ~user path: ") + sUrl + u": " + sLookup;
                        return false;
                    }
                    m_sCachedUser = user;
                    m_sCachedProfile = profile;
                }
                rest = profile + remainder;
            }
        } else if (rest.StartsWith(u"/=")) {
            CStringW resolved;
            // The first slash is dropped, so the resolver receives the name beginning with "=".
            if (!NerResolvePortablePath(rest.Mid(1), resolved, sErr)) {
                eErr = kNerErrKindGeneral;
                return false;
            }
            rest = resolved;
        } else if (IsDriveForm(rest)) {
            eErr = kNerErrKindGeneral;
            sErr = CStringW(u"wrong disk designation: ") + rest.Mid(1);
            return false;
        } else if (rest[0] == u'/') {
            CollapseLeadingSlashes(rest);
        } else {
            eErr = kNerErrKindNotFound;
            sErr = CStringW(u"Wrong WinFS path(1): ") + rest;
            return false;
        }
    }
    sLocal = rest;
    return true;
}

bool WinFileSys::ToLocalPath(const CStringW& sRel, bool bResolveUser, bool bRegisterDrive, CStringW& sLocal,
                             DWORD& eErr, CStringW& sErr) {
    // Joined as text, a ".." would climb out of the root folder.
    if (winfs::HasBadComponent(sRel)) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"path holds a \".\" or \"..\" component or a zero character: ") + sRel;
        return false;
    }
    // Every operation of every item comes here: a plain root takes the join without making the
    // URL and taking it apart again. A class of its own (a network share's) resolves its way.
    if (typeid(*this) == typeid(WinFileSys) && JoinsPlainly(m_sRootUrlPrefix, m_sRootDir, sRel)) {
        // Example: the root "/srv/data" with "/a/" becomes "/srv/data/a". A lone "/" as sRel gives
        // the root folder itself.
        sLocal = m_sRootDir + sRel;
        NerRemoveTrailingSlash(sLocal);
        return true;
    }
    return ResolveLocalPath(m_sRootUrlPrefix + m_sRootDir + sRel, bResolveUser, bRegisterDrive, sLocal, eErr,
                            sErr);
}

CStringW WinFileSys::MakeFullUrl(const CStringW& sPath) {
    if (!m_bConnected) {
        NerAssertReport("WinFileSys.cpp", __LINE__, 0, u"false", 1);
        return CStringW(kNotConnected);
    }
    CStringW local;
    DWORD eErr = 0;
    CStringW sErr;
    // No user is looked up here, so building a URL for display does not fail over an unknown
    // "~user". A failure comes back as text in place of the URL and is reported as an assertion.
    if (!ToLocalPath(sPath, false, false, local, eErr, sErr)) {
        NerAssertReport("WinFileSys.cpp", __LINE__, 0, u"false", 1);
        return CStringW(u"bad path: ") + sErr;
    }
    if (local.IsEmpty())
        return CStringW(u"file://");
    return local[0] == u'/' ? CStringW(u"file://") + local : CStringW(u"file:///") + local;
}

CStringW WinFileSys::MakeFullPath(const CStringW& sPath) {
    CStringW local;
    DWORD eErr = 0;
    CStringW sErr;
    if (!ToLocalPath(sPath, false, false, local, eErr, sErr)) {
        NerAssertReport("WinFileSys.cpp", __LINE__, 0, u"false", 1);
        return CStringW(u"bad path: ") + sErr;
    }
    // The local path is the path itself: "\" is a character of a name here, not a separator.
    return local;
}

CStringW WinFileSys::MakeTargetPath(const CStringW& sPath) {
    if (!m_bConnected) {
        NerAssertReport("WinFileSys.cpp", __LINE__, 0, u"false", 1);
        return CStringW(kNotConnected);
    }
    CStringW local;
    DWORD eErr = 0;
    CStringW sErr;
    // Resolves "~user" to the profile folder, unlike MakeFullPath. The lookup can fail in normal
    // use, so the failure is returned as text without an assertion report.
    if (!ToLocalPath(sPath, true, false, local, eErr, sErr))
        return CStringW(u"bad path: ") + sErr;
    return local;
}

void WinFileSys::ForgetVolumeRoot() {
    CNerLockGuard guard(&m_csVolumeRoot);
    m_sVolumeRootOf.Empty();
    m_sVolumeRoot.Empty();
}

CStringW WinFileSys::GetNativePath() {
    if (!m_bConnected || !m_root.IsNamed())
        return CStringW();
    CNerLockGuard guard(&m_csVolumeRoot);
    // The cached root is valid only for the path it was computed from. SetRootDir changes m_root
    // without clearing the cache, and this comparison is what notices it.
    if (m_sVolumeRootOf.IsEmpty() || m_sVolumeRootOf != m_root.Path()) {
        m_sVolumeRoot = NerGetVolumeRoot(m_root.Path());
        m_sVolumeRootOf = m_root.Path();
    }
    return m_sVolumeRoot;
}

// --- errors ----------------------------------------------------------------------------------------

CStringW WinFileSys::MapWin32Error(DWORD win32, DWORD& eErr) {
    // Gives back the system's text and sets eErr to the local code, which also depends on whether
    // the volume is a network one. For a full disk it may add a message as well, without changing
    // either result.
    const CStringW text = NerGetWin32ErrorText(win32);
    eErr = KrLocalErrorCode(win32, m_bNetworkVolume);
    if (KrIsDiskFullError(win32)) {
        LONGLONG freeToCaller = 0, total = 0, free = 0;
        DWORD e = 0;
        CStringW s;
        // Uses its own error variables, so a failed query does not overwrite the error being
        // reported. The test of total guards the division below.
        if (GetFreeDiskSpace(CStringW(), freeToCaller, total, free, e, s) && total > 0) {
            const LONGLONG percent = free * 100 / total;
            // Both limits must be met. With 6000000 bytes free of 100000000 the share is 6 percent
            // and the message appears, giving 5859 Kb. The division drops fractions, so 4.9
            // percent counts as 4 and gives no message.
            if (percent >= 5 && free >= 5000000) {
                // The volume is named: with two sides on two volumes, the reader must see which one
                // refused the write.
                CStringW volume = NerGetVolumeRoot(m_root.Path());
                if (volume.IsEmpty())
                    volume = m_sRootText;
                CStringW msg;
                msg.Format(
                    u"DISK FULL error reported on %s but %d %% of the disk is free (%lld Kb). \nThis is "
                    u"most likely caused by FAT volume not accepting a large file or too many files in "
                    u"one folder.",
                    volume, static_cast<int>(percent), free / 1024);
                Message(2, msg);
            }
        }
    }
    return text;
}

bool WinFileSys::Fail(int err, const char16_t* prefix, DWORD& eErr, CStringW& sErr) {
    // Takes the errno through the last-error value so that it is mapped by the same path as other
    // errors; nothing may come between setting and reading it. The constant false lets a caller
    // return this call directly.
    NerSetLastErrno(err, NerErrnoObject::File);
    const CStringW text = MapWin32Error(NerGetLastError(), eErr);
    sErr = prefix;
    sErr += text;
    return false;
}

bool WinFileSys::OpenLocal(const CStringW& sLocal, CKrLocalItem& item, const char16_t* prefix, DWORD& eErr,
                           CStringW& sErr, bool bOpenedNext) {
    DWORD win32 = 0;
    int err = 0;
    CStringW why;
    // The root is examined before the item is opened, so that nothing is opened below a folder
    // that has been replaced.
    if (!CheckRoot(eErr, sErr)) {
        sErr = CStringW(prefix) + sErr;
        return false;
    }
    if (item.Open(&m_root, sLocal, win32, err, why, &m_held, bOpenedNext))
        return true;
    const CStringW text = MapWin32Error(win32, eErr);
    sErr = prefix;
    // The item's own explanation wins over the system's text when there is one; eErr comes from
    // the error number in both cases.
    sErr += why.IsEmpty() ? text : why;
    return false;
}

bool WinFileSys::OpenRoot(DWORD& win32, int& err, CStringW& sErr) {
    // Connect and SetRootDir call this right after their own attempt. If that worked, only the
    // steps after the opening remain; if not, it is tried once more. A false result with an empty
    // sErr means that the folder is not there yet.
    if (!m_root.IsOpen()) {
        if (!m_root.IsNamed())
            return false;
        bool opened;
        if (m_root.IsBelow()) {
            // Never through its own path: from the connected folder, itself opened by its path.
            if (!m_connectRoot.IsOpen() &&
                (!m_connectRoot.IsNamed() || !m_connectRoot.Reopen(win32, err, sErr)))
                return false;
            opened = m_root.OpenBelow(m_connectRoot, m_root.Path(), win32, err, sErr);
        } else {
            opened = m_root.Reopen(win32, err, sErr);
        }
        if (!opened)
            return false;
    }
    ApplyStateFolderOwner();
    // An opening counts as a check, so CheckRoot waits a whole interval before it examines the
    // folder again.
    m_nRootCheckedMs = CoarseMs();
    const CStringW kernel = m_root.KernelPath();
    if (!(kernel == m_root.Path()))
        Message(2, u"Root folder " + m_root.Path() + u" is " + kernel);
    return true;
}

bool WinFileSys::CheckRoot(DWORD& eErr, CStringW& sErr) {
    // The refusal is permanent for the connection: the same text is returned until Disconnect, or
    // until SetRootDir opens a root anew.
    if (m_bRootReplaced) {
        eErr = kNerErrKindNoReply;
        sErr = m_sRootReplaced;
        return false;
    }
    if (!m_root.IsNamed())
        return true;
    if (!m_root.IsOpen()) {
        DWORD win32 = 0;
        int err = 0;
        CStringW why;
        OpenRoot(win32, err, why); // still missing: what lies below it is not found
        return true;
    }
    const int64_t now = CoarseMs();
    const int interval = g_rootCheckMs.load();
    // With the default of 1000 and the last check at 5000, a call at 5900 passes unexamined and
    // one at 6000 looks again. A replaced folder can therefore go unnoticed for up to the
    // interval.
    if (interval > 0 && now - m_nRootCheckedMs < interval)
        return true;
    m_nRootCheckedMs = now;
    CStringW why;
    bool named;
    {
        // Asking for the name can block on a network volume, so AbortPendingIo must be able to
        // reach it.
        CKrPendingIoScope pending(m_pendingIo);
        named = m_root.StillNamed(why);
    }
    if (named)
        return true;
    // Whatever the path names now is not this connection's folder: nothing more is done there.
    m_bRootReplaced = true;
    m_sRootReplaced = why;
    // Marks the connection as lost in addition to failing this call, as WaitAfterNetworkFailure
    // does when it gives up.
    m_bConnectionLost = true;
    Message(1, why);
    eErr = kNerErrKindNoReply;
    sErr = why;
    return false;
}

bool WinFileSys::OpenRel(const CStringW& sRel, CKrLocalItem& item, CStringW& sLocal, const char16_t* prefix,
                         DWORD& eErr, CStringW& sErr) {
    if (!ToLocalPath(sRel, true, true, sLocal, eErr, sErr))
        return false;
    // The computer itself has no folder to open, although ResolveLocalPath accepts it.
    if (sLocal.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(prefix) + u"not a file or folder of the computer's root: the root itself";
        return false;
    }
    return OpenLocal(sLocal, item, prefix, eErr, sErr);
}

bool WinFileSys::WaitAfterNetworkFailure(const char* verb, DWORD& eErr, CStringW& sErr) {
    // True tells the caller to repeat the operation. An abort is looked at first, because waiting
    // and retrying would undo what the caller asked for; with a false result the connection is
    // marked as lost on both ways out.
    if (m_pendingIo.TakeAborted()) {
        // The caller broke the call on purpose: no retry.
        sErr += u"; interrupted by AbortPendingIo";
        m_bConnectionLost = true;
        return false;
    }
    if (m_retry.WaitBeforeRetry(CStringA(verb), sErr, eErr, sErr))
        return true;
    m_bConnectionLost = true;
    return false;
}

bool WinFileSys::CanUseElevated() {
    return KrCanUseElevatedServer();
}

KrOpenFileRecord& WinFileSys::Entry(DWORD64 h) {
    return m_openFiles[h];
}

} // namespace NER
