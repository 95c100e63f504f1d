/*
 * Manages the memory blocks behind the strings and offers helpers that split, escape and decode
 * text of both character widths. A block is a header followed by its characters; the header's
 * reference count tells whether the block is shared, private or, when negative, locked to one
 * owner. Allocate and Resize both ask the test hook first, whose two atomic counters are shared by
 * all threads. The helpers work on top of the string class, mostly through one template per task
 * with a thin function for each width.
 */
#include "portable/base/ner-string.h"

#include <new>

namespace NER {

// Constant-initialised, so a string made by any static initialiser, on any thread, finds it
// ready: no first-use set-up, no flag to race on.
alignas(8) constinit CStringEmptyBlock CStringHeader::EmptyInstance = {{0, 0, 2}, 0};

namespace {

// The first counter holds how many allocations are still to fail, the second how many may succeed
// before that begins.
std::atomic<int> g_nFailAllocations{0};
std::atomic<int> g_nAllocationsBeforeFailing{0};

constexpr int kHeaderBytes = static_cast<int>(sizeof(CStringHeader));

// Turns a block size into a capacity without the terminator: 40 bytes behind the header at 2 bytes
// each give 19 characters. Taking it from the real size makes spare bytes in the block usable.
int AllocLengthOf(int64_t bytes, int charsize) {
    return static_cast<int>((bytes - kHeaderBytes) / charsize - 1);
}

} // namespace

// With n 2 and after 3, the next three allocations pass, two fail and later ones pass again. An n
// of 0 or less switches the hook off. The skip count is stored first because the other counter is
// what arms the hook.
void NerStringFailAllocationsForTest(int n, int after) {
    g_nAllocationsBeforeFailing.store(n > 0 && after > 0 ? after : 0);
    g_nFailAllocations.store(n < 0 ? 0 : n);
}

bool NerStringAllocationShouldFail() {
    int n = g_nFailAllocations.load(std::memory_order_relaxed);
    if (n <= 0)
        return false;
    int skip = g_nAllocationsBeforeFailing.load(std::memory_order_relaxed);
    // A failed exchange reloads skip, so concurrent threads each use up a different unit. If
    // others take the last one, control falls through to the failures.
    while (skip > 0) {
        if (g_nAllocationsBeforeFailing.compare_exchange_weak(skip, skip - 1))
            return false;
    }
    while (n > 0) {
        if (g_nFailAllocations.compare_exchange_weak(n, n - 1))
            return true;
    }
    // Other threads consumed the remaining failures in the meantime, so this allocation may
    // proceed.
    return false;
}

CStringHeader* CStringHeader::Allocate(int n, int charsize) {
    // The range is checked before the byte count is computed. Null is the only sign of failure
    // here; reporting it is left to the caller.
    if (n < 0 || n > MaxChars(charsize) || NerStringAllocationShouldFail())
        return nullptr;
    int64_t bytes = BlockBytes(n, charsize);
    void* block = std::malloc(static_cast<size_t>(bytes));
    if (!block)
        return nullptr;
    // The block starts with length 0 and one reference, which belongs to the caller. The
    // characters are not initialised, so the caller must write the terminator as well as the text.
    return new (block) CStringHeader{0, AllocLengthOf(bytes, charsize), 1};
}

CStringHeader* CStringHeader::Resize(CStringHeader* h, int n, int charsize) {
    if (n < 0 || n > MaxChars(charsize) || NerStringAllocationShouldFail())
        return nullptr;
    // The header is read before realloc, since h may no longer be used once the block has moved.
    // The caller must be the only holder, because other strings would keep the old address.
    int32_t length = h->m_nDataLength;
    int32_t refs = h->m_nRefs.load(std::memory_order_relaxed);
    int64_t bytes = BlockBytes(n, charsize);
    // If realloc fails, the old block stays valid and still belongs to the caller.
    void* block = std::realloc(h, static_cast<size_t>(bytes));
    if (!block)
        return nullptr;
    // realloc moved the bytes; the header is set up again over them with the same values.
    return new (block) CStringHeader{length, AllocLengthOf(bytes, charsize), refs};
}

CStringHeader* CStringHeader::AddRefOrCopy(CStringHeader* h, int charsize) {
    // A count that is not negative can be shared by adding a reference. A negative one marks a
    // locked block, whose owner may write to it directly, so the other string gets its own copy.
    if (h->m_nRefs.load(std::memory_order_relaxed) >= 0) {
        AddRef(h);
        return h;
    }
    int len = h->m_nDataLength;
    CStringHeader* copy = Allocate(len, charsize);
    if (!copy) {
        AtlThrow(E_OUTOFMEMORY, "ner-string", 1241);
        // The result is never null: callers take the text address from it without a test, and see
        // an empty string when memory runs out.
        return GetEmpty();
    }
    // One character more than the length is copied, which brings the terminator along.
    std::memcpy(reinterpret_cast<char*>(copy) + kHeaderBytes, reinterpret_cast<const char*>(h) + kHeaderBytes,
                (static_cast<size_t>(len) + 1) * static_cast<size_t>(charsize));
    copy->m_nDataLength = len;
    return copy;
}

void CStringHeader::FreeBlock(CStringHeader* h) {
    // The shared empty header is static; its count starts at 2 so balanced use never gets
    // here, and unbalanced use must not free it either.
    if (h != &EmptyInstance.m_header)
        std::free(h);
}

int NerSafeStringLength(const char* s) {
    if (!s)
        return 0;
    size_t n = std::strlen(s);
    // A length that does not fit an int is capped at the largest int instead of wrapping to a
    // negative value. Null counts as an empty string.
    return n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

int NerSafeStringLength(const char16_t* s) {
    if (!s)
        return 0;
    const char16_t* p = s;
    while (*p)
        ++p;
    size_t n = static_cast<size_t>(p - s);
    return n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

// ---- utilities ----------------------------------------------------------------------------

namespace {

// Cuts s at index at and leaves out skip characters of separator: "key=value" with at 3 and skip 1
// gives "key" and "value". A negative at means not found; then before gets the whole text, after
// becomes empty and the result is false.
template <class S>
bool SplitAt(const S& s, S& before, S& after, int at, int skip) {
    if (at < 0) {
        // This order matters when after is s itself: the text has to be stored in before first, as
        // emptying after would lose it.
        before = s;
        after.Empty();
        return false;
    }
    // before or after may be s itself: both parts are taken before either is stored.
    S head = s.Left(at);
    S tail = s.Mid(at + skip);
    before = head;
    after = tail;
    return true;
}

template <class S, class T>
bool StripPrefixNoCase(const S& s, const S& prefix, S& rest) {
    if (!s.StartsWithNoCase(prefix))
        return false;
    // Mid builds a separate string before the assignment, so rest may be s itself. Without a match
    // rest is left unchanged.
    rest = s.Mid(prefix.GetLength());
    return true;
}

// Returns the character to write behind the backslash, or 0 if c needs no escape. Counting and
// writing in Escape both use it, so the reserved room always fits the output.
template <class T>
int EscapeOf(T c) {
    switch (c) {
    case '\\':
        return '\\';
    case '"':
        return '"';
    case '\r':
        return 'r';
    case '\n':
        return 'n';
    case '\t':
        return 't';
    default:
        return 0;
    }
}

template <class S, class T>
S Escape(const S& s) {
    const T* text = s.GetString();
    int len = s.GetLength();
    // Each escaped character takes one extra place: a, a quote and b have length 3 and extra 1, so
    // 4 characters are written. Text without any is returned as it is.
    int extra = 0;
    for (int i = 0; i < len; ++i)
        extra += EscapeOf(text[i]) ? 1 : 0;
    if (extra == 0)
        return s;
    S out;
    T* w = out.PrepareWrite(len + extra);
    if (!w)
        return s;
    for (int i = 0; i < len; ++i) {
        if (int e = EscapeOf(text[i])) {
            *w++ = '\\';
            *w++ = static_cast<T>(e);
        } else {
            *w++ = text[i];
        }
    }
    out.SetLength(len + extra);
    return out;
}

template <class S, class T>
void Unescape(S& s) {
    // This pointer stays valid through the decoding because s is changed only by the last
    // assignment.
    const T* text = s.GetString();
    int len = s.GetLength();
    int i = 0;
    // The search leaves out the last character, since an escape needs one more character behind
    // its backslash.
    while (i < len - 1 && text[i] != '\\')
        ++i;
    if (i >= len - 1)
        return; // no backslash, or only a last one with no escape before it: kept as it is
    // Built lazily: the part before the first escape, then the rest as it is decoded.
    S out(text, i);
    while (i < len) {
        T c = text[i];
        if (c != '\\') {
            out.AppendChar(c);
            ++i;
            continue;
        }
        if (i == len - 1)
            break; // a last backslash after an escape is dropped
        T next = text[i + 1];
        switch (next) {
        case 'b':
            c = '\b';
            break;
        case 'n':
            c = '\n';
            break;
        case 'r':
            c = '\r';
            break;
        case 't':
            c = '\t';
            break;
        // An escaped backslash or quote stands for itself, and an unknown escape just loses its
        // backslash, so \q becomes q.
        default:
            c = next;
            break;
        }
        out.AppendChar(c);
        i += 2;
    }
    s = out;
}

} // namespace

bool NerSplitAtChar(const CStringW& s, CStringW& before, CStringW& after, char16_t ch) {
    // FindChar returns -1 when ch does not occur, which SplitAt treats as not found.
    return SplitAt(s, before, after, s.FindChar(ch), 1);
}
bool NerSplitAtChar(const CStringA& s, CStringA& before, CStringA& after, char ch) {
    return SplitAt(s, before, after, s.FindChar(ch), 1);
}
bool NerSplitAtString(const CStringW& s, CStringW& before, CStringW& after, const char16_t* sep) {
    // The whole separator is skipped, so its length is passed along. A null separator is never
    // found.
    return SplitAt(s, before, after, s.Find(sep), NerSafeStringLength(sep));
}
bool NerSplitAtString(const CStringA& s, CStringA& before, CStringA& after, const char* sep) {
    return SplitAt(s, before, after, s.Find(sep), NerSafeStringLength(sep));
}

CStringW NerPrefixBeforeChar(const CStringW& s, char16_t ch) {
    int at = s.FindChar(ch);
    return at < 0 ? s : s.Left(at);
}
CStringA NerPrefixBeforeChar(const CStringA& s, char ch) {
    int at = s.FindChar(ch);
    return at < 0 ? s : s.Left(at);
}
CStringW NerSuffixAfterLastChar(const CStringW& s, char16_t ch) {
    int at = s.ReverseFind(ch);
    // Without ch the whole text is returned, not an empty string: "a/b/c" with '/' gives "c",
    // "abc" gives "abc" and "a/" gives an empty result.
    return at < 0 ? s : s.Mid(at + 1);
}
CStringA NerSuffixAfterLastChar(const CStringA& s, char ch) {
    int at = s.ReverseFind(ch);
    return at < 0 ? s : s.Mid(at + 1);
}

bool NerStripPrefixNoCase(const CStringW& s, const CStringW& prefix, CStringW& rest) {
    // The character type appears in no parameter of the template, so it cannot be deduced and is
    // named explicitly.
    return StripPrefixNoCase<CStringW, char16_t>(s, prefix, rest);
}
bool NerStripPrefixNoCase(const CStringA& s, const CStringA& prefix, CStringA& rest) {
    return StripPrefixNoCase<CStringA, char>(s, prefix, rest);
}

CStringW NerEscapeString(const CStringW& s) {
    return Escape<CStringW, char16_t>(s);
}
CStringA NerEscapeString(const CStringA& s) {
    return Escape<CStringA, char>(s);
}
void NerUnescapeString(CStringW& s) {
    Unescape<CStringW, char16_t>(s);
}
void NerUnescapeString(CStringA& s) {
    Unescape<CStringA, char>(s);
}

CStringA NerUrlUnescapeA(const CStringA& s) {
    const char* text = s.GetString();
    int len = s.GetLength();
    CStringA out;
    bool started = false; // the output is made only once the first escape is met
    int i = 0;
    // Copies the plain text before the first escape, once; later calls do nothing. From then on
    // the loop must append each ordinary character itself.
    auto start = [&](int upTo) {
        if (!started) {
            out.SetString(text, upTo);
            started = true;
        }
    };
    while (i < len) {
        char c = text[i];
        if (c == '%') {
            start(i);
            int value = 0, digits = 0;
            // The bound is tested before the character is read. A single digit is enough: "%4G"
            // gives the byte 4 followed by "G". Two digits reach at most 255, which fits one byte.
            while (digits < 2 && i + 1 + digits < len && NerHexDigitValue(text[i + 1 + digits]) >= 0) {
                value = value * 16 + NerHexDigitValue(text[i + 1 + digits]);
                ++digits;
            }
            if (digits) {
                out.AppendChar(static_cast<char>(value));
                i += 1 + digits;
            } else {
                // A "%" without a digit is dropped; a "%" behind it stands for one "%" and is
                // then read again as the start of an escape of its own.
                if (i + 1 < len && text[i + 1] == '%')
                    out.AppendChar('%');
                // Only the first "%" is passed over, so "%%41" yields "%" and then decodes "%41"
                // to "A".
                i += 1;
            }
            continue;
        }
        if (c == '\\' && i + 1 < len && text[i + 1] == 'u') {
            start(i);
            int value = 0, digits = 0;
            while (digits < 4 && i + 2 + digits < len && NerHexDigitValue(text[i + 2 + digits]) >= 0) {
                value = value * 16 + NerHexDigitValue(text[i + 2 + digits]);
                ++digits;
            }
            out.AppendChar(digits && value < 256 ? static_cast<char>(value) : '?');
            i += 2 + digits;
            continue;
        }
        if (started)
            out.AppendChar(c);
        ++i;
    }
    return started ? out : s;
}

} // namespace NER
