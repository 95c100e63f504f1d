// The stop and uninstall sequence of "/stop-services" (the package's scripts, before files are
// replaced), "/stop-zov" (the portable edition, whose files lie beside its profile) and
// "/stop-remove-services" (the uninstaller). It runs in place as root: a process that is not
// root starts the same command again through pkexec and ends.
//
// It stops kr-server's unit and the runners' units (removing them when uninstalling), raises the
// shared shutdown signal, asks the product's programs of every user session to close over their
// instance sockets (WM_CLOSE with wParam 16 to the main windows, IDCANCEL to the product's own
// marked dialogs), and waits, 30 times a second apart, until no process's executable
// (/proc/<pid>/exe) lies in the install prefix. Uninstalling also removes the firewall table,
// the desktop integration and autostart launchers of the user who started it, the machine hive's
// product key and, when chosen, the user's private data.
//
// What is deleted is never steered by data a user controls: the install prefix is the one this
// program was built for; the old program folder ("ProgFilesPath") is read from the machine hive
// only and deleted only when it lies inside the prefix; the private data are deleted as the user
// who started the uninstall, and only when the profile folder is a real folder owned by that
// user that is neither "/" nor a home folder itself. Anything else is logged and left alone.
//
// Threads: the start-up thread; the waits block it (30 s of process waits at most, 30 s per
// close request).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "portable/base/ner-string.h"
#include "portable/system/ner-cmdargs.h"

namespace NER {

constexpr const char16_t* kKrDialogMarkerText = u"_Korvelan_Dialog_220373_";
// The marker control's id in the product's dialogs and message boxes.
constexpr int kKrDialogMarkerId = 13749;
constexpr int kKrStopWaitSeconds = 30;
constexpr const char16_t* kKrDeletePrivateQuestion =
    u"If you click Yes, all Korvelan Jobs, Credentials and Logs will be deleted.\nDo you still want to do it?";

// What the sequence asks of the desktop and of the system; tests give their own.
struct KrStopSeams {
    // Asks the windows of a class (main windows) to close in the session this process acts in;
    // false with the error when a request failed.
    std::function<bool(const CStringW& sClass, const CStringW& sDescr, CStringW& sErr)> closeWindows;
    // Asks the product's marked dialogs to close in that session.
    std::function<void()> closeMarkedDialogs;
    // The confirmation dialog: true for "Uninstall", with the check box's state.
    std::function<bool(bool& bDeletePrivateData)> confirm;
    // The Yes/No question about the private data: true for Yes.
    std::function<bool(const CStringW& sQuestion)> askYesNo;
    // A status line of the progress dialog.
    std::function<void(const CStringW& sLine)> status;
    // The user ids whose sessions are asked (each as that user).
    std::function<std::vector<uint32_t>()> sessions;
    // Opens the uninstall page in the user's browser; false with the error.
    std::function<bool(const CStringW& sAddress, CStringW& sErr)> openPage;
    // The folder laid out like /proc the wait reads.
    std::string procRoot = "/proc";
};

// The sequence for the command word with the arguments after it; false with the text to show.
bool KrStopRemoveServices(const CStringW& sCommand, NerCmdLineArgs& args, CStringW& sErr);

// The install prefix: the parent of the installed programs' folder.
CStringW KrInstallPrefix();
// Whether the path lies strictly inside the folder (both made absolute and plain, no ".."
// left, links of the path resolved where they exist).
bool KrPathInsideFolder(const CStringW& sPath, const CStringW& sFolder);
// Whether a private-data folder may be deleted: a folder, not a link, owned by the invoking user,
// not "/" and no account's home folder itself. False with the reason.
bool KrPrivateDataFolderDeletable(const CStringW& sFolder, CStringW& sWhy);
// The processes whose executable lies inside the folder, this process left out.
std::vector<int> KrProcessesRunningFrom(const std::string& procRoot, const CStringW& sFolder);

// The desktop's close requests in the session this process acts in: WM_CLOSE with wParam 16
// (SendMessageTimeout, abort if hung, 30 s) to each top-level window of the class, at most 9;
// false with the error when a send fails. And IDCANCEL to each dialog ("#32770") that carries
// the marker control.
bool KrCloseWindowsOfClass(const CStringW& sClass, const CStringW& sDescr, CStringW& sErr);
void KrCloseMarkedDialogs();

// The local accounts whose session folder holds the window layer's "korvelan" folder, owned
// by the account; this process's own user alone when it is not root.
std::vector<uint32_t> KrListUserSessions();

// Tests: the seams (null: the desktop's own) and the prefix (empty: the built one).
void KrSetStopSeamsForTesting(const KrStopSeams* seams);
void KrSetInstallPrefixForTesting(const CStringW& sPrefix);

} // namespace NER

using NER::kKrDeletePrivateQuestion;
using NER::kKrDialogMarkerId;
using NER::kKrDialogMarkerText;
using NER::kKrStopWaitSeconds;
using NER::KrCloseMarkedDialogs;
using NER::KrCloseWindowsOfClass;
using NER::KrInstallPrefix;
using NER::KrListUserSessions;
using NER::KrPathInsideFolder;
using NER::KrPrivateDataFolderDeletable;
using NER::KrProcessesRunningFrom;
using NER::KrSetInstallPrefixForTesting;
using NER::KrSetStopSeamsForTesting;
using NER::KrStopRemoveServices;
using NER::KrStopSeams;
