// The S3 file system's class, its connection and its namespace operations.
#include "krfilesys/s3/S3FileSys.h"

#include <mutex>
#include <new>
#include <set>
#include <string>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/s3/S3Signing.h"
#include "portable/http/ner-http-site.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

// The servers that refused a Version 2 signature, by endpoint and access key: a later connection
// of that account signs with Version 4 from its first request, so a process meets (and tells)
// the refusal once.
std::mutex g_refusedV2Mutex;
// Entries are added and never removed, so a refusal counts for the rest of the process. Both
// functions that touch the set do so under g_refusedV2Mutex.
std::set<std::string> g_refusedV2;

// An empty tail matches nothing. In Connect an empty domain suffix therefore puts the host outside
// the Amazon domain, and an empty no-multipart domain leaves multipart uploads allowed.
bool EndsWithNoCase(const CStringA& s, const CStringA& tail) {
    return !tail.IsEmpty() && s.GetLength() >= tail.GetLength() &&
           s.Mid(s.GetLength() - tail.GetLength()).CompareNoCase(tail.GetString()) == 0;
}

// Escapes a key before a query string is appended to it. Resources built this way go to S3Request
// with true as the fifth argument, while raw keys from SplitPath go with false.
CStringW EscapedKey(const CStringW& sKeyPath) {
    return NerUtf8ToWide(NerUrlEscape(sKeyPath));
}

} // namespace

// Puts the factory into the slot of the S3 kind. The nothrow new makes the factory return null
// when memory runs out, so whoever calls it has to test the result.
void KrAddS3FileSysMaker(KrFsPrototypeMakers& makers) {
    makers.make[static_cast<int>(KrFsKind::S3)] = []() -> KrFileSys* {
        return new (std::nothrow) S3FileSysNerSock();
    };
}

// The defaults live in Disconnect, so a new object and a disconnected one start from the same
// state. The qualified call makes plain that no override of a derived class runs here.
S3FileSysNerSock::S3FileSysNerSock() {
    S3FileSysNerSock::Disconnect();
}

// Outstanding part transfers are collected by Disconnect while the members they may need still
// exist.
S3FileSysNerSock::~S3FileSysNerSock() {
    S3FileSysNerSock::Disconnect();
}

KrFileSys* S3FileSysNerSock::NewInstance() {
    return new (std::nothrow) S3FileSysNerSock();
}

// Property ids not listed here answer false, so a newly introduced property stays off for S3 until
// its id is added.
bool S3FileSysNerSock::GetFSpropBool(int id) {
    switch (id) {
    case 28:
    case 31:
    case 47:
    case 49:
    case 100:
    case 110:
    case 113:
    case 115:
    case 117:
    case 118:
    case 123:
    case 127:
    case 128:
    case 131:
        return true;
    default:
        return false;
    }
}

// Ids 129 and 130 give the S3 names of the two credential fields: Connect reads the user ID as the
// access key ID and the password as the secret key. An unknown id gives an empty string.
CStringW S3FileSysNerSock::GetFsString(int id) {
    switch (id) {
    case 0:
        return CStringW(u"Amazon S3");
    case 1:
        return CStringW(u"s3://");
    case 2:
        return CStringW(u"s3s://");
    case 129:
        return CStringW(u"AWS Access Key ID");
    case 130:
        return CStringW(u"AWS Secret Access Key");
    default:
        return CStringW();
    }
}

// Id 106 follows m_nXferBufSize, which Disconnect puts back to kS3PartSize, so the answer can
// differ between connections. Unknown ids give 0.
int S3FileSysNerSock::GetFSpropInt(int id) {
    if (id == 106)
        return static_cast<int>(m_nXferBufSize);
    if (id == 108)
        return 64;
    return 0;
}

// The answer depends on the scheme held in m_connParams, so it can change when the object is
// connected to another URL.
uint16_t S3FileSysNerSock::GetDefaultPort() {
    return m_connParams.m_bHttps ? 443 : 80;
}

// Puts back every default that Connect and the transfers rely on. It runs from the constructor,
// the destructor and the start of Connect, so it must work on an object that was never connected.
void S3FileSysNerSock::Disconnect() {
    DWORD partErr = 0;
    CStringW partText;
    // Parts are collected before the idle connections, the upload ID and the keys are cleared.
    // Their errors go into locals and are dropped, as Disconnect has no way to report them.
    CollectParts(true, partErr, partText);
    m_idlePartConns.clear();
    m_sHostA.Empty();
    m_sRegionA.Empty();
    m_sRegionBucket.Empty();
    m_sXferBucket.Empty();
    m_sXferKey.Empty();
    m_sXferKeyEscaped.Empty();
    m_asPartETags.RemoveAll();
    m_sUploadIdA.Empty();
    m_sXferETagA.Empty();
    m_sUploadBody.Empty();
    m_bStreamingUpload = false;
    m_bStreamingDownload = false;
    m_pSide.reset();
    m_bCheckDownloadMd5 = false;
    m_bDetectRegion = false;
    m_bSignV4 = true;
    m_bOutsideDomain = false;
    m_bV2Refused = false;
    m_bMultipartAllowed = true;
    m_bGovCloud = false;
    m_bHostBased = true;
    m_nXferBufSize = kS3PartSize;
    m_sKeyIdA.Empty();
    m_sSecretA.Empty();
    KrInetFileSys::Disconnect();
}

// Joins the connection's root folder and a path, then cuts the result into bucket and key. The key
// keeps its leading slash: root "/data/in" with path "/a/b" gives bucket "data" and key "/in/a/b".
// A failure sets the text alone, so ListInto, GetInfo and the changing operations add the error
// kind themselves.
bool S3FileSysNerSock::SplitPath(const CStringW& sPath, CStringW& sBucket, CStringW& sKeyPath, CStringW& sErr,
                                 bool bNoBucketAllowed) {
    sBucket.Empty();
    sKeyPath.Empty();
    CStringW full;
    // An empty path means the root folder itself; Connect uses this to learn the bucket named in
    // the URL.
    if (sPath.IsEmpty()) {
        full = m_sRootDir;
    } else {
        if (sPath[0] != u'/') {
            sErr = CStringW(u"relative paths deprecated: ") + sPath;
            return false;
        }
        full = m_sRootDir;
        // The root loses its trailing slash because the path brings its own: "/data/" and "/a"
        // must give "/data/a", not "/data//a", which the component test below would refuse.
        if (full.EndsWith(u"/"))
            full = full.Left(full.GetLength() - 1);
        full += sPath;
    }
    if (full.EndsWith(u"/"))
        full = full.Left(full.GetLength() - 1);
    // A key is taken literally by the store, but "x/../y" or "a//b" would be listed back as
    // names that leave their folder: such paths are never written or read.
    for (int at = 1; at < full.GetLength();) {
        int end = full.FindChar(u'/', at);
        if (end < 0)
            end = full.GetLength();
        const CStringW part = full.Mid(at, end - at);
        if (part.IsEmpty() || part == u"." || part == u"..") {
            sErr = CStringW(u"S3 path with an empty, \".\" or \"..\" component refused: ") + full;
            return false;
        }
        at = end + 1;
    }
    // The shortest path that names a bucket is a slash and one character. Callers that can work at
    // the server's top level pass bNoBucketAllowed and skip this test.
    if (!bNoBucketAllowed && (full.GetLength() < 2 || full[0] != u'/')) {
        sErr = CStringW(u"S3 path must contain bucket name: ") + full;
        return false;
    }
    // The root "/" has become empty by now. Success with both outputs empty is how callers
    // recognise the top level, where the buckets are.
    if (full.IsEmpty())
        return true;
    const int slash = full.FindChar(u'/', 1);
    if (slash < 0) {
        sBucket = full.Mid(1);
    } else {
        sBucket = full.Mid(1, slash - 1);
        sKeyPath = full.Mid(slash);
    }
    // In host-based addressing the bucket becomes part of the host name, where case does not
    // count, so one spelling is used. Path-style addressing keeps the case as given.
    if (m_bHostBased)
        sBucket.MakeLower();
    return true;
}

// Sends no request: the one entry is a copy of the given record with its URL replaced by the
// standard or the government host, so it cannot fail. The entry is added to whatever the caller's
// list holds.
bool S3FileSysNerSock::ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers,
                                   ICopyProgress*, DWORD&, CStringW&) {
    KrConnectInfo entry = conn;
    const CStringW prefix = conn.m_bSsl ? CStringW(u"s3s://") : CStringW(u"s3://");
    entry.m_sUrl =
        prefix + (conn.m_bUsGovCloud ? KrServiceDefault(kKrS3GovDisplayHost) : KrServiceDefault(kKrS3Host));
    servers.AddTail(entry);
    return true;
}

// Works in stages: reset, read the record, choose host and addressing, open the connection, then
// test the account with a signed request where one applies. A failure after the connection is
// marked as standing must clear m_bConnected again.
bool S3FileSysNerSock::Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr,
                               CStringW& sErr) {
    // Must come first, since it restores the defaults and would wipe anything set before it.
    Disconnect();
    m_Conn = conn;
    SetProgress(pProgress);
    m_bGovCloud = conn.m_bUsGovCloud;
    CStringW root, initErr;
    if (!InitFromConnectInfo(m_Conn, "s3", 80, "s3s", 443, false, root, initErr)) {
        eErr = kNerErrKindGeneral;
        sErr = initErr;
        return false;
    }
    m_sRootDir = root;
    // The credentials are signing material: the HTTP client must never offer them to a
    // server's authentication challenge.
    m_sKeyIdA = NerWideToUtf8(m_connParams.m_sUserId);
    m_sSecretA = NerWideToUtf8(m_connParams.m_sPasswd);
    m_connParams.m_sUserId.Empty();
    m_connParams.m_sPasswd.Empty();
    m_connParams.m_sUrl.Empty();
    m_connParams.m_bProxyTunnelAlways = true;

    const CStringA urlHost = m_connParams.m_sHostA;
    // A bucket cannot be a label of an address literal: such hosts are addressed path-style.
    m_bHostBased = conn.m_bHostBasedAddr && !NerIsIpAddress(NerUtf8ToWide(urlHost));
    // Splits the root folder alone. m_bHostBased has to be decided by now, because SplitPath
    // lower-cases the bucket according to it.
    CStringW bucket, key;
    if (!SplitPath(CStringW(), bucket, key, sErr, true))
        return false;
    // Has to precede the look-up of an earlier Version 2 refusal, whose key is built from this
    // host, the scheme, the port and the access key ID.
    m_sHostA = urlHost;
    const CStringW prefix = m_connParams.m_bHttps ? CStringW(u"s3s://") : CStringW(u"s3://");
    const CStringA defaultHost = KrServiceDefaultA(kKrS3Host);
    if (!EndsWithNoCase(urlHost, KrServiceDefaultA(kKrS3DomainSuffix))) {
        CStringW msg;
        msg.Format(
            u"Non-canonic Amazon S3 host %S, OK if you use non-Amazon S3 service, for Amazon use URL s3://%S"
            u"/bucket/folder-path",
            urlHost, defaultHost);
        Message(2, msg);
        m_bOutsideDomain = true;
        // Version 2 first, unless this account's server refused it before.
        m_bSignV4 = m_bV2Refused = RefusedVersion2Before();
        m_bMultipartAllowed = !EndsWithNoCase(urlHost, KrServiceDefaultA(kKrS3NoMultipartDomain));
        m_sRootText = GetServerUrl();
    } else if (!m_bHostBased) {
        // Path-style addressing keeps the Amazon host exactly as the URL gave it, a regional one
        // included, since the bucket travels in the path.
        m_sRootText = prefix + NerUtf8ToWide(urlHost);
    } else if (m_bGovCloud) {
        // Two names are in play: requests go to the government host, while the root text shown to
        // the user carries the display host.
        m_sHostA = KrServiceDefaultA(kKrS3GovHost);
        m_sRootText = prefix + KrServiceDefault(kKrS3GovDisplayHost);
        Message(2, CStringW(u"Us govt cloud at ") + NerUtf8ToWide(m_sHostA));
    } else if (urlHost.CompareNoCase(defaultHost.GetString()) == 0) {
        m_sRootText = prefix + NerUtf8ToWide(urlHost);
    } else {
        CStringW msg;
        msg.Format(
            u"Non-canonic Amazon S3 host %S is ignored in host-based addressing, effective hostname is %s.%S",
            urlHost, bucket, defaultHost);
        Message(2, msg);
        // The bucket is put in front of the default host, so another Amazon host in the URL would
        // not fit and is replaced.
        m_sHostA = defaultHost;
        m_sRootText = prefix + NerUtf8ToWide(defaultHost);
    }
    // Full URLs name the server the URL named (scheme, host and a port other than the default),
    // so that they can be connected again and two servers' folders never look alike.
    m_sRootUrlPrefix = GetServerUrl();
    if (m_sKeyIdA.IsEmpty()) {
        eErr = 2;
        sErr = u"Empty Access Key ID (UserID)";
        return false;
    }
    if (m_sSecretA.IsEmpty()) {
        eErr = 2;
        sErr = u"Empty Secret Access Key (Password)";
        return false;
    }
    // The parameters still hold the host of the URL; the branches above may have chosen another
    // one, and the connection must go to that.
    m_connParams.m_sHostA = m_sHostA;
    if (!m_connection.Connect(m_connParams, m_pProgress, eErr, sErr))
        return false;
    m_sRegionBucket.Empty();
    // Region detection needs the bucket in the host name and a direct connection; with path-style
    // addressing or a proxy it stays off.
    m_bDetectRegion = m_bHostBased && m_connection.m_sProxyHostA.IsEmpty();
    // The connection stands from here: a lost connection during the first requests is waited for.
    m_bConnected = true;
    // Tests an Amazon account. Without a bucket the list of buckets is requested, and its failure
    // fails the connection. With a bucket the location is requested only if region detection is on
    // and this is not the government cloud; otherwise no signed request is sent here and a wrong
    // key shows up at the first operation.
    if (!m_bOutsideDomain) {
        if (bucket.IsEmpty()) {
            NerHttpTxn txn;
            if (!S3Request(txn, "GET", CStringW(), u"/", true, CStringA(), CStringA(), eErr, sErr)) {
                if (txn.m_nStatus == 403)
                    sErr.Insert(0,
                                u"S3 rejects your Access Key ID (UserID) or Secret Access Key (Password): ");
                m_bConnected = false;
                return false;
            }
        } else if (m_bDetectRegion && !m_bGovCloud) {
            NerHttpTxn txn;
            if (S3Request(txn, "GET", bucket, u"/?location", true, CStringA(), CStringA(), eErr, sErr)) {
                CStringA host;
                // A location reply that arrives but cannot be understood fails the connection,
                // unlike a refused request below.
                if (!S3GetBucketRegion(txn.m_sRespBodyA, defaultHost, KrServiceDefaultA(kKrS3DomainSuffix),
                                       host, m_sRegionA, sErr)) {
                    m_bConnected = false;
                    return false;
                }
            } else {
                // Keys may be allowed to use a bucket without being allowed to ask for its
                // location. The refusal is therefore just reported, detection is switched off and
                // the error is cleared so that Connect can succeed.
                Message(2, CStringW(u"Cannot get bucket location: ") + sErr);
                m_bDetectRegion = false;
                eErr = 0;
                sErr.Empty();
            }
        }
    }
    if (m_bOutsideDomain && !ProbeSignature(bucket, eErr, sErr)) {
        m_bConnected = false;
        return false;
    }
    m_sConnDetails = CStringW(u"bucket=") + bucket;
    m_bReconnect = true;
    return true;
}

std::string S3FileSysNerSock::RefusedVersion2Key() const {
    CStringA key;
    key.Format("%s://%s:%d|%s", m_connParams.m_bHttps ? "s3s" : "s3", m_sHostA.GetString(),
               static_cast<int>(m_connParams.m_nPort), m_sKeyIdA.GetString());
    return std::string(key.GetString(), static_cast<size_t>(key.GetLength()));
}

// The mutex is not recursive, so this and RememberVersion2Refused must not call each other while
// holding it.
bool S3FileSysNerSock::RefusedVersion2Before() const {
    std::lock_guard<std::mutex> hold(g_refusedV2Mutex);
    return g_refusedV2.count(RefusedVersion2Key()) != 0;
}

// Remembering the same server and key twice changes nothing, as the set keeps one copy.
void S3FileSysNerSock::RememberVersion2Refused() const {
    std::lock_guard<std::mutex> hold(g_refusedV2Mutex);
    g_refusedV2.insert(RefusedVersion2Key());
}

// A service that refuses Version 2 says so to the first request; a streamed upload cannot be
// signed again once refused, so one request that can be goes first. Only a refusal of both
// signatures fails the connection: a store may well answer no location.
bool S3FileSysNerSock::ProbeSignature(const CStringW& sBucket, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    const bool ok = sBucket.IsEmpty()
                        ? S3Request(txn, "GET", CStringW(), u"/", true, CStringA(), CStringA(), eErr, sErr)
                        : LocationRequest(sBucket, txn, eErr, sErr);
    if (ok)
        return true;
    // A 403 counts as rejected keys only once Version 2 is known to be refused, because Version 4
    // has then failed too. A 403 without that may just mean that this one request is not
    // permitted, and the connection goes on.
    if (m_bV2Refused && txn.m_nStatus == 403) {
        eErr = 2;
        sErr.Insert(0, u"S3 rejects your Access Key ID (UserID) or Secret Access Key (Password): ");
        return false;
    }
    // Errors that would end a copy job anyway also end the connection attempt. Others, such as a
    // store that does not know the location request, are reported and cleared below.
    if (NerIsFatalCopyError(eErr))
        return false;
    Message(2, CStringW(u"Cannot get bucket location: ") + sErr);
    eErr = 0;
    sErr.Empty();
    return true;
}

// Reads a whole listing, page by page, and appends it to the list without clearing it first.
// ListDir shows the result, while GetInfo uses it to learn whether a folder has contents. nLeftOut
// tells how many listed keys produced no item, so that an empty list can be told from an empty
// folder.
bool S3FileSysNerSock::ListInto(const CStringW& sPath, CNerList<NerFileInfo>& items, int& nLeftOut,
                                DWORD& eErr, CStringW& sErr) {
    nLeftOut = 0;
    CStringW bucket, key;
    if (!SplitPath(sPath, bucket, key, sErr, true)) {
        eErr = kNerErrKindGeneral;
        return false;
    }
    // A plain "/" without a bucket lists the buckets. Inside a bucket the delimiter makes the
    // store fold deeper keys into folder names, so one level comes back.
    CStringW resource = u"/";
    if (!bucket.IsEmpty()) {
        resource = u"/?delimiter=/";
        // The key's leading slash is dropped and one is added at the end: key "/docs" gives
        // "prefix=docs/". Without the final slash "docs2/x" would match as well.
        if (!key.IsEmpty())
            resource += u"&prefix=" + NerUtf8ToWide(NerUrlEscape(key.Mid(1))) + u"/";
    }
    NerHttpTxn txn;
    if (!S3RequestCheckError(txn, "GET", bucket, resource, true, CStringA(), CStringA(), eErr, sErr))
        return false;
    S3XmlReader reader(m_pProgress);
    const CStringW folderPath = bucket + key;
    LONGLONG listed = txn.m_sRespBodyA.GetLength();
    if (!reader.ReadList(txn.m_sRespBodyA, items, bucket, folderPath, sPath, eErr, sErr))
        return false;
    while (reader.m_bTruncated) {
        // Between pages the user can cancel and a changed source is noticed. The progress figure
        // is the number of reply bytes received so far, not the number of items.
        if (m_pProgress != nullptr &&
            (m_pProgress->CheckSourceChanged(eErr, sErr) || !m_pProgress->OnProgress(listed, 0, eErr, sErr)))
            return false;
        // Going on with an empty marker would ask for the first page again, without end. The items
        // read so far are kept and the listing counts as successful.
        if (reader.m_sNextMarker.IsEmpty()) {
            Message(1, u"Listing is truncated but no NextMarker");
            break;
        }
        NerHttpTxn page;
        const CStringW pageResource =
            resource + u"&marker=" + NerUtf8ToWide(NerUrlEscapeA(reader.m_sNextMarker));
        if (!S3RequestCheckError(page, "GET", bucket, pageResource, true, CStringA(), CStringA(), eErr, sErr))
            return false;
        listed += page.m_sRespBodyA.GetLength();
        // The next marker is emptied before the page is read, so that a value left from the
        // previous page cannot pass for a new one in the test above.
        reader.m_sMarker = reader.m_sNextMarker;
        reader.m_sNextMarker.Empty();
        if (!reader.ReadList(page.m_sRespBodyA, items, bucket, folderPath, sPath, eErr, sErr))
            return false;
    }
    nLeftOut = reader.m_nLeftOut;
    // Entries of the top level are buckets, and the flag lets callers tell them from ordinary
    // folders.
    if (bucket.IsEmpty()) {
        for (POSITION pos = items.GetHeadPosition(); pos != nullptr;)
            items.GetNext(pos).m_nVolFlags |= kS3FolderFlagBucket;
    }
    return true;
}

// Lists a folder afresh and then makes sure that an empty result really stands for an existing
// folder.
bool S3FileSysNerSock::ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr,
                               CStringW& sErr) {
    items.RemoveAll();
    int leftOut = 0;
    if (!ListInto(sPath, items, leftOut, eErr, sErr))
        return false;
    CStringW bucket, key;
    // ListInto has just split the same path with the same settings, so this cannot fail here.
    SplitPath(sPath, bucket, key, sErr, true);
    // The top level and a bucket's root need no marker, so the extra request is made just for a
    // path with a key. If it fails, its error becomes the result of the listing.
    if (items.IsEmpty() && leftOut == 0 && !bucket.IsEmpty() && !key.IsEmpty()) {
        // An empty listing is a folder only when its marker exists (or when keys were listed
        // under it that name no item of it).
        CStringW marker = key;
        NerAddTrailingSlash(marker);
        NerHttpTxn txn;
        if (!S3Request(txn, "HEAD", bucket, marker, false, CStringA(), CStringA(), eErr, sErr))
            return false;
    }
    return true;
}

// Tries the possibilities in order: top level, bucket, object, folder marker, and last a listing
// of the contents. An object and a folder of the same name can both exist in a bucket; the object
// is found first and reported as a file.
bool S3FileSysNerSock::GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    info.Clear();
    CStringW bucket, key;
    if (!SplitPath(sPath, bucket, key, sErr, true)) {
        eErr = kNerErrKindGeneral;
        return false;
    }
    NerGetFileName(info.m_sName, sPath);
    if (bucket.IsEmpty()) {
        info.SetIsFolder();
        info.m_nVolFlags = kS3FolderFlagNoFiles;
        return true;
    }
    NerHttpTxn txn;
    if (key.IsEmpty()) {
        if (!S3Request(txn, "GET", bucket, u"/", false, CStringA(), CStringA(), eErr, sErr))
            return false;
        if (txn.m_nStatus != 200) {
            eErr = kNerErrKindBadData;
            sErr.Format(u"Unexpected bucket status code %d received", static_cast<int>(txn.m_nStatus));
            return false;
        }
        info.SetIsFolder();
        info.m_nVolFlags = kS3FolderFlagBucket;
        return true;
    }
    if (S3Request(txn, "HEAD", bucket, key, false, CStringA(), CStringA(), eErr, sErr)) {
        if (txn.m_nStatus != 200) {
            eErr = kNerErrKindBadData;
            sErr.Format(u"Unexpected status code %d received", static_cast<int>(txn.m_nStatus));
            return false;
        }
        info.SetIsFile();
        // The size comes from the announced length of the HEAD reply; a negative value, meaning
        // none was announced, is reported as 0.
        info.m_nSize = txn.m_n64RecvBodyLen >= 0 ? txn.m_n64RecvBodyLen : 0;
        int64_t t = 0;
        // A file without a readable modification date fails the whole call instead of being
        // reported with an invented time.
        if (!NerParseHttpDate(txn.GetRespHeader("last-modified").GetString(), t, eErr, sErr))
            return false;
        info.m_nModTime = static_cast<DWORD>(t);
        // The reply gives one date, so it serves as the creation time too.
        info.m_nCreTime = info.m_nModTime;
        return true;
    }
    if (txn.m_nStatus == 301) {
        sErr += u"\nTo fix, click Browse and turn On Host-Based Addressing option";
        eErr = kNerErrKindBadData;
        return false;
    }
    // Just "not found" leads on to the folder tests. A refusal or a lost connection says nothing
    // about the object, and reading it as absence could make a caller believe that the name is
    // free.
    if (eErr != kNerErrKindNotFound)
        return false;
    CStringW marker = key;
    NerAddTrailingSlash(marker);
    NerHttpTxn folder;
    if (S3Request(folder, "HEAD", bucket, marker, false, CStringA(), CStringA(), eErr, sErr)) {
        if (folder.m_nStatus != 200) {
            eErr = kNerErrKindBadData;
            sErr.Format(u"Unexpected folder status code %d received", static_cast<int>(folder.m_nStatus));
            return false;
        }
        info.SetIsFolder();
        return true;
    }
    if (eErr != kNerErrKindNotFound)
        return false;
    // Folders made by other programs often have no marker and exist through the keys below them,
    // so the listing has the last word.
    CNerList<NerFileInfo> scratch;
    int leftOut = 0;
    if (!ListInto(sPath, scratch, leftOut, eErr, sErr))
        return false;
    if (scratch.IsEmpty() && leftOut == 0) {
        eErr = kNerErrKindNotFound;
        sErr = u"folder marker not found";
        return false;
    }
    // The folder exists through its contents. Its marker makes it last when they go; a store
    // that refuses the write (read-only keys) still shows the folder it listed.
    DWORD mkErr = 0;
    CStringW mkText;
    if (!MakeFolder(sPath, mkErr, mkText))
        Message(2, CStringW(u"Cannot create folder marker: ") + mkText);
    // The "not found" of the marker request is still in eErr and must not leave with a successful
    // result.
    eErr = 0;
    sErr.Empty();
    info.SetIsFolder();
    return true;
}

// Tests a name without any request. The bucket's case is checked only when the path ends at the
// bucket, since that is when one would be created.
bool S3FileSysNerSock::CheckNewPath(const CStringW& sPath, bool bFolder, CStringW& sErr) {
    const bool hostBased = m_bHostBased;
    // Addressing is switched to path-style for this one split, so that the bucket keeps its case.
    // "/MyBucket" would otherwise arrive as "mybucket" and pass the test below. The flag is
    // restored before the result is looked at, so both ways out leave it as it was.
    m_bHostBased = false;
    CStringW bucket, key;
    const bool split = SplitPath(sPath, bucket, key, sErr, false);
    m_bHostBased = hostBased;
    if (!split)
        return false;
    if (key.IsEmpty()) {
        if (!bFolder) {
            sErr = u"Files cannot be created at the top level of S3 server, only the buckets can";
            return false;
        }
        CStringW lower = bucket;
        lower.MakeLower();
        if (lower != bucket) {
            sErr = CStringW(u"Only buckets can be created at the top level and their names must be "
                            u"lower-case, not ") +
                   bucket;
            return false;
        }
    }
    return true;
}

// Builds the headers for storing an object from the connection's options. Each line ends with CR
// LF, so the result can be joined to other headers. Folder markers are stored without the
// encryption header.
CStringA S3FileSysNerSock::StoreHeaders(bool bWithEncryption) const {
    CStringA h;
    if (!m_Conn.m_sAccessPolicy.IsEmpty())
        h += "x-amz-acl: " + NerWideToUtf8(m_Conn.m_sAccessPolicy) + "\r\n";
    if (bWithEncryption && m_Conn.m_bServerSideEncryption)
        h += "x-amz-server-side-encryption: AES256\r\n";
    if (m_Conn.m_bReducedRedundancy)
        h += "x-amz-storage-class: REDUCED_REDUNDANCY\r\n";
    if (m_Conn.m_bInfrequentAccess)
        h += "x-amz-storage-class: STANDARD_IA\r\n";
    return h;
}

bool S3FileSysNerSock::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW bucket, key;
    if (!SplitPath(sPath, bucket, key, sErr, false)) {
        eErr = kNerErrKindGeneral;
        return false;
    }
    // A folder is an empty object whose key ends in a slash: "/data/docs" becomes a PUT of
    // "/docs/" in bucket "data". For a path that is just a bucket the key becomes "/", and the
    // same PUT creates the bucket.
    key += u"/";
    NerHttpTxn txn;
    return S3Request(txn, "PUT", bucket, key, false, StoreHeaders(false), CStringA(), eErr, sErr);
}

bool S3FileSysNerSock::DeleteObject(bool bFile, const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW bucket, key;
    if (!SplitPath(sPath, bucket, key, sErr, false)) {
        eErr = kNerErrKindGeneral;
        return false;
    }
    // The slash selects the marker that MakeFolder writes, or the bucket itself when there is no
    // key.
    if (!bFile)
        key += u"/";
    NerHttpTxn txn;
    if (!S3Request(txn, "DELETE", bucket, key, false, CStringA(), CStringA(), eErr, sErr))
        return false;
    // S3 answers a successful DELETE with 204, so another success status is treated as an
    // unexpected reply.
    if (txn.m_nStatus != 204) {
        eErr = kNerErrKindBadData;
        sErr.Format(u"Unexpected DELETE status %d", static_cast<int>(txn.m_nStatus));
        return false;
    }
    return true;
}

bool S3FileSysNerSock::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    if (DeleteObject(true, sPath, eErr, sErr))
        return true;
    // An object that is already gone counts as deleted. eErr and sErr still hold the "not found"
    // then, so the caller has to go by the return value.
    return eErr == kNerErrKindNotFound;
}

// Removes the folder's marker or the bucket, not the keys below it. While such keys remain,
// GetInfo still finds the folder through its listing.
bool S3FileSysNerSock::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    if (DeleteObject(false, sPath, eErr, sErr))
        return true;
    return eErr == kNerErrKindNotFound;
}

// The store keeps uploaded parts until the upload is completed or aborted, so a failed upload has
// to be ended this way. The key must come escaped, as the query is appended to it.
void S3FileSysNerSock::AbortMultipartUpload(const CStringW& sEscapedKey, const CStringW& sBucket,
                                            const CStringA& sUploadId) {
    // Progress is told not to stop here, because the clean-up often follows a cancelled transfer
    // and must still get its request out.
    if (m_pProgress != nullptr)
        m_pProgress->BeginNoStop();
    NerHttpTxn txn;
    // Local error variables keep the caller's original error intact; a failed abort is ignored.
    DWORD eErr = 0;
    CStringW sErr;
    S3Request(txn, "DELETE", sBucket, sEscapedKey + u"?uploadId=" + NerUtf8ToWide(sUploadId), true,
              CStringA(), CStringA(), eErr, sErr);
    if (m_pProgress != nullptr)
        m_pProgress->EndNoStop();
}

// Copies inside one bucket on the server, without moving the data through this machine. Small
// objects take one request; larger ones are copied by ranges as a multipart upload. The headers
// come from the connection's options, not from the source object.
bool S3FileSysNerSock::CopyObject(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    CStringW fromBucket, fromKey, toBucket, toKey;
    if (!SplitPath(sFrom, fromBucket, fromKey, sErr, false) ||
        !SplitPath(sTo, toBucket, toKey, sErr, false)) {
        eErr = kNerErrKindGeneral;
        return false;
    }
    if (fromBucket != toBucket) {
        eErr = kNerErrKindGeneral;
        sErr = u"source and destination buckets are not the same";
        return false;
    }
    // Stays 0 when the HEAD fails. The single request below is then used, and it reports the real
    // reason, such as a missing source.
    uint64_t size = 0;
    {
        NerHttpTxn head;
        DWORD hErr = 0;
        CStringW hText;
        // The HTTP client keeps a HEAD reply's Content-Length as the announced body length.
        if (S3Request(head, "HEAD", fromBucket, fromKey, false, CStringA(), CStringA(), hErr, hText) &&
            head.m_nStatus == 200 && head.m_n64RecvBodyLen > 0)
            size = static_cast<uint64_t>(head.m_n64RecvBodyLen);
    }
    const CStringA source = NerUrlEscape(fromKey);
    CStringA copySource;
    // The escaped key brings its own leading slash, so bucket "data" and key "/a" give "/data/a".
    copySource.Format("x-amz-copy-source: /%S%s\r\n", fromBucket, source.GetString());
    // An object of exactly kS3CopyPartSize bytes already goes the multipart way, as one part.
    if (size < kS3CopyPartSize) {
        CStringA h;
        if (!m_Conn.m_sAccessPolicy.IsEmpty())
            h += "x-amz-acl: " + NerWideToUtf8(m_Conn.m_sAccessPolicy) + "\r\n";
        h += copySource;
        if (m_Conn.m_bServerSideEncryption)
            h += "x-amz-server-side-encryption: AES256\r\n";
        if (m_Conn.m_bReducedRedundancy)
            h += "x-amz-storage-class: REDUCED_REDUNDANCY\r\n";
        if (m_Conn.m_bInfrequentAccess)
            h += "x-amz-storage-class: STANDARD_IA\r\n";
        NerHttpTxn txn;
        // S3 can start a copy with status 200 and report a failure in the body, so the variant
        // that examines the reply is used.
        return S3RequestCheckError(txn, "PUT", toBucket, toKey, false, h, CStringA(), eErr, sErr);
    }
    const CStringW dest = EscapedKey(toKey);
    CStringA uploadId;
    if (!InitiateMultipart(toBucket, dest, StoreHeaders(true), CStringA(), uploadId, eErr, sErr))
        return false;
    CNerList<CStringA> etags;
    int part = 1;
    // Part numbers start at 1 and the last part takes the rest. With P for kS3CopyPartSize, a size
    // of 2P+5 gives the lengths P, P and 5.
    for (uint64_t o = 0; o < size; o += kS3CopyPartSize, ++part) {
        const uint64_t len = size - o < kS3CopyPartSize ? size - o : kS3CopyPartSize;
        CStringA h = copySource;
        // Both ends of the range are inclusive, hence the minus 1: the third part of that example
        // is bytes 2P to 2P+4.
        h.AppendFormat("x-amz-copy-source-range:bytes=%lld-%lld\r\n", static_cast<long long>(o),
                       static_cast<long long>(o + len - 1));
        CStringW res;
        res.Format(u"%s?partNumber=%d&uploadId=%S", dest, part, uploadId);
        NerHttpTxn txn;
        if (!S3Request(txn, "PUT", toBucket, res, true, h, CStringA(), eErr, sErr)) {
            AbortMultipartUpload(dest, toBucket, uploadId);
            return false;
        }
        // The list reader serves as the parser here: a part copy returns its ETag in the XML body,
        // and the file list stays a throw-away.
        S3XmlReader reader(m_pProgress);
        CNerList<NerFileInfo> scratch;
        if (!reader.ReadList(txn.m_sRespBodyA, scratch, CStringW(), CStringW(), CStringW(), eErr, sErr))
            return false;
        // Kept in the order of the part numbers, which the completing request needs.
        etags.AddTail(reader.m_sCopyPartETag);
    }
    NerHttpTxn done;
    // The object appears at the destination when the store accepts this list of parts; until then
    // an existing object there is unchanged.
    done.m_sReqBodyA = S3CompleteBody(etags);
    if (!S3Request(done, "POST", toBucket, dest + u"?uploadId=" + NerUtf8ToWide(uploadId), true, CStringA(),
                   CStringA(), eErr, sErr)) {
        sErr.Insert(0, u"Commit failed: ");
        AbortMultipartUpload(dest, toBucket, uploadId);
        return false;
    }
    return true;
}

bool S3FileSysNerSock::CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    return CopyObject(sFrom, sTo, eErr, sErr);
}

// S3 has no rename for such objects, so a move is a copy followed by a delete. The source goes
// only after the copy has succeeded. If the delete fails, the object exists under both names and
// the text says which half failed. A source that vanished in between can fail the move too, as
// DeleteObject is called directly and not through DeleteFile.
bool S3FileSysNerSock::MoveObject(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    if (!CopyObject(sFrom, sTo, eErr, sErr)) {
        sErr.Insert(0, u"copy when moving: ");
        return false;
    }
    if (!DeleteObject(true, sFrom, eErr, sErr)) {
        sErr.Insert(0, u"delete when moving: ");
        return false;
    }
    return true;
}

bool S3FileSysNerSock::MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    return MoveObject(sFrom, sTo, eErr, sErr);
}

} // namespace NER
