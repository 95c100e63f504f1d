/*
 * Turns listings and logons of an SMB session into connection records and error texts for the
 * layer above. Names travel as native bytes in the session and as wide text here, converted on the
 * way in by FromBytes and on the way out by KrSmbUrl. The enumerations share one pattern: ask for
 * a stop, list a URL, then add records to the caller's collection, which keeps what was added
 * before a failure. A session comes from WinNetAddConnection and goes back through
 * WinNetCancelConnection.
 */
#include "krfilesys/smb/NetRoutines.h"

#include <cerrno>

#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"

namespace NER {

namespace {

constexpr int kMaxEnumDepth = 10;

bool Stopped(ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    return pProgress != nullptr && pProgress->CheckStop(eErr, sErr);
}

// Fills the text and, through WinNetErrorText, the code as well. It returns false so that a caller
// can fail in one statement.
bool Failed(int err, const CStringW& sWhat, DWORD& eErr, CStringW& sErr) {
    sErr = sWhat + u": " + WinNetErrorText(err, eErr);
    return false;
}

// A server that shows up in two workgroups is recorded once, with the comment seen first; entries
// without a name are dropped.
void AddOnce(NetServerMap& servers, const CStringW& sName, const CStringW& sComment) {
    if (sName.IsEmpty() || servers.Lookup(sName) != nullptr)
        return;
    KrConnectInfo rec;
    rec.m_sUrl = sName;
    rec.m_sComment = sComment;
    servers.SetAt(sName, rec);
}

CStringW FromBytes(const CStringA& bytes) {
    return NerPathFromNative(bytes.GetString(), bytes.GetLength());
}

} // namespace

// "//host:445/docs/a/b" gives "host:445", "docs" and "/a/b": the rest keeps its leading slash.
// "//host" gives an empty share and rest, which WinNetAddConnection refuses.
void KrSplitNetPath(const CStringW& sRemote, CStringW& sServer, CStringW& sShare, CStringW& sRest) {
    CStringW rest = sRemote;
    while (rest.StartsWith(u"/"))
        rest = rest.Mid(1);
    int slash = rest.FindChar(u'/');
    sServer = slash < 0 ? rest : rest.Left(slash);
    rest = slash < 0 ? CStringW() : rest.Mid(slash + 1);
    slash = rest.FindChar(u'/');
    sShare = slash < 0 ? rest : rest.Left(slash);
    sRest = slash < 0 ? CStringW() : rest.Mid(slash);
}

uint16_t KrNetServerPort(const CStringW& sServer) {
    const int colon = sServer.ReverseFind(u':');
    // A "]" after the last colon means that the colon belongs to a bracketed IPv6 address: "[::1]"
    // has no port, "[::1]:445" has 445.
    if (colon < 0 || sServer.Find(u"]", colon) >= 0)
        return 0;
    unsigned value = 0;
    for (int i = colon + 1; i < sServer.GetLength(); ++i) {
        const char16_t c = sServer[i];
        // The range is tested before the next digit is added, so value stays below 655360 and
        // cannot overflow however many digits follow. A character that is not a digit makes the
        // whole port 0.
        if (c < u'0' || c > u'9' || value > 65535)
            return 0;
        value = value * 10 + static_cast<unsigned>(c - u'0');
    }
    return value > 0 && value <= 65535 ? static_cast<uint16_t>(value) : 0;
}

CStringW WinNetErrorText(int err, DWORD& eErr) {
    eErr = KrSmbErrorCode(err);
    return KrSmbErrorText(err);
}

bool WinNetEnumShares(IKrSmbSession& session, const CStringW& sServer, CNerList<KrConnectInfo>& shares,
                      ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    if (Stopped(pProgress, eErr, sErr))
        return false;
    CNerList<KrSmbEntry> entries;
    int err = 0;
    if (!session.ListDir(KrSmbUrl(sServer, CStringW()), entries, err))
        return Failed(err, CStringW(u"Cannot list the shares of ") + sServer, eErr, sErr);
    // Tested before the first record is added, so an unbelievable answer leaves the caller's list
    // as it was.
    if (entries.GetCount() > static_cast<size_t>(kKrMaxShares)) {
        eErr = kNerErrKindGeneral;
        sErr.Format(u"NetShareEnum returned %d shares (bogus)", static_cast<int>(entries.GetCount()));
        return false;
    }
    for (POSITION pos = entries.GetHeadPosition(); pos;) {
        if (Stopped(pProgress, eErr, sErr))
            return false;
        const KrSmbEntry& e = entries.GetNext(pos);
        // Disk shares only; the hidden administrative ones end in "$".
        if (e.m_nType != kKrSmbFileShare || e.m_sName.IsEmpty() ||
            e.m_sName[e.m_sName.GetLength() - 1] == '$')
            continue;
        KrConnectInfo& rec = shares.GetAt(shares.AddTail());
        rec.m_sUrl = FromBytes(e.m_sName);
        rec.m_sComment = FromBytes(e.m_sComment);
    }
    return true;
}

bool WinNetAddConnection(const CStringW& sRemote, const CStringW& sDrive, const CStringW& sUser,
                         const CStringW& sPassword, IKrSmbSession*& pSession, DWORD& eErr, CStringW& sErr) {
    // Null on every failure path. After success the caller owns the session and must end it with
    // WinNetCancelConnection.
    pSession = nullptr;
    if (!sDrive.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"Not Remote Disk: ") + sDrive + u" (there are no drive letters here)";
        return false;
    }
    CStringW server, share, rest;
    KrSplitNetPath(sRemote, server, share, rest);
    if (server.IsEmpty() || share.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"Not a network share: ") + sRemote;
        return false;
    }
    const KrSmbCredentials creds = KrSmbCredentialsOf(server, sUser, sPassword);
    int err = 0;
    CStringW why;
    IKrSmbSession* session = KrSmbClient().NewSession(creds, err, why);
    if (session == nullptr) {
        eErr = KrSmbErrorCode(err);
        sErr = why;
        return false;
    }
    KrSmbStat st;
    // Making a session does not by itself prove the logon. Asking for the share's root makes the
    // client connect, so a wrong password or an unknown share shows here and not at the first
    // file.
    if (!session->Stat(KrSmbUrl(server, CStringW(u"/") + share), st, err)) {
        delete session;
        return Failed(err, CStringW(u"Cannot connect to ") + sRemote, eErr, sErr);
    }
    pSession = session;
    return true;
}

bool WinNetCancelConnection(IKrSmbSession*& pSession, DWORD& eErr, CStringW& sErr) {
    (void)eErr;
    (void)sErr;
    // Deleting null does nothing, so a second call with the same pointer is harmless.
    delete pSession;
    pSession = nullptr;
    return true;
}

bool WinNetEnumServers(IKrSmbSession& session, const CStringW& sStart, int depth, NetServerMap& servers,
                       ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    // Counted from 0, so depths 0 to 9 are listed and depth 10 is refused; this ends the descent
    // if containers name each other in a circle.
    if (depth >= kMaxEnumDepth) {
        sErr = u"going too deep, prevent recursive cycling";
        return false;
    }
    if (Stopped(pProgress, eErr, sErr))
        return false;
    CNerList<KrSmbEntry> entries;
    int err = 0;
    if (!session.ListDir(KrSmbUrl(sStart, CStringW()), entries, err))
        return Failed(
            err, sStart.IsEmpty() ? CStringW(u"Cannot list the network") : CStringW(u"Cannot list ") + sStart,
            eErr, sErr);
    if (Stopped(pProgress, eErr, sErr))
        return false;
    for (POSITION pos = entries.GetHeadPosition(); pos;) {
        const KrSmbEntry& e = entries.GetNext(pos);
        if (e.m_nType == kKrSmbServer) {
            AddOnce(servers, FromBytes(e.m_sName), FromBytes(e.m_sComment));
        } else if (e.m_nType == kKrSmbWorkgroup) {
            DWORD eSub = 0;
            CStringW sSub;
            // The branch has its own error variables because its failure is dropped: a workgroup
            // that cannot be listed must not hide the servers of the others. A stop by the user is
            // passed up, otherwise the walk would go on.
            if (!WinNetEnumServers(session, FromBytes(e.m_sName), depth + 1, servers, pProgress, eSub,
                                   sSub) &&
                eSub == kNerErrKindStopped) {
                eErr = eSub;
                sErr = sSub;
                return false;
            }
        }
    }
    return true;
}

bool WinNetEnumAllServers(IKrSmbSession& session, NetServerMap& servers, ICopyProgress* pProgress,
                          DWORD& eErr, CStringW& sErr) {
    return WinNetEnumServers(session, CStringW(), 0, servers, pProgress, eErr, sErr);
}

bool WinNetEnumNearbyComputers(IKrSmbSession& session, NetServerMap& servers, ICopyProgress* pProgress,
                               DWORD& eErr, CStringW& sErr) {
    if (Stopped(pProgress, eErr, sErr))
        return false;
    // The name comes from the SMB client's settings, not from the network, so it is known before
    // anything is listed.
    const CStringW workgroup = FromBytes(session.Workgroup());
    if (workgroup.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr = u"No Location: this computer's workgroup is not known";
        return false;
    }
    CNerList<KrSmbEntry> entries;
    int err = 0;
    if (!session.ListDir(KrSmbUrl(workgroup, CStringW()), entries, err))
        return Failed(err, CStringW(u"Cannot list the computers of workgroup ") + workgroup, eErr, sErr);
    for (POSITION pos = entries.GetHeadPosition(); pos;) {
        if (Stopped(pProgress, eErr, sErr))
            return false;
        const KrSmbEntry& e = entries.GetNext(pos);
        // No comment is recorded here; a server already in the map keeps the record, and the
        // comment, it has.
        if (e.m_nType == kKrSmbServer)
            AddOnce(servers, FromBytes(e.m_sName), CStringW());
    }
    return true;
}

} // namespace NER
