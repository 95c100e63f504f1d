// The connection of the own protocol's file system: Connect and Disconnect, the root folder and
// the server's properties, the URL forms, the status texts and the maker.
#include "krfilesys/krtp/KrspFileSys.h"

#include <algorithm>

#include <cstdio>
#include <new>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrUrl.h"
#include "krfilesys/krtp/KrIdentities.h"
#include "krfilesys/krtp/KrMediator.h"
#include "krfilesys/krtp/KrOnlineAccount.h"
#include "krfilesys/local/ElevatedChannel.h"
#include "platform/errors.h"
#include "platform/runfolder.h"
#include "portable/formats/ner-stream.h"
#include "portable/http/ner-http-headers.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-string.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-secret-text.h"
#include "portable/system/ner-textconv.h"

namespace NER {

// Puts a maker into the table's slot for this kind. With std::nothrow a lack of memory gives a
// null pointer rather than an exception, so the maker's result can be null.
void KrAddKrtpFileSysMaker(KrFsPrototypeMakers& makers) {
    makers.make[static_cast<int>(KrFsKind::Krtp)] = []() -> KrFileSys* {
        return new (std::nothrow) KrspFileSys();
    };
}

// Disconnect doubles as the initialiser: it gives a new object the same start state as one whose
// connection has ended, with sequence counters at 1 and no group open. The qualified name fixes
// which version runs, since a constructor does not dispatch to a derived class.
KrspFileSys::KrspFileSys(bool bCanPipe) : m_bCanPipe(bCanPipe) {
    KrspFileSys::Disconnect();
}

// Destroying an object that is still connected can send a last "Disconnect" request, so this may
// wait on the network.
KrspFileSys::~KrspFileSys() {
    KrspFileSys::Disconnect();
}

// The new instance takes over the pipe setting and the local socket path, but no session: it needs
// a Connect of its own. The result is null when memory runs out.
KrFileSys* KrspFileSys::NewInstance() {
    auto* made = new (std::nothrow) KrspFileSys(m_bCanPipe);
    if (made != nullptr)
        made->m_sLocalSocketA = m_sLocalSocketA;
    return made;
}

// Connects over the socket file in root's runtime folder instead of over the network. The caller's
// fs is assigned only after Connect succeeded, so on failure it still holds what it held before.
bool KrspFileSys::ConnectElevatedLocal(KrFileSysPtr& fs, bool bLockedFiles, ICopyProgress* pProgress,
                                       DWORD& eErr, CStringW& sErr) {
    std::string folder;
    if (!NerRootRuntimeFolder(folder))
        return NerFail(eErr, sErr, kNerErrKindNetwork,
                       u"no runtime folder of the local server: " + NerGetLastErrorText());
    KrFileSysPtr made = new KrspFileSys();
    auto* krsp = static_cast<KrspFileSys*>(made.Get());
    krsp->SetLocalSocket(CStringA((folder + "/" + kKrElevatedSocketName).c_str()));
    KrConnectInfo conn;
    conn.m_sUrl = u"krtp://127.0.0.1/file:///";
    conn.m_RunOpts.m_bCopyLockedFiles = bLockedFiles;
    if (!made->Connect(conn, pProgress, eErr, sErr))
        return false;
    fs = made;
    return true;
}

// --- properties -------------------------------------------------------------------------------

bool KrspFileSys::GetFSpropBool(int id) {
    switch (id) {
    case 20:
    case 21:
    case 22:
    case 34:
    case 116:
        return false;
    case 27:
    case 100:
    case 101:
    case 113:
    case 114:
    case 118:
    case 120:
    case 123:
        return true;
    default:
        break;
    }
    const auto it = m_props.find(id);
    if (it != m_props.end())
        return it->second;
    switch (id) {
    case 26:
    case 29:
    case 30:
    case 31:
    case 32:
    case 35:
    case 37:
    case 39:
        return true;
    default:
        return false;
    }
}

int KrspFileSys::GetFSpropInt(int id) {
    switch (id) {
    case kKrPropTransferSize:
        return 262144;
    // With 0, SendGrouped takes every outstanding grouped reply before it returns, so requests go
    // one at a time. With 10, SendUploadWrite lets at least that many grouped replies stay
    // outstanding, unless uploads are deferred and m_nDeferredLimit rules.
    case kKrPropBlockDepth:
        // Files are pipelined only where replies come straight back: a direct route or a pipe.
        return m_bCanPipe && (m_bPipe || !ForwarderRoute()) ? 10 : 0;
    case kKrPropMaxParallel:
        return 64;
    default:
        return 0;
    }
}

CStringW KrspFileSys::GetFsString(int id) {
    switch (id) {
    case kKrPropDisplayName:
        return u"Korvelan Connect";
    case kKrPropUrlPrefix:
        return u"krtp://";
    case kKrPropSecureUrlPrefix:
        return u"krtps://";
    default:
        return CStringW();
    }
}

// Reads the body of a SetRootDir reply, one "#id=value" per line, in place of the properties known
// before. Any value but 0 counts as true: "#26=0" and "#29=1" on two lines give 26 false and 29
// true. The result is true even after a bad line, so unreadable properties do not fail the
// connection.
bool KrspFileSys::GetFSprops(const NerHttpTxn& reply) {
    m_props.clear();
    const CStringA& body = reply.m_sRespBodyA;
    bool announced = false;
    int start = 0;
    while (start < body.GetLength()) {
        // The last line may lack its newline and then runs to the end of the body. A newline at
        // the very end starts no further line, but an empty line in between counts as a bad one.
        int end = body.FindChar('\n', start);
        if (end < 0)
            end = body.GetLength();
        const CStringA line = body.Mid(start, end - start);
        start = end + 1;
        int id = 0;
        int value = 0;
        if (std::sscanf(line.GetString(), "#%d=%d", &id, &value) == 2) {
            m_props[id] = value != 0;
            if (!announced) {
                announced = true;
                Message(4, u"GetFSprops: got properties");
            }
        } else {
            // A line the reader does not understand: nothing read so far is trusted either.
            m_props.clear();
            Message(1, u"GetFSprops: bad prop line " + NerUtf8ToWide(line));
        }
    }
    return true;
}

// --- connection -------------------------------------------------------------------------------

void KrspFileSys::Disconnect() {
    // Ends the session and puts every field of it back to its start value. Connect, the
    // constructor and the destructor rely on this, so a new field that belongs to one session has
    // to be reset here too.
    m_openFiles.clear();
    // The goodbye goes out only over a session that was fully set up and is neither lost nor
    // stopped. Reconnecting is switched off before it is sent, and its failure is ignored, because
    // the local state is cleared either way.
    if (m_bConnected && m_bAllowReconnect && !m_bConnectionLost && !IsDisconnectedOrStopped()) {
        m_bAllowReconnect = false;
        NerHttpTxn txn;
        DWORD e = 0;
        CStringW s;
        KrtpSendRecv(txn, "Disconnect", u"/", e, s);
    }
    m_bAllowReconnect = false;
    m_bDeleAuth = false;
    m_sRootPath.Empty();
    m_bServerTop = false;
    m_bServerLocalFs = false;
    m_sHomeFolder.Empty();
    m_sServerInfo.Empty();
    m_props.clear();
    m_bCloseTakesTimes = false;
    m_sTicketA.Empty();
    m_sSessionIdA.Empty();
    m_sServerIdA.Empty();
    // The counters have to start together: SendGrouped files a request under m_nSeqNoReqIn, and
    // TakeOneGrouped looks for its reply under m_nSeqNoRspOut.
    m_nSeqNoReqIn = m_nSeqNoReqOut = m_nSeqNoRspIn = m_nSeqNoRspOut = 1;
    m_bNeedSend = m_bNeedRecv = m_bSentInCall = m_bRecvInCall = false;
    m_tSilentGivenUp = 0;
    m_tLastExchange = 0;
    m_bEmptyIdWarned = false;
    m_bServerRestarted = false;
    m_sConnectPath.Empty();
    ClearMediated();
    DropStore();
    ResetAhead();
    m_bPrimed = false;
    // Zero means that no group is open. m_nNextGroup is not reset here, so that a token from the
    // ended session does not come to name a group of the next one.
    m_nUploadGroup = 0;
    m_nOpenGroup = 0;
    // The base class's part comes last, since the goodbye above still needs the connection.
    KrInetFileSys::Disconnect();
}

bool KrspFileSys::BreakURL(const CStringW& sUrl, CStringW& sServer, CStringW& sPath, CStringW& sErr) {
    int scheme = 0;
    if (sUrl.StartsWithNoCase(u"krtp://"))
        scheme = 7;
    else if (sUrl.StartsWithNoCase(u"krtps://"))
        scheme = 8;
    if (scheme == 0) {
        sErr = u"not KRTP URL";
        return false;
    }
    // The search starts behind the scheme's length, 7 or 8, or it would stop at the scheme's own
    // slashes.
    const int slash = sUrl.FindChar(u'/', scheme);
    if (slash < 0) {
        sServer = sUrl;
        sPath.Empty();
        return true;
    }
    sServer = sUrl.Left(slash);
    sPath = sUrl.Mid(slash + 1);
    if (sPath.IsEmpty() || sPath[0] == u'/')
        return true;
    // The rest names a folder of another file system that the server opens.
    KrFileSys* inner = KrFindFileSysByUrl(sPath);
    if (inner == nullptr) {
        sErr = u"BreakURL: no file system for " + sPath;
        return false;
    }
    CStringW first, rest;
    if (!inner->BreakURL(sPath, first, rest, sErr))
        return false;
    sServer += u"/" + first;
    sPath = rest;
    return true;
}

// Takes the four texts of the Connect reply into the session. A text that is not valid UTF-8 fails
// the call with its header's name in front. The URL prefix and the root path change only after all
// four were read.
bool KrspFileSys::ReadConnectReply(const NerHttpTxn& reply, DWORD& eErr, CStringW& sErr) {
    // The server escapes these texts so that any name fits a header line: unescaped first,
    // then read as UTF-8.
    auto text = [&](const char* name, CStringW& out) {
        const CStringA raw = NerUrlUnescapeA(reply.GetRespHeader(name));
        if (NerUtf8ToWideChecked(raw, out, sErr))
            return true;
        eErr = kNerErrKindGeneral;
        sErr = CStringW(NerUtf8ToWide(name)) + u": " + sErr;
        return false;
    };
    CStringW server, root;
    if (!text("g-server", server) || !text("g-root-folder", root) || !text("g-server-info", m_sServerInfo) ||
        !text("g-home-folder", m_sHomeFolder))
        return false;
    m_bServerLocalFs = KrUrlGetPrefix(server).CompareNoCase(u"file://") == 0;
    if (!server.IsEmpty()) {
        // The server names the URL it connected with, folder and all, and the root folder names
        // the folder again: the prefix takes the URL's server part, so each folder shows once.
        if (server.Find(u"://") > 0)
            server = KrUrlGetPrefix(server) + KrUrlGetHost(server);
        m_sUrlPrefix += u"/" + server;
    }
    m_sRootPath = root;
    return true;
}

CStringW KrspFileSys::GetNativePath() {
    // With the server part before it, the server's folder names the place a disk count is for.
    return m_sRootDir;
}

// An e-mail user id names an online account: the account service gives its user id, which the
// connection then uses. Any other id is normalised.
bool KrspFileSys::TakeAccountUserId(DWORD& eErr, CStringW& sErr) {
    // An e-mail id needs the mediator even when the server itself is reached directly; any other
    // id is settled here without a request. Either way m_connParams is changed in place, so this
    // has to run before the id is used.
    if (!KrIsEmailAddress(NerWideToUtf8(m_connParams.m_sUserId))) {
        KrSanitizeConnectId(m_connParams.m_sUserId);
        return true;
    }
    CStringA userIdA;
    if (!NerOnlineAccountTranslateEmail(m_connParams.m_sUserId, userIdA, eErr, sErr)) {
        sErr = u"Translating EMail: " + sErr;
        return false;
    }
    m_connParams.m_sUserId = NerUtf8ToWide(userIdA);
    return true;
}

bool KrspFileSys::GetCredentialsFromUser(KrConnectInfo& conn, HWND, ICopyProgress*, DWORD& eErr,
                                         CStringW& sErr) {
    CStringW password;
    if (!conn.DecryptPassword(password, sErr))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Cannot read the record's password: " + sErr);
    // This is a reference into conn, not a copy: it is of use only until m_sUserID is assigned
    // below. The user id takes precedence over the e-mail address.
    const CStringW& who = conn.m_sUserID.IsEmpty() ? conn.m_sUserEmail : conn.m_sUserID;
    CStringA userIdA, nameA;
    CStringW email;
    // May ask for one-time codes over several rounds. Because of the prefix, a prompt the user
    // gives up ends with the mediator's own failure text behind "Canceled by User: ".
    if (!NerOnlineAccountGetAsking(who, password, userIdA, email, nameA, eErr, sErr, u"Canceled by User: "))
        return false;
    conn.m_sUserID = NerUtf8ToWide(userIdA);
    NerTrace(u"KrspFileSys::GetCredentialsFromUser: conn.m_sUserID=%s conn.m_sUserEmail=%s sUserNameA=%S\n",
             conn.m_sUserID, conn.m_sUserEmail, nameA);
    return true;
}

// Asks the mediator, not a server, for the computers the user can reach. It overwrites this
// instance's m_Conn and m_connParams, so it is not for an instance in the middle of a session.
// When a later record cannot be read, the call fails and the servers added before it stay in the
// list.
bool KrspFileSys::ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers,
                              ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    servers.RemoveAll();
    m_Conn = conn;
    m_pProgress = pProgress;
    CStringW rootPath, why;
    if (!InitFromConnectInfo(m_Conn, "krtp", 33333, "krtps", 33333, false, rootPath, why))
        return NerFail(eErr, sErr, kNerErrKindGeneral, why);
    if (!TakeAccountUserId(eErr, sErr))
        return false;
    const CStringA userA = NerWideToUtf8(m_connParams.m_sUserId);
    NerHttpTxn txn;
    txn.m_sVerbA = "GET";
    NerAppendHeaderLine(txn.m_sReqHeadersA, "user", userA);
    KrAppendDeviceHeaders(txn.m_sReqHeadersA);
    if (!KrMediatorRequest("/disco", m_connParams.m_sUserId, m_connParams.m_sPasswd, txn, pProgress, eErr,
                           sErr))
        return false;
    CStringA body = txn.m_sRespBodyA;
    CNerStreamPtr stream;
    NerOpenStringReadStream(&body, stream);
    const CStringW scheme = m_connParams.m_bHttps ? u"krtps://" : u"krtp://";
    while (!stream->IsEof()) {
        KrDiscoServerEntry entry;
        if (!entry.GetTic(*stream, eErr, sErr))
            return false;
        if (!entry.m_bActive)
            continue;
        // An entry without an owner belongs to the asking user. The name is filled in before the
        // URL and the description are built from it.
        if (entry.m_sUserA.IsEmpty())
            entry.m_sUserA = userA;
        KrConnectInfo server = conn;
        server.m_sUrl = scheme + NerUtf8ToWide(entry.m_sComputerNameA) + u"." +
                        NerUtf8ToWide(entry.m_sUserA) + u".korvelan";
        server.m_sComment = entry.Describe();
        server.m_sDisplayName = NerUtf8ToWide(entry.m_sComputerNameA);
        servers.AddTail(server);
    }
    return true;
}

// Starts from a clean session, settles the parameters and the user id, then sends "Connect" and,
// for a folder, "SetRootDir". m_bConnected is set as the last step, so a connect that fails on the
// way is not followed by a goodbye.
bool KrspFileSys::Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    Disconnect();
    m_Conn = conn;
    m_pProgress = pProgress;
    // Only the instance's own copy of the record is changed; the setting is reported and dropped
    // rather than failing the connection.
    if (m_Conn.m_bWinInet) {
        m_Conn.m_bWinInet = false;
        Message(2, u"You cannot use WinInet with KRTP protocol, using native sockets");
    }
    CStringW rootPath, why;
    if (!InitFromConnectInfo(m_Conn, "krtp", 33333, "krtps", 33333, false, rootPath, why))
        return NerFail(eErr, sErr, kNerErrKindGeneral, why);
    // kr-server's certificate is checked like any other: a self-signed one needs a pinned
    // fingerprint, never a blanket "accept bad certificates".
    m_connParams.m_bIgnoreCertErrors = false;
    m_Conn.m_bBadCerts = false;
    m_connParams.m_sLocalSocketA = m_sLocalSocketA;

    if (!TakeAccountUserId(eErr, sErr))
        return false;

    if (!rootPath.IsEmpty()) {
        if (rootPath[0] != u'/')
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"Wrong URL inside KRTP server: " + rootPath);
        rootPath = rootPath.Mid(1);
    }

    m_sSessionIdA = MakeSessionId();
    ClientRunHeaders(m_Conn.m_RunOpts.m_sJobKeyA, m_sClientJobA, m_sClientRunA);
    CStringW line;
    line.Format(u"Connecting to Server %s on session %S", NerMaskUrlPasswords(m_Conn.m_sUrl), m_sSessionIdA);
    Message(3, line);

    const CStringW host = NerUtf8ToWide(m_connParams.m_sHostA);
    m_sUrlPrefix = CStringW(m_connParams.m_bHttps ? u"krtps://" : u"krtp://") + host;
    if (m_connParams.m_nPort != 33333)
        m_sUrlPrefix.AppendFormat(u":%d", m_connParams.m_nPort);

    if (host.EndsWithNoCase(u".korvelan")) {
        // Only the number is compared, so a URL that spells out 33333 passes.
        if (m_connParams.m_nPort != 33333)
            return NerFail(
                eErr, sErr, kNerErrKindGeneral,
                u"you cannot specify port in .korvelan addressing, as actual port of the server will "
                u"be used");
        // The rest of the host: the computer id before its last ".", the user id after it.
        const CStringA rest = m_connParams.m_sHostA.Left(m_connParams.m_sHostA.GetLength() - 9);
        // The suffix cut off above is 9 characters long. "office.pc.ann.korvelan" leaves
        // "office.pc.ann", whose last dot at index 9 gives the user "ann" and the computer
        // "office.pc". Without a dot the whole rest is the user id.
        const int dot = rest.ReverseFind('.');
        m_sToUserA = dot >= 0 ? rest.Mid(dot + 1) : rest;
        m_sToComputerA = dot >= 0 ? rest.Left(dot) : CStringA();
        CStringW userW, computerW;
        if (!NerUtf8ToWideChecked(m_sToUserA, userW, sErr) ||
            !NerUtf8ToWideChecked(m_sToComputerA, computerW, sErr)) {
            eErr = kNerErrKindGeneral;
            return false;
        }
        // The ids are kept twice: as the URL spells them, and normalised by the same rule that
        // TakeAccountUserId applies to the connection's own id.
        KrSanitizeConnectId(userW);
        KrSanitizeConnectId(computerW);
        m_sToUserNormA = NerWideToUtf8(userW);
        m_sToComputerNormA = NerWideToUtf8(computerW);
        if (m_sToComputerA.IsEmpty())
            NerAssertReport(__FILE__, __LINE__, 0, u"!m_sToComputerIdA.IsEmpty()", 1);
        m_bMediated = true;
        if (!m_connParams.m_bHttps)
            Message(1, u"The mediated URL " + host +
                           u" uses plain krtp: the route and the forwarder see its requests and files; use "
                           u"krtps:// to protect them");
    }

    m_bAllowReconnect = true;
    // Kept for LoginAgain, which repeats the Connect request with the same path.
    m_sConnectPath = rootPath;
    // A server that is not there yet (restarting) is waited for, as for any later request.
    BeginOperation();
    NerHttpTxn txn;
    txn.m_sReqHeadersA.Format("copy-locked: %d\r\n", m_Conn.m_RunOpts.m_bCopyLockedFiles ? 1 : 0);
    if (!KrtpSendRecv(txn, "Connect", rootPath, eErr, sErr))
        return false;
    // Only a connect without a folder can end at the server's top. The mark for it is accepted
    // from the "reason" header or from the status text.
    m_bServerTop = rootPath.IsEmpty() && (txn.GetRespHeader("reason") == "ConnectedForListing" ||
                                          txn.m_sStatusTextA == "ConnectedForListing");
    if (!ReadConnectReply(txn, eErr, sErr))
        return false;
    m_sRootUrlPrefix = m_sUrlPrefix;
    // A "tcpip:" connection has no root folder. Without SetRootDir it also gets no server
    // properties, and m_bCloseTakesTimes stays false as Disconnect left it.
    if (!rootPath.StartsWithNoCase(u"tcpip:") && !SetRootDir(m_sRootPath, eErr, sErr))
        return false;
    line.Format(u"Connected to ServerId %S on session %S", m_sServerIdA, m_sSessionIdA);
    // A file server names no version of its own: the line says only what the reply told.
    if (!txn.m_sServerA.IsEmpty())
        line.AppendFormat(u" ServerVer=[%S]", txn.m_sServerA);
    Message(3, line);
    m_bConnected = true;
    return true;
}

// Opens a new session with a restarted server and goes back to the root folder in use. The reply
// is not handed to ReadConnectReply, which would append the server's part to m_sUrlPrefix a second
// time.
bool KrspFileSys::LoginAgain(DWORD& eErr, CStringW& sErr) {
    const CStringW root = m_sRootDir;
    const CStringA was = m_sServerIdA;
    m_sSessionIdA = MakeSessionId();
    m_sServerIdA.Empty();
    m_bEmptyIdWarned = false;
    // The files were open in the session that is gone, so their entries are dropped. The counters
    // below go back to 1 before the first request of the new session takes its number.
    m_openFiles.clear();
    m_bPrimed = false;
    m_nSeqNoReqIn = m_nSeqNoReqOut = m_nSeqNoRspIn = m_nSeqNoRspOut = 1;
    CStringW line;
    line.Format(u"Server %s was restarted (ServerId %S): connecting again on session %S", m_Conn.m_sUrl, was,
                m_sSessionIdA);
    Message(2, line);
    m_bLoggingIn = true;
    NerHttpTxn txn;
    txn.m_sReqHeadersA.Format("copy-locked: %d\r\n", m_Conn.m_RunOpts.m_bCopyLockedFiles ? 1 : 0);
    // The root folder is set only after the new session stands, and not at all for "tcpip:", as in
    // Connect.
    const bool ok = KrtpSendRecv(txn, "Connect", m_sConnectPath, eErr, sErr) &&
                    (m_sConnectPath.StartsWithNoCase(u"tcpip:") || SetRootDir(root, eErr, sErr));
    m_bLoggingIn = false;
    if (!ok)
        sErr = u"Cannot connect again to the restarted server: " + sErr;
    return ok;
}

// Makes a folder the root on the server and takes the properties from the reply. If the request
// fails, the old root folder and URL stay.
bool KrspFileSys::SetRootDir(const CStringW& sRootDir, DWORD& eErr, CStringW& sErr) {
    CStringW path = sRootDir;
    NerRemoveTrailingSlashUrl(path);
    NerHttpTxn txn;
    if (!KrtpSendRecv(txn, "SetRootDir", path, eErr, sErr))
        return false;
    CStringW& url = m_Conn.m_sUrl;
    if (url.EndsWith(m_sRootDir))
        url = url.Left(url.GetLength() - m_sRootDir.GetLength()) + path;
    m_sRootDir = path;
    CStringW info;
    if (!NerUtf8ToWideChecked(txn.GetRespHeader("g-server-info"), info, sErr)) {
        eErr = kNerErrKindGeneral;
        return false;
    }
    m_sServerInfo = info;
    // Decides how CloseUpload passes on a file's times: with "1" they travel in the CloseFile
    // request, otherwise in a SetFileModTimeByHandle request before it.
    m_bCloseTakesTimes = txn.GetRespHeader("g-close-times") == "1";
    return GetFSprops(txn);
}

CStringW KrspFileSys::GetConnectionStatus() {
    CStringW text;
    text.Format(
        u"server=%S, ssl=%i\r\nhost=%S, internal_ip=%i\r\nmy_ip_address=%S\r\npipe_forwarder=%i\r\n%S:%i",
        m_connParams.m_sHostA, m_connParams.m_bHttps ? 1 : 0, m_sRouteComputerA, m_nExtInt, m_sOwnExtAddrA,
        m_bPipe ? 1 : 0, m_connection.m_sock.GetPeerAddress(), static_cast<int>(Route().m_nPort));
    return text;
}

// The two answers are independent: a forwarder route with a pipe gives false and true, and
// GetFSpropInt lets such a route pipeline as a direct one does.
void KrspFileSys::GetConnectionFlags(bool& bDirect, bool& bPipe) {
    bDirect = !ForwarderRoute();
    bPipe = m_bPipe;
}

void KrspFileSys::BeginOperation() {
    // Read before the base class begins the operation, because that starts the retry period anew
    // and the old start would be lost.
    const int64_t lastReply = m_retry.m_tStart;
    KrInetFileSys::BeginOperation();
    // The server stayed away for the whole reconnect time: each of the many operations a run
    // still makes after that (the copies of a conveyor made again one by one) would otherwise
    // wait that time again. They still try to connect, so a server that is back is used at once;
    // they only do not wait for one that is not.
    if (m_bConnectionLost.load()) {
        m_retry.m_tStart = lastReply;
        // The failure that started the period is behind: it is not started again.
        m_retry.m_nTries = std::max(m_retry.m_nTries, 1);
    }
}

// Closes the sockets of the server and of the mediator, which ends a transfer waiting on either.
// The session's counters and groups are not touched here.
void KrspFileSys::AbortPendingIo() {
    m_connection.CloseSocket();
    m_medConnection.CloseSocket();
}

} // namespace NER
