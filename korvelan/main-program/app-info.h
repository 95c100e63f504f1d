// The main program's process-wide values that start-up sets and the rest of the program reads
// (the UI thread's id, the start time, whether the hives could be written, the product texts),
// the "--- App Info ---" block of the log, and the one way
// the program saves the job list after a change (KrSaveJobListOrShowError).
//
// Threads: start-up sets the values on the main thread before other threads start; afterwards
// they are only read. KrSaveJobListOrShowError runs on the UI thread.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "portable/base/ner-string.h"

namespace NER {

class CKorvelanSettings;

extern DWORD g_dwKrMainThreadId;
extern int64_t g_tKrStartTime; // seconds since 1970, taken once the job list is loaded
extern bool g_bKrHkcuWritable;
extern bool g_bKrHklmWritable;
extern bool g_bKrHkcrWritable;

// The product's texts, set by KrInitProductStrings: the display name "Korvelan", the web site
// host, the support address, the error-report page's path and the support page's address.
struct KrProductStrings {
    CStringW m_sDisplayName = u"Nerin Product";
    CStringW m_sWebSiteHost;
    CStringW m_sSupportEmail;
    CStringW m_sErrorReportPath;
    CStringW m_sSupportPage;
};
const KrProductStrings& KrProduct();
void KrInitProductStrings();
// The support address of the build.
constexpr const char16_t* kKrSupportEmail = u"support@korvelan.com";

// Fills the text with the App Info block: the program path, the product and version with the
// build time, the system's name and version line, "IE: " (empty on Linux) and the locale.
void LogAppInfo(CStringW& sText);

// Saves the job list with the reason logged; when that fails, shows the error in an error box
// owned by the main window while it exists. True when saved.
bool KrSaveJobListOrShowError(const CStringW& sReason);
// The same for the given job list (the process's is KrSettings()).
bool KrSaveJobListOrShowError(CKorvelanSettings& settings, const CStringW& sReason);

} // namespace NER

using NER::g_bKrHkcrWritable;
using NER::g_bKrHkcuWritable;
using NER::g_bKrHklmWritable;
using NER::g_dwKrMainThreadId;
using NER::g_tKrStartTime;
using NER::KrInitProductStrings;
using NER::KrProduct;
using NER::KrProductStrings;
using NER::KrSaveJobListOrShowError;
using NER::LogAppInfo;
