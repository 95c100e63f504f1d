// The view's side of its task traffic: tasks handed to the queue and taken back, the status lines
// that stand in the tree while a task runs, the busy state, the info pane's texts and the
// progress texts of the copy-progress sink.
#include <memory>

#include "krfilesys-gui/browser/fs-conn-pane.h"
#include "krfilesys-gui/browser/fs-file-view.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-secret-text.h"

namespace NER {

namespace {

constexpr const char* kSource = "FileViewBase";

// The queue's text for a task it refused because it is stopping; only a task refused so is
// still the caller's, any other failure comes after the task was queued.
constexpr const char16_t* kStoppedText = u"stopped by user";

} // namespace

// --- tasks -----------------------------------------------------------------------------------------

bool CFileViewBase::QueueTask(CAsyncTask* pTask, int nMessage, int nExtra, CStringW& sErr) {
    if (pTask == nullptr) {
        NerAssertReport(kSource, 0, 0, u"pTask", 0);
        return false;
    }
    CStringW sQueueErr;
    const bool bQueued =
        m_TaskQueue.Enqueue(pTask, m_hWnd, static_cast<UINT>(nMessage), static_cast<UINT>(nExtra), sQueueErr);
    if (!bQueued && sQueueErr == kStoppedText) {
        sErr = sQueueErr;
        SetBusy(false);
        return false;
    }
    // Any other failure came after the task was queued: it is the queue's and runs once a later
    // task starts the thread, so the caller must not destroy it.
    if (!bQueued)
        NerMainLog().Printf(u"CFileViewBase: the task queue has the task but could not start: %s\n",
                            sQueueErr);
    ++m_nTasksOut;
    SetBusy(true);
    return true;
}

bool CFileViewBase::TakeFinishedTask(WPARAM, LPARAM lParam, CQueuedTask*& pTask) {
    pTask = nullptr;
    if (!m_TaskQueue.TakeFinished(reinterpret_cast<CQueuedTask*>(lParam), pTask))
        return false;
    if (m_nTasksOut > 0)
        --m_nTasksOut;
    // A handler that stops early still leaves the view idle when this was the last task.
    if (m_nTasksOut == 0 && m_bBusy)
        SetBusy(false);
    return true;
}

void CFileViewBase::StopAllTasks() {
    if (m_hWnd == nullptr || !::IsWindow(m_hWnd))
        return;
    m_TaskQueue.Stop();
    m_ServerItems.RemoveAll();
    m_Listings.clear();
    m_nTasksOut = 0;
    SetBusy(false);
}

bool CFileViewBase::RefuseWhileBusy(const char16_t* pszWhat) {
    if (!IsBusy())
        return false;
    NerMainLog().Printf(u"CFileViewBase: %s refused: %d task(s) of the view still out\n", pszWhat,
                        m_nTasksOut);
    return true;
}

void CFileViewBase::SetBusy(bool bBusy) {
    m_bBusy = bBusy || m_nTasksOut > 0;
    UpdateControls();
    if (m_pConnPane)
        m_pConnPane->SetBusy(m_bBusy);
}

LRESULT CFileViewBase::OnDisconnectDone(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    CQueuedTask* pTask = nullptr;
    if (TakeFinishedTask(wParam, lParam, pTask))
        delete pTask;
    return 0;
}

LRESULT CFileViewBase::OnProgressText(UINT, WPARAM, LPARAM lParam, BOOL&) {
    std::unique_ptr<CStringW> pText(reinterpret_cast<CStringW*>(lParam));
    if (!pText)
        return 0;
    if (m_pConnPane)
        m_pConnPane->ShowProgressText(NerMaskUrlPasswords(*pText));
    return 0;
}

// --- status items ------------------------------------------------------------------------------------

HTREEITEM CFileViewBase::AddStatusItem(HTREEITEM htParent, const CStringW& sText) {
    FT_ITEMFLAGS flags;
    flags.n = 0;
    flags.f.m_bStatusItem = 1;
    flags.f.m_bNoSelect = 1;
    const int nImage = m_tree.GetStatusIconIndex();
    TVINSERTSTRUCTW tvis{};
    tvis.hParent = htParent;
    tvis.hInsertAfter = TVI_LAST;
    tvis.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
    tvis.item.pszText = const_cast<LPWSTR>(sText.GetString());
    tvis.item.iImage = nImage;
    tvis.item.iSelectedImage = nImage;
    tvis.item.lParam = static_cast<LPARAM>(flags.n);
    HTREEITEM ht = nullptr;
    if (m_tree.m_hWnd != nullptr && ::IsWindow(m_tree.m_hWnd))
        ht = m_tree.GetTreeCtrl().InsertItem(&tvis);
    if (ht == nullptr)
        NerAssertReport(kSource, 0, 0, u"ti", 0);
    m_tree.SetColumnWidth(0, 0);
    SetBusy(true);
    return ht;
}

bool CFileViewBase::RemoveStatusItem(HTREEITEM htParent) {
    SetBusy(false);
    if (m_tree.m_hWnd == nullptr || !::IsWindow(m_tree.m_hWnd))
        return false;
    auto tree = m_tree.GetTreeCtrl();
    HTREEITEM ht = htParent == TVI_ROOT ? tree.GetRootItem() : tree.GetChildItem(htParent);
    for (; ht != nullptr; ht = tree.GetNextSiblingItem(ht)) {
        FT_ITEMFLAGS flags;
        if (m_tree.GetItemFlags(ht, flags) && flags.f.m_bStatusItem)
            break;
    }
    if (ht == nullptr)
        return false;
    if (!tree.DeleteItem(ht))
        NerAssertReport(kSource, 0, 0, u"ok", 0);
    if (htParent != TVI_ROOT)
        m_tree.MarkItem(htParent, true, true);
    return true;
}

// --- the info pane -------------------------------------------------------------------------------------

void CFileViewBase::ShowInfo(bool bShow, const CStringW& sText) {
    if (!m_pInfoText || !m_pInfoIco || !m_pInfoPane)
        return;
    m_pInfoText->SetText(NerMaskUrlPasswords(sText));
    for (int id :
         {NerUIProp::MinWidth, NerUIProp::PreferredWidth, NerUIProp::MinHeight, NerUIProp::PreferredHeight})
        m_pInfoIco->SetProperty(id, 16);
    m_pInfoPane->SetVisible(bShow);
}

void CFileViewBase::ShowWarning(const CStringW& sText) {
    ShowInfo(true, sText);
    NerMainLog().Printf(u"CFileViewBase: show Warning: %s\n", NerMaskUrlPasswords(sText));
}

void CFileViewBase::ShowError(const CStringW& sText) {
    ShowInfo(true, sText);
    NerMainLog().Printf(u"CFileViewBase: show ERROR: %s\n", NerMaskUrlPasswords(sText));
}

bool CFileViewBase::OnInfoCloseClicked() {
    if (!m_pInfoText || !m_pInfoIco || !m_pInfoPane)
        return false;
    m_pInfoText->SetText(CStringW());
    m_pInfoPane->SetVisible(false);
    return true;
}

} // namespace NER
