/*
 * Turns a shell folder number into an absolute path by trying sources in order: an environment
 * variable, then for the user folders the user-dirs.dirs file, then a default below the home
 * folder. The helpers report "unknown" as an empty string and pass it upward without appending to
 * it, so NerXdgSpecialFolder can test for failure once, after its switch. System-wide folders are
 * fixed paths and need no home folder.
 */
#include "platform/xdgfolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/errors.h"

namespace NER {

namespace {

std::string AbsoluteEnvFolder(const char* name) {
    const char* value = std::getenv(name);
    // The first-character test also rejects an empty value, whose first character is the
    // terminator.
    if (!value || value[0] != '/')
        return std::string();
    return value;
}

// HOME wins over the account database, which is asked for the effective user rather than the real
// one.
std::string HomeFolder() {
    std::string home = AbsoluteEnvFolder("HOME");
    if (!home.empty())
        return home;
    std::vector<char> buffer(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // getpwuid_r returns 0 with found null when the account doesn't exist, so both are tested.
    // pw_dir points into buffer; the returned string copies it before buffer is freed.
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return std::string();
}

std::string BaseFolder(const char* envName, const char* homeRelative) {
    std::string folder = AbsoluteEnvFolder(envName);
    if (!folder.empty())
        return folder;
    std::string home = HomeFolder();
    // An unknown home stays empty; appending to it would yield "/.config" at the root.
    return home.empty() ? home : home + "/" + homeRelative;
}

// One entry of user-dirs.dirs: a line KEY="$HOME/dir" or KEY="/abs/dir", with "\" quoting the
// next character. Anything else is ignored and the default applies.
std::string UserDir(const char* key, const char* defaultName) {
    std::string home = HomeFolder();
    std::string config = BaseFolder("XDG_CONFIG_HOME", ".config");
    if (!config.empty()) {
        std::string file = config + "/user-dirs.dirs";
        if (FILE* f = std::fopen(file.c_str(), "re")) {
            char line[4096];
            std::string found;
            bool have = false;
            // The quote is part of the prefix, so a line with spaces around "=" or an unquoted
            // value doesn't match.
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
                        // The increment consumes the quoted character, so \" adds a quote to the
                        // value instead of closing it.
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
                // Reading goes on after a match, so the last complete entry for the key wins.
                found = value;
                have = true;
            }
            std::fclose(f);
            if (have) {
                // "$HOME" must end the value or be followed by "/", so "$HOMEDIR/x" is not
                // expanded. With home "/home/a", "$HOME/Music" gives "/home/a/Music" and a bare
                // "$HOME" gives the home folder itself.
                if (found.rfind("$HOME", 0) == 0 && (found.size() == 5 || found[5] == '/') && !home.empty())
                    return home + found.substr(5);
                // Other relative values fall through to the default name.
                if (!found.empty() && found[0] == '/')
                    return found;
            }
        }
    }
    return home.empty() ? home : home + "/" + defaultName;
}

} // namespace

bool NerXdgSpecialFolder(int nFolder, std::string& path, std::string& err) {
    path.clear();
    // Flag bits are masked off first: 0x801a selects the same case as 0x001a.
    switch (nFolder & ~CSIDL_FLAG_MASK) {
    case CSIDL_APPDATA:
        path = BaseFolder("XDG_CONFIG_HOME", ".config");
        break;
    case CSIDL_LOCAL_APPDATA:
        path = BaseFolder("XDG_DATA_HOME", ".local/share");
        break;
    case CSIDL_PROGRAMS:
        path = BaseFolder("XDG_DATA_HOME", ".local/share");
        // Without this test an unknown home would turn into "/applications" and pass the empty
        // check at the end.
        if (!path.empty())
            path += "/applications";
        break;
    case CSIDL_STARTUP:
        path = BaseFolder("XDG_CONFIG_HOME", ".config");
        if (!path.empty())
            path += "/autostart";
        break;
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
        path = UserDir("XDG_DESKTOP_DIR", "Desktop");
        break;
    case CSIDL_PERSONAL:
        path = UserDir("XDG_DOCUMENTS_DIR", "Documents");
        break;
    case CSIDL_MYMUSIC:
        path = UserDir("XDG_MUSIC_DIR", "Music");
        break;
    case CSIDL_MYPICTURES:
        path = UserDir("XDG_PICTURES_DIR", "Pictures");
        break;
    case CSIDL_MYVIDEO:
        path = UserDir("XDG_VIDEOS_DIR", "Videos");
        break;
    case CSIDL_PROFILE:
        path = HomeFolder();
        break;
    case CSIDL_COMMON_APPDATA:
        path = "/var/lib";
        break;
    case CSIDL_COMMON_PROGRAMS:
        path = "/usr/share/applications";
        break;
    case CSIDL_COMMON_STARTUP:
        path = "/etc/xdg/autostart";
        break;
    case CSIDL_PROGRAM_FILES:
        path = "/opt";
        break;
    case CSIDL_PROGRAM_FILES_COMMON:
        path = "/usr/lib";
        break;
    case CSIDL_SYSTEM:
        path = "/usr/bin";
        break;
    case CSIDL_WINDOWS:
        path = kNerOsFolder;
        break;
    default: {
        char text[160];
        std::snprintf(text, sizeof text, "special folder 0x%x has no counterpart on Linux (error %d)",
                      nFolder, static_cast<int>(ERROR_NOT_SUPPORTED));
        err = text;
        return false;
    }
    }
    // Reached when neither a usable variable nor a home folder was found; the fixed system paths
    // can't end up here.
    if (path.empty()) {
        err = "the home folder is unknown (HOME is not set and the account has none)";
        return false;
    }
    // Environment values may carry trailing slashes: "/data//" becomes "/data". The size test
    // keeps a lone "/" from becoming empty.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return true;
}

} // namespace NER
