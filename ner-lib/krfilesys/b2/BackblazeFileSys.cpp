// The B2 file system's class, its connection, its namespace operations and its downloads.
#include "krfilesys/b2/BackblazeFileSys.h"

#include <ctime>
#include <new>

#include "krfilesys/core/KrCopyRoutines.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/core/KrWholeFile.h"
#include "portable/base/ner-base.h"
#include "portable/http/ner-http-body.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// An empty file of this name stands for a folder: MakeFolder uploads it, ListDir keeps it out of
// the results, and DeleteFolder hides it when it is the last item left.
constexpr const char16_t* kMarker = u".bzEmpty";
// The root of an account holds buckets only, no files.
constexpr DWORD kB2FolderFlagNoFiles = 1;

// The digits are lower case because DownloadBuf compares the result with a declared SHA-1 that has
// been lower-cased: the octet 0xA3 gives "a3".
CStringA HexOf(const unsigned char* p, unsigned n) {
    static const char* digits = "0123456789abcdef";
    CStringA out;
    for (unsigned i = 0; i < n; ++i) {
        out.AppendChar(digits[p[i] >> 4]);
        out.AppendChar(digits[p[i] & 15]);
    }
    return out;
}

} // namespace

// The maker returns null when memory runs out instead of throwing, as NewInstance does.
void KrAddBackblazeFileSysMaker(KrFsPrototypeMakers& makers) {
    makers.make[static_cast<int>(KrFsKind::Backblaze)] = []() -> KrFileSys* {
        return new (std::nothrow) BackblazeFileSys();
    };
}

// The starting values, such as port 443, come from Disconnect, so a new object and a disconnected
// one begin the next Connect in the same state.
BackblazeFileSys::BackblazeFileSys() {
    BackblazeFileSys::Disconnect();
}

// The SHA-1 context outlives single connections and downloads. Disconnect leaves it alone, so it
// has to be freed here.
BackblazeFileSys::~BackblazeFileSys() {
    BackblazeFileSys::Disconnect();
    if (m_pSha1 != nullptr)
        EVP_MD_CTX_free(m_pSha1);
}

KrFileSys* BackblazeFileSys::NewInstance() {
    return new (std::nothrow) BackblazeFileSys();
}

// An id that is not in the list answers false, so a property stays off until its number is added
// here.
bool BackblazeFileSys::GetFSpropBool(int id) {
    switch (id) {
    case 28:
    case 34:
    case 49:
    case 55:
    case 100:
    case 109:
    case 110:
    case 117:
    case 118:
    case 123:
        return true;
    default:
        return false;
    }
}

// Id 135 is the one answer that depends on the connection: it gives the account ID of the current
// m_Conn. Unknown ids give an empty string.
CStringW BackblazeFileSys::GetFsString(int id) {
    switch (id) {
    case 0:
        return CStringW(u"Backblaze B2");
    case 1:
        return CStringW(u"backblaze://");
    case 129:
        return CStringW(u"B2 Account ID");
    case 130:
        return CStringW(u"B2 Application Key");
    case 135:
        return m_Conn.m_sUserID;
    default:
        return CStringW();
    }
}

int BackblazeFileSys::GetFSpropInt(int id) {
    if (id == 52)
        return 2;
    if (id == 106)
        return static_cast<int>(kB2SmallUploadMax);
    if (id == 108)
        return 10;
    return 0;
}

// Clears what belongs to one session. The constructor, the destructor and Connect all rely on it,
// so a new per-session field has to be reset here too, or it would carry over into the next
// account's session.
void BackblazeFileSys::Disconnect() {
    m_buckets.RemoveAll();
    ResetUploadState();
    m_uploadUrl.Clear();
    m_transfer.Reset();
    m_tTransferActivity = 0;
    m_sAccountKey.Empty();
    m_sApiUrl.Empty();
    m_sDownloadUrl.Empty();
    m_sApiHostA.Empty();
    m_nApiPort = 443;
    m_bGaveUp = false;
    m_sDownloadSha1.Empty();
    KrInetFileSys::Disconnect();
}

// The transfer connection holds its own progress pointer beside the base class's. Both have to
// change together, or transfers would go on reporting to the previous sink.
ICopyProgress* BackblazeFileSys::SetProgress(ICopyProgress* pProgress) {
    m_transfer.m_pProgress = pProgress;
    return KrInetFileSys::SetProgress(pProgress);
}

// Closes the sockets under the control connection, the transfer connection and the started parts,
// so that calls waiting on them come back with an error.
void BackblazeFileSys::AbortPendingIo() {
    m_connection.CloseSocket();
    m_transfer.CloseSocket();
    // Both limits are needed because the started count and the vector's size are kept separately.
    // With 3 parts started out of 8 entries, only 0 to 2 are touched.
    for (int i = 0; i < m_nPartsStarted && i < static_cast<int>(m_parts.size()); ++i)
        m_parts[static_cast<size_t>(i)]->m_connection.CloseSocket();
}

// No request is sent: the list is the caller's own connection data with the address set to the
// default API host. As a side effect, m_Conn and the progress sink are replaced.
bool BackblazeFileSys::ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers,
                                   ICopyProgress* pProgress, DWORD&, CStringW&) {
    m_Conn = conn;
    SetProgress(pProgress);
    servers.RemoveAll();
    KrConnectInfo entry = conn;
    entry.m_sUrl = GetUrlPrefix() + KrServiceDefault(kKrB2ApiHost);
    servers.AddTail(entry);
    return true;
}

CStringW BackblazeFileSys::HintLine() const {
    return KrServiceDefault(kKrB2WebSite) + u"->My Account->Show Account ID and Application Key.";
}

// Checks the host and the credentials locally, then obtains a token and lists the buckets. The
// listing both tests the account ID and fills the bucket map that later path lookups use.
bool BackblazeFileSys::Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    // Has to come before m_Conn is set: bucket ids and service URLs left from an earlier account
    // would otherwise be used for the new one.
    Disconnect();
    m_Conn = conn;
    SetProgress(pProgress);
    CStringW root, initErr;
    if (!InitFromConnectInfo(m_Conn, CStringA(), 0, "backblaze", 443, false, root, initErr))
        return NerFail(eErr, sErr, kNerErrKindGeneral, initErr);
    m_sRootDir = root;
    // The root is kept without its final slash: "/photos/" becomes "/photos", and "/" becomes
    // empty.
    if (m_sRootDir.EndsWith(u"/"))
        m_sRootDir = m_sRootDir.Left(m_sRootDir.GetLength() - 1);
    // The application key goes only into the Basic credentials of the authorisation: the HTTP
    // client must never offer it to a server's challenge.
    m_connParams.m_sUserId.Empty();
    m_connParams.m_sPasswd.Empty();
    const CStringW suffix = KrServiceDefault(kKrB2HostSuffix);
    const CStringW host = NerUtf8ToWide(m_connParams.m_sHostA);
    // The length is compared first so that a host shorter than the suffix is refused outright. The
    // test stands before GetAccessToken, so a host with another ending is turned down before any
    // authorisation is tried.
    if (host.GetLength() < suffix.GetLength() ||
        host.Right(suffix.GetLength()).CompareNoCase(suffix.GetString()) != 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Backblaze B2 hostname must end with " + suffix);
    if (m_Conn.m_sUserID.IsEmpty())
        return NerFail(eErr, sErr, 2, u"Please enter your Backblaze Account ID.\n" + HintLine());
    if (m_Conn.GetPasswordPlain().IsEmpty())
        return NerFail(eErr, sErr, 2, u"Please enter your Backblaze Application Key.\n" + HintLine());
    // Despite its name, the member takes the account ID, not the application key. The calls that
    // list, create and delete buckets send it as accountId.
    m_sAccountKey = NerWideToUtf8(m_Conn.m_sUserID);
    CStringA token;
    if (!GetAccessToken(false, token, eErr, sErr)) {
        sErr.Insert(0, u"GetAccessToken: ");
        return false;
    }
    NerHttpTxn txn;
    PrepareCall(txn, "GET", "/b2api/v1/b2_list_buckets?accountId=" + NerUrlEscapeA(m_sAccountKey), CStringA());
    if (!B2Request(0, txn, eErr, sErr)) {
        // Only this status together with this text is reported as a wrong account ID with the
        // hint. Other failures keep the error that B2Request set.
        if (txn.m_nStatus == 400 && txn.m_sRespBodyA.Find("accountId invalid") >= 0)
            return NerFail(eErr, sErr, kNerErrKindAccess,
                           u"Bad Account ID. Please enter correct Account ID.\n" + HintLine());
        return false;
    }
    if (!ReadBucketList(txn, eErr, sErr))
        return false;
    m_sRootUrlPrefix = u"backblaze://";
    m_sRootText = GetUrlPrefix() + KrServiceDefault(kKrB2ApiHost);
    m_sConnDetails.Empty();
    // The flags are set last, after the bucket list has been read, so an attempt that fails at an
    // earlier step does not mark the connection as up.
    m_bReconnect = true;
    m_bConnected = true;
    return true;
}

// Turns a caller's path into a bucket name and the name inside that bucket. An empty bucket means
// the account root, and an empty rest means the bucket itself; callers handle both cases
// separately. The loop starts at 1 to step over the leading slash.
bool BackblazeFileSys::SplitFull(const CStringW& sPath, bool bFile, CStringW& sBucket, CStringW& sRest,
                                 DWORD& eErr, CStringW& sErr) {
    const CStringW full = GetRelativePath(sPath);
    // A file name is taken literally by the service, but "x/../y" or "a//b" would be listed
    // back as names that leave their folder: such paths are never written or read.
    for (int at = 1; at < full.GetLength();) {
        int end = full.FindChar(u'/', at);
        if (end < 0)
            end = full.GetLength();
        const CStringW part = full.Mid(at, end - at);
        // For "/b/x//y" the components are "b", "x" and then an empty one at 5; since 5 + 1 is
        // less than the length 7, the path is refused. In "/b/x/" the position reaches the length
        // 5 after "x", so one trailing slash is accepted.
        if (part == u"." || part == u".." || (part.IsEmpty() && end + 1 < full.GetLength()))
            return NerFail(eErr, sErr, kNerErrKindGeneral,
                           u"B2 path with an empty, \".\" or \"..\" component refused: " + full);
        at = end + 1;
    }
    return BackblazeCheckBucketPath(full, bFile, sBucket, sRest, eErr, sErr);
}

// At the account root the result is the list of buckets; below it, the result comes from
// ListItems, with names cut down to the part inside the folder.
bool BackblazeFileSys::ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) {
    items.RemoveAll();
    CStringW bucket, rest;
    if (!SplitFull(sPath, false, bucket, rest, eErr, sErr))
        return false;
    if (bucket.IsEmpty()) {
        // Emptying the map makes the lookup below fetch the buckets afresh. It asks for an empty
        // name, which no bucket should have, so "not found" is the expected outcome and leaves the
        // map filled.
        m_buckets.RemoveAll();
        CStringA id;
        if (FindBucket(CStringW(), id, eErr, sErr)) {
            NerAssertReport(__FILE__, __LINE__, 0, u"a bucket with an empty name", 0);
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty bucket name exists");
        }
        // Only "not found" means that the refresh worked; any other error is a real failure. The
        // expected error is then cleared so that it does not reach the caller along with a
        // success.
        if (eErr != kNerErrKindNotFound)
            return false;
        eErr = 0;
        sErr.Empty();
        for (POSITION pos = m_buckets.GetStartPosition(); pos != nullptr;) {
            CStringW key;
            B2BucketRecord rec;
            m_buckets.GetNextAssoc(pos, key, rec);
            NerFileInfo info;
            // The name comes from the record, not from the map key, because keys are stored in
            // lower case.
            info.m_sName = rec.m_sBucketName;
            info.SetIsFolder();
            items.AddTail(info);
        }
        return true;
    }
    CNerList<NerFileInfo> listed;
    CStringW prefix;
    if (!ListItems(bucket, rest, false, listed, prefix, eErr, sErr))
        return false;
    // A folder is its names or its marker: with neither it is not there.
    if (listed.IsEmpty() && !rest.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindNotFound, u"folder not found");
    while (!listed.IsEmpty()) {
        NerFileInfo info = listed.RemoveHead();
        // Listed names are complete within the bucket: with the prefix "docs/", "docs/a.txt"
        // becomes "a.txt". This has to happen before the marker test and the name check, which
        // both expect the bare name.
        if (info.m_sName.Left(prefix.GetLength()) == prefix) {
            info.m_sName = info.m_sName.Mid(prefix.GetLength());
        } else {
            NerAssertReport(__FILE__, __LINE__, 0, u"a listed name outside its prefix", 0);
        }
        // The marker is dropped only now, after the test for an empty listing, so a folder that
        // holds nothing else is shown as empty and not reported as missing. A folder with the
        // marker's name is still listed.
        if (info.m_sName == kMarker && info.m_bFile)
            continue;
        // Separate error variables keep a rejected name from setting the caller's error: the item
        // is reported and left out, and the listing goes on.
        DWORD nErr = 0;
        CStringW nText;
        if (!KrCheckListedName(info.m_sName, nErr, nText)) {
            Message(2, u"B2 listing of " + sPath + u": item left out: " + nText);
            continue;
        }
        if (info.m_bFile)
            VerifyCheckSum(info);
        items.AddTail(info);
    }
    return true;
}

// Answers from the kept entry if it is for this path, otherwise asks the service. The returned
// m_sName is empty in each successful case, since the caller already knows the path.
bool BackblazeFileSys::GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    info.Clear();
    const CStringW rel = GetRelativePath(sPath);
    // The kept entry serves the very next query only. A query for another path discards it, and a
    // match uses it up, so a second query for the same path goes to the service.
    if (m_sKeptName != rel) {
        m_keptInfo.Clear();
        m_sKeptName.Empty();
    }
    // The test for an empty name is needed because an empty relative path equals an empty kept
    // name, which would otherwise count as a match.
    if (!m_sKeptName.IsEmpty()) {
        info = m_keptInfo;
        info.m_sName.Empty();
        m_keptInfo.Clear();
        m_sKeptName.Empty();
        return true;
    }
    CStringW bucket, rest;
    if (!SplitFull(sPath, false, bucket, rest, eErr, sErr))
        return false;
    if (bucket.IsEmpty()) {
        info.SetIsFolder();
        info.m_nVolFlags = kB2FolderFlagNoFiles;
        return true;
    }
    CStringA id;
    if (!FindBucket(bucket, id, eErr, sErr))
        return false;
    if (rest.IsEmpty()) {
        info.SetIsFolder();
        return true;
    }
    CNerList<NerFileInfo> listed;
    CStringW prefix;
    if (!ListItems(bucket, rest, true, listed, prefix, eErr, sErr))
        return false;
    for (POSITION pos = listed.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& item = listed.GetNext(pos);
        // The name has to be equal, not just begin the same way: an entry "a.txt.old" does not
        // answer a query for "a.txt".
        if (item.m_sName == prefix && (item.m_bFile || item.m_bFolder)) {
            info = item;
            info.m_sName.Empty();
            if (info.m_bFile)
                VerifyCheckSum(info);
            return true;
        }
    }
    return NerFail(eErr, sErr, kNerErrKindNotFound, u"item not found");
}

// Checks only the part after the bucket. The limits count UTF-8 octets, not characters: 126
// letters "é" take 252 octets and exceed the 250 allowed for one segment.
bool BackblazeFileSys::CheckNewPath(const CStringW& sPath, bool, CStringW& sErr) {
    CStringW bucket, rest;
    DWORD eErr = 0;
    if (!SplitFull(sPath, false, bucket, rest, eErr, sErr))
        return false;
    const CStringA utf8 = NerWideToUtf8(rest);
    if (utf8.GetLength() > 1024) {
        sErr = u"item path too long: more than 1024 UTF-8 octets";
        return false;
    }
    const char16_t* slashText = u"bad item path: leading, trailing or mulitiple / not allowed";
    const char16_t* segmentText = u"bad item path: path segment is more than 250 octets long";
    int segment = 0;
    for (int i = 0; i < utf8.GetLength(); ++i) {
        // Without the unsigned cast, octets from 128 up could be negative where char is signed,
        // and the test for codes below 32 would then refuse every non-ASCII name.
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 32 || c == 92 || c == 127) {
            sErr = u"bad characters in item path: character codes below 32, \\ and DEL characters are forbidden";
            return false;
        }
        if (c == '/') {
            // Testing for position 0 first keeps the look at the previous octet inside the string.
            if (i == 0 || utf8[i - 1] == '/') {
                sErr = slashText;
                return false;
            }
            if (segment > 250) {
                sErr = segmentText;
                return false;
            }
            segment = 0;
            continue;
        }
        ++segment;
    }
    if (utf8.EndsWith("/")) {
        sErr = slashText;
        return false;
    }
    // The loop checks a segment's length when it meets the slash after it. The last segment has no
    // such slash, so its length is checked here.
    if (segment > 250) {
        sErr = segmentText;
        return false;
    }
    return true;
}

// The source is deleted only after the copy has succeeded. If the delete then fails, the result is
// false and the file exists under both names.
bool BackblazeFileSys::MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    return KrCopyMoveFileGeneric(this, sFrom, sTo, false, eErr, sErr) && DeleteFile(sFrom, eErr, sErr);
}

// The file is hidden, not erased: its name leaves ordinary listings while the stored versions
// remain in the bucket.
bool BackblazeFileSys::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW bucket, rest;
    if (!SplitFull(sPath, true, bucket, rest, eErr, sErr))
        return false;
    CStringA id, quoted;
    if (!FindBucket(bucket, id, eErr, sErr) || !B2QuoteJsonString(rest, quoted, eErr, sErr))
        return false;
    NerHttpTxn txn;
    // The quoted name already carries its own quotation marks, while the bucket id needs them
    // added here.
    PrepareCall(txn, "POST", "/b2api/v1/b2_hide_file", "{ \"bucketId\": \"" + id + "\", \"fileName\": " + quoted + " }");
    return B2Request(0, txn, eErr, sErr);
}

// With no rest in the path this creates a private bucket; otherwise it uploads an empty marker
// file, which makes the folder appear in listings.
bool BackblazeFileSys::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW bucket, rest;
    if (!SplitFull(sPath, false, bucket, rest, eErr, sErr))
        return false;
    if (bucket.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"make folder: empty path");
    CStringA id;
    const bool found = FindBucket(bucket, id, eErr, sErr);
    // "Not found" is an ordinary answer here and goes on to the creation; any other error means
    // that the lookup itself failed.
    if (!found && eErr != kNerErrKindNotFound)
        return false;
    if (rest.IsEmpty()) {
        if (found)
            return NerFail(eErr, sErr, kNerErrKindGeneral,
                           u"bucket named '" + bucket + u"' already exists in this account");
        CStringA quoted;
        if (!B2QuoteJsonString(bucket, quoted, eErr, sErr))
            return false;
        NerHttpTxn txn;
        PrepareCall(txn, "POST", "/b2api/v1/b2_create_bucket",
                    "{ \"accountId\": \"" + NerUrlEscapeA(m_sAccountKey) + "\", \"bucketName\": " + quoted +
                        ", \"bucketType\": \"allPrivate\" }");
        B2BucketRecord rec;
        if (!RequestJson(
                0, txn, [&](CNerStream& s, DWORD& e, CStringW& t) { return B2BucketRecordReader(rec, s, e, t); },
                eErr, sErr))
            return false;
        // Map keys are in lower case: a bucket "Photos" is stored under "photos". DeleteFolder
        // forms the key in the same way when it removes the entry.
        CStringW key = rec.m_sBucketName;
        key.MakeLower();
        m_buckets.SetAt(key, rec);
        return true;
    }
    // The lookup may have left a "not found" error behind, which must not survive into a
    // successful result.
    eErr = 0;
    sErr.Empty();
    CStringW marker = sPath;
    if (marker.EndsWith(u"/"))
        marker = marker.Left(marker.GetLength() - 1);
    if (!KrUploadFileFromString(this, marker + u"/" + kMarker, CStringA(), eErr, sErr)) {
        sErr.Insert(0, u"creating folder: ");
        return false;
    }
    return true;
}

bool BackblazeFileSys::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW bucket, rest;
    if (!SplitFull(sPath, false, bucket, rest, eErr, sErr))
        return false;
    if (bucket.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"delete folder: empty path");
    if (rest.IsEmpty()) {
        CStringA id;
        if (!FindBucket(bucket, id, eErr, sErr))
            return false;
        NerHttpTxn txn;
        PrepareCall(txn, "POST", "/b2api/v1/b2_delete_bucket",
                    "{ \"accountId\": \"" + NerUrlEscapeA(m_sAccountKey) + "\", \"bucketId\": \"" + id + "\" }");
        if (!B2Request(0, txn, eErr, sErr))
            return false;
        CStringW key = bucket;
        key.MakeLower();
        // The entry is removed only after the service has accepted the deletion, so a refused
        // request leaves the bucket known.
        m_buckets.RemoveKey(key);
        return true;
    }
    CNerList<NerFileInfo> items;
    CStringW prefix;
    if (!ListItems(bucket, rest, false, items, prefix, eErr, sErr))
        return false;
    // Two or more items cannot be just the marker, so the folder counts as not empty without
    // looking at them.
    if (items.GetCount() > 1)
        return NerFail(eErr, sErr, kNerErrKindNotEmpty, u"folder not empty (items remaining)");
    // Nothing is left to hide, so this counts as success, whereas ListDir reports such a folder as
    // not found.
    if (items.IsEmpty())
        return true;
    const NerFileInfo& only = items.GetHead();
    // Names in this listing still carry their prefix, so for "docs/" the single item has to be the
    // file "docs/.bzEmpty".
    if (!only.m_bFile || only.m_bLink || only.m_sName != prefix + kMarker)
        return NerFail(eErr, sErr, kNerErrKindNotEmpty, u"folder not empty (no .bzEmpty)");
    CStringW marker = sPath;
    // A kept slash would give "docs//.bzEmpty", which SplitFull refuses for its empty component.
    if (marker.EndsWith(u"/"))
        marker = marker.Left(marker.GetLength() - 1);
    if (!DeleteFile(marker + u"/" + kMarker, eErr, sErr)) {
        sErr.Insert(0, u"on delete folder: ");
        return false;
    }
    return true;
}

// Sends the request and prepares the digest; the body is then read through DownloadBuf and
// finished by CloseDownload.
bool BackblazeFileSys::OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    CStringW bucket, rest;
    if (!SplitFull(sPath, true, bucket, rest, eErr, sErr))
        return false;
    CStringW base = m_sDownloadUrl;
    while (base.EndsWith(u"/"))
        base = base.Left(base.GetLength() - 1);
    CStringA basePath;
    // A network error at this point is not final: the request below is still made, and its result
    // decides. Other errors end the call.
    if (!ConnectTransferHost(base, basePath, eErr, sErr) && eErr != kNerErrKindNetwork)
        return false;
    while (basePath.EndsWith("/"))
        basePath = basePath.Left(basePath.GetLength() - 1);
    m_nTransferSize = nLength;
    m_nTransferDone = 0;
    m_nDownloadGot = 0;
    B2CountTransfer(m_pProgress, true);
    m_txn.Reset();
    m_txn.m_sVerbA = "GET";
    m_txn.m_sUriA = basePath + "/file/" + NerUrlEscapeEx(true, bucket) + "/" + NerUrlEscapeEx(true, rest);
    m_txn.m_nRespBodyMode = 2;
    if (!B2Request(1, m_txn, eErr, sErr)) {
        B2CountTransfer(m_pProgress, false);
        return false;
    }
    // A large file carries no whole-content SHA-1 ("none"); an "unverified:" one is the
    // uploader's claim, not the service's: neither is a check.
    m_sDownloadSha1 = m_txn.GetRespHeader("x-bz-content-sha1");
    // HexOf writes lower case, and the comparison in DownloadBuf is exact.
    m_sDownloadSha1.MakeLower();
    if (m_sDownloadSha1 == "none" || m_sDownloadSha1.Left(11) == "unverified:")
        m_sDownloadSha1.Empty();
    // The context is created once and reused; EVP_DigestInit_ex starts it afresh for each
    // download.
    if (m_pSha1 == nullptr)
        m_pSha1 = EVP_MD_CTX_new();
    if (m_pSha1 == nullptr || EVP_DigestInit_ex(m_pSha1, EVP_sha1(), nullptr) != 1) {
        // The response body is still unread, so the connection cannot carry another request.
        m_transfer.Close(true);
        return NerFail(eErr, sErr, 11, u"no memory for the download's SHA-1");
    }
    return true;
}

// Hands out the next block and feeds it to the digest. An empty m_sDownloadSha1 means that there
// is nothing to check, or that the check has already been made.
bool BackblazeFileSys::DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    nGot = 0;
    uint32_t got = 0;
    if (!NerHttpRecvBodyBuf(m_transfer, &m_hRequest, m_txn, pBuffer, nSize, got, eErr, sErr))
        return false;
    nGot = got;
    m_retry.Reset();
    m_tTransferActivity = static_cast<int64_t>(std::time(nullptr));
    m_nTransferDone += got;
    m_nDownloadGot += got;
    if (!m_sDownloadSha1.IsEmpty()) {
        EVP_DigestUpdate(m_pSha1, pBuffer, got);
        // The body ends with a short read or with the done flag. Reading 100000 octets in full
        // blocks of 65536 gives 65536 and then 34464, and the second read closes the digest.
        if (got < nSize || m_txn.m_bRespBodyDone) {
            unsigned char md[EVP_MAX_MD_SIZE];
            unsigned n = 0;
            EVP_DigestFinal_ex(m_pSha1, md, &n);
            const CStringA sha1 = HexOf(md, n);
            const CStringA declared = m_sDownloadSha1;
            // Cleared before the comparison, because a finished digest accepts no more data: a
            // later call then skips this block whatever the outcome was.
            m_sDownloadSha1.Empty();
            if (sha1 != declared) {
                m_transfer.Close(true);
                // Earlier blocks have already been handed out, so this failure applies to the
                // whole content and not only to the last block.
                return NerFail(eErr, sErr, kNerErrKindNetwork,
                               u"the downloaded content's SHA-1 " + NerUtf8ToWide(sha1) +
                                   u" differs from the service's " + NerUtf8ToWide(declared));
            }
        }
    }
    return true;
}

// With bCommit false the download is being abandoned: the digest check is skipped and an unclean
// end is not an error.
bool BackblazeFileSys::CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    B2CountTransfer(m_pProgress, false);
    // A caller that read the whole body without the short read that ends it still gets the check.
    if (bCommit && !m_sDownloadSha1.IsEmpty() && m_txn.m_n64RecvBodyLen >= 0 &&
        m_nDownloadGot == m_txn.m_n64RecvBodyLen) {
        // With the whole body already received, this read yields 0 octets. That is fewer than the
        // 1 asked for, so DownloadBuf takes it as the end and compares the digests.
        char none[1];
        DWORD got = 0;
        if (!DownloadBuf(none, sizeof(none), got, eErr, sErr)) {
            m_hRequest.Close();
            return false;
        }
    }
    // The body has to be ended while the request handle is still open, so the result is kept until
    // the clean-up is done.
    const bool ended = m_transfer.EndBodyRecv(&m_hRequest);
    m_hRequest.Close();
    // The connection is kept only after a committed download whose body was read to the end.
    // Leftover octets would be taken for the start of the next response.
    if (!bCommit || !m_txn.m_bRespBodyDone)
        m_transfer.Close(true);
    m_sDownloadSha1.Empty();
    if (!ended && bCommit)
        return NerFail(eErr, sErr, kNerErrKindNetwork, u"the download did not end cleanly");
    return true;
}

// ---- the part threads' way to the job's sink ---------------------------------------------------

void BackblazeFileSys::ForwardMessage(int nLevel, const CStringW& sText) {
    // The part threads share one sink, and the same lock in all three forwarding methods lets only
    // one of them call it at a time.
    CNerLockGuard guard(&m_progressLock);
    if (m_pProgress != nullptr)
        m_pProgress->Message(nLevel, sText);
}

// Without a sink nobody can ask for a stop, so the answer is false.
bool BackblazeFileSys::ForwardCheckStop(DWORD& eErr, CStringW& sErr) {
    CNerLockGuard guard(&m_progressLock);
    return m_pProgress != nullptr && m_pProgress->CheckStop(eErr, sErr);
}

// Each part reports its own running total, not an increment, so the job's figure is the sum over
// the started parts: totals of 5, 3 and 0 are passed on as 8.
bool BackblazeFileSys::ForwardProgress(int flags, DWORD& eErr, CStringW& sErr) {
    CNerLockGuard guard(&m_progressLock);
    if (m_pProgress == nullptr)
        return true;
    LONGLONG sum = 0;
    for (int i = 0; i < m_nPartsStarted && i < static_cast<int>(m_parts.size()); ++i)
        sum += m_parts[static_cast<size_t>(i)]->m_progress.m_nReported.load();
    return m_pProgress->OnProgress(sum, flags, eErr, sErr);
}

bool KrChunkProgress::OnProgress(LONGLONG nBytes, int flags, DWORD& eErr, CStringW& sErr) {
    // Stored before forwarding so that the sum includes this report. The value is atomic because
    // another part's thread may be adding up the totals at the same moment.
    m_nReported.store(nBytes);
    return m_pOwner == nullptr || m_pOwner->ForwardProgress(flags, eErr, sErr);
}

bool KrChunkProgress::CheckStop(DWORD& eErr, CStringW& sErr) {
    // Here false means "carry on", whereas in OnProgress true does, so the two methods treat a
    // missing owner with opposite values.
    return m_pOwner != nullptr && m_pOwner->ForwardCheckStop(eErr, sErr);
}

void KrChunkProgress::Message(int nLevel, const CStringW& sText) {
    if (m_pOwner != nullptr)
        m_pOwner->ForwardMessage(nLevel, sText);
}

} // namespace NER
