// The one-pass readers of the msdrive:// replies and the item conversions of both formats.
#include "krfilesys/onedrive/OneDriveItems.h"

#include "krfilesys/core/KrFileSys.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

// What a member handler did with the value whose first character it was shown.
constexpr int kFailed = -1;
constexpr int kSkip = 0; // the reader passes the value over
constexpr int kTaken = 1;

// One object of the stream: handler(name, first character of the value) for every member.
template <class Handler>
bool ReadObject(CNerStream& s, Handler&& handler, DWORD& eErr, CStringW& sErr) {
    BYTE ch = 0;
    if (!s.JsonExpectChar('{', ch, eErr, sErr))
        return false;
    if (ch == '}')
        return s.JsonSkipWhitespace(ch, false, eErr, sErr);
    for (;;) {
        CStringA name;
        if (!s.JsonReadName(false, name, eErr, sErr) || !s.JsonExpectChar(':', ch, eErr, sErr))
            return false;
        const int got = handler(name, ch);
        if (got == kFailed)
            return false;
        if (got == kSkip && !s.JsonSkipValue(0, eErr, sErr))
            return false;
        if (!s.JsonSkipWhitespace(ch, false, eErr, sErr))
            return false;
        if (ch == '}')
            return true;
        if (ch != ',')
            return s.JsonUnexpectedChar(static_cast<char>(ch), eErr, sErr);
        if (!s.JsonSkipWhitespace(ch, true, eErr, sErr))
            return false;
    }
}

// One array, "[" not yet taken: handler(position, first character) for every element. A
// position left empty by a comma must be followed by another comma or the closing bracket.
template <class Handler>
bool ReadArray(CNerStream& s, Handler&& handler, DWORD& eErr, CStringW& sErr) {
    BYTE ch = 0;
    if (!s.JsonExpectChar('[', ch, eErr, sErr))
        return false;
    for (size_t pos = 0;; ++pos) {
        if (ch == ']')
            return s.JsonSkipWhitespace(ch, false, eErr, sErr);
        if (ch == ',') {
            if (!s.JsonSkipWhitespace(ch, false, eErr, sErr))
                return false;
        } else {
            const int got = handler(pos, ch);
            if (got == kFailed)
                return false;
            if (got == kSkip && !s.JsonSkipValue(0, eErr, sErr))
                return false;
        }
        if (!s.JsonSkipWhitespace(ch, false, eErr, sErr))
            return false;
        if (ch == ']')
            return true;
        if (ch != ',')
            return s.JsonUnexpectedChar(static_cast<char>(ch), eErr, sErr);
        if (!s.JsonSkipWhitespace(ch, true, eErr, sErr))
            return false;
    }
}

bool IsQuote(BYTE ch) {
    return ch == '"' || ch == '\'';
}
bool StartsInteger(BYTE ch) {
    return (ch >= '0' && ch <= '9') || ch == '+' || ch == '-';
}

int TakeText(CNerStream& s, BYTE ch, CStringA& field, DWORD& eErr, CStringW& sErr) {
    if (!IsQuote(ch))
        return kSkip;
    CStringA text;
    if (!s.JsonReadStringA(false, text, eErr, sErr))
        return kFailed;
    field = text;
    return kTaken;
}
int TakeText(CNerStream& s, BYTE ch, CStringW& field, DWORD& eErr, CStringW& sErr) {
    if (!IsQuote(ch))
        return kSkip;
    CStringW text;
    if (!s.JsonReadStringW(false, text, eErr, sErr))
        return kFailed;
    field = text;
    return kTaken;
}
int TakeInt(CNerStream& s, BYTE ch, int64_t& field, DWORD& eErr, CStringW& sErr) {
    if (!StartsInteger(ch))
        return kSkip;
    return s.JsonReadInt64(false, field, eErr, sErr) ? kTaken : kFailed;
}
int TakeInt32(CNerStream& s, BYTE ch, int64_t& field, DWORD& eErr, CStringW& sErr) {
    if (!StartsInteger(ch))
        return kSkip;
    int32_t v = 0;
    if (!s.JsonReadInt32(false, v, eErr, sErr))
        return kFailed;
    field = v;
    return kTaken;
}
int TakeDouble(CNerStream& s, BYTE ch, double& field, DWORD& eErr, CStringW& sErr) {
    if (!StartsInteger(ch) && ch != '.')
        return kSkip;
    return s.JsonReadDouble(false, field, eErr, sErr) ? kTaken : kFailed;
}
template <class Handler>
int TakeObject(CNerStream& s, BYTE ch, Handler&& handler, DWORD& eErr, CStringW& sErr) {
    if (ch != '{')
        return kSkip;
    return ReadObject(s, handler, eErr, sErr) ? kTaken : kFailed;
}
template <class Handler>
int TakeArray(CNerStream& s, BYTE ch, Handler&& handler, DWORD& eErr, CStringW& sErr) {
    if (ch != '[')
        return kSkip;
    return ReadArray(s, handler, eErr, sErr) ? kTaken : kFailed;
}

// A service time into the record's 32-bit seconds; a fraction of a second is dropped, a time
// before 1970 or past 2106 fails like a text that does not parse.
bool ParseItemTime(const CStringA& sText, DWORD& nOut, const char16_t* pszFormat, DWORD& eErr,
                   CStringW& sErr) {
    CStringA text = sText;
    const int dot = text.Find(".");
    if (dot > 0 && text.Find("T") >= 0 && text.Find("T") < dot) {
        int end = dot + 1;
        while (end < text.GetLength() && text[end] >= '0' && text[end] <= '9')
            ++end;
        text = text.Left(dot) + text.Mid(end);
    }
    int64_t t = 0;
    DWORD eParse = 0;
    CStringW sParse;
    if (!NerParseHttpDate(text.GetString(), t, eParse, sParse) || t < 0 || t > 0xFFFFFFFFLL) {
        eErr = eParse != 0 ? eParse : kNerErrKindBadData;
        sErr.Format(pszFormat, sText.GetString());
        return false;
    }
    nOut = static_cast<DWORD>(t);
    return true;
}

bool Fail(DWORD& eErr, CStringW& sErr, DWORD eKind, const CStringW& sText) {
    eErr = eKind;
    sErr = sText;
    return false;
}

// The member values of one current-format item, each at its default.
struct ItemValues {
    CStringA id;
    CStringW name;
    CStringA created, modified, fsCreated, fsModified;
    int64_t size = 0;
    int64_t childCount = -1;
    CStringA downloadUrl, sha1, quickXor;
};

int ItemMember(CNerStream& s, const CStringA& name, BYTE ch, ItemValues& v, DWORD& eErr, CStringW& sErr) {
    if (name == "id")
        return TakeText(s, ch, v.id, eErr, sErr);
    if (name == "name")
        return TakeText(s, ch, v.name, eErr, sErr);
    if (name == "createdDateTime")
        return TakeText(s, ch, v.created, eErr, sErr);
    if (name == "lastModifiedDateTime")
        return TakeText(s, ch, v.modified, eErr, sErr);
    if (name == "size")
        return TakeInt(s, ch, v.size, eErr, sErr);
    if (name == "@content.downloadUrl")
        return TakeText(s, ch, v.downloadUrl, eErr, sErr);
    if (name == "fileSystemInfo")
        return TakeObject(
            s, ch,
            [&](const CStringA& n, BYTE c) {
                if (n == "createdDateTime")
                    return TakeText(s, c, v.fsCreated, eErr, sErr);
                if (n == "lastModifiedDateTime")
                    return TakeText(s, c, v.fsModified, eErr, sErr);
                return kSkip;
            },
            eErr, sErr);
    if (name == "folder")
        return TakeObject(
            s, ch,
            [&](const CStringA& n, BYTE c) {
                return n == "childCount" ? TakeInt(s, c, v.childCount, eErr, sErr) : kSkip;
            },
            eErr, sErr);
    if (name == "file")
        return TakeObject(
            s, ch,
            [&](const CStringA& n, BYTE c) {
                if (n != "hashes")
                    return kSkip;
                return TakeObject(
                    s, c,
                    [&](const CStringA& h, BYTE hc) {
                        if (h == "sha1Hash")
                            return TakeText(s, hc, v.sha1, eErr, sErr);
                        if (h == "quickXorHash")
                            return TakeText(s, hc, v.quickXor, eErr, sErr);
                        return kSkip;
                    },
                    eErr, sErr);
            },
            eErr, sErr);
    return kSkip;
}

bool ReadItemValues(CNerStream& s, ItemValues& v, DWORD& eErr, CStringW& sErr) {
    return ReadObject(
        s, [&](const CStringA& name, BYTE ch) { return ItemMember(s, name, ch, v, eErr, sErr); }, eErr, sErr);
}

bool FillItem(OneDriveItem& item, const ItemValues& v, DWORD& eErr, CStringW& sErr) {
    const CStringA& checksum = v.sha1.IsEmpty() ? v.quickXor : v.sha1;
    const CStringA& created = v.fsCreated.IsEmpty() ? v.created : v.fsCreated;
    const CStringA& modified = v.fsModified.IsEmpty() ? v.modified : v.fsModified;
    return OneDriveItemFill(item, v.id, v.name, created, modified, v.size, v.childCount, v.downloadUrl,
                            checksum, eErr, sErr);
}

// The member values of one older-format item.
struct V1Values {
    CStringW name;
    CStringA type, id, created, modified;
    int64_t size = 0;
    int64_t childCount = 0;
    CStringA contentUrl, webUrl, eTag;
};

int V1Member(CNerStream& s, const CStringA& name, BYTE ch, V1Values& v, bool bPage, DWORD& eErr,
             CStringW& sErr) {
    if (name == "name")
        return TakeText(s, ch, v.name, eErr, sErr);
    if (name == "type")
        return TakeText(s, ch, v.type, eErr, sErr);
    if (name == "id")
        return TakeText(s, ch, v.id, eErr, sErr);
    if (name == "dateTimeCreated")
        return TakeText(s, ch, v.created, eErr, sErr);
    if (name == "dateTimeLastModified")
        return TakeText(s, ch, v.modified, eErr, sErr);
    if (name == "size")
        return TakeInt(s, ch, v.size, eErr, sErr);
    if (name == "childCount")
        return bPage ? TakeInt32(s, ch, v.childCount, eErr, sErr) : TakeInt(s, ch, v.childCount, eErr, sErr);
    if (name == "contentUrl")
        return TakeText(s, ch, v.contentUrl, eErr, sErr);
    if (name == "webUrl" && !bPage)
        return TakeText(s, ch, v.webUrl, eErr, sErr);
    if (name == "eTag")
        return TakeText(s, ch, v.eTag, eErr, sErr);
    return kSkip;
}

bool FillV1(OneDriveV1Item& item, V1Values& v, DWORD& eErr, CStringW& sErr) {
    return OneDriveV1ItemFill(item, v.name, v.type, v.id, v.created, v.modified, v.size, v.childCount,
                              v.contentUrl, v.webUrl, v.eTag, eErr, sErr);
}

// A page element's name that could leave the listed folder is refused before the conversion,
// which would otherwise fail the whole page for an empty one.
bool RefuseListedName(const CStringW& sName, OneDriveRefusedList& refused) {
    DWORD eCheck = 0;
    CStringW sCheck;
    if (KrCheckListedName(sName, eCheck, sCheck))
        return false;
    refused.AddTail(sCheck);
    return true;
}

} // namespace

// ---- current format ----------------------------------------------------------------------------

bool OneDriveItemFill(OneDriveItem& item, const CStringA& sId, const CStringW& sName,
                      const CStringA& sCreated, const CStringA& sModified, int64_t nSize, int64_t nChildCount,
                      const CStringA& sDownloadUrl, const CStringA& sCheckSum, DWORD& eErr, CStringW& sErr) {
    eErr = kNerErrKindGeneral;
    if (nChildCount >= 0) {
        item.SetIsFolder();
        item.childCount = nChildCount;
    } else {
        item.SetIsFile();
        if (nSize < 0)
            return Fail(eErr, sErr, kNerErrKindGeneral, u"item: missing size property");
        if (sCheckSum.IsEmpty() && sDownloadUrl.IsEmpty()) {
            sErr.Format(u"item '%s' is not a file", sName.GetString());
            eErr = kOneDriveSkipKind;
            return false;
        }
        item.m_nSize = nSize;
        CStringA upper = sCheckSum;
        for (int i = 0; i < upper.GetLength(); ++i)
            if (upper[i] >= 'a' && upper[i] <= 'z')
                upper.SetAt(i, static_cast<char>(upper[i] - 'a' + 'A'));
        item.m_sCkSumA = upper;
    }
    if (sId.IsEmpty())
        return Fail(eErr, sErr, kNerErrKindGeneral, u"item: missing id property");
    item.id = sId;
    if (sName.IsEmpty())
        return Fail(eErr, sErr, kNerErrKindGeneral, u"item: missing name property");
    item.m_sName = sName;
    if (!ParseItemTime(sCreated, item.m_nCreTime, u"item: bad createdDateTime property value: %S", eErr,
                       sErr))
        return false;
    if (!ParseItemTime(sModified, item.m_nModTime, u"item: bad lastModifiedDateTime property value: %S", eErr,
                       sErr))
        return false;
    item.downloadUrl = sDownloadUrl;
    eErr = 0;
    return true;
}

bool OneDriveItemReader(OneDriveItem& item, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    item.Clear();
    ItemValues v;
    if (!ReadItemValues(s, v, eErr, sErr))
        return false;
    if (FillItem(item, v, eErr, sErr))
        return true;
    if (eErr == kOneDriveSkipKind)
        eErr = kNerErrKindGeneral;
    return false;
}

bool OneDriveErrorReader(OneDriveError& error, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    error.code.Empty();
    error.message.Empty();
    return ReadObject(
        s,
        [&](const CStringA& name, BYTE ch) {
            if (name != "error")
                return kSkip;
            return TakeObject(
                s, ch,
                [&](const CStringA& n, BYTE c) {
                    if (n == "code")
                        return TakeText(s, c, error.code, eErr, sErr);
                    if (n == "message")
                        return TakeText(s, c, error.message, eErr, sErr);
                    return kSkip;
                },
                eErr, sErr);
        },
        eErr, sErr);
}

bool OneDriveDriveReader(OneDriveDriveInfo& d, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    d = OneDriveDriveInfo();
    const bool read = ReadObject(
        s,
        [&](const CStringA& name, BYTE ch) {
            if (name == "@odata.type")
                return TakeText(s, ch, d.odataType, eErr, sErr);
            if (name == "id")
                return TakeText(s, ch, d.id, eErr, sErr);
            if (name == "driveType")
                return TakeText(s, ch, d.driveType, eErr, sErr);
            if (name == "name")
                return TakeText(s, ch, d.name, eErr, sErr);
            if (name == "owner")
                return TakeObject(
                    s, ch,
                    [&](const CStringA& n, BYTE c) {
                        if (n == "displayName")
                            return TakeText(s, c, d.ownerDisplayName, eErr, sErr);
                        if (n != "user")
                            return kSkip;
                        return TakeObject(
                            s, c,
                            [&](const CStringA& u, BYTE uc) {
                                if (u == "id")
                                    return TakeText(s, uc, d.ownerUserId, eErr, sErr);
                                if (u == "displayName")
                                    return TakeText(s, uc, d.ownerUserDisplayName, eErr, sErr);
                                return kSkip;
                            },
                            eErr, sErr);
                    },
                    eErr, sErr);
            if (name == "quota")
                return TakeObject(
                    s, ch,
                    [&](const CStringA& n, BYTE c) {
                        if (n == "total")
                            return TakeInt(s, c, d.quotaTotal, eErr, sErr);
                        if (n == "remaining")
                            return TakeInt(s, c, d.quotaRemaining, eErr, sErr);
                        return kSkip;
                    },
                    eErr, sErr);
            if (name == "webUrl") {
                const int got = TakeText(s, ch, d.webUrl, eErr, sErr);
                if (got != kTaken)
                    return got;
                // Checked when the address arrives, with what was read so far.
                if (d.id.IsEmpty()) {
                    Fail(eErr, sErr, kNerErrKindGeneral, u"missing drive.id");
                    return kFailed;
                }
                if (d.ownerUserDisplayName.IsEmpty() && !d.ownerDisplayName.IsEmpty())
                    d.ownerUserDisplayName = d.ownerDisplayName;
                return kTaken;
            }
            return kSkip;
        },
        eErr, sErr);
    if (read)
        eErr = 0;
    return read;
}

bool OneDriveDriveListReader(CNerList<OneDriveDriveInfo>& drives, CNerStream& s, DWORD& eErr,
                             CStringW& sErr) {
    return ReadObject(
        s,
        [&](const CStringA& name, BYTE ch) {
            if (name != "value")
                return kSkip;
            return TakeArray(
                s, ch,
                [&](size_t, BYTE c) {
                    if (c != '{')
                        return kSkip;
                    drives.AddTail();
                    if (OneDriveDriveReader(drives.GetTail(), s, eErr, sErr))
                        return kTaken;
                    sErr = u"reading drive list item: " + sErr;
                    return kFailed;
                },
                eErr, sErr);
        },
        eErr, sErr);
}

bool OneDriveItemListReader(OneDriveItemList& list, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    list.nextLink.Empty();
    list.items.RemoveAll();
    list.refused.RemoveAll();
    return ReadObject(
        s,
        [&](const CStringA& name, BYTE ch) {
            if (name == "@odata.nextLink")
                return TakeText(s, ch, list.nextLink, eErr, sErr);
            if (name != "value")
                return kSkip;
            return TakeArray(
                s, ch,
                [&](size_t, BYTE c) {
                    if (c != '{')
                        return kSkip;
                    ItemValues v;
                    if (!ReadItemValues(s, v, eErr, sErr))
                        return kFailed;
                    if (RefuseListedName(v.name, list.refused))
                        return kTaken;
                    list.items.AddTail();
                    if (FillItem(list.items.GetTail(), v, eErr, sErr))
                        return kTaken;
                    if (eErr != kOneDriveSkipKind)
                        return kFailed;
                    list.items.RemoveTailNoReturn();
                    return kTaken;
                },
                eErr, sErr);
        },
        eErr, sErr);
}

bool OneDriveCopyStatusReader(OneDriveCopyStatus& status, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    return ReadObject(
        s,
        [&](const CStringA& name, BYTE ch) {
            if (name == "operation")
                return TakeText(s, ch, status.operation, eErr, sErr);
            if (name == "percentageComplete")
                return TakeDouble(s, ch, status.percentageComplete, eErr, sErr);
            if (name == "status")
                return TakeText(s, ch, status.status, eErr, sErr);
            return kSkip;
        },
        eErr, sErr);
}

bool OneDriveUploadSessionReader(OneDriveUploadSession& session, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    session.uploadUrl.Empty();
    session.nextExpectedRanges.RemoveAll();
    return ReadObject(
        s,
        [&](const CStringA& name, BYTE ch) {
            if (name == "uploadUrl")
                return TakeText(s, ch, session.uploadUrl, eErr, sErr);
            if (name != "nextExpectedRanges")
                return kSkip;
            return TakeArray(
                s, ch,
                [&](size_t pos, BYTE c) {
                    if (!IsQuote(c))
                        return kSkip;
                    CStringA range;
                    if (!s.JsonReadStringA(false, range, eErr, sErr))
                        return kFailed;
                    session.nextExpectedRanges.SetAtGrow(pos, range);
                    return kTaken;
                },
                eErr, sErr);
        },
        eErr, sErr);
}

bool OneDriveTextValueReader(CStringA& value, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    value.Empty();
    return ReadObject(
        s,
        [&](const CStringA& name, BYTE ch) {
            return name == "value" ? TakeText(s, ch, value, eErr, sErr) : kSkip;
        },
        eErr, sErr);
}

// ---- older format --------------------------------------------------------------------------------

void OneDriveV1Item::CopyToItem(OneDriveItem& item) const {
    item.Clear();
    item.id = id;
    item.downloadUrl = contentUrl;
    item.childCount = childCount;
    if (m_bFile && !m_bLink && !m_bFolder)
        item.SetIsFile();
    else
        item.SetIsFolder();
    item.m_sName = m_sName;
    item.m_nSize = m_nSize;
    item.m_nCreTime = m_nCreTime;
    item.m_nModTime = m_nModTime;
    item.m_sCkSumA = m_sCkSumA;
}

bool OneDriveV1ItemFill(OneDriveV1Item& item, const CStringW& sName, const CStringA& sType,
                        const CStringA& sId, const CStringA& sCreated, const CStringA& sModified,
                        int64_t& nSize, int64_t nChildCount, const CStringA& sContentUrl,
                        const CStringA& sWebUrl, const CStringA& sETag, DWORD& eErr, CStringW& sErr) {
    eErr = kNerErrKindGeneral;
    if (sType.CompareNoCase("folder") == 0) {
        item.SetIsFolder();
        if (nChildCount < 0) {
            // The page reader's default for an absent count; a negative count sent by the
            // service would be a broken reply, but it only means "unknown" to us.
            if (nChildCount != -1)
                NerAssertReport("OneDriveAllFileSys", __LINE__, 0, u"childCount >= 0", 1);
            nChildCount = 0;
        }
        item.childCount = nChildCount;
    } else if (sType.CompareNoCase("file") == 0) {
        CStringW lower = sName;
        lower.MakeLower();
        if (lower.Right(4) == u".one" || lower.Right(8) == u".onetoc2")
            return Fail(eErr, sErr, kOneDriveSkipKind, u"skip OneNote files");
        item.childCount = 0;
        if (nSize < 0)
            return Fail(eErr, sErr, kNerErrKindGeneral, u"missing item file size");
        item.SetIsFile();
        item.m_nSize = nSize;
        item.contentUrl = sContentUrl;
    } else {
        eErr = kOneDriveSkipKind;
        sErr.Format(u"unknown item type '%S'", sType.GetString());
        return false;
    }
    item.webUrl = sWebUrl;
    if (sName.IsEmpty())
        return Fail(eErr, sErr, kNerErrKindGeneral, u"missing item name");
    item.m_sName = sName;
    if (sId.IsEmpty())
        return Fail(eErr, sErr, kNerErrKindGeneral, u"missing item ID");
    item.id = sId;
    if (!ParseItemTime(sCreated, item.m_nCreTime, u"item: bad createdDateTime property value: %S", eErr,
                       sErr))
        return false;
    if (!ParseItemTime(sModified, item.m_nModTime, u"item: bad lastModifiedDateTime property value: %S", eErr,
                       sErr))
        return false;
    CStringA etag = sETag;
    etag.Replace(",", "V");
    item.m_sCkSumA = etag;
    eErr = 0;
    return true;
}

bool OneDriveV1ItemReader(OneDriveV1Item& item, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    item.Clear();
    V1Values v;
    if (!ReadObject(
            s, [&](const CStringA& name, BYTE ch) { return V1Member(s, name, ch, v, false, eErr, sErr); },
            eErr, sErr))
        return false;
    return FillV1(item, v, eErr, sErr);
}

bool OneDriveV1ItemListReader(OneDriveV1ItemList& list, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    list.nextLink.Empty();
    list.items.RemoveAll();
    list.refused.RemoveAll();
    return ReadObject(
        s,
        [&](const CStringA& name, BYTE ch) {
            if (name == "@odata.nextLink")
                return TakeText(s, ch, list.nextLink, eErr, sErr);
            if (name != "value")
                return kSkip;
            return TakeArray(
                s, ch,
                [&](size_t, BYTE c) {
                    if (c != '{')
                        return kSkip;
                    V1Values v;
                    v.childCount = -1;
                    if (!ReadObject(
                            s,
                            [&](const CStringA& n, BYTE vc) {
                                return V1Member(s, n, vc, v, true, eErr, sErr);
                            },
                            eErr, sErr))
                        return kFailed;
                    if (RefuseListedName(v.name, list.refused))
                        return kTaken;
                    list.items.AddTail();
                    if (FillV1(list.items.GetTail(), v, eErr, sErr))
                        return kTaken;
                    if (eErr != kOneDriveSkipKind)
                        return kFailed;
                    list.items.RemoveTailNoReturn();
                    return kTaken;
                },
                eErr, sErr);
        },
        eErr, sErr);
}

} // namespace NER
