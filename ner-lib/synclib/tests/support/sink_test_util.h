// A job progress sink for the engine's tests: it records what the listener is given (log lines,
// percentages, side texts, node changes, the questions) and runs on a clock and a sleep the test
// sets, so no test waits for real time.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "portable/system/ner-textconv.h"
#include "synclib/engine/progress.h"

namespace synctest {

inline std::string Utf8(const CStringW& s) {
    const CStringA a = NER::NerWideToUtf8(s);
    return std::string(a.GetString(), a.GetLength());
}

struct LoggedLine {
    int level;
    std::string text;
    int kind;
};

class RecordingSink : public CbJobProgress {
public:
    void OnLogLine(int level, const CStringW& sText, int kind) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_lines.push_back({level, Utf8(sText), kind});
    }
    void OnJobProgress(int percent, const CStringW& sText) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_progress.emplace_back(percent, Utf8(sText));
    }
    void OnJobThreadFinished() override {}
    bool cbSyncAfterAnalyze(bool, DWORD& eErr, CStringW& sErr) override {
        ++m_nSyncAfterAnalyze;
        if (!m_bAllowSync) {
            eErr = 6;
            sErr = u"sync refused by the listener";
        }
        return m_bAllowSync;
    }
    bool AskListener(DWORD&, CStringW&) override { return true; }
    void WaitJobThread() override {}
    void OnSideInfo(int side, const CStringW& sText) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_sideInfo.push_back(std::to_string(side) + ":" + Utf8(sText));
    }
    void OnItemChanged(NER::KrSyncTreeNode* node, bool bForced) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_changed.emplace_back(node, bForced);
    }
    void OnRunLogsDone(NER::CSyncMainWorker*) override { ++m_nLogsDone; }
    // Called at each pausable check of the run; a test may hold the run there.
    bool CheckStopEx(int nMayPause, DWORD& eErr, CStringW& sErr) override {
        if (nMayPause != 0 && m_onPausableCheck)
            m_onPausableCheck();
        return CbJobProgress::CheckStopEx(nMayPause, eErr, sErr);
    }

    std::vector<LoggedLine> Lines() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_lines;
    }
    std::vector<std::pair<int, std::string>> Progress() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_progress;
    }
    // The texts of the logged lines, in order.
    std::string LogText() {
        std::string all;
        for (const auto& l : Lines())
            all += l.text;
        return all;
    }
    bool Logged(const std::string& part) { return LogText().find(part) != std::string::npos; }
    void ClearRecords() {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_lines.clear();
        m_progress.clear();
    }

    std::atomic<uint32_t> m_nowMs{1000};
    std::atomic<int64_t> m_nowSeconds{1700000000};
    // The sink's sleeps in order; each moves the millisecond clock on by its length and then
    // calls m_onSleep, where a test may act as another thread would meanwhile.
    std::vector<DWORD> m_sleeps;
    std::function<void()> m_onSleep;
    bool m_bAllowSync = true;
    std::atomic<int> m_nSyncAfterAnalyze{0};
    std::atomic<int> m_nLogsDone{0};
    std::function<void()> m_onPausableCheck;
    std::vector<std::string> m_sideInfo;
    std::vector<std::pair<NER::KrSyncTreeNode*, bool>> m_changed;

protected:
    uint32_t NowMs() override { return m_nowMs.load(); }
    int64_t NowSeconds() override { return m_nowSeconds.load(); }
    void SleepMs(DWORD ms) override {
        m_sleeps.push_back(ms);
        m_nowMs += ms;
        if (m_onSleep)
            m_onSleep();
    }

private:
    std::mutex m_mutex;
    std::vector<LoggedLine> m_lines;
    std::vector<std::pair<int, std::string>> m_progress;
};

} // namespace synctest
