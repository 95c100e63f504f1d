// The main window's small icon buttons and the job-direction control.
#include "korvelan/main-window/side-panes.h"

#include "krfilesys-gui/main-program/kr-job-icons.h"
#include "portable/base/ner-localize.h"

namespace NER {

namespace {

constexpr int kSmallBtnSize = 20;

} // namespace

// Min and preferred size are both 20, so the button asks for the same square whatever its icon is.
// The picture sits in an inner pane, and the clickable pane around it fills the button, so a click
// beside the 16-wide picture still counts.
CSmallBtn::CSmallBtn(int nIconId) {
    SetProperty(NerUIProp::MinWidth, kSmallBtnSize);
    SetProperty(NerUIProp::PreferredWidth, kSmallBtnSize);
    SetProperty(NerUIProp::MinHeight, kSmallBtnSize);
    SetProperty(NerUIProp::PreferredHeight, kSmallBtnSize);
    m_pIcon = new CKrMultiscaleIcon(nIconId, std::vector<int>{16, 32}, 16);
    auto* inner = new CNerUITablePane;
    inner->GetTableBuilder().Add(m_pIcon).NoFill().Done();
    m_pClickable = new CNerUITablePaneBase(inner);
    m_pClickable->SetProperty(NerUIProp::Focusable, false);
    GetTableBuilder().Add(m_pClickable).FillBoth().Done();
}

CSmallBtnWithCmd::CSmallBtnWithCmd(int nCommandId, int nIconId) : CSmallBtn(nIconId), m_nCommand(nCommandId) {
    // Command 0 attaches no handler, so a click on such a button sends nothing.
    if (nCommandId != 0)
        m_pClickable->OnClick(this, &CSmallBtnWithCmd::OnClick);
}

// Looks the window up at click time, so the button needs no pointer to the frame. SendMessageW
// returns only after the frame has handled the command. With no host window nothing is sent, and
// the result is still true.
bool CSmallBtnWithCmd::OnClick() {
    // The main window is the top-level window the button is hosted in.
    INerUINativeInterface* native = NerUINativeOf(m_pClickable);
    HWND host = native != nullptr ? native->GetHostWindow() : nullptr;
    HWND main = host != nullptr ? ::GetAncestor(host, GA_ROOT) : nullptr;
    if (main != nullptr)
        ::SendMessageW(main, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(m_nCommand), 0), 0);
    return true;
}

void CJobDirectionControl::Create() {
    // ShowJob compares against this id, so it has to name the picture that is really in the cell.
    m_nIconId = KR_ICON_DIR_TWO_WAY;
    m_pIcon = new CKrMultiscaleIcon(m_nIconId, std::vector<int>{16, 24, 32}, 24);
    auto* inner = new CNerUITablePane;
    inner->GetTableBuilder()
        .SetProperty(NerUIProp::RowGap, 1)
        .Add(m_pIcon)
        .SetCellPaddingAll(2)
        .NoFill()
        .Done();
    m_pClickable = new CNerUITablePaneBase(inner);
    m_pClickable->SetProperty(NerUIProp::Focusable, false);
    m_pClickable->SetProperty(NerUIProp::MinWidth, 50);
    m_pClickable->SetTooltipText(CNerUITextID(
        CLocalizedString::LookupByName(u"IDS_Tip_Change_Way", u"Change job direction and other settings")));
}

void CJobDirectionControl::ShowJob(CSyncJobFromList* pJob) {
    const int id = KrGetJobDirectionIconId(pJob);
    if (id == m_nIconId || !m_pClickable)
        return;
    // An icon element shows one resource for its life: a new direction takes a new element in
    // the same cell.
    CNerUITablePane* inner = m_pClickable->GetTablePane();
    // The old element leaves the pane before m_pIcon is overwritten, because that pointer is what
    // Remove needs to find it.
    inner->Remove(m_pIcon);
    m_pIcon = new CKrMultiscaleIcon(id, std::vector<int>{16, 24, 32}, 24);
    inner->GetTableBuilder().Add(m_pIcon).SetCellPaddingAll(2).NoFill().Done();
    // Recorded once the new picture is in place, so the next call with the same direction returns
    // early.
    m_nIconId = id;
}

} // namespace NER
