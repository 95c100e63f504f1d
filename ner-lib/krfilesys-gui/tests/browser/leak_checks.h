// What the secrets tests read back to find a password that escaped: every line the program's log
// wrote (into a private folder for the test's time) and the text on the clipboard.
//
// Threads: the test thread.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "platform-gui/api/win-clipboard.h"
#include "portable/system/ner-log.h"
#include "portable/tests/support/test_util.h"

namespace browsertest {

// The program's log written into a private folder while the object lives.
class LogFolder {
public:
    LogFolder() : m_old(NER::NerMainLog().GetFolder()) {
        NER::NerMainLog().SetFolder(m_folder.W());
        NER::NerMainLog().SetPrefix(u"browser", false, false);
    }
    ~LogFolder() { NER::NerMainLog().SetFolder(m_old); }
    LogFolder(const LogFolder&) = delete;
    LogFolder& operator=(const LogFolder&) = delete;

    std::string Everything() {
        NER::NerMainLog().Flush();
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder.Path()))
            all += testutil::ReadAll(entry.path().string());
        return all;
    }

private:
    testutil::TempFolder m_folder{"kr-browser-log"};
    CStringW m_old;
};

// The clipboard's unicode text, "(none)" when it holds none.
inline std::string ClipboardText() {
    std::string out = "(none)";
    if (!OpenClipboard(nullptr))
        return out;
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        out = S(CStringW(static_cast<const char16_t*>(GlobalLock(h))));
        GlobalUnlock(h);
    }
    CloseClipboard();
    return out;
}

inline void EmptyTheClipboard() {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
}

} // namespace browsertest
