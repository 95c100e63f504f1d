// Starting programs, documents and URLs, and writing shortcuts as .desktop files. Nothing here
// goes through a shell: a program gets its arguments as a vector, so spaces, quotes and ";" in
// a parameter stay inside that one argument.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "windows/system/NerFile.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "platform/atomicfile.h"
#include "platform/cmdline.h"
#include "platform/errors.h"
#include "platform/spawn.h"

namespace NER {

namespace {

// The first character of a scheme must be a letter; digits, "+", "-" and "." are accepted after
// it.
bool IsSchemeChar(char16_t c, bool first) {
    bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    return first ? letter : (letter || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.');
}

// Any "scheme://" text is a URL (one letter before ":" is a drive, not a scheme), and so is a
// mail address "mailto:".
bool IsUrl(const CStringW& s) {
    // Tested by itself because a mail address has no "//" after the colon and would fail the
    // search below.
    if (s.StartsWithNoCase(u"mailto:"))
        return true;
    int colon = s.Find(u"://");
    if (colon < 2)
        return false;
    for (int i = 0; i < colon; ++i)
        if (!IsSchemeChar(s[i], i == 0))
            return false;
    return true;
}

// Built with an explicit length, so the bytes are taken as they are and not up to a first zero.
std::string Native(const CStringW& s) {
    CStringA bytes = NerPathToNative(s);
    return std::string(bytes.GetString(), static_cast<size_t>(bytes.GetLength()));
}

// Waits until the process ends or, when a stop flag is given, until it is set. Linux has no
// window messages to pump, so the only thing to watch besides the process is the flag.
bool WaitForProgram(pid_t pid, bool bWatchStop, volatile LONG* pStop, DWORD& nExitCode) {
    int status = 0;
    if (bWatchStop && pStop) {
        // The descriptor becomes readable when the process ends, which lets poll wake at once.
        // Where the call fails the value is negative, and the loop goes on by polling alone.
        int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        for (;;) {
            // The flag is looked at before the process, so a flag that is already set gives
            // kNerStillActive even if the program has just ended.
            if (*pStop != 0) {
                if (pidfd >= 0)
                    ::close(pidfd);
                // The program goes on; a thread of its own collects its end.
                NerReapChildInBackground(pid);
                nExitCode = kNerStillActive;
                return true;
            }
            // WNOHANG makes this return 0 while the program runs, and the loop goes on. When it
            // returns the pid the child has been collected, so status is valid and no second wait
            // may follow.
            pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid)
                break;
            // An interrupted call is simply repeated; any other error ends the wait, and the
            // callers read its reason from errno.
            if (done < 0 && errno != EINTR) {
                if (pidfd >= 0)
                    ::close(pidfd);
                return false;
            }
            // With a descriptor, poll returns on the program's end or after 100 ms; without one it
            // only sleeps 100 ms. The timeout therefore bounds how late a set stop flag is
            // noticed.
            struct pollfd p {
                pidfd, POLLIN, 0
            };
            ::poll(pidfd >= 0 ? &p : nullptr, pidfd >= 0 ? 1 : 0, 100);
        }
        if (pidfd >= 0)
            ::close(pidfd);
    } else if (int err = NerWaitForChild(pid, status)) {
        // NerWaitForChild returns its error as a value; it is put into errno because both callers
        // build their error text from there.
        errno = err;
        return false;
    }
    nExitCode = static_cast<DWORD>(NerChildExitCode(status));
    return true;
}

// Returns false in every case, so that an error branch can fill both outputs and leave in one
// statement. The exit code then holds a Win32 error number and not a program's result.
bool Fail(DWORD code, const CStringW& text, DWORD& nExitCode, CStringW& sErr) {
    nExitCode = code;
    sErr = text;
    return false;
}

CStringW NotSupported(const CStringW& what) {
    CStringW text;
    text.Format(u"NerShellEx: %s (error %d)", what, static_cast<int>(ERROR_NOT_SUPPORTED));
    return text;
}

// A parameter text as the program's C run-time would split it into argv.
std::vector<CStringW> SplitParameters(const CStringW& s) {
    // Each resulting word later becomes one element of the argument vector or one quoted word of
    // an Exec line, so both uses split a parameter text alike.
    std::vector<CStringW> out;
    for (const std::u16string& w : NerSplitProgramArguments<char16_t>(
             std::u16string_view(s.GetString(), static_cast<size_t>(s.GetLength())), false))
        out.emplace_back(w.data(), static_cast<int>(w.size()));
    return out;
}

// The opener program and the path it is to open; false (error 1155) when it is not installed.
bool OpenerArguments(const CStringW& sPath, std::vector<std::string>& args, DWORD& nExitCode,
                     CStringW& sErr) {
    std::string opener;
    // Looked up before anything is started, so a missing opener gets its own code, which
    // NerShellOpenWithDialog uses to tell this case from other failures.
    if (!NerFindProgram(NerOpenerProgramName(), opener)) {
        CStringW text;
        text.Format(u"NerShellEx: nothing can open '%s': the opener program '%s' is not installed (error %d)",
                    sPath, NerPathFromNative(NerOpenerProgramName().c_str()),
                    static_cast<int>(ERROR_NO_ASSOCIATION));
        return Fail(ERROR_NO_ASSOCIATION, text, nExitCode, sErr);
    }
    // Appends to the vector, and the opener has to be its first element, so callers pass an empty
    // one. The path follows as a single argument, whatever characters it holds.
    args.push_back(opener);
    args.push_back(Native(sPath));
    return true;
}

} // namespace

bool NerShellEx(const CStringW& sPath, const char16_t* szVerb, const char16_t* szParameters, bool bWait,
                bool bPumpMessages, volatile LONG* pStop, HANDLE hwndOwner, DWORD& nExitCode,
                CStringW& sErr) {
    // A null verb and an empty one become the same text here, and both count as "open" below.
    const CStringW verb = szVerb ? CStringW(szVerb) : CStringW();
    const CStringW params = szParameters ? CStringW(szParameters) : CStringW();
    // The parameters may carry a password for the program: the log gets them masked.
    NerMainLog().Printf(u"NerShellEx: sFilePath='%s' szVerb='%s' szParameters='%s' bWait=%d\n", sPath, verb,
                        NerMaskSecretsForLog(params), bWait ? 1 : 0);
    // This value is what the caller sees after a successful start without the wait flag, since no
    // exit code is known then.
    nExitCode = static_cast<DWORD>(-1);

    // These verbs do not choose between running and opening: an executable file is run under each
    // of them, and anything else goes to the opener.
    const bool open = verb.IsEmpty() || verb.CompareNoCase(u"open") == 0 ||
                      verb.CompareNoCase(u"edit") == 0 || verb.CompareNoCase(u"explore") == 0;
    const bool runas = verb.CompareNoCase(u"runas") == 0;
    // Tested ahead of the general check so that the text can name the missing properties sheet;
    // otherwise it would be reported as an unknown verb.
    if (verb.CompareNoCase(u"properties") == 0)
        return Fail(ERROR_NOT_SUPPORTED,
                    NotSupported(CStringW(u"Linux has no properties sheet to show for ") + sPath), nExitCode,
                    sErr);
    if (!open && !runas)
        return Fail(ERROR_NOT_SUPPORTED,
                    NotSupported(CStringW(u"the verb '") + verb + u"' has no Linux counterpart"), nExitCode,
                    sErr);

    std::vector<std::string> args;
    // A URL skips the file checks below, because stat on its text would fail with file not found.
    bool document = IsUrl(sPath);
    if (!document) {
        std::string native = Native(sPath);
        std::string program;
        // A name without "/" can only be a program: "notes.txt" is searched for like one and fails
        // with ERROR_FILE_NOT_FOUND when the search finds nothing; it is never handed to the
        // opener.
        if (native.find('/') == std::string::npos) {
            if (!NerFindProgram(native, program)) {
                // The last error is set by hand because NerGetLastErrorText, used in the message,
                // takes its text from it.
                NerSetLastError(ERROR_FILE_NOT_FOUND);
                return Fail(ERROR_FILE_NOT_FOUND,
                            CStringW(u"NerShellEx: cannot find program '") + sPath + u"': " +
                                NerGetLastErrorText(),
                            nExitCode, sErr);
            }
        } else {
            // A path that does not exist is reported here with its own error, instead of being
            // passed to an opener that would fail later and out of the caller's sight.
            struct stat st {};
            if (::stat(native.c_str(), &st) != 0) {
                NerSetLastErrno(errno, NerErrnoObject::File);
                DWORD code = NerGetLastError();
                return Fail(code, NerGetLastErrorText(), nExitCode, sErr);
            }
            // An existing path that is not an executable file turns into a document, which is why
            // the document flag is tested again after this block.
            if (NerIsExecutableFile(native))
                program = native;
            else
                document = true;
        }
        if (!document) {
            if (runas) {
                // The elevator becomes the first element and the program its first argument:
                // pkexec, program, then the parameters. Without pkexec the call fails and does not
                // fall back to a normal start.
                std::string elevator;
                if (!NerFindProgram("pkexec", elevator))
                    return Fail(ERROR_NOT_SUPPORTED,
                                NotSupported(CStringW(u"cannot run ") + sPath +
                                             u" as administrator: pkexec is not installed"),
                                nExitCode, sErr);
                args.push_back(elevator);
            }
            args.push_back(program);
            // The text is split first and each word converted afterwards, so a quoted "a b"
            // arrives in the program as one argument.
            for (const CStringW& word : SplitParameters(params))
                args.push_back(Native(word));
        }
    }
    // Reached by URLs and by files found not to be executable. In both cases args is still empty,
    // as OpenerArguments needs, and szParameters is not used.
    if (document) {
        if (runas)
            return Fail(ERROR_NOT_SUPPORTED,
                        NotSupported(sPath + u" is not a program: it cannot run as administrator"), nExitCode,
                        sErr);
        if (!OpenerArguments(sPath, args, nExitCode, sErr))
            return false;
    }

    pid_t pid = -1;
    // The third argument is true only when nobody here will wait. A waiting call passes false,
    // since WaitForProgram has to collect the child itself.
    if (int err = NerSpawnProgram(args, NerChildStdio{}, !bWait, pid)) {
        NerSetLastErrno(err, NerErrnoObject::File);
        DWORD code = NerGetLastError();
        return Fail(code, NerGetLastErrorText(), nExitCode, sErr);
    }
    // The stop flag is watched only if bPumpMessages is set and pStop is not null; otherwise the
    // wait lasts until the program ends.
    if (bWait && !WaitForProgram(pid, bPumpMessages, pStop, nExitCode)) {
        NerSetLastErrno(errno);
        sErr = NerGetLastErrorText();
    }
    return true;
}

bool NerRunProgramAndWait(const CNerArray<CStringW>& args, DWORD& nExitCode, CStringW& sErr) {
    nExitCode = static_cast<DWORD>(-1);
    std::string program;
    // The empty test comes first and keeps args[0] from being read in an empty array; that case is
    // reported as a program with an empty name.
    if (args.IsEmpty() || !NerFindProgram(Native(args[0]), program)) {
        const CStringW name = args.IsEmpty() ? CStringW() : args[0];
        NerSetLastError(ERROR_FILE_NOT_FOUND);
        return Fail(ERROR_FILE_NOT_FOUND,
                    CStringW(u"cannot find program '") + name + u"': " + NerGetLastErrorText(), nExitCode,
                    sErr);
    }
    std::vector<std::string> argv;
    // The first element is the path that the search found, not the name the caller gave, so the
    // loop below starts at 1.
    argv.push_back(program);
    for (size_t i = 1; i < args.GetCount(); ++i)
        argv.push_back(Native(args[i]));
    pid_t pid = -1;
    // False as the third argument, because the child is collected by the wait below.
    if (int err = NerSpawnProgram(argv, NerChildStdio{}, false, pid)) {
        NerSetLastErrno(err, NerErrnoObject::File);
        DWORD code = NerGetLastError();
        return Fail(code, NerGetLastErrorText(), nExitCode, sErr);
    }
    // No stop flag is given, so this blocks until the program ends. A program that ends with a
    // non-zero code still makes the function return true; callers must look at nExitCode.
    if (!WaitForProgram(pid, false, nullptr, nExitCode)) {
        NerSetLastErrno(errno);
        DWORD code = NerGetLastError();
        return Fail(code, NerGetLastErrorText(), nExitCode, sErr);
    }
    return true;
}

// Goes straight to the opener without the file checks of NerShellEx, so a missing file is not
// noticed here.
bool NerShellOpenDocument(const CStringW& sPath, CStringW& sErr) {
    NerMainLog().Printf(u"NerShellOpenDocument: '%s'\n", sPath);
    std::vector<std::string> args;
    // Needed only for the call's signature; the caller gets the error text alone, and that text
    // already contains the number.
    DWORD code = 0;
    if (!OpenerArguments(sPath, args, code, sErr))
        return false;
    pid_t pid = -1;
    // The opener is started and not waited for: true means that it was started, not that it
    // managed to open the document.
    if (int err = NerSpawnProgram(args, NerChildStdio{}, true, pid)) {
        NerSetLastErrno(err, NerErrnoObject::File);
        sErr = NerGetLastErrorText();
        return false;
    }
    return true;
}

bool NerShellOpenWithDialog(const CStringW& sPath, const char16_t* szVerb, CStringW& sErr) {
    DWORD exitCode = 0;
    CStringW err;
    // Started without parameters and without waiting. As in NerShellEx, a path that names an
    // executable file is run, not opened.
    if (NerShellEx(sPath, szVerb, nullptr, false, false, nullptr, nullptr, exitCode, err))
        return true;
    // Only a missing opener is the case a dialog would have solved; every other failure keeps the
    // text that NerShellEx gave it.
    if (exitCode != ERROR_NO_ASSOCIATION) {
        sErr = err;
        return false;
    }
    sErr.Format(
        u"NerShellOpenWithDialog: Linux has no Open With dialog to choose a program for '%s' (error %d): %s",
        sPath, static_cast<int>(ERROR_NOT_SUPPORTED), err);
    return false;
}

// --- shortcuts --------------------------------------------------------------------------------

namespace {

// The escapes of a .desktop string value.
CStringW EscapeDesktopValue(const CStringW& value) {
    // Built in one pass over the input, so an added backslash is never escaped again. A space
    // needs its escape only at the start, where readers of the format would drop it: " a\b"
    // becomes "\sa\\b".
    CStringW out;
    for (int i = 0; i < value.GetLength(); ++i) {
        char16_t c = value[i];
        if (c == u'\\')
            out += u"\\\\";
        else if (c == u'\n')
            out += u"\\n";
        else if (c == u'\t')
            out += u"\\t";
        else if (c == u'\r')
            out += u"\\r";
        else if (c == u' ' && i == 0)
            out += u"\\s";
        else
            out += c;
    }
    return out;
}

// One argument of an Exec line: quoted when it holds a reserved character, with ", `, $ and the
// backslash escaped inside the quotes; "%" doubled so that it is never read as a field code.
CStringW QuoteExecArg(const CStringW& arg) {
    static const char16_t kReserved[] = u" \t\n\"'\\><~|&;$*?#()`";
    // An empty argument is quoted too, as it would otherwise vanish from the line and shift those
    // after it.
    bool quote = arg.IsEmpty() || arg.FindOneOf(kReserved) >= 0;
    CStringW out;
    if (quote)
        out += u'"';
    for (int i = 0; i < arg.GetLength(); ++i) {
        char16_t c = arg[i];
        // All four characters are also in kReserved, so an argument holding one is always quoted
        // and the escape never lands outside quotes: a$b becomes "a\$b" with its quotes.
        if (quote && (c == u'"' || c == u'`' || c == u'$' || c == u'\\'))
            out += u'\\';
        // Independent of quoting, since "%" is not in the reserved list: 50% becomes 50%% without
        // quotes.
        if (c == u'%')
            out += u'%';
        out += c;
    }
    if (quote)
        out += u'"';
    return out;
}

bool WriteFileAtomically(const CStringW& path, const CStringA& bytes, CStringW& sErr) {
    NerAtomicWriteOptions options;
    // Readable by everyone, writable by the owner, with no execute bit.
    options.mode = 0644;
    int err = NerWriteFileAtomic(Native(path).c_str(), bytes.GetString(),
                                 static_cast<size_t>(bytes.GetLength()), options);
    if (err == 0)
        return true;
    // The returned errno value is turned into the last error first, because the text is taken from
    // there.
    NerSetLastErrno(err, NerErrnoObject::File);
    sErr = NerGetLastErrorText();
    return false;
}

} // namespace

CStringW NerDesktopEntryValue(const CStringW& value) {
    return EscapeDesktopValue(value);
}

CStringW NerDesktopExecArg(const CStringW& arg) {
    return QuoteExecArg(arg);
}

// Two layers are applied in a fixed order: each word is quoted for the Exec rules, then the whole
// line is escaped as a string value. The argument a$b is first "a\$b" and then "a\\$b", both with
// quotes. A reader undoes the layers in reverse, so swapping them would change the arguments.
CStringW NerDesktopExecValue(const CStringW& sTarget, const CStringW& sArguments) {
    CStringW exec = QuoteExecArg(sTarget);
    for (const CStringW& word : SplitParameters(sArguments))
        exec += CStringW(u" ") + QuoteExecArg(word);
    return EscapeDesktopValue(exec);
}

CStringW NerShortcutText(const CStringW& sName, const CStringW& sTarget, const CStringW& sArguments,
                         const CStringW& sDescription, const CStringW& sWorkingFolder,
                         const CStringW& sIcon) {
    CStringW text = u"[Desktop Entry]\nType=Application\nVersion=1.0\n";
    // The escape also turns a line break in the name into the two characters "\n", so the text
    // cannot end its line and begin another key.
    text += CStringW(u"Name=") + EscapeDesktopValue(sName) + u"\n";
    if (!sDescription.IsEmpty())
        text += CStringW(u"Comment=") + EscapeDesktopValue(sDescription) + u"\n";
    // NerDesktopExecValue has already applied the value escape; a second one here would double its
    // backslashes.
    text += CStringW(u"Exec=") + NerDesktopExecValue(sTarget, sArguments) + u"\n";
    if (!sWorkingFolder.IsEmpty())
        text += CStringW(u"Path=") + EscapeDesktopValue(sWorkingFolder) + u"\n";
    if (!sIcon.IsEmpty())
        text += CStringW(u"Icon=") + EscapeDesktopValue(sIcon) + u"\n";
    text += u"Terminal=false\n";
    return text;
}

bool NerCreateShortcut(const CStringW& sTarget, const CStringW& sArguments, const CStringW& sShortcut,
                       const CStringW& sDescription, int nShowCmd, const CStringW& sWorkingFolder,
                       const CStringW& sIconPath, int nIconIndex, CStringW& sErr) {
    CStringW file = sShortcut;
    // The suffix is replaced in any letter case: "Tool.LNK" loses 4 characters and becomes
    // "Tool.desktop". Other names are kept as they are, even without a suffix.
    if (file.EndsWithNoCase(u".lnk"))
        file = file.Left(file.GetLength() - 4) + u".desktop";
    CStringW name;
    NerGetFileName(name, file);
    // Taken from the renamed file, so "Tool.lnk" and "Tool.desktop" both show the name "Tool".
    if (name.EndsWithNoCase(u".desktop"))
        name = name.Left(name.GetLength() - 8);

    // The sign of the index is tested first: a negative one leaves the icon out even if a path is
    // given. Otherwise an empty path selects the target itself; the index value has no further
    // use.
    const CStringW icon = nIconIndex < 0 ? CStringW() : sIconPath.IsEmpty() ? sTarget : sIconPath;
    const CStringW text = NerShortcutText(name, sTarget, sArguments, sDescription, sWorkingFolder, icon);
    CStringW err;
    if (!WriteFileAtomically(file, NerWideToUtf8(text), err)) {
        sErr.Format(u"Cannot create shortcut '%s': %s", file, err);
        return false;
    }
    return true;
}

void NerCreateShortcutWithLog(const CStringW& sShortcut, const CStringW& sTarget, const CStringW& sArguments,
                              const CStringW& sDescription, const CStringW& sIcon) {
    CStringW folder;
    // The parent folder is made before the shortcut, because the launcher is written into it.
    NerGetParentPath(folder, sShortcut);
    DWORD eErr = 0;
    CStringW sErr;
    // The function returns nothing, so the log is the only place where this failure and the one
    // below can be seen.
    if (!NerCreateFolderPath(folder, kNerAttrUnixMode | 0755, eErr, sErr)) {
        NerMainLog().Printf(u"==== Shortcut Folder error: %s: %s\n", sShortcut, sErr);
        return;
    }
    // Index 0 lets an empty sIcon fall back to the target, and the empty working folder leaves out
    // the Path line. The log shows the shortcut name as passed in, so a ".lnk" name appears there
    // although the file ends in ".desktop".
    if (NerCreateShortcut(sTarget, sArguments, sShortcut, sDescription, 0, CStringW(), sIcon, 0, sErr))
        NerMainLog().Printf(u"==== Shortcut Added: %s -> %s\n", sShortcut, sTarget);
    else
        NerMainLog().Printf(u"==== Shortcut create error: %s\n", sErr);
}

} // namespace NER
