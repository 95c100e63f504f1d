// The main log in a file of the test's own, read back whole; and a private KR_PLATFORM_ROOT
// (registry hives, named objects) for the test, with the environment put back afterwards.
#pragma once

#include <cstdlib>
#include <string>

#include "portable/system/ner-log.h"
#include "portable/tests/support/test_util.h"

namespace testutil {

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

    // What the log holds now; later lines open the file again.
    std::string Text() {
        NER::NerMainLog().CloseFile(true);
        return ReadAll(m_folder.Path("main.log"));
    }

private:
    TempFolder m_folder;
};

class ScopedPlatformRoot {
public:
    ScopedPlatformRoot() : m_folder("kr-root") {
        const char* old = std::getenv("KR_PLATFORM_ROOT");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        ::setenv("KR_PLATFORM_ROOT", m_folder.Path().c_str(), 1);
    }
    ~ScopedPlatformRoot() {
        if (m_had)
            ::setenv("KR_PLATFORM_ROOT", m_old.c_str(), 1);
        else
            ::unsetenv("KR_PLATFORM_ROOT");
    }
    ScopedPlatformRoot(const ScopedPlatformRoot&) = delete;
    ScopedPlatformRoot& operator=(const ScopedPlatformRoot&) = delete;

    std::string Path(const std::string& rel) const { return m_folder.Path(rel); }

private:
    TempFolder m_folder;
    bool m_had = false;
    std::string m_old;
};

} // namespace testutil
