// Where Win32 error numbers enter the program's own error scheme. Every failing operation hands
// its caller an error kind (a small number, eErr) and an error text (a whole English sentence,
// sErr); when the failure comes from the system, the text is the system's sentence for the
// Win32 number followed by that number, and the kind comes from one closed table, kept here and
// nowhere else.
//
// Free functions without shared state: any thread may call them. NerGetLastErrorText reads the
// calling thread's own last error.
#pragma once

#include "platform/types.h"
#include "portable/base/ner-string.h"

namespace NER {

// The kinds of the error scheme. The table below produces the first nine; the others are set
// where the failure is found.
constexpr DWORD kNerErrKindNetwork = 4;      // network, network path or remote host unreachable
constexpr DWORD kNerErrKindGeneral = 6;      // every other failure
constexpr DWORD kNerErrKindAccess = 7;       // access denied, privilege missing
constexpr DWORD kNerErrKindInUse = 8;        // file in use or locked by another process
constexpr DWORD kNerErrKindBadData = 9;      // data that cannot be used
constexpr DWORD kNerErrKindDiskFull = 10;    // no space left
constexpr DWORD kNerErrKindStopped = 13;     // the user asked to stop
constexpr DWORD kNerErrKindNoReply = 14;     // no reply within the time-out
constexpr DWORD kNerErrKindWaitTimeout = 15; // a wait ran out of time
constexpr DWORD kNerErrKindNotFound = 17;    // file, folder or path does not exist
constexpr DWORD kNerErrKindNotReady = 18;    // device not ready
constexpr DWORD kNerErrKindEndOfData = 19;   // a stream has no more data
constexpr DWORD kNerErrKindExists = 20;      // the object already exists
constexpr DWORD kNerErrKindNotEmpty = 21;    // the folder is not empty

// The system's sentence for the number, as the system gives it (the numbers of the HTTP
// client's second transport, 12001 and up, have sentences of the program's own), then
// " (error %d)", or
// " (error 0x%0X)" when the number read as signed is negative (an HRESULT). A number without a
// sentence reads "Unknown Error" with the suffix. Never fails.
CStringW NerGetWin32ErrorText(DWORD code);

// The same lookup for a caller that names the module whose numbers it reports (the HTTP
// client's second transport names "wininet.dll"): the sentence and " (error %d)"; a number
// without a sentence reads "Error %d (%0x) (form err %d)" with the number twice and 317, the
// lookup's own "no message" number.
constexpr DWORD kNerMessageNotFound = 317;
CStringW NerGetSysErrorText(DWORD code, const char16_t* pszModule);
// The same function under the name the window programs' utilities give it (a message id and
// the module whose numbers it is, or null); HTTP and snapshot code call it from worker threads.
inline CStringW NerGetErrorMessageText(DWORD messageId, const char16_t* pszModule) {
    return NerGetSysErrorText(messageId, pszModule);
}

// The text of the calling thread's last error, read now: call it right after the failing call.
CStringW NerGetLastErrorText();

// NerGetWin32ErrorText, and the kind of the number into eErr.
CStringW NerGetErrorTextAndCode(DWORD code, DWORD& eErr);

// The kind of a Win32 number alone: the closed table, every number not in it is general (6).
DWORD NerWin32ErrorKind(DWORD code);

// The kinds on which a copy, a transfer or a listing gives up at once instead of going on with
// the next item or attempt: 5, disk full (10), out of memory (11), stopped (13) and no reply
// within the time-out (14).
bool NerIsFatalCopyError(DWORD eErr);
// The kinds on which another attempt may succeed: the network or host unreachable (4) and an
// exchange that must be repeated (12).
bool NerIsRetryCopyError(DWORD eErr);

// Fills a caller's error out-parameters and gives false: `return NerFail(eErr, sErr, 6, u"...")`.
inline bool NerFail(DWORD& eErr, CStringW& sErr, DWORD code, const CStringW& text) {
    eErr = code;
    sErr = text;
    return false;
}

} // namespace NER

using NER::NerFail;
using NER::NerGetErrorMessageText;
using NER::NerGetErrorTextAndCode;
using NER::NerGetLastErrorText;
using NER::NerGetSysErrorText;
using NER::NerGetWin32ErrorText;
using NER::NerIsFatalCopyError;
using NER::NerIsRetryCopyError;
using NER::NerWin32ErrorKind;
