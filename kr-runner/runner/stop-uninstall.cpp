// The stop and uninstall sequence.
#include "kr-runner/runner/stop-uninstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "kr-runner/runner/job-runners.h"
#include "kr-runner/runner/post-install.h"
#include "kr-runner/runner/runner-hooks.h"
#include "kr-runner/runner/scheduler-ops.h"
#include "kr-runner/runner/start-up.h"
#include "kr-runner/runner/uninstall-dlg.h"
#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform/errors.h"
#include "platform/procinfo.h"
#include "platform/users.h"
#include "platform/xdgfolders.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "synclib/jobs/program-state.h"
#include "synclib/jobs/shared-run-state.h"
#include "synclib/setup/desktop-registration.h"
#include "synclib/setup/invoker-profile.h"
#include "synclib/setup/runner-services.h"
#include "synclib/setup/server-service.h"
#include "windows/system/NerFile.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

// Stops the product's services and programs and, for the uninstall command, also removes its
// registrations, settings and, if asked, the private data. KrStopRemoveServices drives it in one
// pass: read the flags, elevate if not root, ask, stop the services, close the programs session by
// session, remove. Steps that depend on a desktop go through KrStopSeams, which a test can
// replace. Work on a user's own things goes through KrRunAsUser, while the machine-wide part stays
// with root. Whole folders are deleted only after path checks that compare resolved paths.
constexpr const char16_t* kProductParentKey = u"Software\\Nerin Systems";
constexpr const char16_t* kProductKeyName = u"Korvelan";
constexpr const char16_t* kProductName = u"Korvelan";

// The programs asked to close, in this order, with their main window's class (empty: none is
// looked for) and their file in the programs' folder.
struct ProgramRow {
    const char16_t* descr;
    const char16_t* windowClass;
    const char16_t* file;
};
// The main program has two rows, one for each of its window classes. Rows with an empty class
// close nothing; those programs are caught by WaitForPrograms, which looks at running executables
// instead of windows.
constexpr ProgramRow kPrograms[] = {
    {u"Korvelan Log Viewer", u"{B26B00DA-2E5D-4CF2-83C5-911198C0F010}", u"trelmo"},
    {u"Korvelan Explorer", u"{B26B00DA-2E5D-4CF2-83C5-911198C0F00E}", u"krexplorer"},
    {u"Korvelan Zov", u"{B26B00DA-2E5D-4CF2-83C5-911198C0F00A}", u"korvelan-zov"},
    {u"Korvelan Main", u"{B26B00DA-2E5D-4CF2-83C5-911198C0F009}", u"korvelan"},
    // The main program's own window class on this system (its single-instance GUID).
    {u"Korvelan Main", u"{6F1C2B7E-3D4A-4E59-9B21-7C0D5E8A4F13}", u"korvelan"},
    {u"Korvelan Runner", u"korvelan runner", u"kr-runner"},
    {u"krcli", u"", u"krcli"},
    {u"krfstool", u"", u"krfstool"},
    {u"kr-runner", u"", u"kr-runner"},
};

// Returns a reference to the static pointer, so that the setter can assign through it. Null means
// that the desktop functions are used.
const KrStopSeams*& SeamsForTesting() {
    static const KrStopSeams* seams = nullptr;
    return seams;
}

// Empty means no override, and KrInstallPrefix then uses the installed programs' folder.
CStringW& PrefixForTesting() {
    static CStringW prefix;
    return prefix;
}

} // namespace

// Finds one window, sends WM_CLOSE and searches again, at most nine times. A window that stays
// open is found again and uses up another round. The result is false only when a message fails or
// times out; windows left after nine rounds are logged and still count as success, as the caller
// waits for the processes afterwards.
bool KrCloseWindowsOfClass(const CStringW& sClass, const CStringW& sDescr, CStringW& sErr) {
    if (sClass.IsEmpty())
        return true;
    int n = 0;
    for (; n < 9; ++n) {
        HWND hwnd = FindWindowW(sClass.GetString(), nullptr);
        if (hwnd == nullptr)
            break;
        DWORD_PTR result = 0;
        // The call returns 0 on failure and on timeout. The limit of 30000 ms and SMTO_ABORTIFHUNG
        // keep a hung window from holding up the sequence for good, and the first such window ends
        // the loop.
        if (SendMessageTimeoutW(hwnd, WM_CLOSE, 16, 0, SMTO_ABORTIFHUNG, 30000, &result) == 0) {
            sErr.Format(u"WM_CLOSE to %s was not taken: error %u", sDescr, NerGetLastError());
            return false;
        }
        NerMainLog().Printf(u"KrCloseWindowByClassWaitForExe: sent WM_CLOSE to window=%x sWindowClass=%s "
                            u"sWindowDescr=%s\n",
                            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd)), sClass, sDescr);
    }
    // n reaches 9 only if every search found a window; the extra search tells nine closed windows
    // from one that is still there. After two closed windows n is 2, and the log names #3 as the
    // one not found.
    if (n == 9 && FindWindowW(sClass.GetString(), nullptr) != nullptr)
        NerMainLog().Printf(u"KrCloseWindowByClassWaitForExe: TOO MANY windows to close for sWindowClass=%s "
                            u"sWindowDescr=%s\n",
                            sClass, sDescr);
    else
        NerMainLog().Printf(u"KrCloseWindowByClassWaitForExe: no window #%d for sWindowClass=%s sWindowDescr=%s\n",
                            n + 1, sClass, sDescr);
    return true;
}

namespace {

// Returns TRUE on every path, because FALSE would end the enumeration and leave later dialogs
// open. A window counts only if it has the dialog class and a child with the marker's ID and exact
// text, so dialogs of other programs are left alone.
BOOL CloseMarkedDialog(HWND hwnd, LPARAM) {
    char16_t className[64] = {};
    // "#32770" is the system's class name for dialog boxes. Other windows are passed over before
    // the child lookup.
    if (GetClassNameW(hwnd, className, 64) == 0 || CStringW(className) != u"#32770")
        return TRUE;
    HWND marker = GetDlgItem(hwnd, kKrDialogMarkerId);
    char16_t text[64] = {};
    if (marker == nullptr || GetWindowTextW(marker, text, 64) == 0 || CStringW(text) != kKrDialogMarkerText)
        return TRUE;
    DWORD_PTR result = 0;
    // Sends the command of the Cancel button, so the dialog ends by its own cancel path. The
    // result is ignored: a dialog that does not answer costs its timeout, and the enumeration goes
    // on.
    SendMessageTimeoutW(hwnd, WM_COMMAND, IDCANCEL, 0, SMTO_ABORTIFHUNG, 30000, &result);
    char16_t title[256] = {};
    GetWindowTextW(hwnd, title, 256);
    NerMainLog().Printf(u"GlCloseMarkedDialog: sent WM_CLOSE to window=%x title=%s\n",
                        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd)), CStringW(title));
    return TRUE;
}

} // namespace

void KrCloseMarkedDialogs() {
    EnumWindows(&CloseMarkedDialog, 0);
}

namespace {

// Builds the table for real use; procRoot keeps the default that KrStopSeams gives it. confirm,
// askYesNo and status check for a display first, so the sequence also runs without one: the first
// two then answer no and status only logs.
KrStopSeams DesktopSeams() {
    KrStopSeams seams;
    seams.closeWindows = &KrCloseWindowsOfClass;
    seams.closeMarkedDialogs = &KrCloseMarkedDialogs;
    seams.confirm = [](bool& bDelete) {
        bDelete = false;
        if (gui::NerGuiGetBackend() == nullptr) {
            // Without a display nobody can answer: nothing is removed unasked.
            NerMainLog().Printf(u"KrStopRemoveServices: no display for the confirmation, run with /S\n");
            return false;
        }
        CNerRefPtr<CKrUninstallDlg> dlg(new CKrUninstallDlg(CKrUninstallDlg::kConfirm));
        dlg->BuildContent(CStringW(kProductName));
        const INT_PTR r = dlg->DoModal(nullptr);
        // Read after the dialog has ended, while dlg still keeps the object alive. The value
        // counts only if the uninstall button ended it.
        bDelete = dlg->IsDeletePrivateDataChecked();
        return r == CKrUninstallDlg::kIdUninstall;
    };
    seams.askYesNo = [](const CStringW& sQuestion) {
        // Without a display, or with an answer other than Yes, the result is false, so private
        // data needs an explicit Yes.
        return gui::NerGuiGetBackend() != nullptr &&
               MessageBoxW(nullptr, sQuestion.GetString(), u"Korvelan", MB_YESNO | MB_ICONERROR) == IDYES;
    };
    seams.sessions = &KrListUserSessions;
    seams.openPage = [](const CStringW& sAddress, CStringW& sErr) {
        return NerShellOpenWithDialog(sAddress, u"open", sErr);
    };
    seams.status = [](const CStringW& sLine) {
        NerMainLog().Printf(u"Uninstall status: %s\n", sLine);
        // The progress dialog, shown at the first line and driven by sent messages.
        static CNerRefPtr<CKrUninstallDlg> s_progress;
        // Lives as long as the process, like s_progress. If the window cannot be created this
        // stays null, and since s_progress is set by then, there is no second attempt and the log
        // alone carries the lines.
        static HWND s_hwnd = nullptr;
        if (s_progress == nullptr && gui::NerGuiGetBackend() != nullptr) {
            s_progress = new CKrUninstallDlg(CKrUninstallDlg::kProgress);
            s_progress->BuildContent(CStringW(kProductName));
            s_hwnd = s_progress->CreateModeless(nullptr);
            if (s_hwnd != nullptr)
                ShowWindow(s_hwnd, SW_SHOWNORMAL);
        }
        // IsWindow covers a dialog that was closed in the meantime. The heap copy of the line is
        // handed over with the message; nothing on this side frees it.
        if (s_hwnd != nullptr && IsWindow(s_hwnd))
            SendMessageW(s_hwnd, WM_KR_UNINSTALL_STATUS, 0, reinterpret_cast<LPARAM>(new CStringW(sLine)));
    };
    return seams;
}

// Brings a path into one comparable form: links in its existing part resolved, "." and ".." gone,
// no slash at the end. Without links, "/opt/kr/../korvelan/" becomes "/opt/korvelan". If resolving
// fails, only the text is normalised. The root stays "/", because the loop keeps one character.
CStringW Plain(const CStringW& path) {
    std::error_code ec;
    const std::filesystem::path p(NerPathToNative(path).GetString());
    std::filesystem::path resolved = std::filesystem::weakly_canonical(p, ec);
    if (ec)
        resolved = p.lexically_normal();
    std::string s = resolved.string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return NerPathFromNative(s.c_str());
}

// Ignores case, so "/opt/Korvelan" ends with "korvelan". The length test keeps a shorter string
// from being compared.
bool EndsWithNoCase(const CStringW& s, const char16_t* tail) {
    const CStringW t(tail);
    return s.GetLength() >= t.GetLength() && s.Right(t.GetLength()).CompareNoCase(t) == 0;
}

// Runs fn once per session, as that session's user. A failure is logged and the next session still
// gets its turn.
void ForEachSession(const KrStopSeams& seams, const std::function<void()>& fn) {
    for (uint32_t uid : seams.sessions()) {
        CStringW sErr;
        if (!KrRunAsUser(
                uid,
                [&fn](CStringW&) {
                    fn();
                    return true;
                },
                sErr))
            NerMainLog().Printf(u"KrStopRemoveServices: session of %u: %s\n", uid, sErr);
    }
}

// Waits, a second apart on the runner's clock, until no process runs a program of the folder.
void WaitForPrograms(const KrStopSeams& seams, const CStringW& folder, bool bUninstall) {
    // Ends when no program is left or at attempt kKrStopWaitSeconds, which returns without another
    // sleep: a limit of 3 would mean three checks and two sleeps. Giving up is only logged, and
    // the caller goes on with its work.
    for (int attempt = 1;; ++attempt) {
        const std::vector<int> running = KrProcessesRunningFrom(seams.procRoot, folder);
        if (running.empty()) {
            NerMainLog().Printf(u"KrCloseWindowByClassWaitForExe: programs stopped: bUninstall=%d in %s\n",
                                bUninstall ? 1 : 0, folder);
            return;
        }
        if (attempt >= kKrStopWaitSeconds) {
            NerMainLog().Printf(u"KrCloseWindowByClassWaitForExe: unexpected: %d programs still run from %s\n",
                                static_cast<int32_t>(running.size()), folder);
            return;
        }
        NerMainLog().Printf(u"KrCloseWindowByClassWaitForExe: retry nCount=%d pid=%d runs from %s\n", attempt,
                            running.front(), folder);
        KrRunnerHooksInUse().sleep(1);
    }
}

// Everything starts as off, so a word that is missing leaves the less destructive choice.
struct Flags {
    bool bUninstall = false;
    bool bStopZov = false;
    bool bSilent = false;
    bool bDeleteAllSilent = false;
    bool bSystemAccount = false;
    CStringW sInstPath;
};

} // namespace

// Cuts the last component, so "/usr/local/bin" gives "/usr/local" and the checks cover the whole
// tree beside the programs. A folder directly under the root, such as "/bin", gives "/", which
// KrPathInsideFolder refuses for every path.
CStringW KrInstallPrefix() {
    if (!PrefixForTesting().IsEmpty())
        return PrefixForTesting();
    CStringW bin = KrRunnerInstalledProgramsFolder();
    const int slash = bin.ReverseFind(u'/');
    return slash > 0 ? bin.Left(slash) : CStringW(u"/");
}

// The sessions of local accounts that run the product's programs: their session folder
// holds the window layer's "korvelan" folder, owned by the account.
std::vector<uint32_t> KrListUserSessions() {
    std::vector<uint32_t> uids;
    // Without root rights only the caller's own session is named, and its folder is not looked
    // for.
    if (::geteuid() != 0) {
        uids.push_back(static_cast<uint32_t>(::geteuid()));
        return uids;
    }
    std::vector<NerAccount> accounts;
    // If the accounts cannot be listed, no session is visited; the last wait in
    // KrStopRemoveServices still runs.
    if (!KrListLocalAccounts(accounts))
        return uids;
    for (const NerAccount& a : accounts) {
        struct stat st {};
        const std::string runtime = KrUserSessionFolder(a.uid) + "/korvelan";
        // lstat does not follow a link, so a link in this place is not a folder, and the owner
        // must be the account itself. A folder made by another user is not taken for this
        // account's session.
        if (::lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == a.uid)
            uids.push_back(a.uid);
    }
    return uids;
}

void KrSetInstallPrefixForTesting(const CStringW& sPrefix) {
    PrefixForTesting() = sPrefix;
}

// Keeps the pointer, not a copy: the table must stay alive until it is replaced or reset with
// null.
void KrSetStopSeamsForTesting(const KrStopSeams* seams) {
    SeamsForTesting() = seams;
}

// True only for a path strictly below the folder, after Plain has resolved both. With the folder
// "/opt/kr", "/opt/kr/bin" passes, while "/opt/krx" lacks the slash and "/opt/kr" itself is too
// short. Relative and empty paths fail, and so does the root as the folder, since everything would
// lie inside it.
bool KrPathInsideFolder(const CStringW& sPath, const CStringW& sFolder) {
    if (sPath.IsEmpty() || sFolder.IsEmpty() || sPath[0] != u'/' || sFolder[0] != u'/')
        return false;
    const CStringW path = Plain(sPath);
    const CStringW folder = Plain(sFolder);
    if (folder == u"/")
        return false;
    // The length test also makes the index in the last test valid: "/opt/kr" has 7 characters, so
    // a path needs at least 9, the slash and one more.
    return path.GetLength() > folder.GetLength() + 1 && path.Left(folder.GetLength()) == folder &&
           path[folder.GetLength()] == u'/';
}

// Refuses step by step and leaves the reason in sWhy; a folder that passes is still subject to
// KrCheckInvokerProfileFolder. If the accounts cannot be listed the answer is no, because a home
// folder could not be ruled out.
bool KrPrivateDataFolderDeletable(const CStringW& sFolder, CStringW& sWhy) {
    if (sFolder.IsEmpty() || sFolder[0] != u'/') {
        sWhy = u"no absolute profile folder";
        return false;
    }
    const CStringW plain = Plain(sFolder);
    if (plain == u"/") {
        sWhy = u"the profile folder is the root folder";
        return false;
    }
    std::vector<NerAccount> accounts;
    if (!NerListAccounts(accounts)) {
        sWhy = u"the accounts cannot be listed";
        return false;
    }
    for (const NerAccount& a : accounts) {
        // Homes are compared in resolved form, so a profile folder that leads to a home through a
        // link is refused as well. Accounts whose home is empty or "/" are passed over; the root
        // was already refused above.
        if (!a.home.empty() && a.home != "/" && Plain(NerPathFromNative(a.home.c_str())) == plain) {
            sWhy = u"the profile folder is the home folder of " + NerUtf8ToWide(a.name.c_str());
            return false;
        }
    }
    return KrCheckInvokerProfileFolder(sFolder, sWhy);
}

// Matches by the path of the executable, not by process name. An empty result also stands for a
// process list that could not be read.
std::vector<int> KrProcessesRunningFrom(const std::string& procRoot, const CStringW& sFolder) {
    std::vector<int> pids;
    std::vector<NerProcessEntry> entries;
    int err = 0;
    if (!NerListProcesses(procRoot, entries, err))
        return pids;
    for (const NerProcessEntry& e : entries) {
        // This process may itself run from the folder, and counting it would keep a wait going
        // until its limit. Kernel threads and processes without a known executable cannot be
        // matched to a folder.
        if (e.nPid == ::getpid() || e.bKernelThread || e.sExePath.empty())
            continue;
        if (KrPathInsideFolder(NerPathFromNative(e.sExePath.c_str()), sFolder))
            pids.push_back(e.nPid);
    }
    return pids;
}

// Returns false only when the elevation fails. A user who declines gets true, and trouble in a
// single step is logged while the sequence goes on, so one stubborn service does not block the
// rest. The step numbers in the comments are labels; the order that counts is that of the code.
bool KrStopRemoveServices(const CStringW& sCommand, NerCmdLineArgs& args, CStringW& sErr) {
    const KrRunnerHooks& hooks = KrRunnerHooksInUse();
    // A named local, because seams may refer to it until the function returns.
    const KrStopSeams desktop = DesktopSeams();
    const KrStopSeams& seams = SeamsForTesting() != nullptr ? *SeamsForTesting() : desktop;

    // 1. Flags and arguments.
    Flags f;
    f.bUninstall = sCommand == u"/stop-remove-services";
    f.bStopZov = sCommand == u"/stop-zov";
    // pkexec and sudo set these variables for the program they start. Root with neither has no
    // invoking user, so the user's parts are skipped later.
    f.bSystemAccount = ::geteuid() == 0 && std::getenv("PKEXEC_UID") == nullptr && std::getenv("SUDO_UID") == nullptr;
    // "/elevated" is accepted without a log line, since the re-run below adds it. Other unknown
    // words are logged and skipped.
    for (CStringW word = args.GetCurrent(); !word.IsEmpty(); word = args.GetNext()) {
        CStringW rest;
        if (NerStripPrefixNoCase(word, CStringW(u"/install="), rest))
            f.sInstPath = rest;
        else if (word == u"/S")
            f.bSilent = true;
        else if (word == u"/delete-all-silent")
            f.bDeleteAllSilent = true;
        else if (word != u"/elevated")
            NerMainLog().Printf(u"%s parse:  bad CL arg %s\n", sCommand, word);
    }
    NerMainLog().Printf(u"KrStopRemoveServices: bUninstall=%d bStopZov=%d bSilent=%d bDeleteAllSilent=%d "
                        u"bSystemAccount=%d\n",
                        f.bUninstall ? 1 : 0, f.bStopZov ? 1 : 0, f.bSilent ? 1 : 0, f.bDeleteAllSilent ? 1 : 0,
                        f.bSystemAccount ? 1 : 0);

    // Not root: the same command again through pkexec, which does the work.
    if (::geteuid() != 0) {
        // The process without root rights only passes the command on. The questions and the work
        // belong to the elevated process, in which this branch is not taken.
        CStringW self, why;
        if (!hooks.programPath(self, why)) {
            sErr = u"Cannot Elevate Uninstaller: " + why;
            return false;
        }
        // The profile folder goes along so that both processes work on the same profile. It stands
        // before the command because Run parses the profile options first.
        std::vector<std::string> words{"/profile=" + std::string(NerPathToNative(g_sProfileFolder).GetString()),
                                       std::string(NerWideToUtf8(sCommand).GetString()), "/elevated"};
        if (f.bSilent)
            words.push_back("/S");
        if (f.bDeleteAllSilent)
            words.push_back("/delete-all-silent");
        std::string text;
        if (!NerRunElevated(std::string(NerPathToNative(self).GetString()), words, false, nullptr, text)) {
            sErr = u"Cannot Elevate Uninstaller: " + NerUtf8ToWide(text.c_str());
            return false;
        }
        return true;
    }

    uint32_t invoker = 0;
    CStringW uidErr;
    // False for a system account and when the user cannot be determined; invoker is then never
    // used.
    const bool bInvoker = !f.bSystemAccount && KrGetInvokingUid(invoker, uidErr);

    bool bDeletePrivateData = false;
    if (f.bUninstall) {
        // "/S" alone asks nothing and keeps the private data; "/delete-all-silent" alone also asks
        // nothing but deletes it. In a dialog run the checkbox needs a second Yes, and a No there
        // only keeps the data while the uninstall goes on.
        if (f.bSilent || f.bDeleteAllSilent) {
            bDeletePrivateData = f.bDeleteAllSilent;
        } else {
            bool bChecked = false;
            // Declining is no error: up to here nothing has been stopped or removed.
            if (!seams.confirm(bChecked))
                return true;
            bDeletePrivateData = bChecked;
            if (bDeletePrivateData && !seams.askYesNo(CStringW(kKrDeletePrivateQuestion)))
                bDeletePrivateData = false;
        }
        NerMainLog().Printf(u"User Agreed: bDeletePrivateData=%d\n", bDeletePrivateData ? 1 : 0);
    }
    // Only the uninstall shows status lines; the stop commands run without the progress dialog.
    auto status = [&](const char16_t* line) {
        if (f.bUninstall)
            seams.status(CStringW(line));
    };

    // 6. The folder the product's files lie in.
    CStringW prefix;
    if (f.bStopZov) {
        // Takes the folder above the profile folder: "/media/x/korvelan/profile" gives
        // "/media/x/korvelan". Without one the prefix is empty, KrPathInsideFolder refuses it, and
        // the waits below end at their first check.
        const int slash = g_sProfileFolder.ReverseFind(u'/');
        prefix = slash > 0 ? g_sProfileFolder.Left(slash) : CStringW();
        NerMainLog().Printf(u"Using zov sProgFilesDir=%s\n", prefix);
    } else {
        prefix = KrInstallPrefix();
        NerMainLog().Printf(u"Using official sProgFilesDir=%s\n", prefix);
    }

    DWORD eErr = 0;
    // 7. The services.
    if (!f.bStopZov) {
        status(u"Stopping services...");
        CStringW svcErr;
        if (!KrStopServerService(f.bUninstall, eErr, svcErr))
            NerMainLog().Printf(u"KrStopServerService: err=%s\n", svcErr);
        svcErr.Empty();
        if (!KrStopRemoveRunnerServices(f.bUninstall, eErr, svcErr))
            NerMainLog().Printf(u"KrStopRemoveRunnerServices: err=%s\n", svcErr);
    }

    // 5., 8. to 10. In each user's session: the shutdown signal (the user's own object, which
    // that user's programs trust), the marked dialogs, the main windows; then the wait.
    status(u"Stopping programs...");
    const bool bRaise = !f.bStopZov;
    // The signal comes first, so that programs know of the shutdown before their windows are
    // closed. Dialogs go before main windows, because a modal dialog disables its owner.
    ForEachSession(seams, [&seams, &hooks, &prefix, bRaise, &f] {
        // Declared at the top of the lambda so that it stays alive through the wait at its end,
        // while the programs react to the signal.
        KrSharedCounter signal(KrShutDownSignalName());
        DWORD e = 0;
        CStringW sigErr;
        if (bRaise && !KrRaiseShutDownSignal(signal, e, sigErr))
            hooks.showBox(u"Korvelan Cannot initiate Shutdown: " + sigErr, KR_RUNNER_BOX_ERROR);
        seams.closeMarkedDialogs();
        for (const ProgramRow& row : kPrograms) {
            CStringW closeErr;
            if (!seams.closeWindows(CStringW(row.windowClass), CStringW(row.descr), closeErr))
                NerMainLog().Printf(u"KrCloseWindowByClassWaitForExe: %s\n", closeErr);
        }
        WaitForPrograms(seams, prefix, f.bUninstall);
    });
    // Waits once more outside the sessions. It is the only wait if there was no session, and it
    // also covers programs that run outside the listed ones.
    WaitForPrograms(seams, prefix, f.bUninstall);

    // 12. The desktop integration and the old program folder.
    auto userPart = [&](const std::function<void()>& fn) {
        // Without a known user these parts are left out; run as root they would reach root's own
        // desktop files and registry.
        if (!bInvoker)
            return;
        CStringW partErr;
        if (!KrRunAsUser(
                invoker,
                [&fn](CStringW&) {
                    fn();
                    return true;
                },
                partErr))
            NerMainLog().Printf(u"KrStopRemoveServices: the user's part: %s\n", partErr);
    };
    // 2. The old timers that started the programs, in the user's own service manager.
    userPart([] { KrDeleteOldTimerTasks(); });
    if (!f.bStopZov) {
        userPart([] {
            KrRegisterDesktopShortcuts(false, false);
            KrRegisterDesktop(false, false);
        });
        // Only the administrator's hive names the old folder: a user's value steers nothing.
        CStringW old;
        NerRegReadString(old, HKEY_LOCAL_MACHINE, kKrRunnerMachineKey, u"ProgFilesPath");
        NerMainLog().Printf(u"LM OldProgFilesPath=%s\n", old);
        // Both conditions must hold before a folder named by a registry value is deleted: an
        // ending like the product's names, and a place strictly inside the prefix. With
        // "/usr/local" as prefix, "/usr/local/korvelan" is deleted and "/srv/korvelan" only
        // logged.
        if (!old.IsEmpty() && (EndsWithNoCase(old, u"korvelan") || EndsWithNoCase(old, u"kr"))) {
            if (!KrPathInsideFolder(old, prefix)) {
                NerMainLog().Printf(u"Old prog files at %s lie outside %s: not deleted\n", old, prefix);
            } else {
                int failures = 0;
                // The value goes before the folder, so an interrupted deletion leaves no value
                // that points to a half-empty folder.
                NerRegDeleteValueAllViews(HKEY_LOCAL_MACHINE, kKrRunnerMachineKey, u"ProgFilesPath", true, failures);
                CStringW delErr;
                const bool ok = KrRecursiveDeleteFolder(old, -1, true, eErr, delErr);
                NerMainLog().Printf(u"Deleted old prog files at %s: rc=%d\n", old, ok ? 1 : 0);
            }
        }
    }

    // 14. The uninstall's removals.
    if (f.bUninstall) {
        status(u"Deleting Files...");
        NerMainLog().Printf(u"== Unregister GrvOpenHandler\n");
        NerMainLog().Printf(u"== Unregister Firewall Exception\n");
        CStringW fwErr;
        if (!KrRemoveFirewallRules(eErr, fwErr))
            NerMainLog().Printf(u"KrRemoveFirewallRules: err=%s\n", fwErr);
        const bool bSilentAll = f.bSilent || f.bDeleteAllSilent;
        userPart([] {
            KrRegisterOffice365Handler(false);
            KrRegisterDesktopShortcuts(false, false);
            KrRegisterDesktop(false, false);
            std::string autostart, why;
            // The two files are touched only when the startup folder is known; with an empty
            // folder the paths would begin at the root.
            if (NerXdgSpecialFolder(CSIDL_STARTUP, autostart, why)) {
                NerDeleteFileQuiet(NerPathFromNative((autostart + "/korvelan.desktop").c_str()));
                NerDeleteFileQuiet(NerPathFromNative((autostart + "/kr-runner.desktop").c_str()));
            }
            NerRegDeleteKeyTree(HKEY_CURRENT_USER, kProductParentKey, kProductKeyName);
        });
        // Stays outside userPart: the machine's hive needs root, whereas HKEY_CURRENT_USER above
        // has to be the invoking user's.
        NerRegDeleteKeyTree(HKEY_LOCAL_MACHINE, kProductParentKey, kProductKeyName);
        if (bDeletePrivateData) {
            status(u"Deleting private data...");
            NerMainLog().Printf(u"=== Delete Jobs, Creds, Logs ===\n");
            CStringW why;
            if (g_sProfileFolder.IsEmpty()) {
                NerMainLog().Printf(u"No profile folder: no private data deleted\n");
            } else if (!KrPrivateDataFolderDeletable(g_sProfileFolder, why)) {
                NerMainLog().Printf(u"Private data not deleted: %s\n", why);
            } else {
                const CStringW folder = g_sProfileFolder;
                // Closed before the deletion, in case the log lies in the folder that is about to
                // go.
                NerMainLog().CloseFile(false);
                // As the user who owns it: a link planted inside reaches nothing more.
                CKrInvokerFileScope scope;
                // If the scope is not active, the folder stays; it is not deleted with root's
                // rights instead.
                if (scope.IsActive()) {
                    CStringW delErr;
                    (void)KrRecursiveDeleteFolder(folder, -1, false, eErr, delErr);
                }
            }
        }
        NerMainLog().Printf(u"=== Uninstall Finished ===\n");
        // Both silent flags suppress the page. It is opened as the invoking user after all
        // removals, and a failure shows a box without changing the result.
        if (!bSilentAll) {
            userPart([&seams] {
                CStringW openErr;
                if (!seams.openPage(KrInstallPageAddress(u"uninstall.html"), openErr))
                    KrRunnerHooksInUse().showBox(u"Cannot show post-uninstall page: " + openErr, KR_RUNNER_BOX_ERROR);
            });
        }
    }
    return true;
}

} // namespace NER
