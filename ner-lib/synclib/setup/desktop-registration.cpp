#include "synclib/setup/desktop-registration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "portable/collections/ner-array.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "platform/atomicfile.h"
#include "platform/errors.h"
#include "platform/xdgfolders.h"
#include "synclib/setup/runner-services.h"
#include "windows/system/NerFile.h"
#include "windows/system/NerSysInfo.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

constexpr const char16_t* kProductKey = u"Software\\Nerin Systems\\Korvelan";
constexpr const char16_t* kProgram = u"korvelan";
constexpr const char16_t* kExplorer = u"krexplorer";
constexpr const char16_t* kRunner = u"kr-runner";
constexpr const char16_t* kProgramText = u"Korvelan File Synchronizer";
constexpr const char16_t* kExplorerText = u"Korvelan Explorer explores local and remote folders";
constexpr const char16_t* kRunnerText = u"Korvelan Runner";

CStringW Join(const CStringW& folder, const CStringW& name) {
    return folder + u"/" + name;
}

// An installed program: a regular file that may be run.
bool Installed(const CStringW& path) {
    const CStringA native = NerPathToNative(path);
    struct stat st {};
    return ::stat(native.GetString(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool IsFolder(const CStringW& path) {
    const CStringA native = NerPathToNative(path);
    struct stat st {};
    return ::lstat(native.GetString(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes one launcher by name (a link standing there goes, not what it names).
void RemoveLauncher(const CStringW& folder, const CStringW& name) {
    const CStringW path = Join(folder, name);
    const CStringA native = NerPathToNative(path);
    struct stat st {};
    if (::lstat(native.GetString(), &st) != 0)
        return;
    DWORD eErr = 0;
    CStringW sErr;
    if (NerDeleteFile(path, eErr, sErr))
        NerMainLog().Printf(u"==== Shortcut Removed: %s\n", path);
    else
        NerMainLog().Printf(u"==== Shortcut remove error: %s: %s\n", path, sErr);
}

struct Launcher {
    const char16_t* file;
    const char16_t* program;
    const char16_t* arguments;
    const char16_t* description;
};

// The menu's launchers. The desktop shows what the Windows desktop shows: the first two, the
// program and the explorer.
const Launcher kMenu[] = {{kKrDesktopFileProgram, kProgram, u"", kProgramText},
                          {kKrDesktopFileExplorer, kExplorer, u"", kExplorerText},
                          {kKrDesktopFileRunner, kRunner, u"/lo-runner", kRunnerText}};
constexpr size_t kDesktopCount = 2;

// A launcher's name is its file's. A comment that only repeats it is what the desktop's checks
// warn of.
CStringW LauncherName(const Launcher& l) {
    CStringW name = l.file;
    name.Replace(u".desktop", u"");
    return name;
}

CStringW LauncherComment(const Launcher& l) {
    return LauncherName(l) == l.description ? CStringW() : CStringW(l.description);
}

// The installed icon of a program (share/icons beside the program folder), else the program.
CStringW LauncherIcon(const KrDesktopPlaces& places, const Launcher& l) {
    CStringW prefix;
    NerGetParentPath(prefix, places.sProgramFolder);
    const CStringW icon =
        prefix + u"/share/icons/hicolor/" + kKrDesktopIconSize + u"/apps/" + l.program + u".png";
    struct stat st {};
    if (::stat(NerPathToNative(icon).GetString(), &st) == 0 && S_ISREG(st.st_mode))
        return icon;
    return Join(places.sProgramFolder, l.program);
}

// A launcher written whole, readable by every user.
bool WriteLauncherFile(const CStringW& path, const CStringW& text, CStringW& sErr) {
    const CStringA bytes = NerWideToUtf8(text);
    NerAtomicWriteOptions options;
    options.mode = 0644;
    const int rc = NerWriteFileAtomic(NerPathToNative(path).GetString(), bytes.GetString(),
                                      static_cast<size_t>(bytes.GetLength()), options);
    if (rc == 0)
        return true;
    NerSetLastErrno(rc, NerErrnoObject::File);
    sErr.Format(u"cannot write %s: %s", path, NerGetLastErrorText());
    return false;
}

void WriteLaunchers(const KrDesktopPlaces& places, const CStringW& folder, const Launcher* launchers,
                    size_t count, bool bOnlyInstalled) {
    for (size_t i = 0; i < count; ++i) {
        const Launcher& l = launchers[i];
        const CStringW target = Join(places.sProgramFolder, l.program);
        if (bOnlyInstalled && !Installed(target))
            continue;
        NerCreateShortcutWithLog(Join(folder, l.file), target, l.arguments, LauncherComment(l),
                                 LauncherIcon(places, l));
    }
}

} // namespace

bool KrGetDesktopPlaces(KrDesktopPlaces& places, CStringW& sErr) {
    places = KrDesktopPlaces();
    places.sProgramFolder = KrSetupProgramFolder();
    std::string path, err;
    if (!NerXdgSpecialFolder(CSIDL_PROGRAMS, path, err)) {
        sErr = NerUtf8ToWide(err.c_str());
        return false;
    }
    places.sApplications = NerPathFromNative(path.c_str());
    if (NerXdgSpecialFolder(CSIDL_DESKTOPDIRECTORY, path, err)) {
        const CStringW desktop = NerPathFromNative(path.c_str());
        if (IsFolder(desktop))
            places.sDesktop = desktop;
    }
    return true;
}

void KrRegisterDesktop(bool bRegister, bool bElevatedByUser) {
    KrDesktopPlaces places;
    CStringW why;
    if (!KrGetDesktopPlaces(places, why)) {
        NerMainLog().Printf(u"KrRegisterDesktop: no applications folder: %s\n", why);
        return;
    }
    KrRegisterDesktopAt(places, bRegister, bElevatedByUser);
}

void KrRegisterDesktopAt(const KrDesktopPlaces& places, bool bRegister, bool bElevatedByUser) {
    NerMainLog().Printf(
        u"KrRegisterDesktop: bRegister=%d bElevatedByUser=%d g_bElevated=%d sDesktopPath=%s\n",
        bRegister ? 1 : 0, bElevatedByUser ? 1 : 0, g_bElevated ? 1 : 0, places.sDesktop);
    NerMainLog().Printf(u"KrRegisterDesktop: Linux has no Quick Launch bar, skipped\n");
    if (bRegister) {
        WriteLaunchers(places, places.sApplications, kMenu, 1, false);
        WriteLaunchers(places, places.sApplications, kMenu + 1, 2, true);
        if (!places.sDesktop.IsEmpty()) {
            WriteLaunchers(places, places.sDesktop, kMenu, 1, false);
            WriteLaunchers(places, places.sDesktop, kMenu + 1, kDesktopCount - 1, true);
        }
    } else {
        for (const Launcher& l : kMenu)
            RemoveLauncher(places.sApplications, l.file);
        if (!places.sDesktop.IsEmpty())
            for (size_t i = 0; i < kDesktopCount; ++i)
                RemoveLauncher(places.sDesktop, kMenu[i].file);
    }
    CStringW why;
    if (!NerRegWriteDwordEx(bRegister ? 1 : 0, HKEY_CURRENT_USER, kProductKey, kKrInstDesktopShortCut, 0,
                            why))
        NerMainLog().Printf(u"KrRegisterDesktop: %s\n", why);
}

void KrRegisterDesktopShortcuts(bool bRegister, bool bCcRunnerOnly) {
    KrDesktopPlaces places;
    CStringW why;
    if (!KrGetDesktopPlaces(places, why))
        places.sApplications.Empty();
    KrRegisterDesktopShortcutsAt(places, bRegister, bCcRunnerOnly);
}

void KrRegisterDesktopShortcutsAt(const KrDesktopPlaces& places, bool bRegister, bool bCcRunnerOnly) {
    NerMainLog().Printf(u"KrRegisterDesktop: bRegister=%d bCC_RunnerOnly=%d sStartMenuPath=%s\n",
                        bRegister ? 1 : 0, bCcRunnerOnly ? 1 : 0, places.sApplications);
    if (places.sApplications.IsEmpty())
        return;
    const CStringW folder = Join(places.sApplications, kKrMenuFolder);
    if (!bRegister) {
        DWORD eErr = 0;
        CStringW sErr;
        if (!KrRecursiveDeleteFolder(folder, -1, true, eErr, sErr))
            NerMainLog().Printf(u"KrRegisterDesktop: cannot remove %s: %s\n", folder, sErr);
        return;
    }
    static const Launcher kCentral[] = {{kKrDesktopFileRunner, kRunner, u"/cc-runner", kRunnerText},
                                        {kKrDesktopFileGui, kProgram, u"", kProgramText}};
    static const Launcher kOrdinary[] = {{kKrDesktopFileProgram, kProgram, u"", kProgramText},
                                         {kKrDesktopFileRunner, kRunner, u"/lo-runner", kRunnerText},
                                         {kKrDesktopFileExplorer, kExplorer, u"", kProgramText}};
    if (bCcRunnerOnly)
        WriteLaunchers(places, folder, kCentral, 2, false);
    else
        WriteLaunchers(places, folder, kOrdinary, 3, false);
}

bool KrWriteInstalledLaunchers(const CStringW& sProgramFolder, const CStringW& sApplications,
                               CStringW& sErr) {
    DWORD eErr = 0;
    if (!NerCreateFolderPath(sApplications, kNerAttrUnixMode | 0755, eErr, sErr))
        return false;
    for (const Launcher& l : kMenu) {
        const CStringW text = NerShortcutText(LauncherName(l), Join(sProgramFolder, l.program), l.arguments,
                                              LauncherComment(l), CStringW(), l.program);
        if (!WriteLauncherFile(Join(sApplications, l.file), text, sErr))
            return false;
    }
    return true;
}

void KrRegisterOffice365Handler(bool bRegister) {
    KrDesktopPlaces places;
    CStringW why;
    if (!KrGetDesktopPlaces(places, why)) {
        NerMainLog().Printf(u"KrRegisterOffice365Handler: no applications folder: %s\n", why);
        return;
    }
    KrRegisterOffice365HandlerAt(places, bRegister);
}

void KrRegisterOffice365HandlerAt(const KrDesktopPlaces& places, bool bRegister) {
    if (!bRegister) {
        RemoveLauncher(places.sApplications, kKrDesktopFileGrvOpen);
        return;
    }
    const CStringW program = Join(places.sProgramFolder, kProgram);
    CStringW text = u"[Desktop Entry]\nType=Application\nVersion=1.0\nName=Duvozo Site Client Protocol\n";
    // The link is one argument of its own: a field code is never inside quotes.
    text += u"Exec=" + NerDesktopEntryValue(NerDesktopExecArg(program) + u" /office365-handler=%u") + u"\n";
    text += u"Icon=" + NerDesktopEntryValue(program) + u"\n";
    text += CStringW(u"MimeType=") + kKrGrvOpenMimeType + u";\nNoDisplay=true\nTerminal=false\n";
    DWORD eErr = 0;
    CStringW sErr;
    if (!NerCreateFolderPath(places.sApplications, kNerAttrUnixMode | 0755, eErr, sErr)) {
        NerMainLog().Printf(u"KrRegisterOffice365Handler: %s\n", sErr);
        return;
    }
    if (!WriteLauncherFile(Join(places.sApplications, kKrDesktopFileGrvOpen), text, sErr)) {
        NerMainLog().Printf(u"KrRegisterOffice365Handler: %s\n", sErr);
        return;
    }
    CNerArray<CStringW> args;
    args.Add(CStringW(u"xdg-mime"));
    args.Add(CStringW(u"default"));
    args.Add(CStringW(kKrDesktopFileGrvOpen));
    args.Add(CStringW(kKrGrvOpenMimeType));
    DWORD code = 0;
    if (!NerRunProgramAndWait(args, code, sErr))
        NerMainLog().Printf(u"KrRegisterOffice365Handler: cannot run xdg-mime: %s\n", sErr);
    else if (code != 0)
        NerMainLog().Printf(u"KrRegisterOffice365Handler: xdg-mime ended with %d\n", static_cast<int>(code));
}

} // namespace NER
