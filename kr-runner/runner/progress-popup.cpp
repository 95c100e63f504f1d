// The runner program's hooks of the shared sink: the popup's notices.
#include "kr-runner/runner/progress-popup.h"

#include <atomic>

#include "synclib/runner/cl-progress.h"

namespace NER {

bool g_bShowProgressMiniWindow = true;
bool g_bAllowUserToExit = true;

namespace {

std::atomic<IKrRunnerPopup*> g_pPopup{nullptr};

class PopupHooks final : public KrRunnerSinkHooks {
public:
    void ProgressLine(CSyncJobFromList* pJob, int percent, const CStringW& sText) override {
        IKrRunnerPopup* popup = g_pPopup.load();
        if (popup != nullptr && pJob != nullptr && g_bShowProgressMiniWindow)
            popup->OnJobProgress(pJob, percent, sText);
    }
    void JobChanged(CSyncJobFromList* pJob) override {
        IKrRunnerPopup* popup = g_pPopup.load();
        if (popup != nullptr && g_bShowProgressMiniWindow)
            popup->OnJobChanged(pJob);
    }
};

} // namespace

void KrSetRunnerPopup(IKrRunnerPopup* pPopup) {
    g_pPopup = pPopup;
}

void KrClearRunnerPopup(IKrRunnerPopup* pPopup) {
    IKrRunnerPopup* current = pPopup;
    g_pPopup.compare_exchange_strong(current, nullptr);
}

void KrInstallRunnerSinkHooks() {
    static PopupHooks hooks;
    KrSetRunnerSinkHooks(&hooks);
}

} // namespace NER
