// HomeFileSys: the table, properties, connection, the mapping of paths onto the homes' targets,
// and the listings and information calls that the top answers itself. The forwarded
// operations are in HomeFileSysOps.cpp.
#include "krfilesys/wrap/HomeFileSys.h"

#include <new>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrUrl.h"
#include "portable/base/ner-base.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-path.h"

namespace NER {

namespace {

// In this code 7 stands for a refusal (a path that leaves its folder, a server not offered,
// read-only mode), and 6 for most other failures found here.
bool Fail(DWORD code, const CStringW& text, DWORD& eErr, CStringW& sErr) {
    eErr = code;
    sErr = text;
    return false;
}

// The rest of a path below a home or a target URL names items inside it only: no component
// climbs out or names the current folder, and none holds a separator of another system or a
// zero character that would end the name early.
bool StaysInside(const CStringW& sRest) {
    const int n = sRest.GetLength();
    int start = 0;
    // i also takes the value n, so the last component is tested although no separator follows it.
    for (int i = 0; i <= n; ++i) {
        if (i < n && (sRest[i] == u'\\' || sRest[i] == 0))
            return false;
        if (i == n || sRest[i] == u'/') {
            const CStringW c = sRest.Mid(start, i - start);
            if (c == u"." || c == u"..")
                return false;
            start = i + 1;
        }
    }
    return true;
}

// The base of the entries that no target supplies: homes, servers and the top itself. Callers add
// the display name and flags.
NerFileInfo FreshFolder(const CStringW& sName) {
    NerFileInfo info;
    info.m_sName = sName;
    info.m_bFolder = true;
    info.m_bLink = false;
    info.m_bFile = false;
    info.m_nSize = 0;
    info.m_nCkType = 0;
    info.m_sCkSumA.Empty();
    return info;
}

} // namespace

// Disconnect doubles as the initial state, so a new object and a disconnected one are alike.
HomeFileSys::HomeFileSys() {
    HomeFileSys::Disconnect();
}

// Closes a target that is still open. The call names its class because an override in a derived
// class would no longer run from a destructor.
HomeFileSys::~HomeFileSys() {
    HomeFileSys::Disconnect();
}

// Entries beyond 65535 are dropped without a report. A current target stays as it is; the new
// table is used from the next mapping on.
void HomeFileSys::SetHomes(const std::vector<KrHomeEntry>& homes) {
    m_homes = homes;
    if (m_homes.size() > 65535)
        m_homes.resize(65535);
}

// The new object shares no connection with this one. Null when memory runs out, so the caller must
// test it.
KrFileSys* HomeFileSys::NewInstance() {
    auto* fs = new (std::nothrow) HomeFileSys();
    if (fs)
        CopyTableTo(*fs);
    return fs;
}

// --- properties and options ---------------------------------------------------------------------

bool HomeFileSys::GetFSpropBool(int id) {
    switch (id) {
    case kKrPropListsServers:
    case 102:
    case kKrPropHidden:
        return true;
    case kKrPropLocalVolume:
        return false;
    default:
        return m_pTarget ? m_pTarget->GetFSpropBool(id) : false;
    }
}

// The numbers 32768 and 20 apply until a target exists. Unlike the bool and string calls, an
// unknown id gives 0 without asking the target.
int HomeFileSys::GetFSpropInt(int id) {
    switch (id) {
    case kKrPropChecksumKind:
        return m_pTarget ? m_pTarget->GetFSpropInt(id) : 0;
    case kKrPropTransferSize:
        return m_pTarget ? m_pTarget->GetFSpropInt(id) : 32768;
    case kKrPropMaxParallel:
        return m_pTarget ? m_pTarget->GetFSpropInt(id) : 20;
    default:
        return 0;
    }
}

CStringW HomeFileSys::GetFsString(int id) {
    switch (id) {
    case kKrPropDisplayName:
        return u"Home Folders";
    case kKrPropUrlPrefix:
        return u"home://";
    default:
        return m_pTarget ? m_pTarget->GetFsString(id) : CStringW();
    }
}

void HomeFileSys::SetOptionInt(int id, int nValue) {
    if (id != kKrOptHomeInt) {
        NerAssertReport("HomeFileSys.cpp", __LINE__, 0, u"false", 0);
        return;
    }
    // Replaces the table with that many empty entries, whatever it held before. The count is the
    // low 16 bits of nValue, which agrees with the limit in SetHomes.
    m_homes.assign(static_cast<uint16_t>(nValue), KrHomeEntry());
}

// --- connection ---------------------------------------------------------------------------------

bool HomeFileSys::Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    m_Conn = conn;
    m_pProgress = pProgress;
    CStringW root;
    if (m_bServerMode) {
        m_sRootUrlPrefix.Empty();
        m_sRootDir.Empty();
        m_sRootText.Empty();
    } else {
        CNerUrl url;
        if (!url.Parse(conn.m_sUrl.GetString()))
            return Fail(6, CStringW(u"HomeFS: Cannot parse URL ") + conn.m_sUrl, eErr, sErr);
        // The extra-info part is joined on again, so a folder name that the URL parser split there
        // stays whole.
        root = CStringW(url.GetUrlPath()) + url.GetExtraInfo();
        // Paths are appended to the root and bring their own "/", so one left here would be
        // doubled: "/al/docs" and "/x" have to give "/al/docs/x".
        if (!root.IsEmpty() && root[root.GetLength() - 1] == u'/')
            root.Truncate(root.GetLength() - 1);
        if (!conn.m_sUserID.IsEmpty() || !conn.m_sPasswordEncryptedA.IsEmpty())
            return Fail(6, u"Home File System does not accept credentials", eErr, sErr);
        if (!conn.m_sUrl.StartsWithNoCase(Prefix()))
            return Fail(6, CStringW(u"Home File System: Bad URL prefix: ") + conn.m_sUrl, eErr, sErr);
        m_sRootUrlPrefix = Prefix() + u"S0";
        m_sRootDir.Empty();
        m_sConnectRoot.Empty();
        m_sRootText.Empty();
        m_current = KrHomeEntry();
        // The target of an earlier connection goes, so the mapping below connects the home afresh.
        DropTarget();
    }
    // Mapping the root is what opens the home's target, so a home that cannot be reached fails the
    // connection here. With an empty root the path is the top and no home is contacted.
    if (!SetRootDir(root, eErr, sErr))
        return false;
    m_bConnected = true;
    return true;
}

// Closes the target before letting the pointer go, since releasing it ends only this object's
// hold. The installed mark goes too: a target made later for some URL must not count as the
// owner's in ServerPartOffered.
void HomeFileSys::DropTarget() {
    m_bInstalledTarget = false;
    if (m_pTarget) {
        m_pTarget->Close();
        m_pTarget = nullptr;
    }
}

// Puts back every setting a mapping depends on, including server mode, m_bKeepTarget and the list
// of the top. An owner that wants to connect again must set these anew.
void HomeFileSys::Disconnect() {
    DropTarget();
    // A watching target of its own ends its watch when the last holder lets it go.
    m_pMonitorTarget = nullptr;
    m_sMonitorPrefix.Empty();
    m_current = KrHomeEntry();
    m_bServerMode = false;
    m_bKeepTarget = false;
    m_topList.RemoveAll();
    m_sLastMapped.Empty();
    m_bMappedTop = false;
    KrFileSys::Disconnect();
}

// Tells of this object's own connection. A home's target may be down meanwhile; the next mapping
// to that home tries it again.
bool HomeFileSys::IsConnected() {
    return m_bConnected;
}

// The target gets the same object, so its long calls report to the same place. The result is the
// base class's, not the target's.
ICopyProgress* HomeFileSys::SetProgress(ICopyProgress* pProgress) {
    if (m_pTarget)
        m_pTarget->SetProgress(pProgress);
    return KrFileSys::SetProgress(pProgress);
}

// Reaches the current target here; targets made later get the stored id from the mappers before
// they connect.
void HomeFileSys::SetSystemUserId(const CStringW& sUserId) {
    KrFileSys::SetSystemUserId(sUserId);
    if (m_pTarget)
        m_pTarget->SetSystemUserId(sUserId);
}

// Never null: without a target the object stands for itself.
KrFileSys* HomeFileSys::GetTargetFileSys() {
    return m_pTarget ? m_pTarget.Get() : this;
}

// The answer is one fixed entry and nothing is contacted, so it cannot fail and the error outputs
// stay untouched.
bool HomeFileSys::ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers,
                              ICopyProgress* pProgress, DWORD&, CStringW&) {
    m_Conn = conn;
    m_pProgress = pProgress;
    servers.RemoveAll();
    KrConnectInfo server;
    server.m_sUrl = Prefix() + u"S0";
    server.m_sDisplayName = u"Home Server";
    servers.AddTail(server);
    return true;
}

bool HomeFileSys::SetRootDir(const CStringW& sRootDir, DWORD& eErr, CStringW& sErr) {
    if (m_bServerMode && !sRootDir.IsEmpty())
        return Fail(6, u"SetRootDir: bad root for server mode ", eErr, sErr);
    CStringW mapped;
    // Mapped as rooted, because the new root replaces the old one and must not be appended to it.
    // m_sRootDir changes only after this succeeds, so a bad root leaves the former one in force.
    if (!GetTargetPath(sRootDir, true, mapped, eErr, sErr))
        return false;
    m_sRootDir = sRootDir;
    if (m_pTarget && !AtTop())
        return m_pTarget->SetRootDir(mapped, eErr, sErr);
    // Back at the top the target keeps no folder of an earlier root: a path of its home maps
    // from the home's own root again, whatever root was set before.
    if (m_pTarget && !m_bServerMode && m_pTarget->IsConnected() && !m_current.m_sTargetUrl.IsEmpty()) {
        CStringW home = m_current.m_sTargetUrl;
        NerRemoveTrailingSlashUrl(home);
        const CStringW prefix = m_pTarget->GetRootUrlPrefix();
        const CStringW homeRoot = home.Mid(prefix.GetLength());
        if (home.StartsWithNoCase(prefix) && !(m_pTarget->GetRootDir() == homeRoot))
            return m_pTarget->SetRootDir(homeRoot, eErr, sErr);
    }
    return true;
}

// Has no error output: a failure comes back as a text beginning with "--" in place of a path, and
// an assertion is reported.
CStringW HomeFileSys::MakeTargetPath(const CStringW& sPath) {
    CStringW mapped;
    DWORD eErr = 0;
    CStringW sErr;
    if (!GetTargetPath(sPath, false, mapped, eErr, sErr)) {
        NerAssertReport("HomeFileSys.cpp", __LINE__, 0, u"false", 0);
        return CStringW(u"--Cannot get target path: ") + sErr;
    }
    if (!m_pTarget || AtTop()) {
        NerAssertReport("HomeFileSys.cpp", __LINE__, 0, u"false", 0);
        return u"--target file system not connected, report to support--";
    }
    return m_pTarget->MakeTargetPath(mapped);
}

bool HomeFileSys::SetSleepMode(bool bSleep, DWORD& eErr, CStringW& sErr) {
    return m_pTarget ? m_pTarget->SetSleepMode(bSleep, eErr, sErr) : true;
}

// m_current is the home of the latest mapping, so the path must go through GetTargetPath before
// this test; done the other way round, the answer would be about the home used before.
bool HomeFileSys::CheckReadOnly(DWORD& eErr, CStringW& sErr) {
    if (!m_current.m_bReadOnly)
        return true;
    return Fail(7, u"Read-only mode: write operations are not allowed", eErr, sErr);
}

// --- mapping ------------------------------------------------------------------------------------

bool HomeFileSys::GetTargetPath(const CStringW& sPath, bool bRooted, CStringW& sTargetPath, DWORD& eErr,
                                CStringW& sErr) {
    m_bMappedTop = false;
    CStringW full = bRooted ? m_sRootUrlPrefix + sPath : m_sRootUrlPrefix + m_sRootDir + sPath;
    m_sLastMapped = full;
    if (!(m_bServerMode ? MapServerMode(full, eErr, sErr) : MapPerUser(full, eErr, sErr)))
        return false;
    // The top belongs to no target, so success with an empty path must be told apart from a
    // target's own root by the top flag.
    if (m_bMappedTop) {
        sTargetPath.Empty();
        return true;
    }
    if (!m_pTarget)
        return Fail(6, CStringW(u"Bad HomeFS URL: ") + full, eErr, sErr);
    // For a rooted path the result counts from the target's server, as its SetRootDir expects;
    // otherwise it counts from the root the target has now.
    CStringW base = m_pTarget->GetRootUrlPrefix();
    if (!bRooted)
        base += m_pTarget->GetRootDir();
    // Below the target's root on a component boundary: /home/al is not a folder of /home/alice.
    const CStringW rest = full.Mid(base.GetLength());
    if (!full.StartsWithNoCase(base) || (!base.IsEmpty() && !rest.IsEmpty() && rest[0] != u'/'))
        return Fail(6, CStringW(u"Bad Home Server Root FS URL: ") + full, eErr, sErr);
    sTargetPath = rest;
    return true;
}

// True when the latest mapped path names no file or folder that a target could act on. It
// describes the last GetTargetPath call, so it must be asked before another path is mapped.
bool HomeFileSys::MappedNoItem() {
    return m_bMappedTop || MappedBareScheme();
}

bool HomeFileSys::MappedBareScheme() {
    // The local file system's scheme has no hosts: "file://" is its one server, the computer,
    // and names the item that "file:///" does, never a listing of servers (whose one entry,
    // the computer, would have an empty host for a name).
    return m_bServerMode && m_pTarget && m_sLastMapped == m_pTarget->GetFsString(kKrPropUrlPrefix) &&
           m_sLastMapped.CompareNoCase(u"file://") != 0;
}

// Rewrites sFull from the account's form to the URL in the home's own file system, and connects
// that home unless it is the one already open. The top returns early and leaves the current target
// alone.
bool HomeFileSys::MapPerUser(CStringW& sFull, DWORD& eErr, CStringW& sErr) {
    const CStringW top = Prefix() + u"S0";
    if (sFull == top) {
        m_bMappedTop = true;
        return true;
    }
    const KrHomeEntry* chosen = nullptr;
    CStringW rest;
    for (const KrHomeEntry& entry : m_homes) {
        const CStringW candidate = top + u"/" + entry.m_sName;
        if (!sFull.StartsWithNoCase(candidate))
            continue;
        const CStringW after = sFull.Mid(candidate.GetLength());
        // The name must end at a component boundary: home "al" does not take a path into "alice",
        // where "ice" remains, and the search goes on. Names are compared without case and the
        // first match in table order wins.
        if (after.IsEmpty() || after[0] == u'/') {
            chosen = &entry;
            rest = after;
            break;
        }
    }
    if (!chosen)
        return Fail(6, CStringW(u"HomeFileSys: bad Incoming URL: ") + sFull + HomesHint(), eErr, sErr);
    // Tested before the URL is put together, so a path with ".." neither reaches nor connects a
    // target.
    if (!StaysInside(rest))
        return Fail(7, CStringW(u"HomeFileSys: the path leaves the home: ") + sFull, eErr, sErr);
    CStringW url = chosen->m_sTargetUrl;
    NerRemoveTrailingSlashUrl(url);
    sFull = url + rest;
    m_sLastMapped = sFull;
    // A home whose target failed to connect is tried again by its next mapping.
    if (chosen->m_sName == m_current.m_sName && m_pTarget && m_pTarget->IsConnected())
        return true;
    const KrHomeEntry entry = *chosen;
    // Set before the connection is tried. If that fails, m_pTarget is missing or not connected, so
    // the condition above does not hold next time and the home is tried anew.
    m_current = entry;
    DropTarget();
    KrFileSys* fs = KrCreateFileSysForUrl(entry.m_sTargetUrl);
    if (!fs)
        return Fail(6, CStringW(u"Do not have file system for ") + entry.m_sTargetUrl, eErr, sErr);
    m_pTarget = fs;
    // The folder part of a URL may name a link in the home: the root it maps to must be reached
    // from the home's own folder without one.
    if (m_pTarget->GetFSpropBool(kKrPropLocalVolume))
        m_pTarget->SetOptionBool(kKrOptRootsBelowConnect, true);
    // The user id and the option above are set before Connect, so they are in force while the
    // target opens its root.
    m_pTarget->SetSystemUserId(m_sSystemUserId);
    KrConnectInfo conn;
    conn.m_sUrl = entry.m_sTargetUrl;
    conn.m_RunOpts.m_bCopyLockedFiles = true;
    // Separate outputs, so the target's own text can be given a prefix that says where it failed.
    DWORD eConn = 0;
    CStringW sConn;
    if (!m_pTarget->Connect(conn, m_pProgress, eConn, sConn))
        return Fail(eConn, CStringW(u"HomeFileSys::GetTargetPath: Cannot Connect Local FS: ") + sConn, eErr,
                    sErr);
    return true;
}

// Ends an error text with the names a user could have typed. Eight at most are listed: with nine
// homes the ninth becomes ", ...".
CStringW HomeFileSys::HomesHint() {
    if (m_homes.empty())
        return u": this account has no home";
    CStringW names;
    size_t shown = 0;
    for (const KrHomeEntry& entry : m_homes) {
        if (++shown > 8) {
            names += u", ...";
            break;
        }
        names += (names.IsEmpty() ? u"" : u", ") + entry.m_sName;
    }
    return u": name a folder of a home, " + Prefix() + u"S0/<home>/<folder>, the homes being " + names;
}

// Decides whether a URL from a client may be opened at all in server mode. sServer is the server
// part of sUrl; an entry of m_topList or the installed target has to cover it, otherwise the
// answer is no.
bool HomeFileSys::ServerPartOffered(const CStringW& sUrl, const CStringW& sServer) const {
    for (POSITION pos = m_topList.GetHeadPosition(); pos != nullptr;) {
        const CStringW& offered = m_topList.GetNext(pos).m_sName;
        if (offered.IsEmpty())
            continue;
        // A bare scheme offers every server of it.
        if (offered.EndsWith(u"://")) {
            if (sServer.StartsWithNoCase(offered))
                return true;
            continue;
        }
        // An entry that cannot be split into server and path offers nothing and is passed over.
        CStringW server, path, why;
        if (!KrBreakUrl(offered, server, path, why) || sServer.CompareNoCase(server.GetString()) != 0)
            continue;
        // A URL with a path offers that folder and what lies below it.
        CStringW folder = offered;
        NerRemoveTrailingSlashUrl(folder);
        if (path.IsEmpty() || path == u"/" || sUrl == folder || sUrl.StartsWith(folder + u"/"))
            return true;
    }
    // The owner's own target serves what it was installed for; a target made for an earlier URL
    // offers nothing by itself.
    if (m_pTarget && m_bInstalledTarget) {
        if (m_pTarget->IsConnected() && sServer.CompareNoCase(m_pTarget->GetRootUrlPrefix().GetString()) == 0)
            return true;
        if (sServer.CompareNoCase(m_pTarget->GetFsString(kKrPropUrlPrefix).GetString()) == 0)
            return true;
    }
    return false;
}

bool HomeFileSys::MapServerMode(CStringW& sFull, DWORD& eErr, CStringW& sErr) {
    CStringW server;
    if (!sFull.IsEmpty()) {
        if (sFull[0] != u'/')
            return Fail(6, CStringW(u"HomeFileSys: URL does not start with slash: ") + sFull, eErr, sErr);
        sFull = sFull.Mid(1);
        m_sLastMapped = sFull;
        CStringW path, why;
        if (!KrBreakUrl(sFull, server, path, why)) {
            // A plain name at the top (a file a client writes there, its state folder): the top
            // holds file systems and homes only.
            if (sFull.Find(u"://") < 0) {
                // If the target is itself a table of homes, its hint names folders the user can
                // really choose, which helps more than the general text.
                auto* pHomes = dynamic_cast<HomeFileSys*>(m_pTarget.Get());
                why +=
                    pHomes != nullptr && !pHomes->IsServerMode()
                        ? pHomes->HomesHint()
                        : CStringW(
                              u": the server's top holds no files; name a folder of one of its file systems");
            }
            return Fail(6, CStringW(u"HomeFileSys: bad Target URL: ") + why, eErr, sErr);
        }
        if (!StaysInside(path))
            return Fail(7, CStringW(u"HomeFileSys: the path leaves its folder: ") + sFull, eErr, sErr);
        if (!ServerPartOffered(sFull, server))
            return Fail(7, CStringW(u"HomeFileSys: not offered by this server: ") + sFull, eErr, sErr);
    }
    // Further paths on the same server skip all this and use the open target.
    if (server != m_current.m_sTargetUrl) {
        // With m_bKeepTarget the same file system object stays and is connected to the new server;
        // without it a fresh one is made below.
        if (!m_bKeepTarget) {
            DropTarget();
            m_current = KrHomeEntry();
        }
        if (!server.IsEmpty()) {
            if (!m_pTarget) {
                KrFileSys* fs = KrCreateFileSysForUrl(server);
                if (!fs)
                    return Fail(6, CStringW(u"Do not have file system for ") + server, eErr, sErr);
                m_pTarget = fs;
            }
            if (m_pProgress)
                m_pProgress->ResetStop();
            // A bare scheme ("smb://") is only listed, never connected.
            if (server == u"file://" || server != m_pTarget->GetFsString(kKrPropUrlPrefix)) {
                m_pTarget->SetSystemUserId(m_sSystemUserId);
                KrConnectInfo conn;
                conn.m_sUrl = server;
                conn.m_RunOpts.m_bCopyLockedFiles = true;
                if (!m_pTarget->Connect(conn, m_pProgress, eErr, sErr))
                    return false;
            }
            // Noted only after the connection has succeeded, so a server that failed still differs
            // from m_current and is tried again by the next path.
            m_current.m_sTargetUrl = server;
        }
    }
    if (sFull.IsEmpty())
        m_bMappedTop = true;
    return true;
}

// --- in the account's terms ---------------------------------------------------------------------

namespace {

// Whether a path ends before this character: a home's folder named in a text is followed by
// one of its components, a separator of the text, or nothing.
bool EndsPath(const CStringW& text, int at) {
    if (at >= text.GetLength())
        return true;
    const char16_t c = text[at];
    return c == u'/' || c == u' ' || c == u':' || c == u';' || c == u',' || c == u'\'' || c == u'"' ||
           c == u')' || c == u']' || c == u'>' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Swaps a folder for its shown form wherever a path in the text ends or goes on below it: with
// /srv/al shown as /al, "cannot open /srv/al/x" becomes "cannot open /al/x".
void ReplaceFolder(CStringW& text, const CStringW& folder, const CStringW& shown) {
    if (folder.GetLength() < 2)
        return; // "/" is every path: nothing can be told of it
    CStringW out;
    int from = 0;
    for (int at; (at = text.Find(folder.GetString(), from)) >= 0;) {
        const int end = at + folder.GetLength();
        out += text.Mid(from, at - from);
        out += EndsPath(text, end) ? shown : folder;
        // The search goes on behind the match in the old text, so inserted text is not searched
        // again, even if it contains the folder.
        from = end;
    }
    out += text.Mid(from);
    text = out;
}

} // namespace

// Rewrites texts from a target, such as error messages and link targets, so they name homes as the
// account sees them. In server mode paths are target URLs already and the text stays unchanged.
CStringW HomeFileSys::InHomeTerms(const CStringW& sText) const {
    CStringW text = sText;
    if (m_bServerMode)
        return text;
    for (const KrHomeEntry& entry : m_homes) {
        CStringW url = entry.m_sTargetUrl;
        NerRemoveTrailingSlashUrl(url);
        const CStringW shown = u"/" + entry.m_sName;
        if (url.StartsWithNoCase(u"file://")) {
            ReplaceFolder(text, url, shown);
            url = url.Mid(7);
        }
        if (url.StartsWith(u"/"))
            ReplaceFolder(text, url, shown);
    }
    return text;
}

// --- listings and information -------------------------------------------------------------------

bool HomeFileSys::ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) {
    CStringW mapped;
    if (!GetTargetPath(sPath, false, mapped, eErr, sErr))
        return false;
    if (m_bServerMode) {
        if (AtTop()) {
            for (POSITION pos = m_topList.GetHeadPosition(); pos != nullptr;)
                items.AddTail(m_topList.GetNext(pos));
            return true;
        }
        if (!m_pTarget)
            return Fail(6, u"ListDir: Home FS is not connected", eErr, sErr);
        if (MappedBareScheme()) {
            CNerList<KrConnectInfo> servers;
            if (!m_pTarget->ListServers(KrConnectInfo(), servers, m_pProgress, eErr, sErr))
                return false;
            const bool quota = m_sLastMapped.CompareNoCase(u"qhome://") == 0;
            for (POSITION pos = servers.GetHeadPosition(); pos != nullptr;) {
                const KrConnectInfo& server = servers.GetNext(pos);
                // The host is the entry's name, because a client puts it behind the scheme to open
                // that server; the friendly name goes to m_sDisplay.
                NerFileInfo item = FreshFolder(KrUrlGetHost(server.m_sUrl));
                item.m_sDisplay = server.m_sDisplayName;
                item.m_sComment = server.m_sComment;
                item.m_nVolFlags = quota ? 0 : 3;
                items.AddTail(item);
            }
            return true;
        }
        return m_pTarget->ListDir(mapped, items, eErr, sErr);
    }
    if (AtTop()) {
        for (const KrHomeEntry& entry : m_homes) {
            // m_sName is what MapPerUser looks for in a path, so the label is for display and
            // cannot take its place.
            NerFileInfo item = FreshFolder(entry.m_sName);
            item.m_sDisplay = entry.m_sLabel;
            item.m_nVolFlags = 4 | (entry.m_bReadOnly ? 0x800 : 0);
            items.AddTail(item);
        }
        return true;
    }
    if (!m_pTarget)
        return Fail(6, u"ListDir: Home FS is not connected", eErr, sErr);
    return m_pTarget->ListDir(mapped, items, eErr, sErr);
}

bool HomeFileSys::ListDirEx(const CStringW& sPath, DWORD options, int maxItems,
                            const CNerList<CStringW>& names, CNerList<NerFileInfoEx>& items, DWORD& eErr,
                            CStringW& sErr) {
    CStringW mapped;
    if (!GetTargetPath(sPath, false, mapped, eErr, sErr))
        return false;
    if (m_bServerMode) {
        CNerList<NerFileInfo> listed;
        // Listed through ListDir, which maps the path again and finds the same server open. The
        // extended fields keep their defaults, and options, maxItems and names have no effect in
        // this mode.
        if (!ListDir(sPath, listed, eErr, sErr))
            return false;
        for (POSITION pos = listed.GetHeadPosition(); pos != nullptr;) {
            NerFileInfoEx item;
            static_cast<NerFileInfo&>(item) = listed.GetNext(pos);
            items.AddTail(item);
        }
        return true;
    }
    if (AtTop()) {
        // The top has no real folder behind it, so "." and ".." are made up here and come first,
        // both as plain folders.
        NerFileInfoEx dot;
        static_cast<NerFileInfo&>(dot) = FreshFolder(u".");
        items.AddTail(dot);
        dot.m_sName = u"..";
        items.AddTail(dot);
        for (const KrHomeEntry& entry : m_homes) {
            NerFileInfoEx item;
            static_cast<NerFileInfo&>(item) = FreshFolder(entry.m_sName);
            item.m_sDisplay = entry.m_sLabel;
            items.AddTail(item);
        }
        return true;
    }
    if (!m_pTarget)
        return Fail(6, u"ListDirEx: Home FS is not connected", eErr, sErr);
    // Collected apart, so the entries can be changed before the caller gets them and a failure
    // adds nothing to items.
    CNerList<NerFileInfoEx> listed;
    if (!m_pTarget->ListDirEx(mapped, options, maxItems, names, listed, eErr, sErr))
        return false;
    // The connection's root lies inside a home: its ".." tells nothing of the folder above.
    if ((sPath.IsEmpty() || sPath == u"/") && !mapped.IsEmpty() && (options & 1) && listed.GetCount() >= 2) {
        POSITION first = listed.GetHeadPosition();
        POSITION second = first;
        listed.GetNext(second);
        if (listed.GetAt(first).m_sName != u".")
            NerAssertReport("HomeFileSys.cpp", __LINE__, 0, u"false", 0);
        if (listed.GetAt(second).m_sName != u"..")
            NerAssertReport("HomeFileSys.cpp", __LINE__, 0, u"false", 0);
        // The second entry becomes a copy of the first under the name "..", so the times and other
        // details of the folder above the root are not shown. The reports above only note an
        // unexpected order; the replacement takes place either way.
        NerFileInfoEx parent = listed.GetAt(first);
        parent.m_sName = u"..";
        listed.SetAt(second, parent);
    }
    for (POSITION pos = listed.GetHeadPosition(); pos != nullptr;) {
        NerFileInfoEx& item = listed.GetNext(pos);
        // Both texts come from the target and may hold the real place of the home, which the
        // account knows only by the home's name.
        item.m_sLinkTarget = InHomeTerms(item.m_sLinkTarget);
        item.m_sError = InHomeTerms(item.m_sError);
        items.AddTail(item);
    }
    return true;
}

bool HomeFileSys::GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    CStringW mapped;
    if (!GetTargetPath(sPath, false, mapped, eErr, sErr))
        return false;
    // Answered before m_pTarget is looked at, because the top is valid without any target and
    // would otherwise be reported as not connected.
    if (AtTop()) {
        info = FreshFolder(CStringW());
        info.m_nVolFlags = 3;
        return true;
    }
    if (!m_pTarget)
        return Fail(6, u"GetInfo: Home FS is not connected", eErr, sErr);
    // The target of a bare scheme has been created but not connected, so it cannot be asked; the
    // answer is a made-up folder, as for the top.
    if (MappedBareScheme()) {
        info = FreshFolder(CStringW());
        info.m_nVolFlags = m_sLastMapped.CompareNoCase(u"qhome://") == 0 ? 0 : 3;
        return true;
    }
    return m_pTarget->GetInfo(mapped, info, eErr, sErr);
}

bool HomeFileSys::GetInfoEx(const CStringW& sPath, NerFileInfoEx& info, DWORD& eErr, CStringW& sErr) {
    CStringW mapped;
    if (!GetTargetPath(sPath, false, mapped, eErr, sErr))
        return false;
    if (AtTop()) {
        // Reset as a whole first: the assignment through the cast replaces only the NerFileInfo
        // part, and extended fields from an earlier use of info would remain.
        info = NerFileInfoEx();
        static_cast<NerFileInfo&>(info) = FreshFolder(CStringW());
        info.m_nVolFlags = 3;
        return true;
    }
    if (!m_pTarget)
        return Fail(6, u"GetInfoEx: Home FS is not connected", eErr, sErr);
    if (MappedBareScheme()) {
        info = NerFileInfoEx();
        static_cast<NerFileInfo&>(info) = FreshFolder(CStringW());
        info.m_nVolFlags = m_sLastMapped.CompareNoCase(u"qhome://") == 0 ? 0 : 3;
        return true;
    }
    return m_pTarget->GetInfoEx(mapped, info, eErr, sErr);
}

} // namespace NER
