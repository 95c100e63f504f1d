// Stand-ins of the main window for the tests of its commands: the frame's side of the common
// frame part, and a job's view as the commands see it (an element whose own window is a window
// of the test, so that what the commands send or post to a view reaches the test's handlers).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/ui/NerUIPaneWindow.h"

namespace korvelantest {

// A view's element over a window of the test.
class CViewStandIn : public CNerUIElementBase, public CNerUIWindowElementBase {
public:
    explicit CViewStandIn(HWND hWnd) : CNerUIWindowElementBase(this, nullptr) {
        m_hElementWindow = hWnd;
        SetNativeInterface(this);
    }
    ~CViewStandIn() override { SetNativeInterface(nullptr); }
    void Place(const CNerUIRect&, bool) override {}
};

// The main window's side of the common frame part: a real window and one view per job, which
// the test gives (a stand-in or a real view's element); the job changes it is told of and its
// command-state updates recorded.
class CMainFrmStandIn : public KrMainFrmCommon {
public:
    HWND GetWindowHandle() override { return m_hWnd; }
    ATL::CWindow* GetWindow() override { return nullptr; }
    INerUIElement* GetJobViewWindow(int, CSyncJobFromList* pJob, bool bCreate) override {
        auto it = m_views.find(pJob);
        return it != m_views.end() && bCreate ? it->second.p : nullptr;
    }
    void OnJobSettingsChanged(CSyncJobFromList* pJob, const CStringW& sReason) override {
        m_events.push_back("changed " + jobstest::Utf8(pJob->m_options.Name) + ": " +
                           jobstest::Utf8(sReason));
    }
    void OnGlobalFiltersChanged() override { m_events.push_back("global filters changed"); }
    void CreateGroupListPane(CJobGroup*) override {}
    void UpdateCommandStates() override { ++m_nCommandStates; }
    void StoreHintAnchors() override {}
    void SelectNewJob(const CStringW&) override {}
    void SaveState() override {}

    HWND m_hWnd = nullptr;
    std::map<CSyncJobFromList*, CNerRefPtr<CNerUIElementBase>> m_views;
    std::vector<std::string> m_events;
    int m_nCommandStates = 0;
};

} // namespace korvelantest
