/*
 * Moves the dialog's values that are not program options between the system and one shared record.
 * Load reads them from the language list, the start-up step, the registry and the build. Apply
 * takes the edited record back, and acts on the start-up entry and the desktop registration only
 * where the wanted state differs from the present one. Its first three steps merely log their
 * failures; the log folder switch alone decides the result. Each folder switched to is then
 * offered to the list of known log folders.
 */
#include "korvelan/main-program/program-options-data.h"

#include "korvelan/main-program/program-options-steps.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-logclean.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "synclib/jobs/program-options.h"
#include "synclib/jobs/program-state.h"
#include "synclib/startup/language.h"
#include "synclib/startup/profile-options.h"
#include "windows/system/NerSysInfo.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

CNerArray<CStringW>& LanguageList() {
    CNerArray<CStringW>& list = KrLanguageFiles();
    // The list is filled on first need and then reused, which keeps the index in nLanguage valid
    // between Load and Apply. If the listing leaves it empty, the next call tries again.
    if (list.IsEmpty()) {
        DWORD eErr = 0;
        CStringW sErr;
        KrListLanguageFiles(KrGetLanguageFolder(), list, eErr, sErr);
    }
    return list;
}

CStringW BuildInfo() {
    CStringW sProgram;
    NerGetModuleFilePath(sProgram);
    CStringW text = sProgram;
    text += u"\nv." + NerUtf8ToWide(kKrVersionText) + u" x64, Built: " + CStringW(__DATE__ "  " __TIME__);
    if (g_bElevated)
        text += u"\nElevated process";
    text += u"\n" + g_sOsName + u" " + g_sOsDetails;
    // No Internet Explorer here: its line stays empty.
    text += u"\n";
    // Existing CR LF pairs are reduced to LF first; otherwise the second replacement would turn
    // them into CR CR LF.
    text.Replace(u"\r\n", u"\n");
    text.Replace(u"\n", u"\r\n");
    return text;
}

} // namespace

void KrProgOptionsData::Load() {
    sProductLine = u"Korvelan Synchronizer, ver " + NerUtf8ToWide(kKrVersionText);
    sBuildInfo = BuildInfo();
    // The index stays 0, the first entry, when no file name equals the current language.
    nLanguage = 0;
    const CNerArray<CStringW>& languages = LanguageList();
    for (size_t i = 0; i < languages.GetCount(); ++i)
        if (languages[i] == g_sCurrentLanguage)
            nLanguage = static_cast<int32_t>(i);
    bRunAtStartup = KrProgramOptionsStepTable().pIsRunAtStartupSet();
    // Starting from 1 shows the integration as installed when the read brings no value.
    DWORD dwDesktop = 1;
    NerRegReadDword(dwDesktop, HKEY_CURRENT_USER, kKrLanguageKey, kKrInstDesktopShortCutValue);
    bDesktopIntegration = dwDesktop != 0;
}

bool KrProgOptionsData::Apply(const ProgramOptions& options, DWORD& eErr, CStringW& sErr) {
    // 1. The language; a restart shows it.
    const CNerArray<CStringW>& languages = LanguageList();
    // An empty list puts every index out of range, so the language step is then reported and
    // skipped while the later steps still run.
    if (nLanguage < 0 || static_cast<size_t>(nLanguage) >= languages.GetCount()) {
        NerAssertReport("ProgOptionsData", __LINE__, 0, u"nLanguage < arrLangs.GetCount()", 0);
    } else {
        const CStringW sName = languages[static_cast<size_t>(nLanguage)];
        const DWORD lcid = NerLanguageNameToLcid(sName);
        CStringW sLangErr;
        if (!KrSetLanguage(sName, sLangErr))
            NerMainLog().Printf(u"Cannot store the language %s: %s\n", sName, sLangErr);
        NerRegWriteDword(lcid, HKEY_CURRENT_USER, kKrLanguageKey, kKrInstLanguageValue);
    }

    // 2. Start with the session: only a change of state touches the entry, so an entry the
    // user made by hand stays as it is while the box keeps its state.
    KrProgramOptionsSteps& steps = KrProgramOptionsStepTable();
    if (steps.pIsRunAtStartupSet() != bRunAtStartup) {
        DWORD eRunErr = 0;
        CStringW sRunErr;
        if (!steps.pSetRunAtStartup(bRunAtStartup, eRunErr, sRunErr))
            NerMainLog().Printf(u"Cannot %s the autostart entry: %s\n",
                                CStringW(bRunAtStartup ? u"write" : u"remove"), sRunErr);
    }

    // 3. The desktop integration, compared with what the last registration left (it registers
    // for the user who runs it and keeps its state in that user's hive).
    DWORD dwDesktop = static_cast<DWORD>(-1);
    NerRegReadDword(dwDesktop, HKEY_CURRENT_USER, kKrLanguageKey, kKrInstDesktopShortCutValue);
    const DWORD dwWanted = bDesktopIntegration ? 1 : 0;
    // The starting value of all one bits equals neither 0 nor 1. Without a stored state the
    // registration step therefore runs whichever way the box is set; with a stored 1 and the box
    // ticked it is skipped.
    if (dwDesktop != dwWanted) {
        CStringW sDeskErr;
        if (!steps.pRegisterDesktop(bDesktopIntegration, sDeskErr))
            NerMainLog().Printf(u"KrRegisterDesktop: err=%s\n", sDeskErr);
    }

    // 4. The log level and folder.
    g_nLogLevel.store(options.m_llLogLevel);
    CStringW sFolder = options.m_sLogFolder;
    // The options are const, so the separators are changed in a copy: logs\kr becomes logs/kr, and
    // that form is also what the known folders receive.
    sFolder.Replace(u"\\", u"/");
    if (sFolder.IsEmpty())
        sFolder = g_sProfileFolder;
    // This is the one failure handed to the caller through eErr and sErr. The new log level is
    // already in force by then.
    if (!NerSwitchLogFolder(sFolder, eErr, sErr))
        return false;
    // The result is ignored because false is normal here, for instance when the folder is already
    // listed.
    KrAddKnownLogFolder(sFolder);
    return true;
}

KrProgOptionsData& KrProgOptionsDlgData() {
    static KrProgOptionsData data;
    return data;
}

void KrPrepareProgOptionsDlgData() {
    KrProgOptionsDlgData().Load();
}

CNerArray<CStringW>& KrKnownLogFolders() {
    static CNerArray<CStringW> folders;
    return folders;
}

bool KrAddKnownLogFolder(const CStringW& sFolder) {
    CNerArray<CStringW>& folders = KrKnownLogFolders();
    // The limits are inclusive: the 250th folder and a path of 2048 characters are accepted, a
    // 251st folder or 2049 characters are not.
    if (static_cast<int>(folders.GetCount()) >= kKrKnownLogFoldersMax ||
        sFolder.GetLength() > kKrKnownLogFolderMaxLength)
        return false;
    for (size_t i = 0; i < folders.GetCount(); ++i)
        if (folders[i].CompareNoCase(sFolder) == 0)
            return false;
    folders.Add(sFolder);
    return true;
}

} // namespace NER
