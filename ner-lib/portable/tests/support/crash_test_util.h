// A simulated crash run in a forked child (a death test), with its crash text looked for
// afterwards: where this process installed the crash handlers already, the child writes into
// their file; otherwise the child installs them and writes under a private temporary folder of
// the test's own, for root as for another user.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "portable/system/ner-crash.h"
#include "portable/system/ner-temp.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-thread.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/test_util.h"

namespace crashtest {

inline std::string ReadWhole(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The texts the crash handling may have written: the inherited file, else the "KRD" files of
// the temporary folder, which must lie under the test's own root.
inline std::vector<std::string> CrashTexts(const std::string& sInherited, const std::string& sOwnRoot) {
    std::vector<std::string> texts;
    if (!sInherited.empty()) {
        texts.push_back(ReadWhole(sInherited));
        return texts;
    }
    CStringW folder;
    DWORD eErr = 0;
    CStringW sErr;
    if (!NER::NerGetTempFolder(folder, eErr, sErr))
        return texts;
    const std::string sFolder = testutil::A(NER::NerWideToUtf8(folder));
    EXPECT_EQ(0u, sFolder.rfind(sOwnRoot, 0)) << sFolder << " is not the test's own";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(sFolder, ec))
        if (e.path().filename().string().rfind("KRD", 0) == 0)
            texts.push_back(ReadWhole(e.path().string()));
    return texts;
}

// Runs crash on a guarded thread of a forked child, which must die after the handlers were in
// place, and expects their text: the signal first, then the stack.
inline void ExpectCrashHandled(const std::function<void()>& crash) {
    GTEST_FLAG_SET(death_test_style, "fast");
    testutil::TempFolder tmp("kr-crashsim");
    envtest::ScopedEnv tmpDir("TMPDIR", tmp.Path());
    envtest::ScopedEnv platformRoot("KR_PLATFORM_ROOT", tmp.Path());
    envtest::ScopedEnv runtimeDir("RUNTIME_DIRECTORY", nullptr);
    const std::string sInherited = NER::NerCrashHandlersInstalled() ? NER::NerCrashTextPath() : "";
    EXPECT_DEATH(
        {
            NER::NerThreadCrashGuardRecord guard;
            NER::NerThreadCrashGuardEnter(guard, true);
            if (NER::NerCrashHandlersInstalled())
                std::fputs("crash handlers in place\n", stderr);
            crash();
        },
        "crash handlers in place");
    bool bFound = false;
    for (const std::string& text : CrashTexts(sInherited, tmp.Path()))
        bFound = bFound || (text.find("Signal: 11 (") != std::string::npos &&
                            text.find("--- Backtrace ---") != std::string::npos);
    EXPECT_TRUE(bFound) << "no crash text with the signal and the stack";
}

} // namespace crashtest
