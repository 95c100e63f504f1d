// The library's reference-counted, copy-on-write strings: CStringW (UTF-16 code units) and
// CStringA (bytes), the two instances of NER::CStringT.
//
// A string object is one pointer to the first character of a heap block that starts with a
// CStringHeader (length, allocated length, reference count: three signed 32-bit fields) and
// continues with the characters and a zero terminator. Invariants, held by every member:
//   - the pointer is never null: an empty string points at the shared empty header, a static
//     block that is never freed (its count starts at 2, so balanced use never ends it);
//   - 0 <= length <= allocated length, and the text is terminated at index length;
//   - a block is shared only while its count is at least 2, and then it is read-only: every
//     member that changes characters first makes the block private (copy on write);
//   - a negative count marks a locked block (LockBuffer): private to one string, never shared,
//     copied instead of shared, freed by its owner's release.
// Blocks come from malloc/realloc/free: block size = (n + 1) * charsize + 12 rounded up to a
// multiple of 8, the slack going to the allocated length. Exhausted memory and bad arguments
// are reported through AtlThrow/NerAssertReport (source "ner-string"), which return; no member
// throws, and a member that cannot get a writable buffer leaves the string as it was.
//
// Threads: reference counts change only by atomic operations, so strings that share one block
// may be copied, read and destroyed on different threads at the same time. One string object
// is not safe for concurrent use: its owner serialises every change to it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/types.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-chartraits.h"
#include "portable/base/ner-format.h"
#include "portable/base/ner-relocate.h"

namespace NER {

struct CStringEmptyBlock;

// The header in front of every string's characters.
struct CStringHeader {
    int32_t m_nDataLength;        // characters of the text, without the terminator
    int32_t m_nAllocLength;       // capacity in characters, without the terminator slot
    std::atomic<int32_t> m_nRefs; // holders; negative: locked by its one owner

    // Bytes of the block that holds n characters and a terminator of charsize bytes each.
    static constexpr int64_t BlockBytes(int64_t n, int charsize) {
        return ((n + 1) * charsize + static_cast<int64_t>(sizeof(int32_t) * 3) + 7) & ~int64_t{7};
    }
    // Largest character count a block may be asked for: its allocated length must stay a
    // signed 32-bit value, and so must every length computed from it.
    static constexpr int32_t MaxChars(int charsize) { return (0x7FFFFFF0 - 16) / charsize - 1; }

    // A new block for at least n characters: length 0, count 1. Null when n is out of range
    // or the heap is exhausted (no report here).
    static CStringHeader* Allocate(int n, int charsize);
    // Reallocates h for at least n characters, keeping length and count. Null on failure, h
    // then still valid.
    static CStringHeader* Resize(CStringHeader* h, int n, int charsize);
    static void AddRef(CStringHeader* h);
    static void Release(CStringHeader* h);
    // The header a new holder of h keeps: h itself with one more reference, or, when h is
    // locked, a private copy of its text (the shared empty header, reported, when that copy
    // cannot be allocated).
    static CStringHeader* AddRefOrCopy(CStringHeader* h, int charsize);
    static CStringHeader* GetEmpty();

    // The shared empty header and the zero word that is the empty text of both widths.
    static CStringEmptyBlock EmptyInstance;

private:
    static void FreeBlock(CStringHeader* h);
};

struct CStringEmptyBlock {
    CStringHeader m_header;
    int32_t m_nText;
};

static_assert(sizeof(std::atomic<int32_t>) == 4, "the count is a 32-bit field of the header");
static_assert(std::atomic<int32_t>::is_always_lock_free, "string counts must not take a lock");
static_assert(sizeof(CStringHeader) == 12, "the header is three 32-bit fields");
static_assert(offsetof(CStringHeader, m_nAllocLength) == 4 && offsetof(CStringHeader, m_nRefs) == 8);
static_assert(offsetof(CStringEmptyBlock, m_nText) == sizeof(CStringHeader),
              "the empty text lies directly behind the empty header");

// The shared empty header is never freed and its count never falls below 2, so it is not
// counted at all: every empty string of every thread would otherwise write that one cache line,
// and threads busy with strings would wait on each other there.
inline void CStringHeader::AddRef(CStringHeader* h) {
    if (h != &EmptyInstance.m_header)
        h->m_nRefs.fetch_add(1, std::memory_order_relaxed);
}

inline void CStringHeader::Release(CStringHeader* h) {
    if (h == &EmptyInstance.m_header)
        return;
    // The holder that takes the count to 0 (or, for a locked block, below) frees it; the
    // acquire half makes every other holder's reads happen before the free.
    if (h->m_nRefs.fetch_sub(1, std::memory_order_acq_rel) <= 1)
        FreeBlock(h);
}

inline CStringHeader* CStringHeader::GetEmpty() {
    AddRef(&EmptyInstance.m_header);
    return &EmptyInstance.m_header;
}

// Characters before the terminator; 0 for a null pointer. Clamped to the largest 32-bit value.
int NerSafeStringLength(const char* s);
int NerSafeStringLength(const char16_t* s);

// Test seam: after `after` more successful ones, the next n string-block and scratch-buffer
// allocations fail as if the heap were exhausted, so the out-of-memory paths can be
// exercised. n = 0 turns it off.
void NerStringFailAllocationsForTest(int n, int after = 0);
bool NerStringAllocationShouldFail();

// The width-dependent parts of the strings, over the character traits of that width.
template <class T, class ChTraits = ChTraitsSingle<T>>
struct NerStrTrait : ChTraits {
    static_assert(std::is_same_v<T, char16_t> || std::is_same_v<T, char>);
    using XCHAR = T;
    using YCHAR = std::conditional_t<std::is_same_v<T, char16_t>, char, char16_t>;
    static constexpr bool kWide = std::is_same_v<T, char16_t>;

    // Width conversion, value for value: a byte widens to the code unit of the same value; a
    // code unit narrows to its byte when below 256, to "?" otherwise.
    static T ConvertChar(YCHAR c) {
        if constexpr (kWide)
            return static_cast<char16_t>(static_cast<unsigned char>(c));
        else
            return static_cast<uint16_t>(c) < 256 ? static_cast<char>(static_cast<unsigned char>(c)) : '?';
    }
    static const T* FindSubstring(const T* text, const T* pattern) {
        if constexpr (kWide)
            return ChTraits::FindString(text, pattern);
        else
            return std::strstr(text, pattern);
    }
    // Narrow case change folds only A-Z: it stands for the C run time in its default locale,
    // which no program changes.
    static T CharLower(T c) {
        if constexpr (kWide)
            return NerCharLower(c);
        else
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    static T CharUpper(T c) {
        if constexpr (kWide)
            return NerCharUpper(c);
        else
            return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
    }
    static T AsciiLower(T c) { return (c >= 'A' && c <= 'Z') ? static_cast<T>(c + ('a' - 'A')) : c; }
    // A narrow byte is tested as a signed value, so only 0x09-0x0D and 0x20 are white space
    // and the bytes of multi-byte sequences are never trimmed.
    static bool IsSpace(T c) {
        if constexpr (kWide)
            return NerIsSpace(c);
        else
            return NerIsSpace(static_cast<char16_t>(static_cast<signed char>(c)));
    }
    static int FormatLength(const T* format, NerArgList args) {
        if constexpr (kWide)
            return NerFormatLengthW(format, args);
        else
            return NerFormatLengthA(format, args);
    }
    static int Vsnprintf(T* buffer, int capacity, const T* format, NerArgList args) {
        if constexpr (kWide)
            return NerVsnprintfW(buffer, capacity, format, args);
        else
            return NerVsnprintfA(buffer, capacity, format, args);
    }
};

// Scratch storage of the library: N elements inside the object, the heap only for more.
// Elements are trivially copyable and left uninitialised.
template <class T, size_t N>
class CNerTempBuffer {
    static_assert(std::is_trivially_copyable_v<T> && N > 0);

public:
    CNerTempBuffer() = default;
    explicit CNerTempBuffer(size_t n) { Allocate(n); }
    CNerTempBuffer(const CNerTempBuffer&) = delete;
    CNerTempBuffer& operator=(const CNerTempBuffer&) = delete;
    ~CNerTempBuffer() { FreeHeap(); }

    // Storage for n elements; the old contents are not kept.
    T* Allocate(size_t n) {
        if (!(n < (SIZE_MAX / sizeof(T)))) {
            NerAssertReport("ner-string", 1859, 0, u"nElements < (SIZE_MAX / sizeof(T))", 1);
            return nullptr;
        }
        if (m_p && n <= m_nCapacity)
            return m_p;
        FreeHeap();
        if (n <= N) {
            m_p = m_inside;
            m_nCapacity = N;
        } else {
            m_p = NerStringAllocationShouldFail() ? nullptr : static_cast<T*>(std::malloc(n * sizeof(T)));
            m_nCapacity = m_p ? n : 0;
        }
        if (!(m_p != nullptr))
            NerAssertReport("ner-string", 1860, 0, u"m_p!=NULL", 1);
        return m_p;
    }
    // Storage for n elements keeping the first min(old capacity, n) elements; moves them
    // between the inside storage and the heap as the size crosses N.
    T* Reallocate(size_t n) {
        if (!(n < (SIZE_MAX / sizeof(T)))) {
            NerAssertReport("ner-string", 1869, 0, u"nElements < (SIZE_MAX / sizeof(T))", 1);
            return nullptr;
        }
        size_t keep = std::min(m_p ? m_nCapacity : 0, n);
        bool onHeap = m_p && m_p != m_inside;
        if (n <= N) {
            if (onHeap) {
                std::memcpy(m_inside, m_p, keep * sizeof(T));
                std::free(m_p);
            }
            m_p = m_inside;
            m_nCapacity = N;
        } else if (onHeap) {
            T* p =
                NerStringAllocationShouldFail() ? nullptr : static_cast<T*>(std::realloc(m_p, n * sizeof(T)));
            if (p) {
                m_p = p;
                m_nCapacity = n;
            } else {
                NerAssertReport("ner-string", 1870, 0, u"m_p!=NULL", 1);
                return nullptr; // the old heap storage stays, and is freed with the buffer
            }
            return m_p;
        } else {
            T* p = NerStringAllocationShouldFail() ? nullptr : static_cast<T*>(std::malloc(n * sizeof(T)));
            if (p) {
                if (keep)
                    std::memcpy(p, m_p, keep * sizeof(T));
                m_p = p;
                m_nCapacity = n;
            }
        }
        if (!(m_p != nullptr) || m_nCapacity < n) {
            NerAssertReport("ner-string", 1870, 0, u"m_p!=NULL", 1);
            return nullptr;
        }
        return m_p;
    }
    T* Get() const {
        if (!(m_p != nullptr))
            NerAssertReport("ner-string", 1849, 0, u"m_p != NULL", 1);
        return m_p;
    }
    operator T*() const { return Get(); }
    size_t GetCapacity() const { return m_p ? m_nCapacity : 0; }
    bool IsOnHeap() const { return m_p && m_p != m_inside; }

private:
    void FreeHeap() {
        if (m_p && m_p != m_inside)
            std::free(m_p);
        m_p = nullptr;
        m_nCapacity = 0;
    }

    T* m_p = nullptr;
    size_t m_nCapacity = 0;
    T m_inside[N];
};

template <class T, class Traits>
class CStringT {
public:
    using XCHAR = T;
    using YCHAR = typename Traits::YCHAR;
    using StringTraits = Traits;
    static constexpr int kCharSize = static_cast<int>(sizeof(T));

    // --- construction and destruction ---------------------------------------------------

    CStringT() noexcept : m_pszData(TextOf(CStringHeader::GetEmpty())) {}
    CStringT(const CStringT& src)
        : m_pszData(TextOf(CStringHeader::AddRefOrCopy(src.GetHeader(), kCharSize))) {}
    CStringT(const T* psz) : CStringT() { AssignCString(psz); }
    // Exactly n characters from p, terminated or not; allocates its own block also for n = 0.
    CStringT(const T* p, int n);
    explicit CStringT(const YCHAR* psz) : CStringT() { *this = psz; }
    // n copies of one character (n <= 0: empty); the other width is converted first.
    CStringT(T ch, int n) : CStringT() { FillChar(ch, n); }
    CStringT(YCHAR ch, int n) : CStringT() { FillChar(ch, n); }
    ~CStringT() { CStringHeader::Release(GetHeader()); }

    // --- memory ----------------------------------------------------------------------------

    // A writable buffer of at least n characters with the text kept, or null.
    T* PrepareWrite(int n) {
        CStringHeader* h = GetHeader();
        if (h->m_nRefs.load(std::memory_order_acquire) <= 1 && h->m_nAllocLength >= n)
            return m_pszData;
        return Reallocate(n) ? m_pszData : nullptr;
    }
    bool Reallocate(int n);
    bool Fork(int n);
    bool ResizeBuffer(int n);
    int SetLength(int n);
    void Truncate(int n);
    void Empty();
    T* GetBuffer();
    T* GetBuffer(int n) { return PrepareWrite(n); }
    void ReleaseBuffer(int n = -1);
    void ReleaseBufferSetLength(int n) { ReleaseBuffer(n); }
    T* LockBuffer();

    CStringHeader* GetHeader() const {
        return reinterpret_cast<CStringHeader*>(reinterpret_cast<char*>(m_pszData) - sizeof(CStringHeader));
    }
    int GetAllocLength() const { return GetHeader()->m_nAllocLength; }

    // --- assignment and append -----------------------------------------------------------

    bool SetString(const T* p, int n);
    CStringT& operator=(const CStringT& src);
    CStringT& AssignCString(const T* psz) {
        SetString(psz, NerSafeStringLength(psz));
        return *this;
    }
    CStringT& operator=(const T* psz) { return AssignCString(psz); }
    CStringT& operator=(const YCHAR* psz);
    CStringT& Append(const T* p, int n);
    CStringT& AppendString(const CStringT& s) { return Append(s.m_pszData, s.GetLength()); }
    CStringT& AppendCString(const T* psz) { return Append(psz, NerSafeStringLength(psz)); }
    CStringT& AppendChar(T ch);
    CStringT& operator+=(const CStringT& s) { return AppendString(s); }
    CStringT& operator+=(const T* psz) { return AppendCString(psz); }
    CStringT& operator+=(T ch) { return AppendChar(ch); }
    CStringT& operator+=(const YCHAR* psz) {
        CStringT converted(psz);
        return AppendString(converted);
    }
    CStringT& Concatenate(const T* p1, int n1, const T* p2, int n2);

    // --- character access ----------------------------------------------------------------

    T GetAt(int i) const { return CharAt(i, 664); }
    T operator[](int i) const { return CharAt(i, 786); }
    int GetLength() const { return GetHeader()->m_nDataLength; }
    bool IsEmpty() const { return GetLength() == 0; }
    const T* GetString() const { return m_pszData; }
    operator const T*() const { return m_pszData; }

    // --- formatting ------------------------------------------------------------------------

    template <class... A>
    void Format(const T* format, const A&... args) {
        auto slots = NerPackFormatArgs(args...);
        FormatV(format, NerArgListOf(slots));
    }
    template <class... A>
    void AppendFormat(const T* format, const A&... args) {
        auto slots = NerPackFormatArgs(args...);
        AppendFormatV(format, NerArgListOf(slots));
    }
    void FormatV(const T* format, NerArgList args);
    void AppendFormatV(const T* format, NerArgList args);

    // --- search ------------------------------------------------------------------------------

    int Find(const T* sub, int start = 0) const;
    int FindChar(T ch, int start = 0) const;
    int ReverseFind(T ch) const;
    int FindOneOf(const T* set, int start = 0) const;

    // --- substrings ----------------------------------------------------------------------

    CStringT Mid(int start, int count) const;
    CStringT Mid(int start) const { return Mid(start, GetLength() - std::max(start, 0)); }
    CStringT Left(int n) const;
    CStringT Right(int n) const;
    CStringT SpanIncluding(const T* set) const;
    CStringT SpanExcluding(const T* set) const;
    CStringT Tokenize(const T* set, int& start) const;

    // --- comparison --------------------------------------------------------------------------

    // Against a C string: up to its terminator. Against a string: every character of both.
    bool operator==(const T* s) const { return Traits::StringCompare(m_pszData, s ? s : EmptyText()) == 0; }
    bool operator==(const CStringT& s) const {
        return m_pszData == s.m_pszData ||
               (GetLength() == s.GetLength() &&
                std::memcmp(m_pszData, s.m_pszData, static_cast<size_t>(GetLength()) * sizeof(T)) == 0);
    }
    int Compare(const T* s) const { return Traits::StringCompare(m_pszData, s ? s : EmptyText()); }
    int CompareNoCase(const T* s) const {
        return Traits::StringCompareIgnore(m_pszData, s ? s : EmptyText());
    }
    bool StartsWith(const T* prefix) const;
    bool StartsWith(const CStringT& prefix) const;
    // Folds A-Z only (the C run time's comparison in its default locale).
    bool StartsWithNoCase(const CStringT& prefix) const {
        return StartsNoCase(prefix.m_pszData, prefix.GetLength());
    }
    bool StartsWithNoCase(const T* prefix) const { return StartsNoCase(prefix, NerSafeStringLength(prefix)); }
    bool EndsWith(const CStringT& suffix) const { return Ends(suffix.m_pszData, suffix.GetLength(), false); }
    bool EndsWith(const T* suffix) const { return Ends(suffix, NerSafeStringLength(suffix), false); }
    // Folds every letter of the case tables (wide) or A-Z (narrow).
    bool EndsWithNoCase(const CStringT& suffix) const {
        return Ends(suffix.m_pszData, suffix.GetLength(), true);
    }
    bool EndsWithNoCase(const T* suffix) const { return Ends(suffix, NerSafeStringLength(suffix), true); }

    // --- changes in place --------------------------------------------------------------------

    void SetAt(int i, T ch);
    int Insert(int index, T ch);
    int Insert(int index, const T* psz);
    int Delete(int index, int count = 1);
    int Replace(const T* pOld, const T* pNew);
    int ReplaceChar(T chOld, T chNew);
    int Remove(T ch);
    CStringT& TrimLeft();
    CStringT& TrimLeft(T ch);
    CStringT& TrimRight();
    CStringT& TrimRight(T ch);
    CStringT& Trim() { return TrimRight().TrimLeft(); }
    CStringT& MakeLower() { return MapChars(&Traits::CharLower); }
    CStringT& MakeUpper() { return MapChars(&Traits::CharUpper); }

private:
    static T* TextOf(CStringHeader* h) {
        return reinterpret_cast<T*>(reinterpret_cast<char*>(h) + sizeof(CStringHeader));
    }
    static const T* EmptyText() { return reinterpret_cast<const T*>(&CStringHeader::EmptyInstance.m_nText); }

    // True when p lies inside this string's block (its text or the capacity behind it): a
    // source there may move or be overwritten once the buffer is prepared for writing. The
    // shared empty header never moves and is never written, so it does not count.
    bool InOwnBlock(const void* p) const {
        int alloc = GetHeader()->m_nAllocLength;
        auto at = reinterpret_cast<uintptr_t>(p);
        auto first = reinterpret_cast<uintptr_t>(m_pszData);
        return p && alloc > 0 && at >= first && at <= first + static_cast<uintptr_t>(alloc) * sizeof(T);
    }
    T CharAt(int i, int line) const {
        if (i < 0 || i > GetLength()) {
            AtlThrow(E_INVALIDARG, "ner-string", line);
            return 0;
        }
        return m_pszData[i];
    }
    template <class C>
    void FillChar(C ch, int n);
    bool ArgsInOwnBlock(const T* format, NerArgList args) const;
    bool StartsNoCase(const T* prefix, int n) const;
    bool Ends(const T* suffix, int n, bool noCase) const;
    CStringT& MapChars(T (*map)(T));

    T* m_pszData;
};

} // namespace NER

#include "portable/base/ner-string-ops.h"

using CStringW = NER::CStringT<char16_t, NER::NerStrTrait<char16_t, NER::ChTraitsSingle<char16_t>>>;
using CStringA = NER::CStringT<char, NER::NerStrTrait<char, NER::ChTraitsSingle<char>>>;

namespace NER {

// A string is one pointer to a counted block, so the arrays may move it bitwise.
template <class T, class Traits>
struct NerTriviallyRelocatable<CStringT<T, Traits>> : std::true_type {};

// Strings go to the formatter as their text: "%s" of a wide format takes a CStringW, "%S" a
// CStringA (and the other way round in a narrow format).
inline NerFormatArg NerMakeFormatArg(const ::CStringW& s) {
    NerFormatArg a{NerArgType::StrW, {}};
    a.p = s.GetString();
    return a;
}
inline NerFormatArg NerMakeFormatArg(const ::CStringA& s) {
    NerFormatArg a{NerArgType::StrA, {}};
    a.p = s.GetString();
    return a;
}

// Library utilities on strings (both widths unless the name ends in A).
bool NerSplitAtChar(const ::CStringW& s, ::CStringW& before, ::CStringW& after, char16_t ch);
bool NerSplitAtChar(const ::CStringA& s, ::CStringA& before, ::CStringA& after, char ch);
bool NerSplitAtString(const ::CStringW& s, ::CStringW& before, ::CStringW& after, const char16_t* sep);
bool NerSplitAtString(const ::CStringA& s, ::CStringA& before, ::CStringA& after, const char* sep);
::CStringW NerPrefixBeforeChar(const ::CStringW& s, char16_t ch);
::CStringA NerPrefixBeforeChar(const ::CStringA& s, char ch);
::CStringW NerSuffixAfterLastChar(const ::CStringW& s, char16_t ch);
::CStringA NerSuffixAfterLastChar(const ::CStringA& s, char ch);
// Prefix compared folding A-Z only; rest is left alone when the result is false.
bool NerStripPrefixNoCase(const ::CStringW& s, const ::CStringW& prefix, ::CStringW& rest);
bool NerStripPrefixNoCase(const ::CStringA& s, const ::CStringA& prefix, ::CStringA& rest);
::CStringW NerEscapeString(const ::CStringW& s);
::CStringA NerEscapeString(const ::CStringA& s);
void NerUnescapeString(::CStringW& s);
void NerUnescapeString(::CStringA& s);
::CStringA NerUrlUnescapeA(const ::CStringA& s);

} // namespace NER
