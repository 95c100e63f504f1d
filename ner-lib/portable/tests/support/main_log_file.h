// The main log in a file of the test's own, read back whole, and the count of a text's places
// in a log (or any) text.
#pragma once

#include <string>
#include <vector>

#include "portable/system/ner-log.h"
#include "portable/tests/support/test_util.h"

namespace testutil {

// How often what stands in text (places may overlap).
inline size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The first of the lines that does not stand in text after the ones before it; empty when each
// does, in this order.
inline std::string FirstNotInOrder(const std::string& text, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = text.find(line, at);
        if (found == std::string::npos)
            return line;
        at = found + line.size();
    }
    return std::string();
}

class MainLogFile {
public:
    MainLogFile() : m_folder("kr-mlog") {
        NER::NerMainLog().SetFolder(m_folder.W());
        NER::NerMainLog().SetFileName(u"main.log");
    }
    ~MainLogFile() {
        NER::NerMainLog().CloseFile(true);
        NER::NerMainLog().SetFileName(CStringW());
        NER::NerMainLog().SetFolder(CStringW());
    }
    MainLogFile(const MainLogFile&) = delete;
    MainLogFile& operator=(const MainLogFile&) = delete;

    // What the log holds now, its line ends ("\r\n" in the file) as "\n"; later lines open the
    // file again.
    std::string Text() {
        NER::NerMainLog().CloseFile(true);
        std::string text = ReadAll(m_folder.Path("main.log"));
        std::string out;
        for (size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
                out += text[i];
        return out;
    }
    // What the log gained since the last call.
    std::string NewText() {
        const std::string text = Text();
        std::string out = text.substr(m_nSeen);
        m_nSeen = text.size();
        return out;
    }

private:
    TempFolder m_folder;
    size_t m_nSeen = 0;
};

} // namespace testutil
