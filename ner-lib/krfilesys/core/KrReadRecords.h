// KrReadRecords: the files whole downloads described, answering the next look at each once.
//
// Threads: any; one lock.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// What the replies to whole downloads of this process told of the files they gave: the size and
// the modification time, so that the look at a file right after its download (the sync puts the
// source's time on its copy, from another worker's connection as often as not) costs no
// request. A record answers one look, within a minute of its GET; a server's records answer
// only once a look at one file has shown that its GET replies and its listings agree, and
// never if they did not. Every request that may change something on a server forgets what
// was recorded of it.
class KrReadRecords {
public:
    struct Record {
        LONGLONG size = 0;
        DWORD modTime = 0;
    };
    enum class Answer { None, Trusted, ToJudge };

    void Remember(const CStringA& sServer, const CStringA& sUrl, const Record& record) {
        const std::string server(sServer.GetString()), url(sUrl.GetString());
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_verdicts[server] == Verdict::Differs)
            return;
        if (m_order.size() >= kMaxRecords) {
            m_records.erase(m_order.front());
            m_order.pop_front();
        }
        if (m_records.insert_or_assign(url, Held{record, Clock::now()}).second)
            m_order.push_back(url);
    }
    Answer Take(const CStringA& sServer, const CStringA& sUrl, Record& record) {
        const std::string server(sServer.GetString()), url(sUrl.GetString());
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_records.find(url);
        if (it == m_records.end())
            return Answer::None;
        const Held held = it->second;
        m_records.erase(it);
        if (Clock::now() - held.when > kLifetime)
            return Answer::None;
        record = held.record;
        switch (m_verdicts[server]) {
        case Verdict::Agrees:
            return Answer::Trusted;
        case Verdict::Unknown:
            return Answer::ToJudge;
        default:
            return Answer::None;
        }
    }
    void Judge(const CStringA& sServer, bool bAgrees) {
        std::lock_guard<std::mutex> lock(m_mutex);
        Verdict& verdict = m_verdicts[std::string(sServer.GetString())];
        if (verdict == Verdict::Unknown)
            verdict = bAgrees ? Verdict::Agrees : Verdict::Differs;
    }
    void ForgetServer(const CStringA& sServer) {
        const std::string prefix = std::string(sServer.GetString()) + "/";
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_records.empty())
            return;
        std::deque<std::string> kept;
        for (const std::string& url : m_order) {
            if (url.compare(0, prefix.size(), prefix) == 0)
                m_records.erase(url);
            else if (m_records.count(url) != 0)
                kept.push_back(url);
        }
        m_order.swap(kept);
    }

private:
    using Clock = std::chrono::steady_clock;
    enum class Verdict { Unknown, Agrees, Differs };
    struct Held {
        Record record;
        Clock::time_point when;
    };
    static constexpr size_t kMaxRecords = 4096;
    static constexpr std::chrono::seconds kLifetime{60};

    std::mutex m_mutex;
    std::map<std::string, Held> m_records; // by the file's full URL
    std::deque<std::string> m_order;       // the URLs in the order recorded (some taken since)
    std::map<std::string, Verdict> m_verdicts;
};

// The process's one table, shared by the file systems that keep records (keyed by server).
inline KrReadRecords& KrProcessReadRecords() {
    static KrReadRecords records;
    return records;
}

} // namespace NER

using NER::KrProcessReadRecords;
using NER::KrReadRecords;
