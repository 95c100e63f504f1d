// The msdrive:// uploads (one PUT below 16 MiB, else an upload session in fragments, or on a
// team site the site's web API, staged under a temporary name) and downloads (one GET of the
// item's download URL on the second connection, its body read into the caller's buffers and
// checked against the item's SHA-1 where it has one).
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "krfilesys/onedrive/OneDriveV2FileSys.h"
#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-http-body.h"
#include "portable/http/ner-mime-type.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// OpenUpload compares with >=, so a file of 16777215 bytes goes in one PUT and one of 16777216
// bytes already takes the large-file way. UploadBuf uses twice this value, 33554432 bytes, as the
// cap on what it buffers for a single PUT.
constexpr ULONGLONG kSingleUploadLimit = 16777216;
constexpr int kFragmentUnit = 327680;
constexpr int kFragmentSize = 16 * kFragmentUnit; // 5 MiB
// The count is per fragment. After a lost connection on the first or second attempt the session is
// asked how far it got; a loss on the third is returned to the caller at once.
constexpr int kFragmentTries = 3;

// Returns false in every case, so a caller can set both error outputs and leave with one return
// statement.
bool Fail(DWORD& eErr, CStringW& sErr, DWORD eKind, const CStringW& sText) {
    eErr = eKind;
    sErr = sText;
    return false;
}

// The start offset of a range "start-" or "start-end"; -1 when it is no range.
int64_t RangeStart(const CStringA& sRange) {
    // A dash at position 0 is refused along with a missing one, so "-5" gives -1. For
    // "5242880-16777215" and for "5242880-" the result is 5242880; what follows the dash is not
    // looked at.
    const int dash = sRange.FindChar('-');
    if (dash <= 0)
        return -1;
    int64_t v = 0;
    for (int i = 0; i < dash; ++i) {
        if (sRange[i] < '0' || sRange[i] > '9')
            return -1;
        v = v * 10 + (sRange[i] - '0');
    }
    return v;
}

// Writes two digits a byte, high half first, so 0x0A becomes "0A" and a 20-byte SHA-1 becomes 40
// characters. CloseDownload compares the result with the item's hash by case, so the upper case
// matters.
CStringA HexUpper(const unsigned char* p, unsigned n) {
    static const char* digits = "0123456789ABCDEF";
    CStringA out;
    for (unsigned i = 0; i < n; ++i) {
        out.AppendChar(digits[p[i] >> 4]);
        out.AppendChar(digits[p[i] & 15]);
    }
    return out;
}

// Works on a lower-case copy, so "Notes.ONE" matches as well. The dot is part of each ending,
// which lets a name such as "phone" through.
bool IsOneNoteName(const CStringW& sName) {
    CStringW lower = sName;
    lower.MakeLower();
    return lower.EndsWith(u".one") || lower.EndsWith(u".onetoc2");
}

} // namespace

// Picks the way of the upload and prepares it; no byte of the contents is sent here. The choice is
// left behind in m_bSession, m_bWebApi and m_nDriveKind, and UploadBuf and CloseUpload branch on
// these, so they must stay unchanged until the upload is closed.
bool OneDriveV2FileSys::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    const CStringW rel = GetRelativePath(sPath);
    CStringW name, parentPath, checkErr;
    NerGetFileName(name, rel);
    NerGetParentPath(parentPath, rel);
    // The code below joins the parent, "/" and the name. With "/" kept as the parent, a file in
    // the root would get the path "//a.txt" instead of "/a.txt".
    if (parentPath == u"/")
        parentPath.Empty();
    if (!CheckNewPath(rel, false, checkErr))
        return Fail(eErr, sErr, kNerErrKindGeneral, checkErr);
    if (IsOneNoteName(name))
        return Fail(eErr, sErr, kNerErrKindGeneral, u"OneNote files cannot be uploaded: " + name);
    // m_nTransferDone counts the bytes taken from the caller, m_nSessionSent those the service has
    // accepted, and m_sPending holds bytes still to be sent. They start from zero together,
    // because the size checks in UploadBuf and CloseUpload combine them.
    m_sPending.Empty();
    m_nSessionSent = 0;
    m_nTransferDone = 0;
    m_nTransferSize = nLength;
    // A length of -1 means the size is not known. As an unsigned number it would pass the first
    // comparison, so it is excluded by name and the file goes the buffered way of a single PUT.
    const bool large = nLength >= kSingleUploadLimit && nLength != static_cast<ULONGLONG>(-1);
    m_bSession = large && m_nDriveKind != kOdTeamSites;
    m_bWebApi = false;
    if (large && m_nDriveKind == kOdTeamSites)
        return OpenWebApiUpload(rel, name, eErr, sErr);
    if (m_nDriveKind == kOdTeamSites) {
        // The file is staged beside its name, so a reader never sees half of it there.
        m_sTargetName = name;
        // Empty means that no file holds the target name. CommitStaged relies on this to decide
        // whether something has to be moved aside before the rename.
        m_sTargetExistingId.Empty();
        OneDriveItem there;
        if (LookupItem(rel, there, eErr, sErr)) {
            if (!there.m_bFile || there.m_bLink)
                return Fail(eErr, sErr, kNerErrKindGeneral, u"refusing to overwrite non-file");
            m_sTargetExistingId = there.id;
        } else if (eErr != kNerErrKindNotFound) {
            // Not found is the one lookup error that means a free name. After any other error it
            // is unknown whether a file is there, and going on would reach the commit without an
            // id to move aside.
            return false;
        }
        CStringA token;
        if (!NerMakeSessionId("krtmp", token))
            return Fail(eErr, sErr, kNerErrKindGeneral, u"cannot make a temporary name");
        // The upload goes to a name in the target's own folder: "a.txt" is staged as "a.txt.",
        // then the token's first 12 characters, then "._krtmp". CommitStaged later has to change
        // the name alone, not the folder.
        CStringA url;
        if (!ItemPathUrl(parentPath + u"/" + name + u"." + NerUtf8ToWide(token.Left(12)) + u"._krtmp", url,
                         eErr, sErr))
            return false;
        m_sUploadUrl = url + "/content?nameConflict=overwrite";
        return true;
    }
    if (!m_bSession) {
        // By path: one request a file, no lookup of its folder first.
        m_sUploadUrl = m_sApiPrefix + "/drive/root:" + NerUrlEscape(parentPath) + "/" + NerUrlEscape(name) + ":/content";
        return true;
    }
    CStringA quoted;
    if (!OneDriveJsonQuote(name, quoted, eErr, sErr))
        return false;
    NerHttpTxn txn;
    txn.m_sVerbA = "POST";
    txn.m_sUriA = m_sApiPrefix + "/drive/root:" + NerUrlEscape(rel) + ":/upload.createSession";
    txn.m_sReqHeadersA = "Content-Type: application/json\r\n";
    txn.m_sReqBodyA = "{ \"item\": { \"name\": " + quoted + " } }";
    OneDriveUploadSession session;
    if (!OneDriveJsonRequest(0, txn, session, OneDriveUploadSessionReader, eErr, sErr))
        return false;
    // A reply can be well formed and still carry no address, and then there would be nowhere to
    // send the fragments.
    if (session.uploadUrl.IsEmpty())
        return Fail(eErr, sErr, kNerErrKindGeneral, u"upload session: no upload URL");
    bool hasQuery = false;
    // Leaves in m_sUploadUrl the path that the fragments, the state query and the cancelling
    // DELETE all use on the second connection. The session's address is used as it came, so
    // hasQuery is of no interest here.
    if (!ConnectToUrl(NerUtf8ToWide(session.uploadUrl), m_sUploadUrl, hasQuery, eErr, sErr))
        return false;
    return true;
}

// Sends one fragment and returns true only when the service has confirmed it; m_nSessionSent moves
// at that point and not before. nLen must be above zero, as the range's end is computed as start +
// nLen - 1. pData must stay unchanged during the call, since a repeated attempt sends from the
// same memory.
bool OneDriveV2FileSys::SendFragment(const char* pData, int nLen, bool bLast, DWORD& eErr, CStringW& sErr) {
    const int64_t total = static_cast<int64_t>(m_nTransferSize);
    for (int attempt = 1;; ++attempt) {
        NerHttpTxn txn;
        txn.m_sVerbA = "PUT";
        txn.m_sUriA = m_sUploadUrl;
        // Together with kOdNoResend this brings a lost connection back to this loop. The service
        // may have kept the fragment although its reply was lost, so the session has to be asked
        // before the bytes are sent a second time.
        txn.m_bRetryOnConnLoss = false;
        // With 5242880 bytes sent, a fragment of 5242880 and a file of 20000000 the header reads
        // "bytes 5242880-10485759/20000000". Both ends are inclusive, hence the - 1.
        txn.m_sReqHeadersA.Format(
            "Content-Range: bytes %lld-%lld/%lld\r\n", static_cast<long long>(m_nSessionSent),
            static_cast<long long>(m_nSessionSent + nLen - 1), static_cast<long long>(total));
        // Body kind 1 goes with a pointer and a length: the fragment is sent from the caller's
        // buffer instead of being put into m_sReqBodyA first.
        txn.m_nBodyKind = 1;
        txn.m_pReqBody = reinterpret_cast<const BYTE*>(pData);
        txn.m_n64ReqBodyLen = nLen;
        if (OneDriveRequest(kOdSecondConn | kOdNoResend, txn, eErr, sErr)) {
            m_tTransferConnUsed = m_retry.m_pClock->Now();
            if (bLast) {
                // 200 or 201 tells that the file is complete. A 202 here would mean that the
                // session still waits for bytes although all of them have been sent.
                if (txn.m_nStatus != 200 && txn.m_nStatus != 201)
                    return Fail(eErr, sErr, kNerErrKindGeneral, u"unexpected response in fragment upload");
                m_nSessionSent += nLen;
                return true;
            }
            // Before the last fragment it is the other way round: 202 is the one status that says
            // the session is still open and expects more.
            if (txn.m_nStatus != 202)
                return Fail(eErr, sErr, kNerErrKindGeneral, u"unexpected response in fragment upload");
            OneDriveUploadSession next;
            // The stream is opened on the address of this string, so the string is declared first
            // and is destroyed after the stream.
            CStringA body = txn.m_sRespBodyA;
            CNerStreamPtr s;
            NerOpenStringReadStream(&body, s);
            if (!OneDriveUploadSessionReader(next, *s, eErr, sErr))
                return false;
            // The service answered without saying where to go on: the upload cannot go on.
            if (next.nextExpectedRanges.GetCount() == 0)
                return Fail(eErr, sErr, kNerErrKindNetwork, u"upload session: no next range");
            const int64_t start = RangeStart(next.nextExpectedRanges[0]);
            if (start < 0) {
                eErr = kNerErrKindGeneral;
                sErr.Format(u"fragment upload, bad next range: %S", next.nextExpectedRanges[0].GetString());
                return false;
            }
            // The fragments go out strictly in order, so the next range has to begin right after
            // this one: after bytes 0 to 5242879 it must start at 5242880. Any other start would
            // mean that the two sides disagree on what has arrived.
            if (start != m_nSessionSent + nLen) {
                eErr = kNerErrKindGeneral;
                sErr.Format(u"fragment upload, unexpected next range: %S",
                            next.nextExpectedRanges[0].GetString());
                return false;
            }
            m_nSessionSent += nLen;
            return true;
        }
        // Errors other than a network failure are answers of the service, and sending the same
        // bytes again is not tried for them.
        if (eErr != kNerErrKindNetwork || attempt >= kFragmentTries)
            return false;
        // The connection went with the fragment: ask the session how far it got and go on.
        const CStringW lost = sErr;
        // Part of the broken exchange may still be on the connection, so it is closed before the
        // session is asked. The first error was saved above because the query reuses sErr.
        m_transferConn.Close(true);
        NerHttpTxn state;
        state.m_sVerbA = "GET";
        state.m_sUriA = m_sUploadUrl;
        OneDriveUploadSession now;
        if (!OneDriveJsonRequest(kOdSecondConn, state, now, OneDriveUploadSessionReader, eErr, sErr)) {
            sErr = u"fragment upload: " + lost + u"; asking the session: " + sErr;
            return false;
        }
        // A reply without ranges counts as -1, which matches neither comparison below and so ends
        // the upload.
        const int64_t start =
            now.nextExpectedRanges.GetCount() > 0 ? RangeStart(now.nextExpectedRanges[0]) : -1;
        // The fragment had arrived and just its reply was lost, so it is counted and not sent
        // again. The last fragment is excluded, as its success is known by a 200 or 201 reply
        // alone.
        if (start == m_nSessionSent + nLen && !bLast) {
            m_nSessionSent += nLen;
            return true;
        }
        // With 5242880 bytes sent and a fragment of the same size, a start of 10485760 means it
        // arrived, and 5242880 means none of it counted, so the whole fragment goes again. A start
        // in between, such as 7000000, ends the upload, as a part of a fragment is not resent.
        if (start != m_nSessionSent)
            return Fail(eErr, sErr, kNerErrKindNetwork, u"upload session: cannot go on after: " + lost);
        Message(2, u"fragment upload: sending again after: " + lost);
    }
}

// Takes pieces of any size and gathers them in m_sPending. The web API and session ways send whole
// 5 MiB blocks from it as soon as they are there, while the single PUT way keeps everything until
// CloseUpload. The size is checked before a piece is added, so an oversized piece is refused as a
// whole.
bool OneDriveV2FileSys::UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    if (m_bWebApi) {
        if (m_nTransferDone + static_cast<int64_t>(nCount) > static_cast<int64_t>(m_nTransferSize))
            return Fail(eErr, sErr, kNerErrKindGeneral, u"web API upload: more bytes than announced");
        m_sPending.Append(static_cast<const char*>(pData), static_cast<int>(nCount));
        m_nTransferDone += nCount;
        // Blocks of one size whatever the caller's pieces: few requests, bounded memory.
        int at = 0;
        // With 3 MiB pending and a piece of 8 MiB, two blocks of 5 MiB go out and 1 MiB stays for
        // the next call or for CommitWebApi. The offset moves through the buffer and the sent part
        // is cut off once at the end, which saves shifting the rest after each block.
        while (m_sPending.GetLength() - at >= kFragmentSize) {
            if (!SendWebApiBlock(m_sPending.GetString() + at, kFragmentSize, eErr, sErr))
                return false;
            at += kFragmentSize;
        }
        if (at > 0)
            m_sPending = m_sPending.Mid(at);
        return true;
    }
    if (!m_bSession) {
        // The bound is needed when the length is unknown or the file grows while it is read, as
        // the whole body is held in memory. The sum is made in 64 bits, before the count is
        // narrowed to int for Append.
        if (static_cast<uint64_t>(m_sPending.GetLength()) + nCount > 2 * kSingleUploadLimit)
            return Fail(eErr, sErr, kNerErrKindGeneral,
                        u"the file grew past the size of a single upload while it was read");
        m_sPending.Append(static_cast<const char*>(pData), static_cast<int>(nCount));
        m_nTransferDone += nCount;
        return true;
    }
    // Bytes sent, bytes waiting and the new piece together must not pass the announced size,
    // because each fragment's Content-Range has already named that size as the total.
    if (m_nSessionSent + m_sPending.GetLength() + static_cast<int64_t>(nCount) >
        static_cast<int64_t>(m_nTransferSize))
        return Fail(eErr, sErr, kNerErrKindGeneral, u"upload session: more bytes than announced");
    m_sPending.Append(static_cast<const char*>(pData), static_cast<int>(nCount));
    m_nTransferDone += nCount;
    // Whatever the caller's piece size, every fragment but the last is whole units.
    int at = 0;
    while (m_sPending.GetLength() - at >= kFragmentSize) {
        // A file that is a multiple of 5 MiB has its last fragment sent from here. For 20971520
        // bytes the fourth one starts at 15728640 and ends the file, so it must expect 200 or 201;
        // CloseUpload then finds nothing left to send.
        const bool last = m_nSessionSent + kFragmentSize == static_cast<int64_t>(m_nTransferSize);
        if (!SendFragment(m_sPending.GetString() + at, kFragmentSize, last, eErr, sErr))
            return false;
        at += kFragmentSize;
    }
    if (at > 0)
        m_sPending = m_sPending.Mid(at);
    return true;
}

// Ends the upload on each of its ways and clears the shared state whether or not the commit
// worked. The result can be false for a commit alone; an abort returns true whatever its request
// to the service gives.
bool OneDriveV2FileSys::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    bool ok = true;
    if (m_bWebApi) {
        // An abort before the first block sends no request, because StartUpload has not gone out
        // and the service knows of no upload to cancel.
        if (bCommit) {
            ok = CommitWebApi(eErr, sErr);
        } else if (m_nSessionSent > 0) {
            // Best effort: the service ends the staged upload; the close itself never fails.
            NerHttpTxn txn;
            txn.m_sVerbA = "POST";
            txn.m_sUriA = WebApiUrl("CancelUpload");
            txn.m_sReqHeadersA = "Content-Length: 0\r\n";
            DWORD e2 = 0;
            CStringW s2;
            OneDriveRequest(kOd5xxFinal, txn, e2, s2);
        }
        // These are cleared after the commit or the cancel request and not earlier, since
        // WebApiUrl and CommitWebApi build their requests from them.
        m_bWebApi = false;
        m_sTempName.Empty();
        m_sTargetPath.Empty();
        m_sRootServerPath.Empty();
        m_sMimeType.Empty();
    } else if (!bCommit) {
        // Only a session has something on the service to remove. On the single PUT way the bytes
        // are still in m_sPending, and dropping that buffer is the whole abort.
        if (m_bSession) {
            NerHttpTxn txn;
            txn.m_sVerbA = "DELETE";
            txn.m_sUriA = m_sUploadUrl;
            DWORD e2 = 0;
            CStringW s2;
            OneDriveRequest(kOdSecondConn, txn, e2, s2);
        }
    } else if (m_bSession) {
        // For 20000000 bytes, three full fragments have sent 15728640, so 4271360 must be waiting
        // here and go as the last fragment. If the buffer holds another amount, the caller
        // delivered too little and the file is not completed.
        const int64_t rest = static_cast<int64_t>(m_nTransferSize) - m_nSessionSent;
        if (rest != m_sPending.GetLength()) {
            ok = Fail(eErr, sErr, kNerErrKindGeneral, u"upload session: fewer bytes than announced");
        } else if (rest > 0) {
            ok = SendFragment(m_sPending.GetString(), m_sPending.GetLength(), true, eErr, sErr);
        }
    } else {
        // An unknown size cannot be checked. A known one must match exactly, or a file cut short
        // while it was read would be stored as if it were whole.
        if (m_nTransferSize != static_cast<ULONGLONG>(-1) &&
            static_cast<ULONGLONG>(m_sPending.GetLength()) != m_nTransferSize) {
            ok = Fail(eErr, sErr, kNerErrKindGeneral, u"upload: size differs from the announced size");
        } else {
            NerHttpTxn txn;
            txn.m_sVerbA = "PUT";
            txn.m_sUriA = m_sUploadUrl;
            txn.m_sReqHeadersA = "Content-Type: application/octet-stream\r\n";
            txn.m_sReqBodyA = m_sPending;
            // On a team site the PUT goes to the staged name, and its reply is needed for the id
            // that is renamed afterwards. On the other drives the PUT already writes to the final
            // path.
            if (m_nDriveKind == kOdTeamSites)
                ok = CommitStaged(txn, eErr, sErr);
            else
                ok = OneDriveRequest(0, txn, eErr, sErr);
        }
    }
    m_sPending.Empty();
    m_bSession = false;
    m_sUploadUrl.Empty();
    return ok;
}

// Collects what the later requests need: the root folder's server path, a temporary name, an
// upload id and the content type. m_bWebApi is set last, so after a failure CloseUpload does not
// try to cancel an upload that was not prepared.
bool OneDriveV2FileSys::OpenWebApiUpload(const CStringW& sRel, const CStringW& sName, DWORD& eErr,
                                         CStringW& sErr) {
    // Nothing of the file is sent yet: the first block starts the upload.
    NerHttpTxn txn;
    txn.m_sVerbA = "GET";
    txn.m_sUriA = m_sApiPrefix + "/drive/files/root";
    OneDriveV1Item root;
    if (!OneDriveJsonRequest(kOdNoMetadata, txn, root, OneDriveV1ItemReader, eErr, sErr)) {
        sErr = u"web API upload: getting root webUrl: " + sErr;
        return false;
    }
    CNerUrl url;
    const CStringW webUrl = NerUtf8ToWide(root.webUrl);
    if (!url.Parse(webUrl.GetString()) || url.GetHostNameLength() == 0) {
        eErr = kNerErrKindGeneral;
        sErr.Format(u"web API upload: bad root webUrl '%s'", webUrl.GetString());
        return false;
    }
    // The path is unescaped because WebApiPath escapes it again when a URL is built. Left as it
    // was, a "%20" would have its percent sign escaped a second time.
    m_sRootServerPath = NerUrlUnescapeUtf8(NerWideToUtf8(CStringW(url.GetUrlPath(), static_cast<int>(url.GetUrlPathLength()))));
    CStringA token;
    if (!NerMakeSessionId("kr-onerdrive2", token))
        return Fail(eErr, sErr, kNerErrKindGeneral, u"cannot make a temporary name");
    m_sTempName = NerUtf8ToWide(token) + u"._krtmp";
    const CStringA bytes = NerRandomBytes(16);
    if (bytes.GetLength() != 16)
        return Fail(eErr, sErr, kNerErrKindGeneral, u"cannot make an upload id");
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.GetString());
    // On this way m_sUploadUrl holds no URL but the upload id, written as a GUID in groups of 4,
    // 2, 2, 2 and 6 bytes. Its hyphens are already escaped as %2D, as it goes into the URLs
    // unchanged. The start, continue, finish and cancel requests must all carry this same id.
    m_sUploadUrl.Format("%02X%02X%02X%02X%%2D%02X%02X%%2D%02X%02X%%2D%02X%02X%%2D%02X%02X%02X%02X%02X%02X", b[0],
                        b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                        b[15]);
    CStringW typeErr;
    if (!NerGetMimeTypeByExtension(sName, m_sMimeType, typeErr) || m_sMimeType.IsEmpty())
        m_sMimeType = "application/octet-stream";
    m_sTargetPath = sRel;
    m_sTargetName = sName;
    m_bWebApi = true;
    return true;
}

namespace {

// A server-relative path as the web API's parameter alias takes it: UTF-8 escaped, "/" too.
CStringA WebApiPath(const CStringW& sPath) {
    CStringA out = NerUrlEscapeEx(true, sPath);
    out.Replace("/", "%2F");
    return out;
}

} // namespace

// Builds the URL from the current state, so the moment of the call matters: the offset is
// m_nSessionSent as it stands. In the formats %%27 yields the escaped single quote around each
// argument.
CStringA OneDriveV2FileSys::WebApiUrl(const char* pszCall) const {
    CStringW folder = m_sRootServerPath;
    // A trailing slash is cut so that joining the folder and the temporary name gives one slash
    // between them.
    if (folder.EndsWith(u"/"))
        folder = folder.Left(folder.GetLength() - 1);
    CStringA url;
    // The start names the folder and the new file separately, because the file does not exist yet.
    // The other calls address the staged file itself by its full path.
    if (CStringA(pszCall) == "StartUpload") {
        url.Format("/_api/web/getFolderByServerRelativeUrl(@folder)/files/addStub(@file)/StartUpload(guid%%27%s%%27)"
                   "?@folder=%%27%s%%27&@file=%%27%s%%27",
                   m_sUploadUrl.GetString(), WebApiPath(m_sRootServerPath).GetString(),
                   WebApiPath(m_sTempName).GetString());
    } else if (CStringA(pszCall) == "CancelUpload") {
        url.Format("/_api/web/getFileByServerRelativeUrl(@file)/CancelUpload(uploadId=guid%%27%s%%27)?@file=%%27%s%%27",
                   m_sUploadUrl.GetString(), WebApiPath(folder + u"/" + m_sTempName).GetString());
    } else {
        // After two blocks of 5242880 bytes the next call carries fileOffset 10485760. For
        // FinishUpload the same field holds the full size, as all blocks have been counted by
        // then.
        url.Format("/_api/web/getFileByServerRelativeUrl(@file)/%s(uploadId=guid%%27%s%%27,fileOffset=%%27%lld%%27)"
                   "?@file=%%27%s%%27",
                   pszCall, m_sUploadUrl.GetString(), static_cast<long long>(m_nSessionSent),
                   WebApiPath(folder + u"/" + m_sTempName).GetString());
    }
    return url;
}

// The first block is recognised by m_nSessionSent being 0 and creates the file; later ones
// continue it. The block must not be empty: the count would stay at 0 and the next block would
// start the upload again. Both callers see to that.
bool OneDriveV2FileSys::SendWebApiBlock(const char* pData, int nLen, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sVerbA = "POST";
    txn.m_sUriA = WebApiUrl(m_nSessionSent == 0 ? "StartUpload" : "ContinueUpload");
    txn.m_sReqHeadersA = "Content-Type: " + m_sMimeType + "\r\n";
    txn.m_nBodyKind = 1;
    txn.m_pReqBody = reinterpret_cast<const BYTE*>(pData);
    txn.m_n64ReqBodyLen = nLen;
    if (!OneDriveRequest(0, txn, eErr, sErr)) {
        sErr = u"web API upload: " + sErr;
        return false;
    }
    // Counted after the request has succeeded, because the next URL takes its offset from here.
    m_nSessionSent += nLen;
    return true;
}

// Completes a web API upload in a fixed order: the remaining block, FinishUpload, a lookup of the
// target, moving an existing file aside, and last the move of the staged file from the drive's
// root to its place.
bool OneDriveV2FileSys::CommitWebApi(DWORD& eErr, CStringW& sErr) {
    // Compares the bytes taken from the caller, including those still pending, so a short file is
    // noticed before its last block is sent.
    if (m_nTransferDone != static_cast<int64_t>(m_nTransferSize)) {
        eErr = kNerErrKindGeneral;
        sErr.Format(u"OneDriveV2 upload: actual uploaded=%lld, expected uploaded=%lld, wrong upload",
                    static_cast<long long>(m_nTransferDone), static_cast<long long>(m_nTransferSize));
        return false;
    }
    if (!m_sPending.IsEmpty() && !SendWebApiBlock(m_sPending.GetString(), m_sPending.GetLength(), eErr, sErr))
        return false;
    m_sPending.Empty();
    NerHttpTxn finish;
    finish.m_sVerbA = "POST";
    finish.m_sUriA = WebApiUrl("FinishUpload");
    finish.m_sReqHeadersA = "Content-Length: 0\r\n";
    if (!OneDriveRequest(0, finish, eErr, sErr)) {
        sErr = u"finishing upload: " + sErr;
        return false;
    }
    OneDriveItem there;
    CStringA existing;
    // The target is looked up after the long upload instead of at its start, so that the decision
    // rests on what is there now. When nothing is found, the id stays empty and the steps for an
    // existing file are skipped.
    if (LookupItem(m_sTargetPath, there, eErr, sErr)) {
        if (!there.m_bFile || there.m_bLink)
            return Fail(eErr, sErr, kNerErrKindGeneral, u"refusing to overwrite non-file");
        existing = there.id;
    } else if (eErr != kNerErrKindNotFound) {
        sErr = u"checking existing file at destination: " + sErr;
        return false;
    }
    CStringW parent;
    NerGetParentPath(parent, m_sTargetPath);
    if (parent == u"/")
        parent.Empty();
    CStringA quotedName, quotedParent, stagedPath;
    if (!OneDriveJsonQuote(m_sTargetName, quotedName, eErr, sErr)) {
        sErr = u"destination filename JSON: " + sErr;
        return false;
    }
    // An empty parent stands for the drive's root, which the JSON has to name as "/".
    if (!OneDriveJsonQuote(parent.IsEmpty() ? CStringW(u"/") : parent, quotedParent, eErr, sErr)) {
        sErr = u"destination folder JSON: " + sErr;
        return false;
    }
    if (!OneDriveEscapePath(u"/" + m_sTempName, stagedPath, eErr, sErr))
        return false;
    // The file that has the name steps aside rather than going first: a failed move gives it
    // its name back, so a failure loses nothing.
    CStringW aside;
    if (!existing.IsEmpty() && !MoveAside(existing, m_sTargetName, aside, eErr, sErr))
        return false;
    NerHttpTxn move;
    move.m_sVerbA = "PATCH";
    move.m_sUriA = m_sApiPrefix + "/drive/files/GetByPath('" + stagedPath + "')";
    // The "*" matches whatever version the staged file has, so the move does not depend on a known
    // tag. Name and folder change in this one request, so the file does not show up under a
    // half-changed path.
    move.m_sReqHeadersA = "Content-Type: application/json\r\nif-match: *\r\n";
    move.m_sReqBodyA = "{ \"name\": " + quotedName + ", \"parentReference\": { \"path\": " + quotedParent + " } }";
    OneDriveV1Item moved;
    const bool ok = OneDriveJsonRequest(kOdNoMetadata, move, moved, OneDriveV1ItemReader, eErr, sErr);
    if (!ok)
        sErr = u"moving into destination path: " + sErr;
    // Runs after a success and after a failure alike, and is told which it was, because the file
    // set aside needs an ending in both cases.
    if (!existing.IsEmpty())
        EndAside(existing, m_sTargetName, ok);
    return ok;
}

// Sends the PUT and takes the staged file's id from its reply, then moves an existing target aside
// and renames the staged file. When a step after the PUT fails, the staged file is deleted again.
bool OneDriveV2FileSys::CommitStaged(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    OneDriveV1Item staged;
    if (!OneDriveJsonRequest(0, txn, staged, OneDriveV1ItemReader, eErr, sErr))
        return false;
    CStringW aside;
    if (!m_sTargetExistingId.IsEmpty() && !MoveAside(m_sTargetExistingId, m_sTargetName, aside, eErr, sErr)) {
        // The deletion reports into variables of its own, so that the caller gets the error that
        // stopped the commit and not the result of the tidying up.
        DWORD e2 = 0;
        CStringW s2;
        DeleteItemById(staged.id, e2, s2);
        return false;
    }
    const bool ok = RenameById(staged.id, m_sTargetName, eErr, sErr);
    if (!ok) {
        sErr = u"moving small file into destination path: " + sErr;
        DWORD e2 = 0;
        CStringW s2;
        DeleteItemById(staged.id, e2, s2);
    }
    if (!m_sTargetExistingId.IsEmpty())
        EndAside(m_sTargetExistingId, m_sTargetName, ok);
    return ok;
}

// Frees the hash context and resets the pointer, so repeated calls do no harm. OpenDownload,
// CloseDownload and Disconnect all call it, and a null m_pSha1 also tells DownloadBuf and
// CloseDownload that there is no hash to keep.
void OneDriveV2FileSys::EndDownloadHash() {
    if (m_pSha1 != nullptr)
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_pSha1));
    m_pSha1 = nullptr;
}

// Looks the item up, sends the GET and checks the status and the announced length; the body itself
// is left for DownloadBuf. The announced length parameter is not used, as the size comes from the
// item.
bool OneDriveV2FileSys::OpenDownload(const CStringW& sPath, ULONGLONG, DWORD& eErr, CStringW& sErr) {
    EndDownloadHash();
    OneDriveItem item;
    if (!LookupItem(GetRelativePath(sPath), item, eErr, sErr)) {
        sErr = u"download: lookup: " + sErr;
        return false;
    }
    if (!item.m_bFile || item.downloadUrl.IsEmpty())
        return Fail(eErr, sErr, kNerErrKindGeneral, u"download: the item is no file with a download address");
    bool hasQuery = false;
    CStringA path;
    if (!ConnectToUrl(NerUtf8ToWide(item.downloadUrl), path, hasQuery, eErr, sErr))
        return false;
    // The address may already have a query, and a second "?" would not begin another one, so the
    // parameter is joined with "&" in that case.
    m_sDownloadUrl = path + (hasQuery ? "&AVOverride=1" : "?AVOverride=1");
    // Personal and business download addresses carry their own authorisation.
    m_nDownloadFlags = m_nDriveKind == kOdTeamSites ? kOdSecondConn : kOdSecondConn | kOdNoBearer;
    m_nDownloadSize = item.m_nSize;
    m_nTransferDone = 0;
    m_nTransferSize = static_cast<ULONGLONG>(item.m_nSize);
    m_sExpectedSha1.Empty();
    // 40 hex digits are the 20 bytes of a SHA-1. Without a sum of that length no context is made,
    // and the download is checked by its size alone.
    if (m_nDriveKind == kOdPersonal && item.m_sCkSumA.GetLength() == 40) {
        m_sExpectedSha1 = item.m_sCkSumA;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // m_pSha1 is set after both calls have succeeded, so the context is still owned here and
        // must be freed on failure. EVP_MD_CTX_free accepts null, which covers the case that none
        // was made.
        if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) != 1) {
            EVP_MD_CTX_free(ctx);
            return Fail(eErr, sErr, kNerErrKindGeneral, u"download: cannot start the content hash");
        }
        m_pSha1 = ctx;
    }
    // One request for the whole body, read straight into the caller's buffers.
    m_downloadTxn.Reset();
    m_downloadTxn.m_sVerbA = "GET";
    m_downloadTxn.m_sUriA = m_sDownloadUrl;
    m_downloadTxn.m_nRespBodyMode = 2;
    if (!OneDriveRequest(m_nDownloadFlags, m_downloadTxn, eErr, sErr)) {
        sErr = u"download: " + sErr;
        m_transferConn.Close(true);
        EndDownloadHash();
        return false;
    }
    m_tTransferConnUsed = m_retry.m_pClock->Now();
    // A negative body length means that the reply did not state one; this is accepted, and
    // CloseDownload compares the count at the end. A stated length must equal the item's size
    // before anything is read.
    if (m_downloadTxn.m_nStatus != 200 ||
        (m_downloadTxn.m_n64RecvBodyLen >= 0 && m_downloadTxn.m_n64RecvBodyLen != m_nDownloadSize)) {
        eErr = kNerErrKindNetwork;
        sErr.Format(u"download: a body of %lld bytes (status %d) for an item of %lld",
                    static_cast<long long>(m_downloadTxn.m_n64RecvBodyLen), static_cast<int>(m_downloadTxn.m_nStatus),
                    static_cast<long long>(m_nDownloadSize));
        m_transferConn.Close(true);
        EndDownloadHash();
        return false;
    }
    return true;
}

bool OneDriveV2FileSys::DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    nGot = 0;
    uint32_t got = 0;
    if (!NerHttpRecvBodyBuf(m_transferConn, &m_hTransfer, m_downloadTxn, pBuffer, nSize, got, eErr, sErr)) {
        sErr = u"download: " + sErr;
        return false;
    }
    // Checked before the bytes are hashed or counted. nGot is still 0 here, so the caller is not
    // told of any bytes from an overlong body.
    if (m_nTransferDone + got > m_nDownloadSize)
        return Fail(eErr, sErr, kNerErrKindNetwork, u"download: the body is longer than the item");
    m_tTransferConnUsed = m_retry.m_pClock->Now();
    if (m_pSha1 != nullptr && got > 0)
        EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_pSha1), pBuffer, got);
    nGot = got;
    m_nTransferDone += got;
    return true;
}

// Checks the size and then the hash, for a commit alone, and releases the transfer in either case.
// A wrong size is reported without finishing the hash, which could not match anyway.
bool OneDriveV2FileSys::CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    bool ok = true;
    if (bCommit && m_nTransferDone != m_nDownloadSize) {
        ok = Fail(eErr, sErr, kNerErrKindNetwork, u"download: the body ended before the item's size");
    } else if (bCommit && m_pSha1 != nullptr) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_pSha1), digest, &len);
        const CStringA got = HexUpper(digest, len);
        if (got != m_sExpectedSha1) {
            eErr = kNerErrKindNetwork;
            sErr.Format(u"download: content SHA-1 %S differs from the item's %S", got.GetString(),
                        m_sExpectedSha1.GetString());
            ok = false;
        }
    }
    EndDownloadHash();
    m_sDownloadUrl.Empty();
    // A body left unread ends the connection with it; a whole one leaves it for the next.
    const bool whole = m_downloadTxn.m_bRespBodyDone && m_transferConn.EndBodyRecv(&m_hTransfer);
    m_hTransfer.Close();
    // The connection is kept when the body was read to its end and the download is committed. In
    // other cases unread bytes could be taken for the reply to the next request.
    if (!whole || !bCommit)
        m_transferConn.Close(true);
    m_downloadTxn.Reset();
    return ok;
}

} // namespace NER
