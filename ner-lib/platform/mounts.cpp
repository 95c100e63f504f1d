#include "platform/mounts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace NER {

namespace {

// mountinfo writes space, tab, newline and backslash as "\ooo".
std::string UnescapeOctal(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<std::string> SplitSpaces(const std::string& line) {
    std::vector<std::string> fields;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos)
            end = line.size();
        if (end > at)
            fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

bool IsUnderMountPoint(const std::string& path, const std::string& point) {
    if (point == "/")
        return true;
    if (path.compare(0, point.size(), point) != 0)
        return false;
    return path.size() == point.size() || path[point.size()] == '/';
}

} // namespace

void NerParseMountInfo(const std::string& text, std::vector<NerMountEntry>& mounts) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::vector<std::string> f = SplitSpaces(text.substr(at, end - at));
        at = end + 1;
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-")
            ++dash;
        if (f.size() < 6 || dash + 2 >= f.size())
            continue;
        NerMountEntry m;
        if (std::sscanf(f[2].c_str(), "%u:%u", &m.major, &m.minor) != 2)
            continue;
        m.root = UnescapeOctal(f[3]);
        m.mountPoint = UnescapeOctal(f[4]);
        if (m.mountPoint.empty() || m.mountPoint[0] != '/')
            continue;
        m.readOnly = f[5] == "ro" || f[5].rfind("ro,", 0) == 0;
        m.fsType = f[dash + 1];
        m.source = UnescapeOctal(f[dash + 2]);
        mounts.push_back(m);
    }
}

bool NerReadMountInfo(const std::string& file, std::vector<NerMountEntry>& mounts, int& err) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    NerParseMountInfo(text, mounts);
    return true;
}

std::string NerNormalAbsolutePath(const std::string& path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out;
    for (const std::string& p : parts)
        out += "/" + p;
    return out.empty() ? std::string("/") : out;
}

const NerMountEntry* NerFindMountOf(const std::vector<NerMountEntry>& mounts, const std::string& normalPath) {
    const NerMountEntry* best = nullptr;
    size_t bestLength = 0;
    for (const NerMountEntry& m : mounts) {
        std::string point = NerNormalAbsolutePath(m.mountPoint);
        if (!IsUnderMountPoint(normalPath, point))
            continue;
        if (!best || point.size() >= bestLength) {
            best = &m;
            bestLength = point.size();
        }
    }
    return best;
}

std::string NerMountPointOf(const std::string& path) {
    if (path.empty() || path[0] != '/')
        return std::string();
    std::vector<NerMountEntry> mounts;
    int err = 0;
    if (!NerReadMountInfo("/proc/self/mountinfo", mounts, err))
        return std::string();
    const NerMountEntry* m = NerFindMountOf(mounts, NerNormalAbsolutePath(path));
    return m ? NerNormalAbsolutePath(m->mountPoint) : std::string();
}

} // namespace NER
