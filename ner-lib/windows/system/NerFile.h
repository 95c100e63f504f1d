// Volumes, program files, special folders and the shell, in the shape the rest of the system
// calls them, answered from what Linux has:
// - a path's volume root is its mount point (from /proc/self/mountinfo); drive paths "X:" and
//   network paths "//server/share" keep their textual roots;
// - volume labels come from /dev/disk/by-label, removable and bus facts from the block device's
//   entry under /sys/dev/block;
// - special folders are the XDG base folders and the user folders of user-dirs.dirs;
// - programs, documents and URLs are started with an argument vector (fork and exec, the
//   opener program for documents and URLs), never through a shell;
// - shortcuts are .desktop files.
// What has no Linux counterpart (file version resources, the Open With dialog, the properties
// sheet, per-machine shared user folders) fails with error 50 and a text that says what is
// missing.
//
// The volume functions read the system tables named by a NerVolumeSources; the default one is
// the running system's, and tests hand in tables of their own.
//
// Threads: every function is reentrant and keeps no state between calls. NerShellEx with the
// wait flag blocks the calling thread until the started program ends (or the stop flag is set).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "portable/collections/ner-array.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"
#include "platform/xdgfolders.h"

// --- the Windows constants and records the callers pass ---------------------------------------------------

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x1;
constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x2;
constexpr DWORD FILE_UNICODE_ON_DISK = 0x4;
constexpr DWORD FILE_PERSISTENT_ACLS = 0x8;
constexpr DWORD FILE_READ_ONLY_VOLUME = 0x80000;

// The CSIDL numbers of the special folders are the platform's (platform/xdgfolders.h).

// The fixed part of a Windows version resource (52 bytes, signature 0xFEEF04BD first).
struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

namespace NER {

constexpr DWORD kNerBusTypeUnknown = 0;
constexpr DWORD kNerBusType1394 = 4;
constexpr DWORD kNerBusTypeUsb = 7;
constexpr DWORD kNerBusTypeSd = 12;
constexpr DWORD kNerBusTypeNvme = 17;
constexpr DWORD kNerStillActive = 259; // the exit code of a program that has not ended yet

// --- where the volume functions read the system's tables -------------------------------------

struct NerVolumeSources {
    CStringW m_sMountInfo = u"/proc/self/mountinfo";
    CStringW m_sByLabel = u"/dev/disk/by-label";
    CStringW m_sSysDevBlock = u"/sys/dev/block"; // entries "major:minor"
};
const NerVolumeSources& NerSystemVolumeSources();

// --- path forms -------------------------------------------------------------------------------

// "X:" for a drive path, "//server/share" for a network path, the mount point holding a Linux
// path (text matched, whole components; "/" for the root file system); empty for an empty path,
// one beginning with "~", or one whose mounts cannot be read.
CStringW NerGetVolumeRoot(const CStringW& sPath);
CStringW NerGetVolumeRootIn(const NerVolumeSources& src, const CStringW& sPath);
// The path is exactly its volume root (a trailing "/" aside): a drive "X:" or a mount point.
bool NerIsDriveRoot(const CStringW& sPath);
bool NerIsDriveRootIn(const NerVolumeSources& src, const CStringW& sPath);
// Some component, without its extension, has at least two characters and "~" next to last.
bool NerHasShortNameComponent(const CStringW& sPath);

// --- volumes and drives -----------------------------------------------------------------------

// The file system's name ("ext4"; FAT, exFAT and NTFS under their Windows names), the volume
// label and the Windows volume flags of the file system that holds the path.
bool NerGetVolumeInformation(const CStringW& sPath, CStringW& sFsName, CStringW& sVolumeName, DWORD& nFsFlags,
                             DWORD& eErr, CStringW& sErr);
bool NerGetVolumeInformationIn(const NerVolumeSources& src, const CStringW& sPath, CStringW& sFsName,
                               CStringW& sVolumeName, DWORD& nFsFlags, DWORD& eErr, CStringW& sErr);
// The label of the volume mounted at (or holding) the path, trimmed; empty for an unlabelled
// volume. Failure: "cannot get volume name: " + the system text.
bool NerGetVolumeLabel(const CStringW& sRoot, CStringW& sLabel, CStringW& sErr);
bool NerGetVolumeLabelIn(const NerVolumeSources& src, const CStringW& sRoot, CStringW& sLabel,
                         CStringW& sErr);
// "//..." is remote without asking the system; a drive "X:" does not exist on Linux (no root
// folder); a Linux path is classified by its mount: remote, RAM, optical, removable or fixed.
UINT NerGetDriveType(const CStringW& sPath);
UINT NerGetDriveTypeIn(const NerVolumeSources& src, const CStringW& sPath);
// The bus of the block device mounted at the volume root (USB, IEEE 1394, SD, NVMe), 0 when
// unknown or not a block device.
DWORD NerGetDriveBusType(const CStringW& sRoot);
DWORD NerGetDriveBusTypeIn(const NerVolumeSources& src, const CStringW& sRoot);
// A local volume: removable or fixed.
bool NerIsRemovableOrFixedDrive(const CStringW& sPath);
bool NerIsRemovableOrFixedDriveIn(const NerVolumeSources& src, const CStringW& sPath);
// A volume that travels with its user: removable, or fixed on a USB or IEEE 1394 bus.
bool NerIsPortableDrive(const CStringW& sPath);
bool NerIsPortableDriveIn(const NerVolumeSources& src, const CStringW& sPath);
// "=" + label + ":" + rest names the mounted volume with that label: the result is its mount
// point + rest ("\" as "/"). False with an empty text when the path does not begin with "=".
bool NerResolvePortablePath(const CStringW& sPath, CStringW& sResult, CStringW& sErr);
bool NerResolvePortablePathIn(const NerVolumeSources& src, const CStringW& sPath, CStringW& sResult,
                              CStringW& sErr);

// --- program and system folders ---------------------------------------------------------------

// The file of a module (a dlopen handle; null = the program itself) as a "/" path.
bool NerGetModulePath(HANDLE hModule, CStringW& sPath, CStringW& sErr);
bool NerGetProgramPath(CStringW& sPath, CStringW& sErr);
// ELF files carry no version resource: these fail with last error 50.
bool NerGetModuleVersion(HANDLE hModule, DWORD& nVersionHigh, DWORD& nVersionLow);
bool NerGetFileVersion(const CStringW& sPath, DWORD& nVersionHigh, DWORD& nVersionLow);
bool NerGetFileVersionInfo(const CStringW& sPath, VS_FIXEDFILEINFO& info);
// The operating system's own folder: "/usr".
void NerGetWindowsFolder(CStringW& sPath);
// The current path of a special folder, "/" separated, no trailing "/"; the flag bits of the
// id are ignored. Failure: an empty path and the text (error 50 for folders Linux lacks).
bool NerGetSpecialFolder(int nFolder, CStringW& sPath, CStringW& sErr);
CStringW NerGetSpecialFolderPath(int nFolder);

// --- shell ------------------------------------------------------------------------------------

// Starts a program, or opens a document, folder or URL (any "scheme://" text, and "mailto:")
// with the opener program ($KR_SHELL_OPENER, else xdg-open). Programs get the parameters split
// by the Windows command-line rules into an argument vector; the verb "runas" runs a program
// through pkexec; a null or empty verb, "open", "edit" and "explore" open; other verbs fail
// with error 50. With the wait flag the call waits for the started process and gives its exit
// code; with the pump flag it also stops waiting once *pStop is non-zero (exit code 259 then).
// Failure: the exit code is the Win32 error number and the text its system text.
bool NerShellEx(const CStringW& sPath, const char16_t* szVerb, const char16_t* szParameters, bool bWait,
                bool bPumpMessages, volatile LONG* pStop, HANDLE hwndOwner, DWORD& nExitCode, CStringW& sErr);
// Runs the program named by the first argument (a path, or a bare name looked up in PATH) with
// the whole vector as its arguments, no shell between, and waits for it to end. False when it
// cannot be found (error 2) or started: the exit code is then the Win32 error number and the
// text its system text. A program ended by a signal gives 128 + the signal number.
bool NerRunProgramAndWait(const CNerArray<CStringW>& args, DWORD& nExitCode, CStringW& sErr);
// Hands a document (a local path or a URL) to the opener program, never running it, whatever
// its mode bits say: a file system mounted with an open mask marks every file executable.
// Failure: error 1155 when the opener is not installed, else the start's system text.
bool NerShellOpenDocument(const CStringW& sPath, CStringW& sErr);
// Opens the path with the verb. Linux has no Open With dialog: when nothing can open the path
// (no opener program) the text says so, error 50.
bool NerShellOpenWithDialog(const CStringW& sPath, const char16_t* szVerb, CStringW& sErr);
// The text of a .desktop launcher: the name shown, the Exec line that runs the target with the
// arguments, and the icon (a path or an icon theme's name; none when empty).
CStringW NerShortcutText(const CStringW& sName, const CStringW& sTarget, const CStringW& sArguments,
                         const CStringW& sDescription, const CStringW& sWorkingFolder, const CStringW& sIcon);
// Writes a .desktop launcher (a ".lnk" name becomes ".desktop") named after its file; the show
// command has no meaning on Linux, a negative icon index leaves the icon out.
bool NerCreateShortcut(const CStringW& sTarget, const CStringW& sArguments, const CStringW& sShortcut,
                       const CStringW& sDescription, int nShowCmd, const CStringW& sWorkingFolder,
                       const CStringW& sIconPath, int nIconIndex, CStringW& sErr);
// The icon is the target's when empty.
void NerCreateShortcutWithLog(const CStringW& sShortcut, const CStringW& sTarget, const CStringW& sArguments,
                              const CStringW& sDescription, const CStringW& sIcon = CStringW());
// The escapes of a .desktop string value, and one Exec argument quoted as the launcher's rules
// want it ("%" doubled, so it is never a field code); for launchers written by hand.
CStringW NerDesktopEntryValue(const CStringW& value);
CStringW NerDesktopExecArg(const CStringW& arg);
// The Exec value (escaped as a desktop entry's value) that runs the program with the
// arguments, split as the shell's program starts split them.
CStringW NerDesktopExecValue(const CStringW& sTarget, const CStringW& sArguments);

} // namespace NER

using NER::NerCreateShortcut;
using NER::NerCreateShortcutWithLog;
using NER::NerDesktopEntryValue;
using NER::NerDesktopExecArg;
using NER::NerDesktopExecValue;
using NER::NerGetDriveBusType;
using NER::NerGetDriveType;
using NER::NerGetFileVersion;
using NER::NerGetFileVersionInfo;
using NER::NerGetModulePath;
using NER::NerGetModuleVersion;
using NER::NerGetProgramPath;
using NER::NerGetSpecialFolder;
using NER::NerGetSpecialFolderPath;
using NER::NerGetVolumeInformation;
using NER::NerGetVolumeLabel;
using NER::NerGetVolumeRoot;
using NER::NerGetWindowsFolder;
using NER::NerHasShortNameComponent;
using NER::NerIsDriveRoot;
using NER::NerIsPortableDrive;
using NER::NerIsRemovableOrFixedDrive;
using NER::NerResolvePortablePath;
using NER::NerRunProgramAndWait;
using NER::NerShellEx;
using NER::NerShellOpenDocument;
using NER::NerShellOpenWithDialog;
using NER::NerShortcutText;
using NER::NerSystemVolumeSources;
using NER::NerVolumeSources;
