// The engine's tests over file systems with chosen answers: two in-memory file-system classes,
// "meml://" and "memr://" (one per side, each with its own answers to the capability questions),
// and "encr://", registered as the process's prototypes for the test; a job whose sides name
// them; and a table of pass hooks that records the steps a run goes through.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/tests/support/mem_filesys.h"
#include "synclib/engine/sync-job.h"
#include "synclib/tests/support/sink_test_util.h"

namespace synctest {

// Registers the prototypes for one test and removes them after it.
class MemPrototypes {
public:
    explicit MemPrototypes(const std::map<int, bool>& leftProps = {},
                           const std::map<int, bool>& rightProps = {},
                           const std::map<int, int>& intProps = {}) {
        fstest::MemFileSys::ResetStores();
        NER::KrFileSysDone();
        NER::KrFsPrototypeMakers makers;
        auto config = [&](const char16_t* prefix, const std::map<int, bool>& props) {
            fstest::MemConfig c;
            c.prefix = prefix;
            c.displayName = prefix;
            c.boolProps = props;
            c.intProps = intProps;
            return c;
        };
        const fstest::MemConfig left = config(u"meml://", leftProps);
        const fstest::MemConfig right = config(u"memr://", rightProps);
        const fstest::MemConfig encr = config(u"encr://", {});
        makers.make[int(NER::KrFsKind::Local)] = [left] { return new fstest::MemFileSys(left); };
        makers.make[int(NER::KrFsKind::Krtp)] = [right] { return new fstest::MemFileSys(right); };
        makers.make[int(NER::KrFsKind::Encrypting)] = [encr] { return new fstest::MemFileSys(encr); };
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(NER::KrFillFileSysList(makers, nullptr, eErr, sErr));
    }
    ~MemPrototypes() {
        NER::KrFileSysDone();
        fstest::MemFileSys::ResetStores();
    }
    MemPrototypes(const MemPrototypes&) = delete;
    MemPrototypes& operator=(const MemPrototypes&) = delete;
};

// Every capability the engine asks about answered yes, as a full local file system would.
inline std::map<int, bool> AllCapabilities() {
    std::map<int, bool> props;
    for (int id : {29, 40, 42, 43, 44, 46, 50})
        props[id] = true;
    return props;
}

// The steps a run went through, recorded by RecordingHooks, and what a test lets each do.
struct RunScript {
    std::mutex mutex;
    std::vector<std::string> steps;
    std::function<bool(int side, DWORD&, CStringW&)> analyzeSide;
    uint32_t conflicts = 0;
    uint32_t errors = 0;
    uint32_t changes = 0;
    int preAnalyzeExitCode = 0;
    bool syncOk = true;

    void Step(const std::string& s) {
        std::lock_guard<std::mutex> hold(mutex);
        steps.push_back(s);
    }
    std::vector<std::string> Steps() {
        std::lock_guard<std::mutex> hold(mutex);
        return steps;
    }
};

// The current script of the recording hooks; a test sets it for its run.
inline RunScript*& CurrentScript() {
    static RunScript* s_script = nullptr;
    return s_script;
}

// Hooks that record each step into the current script and otherwise do what the defaults do,
// but for the locks, which succeed without taking any; the view statistics report the script's
// counts.
inline NER::KrSyncPassHooks RecordingHooks() {
    NER::KrSyncPassHooks h = NER::g_KrSyncPassHooks;
    h.PreAnalyzeAction = [](CSyncJob&, CSyncMainWorker&, int& code, DWORD&, CStringW&) {
        CurrentScript()->Step("pre-analyze");
        code = CurrentScript()->preAnalyzeExitCode;
        return true;
    };
    h.AnalyzeSide = [](CSyncJob&, CSyncMainWorker&, int side, const CJobFilters&, bool, bool, uint32_t,
                       DWORD& e, CStringW& t) {
        CurrentScript()->Step(side == 0 ? "scan left" : "scan right");
        return CurrentScript()->analyzeSide ? CurrentScript()->analyzeSide(side, e, t) : true;
    };
    h.DecideItemActions = [](CSyncJob&, CSyncMainWorker&, DWORD&, CStringW&) {
        CurrentScript()->Step("decide");
        return true;
    };
    h.RecomputeViews = [](CSyncJob& job, int32_t) {
        RunScript* s = CurrentScript();
        if (s == nullptr)
            return;
        job.m_views[1] = s->changes;
        job.m_views[21] = s->changes;
        job.m_views[2] = s->conflicts;
        job.m_views[3] = s->errors;
    };
    h.LockStateRoots = [](CSyncJob&, CSyncMainWorker&, DWORD&, CStringW&) { return true; };
    h.RunSyncActions = [](CSyncJob&, CSyncMainWorker&, DWORD& e, CStringW& t) {
        CurrentScript()->Step("execute");
        if (!CurrentScript()->syncOk) {
            e = 6;
            t = u"execution failed";
        }
        return CurrentScript()->syncOk;
    };
    h.UploadJobLog = [](CSyncJob& job, CSyncMainWorker& ctx, bool, bool bOk, const CStringW&, DWORD&,
                        CStringW&) {
        CurrentScript()->Step(bOk ? "upload ok" : "upload failed run");
        CNerLockGuard hold(&job.GetJobLock());
        job.GetProgress()->OnRunLogsDone(&ctx);
        return true;
    };
    return h;
}

} // namespace synctest
