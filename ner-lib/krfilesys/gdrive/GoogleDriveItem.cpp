// The Drive item record, its cache-file form and the readers of the service's replies.
#include "krfilesys/gdrive/GoogleDriveItem.h"

#include "portable/base/ner-base.h"
#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

struct NativeType {
    const char* mime;
    const char16_t* ext;
};
constexpr NativeType kNativeTypes[] = {
    {"application/vnd.google-apps.document", u".gdoc"},
    {"application/vnd.google-apps.spreadsheet", u".gsheet"},
    {"application/vnd.google-apps.form", u".gform"},
    {"application/vnd.google-apps.presentation", u".gslides"},
    {"application/vnd.google-apps.drawing", u".gdraw"},
    {"application/vnd.google-apps.map", u".gmap"},
    {"application/vnd.google-apps.site", u".gsite"},
};

const NativeType* NativeTypeOf(const CStringA& sMime) {
    for (const NativeType& t : kNativeTypes)
        if (sMime.CompareNoCase(t.mime) == 0)
            return &t;
    return nullptr;
}

bool IsText(char c) {
    return c == '"' || c == '\'';
}
bool IsBool(char c) {
    return c == 't' || c == 'f';
}

CStringW NameAndId(const GoogleDriveItem& item) {
    CStringW s;
    s.Format(u"name=%s id=%S", item.name, item.id);
    return s;
}

// The members of a file resource shared by the item reader and the change reader.
int ReadItemMember(CNerStream& in, GoogleDriveItem& item, bool& trashed, CStringA& size, const CStringA& name,
                   char first, const char16_t* parentText, DWORD& eErr, CStringW& sErr) {
    CStringA* text = nullptr;
    if (name == "id")
        text = &item.id;
    else if (name == "mimeType")
        text = &item.mimeType;
    else if (name == "md5Checksum")
        text = &item.md5Checksum;
    else if (name == "createdTime")
        text = &item.createdTime;
    else if (name == "modifiedTime")
        text = &item.modifiedTime;
    else if (name == "size")
        text = &size;
    if (text != nullptr)
        return !IsText(first) ? 0 : in.JsonReadStringA(false, *text, eErr, sErr) ? 1 : -1;
    if (name == "name")
        return !IsText(first) ? 0 : in.JsonReadStringW(false, item.name, eErr, sErr) ? 1 : -1;
    if (name == "trashed")
        return !IsBool(first) ? 0 : in.JsonReadBool(false, trashed, eErr, sErr) ? 1 : -1;
    if (name == "parents" && first == '[') {
        const bool ok = GoogleReadJsonArray(
            in,
            [&](const CStringA&, char c) -> int {
                if (!IsText(c))
                    return 0;
                CStringA parent;
                if (!in.JsonReadStringA(false, parent, eErr, sErr))
                    return -1;
                if (parent.IsEmpty()) {
                    eErr = kNerErrKindGeneral;
                    sErr = CStringW(parentText) + NameAndId(item);
                    return -1;
                }
                item.parents.push_back(parent);
                return 1;
            },
            eErr, sErr);
        return ok ? 1 : -1;
    }
    return 0;
}

} // namespace

bool GoogleReadJsonObject(CNerStream& in, const GoogleJsonMember& member, DWORD& eErr, CStringW& sErr) {
    BYTE ch = 0;
    if (!in.JsonSkipWhitespace(ch, false, eErr, sErr))
        return false;
    if (ch != '{')
        return in.JsonUnexpectedChar(static_cast<char>(ch), eErr, sErr);
    if (!in.JsonSkipWhitespace(ch, true, eErr, sErr))
        return false;
    if (ch == '}')
        return in.JsonSkipWhitespace(ch, false, eErr, sErr);
    for (;;) {
        CStringA name;
        if (!in.JsonReadName(false, name, eErr, sErr) || !in.JsonExpectChar(':', ch, eErr, sErr))
            return false;
        const int taken = member(name, static_cast<char>(ch));
        if (taken < 0 || (taken == 0 && !in.JsonSkipValue(0, eErr, sErr)))
            return false;
        if (!in.JsonSkipWhitespace(ch, false, eErr, sErr))
            return false;
        if (ch == '}')
            return true;
        if (ch != ',')
            return in.JsonUnexpectedChar(static_cast<char>(ch), eErr, sErr);
        if (!in.JsonSkipWhitespace(ch, true, eErr, sErr))
            return false;
    }
}

bool GoogleReadJsonArray(CNerStream& in, const GoogleJsonMember& element, DWORD& eErr, CStringW& sErr) {
    BYTE ch = 0;
    if (!in.JsonSkipWhitespace(ch, false, eErr, sErr))
        return false;
    if (ch != '[')
        return in.JsonUnexpectedChar(static_cast<char>(ch), eErr, sErr);
    if (!in.JsonSkipWhitespace(ch, true, eErr, sErr))
        return false;
    if (ch == ']')
        return in.JsonSkipWhitespace(ch, false, eErr, sErr);
    for (;;) {
        if (!in.JsonSkipWhitespace(ch, true, eErr, sErr))
            return false;
        const int taken = element(CStringA(), static_cast<char>(ch));
        if (taken < 0 || (taken == 0 && !in.JsonSkipValue(0, eErr, sErr)))
            return false;
        if (!in.JsonSkipWhitespace(ch, false, eErr, sErr))
            return false;
        if (ch == ']')
            return true;
        if (ch != ',')
            return in.JsonUnexpectedChar(static_cast<char>(ch), eErr, sErr);
    }
}

void GoogleDriveItem::Clear() {
    id.Empty();
    name.Empty();
    mimeType.Empty();
    parents.clear();
    md5Checksum.Empty();
    createdTime.Empty();
    modifiedTime.Empty();
    size = -1;
}

bool GoogleDriveItem::HasParent(const CStringA& sId) const {
    for (const CStringA& p : parents)
        if (p == sId)
            return true;
    return false;
}

bool GoogleDriveItem::IsFolder() const {
    return mimeType.CompareNoCase(kGDriveFolderMime) == 0;
}

bool GoogleDriveItem::ReadJson(CNerStream& in, DWORD& eErr, CStringW& sErr) {
    Clear();
    bool trashed = false;
    CStringA sizeText;
    if (!GoogleReadJsonObject(
            in,
            [&](const CStringA& n, char c) {
                return ReadItemMember(in, *this, trashed, sizeText, n, c, u"empty item parent id; ", eErr, sErr);
            },
            eErr, sErr))
        return false;
    if (trashed) {
        eErr = kNerErrKindNotReady;
        return false;
    }
    return Check(sizeText, eErr, sErr);
}

bool GoogleDriveItem::Check(const CStringA& sSize, DWORD& eErr, CStringW& sErr) {
    name.ReplaceChar(u'/', u'_');
    if (id.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, CStringW(u"missing item id; name=") + name);
    if (mimeType.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing item mimeType; " + NameAndId(*this));
    if (IsFolder())
        return true;
    if (modifiedTime.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing file modifiedTime; " + NameAndId(*this));
    if (createdTime.IsEmpty())
        createdTime = modifiedTime;
    if (sSize.IsEmpty())
        return true;
    DWORD e2 = 0;
    CStringW s2;
    if (!KrParseInt64(sSize, "size", size, e2, s2)) {
        sErr.Format(u"failed to parse file size '%S'", sSize);
        eErr = kNerErrKindGeneral;
        return false;
    }
    return true;
}

bool GoogleDriveItem::FillInfo(NerFileInfo& info, DWORD& eErr, CStringW& sErr) const {
    info.Clear();
    if (IsFolder()) {
        info.SetIsFolder();
        return true;
    }
    info.SetIsFile();
    info.m_sCkSumA = md5Checksum;
    info.m_sCkSumA.MakeUpper();
    info.m_nSize = size;
    int64_t t = 0;
    DWORD e2 = 0;
    CStringW s2;
    if (!NerParseHttpDate(createdTime.GetString(), t, e2, s2))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"bad file createdTime: " + s2);
    info.m_nCreTime = static_cast<DWORD>(t);
    if (!NerParseHttpDate(modifiedTime.GetString(), t, e2, s2))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"bad file modifiedTime: " + s2);
    info.m_nModTime = static_cast<DWORD>(t);
    return true;
}

bool GoogleDriveItem::PutTic(CNerStream& out, DWORD& eErr, CStringW& sErr) const {
    if (!out.PutChar('[', eErr, sErr) || !out.PutChar('i', eErr, sErr) || !out.PutTicStringA(id, eErr, sErr) ||
        !out.PutChar('n', eErr, sErr) || !out.PutTicStringW(name, eErr, sErr) || !out.PutChar('t', eErr, sErr) ||
        !out.PutTicStringA(mimeType, eErr, sErr) || !out.PutChar('p', eErr, sErr) || !out.PutChar('<', eErr, sErr))
        return false;
    for (const CStringA& p : parents)
        if (!out.PutTicStringA(p, eErr, sErr))
            return false;
    return out.PutChar('>', eErr, sErr) && out.PutChar('c', eErr, sErr) &&
           out.PutTicStringA(md5Checksum, eErr, sErr) && out.PutChar('x', eErr, sErr) &&
           out.PutTicStringA(createdTime, eErr, sErr) && out.PutChar('y', eErr, sErr) &&
           out.PutTicStringA(modifiedTime, eErr, sErr) && out.PutTicInt64('s', size, eErr, sErr) &&
           out.PutChar(']', eErr, sErr);
}

bool GoogleDriveItem::GetTic(CNerStream& in, DWORD& eErr, CStringW& sErr) {
    Clear();
    if (!in.GetTicPrefix('[', eErr, sErr))
        return false;
    for (;;) {
        BYTE c = 0;
        if (!in.GetCharNoEof(c, eErr, sErr))
            return false;
        const char tag = static_cast<char>(c);
        bool ok = true;
        switch (tag) {
        case ']':
            return true;
        case 'i':
            ok = in.GetTicStringA(tag, id, eErr, sErr);
            break;
        case 't':
            ok = in.GetTicStringA(tag, mimeType, eErr, sErr);
            break;
        case 'c':
            ok = in.GetTicStringA(tag, md5Checksum, eErr, sErr);
            break;
        case 'x':
            ok = in.GetTicStringA(tag, createdTime, eErr, sErr);
            break;
        case 'y':
            ok = in.GetTicStringA(tag, modifiedTime, eErr, sErr);
            break;
        case 'n':
            ok = in.GetTicStringW(tag, name, eErr, sErr);
            break;
        case 's':
            ok = in.GetTicInt64(tag, size, eErr, sErr);
            break;
        case 'p': {
            ok = in.GetTicPrefix('<', eErr, sErr);
            std::vector<CStringA> list;
            while (ok) {
                BYTE next = 0;
                if (!in.PeekChar(next, eErr, sErr)) {
                    ok = false;
                    break;
                }
                if (next == '>') {
                    in.GetCharNoEof(next, eErr, sErr);
                    break;
                }
                CStringA p;
                ok = in.GetTicStringA('p', p, eErr, sErr);
                list.push_back(p);
            }
            if (ok)
                parents = std::move(list);
            break;
        }
        default:
            ok = in.SkipTicValue(tag, eErr, sErr);
            break;
        }
        if (!ok)
            return false;
    }
}

namespace {

void AppendJsonString(CStringA& out, const CStringA& utf8) {
    out += '"';
    for (int i = 0; i < utf8.GetLength(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out.AppendFormat("\\u%04x", static_cast<int>(c));
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

} // namespace

bool GoogleDriveItem::MakeUploadMetadata(const CStringW& sName, const CStringA& sMime, CStringA& sJson,
                                         DWORD& eErr, CStringW& sErr) const {
    if (id.IsEmpty()) {
        NerAssertReport(__FILE__, __LINE__, 0, u"!id.IsEmpty()", 0);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty parent ID");
    }
    if (sName.IsEmpty()) {
        NerAssertReport(__FILE__, __LINE__, 0, u"!sName.IsEmpty()", 0);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty name");
    }
    sJson = "{\"parents\":[";
    AppendJsonString(sJson, id);
    sJson += "],\"name\":";
    AppendJsonString(sJson, NerWideToUtf8(sName));
    sJson += ",\"mimeType\":";
    AppendJsonString(sJson, sMime);
    sJson += "}";
    return true;
}

bool GoogleIsNativeDocMime(const GoogleDriveItem& item) {
    return NativeTypeOf(item.mimeType) != nullptr;
}

void GoogleNativeDocExtension(const CStringA& sMime, const GoogleDriveItem& item, CStringA& sStub,
                              CStringW& sExtension) {
    sStub.Empty();
    sExtension.Empty();
    const NativeType* t = NativeTypeOf(sMime);
    if (t == nullptr)
        return;
    sExtension = t->ext;
    sStub.Format("{ \"url\": \"https://docs.google.com/open?id=%s\",\"doc_id\": \"%s\",\"resource_id\": "
                 "\"document:%s\" }",
                 item.id.GetString(), item.id.GetString(), item.id.GetString());
}

void GoogleApplyStub(GoogleDriveItem& item) {
    CStringA stub;
    CStringW ext;
    GoogleNativeDocExtension(item.mimeType, item, stub, ext);
    item.name += ext;
    item.size = stub.GetLength();
    item.md5Checksum = NerMd5Hex(stub);
    item.md5Checksum.MakeLower();
}

CStringW GoogleServiceName(const CStringW& sCacheName, const GoogleDriveItem& item) {
    CStringA stub;
    CStringW ext;
    GoogleNativeDocExtension(item.mimeType, item, stub, ext);
    const int keep = sCacheName.GetLength() - ext.GetLength();
    if (ext.IsEmpty() || keep <= 0 || sCacheName.Mid(keep).CompareNoCase(ext.GetString()) != 0)
        return sCacheName;
    return sCacheName.Left(keep);
}

bool GoogleTextContainsNoCase(const CStringW& sText, const CStringW& sPhrase) {
    CStringW text = sText, phrase = sPhrase;
    text.MakeLower();
    phrase.MakeLower();
    return phrase.IsEmpty() || text.Find(phrase.GetString()) >= 0;
}

bool GoogleFilesListReader(GoogleFilesList& list, CNerStream& in, DWORD& eErr, CStringW& sErr) {
    list.items.RemoveAll();
    list.nextPageToken.Empty();
    bool incomplete = false;
    const bool ok = GoogleReadJsonObject(
        in,
        [&](const CStringA& name, char c) -> int {
            if (name == "nextPageToken" && IsText(c))
                return in.JsonReadStringA(false, list.nextPageToken, eErr, sErr) ? 1 : -1;
            if (name == "incompleteSearch" && IsBool(c))
                return in.JsonReadBool(false, incomplete, eErr, sErr) ? 1 : -1;
            if (name != "files" || c != '[')
                return 0;
            return GoogleReadJsonArray(
                       in,
                       [&](const CStringA&, char e) -> int {
                           if (e != '{')
                               return 0;
                           list.items.AddTail(GoogleDriveItem());
                           DWORD e2 = 0;
                           CStringW s2;
                           if (list.items.GetTail().ReadJson(in, e2, s2))
                               return 1;
                           if (e2 == kNerErrKindNotReady) {
                               list.items.RemoveTail();
                               return 1;
                           }
                           eErr = e2;
                           sErr = s2;
                           return -1;
                       },
                       eErr, sErr)
                       ? 1
                       : -1;
        },
        eErr, sErr);
    if (!ok)
        return false;
    if (incomplete) {
        NerAssertReport(__FILE__, __LINE__, 0, u"!incompleteSearch", 0);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"incomplete search flag set");
    }
    return true;
}

bool GoogleChangeReader(GoogleDriveChange& change, CNerStream& in, DWORD& eErr, CStringW& sErr) {
    change = GoogleDriveChange();
    CStringA fileId, sizeText;
    const bool ok = GoogleReadJsonObject(
        in,
        [&](const CStringA& name, char c) -> int {
            if (name == "fileId" && IsText(c))
                return in.JsonReadStringA(false, fileId, eErr, sErr) ? 1 : -1;
            if (name == "type" && IsText(c))
                return in.JsonReadStringW(false, change.type, eErr, sErr) ? 1 : -1;
            if (name == "removed" && IsBool(c))
                return in.JsonReadBool(false, change.removed, eErr, sErr) ? 1 : -1;
            if (name != "file" || c != '{')
                return 0;
            return GoogleReadJsonObject(
                       in,
                       [&](const CStringA& n, char f) {
                           return ReadItemMember(in, change.file, change.trashed, sizeText, n, f,
                                                 u"empty change item parent id; ", eErr, sErr);
                       },
                       eErr, sErr)
                       ? 1
                       : -1;
        },
        eErr, sErr);
    if (!ok)
        return false;
    if (fileId.IsEmpty())
        return true;
    if (change.removed) {
        change.file.id = fileId;
        return true;
    }
    return change.file.Check(sizeText, eErr, sErr);
}

bool GoogleChangesListReader(GoogleChangesList& list, CNerStream& in, DWORD& eErr, CStringW& sErr) {
    list.nextPageToken.Empty();
    list.newStartPageToken.Empty();
    const bool ok = GoogleReadJsonObject(
        in,
        [&](const CStringA& name, char c) -> int {
            if (name == "nextPageToken" && IsText(c))
                return in.JsonReadStringA(false, list.nextPageToken, eErr, sErr) ? 1 : -1;
            if (name == "newStartPageToken" && IsText(c))
                return in.JsonReadStringA(false, list.newStartPageToken, eErr, sErr) ? 1 : -1;
            if (name != "changes" || c != '[')
                return 0;
            return GoogleReadJsonArray(
                       in,
                       [&](const CStringA&, char e) -> int {
                           if (e != '{')
                               return 0;
                           list.changes.AddTail(GoogleDriveChange());
                           GoogleDriveChange& ch = list.changes.GetTail();
                           DWORD e2 = 0;
                           CStringW s2;
                           const bool read = GoogleChangeReader(ch, in, e2, s2);
                           const bool teamDrive = ch.type.CompareNoCase(u"teamDrive") == 0;
                           if (teamDrive)
                               list.changes.RemoveTail();
                           if (!read && !teamDrive) {
                               eErr = e2;
                               sErr = s2;
                               return -1;
                           }
                           // A team drive change that did not read leaves the stream where the
                           // reader stopped: the page cannot be read on.
                           if (!read) {
                               eErr = e2;
                               sErr = s2;
                               return -1;
                           }
                           return 1;
                       },
                       eErr, sErr)
                       ? 1
                       : -1;
        },
        eErr, sErr);
    if (!ok)
        return false;
    eErr = 0;
    return true;
}

bool GoogleStartPageTokenReader(CStringA& sToken, CNerStream& in, DWORD& eErr, CStringW& sErr) {
    sToken.Empty();
    return GoogleReadJsonObject(
        in,
        [&](const CStringA& name, char c) -> int {
            if (name == "startPageToken" && IsText(c))
                return in.JsonReadStringA(false, sToken, eErr, sErr) ? 1 : -1;
            return 0;
        },
        eErr, sErr);
}

bool GoogleErrorReader(GoogleErrorReply& reply, CNerStream& in, DWORD& eErr, CStringW& sErr) {
    reply.message.Empty();
    const bool ok = GoogleReadJsonObject(
        in,
        [&](const CStringA& name, char c) -> int {
            if (name != "error" || c != '{')
                return 0;
            return GoogleReadJsonObject(
                       in,
                       [&](const CStringA& n, char d) -> int {
                           if (n != "errors" || d != '[')
                               return 0;
                           return GoogleReadJsonArray(
                                      in,
                                      [&](const CStringA&, char e) -> int {
                                          if (e != '{')
                                              return 0;
                                          CStringW message;
                                          const bool read = GoogleReadJsonObject(
                                              in,
                                              [&](const CStringA& m, char f) -> int {
                                                  if (m == "message" && IsText(f))
                                                      return in.JsonReadStringW(false, message, eErr, sErr) ? 1
                                                                                                             : -1;
                                                  return 0;
                                              },
                                              eErr, sErr);
                                          if (!read)
                                              return -1;
                                          if (!message.IsEmpty())
                                              reply.message += message + u"; ";
                                          return 1;
                                      },
                                      eErr, sErr)
                                      ? 1
                                      : -1;
                       },
                       eErr, sErr)
                       ? 1
                       : -1;
        },
        eErr, sErr);
    if (reply.message.GetLength() > 1)
        reply.message = reply.message.Left(reply.message.GetLength() - 2);
    return ok;
}

bool GoogleStorageQuotaReader(GoogleStorageQuota& quota, CNerStream& in, DWORD& eErr, CStringW& sErr) {
    quota = GoogleStorageQuota();
    CStringA limit, usage;
    const bool ok = GoogleReadJsonObject(
        in,
        [&](const CStringA& name, char c) -> int {
            if (name != "storageQuota" || c != '{')
                return 0;
            return GoogleReadJsonObject(
                       in,
                       [&](const CStringA& n, char d) -> int {
                           if (n == "limit" && IsText(d))
                               return in.JsonReadStringA(false, limit, eErr, sErr) ? 1 : -1;
                           if (n == "usage" && IsText(d))
                               return in.JsonReadStringA(false, usage, eErr, sErr) ? 1 : -1;
                           return 0;
                       },
                       eErr, sErr)
                       ? 1
                       : -1;
        },
        eErr, sErr);
    if (!ok)
        return false;
    if (usage.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing storageQuota.usage");
    CStringW s2;
    if (!KrParseInt64(usage, "storageQuota.usage", quota.usage, eErr, s2))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"failed to parse storageQuota.usage: " + s2);
    if (!limit.IsEmpty() && !KrParseInt64(limit, "storageQuota.limit", quota.limit, eErr, s2))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"failed to parse storageQuota.limit: " + s2);
    return true;
}

} // namespace NER
