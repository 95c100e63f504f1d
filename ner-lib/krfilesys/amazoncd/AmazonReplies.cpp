// Readers of the node, node-list, quota and conflict replies, and the cached node's metadata.
#include "krfilesys/amazoncd/AmazonReplies.h"

#include <cctype>

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

// The stream ran out inside the text: whatever was read is a part, not a whole.
bool Truncated(DWORD& eErr, CStringW& sErr) {
    if (eErr == kNerStreamEnd) {
        eErr = kNerErrKindBadData;
        sErr = u"truncated reply";
    }
    return false;
}

bool Fail6(DWORD& eErr, CStringW& sErr, const CStringW& text) {
    return NerFail(eErr, sErr, kNerErrKindGeneral, text);
}

// Walks the members of one object; member(name, first char of the value) reads or skips the
// value. The stream stands after the closing brace on success.
template <class Member>
bool ReadObject(CNerStream& s, Member member, DWORD& eErr, CStringW& sErr) {
    BYTE ch = 0;
    if (!s.JsonExpectChar('{', ch, eErr, sErr))
        return false;
    if (ch == '}')
        return s.JsonSkipWhitespace(ch, false, eErr, sErr);
    for (;;) {
        CStringA name;
        if (!s.JsonReadName(false, name, eErr, sErr) || !s.JsonExpectChar(':', ch, eErr, sErr))
            return false;
        if (!member(name, static_cast<char>(ch)) || !s.JsonSkipWhitespace(ch, false, eErr, sErr))
            return false;
        if (ch == '}')
            return true;
        if (ch != ',')
            return s.JsonUnexpectedChar(static_cast<char>(ch), eErr, sErr);
        if (!s.JsonSkipWhitespace(ch, true, eErr, sErr))
            return false;
    }
}

bool IsNumberStart(char c) { return c == '+' || c == '-' || (c >= '0' && c <= '9'); }
bool IsQuote(char c) { return c == '"' || c == '\''; }

// The members of a node that both readers take.
struct NodeTexts {
    CStringA id, kind, created, modified, md5;
    CStringW name, status;
    LONGLONG size = 0;
    bool isRoot = false;
};

bool ReadNode(CNerStream& s, NodeTexts& n, DWORD& eErr, CStringW& sErr) {
    auto content = [&](const CStringA& name, char c) {
        if (name == "size" && IsNumberStart(c))
            return s.JsonReadInt64(false, n.size, eErr, sErr);
        if (name == "md5" && IsQuote(c))
            return s.JsonReadStringA(false, n.md5, eErr, sErr);
        return s.JsonSkipValue(0, eErr, sErr);
    };
    auto member = [&](const CStringA& name, char c) {
        if (IsQuote(c)) {
            if (name == "id")
                return s.JsonReadStringA(false, n.id, eErr, sErr);
            if (name == "name")
                return s.JsonReadStringW(false, n.name, eErr, sErr);
            if (name == "kind")
                return s.JsonReadStringA(false, n.kind, eErr, sErr);
            if (name == "createdDate")
                return s.JsonReadStringA(false, n.created, eErr, sErr);
            if (name == "modifiedDate")
                return s.JsonReadStringA(false, n.modified, eErr, sErr);
            if (name == "status")
                return s.JsonReadStringW(false, n.status, eErr, sErr);
        } else if (c == '{' && name == "contentProperties") {
            return ReadObject(s, content, eErr, sErr);
        } else if ((c == 't' || c == 'f') && name == "isRoot") {
            return s.JsonReadBool(false, n.isRoot, eErr, sErr);
        }
        return s.JsonSkipValue(0, eErr, sErr);
    };
    return ReadObject(s, member, eErr, sErr);
}

CStringA UpperHex(const CStringA& md5) {
    CStringA out = md5;
    for (int i = 0; i < out.GetLength(); ++i)
        out.SetAt(i, static_cast<char>(std::toupper(static_cast<unsigned char>(out[i]))));
    return out;
}

bool ParseDate(const CStringA& text, const char16_t* what, DWORD& time, DWORD& eErr, CStringW& sErr) {
    int64_t t = 0;
    DWORD e = 0;
    CStringW m;
    if (text.IsEmpty() || !NerParseHttpDate(text.GetString(), t, e, m) || t < 0 || t > 0xFFFFFFFFLL) {
        if (text.IsEmpty() && m.IsEmpty())
            m = u"no date";
        return Fail6(eErr, sErr, CStringW(what) + NerUtf8ToWide(text) + u": " + m);
    }
    time = static_cast<DWORD>(t);
    return true;
}

bool SetFile(NerFileInfo& fi, const NodeTexts& n, DWORD& eErr, CStringW& sErr) {
    fi.SetIsFile();
    fi.m_nSize = n.size;
    if (n.md5.IsEmpty())
        return Fail6(eErr, sErr, u"missing file md5");
    fi.m_sCkSumA = UpperHex(n.md5);
    return true;
}

bool UnknownKind(const NodeTexts& n, DWORD& eErr, CStringW& sErr) {
    CStringW m;
    m.Format(u"unknown node kind %s", NerUtf8ToWide(n.kind).GetString());
    return Fail6(eErr, sErr, m);
}

void Skip(NerFileInfo& fi, char16_t reason) {
    fi.m_bFolder = fi.m_bLink = fi.m_bFile = false;
    fi.m_nSize = 0;
    fi.m_sCkSumA.Empty();
    fi.m_sError.Empty();
    fi.m_sError.AppendChar(reason);
}

bool ListNode(CNerStream& s, AmazonNodeList& list, DWORD& eErr, CStringW& sErr) {
    NodeTexts n;
    if (!ReadNode(s, n, eErr, sErr))
        return false;
    list.m_nodes.AddTail();
    NerFileInfo& fi = list.m_nodes.GetTail();
    fi.m_nSize = 0;
    bool skipped = false;
    if (n.kind == "FILE") {
        if (!SetFile(fi, n, eErr, sErr))
            return false;
    } else if (n.kind == "FOLDER") {
        fi.SetIsFolder();
    } else if (n.kind == "ASSET") {
        Skip(fi, kAmazonSkipAsset);
        skipped = true;
    } else {
        return UnknownKind(n, eErr, sErr);
    }
    if (!skipped && n.status != u"AVAILABLE") {
        Skip(fi, kAmazonSkipNotAvailable);
        skipped = true;
    }
    if (n.id.IsEmpty() && !skipped)
        return Fail6(eErr, sErr, u"missing node id");
    fi.m_sName = NerUtf8ToWide(n.id);
    if (skipped)
        return true;
    if (n.name.IsEmpty() && !n.isRoot)
        Skip(fi, kAmazonSkipNoName);
    fi.m_sDisplay = n.name;
    return ParseDate(n.created, u"bad createdDate: ", fi.m_nCreTime, eErr, sErr) &&
           ParseDate(n.modified, u"bad modifiedDate: ", fi.m_nModTime, eErr, sErr);
}

bool ListArray(CNerStream& s, AmazonNodeList& list, DWORD& eErr, CStringW& sErr) {
    BYTE ch = 0;
    if (!s.JsonExpectChar('[', ch, eErr, sErr))
        return false;
    if (ch == ']')
        return s.JsonSkipWhitespace(ch, false, eErr, sErr);
    for (;;) {
        const bool ok = ch == '{' ? ListNode(s, list, eErr, sErr) : s.JsonSkipValue(0, eErr, sErr);
        if (!ok || !s.JsonSkipWhitespace(ch, false, eErr, sErr))
            return false;
        if (ch == ']')
            return true;
        if (ch != ',')
            return s.JsonUnexpectedChar(static_cast<char>(ch), eErr, sErr);
        if (!s.JsonSkipWhitespace(ch, true, eErr, sErr))
            return false;
    }
}

// Nothing but white space may follow the closing brace; a reply cut there is whole.
bool AtEnd(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    BYTE ch = 0;
    DWORD e = 0;
    CStringW m;
    if (!s.JsonSkipWhitespace(ch, false, e, m))
        return e == kNerStreamEnd || NerFail(eErr, sErr, e, m);
    return s.JsonUnexpectedChar(static_cast<char>(ch), eErr, sErr);
}

template <class Read>
bool ReadBody(const CStringA& body, Read read, DWORD& eErr, CStringW& sErr) {
    if (static_cast<size_t>(body.GetLength()) > kAmazonMaxReplyBytes) {
        CStringW m;
        m.Format(u"reply too large (%d bytes)", body.GetLength());
        return NerFail(eErr, sErr, kNerErrKindBadData, m);
    }
    CStringA text = body;
    CNerStreamPtr s;
    NerOpenStringReadStream(&text, s);
    return read(*s) && AtEnd(*s, eErr, sErr);
}

} // namespace

bool AmazonNodeReader(NerFileInfo& fi, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    fi.Clear();
    NodeTexts n;
    if (!ReadNode(s, n, eErr, sErr))
        return Truncated(eErr, sErr);
    fi.m_sComment = n.status;
    if (n.id.IsEmpty())
        return Fail6(eErr, sErr, u"missing node id");
    fi.m_sName = NerUtf8ToWide(n.id);
    if (n.kind == "FILE") {
        if (!SetFile(fi, n, eErr, sErr))
            return false;
    } else if (n.kind == "FOLDER") {
        fi.SetIsFolder();
    } else {
        return UnknownKind(n, eErr, sErr);
    }
    if (n.name.IsEmpty())
        return Fail6(eErr, sErr, u"missing node name");
    fi.m_sDisplay = n.name;
    return ParseDate(n.created, u"bad createdDate: ", fi.m_nCreTime, eErr, sErr) &&
           ParseDate(n.modified, u"bad modifiedDate: ", fi.m_nModTime, eErr, sErr);
}

bool AmazonNodeListReader(AmazonNodeList& list, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    list.m_sNextToken.Empty();
    CStringW token;
    auto member = [&](const CStringA& name, char c) {
        if (name == "data" && c == '[')
            return ListArray(s, list, eErr, sErr);
        if (name == "count" && IsNumberStart(c)) {
            int64_t count = 0;
            return s.JsonReadInt64(false, count, eErr, sErr);
        }
        if (name == "nextToken" && IsQuote(c))
            return s.JsonReadStringW(false, token, eErr, sErr);
        return s.JsonSkipValue(0, eErr, sErr);
    };
    if (!ReadObject(s, member, eErr, sErr))
        return Truncated(eErr, sErr);
    list.m_sNextToken = token;
    return true;
}

bool AmazonQuotaReader(CNerStream& s, AmazonQuota& quota, DWORD& eErr, CStringW& sErr) {
    quota.m_nQuota = quota.m_nAvailable = -1;
    auto member = [&](const CStringA& name, char c) {
        if (IsNumberStart(c) && name == "quota")
            return s.JsonReadInt64(false, quota.m_nQuota, eErr, sErr);
        if (IsNumberStart(c) && name == "available")
            return s.JsonReadInt64(false, quota.m_nAvailable, eErr, sErr);
        return s.JsonSkipValue(0, eErr, sErr);
    };
    if (!ReadObject(s, member, eErr, sErr))
        return Truncated(eErr, sErr);
    if (quota.m_nQuota < 0)
        return Fail6(eErr, sErr, u"missing quota property");
    if (quota.m_nAvailable < 0)
        return Fail6(eErr, sErr, u"missing available property");
    return true;
}

bool AmazonConflictReader(CNerStream& s, AmazonConflict& conflict, DWORD& eErr, CStringW& sErr) {
    auto info = [&](const CStringA& name, char c) {
        if (name == "nodeId" && IsQuote(c))
            return s.JsonReadStringA(false, conflict.m_sNodeId, eErr, sErr);
        return s.JsonSkipValue(0, eErr, sErr);
    };
    auto member = [&](const CStringA& name, char c) {
        if (name == "code" && IsQuote(c))
            return s.JsonReadStringW(false, conflict.m_sCode, eErr, sErr);
        if (name == "info" && c == '{')
            return ReadObject(s, info, eErr, sErr);
        return s.JsonSkipValue(0, eErr, sErr);
    };
    if (!ReadObject(s, member, eErr, sErr))
        return Truncated(eErr, sErr);
    return true;
}

bool AmazonReadNodeBody(const CStringA& body, NerFileInfo& fi, DWORD& eErr, CStringW& sErr) {
    return ReadBody(body, [&](CNerStream& s) { return AmazonNodeReader(fi, s, eErr, sErr); }, eErr, sErr);
}

bool AmazonReadNodeListBody(const CStringA& body, AmazonNodeList& list, DWORD& eErr, CStringW& sErr) {
    return ReadBody(body, [&](CNerStream& s) { return AmazonNodeListReader(list, s, eErr, sErr); }, eErr,
                    sErr);
}

bool AmazonReadQuotaBody(const CStringA& body, AmazonQuota& quota, DWORD& eErr, CStringW& sErr) {
    return ReadBody(body, [&](CNerStream& s) { return AmazonQuotaReader(s, quota, eErr, sErr); }, eErr, sErr);
}

bool AmazonReadConflictBody(const CStringA& body, AmazonConflict& conflict, DWORD& eErr, CStringW& sErr) {
    return ReadBody(body, [&](CNerStream& s) { return AmazonConflictReader(s, conflict, eErr, sErr); }, eErr,
                    sErr);
}

void AmazonDropSkippedNodes(AmazonNodeList& list, const CStringW& sFolder, ICopyProgress* pProgress) {
    for (POSITION pos = list.m_nodes.GetHeadPosition(); pos != nullptr;) {
        const POSITION here = pos;
        NerFileInfo& fi = list.m_nodes.GetNext(pos);
        DWORD e = 0;
        CStringW why;
        if (fi.m_sError.IsEmpty()) {
            // The root comes back nameless from searches; a child listing never holds it.
            if (fi.m_sDisplay.IsEmpty() || KrCheckListedName(fi.m_sDisplay, e, why))
                continue;
        } else if (fi.m_sError == u"N") {
            if (pProgress != nullptr)
                pProgress->Message(2, u"skipping node that has no name (id=" + fi.m_sName + u")");
            list.m_nodes.RemoveAt(here);
            continue;
        } else {
            list.m_nodes.RemoveAt(here);
            continue;
        }
        if (pProgress != nullptr)
            pProgress->Message(2, u"listing folder " + sFolder + u": left out node " + fi.m_sName + u": " + why);
        list.m_nodes.RemoveAt(here);
    }
}

CStringW AmazonCloudDriveApiMetadata::GetTextW(int kind) {
    if (kind == kAcdMetaName)
        return m_sName;
    NerAssertReport("AmazonCloudDriveWithAPI", __LINE__, 0, u"FALSE", 0);
    return CStringW();
}

void AmazonCloudDriveApiMetadata::SetTextW(int kind, const CStringW& sText) {
    if (kind == kAcdMetaName)
        m_sName = sText;
    else
        NerAssertReport("AmazonCloudDriveWithAPI", __LINE__, 0, u"FALSE", 0);
}

CStringA AmazonCloudDriveApiMetadata::GetTextA(int kind) {
    if (kind == kAcdMetaMd5)
        return m_sMd5;
    NerAssertReport("AmazonCloudDriveWithAPI", __LINE__, 0, u"FALSE", 0);
    return CStringA();
}

void AmazonCloudDriveApiMetadata::SetTextA(int kind, const CStringA& sText) {
    if (kind == kAcdMetaMd5)
        m_sMd5 = sText;
    else
        NerAssertReport("AmazonCloudDriveWithAPI", __LINE__, 0, u"FALSE", 0);
}

LONGLONG AmazonCloudDriveApiMetadata::GetInt64(int kind) {
    if (kind == kAcdMetaSize)
        return m_nSize;
    NerAssertReport("AmazonCloudDriveWithAPI", __LINE__, 0, u"FALSE", 0);
    return -1;
}

FsOIDCacheMetadata* AmazonCloudDriveApiMetadata::SetInt64(int kind, LONGLONG nValue) {
    if (kind != kAcdMetaSize) {
        NerAssertReport("AmazonCloudDriveWithAPI", __LINE__, 0, u"FALSE", 0);
        return nullptr;
    }
    m_nSize = nValue;
    return this;
}

DWORD AmazonCloudDriveApiMetadata::GetInt32(int kind) {
    if (kind == kAcdMetaCreated)
        return m_nCreTime;
    if (kind == kAcdMetaModified)
        return m_nModTime;
    NerAssertReport("AmazonCloudDriveWithAPI", __LINE__, 0, u"FALSE", 0);
    return 0;
}

FsOIDCacheMetadata* AmazonCloudDriveApiMetadata::SetInt32(int kind, DWORD nValue) {
    if (kind == kAcdMetaCreated)
        m_nCreTime = nValue;
    else if (kind == kAcdMetaModified)
        m_nModTime = nValue;
    else {
        NerAssertReport("AmazonCloudDriveWithAPI", __LINE__, 0, u"FALSE", 0);
        return nullptr;
    }
    return this;
}

void AmazonCloudDriveApiMetadata::FillInfo(NerFileInfo& info) {
    info.m_bValid = true;
    info.m_nSize = m_nSize;
    info.m_nCreTime = m_nCreTime;
    info.m_nModTime = m_nModTime;
    info.m_sCkSumA = m_sMd5;
    info.m_nCkType = m_sMd5.IsEmpty() ? 0 : 1;
}

AmazonCloudDriveApiMetadata* AmazonCloudDriveApiMetadata::FromNode(const NerFileInfo& fi) {
    auto* m = new AmazonCloudDriveApiMetadata;
    m->m_nSize = fi.m_bFolder ? 0 : fi.m_nSize;
    m->m_nCreTime = fi.m_nCreTime;
    m->m_nModTime = fi.m_nModTime;
    m->m_sName = fi.m_sDisplay;
    if (!fi.m_bFolder)
        m->m_sMd5 = fi.m_sCkSumA;
    return m;
}

} // namespace NER
