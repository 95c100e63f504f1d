// The records of the msdrive:// backend's JSON replies and their one-pass readers: drive items in
// the current format (members "folder", "file", "fileSystemInfo", "@content.downloadUrl") and in
// the older format of team-site libraries ("type", "dateTimeCreated", "contentUrl", "eTag"),
// pages of a folder's children, drives, error bodies, copy monitors and upload sessions.
//
// Each reader knows a fixed table of members: a member is taken only when its name (compared
// byte for byte) and the first character of its value fit the table; everything else is
// skipped whole, nested values included. No document tree is built, so a page of a thousand
// children costs no more memory than its items. A reply cut off before its closing brace fails
// with the stream's error (kind 19, "end of string", for a body in memory).
//
// The page readers leave out entries that are neither folders nor downloadable files (kind 18
// of the item conversion) and entries whose name could leave the listed folder or name another
// item (KrCheckListedName): those are counted in m_refused with the reason, for the caller to
// report; nothing such ever becomes a path.
//
// Threads: a reader touches only the stream and the record it is given.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-array.h"
#include "portable/collections/ner-list.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-fileinfo.h"
#include "platform/types.h"

namespace NER {

// The skip kind of the item conversions: an entry a page reader leaves out.
constexpr DWORD kOneDriveSkipKind = 18;

// One drive item of the current format; its file-information part is what the backend hands
// on.
struct OneDriveItem : NerFileInfo {
    CStringA id;
    CStringA downloadUrl;    // empty when the reply has none
    int64_t childCount = -1; // -1 for an item that is not a folder

    OneDriveItem() { Clear(); }
    void Clear() {
        NerFileInfo::Clear();
        id.Empty();
        downloadUrl.Empty();
        childCount = -1;
    }
};

// Checks one item's member values and fills the record; kind 18 for an entry that is neither a
// folder nor a file that can be downloaded or compared.
bool OneDriveItemFill(OneDriveItem& item, const CStringA& sId, const CStringW& sName,
                      const CStringA& sCreated, const CStringA& sModified, int64_t nSize, int64_t nChildCount,
                      const CStringA& sDownloadUrl, const CStringA& sCheckSum, DWORD& eErr, CStringW& sErr);
// One item object; the skip kind is a plain failure (kind 6) here.
bool OneDriveItemReader(OneDriveItem& item, CNerStream& s, DWORD& eErr, CStringW& sErr);

struct OneDriveError {
    CStringW code;
    CStringW message;
};
bool OneDriveErrorReader(OneDriveError& error, CNerStream& s, DWORD& eErr, CStringW& sErr);

struct OneDriveDriveInfo {
    CStringW odataType;
    CStringW id;
    CStringW driveType;
    CStringW ownerUserId;
    CStringW ownerUserDisplayName;
    CStringW ownerDisplayName;
    int64_t quotaTotal = -1;
    int64_t quotaRemaining = -1;
    CStringW name;
    CStringW webUrl;
};
bool OneDriveDriveReader(OneDriveDriveInfo& drive, CNerStream& s, DWORD& eErr, CStringW& sErr);
// Appends the drives of the reply's first page.
bool OneDriveDriveListReader(CNerList<OneDriveDriveInfo>& drives, CNerStream& s, DWORD& eErr, CStringW& sErr);

// The reasons for entries a page reader left out, one text each.
using OneDriveRefusedList = CNerList<CStringW>;

struct OneDriveItemList {
    CNerList<OneDriveItem> items;
    CStringA nextLink; // empty on the last page
    OneDriveRefusedList refused;
};
bool OneDriveItemListReader(OneDriveItemList& list, CNerStream& s, DWORD& eErr, CStringW& sErr);

// "completed" and "failed" are final; every other status is still running.
struct OneDriveCopyStatus {
    CStringA operation;
    double percentageComplete = 0;
    CStringA status;
};
// Leaves members absent from the reply as they were.
bool OneDriveCopyStatusReader(OneDriveCopyStatus& status, CNerStream& s, DWORD& eErr, CStringW& sErr);

struct OneDriveUploadSession {
    CStringA uploadUrl;
    CNerArray<CStringA> nextExpectedRanges; // as sent: "start-" or "start-end"
};
bool OneDriveUploadSessionReader(OneDriveUploadSession& session, CNerStream& s, DWORD& eErr, CStringW& sErr);

// The text member "value" of a reply object (the root site's address); empty when absent.
bool OneDriveTextValueReader(CStringA& value, CNerStream& s, DWORD& eErr, CStringW& sErr);

// One item of the older format of team-site libraries.
struct OneDriveV1Item : NerFileInfo {
    CStringA id;
    int64_t childCount = 0; // 0 for a file
    CStringA contentUrl;    // empty for a folder
    CStringA webUrl;        // empty for items read from a page

    OneDriveV1Item() { Clear(); }
    void Clear() {
        NerFileInfo::Clear();
        id.Empty();
        childCount = 0;
        contentUrl.Empty();
        webUrl.Empty();
    }
    // The current-format record of this item: a plain file stays a file, anything else is a
    // folder.
    void CopyToItem(OneDriveItem& item) const;
};

// Kind 18 for an unknown type or a OneNote file (entries to leave out).
bool OneDriveV1ItemFill(OneDriveV1Item& item, const CStringW& sName, const CStringA& sType,
                        const CStringA& sId, const CStringA& sCreated, const CStringA& sModified,
                        int64_t& nSize, int64_t nChildCount, const CStringA& sContentUrl,
                        const CStringA& sWebUrl, const CStringA& sETag, DWORD& eErr, CStringW& sErr);
bool OneDriveV1ItemReader(OneDriveV1Item& item, CNerStream& s, DWORD& eErr, CStringW& sErr);

struct OneDriveV1ItemList {
    CNerList<OneDriveV1Item> items;
    CStringA nextLink;
    OneDriveRefusedList refused;
};
bool OneDriveV1ItemListReader(OneDriveV1ItemList& list, CNerStream& s, DWORD& eErr, CStringW& sErr);

} // namespace NER
