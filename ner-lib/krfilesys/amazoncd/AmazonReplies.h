// The JSON replies of Amazon Cloud Drive and the metadata the backend keeps per cached node.
//
// Every file and folder is a node object; a child listing answers a page of them. The readers
// walk the text once with the stream's JSON primitives and fill NerFileInfo records: the name
// field holds the node id, m_sDisplay the node's name, m_sComment the status the single-node
// reader saw, m_sError the letter of why a listed node is left out ("A" an asset, "T" not
// available, "N" no usable name). A reply that stops before its closing brace (a cut
// connection, a body that ends after a comma) fails with kind 9 "truncated reply", never as a
// shorter whole; a body above kAmazonMaxReplyBytes is refused before it is read.
#pragma once

#include "krfilesys/core/FsOIDCache.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-fileinfo.h"
#include "platform/types.h"

namespace NER {

// A page of 200 nodes is some 200 KiB; anything near this is not a reply of the service.
constexpr size_t kAmazonMaxReplyBytes = 16u * 1024u * 1024u;

// The skip letters of listed nodes (in m_sError).
constexpr char16_t kAmazonSkipAsset = u'A';
constexpr char16_t kAmazonSkipNotAvailable = u'T';
constexpr char16_t kAmazonSkipNoName = u'N';

struct AmazonNodeList {
    CNerList<NerFileInfo> m_nodes{10};
    CStringW m_sNextToken; // empty: no further page
};

struct AmazonQuota {
    LONGLONG m_nQuota = -1;
    LONGLONG m_nAvailable = -1;
};

// The body of a 409 reply.
struct AmazonConflict {
    CStringW m_sCode;
    CStringA m_sNodeId;
};

bool AmazonNodeReader(NerFileInfo& fi, CNerStream& s, DWORD& eErr, CStringW& sErr);
// Appends the page's nodes to the list (skipped ones marked, not dropped) and replaces the token.
bool AmazonNodeListReader(AmazonNodeList& list, CNerStream& s, DWORD& eErr, CStringW& sErr);
bool AmazonQuotaReader(CNerStream& s, AmazonQuota& quota, DWORD& eErr, CStringW& sErr);
bool AmazonConflictReader(CNerStream& s, AmazonConflict& conflict, DWORD& eErr, CStringW& sErr);

// The same readers over a whole reply body, with the size limit.
bool AmazonReadNodeBody(const CStringA& body, NerFileInfo& fi, DWORD& eErr, CStringW& sErr);
bool AmazonReadNodeListBody(const CStringA& body, AmazonNodeList& list, DWORD& eErr, CStringW& sErr);
bool AmazonReadQuotaBody(const CStringA& body, AmazonQuota& quota, DWORD& eErr, CStringW& sErr);
bool AmazonReadConflictBody(const CStringA& body, AmazonConflict& conflict, DWORD& eErr, CStringW& sErr);

// Removes the skipped nodes of a listing. A node whose name the layer refuses (KrCheckListedName)
// is removed too, so that no path can reach it; both kinds of names are told to the sink at
// level 2, since the folder holds something the user cannot see here.
void AmazonDropSkippedNodes(AmazonNodeList& list, const CStringW& sFolder, ICopyProgress* pProgress);

// Property numbers of the metadata.
constexpr int kAcdMetaName = 0;
constexpr int kAcdMetaMd5 = 2;
constexpr int kAcdMetaSize = 3;
constexpr int kAcdMetaCreated = 4;
constexpr int kAcdMetaModified = 5;

// A cached node's name as the service spells it (the cache's keys are lower-cased), size, times
// and MD5 text. A number it does not hold is a programming fault: reported, and answered empty.
class AmazonCloudDriveApiMetadata : public FsOIDCacheMetadata {
public:
    CStringW GetTextW(int kind) override;
    void SetTextW(int kind, const CStringW& sText) override;
    CStringA GetTextA(int kind) override;
    void SetTextA(int kind, const CStringA& sText) override;
    LONGLONG GetInt64(int kind) override;
    FsOIDCacheMetadata* SetInt64(int kind, LONGLONG nValue) override;
    DWORD GetInt32(int kind) override;
    FsOIDCacheMetadata* SetInt32(int kind, DWORD nValue) override;
    void FillInfo(NerFileInfo& info) override;

    // The metadata of a node record as the readers fill it.
    static AmazonCloudDriveApiMetadata* FromNode(const NerFileInfo& fi);

private:
    LONGLONG m_nSize = 0;
    DWORD m_nCreTime = 0;
    DWORD m_nModTime = 0;
    CStringW m_sName;
    CStringA m_sMd5;
};

} // namespace NER
