// A program starter that starts nothing: while it lives it stands in for the real one and
// records every open and start the code under test asks for, and fails them all with a text
// when told to.
#pragma once

#include <string>
#include <vector>

#include "krfilesys-gui/main-program/kr-program-starter.h"
#include "portable/system/ner-textconv.h"

namespace krguitest {

class CRecordingStarter : public NER::IKrProgramStarter {
public:
    // One start: the program first, then its arguments; the environment entries given.
    struct Started {
        std::vector<std::string> argv;
        std::vector<std::string> env;
    };

    CRecordingStarter() { NER::KrSetProgramStarterForTesting(this); }
    ~CRecordingStarter() override { NER::KrSetProgramStarterForTesting(nullptr); }
    CRecordingStarter(const CRecordingStarter&) = delete;
    CRecordingStarter& operator=(const CRecordingStarter&) = delete;

    bool Open(const CStringW& sPath, const char16_t* szVerb, CStringW& sErr) override {
        m_calls.push_back("open " + Utf8(sPath) + " " + Utf8(CStringW(szVerb)));
        return Answer(sErr);
    }
    bool Start(const CStringW& sProgram, const CNerArray<CStringW>& args, const CNerArray<CStringW>& env,
               CStringW& sErr) override {
        Started start;
        start.argv.push_back(Utf8(sProgram));
        for (size_t i = 0; i < args.GetCount(); ++i)
            start.argv.push_back(Utf8(args[i]));
        for (size_t i = 0; i < env.GetCount(); ++i)
            start.env.push_back(Utf8(env[i]));
        std::string call = "start";
        for (const std::string& word : start.argv)
            call += " " + word;
        m_calls.push_back(call);
        m_starts.push_back(std::move(start));
        return Answer(sErr);
    }

    // "open <path> <verb>" or "start <program> <args...>", in order.
    std::vector<std::string> m_calls;
    // The starts alone, in order.
    std::vector<Started> m_starts;
    // Non-empty: every open and start fails with this text.
    std::string m_sFailure;

private:
    static std::string Utf8(const CStringW& s) {
        const CStringA a = NER::NerWideToUtf8(s);
        return std::string(a.GetString(), static_cast<size_t>(a.GetLength()));
    }
    bool Answer(CStringW& sErr) const {
        if (m_sFailure.empty())
            return true;
        sErr = NER::NerUtf8ToWide(CStringA(m_sFailure.c_str()));
        return false;
    }
};

} // namespace krguitest
