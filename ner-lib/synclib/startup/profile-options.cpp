// The profile options, the profile folder, the start banner and the masked command line.
#include "synclib/startup/profile-options.h"

#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/xdgfolders.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-secret-text.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-user.h"
#include "synclib/startup/policies.h"
#include "windows/system/NerSysInfo.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

// Works out, at program start, which profile folder the process uses, under which role it logs,
// and how secrets are kept out of the process arguments and the log. KrParseProfileOptions drives
// the start: it eats the leading options, settles the folder, points the main log at it and only
// then writes the banner, because the banner lines need the log in place. The folder it settles on
// stays in g_sProfileFolder, and KrGetProfileFolder answers from there afterwards. The secret
// helpers stand apart: KrReadSecretValues fills "-" values from a stream, KrProtectProcessSecrets
// blanks argv, and KrCmdLineForLog masks what is logged.
CStringW g_sProcessRole;

namespace {

bool StripPrefixNoCase(const CStringW& word, const char16_t* prefix, CStringW& rest) {
    return NerStripPrefixNoCase(word, CStringW(prefix), rest);
}

// Blanks and apostrophes off both ends, slashes only, no trailing slash.
void NormaliseFolder(CStringW& folder) {
    // The order matters: outer blanks hide the apostrophes, and backslashes must be slashes before
    // a trailing one can be recognised. The text " 'C:\data\' " becomes "C:/data".
    folder.Trim();
    folder.TrimRight(u'\'').TrimLeft(u'\'');
    folder.ReplaceChar(u'\\', u'/');
    // A lone "/" is the root folder; stripping it would leave an empty text, which the caller
    // takes as no folder given.
    if (folder.GetLength() > 1)
        NerRemoveTrailingSlash(folder);
}

} // namespace

// The first match decides. The runner words are compared whole, so "/runner-service" does not fall
// into the first test; that word and "/install=" are matched as prefixes, so whatever follows them
// does not alter the role.
CStringW KrProcessRoleFor(const CStringW& w, const CStringW& sDefaultRole) {
    CStringW rest;
    if (w == u"/runner" || w == u"/lo-runner")
        return CStringW(u"RunnerLocal");
    if (w == u"/cc-runner")
        return CStringW(u"RunnerCC");
    if (StripPrefixNoCase(w, u"/runner-service", rest))
        return CStringW(u"RunnerService");
    if (w == u"/stop-remove-services" || w == u"/stop-services" || w == u"/stop-zov")
        return CStringW(u"Stopper");
    if (w == u"/wait-for-update")
        return CStringW(u"Waiter");
    if (StripPrefixNoCase(w, u"/install=", rest))
        return CStringW(u"Installer");
    return sDefaultRole;
}

namespace {

bool IsProfileOption(const CStringW& w) {
    CStringW rest;
    return StripPrefixNoCase(w, u"/profile=", rest) || StripPrefixNoCase(w, u"/ll=", rest) ||
           StripPrefixNoCase(w, u"/lf=", rest);
}

} // namespace

// Scans by index on a const command line, so the cursor stays where it is for
// KrParseProfileOptions. For "/ll=2 /profile=/p /runner" the result is "/runner". An empty word
// ends the scan, as it ends the loop there.
CStringW KrWordAfterProfileOptions(const NerCmdLineArgs& cmdLine) {
    for (uint32_t i = cmdLine.m_nCurrent; i < cmdLine.m_args.GetCount(); ++i) {
        const CStringW& w = cmdLine.m_args[i];
        if (w.IsEmpty() || !IsProfileOption(w))
            return w;
    }
    return CStringW();
}

// The first success is kept in g_sProfileFolder and returned by later calls without looking at the
// disk again. A failure stores nothing, so the next call tries afresh.
bool KrGetProfileFolder(CStringW& sFolder, CStringW& sErr) {
    if (!g_sProfileFolder.IsEmpty()) {
        sFolder = g_sProfileFolder;
        return true;
    }
    CStringW program;
    NerGetModuleFolder(program);
    // Both endings are four characters long, which is what the Left call cuts off: "/opt/app/x64"
    // leads to "/opt/app/Profile".
    if (program.EndsWithNoCase(u"/x64") || program.EndsWithNoCase(u"/x86")) {
        CStringW portable = program.Left(program.GetLength() - 4) + u"/Profile";
        NerFileInfo info;
        DWORD e = 0;
        CStringW s;
        // The error details are dropped on purpose: a missing portable folder is no failure, it
        // only means that the per-user folder is used.
        if (NerGetFileInfo(portable, info, e, s) && info.m_bFolder) {
            g_bPortableApp = true;
            g_sProfileFolder = portable;
            sFolder = portable;
            return true;
        }
    }
    std::string base, err;
    if (!NerXdgSpecialFolder(CSIDL_APPDATA, base, err)) {
        sErr = u"cannot get AppData folder: " + NerUtf8ToWide(CStringA(err.c_str()));
        return false;
    }
    CStringW folder = NerPathFromNative(base.c_str()) + u"/korvelan";
    DWORD eErr = 0;
    // Mode 0700 is asked for only when the folder has to be made; one that is already there is
    // taken as it is.
    if (!NerIsFolderOrLink(folder) && !NerCreateFolderPath(folder, kNerAttrUnixMode | 0700, eErr, sErr))
        return false;
    g_sProfileFolder = folder;
    sFolder = folder;
    return true;
}

namespace {

// A profile folder that cannot be used has no log of its own: the failure the caller reports
// goes into the log of the folder the program uses without the option, where the user looks.
void LogIntoDefaultProfile(const CStringW& sRole) {
    // The failed start has no profile; only its log lives there.
    g_sProfileFolder.Empty();
    CStringW folder, sErr;
    const bool found = KrGetProfileFolder(folder, sErr);
    // KrGetProfileFolder has just stored the default folder as the decided one. It is cleared
    // again, so the failed start does not leave behind a profile the user did not ask for.
    g_sProfileFolder.Empty();
    if (!found)
        return;
    NerMainLog().SetFolder(folder);
    NerMainLog().SetPrefix(sRole, true, true);
}

} // namespace

bool KrIsProfileOption(const CStringW& sWord) {
    CStringW rest;
    return StripPrefixNoCase(sWord, u"/profile=", rest) || StripPrefixNoCase(sWord, u"/ll=", rest) ||
           StripPrefixNoCase(sWord, u"/lf=", rest);
}

// Leaves the cursor on the first word that is no profile option, and that word alone names the
// role. When an option is repeated, the last one wins. A folder that was named explicitly must
// already exist; only the default folder may be created.
bool KrParseProfileOptions(NerCmdLineArgs& cmdLine, const CStringW& sDefaultRole, DWORD& eErr,
                           CStringW& sErr) {
    CStringW folder, level, logFolder, rest;
    // Kept apart from the folder text because "/profile=" with nothing after it still counts as
    // given: the policy is then not read, and the default folder is used.
    bool given = false;
    g_sProcessRole = sDefaultRole;
    for (CStringW w = cmdLine.GetCurrent(); !w.IsEmpty(); w = cmdLine.GetNext()) {
        if (StripPrefixNoCase(w, u"/profile=", rest)) {
            folder = rest;
            given = true;
        } else if (StripPrefixNoCase(w, u"/ll=", rest)) {
            level = rest;
        } else if (StripPrefixNoCase(w, u"/lf=", rest)) {
            logFolder = rest;
        } else {
            g_sProcessRole = KrProcessRoleFor(w, sDefaultRole);
            break;
        }
    }
    const char16_t* source = u"Command Line";
    if (!given) {
        folder = KrReadProfilePathPolicy();
        source = u"Registry";
    }
    // Done before the test for empty, so a value of nothing but blanks or apostrophes also leads
    // to the default folder.
    NormaliseFolder(folder);
    if (folder.IsEmpty()) {
        if (!KrGetProfileFolder(folder, sErr)) {
            eErr = kNerErrKindGeneral;
            return false;
        }
        source = u"KrGetProfileFolder";
    } else {
        NerFileInfo info;
        DWORD e = 0;
        CStringW s;
        const bool exists = NerGetFileInfo(folder, info, e, s);
        if (!exists) {
            eErr = kNerErrKindNotFound;
            sErr.Format(u"Profile folder '%s' does not exist", folder);
        } else if (!info.m_bFolder) {
            eErr = kNerErrKindGeneral;
            sErr.Format(u"Profile folder '%s' cannot be file", folder);
        }
        if (!exists || !info.m_bFolder) {
            // The folder was refused, so the log goes to the default profile, under the default
            // role rather than the one just named.
            LogIntoDefaultProfile(sDefaultRole);
            return false;
        }
    }
    // Folder and log prefix are set before the log options are applied, and they stay set when
    // those options fail, so the caller can still log the failure.
    g_sProfileFolder = folder;
    NerMainLog().SetFolder(folder);
    NerMainLog().SetPrefix(g_sProcessRole, true, true);
    if (!NerApplyLogOptions(level, logFolder, folder, eErr, sErr))
        return false;

    NerMainLog().Printf(u"----- %s ver %d.%d.%d.%d %S on %s started -----\n", g_sProcessRole, kKrVersion[0],
                        kKrVersion[1], kKrVersion[2], kKrVersion[3], "x64", g_sOsName);
    // The text covers the whole command line, including the options the loop above has already
    // passed.
    NerMainLog().Printf(u"Command Line: %s\n", KrCmdLineForLog(cmdLine));
    NerMainLog().Printf(u"g_bElevated=%d g_bIsProcessElevated=%d SysUser=%s DomainUser=%s\n",
                        g_bElevated ? 1 : 0, g_bIsProcessElevated ? 1 : 0, NerGetUserName(),
                        NerGetDomainUserName());
    NerMainLog().Printf(u"g_sProfileFolder=%s Source=%s g_bPortableApp=%d\n", folder, source,
                        g_bPortableApp ? 1 : 0);
    // The machine's record of the profiles programs started with; only an administrator may
    // write it, and nothing depends on it succeeding.
    NerRegWriteString(CStringW(g_bElevated ? u"1" : u"0"), HKEY_LOCAL_MACHINE,
                      u"Software\\Nerin Systems\\Korvelan\\Profiles", folder.GetString());
    return true;
}

// ---- secrets in the process ---------------------------------------------------------------------

void KrProtectProcessSecrets(int argc, char** argv) {
    // A core dump would hold every password the program decrypted.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // Argument 0 is the program and is left alone. The bytes are overwritten in place and the
    // lengths stay the same, so arguments must have been copied out before this runs.
    for (int i = 1; i < argc && argv != nullptr; ++i) {
        char* arg = argv[i];
        if (arg == nullptr)
            continue;
        const size_t length = std::strlen(arg);
        if (KrIsSecretSwitch(NerPathFromNative(arg))) {
            char* value = std::strchr(arg, '=');
            // The value "-" is no secret but the request to read one, so it stays readable. In an
            // argument shaped like "/x=abc" of 6 characters, 3 precede the value and the remaining
            // 3 are starred.
            if (value != nullptr && std::strcmp(value + 1, "-") != 0)
                std::memset(value + 1, '*', length - static_cast<size_t>(value + 1 - arg));
            continue;
        }
        const CStringA word(arg);
        int start = 0, end = 0;
        // Searches on from the end of each hit, so an argument with several URLs has each password
        // starred. The offsets come from the copy and still fit the argument, because starring
        // does not move anything.
        for (int from = 0; NerFindUrlPassword(word, from, start, end); from = end)
            std::memset(arg + start, '*', static_cast<size_t>(end - start));
    }
}

// ---- the command line for logs ------------------------------------------------------------------

CStringW KrQuoteArg(const CStringW& sArg) {
    if (sArg.FindChar(u' ') < 0)
        return sArg;
    return u"\"" + sArg + u"\"";
}

CStringW KrCmdLineForLog(const NerCmdLineArgs& cmdLine) {
    CStringW out;
    for (uint32_t i = 0; i < cmdLine.m_args.GetCount(); ++i) {
        // Masking comes before quoting, so the mask sees the switch at the start of the word and
        // not a quote character.
        out += KrQuoteArg(KrMaskSecretArg(cmdLine.m_args[i]));
        out += u' ';
    }
    return out;
}

namespace {

// One line of the stream, without its line end; false at its end with nothing read.
bool ReadLine(int fd, CStringA& line) {
    // Reads byte by byte so that nothing beyond the line end is taken from the stream:
    // KrReadSecretValues calls again for the next secret, and a larger read would swallow it.
    line.Empty();
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // An end or an error after some bytes still yields them as a line, so a last line without
        // a line end counts.
        if (n <= 0)
            return any;
        // Set before the line end is tested, so an empty line is a line read and not the end of
        // the stream.
        any = true;
        if (c == '\n')
            break;
        line.AppendChar(c);
    }
    if (!line.IsEmpty() && line[line.GetLength() - 1] == '\r')
        line.Truncate(line.GetLength() - 1);
    return true;
}

} // namespace

bool KrReadSecretLine(int fd, const CStringA& sPrompt, CStringW& sValue) {
    struct termios saved {};
    // For a pipe or a file this is false, and then neither the prompt nor any terminal change
    // takes place.
    const bool terminal = ::isatty(fd) && ::tcgetattr(fd, &saved) == 0;
    if (terminal) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
        std::fprintf(stderr, "%s ", sPrompt.GetString());
        std::fflush(stderr);
    }
    CStringA line;
    const bool got = ReadLine(fd, line);
    if (terminal) {
        ::tcsetattr(fd, TCSAFLUSH, &saved);
        // The Enter key was not echoed either, so the cursor is moved to the next line here.
        std::fprintf(stderr, "\n");
    }
    if (got)
        sValue = NerUtf8ToWide(line);
    // The clear text goes as soon as the value holds it.
    ::explicit_bzero(line.GetBuffer(), static_cast<size_t>(line.GetLength()));
    return got;
}

// Takes one line for each "-" in the order of the words, so piped input must list the secrets in
// that order. On a missing line the words already filled keep their values.
bool KrReadSecretValues(NerCmdLineArgs& args, int fd, CStringW& sErr) {
    for (uint32_t i = 0; i < args.m_args.GetCount(); ++i) {
        const CStringW word = args.m_args[i];
        const int eq = word.FindChar(u'=');
        // The whole value has to be "-"; a secret that merely begins with a dash is left as it is.
        if (eq < 0 || !(word.Mid(eq + 1) == u"-") || !KrIsSecretSwitch(word))
            continue;
        CStringW value;
        if (!KrReadSecretLine(fd, NerWideToUtf8(word.Left(eq + 1)), value)) {
            sErr = u"no value on standard input for " + word.Left(eq + 1);
            return false;
        }
        args.m_args[i] = word.Left(eq + 1) + value;
    }
    return true;
}

} // namespace NER
