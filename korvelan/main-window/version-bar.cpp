/*
 * Shows and hides the new-version bar of the main window and opens the location behind its link.
 * The location is one string for the whole process, reached through a getter and a setter that
 * take the same mutex. A click on the link copies the string, opens it or logs it, and then hides
 * the bar whichever way that went.
 */
#include "korvelan/main-window/version-bar.h"

#include <mutex>

#include "korvelan/main-window/main-frame.h"
#include "krfilesys-gui/main-program/kr-program-starter.h"
#include "portable/system/ner-log.h"
#include "synclib/jobs/korvelan-settings.h"

namespace NER {

namespace {

// A function's static is built on first use, and C++ makes that thread-safe, so neither thread has
// to set it up.
std::mutex& LocationLock() {
    static std::mutex m;
    return m;
}

CStringW& Location() {
    static CStringW s;
    return s;
}

bool IsWebAddress(const CStringW& sLocation) {
    return sLocation.StartsWithNoCase(u"http://") || sLocation.StartsWithNoCase(u"https://");
}

} // namespace

CStringW KrGetNewVersionLocation() {
    std::lock_guard<std::mutex> hold(LocationLock());
    return Location();
}

void KrSetNewVersionLocation(const CStringW& sLocation) {
    std::lock_guard<std::mutex> hold(LocationLock());
    Location() = sLocation;
}

LRESULT CMainFrameV10::OnAutoUpdate(UINT, WPARAM wParam, LPARAM, BOOL&) {
    if (wParam != 0) {
        m_pUpdateBar->SetVisible(true);
        RelayoutNow();
    }
    return 0;
}

LRESULT CMainFrameV10::OnDisableAutoUpdate(UINT, WPARAM, LPARAM, BOOL&) {
    m_settings.m_ProgOptions.m_bCheckNewVersion = false;
    SaveProgramOptions(u"Turn Off Check New Version flag");
    return 0;
}

bool CMainFrameV10::OnClickDownloadNewVersion() {
    // Works on a copy, so the lock is not held while the opener runs.
    const CStringW sLocation = KrGetNewVersionLocation();
    if (IsWebAddress(sLocation)) {
        CStringW sErr;
        if (!KrProgramStarter().Open(sLocation, u"open", sErr))
            NerMainLog().Printf(u"OnClickDownloadNewVersion: cannot open %s: %s\n", sLocation, sErr);
    } else {
        // An installer path, or whatever the answer held: nothing is started from it.
        NerMainLog().Printf(u"OnClickDownloadNewVersion: not a web address, nothing started: '%s'\n",
                            sLocation);
    }
    return OnCloseUpdateBar();
}

bool CMainFrameV10::OnCloseUpdateBar() {
    m_pUpdateBar->SetVisible(false);
    RelayoutNow();
    return true;
}

} // namespace NER
