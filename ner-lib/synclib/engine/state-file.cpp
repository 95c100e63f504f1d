#include "synclib/engine/state-file.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/base/ner-chartraits.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "platform/pathcodec.h"
#include "synclib/engine/compare.h"
#include "synclib/engine/sync-job.h"
#include "portable/formats/ner-tix-object.h"

namespace NER {

const char16_t* const kKrStateFolder = u"/_krdata_";
const char16_t* const kKrStateFileName = u"_file_state_v4._kr";

namespace {

constexpr const char* kSource = "state-file";
constexpr int kLogWrongChecksumType = 7801;
constexpr uint32_t kMaxGenerations = 65535;
constexpr uint64_t kFileTimeOf1970 = 116444736000000000ull;
constexpr const char16_t* kTooDeep =
    u"Folders go more than 100 levels deep, so your folder tree may have loops in it. Stopping Analyze.";
// No side names a component longer than this, nor a path longer than the other: an entry beyond
// them is no item of any side, only a file made to cost the reader. A Linux name ends at 255
// bytes, but the sides that count a name in characters (SMB, the cloud drives) hold longer ones
// once they are UTF-8: 255 Japanese characters are 765 bytes.
constexpr int kMaxNameBytes = 4096;
constexpr int64_t kMaxPathBytes = 32768;

bool Fail(DWORD& eErr, CStringW& sErr, const CStringW& text) {
    eErr = 6;
    sErr = text;
    return false;
}

// ---- names --------------------------------------------------------------------------------------
//
// Names are stored as the side's own bytes (the path codec's form), not as UTF-8 text: a Linux
// name that is not UTF-8 reaches the tree as lone surrogates, which the text form would turn into
// U+FFFD, so the name read back would be another item than the one on disk (and every run would
// merge the two again). For every name that is valid text the two forms are the same bytes.

// A name the reader would refuse stops the write: written, it would make the whole file unreadable.
bool PutName(CNerStream& s, const CStringW& name, DWORD& eErr, CStringW& sErr) {
    const std::string bytes = NerPathToBytes(std::u16string_view(name.GetString(), name.GetLength()));
    if (bytes.size() > static_cast<size_t>(kMaxNameBytes)) {
        CStringW text;
        text.Format(u"Cannot save the state of an item: a name of %d bytes, more than the %d the state file holds: %s",
                    static_cast<int>(bytes.size()), kMaxNameBytes, name.Left(64).GetString());
        return Fail(eErr, sErr, text);
    }
    return s.PutTicStringA(CStringA(bytes.data(), static_cast<int>(bytes.size())), eErr, sErr);
}

// ---- writing ------------------------------------------------------------------------------------

uint32_t LegacyAttrs(const KrSyncSideItem& rec) {
    if (!rec.IsPresentItem())
        return 0xFFFFFFFF;
    uint32_t a = rec.m_attrs & 0x20A7;
    if (rec.IsFolder())
        a |= 0x10;
    else if (rec.IsLink())
        a |= 0x400;
    if ((rec.m_attrs & 0x40000000) != 0)
        a |= 0x2;
    if ((rec.m_attrs & 0x20000000) != 0)
        a |= 0x4;
    return a == 0 ? 0x80 : a;
}

void LegacyKindSize(const KrSyncSideItem& rec, uint16_t& high, uint32_t& low) {
    if (!rec.IsFilled()) {
        high = 0xFFFF;
        low = 0xFFFFFFFE;
    } else if (!rec.IsPresentItem()) {
        high = 0xFFFF;
        low = 0xFFFFFFFF;
    } else if (rec.IsFolder()) {
        high = 0xFFFF;
        low = 0xFFFFFFFD;
    } else if (rec.IsLink()) {
        high = 0;
        low = 0;
    } else {
        high = rec.m_sizeHigh;
        low = rec.m_sizeLow;
    }
}

bool WriteEntry(CNerStream& s, CSyncJob& job, int side, const KrSyncTreeNode* node, bool bForced,
                int nExpectedCkType, const KrNameRules& rules, DWORD& eErr, CStringW& sErr) {
    const KrSyncSideItem& rec = node->m_data.m_saved[side];
    if (!bForced && !rec.IsFilled())
        return true;
    if (!s.PutChar('\n', eErr, sErr))
        return false;
    bool changed = false;
    const CStringW name = KrMakeItemKey(node->GetName(), rules, changed);
    if (!rec.Texts().m_checksum.IsEmpty() && nExpectedCkType != 0 && rec.m_checksumType != nExpectedCkType) {
        CStringW line;
        line.Format(u"Saving CheckSum of wrong type to State File: expected=%d actual=%d side=%d path=%s\n",
                    nExpectedCkType, static_cast<int>(rec.m_checksumType), side, KrSyncNodePath(node));
        job.AddLogLine(1, kLogWrongChecksumType, line);
    }
    // A file's time at the side's own resolution: a same-size rewrite within the recorded second
    // shows only in the part of the second.
    const bool subsecond = rec.m_modNs != kNerNoSubsecond && rec.IsFile();
    if (!KrWriteSideRecord(s, rec, name, node->m_data.m_gens[side], eErr, sErr, subsecond) ||
        !s.PutChar('<', eErr, sErr))
        return false;
    for (const KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext) {
        if (!WriteEntry(s, job, side, child, false, nExpectedCkType, rules, eErr, sErr))
            return false;
    }
    return s.PutChar('>', eErr, sErr);
}

// ---- reading ------------------------------------------------------------------------------------

// "[" tags "]", each tag handed to the reader, which fails the record or says whether it knew the
// tag; an unknown one has its value skipped.
template <class F>
bool ReadRecord(CNerStream& s, F&& field, DWORD& eErr, CStringW& sErr) {
    return NerReadTicRecord(s, eErr, sErr, [&](char tag) {
        bool known = false;
        if (!field(tag, known))
            return NerTixKey::Failed;
        return known ? NerTixKey::Done : NerTixKey::Unknown;
    });
}

bool ReadSize(CNerStream& s, uint16_t& high, uint32_t& low, DWORD& eErr, CStringW& sErr) {
    return ReadRecord(
        s,
        [&](char tag, bool& known) {
            known = tag == 'h' || tag == 'l';
            if (tag == 'h')
                return s.GetTicUInt16('h', high, eErr, sErr);
            if (tag == 'l')
                return s.GetTicUInt32('l', low, eErr, sErr);
            return true;
        },
        eErr, sErr);
}

bool ReadTime(CNerStream& s, uint32_t& t, DWORD& eErr, CStringW& sErr) {
    uint32_t secs = 0, high = 0, low = 0;
    if (!ReadRecord(
            s,
            [&](char tag, bool& known) {
                known = tag == 't' || tag == 'h' || tag == 'l';
                if (tag == 't')
                    return s.GetTicUInt32('t', secs, eErr, sErr);
                if (tag == 'h')
                    return s.GetTicUInt32('h', high, eErr, sErr);
                if (tag == 'l')
                    return s.GetTicUInt32('l', low, eErr, sErr);
                return true;
            },
            eErr, sErr))
        return false;
    if (secs == 0 && (high != 0 || low != 0)) {
        const uint64_t fileTime = (static_cast<uint64_t>(high) << 32) | low;
        if (fileTime < kFileTimeOf1970) {
            NerAssertReport(kSource, 301, 0, u"file time before 1970", 1);
            secs = 0;
        } else {
            const uint64_t v = (fileTime - kFileTimeOf1970) / 10000000ull;
            if (v >= 0xFFFFFFFFull) {
                NerAssertReport(kSource, 302, 0, u"file time beyond 32 bits", 1);
                secs = 0xFFFFFFFF;
            } else {
                secs = static_cast<uint32_t>(v);
            }
        }
    }
    t = secs;
    return true;
}

// "[y=..|]" or "[t[...]]": the time when it is not 0, else y.
bool ReadGeneration(CNerStream& s, uint32_t& value, DWORD& eErr, CStringW& sErr) {
    uint32_t y = 0, t = 0;
    if (!ReadRecord(
            s,
            [&](char tag, bool& known) {
                known = tag == 'y' || tag == 't';
                if (tag == 'y')
                    return s.GetTicUInt32('y', y, eErr, sErr);
                if (tag == 't')
                    return ReadTime(s, t, eErr, sErr);
                return true;
            },
            eErr, sErr))
        return false;
    value = t != 0 ? t : y;
    return true;
}

// A name of an entry: the side's own bytes (see PutName), at most kMaxNameBytes of them. The
// bytes pass through the thread's buffer and the name is written into the block it holds.
bool ReadName(CNerStream& s, char tag, CStringW& name, DWORD& eErr, CStringW& sErr) {
    thread_local std::string t_bytes;
    std::string& bytes = t_bytes;
    if (!s.GetTicBytes(tag, bytes, eErr, sErr))
        return false;
    const int length = static_cast<int>(bytes.size());
    if (length > kMaxNameBytes) {
        CStringW text;
        text.Format(u"Posn %d: @%c: a name of %d bytes, more than the %d the state file holds",
                    s.GetPosition(), tag, length, kMaxNameBytes);
        return Fail(eErr, sErr, text);
    }
    NerPathFromNative(bytes.data(), length, name);
    return true;
}

// A text field of a record, which nearly every record leaves empty, or "-" where bDashIsNone
// (the ACL and the extended attributes say "none" so): those are told in the buffer and make no
// text.
template <class Text>
bool ReadTextField(CNerStream& s, char tag, bool bDashIsNone, Text& text, DWORD& eErr, CStringW& sErr) {
    thread_local std::string t_bytes;
    std::string& bytes = t_bytes;
    if (!s.GetTicBytes(tag, bytes, eErr, sErr))
        return false;
    if (bytes.empty() || (bDashIsNone && bytes == "-")) {
        text.Empty();
        return true;
    }
    const int length = static_cast<int>(bytes.size());
    if constexpr (std::is_same_v<Text, CStringW>) {
        if (!NerUtf8ToWideChecked(bytes.data(), length, text, sErr)) {
            eErr = kNerStreamErr;
            return false;
        }
    } else {
        text = CStringA(bytes.data(), length);
    }
    return true;
}

// The bytes of the name in UTF-8, counted without making the text.
int64_t Utf8Length(const CStringW& name) {
    int64_t n = 0;
    const int count = name.GetLength();
    for (int i = 0; i < count; ++i) {
        const char16_t c = name[i];
        if (c < 0x80) {
            n += 1;
        } else if (c < 0x800) {
            n += 2;
        } else if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && name[i + 1] >= 0xDC00 &&
                   name[i + 1] < 0xE000) {
            n += 4;
            ++i;
        } else {
            n += 3;
        }
    }
    return n;
}

bool TooMany(DWORD& eErr, CStringW& sErr) {
    NerAssertReport(kSource, 311, 0, u"count16 == count", 1);
    return Fail(eErr, sErr, u"more than 65535 generations in one list");
}

bool ReadGenerations(CNerStream& s, KrTagList& gens, DWORD& eErr, CStringW& sErr) {
    // One list per record: the buffer of the thread's reads is used again.
    thread_local std::vector<uint32_t> t_values;
    std::vector<uint32_t>& values = t_values;
    values.clear();
    bool fromArray = false;
    if (!ReadRecord(
            s,
            [&](char tag, bool& known) {
                known = tag == 'a' || tag == 'l';
                if (tag == 'a') {
                    uint32_t count = 0;
                    if (!s.GetTicPrefix('{', eErr, sErr) || !s.GetTicUInt32('{', count, eErr, sErr))
                        return false;
                    if (count > kMaxGenerations || values.size() + count > kMaxGenerations)
                        return TooMany(eErr, sErr);
                    for (uint32_t i = 0; i < count; ++i) {
                        uint32_t v = 0;
                        if (!ReadGeneration(s, v, eErr, sErr))
                            return false;
                        BYTE c = 0;
                        if (!s.GetCharNoEof(c, eErr, sErr))
                            return false;
                        if (c != '|') {
                            sErr.Format(u"bad char after array element: %c", static_cast<char>(c));
                            eErr = 6;
                            return false;
                        }
                        values.push_back(v);
                    }
                    BYTE c = 0;
                    if (!s.GetCharNoEof(c, eErr, sErr))
                        return false;
                    if (c != '}') {
                        sErr.Format(u"bad char after array: %c", static_cast<char>(c));
                        eErr = 6;
                        return false;
                    }
                    fromArray = true;
                    return true;
                }
                if (tag == 'l') {
                    if (fromArray && !values.empty())
                        NerAssertReport(kSource, 312, 0, u"m_tags.GetSize()==0", 1);
                    if (!s.GetTicPrefix('<', eErr, sErr))
                        return false;
                    for (;;) {
                        BYTE c = 0;
                        if (!s.GetCharNoEof(c, eErr, sErr))
                            return false;
                        if (c == '\n')
                            continue;
                        if (c == '>')
                            return true;
                        if (!s.UngetChar(c, eErr, sErr))
                            return false;
                        uint32_t v = 0;
                        if (!ReadGeneration(s, v, eErr, sErr))
                            return false;
                        if (v == 0)
                            continue;
                        if (values.size() >= kMaxGenerations)
                            return TooMany(eErr, sErr);
                        values.push_back(v);
                    }
                }
                return true;
            },
            eErr, sErr))
        return false;
    gens.Free();
    for (uint32_t v : values)
        gens.Add(v);
    return true;
}

bool ReadRawChecksum(CNerStream& s, CStringA& hex, DWORD& eErr, CStringW& sErr) {
    CStringA text;
    if (!ReadRecord(
            s,
            [&](char tag, bool& known) {
                known = tag == 's';
                return tag == 's' ? s.GetTicStringA('s', text, eErr, sErr) : true;
            },
            eErr, sErr))
        return false;
    BYTE bytes[16] = {};
    if (text != "()") {
        auto nibble = [](char c, int& v) {
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (c >= 'a' && c <= 'f')
                v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v = c - 'A' + 10;
            else
                return false;
            return true;
        };
        if (text.GetLength() != 32)
            return Fail(eErr, sErr, u"cannot scan hex str: " + CStringW(text));
        for (int i = 0; i < 16; ++i) {
            int hi = 0, lo = 0;
            if (!nibble(text[2 * i], hi) || !nibble(text[2 * i + 1], lo))
                return Fail(eErr, sErr, u"cannot scan hex str: " + CStringW(text));
            bytes[i] = static_cast<BYTE>(hi * 16 + lo);
        }
    }
    bool allZero = true;
    for (BYTE b : bytes)
        allZero = allZero && b == 0;
    hex = allZero ? CStringA() : KrDigestText(bytes);
    return true;
}

BYTE ChecksumTypeOfLength(int length) {
    switch (length) {
    case 32:
        return 1;
    case 40:
        return 2;
    case 64:
        return 3;
    case 28:
        return 4;
    case 42:
        return 5;
    default:
        NerAssertReport(kSource, 321, 0, u"checksum length", 1);
        return 0;
    }
}

// The fields of a side record as its tags give them, before they make the record. The name is
// the caller's text: a state read turns it record after record in the one block it holds, where
// a text of its own made and freed a block for every item of the file.
struct SideFields {
    explicit SideFields(CStringW& sName) : name(sName) { name.Truncate(0); }
    SideFields(const SideFields&) = delete;
    SideFields& operator=(const SideFields&) = delete;

    CStringW& name;
    bool present = true;
    int32_t f = 2, l = 2, m = 2;
    uint32_t legacyAttrs = 0xFFFFFFFF, attrs = 0xFFFFFFFF;
    uint16_t high = 0;
    uint32_t low = 0, modTime = 0, cmpTime = 0, modNs = kNerNoSubsecond;
    uint16_t ckType = 0;
    bool viaLink = false;
    bool attrsRead = false;
    CStringW oldName, fsName, acl, owner;
    CStringA xattr, checksum, rawChecksum;
};

// A side record that lies whole in the stream's read window, as nearly every one of a state file
// does, read in place: the field-by-field readers took each tag, number and text through calls
// into the stream, and copied each text out before it was made. It takes the forms the writer
// puts; anything else (an unknown tag, the older names, checksums and list of generations, a
// time in file-time words, a value the readers would refuse, the window's end) leaves the stream
// as it was, for those readers to read the record and report what they find.
class InPlaceRecord {
public:
    explicit InPlaceRecord(CNerStream& s) : m_s(s) {
        uint32_t n = 0;
        m_start = m_p = s.WindowBytes(n);
        m_end = m_p + n;
    }

    bool Read(SideFields& out, std::vector<uint32_t>& gens, bool& gensRead) {
        gensRead = false;
        if (m_p == m_end || !Byte('['))
            return false;
        for (;;) {
            if (m_p == m_end)
                return false;
            const char tag = static_cast<char>(*m_p++);
            bool ok = false;
            switch (tag) {
            case ']':
                m_s.TakeWindowBytes(static_cast<uint32_t>(m_p - m_start));
                return true;
            case 'f':
                ok = Int32('=', '|', out.f);
                break;
            case 'L':
                ok = Int32('=', '|', out.l);
                break;
            case 'M':
                ok = Int32('=', '|', out.m);
                break;
            case 'N':
                ok = Name(out.name);
                break;
            case 'i':
                ok = Name(out.fsName);
                break;
            case 'l':
            case 'S':
                ok = Size(out.high, out.low);
                break;
            case 'a':
                ok = UInt32(out.legacyAttrs);
                break;
            case 'A':
                out.attrsRead = true;
                ok = UInt32(out.attrs);
                break;
            case 'C':
                ok = Time(out.modTime);
                break;
            case 't':
                ok = Time(out.cmpTime);
                break;
            case 'd':
                ok = Bool(out.viaLink);
                break;
            case 'g':
                gensRead = true;
                ok = Generations(gens);
                break;
            case 'z':
                ok = Bool(out.present);
                break;
            case '4':
                ok = Text(true, out.acl);
                break;
            case '6':
                ok = Text(true, out.xattr);
                break;
            case '7':
                ok = Text(false, out.owner);
                break;
            case 'v':
                ok = UInt16(out.ckType);
                break;
            case 'w':
                ok = Text(false, out.checksum);
                break;
            case 'u':
                ok = UInt32(out.modNs);
                break;
            default:
                return false;
            }
            if (!ok)
                return false;
        }
    }

private:
    bool Byte(char c) {
        if (m_p == m_end || *m_p != static_cast<BYTE>(c))
            return false;
        ++m_p;
        return true;
    }

    // The number form of the stream's readers: the prefix, a "-" where allowed, digits that stay
    // within the limit of their sign (none at all is 0), the terminator.
    bool Number(char prefix, char terminator, uint64_t maxPositive, uint64_t maxNegative, uint64_t& magnitude,
                bool& negative) {
        if (!Byte(prefix))
            return false;
        negative = Byte('-');
        const uint64_t limit = negative ? maxNegative : maxPositive;
        magnitude = 0;
        // Every limit is far below the top of the count, so a count one digit past its limit
        // still holds the number: the test after the digit needs no division before it.
        while (m_p != m_end && *m_p >= '0' && *m_p <= '9') {
            magnitude = magnitude * 10 + (*m_p - '0');
            if (magnitude > limit)
                return false;
            ++m_p;
        }
        return Byte(terminator);
    }
    bool Int32(char prefix, char terminator, int32_t& value) {
        uint64_t n = 0;
        bool negative = false;
        if (!Number(prefix, terminator, 0x7FFFFFFFu, 0x80000000u, n, negative))
            return false;
        value = negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(n)) : static_cast<int32_t>(n);
        return true;
    }
    // -1 to -3 stand for the top values, as the writer puts them.
    bool UInt32(uint32_t& value) {
        uint64_t n = 0;
        bool negative = false;
        if (!Number('=', '|', 0xFFFFFFFFu, 0x80000000u, n, negative) || (negative && (n < 1 || n > 3)))
            return false;
        value = negative ? static_cast<uint32_t>(0x100000000ull - n) : static_cast<uint32_t>(n);
        return true;
    }
    bool UInt16(uint16_t& value) {
        uint64_t n = 0;
        bool negative = false;
        if (!Number('=', '|', 65535, 65535, n, negative) || (negative && n != 1))
            return false;
        value = negative ? 65535 : static_cast<uint16_t>(n);
        return true;
    }
    bool Bool(bool& value) {
        if (!Byte('=') || m_p == m_end || *m_p < '0' || *m_p > '2')
            return false;
        const bool one = *m_p++ == '1';
        if (!Byte('|'))
            return false;
        value = one;
        return true;
    }
    // ":" count ":" bytes "|".
    bool Bytes(const char*& bytes, int& length) {
        int32_t count = 0;
        if (!Int32(':', ':', count) || count < 0 || count > m_end - m_p ||
            (count > 0 && static_cast<uint64_t>(count) > m_s.GetReadLimit()))
            return false;
        bytes = reinterpret_cast<const char*>(m_p);
        length = count;
        m_p += count;
        return Byte('|');
    }
    bool Name(CStringW& name) {
        const char* bytes = nullptr;
        int length = 0;
        if (!Bytes(bytes, length) || length > kMaxNameBytes)
            return false;
        NerPathFromNative(bytes, length, name);
        return true;
    }
    template <class T>
    bool Text(bool bDashIsNone, T& text) {
        const char* bytes = nullptr;
        int length = 0;
        if (!Bytes(bytes, length))
            return false;
        if (length == 0 || (bDashIsNone && length == 1 && bytes[0] == '-')) {
            text.Empty();
            return true;
        }
        if constexpr (std::is_same_v<T, CStringW>) {
            CStringW sErr;
            return NerUtf8ToWideChecked(bytes, length, text, sErr);
        } else {
            text = CStringA(bytes, length);
            return true;
        }
    }
    // "[" "h" and "l" "]", each of them at most once or more.
    bool Size(uint16_t& high, uint32_t& low) {
        if (!Byte('['))
            return false;
        for (;;) {
            if (m_p == m_end)
                return false;
            const char tag = static_cast<char>(*m_p++);
            if (tag == ']')
                return true;
            if (!(tag == 'h' ? UInt16(high) : tag == 'l' && UInt32(low)))
                return false;
        }
    }
    // "[t=...|]": the seconds; a time in file-time words goes to the readers that convert it.
    bool Time(uint32_t& t) {
        if (!Byte('['))
            return false;
        uint32_t secs = 0;
        for (;;) {
            if (m_p == m_end)
                return false;
            const char tag = static_cast<char>(*m_p++);
            if (tag == ']')
                break;
            if (tag != 't' || !UInt32(secs))
                return false;
        }
        t = secs;
        return true;
    }
    // "[y=...|]" or "[t[...]]": the time when it is not 0, else y.
    bool Generation(uint32_t& value) {
        if (!Byte('['))
            return false;
        uint32_t y = 0, t = 0;
        for (;;) {
            if (m_p == m_end)
                return false;
            const char tag = static_cast<char>(*m_p++);
            if (tag == ']')
                break;
            if (!(tag == 'y' ? UInt32(y) : tag == 't' && Time(t)))
                return false;
        }
        value = t != 0 ? t : y;
        return true;
    }
    // "[a{=count|" generations each followed by "|" "}" "]"; the older list form goes to the
    // readers.
    bool Generations(std::vector<uint32_t>& values) {
        values.clear();
        if (!Byte('['))
            return false;
        for (;;) {
            if (m_p == m_end)
                return false;
            const char tag = static_cast<char>(*m_p++);
            if (tag == ']')
                return true;
            uint32_t count = 0;
            if (tag != 'a' || !Byte('{') || !UInt32(count) || count > kMaxGenerations ||
                values.size() + count > kMaxGenerations)
                return false;
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t v = 0;
                if (!Generation(v) || !Byte('|'))
                    return false;
                values.push_back(v);
            }
            if (!Byte('}'))
                return false;
        }
    }

    CNerStream& m_s;
    const BYTE* m_start;
    const BYTE* m_p;
    const BYTE* m_end;
};

// The record read tag by tag, in every form a writer ever put.
bool ReadSideRecordByFields(CNerStream& s, SideFields& x, KrTagList& gens, DWORD& eErr, CStringW& sErr) {
    gens.Free();
    return ReadRecord(
        s,
        [&](char tag, bool& known) {
            known = true;
            switch (tag) {
            case 'f':
                return s.GetTicInt32('f', x.f, eErr, sErr);
            case 'L':
                return s.GetTicInt32('L', x.l, eErr, sErr);
            case 'M':
                return s.GetTicInt32('M', x.m, eErr, sErr);
            case 'N':
                return ReadName(s, 'N', x.name, eErr, sErr);
            case 'n':
                return ReadName(s, 'n', x.oldName, eErr, sErr);
            case 'l':
            case 'S':
                return ReadSize(s, x.high, x.low, eErr, sErr);
            case 'a':
                return s.GetTicUInt32('a', x.legacyAttrs, eErr, sErr);
            case 'A':
                x.attrsRead = true;
                return s.GetTicUInt32('A', x.attrs, eErr, sErr);
            case 'C':
                return ReadTime(s, x.modTime, eErr, sErr);
            case 't':
                return ReadTime(s, x.cmpTime, eErr, sErr);
            case 'd':
                return s.GetTicBool('d', x.viaLink, eErr, sErr);
            case 'i':
                return ReadName(s, 'i', x.fsName, eErr, sErr);
            case 'g':
                return ReadGenerations(s, gens, eErr, sErr);
            case 'z':
                return s.GetTicBool('z', x.present, eErr, sErr);
            case '4':
                return ReadTextField(s, '4', true, x.acl, eErr, sErr);
            case '5':
                return ReadRawChecksum(s, x.rawChecksum, eErr, sErr);
            case '6':
                return ReadTextField(s, '6', true, x.xattr, eErr, sErr);
            case '7':
                return ReadTextField(s, '7', false, x.owner, eErr, sErr);
            case 'v':
                return s.GetTicUInt16('v', x.ckType, eErr, sErr);
            case 'w':
                return ReadTextField(s, 'w', false, x.checksum, eErr, sErr);
            case 'u':
                return s.GetTicUInt32('u', x.modNs, eErr, sErr);
            default:
                known = false;
                return true;
            }
        },
        eErr, sErr);
}

// The record the fields make, the same from either reader; the name stays in the caller's text.
void MakeSideRecord(SideFields& x, KrSyncSideItem& rec) {
    if (x.name.IsEmpty() && !x.oldName.IsEmpty()) {
        x.name = x.oldName;
        x.name.ReplaceChar(u'\\', u'/');
    }
    BYTE kind = 0;
    if (x.present) {
        const bool folder = x.f < 2 ? x.f > 0 : (x.high == 0xFFFF && x.low == 0xFFFFFFFD);
        const bool link = x.l < 2 ? x.l > 0 : (x.legacyAttrs != 0xFFFFFFFF && (x.legacyAttrs & 0x400) != 0);
        const bool file = x.m < 2 ? x.m > 0 : (!folder && !link);
        kind = static_cast<BYTE>(KR_SIDE_PRESENT | (folder ? KR_SIDE_FOLDER : 0) | (link ? KR_SIDE_LINK : 0) |
                                 (file ? KR_SIDE_FILE : 0) | (x.viaLink ? KR_SIDE_VIA_LINK : 0));
    }
    rec.Clear();
    rec.m_kind = static_cast<BYTE>((rec.m_kind & ~KR_SIDE_RECORD_BITS) | kind);
    rec.m_sizeHigh = x.high;
    rec.m_sizeLow = x.low;
    rec.m_modTime = x.modTime;
    rec.m_cmpTime = x.cmpTime;
    rec.m_modNs = x.modNs < 1000000000u ? x.modNs : kNerNoSubsecond;
    rec.m_attrs = x.attrs;
    rec.SetText(&KrSideTexts::m_fsName, x.fsName.GetString());
    rec.SetText(&KrSideTexts::m_owner, x.owner.GetString());
    rec.SetText(&KrSideTexts::m_acl, x.acl.GetString());
    rec.SetText(&KrSideTexts::m_xattrHash, x.xattr.GetString());
    const CStringA& ck = x.rawChecksum.IsEmpty() ? x.checksum : x.rawChecksum;
    rec.SetText(&KrSideTexts::m_checksum, ck.GetString());
    rec.m_checksumType = static_cast<BYTE>(x.ckType);
    if (rec.m_checksumType == 0 && !ck.IsEmpty())
        rec.m_checksumType = ChecksumTypeOfLength(ck.GetLength());
    if (x.present && x.high == 0xFFFF) {
        if (x.low == 0xFFFFFFFF || x.low == 0xFFFFFFFE) {
            rec.Reset(true);
        } else if (x.low == 0xFFFFFFFD) {
            rec.m_kind = static_cast<BYTE>((rec.m_kind & ~(KR_SIDE_LINK | KR_SIDE_FILE)) | KR_SIDE_FOLDER);
        }
    }
    // The older word only stands in when the record has no word of its own; a word that says
    // "unknown" (all bits set) stays as it was written.
    if (!x.attrsRead && rec.IsPresentItem() && x.legacyAttrs != 0xFFFFFFFF) {
        const uint32_t a = x.legacyAttrs & 0x0FFFFFFF;
        uint32_t w = a & 0x20A7;
        if ((a & 0x2) != 0)
            w |= 0x40000000;
        if ((a & 0x4) != 0)
            w |= 0x20000000;
        if ((a & 0x1) != 0)
            w |= 0x10000000;
        rec.m_attrs = w;
    }
}

struct EntryReader {
    CNerStream& s;
    CSyncJob& job;
    int side;
    KrStateReadContext& ctx;
    DWORD& eErr;
    CStringW& sErr;
    // The name of the record being entered, one block for the whole file: a level's name is no
    // longer needed once its node is found or made, before its children are read.
    CStringW m_name;

    bool CheckStop() {
        if (job.GetProgress()->CheckStop(eErr, sErr))
            return false;
        return true;
    }

    // The side's file-system name of the entry being entered, where it has one of its own.
    CStringW m_fsName;

    // The side's name under which an entry enters the tree: the record's name itself, as it
    // nearly always is, is not held once more for it.
    const CStringW& EntryKey(const KrSyncSideItem& rec, const CStringW& name) {
        if (rec.Texts().m_fsName.IsEmpty())
            return name;
        m_fsName = rec.Texts().m_fsName.Get();
        const CStringW& fsName = m_fsName;
        CStringW a, b;
        bool changed = false;
        NerMakeValidFileName(a, fsName, true, false, changed);
        NerMakeValidFileName(b, name, true, false, changed);
        if (a.CompareNoCase(b) != 0) {
            NerAssertReport(kSource, 331, 0, u"state entry name and file-system name differ", 1);
            return name;
        }
        return fsName;
    }

    void Prune(KrSyncTreeNode* node, const KrSyncSideItem& rec) {
        KrTagList& gens = node->m_data.m_gens[side];
        for (int i = 0; i + 1 < gens.GetCount();) {
            const uint32_t a = gens.GetAt(i), b = gens.GetAt(i + 1);
            if (b < a) {
                std::vector<uint32_t> sorted;
                for (int k = 0; k < gens.GetCount(); ++k)
                    sorted.push_back(gens.GetAt(k));
                std::sort(sorted.begin(), sorted.end());
                sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
                gens.Free();
                for (uint32_t v : sorted)
                    gens.Add(v);
                break;
            }
            if (b - a <= 2) {
                gens.RemoveAt(i + 1);
                ++ctx.m_nRemovedGenerations;
                continue;
            }
            ++i;
        }
        const int64_t keep = ctx.m_nKeepSeconds;
        int kept = 0;
        for (int i = gens.GetCount() - 1; i >= 0; --i) {
            const int64_t g = gens.GetAt(i);
            if (g >= ctx.m_tNow + keep) {
                gens.RemoveAt(i);
            } else if (g >= ctx.m_tNow - keep) {
                ++kept;
            } else if (kept >= 3) {
                gens.RemoveAt(i);
                ++ctx.m_nRemovedGenerations;
            } else {
                ++kept;
            }
        }
        bool allOld = true;
        for (int i = 0; i < gens.GetCount(); ++i)
            allOld = allOld && static_cast<int64_t>(gens.GetAt(i)) < ctx.m_tNow - keep;
        if (!allOld || rec.IsPresentItem())
            return;
        for (const KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext) {
            if (child->m_data.m_saved[side].IsFilled())
                return;
        }
        node->m_data.m_saved[side].Clear();
        gens.Free();
        ++ctx.m_nRemovedStumps;
    }

    // nPathBytes: the length in UTF-8 of the parent's path ("/" and the names from the tree's
    // root).
    bool Entry(int d, KrSyncTreeNode* parent, int64_t nPathBytes) {
        if (d > kKrMaxStateDepth)
            return Fail(eErr, sErr, kTooDeep);
        // The line feed before a record is passed over in the read window where it can be, so
        // that the record is still there to be read in place (a byte put back is not).
        BYTE c = 0;
        uint32_t ahead = 0;
        if (const BYTE* next = s.WindowBytes(ahead); ahead > 0) {
            if (*next == '\n')
                s.TakeWindowBytes(1);
        } else {
            if (!s.GetCharNoEof(c, eErr, sErr))
                return false;
            if (c != '\n' && !s.UngetChar(c, eErr, sErr))
                return false;
        }
        KrSyncSideItem rec;
        KrTagList gens;
        if (!KrReadSideRecord(s, rec, m_name, gens, eErr, sErr))
            return false;
        if (!CheckStop())
            return false;
        KrSyncTreeNode* node = parent;
        int64_t pathBytes = nPathBytes;
        if (d == 0) {
            node->m_data.m_SideData[side].SetWordBit(KrSideMarks::STATE_ROOT, true);
            node->m_data.m_SideData[side].SetWordBit(KrSideMarks::EMBEDDED_STATE, false);
        } else {
            const CStringW& sideName = EntryKey(rec, m_name);
            pathBytes += 1 + Utf8Length(sideName);
            if (pathBytes > kMaxPathBytes) {
                CStringW text;
                text.Format(u"Posn %d: a path of more than %d bytes", s.GetPosition(),
                            static_cast<int>(kMaxPathBytes));
                return Fail(eErr, sErr, text);
            }
            rec.FreeText(&KrSideTexts::m_fsName);
            bool filledBefore = false;
            node = KrFindOrCreateItem(job, side, ctx.m_pSideFs, ctx.m_rules, parent, sideName,
                                      ctx.m_nRootLevel + d - 1, true, false, rec, filledBefore);
            if (node == nullptr)
                return Fail(eErr, sErr, u"state entry has no place in the tree: " + sideName);
            if (!filledBefore) {
                // A list read to its exact size is handed over; a copy would be cut to the size.
                if (gens.GetCapacity() == gens.GetCount())
                    node->m_data.m_gens[side].Swap(gens);
                else
                    node->m_data.m_gens[side] = gens;
                node->SetReadDepth(static_cast<uint32_t>(d));
            } else {
                KrSyncSideItem& saved = node->m_data.m_saved[side];
                bool replace = true;
                if (node->GetReadDepth() != static_cast<uint32_t>(d)) {
                    node->SetReadDepth(static_cast<uint32_t>(d));
                } else {
                    replace = !(saved.IsPresentItem() && !rec.IsPresentItem());
                    if (saved.IsPresentItem() && rec.IsPresentItem())
                        NerAssertReport(kSource, 341, 0, u"one item twice in the state", 1);
                }
                if (replace) {
                    saved = rec;
                    if (sideName != node->GetName())
                        saved.SetText(&KrSideTexts::m_fsName, sideName.GetString());
                    else
                        saved.FreeText(&KrSideTexts::m_fsName);
                }
                KrTagList& mine = node->m_data.m_gens[side];
                if (mine.Merge(gens)) {
                    node->m_data.m_SideData[side].SetBit(KrSideMarks::STATE_UPDATE, true);
                    node->AppendReason(u"state merge");
                }
            }
        }
        if (!s.GetTicPrefix('<', eErr, sErr))
            return false;
        for (;;) {
            uint32_t left = 0;
            if (const BYTE* next = s.WindowBytes(left); left > 0 && *next != '>') {
                if (!Entry(d + 1, node, pathBytes))
                    return false;
                continue;
            }
            if (!s.GetCharNoEof(c, eErr, sErr))
                return false;
            if (c == '>')
                break;
            if (!s.UngetChar(c, eErr, sErr) || !Entry(d + 1, node, pathBytes))
                return false;
        }
        if (d > 0 && ctx.m_nKeepSeconds != 0)
            Prune(node, rec);
        return true;
    }
};

} // namespace

bool KrWriteSideRecord(CNerStream& s, const KrSyncSideItem& rec, const CStringW& sName, const KrTagList& gens,
                       DWORD& eErr, CStringW& sErr, bool bSubsecond) {
    uint16_t legacyHigh = 0;
    uint32_t legacyLow = 0;
    LegacyKindSize(rec, legacyHigh, legacyLow);
    return s.PutChar('[', eErr, sErr) && s.PutTicBool('f', rec.IsFolder(), eErr, sErr) &&
           s.PutTicBool('L', rec.IsLink(), eErr, sErr) && s.PutTicBool('M', rec.IsFile(), eErr, sErr) &&
           s.PutChar('N', eErr, sErr) && PutName(s, sName, eErr, sErr) && s.PutChar('l', eErr, sErr) &&
           KrWriteSizePair(s, legacyHigh, legacyLow, eErr, sErr) && s.PutChar('S', eErr, sErr) &&
           KrWriteSizePair(s, rec.m_sizeHigh, rec.m_sizeLow, eErr, sErr) &&
           s.PutTicUInt32('a', LegacyAttrs(rec), eErr, sErr) &&
           s.PutTicUInt32('A', rec.m_attrs, eErr, sErr) && s.PutChar('C', eErr, sErr) &&
           KrWriteTimeRecord(s, rec.m_modTime, eErr, sErr) &&
           s.PutTicBool('d', rec.IsViaLink(), eErr, sErr) && s.PutChar('t', eErr, sErr) &&
           KrWriteTimeRecord(s, rec.m_cmpTime, eErr, sErr) && s.PutChar('i', eErr, sErr) &&
           PutName(s, CStringW(rec.Texts().m_fsName.Get()), eErr, sErr) && s.PutChar('g', eErr, sErr) &&
           KrWriteGenerationList(s, gens, eErr, sErr) && s.PutTicBool('z', rec.IsFilled(), eErr, sErr) &&
           s.PutChar('4', eErr, sErr) && s.PutTicStringW(CStringW(rec.Texts().m_acl.Get()), eErr, sErr) &&
           s.PutChar('6', eErr, sErr) &&
           s.PutTicStringA(CStringA(rec.Texts().m_xattrHash.Get()), eErr, sErr) &&
           s.PutChar('7', eErr, sErr) && s.PutTicStringW(CStringW(rec.Texts().m_owner.Get()), eErr, sErr) &&
           s.PutTicUInt16('v', rec.m_checksumType, eErr, sErr) && s.PutChar('w', eErr, sErr) &&
           s.PutTicStringA(CStringA(rec.Texts().m_checksum.Get()), eErr, sErr) &&
           (!bSubsecond || rec.m_modNs == kNerNoSubsecond || s.PutTicUInt32('u', rec.m_modNs, eErr, sErr)) &&
           s.PutChar(']', eErr, sErr);
}

bool KrReadSideRecord(CNerStream& s, KrSyncSideItem& rec, CStringW& sName, KrTagList& gens, DWORD& eErr,
                      CStringW& sErr) {
    thread_local std::vector<uint32_t> t_values;
    {
        SideFields fields(sName);
        bool gensRead = false;
        if (InPlaceRecord(s).Read(fields, t_values, gensRead)) {
            gens.Free();
            if (gensRead) {
                for (uint32_t v : t_values)
                    gens.Add(v);
            }
            MakeSideRecord(fields, rec);
            return true;
        }
    }
    SideFields fields(sName);
    if (!ReadSideRecordByFields(s, fields, gens, eErr, sErr))
        return false;
    MakeSideRecord(fields, rec);
    return true;
}
bool KrWriteStateTree(CNerStream& s, CSyncJob& job, int side, KrSyncTreeNode* item, int nExpectedCkType,
                      const KrNameRules& rules, DWORD& eErr, CStringW& sErr, const KrStatePair& pair) {
    KrStateHeader header;
    header.m_sJobText = job.m_sLockTextA;
    header.m_pair = pair;
    header.m_taken = job.m_sides[side].m_stateTaken;
    return s.PutChar('^', eErr, sErr) && KrWriteStateHeader(s, header, eErr, sErr) &&
           WriteEntry(s, job, side, item, true, nExpectedCkType, rules, eErr, sErr);
}

bool KrReadStateStream(CNerStream& s, CSyncJob& job, int side, KrSyncTreeNode* item, KrStateReadContext& ctx,
                       DWORD& eErr, CStringW& sErr) {
    BYTE c = 0;
    if (!s.GetCharNoEof(c, eErr, sErr))
        return false;
    if (c == '<')
        return Fail(eErr, sErr, u"cannot read old V3 state file format");
    if (c != '^') {
        CStringW text;
        text.Format(u"bad 1st char of state file: %c", static_cast<char>(c));
        return Fail(eErr, sErr, text);
    }
    uint16_t version = 0, revision = 0;
    CStringA createdBy;
    KrStatePair pair;
    KrStateMoment taken;
    if (!ReadRecord(
            s,
            [&](char tag, bool& known) {
                known = tag == '1' || tag == '2' || tag == 'w' || tag == 'p' || tag == 'o' || tag == 'd' ||
                        tag == 's' || tag == 'u';
                if (tag == '1')
                    return s.GetTicUInt16('1', version, eErr, sErr);
                if (tag == '2')
                    return s.GetTicUInt16('2', revision, eErr, sErr);
                if (tag == 'w')
                    return s.GetTicStringA('w', createdBy, eErr, sErr);
                if (tag == 'p')
                    return s.GetTicStringW('p', pair.m_sSide, eErr, sErr);
                if (tag == 'o')
                    return s.GetTicStringW('o', pair.m_sOther, eErr, sErr);
                if (tag == 'd')
                    return s.GetTicStringW('d', pair.m_sSideId, eErr, sErr);
                if (tag == 's')
                    return s.GetTicUInt32('s', taken.m_nSeconds, eErr, sErr);
                if (tag == 'u')
                    return s.GetTicUInt32('u', taken.m_nNanoseconds, eErr, sErr);
                return true;
            },
            eErr, sErr))
        return false;
    ctx.m_sCreatedBy = createdBy;
    ctx.m_found = pair;
    // A part of a second beyond the second is no part: the moment counts from the second's start,
    // which takes more items for unsure, never fewer.
    if (taken.m_nNanoseconds >= 1000000000u)
        taken.m_nNanoseconds = 0;
    ctx.m_taken = taken;
    ctx.m_bOtherFolder = !KrStateNamesThisFolder(pair, ctx.m_expected);
    if (ctx.m_bOtherFolder)
        return true;
    EntryReader reader{s, job, side, ctx, eErr, sErr, CStringW(), CStringW()};
    if (!reader.Entry(0, item, item->m_pParent != nullptr ? Utf8Length(KrSyncNodePath(item)) : 0))
        return false;
    // The container's end: what follows the root's entry is passed over, but the gzip trailer
    // must be reached and sound, so a damaged file is never taken for a complete one.
    for (;;) {
        DWORD e = 0;
        CStringW t;
        if (!s.GetChar(c, e, t)) {
            if (e == kNerStreamEnd)
                return true;
            eErr = e;
            sErr = t;
            return false;
        }
    }
}

} // namespace NER
