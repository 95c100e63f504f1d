/*
 * Keeps one background thread going through rounds of log clean-up, an update check and a rest of
 * about two minutes. A version found by either source goes through Announce, which stores its
 * location and then posts to the main window. The closing flag g_bKrMainFrameClosing is shared
 * with the UI side and is tested between the steps and during the rest. The time of the last
 * request lives in the registry, so the eight-hour spacing also holds across program starts.
 */
#include "korvelan/main-program/update-check.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "korvelan/main-program/version-check.h"
#include "korvelan/main-window/version-bar.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-thread.h"
#include "synclib/jobs/job-maintenance.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/startup/global-progress.h"
#include "synclib/startup/policies.h"
#include "windows/system/NerAutoUpdate.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

constexpr const char16_t* kProgramKey = u"Software\\Nerin Systems\\Korvelan";
constexpr int kRestSeconds = 121;
constexpr int64_t kCheckEveryHours = 8;

// Guards no data, since the flag and the test step are atomic; it serves the condition variable
// and orders a wake against a rest that is just beginning.
std::mutex g_restLock;
std::condition_variable g_restWake;
std::atomic<KrUpdateCheckRestStep> g_restStep{nullptr};

void RestOneSecond() {
    std::unique_lock<std::mutex> hold(g_restLock);
    // The predicate makes a spurious wake wait out the remaining second, and returns without
    // waiting when the frame is already closing.
    g_restWake.wait_for(hold, std::chrono::seconds(1), [] { return g_bKrMainFrameClosing.load(); });
}

bool Closing() {
    return g_bKrMainFrameClosing.load();
}

DWORD ReadDword(HKEY hRoot, const char16_t* szName) {
    DWORD value = 0;
    NerRegReadDword(value, hRoot, kProgramKey, szName);
    return value;
}

bool CheckAllowed() {
    // Either hive can forbid the check with a value other than 0. The test runs again each round,
    // so a changed registry value takes effect after the current rest.
    return ReadDword(HKEY_LOCAL_MACHINE, u"DisableAutoUpdate") == 0 &&
           ReadDword(HKEY_CURRENT_USER, u"DisableAutoUpdate") == 0 && !KrPolicyOn(u"NoAutoUpdate") &&
           KrSettings().m_ProgOptions.m_bCheckNewVersion;
}

void Announce(HWND hMainWindow, const CStringW& sLocation) {
    // The location is in place before the UI thread can read it.
    KrSetNewVersionLocation(sLocation);
    ::PostMessageW(hMainWindow, KrRegMsgs().m_uAutoUpdate, 1, 0);
}

// The installer the machine's administration put in place: announced once, then forgotten.
void AnnounceServerInstall(HWND hMainWindow) {
    CStringW sInstall;
    NerRegReadString(sInstall, HKEY_LOCAL_MACHINE, kProgramKey, u"ServerAutoUpdateInstall");
    if (sInstall.IsEmpty())
        return;
    // Removed before the announcement; otherwise the next round, about two minutes later, would
    // announce the same installer again.
    NerRegDeleteValue(HKEY_LOCAL_MACHINE, kProgramKey, u"ServerAutoUpdateInstall");
    Announce(hMainWindow, sInstall);
}

// The update site, when the last try lies 8 whole hours back. Failures wait for the next window.
void AskUpdateSite(HWND hMainWindow) {
    const int64_t now = KrJobsNow();
    const int64_t last = ReadDword(HKEY_CURRENT_USER, u"LastUpdateCheck");
    // The times are in seconds and the division drops the remainder: 28,799 seconds give 7 hours
    // and wait, 28,800 give 8 and ask. Both are signed 64-bit values, so a stored time ahead of
    // the clock gives a negative difference and waits too.
    if ((now - last) / 3600 < kCheckEveryHours)
        return;
    NerRegWriteDword(static_cast<DWORD>(static_cast<uint64_t>(now) & 0xFFFFFFFFu), HKEY_CURRENT_USER,
                     kProgramKey, u"LastUpdateCheck");
    CNerAutoUpdate update;
    KrPrepareVersionCheck(update);
    DWORD eErr = 0;
    CStringW sErr;
    const bool bAnswered = update.GetVersionFromSite(
        false, [](int level, const CStringW& sText) { KrGlobalProgress().Message(level, sText); }, eErr, sErr);
    if (bAnswered && update.m_bDoUpdate)
        Announce(hMainWindow, NerUtf8ToWide(update.m_sDownloadUrl));
}

} // namespace

KrUpdateCheckRestStep KrSetUpdateCheckRestStepForTesting(KrUpdateCheckRestStep pStep) {
    // Returns the earlier step in the same atomic operation, so a test can put it back afterwards.
    return g_restStep.exchange(pStep);
}

void KrWakeUpdateCheck() {
    // Set before the notification, because the rest's predicate tests this flag and would go back
    // to waiting without it.
    g_bKrMainFrameClosing.store(true);
    // Taken so that a rest that has just tested the flag is waiting when the wake comes.
    std::lock_guard<std::mutex> hold(g_restLock);
    g_restWake.notify_all();
}

void KrUpdateCheckLoop(HWND hMainWindow) {
    while (!Closing()) {
        KrCleanUpOldLogsAndMirrors(false);
        // The clean-up can take time, so closing is asked again before a request might go out.
        if (Closing())
            break;
        if (CheckAllowed()) {
            // With the value 1 the update site is not asked, even when no installer is waiting.
            if (ReadDword(HKEY_LOCAL_MACHINE, u"ServerAutoUpdate") == 1)
                AnnounceServerInstall(hMainWindow);
            else
                AskUpdateSite(hMainWindow);
        }
        // Many short rests let closing be noticed between them, and the step is loaded anew each
        // time, so a test can change it during a rest.
        for (int i = 0; i < kRestSeconds && !Closing(); ++i) {
            const KrUpdateCheckRestStep pStep = g_restStep.load();
            if (pStep != nullptr)
                pStep();
            else
                RestOneSecond();
        }
    }
}

unsigned KrUpdateCheckThreadProc(void* pMainWindow) {
    NerThreadCrashGuardRecord guard;
    NerThreadCrashGuardEnter(guard, false);
    KrUpdateCheckLoop(static_cast<HWND>(pMainWindow));
    NerThreadCrashGuardLeave(guard);
    return 0;
}

} // namespace NER
