/*
 * Holds the replaceable set-up steps behind the program options and the built-in versions of them.
 * Callers reach the steps through one table of function pointers, which can be altered in place
 * and put back by KrResetProgramOptionsSteps. The start-up steps work on a single desktop entry
 * file: KrAutostartEntryPath finds its place from the environment, and KrAutostartEntryText builds
 * its content.
 */
#include "korvelan/main-program/program-options-steps.h"

#include <sys/stat.h>

#include <cstdlib>

#include "portable/system/ner-fileops.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "platform/errors.h"
#include "synclib/setup/desktop-registration.h"
#include "synclib/setup/server-notify.h"

namespace NER {

namespace {

CStringW ConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute path is accepted. A relative or empty XDG_CONFIG_HOME falls through to
    // HOME, and an empty result tells the callers there is no place for the entry.
    if (xdg != nullptr && xdg[0] == '/')
        return NerUtf8ToWide(xdg);
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return NerUtf8ToWide(home) + u"/.config";
    return CStringW();
}

bool IsRunAtStartupSet() {
    const CStringW sPath = KrAutostartEntryPath();
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link counts as set even when its target is
    // gone.
    return !sPath.IsEmpty() && ::lstat(NerWideToUtf8(sPath).GetString(), &st) == 0;
}

bool SetRunAtStartup(bool bOn, DWORD& eErr, CStringW& sErr) {
    const CStringW sPath = KrAutostartEntryPath();
    if (sPath.IsEmpty()) {
        eErr = ERROR_PATH_NOT_FOUND;
        sErr = u"Autostart: neither XDG_CONFIG_HOME nor HOME names a folder";
        return false;
    }
    if (!bOn)
        return NerDeleteFile(sPath, eErr, sErr);
    CStringW sProgram;
    NerGetModuleFilePath(sProgram);
    const CStringA text = KrAutostartEntryText(sProgram);
    // Checked before the folder is created, so a path that is refused leaves nothing behind on
    // disk.
    if (text.IsEmpty()) {
        eErr = ERROR_INVALID_PARAMETER;
        sErr = u"Autostart: the program's path cannot stand in a desktop entry: " + sProgram;
        return false;
    }
    // A slash is always found, since the path ends in /autostart/korvelan.desktop. The part before
    // it is the autostart folder, created with access for its owner only.
    const int nSlash = sPath.ReverseFind(u'/');
    if (!NerCreateFolderPath(sPath.Left(nSlash), 0700, eErr, sErr))
        return false;
    return NerWriteFileFromStringA(sPath, text, eErr, sErr);
}

bool RegisterDesktop(bool bOn, CStringW&) {
    KrRegisterDesktop(bOn, false);
    return true;
}

bool NotifyServerOptionsChanged(const ProgramOptions& options, const CStringW& sUser, DWORD& eErr,
                                CStringW& sErr) {
    return KrNotifyServerOptionsChanged(options, sUser, eErr, sErr);
}

// The order must match the members of KrProgramOptionsSteps, because the pointers are assigned by
// position.
constexpr KrProgramOptionsSteps kBuiltIn = {&IsRunAtStartupSet, &SetRunAtStartup, &RegisterDesktop,
                                            &NotifyServerOptionsChanged};

// A changeable copy, so that kBuiltIn remains intact for the reset.
KrProgramOptionsSteps g_steps = kBuiltIn;

} // namespace

KrProgramOptionsSteps& KrProgramOptionsStepTable() {
    return g_steps;
}

void KrResetProgramOptionsSteps() {
    g_steps = kBuiltIn;
}

CStringW KrAutostartEntryPath() {
    const CStringW sConfig = ConfigFolder();
    return sConfig.IsEmpty() ? CStringW() : sConfig + u"/autostart/korvelan.desktop";
}

// An empty result means the path was refused; it cannot be mistaken for an entry, which has at
// least its fixed lines. For /opt/a$b the Exec line becomes Exec="/opt/a\\$b" /min, and a
// backslash in the path is written as four.
CStringA KrAutostartEntryText(const CStringW& sProgram) {
    // The Exec value quotes the path: inside the quotes '"', '`', '$' and '\' take a backslash,
    // and the value's own escaping doubles every backslash again. A control character has no
    // form there at all.
    const CStringA utf8 = NerWideToUtf8(sProgram);
    CStringA quoted("\"");
    for (int i = 0; i < utf8.GetLength(); ++i) {
        const char c = utf8[i];
        // The cast matters where char is signed: bytes of 0x80 and above in UTF-8 names would
        // otherwise be negative and refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return CStringA();
        if (c == '"' || c == '`' || c == '$')
            quoted += "\\\\";
        else if (c == '\\')
            quoted += "\\\\\\";
        quoted += c;
    }
    quoted += "\"";
    CStringA text("[Desktop Entry]\n");
    text += "Type=Application\n";
    text += "Name=Korvelan\n";
    text += "Comment=Starts Korvelan minimized when the session starts\n";
    text += "Exec=" + quoted + " /min\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

} // namespace NER
