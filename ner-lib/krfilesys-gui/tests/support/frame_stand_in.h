// The frame side of the common frame part for its tests: every pure hook answered with nothing,
// over the window the test gives (none by default). Tests override what they watch.
#pragma once

#include "krfilesys-gui/main-program/kr-main-frm-common.h"

namespace NER::gui::test {

class FrameStandIn : public KrMainFrmCommon {
public:
    explicit FrameStandIn(HWND hWnd = nullptr) : m_hWnd(hWnd) {}
    HWND GetWindowHandle() override { return m_hWnd; }
    ATL::CWindow* GetWindow() override { return nullptr; }
    INerUIElement* GetJobViewWindow(int, CSyncJobFromList*, bool) override { return nullptr; }
    void OnJobSettingsChanged(CSyncJobFromList*, const CStringW&) override {}
    void OnGlobalFiltersChanged() override {}
    void CreateGroupListPane(CJobGroup*) override {}
    void UpdateCommandStates() override {}
    void StoreHintAnchors() override {}
    void SelectNewJob(const CStringW&) override {}
    void SaveState() override {}

    HWND m_hWnd;
};

} // namespace NER::gui::test
