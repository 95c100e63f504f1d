/*
 * Normalises, tests and orders local paths; normalising is text work alone, so ".." takes back the
 * name before it even where that name is a link.
 */
#include "platform-gui/dialogs/local-paths.h"

#include <vector>

#include "platform/pathcodec.h"

namespace NER::gui {

namespace {

char16_t Lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

} // namespace

std::u16string DialogNormalizedPath(const std::u16string& path) {
    std::vector<std::u16string> parts;
    size_t at = 0;
    while (at < path.size()) {
        size_t end = path.find(u'/', at);
        if (end == std::u16string::npos)
            end = path.size();
        std::u16string part = path.substr(at, end - at);
        // A ".." at the root has nothing to take back and is dropped: "/../a//b/." gives "/a/b".
        if (part == u"..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::u16string out;
    for (const auto& p : parts)
        out += u"/" + p;
    // A path without a leading "/" also comes out absolute: "a" gives "/a", and an empty one gives
    // "/".
    return out.empty() ? u"/" : out;
}

bool DialogStat(const std::u16string& path, struct stat& st) {
    std::string bytes;
    return NerPathToKernel(path, bytes) && ::stat(bytes.c_str(), &st) == 0;
}

bool DialogIsFolder(const std::u16string& path) {
    struct stat st {};
    return DialogStat(path, st) && S_ISDIR(st.st_mode);
}

bool DialogLessNoCase(const std::u16string& a, const std::u16string& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return Lower(a[i]) < Lower(b[i]);
    // "Ab" and "ab" tie above and have one length, so the plain comparison puts "Ab" first.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

} // namespace NER::gui
