// Pieces of the file-system layer's tests: a clock and sleeper that never wait for real time,
// and a progress sink that records what it is told and can be made to ask for a stop.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "krfilesys/core/InetRetryWait.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-textconv.h"

namespace fstest {

// Time moves only when something sleeps: every sleep adds its milliseconds to the clock.
class FakeClock : public NER::IKrRetryClock {
public:
    explicit FakeClock(int64_t start = 1700000000) : m_ms(start * 1000) {}
    int64_t Now() override { return m_ms / 1000; }
    void SleepMs(DWORD ms) override {
        m_sleeps.push_back(ms);
        m_ms += ms;
        if (m_onSleep)
            m_onSleep();
    }
    int Random() override { return m_random; }

    void Advance(int64_t seconds) { m_ms += seconds * 1000; }
    // The whole-second sleeps since the last call, one entry per wait (runs of 1000 ms summed).
    std::vector<int> TakeWaits() {
        std::vector<int> waits;
        int run = 0;
        for (DWORD ms : m_sleeps) {
            if (ms == 1000) {
                ++run;
            } else {
                waits.push_back(run);
                run = 0;
            }
        }
        m_sleeps.clear();
        return waits;
    }

    int m_random = 250;
    std::function<void()> m_onSleep;

private:
    int64_t m_ms;
    std::vector<DWORD> m_sleeps;
};

inline std::string U8(const CStringW& s) {
    return NER::NerWideToUtf8(s).GetString();
}

// Records messages and progress; after stopAfterProgress calls of OnProgress it refuses to go
// on with code 13, as a job's sink does when the user stops.
class RecordingSink : public NER::ICopyProgress {
public:
    bool OnProgress(LONGLONG nBytesDone, int flags, DWORD& eErr, CStringW& sErr) override {
        m_progress.push_back(nBytesDone);
        (void)flags;
        if (m_stopAfterProgress >= 0 && static_cast<int>(m_progress.size()) > m_stopAfterProgress) {
            eErr = 13;
            sErr = u"stopped by test";
            return false;
        }
        return true;
    }
    void Message(int level, const CStringW& sText) override {
        m_messages.push_back(std::to_string(level) + ":" + U8(sText));
    }
    void OnRetryWait(const CStringW& sTarget, const CStringW& sWhy, int nRetryInSec,
                     int nGiveUpInSec) override {
        m_waits.push_back(U8(sTarget) + "|" + U8(sWhy) + "|" + std::to_string(nRetryInSec) + "|" +
                          std::to_string(nGiveUpInSec));
    }
    bool HasMessage(const std::string& part) const {
        for (const std::string& m : m_messages)
            if (m.find(part) != std::string::npos)
                return true;
        return false;
    }

    std::vector<LONGLONG> m_progress;
    std::vector<std::string> m_messages;
    // "<target>|<why>|<retry in>|<gives up in>", one a second of every wait.
    std::vector<std::string> m_waits;
    int m_stopAfterProgress = -1;
};

} // namespace fstest
