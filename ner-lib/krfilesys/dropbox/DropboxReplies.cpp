// The readers of the Dropbox replies: one pass over the stream, no tree. Keys are compared
// exactly, a member is taken only when its value's first character shows the expected kind, and
// everything else is skipped whole.
#include <openssl/evp.h>

#include <algorithm>

#include "krfilesys/dropbox/DropboxFileSys.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

// Must equal the block size the service hashes with, because the digest of each block goes into
// the outer digest; any other size gives a different hash for the same content.
constexpr size_t kHashBlock = 4 * 1024 * 1024;
// Objects inside "error" are entered down to this level, the "error" object itself being level 1.
// An object below level 4 is skipped whole, so the recursion stays bounded whatever the reply
// contains.
constexpr int kMaxErrorDepth = 4;

// Returns the false of NerFail, so a reader can set the error and leave in one statement.
bool Truncated(DWORD& eErr, CStringW& sErr) {
    return NerFail(eErr, sErr, kNerErrKindBadData, u"truncated reply");
}

// After a "," the next value must follow: a reply that stops there was cut, and taking it as
// complete would read a cut listing as a whole one.
bool PeekAfterComma(CNerStream& s, BYTE& ch, DWORD& eErr, CStringW& sErr) {
    // The stream's own error goes into these locals and is dropped: whatever stopped the read
    // after a comma, the caller sees the one "truncated reply" error. A zero character counts as
    // the end too.
    DWORD e = 0;
    CStringW t;
    if (!s.JsonSkipWhitespace(ch, true, e, t) || ch == 0)
        return Truncated(eErr, sErr);
    return true;
}

// Reads one object; onMember(name, first character of the value) reads the value and returns
// 1, returns 0 to have it skipped, or -1 after a failure it has set.
template <class F>
bool ReadObject(CNerStream& s, F onMember, DWORD& eErr, CStringW& sErr) {
    BYTE ch = 0;
    // On success ch is the first character after the brace, looked at but not yet taken from the
    // stream. That is why the empty object below still has to consume its "}" before returning.
    if (!s.JsonExpectChar('{', ch, eErr, sErr))
        return false;
    if (ch == '}')
        return s.JsonSkipWhitespace(ch, false, eErr, sErr);
    for (;;) {
        CStringA name;
        if (!s.JsonReadName(false, name, eErr, sErr) || !s.JsonExpectChar(':', ch, eErr, sErr))
            return false;
        // The value's first character is only peeked here. onMember can therefore decline with 0
        // and leave the value untouched for JsonSkipValue; when it returns 1 it must have consumed
        // exactly that one value, or the separator check below reads the wrong character.
        const int got = onMember(name, static_cast<char>(ch));
        if (got < 0)
            return false;
        if (got == 0 && !s.JsonSkipValue(0, eErr, sErr))
            return false;
        // This call consumes the separator, unlike the peek after a comma. On "}" the stream then
        // stands right behind the object, where an enclosing ReadObject or ReadEntries goes on.
        if (!s.JsonSkipWhitespace(ch, false, eErr, sErr))
            return false;
        if (ch == '}')
            return true;
        if (ch != ',')
            return s.JsonUnexpectedChar(static_cast<char>(ch), eErr, sErr);
        if (!PeekAfterComma(s, ch, eErr, sErr))
            return false;
    }
}

// Decides from a value's first character whether it is a string; a null or a number fails the
// test, so the member is skipped and its field keeps its default.
bool IsText(char c) {
    return c == '"' || c == '\'';
}
bool IsNumber(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-';
}

// The 64-bit integer part of a number.
int ReadInt64(CNerStream& s, int64_t& out, DWORD& eErr, CStringW& sErr) {
    int64_t integer = 0;
    double value = 0;
    bool isDouble = false;
    if (!s.JsonReadNumber(false, integer, value, isDouble, eErr, sErr))
        return -1;
    out = isDouble ? static_cast<int64_t>(value) : integer;
    return 1;
}

int ReadTextA(CNerStream& s, CStringA& out, DWORD& eErr, CStringW& sErr) {
    return s.JsonReadStringA(false, out, eErr, sErr) ? 1 : -1;
}

int ReadTextW(CNerStream& s, CStringW& out, DWORD& eErr, CStringW& sErr) {
    return s.JsonReadStringW(false, out, eErr, sErr) ? 1 : -1;
}

// The fields of one metadata record, as the listing and the metadata replies carry them.
struct Fields {
    CStringA tag, serverModified, contentHash;
    CStringW name;
    // -1 marks an absent size, which keeps it apart from the valid size 0 of an empty file.
    int64_t size = -1;

    // Both key and kind must fit. For example "size": null is no number, returns 0 and is skipped,
    // leaving -1, which later fails a file record as a missing size.
    int Take(CNerStream& s, const CStringA& key, char c, DWORD& eErr, CStringW& sErr) {
        if (IsText(c)) {
            if (key == ".tag")
                return ReadTextA(s, tag, eErr, sErr);
            if (key == "name")
                return ReadTextW(s, name, eErr, sErr);
            if (key == "server_modified")
                return ReadTextA(s, serverModified, eErr, sErr);
            if (key == "content_hash")
                return ReadTextA(s, contentHash, eErr, sErr);
        } else if (IsNumber(c) && key == "size") {
            return ReadInt64(s, size, eErr, sErr);
        }
        return 0;
    }
};

// Appends one record per object in the array and skips elements of other kinds. A single record
// that can't be filled fails the whole listing; the list then still holds the records so far and
// the unfinished one, so it counts only when true is returned.
bool ReadEntries(CNerList<NerFileInfo>& entries, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    BYTE ch = 0;
    if (!s.JsonExpectChar('[', ch, eErr, sErr))
        return false;
    if (ch == ']')
        return s.JsonSkipWhitespace(ch, false, eErr, sErr);
    for (;;) {
        if (ch == '{') {
            Fields f;
            if (!ReadObject(
                    s, [&](const CStringA& key, char c) { return f.Take(s, key, c, eErr, sErr); }, eErr, sErr))
                return false;
            // The empty record is added first and filled in place through the reference, which
            // avoids copying a finished one.
            NerFileInfo& info = entries.GetAt(entries.AddTail(NerFileInfo()));
            if (!DropboxFillFileInfo(f.tag, f.name, f.serverModified, f.size, f.contentHash, info, eErr, sErr))
                return false;
        } else if (!s.JsonSkipValue(0, eErr, sErr)) {
            return false;
        }
        if (!s.JsonSkipWhitespace(ch, false, eErr, sErr))
            return false;
        if (ch == ']')
            return true;
        if (ch != ',')
            return s.JsonUnexpectedChar(static_cast<char>(ch), eErr, sErr);
        if (!PeekAfterComma(s, ch, eErr, sErr))
            return false;
        // The bracket was only peeked after the comma, so it is consumed here to leave the stream
        // behind the array, as the other exits do.
        if (ch == ']')
            return s.JsonSkipWhitespace(ch, false, eErr, sErr);
    }
}

// "correct_offset" wherever it sits in the error object's nesting.
bool ReadErrorObject(DropboxErrorInfo& info, CNerStream& s, int depth, DWORD& eErr, CStringW& sErr) {
    return ReadObject(
        s,
        [&](const CStringA& key, char c) {
            if (IsNumber(c) && key == "correct_offset")
                return ReadInt64(s, info.correctOffset, eErr, sErr);
            if (c == '{' && depth < kMaxErrorDepth)
                return ReadErrorObject(info, s, depth + 1, eErr, sErr) ? 1 : -1;
            return 0;
        },
        eErr, sErr);
}

} // namespace

bool DropboxFillFileInfo(const CStringA& sTag, const CStringW& sName, const CStringA& sServerModified,
                         int64_t nSize, const CStringA& sContentHash, NerFileInfo& info, DWORD& eErr,
                         CStringW& sErr) {
    // The record is cleared first, so nothing of an earlier use survives. On a false return it may
    // be partly filled and must not be used.
    info.Clear();
    if (sTag.CompareNoCase("file") == 0) {
        info.SetIsFile();
    } else if (sTag.CompareNoCase("folder") == 0) {
        info.SetIsFolder();
    } else {
        sErr.Format(u"unknown .tag value '%S'", sTag.GetString());
        eErr = kNerErrKindGeneral;
        return false;
    }
    info.m_sName = sName;
    // Folders are complete with tag and name; the checks below for time, size and hash apply to
    // files alone.
    if (info.m_bFolder)
        return true;
    if (sServerModified.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty server_modified field");
    int64_t t = 0;
    // The parser sets the error itself; the prefix then puts the offending text in front of its
    // message.
    if (!NerParseHttpDate(sServerModified.GetString(), t, eErr, sErr)) {
        CStringW prefix;
        prefix.Format(u"bad server_modified: '%S': ", sServerModified.GetString());
        sErr.Insert(0, prefix);
        return false;
    }
    // The record has a single time, which serves as both modification and creation time.
    info.m_nModTime = static_cast<DWORD>(t);
    info.m_nCreTime = static_cast<DWORD>(t);
    if (nSize < 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing size field");
    info.m_nSize = nSize;
    if (sContentHash.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty content_hash field");
    info.m_sCkSumA = sContentHash;
    return true;
}

// Every call starts from an empty result, so a caller reading several pages has to take the
// entries out before the next one. Absent members are no error here: they leave an empty list, an
// empty cursor and has_more false.
bool DropboxListFolderReader(DropboxListFolderResult& result, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    result.entries.RemoveAll();
    result.cursor.Empty();
    result.has_more = false;
    return ReadObject(
        s,
        [&](const CStringA& key, char c) {
            if (key == "entries" && c == '[')
                return ReadEntries(result.entries, s, eErr, sErr) ? 1 : -1;
            if (key == "cursor" && IsText(c))
                return ReadTextA(s, result.cursor, eErr, sErr);
            if (key == "has_more" && (c == 't' || c == 'f'))
                return s.JsonReadBool(false, result.has_more, eErr, sErr) ? 1 : -1;
            return 0;
        },
        eErr, sErr);
}

bool DropboxMetadataReader(DropboxMetadataResult& result, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    result.item.Clear();
    Fields f;
    if (!ReadObject(
            s, [&](const CStringA& key, char c) { return f.Take(s, key, c, eErr, sErr); }, eErr, sErr))
        return false;
    // The reply's own tag wins; defaultTag is an input the caller sets beforehand, and it is left
    // unchanged. With both empty the record is refused as an unknown tag.
    if (f.tag.IsEmpty())
        f.tag = result.defaultTag;
    return DropboxFillFileInfo(f.tag, f.name, f.serverModified, f.size, f.contentHash, result.item, eErr, sErr);
}

bool DropboxErrorReader(DropboxErrorInfo& info, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    // Resetting everything brings correctOffset back to -1, so an offset from an earlier error
    // can't be mistaken for one in this reply.
    info = DropboxErrorInfo();
    return ReadObject(
        s,
        [&](const CStringA& key, char c) {
            if (key == "error_summary" && IsText(c))
                return ReadTextW(s, info.summary, eErr, sErr);
            if (key == "error" && c == '{')
                return ReadErrorObject(info, s, 1, eErr, sErr) ? 1 : -1;
            return 0;
        },
        eErr, sErr);
}

bool DropboxSpaceUsageReader(DropboxSpaceUsage& usage, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    usage = DropboxSpaceUsage();
    const bool read = ReadObject(
        s,
        [&](const CStringA& key, char c) {
            if (key == "used" && IsNumber(c))
                return ReadInt64(s, usage.used, eErr, sErr);
            if (key == "allocation" && c == '{') {
                return ReadObject(
                           s,
                           [&](const CStringA& inner, char ic) {
                               if (inner == "allocated" && IsNumber(ic))
                                   return ReadInt64(s, usage.allocated, eErr, sErr);
                               return 0;
                           },
                           eErr, sErr)
                           ? 1
                           : -1;
            }
            return 0;
        },
        eErr, sErr);
    if (!read)
        return false;
    // Checked after the whole object has been read, since the two members may come in either
    // order. Zero is accepted for both; only the preset -1, or a negative number, counts as
    // missing.
    if (usage.allocated < 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing allocation.allocated field");
    if (usage.used < 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing used field");
    return true;
}

bool DropboxUploadSessionReader(CStringA& sSessionId, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    sSessionId.Empty();
    if (!ReadObject(
            s,
            [&](const CStringA& key, char c) {
                return key == "session_id" && IsText(c) ? ReadTextA(s, sSessionId, eErr, sErr) : 0;
            },
            eErr, sErr))
        return false;
    // Without an id no later piece could be tied to the session, so a well-formed reply lacking it
    // still fails.
    if (sSessionId.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing session_id");
    return true;
}

// Neither member is required: a reply without them succeeds and leaves the text empty, so a caller
// that needs one has to test it.
bool DropboxAccountReader(CStringA& sAccountId, CStringW& sDisplayName, CNerStream& s, DWORD& eErr,
                          CStringW& sErr) {
    sAccountId.Empty();
    sDisplayName.Empty();
    return ReadObject(
        s,
        [&](const CStringA& key, char c) {
            if (key == "account_id" && IsText(c))
                return ReadTextA(s, sAccountId, eErr, sErr);
            if (key == "name" && c == '{') {
                return ReadObject(
                           s,
                           [&](const CStringA& inner, char ic) {
                               return inner == "display_name" && IsText(ic)
                                          ? ReadTextW(s, sDisplayName, eErr, sErr)
                                          : 0;
                           },
                           eErr, sErr)
                           ? 1
                           : -1;
            }
            return 0;
        },
        eErr, sErr);
}

// --- the content hash ------------------------------------------------------------------------------

DropboxContentHasher::~DropboxContentHasher() {
    // A hasher that never hashed has no contexts: its end asks nothing of the cipher library.
    if (m_block != nullptr)
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_block));
    if (m_outer != nullptr)
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_outer));
}

// Only marks the restart; the digests are set up again by the next Begin, and contexts that
// already exist are kept for reuse.
void DropboxContentHasher::Reset() {
    m_bPending = true;
    m_nInBlock = 0;
}

// Does nothing unless a restart is pending, so Update and FinalHex can both call it first without
// losing bytes already hashed.
void DropboxContentHasher::Begin() {
    if (!m_bPending)
        return;
    m_bPending = false;
    if (m_block == nullptr)
        m_block = EVP_MD_CTX_new();
    if (m_outer == nullptr)
        m_outer = EVP_MD_CTX_new();
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_block), EVP_sha256(), nullptr);
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_outer), EVP_sha256(), nullptr);
    m_nInBlock = 0;
}

// The pieces may have any size, as blocks are counted across calls. 5 MiB after a Reset first
// takes 4 MiB, which closes a block, then 1 MiB, leaving m_nInBlock at 1 MiB. There is no lock:
// Reset and FinalHex must not overlap an Update still running on the hash worker.
void DropboxContentHasher::Update(const void* pData, size_t nCount) {
    Begin();
    const BYTE* p = static_cast<const BYTE*>(pData);
    while (nCount > 0) {
        const size_t take = std::min(nCount, kHashBlock - m_nInBlock);
        EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_block), p, take);
        m_nInBlock += take;
        p += take;
        nCount -= take;
        if (m_nInBlock == kHashBlock) {
            BYTE digest[32];
            unsigned n = 0;
            EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_block), digest, &n);
            EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_outer), digest, n);
            // A finished context takes no more data until it is initialised again, so the next
            // block starts here.
            EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_block), EVP_sha256(), nullptr);
            m_nInBlock = 0;
        }
    }
}

CStringA DropboxContentHasher::FinalHex() {
    Begin();
    BYTE digest[32];
    unsigned n = 0;
    // Closes a last, shorter block. After exactly 4 MiB the count is 0 and no empty block is
    // added; content of no bytes gives the SHA-256 of nothing.
    if (m_nInBlock > 0) {
        EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_block), digest, &n);
        EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_outer), digest, n);
        m_nInBlock = 0;
    }
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_outer), digest, &n);
    static const char* digits = "0123456789abcdef";
    CStringA hex;
    for (unsigned i = 0; i < n; ++i) {
        // High half first: the byte 0xA3 becomes "a3", and the 32 bytes become 64 digits.
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

} // namespace NER
