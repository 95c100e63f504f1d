// The request layer of the Dropbox backend: the argument object, the one request routine with its
// retries and error mapping, the call-and-read forms, and the content connection.
#include <cstdlib>
#include <ctime>

#include "krfilesys/dropbox/DropboxFileSys.h"
#include "portable/formats/ner-json2.h"
#include "portable/formats/ner-stream.h"
#include "portable/http/ner-http-head.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Turns Dropbox calls into HTTP exchanges and sorts their failures. Named arguments become one
// JSON object, sent in the body or in a header; the request loop then sends, judges the reply, and
// either waits and repeats or fails with a mapped error. The call-and-read forms run that loop and
// hand the reply body to a reader chosen by result type. m_tContentUsed holds when the content
// connection was last used, and zero makes the next OpenContentConnection connect anew.
constexpr int kMaxAttempts = 290;
constexpr int kDefaultBusyWaitSec = 10;

// Values of these keys are quoted and escaped as JSON strings; any other key's value goes in raw.
// A new string argument must be added here, or it would go out unquoted and break the JSON.
bool IsTextArgument(const CStringA& key) {
    return key.CompareNoCase("mode") == 0 || key.CompareNoCase("path") == 0 ||
           key.CompareNoCase("from_path") == 0 || key.CompareNoCase("to_path") == 0 ||
           key.CompareNoCase("session_id") == 0;
}

// Each character below 256 as that byte, any other as "?": the arguments that are JSON text
// already are ASCII.
CStringA Narrow(const CStringW& s) {
    CStringA out;
    for (int i = 0; i < s.GetLength(); ++i) {
        const char16_t c = s[i];
        out += c < 256 ? static_cast<char>(c) : '?';
    }
    return out;
}

// A prefix test, since a summary may carry more after the tag: "path/not_found/.." matches
// "path/not_found", while a text shorter than the prefix fails on its length.
bool StartsWithNoCase(const CStringW& text, const char16_t* prefix) {
    const CStringW p(prefix);
    return text.GetLength() >= p.GetLength() && text.Left(p.GetLength()).CompareNoCase(p.GetString()) == 0;
}

template <class Result, class Reader>
bool ReadReply(NerHttpTxn& txn, Result& result, Reader reader, DWORD& eErr, CStringW& sErr) {
    // The stream reads from this local copy, so the copy is declared first and outlives it.
    CStringA body = txn.m_sRespBodyA;
    CNerStreamPtr stream;
    NerOpenStringReadStream(&body, stream);
    return reader(result, *stream, eErr, sErr);
}

// A header carries ASCII only: every character past it goes as its \u escape (a pair for
// one beyond the first plane). Bytes past ASCII stand only inside the JSON's strings, where
// the escape means the same character.
CStringA HeaderSafe(const CStringA& json) {
    CStringA out;
    const CStringW wide = NerUtf8ToWide(json);
    for (int i = 0; i < wide.GetLength(); ++i) {
        const char16_t c = wide[i];
        if (c < 0x80)
            out += static_cast<char>(c);
        else
            out.AppendFormat("\\u%04x", static_cast<unsigned>(c));
    }
    return out;
}

} // namespace

// Builds the object in the map's own iteration order, so no caller may rely on the order of keys.
// Raw values must already be valid JSON, which is how numbers, booleans and nested objects get in.
bool DropboxMakeParams(const DropboxParams& params, CStringA& sOut, DWORD& eErr, CStringW& sErr) {
    sOut = "{ ";
    POSITION pos = params.GetStartPosition();
    while (pos != nullptr) {
        const DropboxParams::CPair* pair = params.GetNext(pos);
        CStringA value;
        if (IsTextArgument(pair->m_key)) {
            CNerStreamPtr stream;
            NerOpenStringWriteStream(&value, stream);
            DWORD e = 0;
            CStringW t;
            if (!stream->JsonWriteStringW(pair->m_value.GetString(), pair->m_value.GetLength(), '"', JsonFlagUtf8,
                                          e, t)) {
                CStringW prefix;
                prefix.Format(u"prepare param '%S' JSON: ", pair->m_key.GetString());
                return NerFail(eErr, sErr, kNerErrKindGeneral, prefix + t);
            }
        } else {
            value = Narrow(pair->m_value);
        }
        sOut.AppendFormat("\"%s\": %s, ", pair->m_key.GetString(), value.GetString());
    }
    // Each pair ends in ", ", and the last one is cut here: close=false gives { "close": false }.
    // With no pairs only the two opening characters stand, and they must stay.
    if (sOut.GetLength() > 2)
        sOut = sOut.Left(sOut.GetLength() - 2);
    sOut += " }";
    return true;
}

// Sends one call and returns true once it has succeeded. Headers and arguments are added to txn
// once, before the loop, so that a repeat does not add them twice. On failure txn keeps the last
// status and m_lastError what the service's JSON said, both of which callers may still inspect.
bool DropboxFileSys::DropboxV2Request(NerHttpTxn& txn, const DropboxParams& params, uint32_t flags, DWORD& eErr,
                                      CStringW& sErr) {
    txn.m_sVerbA = "POST";
    m_lastError = DropboxErrorInfo();
    if (!params.IsEmpty()) {
        CStringA args;
        if (!DropboxMakeParams(params, args, eErr, sErr))
            return false;
        // The header form leaves the body free for file bytes; the other form makes the JSON the
        // body itself.
        if ((flags & kDropboxArgHeader) != 0) {
            txn.m_sReqHeadersA += "Dropbox-API-Arg: " + HeaderSafe(args) + "\r\n";
        } else {
            txn.m_sReqHeadersA += "Content-Type: application/json\r\n";
            txn.m_sReqBodyA = args;
        }
    }
    NerHttpConnection& conn = (flags & kDropboxOnContent) != 0 ? m_content : m_connection;
    // A redirect is the service's to name, not ours to follow.
    txn.m_bFollowRedirects = false;
    // Only an exchange whose whole request is still held in txn can be sent again. A streamed body
    // (kind 2) has its bytes handed over piece by piece and not kept, and a reply-only call merely
    // ends such a request. For these m_hRequest must also stay open between calls, so the loop
    // closes it only when repeatable.
    const bool repeatable = txn.m_nBodyKind != 2 && txn.m_nRespBodyMode != 2 && (flags & kDropboxReplyOnly) == 0;
    if (repeatable)
        BeginOperation();
    for (int attempt = 0;;) {
        if (m_pProgress != nullptr && m_pProgress->CheckStop(eErr, sErr))
            return false;
        // The count rises before the test, so at most 289 requests are sent.
        if (++attempt >= kMaxAttempts) {
            sErr += u"; DropboxV2Request: Too many retries";
            Message(2, sErr);
            return false;
        }
        if (repeatable)
            m_hRequest.Close();
        const CStringA token = m_Conn.m_sRefreshTokenA;
        // SetAt replaces the entry, so each attempt carries one authorization header with the
        // token as it is at that moment.
        txn.m_reqHeaders.SetAt("authorization", NerHttpHeaderEntry{"Authorization", "Bearer " + token});
        eErr = 0;
        sErr.Empty();
        bool ok = (flags & kDropboxReplyOnly) != 0 ? conn.FinishTxn(m_hRequest, txn, eErr, sErr)
                                                   : conn.SendRecv(m_hRequest, txn, eErr, sErr);
        if (repeatable)
            m_hRequest.Close();
        // A 206 passes, while a 416 becomes a bad-data error whose status stays in txn;
        // OpenDownload depends on that for empty files.
        if (ok && txn.m_nBodyKind != 2 && (txn.m_nStatus < 200 || txn.m_nStatus > 299)) {
            ok = false;
            eErr = kNerErrKindBadData;
            sErr.Format(u"Server says: %S (status code %d)", txn.m_sStatusTextA.GetString(),
                        static_cast<int>(txn.m_nStatus));
        }
        if (ok) {
            m_bGaveUp = false;
            m_retry.ReportRecovered();
            return true;
        }
        // A reply that does not fit in memory is the service's fault, not a lost connection.
        if (txn.m_n64RecvBodyLen > kNerHttpMaxMemoryBody) {
            m_connection.Close(true);
            m_content.Close(true);
            m_tContentUsed = 0;
            sErr.Format(u"reply body of %lld bytes is too large to be read",
                        static_cast<long long>(txn.m_n64RecvBodyLen));
            eErr = kNerErrKindBadData;
            return false;
        }
        DWORD stopErr = 0;
        CStringW stopText;
        // The stop check writes to its own variables, so the caller still gets the error of the
        // request itself.
        if ((m_pProgress != nullptr && m_pProgress->CheckStop(stopErr, stopText)) || NerIsFatalCopyError(eErr)) {
            m_connection.Close(true);
            m_content.Close(true);
            m_tContentUsed = 0;
            return false;
        }
        if (eErr == kNerErrKindNetwork && m_bReconnect) {
            m_connection.Close(true);
            m_content.Close(true);
            m_tContentUsed = 0;
            // The text is copied first because WaitBeforeRetry gets sErr to write to.
            const CStringW last = sErr;
            if (!m_retry.WaitBeforeRetry(txn.m_sUriA, last, eErr, sErr)) {
                m_bGaveUp = true;
                return false;
            }
            if (repeatable)
                continue;
            // The wait is over, but the streamed bytes are gone, so the original network error
            // goes back to the caller instead of a repeat.
            return NerFail(eErr, sErr, kNerErrKindNetwork, last);
        }
        // The first 16 characters are exactly "application/json", so a charset suffix does not
        // matter. An unreadable error body is ignored and the status text stands alone.
        if (txn.m_sRespBodyA.GetLength() > 0 &&
            txn.GetRespHeader("content-type").Left(16).CompareNoCase("application/json") == 0) {
            DWORD e = 0;
            CStringW t;
            if (ReadReply(txn, m_lastError, DropboxErrorReader, e, t) && !m_lastError.summary.IsEmpty())
                sErr += u" [" + m_lastError.summary + u"]";
        }
        const CStringW& summary = m_lastError.summary;
        // Tested ahead of the busy statuses, so a rejected token ends the call without any
        // waiting.
        if (token.IsEmpty() || txn.m_nStatus == 401) {
            sErr.Insert(0, u"Saved Tokens rejected, should re-Browse with new OAuth: ");
            eErr = 2;
            return false;
        }
        if (txn.m_nStatus == 409) {
            if (StartsWithNoCase(summary, u"path/not_found") || StartsWithNoCase(summary, u"path_lookup/not_found") ||
                StartsWithNoCase(summary, u"from_lookup/not_found")) {
                eErr = kNerErrKindNotFound;
                return false;
            }
            if (StartsWithNoCase(summary, u"path/insufficient_space"))
                return NerFail(eErr, sErr, kNerErrKindDiskFull, u"Not enough free space on Dropbox");
        }
        const uint32_t status = txn.m_nStatus;
        if (status == 429 || status == 502 || status == 503 || status == 504) {
            // The service says how long it wants; without a word from it, a busy answer waits 10 s.
            const CStringA after = txn.GetRespHeader("retry-after");
            // The fraction is dropped and one second added, so the wait is not shorter than asked:
            // "2.7" gives 3 and "5" gives 6. A 502, 503 or 504 without the header leaves the wait
            // as it was.
            if (!after.IsEmpty())
                m_retry.m_nWaitSec = static_cast<int32_t>(std::atof(after.GetString())) + 1;
            else if (status == 429)
                m_retry.m_nWaitSec = kDefaultBusyWaitSec;
            const CStringW last = sErr;
            if (!m_retry.WaitBeforeRetry(txn.m_sUriA, last, eErr, sErr)) {
                m_bGaveUp = true;
                return false;
            }
            if (repeatable)
                continue;
            return NerFail(eErr, sErr, kNerErrKindNetwork, last);
        }
        // Any other refusal, such as a 400 or an unlisted 409, is final and keeps the text built
        // above.
        return false;
    }
}

namespace {

// The call, then its reply body read by the result's reader.
template <class Result, class Reader>
bool RequestAndRead(DropboxFileSys& fs, NerHttpTxn& txn, const DropboxParams& params, uint32_t flags,
                    Result& result, Reader reader, DWORD& eErr, CStringW& sErr) {
    txn.m_sReqHeadersA += "Accept: application/json\r\n";
    return fs.DropboxV2Request(txn, params, flags, eErr, sErr) && ReadReply(txn, result, reader, eErr, sErr);
}

} // namespace

// The overloads differ only in the result type, which picks the reader. A reply that arrives but
// cannot be read also returns false.
bool DropboxFileSys::DropboxV2RequestJson(NerHttpTxn& txn, const DropboxParams& params, uint32_t flags,
                                          DropboxListFolderResult& result, DWORD& eErr, CStringW& sErr) {
    return RequestAndRead(*this, txn, params, flags, result, DropboxListFolderReader, eErr, sErr);
}

bool DropboxFileSys::DropboxV2RequestJson(NerHttpTxn& txn, const DropboxParams& params, uint32_t flags,
                                          DropboxMetadataResult& result, DWORD& eErr, CStringW& sErr) {
    return RequestAndRead(*this, txn, params, flags, result, DropboxMetadataReader, eErr, sErr);
}

bool DropboxFileSys::DropboxV2RequestJson(NerHttpTxn& txn, const DropboxParams& params, uint32_t flags,
                                          DropboxSpaceUsage& result, DWORD& eErr, CStringW& sErr) {
    return RequestAndRead(*this, txn, params, flags, result, DropboxSpaceUsageReader, eErr, sErr);
}

bool DropboxFileSys::DropboxV2RequestJson(NerHttpTxn& txn, const DropboxParams& params, uint32_t flags,
                                          CStringA& sSessionId, DWORD& eErr, CStringW& sErr) {
    return RequestAndRead(*this, txn, params, flags, sSessionId, DropboxUploadSessionReader, eErr, sErr);
}

// Makes m_content ready for the URL's host and gives back the path to request. The path is set
// before connecting, so a caller can tell a failed connect (path filled) from an unusable URL
// (path empty).
bool DropboxFileSys::OpenContentConnection(const CStringW& sUrl, CStringA& sPath, DWORD& eErr, CStringW& sErr) {
    sPath.Empty();
    CNerUrl url;
    if (!url.Parse(sUrl.GetString()) || url.GetHostNameLength() == 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"failed to parse URL");
    sPath = Narrow(CStringW(url.GetUrlPath()) + url.GetExtraInfo());
    const CStringA host = NerWideToUtf8(CStringW(url.GetHostName()));
    // The published service is on 443; a private deployment or a test names its port.
    const int32_t port = url.GetPort() != 0 ? url.GetPort() : 443;
    const time_t now = std::time(nullptr);
    // Reuse needs the same host and port and a last use less than kDropboxContentKeepSec ago;
    // otherwise the old connection is closed and a new one made.
    if (m_tContentUsed != 0 && m_content.m_sHostA == host && m_content.m_nPort == port &&
        now - m_tContentUsed < kDropboxContentKeepSec) {
        // The open connection may still hold the progress object of an earlier operation, so the
        // connection and its socket are both given the present one.
        m_content.m_pProgress = m_pProgress;
        m_content.m_sock.SetProgress(m_pProgress);
        return true;
    }
    if (m_tContentUsed != 0)
        m_content.Close(false);
    // Cleared before connecting, so a failed attempt leaves no time that would make the connection
    // look reusable.
    m_tContentUsed = 0;
    NerHttpConnParams params;
    params.m_sHostA = host;
    params.m_nPort = port;
    params.m_bHttps = true;
    params.m_bUseProxy = m_Conn.m_bUseProxy;
    if (!m_content.Connect(params, m_pProgress, eErr, sErr))
        return false;
    m_tContentUsed = now;
    return true;
}

} // namespace NER
