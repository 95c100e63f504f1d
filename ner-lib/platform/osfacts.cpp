#include "platform/osfacts.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace NER {

bool g_bInteractiveStation = false;

namespace {

std::string TrimSpace(const std::string& s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

std::string Unquote(const std::string& raw) {
    std::string v = TrimSpace(raw);
    if (v.empty())
        return v;
    const char q = v[0];
    if (q != '"' && q != '\'')
        return v;
    std::string out;
    for (size_t i = 1; i < v.size(); ++i) {
        char c = v[i];
        if (c == q)
            break;
        if (q == '"' && c == '\\' && i + 1 < v.size()) {
            out += v[++i];
            continue;
        }
        out += c;
    }
    return out;
}

// Leading decimal digits at pos, pos moved past them and one following '.'.
int TakeNumber(const std::string& s, size_t& pos) {
    int n = 0;
    bool any = false;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        if (n < 100000000)
            n = n * 10 + (s[pos] - '0');
        ++pos;
        any = true;
    }
    if (any && pos < s.size() && s[pos] == '.')
        ++pos;
    return any ? n : -1;
}

bool NotEmpty(const char* s) {
    return s && *s;
}

} // namespace

void NerParseOsRelease(const std::string& text, NerOsRelease& out) {
    out = NerOsRelease();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::string t = TrimSpace(line);
        if (t.empty() || t[0] == '#')
            continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        const std::string key = t.substr(0, eq);
        const std::string value = Unquote(t.substr(eq + 1));
        if (key == "NAME")
            out.sName = value;
        else if (key == "VERSION")
            out.sVersion = value;
        else if (key == "PRETTY_NAME")
            out.sPrettyName = value;
        else if (key == "ID")
            out.sId = value;
        else if (key == "VERSION_ID")
            out.sVersionId = value;
    }
}

bool NerReadOsReleaseFile(const std::string& path, NerOsRelease& out, int& err) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err = errno ? errno : ENOENT;
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    NerParseOsRelease(ss.str(), out);
    err = 0;
    return true;
}

bool NerReadOsRelease(NerOsRelease& out) {
    int err = 0;
    return NerReadOsReleaseFile("/etc/os-release", out, err) ||
           NerReadOsReleaseFile("/usr/lib/os-release", out, err);
}

std::string NerOsDisplayName(const NerOsRelease& rel, const std::string& fallback) {
    if (!rel.sPrettyName.empty())
        return rel.sPrettyName;
    if (!rel.sName.empty())
        return rel.sVersion.empty() ? rel.sName : rel.sName + " " + rel.sVersion;
    if (!rel.sId.empty())
        return rel.sVersionId.empty() ? rel.sId : rel.sId + " " + rel.sVersionId;
    return fallback;
}

void NerParseKernelRelease(const std::string& release, int& major, int& minor, int& patch) {
    size_t pos = 0;
    int parts[3] = {0, 0, 0};
    for (int& part : parts) {
        int n = TakeNumber(release, pos);
        if (n < 0)
            break;
        part = n;
    }
    major = parts[0];
    minor = parts[1];
    patch = parts[2];
}

bool NerReadKernelInfo(NerKernelInfo& out, int& err) {
    struct utsname u {};
    if (::uname(&u) != 0) {
        err = errno;
        return false;
    }
    out.sSysName = u.sysname;
    out.sRelease = u.release;
    out.sVersion = u.version;
    out.sMachine = u.machine;
    NerParseKernelRelease(out.sRelease, out.nMajor, out.nMinor, out.nPatch);
    err = 0;
    return true;
}

bool NerDisplayVisible(const char* display, const char* waylandDisplay) {
    return NotEmpty(display) || NotEmpty(waylandDisplay);
}

bool NerProcessHasDisplay() {
    return NerDisplayVisible(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
}

std::string NerLocaleLanguage(const char* lcAll, const char* lcMessages, const char* lang, size_t maxChars) {
    const char* value = NotEmpty(lcAll)        ? lcAll
                        : NotEmpty(lcMessages) ? lcMessages
                        : NotEmpty(lang)       ? lang
                                               : "";
    std::string s(value);
    size_t cut = s.find_first_of(".@");
    if (cut != std::string::npos)
        s.resize(cut);
    if (s.empty() || s == "POSIX")
        s = "C";
    if (s.size() > maxChars)
        s.resize(maxChars);
    return s;
}

std::string NerUserLanguage() {
    return NerLocaleLanguage(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

bool NerIsEffectiveRoot() {
    return ::geteuid() == 0;
}

} // namespace NER
