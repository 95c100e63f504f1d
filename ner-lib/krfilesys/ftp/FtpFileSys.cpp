// The FTP file system's record, properties, connecting and logging in, the control channel with
// its reconnect rule, and the current-folder cache.
#include "krfilesys/ftp/FtpFileSys.h"

#include <cstring>
#include <new>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "portable/base/ner-base.h"
#include "portable/net/ner-reply-reader.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Counts passes of the loop in SendCommReadResp, failed reconnects included: 289 may run, and the
// 290th ends the command with an error. The wait between attempts can give up much earlier.
constexpr int kMaxAttempts = 289;
constexpr DWORD kLoginRefused = 2;

// The codes after which a command ends at once: another try cannot help.
bool NerIsFinalCodeForFtp(DWORD code) {
    // SendCommReadResp closes the connection hard on these codes and returns without waiting,
    // whether they come from the command or from the reconnect.
    return code == 5 || code == 10 || code == 11 || code == 13 || code == 14;
}

void WipeText(CStringA& text) {
    const int n = text.GetLength();
    // Volatile, so that the compiler keeps these writes although nothing reads the buffer
    // afterwards. The text then ends with length 0.
    volatile char* p = text.GetBuffer(n);
    for (int i = 0; i < n; ++i)
        p[i] = 0;
    text.ReleaseBuffer(0);
}

// Sent as the password of an anonymous login that has none (servers want an e-mail shape).
constexpr const char16_t* kAnonymousPassword = u"korvelan@example.org";
// The hosts of the online storage service whose PWD answer names no usable folder.
constexpr const char16_t* kIgnoredPwdDomain = u".livedrive.com";

bool Is2xx(int code) {
    return code >= 200 && code <= 299;
}

// A user name or password on the wire: Latin-1 when every unit fits, else UTF-8. Never a "?"
// in place of a character, which would send another password than the user's.
CStringA CredentialBytes(const CStringW& text) {
    // The choice is made for the text as a whole: "é" alone goes as the byte E9, while "é€" does
    // not fit Latin-1 and goes as C3 A9 E2 82 AC. The m_bUtf8 setting, which rules file names in
    // ToServer, plays no part here.
    return NerIsLatin1(text) ? NerWideToCodePage(text, kNerCodePageLatin1) : NerWideToUtf8(text);
}

// Changes A to Z and nothing else, so the result does not depend on a locale. Enough for comparing
// host names and server banners.
CStringW LowerAscii(const CStringW& text) {
    CStringW out = text;
    for (int i = 0; i < out.GetLength(); ++i)
        if (out[i] >= u'A' && out[i] <= u'Z')
            out.SetAt(i, static_cast<char16_t>(out[i] + 32));
    return out;
}

// Bytes from 80 hex upwards stay as they are, so UTF-8 sequences in a reply remain whole.
CStringA LowerAsciiA(const CStringA& text) {
    CStringA out = text;
    for (int i = 0; i < out.GetLength(); ++i)
        if (out[i] >= 'A' && out[i] <= 'Z')
            out.SetAt(i, static_cast<char>(out[i] + 32));
    return out;
}

CStringW Trimmed(const CStringW& text) {
    CStringW out = text;
    out.TrimLeft();
    out.TrimRight();
    return out;
}

} // namespace

// The peer-check settings go onto the socket before the handshake starts, because the handshake is
// where they are used.
bool FtpFileSysNerSock::StartTls(NerSocket& sock, int flags, DWORD& eErr, CStringW& sErr) {
    sock.SetSkipPeerCheck(m_connParams.m_bIgnoreCertErrors);
    sock.SetPeerTrust(m_connParams.m_sTrustFile, m_connParams.m_sCertPinA);
    // The certificate names the server the user asked for, not the address connected to.
    return sock.StartClientTls(m_connParams.m_sHostA, m_connParams.m_sClientCert, flags, eErr, sErr);
}

int FtpFileSysNerSock::ControlTlsFlags() const {
    // The control connection's session is what its data connections offer. Kept in the
    // process's cache, it would be resumed by the next connection to the server (another file
    // system of the same job), and a server that takes each TLS 1.3 ticket once would then make
    // the data connection a session of its own, or refuse it.
    return m_Conn.m_bDataConnSessionReuse ? kNerTlsNoSessionCache : 0;
}

// A reply text for an error text or a note: UTF-8 when it is valid, else Windows-1252.
CStringW FtpReplyText(const CStringA& bytes) {
    CStringW text;
    CStringW ignored;
    // UTF-8 has to be tried first, since its check can fail while Windows-1252 takes nearly any
    // bytes. C3 A9 reads as "é"; a lone E9 is not valid UTF-8 and becomes "é" through the second
    // route. For display only: names of items go through FromServer, which does not guess.
    if (NerUtf8ToWideChecked(bytes, text, ignored))
        return text;
    NerMultiByteToWide(bytes.GetString(), bytes.GetLength(), kNerCodePageWindows1252, true, text, ignored);
    return text;
}

void KrAddFtpFileSysMaker(KrFsPrototypeMakers& makers) {
    makers.make[static_cast<int>(KrFsKind::Ftp)] = []() -> KrFileSys* {
        // Gives null when memory runs out, unlike NewInstance, whose plain new throws. The pointer
        // is bare, so whoever calls the maker owns the object.
        return new (std::nothrow) FtpFileSysNerSock();
    };
}

FtpFileSysNerSock::FtpFileSysNerSock() {
    m_bListedSizeExact = true;
    // Brings the fields to the same state as after a closed connection. Named with its class
    // because a virtual call in a constructor or destructor would not reach a derived class
    // anyway.
    FtpFileSysNerSock::Disconnect();
}

FtpFileSysNerSock::~FtpFileSysNerSock() {
    FtpFileSysNerSock::Disconnect();
}

KrFileSys* FtpFileSysNerSock::NewInstance() {
    return new FtpFileSysNerSock();
}

// Some answers depend on the server and become meaningful after DiscoverFeatures has filled
// m_caps. The one for 35 can also turn false during a session, when SetModTimeOnServer meets
// refusals. Unknown ids give false.
bool FtpFileSysNerSock::GetFSpropBool(int id) {
    switch (id) {
    case 32:
    case 38:
    case 49:
    case 113:
    case 114:
    case 115:
    case 118:
    case 122:
    case 123:
    case 126:
        return true;
    case 28:
        return !m_caps.m_bWindowsServer;
    case 35:
        return m_caps.m_bHas_MDTM_set || m_caps.m_bHas_MFMT_set;
    case 48:
        return m_Conn.m_bMoveLevelOnly;
    default:
        return false;
    }
}

int FtpFileSysNerSock::GetFSpropInt(int id) {
    return id == 108 ? 64 : 0;
}

CStringW FtpFileSysNerSock::GetFsString(int id) {
    switch (id) {
    case 0:
        return u"FTP";
    case 1:
        return u"ftp://";
    case 2:
        return u"ftps://";
    default:
        return CStringW();
    }
}

// Whole seconds, from m_pNow when one is set, else from the system. ChangeDir measures the age of
// its cached folder with it.
int64_t FtpFileSysNerSock::Now() const {
    return m_pNow ? m_pNow() : static_cast<int64_t>(std::time(nullptr));
}

// The connection's setting decides the encoding: "é" goes out as C3 A9 with UTF-8 on and as E9
// otherwise. FromServer has to use the same rule, or a listed name would not find its item when
// sent back.
CStringA FtpFileSysNerSock::ToServer(const CStringW& sText) const {
    return m_Conn.m_bUtf8 ? NerWideToUtf8(sText) : NerWideToCodePage(sText, kNerCodePageWindows1252);
}

bool FtpFileSysNerSock::FromServer(const CStringA& sBytes, CStringW& sText, DWORD& eErr,
                                   CStringW& sErr) const {
    if (!m_Conn.m_bUtf8) {
        CStringW ignored;
        return NerMultiByteToWide(sBytes.GetString(), sBytes.GetLength(), kNerCodePageWindows1252, true,
                                  sText, ignored);
    }
    CStringW why;
    if (NerUtf8ToWideChecked(sBytes, sText, why))
        return true;
    // A name that is not valid UTF-8 is refused, not shown through another code page: converted
    // back, such a guess would be different bytes and name no item or another one.
    sErr = u"bad UTF-8 sequence in name " + NerEscapeNonPrintableAW(sBytes);
    eErr = kNerErrKindBadData;
    return false;
}

// Refuses "." and ".." as whole components, because the server would resolve them and act on
// another item than the path seems to name. "/a/../b" fails, while "/a/x..y" passes.
bool FtpFileSysNerSock::CheckPath(const CStringW& sPath, DWORD& eErr, CStringW& sErr) const {
    int start = 0;
    // The test includes the length itself, so the part after a final slash is examined too. An
    // empty path gives one empty part and passes.
    while (start <= sPath.GetLength()) {
        int end = sPath.FindChar(u'/', start);
        if (end < 0)
            end = sPath.GetLength();
        const CStringW part = sPath.Mid(start, end - start);
        if (part == u"." || part == u"..")
            return NerFail(eErr, sErr, kNerErrKindGeneral,
                           u"bad path (a \".\" or \"..\" component): " + sPath);
        // When no slash was left, end is the length, so start moves past it and the loop ends.
        start = end + 1;
    }
    return true;
}

// A full reset, used before a new connection and at both ends of the object's life. It also
// forgets capabilities, the upload record and m_bConnectedOnce, which the reconnect branch of
// Connect keeps. With m_bConnectedOnce false, SendCommReadResp refuses to reconnect on its own.
void FtpFileSysNerSock::Disconnect() {
    m_sCurrHostDir.Empty();
    m_bInIsFolder = false;
    m_bSecureDataConn = false;
    m_bControlSecure = false;
    m_bControlSessionSpent = false;
    m_nLastTransferReply = 0;
    m_tLastCwd = 0;
    m_caps = FtpCaps();
    m_own = OwnRecord();
    m_dataConn.Reset();
    m_transfer = FtpTransferKind::None;
    m_pSide.reset();
    m_connection.Close(false);
    m_bConnectedOnce = false;
    KrInetFileSys::Disconnect();
}

// Closes just the sockets, so that pending reads and writes end. The cached folder, the
// capabilities and the record are not touched here.
void FtpFileSysNerSock::AbortPendingIo() {
    m_dataConn.CloseSocket();
    m_connection.CloseSocket();
}

// --- connecting ----------------------------------------------------------------------------------

bool FtpFileSysNerSock::Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr,
                                CStringW& sErr) {
    // An empty URL means "connect again with the stored settings"; this is how SendCommReadResp
    // calls it. The pProgress argument is then ignored and the earlier one stays in use.
    const bool bReconnect = conn.m_sUrl.IsEmpty();
    if (bReconnect) {
        // Clears what belonged to the lost connection. m_own, m_caps and m_bConnectedOnce stay,
        // since the operation under way continues on the new connection.
        m_dataConn.Reset();
        m_sCurrHostDir.Empty();
        m_connection.Close(true);
        m_bControlSecure = false;
        m_bSecureDataConn = false;
        m_bControlSessionSpent = false;
    } else {
        Disconnect();
        m_Conn = conn;
        m_pProgress = pProgress;
        m_storedConn = conn;
        m_pStoredProgress = pProgress;
    }
    CStringW sRoot;
    CStringW sParseErr;
    // Default ports: 21 for ftp and for ftps that starts TLS by command, 990 for ftps with TLS
    // from the first byte.
    if (!InitFromConnectInfo(m_Conn, "ftp", 21, "ftps", m_Conn.m_bImplicitMode ? 990 : 21, false, sRoot,
                             sParseErr))
        return NerFail(eErr, sErr, kNerErrKindGeneral, sParseErr);
    // Removes all trailing slashes: "/data//" becomes "/data", and "/" becomes empty, which stands
    // for the root here.
    while (!sRoot.IsEmpty() && sRoot[sRoot.GetLength() - 1] == u'/')
        sRoot.Truncate(sRoot.GetLength() - 1);
    m_sRootDir = sRoot;
    // Must be read before m_bHttps is cleared below; after that, these two constants alone
    // remember that the URL asked for TLS.
    const bool bUrlTls = m_connParams.m_bHttps;
    const bool bImplicit = bUrlTls && m_Conn.m_bImplicitMode;
    // Implicit TLS starts as soon as the TCP connection stands, with this file system's context.
    m_connParams.m_bHttps = false;
    m_connParams.m_bProxyTunnelAlways = true;
    m_connParams.m_bUseWinInet = false;
    m_connParams.m_bAllowIPv6 = false;
    if (!m_connection.Connect(m_connParams, m_pProgress, eErr, sErr))
        return false;
    m_connection.m_sock.SetProgress(m_pProgress);
    // Comes before the greeting is read, because with implicit TLS the server sends even that
    // inside the encrypted connection.
    if (bImplicit && !StartTls(m_connection.m_sock, m_connParams.m_nTlsFlags | ControlTlsFlags(), eErr, sErr))
        return false;
    m_bControlSecure = bImplicit;

    int nCode = 0;
    CStringA sReply;
    if (!ReadReply(nCode, sReply, eErr, sErr))
        return false;
    bool bLoggedIn = false;
    // A 230 in place of the greeting says that the session is already logged in, so USER and PASS
    // are skipped. m_sWelcome is not set in this case.
    if (nCode == 230) {
        bLoggedIn = true;
    } else if (nCode == 220) {
        CStringW welcome = FtpReplyText(sReply);
        welcome.Replace(u"\n", u"");
        // Each pass halves a run of spaces, so three passes bring up to eight down to one: 8, 4,
        // 2, 1.
        for (int pass = 0; pass < 3; ++pass)
            welcome.Replace(u"  ", u" ");
        if (welcome.GetLength() >= 64)
            welcome = welcome.Left(128) + u" ...";
        m_sWelcome = welcome;
    } else {
        return NerFail(eErr, sErr, kNerErrKindBadData, u"not welcome: " + FtpReplyText(sReply));
    }

    if (bUrlTls && !m_Conn.m_bImplicitMode) {
        // This and the other commands of connecting use the plain call. SendCommReadResp answers a
        // lost connection by calling Connect, so from here it would call itself in a circle.
        if (!SendCommandReadReply("AUTH TLS", nCode, sReply, eErr, sErr))
            return false;
        // 234 is the server's consent to start the handshake. It is done before Login, so the user
        // name and password travel encrypted.
        if (nCode != 234) {
            sErr.Format(u"server refuses secure auth: code %d: %s", nCode, FtpReplyText(sReply));
            eErr = kNerErrKindBadData;
            return false;
        }
        NerSocket& sock = m_connection.m_sock;
        sock.SetSkipPeerCheck(m_connParams.m_bIgnoreCertErrors);
        sock.SetPeerTrust(m_connParams.m_sTrustFile, m_connParams.m_sCertPinA);
        if (!sock.StartClientTls(m_connParams.m_sHostA, m_connParams.m_sClientCert,
                                 kNerTlsPadding | ControlTlsFlags(), eErr, sErr))
            return false;
        m_bControlSecure = true;
    }
    if (!bLoggedIn && !Login(eErr, sErr))
        return false;
    if (!DiscoverFeatures(eErr, sErr))
        return false;
    // Shown for the first connection and not repeated at each reconnect.
    if (!bReconnect && m_Conn.m_bActiveMode)
        Message(3, u"Active FTP mode: do NOT use it unless Passive mode does not work, Active mode requires "
                   u"client to accept connections from server");

    // Binary transfer: without it a server may convert line ends, and sizes and contents would no
    // longer agree with the file.
    if (!SendCommandReadReply("TYPE I", nCode, sReply, eErr, sErr))
        return false;
    if (!Is2xx(nCode))
        return NerFail(eErr, sErr, kNerErrKindBadData, u"bad response to TYPE I: " + FtpReplyText(sReply));
    if (!SendCommandReadReply("PWD", nCode, sReply, eErr, sErr))
        return false;
    if (!Is2xx(nCode))
        return NerFail(eErr, sErr, kNerErrKindBadData, u"bad response to PWD: " + FtpReplyText(sReply));
    // The folder stands in quotes: from "/home/u" followed by other words, /home/u is taken. With
    // fewer than two quotes q2 stays -1, and the whole reply is used.
    const int q1 = sReply.FindChar('"');
    const int q2 = q1 >= 0 ? sReply.FindChar('"', q1 + 1) : -1;
    CStringA home = q2 > q1 ? sReply.Mid(q1 + 1, q2 - q1 - 1) : sReply;
    // A home of "/" becomes empty, which SendCwd turns back into "/" when it sends it.
    if (!home.IsEmpty() && home[home.GetLength() - 1] == '/')
        home.Truncate(home.GetLength() - 1);
    m_sHomeFolder = CStringW(home);
    if (LowerAscii(NerUtf8ToWide(m_connParams.m_sHostA)).EndsWith(kIgnoredPwdDomain))
        m_sHomeFolder.Empty();

    // Runs after login and only over an encrypted control connection. With plain FTP
    // m_bSecureDataConn stays false.
    if (m_bControlSecure && !SecureDataChannel(eErr, sErr))
        return false;

    m_sRootText = GetServerUrl();
    m_sConnDetails = m_sWelcome;
    // The server starts a session in its home folder. After a full Disconnect m_tLastCwd is 0, so
    // the first ChangeDir sends a CWD even for this folder.
    m_sCurrHostDir = m_sHomeFolder;
    m_bConnected = true;
    // Reached only when every step worked. A first connection that fails leaves this false, so
    // later commands report a closed connection instead of trying to reconnect.
    m_bConnectedOnce = true;
    m_bReconnect = true;
    return true;
}

// USER, then PASS if the server asks for it with 331. A 230 to USER ends the login without a
// password, and any other code is a refusal.
bool FtpFileSysNerSock::Login(DWORD& eErr, CStringW& sErr) {
    CStringW user = m_Conn.m_sUserID;
    CStringW password = m_connParams.m_sPasswd;
    if (user.IsEmpty()) {
        Message(2, u"FTP servers do not like empty UserID, so we are sending 'USER anonymous' instead");
        user = u"anonymous";
        m_Conn.m_sUserID = user;
        if (password.IsEmpty()) {
            Message(2, CStringW(u"Anonymous FTP servers do not like empty passwords, so we are sending ") +
                           kAnonymousPassword + u" instead");
            password = kAnonymousPassword;
        }
    }
    int nCode = 0;
    CStringA sReply;
    if (!SendCommandReadReply("USER " + CredentialBytes(user), nCode, sReply, eErr, sErr))
        return false;
    if (nCode == 230)
        return true;
    if (nCode != 331)
        return NerFail(eErr, sErr, kLoginRefused, u"not expecting password: " + FtpReplyText(sReply));
    CStringA pass = "PASS " + CredentialBytes(password);
    const bool sent = SendCommandReadReply(pass, nCode, sReply, eErr, sErr);
    // Wiped before the result is examined, so the path of a failed send clears this buffer as
    // well.
    WipeText(pass);
    if (!sent)
        return false;
    if (nCode != 230)
        return NerFail(eErr, sErr, kLoginRefused, u"bad login: " + FtpReplyText(sReply));
    return true;
}

// A feature of a FEAT reply (lower case): a line of its own, whose first word it is.
static bool FeatureLine(const CStringA& feat, const char* name) {
    // Looks at each place where the name occurs, because the first may be inside another feature.
    // In "mlst size*;modify*" the word "size" follows "mlst" and does not count; on a line " size"
    // of its own it does.
    const int length = static_cast<int>(std::strlen(name));
    for (int at = feat.Find(name); at >= 0; at = feat.Find(name, at + 1)) {
        int before = at - 1;
        // FEAT lines start with a space, so spaces are skipped backwards until a line end, the
        // start of the text or another character decides.
        while (before >= 0 && feat[before] == ' ')
            --before;
        const bool lineStart = before < 0 || feat[before] == '\n';
        const int after = at + length;
        const bool wordEnd =
            after >= feat.GetLength() || feat[after] == ' ' || feat[after] == '\r' || feat[after] == '\n';
        if (lineStart && wordEnd)
            return true;
    }
    return false;
}

// Fills m_caps from SYST and FEAT and switches on UTF-8. A server that refuses these commands is
// not an error, it just gains no capability; false means that a command got no reply. The
// exceptions for particular servers come last, so that they override what FEAT promised.
bool FtpFileSysNerSock::DiscoverFeatures(DWORD& eErr, CStringW& sErr) {
    int nCode = 0;
    CStringA sReply;
    if (!SendCommandReadReply("SYST", nCode, sReply, eErr, sErr))
        return false;
    CStringW syst;
    if (Is2xx(nCode)) {
        syst = Trimmed(FtpReplyText(sReply));
        m_sServerInfo += u"Syst='" + syst + u"'";
    }
    const CStringW systLower = LowerAscii(syst);
    if (systLower.StartsWith(u"windows") || systLower.StartsWith(u"microsoft"))
        m_caps.m_bWindowsServer = true;
    // The welcome is empty when the login was reported in place of a greeting; the system text
    // then serves for the details and for the server test below.
    if (m_sWelcome.IsEmpty())
        m_sWelcome = syst;

    if (!SendCommandReadReply("FEAT", nCode, sReply, eErr, sErr))
        return false;
    m_sServerInfo += u" Feat='" + CStringW(sReply) + u"'";
    m_sServerInfo.Replace(u"\n", u":");
    m_sServerInfo.Replace(u"\r", u"");
    const CStringA feat = LowerAsciiA(sReply);
    if (m_Conn.m_bUseMDTM && feat.Find("mdtm") >= 0) {
        m_caps.m_bHas_MDTM_get = true;
        m_caps.m_bHas_MDTM_set = true;
    }
    if (m_Conn.m_bUseMDTM && feat.Find("mfmt") >= 0)
        m_caps.m_bHas_MFMT_set = true;
    // Needs the strict match, unlike the searches around it, since "size" is also one of the facts
    // an MLST line may list.
    m_caps.m_bHas_SIZE = FeatureLine(feat, "size");
    if (m_Conn.m_bUseMLSD && feat.Find("mlst") >= 0) {
        Message(3, u"FTP: Use MLST/MLSD command to list files");
        m_caps.m_bHas_MLST = true;
        if (m_Conn.m_bUseMDTM) {
            Message(2, u"FTP: Do not use MDTM GET if we have MLST/MLSD");
            // MLST answers carry the modification time themselves. Only reading is switched off;
            // setting a time through MDTM stays possible.
            m_caps.m_bHas_MDTM_get = false;
        }
    }
    if (feat.Find("utf8") >= 0) {
        // Only the second reply is judged, and a refusal there is just logged. The encoding of
        // names still follows the m_bUtf8 setting.
        if (!SendCommandReadReply("CLNT Korvelan", nCode, sReply, eErr, sErr) ||
            !SendCommandReadReply("OPTS UTF8 ON", nCode, sReply, eErr, sErr))
            return false;
        if (!Is2xx(nCode))
            Message(2, u"FTP: Server rejected UTF-8 that it promised us: " + FtpReplyText(sReply));
    }

    if (LowerAscii(m_sWelcome.Left(100)).Find(u"alftp") >= 0) {
        m_caps.m_bHas_MLST = false;
        Message(2, u"Deteced broken ALFTP server: turn off MLST and MLSD");
    }
    if (LowerAscii(NerUtf8ToWide(m_connParams.m_sHostA)).Find(u"livedrive") >= 0) {
        m_caps.m_bHas_MLST = false;
        for (int c = 0; c < 4; ++c) {
            // Marked as tested as well as broken, as if each way of listing one item had been
            // tried and had failed.
            m_caps.m_bListOneTested[c] = true;
            m_caps.m_bListOneBroken[c] = true;
        }
        Message(2, u"Detected broken LiveDrive server: turn off single file listing");
    }
    return true;
}

// PBSZ has to precede PROT, and over TLS its size is 0. m_bSecureDataConn becomes true only after
// a 200 to PROT P; if the server refuses and the settings allow clear data, connecting goes on
// with the flag false.
bool FtpFileSysNerSock::SecureDataChannel(DWORD& eErr, CStringW& sErr) {
    int nCode = 0;
    CStringA sReply;
    if (!SendCommandReadReply("PBSZ 0", nCode, sReply, eErr, sErr))
        return false;
    if (nCode != 200) {
        sErr.Format(u"server does not like PBSZ: code %d: %s", nCode, FtpReplyText(sReply));
        eErr = kNerErrKindBadData;
        return false;
    }
    if (!SendCommandReadReply("PROT P", nCode, sReply, eErr, sErr))
        return false;
    if (nCode == 200) {
        m_bSecureDataConn = true;
        Message(3, u"FTPS: server agreed to use secure data connection");
        return true;
    }
    // A secure side whose files would travel in the clear is not what the user asked for.
    CStringW text;
    if (!m_Conn.m_bAllowClearData) {
        sErr.Format(u"FTPS: server refuses secure data connections: %d: %s", nCode, FtpReplyText(sReply));
        eErr = kNerErrKindBadData;
        return false;
    }
    text.Format(u"FTPS: server did NOT agree to secure data conn, try to continue: %d: %s", nCode,
                FtpReplyText(sReply));
    Message(2, text);
    return true;
}

// --- the control channel -------------------------------------------------------------------------

bool FtpFileSysNerSock::SendCommand(const CStringA& sCommand, DWORD& eErr, CStringW& sErr) {
    // Asked before anything is sent, so a stop here means that this command did not run. The two
    // calls have opposite senses: CheckSourceChanged stops with true, OnProgress with false.
    if (m_pProgress) {
        if (m_pProgress->CheckSourceChanged(eErr, sErr))
            return false;
        if (!m_pProgress->OnProgress(-1, 0, eErr, sErr))
            return false;
    }
    // The log shows what went to the server, never a password.
    Message(4, sCommand.StartsWith("PASS ") ? CStringW(u"FTP> PASS ***") : u"FTP> " + FtpReplyText(sCommand));
    return m_connection.m_sock.SendLine(sCommand, eErr, sErr);
}

// True means that a whole reply arrived, whatever its code. Refusals are for the caller to judge.
bool FtpFileSysNerSock::ReadReply(int& nCode, CStringA& sReply, DWORD& eErr, CStringW& sErr) {
    if (!NerRecvReply(m_connection.m_sock, nCode, sReply, eErr, sErr))
        return false;
    CStringW line;
    line.Format(u"FTP< %d %s", nCode, FtpReplyText(sReply));
    Message(4, line);
    return true;
}

// One send and one read with no reconnect, for steps tied to this very connection: those of
// Connect, and RNTO after its RNFR.
bool FtpFileSysNerSock::SendCommandReadReply(const CStringA& sCommand, int& nCode, CStringA& sReply,
                                             DWORD& eErr, CStringW& sErr) {
    return SendCommand(sCommand, eErr, sErr) && ReadReply(nCode, sReply, eErr, sErr);
}

// Sends a command and, if the connection is lost, reconnects, returns to the same folder and tries
// again. Without pbReplyLost a command whose reply was lost is simply sent again, so that form
// suits commands that may run twice, such as CWD or RNFR. With it, the caller learns of the loss
// and decides.
bool FtpFileSysNerSock::SendCommReadResp(const CStringA& sCommand, int& nCode, CStringA& sReply, DWORD& eErr,
                                         CStringW& sErr, bool* pbReplyLost) {
    if (pbReplyLost)
        *pbReplyLost = false;
    // The command went out on a connection that was lost before its reply came: it may have run.
    bool bMayHaveRun = false;
    CInetRetryWait wait(m_retry.m_nTimeoutSec, m_pProgress);
    wait.m_pClock = m_retry.m_pClock;
    wait.m_sTarget = m_retry.m_sTarget;
    // Copied because a reconnect overwrites both: Connect sets the current folder to the home
    // folder, and DiscoverFeatures could turn on again what refusals had turned off.
    const CStringW savedDir = m_sCurrHostDir;
    const FtpCaps savedCaps = m_caps;
    const CStringA verb = sCommand.StartsWith("PASS ") ? CStringA("PASS") : sCommand;
    // A lost connection: closed hard, then a wait before the next attempt; false when the
    // wait gives up (its code and text).
    const auto waitAfterLoss = [&]() {
        m_connection.Close(true);
        // Copied first, because the wait writes its own text into sErr.
        const CStringW lost = sErr;
        if (!wait.WaitBeforeRetry(verb, lost, eErr, sErr)) {
            m_bConnectionLost = true;
            return false;
        }
        return true;
    };
    for (int attempt = 1;; ++attempt) {
        // Tested at the start of each pass, so a stop also takes effect between reconnects.
        if (m_pProgress && m_pProgress->CheckStop(eErr, sErr))
            return false;
        if (attempt > kMaxAttempts) {
            sErr += u"; SendCommReadResp: too many retries";
            return false;
        }
        if (!m_connection.m_bConnected || !m_connection.m_sock.IsConnected()) {
            // Without one complete connection there are no proven settings to go back to, so the
            // error is reported at once.
            if (!m_bConnectedOnce)
                return NerFail(eErr, sErr, kNerErrKindNetwork, u"FTP connection is not open");
            if (Connect(KrConnectInfo(), nullptr, eErr, sErr)) {
                DWORD eCwd = 0;
                CStringW sCwd;
                // Relative names in the command depend on this folder. SendCwd comes back into
                // this function, where the open connection is used directly. If the folder cannot
                // be entered, the command is not sent, as it could hit an item elsewhere.
                if (!SendCwd(savedDir, eCwd, sCwd)) {
                    eErr = eCwd;
                    sErr = u"cannot CD after FTP reconnect: " + sCwd;
                    return false;
                }
                // Follows the CWD and precedes the command, which then runs with the capabilities
                // the caller saw.
                m_caps = savedCaps;
                m_bConnectionLost = false;
                wait.ReportRecovered();
                // Code 0 with an empty reply marks "no answer". The result is true because the
                // connection works again, so the caller can ask the server for its state.
                if (bMayHaveRun && pbReplyLost) {
                    nCode = 0;
                    sReply.Empty();
                    *pbReplyLost = true;
                    return true;
                }
            } else {
                if (NerIsFinalCodeForFtp(eErr)) {
                    m_connection.Close(true);
                    return false;
                }
                // Failures other than a network error, such as an unexpected answer while
                // connecting, are not worth waiting for.
                if (eErr != kNerErrKindNetwork)
                    return false;
                if (!waitAfterLoss())
                    return false;
                continue;
            }
        }
        // Set before the send, because a send that fails half-way does not tell how much reached
        // the server. It stays true over failed reconnects, so the loss is still reported when one
        // finally works.
        bMayHaveRun = true;
        if (SendCommand(sCommand, eErr, sErr) && ReadReply(nCode, sReply, eErr, sErr))
            return true;
        if (NerIsFinalCodeForFtp(eErr)) {
            m_connection.Close(true);
            return false;
        }
        if (eErr != kNerErrKindNetwork)
            return false;
        if (!waitAfterLoss())
            return false;
    }
}

// --- the current folder --------------------------------------------------------------------------

bool FtpFileSysNerSock::ChangeDir(const CStringW& sFolder, DWORD& eErr, CStringW& sErr) {
    const int64_t now = Now();
    // The division drops the remainder: after 119 seconds the cached folder still counts, at 120
    // the CWD is sent again. A skipped call does not renew m_tLastCwd, so the folder is confirmed
    // about every two minutes of use.
    if (sFolder == m_sCurrHostDir && (now - m_tLastCwd) / 60 < 2)
        return true;
    m_tLastCwd = now;
    return SendCwd(sFolder, eErr, sErr);
}

// Sends the CWD whatever the cache says, as a reconnect needs. An empty folder is sent as "/", and
// a refusal with any code is reported as not found.
bool FtpFileSysNerSock::SendCwd(const CStringW& sFolder, DWORD& eErr, CStringW& sErr) {
    int nCode = 0;
    CStringA sReply;
    if (!SendCommReadResp("CWD " + (sFolder.IsEmpty() ? CStringA("/") : ToServer(sFolder)), nCode, sReply,
                          eErr, sErr))
        return false;
    if (!Is2xx(nCode))
        return NerFail(eErr, sErr, kNerErrKindNotFound, u"Server says: " + FtpReplyText(sReply));
    // Changed only after the server agreed. After a refusal the old value remains right, because
    // the server has not moved.
    m_sCurrHostDir = sFolder;
    if (!(m_sCurrHostDir.IsEmpty() || m_sCurrHostDir[0] == u'/'))
        NerAssertReport(__FILE__, __LINE__, 0, u"m_sCurrHostDir.IsEmpty() || m_sCurrHostDir[0]=='/'", 1);
    return true;
}

// Lets commands use the bare name: "/a/b.txt" gives the parent "/a" and the name "b.txt". For "/x"
// the parent is empty, which goes out as "/". The root has no parent and is refused before
// anything is sent.
bool FtpFileSysNerSock::ChangeDirToParent(const CStringW& sPath, CStringW& sName, CStringW& sParent,
                                          DWORD& eErr, CStringW& sErr) {
    if (sPath.IsEmpty() || sPath == u"/")
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"cannot chdir to parent of root folder");
    const int slash = sPath.ReverseFind(u'/');
    if (slash < 0) {
        sErr = u"bad file path: " + sPath;
        return false;
    }
    sParent = sPath.Left(slash);
    sName = sPath.Mid(slash + 1);
    return ChangeDir(sParent, eErr, sErr);
}

} // namespace NER
