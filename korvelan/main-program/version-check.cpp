#include "korvelan/main-program/version-check.h"

#include "korvelan/main-program/startup.h"
#include "krfilesys-gui/main-program/kr-program-starter.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "portable/base/ner-localize.h"
#include "portable/collections/ner-lock.h"
#include "portable/system/ner-policy.h"
#include "portable/system/ner-sysver.h"
#include "portable/system/ner-textconv.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/startup/global-progress.h"
#include "synclib/startup/language.h"
#include "synclib/startup/profile-options.h"
#include "windows/system/NerAutoUpdate.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

constexpr const char16_t* kMachineKey = u"Software\\Nerin Systems\\Korvelan";

CStringW Text(const char16_t* szKey, const char16_t* szEnglish) {
    return CLocalizedString::LookupByName(szKey, szEnglish);
}

// The text with "%1" to "%9" given in one pass, so that a value (the site's date) that holds a
// "%n" of its own stays as it is.
CStringW Fill(const CStringW& sText, const CStringW* pValues, int nValues) {
    CStringW out;
    for (int i = 0; i < sText.GetLength(); ++i) {
        const char16_t c = sText[i];
        if (c == u'%' && i + 1 < sText.GetLength() && sText[i + 1] >= u'1' && sText[i + 1] < u'1' + nValues) {
            out += pValues[sText[i + 1] - u'1'];
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

CStringW VersionText(const int32_t* pVersion) {
    CStringW s;
    s.Format(u"%d.%d.%d", static_cast<int>(pVersion[0]), static_cast<int>(pVersion[1]),
             static_cast<int>(pVersion[2]));
    return s;
}

// The setting that names the version file: the test site's while ServerAutoUpdateTest is set.
const char16_t* VersionFileSetting() {
    DWORD test = 0;
    NerRegReadDword(test, HKEY_LOCAL_MACHINE, kMachineKey, u"ServerAutoUpdateTest");
    return test != 0 ? kKrCheckVersionTestUrl : kKrCheckVersionUrl;
}

} // namespace

void KrPrepareVersionCheck(CNerAutoUpdate& update) {
    // The job server's runners, then server editions, are product lines of their own.
    if (!NerPolicyFind(u"EnterpriseRunnerConfig").GetValue().IsEmpty())
        update.m_sProductNameA = "ccrunner";
    else if (NerIsServerOs())
        update.m_sProductNameA = "serveros";
    else
        update.m_sProductNameA = "korvelan";
    update.m_sCheckVersionUrl = KrServiceDefault(VersionFileSetting());
    for (int i = 0; i < 3; ++i)
        update.m_request.m_version[i] = kKrVersion[i];
    update.m_request.m_sN = u"-----";
    // The update thread asks too, beside the UI thread's changes of the list.
    int32_t nJobs = 0;
    {
        CNerLockGuard hold(&KrSettings().GetJobArrayLock());
        nJobs = KrSettings().GetJobCount();
    }
    update.m_request.m_sC.Format(u"%d", static_cast<int>(nJobs));
}

void KrOpenDownloadPage(HWND hOwner, const CStringW& sAddress) {
    CStringW sErr;
    // The address is the update site's: a local file or another scheme would be run by the
    // opener, so only the web is opened.
    if (!KrIsWebAddress(sAddress))
        sErr = u"not a web address: " + sAddress;
    else if (KrProgramStarter().Open(sAddress, u"open", sErr))
        return;
    KrMsgBox(hOwner, u"Cannot start download: " + sErr, MB_ICONERROR);
}

CStringW KrVersionAnswerText(const CNerAutoUpdate& update, bool bAnswered, const CStringW& sErr,
                             UINT& uType) {
    uType = MB_YESNO | MB_ICONINFORMATION;
    if (!bAnswered) {
        uType = MB_YESNO | MB_ICONWARNING;
        const CStringW values[] = {sErr};
        return Fill(Text(u"Str_Update_Err_1", u"Cannot get version info:\n%1\nWould you like to go to Web "
                                              u"page with the latest Korvelan versions?"),
                    values, 1);
    }
    const CStringW sCurrent = VersionText(update.m_request.m_version);
    if (!update.m_bDoUpdate) {
        const CStringW values[] = {sCurrent};
        return Fill(Text(u"Str_Ver_NoNewVersion", u"You have version %1 installed.\nYour version is up to "
                                                  u"date. Do you want to reinstall the same version?"),
                    values, 1);
    }
    CStringW sDate = NerUtf8ToWide(update.m_sReleaseDate);
    if (sDate.IsEmpty())
        sDate = u"recently";
    const CStringW values[] = {VersionText(update.m_offeredVersion), sDate, sCurrent};
    return Fill(Text(u"Str_Ver_YesNewVersion",
                     u"Version %1 released on %2 is available for download.\nYou have version %3 installed."),
                values, 3) +
           u"\n" + Text(u"Str_Update_Ask", u"Would you like to download updated version?");
}

LRESULT KrCheckNewVersionNow(HWND hOwner) {
    CNerAutoUpdate update;
    KrPrepareVersionCheck(update);
    DWORD eErr = 0;
    CStringW sErr;
    bool bAnswered = false;
    if (update.m_sCheckVersionUrl.IsEmpty()) {
        // No built-in site: nothing is asked, and the box says which setting names one.
        sErr = CStringW(u"the update site is not set: the machine setting \"") + VersionFileSetting() +
               u"\" under Software\\Nerin Systems\\Korvelan names it";
    } else {
        const HCURSOR hOld = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
        bAnswered = update.GetVersionFromSite(
            true, [](int level, const CStringW& sText) { KrGlobalProgress().Message(level, sText); }, eErr,
            sErr);
        ::SetCursor(hOld);
    }
    UINT uType = 0;
    const CStringW sText = KrVersionAnswerText(update, bAnswered, sErr, uType);
    if (KrMsgBox(hOwner, sText, uType) == IDYES) {
        CStringW sAddress = NerUtf8ToWide(update.m_sDownloadUrl);
        if (sAddress.IsEmpty())
            sAddress = u"https://" + KrGetWebSiteHost() + u"/download";
        KrOpenDownloadPage(hOwner, sAddress);
    }
    return 0;
}

} // namespace NER
