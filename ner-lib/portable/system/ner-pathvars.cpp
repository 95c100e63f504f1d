/*
 * Expands %NAME% variables in a path in three passes over the same text: a table of folder paths,
 * the process environment, then the date and time fields. The order matters, since each pass sees
 * what the one before it wrote: a table value holding %NAME% is still expanded from the
 * environment, and an environment variable called YYYY wins over the year. A name without a value
 * is left in place, which lets the next pass try it. Callers without a table of their own share
 * one that is filled on first use, and the computer's name is found by expanding %COMPUTERNAME% on
 * the same road.
 */
#include "portable/system/ner-pathvars.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/mounts.h"
#include "platform/xdgfolders.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

extern char** environ;

namespace NER {

namespace {

// Both texts must have n readable bytes, since no terminator is looked for. Only a to z are
// folded, whatever the locale, so the bytes of a non-ASCII name must match exactly.
bool AsciiEqualNoCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

bool HostName(CStringW& value) {
    // The zeroed array and the size passed one short keep the text terminated even when the name
    // is cut.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        return false;
    value = NerUtf8ToWide(host);
    return true;
}

bool AccountName(CStringW& value) {
    std::vector<char> buffer(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // A user without an entry also returns 0, so found is tested as well. The strings of pw lie in
    // buffer, so the name has to be converted before buffer goes.
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name && found->pw_name[0]) {
        value = NerUtf8ToWide(found->pw_name);
        return true;
    }
    return false;
}

// Environment names are looked up as written first; Windows names are case-blind, so a
// variable written in another case is still found.
bool LookupEnvironment(const CStringW& name, CStringW& value) {
    CStringA nameA = NerWideToUtf8(name);
    // A "=" in the name would reach into the value: "A=b" would match the entry "A=b=c" and give
    // "c".
    if (nameA.IsEmpty() || nameA.FindChar('=') >= 0)
        return false;
    if (const char* v = std::getenv(nameA.GetString())) {
        value = NerPathFromNative(v);
        return true;
    }
    const size_t n = static_cast<size_t>(nameA.GetLength());
    for (char** e = environ; e && *e; ++e) {
        // The length test comes first so that [n] is not read past the end of a shorter entry; the
        // "=" at n keeps HOME from matching "HOMEDIR=x". Of names that differ only in case, the
        // first in the environment wins.
        if (std::strlen(*e) > n && (*e)[n] == '=' && AsciiEqualNoCase(*e, nameA.GetString(), n)) {
            value = NerPathFromNative(*e + n + 1);
            return true;
        }
    }
    // Reached only when the environment has no such name, so a variable that is set, even to
    // nothing, goes before the system's answer.
    if (name.CompareNoCase(u"COMPUTERNAME") == 0)
        return HostName(value);
    if (name.CompareNoCase(u"USERNAME") == 0)
        return AccountName(value);
    return false;
}

// %NAME% of a defined variable becomes its value; anything else is copied, and a closing "%"
// of an unknown name may open the next one. False when the result grows past the limit.
bool ExpandEnvironment(const CStringW& in, CStringW& out) {
    out.Empty();
    const int n = in.GetLength();
    int i = 0;
    while (i < n) {
        int open = in.FindChar(u'%', i);
        if (open < 0) {
            out += in.Mid(i);
            break;
        }
        out += in.Mid(i, open - i);
        int close = in.FindChar(u'%', open + 1);
        if (close < 0) {
            out += in.Mid(open);
            break;
        }
        CStringW value;
        if (close > open + 1 && LookupEnvironment(in.Mid(open + 1, close - open - 1), value)) {
            // The value is not scanned again in this pass, so a variable that names itself cannot
            // loop.
            out += value;
            i = close + 1;
        } else {
            // The closing "%" is left for the next round: with X undefined, "%X%HOME%" copies "%X"
            // and then looks up HOME. "%%" comes here too and still moves on by one character.
            out += in.Mid(open, close - open);
            i = close;
        }
        if (out.GetLength() > kNerMaxExpandedChars)
            return false;
    }
    // The two breaks leave the loop ahead of its length test, so the result is tested once more.
    return out.GetLength() <= kNerMaxExpandedChars;
}

void ReplaceTimeFields(CStringW& sPath, int64_t tNow) {
    if (sPath.FindChar(u'%') < 0)
        return;
    struct tm local {};
    // When the time cannot be converted the fields still get fixed texts: zeros for the date, 1
    // for %WOM%, and -1 for %DOW%, %HH% and %II%.
    const bool ok = NerTimeToTm(tNow, &local) != nullptr;
    CStringW v;
    v.Format(u"%04d", ok ? local.tm_year + 1900 : 0);
    sPath.Replace(u"%YYYY%", v);
    v.Format(u"%02d", ok ? local.tm_mon + 1 : 0);
    sPath.Replace(u"%MM%", v);
    v.Format(u"%02d", ok ? local.tm_mday : 0);
    sPath.Replace(u"%DD%", v);
    v.Format(u"%d", ok ? local.tm_wday : -1);
    sPath.Replace(u"%DOW%", v);
    // Counts blocks of seven days from the first of the month, not calendar weeks: day 7 gives 1,
    // day 8 gives 2, day 31 gives 5.
    v.Format(u"%d", ok ? (local.tm_mday - 1) / 7 + 1 : 1);
    sPath.Replace(u"%WOM%", v);
    if (ok)
        v.Format(u"%02d", local.tm_hour);
    else
        v = u"-1";
    sPath.Replace(u"%HH%", v);
    if (ok)
        v.Format(u"%02d", local.tm_min);
    else
        v = u"-1";
    sPath.Replace(u"%II%", v);
}

struct ProcessTable {
    CNerPathVarTable table;
    ProcessTable() { NerFillPathVarTable(table); }
};

const CNerPathVarTable& TheTable() {
    // Filled once, by whichever thread comes first; the others wait for it.
    static const ProcessTable t;
    return t.table;
}

} // namespace

void NerFillPathVarTable(CNerPathVarTable& table) {
    CStringW programFolder;
    NerGetModuleFolder(programFolder);
    std::string disk = NerMountPointOf(std::string(NerPathToNative(programFolder).GetString()));
    table.SetAt(CStringW(u"%KRDISK%"), NerPathFromNative(disk.data(), static_cast<int>(disk.size())));
    static const struct {
        const char16_t* name;
        int folder;
    } kFolders[] = {
        {u"%APPDATA%", CSIDL_APPDATA},
        {u"%COMMONAPPDATA%", CSIDL_COMMON_APPDATA},
        {u"%COMMONDESKTOP%", CSIDL_COMMON_DESKTOPDIRECTORY},
        {u"%COMMONDOCUMENTS%", CSIDL_COMMON_DOCUMENTS},
        {u"%COMMONFAVORITES%", CSIDL_COMMON_FAVORITES},
        {u"%COMMONMUSIC%", CSIDL_COMMON_MUSIC},
        {u"%COMMONPICTURES%", CSIDL_COMMON_PICTURES},
        {u"%COMMONVIDEO%", CSIDL_COMMON_VIDEO},
        {u"%COOKIES%", CSIDL_COOKIES},
        {u"%DESKTOP%", CSIDL_DESKTOPDIRECTORY},
        {u"%FAVORITES%", CSIDL_FAVORITES},
        {u"%LOCALAPPDATA%", CSIDL_LOCAL_APPDATA},
        {u"%MYMUSIC%", CSIDL_MYMUSIC},
        {u"%MYPICTURES%", CSIDL_MYPICTURES},
        {u"%MYVIDEO%", CSIDL_MYVIDEO},
        {u"%MYDOCUMENTS%", CSIDL_PERSONAL},
        {u"%PROGRAMFILES%", CSIDL_PROGRAM_FILES},
        {u"%COMMONPROGRAMFILES%", CSIDL_PROGRAM_FILES_COMMON},
        {u"%SYSTEM%", CSIDL_SYSTEM},
    };
    for (const auto& f : kFolders) {
        // Made anew for each folder, so one that is not found cannot inherit the path before it;
        // its empty entry is then passed over by the expansion.
        std::string path, err;
        NerXdgSpecialFolder(f.folder, path, err);
        table.SetAt(CStringW(f.name), NerPathFromNative(path.c_str()));
    }
}

bool NerExpandPathVariablesWith(const CNerPathVarTable& table, int64_t tNow, CStringW& sPath) {
    int first = sPath.FindChar(u'%');
    int second = first < 0 ? -1 : sPath.FindChar(u'%', first + 1);
    if (second >= 0) {
        CStringW token = sPath.Mid(first, second - first + 1);
        // The lookup needs capitals, but the replacement needs the token as typed: in
        // "%Desktop%/%DESKTOP%" this step replaces only the first.
        CStringW key = token;
        key.MakeUpper();
        CStringW value;
        if (table.Lookup(key, value) && !value.IsEmpty()) {
            // The root file system's mount point is "/": "%KRDISK%/dir" must stay a local path,
            // never become the network form "//dir".
            if (value[value.GetLength() - 1] == u'/')
                sPath.Replace(token + u"/", value);
            // Has to come second: with the value "/", "%KRDISK%/dir" is already "/dir", and only
            // tokens without a slash after them remain.
            sPath.Replace(token, value);
        }
    }
    // Built apart from sPath, so a failure hands back the table's expansion, with the time fields
    // still unexpanded, and no half-made text.
    CStringW expanded;
    if (!ExpandEnvironment(sPath, expanded))
        return false;
    sPath = expanded;
    ReplaceTimeFields(sPath, tNow);
    return true;
}

bool NerExpandPathVariables(CStringW& sPath) {
    return NerExpandPathVariablesWith(TheTable(), static_cast<int64_t>(std::time(nullptr)), sPath);
}

void NerGetComputerName(CStringW& sName) {
    sName = u"%COMPUTERNAME%";
    NerExpandPathVariables(sName);
    // An unknown name comes back unchanged, so equality here means that nothing was found.
    if (sName == CStringW(u"%COMPUTERNAME%"))
        sName.Empty();
    if (sName.IsEmpty())
        sName = u"-UnknownComputer-";
}

CStringW NerGetComputerName() {
    CStringW name;
    NerGetComputerName(name);
    return name;
}

} // namespace NER
