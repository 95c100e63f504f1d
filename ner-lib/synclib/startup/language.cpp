// Language start-up: the choice of the language file, its setting in the user hive, and the
// texts and addresses that depend on the language.
#include "synclib/startup/language.h"

#include <iterator>
#include <mutex>

#include "platform/errors.h"
#include "platform/osfacts.h"
#include "platform/registry.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "synclib/engine/decide-texts.h"
#include "synclib/engine/exec-texts.h"
#include "synclib/engine/state-scan-texts.h"
#include "synclib/engine/sync-texts.h"
#include "synclib/jobs/jobs-texts.h"
#include "windows/system/NerFile.h"
#include "windows/system/NerSysInfo.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

CStringW& ProgramFolderOverride() {
    static CStringW s;
    return s;
}

// The program file's folder, "/" separated, without a trailing "/".
CStringW ProgramFolder() {
    if (!ProgramFolderOverride().IsEmpty())
        return ProgramFolderOverride();
    CStringW sPath, sErr, sFolder;
    if (!NerGetProgramPath(sPath, sErr))
        return CStringW();
    NerGetParentPath(sFolder, sPath);
    NerRemoveTrailingSlash(sFolder);
    return sFolder;
}

bool HasPlsExtension(const CStringW& sName) {
    return sName.GetLength() > 4 && sName.Right(4).CompareNoCase(u".pls") == 0;
}

CStringW LowerAscii(CStringW s) {
    for (int i = 0; i < s.GetLength(); ++i)
        if (s[i] >= u'A' && s[i] <= u'Z')
            s.SetAt(i, static_cast<char16_t>(s[i] + 32));
    return s;
}

} // namespace

bool KrIsPortableEdition() {
    return NerIsPortableProfile();
}

CStringW KrGetProductName() {
    return KrIsPortableEdition() ? CStringW(u"KorvelanZov") : CStringW(u"Korvelan");
}

void KrSetLanguageProgramFolderForTesting(const CStringW& sFolder) {
    ProgramFolderOverride() = sFolder;
}

CStringW KrGetLanguageFolder() {
    CStringW sFolder = ProgramFolder();
    const CStringW sTail = sFolder.Right(4);
    if (sTail.CompareNoCase(u"/x64") == 0 || sTail.CompareNoCase(u"/x86") == 0)
        sFolder = sFolder.Left(sFolder.GetLength() - 4) + u"/pls";
    return sFolder;
}

CNerArray<CStringW>& KrLanguageFiles() {
    static CNerArray<CStringW> list;
    return list;
}

bool KrListLanguageFiles(const CStringW& sFolder, CNerArray<CStringW>& list, DWORD& eErr, CStringW& sErr) {
    list.RemoveAll();
    list.Add(CStringW(kKrEnglishFile));
    CNerList<NerFileInfo> items;
    if (!NerReadFolder(sFolder, items, eErr, sErr))
        return false;
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& item = items.GetNext(pos);
        if (item.m_bFolder || !HasPlsExtension(item.m_sName))
            continue;
        if (item.m_sName.CompareNoCase(kKrEnglishFile) == 0)
            continue;
        list.Add(item.m_sName);
    }
    return true;
}

CStringW KrLanguageFileForLocale(const CStringW& sCode) {
    CNerArray<CStringW>& list = KrLanguageFiles();
    if (list.IsEmpty()) {
        DWORD eErr = 0;
        CStringW sErr;
        KrListLanguageFiles(ProgramFolder(), list, eErr, sErr);
    }
    const CStringW sWant = LowerAscii(sCode.Left(2));
    if (sWant.GetLength() == 2)
        for (int i = 0; i < static_cast<int>(list.GetCount()); ++i)
            if (LowerAscii(list[i].Left(2)) == sWant)
                return list[i];
    return CStringW(kKrEnglishFile);
}

bool KrReadLanguageSetting(CStringW& sName) {
    sName.Empty();
    NerRegReadString(sName, HKEY_CURRENT_USER, kKrLanguageKey, kKrLanguageValue);
    return true;
}

bool KrSetLanguage(const CStringW& sFile, CStringW& sErr) {
    if (sFile.IsEmpty()) {
        NerAssertReport("language", __LINE__, 0, u"!sLanguage.IsEmpty()", 1);
        return false;
    }
    g_sCurrentLanguage = sFile;
    return NerRegWriteStringEx(sFile, HKEY_CURRENT_USER, kKrLanguageKey, kKrLanguageValue, 0, sErr);
}

CStringW KrUserLocaleCode() {
    const std::string lang = NerUserLanguage();
    if (lang.size() < 2 || lang == "C" || lang == "POSIX")
        return CStringW(u"en");
    return LowerAscii(NerUtf8ToWide(lang.substr(0, 2).c_str()));
}

void KrRegisterBuiltInStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The texts the job list and the engine own come with their own tables.
        KrSyncLibAddTexts();
        KrStateScanAddTexts();
        KrDecideAddTexts();
        KrExecAddTexts();
        KrJobsAddTexts();
        for (int i = 0; i < kKrBuiltInTableCount; ++i) {
            const KrStringTable t = KrBuiltInTable(i);
            CLocalizedString::AddStrings(t.m_pPairs, t.m_nPointers);
        }
    });
}

KrStringTable KrBuiltInTable(int nIndex) {
    switch (nIndex) {
    case 0:
        return KrBuiltInTableMain();
    case 1:
        return KrBuiltInTableViews();
    case 2:
        return KrBuiltInTableSetup();
    default:
        return KrStringTable{nullptr, 0};
    }
}

bool KrLoadLanguage(const CStringW& sRequested, bool bDebug, DWORD& eErr, CStringW& sErr) {
    const CStringW sFolder = KrGetLanguageFolder();
    {
        DWORD eList = 0;
        CStringW sList;
        KrListLanguageFiles(sFolder, KrLanguageFiles(), eList, sList);
    }
    CStringW sName = sRequested;
    if (sName.IsEmpty())
        KrReadLanguageSetting(sName);
    if (!sName.IsEmpty()) {
        bool bFound = false;
        const CNerArray<CStringW>& list = KrLanguageFiles();
        for (int i = 0; i < static_cast<int>(list.GetCount()) && !bFound; ++i)
            if (list[i].CompareNoCase(sName) == 0) {
                g_sCurrentLanguage = list[i];
                bFound = true;
            }
        if (!bFound)
            sName.Empty();
    }
    if (sName.IsEmpty()) {
        sName = KrLanguageFileForLocale(KrUserLocaleCode());
        if (!KrSetLanguage(sName, sErr)) {
            eErr = ERROR_ACCESS_DENIED;
            return false;
        }
    }
    KrRegisterBuiltInStrings();
    // The loader knows English by its name without the extension, and adds ".pls" itself.
    CStringW sLoad = g_sCurrentLanguage;
    if (HasPlsExtension(sLoad))
        sLoad = sLoad.Left(sLoad.GetLength() - 4);
    return CLocalizedString::LoadLanguage(sLoad, sFolder, bDebug, eErr, sErr);
}

namespace {

// The string id of each caption, by the box's result code.
constexpr int kCaptionIds[] = {0,       Btn_Ok, Btn_Cancel, Btn_Abort, Btn_Retry, Btn_Ignore,
                               Btn_Yes, Btn_No, Btn_Close,  Btn_Help,  Btn_Retry, Btn_Continue};

} // namespace

CNerArray<CStringW>& KrMsgBoxCaptions() {
    static CNerArray<CStringW> captions;
    return captions;
}

int KrMsgBoxCaptionStringId(int nIndex) {
    return nIndex >= 0 && nIndex < static_cast<int>(std::size(kCaptionIds)) ? kCaptionIds[nIndex] : 0;
}

CStringW& KrMsgBoxTimeoutText() {
    static CStringW s;
    return s;
}

CStringW& KrMsgBoxDontAskText() {
    static CStringW s;
    return s;
}

void KrLocalizeMsgBoxTexts() {
    CNerArray<CStringW>& captions = KrMsgBoxCaptions();
    captions.RemoveAll();
    for (int id : kCaptionIds)
        captions.Add(id == 0 ? CStringW() : CLocalizedString::LookupString(id));
    KrMsgBoxTimeoutText() = CLocalizedString::LookupString(Str_MsgBoxTimeout);
    KrMsgBoxDontAskText() = CLocalizedString::LookupString(Chk_DoNotAsk);
}

CStringW KrGetLanguageDisplayName(const CStringW& sFile) {
    CStringW sName = sFile;
    if (sName.GetLength() > 3 && sName[2] == u'-')
        sName = sName.Mid(3);
    if (!sName.IsEmpty() && sName[0] >= u'a' && sName[0] <= u'z')
        sName.SetAt(0, static_cast<char16_t>(sName[0] - 32));
    const int dot = sName.FindChar(u'.');
    if (dot >= 1)
        sName.Delete(dot, 4);
    int codePage = 0;
    CStringW sLanguage, sEnglish, sErr;
    if (CLocalizedString::ReadFileInfo(ProgramFolder() + u"/" + sFile, codePage, sLanguage, sEnglish, sErr) &&
        !sLanguage.IsEmpty())
        return sLanguage;
    return sName;
}

CStringW KrGetWebSiteHost() {
    CStringW sHost;
    NerRegReadString(sHost, HKEY_LOCAL_MACHINE, kKrLanguageKey, kKrWebSiteHostValue);
    // A host only: a value that could redirect the address elsewhere is not taken.
    bool bValid = !sHost.IsEmpty() && sHost.GetLength() <= 253;
    for (int i = 0; bValid && i < sHost.GetLength(); ++i) {
        const char16_t c = sHost[i];
        bValid = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                 c == u'.' || c == u'-';
    }
    return bValid ? sHost : CStringW(kKrDefaultWebSiteHost);
}

CStringW KrGetLocalizedWebPage(const CStringW& sPage) {
    if (sPage.Left(1) == u"/")
        NerAssertReport("language", __LINE__, 0, u"sWebpage.Left(1)!=_T(\"/\")", 1);
    static const char16_t* const kWithPages[] = {u"cn", u"da", u"es", u"fr", u"jp", u"nl", u"ru", u"tr"};
    CStringW sPrefix;
    const CStringW& sLang = g_sCurrentLanguage;
    if (sLang.GetLength() >= 4 && sLang[2] == u'-') {
        const CStringW sCode = LowerAscii(sLang.Left(2));
        for (const char16_t* p : kWithPages)
            if (sCode == p)
                sPrefix = sCode + u"/";
    }
    return u"https://" + KrGetWebSiteHost() + u"/" + sPrefix + sPage;
}

} // namespace NER
