// Short-name test, the program's own file, file versions and the special folders.
#include "NerFile.h"

#include <dlfcn.h>
#include <link.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "ner-base.h"
#include "ner-error.h"
#include "ner-path.h"
#include "ner-textconv.h"
#include "platform/errors.h"

namespace NER {

namespace {

// An environment value that names an absolute folder; relative values are ignored, as the XDG
// rules ask, so that a stray relative setting cannot point the program at the current folder.
CStringW AbsoluteEnvFolder(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/')
        return CStringW();
    return NerPathFromNative(value);
}

CStringW HomeFolder() {
    CStringW home = AbsoluteEnvFolder("HOME");
    if (!home.IsEmpty())
        return home;
    std::vector<char> buffer(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return NerPathFromNative(found->pw_dir);
    return CStringW();
}

CStringW BaseFolder(const char* envName, const char16_t* homeRelative) {
    CStringW folder = AbsoluteEnvFolder(envName);
    if (!folder.IsEmpty())
        return folder;
    CStringW home = HomeFolder();
    return home.IsEmpty() ? home : home + u"/" + homeRelative;
}

// One entry of user-dirs.dirs: a line KEY="$HOME/dir" or KEY="/abs/dir", with "\" quoting the
// next character. Anything else is ignored and the default applies.
CStringW UserDir(const char* key, const char16_t* defaultName) {
    CStringW home = HomeFolder();
    CStringW config = BaseFolder("XDG_CONFIG_HOME", u".config");
    if (!config.IsEmpty()) {
        std::string file = std::string(NerPathToNative(config + u"/user-dirs.dirs").GetString());
        if (FILE* f = std::fopen(file.c_str(), "re")) {
            char line[4096];
            std::string found;
            bool have = false;
            const std::string prefix = std::string(key) + "=\"";
            while (std::fgets(line, sizeof line, f)) {
                std::string text = line;
                size_t start = text.find_first_not_of(" \t");
                if (start == std::string::npos || text.compare(start, prefix.size(), prefix) != 0)
                    continue;
                std::string value;
                bool closed = false;
                for (size_t i = start + prefix.size(); i < text.size(); ++i) {
                    if (text[i] == '\\' && i + 1 < text.size()) {
                        value += text[++i];
                    } else if (text[i] == '"') {
                        closed = true;
                        break;
                    } else {
                        value += text[i];
                    }
                }
                if (!closed)
                    continue;
                found = value;
                have = true;
            }
            std::fclose(f);
            if (have) {
                if (found.rfind("$HOME", 0) == 0 && (found.size() == 5 || found[5] == '/') && !home.IsEmpty())
                    return home + NerPathFromNative(found.c_str() + 5);
                if (!found.empty() && found[0] == '/')
                    return NerPathFromNative(found.c_str());
            }
        }
    }
    return home.IsEmpty() ? home : home + u"/" + defaultName;
}

} // namespace

// --- path forms -------------------------------------------------------------------------------

bool NerHasShortNameComponent(const CStringW& sPath) {
    int start = 0;
    while (start <= sPath.GetLength()) {
        int slash = sPath.FindChar(u'/', start);
        int end = slash < 0 ? sPath.GetLength() : slash;
        CStringW component = sPath.Mid(start, end - start);
        int dot = component.ReverseFind(u'.');
        if (dot >= 0)
            component = component.Left(dot);
        int n = component.GetLength();
        if (n >= 2 && component[n - 2] == u'~')
            return true;
        if (slash < 0)
            break;
        start = slash + 1;
    }
    return false;
}

// --- program and system folders ---------------------------------------------------------------

bool NerGetModulePath(HANDLE hModule, CStringW& sPath, CStringW& sErr) {
    std::string file;
    if (hModule) {
        struct link_map* map = nullptr;
        if (::dlinfo(hModule, RTLD_DI_LINKMAP, &map) != 0 || !map) {
            NerSetLastError(ERROR_INVALID_HANDLE);
            sErr = NerGetLastErrorText();
            NerAssertReport("NerFile", 1411, 0, u"FALSE", 1);
            return false;
        }
        if (map->l_name)
            file = map->l_name;
    }
    if (file.empty()) {
        // The program itself: its link in /proc, read into a buffer that grows as needed.
        std::vector<char> buffer(1024);
        for (;;) {
            ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
            if (n < 0) {
                NerSetLastErrno(errno, NerErrnoObject::File);
                sErr = NerGetLastErrorText();
                NerAssertReport("NerFile", 1411, 0, u"FALSE", 1);
                return false;
            }
            if (static_cast<size_t>(n) < buffer.size()) {
                file.assign(buffer.data(), static_cast<size_t>(n));
                break;
            }
            buffer.resize(buffer.size() * 2);
        }
    }
    NerGetLongPathName(sPath, NerPathFromNative(file.data(), static_cast<int>(file.size())));
    return true;
}

bool NerGetProgramPath(CStringW& sPath, CStringW& sErr) {
    return NerGetModulePath(nullptr, sPath, sErr);
}

bool NerGetModuleVersion(HANDLE hModule, DWORD& nVersionHigh, DWORD& nVersionLow) {
    nVersionHigh = 0;
    nVersionLow = 0;
    NerSetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

bool NerGetFileVersionInfo(const CStringW& sPath, VS_FIXEDFILEINFO& info) {
    info = VS_FIXEDFILEINFO{};
    struct stat st {};
    if (::stat(NerPathToNative(sPath).GetString(), &st) != 0) {
        NerSetLastErrno(errno, NerErrnoObject::File);
        return false;
    }
    // Linux program files carry no version resource.
    NerSetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

bool NerGetFileVersion(const CStringW& sPath, DWORD& nVersionHigh, DWORD& nVersionLow) {
    nVersionHigh = 0;
    nVersionLow = 0;
    VS_FIXEDFILEINFO info;
    if (!NerGetFileVersionInfo(sPath, info))
        return false;
    nVersionHigh = info.dwFileVersionMS;
    nVersionLow = info.dwFileVersionLS;
    return true;
}

void NerGetWindowsFolder(CStringW& sPath) {
    sPath = u"/usr";
}

bool NerGetSpecialFolder(int nFolder, CStringW& sPath, CStringW& sErr) {
    sPath.Empty();
    switch (nFolder & ~CSIDL_FLAG_MASK) {
    case CSIDL_APPDATA:
        sPath = BaseFolder("XDG_CONFIG_HOME", u".config");
        break;
    case CSIDL_LOCAL_APPDATA:
        sPath = BaseFolder("XDG_DATA_HOME", u".local/share");
        break;
    case CSIDL_PROGRAMS:
        sPath = BaseFolder("XDG_DATA_HOME", u".local/share");
        if (!sPath.IsEmpty())
            sPath += u"/applications";
        break;
    case CSIDL_STARTUP:
        sPath = BaseFolder("XDG_CONFIG_HOME", u".config");
        if (!sPath.IsEmpty())
            sPath += u"/autostart";
        break;
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
        sPath = UserDir("XDG_DESKTOP_DIR", u"Desktop");
        break;
    case CSIDL_PERSONAL:
        sPath = UserDir("XDG_DOCUMENTS_DIR", u"Documents");
        break;
    case CSIDL_MYMUSIC:
        sPath = UserDir("XDG_MUSIC_DIR", u"Music");
        break;
    case CSIDL_MYPICTURES:
        sPath = UserDir("XDG_PICTURES_DIR", u"Pictures");
        break;
    case CSIDL_MYVIDEO:
        sPath = UserDir("XDG_VIDEOS_DIR", u"Videos");
        break;
    case CSIDL_PROFILE:
        sPath = HomeFolder();
        break;
    case CSIDL_COMMON_APPDATA:
        sPath = u"/var/lib";
        break;
    case CSIDL_COMMON_PROGRAMS:
        sPath = u"/usr/share/applications";
        break;
    case CSIDL_COMMON_STARTUP:
        sPath = u"/etc/xdg/autostart";
        break;
    case CSIDL_PROGRAM_FILES:
        sPath = u"/opt";
        break;
    case CSIDL_PROGRAM_FILES_COMMON:
        sPath = u"/usr/lib";
        break;
    case CSIDL_SYSTEM:
        sPath = u"/usr/bin";
        break;
    case CSIDL_WINDOWS:
        NerGetWindowsFolder(sPath);
        break;
    default:
        sErr.Format(u"NerGetSpecialFolder: special folder 0x%x has no counterpart on Linux (error %d)",
                    nFolder, static_cast<int>(ERROR_NOT_SUPPORTED));
        return false;
    }
    if (sPath.IsEmpty()) {
        sErr = u"NerGetSpecialFolder: the home folder is unknown (HOME is not set and the account has none)";
        return false;
    }
    while (sPath.GetLength() > 1 && sPath[sPath.GetLength() - 1] == u'/')
        sPath.Truncate(sPath.GetLength() - 1);
    return true;
}

CStringW NerGetSpecialFolderPath(int nFolder) {
    CStringW path, err;
    NerGetSpecialFolder(nFolder, path, err);
    return path;
}

} // namespace NER
