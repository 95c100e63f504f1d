// The transaction drivers (one request for a URL, on a given or a fresh connection, with the
// fallback transport, the proxy test request), the header numbers and server error report of a
// response, and the Passport 1.4 login.
#include "portable/http/ner-http-drivers.h"

#include "portable/collections/ner-lock.h"
#include "portable/http/ner-http-auth.h"
#include "portable/http/ner-http-proxy.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-secret-text.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

void Say(ICopyProgress* pProgress, int level, const CStringW& text) {
    if (pProgress != nullptr)
        pProgress->Message(level, text);
}

// The local path of a "file://" URL: what follows the prefix (any letter case), which must be an
// absolute path; "file:///etc/x" is "/etc/x".
bool ReadFileUrl(NerHttpTxn& txn, const CStringW& sUrl, DWORD& eErr, CStringW& sErr) {
    static const CStringW kPrefix = u"file://";
    if (!sUrl.StartsWithNoCase(kPrefix) || sUrl.GetLength() <= kPrefix.GetLength() ||
        sUrl[kPrefix.GetLength()] != u'/')
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Bad File URL: " + NerMaskUrlPasswords(sUrl));
    const CStringW path = sUrl.Mid(kPrefix.GetLength());
    CStringA body;
    CStringW sFileErr;
    if (!NerReadFileToStringA(path, kNerHttpFileUrlMaxBytes, body, eErr, sFileErr)) {
        sErr = u"reading file://: " + sFileErr;
        return false;
    }
    txn.m_sRespBodyA = body;
    return true;
}

CStringA HeaderContext(const NerHttpTxn& txn, const CStringA& sName) {
    return txn.m_sVerbA + ": " + sName;
}

bool HeaderMissing(const CStringA& sName, DWORD& eErr, CStringW& sErr) {
    return NerFail(eErr, sErr, kNerErrKindBadData,
                   u"field '" + CStringW(sName) + u"' is missing in response");
}

struct PassportSetting {
    CNerCriticalSection lock;
    CStringA nexus;
};

PassportSetting& ThePassport() {
    static PassportSetting setting;
    return setting;
}

CStringA ChallengeValue(const NerHttpAuthSchemes& challenge, const char* pszName) {
    const auto* pScheme = challenge.Lookup(CStringA("passport1.4"));
    if (pScheme == nullptr)
        return CStringA();
    const auto* pValue = pScheme->m_value.m_params.Lookup(CStringA(pszName));
    return pValue == nullptr ? CStringA() : pValue->m_value;
}

} // namespace

// ---- the drivers -----------------------------------------------------------------------------------

bool NerHttpDoTxn(NerHttpTxn& txn, NerHttpConnParams& params, NerHttpConnection& conn,
                  ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr, bool bAllowFileUrl) {
    txn.m_respHeaders.RemoveAll();
    txn.m_respCookies.m_cookies.RemoveAll();
    CNerUrl url;
    if (!url.Parse(params.m_sUrl.GetString()))
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"cannot crack URL " + NerMaskUrlPasswords(params.m_sUrl));
    const int32_t scheme = url.GetScheme();
    if (scheme == CNerUrl::kSchemeFile && bAllowFileUrl)
        return ReadFileUrl(txn, params.m_sUrl, eErr, sErr);
    if (scheme != CNerUrl::kSchemeHttp && scheme != CNerUrl::kSchemeHttps)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"bad URL: " + NerMaskUrlPasswords(params.m_sUrl));
    if (!NerHttpConnectUrl(params, conn, txn, pProgress, eErr, sErr)) {
        conn.Close(true);
        return false;
    }
    CNerInternetHandle hRequest;
    const bool ok = conn.SendRecv(hRequest, txn, eErr, sErr);
    hRequest.Close();
    conn.Close(true);
    return ok;
}

bool NerHttpDoTxnAndClose(NerHttpTxn& txn, NerHttpConnParams& params, ICopyProgress* pProgress, DWORD& eErr,
                          CStringW& sErr, bool bAllowFileUrl) {
    NerHttpConnection conn;
    return NerHttpDoTxn(txn, params, conn, pProgress, eErr, sErr, bAllowFileUrl);
}

bool NerHttpDoTxnAndCloseEx(NerHttpTxn& txn, NerHttpConnParams& params, int32_t nConnectAttempts,
                            int32_t nConnectTimeout, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    params.m_nConnectAttempts = nConnectAttempts;
    params.m_nConnectTimeout = nConnectTimeout;
    return NerHttpDoTxnAndClose(txn, params, pProgress, eErr, sErr);
}

bool DoNerHttpTxnAndCloseTryBoth(NerHttpTxn& txn, NerHttpConnParams& params, ICopyProgress* pProgress,
                                 DWORD& eErr, CStringW& sErr) {
    params.m_bUseWinInet = false;
    if (NerHttpDoTxnAndClose(txn, params, pProgress, eErr, sErr)) {
        Say(pProgress, 2, u"DoNerHttpTxnAndCloseTryBoth: Native transaction OK");
        return true;
    }
    CStringW text;
    text.Format(u"DoNerHttpTxnAndCloseTryBoth: Native transaction failed: %s", sErr);
    Say(pProgress, 2, text);
    const DWORD eFirst = eErr;
    const CStringW sFirst = sErr;
    params.m_bUseWinInet = true;
    if (NerHttpDoTxnAndClose(txn, params, pProgress, eErr, sErr))
        return true;
    text.Format(u"DoNerHttpTxnAndCloseTryBoth: WinInet transaction failed: %s", sErr);
    Say(pProgress, 2, text);
    eErr = eFirst;
    sErr = sFirst + u"; WinInet: " + sErr;
    return false;
}

bool DoNerHttpTestTxn(NerHttpConnParams& params, NerHttpConnection& conn, const CStringA& sTargetA,
                      ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    CStringW text;
    text.Format(u"DoNerHttpTestTxn: url=%s proxy=%s", NerMaskUrlPasswords(params.m_sUrl),
                NerGetEffectiveProxy().Dump());
    Say(pProgress, 4, text);
    if (!conn.Connect(params, pProgress, eErr, sErr)) {
        Say(pProgress, 2, u"Cannot Connect to " + NerMaskUrlPasswords(params.m_sUrl) + u": " + sErr);
        return false;
    }
    NerHttpTxn txn;
    txn.m_sVerbA = "GET";
    txn.m_sUriA = sTargetA;
    CNerInternetHandle hRequest;
    const bool ok = conn.SendRecv(hRequest, txn, eErr, sErr);
    hRequest.Close();
    if (!ok)
        Say(pProgress, 2, u"Cannot SendRecv to " + NerMaskUrlPasswords(params.m_sUrl) + u": " + sErr);
    return ok;
}

// ---- what a response says --------------------------------------------------------------------------

void NerHttpApplyServerError(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    if (eErr == kNerErrKindOneTimePassword)
        return;
    const CStringA reason = txn.GetRespHeader("reason");
    if (!reason.IsEmpty()) {
        CStringW decoded, sBad;
        if (!NerUtf8ToWideChecked(reason, decoded, sBad)) {
            decoded = u"Bad UTF-8: ";
            for (int i = 0; i < reason.GetLength(); ++i)
                decoded.AppendChar(static_cast<char16_t>(static_cast<unsigned char>(reason[i])));
        }
        txn.m_sStatusTextA = reason;
        sErr = u"server: " + decoded;
    }
    const CStringA code = txn.GetRespHeader("x-ner-err");
    if (code.IsEmpty())
        return;
    int32_t value = 0;
    DWORD eParse = 0;
    CStringW sParse;
    if (!KrParseInt32(code, "x-ner-err", value, eParse, sParse)) {
        eErr = kNerErrKindBadData;
        return;
    }
    // Kinds that would make a caller reconnect, ask for proxy credentials or believe the user
    // stopped: a server cannot mean them, so they read as its failure.
    if (value == 6 || value == 4 || value == 1 || value == 13)
        value = kNerErrKindBadData;
    eErr = static_cast<DWORD>(value);
}

bool NerHttpTxn::GetRespHeaderInt64(const CStringA& sLowerName, int64_t& value, DWORD& eErr,
                                    CStringW& sErr) const {
    const CStringA text = GetRespHeader(sLowerName);
    if (text.IsEmpty())
        return HeaderMissing(sLowerName, eErr, sErr);
    return KrParseInt64(text, HeaderContext(*this, sLowerName).GetString(), value, eErr, sErr);
}

bool NerHttpTxn::GetRespHeaderUInt64(const CStringA& sLowerName, uint64_t& value, DWORD& eErr,
                                     CStringW& sErr) const {
    const CStringA text = GetRespHeader(sLowerName);
    if (text.IsEmpty())
        return HeaderMissing(sLowerName, eErr, sErr);
    return KrParseUInt64(text, HeaderContext(*this, sLowerName).GetString(), value, eErr, sErr);
}

bool NerHttpTxn::GetRespHeaderUInt32(const CStringA& sLowerName, bool bRequired, uint32_t& value, DWORD& eErr,
                                     CStringW& sErr) const {
    const CStringA text = GetRespHeader(sLowerName);
    if (text.IsEmpty()) {
        if (bRequired)
            return HeaderMissing(sLowerName, eErr, sErr);
        value = 0;
        return true;
    }
    return KrParseUInt32(text, HeaderContext(*this, sLowerName).GetString(), value, eErr, sErr);
}

// ---- Passport 1.4 ----------------------------------------------------------------------------------

void NerHttpSetPassportNexus(const CStringA& sHostA) {
    CNerLockGuard guard(&ThePassport().lock);
    ThePassport().nexus = sHostA;
}

CStringA NerHttpGetPassportNexus() {
    CNerLockGuard guard(&ThePassport().lock);
    return ThePassport().nexus;
}

bool NerHttpPassportLoginUrl(const CStringA& sPassportUrlsA, CStringA& sUrlA, DWORD& eErr, CStringW& sErr) {
    const int at = sPassportUrlsA.Find("DALogin");
    const int equals = at < 0 ? -1 : sPassportUrlsA.FindChar('=', at);
    if (equals < 0)
        return NerFail(eErr, sErr, kNerErrKindBadData,
                       u"Passport auth error: no DALogin in passporturls: " + CStringW(sPassportUrlsA));
    const int comma = sPassportUrlsA.FindChar(',', equals + 1);
    const CStringA host =
        comma < 0 ? sPassportUrlsA.Mid(equals + 1) : sPassportUrlsA.Mid(equals + 1, comma - equals - 1);
    if (host.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindBadData,
                       u"Passport auth error: empty DALogin in passporturls: " + CStringW(sPassportUrlsA));
    sUrlA = "https://" + host;
    return true;
}

CStringA NerHttpPassportSignInLine(const NerHttpAuthSchemes& challenge, const CStringW& sUserId,
                                   const CStringW& sPasswd, const CStringA& sVerbA, const CStringA& sUrlA) {
    CStringA line;
    line.Format("Authorization: Passport1.4 sign-in=%s,pwd=%s,OrgVerb=%s,OrgUrl=%s,ct=%s,rver=%s,wp=%s,id=%s,"
                "ru=%s,lc=%s\r\n",
                NerUrlEscape(sUserId).GetString(), NerUrlEscape(sPasswd).GetString(), sVerbA.GetString(),
                sUrlA.GetString(), ChallengeValue(challenge, "ct").GetString(),
                ChallengeValue(challenge, "rver").GetString(), ChallengeValue(challenge, "wp").GetString(),
                ChallengeValue(challenge, "id").GetString(), ChallengeValue(challenge, "ru").GetString(),
                ChallengeValue(challenge, "lc").GetString());
    return line;
}

bool NerHttpPassportAuthLine(const CStringA& sAuthInfoA, CStringA& sLineA, DWORD& eErr, CStringW& sErr) {
    const int at = sAuthInfoA.Find("from-PP");
    if (at < 0)
        return NerFail(eErr, sErr, kNerErrKindBadData, u"Bad from-PP: " + CStringW(sAuthInfoA));
    const CStringA tail = sAuthInfoA.Mid(at);
    if (tail.GetLength() < 20)
        return NerFail(eErr, sErr, kNerErrKindBadData, u"Passport auth bad: " + CStringW(tail));
    sLineA = "Authorization: Passport1.4 " + tail + "\r\n";
    return true;
}

bool NerHttpPassportAuth(CStringA& sLineA, const NerHttpAuthSchemes& challenge, bool bUseProxy,
                         const CStringW& sUserId, const CStringW& sPasswd, const NerHttpTxn& challenged,
                         const CStringA& sChallengedUrlA, DWORD& eErr, CStringW& sErr) {
    const CStringA nexus = NerHttpGetPassportNexus();
    if (nexus.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindServerAuth,
                       u"Passport auth error: no Passport login service is configured");

    NerHttpConnParams first;
    first.m_sUrl = u"https://" + CStringW(nexus) + u"/rdr/pprdr.asp";
    first.m_bUseCookies = true;
    first.m_bSaveCookies = true;
    first.m_bUseProxy = bUseProxy;
    NerHttpTxn nexusTxn;
    nexusTxn.m_sVerbA = "GET";
    if (!NerHttpDoTxnAndClose(nexusTxn, first, nullptr, eErr, sErr))
        return false;
    CStringA loginUrl;
    if (!NerHttpPassportLoginUrl(nexusTxn.GetRespHeader("passporturls"), loginUrl, eErr, sErr))
        return false;

    NerHttpConnParams second;
    second.m_sUrl = CStringW(loginUrl);
    second.m_bUseProxy = bUseProxy;
    NerHttpTxn loginTxn;
    loginTxn.m_sVerbA = "GET";
    loginTxn.m_sReqHeadersA =
        NerHttpPassportSignInLine(challenge, sUserId, sPasswd, challenged.m_sVerbA, sChallengedUrlA);
    if (!NerHttpDoTxnAndClose(loginTxn, second, nullptr, eErr, sErr)) {
        sErr.Insert(0, u"Passport auth error: ");
        eErr = kNerErrKindBadData;
        return false;
    }
    return NerHttpPassportAuthLine(loginTxn.GetRespHeader("authentication-info"), sLineA, eErr, sErr);
}

} // namespace NER
