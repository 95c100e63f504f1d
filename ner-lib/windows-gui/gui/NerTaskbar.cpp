// The taskbar button and jump list over what the layer offers (NerTaskbar.h).
#include "windows-gui/gui/NerTaskbar.h"

#include <atomic>
#include <string>

#include "portable/system/ner-log.h"
#include "windows-gui/gui/NerLauncherActions.h"
#include "windows/system/NerFile.h"

namespace NER {

// The call acts on the whole process, not on one window. SetAppID takes any non-negative HRESULT
// as success, so an S_FALSE from here does not count as a failure there.
HRESULT NerSetAppUserModelID(const CStringW& appId) {
    return SetCurrentProcessExplicitAppUserModelID(appId.GetString());
}

namespace {

// Each object copies this once, in its constructor, so switching it later leaves existing objects
// as they were.
std::atomic<bool> g_bSupportedForTesting{false};

} // namespace

void CNerTaskbar::SetSupportedForTesting(bool bOn) {
    g_bSupportedForTesting.store(bOn);
}

CNerTaskbar::CNerTaskbar() : m_supportedForTesting(g_bSupportedForTesting.load()) {}

// Asked again on each call and never cached, so an object can change from doing nothing to acting
// during its life. An operation that returned true before that moment left nothing behind, not
// even a stored id or task.
bool CNerTaskbar::IsSupported() const {
    // The launcher entry may be named after the window made its taskbar object.
    return m_supportedForTesting || NerGuiHasTaskbarButtons() != FALSE;
}

CNerTaskbar::~CNerTaskbar() {
    ReleaseAll();
}

// Has to succeed before the progress calls can: while the object is active they return false as
// long as the pointer is null. The old interface is released and nulled first, so a failed
// creation leaves null and not a released pointer. CoCreateInstance needs COM initialized on the
// calling thread.
bool CNerTaskbar::CreateTaskbarList() {
    if (!Active())
        return true;
    if (m_taskbarList != nullptr) {
        m_taskbarList->Release();
        m_taskbarList = nullptr;
    }
    void* list = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_ALL, IID_ITaskbarList3, &list)))
        return false;
    m_taskbarList = static_cast<ITaskbarList3*>(list);
    return true;
}

bool CNerTaskbar::SetProgressState(HWND hwnd, TBPFLAG flags) {
    if (!Active())
        return true;
    return m_taskbarList != nullptr && SUCCEEDED(m_taskbarList->SetProgressState(hwnd, flags));
}

bool CNerTaskbar::SetProgressValue(HWND hwnd, ULONGLONG completed, ULONGLONG total) {
    if (!Active())
        return true;
    return m_taskbarList != nullptr && SUCCEEDED(m_taskbarList->SetProgressValue(hwnd, completed, total));
}

// The id is kept as well as set on the process, because CreateDestinationList hands it to the new
// list. Call this first: a list that already exists does not get a later id. An empty id is stored
// and succeeds without touching the process.
bool CNerTaskbar::SetAppID(const CStringW& appId) {
    if (!Active())
        return true;
    m_appId = appId;
    return appId.IsEmpty() || NerSetAppUserModelID(appId) >= 0;
}

// Must succeed before tasks can be edited or committed. Only the interface is replaced; tasks
// already in the array stay and go out with the next commit.
bool CNerTaskbar::CreateDestinationList() {
    if (!Active())
        return true;
    if (m_destinationList != nullptr) {
        m_destinationList->Release();
        m_destinationList = nullptr;
    }
    void* list = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DestinationList, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICustomDestinationList, &list)))
        return false;
    m_destinationList = static_cast<ICustomDestinationList*>(list);
    // A refused id gives false, but the new list is kept, so the task operations still work after
    // that result.
    return m_appId.IsEmpty() || SUCCEEDED(m_destinationList->SetAppID(m_appId.GetString()));
}

bool CNerTaskbar::AddTask(const CStringW& title, const CStringW& description, int iconIndex,
                          const CStringW& arguments, bool commit) {
    return InsertTask(-1, title, description, iconIndex, arguments, commit);
}

// A negative position appends, which is how AddTask uses it. With commit false the change stays in
// the array, so several edits can be written by one later commit.
bool CNerTaskbar::InsertTask(int position, const CStringW& title, const CStringW& description, int iconIndex,
                             const CStringW& arguments, bool commit) {
    if (!Active())
        return true;
    if (m_destinationList == nullptr || m_tasks.GetCount() >= kMaxTasks)
        return false;
    // An empty description takes the title; UpdateTask relies on this to recognize a description
    // that should follow a rename.
    NerJumpTask task{title, description.IsEmpty() ? title : description, arguments, iconIndex};
    if (position < 0) {
        m_tasks.Add(task);
    } else {
        // A position past the end is reached by adding empty tasks, which count as separators.
        // With 2 tasks and position 5, three empty ones fill indexes 2 to 4 and the new task lands
        // at 5.
        while (m_tasks.GetCount() < static_cast<size_t>(position))
            m_tasks.Add(NerJumpTask{});
        m_tasks.InsertAt(static_cast<size_t>(position), task);
    }
    return !commit || CommitJumpList();
}

// The index goes to the array as given, so the caller keeps it below GetTaskCount(). Later tasks
// move down by one, and an index remembered from before must be looked up again.
bool CNerTaskbar::RemoveTask(size_t index, bool commit) {
    if (!Active())
        return true;
    if (m_destinationList == nullptr)
        return false;
    m_tasks.RemoveAt(index);
    return !commit || CommitJumpList();
}

// Changes the first task with the old title only. When none matches, nothing changes, but a
// requested commit still runs and decides the result.
bool CNerTaskbar::UpdateTask(const CStringW& oldTitle, const CStringW& newTitle, const CStringW& newArguments,
                             bool commit) {
    if (!Active())
        return true;
    if (m_destinationList == nullptr)
        return false;
    for (size_t i = 0; i < m_tasks.GetCount(); ++i) {
        NerJumpTask& t = m_tasks[i];
        if (t.title != oldTitle)
            continue;
        // Compared before the title is assigned, since oldTitle may refer to this very task's
        // title, as GetTask returns a reference. A description of its own is left alone.
        if (t.description == oldTitle)
            t.description = newTitle;
        t.title = newTitle;
        // Empty arguments mean "keep the present ones", so this call cannot clear them.
        if (!newArguments.IsEmpty())
            t.arguments = newArguments;
        break;
    }
    return !commit || CommitJumpList();
}

bool CNerTaskbar::SetTaskIcon(const CStringW& title, int iconIndex, bool commit) {
    if (!Active())
        return true;
    if (m_destinationList == nullptr)
        return false;
    for (size_t i = 0; i < m_tasks.GetCount(); ++i)
        if (m_tasks[i].title == title) {
            m_tasks[i].iconIndex = iconIndex;
            break;
        }
    return !commit || CommitJumpList();
}

// Returns the index of the first task with an empty title at or after start, or -1; a start past
// the end also gives -1. Pass the last result plus 1 to find the next one.
int CNerTaskbar::FindSeparator(size_t start) const {
    for (size_t i = start; i < m_tasks.GetCount(); ++i)
        if (m_tasks[i].title.IsEmpty())
            return static_cast<int>(i);
    return -1;
}

bool CNerTaskbar::CommitJumpList() {
    if (!Active())
        return true;
    if (m_destinationList == nullptr)
        return false;
    // The tasks become the launcher's actions; a failure there still commits the list, and
    // the launcher keeps the actions it had.
    bool tasksWritten = true;
    // The first call asks only for the length, without the terminating zero. An id of 11 units
    // gets a buffer of 12, and the resize then cuts the string to what the second call reports.
    // With no entry named, the launcher step is skipped and CommitList alone decides the result.
    const int length = NerGuiGetLauncherEntry(nullptr, 0);
    if (length > 0) {
        std::u16string id(static_cast<size_t>(length) + 1, u'\0');
        id.resize(static_cast<size_t>(NerGuiGetLauncherEntry(id.data(), length + 1)));
        CStringW sPath, sProgram, sErr;
        // The chain stops at the first step that fails, so sErr holds that step's text for the
        // log.
        tasksWritten = NerLauncherPath(CStringW(id.c_str()), sPath, sErr) &&
                       NerGetProgramPath(sProgram, sErr) &&
                       NerWriteLauncherActions(sPath, sProgram, m_tasks, sErr);
        if (!tasksWritten)
            NerMainLog().Printf(u"CNerTaskbar::CommitJumpList: %s\n", sErr);
    }
    // CommitList stands first so that it runs even when tasksWritten is false.
    return SUCCEEDED(m_destinationList->CommitList()) && tasksWritten;
}

// Does not ask Active(), so interfaces are released even after the object was disabled. Nulling
// the pointers makes a second call harmless, such as the destructor's after an explicit one. The
// tasks and the id stay.
void CNerTaskbar::ReleaseAll() {
    if (m_taskbarList != nullptr)
        m_taskbarList->Release();
    if (m_destinationList != nullptr)
        m_destinationList->Release();
    m_taskbarList = nullptr;
    m_destinationList = nullptr;
}

} // namespace NER
