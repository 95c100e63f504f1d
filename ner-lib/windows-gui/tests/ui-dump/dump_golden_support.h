// Golden element dumps of whole windows. A dump prints each window's handle, and the layer
// numbers handles in the order the process makes windows, so the same dialog gets other
// numbers after other tests. Each handle becomes its place among the dump's handles
// ("HWND='#1'", "#2", ...): which elements share a window is still compared, its number is not.
#pragma once

#include <map>
#include <regex>
#include <string>

#include "platform-gui/tests/support/golden.h"

namespace NER::gui::test {

inline std::string NumberDumpedWindowHandles(const std::string& dump) {
    static const std::regex handle("HWND='([0-9A-Fa-f]+)'");
    std::map<std::string, int> places;
    std::string out;
    auto last = dump.cbegin();
    for (std::sregex_iterator it(dump.begin(), dump.end(), handle), end; it != end; ++it) {
        auto found = places.emplace((*it)[1].str(), static_cast<int>(places.size()) + 1).first;
        out.append(last, (*it)[0].first);
        out += "HWND='#" + std::to_string(found->second) + "'";
        last = (*it)[0].second;
    }
    out.append(last, dump.cend());
    return out;
}

inline void ExpectGoldenWindowDump(const std::string& dir, const std::string& name, const std::string& dump) {
    ExpectGoldenText(dir, name, NumberDumpedWindowHandles(dump));
}

} // namespace NER::gui::test
