// The localised texts of a file view: the status lines it puts into its tree while a task runs
// and the titles and prompts of its item commands. Their ids and the compiled-in English table, registered
// once per process on first use (code without a start-up, tests and tools, still finds them).
#pragma once

#include "portable/base/ner-string.h"

namespace NER {

enum KrFileViewTextId : int {
    kKrIdsBtnNewFolder = 8325,     // Browse_Btn_NewFolder
    kKrIdsNewFolderPrompt = 8327,  // Browse_NewFolder_Prompt_1, %1 the parent folder
    kKrIdsBtnRename = 8332,        // Browse_Btn_Rename
    kKrIdsStatusConnecting = 8342, // Browse_Status_Connecting
    kKrIdsStatusListing = 8343,    // Browse_Status_Listing
    kKrIdsStatusExpanding = 8344,  // Browse_Status_Expanding
};

// The current text of one of the ids above, without its placeholders.
CStringW KrFileViewText(KrFileViewTextId id);
// The text with "%1" filled.
CStringW KrFileViewText1(KrFileViewTextId id, const CStringW& s1);

} // namespace NER

using NER::KrFileViewText;
using NER::KrFileViewText1;
