// What the running Linux system says about itself, standing in for the Windows version record,
// the window station, the user's locale and the administrator test: the kernel from uname, the
// distribution from os-release, a display from DISPLAY or WAYLAND_DISPLAY, the language from
// the locale variables, and elevation as an effective uid of 0.
//
// The parsers take their input as arguments so that every case can be tried without changing
// the machine; the readers feed them from the running system. Nothing here keeps state: any
// thread may call any function.
#pragma once

#include <string>

namespace NER {

// The distribution's own description; fields it does not name stay empty.
struct NerOsRelease {
    std::string sName;       // NAME
    std::string sVersion;    // VERSION
    std::string sPrettyName; // PRETTY_NAME
    std::string sId;         // ID
    std::string sVersionId;  // VERSION_ID
};

// One os-release text: "KEY=value" lines, values bare or in single or double quotes (a
// backslash inside double quotes takes the next character as it is), "#" lines and lines
// without "=" skipped.
void NerParseOsRelease(const std::string& text, NerOsRelease& out);
// Reads the file and parses it; false (errno in err) when it cannot be read.
bool NerReadOsReleaseFile(const std::string& path, NerOsRelease& out, int& err);
// /etc/os-release, else /usr/lib/os-release; false when neither can be read.
bool NerReadOsRelease(NerOsRelease& out);
// The name a person knows the system by: PRETTY_NAME, else NAME and VERSION, else ID and
// VERSION_ID, else the fallback.
std::string NerOsDisplayName(const NerOsRelease& rel, const std::string& fallback);

// The kernel as uname gives it, with the leading numbers of its release ("6.1.0-18-amd64"
// gives 6, 1, 0; a missing number is 0).
struct NerKernelInfo {
    std::string sSysName;
    std::string sRelease;
    std::string sVersion;
    std::string sMachine;
    int nMajor = 0;
    int nMinor = 0;
    int nPatch = 0;
};
void NerParseKernelRelease(const std::string& release, int& major, int& minor, int& patch);
// False (errno in err) when uname fails.
bool NerReadKernelInfo(NerKernelInfo& out, int& err);

// A desktop the process can show windows on: either display variable set and not empty.
bool NerDisplayVisible(const char* display, const char* waylandDisplay);
bool NerProcessHasDisplay();

// Whether the program runs in a desktop session, set once at start-up from NerProcessHasDisplay
// (the system facts' initialisation) before other threads run, and only read afterwards.
extern bool g_bInteractiveStation;

// The language and territory of a locale value ("de_CH.UTF-8@euro" gives "de_CH"); the first
// non-empty of LC_ALL, LC_MESSAGES and LANG decides, as for the program's messages; none, "C"
// and "POSIX" give "C". At most maxChars characters.
std::string NerLocaleLanguage(const char* lcAll, const char* lcMessages, const char* lang,
                              size_t maxChars = 60);
std::string NerUserLanguage();

// The process acts as root.
bool NerIsEffectiveRoot();

} // namespace NER

using NER::NerDisplayVisible;
using NER::NerIsEffectiveRoot;
using NER::NerKernelInfo;
using NER::NerLocaleLanguage;
using NER::NerOsDisplayName;
using NER::NerOsRelease;
using NER::NerParseKernelRelease;
using NER::NerParseOsRelease;
using NER::NerProcessHasDisplay;
using NER::NerReadKernelInfo;
using NER::NerReadOsRelease;
using NER::NerReadOsReleaseFile;
using NER::NerUserLanguage;
using NER::g_bInteractiveStation;
