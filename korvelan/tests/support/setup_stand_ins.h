// The elevated set-ups as the window program's commands reach them in a test: the process is
// not root (g_bElevated off, whatever the test program runs as), the installed program is a
// file of the test's own, and the elevated launcher is a stand-in that records each start and
// answers with the text the test gives (empty: started). Everything is put back when it ends.
//
// Threads: the test's thread.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"
#include "synclib/setup/elevated-setup.h"
#include "synclib/setup/runner-services.h"
#include "windows/system/NerSysInfo.h"

namespace korvelantest {

class SetupStandIns {
public:
    explicit SetupStandIns(const std::string& refusal = std::string()) : m_folder("kr-setup") {
        Refusal() = refusal;
        Starts().clear();
        m_wasElevated = NER::g_bElevated;
        NER::g_bElevated = false;
        std::ofstream(m_folder.Path("korvelan")) << "#!/bin/sh\n";
        NER::KrSetSetupProgramFolderForTesting(m_folder.W());
        NER::KrSetElevatedLauncherForTesting(&Launch);
    }
    ~SetupStandIns() {
        NER::KrSetElevatedLauncherForTesting(nullptr);
        NER::KrSetSetupProgramFolderForTesting(CStringW());
        NER::g_bElevated = m_wasElevated;
    }
    SetupStandIns(const SetupStandIns&) = delete;
    SetupStandIns& operator=(const SetupStandIns&) = delete;

    // "<program> [<arg>]... wait|no wait", a line a start.
    static std::vector<std::string>& Starts() {
        static std::vector<std::string> starts;
        return starts;
    }
    std::string Program() const { return m_folder.Path("korvelan"); }

private:
    static std::string& Refusal() {
        static std::string text;
        return text;
    }
    static bool Launch(const CStringW& program, const std::vector<CStringW>& args, bool wait, DWORD& eErr,
                       CStringW& sErr) {
        std::string line = testutil::A(NER::NerWideToUtf8(program));
        for (const CStringW& a : args)
            line += " [" + testutil::A(NER::NerWideToUtf8(a)) + "]";
        Starts().push_back(line + (wait ? " wait" : " no wait"));
        if (Refusal().empty())
            return true;
        eErr = 1223;
        sErr = NER::NerUtf8ToWide(Refusal().c_str());
        return false;
    }

    testutil::TempFolder m_folder;
    bool m_wasElevated = false;
};

} // namespace korvelantest
