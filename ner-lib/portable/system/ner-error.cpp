#include "portable/system/ner-error.h"

#include <string>

#include "portable/system/ner-textconv.h"
#include "platform/errors.h"

namespace NER {

namespace {

// The sentences of the numbers the HTTP client's second transport reports (12001 and up); the
// system has none for them.
struct InternetSentence {
    DWORD code;
    const char16_t* text;
};
constexpr InternetSentence kInternetSentences[] = {
    {12002, u"The operation timed out"},
    {12003, u"The server returned an extended error"},
    {12004, u"An internal error occurred in the HTTP transport"},
    {12007, u"The server name could not be resolved"},
    {12013, u"The user name was not accepted"},
    {12014, u"The password was not accepted"},
    {12015, u"The login failed"},
    {12029, u"A connection with the server could not be established"},
    {12030, u"The connection with the server was ended abnormally"},
    {12031, u"The connection with the server was reset"},
    {12032, u"The request must be sent again"},
    {12037, u"The server's certificate is not valid at this date"},
    {12038, u"The server's certificate names another host"},
    {12041, u"The content is not entirely secure"},
    {12044, u"The server asks for a client certificate"},
    {12045, u"The server's certificate was issued by an authority that is not trusted"},
    {12046, u"Client certificates are not set up on this computer"},
    {12054, u"The server asks for a Fortezza login"},
    {12055, u"The server's certificate has errors"},
    {12056, u"The server's certificate could not be checked for revocation"},
    {12057, u"The revocation check of the server's certificate failed"},
    {12111, u"The session was aborted"},
    {12150, u"The requested header was not found"},
};

const char16_t* InternetSentenceOf(DWORD code) {
    for (const InternetSentence& entry : kInternetSentences)
        if (entry.code == code)
            return entry.text;
    return nullptr;
}

// The sentence of a number, false when neither table has one.
bool SentenceOf(DWORD code, int err, CStringW& text) {
    if (const char16_t* internet = InternetSentenceOf(code)) {
        text = internet;
        return true;
    }
    std::string message;
    // The system's sentence is taken exactly as it comes, nothing trimmed.
    if (!NerSystemErrorMessage(code, err, message))
        return false;
    text = NerUtf8ToWide(message.c_str());
    return true;
}

CStringW TextOf(DWORD code, int err) {
    CStringW text;
    if (!SentenceOf(code, err, text))
        text = u"Unknown Error";
    // HRESULTs are looked up by their hexadecimal form, Win32 numbers by their decimal one.
    if (static_cast<int32_t>(code) < 0)
        text.AppendFormat(u" (error 0x%0X)", code);
    else
        text.AppendFormat(u" (error %d)", static_cast<int32_t>(code));
    return text;
}

} // namespace

DWORD NerWin32ErrorKind(DWORD code) {
    switch (code) {
    case ERROR_DISK_FULL:
        return kNerErrKindDiskFull;
    case ERROR_BAD_NETPATH:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NETNAME_DELETED:
    case ERROR_SEM_TIMEOUT:
    case ERROR_NETWORK_UNREACHABLE:
        return kNerErrKindNetwork;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_INVALID_OWNER:
        return kNerErrKindAccess;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return kNerErrKindInUse;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NO_MORE_FILES:
        return kNerErrKindNotFound;
    case ERROR_NOT_READY:
        return kNerErrKindNotReady;
    case ERROR_DIR_NOT_EMPTY:
        return kNerErrKindNotEmpty;
    case ERROR_ALREADY_EXISTS:
        return kNerErrKindExists;
    default:
        // Closed on purpose: a write-protected disk (19) or an existing file (80) stays general.
        return kNerErrKindGeneral;
    }
}

CStringW NerGetWin32ErrorText(DWORD code) {
    return TextOf(code, 0);
}

CStringW NerGetSysErrorText(DWORD code, const char16_t* pszModule) {
    // One table serves every module: the transport's numbers do not meet the system's.
    (void)pszModule;
    CStringW text;
    if (SentenceOf(code, 0, text)) {
        text.AppendFormat(u" (error %d)", static_cast<int32_t>(code));
        return text;
    }
    text.Format(u"Error %d (%0x) (form err %d)", static_cast<int32_t>(code), code, kNerMessageNotFound);
    return text;
}

CStringW NerGetLastErrorText() {
    // The errno behind the last error names an unmapped kernel error better than its number.
    return TextOf(NerGetLastError(), NerGetLastErrno());
}

CStringW NerGetErrorTextAndCode(DWORD code, DWORD& eErr) {
    CStringW text = NerGetWin32ErrorText(code);
    eErr = NerWin32ErrorKind(code);
    return text;
}

bool NerIsFatalCopyError(DWORD eErr) {
    return eErr == 5 || eErr == kNerErrKindDiskFull || eErr == 11 || eErr == kNerErrKindStopped ||
           eErr == kNerErrKindNoReply;
}

bool NerIsRetryCopyError(DWORD eErr) {
    return eErr == kNerErrKindNetwork || eErr == 12;
}

} // namespace NER
