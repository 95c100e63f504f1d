// The readers of B2's JSON replies, straight from the stream into their records, and the JSON
// string quoting of the request bodies.
#include <cstdlib>

#include "krfilesys/b2/BackblazeFileSys.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

bool Truncated(DWORD& eErr, CStringW& sErr) {
    return NerFail(eErr, sErr, kNerErrKindBadData, u"truncated reply");
}

// A reply that ends before its object closes is cut short, whichever reader met the end.
bool EndIsTruncation(bool ok, DWORD& eErr, CStringW& sErr) {
    if (!ok && eErr == kNerErrKindEndOfData)
        return Truncated(eErr, sErr);
    return ok;
}

bool IsQuote(BYTE ch) {
    return ch == '"' || ch == '\'';
}
bool IsNumberStart(BYTE ch) {
    return (ch >= '0' && ch <= '9') || ch == '+' || ch == '-';
}

// One object: for each member, member(name, first character of the value) reads or skips the
// value. An object that ends inside itself, right after a comma included, is a truncated reply.
template <class Member>
bool ReadObject(CNerStream& s, Member member, DWORD& eErr, CStringW& sErr) {
    BYTE ch = 0;
    if (!s.JsonExpectChar('{', ch, eErr, sErr))
        return EndIsTruncation(false, eErr, sErr);
    if (ch == '}')
        return s.JsonSkipWhitespace(ch, false, eErr, sErr);
    for (;;) {
        if (ch == 0)
            return Truncated(eErr, sErr);
        CStringA name;
        if (!s.JsonReadName(false, name, eErr, sErr) || !s.JsonExpectChar(':', ch, eErr, sErr))
            return EndIsTruncation(false, eErr, sErr);
        if (ch == 0)
            return Truncated(eErr, sErr);
        if (!member(name, ch) || !s.JsonSkipWhitespace(ch, false, eErr, sErr))
            return EndIsTruncation(false, eErr, sErr);
        if (ch == '}')
            return true;
        if (ch == 0)
            return Truncated(eErr, sErr);
        if (ch != ',')
            return s.JsonUnexpectedChar(static_cast<char>(ch), eErr, sErr);
        if (!s.JsonSkipWhitespace(ch, true, eErr, sErr))
            return EndIsTruncation(false, eErr, sErr);
    }
}

// An array whose object elements go to element(); anything else in it is skipped.
template <class Element>
bool ReadArray(CNerStream& s, Element element, DWORD& eErr, CStringW& sErr) {
    BYTE ch = 0;
    if (!s.JsonExpectChar('[', ch, eErr, sErr))
        return EndIsTruncation(false, eErr, sErr);
    if (ch == ']')
        return s.JsonSkipWhitespace(ch, false, eErr, sErr);
    for (;;) {
        if (ch == 0)
            return Truncated(eErr, sErr);
        const bool ok = ch == '{' ? element() : s.JsonSkipValue(0, eErr, sErr);
        if (!ok || !s.JsonSkipWhitespace(ch, false, eErr, sErr))
            return EndIsTruncation(false, eErr, sErr);
        if (ch == ']')
            return true;
        if (ch == 0)
            return Truncated(eErr, sErr);
        if (ch != ',')
            return s.JsonUnexpectedChar(static_cast<char>(ch), eErr, sErr);
        if (!s.JsonSkipWhitespace(ch, true, eErr, sErr))
            return EndIsTruncation(false, eErr, sErr);
    }
}

bool StringA(CNerStream& s, BYTE ch, CStringA& field, DWORD& eErr, CStringW& sErr) {
    return IsQuote(ch) ? s.JsonReadStringA(false, field, eErr, sErr) : s.JsonSkipValue(0, eErr, sErr);
}
bool StringW(CNerStream& s, BYTE ch, CStringW& field, DWORD& eErr, CStringW& sErr) {
    return IsQuote(ch) ? s.JsonReadStringW(false, field, eErr, sErr) : s.JsonSkipValue(0, eErr, sErr);
}
bool Int64(CNerStream& s, BYTE ch, int64_t& field, DWORD& eErr, CStringW& sErr) {
    return IsNumberStart(ch) ? s.JsonReadInt64(false, field, eErr, sErr) : s.JsonSkipValue(0, eErr, sErr);
}

struct FileObject {
    CStringA fileId, sha1, action, srcMillis;
    CStringW fileName;
    int64_t length = -1, uploaded = -1;
};

bool ReadFileObject(CNerStream& s, FileObject& f, DWORD& eErr, CStringW& sErr) {
    f = FileObject();
    const bool ok = ReadObject(
        s,
        [&](const CStringA& name, BYTE ch) {
            if (name == "fileId")
                return StringA(s, ch, f.fileId, eErr, sErr);
            if (name == "contentSha1")
                return StringA(s, ch, f.sha1, eErr, sErr);
            if (name == "action")
                return StringA(s, ch, f.action, eErr, sErr);
            if (name == "fileName")
                return StringW(s, ch, f.fileName, eErr, sErr);
            if (name == "contentLength")
                return Int64(s, ch, f.length, eErr, sErr);
            if (name == "uploadTimestamp")
                return Int64(s, ch, f.uploaded, eErr, sErr);
            if (name == "fileInfo" && ch == '{')
                return ReadObject(
                    s,
                    [&](const CStringA& inner, BYTE c2) {
                        if (inner == "src_last_modified_millis")
                            return StringA(s, c2, f.srcMillis, eErr, sErr);
                        return s.JsonSkipValue(0, eErr, sErr);
                    },
                    eErr, sErr);
            return s.JsonSkipValue(0, eErr, sErr);
        },
        eErr, sErr);
    if (!ok)
        return false;
    if (!f.srcMillis.IsEmpty()) {
        int i = 0;
        int64_t v = 0;
        while (i < f.srcMillis.GetLength() && f.srcMillis[i] >= '0' && f.srcMillis[i] <= '9')
            v = v * 10 + (f.srcMillis[i++] - '0');
        const char after = i < f.srcMillis.GetLength() ? f.srcMillis[i] : '\0';
        if (after == '\0' || after == ' ' || after == '\n')
            f.uploaded = v;
    }
    return true;
}

bool FillFromObject(const FileObject& f, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    return B2FillFileInfo(f.action, f.fileId, f.fileName, f.length, f.sha1, f.uploaded, info, eErr, sErr);
}

} // namespace

bool B2FillFileInfo(const CStringA& sAction, const CStringA& sFileId, const CStringW& sFileName,
                    int64_t nContentLength, const CStringA& sSha1, int64_t nUploadTime, NerFileInfo& info,
                    DWORD& eErr, CStringW& sErr) {
    info.Clear();
    info.m_sName = sFileName;
    if (sAction.CompareNoCase("upload") == 0) {
        info.SetIsFile();
        if (sFileId.IsEmpty())
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing 'fileId' in file '" + sFileName + u"'");
        if (nContentLength < 0)
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing 'contentLength' in file '" + sFileName + u"'");
        info.m_nSize = nContentLength;
        if (!sSha1.IsEmpty())
            info.m_sCkSumA = sSha1;
        if (nUploadTime < 0)
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing 'uploadTimestamp' in file '" + sFileName + u"'");
        info.m_nModTime = static_cast<DWORD>(nUploadTime / 1000);
        info.m_nCreTime = info.m_nModTime;
        return true;
    }
    if (sAction.CompareNoCase("folder") == 0) {
        info.SetIsFolder();
        if (info.m_sName.EndsWith(u"/"))
            info.m_sName = info.m_sName.Left(info.m_sName.GetLength() - 1);
        return true;
    }
    info.m_bFile = false;
    info.m_bFolder = false;
    info.m_bLink = false;
    return true;
}

bool B2AuthorizeReader(B2AuthorizeRecord& rec, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    rec.Clear();
    const bool ok = ReadObject(
        s,
        [&](const CStringA& name, BYTE ch) {
            if (name == "accountId")
                return StringA(s, ch, rec.m_sAccountId, eErr, sErr);
            if (name == "authorizationToken")
                return StringA(s, ch, rec.m_sToken, eErr, sErr);
            if (name == "apiUrl")
                return StringA(s, ch, rec.m_sApiUrl, eErr, sErr);
            if (name == "downloadUrl")
                return StringA(s, ch, rec.m_sDownloadUrl, eErr, sErr);
            if (name == "minimumPartSize")
                return Int64(s, ch, rec.m_nMinimumPartSize, eErr, sErr);
            return s.JsonSkipValue(0, eErr, sErr);
        },
        eErr, sErr);
    if (!ok)
        return false;
    if (rec.m_sToken.IsEmpty())
        return NerFail(eErr, sErr, eErr, u"empty authorizationToken");
    if (rec.m_sApiUrl.IsEmpty())
        return NerFail(eErr, sErr, eErr, u"empty apiUrl");
    if (rec.m_sDownloadUrl.IsEmpty())
        return NerFail(eErr, sErr, eErr, u"empty downloadUrl");
    if (rec.m_nMinimumPartSize < 0) {
        sErr.Format(u"bad minimumPartSize: %lld", static_cast<long long>(rec.m_nMinimumPartSize));
        return false;
    }
    return true;
}

bool B2BucketListReader(B2BucketTable& table, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    table.RemoveAll();
    return ReadObject(
        s,
        [&](const CStringA& name, BYTE ch) {
            if (name != "buckets" || ch != '[')
                return s.JsonSkipValue(0, eErr, sErr);
            return ReadArray(
                s,
                [&]() {
                    B2BucketRecord rec;
                    const bool ok = ReadObject(
                        s,
                        [&](const CStringA& member, BYTE c2) {
                            if (member == "accountId")
                                return StringA(s, c2, rec.m_sAccountId, eErr, sErr);
                            if (member == "bucketId")
                                return StringA(s, c2, rec.m_sBucketId, eErr, sErr);
                            if (member == "bucketType")
                                return StringA(s, c2, rec.m_sBucketType, eErr, sErr);
                            if (member == "bucketName")
                                return StringW(s, c2, rec.m_sBucketName, eErr, sErr);
                            return s.JsonSkipValue(0, eErr, sErr);
                        },
                        eErr, sErr);
                    if (!ok)
                        return false;
                    if (rec.m_sBucketId.IsEmpty())
                        return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty bucketId");
                    if (rec.m_sBucketName.IsEmpty())
                        return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty bucketName");
                    CStringW key = rec.m_sBucketName;
                    key.MakeLower();
                    table.SetAt(key, rec);
                    return true;
                },
                eErr, sErr);
        },
        eErr, sErr);
}

bool B2BucketRecordReader(B2BucketRecord& rec, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    rec.Clear();
    const bool ok = ReadObject(
        s,
        [&](const CStringA& name, BYTE ch) {
            if (name == "accountId")
                return StringA(s, ch, rec.m_sAccountId, eErr, sErr);
            if (name == "bucketId")
                return StringA(s, ch, rec.m_sBucketId, eErr, sErr);
            if (name == "bucketType")
                return StringA(s, ch, rec.m_sBucketType, eErr, sErr);
            if (name == "bucketName")
                return StringW(s, ch, rec.m_sBucketName, eErr, sErr);
            return s.JsonSkipValue(0, eErr, sErr);
        },
        eErr, sErr);
    if (!ok)
        return false;
    if (rec.m_sAccountId.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing accountId");
    if (rec.m_sBucketId.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing bucketId");
    if (rec.m_sBucketName.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing bucketName");
    if (rec.m_sBucketType.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing bucketType");
    return true;
}

bool B2UploadUrlReader(B2UploadUrl& rec, bool bPart, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    const char* idName = bPart ? "fileId" : "bucketId";
    const bool ok = ReadObject(
        s,
        [&](const CStringA& name, BYTE ch) {
            if (name == "authorizationToken")
                return StringA(s, ch, rec.m_sToken, eErr, sErr);
            if (name == idName)
                return StringA(s, ch, rec.m_sId, eErr, sErr);
            if (name == "uploadUrl")
                return StringW(s, ch, rec.m_sUploadUrl, eErr, sErr);
            return s.JsonSkipValue(0, eErr, sErr);
        },
        eErr, sErr);
    if (!ok)
        return false;
    if (rec.m_sToken.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing authorizationToken");
    if (rec.m_sId.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, bPart ? u"missing fileId" : u"missing bucketId");
    if (rec.m_sUploadUrl.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing uploadUrl");
    return true;
}

bool B2FileListReader(B2FileNamesPage& page, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    page.m_items.RemoveAll();
    page.m_sNextFileName.Empty();
    return ReadObject(
        s,
        [&](const CStringA& name, BYTE ch) {
            if (name == "nextFileName")
                return StringW(s, ch, page.m_sNextFileName, eErr, sErr);
            if (name != "files" || ch != '[')
                return s.JsonSkipValue(0, eErr, sErr);
            return ReadArray(
                s,
                [&]() {
                    FileObject f;
                    if (!ReadFileObject(s, f, eErr, sErr))
                        return false;
                    NerFileInfo& info = page.m_items.GetAt(page.m_items.AddTail(NerFileInfo()));
                    return FillFromObject(f, info, eErr, sErr);
                },
                eErr, sErr);
        },
        eErr, sErr);
}

bool B2FileInfoReader(NerFileInfo& info, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    info.Clear();
    FileObject f;
    return ReadFileObject(s, f, eErr, sErr) && FillFromObject(f, info, eErr, sErr);
}

bool B2ErrorReader(B2ErrorRecord& rec, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    rec = B2ErrorRecord();
    const bool ok = ReadObject(
        s,
        [&](const CStringA& name, BYTE ch) {
            if (name == "code")
                return StringA(s, ch, rec.m_sCode, eErr, sErr);
            if (name == "message")
                return StringW(s, ch, rec.m_sMessage, eErr, sErr);
            return s.JsonSkipValue(0, eErr, sErr);
        },
        eErr, sErr);
    if (!ok)
        return false;
    if (rec.m_sCode.IsEmpty() && rec.m_sMessage.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"bad error JSON");
    return true;
}

bool B2LargeFileReader(B2LargeFile& rec, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    rec.Clear();
    const bool ok = ReadObject(
        s,
        [&](const CStringA& name, BYTE ch) {
            if (name == "bucketId")
                return StringA(s, ch, rec.m_sBucketId, eErr, sErr);
            if (name == "fileId")
                return StringA(s, ch, rec.m_sFileId, eErr, sErr);
            return s.JsonSkipValue(0, eErr, sErr);
        },
        eErr, sErr);
    if (!ok)
        return false;
    if (rec.m_sBucketId.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing bucketId in large file upload session");
    if (rec.m_sFileId.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing fileId in large file upload session");
    return true;
}

bool B2QuoteJsonString(const CStringW& sText, CStringA& sOut, DWORD& eErr, CStringW& sErr) {
    sOut = "\"";
    const CStringA utf8 = NerWideToUtf8(sText);
    if (utf8.IsEmpty() && !sText.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"text not convertible to UTF-8");
    static const char* hex = "0123456789abcdef";
    for (int i = 0; i < utf8.GetLength(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        switch (c) {
        case '"': sOut += "\\\""; break;
        case '/': sOut += "\\/"; break;
        case '\\': sOut += "\\\\"; break;
        case '\b': sOut += "\\b"; break;
        case '\f': sOut += "\\f"; break;
        case '\n': sOut += "\\n"; break;
        case '\r': sOut += "\\r"; break;
        case '\t': sOut += "\\t"; break;
        default:
            if (c < 32 || c == '<' || c == '>') {
                sOut += "\\u00";
                sOut.AppendChar(hex[c >> 4]);
                sOut.AppendChar(hex[c & 15]);
            } else {
                sOut.AppendChar(static_cast<char>(c));
            }
        }
    }
    sOut += "\"";
    return true;
}

} // namespace NER
