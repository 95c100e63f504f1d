#include "windows/system/NerCrashUpload.h"

#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-site.h"
#include "portable/net/ner-mime.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

NerCrashReportSettings g_crashSettings;

// The host setting as host and port of an HTTPS URL; a host that names another scheme, a path
// or nothing is refused.
bool ParseUploadHost(const CStringA& sHostA, NerUrlParts& parts, DWORD& eErr, CStringW& sErr) {
    CStringW host(sHostA.GetString());
    if (host.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"KrSendMiniDump: no upload host is set");
    if (host.Find(u"://") >= 0 && !host.StartsWithNoCase(u"https://"))
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"KrSendMiniDump: crash reports are sent over HTTPS only, not to " + host);
    if (!host.StartsWithNoCase(u"https://"))
        host.Insert(0, u"https://");
    if (!NerParseUrlParts(parts, host) || parts.m_nSchemeCode != 2 || parts.m_sHost.IsEmpty() ||
        !parts.m_sPath.IsEmpty() || !parts.m_sUser.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"KrSendMiniDump: bad upload host " + CStringW(sHostA.GetString()));
    return true;
}

// Part 1, the head of part 2, the zip, its line end and the closing delimiter, in one attempt.
bool SendBody(NerHttpConnection& conn, CNerInternetHandle& hRequest, NerHttpTxn& txn,
              const CStringA& sBoundary, const CStringA& sNameA, const CStringA& sDisposition,
              const CStringW& sZipPath, DWORD& eErr, CStringW& sErr) {
    return NerHttpSendMultipartText(conn, hRequest, txn, sBoundary, "text/plain", "form-data; name=\"name\"",
                                    sNameA, eErr, sErr) &&
           NerHttpSendMultipartFile(conn, hRequest, txn, sBoundary, "application/octet-stream", sDisposition,
                                    sZipPath, eErr, sErr) &&
           NerHttpSendMultipartDelimiter(conn, hRequest, txn, sBoundary + "--", eErr, sErr);
}

} // namespace

void NerSetCrashReportSettings(const NerCrashReportSettings& settings) {
    g_crashSettings = settings;
    g_crashSettings.sVersionA = g_crashSettings.sVersionA.Left(30);
}

const NerCrashReportSettings& NerGetCrashReportSettings() {
    return g_crashSettings;
}

bool KrUploadDiagnosticZip(const CStringA& sHostA, const CStringA& sPathA, const CStringW& sZipPath,
                           CStringA& sResponseA, DWORD& eErr, CStringW& sErr) {
    CStringA name;
    name += kNerUploadPlatformDigit;
    name += "-";
    name += g_crashSettings.sVersionA.Left(30);
    return KrSendMiniDump(name, sHostA, sPathA, sZipPath, sResponseA, eErr, sErr);
}

bool KrSendMiniDump(const CStringA& sNameA, const CStringA& sHostA, const CStringA& sPathA,
                    const CStringW& sZipPath, CStringA& sResponseA, DWORD& eErr, CStringW& sErr) {
    sResponseA.Empty();
    ULONGLONG size = 0;
    if (!NerGetFileSize(sZipPath, size, eErr, sErr))
        return false;
    NerUrlParts url;
    if (!ParseUploadHost(sHostA, url, eErr, sErr))
        return false;

    CStringA boundary;
    NerMakeMimeBoundary(boundary);
    CStringW fileName;
    NerGetFileName(fileName, sZipPath);
    CStringA fileNameA;
    fileNameA = fileName.GetString();
    CStringA disposition;
    disposition.Format("form-data; name=\"dump\"; filename=\"%s\"", fileNameA);
    CStringA part1, head2;
    const int64_t length =
        NerMimeTextPart(boundary, "text/plain", "form-data; name=\"name\"", sNameA, part1) +
        NerMimeBinaryPartHead(boundary, "application/octet-stream", disposition, head2) +
        static_cast<int64_t>(size) + 2 + boundary.GetLength() + 8;

    NerHttpConnParams params;
    params.m_sHostA = NerWideToUtf8(url.m_sHost);
    params.m_nPort = url.m_nPort > 0 ? url.m_nPort : 443;
    params.m_bHttps = true;
    params.m_bIgnoreCertErrors = false;
    params.m_bUseWinInet = false;
    NerHttpConnection conn;
    if (!conn.Connect(params, nullptr, eErr, sErr))
        return false;

    for (int attempt = 1;; ++attempt) {
        NerHttpTxn txn;
        txn.m_sVerbA = "POST";
        txn.m_sUriA = sPathA.IsEmpty() ? CStringA("/") : sPathA;
        txn.m_sReqHeadersA.Format("Content-Type: multipart/form-data; boundary=%s\r\n", boundary);
        txn.m_nBodyKind = 2;
        txn.m_n64ReqBodyLen = length;
        // The body was streamed once; a redirect or a silent resend could not carry it.
        txn.m_bFollowRedirects = false;
        CNerInternetHandle hRequest;
        if (!conn.SendRecv(hRequest, txn, eErr, sErr) ||
            !SendBody(conn, hRequest, txn, boundary, sNameA, disposition, sZipPath, eErr, sErr))
            return false;
        bool done = conn.FinishTxn(hRequest, txn, eErr, sErr);
        if (done && (txn.m_nStatus < 200 || txn.m_nStatus > 299)) {
            CStringW text;
            text.Format(u"KrSendMiniDump: the server answered %d %S", static_cast<int>(txn.m_nStatus),
                        txn.m_sStatusTextA);
            done = NerFail(eErr, sErr, kNerErrKindBadData, text);
        }
        if (done) {
            sResponseA = txn.m_sRespBodyA;
            conn.Close(true);
            return true;
        }
        if (NerIsFatalCopyError(eErr) || !NerIsRetryCopyError(eErr))
            return false;
        hRequest.Close();
        if (attempt >= kNerUploadAttempts) {
            sErr += u"; KrSendMiniDump: too many attempts";
            return false;
        }
    }
}

} // namespace NER
