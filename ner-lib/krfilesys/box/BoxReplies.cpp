// The readers of the Box API's JSON replies and the cache metadata of Box items.
#include "krfilesys/box/BoxReplies.h"

#include <cmath>

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-base.h"
#include "portable/formats/ner-json2.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-time.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// These three tests look at a value's peeked first character, so a member is read when its value
// has the expected form. Anything else, such as null, false or a nested object, is left for
// ReadObject to skip, and the field keeps what it held. A single quote is accepted as a string
// opener as well.
bool IsTextStart(BYTE ch) { return ch == '"' || ch == '\''; }
// A leading '.' doesn't count here but does in IsNumberStart: .5 is skipped as an item's size yet
// read as a user's space_used.
bool IsIntStart(BYTE ch) { return (ch >= '0' && ch <= '9') || ch == '+' || ch == '-'; }
bool IsNumberStart(BYTE ch) { return IsIntStart(ch) || ch == '.'; }

// The end of the body inside an object or array: the reply was cut on its way.
bool Truncated(DWORD& eErr, CStringW& sErr) {
    return NerFail(eErr, sErr, kNerErrKindBadData, u"truncated reply");
}

// A failure of the stream: its end becomes "truncated reply", any other keeps its text.
bool StreamFailed(DWORD& eErr, CStringW& sErr) {
    // Readers nest, an item inside a list inside the reply, so an error may pass through here more
    // than once. After the first pass the stream's end has become kNerErrKindBadData, which later
    // passes leave alone.
    if (eErr == kNerStreamEnd)
        return Truncated(eErr, sErr);
    // A reader may return false without setting a code; the caller must still see a nonzero one.
    if (eErr == 0)
        eErr = kNerErrKindGeneral;
    return false;
}

// Reads one object, handing each member's name and the peeked first character of its value to
// take, which reads the value (true) or leaves it to be skipped (false through bTaken).
template <typename Take>
bool ReadObject(CNerStream& s, Take take, DWORD& eErr, CStringW& sErr) {
    // The callback must either leave the value untouched or set taken and read it whole, because
    // the loop goes on with the character after the value. Unknown members are skipped, so a reply
    // may carry more fields than the readers know, in any order.
    BYTE ch = 0;
    if (!s.JsonExpectChar('{', ch, eErr, sErr))
        return StreamFailed(eErr, sErr);
    // In an empty object the closing brace has only been peeked. It is read off here so that a
    // caller going on in the same stream, such as the entries loop, starts behind it.
    if (ch == '}')
        return s.JsonSkipWhitespace(ch, false, eErr, sErr) || StreamFailed(eErr, sErr);
    for (;;) {
        CStringA name;
        if (!s.JsonReadName(false, name, eErr, sErr) || !s.JsonExpectChar(':', ch, eErr, sErr))
            return StreamFailed(eErr, sErr);
        bool taken = false;
        // A false from take ends the whole object. It stands for a failed read or a refused value,
        // not for an unknown name; for that, take returns true and leaves taken false.
        if (!take(name, ch, taken))
            return StreamFailed(eErr, sErr);
        if (!taken && !s.JsonSkipValue(0, eErr, sErr))
            return StreamFailed(eErr, sErr);
        if (!s.JsonSkipWhitespace(ch, false, eErr, sErr))
            return StreamFailed(eErr, sErr);
        if (ch == '}')
            return true;
        if (ch != ',')
            return s.JsonUnexpectedChar(static_cast<char>(ch), eErr, sErr);
        if (!s.JsonSkipWhitespace(ch, true, eErr, sErr))
            return StreamFailed(eErr, sErr);
    }
}

// The members of an item object into the fields.
template <typename Stream>
bool TakeItemMember(Stream& s, BoxItemFields& f, const CStringA& name, BYTE ch, bool& taken, DWORD& eErr,
                    CStringW& sErr) {
    // The plain text members share one read below: the name picks the target field, then the
    // value's form decides. With "sha1": null the target is set but the text test fails, so
    // control falls to the end and the value is skipped.
    CStringA* text = nullptr;
    if (name == "type")
        text = &f.m_sType;
    else if (name == "item_status")
        text = &f.m_sStatus;
    else if (name == "id")
        text = &f.m_sId;
    else if (name == "created_at")
        text = &f.m_sCreated;
    else if (name == "modified_at")
        text = &f.m_sModified;
    else if (name == "sha1")
        text = &f.m_sSha1;
    if (text != nullptr && IsTextStart(ch)) {
        taken = true;
        return s.JsonReadStringA(false, *text, eErr, sErr);
    }
    if (name == "name" && IsTextStart(ch)) {
        taken = true;
        return s.JsonReadStringW(false, f.m_sName, eErr, sErr);
    }
    if (name == "size" && IsIntStart(ch)) {
        taken = true;
        // Going through a double also accepts forms like 1.5e3, stored as 1500, while 1234.7
        // becomes 1234. Whole numbers up to 2^53 pass through a double unchanged.
        double value = 0;
        // Box writes sizes as integers; a fractional form keeps its whole part.
        if (!s.JsonReadDouble(false, value, eErr, sErr))
            return false;
        f.m_nSize = static_cast<int64_t>(std::trunc(value));
        return true;
    }
    return true;
}

// Does not clear f first, so it must be handed a fresh record; both callers declare one right
// before the call.
bool ReadItemObject(CNerStream& s, BoxItemFields& f, DWORD& eErr, CStringW& sErr) {
    return ReadObject(
        s, [&](const CStringA& name, BYTE ch, bool& taken) { return TakeItemMember(s, f, name, ch, taken, eErr, sErr); },
        eErr, sErr);
}

// Bridges the text variants to the stream readers. The reader comes as a plain function pointer
// with an untyped record, so the lambdas passed in can't capture anything and cast the pointer
// back to the type their caller handed over.
bool OverString(const CStringA& body, DWORD& eErr, CStringW& sErr, bool (*read)(CNerStream&, void*, DWORD&, CStringW&),
                void* record) {
    // The stream is opened on a pointer to a non-const string, hence the copy of the const body.
    // It is declared before the stream so that it is destroyed after it.
    CStringA copy = body;
    CNerStreamPtr stream;
    NerOpenStringReadStream(&copy, stream);
    if (!stream)
        return NerFail(eErr, sErr, 11, u"out of memory");
    return read(*stream, record, eErr, sErr);
}

// An absent date and an unreadable one give the same error, with the parser's own code and text
// replaced by one naming the property. A missing created_at ends as "item: bad created_at property
// value: " with nothing behind the colon.
bool ParseTime(const CStringA& text, int64_t& out, const char16_t* what, DWORD& eErr, CStringW& sErr) {
    if (!text.IsEmpty() && NerParseHttpDate(text.GetString(), out, eErr, sErr))
        return true;
    eErr = kNerErrKindBadData;
    sErr.Format(u"item: bad %s property value: %S", what, text.GetString());
    return false;
}

} // namespace

// The accessors by kind serve one fixed set: the name as wide text, the SHA-1 as narrow text, and
// size and both times as 64-bit numbers. Another kind is a programming error; it is reported and
// answered with an empty or neutral value, and setters store nothing.
CStringW BoxCacheMetadata::GetTextW(int kind) {
    if (kind == kBoxMetaName)
        return m_sName;
    NerAssertReport(__FILE__, __LINE__, 0, u"BoxCacheMetadata::GetTextW kind", 0);
    return CStringW();
}

void BoxCacheMetadata::SetTextW(int kind, const CStringW& sText) {
    if (kind == kBoxMetaName)
        m_sName = sText;
    else
        NerAssertReport(__FILE__, __LINE__, 0, u"BoxCacheMetadata::SetTextW kind", 0);
}

CStringA BoxCacheMetadata::GetTextA(int kind) {
    if (kind == kBoxMetaSha1)
        return m_sSha1;
    NerAssertReport(__FILE__, __LINE__, 0, u"BoxCacheMetadata::GetTextA kind", 0);
    return CStringA();
}

void BoxCacheMetadata::SetTextA(int kind, const CStringA& sText) {
    if (kind == kBoxMetaSha1)
        m_sSha1 = sText;
    else
        NerAssertReport(__FILE__, __LINE__, 0, u"BoxCacheMetadata::SetTextA kind", 0);
}

// An unsupported kind gives -1, not 0, since 0 is a valid size for an empty file.
LONGLONG BoxCacheMetadata::GetInt64(int kind) {
    switch (kind) {
    case kBoxMetaSize:
        return m_nSize;
    case kBoxMetaCreated:
        return m_tCreated;
    case kBoxMetaModified:
        return m_tModified;
    default:
        NerAssertReport(__FILE__, __LINE__, 0, u"BoxCacheMetadata::GetInt64 kind", 0);
        return -1;
    }
}

// The result tells whether the value was stored: this object for a known kind, null otherwise.
FsOIDCacheMetadata* BoxCacheMetadata::SetInt64(int kind, LONGLONG nValue) {
    switch (kind) {
    case kBoxMetaSize:
        m_nSize = nValue;
        return this;
    case kBoxMetaCreated:
        m_tCreated = nValue;
        return this;
    case kBoxMetaModified:
        m_tModified = nValue;
        return this;
    default:
        NerAssertReport(__FILE__, __LINE__, 0, u"BoxCacheMetadata::SetInt64 kind", 0);
        return nullptr;
    }
}

// No Box property is kept as a 32-bit number, so this getter and its setter report whatever kind
// they are asked for.
DWORD BoxCacheMetadata::GetInt32(int) {
    NerAssertReport(__FILE__, __LINE__, 0, u"BoxCacheMetadata::GetInt32 kind", 0);
    return 0;
}

FsOIDCacheMetadata* BoxCacheMetadata::SetInt32(int, DWORD) {
    NerAssertReport(__FILE__, __LINE__, 0, u"BoxCacheMetadata::SetInt32 kind", 0);
    return nullptr;
}

// The caller must set m_bFolder beforehand: a folder's m_nSize is left as it was. The 64-bit times
// are cut to their low 32 bits, and the checksum arrives in the upper case BoxMakeItem gave it.
void BoxCacheMetadata::FillInfo(NerFileInfo& info) {
    if (!info.m_bFolder)
        info.m_nSize = m_nSize;
    info.m_nCreTime = static_cast<DWORD>(m_tCreated);
    info.m_nModTime = static_cast<DWORD>(m_tModified);
    info.m_sCkSumA = m_sSha1;
}

// Turns raw fields into a cache item, with three outcomes: true, false with kBoxSkipItem for an
// entry a listing may pass over, or false with another code for a broken one. On false the item
// may be partly filled and must not be used.
bool BoxMakeItem(const BoxItemFields& f, BoxItem& item, DWORD& eErr, CStringW& sErr) {
    // Set up front because the unknown type branch writes just the text and relies on this code.
    eErr = kNerErrKindGeneral;
    item.m_pMeta = std::make_unique<BoxCacheMetadata>();
    BoxCacheMetadata& meta = *item.m_pMeta;
    if (f.m_sType.CompareNoCase("file") == 0) {
        item.m_nKind = 1;
        // Size is demanded of files alone, and 0 passes. This runs before the status test, so an
        // inactive file without a size is an error, not a skipped entry.
        if (f.m_nSize < 0)
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"item: missing size property");
        meta.m_nSize = f.m_nSize;
        meta.m_sSha1 = f.m_sSha1;
        // One fixed case lets digests be compared as text. A file listed without a SHA-1 is still
        // accepted, with an empty string.
        meta.m_sSha1.MakeUpper();
    } else if (f.m_sType.CompareNoCase("folder") == 0) {
        item.m_nKind = 2;
    } else if (f.m_sType.CompareNoCase("web_link") == 0) {
        eErr = kBoxSkipItem;
        return false;
    } else {
        sErr.Format(u"unknown item type '%S'", f.m_sType.GetString());
        return false;
    }
    // A missing item_status is empty here and therefore also counts as inactive.
    if (f.m_sStatus.CompareNoCase("active") != 0) {
        eErr = kBoxSkipItem;
        sErr.Format(u"skip item with inactive status '%S'", f.m_sStatus.GetString());
        return false;
    }
    if (f.m_sId.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"item: missing id property");
    item.m_sId = f.m_sId;
    if (f.m_sName.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"item: missing name property");
    meta.m_sName = f.m_sName;
    // Folders need both dates too. The || stops at the first bad one, so created_at is the one
    // reported when both fail.
    if (!ParseTime(f.m_sCreated, meta.m_tCreated, u"created_at", eErr, sErr) ||
        !ParseTime(f.m_sModified, meta.m_tModified, u"modified_at", eErr, sErr))
        return false;
    eErr = 0;
    return true;
}

bool BoxReadUser(CNerStream& s, BoxUser& user, DWORD& eErr, CStringW& sErr) {
    user = BoxUser();
    // The space figures are collected as doubles, which allows a form like 1e10, and go into the
    // record as whole numbers after the object has been read completely. A missing figure stays 0.
    double amount = 0, used = 0;
    const bool ok = ReadObject(
        s,
        [&](const CStringA& name, BYTE ch, bool& taken) {
            // The comma expression marks the value as taken before reading it and returns the
            // read's own result, so a failed read ends the object.
            if (name == "id" && IsTextStart(ch))
                return (taken = true, s.JsonReadStringA(false, user.m_sId, eErr, sErr));
            CStringW* wide = name == "name" ? &user.m_sName : name == "login" ? &user.m_sLogin
                                                             : name == "status" ? &user.m_sStatus : nullptr;
            if (wide != nullptr && IsTextStart(ch))
                return (taken = true, s.JsonReadStringW(false, *wide, eErr, sErr));
            double* number = name == "space_amount" ? &amount : name == "space_used" ? &used : nullptr;
            if (number != nullptr && IsNumberStart(ch))
                return (taken = true, s.JsonReadDouble(false, *number, eErr, sErr));
            if (name == "max_upload_size" && IsIntStart(ch))
                return (taken = true, s.JsonReadInt64(false, user.m_nMaxUploadSize, eErr, sErr));
            return true;
        },
        eErr, sErr);
    if (!ok)
        return false;
    // The id is the one member a user reply must have; names, status and space figures may be
    // absent.
    if (user.m_sId.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing User ID");
    user.m_nSpaceAmount = static_cast<int64_t>(std::trunc(amount));
    user.m_nSpaceUsed = static_cast<int64_t>(std::trunc(used));
    eErr = 0;
    return true;
}

// No member is required: {} succeeds and leaves the record as BoxError() made it, so callers can't
// take success as proof that a code or message was present.
bool BoxReadError(CNerStream& s, BoxError& error, DWORD& eErr, CStringW& sErr) {
    error = BoxError();
    return ReadObject(
        s,
        [&](const CStringA& name, BYTE ch, bool& taken) {
            if (name == "status" && IsIntStart(ch))
                return (taken = true, s.JsonReadInt32(false, error.m_nStatus, eErr, sErr));
            if (name == "code" && IsTextStart(ch))
                return (taken = true, s.JsonReadStringA(false, error.m_sCode, eErr, sErr));
            if (name == "message" && IsTextStart(ch))
                return (taken = true, s.JsonReadStringW(false, error.m_sMessage, eErr, sErr));
            return true;
        },
        eErr, sErr);
}

bool BoxReadItem(CNerStream& s, BoxItem& item, DWORD& eErr, CStringW& sErr) {
    item = BoxItem();
    BoxItemFields f;
    if (!ReadItemObject(s, f, eErr, sErr))
        return false;
    if (BoxMakeItem(f, item, eErr, sErr))
        return true;
    // The skip code has a meaning only inside a listing. For a single requested item there is
    // nothing to pass over, so a web link or an inactive item becomes a general failure.
    if (eErr == kBoxSkipItem)
        eErr = kNerErrKindGeneral;
    return false;
}

// Reads one page. Entries that can't be used are left out and counted, while a broken entry fails
// the page. A file, a web_link and an unknown type in that order fail at the third; without it the
// result is one item and m_nSkipped 1.
bool BoxReadItemList(CNerStream& s, BoxItemList& list, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    list = BoxItemList();
    auto readEntries = [&]() -> bool {
        BYTE ch = 0;
        if (!s.JsonExpectChar('[', ch, eErr, sErr))
            return false;
        for (;;) {
            // Ends an empty array, whose bracket was only peeked and still has to be read off.
            // After an entry, the test further down sees a bracket that was already read.
            if (ch == ']')
                return s.JsonSkipWhitespace(ch, false, eErr, sErr);
            if (ch == '{') {
                // A new record per entry keeps a member missing here from inheriting the previous
                // entry's value.
                BoxItemFields f;
                if (!ReadItemObject(s, f, eErr, sErr))
                    return false;
                BoxItem item;
                if (BoxMakeItem(f, item, eErr, sErr)) {
                    // The name check gets its own error variables, so a refused name, which is no
                    // failure of the page, doesn't overwrite the caller's eErr and sErr.
                    DWORD cErr = 0;
                    CStringW cText;
                    if (KrCheckListedName(item.m_pMeta->m_sName, cErr, cText)) {
                        list.m_items.push_back(std::move(item));
                    } else {
                        ++list.m_nSkipped;
                        if (pProgress != nullptr)
                            pProgress->Message(2, CStringW(u"Skipping a listed name: ") + cText);
                    }
                } else if (eErr == kBoxSkipItem) {
                    ++list.m_nSkipped;
                } else {
                    return false;
                }
            } else if (!s.JsonSkipValue(0, eErr, sErr)) {
                return false;
            }
            if (!s.JsonSkipWhitespace(ch, false, eErr, sErr))
                return false;
            if (ch == ']')
                return true;
            if (ch != ',')
                return s.JsonUnexpectedChar(static_cast<char>(ch), eErr, sErr);
            // Here the next entry's first character is peeked and stays in the stream, because
            // ReadItemObject expects to read the opening brace itself.
            if (!s.JsonSkipWhitespace(ch, true, eErr, sErr))
                return false;
        }
    };
    const bool ok = ReadObject(
        s,
        [&](const CStringA& name, BYTE ch, bool& taken) {
            if (name == "limit" && IsIntStart(ch))
                return (taken = true, s.JsonReadInt64(false, list.m_nLimit, eErr, sErr));
            // With a null or missing marker the field stays as BoxItemList() set it.
            if (name == "next_marker" && IsTextStart(ch))
                return (taken = true, s.JsonReadStringA(false, list.m_sNextMarker, eErr, sErr));
            if (name == "entries" && ch == '[') {
                taken = true;
                // A failing entry keeps its own code; ReadObject turns the stream's end into a
                // cut reply.
                return readEntries();
            }
            return true;
        },
        eErr, sErr);
    return ok;
}

bool BoxReadUserText(const CStringA& body, BoxUser& user, DWORD& eErr, CStringW& sErr) {
    return OverString(body, eErr, sErr,
                      [](CNerStream& s, void* r, DWORD& e, CStringW& t) { return BoxReadUser(s, *static_cast<BoxUser*>(r), e, t); },
                      &user);
}

bool BoxReadErrorText(const CStringA& body, BoxError& error, DWORD& eErr, CStringW& sErr) {
    return OverString(body, eErr, sErr,
                      [](CNerStream& s, void* r, DWORD& e, CStringW& t) { return BoxReadError(s, *static_cast<BoxError*>(r), e, t); },
                      &error);
}

bool BoxReadItemText(const CStringA& body, BoxItem& item, DWORD& eErr, CStringW& sErr) {
    return OverString(body, eErr, sErr,
                      [](CNerStream& s, void* r, DWORD& e, CStringW& t) { return BoxReadItem(s, *static_cast<BoxItem*>(r), e, t); },
                      &item);
}

bool BoxReadItemListText(const CStringA& body, BoxItemList& list, ICopyProgress* pProgress, DWORD& eErr,
                         CStringW& sErr) {
    // OverString carries a single pointer, so the list and the progress object travel together in
    // this local, which lives until the call returns.
    struct Args {
        BoxItemList* list;
        ICopyProgress* progress;
    } args{&list, pProgress};
    return OverString(body, eErr, sErr,
                      [](CNerStream& s, void* r, DWORD& e, CStringW& t) {
                          auto* a = static_cast<Args*>(r);
                          return BoxReadItemList(s, *a->list, a->progress, e, t);
                      },
                      &args);
}

// Checks a name against the rules for Box items and gives a text but no error code, which is left
// to the caller. Nothing is changed in the name.
bool BoxCheckName(const CStringW& sName, CStringW& sErr) {
    if (sName == u"." || sName == u"..") {
        sErr = u"item names . and .. are not allowed";
        return false;
    }
    if (sName.FindChar(u'/') >= 0 || sName.FindChar(u'\\') >= 0) {
        sErr = u"forward and backward slash characters not allowed in item names";
        return false;
    }
    // Counts UTF-16 units: 255 pass and 256 fail, and a character outside the basic plane, such as
    // an emoji, counts as two.
    if (sName.GetLength() >= 256) {
        sErr = u"box only supports item names of 255 characters or less";
        return false;
    }
    return true;
}

// Writes the name as a JSON string for use in a request body. The output is emptied first, so
// nothing from an earlier use remains even when the stream can't be opened.
bool BoxNameToJson(const CStringW& sName, CStringA& sJson, DWORD& eErr, CStringW& sErr) {
    sJson.Empty();
    CNerStreamPtr stream;
    NerOpenStringWriteStream(&sJson, stream);
    if (!stream)
        return NerFail(eErr, sErr, 11, u"out of memory");
    return stream->JsonWriteStringW(sName.GetString(), sName.GetLength(), '"', JsonFlagUtf8 | JsonFlagKeepSlash, eErr,
                                    sErr);
}

} // namespace NER
