// Clipboard formats to MIME types and back. What comes from another program is outside input:
// text must be UTF-8, a file list must be local absolute file URLs with well-formed escapes.
#include "platform-gui/shell/mime-convert.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform-gui/api/win-clipboard.h"
#include "platform-gui/api/win-dragdrop.h"
#include "platform-gui/api/win-ole.h"
#include "platform/pathcodec.h"

namespace NER::gui {

namespace {

constexpr const char* kUtf8String = "UTF8_STRING";
constexpr const char* kTextUtf8 = "text/plain;charset=utf-8";
constexpr const char* kTextPlain = "text/plain";
constexpr const char* kLatin1String = "STRING";
constexpr const char* kUriList = "text/uri-list";
constexpr const char* kGnomeFiles = "x-special/gnome-copied-files";
constexpr const char* kPrivatePrefix = "application/x-korvelan-format;name=";
constexpr const char* kExplorerPrivate = "KorvelanExplorerPvt";

bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent-encodes bytes, not characters: a space becomes "%20" and the two UTF-8 bytes of é become
// "%C3%A9". keepSlash leaves the separators of a path readable. The loop variable is unsigned so
// that c >> 4 stays within the 16 digits.
std::string Escape(const std::string& bytes, bool keepSlash) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (Unreserved(c) || (keepSlash && c == '/')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// Undoes Escape and takes hex digits of either case: "%41" gives 4 * 16 + 1 = 65, "A". A "%"
// without two hex digits after it makes it fail, and out then holds only the part before it.
bool Unescape(const std::string& in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.push_back(in[i]);
            continue;
        }
        int hi = i + 1 < in.size() ? HexValue(in[i + 1]) : -1;
        int lo = i + 2 < in.size() ? HexValue(in[i + 2]) : -1;
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

std::u16string FormatName(UINT format) {
    // 256 units with the closing zero, so names run to 255 units; FormatOfPrivateType keeps to the
    // same limit. An unknown format gives an empty name.
    char16_t name[256];
    int n = GetClipboardFormatNameW(format, reinterpret_cast<LPWSTR>(name), 256);
    return std::u16string(name, n > 0 ? n : 0);
}

UINT PreferredDropEffectFormat() {
    // The number is handed out when the name is registered, so it is asked for once and then kept.
    static const UINT f = RegisterClipboardFormatW(reinterpret_cast<LPCWSTR>(u"Preferred DropEffect"));
    return f;
}

bool Has(const std::vector<std::string>& types, const char* t) {
    return std::find(types.begin(), types.end(), t) != types.end();
}

void AddOnce(std::vector<std::string>& list, const std::string& t) {
    if (!Has(list, t.c_str()))
        list.push_back(t);
}

// The text of a block up to its first zero unit.
std::u16string WideText(const std::string& bytes) {
    // An odd last byte is dropped: 5 bytes make 2 units. The copy also avoids reading the string's
    // bytes as 16-bit units in place.
    std::u16string s(bytes.size() / 2, u'\0');
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    size_t end = s.find(u'\0');
    if (end != std::u16string::npos)
        s.resize(end);
    return s;
}

std::string NarrowText(const std::string& bytes) {
    size_t end = bytes.find('\0');
    return end == std::string::npos ? bytes : bytes.substr(0, end);
}

// Prefers the UTF-16 text and turns to CF_TEXT only when that cannot be read. CF_TEXT bytes pass
// through unchanged, as they are treated as UTF-8 throughout this code.
bool TextOf(const NerFormatReader& read, std::string& utf8) {
    std::string bytes;
    if (read(CF_UNICODETEXT, bytes)) {
        utf8 = NerUtf16ToUtf8(WideText(bytes));
        return true;
    }
    if (read(CF_TEXT, bytes)) {
        utf8 = NarrowText(bytes);
        return true;
    }
    return false;
}

bool PathsOf(const NerFormatReader& read, std::vector<std::u16string>& paths) {
    std::string bytes;
    return read(CF_HDROP, bytes) && NerPathsOfDropFiles(bytes.data(), bytes.size(), paths);
}

// The text another program gave, as UTF-16 with its zero; STRING is Latin-1 by its definition.
bool ForeignText(const std::vector<std::string>& types, const NerMimeFetcher& fetch, std::u16string& text) {
    std::string bytes;
    for (const char* t : {kUtf8String, kTextUtf8, kTextPlain}) {
        if (Has(types, t) && fetch(t, bytes)) {
            std::string clean = NarrowText(bytes);
            // The first type that can be fetched decides: if its bytes are not valid UTF-8 the
            // text is refused, and no other type is tried.
            return NerUtf8ToUtf16(clean, text);
        }
    }
    if (Has(types, kLatin1String) && fetch(kLatin1String, bytes)) {
        text.clear();
        // Latin-1 codes equal the first 256 Unicode values, so each byte becomes one unit. The
        // unsigned type matters, since 0xE9 must become 0x00E9 and not a sign-extended 0xFFE9.
        for (unsigned char c : NarrowText(bytes))
            text.push_back(c);
        return true;
    }
    return false;
}

bool ForeignPaths(const std::vector<std::string>& types, const NerMimeFetcher& fetch,
                  std::vector<std::u16string>& paths, bool& cut) {
    std::string bytes;
    cut = false;
    // The copied-files list is preferred because it alone tells a cut from a copy. Its first line
    // is the verb and the rest is a URI list; once fetched, an unknown verb or a missing line end
    // fails the call without trying the plain URI list.
    if (Has(types, kGnomeFiles) && fetch(kGnomeFiles, bytes)) {
        size_t eol = bytes.find('\n');
        std::string verb = bytes.substr(0, eol);
        if (verb != "copy" && verb != "cut")
            return false;
        cut = verb == "cut";
        return eol != std::string::npos && NerPathsOfUriList(bytes.substr(eol + 1), paths);
    }
    if (Has(types, kUriList) && fetch(kUriList, bytes))
        return NerPathsOfUriList(bytes, paths);
    return false;
}

} // namespace

std::string NerUtf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
            // which is written below as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD; // a lone surrogate has no UTF-8 form
        }
        if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        }
        // The last byte has the same form for two, three and four byte sequences, so the branches
        // above write just the bytes before it.
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

namespace {

// Strict UTF-8 to UTF-16 units written at out (room for n units); the count written, or -1.
ptrdiff_t DecodeUtf8(const unsigned char* p, size_t n, char16_t* out) {
    char16_t* start = out;
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c < 0x80) {
            // Runs of ASCII, the bulk of most texts, go without the checks below, sixteen or
            // eight bytes at a time while none of them has its high bit.
#if defined(__SSE2__)
            for (; n - i >= 16; i += 16, out += 16) {
                __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
                if (_mm_movemask_epi8(sixteen) != 0)
                    break;
                __m128i zero = _mm_setzero_si128();
                // Interleaving the bytes with zeros turns each into a 16-bit unit; the low eight
                // bytes fill the first eight units and the high eight the next.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(sixteen, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(sixteen, zero));
            }
#endif
            for (;;) {
                uint64_t eight;
                if (n - i < 8)
                    break;
                std::memcpy(&eight, p + i, 8);
                if ((eight & 0x8080808080808080ull) != 0)
                    break;
                for (int k = 0; k < 8; ++k)
                    out[k] = p[i + k];
                out += 8;
                i += 8;
            }
            // Takes what the wide steps left over, up to the next non-ASCII byte. At least one
            // byte is consumed on each way through this branch, as c itself is ASCII, so the outer
            // loop moves on.
            while (i < n && p[i] < 0x80)
                *out++ = p[i++];
            continue;
        }
        // Bytes 80 to C1 get length 0: they are continuation bytes, or leads that could only start
        // overlong forms. Bytes above F4 fall into the three-byte case and are refused by the next
        // test, which also refuses a sequence running past the end.
        int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        if (len == 0 || c > 0xF4 || i + len > n)
            return -1;
        // Keeps the payload bits of the first byte. For E2 82 AC the mask is 0x0F and v runs 0x2,
        // 0x82, 0x20AC, the euro sign.
        uint32_t v = c & (0x7F >> len);
        for (int k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return -1;
            v = (v << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are no UTF-8.
        if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF)) ||
            (v >= 0xD800 && v < 0xE000))
            return -1;
        if (v >= 0x10000) {
            v -= 0x10000;
            *out++ = static_cast<char16_t>(0xD800 + (v >> 10));
            *out++ = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            *out++ = static_cast<char16_t>(v);
        }
        i += len;
    }
    return out - start;
}

// The UTF-16 bytes of the UTF-8 text with a zero unit after them.
bool Utf8ToWideBlock(const std::string& in, std::string& block) {
    // Room for the worst case, one unit for each byte and the zero. For "aé", three bytes, that is
    // 8 bytes; two units come out and the block is cut to 6 below.
    block.resize((in.size() + 1) * 2);
    ptrdiff_t n = DecodeUtf8(reinterpret_cast<const unsigned char*>(in.data()), in.size(),
                             reinterpret_cast<char16_t*>(block.data()));
    if (n < 0)
        return false;
    block.resize((static_cast<size_t>(n) + 1) * 2);
    block[n * 2] = block[n * 2 + 1] = 0;
    return true;
}

// The first byte from at on that is not ASCII (n when none), eight bytes at a time.
size_t SkipAscii(const unsigned char* p, size_t n, size_t at) {
    for (; n - at >= 8; at += 8) {
        uint64_t eight;
        std::memcpy(&eight, p + at, 8);
        // The mask has the top bit of each byte, so any non-ASCII byte among the eight stops the
        // fast loop and the byte loop finds its exact place.
        if ((eight & 0x8080808080808080ull) != 0)
            break;
    }
    while (at < n && p[at] < 0x80)
        ++at;
    return at;
}

// Checks by decoding into a scratch buffer whose contents are thrown away. ASCII runs are skipped
// first, so each piece starts at a non-ASCII byte and pure ASCII text is never decoded. Empty
// input is valid.
bool ValidUtf8(const unsigned char* p, size_t n) {
    char16_t scratch[4096];
    for (size_t at = SkipAscii(p, n, 0); at < n; at = SkipAscii(p, n, at)) {
        // Pieces of at most 4096 bytes, each ending before a character's first byte when it
        // can (a character has at most three bytes after its first).
        size_t end = std::min(n, at + 4096);
        size_t back = end;
        // If the byte after the piece is a continuation byte, the cut would split a character.
        // With a three-byte character at 4094 to 4096 and at 0, back goes from 4096 to 4094 and
        // the piece ends there. At the end of the text nothing is moved, so a truncated character
        // is still refused.
        while (back > at && back < n && (p[back] & 0xC0) == 0x80 && end - back < 3)
            --back;
        if (back > at && back < n && (p[back] & 0xC0) == 0x80)
            --back;
        if (back > at)
            end = back;
        if (DecodeUtf8(p + at, end - at, scratch) < 0)
            return false;
        at = end;
    }
    return true;
}

// The length of the UTF-8 sequence this byte starts (1 for ASCII and for what starts none,
// which the decoding then refuses).
size_t SequenceLength(unsigned char c) {
    return c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
}

// The bytes of p[0, n) before a last character that the bytes after n would complete.
size_t WholeCharacters(const unsigned char* p, size_t n) {
    // Looks back at most three bytes for the last first byte. For 61 E2 82 it is E2 at k = 2,
    // which needs 3 bytes, so 1 is returned and two bytes wait. A finished or malformed ending
    // gives n, leaving the verdict to the decoder.
    for (size_t k = 1; k <= 3 && k <= n; ++k) {
        unsigned char c = p[n - k];
        if ((c & 0xC0) == 0x80)
            continue;
        return c >= 0xC0 && SequenceLength(c) > k ? n - k : n;
    }
    return n;
}

// A foreign text straight into its clipboard block as its pieces arrive: the UTF-8 up to its
// first zero, widened (CF_UNICODETEXT) or kept as it is and checked (CF_TEXT), the zero after
// it. A character may be cut between two pieces: its first bytes wait for the rest.
class CTextBlockSink : public INerPieceSink {
public:
    // m_unit is the size of one character unit in the block, and so also of the closing zero.
    explicit CTextBlockSink(bool wide) : m_unit(wide ? 2 : 1) {}
    CTextBlockSink(const CTextBlockSink&) = delete;
    CTextBlockSink& operator=(const CTextBlockSink&) = delete;
    // Frees a block that Finish did not hand over, as after a refused text or a failed fetch.
    ~CTextBlockSink() override {
        if (m_block != nullptr) {
            GlobalUnlock(m_block);
            GlobalFree(m_block);
        }
    }

    // Makes the room for the announced size at once; an announcement too large to allocate already
    // refuses the text.
    void Expect(size_t bytes) override {
        if (!m_bad && !Room(bytes))
            m_bad = true;
    }

    void Take(const char* data, size_t size) override {
        // Pieces after the first zero, or after an error, are ignored, so the sender can go on
        // without harm.
        if (m_ended || m_bad)
            return;
        const auto* p = reinterpret_cast<const unsigned char*>(data);
        if (const void* zero = std::memchr(p, 0, size)) {
            size = static_cast<size_t>(static_cast<const unsigned char*>(zero) - p);
            m_ended = true;
        }
        // Counts what is written, in units, together with the carried bytes and the new piece, as
        // if each byte needed a unit of its own. The decoding below can then write without further
        // checks.
        if (!Room(m_used / m_unit + m_carried + size)) {
            m_bad = true;
            return;
        }
        if (m_unit == 1) {
            std::memcpy(m_bytes + m_used, p, size);
            m_used += size;
            size_t whole =
                m_ended ? m_used : m_checked + WholeCharacters(m_bytes + m_checked, m_used - m_checked);
            m_bad = !ValidUtf8(m_bytes + m_checked, whole - m_checked);
            m_checked = whole;
            return;
        }
        // Completes the character cut by the previous piece. If E2 82 was carried and this piece
        // starts with AC, the three bytes are widened together to one unit before the rest of the
        // piece.
        if (m_carried > 0) {
            size_t length = SequenceLength(m_carry[0]);
            while (m_carried < length && size > 0) {
                m_carry[m_carried++] = *p++;
                --size;
            }
            if (m_carried < length) {
                // Still not complete: this is fine while more may come, but an error if the text
                // has just ended.
                m_bad = m_ended;
                return;
            }
            if (!Widen(m_carry, m_carried))
                return;
            m_carried = 0;
        }
        size_t whole = WholeCharacters(p, size);
        if (!Widen(p, whole))
            return;
        // At most three bytes are left over, the start of one character, so m_carry has room for
        // them.
        for (size_t k = whole; k < size; ++k)
            m_carry[m_carried++] = p[k];
        m_bad = m_ended && m_carried > 0;
    }

    // The block (the sink gives it up), or null when the text was refused.
    HGLOBAL Finish() {
        // Room is called here as well so that a text with no pieces at all still gets a block with
        // its zero. A character left unfinished, carried in the wide case or unchecked in the
        // narrow one, refuses the text.
        if (m_bad || !Room(m_used / m_unit) || m_carried > 0 ||
            (m_unit == 1 && !ValidUtf8(m_bytes + m_checked, m_used - m_checked)))
            return nullptr;
        std::memset(m_bytes + m_used, 0, m_unit);
        HGLOBAL h = m_block;
        GlobalUnlock(h);
        // Giving up the block here keeps the destructor from freeing it; from now on it belongs to
        // the caller.
        m_block = nullptr;
        // Smaller than the room made: in place.
        GlobalReAlloc(h, m_used + m_unit, 0);
        return h;
    }

private:
    // Room in the block for a text of this many UTF-8 bytes (a UTF-16 unit at most for each)
    // and its zero: made once at the announced size, grown only when more came.
    bool Room(size_t utf8) {
        size_t need = (utf8 + 1) * m_unit;
        if (m_block != nullptr && need <= m_room)
            return true;
        if (m_block == nullptr) {
            m_block = GlobalAlloc(GMEM_MOVEABLE, need);
        } else {
            // The block may move when it grows, so it is unlocked first and m_bytes is fetched
            // anew afterwards. Growing by at least half keeps many small pieces from copying the
            // text each time.
            GlobalUnlock(m_block);
            need = std::max(need, m_room + m_room / 2);
            if (GlobalReAlloc(m_block, need, 0) == nullptr) {
                // The old block is still there after a failed growth. It is locked again because
                // the destructor unlocks it before freeing.
                m_bytes = static_cast<unsigned char*>(GlobalLock(m_block));
                return false;
            }
        }
        if (m_block == nullptr)
            return false;
        m_bytes = static_cast<unsigned char*>(GlobalLock(m_block));
        m_room = need;
        return true;
    }

    bool Widen(const unsigned char* p, size_t n) {
        // Decodes straight into the block behind what is already there; the caller must have made
        // room with Room.
        ptrdiff_t units = DecodeUtf8(p, n, reinterpret_cast<char16_t*>(m_bytes + m_used));
        m_bad = units < 0;
        if (!m_bad)
            m_used += static_cast<size_t>(units) * 2;
        return !m_bad;
    }

    size_t m_unit;
    HGLOBAL m_block = nullptr;
    unsigned char* m_bytes = nullptr;
    size_t m_room = 0;
    size_t m_used = 0;
    size_t m_checked = 0; // CF_TEXT: the bytes found to be UTF-8 so far
    unsigned char m_carry[4] = {};
    size_t m_carried = 0;
    bool m_ended = false;
    bool m_bad = false;
};

} // namespace

// On invalid input the result is false and out is empty, not a partial text.
bool NerUtf8ToUtf16(const std::string& in, std::u16string& out) {
    out.resize(in.size());
    ptrdiff_t n = DecodeUtf8(reinterpret_cast<const unsigned char*>(in.data()), in.size(), out.data());
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return n >= 0;
}

std::string NerUriListOfPaths(const std::vector<std::u16string>& paths) {
    std::string out;
    for (const std::u16string& p : paths)
        out += "file://" + Escape(NerPathToBytes(p), true) + "\r\n";
    return out;
}

// One bad line refuses the whole list, and so does a list without any file. paths may then hold
// the entries before the bad one, so it is to be used only on success.
bool NerPathsOfUriList(const std::string& list, std::vector<std::u16string>& paths) {
    paths.clear();
    size_t at = 0;
    while (at < list.size()) {
        size_t eol = list.find('\n', at);
        std::string line = list.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
        at = eol == std::string::npos ? list.size() : eol + 1;
        // Lines may end with CR LF or a bare LF. Empty lines and the "#" comments that the URI
        // list format allows are skipped.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line.compare(0, 7, "file://") != 0)
            return false;
        std::string rest = line.substr(7);
        size_t slash = rest.find('/');
        if (slash == std::string::npos)
            return false;
        std::string host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost")
            return false; // another machine's file is no local path
        std::string raw = rest.substr(slash);
        // A query or a fragment has no place in a local file's URL; a name's own '?' or '#' is escaped.
        if (raw.find_first_of("?#") != std::string::npos)
            return false;
        std::string bytes;
        // An escaped zero byte is refused too, since "%00" would cut the path short wherever it is
        // used as a C string.
        if (!Unescape(raw, bytes) || bytes.find('\0') != std::string::npos)
            return false;
        paths.push_back(NerPathFromBytes(bytes));
    }
    return !paths.empty();
}

// Lays out a CF_HDROP block: the header, each path in UTF-16 with its zero, and one more zero unit
// that ends the list.
std::string NerDropFilesBlock(const std::vector<std::u16string>& paths) {
    DROPFILES head{};
    head.pFiles = sizeof(DROPFILES);
    head.fWide = TRUE;
    std::string out(reinterpret_cast<const char*>(&head), sizeof head);
    for (const std::u16string& p : paths) {
        out.append(reinterpret_cast<const char*>(p.data()), p.size() * 2);
        out.append(2, '\0');
    }
    out.append(2, '\0');
    return out;
}

bool NerPathsOfDropFiles(const void* block, size_t size, std::vector<std::u16string>& paths) {
    paths.clear();
    if (block == nullptr || size < sizeof(DROPFILES))
        return false;
    DROPFILES head;
    std::memcpy(&head, block, sizeof head);
    // The offset of the names comes from the block itself, so it must lie behind the header and
    // inside the block before anything is read there.
    if (head.pFiles < sizeof(DROPFILES) || head.pFiles >= size)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(block);
    size_t at = head.pFiles;
    size_t unit = head.fWide ? 2 : 1;
    for (;;) {
        std::u16string name;
        for (;;) {
            if (at + unit > size)
                return false; // the list must end inside the block
            // Each unit is put together from two bytes, low byte first, because the names may
            // start at an odd offset.
            char16_t c = unit == 2 ? static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8)) : bytes[at];
            at += unit;
            if (c == 0)
                break;
            name.push_back(c);
        }
        // An empty name is the double zero that ends the list. A list with no names at all is
        // therefore accepted and gives no paths.
        if (name.empty())
            return true;
        if (unit == 1) {
            std::string narrow(name.begin(), name.end());
            std::u16string wide;
            if (!NerUtf8ToUtf16(narrow, wide))
                return false;
            name = wide;
        }
        paths.push_back(name);
    }
}

// The type a registered format travels under: the explorer's private block under its bare
// name, as the other explorers on the desktop look for it; any other under the private prefix.
std::string PrivateTypeOf(const std::u16string& name) {
    std::string utf8 = NerUtf16ToUtf8(name);
    if (utf8 == kExplorerPrivate)
        return utf8;
    // A format named "My Data" travels as the prefix followed by "My%20Data". A slash is escaped
    // as well.
    return kPrivatePrefix + Escape(utf8, false);
}

// The registered format a private type names (0: none, or a malformed name).
UINT FormatOfPrivateType(const std::string& type) {
    std::string name;
    if (type == kExplorerPrivate)
        name = type;
    else if (type.compare(0, std::strlen(kPrivatePrefix), kPrivatePrefix) != 0 ||
             !Unescape(type.substr(std::strlen(kPrivatePrefix)), name))
        return 0;
    std::u16string wide;
    // Names of 256 units or more are refused, since FormatName could not read them back whole.
    if (!NerUtf8ToUtf16(name, wide) || wide.empty() || wide.size() >= 256)
        return 0;
    return RegisterClipboardFormatW(reinterpret_cast<LPCWSTR>(wide.c_str()));
}

std::vector<std::string> NerMimeTypesOfFormats(const std::vector<UINT>& formats) {
    std::vector<std::string> types;
    for (UINT f : formats) {
        if (f == CF_UNICODETEXT || f == CF_TEXT) {
            AddOnce(types, kUtf8String);
            AddOnce(types, kTextUtf8);
        } else if (f == CF_HDROP) {
            AddOnce(types, kUriList);
            AddOnce(types, kGnomeFiles);
        } else if (f >= 0xC000) {
            std::u16string name = FormatName(f);
            if (!name.empty())
                AddOnce(types, PrivateTypeOf(name));
        }
    }
    return types;
}

bool NerMimeFromFormats(const std::string& type, const NerFormatReader& read, std::string& bytes) {
    if (type == kUtf8String || type == kTextUtf8)
        return TextOf(read, bytes);
    if (type == kUriList || type == kGnomeFiles) {
        std::vector<std::u16string> paths;
        // Both file types are made from the same CF_HDROP block, so without a readable one neither
        // can be served.
        if (!PathsOf(read, paths))
            return false;
        std::string list = NerUriListOfPaths(paths);
        if (type == kUriList) {
            bytes = list;
            return true;
        }
        // The copied-files list: the verb, then one URL a line without a last line end.
        std::string effect;
        bool cut = false;
        if (read(PreferredDropEffectFormat(), effect) && effect.size() >= 4) {
            DWORD v;
            std::memcpy(&v, effect.data(), 4);
            // Only an effect of exactly move counts as a cut; a block allowing both copy and move
            // is served as "copy".
            cut = v == DROPEFFECT_MOVE;
        }
        bytes = cut ? "cut" : "copy";
        size_t at = 0;
        while (at < list.size()) {
            size_t eol = list.find("\r\n", at);
            bytes += "\n" + list.substr(at, eol - at);
            at = eol + 2;
        }
        return true;
    }
    UINT f = FormatOfPrivateType(type);
    return f != 0 && read(f, bytes);
}

// The reverse of NerMimeTypesOfFormats, which reads nothing but the names. Each format appears
// once, in the order of the first type that gives it; types that match nothing are dropped because
// their number is 0.
std::vector<UINT> NerFormatsOfMimeTypes(const std::vector<std::string>& types) {
    std::vector<UINT> formats;
    auto add = [&](UINT f) {
        if (f != 0 && std::find(formats.begin(), formats.end(), f) == formats.end())
            formats.push_back(f);
    };
    for (const std::string& t : types) {
        if (t == kUtf8String || t == kTextUtf8 || t == kTextPlain || t == kLatin1String) {
            add(CF_UNICODETEXT);
            add(CF_TEXT);
        } else if (t == kUriList || t == kGnomeFiles) {
            add(CF_HDROP);
            // Only the copied-files list carries a verb, so the drop effect is not offered for a
            // plain URI list.
            if (t == kGnomeFiles)
                add(PreferredDropEffectFormat());
        } else {
            add(FormatOfPrivateType(t));
        }
    }
    return formats;
}

bool NerFormatFromMime(UINT format, const std::vector<std::string>& types, const NerMimeFetcher& fetch,
                       std::string& bytes) {
    // A private type of the program itself carries the block as it was.
    std::u16string name = format >= 0xC000 ? FormatName(format) : std::u16string();
    if (!name.empty()) {
        std::string type = PrivateTypeOf(name);
        // If the private type is listed, its fetch decides and there is no fallback, even for a
        // format that could also be made from a file list.
        if (Has(types, type.c_str()))
            return fetch(type, bytes);
    }
    if (format == CF_UNICODETEXT || format == CF_TEXT) {
        // UTF-8 straight into the block, without a text in between.
        for (const char* t : {kUtf8String, kTextUtf8, kTextPlain}) {
            std::string utf8;
            if (Has(types, t) && fetch(t, utf8)) {
                size_t end = utf8.find('\0');
                if (end != std::string::npos)
                    utf8.resize(end);
                if (format == CF_UNICODETEXT)
                    return Utf8ToWideBlock(utf8, bytes);
                if (!ValidUtf8(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size()))
                    return false;
                bytes = std::move(utf8);
                bytes.push_back('\0');
                return true;
            }
        }
    }
    if (format == CF_UNICODETEXT || format == CF_TEXT) {
        // Reached only when no UTF-8 type could be fetched, which leaves the Latin-1 STRING. For
        // CF_TEXT it is re-encoded, so the byte E9 becomes C3 A9.
        std::u16string text;
        if (!ForeignText(types, fetch, text))
            return false;
        if (format == CF_TEXT) {
            bytes = NerUtf16ToUtf8(text);
            bytes.push_back('\0');
        } else {
            // One unit more than the text is copied, which takes in the zero that c_str
            // guarantees.
            bytes.assign(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * 2);
        }
        return true;
    }
    if (format == CF_HDROP || format == PreferredDropEffectFormat()) {
        std::vector<std::u16string> paths;
        bool cut = false;
        if (!ForeignPaths(types, fetch, paths, cut))
            return false;
        if (format == CF_HDROP) {
            bytes = NerDropFilesBlock(paths);
        } else {
            DWORD v = cut ? DROPEFFECT_MOVE : DROPEFFECT_COPY;
            bytes.assign(reinterpret_cast<const char*>(&v), 4);
        }
        return true;
    }
    return false;
}

HGLOBAL NerBlockFromMime(UINT format, const std::vector<std::string>& types,
                         const NerMimePieceFetcher& fetch) {
    std::vector<std::string> rest = types;
    if (format == CF_UNICODETEXT || format == CF_TEXT) {
        for (const char* t : {kUtf8String, kTextUtf8, kTextPlain}) {
            if (!Has(types, t))
                continue;
            // A new sink for each type, so pieces that came before a failed fetch do not end up in
            // front of the next type's text.
            CTextBlockSink sink(format == CF_UNICODETEXT);
            // Once a type was fetched its text is final: if it proves not to be UTF-8, Finish
            // gives null and no other type is tried.
            if (fetch(t, sink))
                return sink.Finish();
        }
        // The UTF-8 types gave nothing: they are not asked again below.
        rest.erase(std::remove_if(rest.begin(), rest.end(),
                                  [](const std::string& t) {
                                      return t == kUtf8String || t == kTextUtf8 || t == kTextPlain;
                                  }),
                   rest.end());
    }
    // Lets the conversions that need all bytes at once use the piecewise fetch, by gathering the
    // pieces in a string.
    NerMimeFetcher whole = [&](const std::string& type, std::string& bytes) {
        CNerStringSink sink(bytes);
        return fetch(type, sink);
    };
    std::string bytes;
    if (!NerFormatFromMime(format, rest, whole, bytes))
        return nullptr;
    // The caller owns the returned block. Null means either that nothing could be converted or
    // that the allocation failed.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (h != nullptr && !bytes.empty()) {
        std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
        GlobalUnlock(h);
    }
    return h;
}

} // namespace NER::gui
