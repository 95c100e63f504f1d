// A file-operation sink for the tests: it writes down every call a task makes and answers the
// questions from the test's lists (AskOverwrite and AskOnError each take their next answer;
// when a list runs out, 5 and 3, the unattended answers).
//
// Threads: the task's thread calls it while the test thread may read it after the task.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "krfilesys-gui/browser/fs-op-progress.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"

namespace browsertest {

class ScriptedSink : public IFileOpProgress {
public:
    void BeginOperation(int kind, NER::KrFileSys*, const CNerList<NerFileInfo>& items, NER::KrFileSys*,
                        const CStringW& sDestination) override {
        std::lock_guard<std::mutex> g(m_lock);
        ULONGLONG total = 0;
        for (POSITION pos = items.GetHeadPosition(); pos != nullptr;)
            total += KrProgressBytes(items.GetNext(pos));
        m_lastTotal = total;
        m_events.push_back("operation " + std::to_string(kind) +
                           " items=" + std::to_string(items.GetCount()) + " bytes=" + std::to_string(total) +
                           " to=" + S(sDestination));
    }
    void BeginItem(int kind, const NerFileInfo&, const CStringW& sPath, const CStringW& sSecond) override {
        if (kind == m_stopAtKind && m_stopAtCount-- == 0)
            RequestStop(false, "Browsing Stop");
        std::lock_guard<std::mutex> g(m_lock);
        m_items.push_back({kind, S(sPath)});
        m_events.push_back("begin " + std::to_string(kind) + " " + S(sPath) +
                           (sSecond.IsEmpty() ? "" : " -> " + S(sSecond)));
    }
    void SetItemBytes(LONGLONG nBytes) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_lastBytes = nBytes;
    }
    void EndItem(int kind, bool bSuccess, const CStringW& sError) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_events.push_back("end " + std::to_string(kind) + (bSuccess ? " ok" : " failed: " + S(sError)));
    }
    void EndOperation() override {
        std::lock_guard<std::mutex> g(m_lock);
        m_events.push_back("end operation");
    }
    int AskOverwrite(const NerFileInfo& source, const NerFileInfo&, const NerFileInfo&) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_events.push_back("ask overwrite " + S(source.m_sName));
        m_overwriteAsked.push_back(S(source.m_sName));
        if (m_overwriteAnswers.empty())
            return kKrAnswerOverwrite;
        const int answer = m_overwriteAnswers.front();
        m_overwriteAnswers.erase(m_overwriteAnswers.begin());
        return answer;
    }
    int AskOnError(const CStringW& sPath, const CStringW& sError, int) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_events.push_back("ask error " + S(sPath) + ": " + S(sError));
        m_errorsAsked.push_back(S(sError));
        if (m_errorAnswers.empty())
            return kKrAnswerSkip;
        const int answer = m_errorAnswers.front();
        m_errorAnswers.erase(m_errorAnswers.begin());
        return answer;
    }
    bool CheckAbort(DWORD& eErr, CStringW& sErr) override { return CheckStop(eErr, sErr); }

    // The paths of the steps of one kind, in the order they began.
    std::vector<std::string> Steps(int kind) {
        std::lock_guard<std::mutex> g(m_lock);
        std::vector<std::string> out;
        for (auto& [k, p] : m_items)
            if (k == kind)
                out.push_back(p);
        return out;
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_events;
    }

    // The sink asks for a soft stop as the step of that kind begins for the nth time (from 0).
    int m_stopAtKind = -1;
    int m_stopAtCount = 0;
    std::vector<int> m_overwriteAnswers;
    std::vector<int> m_errorAnswers;
    std::vector<std::string> m_overwriteAsked;
    std::vector<std::string> m_errorsAsked;
    ULONGLONG m_lastTotal = 0;
    LONGLONG m_lastBytes = 0;

private:
    std::mutex m_lock;
    std::vector<std::pair<int, std::string>> m_items;
    std::vector<std::string> m_events;
};

} // namespace browsertest
