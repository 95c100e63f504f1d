// The readers of a SharePoint 2013 server's verbose OData replies: one file or folder, a folder
// with its files and subfolders, the signed-in user and the search rows of the webs and site
// collections. Each reads in one pass straight from the stream, member by member, keys compared
// exactly, a value taken only when its first character is of the expected kind; everything else
// is skipped unstored.
//
// A reply that ends before its outermost object closes (right after a comma included) was cut
// on its way: kind 9, "truncated reply", never a shorter listing.
//
// Threads: no state; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "portable/base/ner-string.h"
#include "portable/system/ner-fileinfo.h"
#include "platform/types.h"

namespace NER {

class CNerStream;
class ICopyProgress;

struct SharePointItem {
    bool m_bFolder = false;
    CStringW m_sName;
    CStringA m_sUniqueId; // the service's id of the item, as received
    uint32_t m_tCreated = 0;
    uint32_t m_tModified = 0;
    int64_t m_nLength = 0; // 0 for a folder

    void Clear() { *this = SharePointItem(); }
    // The layer's record of the item: name, kind, size and both times.
    NerFileInfo ToFileInfo() const;
};

struct SharePointSearchRow {
    CStringW m_sTitle;
    CStringW m_sPath; // the absolute URL of the web or site
};

// The type, times and length texts of an item into the item (kind 6 with the reason).
bool SharePointParseItemFields(SharePointItem& item, const CStringA& sType, const CStringA& sCreated,
                               const CStringA& sModified, const CStringA& sLength, DWORD& eErr, CStringW& sErr);

// One item object.
bool SharePointItemReader(CNerStream& s, SharePointItem& item, DWORD& eErr, CStringW& sErr);
// A reply about one item: {"d": item}. The caller hands in a cleared item.
bool SharePointItemReplyReader(CNerStream& s, SharePointItem& item, DWORD& eErr, CStringW& sErr);
// A folder with its contents: the items of "Files" and "Folders" in reply order. A listed name
// that KrCheckListedName refuses is left out and told to the sink at level 2.
bool SharePointFolderListReader(CNerStream& s, std::vector<SharePointItem>& items, ICopyProgress* pProgress,
                                DWORD& eErr, CStringW& sErr);
// The search reply's rows (Title and Path cells).
bool SharePointSearchReader(CNerStream& s, std::vector<SharePointSearchRow>& rows, DWORD& eErr, CStringW& sErr);
// The signed-in user: an SP.User with a login name.
bool SharePointReadCurrentUser(CNerStream& s, CStringW& sLoginName, CStringW& sTitle, DWORD& eErr, CStringW& sErr);

// The same over a reply body held in memory.
bool SharePointReadItemText(const CStringA& sBody, SharePointItem& item, DWORD& eErr, CStringW& sErr);
bool SharePointReadFolderListText(const CStringA& sBody, std::vector<SharePointItem>& items,
                                  ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);
bool SharePointReadSearchText(const CStringA& sBody, std::vector<SharePointSearchRow>& rows, DWORD& eErr,
                              CStringW& sErr);
bool SharePointReadCurrentUserText(const CStringA& sBody, CStringW& sLoginName, CStringW& sTitle, DWORD& eErr,
                                   CStringW& sErr);

} // namespace NER

using NER::SharePointItem;
using NER::SharePointSearchRow;
