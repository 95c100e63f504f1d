// The main window's taskbar button progress and jump-list tasks. Whether the display has
// taskbar buttons is the layer's answer (NerGuiHasTaskbarButtons: a launcher entry is named),
// asked at each operation, not the reported Windows version; without them every operation does
// nothing and succeeds, so callers test nothing. On a Linux desktop the progress shows on the
// program's launcher and a commit writes the tasks into the launcher as its desktop actions
// (NerLauncherActions.h). CNerJumpList is the same class under the name the job code uses for
// the jump list.
//
// Threads: the UI thread of the window that owns it.
#pragma once

#include "platform-gui/api/win32.h"
#include "platform-gui/api/win-taskbar.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-array.h"

namespace NER {

struct NerJumpTask {
    CStringW title; // empty: a separator
    CStringW description;
    CStringW arguments;
    int iconIndex = 0;
};

// The application id the taskbar groups the program's windows by; S_FALSE where there is none.
HRESULT NerSetAppUserModelID(const CStringW& appId);

class CNerTaskbar {
public:
    static constexpr size_t kMaxTasks = 16;

    CNerTaskbar();
    ~CNerTaskbar();
    CNerTaskbar(const CNerTaskbar&) = delete;
    CNerTaskbar& operator=(const CNerTaskbar&) = delete;

    // The tests of a caller take the path of a display with taskbar buttons: every object made
    // while this is on acts, over the shell classes the test registers (NerRegisterComClass).
    static void SetSupportedForTesting(bool bOn);

    bool IsSupported() const;
    bool IsEnabled() const { return m_enabled; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }

    bool CreateTaskbarList();
    bool SetProgressState(HWND hwnd, TBPFLAG flags);
    bool SetProgressValue(HWND hwnd, ULONGLONG completed, ULONGLONG total);
    bool SetAppID(const CStringW& appId);
    const CStringW& GetAppID() const { return m_appId; }

    bool CreateDestinationList();
    bool AddTask(const CStringW& title, const CStringW& description, int iconIndex, const CStringW& arguments,
                 bool commit);
    bool InsertTask(int position, const CStringW& title, const CStringW& description, int iconIndex,
                    const CStringW& arguments, bool commit);
    bool RemoveTask(size_t index, bool commit);
    bool RemoveTaskAt(uint64_t index, bool commit) { return RemoveTask(static_cast<size_t>(index), commit); }
    bool UpdateTask(const CStringW& oldTitle, const CStringW& newTitle, const CStringW& newArguments,
                    bool commit);
    bool SetTaskIcon(const CStringW& title, int iconIndex, bool commit);
    size_t GetTaskCount() const { return m_tasks.GetCount(); }
    const NerJumpTask& GetTask(size_t index) const { return m_tasks[index]; }
    int FindSeparator(size_t start) const;
    bool CommitJumpList();
    bool Commit() { return CommitJumpList(); }
    void ReleaseAll();

private:
    // Neither the feature nor the jump list switched off: the operations act.
    bool Active() const { return IsSupported() && m_enabled; }

    bool m_enabled = true;
    bool m_supportedForTesting = false;
    ITaskbarList3* m_taskbarList = nullptr;
    ICustomDestinationList* m_destinationList = nullptr;
    CStringW m_appId;
    CNerArray<NerJumpTask> m_tasks;
};

using CNerJumpList = CNerTaskbar;

} // namespace NER
