// The crash-report settings and the upload of a diagnostic zip to the report endpoint: one
// multipart/form-data POST with the name text and the zip, streamed from the file.
//
// The endpoint is reached over HTTPS with a verified certificate only: the zip holds the logs,
// the process list and the system facts, so it never goes over plain HTTP, to a server whose
// certificate does not check out, or along a redirect. The upload host, the support address and
// the support page have no built-in value: a program that sets no host uploads nothing.
//
// Threads: the settings are written once by the start-up before any crash can be handled and
// read without a lock afterwards. Each upload makes its own connection and runs on the
// caller's thread.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

struct NerCrashReportSettings {
    CStringW sProductName = u"Nerin Product"; // title of messages, first words of the crash message
    CStringW sUploadHost;                     // host[:port] of the report endpoint; empty: no upload
    CStringA sSupportEmailA;                  // named after a failed upload
    CStringA sUploadPathA = "/php/error-kr.php";
    CStringA sSupportPageA; // opened after the upload; empty: none
    CStringA sVersionA;     // the program's version text, at most 30 characters
};

void NerSetCrashReportSettings(const NerCrashReportSettings& settings);
const NerCrashReportSettings& NerGetCrashReportSettings();

// The platform digit in front of the version in the upload's name text.
constexpr char kNerUploadPlatformDigit = '9';
// Attempts of one upload while the failures are worth repeating.
constexpr int kNerUploadAttempts = 4;

// The name text "9-<version>" and KrSendMiniDump with it.
bool KrUploadDiagnosticZip(const CStringA& sHostA, const CStringA& sPathA, const CStringW& sZipPath,
                           CStringA& sResponseA, DWORD& eErr, CStringW& sErr);
// The upload. On success the response text is the body of the server's answer.
bool KrSendMiniDump(const CStringA& sNameA, const CStringA& sHostA, const CStringA& sPathA,
                    const CStringW& sZipPath, CStringA& sResponseA, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::kNerUploadAttempts;
using NER::kNerUploadPlatformDigit;
using NER::KrSendMiniDump;
using NER::KrUploadDiagnosticZip;
using NER::NerCrashReportSettings;
using NER::NerGetCrashReportSettings;
using NER::NerSetCrashReportSettings;
