/*
 * Holds the English texts of the execution and hands them to the string table once per process.
 * Ids count up from the numeric entry, so the order here must match the enum: the first text is
 * 8800, Str_Act_DeleteFolder 8801, Str_Act_MoveFolder 8810.
 */
#include "synclib/engine/exec-texts.h"

#include <iterator>
#include <mutex>

#include "portable/base/ner-localize.h"

namespace NER {

namespace {

// Pairs of identifier and English text; an empty identifier sets the id of the next entry.
const char16_t* const kExecTexts[] = {
    u"",
    u"8800",
    u"Str_Msg_CannotCreateKrdata",
    u"Cannot create Korvelan State Folder _krdata_ on %1: %2\nIf this is a read-only folder then go to Job "
    u"-> "
    u"Options and set this job into 1-way mode, then in Left Options set No _KrData_ folder here flag",
    u"Str_Act_DeleteFolder",
    u"Delete Folder",
    u"Str_Act_CreateFolder",
    u"Create Folder",
    u"Str_Act_DeleteFile",
    u"Delete File",
    u"Str_Act_CopyOver",
    u"Copy Over",
    u"Str_Act_CopyNew",
    u"Copy New",
    u"Str_Word_ERROR",
    u"ERROR",
    u"Str_Act_CopyModTime",
    u"Copy Mod Time of %1 to %2",
    u"Str_Act_MoveAlreadyDone",
    u"Move File %1 <-> %2: already done",
    u"Str_Act_MoveFile",
    u"Move File %1 -> %2",
    u"Str_Act_MoveFolder",
    u"Move Folder %1 -> %2",
};

} // namespace

void KrExecAddTexts() {
    static std::once_flag once;
    // Threads that arrive during the first call wait for it, so the texts are there whenever this
    // returns. The size passed counts strings, not pairs: 24 for 12 pairs.
    std::call_once(once,
                   [] { CLocalizedString::AddStrings(kExecTexts, static_cast<int>(std::size(kExecTexts))); });
}

} // namespace NER
