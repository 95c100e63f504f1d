// The Drive item record and the readers of the service's JSON replies (one file, a page of the
// files list, a page of the changes feed, the start page token, the storage quota, an error).
//
// The readers make one pass over a stream positioned at the reply, take a member only when its
// name (case included) and the first character of its value fit their table and skip every
// other member whole; no document tree is built, and a reply cut off before its closing brace
// fails. The item's record in the cache file is written and read with the Tic primitives.
//
// Native documents (documents, spreadsheets, forms, presentations, drawings, maps, sites) exist
// only inside the service: they are shown as small stub files whose content names the document.
//
// Threads: plain values and free functions; no shared state.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/system/ner-fileinfo.h"
#include "platform/types.h"

namespace NER {

class CNerStream;

constexpr const char* kGDriveFolderMime = "application/vnd.google-apps.folder";
// The item fields every request that returns items asks for.
constexpr const char* kGDriveItemFields = "id,name,mimeType,trashed,parents,md5Checksum,createdTime,modifiedTime,size";

struct GoogleDriveItem {
    CStringA id;
    CStringW name; // every "/" turned into "_" by Check
    CStringA mimeType;
    std::vector<CStringA> parents;
    CStringA md5Checksum; // lower-case hexadecimal as the service sends it
    CStringA createdTime; // RFC 3339 as sent
    CStringA modifiedTime;
    int64_t size = -1;

    void Clear();
    bool HasParent(const CStringA& sId) const;
    bool IsFolder() const;
    // One file resource; a trashed item fails with kind 18 and the text untouched.
    bool ReadJson(CNerStream& in, DWORD& eErr, CStringW& sErr);
    // Completes and validates an item whose members were read; sSize is the "size" text.
    bool Check(const CStringA& sSize, DWORD& eErr, CStringW& sErr);
    // The layer's record of the item, all but the name.
    bool FillInfo(NerFileInfo& info, DWORD& eErr, CStringW& sErr) const;
    bool PutTic(CNerStream& out, DWORD& eErr, CStringW& sErr) const;
    bool GetTic(CNerStream& in, DWORD& eErr, CStringW& sErr);
    // The compact metadata body naming a new item below this one (the parent).
    bool MakeUploadMetadata(const CStringW& sName, const CStringA& sMime, CStringA& sJson, DWORD& eErr,
                            CStringW& sErr) const;
};

struct GoogleFilesList {
    CNerList<GoogleDriveItem> items;
    CStringA nextPageToken;
};

struct GoogleDriveChange {
    bool trashed = false;
    CStringW type;
    bool removed = false;
    GoogleDriveItem file;
};

struct GoogleChangesList {
    CNerList<GoogleDriveChange> changes;
    CStringA nextPageToken;
    CStringA newStartPageToken;
};

struct GoogleErrorReply {
    CStringW message;
};

struct GoogleStorageQuota {
    int64_t limit = -1;
    int64_t usage = -1;
};

bool GoogleIsNativeDocMime(const GoogleDriveItem& item);
// For a native type the stub's extension and content; both empty for any other type.
void GoogleNativeDocExtension(const CStringA& sMime, const GoogleDriveItem& item, CStringA& sStub,
                              CStringW& sExtension);
// A native document (or a non-folder of unknown size) as its stub: the extension appended to the
// name, the stub's size and MD5.
void GoogleApplyStub(GoogleDriveItem& item);
// The name a copy or move of the item is sent under: a native document's stub extension (any
// case) is not part of its name on the service.
CStringW GoogleServiceName(const CStringW& sCacheName, const GoogleDriveItem& item);
bool GoogleTextContainsNoCase(const CStringW& sText, const CStringW& sPhrase);

bool GoogleFilesListReader(GoogleFilesList& list, CNerStream& in, DWORD& eErr, CStringW& sErr);
bool GoogleChangeReader(GoogleDriveChange& change, CNerStream& in, DWORD& eErr, CStringW& sErr);
bool GoogleChangesListReader(GoogleChangesList& list, CNerStream& in, DWORD& eErr, CStringW& sErr);
bool GoogleStartPageTokenReader(CStringA& sToken, CNerStream& in, DWORD& eErr, CStringW& sErr);
bool GoogleErrorReader(GoogleErrorReply& reply, CNerStream& in, DWORD& eErr, CStringW& sErr);
bool GoogleStorageQuotaReader(GoogleStorageQuota& quota, CNerStream& in, DWORD& eErr, CStringW& sErr);

// One JSON object: for each member the handler gets its name and the first character of its
// value (still unread); it reads the value and returns 1, or returns 0 to have it skipped, or
// -1 on failure (its error set).
using GoogleJsonMember = std::function<int(const CStringA& sName, char first)>;
bool GoogleReadJsonObject(CNerStream& in, const GoogleJsonMember& member, DWORD& eErr, CStringW& sErr);
// The elements of a JSON array, the handler as for members (the name empty).
bool GoogleReadJsonArray(CNerStream& in, const GoogleJsonMember& element, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::GoogleChangesList;
using NER::GoogleDriveChange;
using NER::GoogleDriveItem;
using NER::GoogleErrorReply;
using NER::GoogleFilesList;
using NER::GoogleStorageQuota;
