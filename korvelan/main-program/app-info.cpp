/*
 * Keeps the product texts in one private object that KrInitProductStrings fills and KrProduct
 * hands out read-only. The log block is put together from globals set elsewhere, so it shows
 * whatever start-up has stored by then. Both save functions end in the same call, which turns a
 * failure into an error box and a false result.
 */
#include "korvelan/main-program/app-info.h"

#include "korvelan/main-program/startup.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "portable/system/ner-textconv.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/startup/language.h"
#include "windows/system/NerSysInfo.h"

namespace NER {

// Until start-up stores the real values, the hives count as not writable.
DWORD g_dwKrMainThreadId = 0;
int64_t g_tKrStartTime = 0;
bool g_bKrHkcuWritable = false;
bool g_bKrHklmWritable = false;
bool g_bKrHkcrWritable = false;

namespace {

KrProductStrings& ProductStrings() {
    // Built on first use, so a read before KrInitProductStrings gets the header's default display
    // name and four empty texts.
    static KrProductStrings strings;
    return strings;
}

} // namespace

const KrProductStrings& KrProduct() {
    return ProductStrings();
}

void KrInitProductStrings() {
    KrProductStrings& p = ProductStrings();
    p.m_sDisplayName = u"Korvelan";
    p.m_sWebSiteHost = KrGetWebSiteHost();
    p.m_sSupportEmail = kKrSupportEmail;
    p.m_sErrorReportPath = u"/php/error-kr.php";
    // Built from the host, which must therefore be set first.
    p.m_sSupportPage = u"https://" + p.m_sWebSiteHost + u"/php/krss/main/";
}

void LogAppInfo(CStringW& sText) {
    // Whatever the caller's text held is dropped, not appended to.
    sText.Empty();
    sText += u"--- App Info ---\n";
    sText += g_sProgramPath + u"\n";
    const bool portable = NerIsPortableProfile();
    sText += KrGetProductName() + u" v." + NerUtf8ToWide(kKrProgramVersion) + (portable ? u" Zov" : u"") +
             u" x64, built: " + CStringW(__DATE__ " " __TIME__) + u"\n";
    sText += g_sOsName + u"\n";
    CStringW version;
    // The mask keeps the low 16 bits of the build number: 0x040A08AE prints as 2222.
    version.Format(
        u"OS %d: %d.%d build %d, %s\n", static_cast<int>(g_osVersionInfo.dwPlatformId),
        static_cast<int>(g_osVersionInfo.dwMajorVersion), static_cast<int>(g_osVersionInfo.dwMinorVersion),
        static_cast<int>(g_osVersionInfo.dwBuildNumber & 0xFFFF), CStringW(g_osVersionInfo.szCSDVersion));
    sText += version;
    sText += u"IE: " + g_sIeVersion + u"\n";
    sText += u"Locale: " + g_sUserLanguage + u"\n";
}

bool KrSaveJobListOrShowError(const CStringW& sReason) {
    return KrSaveJobListOrShowError(KrSettings(), sReason);
}

bool KrSaveJobListOrShowError(CKorvelanSettings& settings, const CStringW& sReason) {
    DWORD eErr = 0;
    CStringW sErr;
    // On failure only the error text reaches the user; the code in eErr is dropped.
    if (SaveJobsGroupsOptionsAccounts(settings, CStringW(), sReason, true, false, eErr, sErr))
        return true;
    // A null owner is the main window while it exists, none before.
    KrMsgBox(nullptr, sErr, MB_ICONERROR);
    return false;
}

} // namespace NER
