// The shared application image list and its job-state icons.
#include "krfilesys-gui/main-program/kr-app-icon-list.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "krfilesys-gui/main-program/kr-job-icons.h"
#include "portable/base/ner-base.h"
#include "windows-gui/gui/NerResourceModule.h"

namespace NER {

HIMAGELIST g_hKrAppImageList = nullptr;

namespace {

// The indexes by the icon's place in g_aKrJobStateIcons.
std::array<int32_t, kKrJobStateIconCount> g_aStateIconIndex = [] {
    // Value initialisation gives zeros, and 0 is a valid image index, so every slot must be set to
    // -1 to count as not loaded.
    std::array<int32_t, kKrJobStateIconCount> none{};
    none.fill(-1);
    return none;
}();

int32_t StateIcon(KrJobStateIcon id) {
    // The id must be in the table: for any other, find answers the end and the subscript below
    // would be the table's length.
    const auto* at = std::find(std::begin(g_aKrJobStateIcons), std::end(g_aKrJobStateIcons), id);
    // The slot is passed by reference, so the loader itself stores the new index in it.
    return KrLoadAppIcon(g_hKrAppImageList, id,
                         g_aStateIconIndex[static_cast<size_t>(at - g_aKrJobStateIcons)]);
}

} // namespace

HIMAGELIST KrMakeAppImageList(HIMAGELIST& list) {
    // If creation fails the handle stays null, and the next call tries again.
    if (list == nullptr)
        list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 4);
    return list;
}

HIMAGELIST KrGetAppImageList() {
    return KrMakeAppImageList(g_hKrAppImageList);
}

int32_t KrLoadAppIcon(HIMAGELIST& list, int32_t iconId, int32_t& index) {
    // Returned without looking at list, so an index variable belongs to one list and must start at
    // -1.
    if (index != -1)
        return index;
    // A shared resource icon: the list copies it, and it is never destroyed.
    HICON icon = LoadIconW(NerGetResourceModule(), MAKEINTRESOURCEW(static_cast<WORD>(iconId)));
    if (icon == nullptr)
        NerAssertReport("AppIconList", 31, 0, u"icon", 1);
    // The -1 asks for an append, which leaves the indexes handed out earlier valid.
    index = ImageList_ReplaceIcon(KrMakeAppImageList(list), -1, icon);
    return index;
}

// Indexes follow the order of first use, not the table: in an empty list, Synced() asked first
// gets 0 and Paused() after it gets 1.
int32_t CAppIconList::Paused() {
    return StateIcon(KR_ICON_PAUSED);
}
int32_t CAppIconList::Analyzing() {
    return StateIcon(KR_ICON_ANALYZING);
}
int32_t CAppIconList::Syncing() {
    return StateIcon(KR_ICON_SYNCING);
}
int32_t CAppIconList::SpecialOperationRunning() {
    return StateIcon(KR_ICON_SPOP_RUNNING);
}
int32_t CAppIconList::Waiting() {
    return StateIcon(KR_ICON_WAITING);
}
int32_t CAppIconList::Stopped() {
    return StateIcon(KR_ICON_STOPPED);
}
int32_t CAppIconList::ConflictsOrErrors() {
    return StateIcon(KR_ICON_CONFLICTS_OR_ERRORS);
}
int32_t CAppIconList::AnalyzedNeedsAttention() {
    return StateIcon(KR_ICON_ANALYZED_ATTENTION);
}
int32_t CAppIconList::AnalyzedChanges() {
    return StateIcon(KR_ICON_ANALYZED_CHANGES);
}
int32_t CAppIconList::AnalyzedNothing() {
    return StateIcon(KR_ICON_ANALYZED_NOTHING);
}
int32_t CAppIconList::Synced() {
    return StateIcon(KR_ICON_SYNCED);
}
int32_t CAppIconList::SpecialOperationDone() {
    return StateIcon(KR_ICON_SPOP_DONE);
}
int32_t CAppIconList::IdleOneWay() {
    return StateIcon(KR_ICON_IDLE_ONE_WAY);
}
int32_t CAppIconList::IdleTwoWay() {
    return StateIcon(KR_ICON_IDLE_TWO_WAY);
}
int32_t CAppIconList::Error() {
    return StateIcon(KR_ICON_ERROR);
}

int32_t CAppIconList::IndexOf(int32_t iconId) {
    // Checked before the cast because StateIcon relies on the id being in the table.
    if (std::find(std::begin(g_aKrJobStateIcons), std::end(g_aKrJobStateIcons), iconId) ==
        std::end(g_aKrJobStateIcons))
        return -1;
    return StateIcon(static_cast<KrJobStateIcon>(iconId));
}

} // namespace NER
