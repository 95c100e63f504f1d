// The record lists a kr-server sends in reply bodies (folder listings, extended listings, the
// changes of a watched folder), read and checked before any of them reaches a caller.
//
// A body is the records back to back with nothing before, between or after them; an empty body
// is an empty list. A record that cannot be read fails the whole list with kind 6 and the verb's
// name followed by " body: " before the reader's text. A name that could leave its folder or
// name another item (KrCheckListedName), and a changed path with such a component, fails the
// list with kind 9: a server that sends one is broken or hostile, and nothing it sent in that
// reply is trusted. The records read before the failing one stay in the caller's list.
//
// Threads: pure functions over the caller's body and lists.
#pragma once

#include "krfilesys/core/KrChangedItem.h"
#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/system/ner-fileinfo.h"

namespace NER {

// Which names a listing may hold besides the names KrCheckListedName lets through.
enum class KrtpListing {
    // An ordinary folder's: those names only.
    Items,
    // A server's top, which names file systems, not items: also a bare URL prefix, a scheme of
    // letters, digits, "+", "-" or "." and "://", with nothing after it.
    ServerTop,
    // A local file system's computer on the server, which names its volumes by their mount
    // points: also an absolute path, "/" or "/" and components each of which passes
    // KrCheckListedName (its people, "~name", pass as they are).
    Computer,
};

bool KrtpReadInfoList(const CStringA& body, const char* verb, CNerList<NerFileInfo>& items, DWORD& eErr,
                      CStringW& sErr, KrtpListing listing = KrtpListing::Items);
bool KrtpReadInfoExList(const CStringA& body, const char* verb, CNerList<NerFileInfoEx>& items, DWORD& eErr,
                        CStringW& sErr, KrtpListing listing = KrtpListing::Items);
bool KrtpReadChangedItems(const CStringA& body, CNerList<ChangedItem>& changes, DWORD& eErr, CStringW& sErr);

// A changed path as the server hands it on: empty (the watched folder itself) or "/" and
// components each of which passes KrCheckListedName. The kinds without a path (8, 9) and the
// error record (10, its path an error text) are not paths and pass.
bool KrtpCheckChangedPath(const ChangedItem& item, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::KrtpCheckChangedPath;
using NER::KrtpListing;
using NER::KrtpReadChangedItems;
using NER::KrtpReadInfoExList;
using NER::KrtpReadInfoList;
