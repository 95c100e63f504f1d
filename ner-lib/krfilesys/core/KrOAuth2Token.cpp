// The token request of OAuth2 and the reader of its JSON reply.
#include "krfilesys/core/KrOAuth2.h"

#include "portable/formats/ner-stream.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/http/ner-httptxn.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr int32_t kTokenConnectAttempts = 5;
constexpr int32_t kTokenFirstConnectTimeout = 2;

// One member of the form body. Codes, tokens and secrets may hold "&", "=" or "+", which would
// otherwise split a value or change it on the way.
void AppendField(CStringA& body, const char* name, const CStringA& value) {
    if (!body.IsEmpty())
        body += "&";
    body += name;
    body += "=";
    body += NerFormEncode(value);
}

// The member's string value into the field that takes it; any other member is skipped whole.
CStringA* FieldOf(KrOAuth2TokenReply& reply, const CStringA& name) {
    if (name == "access_token")
        return &reply.m_sAccessToken;
    if (name == "refresh_token")
        return &reply.m_sRefreshToken;
    if (name == "expires_in")
        return &reply.m_sExpiresIn;
    if (name == "user_id")
        return &reply.m_sUserId;
    return nullptr;
}

} // namespace

bool KrOAuth2ReadTokenReply(KrOAuth2TokenReply& reply, CNerStream& reader, DWORD& eErr, CStringW& sErr) {
    BYTE ch = 0;
    if (!reader.JsonExpectChar('{', ch, eErr, sErr))
        return false;
    if (ch == '}')
        return reader.JsonSkipWhitespace(ch, false, eErr, sErr);
    for (;;) {
        CStringA name;
        if (!reader.JsonReadName(false, name, eErr, sErr) || !reader.JsonExpectChar(':', ch, eErr, sErr))
            return false;
        CStringA* field = (ch == '"' || ch == '\'') ? FieldOf(reply, name) : nullptr;
        const bool read = field != nullptr ? reader.JsonReadStringA(false, *field, eErr, sErr)
                                           : reader.JsonSkipValue(0, eErr, sErr);
        if (!read || !reader.JsonSkipWhitespace(ch, false, eErr, sErr))
            return false;
        if (ch == '}')
            return true;
        if (ch != ',')
            return reader.JsonUnexpectedChar(static_cast<char>(ch), eErr, sErr);
        if (!reader.JsonSkipWhitespace(ch, true, eErr, sErr))
            return false;
    }
}

bool KrOAuth2RequestToken(NerHttpConnParams params, const CStringA& sClientId, const CStringA& sClientSecret,
                          const CStringA& sRedirectUri, const CStringA& sAuthCode, CStringA& sRefreshToken,
                          CStringA& sAccessToken, CStringA& sExpiresIn, BYTE& bInvalidGrant,
                          ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr,
                          const CStringA& sCodeVerifier) {
    const bool refresh = sAuthCode.IsEmpty();
    bInvalidGrant = 0;
    sAccessToken.Empty();
    sExpiresIn.Empty();
    if (sClientId.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty client ID");
    if (sClientSecret.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty client secret");
    if (refresh && sRefreshToken.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"authorization_code and refresh_token are both empty");

    NerHttpTxn txn;
    txn.m_sVerbA = "POST";
    txn.m_sReqHeadersA = "Content-Type: application/x-www-form-urlencoded\r\n";
    CStringA body;
    AppendField(body, "client_id", sClientId);
    if (!sRedirectUri.IsEmpty())
        AppendField(body, "redirect_uri", sRedirectUri);
    AppendField(body, "client_secret", sClientSecret);
    CStringW label;
    if (refresh) {
        AppendField(body, "refresh_token", sRefreshToken);
        body += "&grant_type=refresh_token";
        label = u"Refreshing token";
    } else {
        AppendField(body, "code", sAuthCode);
        if (!sCodeVerifier.IsEmpty())
            AppendField(body, "code_verifier", sCodeVerifier);
        body += "&grant_type=authorization_code";
        label = u"Obtaining initial tokens";
        sRefreshToken.Empty();
    }
    txn.m_sReqBodyA = body;

    if (!NerHttpDoTxnAndCloseEx(txn, params, kTokenConnectAttempts, kTokenFirstConnectTimeout, pProgress,
                                eErr, sErr)) {
        if (txn.m_sRespBodyA.Find("invalid_grant") >= 0)
            bInvalidGrant = 1;
        sErr = label + u": " + sErr;
        return false;
    }

    KrOAuth2TokenReply reply;
    CStringA replyText = txn.m_sRespBodyA;
    CNerStreamPtr reader;
    NerOpenStringReadStream(&replyText, reader);
    DWORD eRead = 0;
    CStringW sRead;
    if (!KrOAuth2ReadTokenReply(reply, *reader, eRead, sRead))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Oarsing in " + label + u": " + sRead);
    if (reply.m_sAccessToken.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Missing access_token in response, in " + label);
    if (refresh) {
        if (!reply.m_sRefreshToken.IsEmpty())
            sRefreshToken = reply.m_sRefreshToken;
    } else {
        sRefreshToken = reply.m_sRefreshToken;
    }
    sAccessToken = reply.m_sAccessToken;
    sExpiresIn = reply.m_sExpiresIn;
    return true;
}

} // namespace NER
