// The request layer of the Azure blob backend: path splitting and escaping, the SharedKeyLite
// signature, the one request routine with its retry rules, and the error-document check.
#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "krfilesys/azure/AzureFileSys.h"
#include "krfilesys/s3/S3Signing.h"
#include "portable/base/ner-base.h"
#include "portable/http/ner-http-head.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Each pass of the loop in AzureRequest counts, the one after a change of signature scheme and
// those after a 409 included. Sending stops after 289.
constexpr int kMaxAttempts = 290;

// Decides how AzureRequest treats a request: one that is not resendable keeps its request handle,
// gets no second signature scheme and is not sent again after a lost connection.
bool IsResendable(const NerHttpTxn& txn) {
    return txn.m_nBodyKind != 2 && txn.m_nRespBodyMode != 2;
}

// The lines of a header text as their lower-cased names and their values, in order.
std::vector<std::pair<std::string, std::string>> HeaderLines(const CStringA& sHeaders) {
    std::vector<std::pair<std::string, std::string>> lines;
    int at = 0;
    while (at < sHeaders.GetLength()) {
        int end = sHeaders.Find("\r\n", at);
        // A last line without a line end is still taken whole; the step past it then ends the
        // loop.
        if (end < 0)
            end = sHeaders.GetLength();
        const CStringA line = sHeaders.Mid(at, end - at);
        at = end + 2;
        const int colon = line.FindChar(':');
        // Lines without a colon, or with nothing before it, have no name and are left out.
        if (colon <= 0)
            continue;
        CStringA name = line.Left(colon);
        name.Trim();
        name.MakeLower();
        // The value keeps the blank after the colon: "Date: x" gives " x". CanonicalHeaders and
        // HeaderValue remove it in their own ways.
        const CStringA value = line.Mid(colon + 1);
        lines.emplace_back(name.GetString(), value.GetString());
    }
    return lines;
}

// The x-ms- lines as "name:value\n", sorted by name, each value as the scheme wants it: every
// space removed (Shared Key Lite), or trimmed with runs of blanks folded to one (Shared Key).
CStringA CanonicalHeaders(const CStringA& sHeaders, bool bFold = false) {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& [name, raw] : HeaderLines(sHeaders)) {
        if (name.rfind("x-ms-", 0) != 0)
            continue;
        // A blank is only remembered, and written when another character follows, so blanks at the
        // ends vanish. For " a  b " Shared Key gets "a b" and Shared Key Lite gets "ab".
        std::string value;
        bool blank = false;
        for (const char c : raw) {
            const bool space = c == ' ' || (bFold && c == '\t');
            if (space) {
                blank = true;
                continue;
            }
            if (bFold && blank && !value.empty())
                value += ' ';
            blank = false;
            value += c;
        }
        lines.emplace_back(name, value);
    }
    // Stable, so lines with the same name keep the order in which they are sent.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    CStringA out;
    for (const auto& [name, value] : lines)
        out += CStringA(name.c_str()) + ":" + CStringA(value.c_str()) + "\n";
    return out;
}

// A header's value from a header text (the first line of that name, case ignored), or empty.
CStringA HeaderValue(const CStringA& sHeaders, const char* pszName) {
    // HeaderLines gives lower-cased names, so the wanted name is lower-cased too. A missing header
    // gives an empty value, which the Shared Key text needs for its blank lines.
    const std::string want = CStringA(pszName).MakeLower().GetString();
    for (const auto& [name, raw] : HeaderLines(sHeaders))
        if (name == want) {
            CStringA value(raw.c_str());
            return value.Trim();
        }
    return CStringA();
}

// Guards the set below, which all connections of the process share. Both access functions take it
// for their whole body.
std::mutex g_liteRefusedMutex;
// The endpoints found to refuse Shared Key Lite. Entries are only added, so what one connection
// learned holds until the process ends.
std::set<std::string> g_liteRefused;

} // namespace

bool KrAzureRefusedSharedKeyLite(const std::string& sKey) {
    std::lock_guard<std::mutex> hold(g_liteRefusedMutex);
    return g_liteRefused.count(sKey) != 0;
}

// AzureRequest calls this only after a request signed again with Shared Key got past the signature
// check; a refusal of both schemes is not remembered. Adding a key twice changes nothing.
void KrAzureRememberSharedKeyLiteRefused(const std::string& sKey) {
    std::lock_guard<std::mutex> hold(g_liteRefusedMutex);
    g_liteRefused.insert(sKey);
}

// Builds the text that Shared Key signs. Each standard header has a fixed line, blank when the
// header is absent, so neither the order nor the number of line ends may change. For account
// "acct", "/c?restype=container&comp=list" ends the text with "/acct/c", "comp:list" and
// "restype:container", each on its own line.
CStringA AzureStringToSignSharedKey(const CStringA& sVerb, const CStringA& sEscapedPath,
                                    const CStringA& sContentType, const CStringA& sContentLength,
                                    const CStringA& sDate, const CStringA& sHeaders,
                                    const CStringA& sAccount) {
    const int q = sEscapedPath.FindChar('?');
    CStringA resource = "/" + sAccount + (q < 0 ? sEscapedPath : sEscapedPath.Left(q));
    if (q >= 0) {
        std::vector<std::pair<std::string, std::vector<std::string>>> params;
        const CStringA query = sEscapedPath.Mid(q + 1);
        int at = 0;
        // Runs up to and including the length; for an empty query that is one pass with an empty
        // part, which is skipped.
        while (at <= query.GetLength()) {
            int amp = query.FindChar('&', at);
            if (amp < 0)
                amp = query.GetLength();
            const CStringA part = query.Mid(at, amp - at);
            at = amp + 1;
            if (part.IsEmpty())
                continue;
            const int eq = part.FindChar('=');
            // The scheme signs decoded parameters with lower-cased names, while the path before
            // the "?" stays escaped as it is sent.
            CStringA name = NerUrlUnescapeA(eq < 0 ? part : part.Left(eq));
            name.MakeLower();
            const CStringA value = eq < 0 ? CStringA() : NerUrlUnescapeA(part.Mid(eq + 1));
            // A repeated parameter joins the values already held under its name instead of making
            // a second line.
            auto found = std::find_if(params.begin(), params.end(),
                                      [&](const auto& p) { return p.first == name.GetString(); });
            if (found == params.end())
                params.push_back({name.GetString(), {value.GetString()}});
            else
                found->second.push_back(value.GetString());
        }
        std::sort(params.begin(), params.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [name, values] : params) {
            // The values of one name are sorted and joined with commas: "a=2&a=1" is signed as
            // "a:1,2".
            std::sort(values.begin(), values.end());
            std::string joined;
            for (const std::string& v : values)
                joined += (joined.empty() ? "" : ",") + v;
            resource += CStringA("\n") + name.c_str() + ":" + joined.c_str();
        }
    }
    const CStringA h = sHeaders;
    // The x-ms- lines each end in their own line feed and the resource begins with "/", so nothing
    // stands between the two.
    return sVerb + "\n" + HeaderValue(h, "content-encoding") + "\n" + HeaderValue(h, "content-language") +
           "\n" + sContentLength + "\n" + HeaderValue(h, "content-md5") + "\n" + sContentType + "\n" + sDate +
           "\n" + HeaderValue(h, "if-modified-since") + "\n" + HeaderValue(h, "if-match") + "\n" +
           HeaderValue(h, "if-none-match") + "\n" + HeaderValue(h, "if-unmodified-since") + "\n" +
           HeaderValue(h, "range") + "\n" + CanonicalHeaders(h, true) + resource;
}

// Returns the whole Authorization line without its line end, which the caller adds. The content
// length comes in as text, because the scheme wants an empty one for a request without a body.
CStringA AzureSignSharedKey(const CStringA& sVerb, const CStringA& sEscapedPath, const CStringA& sContentType,
                            const CStringA& sContentLength, const CStringA& sDate, const CStringA& sHeaders,
                            const CStringA& sAccount, const CStringA& sKeyBase64) {
    CStringA key;
    if (!NerBase64Decode(sKeyBase64, key)) {
        NerAssertReport(__FILE__, __LINE__, 0, u"the account key is no Base64", 0);
        key.Empty();
    }
    const CStringA sts = AzureStringToSignSharedKey(sVerb, sEscapedPath, sContentType, sContentLength, sDate,
                                                    sHeaders, sAccount);
    BYTE mac[32];
    NerHmacSha256(key.GetString(), key.GetLength(), sts.GetString(), sts.GetLength(), mac);
    CStringA line;
    line.Format("Authorization: SharedKey %s:%s", sAccount.GetString(), NerBase64Encode(mac, 32).GetString());
    return line;
}

CStringA AzureFormatDate(time_t t) {
    // An HTTP date names its zone "GMT", whereas the S3 form ends in "+0000". The result is both
    // signed and sent, so it must be the same text in both places.
    CStringA date = S3FormatRequestDate(t);
    date.Replace("+0000", "GMT");
    return date;
}

CStringA AzureEscapePath(const CStringW& sPath) {
    CStringA out;
    // The path may carry its query along. Its "?" has to survive the escaping, because
    // AzureRequest and both signing texts look for it to split the two.
    NerUrlEscapeFlags(NerWideToUtf8(sPath), out, kNerEscapeKeepQuery | kNerEscapePercent);
    // An empty path would leave the request line without a target.
    if (out.IsEmpty())
        out = "/";
    return out;
}

// Builds the shorter text of Shared Key Lite: verb, an empty Content-MD5 line, content type, date,
// the x-ms- lines and the resource. No other headers are covered by this signature.
CStringA AzureStringToSign(const CStringA& sVerb, const CStringA& sEscapedPath, const CStringA& sContentType,
                           const CStringA& sDate, const CStringA& sHeaders, const CStringA& sAccount) {
    CStringA resource = "/" + sAccount;
    const int q = sEscapedPath.FindChar('?');
    resource += q < 0 ? sEscapedPath : sEscapedPath.Left(q);
    // Of the query only comp is signed, and it is looked for right after the "?", so callers have
    // to put it first. For account "acct", "/c/b?comp=block&blockid=x" gives
    // "/acct/c/b?comp=block".
    if (q >= 0 && sEscapedPath.Mid(q + 1, 4) == "comp") {
        const int amp = sEscapedPath.FindChar('&', q);
        resource += amp < 0 ? sEscapedPath.Mid(q) : sEscapedPath.Mid(q, amp - q);
    }
    return sVerb + "\n" + "\n" + sContentType + "\n" + sDate + "\n" + CanonicalHeaders(sHeaders) + resource;
}

// The verb, path, date and x-ms- lines passed here must be exactly those sent, since the service
// rebuilds the same text from the request. The Azure Files layer signs with this function too.
CStringA AzureSignSharedKeyLite(const CStringA& sVerb, const CStringA& sEscapedPath,
                                const CStringA& sContentType, const CStringA& sDate, const CStringA& sHeaders,
                                const CStringA& sAccount, const CStringA& sKeyBase64) {
    CStringA key;
    if (!NerBase64Decode(sKeyBase64, key)) {
        NerAssertReport(__FILE__, __LINE__, 0, u"the account key is no Base64", 0);
        key.Empty();
    }
    const CStringA sts = AzureStringToSign(sVerb, sEscapedPath, sContentType, sDate, sHeaders, sAccount);
    BYTE mac[32];
    // HMAC-SHA256 gives 32 bytes, the size of mac, and they go into the line as Base64.
    NerHmacSha256(key.GetString(), key.GetLength(), sts.GetString(), sts.GetLength(), mac);
    CStringA line;
    line.Format("Authorization: %s %s:%s", "SharedKeyLite", sAccount.GetString(),
                NerBase64Encode(mac, 32).GetString());
    return line;
}

// Joins the root directory and the given path, checks each component, then cuts the result at its
// second slash. "/Docs/a/b.txt" gives the container "docs" and the blob path "/a/b.txt", with its
// leading slash kept.
bool AzureFileSysNerSock::SplitPath(const CStringW& sPath, bool bRootAllowed, CStringW& sContainer,
                                    CStringW& sBlobPath, DWORD& eErr, CStringW& sErr) {
    sContainer.Empty();
    sBlobPath.Empty();
    CStringW full = m_sRootDir;
    if (!sPath.IsEmpty()) {
        if (sPath[0] != u'/' && sPath[0] != u'\\') {
            eErr = kNerErrKindGeneral;
            sErr = CStringW(u"relative paths deprecated: ") + sPath;
            return false;
        }
        // Without this cut the root "/c/" and the path "/x" would join to "/c//x", which the
        // component check below refuses.
        if (full.EndsWith(u"/"))
            full = full.Left(full.GetLength() - 1);
        full += sPath;
    }
    if (full.EndsWith(u"/"))
        full = full.Left(full.GetLength() - 1);
    if (m_bAccountInPath) {
        // Takes the account's folder off, so that the container comes first again; AzureRequest
        // puts it back. The test asks for the whole name or a following slash, so "/acct2/c" is
        // not cut for the account "acct".
        const CStringW account = u"/" + NerUtf8ToWide(m_sPathAccountA);
        if (full == account || full.StartsWith(account + u"/"))
            full = full.Mid(account.GetLength());
    }
    // A blob name is taken literally by the service, but "x/../y" or "a//b" would be listed
    // back as names that leave their folder: such paths are never written or read.
    for (int at = 1; at < full.GetLength();) {
        int end = full.FindChar(u'/', at);
        if (end < 0)
            end = full.GetLength();
        const CStringW part = full.Mid(at, end - at);
        if (part.IsEmpty() || part == u"." || part == u"..") {
            eErr = kNerErrKindGeneral;
            sErr = CStringW(u"Azure path with an empty, \".\" or \"..\" component refused: ") + full;
            return false;
        }
        at = end + 1;
    }
    if (!bRootAllowed && (full.GetLength() < 2 || full[0] != u'/')) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"Azure path must contain container name: ") + full;
        return false;
    }
    // Only with bRootAllowed does a root path get this far. It succeeds with both outputs empty,
    // which callers read as the account itself.
    if (full.GetLength() < 2)
        return true;
    const int slash = full.FindChar(u'/', 1);
    if (slash < 0) {
        sContainer = full.Mid(1);
    } else {
        sContainer = full.Mid(1, slash - 1);
        sBlobPath = full.Mid(slash);
    }
    // Azure container names are lower case only. Blob names are case-sensitive, so the blob path
    // is left as it was given.
    sContainer.MakeLower();
    if (sContainer == u"$root") {
        eErr = kNerErrKindGeneral;
        sErr = u"$root container not supported";
        return false;
    }
    return true;
}

// Signs, sends and repeats one request. The caller puts its own header lines, each with its line
// end, into txn.m_sReqHeadersA, and they are replaced by the complete head. A transaction that has
// been through here must therefore not be passed in again with that head.
bool AzureFileSysNerSock::AzureRequest(NerHttpTxn& txn, const CStringA& sVerb, const CStringW& sPath,
                                       const CStringA& sContentType, DWORD& eErr, CStringW& sErr) {
    if (!m_bConnected) {
        NerAssertReport(__FILE__, __LINE__, 0, u"m_bConnected", 0);
        eErr = kNerErrKindGeneral;
        sErr = u"Azure FS is not connected";
        return false;
    }
    // An endpoint of the path style has the account's folder above the containers.
    CStringW fullPath = sPath;
    // For the account "acct", "/c/b" becomes "/acct/c/b". The root with a query loses its slash:
    // "/?comp=list" becomes "/acct?comp=list".
    if (!m_sPathAccountA.IsEmpty())
        fullPath = u"/" + NerUtf8ToWide(m_sPathAccountA) + (sPath.StartsWith(u"/?") ? sPath.Mid(1) : sPath);
    const CStringA escaped = AzureEscapePath(fullPath);
    {
        // Looks at the path without its query and without closing slashes: "/c/name." and
        // "/c/name./" are both refused, while a dot at the end of a query passes.
        const int q = escaped.FindChar('?');
        CStringA part = q < 0 ? escaped : escaped.Left(q);
        while (part.EndsWith("/"))
            part = part.Left(part.GetLength() - 1);
        if (part.EndsWith(".")) {
            eErr = kNerErrKindGeneral;
            sErr = u"Illegal character at end of filename";
            return false;
        }
    }
    // Added before the headers are copied for signing, because it is an x-ms- line and the
    // signature has to cover it.
    txn.m_sReqHeadersA += "x-ms-version: 2016-05-31\r\n";
    const CStringA date = AzureFormatDate(m_tFixedNow != 0 ? m_tFixedNow : std::time(nullptr));
    // The head before signing. Each call of sign starts from this copy, so a second signature
    // replaces the first instead of adding another Authorization line.
    const CStringA headers = txn.m_sReqHeadersA;
    CStringA host = m_sHostA;
    // Off the scheme's default port the port is part of the Host header.
    if (m_connParams.m_nPort != 0 && m_connParams.m_nPort != GetDefaultPort())
        host.AppendFormat(":%d", m_connParams.m_nPort);
    // The head as the chosen scheme signs it: the request's own headers, then Content-Type,
    // Date, Authorization and Host. A request signed again keeps its date.
    auto sign = [&] {
        CStringA auth;
        if (m_bSharedKey) {
            // Body kind 0 carries its text in the transaction; for the others the caller states
            // the length. A length of 0 stays an empty text, as Shared Key wants it for this
            // service version.
            int64_t length = txn.m_nBodyKind == 0 ? txn.m_sReqBodyA.GetLength() : txn.m_n64ReqBodyLen;
            CStringA lengthText;
            if (length > 0)
                lengthText.Format("%lld", static_cast<long long>(length));
            auth = AzureSignSharedKey(sVerb, escaped, sContentType, lengthText, date, headers, m_sAccountA,
                                      m_sKeyA);
        } else {
            auth = AzureSignSharedKeyLite(sVerb, escaped, sContentType, date, headers, m_sAccountA, m_sKeyA);
        }
        txn.m_sReqHeadersA = headers;
        if (!sContentType.IsEmpty())
            txn.m_sReqHeadersA += "Content-Type: " + sContentType + "\r\n";
        txn.m_sReqHeadersA += "Date: " + date + "\r\n" + auth + "\r\n" + "Host: " + host + "\r\n";
    };
    sign();
    txn.m_sVerbA = sVerb;
    txn.m_sUriA = escaped;
    txn.m_bStdHeaders = false;
    // A redirect is answered as an error: its target is the service's to name, not ours to follow.
    txn.m_bFollowRedirects = false;

    const bool resendable = IsResendable(txn);
    bool switched = false;
    if (resendable)
        BeginOperation();
    for (int attempt = 0;;) {
        if (m_pProgress != nullptr && m_pProgress->CheckStop(eErr, sErr))
            return false;
        if (++attempt >= kMaxAttempts) {
            sErr += u"; AzureRequest: Too many retries";
            Message(2, sErr);
            return false;
        }
        // Only resendable requests have the handle closed here and after the exchange. For the
        // others it stays open on return.
        if (resendable)
            m_hRequest.Close();
        eErr = 0;
        sErr.Empty();
        bool ok = m_connection.SendRecv(m_hRequest, txn, eErr, sErr);
        if (resendable)
            m_hRequest.Close();
        // Whatever the endpoint answers past the signature check (a missing container too), it
        // took the signature.
        if (switched && txn.m_nStatus != 0 && txn.m_nStatus != 403) {
            // The flag is dropped at once, so the fact is recorded one time. A status of 0 means
            // that no reply came and proves nothing about the signature.
            KrAzureRememberSharedKeyLiteRefused(SignatureMemoryKey());
            switched = false;
        }
        // With body kind 2 the status is not judged here: the call returns true, and the caller
        // has to look at the status itself.
        if (ok && txn.m_nBodyKind != 2 && (txn.m_nStatus < 200 || txn.m_nStatus > 299)) {
            ok = false;
            eErr = kNerErrKindBadData;
            sErr.Format(u"Server says: %S (status code %d)", txn.m_sStatusTextA,
                        static_cast<int>(txn.m_nStatus));
        }
        if (ok) {
            m_bGaveUp = false;
            m_bConnectionLost = false;
            m_retry.ReportRecovered();
            return true;
        }
        // An endpoint of the path style may take only the full Shared Key scheme: refused once,
        // the request goes again so signed, and the connection signs so from here.
        if (txn.m_nStatus == 403 && !m_bSharedKey && !m_sPathAccountA.IsEmpty() && resendable) {
            // The flag makes sign choose the full scheme and also closes this branch, so a second
            // 403 goes on to the error handling instead of looping.
            m_bSharedKey = true;
            switched = true;
            Message(2, u"The Azure endpoint refused a Shared Key Lite signature: signing with Shared Key");
            // The transaction still holds the head with the refused signature; without this call
            // the same head would be sent again.
            sign();
            continue;
        }
        // A reply that does not fit in memory is the server's fault, not a lost connection.
        if (txn.m_n64RecvBodyLen > kNerHttpMaxMemoryBody) {
            eErr = kNerErrKindBadData;
            sErr.Format(u"reply body of %lld bytes is too large to be read",
                        static_cast<long long>(txn.m_n64RecvBodyLen));
            m_connection.Close(true);
            return false;
        }
        DWORD stopErr = 0;
        CStringW stopText;
        if ((m_pProgress != nullptr && m_pProgress->CheckStop(stopErr, stopText)) ||
            NerIsFatalCopyError(eErr)) {
            m_connection.Close(true);
            return false;
        }
        if (eErr == kNerErrKindNetwork && m_bReconnect) {
            m_connection.Close(true);
            // WaitBeforeRetry gets eErr and sErr to write to, so the text of the failure is kept
            // for the return below.
            const CStringW last = sErr;
            if (!m_retry.WaitBeforeRetry(sVerb, last, eErr, sErr)) {
                m_bGaveUp = true;
                m_bConnectionLost = true;
                return false;
            }
            if (resendable)
                continue;
            // A request that cannot be sent again still waits, then fails with the original
            // network error, so that the caller can start the whole operation over.
            eErr = kNerErrKindNetwork;
            sErr = last;
            return false;
        }
        // From here on only refusals by the service are left; the other kinds are final and keep
        // their text.
        if (eErr != kNerErrKindBadData)
            return false;
        if (txn.m_nStatus == 409) {
            sErr = u"Azure Conflict (code 409) received, will retry in 10 seconds";
            // Raises a shorter wait and leaves a longer one alone: 3 seconds become 10, while 40
            // stay 40.
            if (m_retry.m_nWaitSec < 10)
                m_retry.m_nWaitSec = 10;
            const CStringW last = sErr;
            if (!m_retry.WaitBeforeRetry(sVerb, last, eErr, sErr)) {
                // m_bConnectionLost is not set here, because the service did answer.
                m_bGaveUp = true;
                return false;
            }
            continue;
        }
        if (txn.m_sRespBodyA.IsEmpty())
            return false;
        // Parse is used without ParseReply, so the reader has no list and gathers only the error
        // code and message.
        AzureListReader reader;
        CStringW parseErr;
        if (!reader.Parse(txn.m_sRespBodyA, parseErr, true) || !reader.m_bError) {
            // A body that is no error document, such as a page from a proxy, goes into the message
            // as it came.
            sErr.Format(u"Server says: %S (code %d): %S", txn.m_sStatusTextA, static_cast<int>(txn.m_nStatus),
                        txn.m_sRespBodyA);
            return false;
        }
        // These two codes name passing troubles of the service, so the request is repeated after a
        // wait. Other codes end the loop with the service's own message.
        if (reader.m_sErrorCode == "RequestTimeout" || reader.m_sErrorCode == "InternalError") {
            const CStringW last = NerUtf8ToWide(reader.m_sErrorCode);
            if (!m_retry.WaitBeforeRetry(sVerb, last, eErr, sErr)) {
                m_bGaveUp = true;
                return false;
            }
            continue;
        }
        sErr += u"; Azure says: ";
        sErr +=
            NerUtf8ToWide(reader.m_sErrorMessage.IsEmpty() ? reader.m_sErrorCode : reader.m_sErrorMessage);
        eErr = kNerErrKindBadData;
        return false;
    }
}

// For calls where a reply with a good status may still hold an error document. An empty body is
// success.
bool AzureFileSysNerSock::RequestAndCheckBody(NerHttpTxn& txn, const CStringA& sVerb, const CStringW& sPath,
                                              DWORD& eErr, CStringW& sErr) {
    if (!AzureRequest(txn, sVerb, sPath, CStringA(), eErr, sErr))
        return false;
    if (txn.m_sRespBodyA.IsEmpty())
        return true;
    AzureListReader reader;
    CStringW parseErr;
    // The result is not tested on purpose: only an Error element counts as failure, and a body
    // that is not XML passes as success.
    reader.Parse(txn.m_sRespBodyA, parseErr, true);
    if (reader.m_bError) {
        eErr = kNerErrKindBadData;
        sErr += u"; Server said: ";
        sErr += NerUtf8ToWide(reader.m_sErrorMessage);
        return false;
    }
    return true;
}

} // namespace NER
