// The localised texts of the sync's execution: carrying out the items, keeping replaced files,
// the state folder, the run actions. Their ids take the block 8800 to 8899; the English table is
// compiled in and registered once per process by KrExecAddTexts, which every entry point of the
// execution calls before it looks a text up (later calls do nothing, from any thread).
#pragma once

namespace NER {

enum KrExecTextId : int {
    Str_Msg_CannotCreateKrdata = 8800,
    Str_Act_DeleteFolder,
    Str_Act_CreateFolder,
    Str_Act_DeleteFile,
    Str_Act_CopyOver,
    Str_Act_CopyNew,
    Str_Word_ERROR,
    Str_Act_CopyModTime,
    Str_Act_MoveAlreadyDone,
    Str_Act_MoveFile,
    Str_Act_MoveFolder,
};

void KrExecAddTexts();

} // namespace NER

using NER::KrExecAddTexts;
