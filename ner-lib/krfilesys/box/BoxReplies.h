// The JSON replies of the Box API that the Box backend reads: the user, an error object, one
// item and a page of a folder listing, each read in one pass over the body without a document
// tree; and the item metadata kept in the object-ID cache.
//
// Readers compare keys exactly and take a member only when its first character shows the
// expected kind of value; everything else is skipped whole. A body that ends before its object
// closes (a cut reply, one that ends right after a comma included) fails with kind 9 "truncated
// reply": a cut listing must never read as a complete one.
//
// Threads: plain functions over the caller's records; no shared state.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "krfilesys/core/FsOIDCache.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class CNerStream;
class ICopyProgress;

// Kinds of BoxCacheMetadata's fields.
constexpr int kBoxMetaName = 0;    // text, wide: the name in the service's case
constexpr int kBoxMetaSha1 = 1;    // text, narrow: 40 upper-case hexadecimal digits or empty
constexpr int kBoxMetaSize = 2;    // 64-bit
constexpr int kBoxMetaCreated = 3; // 64-bit, seconds since 1970 UTC
constexpr int kBoxMetaModified = 4;

// The code of an item a listing leaves out (a web link, an item not active).
constexpr DWORD kBoxSkipItem = 18;

class BoxCacheMetadata : public FsOIDCacheMetadata {
public:
    CStringW GetTextW(int kind) override;
    void SetTextW(int kind, const CStringW& sText) override;
    CStringA GetTextA(int kind) override;
    void SetTextA(int kind, const CStringA& sText) override;
    LONGLONG GetInt64(int kind) override;
    FsOIDCacheMetadata* SetInt64(int kind, LONGLONG nValue) override;
    DWORD GetInt32(int kind) override;
    FsOIDCacheMetadata* SetInt32(int kind, DWORD nValue) override;
    // Size, both times and the SHA-1 as the record's checksum text.
    void FillInfo(NerFileInfo& info) override;

    CStringW m_sName;
    CStringA m_sSha1;
    LONGLONG m_nSize = 0;
    int64_t m_tCreated = 0;
    int64_t m_tModified = 0;
};

// One item of a reply: its id, kind (1 file, 2 folder) and metadata, which moves to the cache.
struct BoxItem {
    CStringA m_sId;
    BYTE m_nKind = 0;
    std::unique_ptr<BoxCacheMetadata> m_pMeta;
};

struct BoxUser {
    CStringA m_sId;
    CStringW m_sName;
    CStringW m_sLogin;
    CStringW m_sStatus;
    int64_t m_nSpaceAmount = -1;
    int64_t m_nSpaceUsed = -1;
    int64_t m_nMaxUploadSize = -1;
};

struct BoxError {
    int32_t m_nStatus = -1;
    CStringA m_sCode;
    CStringW m_sMessage;
};

struct BoxItemList {
    std::vector<BoxItem> m_items;
    int64_t m_nLimit = -1;
    int32_t m_nSkipped = 0;
    CStringA m_sNextMarker;
};

// The raw members of one item object, before the checks.
struct BoxItemFields {
    CStringA m_sType, m_sStatus, m_sId, m_sCreated, m_sModified, m_sSha1;
    CStringW m_sName;
    int64_t m_nSize = -1;
};

// The checks of one item, filling it: kind 18 for a web link or an item that is not active.
bool BoxMakeItem(const BoxItemFields& fields, BoxItem& item, DWORD& eErr, CStringW& sErr);

bool BoxReadUser(CNerStream& stream, BoxUser& user, DWORD& eErr, CStringW& sErr);
bool BoxReadError(CNerStream& stream, BoxError& error, DWORD& eErr, CStringW& sErr);
// Exactly one item is expected: a skipped one fails with kind 6.
bool BoxReadItem(CNerStream& stream, BoxItem& item, DWORD& eErr, CStringW& sErr);
// A page of a listing (or an upload's reply). Skipped entries are counted; a name that
// KrCheckListedName refuses is left out too and told to the sink (may be null) at level 2.
bool BoxReadItemList(CNerStream& stream, BoxItemList& list, ICopyProgress* pProgress, DWORD& eErr,
                     CStringW& sErr);

// The same over a body held in memory.
bool BoxReadUserText(const CStringA& body, BoxUser& user, DWORD& eErr, CStringW& sErr);
bool BoxReadErrorText(const CStringA& body, BoxError& error, DWORD& eErr, CStringW& sErr);
bool BoxReadItemText(const CStringA& body, BoxItem& item, DWORD& eErr, CStringW& sErr);
bool BoxReadItemListText(const CStringA& body, BoxItemList& list, ICopyProgress* pProgress, DWORD& eErr,
                         CStringW& sErr);

// The name rules of Box: false with the reason (the caller sets kind 6).
bool BoxCheckName(const CStringW& sName, CStringW& sErr);
// The name as a quoted JSON string, non-ASCII as UTF-8.
bool BoxNameToJson(const CStringW& sName, CStringA& sJson, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::BoxCacheMetadata;
using NER::BoxCheckName;
using NER::BoxError;
using NER::BoxItem;
using NER::BoxItemFields;
using NER::BoxItemList;
using NER::BoxMakeItem;
using NER::BoxNameToJson;
using NER::BoxReadError;
using NER::BoxReadErrorText;
using NER::BoxReadItem;
using NER::BoxReadItemList;
using NER::BoxReadItemListText;
using NER::BoxReadItemText;
using NER::BoxReadUser;
using NER::BoxReadUserText;
using NER::BoxUser;
