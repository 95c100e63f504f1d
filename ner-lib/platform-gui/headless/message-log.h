// The per-window message log of the headless sessions: every message the layer hands to a
// window procedure, with its parameters decoded into text that reads the same in every run
// (windows by the names the test gives them, pointer parameters by their contents), so a test
// compares what happened with a table of expected lines.
//
// One log observes the whole layer while it is started; lines come in the order the messages
// were delivered, from any thread. Threads: safe from any thread.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform-gui/api/win-base.h"
#include "platform-gui/backend/layer.h"

namespace NER::gui {

class CNerMessageLog {
public:
    CNerMessageLog() = default;
    ~CNerMessageLog() { Stop(); }
    CNerMessageLog(const CNerMessageLog&) = delete;
    CNerMessageLog& operator=(const CNerMessageLog&) = delete;

    void Start();
    void Stop();
    void Clear();

    // How a window (or a thread, for logs of several threads) is written in the lines.
    void Name(HWND hwnd, const std::string& name);
    void NameThread(DWORD threadId, const std::string& name);
    // Messages left out of the lines (WM_GETICON and the like that a scenario does not care for).
    void Ignore(UINT msg);
    // Indent nested messages by two spaces a level.
    void ShowNesting(bool show) { m_nesting = show; }

    // "name MESSAGE parameters", in delivery order; the second form for one window only.
    std::vector<std::string> Lines() const;
    std::vector<std::string> LinesOf(HWND hwnd) const;
    size_t Count(HWND hwnd, UINT msg) const;

    static std::string MessageName(UINT msg);

private:
    struct Entry {
        HWND hwnd;
        UINT msg;
        int depth;
        DWORD threadId;
        std::string text;
    };
    static void Observe(void* context, const NerMessageEvent& e);
    std::string NameOf(HWND h) const;
    std::string Describe(const NerMessageEvent& e) const;
    std::string Line(const Entry& e) const;

    mutable std::mutex m_lock;
    std::vector<Entry> m_entries;
    std::map<HWND, std::string> m_names;
    std::map<DWORD, std::string> m_threads;
    std::set<UINT> m_ignored;
    bool m_nesting = false;
    bool m_started = false;
};

} // namespace NER::gui
