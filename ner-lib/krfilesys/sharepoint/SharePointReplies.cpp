// The readers of SharePoint's verbose OData replies.
#include "krfilesys/sharepoint/SharePointReplies.h"

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-base.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

// JsonExpectChar and the peeking JsonSkipWhitespace report a value's first character without
// taking it from the stream, so the readers can test it here and the string reader still finds its
// quote. A null, a number or an object fails the test and gets skipped.
bool IsQuote(BYTE ch) {
    return ch == '"' || ch == '\'';
}

// A failure of the stream: its end inside the reply means the reply was cut on its way.
bool Failed(DWORD& eErr, CStringW& sErr) {
    // The innermost reader that meets the end makes this change. The outer readers call Failed
    // again while unwinding, find another kind set and pass the first error on unchanged.
    if (eErr == kNerErrKindEndOfData)
        return NerFail(eErr, sErr, kNerErrKindBadData, u"truncated reply");
    // A reader or member callback may return false without having set a kind, and the caller must
    // not see a failure with kind 0.
    if (eErr == 0)
        eErr = kNerErrKindGeneral;
    return false;
}

// One object: member(name, first character of the value, taken) reads the value and sets taken,
// or leaves it to be skipped. The end of the text anywhere inside, after a comma too, fails.
template <class Member>
bool ReadObject(CNerStream& s, Member member, DWORD& eErr, CStringW& sErr) {
    BYTE ch = 0;
    if (!s.JsonExpectChar('{', ch, eErr, sErr))
        return Failed(eErr, sErr);
    // The closing brace of an empty object has only been peeked at, so it is consumed here.
    // Leaving it would make the enclosing object or array take it for its own end.
    if (ch == '}')
        return s.JsonSkipWhitespace(ch, false, eErr, sErr) || Failed(eErr, sErr);
    for (;;) {
        CStringA name;
        if (!s.JsonReadName(false, name, eErr, sErr) || !s.JsonExpectChar(':', ch, eErr, sErr))
            return Failed(eErr, sErr);
        // The flag must start as false for each member. A callback that sets it has to have
        // consumed the whole value; one that leaves it must not have read any of it, because
        // JsonSkipValue then starts at the value's first character.
        bool taken = false;
        if (!member(name, ch, taken))
            return Failed(eErr, sErr);
        if (!taken && !s.JsonSkipValue(0, eErr, sErr))
            return Failed(eErr, sErr);
        // With false the character after the value is consumed, so on '}' the stream stands right
        // behind the object, which is what the enclosing reader expects.
        if (!s.JsonSkipWhitespace(ch, false, eErr, sErr))
            return Failed(eErr, sErr);
        if (ch == '}')
            return true;
        if (ch != ',')
            return s.JsonUnexpectedChar(static_cast<char>(ch), eErr, sErr);
        // With true the character stays in the stream, since the next round reads the name from
        // its opening quote. No '}' is looked for here, unlike the ']' in ReadArray.
        if (!s.JsonSkipWhitespace(ch, true, eErr, sErr))
            return Failed(eErr, sErr);
    }
}

// An array whose object elements go to element(); other elements are skipped, and a comma right
// before the closing bracket is accepted.
template <class Element>
bool ReadArray(CNerStream& s, Element element, DWORD& eErr, CStringW& sErr) {
    BYTE ch = 0;
    if (!s.JsonExpectChar('[', ch, eErr, sErr))
        return Failed(eErr, sErr);
    for (;;) {
        // Reached for an empty array and after a trailing comma. In "[{},]" the comma is consumed,
        // the peek at the loop's end yields ']', and this line consumes it.
        if (ch == ']')
            return s.JsonSkipWhitespace(ch, false, eErr, sErr) || Failed(eErr, sErr);
        // The '{' is still unread, so element() has to read the complete object itself, as
        // ReadObject does.
        const bool ok = ch == '{' ? element() : s.JsonSkipValue(0, eErr, sErr);
        if (!ok || !s.JsonSkipWhitespace(ch, false, eErr, sErr))
            return Failed(eErr, sErr);
        if (ch == ']')
            return true;
        if (ch != ',')
            return s.JsonUnexpectedChar(static_cast<char>(ch), eErr, sErr);
        if (!s.JsonSkipWhitespace(ch, true, eErr, sErr))
            return Failed(eErr, sErr);
    }
}

// The member of that name read as an object by inner(), when its value is one.
template <class Inner>
bool Nested(CNerStream& s, const CStringA& name, const char* want, BYTE ch, bool& taken, Inner inner, DWORD& eErr,
            CStringW& sErr) {
    // Returning true with taken unset is no failure: ReadObject then skips the value. A null where
    // an object is expected therefore just leaves the fields below it at their defaults, and the
    // checks after reading decide whether that matters.
    if (name != want || ch != '{')
        return true;
    taken = true;
    return ReadObject(s, inner, eErr, sErr);
}

// The item's raw texts, held until its object is closed. JSON members may come in any order, and
// whether the length counts depends on the type, so nothing is converted while reading.
struct ItemTexts {
    CStringA type, created, modified, length;
};

// The members of one item object.
bool TakeItemMember(CNerStream& s, SharePointItem& item, ItemTexts& t, const CStringA& name, BYTE ch, bool& taken,
                    DWORD& eErr, CStringW& sErr) {
    if (name == "__metadata")
        return Nested(
            s, name, "__metadata", ch, taken,
            [&](const CStringA& n, BYTE c, bool& tk) {
                // The comma expression sets the flag before the read, so the value counts as taken
                // and the result is that of the read.
                if (n == "type" && IsQuote(c))
                    return (tk = true, s.JsonReadStringA(false, t.type, eErr, sErr));
                return true;
            },
            eErr, sErr);
    // Past this point only quoted values are used. In verbose OData a 64-bit length arrives as a
    // string such as "2048", so it passes here too.
    if (!IsQuote(ch))
        return true;
    if (name == "Name")
        return (taken = true, s.JsonReadStringW(false, item.m_sName, eErr, sErr));
    // Names are compared with their exact case. A null pointer marks a member nobody needs, which
    // ReadObject then skips along with anything nested in it.
    CStringA* text = name == "UniqueId"           ? &item.m_sUniqueId
                     : name == "TimeCreated"      ? &t.created
                     : name == "TimeLastModified" ? &t.modified
                     : name == "Length"           ? &t.length
                                                  : nullptr;
    if (text == nullptr)
        return true;
    taken = true;
    return s.JsonReadStringA(false, *text, eErr, sErr);
}

bool ReadItemMembers(CNerStream& s, SharePointItem& item, ItemTexts& t, DWORD& eErr, CStringW& sErr) {
    return ReadObject(
        s,
        [&](const CStringA& name, BYTE ch, bool& taken) {
            return TakeItemMember(s, item, t, name, ch, taken, eErr, sErr);
        },
        eErr, sErr);
}

// Converts one time text to the 32-bit field. An empty text, one that can't be parsed, or a value
// below 0 or above 4294967295 fails instead of wrapping, and out then keeps its old value. The
// parser's own error is dropped in favour of one naming the field.
bool ParseTime(const CStringA& text, uint32_t& out, const char16_t* what, DWORD& eErr, CStringW& sErr) {
    int64_t t = 0;
    DWORD pErr = 0;
    CStringW pText;
    if (!text.IsEmpty() && NerParseHttpDate(text.GetString(), t, pErr, pText) && t >= 0 && t <= 0xFFFFFFFFLL) {
        out = static_cast<uint32_t>(t);
        return true;
    }
    eErr = kNerErrKindGeneral;
    sErr.Format(u"failed to parse %s: %S", what, text.GetString());
    return false;
}

template <class Reader>
bool OverText(const CStringA& sBody, Reader read, DWORD& eErr, CStringW& sErr) {
    // The stream opener takes a pointer to a non-const string, hence the copy. It is declared
    // before the stream so that it is destroyed after it.
    CStringA copy = sBody;
    CNerStreamPtr stream;
    NerOpenStringReadStream(&copy, stream);
    if (!stream)
        return NerFail(eErr, sErr, 11, u"out of memory");
    return read(*stream);
}

} // namespace

// A folder's size is not set here, and the unique id is not carried over.
NerFileInfo SharePointItem::ToFileInfo() const {
    NerFileInfo info;
    info.m_sName = m_sName;
    if (m_bFolder) {
        info.SetIsFolder();
    } else {
        info.SetIsFile();
        info.m_nSize = m_nLength;
    }
    info.m_nCreTime = m_tCreated;
    info.m_nModTime = m_tModified;
    return info;
}

// Turns the collected texts into the item's fields. The type comes first because it decides
// whether the length is looked at; both times are required for files and folders alike.
bool SharePointParseItemFields(SharePointItem& item, const CStringA& sType, const CStringA& sCreated,
                               const CStringA& sModified, const CStringA& sLength, DWORD& eErr, CStringW& sErr) {
    if (sType.CompareNoCase("SP.File") == 0) {
        item.m_bFolder = false;
    } else if (sType.CompareNoCase("SP.Folder") == 0) {
        item.m_bFolder = true;
    } else {
        eErr = kNerErrKindGeneral;
        sErr.Format(u"unexpected item type '%S'", sType.GetString());
        return false;
    }
    if (!ParseTime(sCreated, item.m_tCreated, u"TimeCreated", eErr, sErr) ||
        !ParseTime(sModified, item.m_tModified, u"TimeLastModified", eErr, sErr))
        return false;
    // Zero is the result for a folder, whose length text is ignored, and for a file without one.
    // It also stays in place when the digits below are refused.
    item.m_nLength = 0;
    if (item.m_bFolder || sLength.IsEmpty())
        return true;
    int64_t n = 0;
    for (int i = 0; i < sLength.GetLength(); ++i) {
        const char c = sLength[i];
        // The bound is tested before multiplying, so n * 10 + 9 can't overflow. It is
        // 922337203685477579, which makes 9223372036854775799 the largest length accepted; a sign
        // or a blank is refused as well.
        if (c < '0' || c > '9' || n > (INT64_MAX - 9) / 10) {
            eErr = kNerErrKindGeneral;
            sErr.Format(u"failed to parse file length: %S", sLength.GetString());
            return false;
        }
        n = n * 10 + (c - '0');
    }
    item.m_nLength = n;
    return true;
}

// Reads a bare item object, as found in the arrays of a folder listing. The conversion waits until
// the object has been read to its end.
bool SharePointItemReader(CNerStream& s, SharePointItem& item, DWORD& eErr, CStringW& sErr) {
    item.Clear();
    ItemTexts t;
    if (!ReadItemMembers(s, item, t, eErr, sErr))
        return false;
    return SharePointParseItemFields(item, t.type, t.created, t.modified, t.length, eErr, sErr);
}

// Reads a single item wrapped in "d". Unlike SharePointItemReader it doesn't clear the item first;
// SharePointReadItemText does that before calling.
bool SharePointItemReplyReader(CNerStream& s, SharePointItem& item, DWORD& eErr, CStringW& sErr) {
    ItemTexts t;
    const bool ok = ReadObject(
        s,
        [&](const CStringA& name, BYTE ch, bool& taken) {
            if (name != "d" || ch != '{')
                return true;
            taken = true;
            return ReadItemMembers(s, item, t, eErr, sErr);
        },
        eErr, sErr);
    // A reply without a "d" object reads well but leaves the type empty, so it fails here with
    // "unexpected item type ''".
    return ok && SharePointParseItemFields(item, t.type, t.created, t.modified, t.length, eErr, sErr);
}

// Files and folders go into one list in the order the reply has them. An absent or null "Files" or
// "Folders" adds nothing and is no error. After a failure the list may hold the items read so far.
bool SharePointFolderListReader(CNerStream& s, std::vector<SharePointItem>& items, ICopyProgress* pProgress,
                                DWORD& eErr, CStringW& sErr) {
    items.clear();
    auto results = [&](const CStringA& name, BYTE ch, bool& taken) {
        if (name != "results" || ch != '[')
            return true;
        taken = true;
        return ReadArray(
            s,
            [&]() {
                SharePointItem item;
                // One item with an unknown type or a bad time fails the whole listing, whereas a
                // refused name below costs only that item.
                if (!SharePointItemReader(s, item, eErr, sErr))
                    return false;
                // The name check gets its own error variables, so that a skipped item leaves no
                // error behind in a listing that succeeds.
                DWORD cErr = 0;
                CStringW cText;
                if (KrCheckListedName(item.m_sName, cErr, cText)) {
                    items.push_back(std::move(item));
                } else if (pProgress != nullptr) {
                    pProgress->Message(2, CStringW(u"Skipping a listed name: ") + cText);
                }
                return true;
            },
            eErr, sErr);
    };
    auto d = [&](const CStringA& name, BYTE ch, bool& taken) {
        if (name == "Files")
            return Nested(s, name, "Files", ch, taken, results, eErr, sErr);
        return Nested(s, name, "Folders", ch, taken, results, eErr, sErr);
    };
    return ReadObject(
        s, [&](const CStringA& name, BYTE ch, bool& taken) { return Nested(s, name, "d", ch, taken, d, eErr, sErr); },
        eErr, sErr);
}

// The lambdas are built from the innermost level outwards, each handling one step of the reply's
// path and capturing the next by reference. They are used only during this call.
bool SharePointSearchReader(CNerStream& s, std::vector<SharePointSearchRow>& rows, DWORD& eErr, CStringW& sErr) {
    rows.clear();
    CStringA type;
    auto row = [&]() {
        SharePointSearchRow r;
        auto cell = [&]() {
            CStringW key, value;
            const bool ok = ReadObject(
                s,
                [&](const CStringA& n, BYTE c, bool& tk) {
                    CStringW* text = n == "Key" ? &key : n == "Value" ? &value : nullptr;
                    if (text == nullptr || !IsQuote(c))
                        return true;
                    return (tk = true, s.JsonReadStringW(false, *text, eErr, sErr));
                },
                eErr, sErr);
            if (ok && key.CompareNoCase(u"Title") == 0)
                r.m_sTitle = value;
            else if (ok && key.CompareNoCase(u"Path") == 0)
                r.m_sPath = value;
            return ok;
        };
        const bool ok = ReadObject(
            s,
            [&](const CStringA& n, BYTE c, bool& tk) {
                return Nested(
                    s, n, "Cells", c, tk,
                    [&](const CStringA& n2, BYTE c2, bool& tk2) {
                        if (n2 != "results" || c2 != '[')
                            return true;
                        tk2 = true;
                        return ReadArray(s, cell, eErr, sErr);
                    },
                    eErr, sErr);
            },
            eErr, sErr);
        if (ok)
            rows.push_back(r);
        return ok;
    };
    // d / query / PrimaryQueryResult / RelevantResults / Table / Rows / results
    auto rowsObj = [&](const CStringA& n, BYTE c, bool& tk) {
        if (n != "results" || c != '[')
            return true;
        tk = true;
        return ReadArray(s, row, eErr, sErr);
    };
    auto table = [&](const CStringA& n, BYTE c, bool& tk) { return Nested(s, n, "Rows", c, tk, rowsObj, eErr, sErr); };
    auto relevant = [&](const CStringA& n, BYTE c, bool& tk) { return Nested(s, n, "Table", c, tk, table, eErr, sErr); };
    auto primary = [&](const CStringA& n, BYTE c, bool& tk) {
        return Nested(s, n, "RelevantResults", c, tk, relevant, eErr, sErr);
    };
    auto query = [&](const CStringA& n, BYTE c, bool& tk) {
        if (n == "__metadata")
            return Nested(
                s, n, "__metadata", c, tk,
                [&](const CStringA& n2, BYTE c2, bool& tk2) {
                    if (n2 == "type" && IsQuote(c2))
                        return (tk2 = true, s.JsonReadStringA(false, type, eErr, sErr));
                    return true;
                },
                eErr, sErr);
        return Nested(s, n, "PrimaryQueryResult", c, tk, primary, eErr, sErr);
    };
    auto d = [&](const CStringA& n, BYTE c, bool& tk) { return Nested(s, n, "query", c, tk, query, eErr, sErr); };
    if (!ReadObject(
            s, [&](const CStringA& n, BYTE c, bool& tk) { return Nested(s, n, "d", c, tk, d, eErr, sErr); }, eErr,
            sErr))
        return false;
    // The type sits in the metadata of "query", which may follow the rows, so it is checked last.
    // On false the rows may already be filled and must not be used. A search without hits passes
    // and yields no rows.
    if (type.CompareNoCase("Microsoft.Office.Server.Search.REST.SearchResult") != 0) {
        eErr = kNerErrKindGeneral;
        sErr.Format(u"Unexpected search result type: %s", NerUtf8ToWide(type).GetString());
        return false;
    }
    return true;
}

bool SharePointReadCurrentUser(CNerStream& s, CStringW& sLoginName, CStringW& sTitle, DWORD& eErr, CStringW& sErr) {
    sLoginName.Empty();
    sTitle.Empty();
    CStringA type;
    auto d = [&](const CStringA& n, BYTE c, bool& tk) {
        if (n == "__metadata")
            return Nested(
                s, n, "__metadata", c, tk,
                [&](const CStringA& n2, BYTE c2, bool& tk2) {
                    if (n2 == "type" && IsQuote(c2))
                        return (tk2 = true, s.JsonReadStringA(false, type, eErr, sErr));
                    return true;
                },
                eErr, sErr);
        CStringW* text = n == "LoginName" ? &sLoginName : n == "Title" ? &sTitle : nullptr;
        if (text == nullptr || !IsQuote(c))
            return true;
        return (tk = true, s.JsonReadStringW(false, *text, eErr, sErr));
    };
    if (!ReadObject(
            s, [&](const CStringA& n, BYTE c, bool& tk) { return Nested(s, n, "d", c, tk, d, eErr, sErr); }, eErr,
            sErr))
        return false;
    // This also catches a reply without a "d" object, whose type stays empty. The login name is
    // required as well, while an empty title is accepted.
    if (type.CompareNoCase("SP.User") != 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Unrecognized user object type: " + NerUtf8ToWide(type));
    if (sLoginName.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty SP.User.LoginName");
    return true;
}

// The text variants serve replies already held in memory and run the same stream readers through
// OverText.
bool SharePointReadItemText(const CStringA& sBody, SharePointItem& item, DWORD& eErr, CStringW& sErr) {
    item.Clear();
    return OverText(sBody, [&](CNerStream& s) { return SharePointItemReplyReader(s, item, eErr, sErr); }, eErr, sErr);
}

bool SharePointReadFolderListText(const CStringA& sBody, std::vector<SharePointItem>& items,
                                  ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    return OverText(
        sBody, [&](CNerStream& s) { return SharePointFolderListReader(s, items, pProgress, eErr, sErr); }, eErr,
        sErr);
}

bool SharePointReadSearchText(const CStringA& sBody, std::vector<SharePointSearchRow>& rows, DWORD& eErr,
                              CStringW& sErr) {
    return OverText(sBody, [&](CNerStream& s) { return SharePointSearchReader(s, rows, eErr, sErr); }, eErr, sErr);
}

bool SharePointReadCurrentUserText(const CStringA& sBody, CStringW& sLoginName, CStringW& sTitle, DWORD& eErr,
                                   CStringW& sErr) {
    return OverText(
        sBody, [&](CNerStream& s) { return SharePointReadCurrentUser(s, sLoginName, sTitle, eErr, sErr); }, eErr,
        sErr);
}

} // namespace NER
