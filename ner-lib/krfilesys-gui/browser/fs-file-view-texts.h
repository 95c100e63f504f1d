// The localised status texts a file view puts into its tree while a task runs: their ids and the
// compiled-in English table, registered once per process on first use (code without a start-up,
// tests and tools, still finds them).
#pragma once

#include "portable/base/ner-string.h"

namespace NER {

enum KrFileViewTextId : int {
    kKrIdsStatusConnecting = 8342, // Browse_Status_Connecting
    kKrIdsStatusListing = 8343,    // Browse_Status_Listing
    kKrIdsStatusExpanding = 8344,  // Browse_Status_Expanding
};

// The current text of one of the ids above.
CStringW KrFileViewText(KrFileViewTextId id);

} // namespace NER

using NER::KrFileViewText;
