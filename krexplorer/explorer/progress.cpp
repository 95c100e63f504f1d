/*
 * Writes messages to the log with URL passwords masked and hands the more important ones to the
 * frame's thread as heap records.
 */
#include "krexplorer/explorer/progress.h"

#include "krexplorer/explorer/main-frame.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-secret-text.h"

namespace NER {

bool KrExplorerProgress::OnProgress(LONGLONG, int, DWORD&, CStringW&) {
    return true;
}

void KrExplorerProgress::Message(int level, const CStringW& sText) {
    if (level > 3)
        return;
    NerMainLog().Printf(u"%s\n", NerMaskUrlPasswords(sText));
    if (level > 1)
        return;
    CMainFrame* frame = KrExplorerMainFrame();
    HWND target = frame != nullptr ? frame->m_hWnd : nullptr;
    if (target == nullptr)
        return;
    // The post returns before the frame handles the message, so the record must outlive this call;
    // from a successful post on it is the frame's to free.
    auto* record = new KrProgressRecord{sText};
    if (!::PostMessageW(target, KrRegMsgs().m_uProgress, 0, reinterpret_cast<LPARAM>(record)))
        delete record;
}

KrExplorerProgress& KrExplorerProgressSink() {
    static KrExplorerProgress sink;
    return sink;
}

} // namespace NER
