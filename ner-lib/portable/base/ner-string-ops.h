// The members of NER::CStringT: memory, construction and assignment, formatting, search,
// substrings and changes in place. Include ner-string.h, not this file; it holds only the
// template definitions that would make that header too long to read.
//
// Threads: as ner-string.h. Every member here changes or reads one string object and needs
// its owner's serialisation; only the reference counts are touched atomically.
#pragma once

namespace NER {

// ---- memory -------------------------------------------------------------------------------

template <class T, class Tr>
bool CStringT<T, Tr>::Reallocate(int n) {
    // The requested capacity is raised to the text length first, so asking for less room never
    // cuts the text.
    CStringHeader* h = GetHeader();
    if (n < h->m_nDataLength)
        n = h->m_nDataLength;
    // Sharing is checked before capacity: a shared block that is large enough still may not be
    // written. Fork allocates for the request without the growth step below, which applies only to
    // a block this string holds alone.
    if (h->m_nRefs.load(std::memory_order_acquire) > 1)
        return Fork(n);
    if (h->m_nAllocLength >= n)
        return true;
    // Double up to 1024 characters, then add 1024 at a time, which bounds the slack of
    // long texts. Past 8192 characters the step is an eighth of the capacity: a fixed step
    // made a body read in 32 KiB pieces copy the whole text on every append (quadratic),
    // and an eighth still bounds the slack.
    int64_t alloc = h->m_nAllocLength;
    // A capacity of 1000 grows to 2000, 4096 grows by 1024 to 5120, and 16384 grows by an eighth,
    // 2048, to 18432. The sum is kept in 64 bits so that a large capacity cannot overflow.
    int64_t grown = alloc <= 1024 ? alloc * 2 : alloc + std::max<int64_t>(1024, alloc / 8);
    if (grown < n)
        grown = n;
    // Growth stops at the largest permitted block. A request above that limit is passed on
    // unchanged, so that CStringHeader::Resize refuses it and the caller gets false instead of a
    // buffer that is too small.
    int64_t most = CStringHeader::MaxChars(kCharSize);
    if (grown > most)
        grown = n > most ? n : most;
    return ResizeBuffer(static_cast<int>(grown));
}

// Moves this string to a private block with room for at least n characters. If the allocation
// fails, the string still holds its old block and text, and the caller must not write.
template <class T, class Tr>
bool CStringT<T, Tr>::Fork(int n) {
    CStringHeader* old = GetHeader();
    int len = old->m_nDataLength;
    if (n < len)
        n = len; // a private copy always holds the whole text
    CStringHeader* h = CStringHeader::Allocate(n, kCharSize);
    if (!h) {
        NerAssertReport("ner-string", 1087, 0, u"FALSE", 0);
        return false;
    }
    T* p = TextOf(h);
    std::memcpy(p, m_pszData, static_cast<size_t>(len) * sizeof(T));
    // Allocate leaves the characters uninitialised, so the end of the text is set here. The second
    // zero below marks the end of the requested room; when n equals len both are the same place.
    p[len] = 0;
    h->m_nDataLength = len;
    p[n] = 0;
    // The old block is released only after its text has been copied, since this may be the last
    // reference to it.
    CStringHeader::Release(old);
    m_pszData = p;
    return true;
}

// Enlarges the block without the growth policy of Reallocate. It only grows: a size that is not
// positive, or that the block already offers, is reported as an error and leaves the string as it
// was.
template <class T, class Tr>
bool CStringT<T, Tr>::ResizeBuffer(int n) {
    CStringHeader* h = GetHeader();
    if (h->m_nAllocLength >= n || n <= 0) {
        AtlThrow(E_OUTOFMEMORY, "ner-string", 1172);
        return false;
    }
    // Reallocating a block that others hold (or the static empty one) would pull it from
    // under them: a shared buffer is copied instead.
    if (h->m_nRefs.load(std::memory_order_acquire) > 1)
        return Fork(n);
    // The block may move, so m_pszData is stale until it is set again below. A null result means
    // the old block is still in place, and the string remains usable.
    CStringHeader* moved = CStringHeader::Resize(h, n, kCharSize);
    if (!moved)
        return false;
    T* p = TextOf(moved);
    p[n] = 0;
    m_pszData = p;
    return true;
}

// Stores the length and the terminator together and returns the length now in force. It neither
// allocates nor unshares, so a writer must have obtained a private block with room for n
// characters before calling it. An invalid length is reported and changes nothing.
template <class T, class Tr>
int CStringT<T, Tr>::SetLength(int n) {
    CStringHeader* h = GetHeader();
    if (n < 0 || n > h->m_nAllocLength) {
        AtlThrow(E_INVALIDARG, "ner-string", 1207);
        return h->m_nDataLength;
    }
    // Only the shared empty header has no capacity; its length and terminator are already
    // 0, and threads must not write to it.
    if (h->m_nAllocLength == 0)
        return 0;
    h->m_nDataLength = n;
    m_pszData[n] = 0;
    return n;
}

template <class T, class Tr>
void CStringT<T, Tr>::Truncate(int n) {
    // Truncating never lengthens: characters behind the text would be whatever the buffer
    // held. Out-of-range lengths are still reported as by SetLength.
    if (n >= GetLength() && n <= GetAllocLength())
        return;
    if (n < 0 || n > GetAllocLength()) {
        SetLength(n);
        return;
    }
    // The terminator is written into the block, so a shared block has to become private first;
    // otherwise the other holders would find a zero inside their text.
    if (PrepareWrite(n))
        SetLength(n);
}

template <class T, class Tr>
void CStringT<T, Tr>::Empty() {
    // An ordinary string gives its block up and returns to the shared empty one, so capacity
    // reserved earlier is lost. A locked string, with a negative count, keeps its block because
    // its owner may still hold the pointer; just the length is cleared.
    CStringHeader* h = GetHeader();
    if (h->m_nRefs.load(std::memory_order_relaxed) < 0) {
        SetLength(0);
        return;
    }
    if (h == &CStringHeader::EmptyInstance.m_header)
        return;
    // The string is pointed at the empty block before the old one is released, so it never refers
    // to memory that may have been freed.
    m_pszData = TextOf(CStringHeader::GetEmpty());
    CStringHeader::Release(h);
}

template <class T, class Tr>
T* CStringT<T, Tr>::GetBuffer() {
    // Copies only when the block is shared. The static empty block starts with a count of 2 and so
    // is replaced by a private one here. The returned buffer has room for the current text; a
    // caller that changes the length must finish with ReleaseBuffer or SetLength.
    if (GetHeader()->m_nRefs.load(std::memory_order_acquire) >= 2 && !Fork(GetLength()))
        return nullptr;
    return m_pszData;
}

template <class T, class Tr>
void CStringT<T, Tr>::ReleaseBuffer(int n) {
    // With -1 the length is found by looking for the first zero, and the search stops at the
    // capacity if there is none. Text with embedded zeros needs an explicit length: "ab", a zero
    // and "cd" would end up with length 2.
    if (n == -1) {
        int alloc = GetAllocLength();
        n = 0;
        while (n < alloc && m_pszData[n] != 0)
            ++n;
    }
    SetLength(n);
}

template <class T, class Tr>
T* CStringT<T, Tr>::LockBuffer() {
    // A lock is recorded as a negative reference count, which makes Empty and assignment keep this
    // block and makes AddRefOrCopy duplicate it instead of sharing it. The block must be private
    // first, and the static empty one, with capacity 0, must be replaced.
    CStringHeader* h = GetHeader();
    if (h->m_nRefs.load(std::memory_order_acquire) > 1 || h->m_nAllocLength == 0) {
        if (!Fork(h->m_nDataLength))
            return nullptr;
        h = GetHeader();
    }
    // The block is private now, so no other thread reads the count.
    int32_t c = h->m_nRefs.load(std::memory_order_relaxed) - 1;
    // An unlocked private block goes from 1 to 0 and is then stored as -1, because 0 would not
    // read as locked. A further lock takes -1 to -2, so nested locks are counted.
    if (c == 0)
        c = -1;
    h->m_nRefs.store(c, std::memory_order_relaxed);
    return m_pszData;
}

// ---- construction and assignment ----------------------------------------------------------

template <class T, class Tr>
CStringT<T, Tr>::CStringT(const T* p, int n) : CStringT() {
    // The delegated default constructor has already made a valid string, so the early returns
    // leave a usable object. A count of 0 is accepted even with a null pointer and yields a
    // private block with empty text. The count decides what is copied, embedded zeros included.
    if (n == 0 || (n > 0 && p)) {
        CStringHeader* h = CStringHeader::Allocate(n, kCharSize);
        if (!h) {
            AtlThrow(E_OUTOFMEMORY, "ner-string", 582);
            return;
        }
        T* text = TextOf(h);
        if (n > 0)
            std::memcpy(text, p, static_cast<size_t>(n) * sizeof(T));
        text[n] = 0;
        h->m_nDataLength = n;
        CStringHeader::Release(GetHeader());
        m_pszData = text;
        return;
    }
    // A null source with a count, or a negative count: nothing can be read.
    AtlThrow(E_INVALIDARG, "ner-string", 578);
}

template <class T, class Tr>
template <class C>
void CStringT<T, Tr>::FillChar(C ch, int n) {
    // A count of 0 or less leaves the present text alone; it does not empty the string.
    if (n <= 0)
        return;
    // The character goes through the scratch buffer in its converted form, the same path
    // as every conversion of one character between the widths.
    CNerTempBuffer<T, 10> scratch;
    T* one = scratch.Allocate(1);
    if (!one)
        return;
    if constexpr (std::is_same_v<C, T>)
        one[0] = ch;
    else
        one[0] = Tr::ConvertChar(ch);
    T* buf = PrepareWrite(n);
    if (!buf)
        return;
    std::fill(buf, buf + n, one[0]);
    SetLength(n);
}

template <class T, class Tr>
bool CStringT<T, Tr>::SetString(const T* p, int n) {
    // A count of 0 empties the string whatever p is. Null with a positive count, or a negative
    // count, is reported and leaves the text unchanged.
    if (n == 0) {
        Empty();
        return true;
    }
    if (!p || n < 0) {
        AtlThrow(E_INVALIDARG, "ner-string", 934);
        return false;
    }
    if (InOwnBlock(p)) {
        // The source is remembered as an offset because PrepareWrite may move the block and make p
        // stale. For "abcdef" with p at offset 2 and n 3, "cde" is moved to the front and the
        // length becomes 3; the two ranges can overlap, hence memmove.
        size_t off = static_cast<size_t>(p - m_pszData);
        if (off + static_cast<size_t>(n) <= static_cast<size_t>(GetLength())) {
            // Preparing may move or copy the block; the text keeps its offsets.
            T* buf = PrepareWrite(n);
            if (!buf)
                return false;
            std::memmove(buf, buf + off, static_cast<size_t>(n) * sizeof(T));
            SetLength(n);
            return true;
        }
        // Fork carries over only the text, so characters beyond its end would be lost if the block
        // were replaced. The copy has its own block, so the nested call takes the ordinary path
        // below.
        CStringT copy(p, n); // behind the text: take the characters before they can move
        return copy.GetLength() == n && SetString(copy.m_pszData, n);
    }
    T* buf = PrepareWrite(n);
    if (!buf)
        return false;
    std::memcpy(buf, p, static_cast<size_t>(n) * sizeof(T));
    SetLength(n);
    return true;
}

template <class T, class Tr>
CStringT<T, Tr>& CStringT<T, Tr>::operator=(const CStringT& src) {
    // Equal pointers mean self-assignment or two strings that already share a block; in both cases
    // there is nothing to do.
    if (m_pszData == src.m_pszData)
        return *this;
    CStringHeader* h = GetHeader();
    if (h->m_nRefs.load(std::memory_order_relaxed) < 0) {
        SetString(src.m_pszData, src.GetLength()); // a locked buffer stays its owner's
        return *this;
    }
    // The new reference is taken before the old one is dropped. A locked source is copied instead
    // of shared, and if that copy cannot be allocated this string becomes empty.
    CStringHeader* taken = CStringHeader::AddRefOrCopy(src.GetHeader(), kCharSize);
    m_pszData = TextOf(taken);
    CStringHeader::Release(h);
    return *this;
}

template <class T, class Tr>
CStringT<T, Tr>& CStringT<T, Tr>::operator=(const YCHAR* psz) {
    // Each source character becomes exactly one character here, so the source length is also the
    // room needed. A null or empty source empties the string; a failed allocation leaves the old
    // text.
    int n = NerSafeStringLength(psz);
    if (n == 0) {
        Empty();
        return *this;
    }
    T* buf = PrepareWrite(n);
    if (!buf)
        return *this;
    for (int i = 0; i < n; ++i)
        buf[i] = Tr::ConvertChar(psz[i]);
    SetLength(n);
    return *this;
}

template <class T, class Tr>
CStringT<T, Tr>& CStringT<T, Tr>::Append(const T* p, int n) {
    if (n <= 0 || !p)
        return *this;
    // The lengths are added in 64 bits because two valid int lengths can overflow an int.
    int len = GetLength();
    if (static_cast<int64_t>(len) + n > CStringHeader::MaxChars(kCharSize))
        return *this; // no block can hold it: as if the heap were exhausted
    if (InOwnBlock(p)) {
        size_t off = static_cast<size_t>(p - m_pszData);
        if (off + static_cast<size_t>(n) <= static_cast<size_t>(len)) {
            // Appending "ab" to itself gives len 2, off 0 and n 2: the characters are read from
            // the prepared buffer and written from index 2, giving "abab". Reading through p would
            // be wrong once the block has moved.
            T* buf = PrepareWrite(len + n);
            if (!buf)
                return *this;
            std::memmove(buf + len, buf + off, static_cast<size_t>(n) * sizeof(T));
            SetLength(len + n);
            return *this;
        }
        CStringT copy(p, n);
        // A length other than n means the copy could not be made; the text then stays as it was.
        if (copy.GetLength() == n)
            Append(copy.m_pszData, n);
        return *this;
    }
    T* buf = PrepareWrite(len + n);
    if (!buf)
        return *this;
    std::memcpy(buf + len, p, static_cast<size_t>(n) * sizeof(T));
    SetLength(len + n);
    return *this;
}

template <class T, class Tr>
CStringT<T, Tr>& CStringT<T, Tr>::AppendChar(T ch) {
    int len = GetLength();
    // The room is asked for before anything is stored, so a failed allocation leaves the text and
    // its length intact.
    T* buf = PrepareWrite(len + 1);
    if (!buf)
        return *this;
    buf[len] = ch;
    SetLength(len + 1);
    return *this;
}

template <class T, class Tr>
CStringT<T, Tr>& CStringT<T, Tr>::Concatenate(const T* p1, int n1, const T* p2, int n2) {
    // A null or negative part counts as empty, so either side may be missing. The result replaces
    // the present text; it is not added to it.
    if (n1 < 0 || !p1)
        n1 = 0;
    if (n2 < 0 || !p2)
        n2 = 0;
    int64_t total = static_cast<int64_t>(n1) + n2;
    if (total == 0) {
        Empty();
        return *this;
    }
    // A result that no block can hold leaves the old text in place.
    if (total > CStringHeader::MaxChars(kCharSize))
        return *this;
    if (InOwnBlock(p1) || InOwnBlock(p2)) {
        // Writing the first part in place could overwrite the second before it is read. The joined
        // text is therefore built in another block and taken over only when complete, which the
        // length shows.
        CStringT joined;
        joined.Concatenate(p1, n1, p2, n2);
        if (joined.GetLength() == total)
            *this = joined;
        return *this;
    }
    T* buf = PrepareWrite(static_cast<int>(total));
    if (!buf)
        return *this;
    if (n1)
        std::memcpy(buf, p1, static_cast<size_t>(n1) * sizeof(T));
    if (n2)
        std::memcpy(buf + n1, p2, static_cast<size_t>(n2) * sizeof(T));
    SetLength(static_cast<int>(total));
    return *this;
}

// ---- formatting ---------------------------------------------------------------------------

template <class T, class Tr>
bool CStringT<T, Tr>::ArgsInOwnBlock(const T* format, NerArgList args) const {
    // Arguments of both character widths are checked, since what matters is whether an address
    // lies in this block and not how the characters there are read.
    if (InOwnBlock(format))
        return true;
    for (int i = 0; i < args.count; ++i) {
        const NerFormatArg& a = args.args[i];
        if ((a.type == NerArgType::StrA || a.type == NerArgType::StrW) && InOwnBlock(a.p))
            return true;
    }
    return false;
}

template <class T, class Tr>
void CStringT<T, Tr>::FormatV(const T* format, NerArgList args) {
    if (!format) {
        AtlThrow(E_INVALIDARG, "ner-string", 3016);
        return;
    }
    if (ArgsInOwnBlock(format, args)) {
        // Formatting in place would overwrite (or free) text that is still to be read: work
        // on a private copy and take it over.
        CStringT work(m_pszData, GetLength());
        if (work.GetLength() != GetLength())
            return;
        // The private copy has another block, so the nested call does not come back here. If it
        // fails to get room, the copy still holds the old text and assigning it changes nothing.
        work.FormatV(format, args);
        *this = work;
        return;
    }
    // The text is measured first and written second. A measured length of 0 or less leaves the
    // present text untouched.
    int n = Tr::FormatLength(format, args);
    if (n <= 0)
        return;
    T* buf = PrepareWrite(n);
    if (!buf)
        return;
    // The size passed includes the terminator, for which a block always has one place beyond its
    // capacity.
    int written = Tr::Vsnprintf(buf, n + 1, format, args);
    // A result outside 0 to n means the output failed or did not fit. The old text has been
    // overwritten by then, so the string is emptied.
    SetLength(written < 0 || written >= n + 1 ? 0 : written);
}

template <class T, class Tr>
void CStringT<T, Tr>::AppendFormatV(const T* format, NerArgList args) {
    if (!format) {
        AtlThrow(E_INVALIDARG, "ner-string", 3016);
        return;
    }
    if (ArgsInOwnBlock(format, args)) {
        CStringT work(m_pszData, GetLength());
        if (work.GetLength() != GetLength())
            return;
        work.AppendFormatV(format, args);
        // An unchanged length means that nothing was appended, so this string keeps its own block.
        if (work.GetLength() != GetLength())
            *this = work;
        return;
    }
    int len = GetLength();
    int n = Tr::FormatLength(format, args);
    if (n <= 0 || static_cast<int64_t>(len) + n > CStringHeader::MaxChars(kCharSize))
        return;
    T* buf = PrepareWrite(len + n);
    if (!buf)
        return;
    int written = Tr::Vsnprintf(buf + len, n + 1, format, args);
    // On failure the length is set back to len, which also restores the terminator there and cuts
    // off partly written output. The text before it was never touched.
    SetLength(written < 0 || written >= n + 1 ? len : len + written);
}

// ---- search -------------------------------------------------------------------------------

template <class T, class Tr>
int CStringT<T, Tr>::Find(const T* sub, int start) const {
    // A start equal to the length is valid and searches the empty remainder, whereas FindChar
    // rejects it.
    if (!sub || start < 0 || start > GetLength())
        return -1;
    // The search receives no length and works on zero-terminated text, so it does not look beyond
    // the first zero after start. FindChar and ReverseFind go by the stored length and do see past
    // embedded zeros.
    const T* hit = Tr::FindSubstring(m_pszData + start, sub);
    return hit ? static_cast<int>(hit - m_pszData) : -1;
}

template <class T, class Tr>
int CStringT<T, Tr>::FindChar(T ch, int start) const {
    int len = GetLength();
    if (start < 0 || start >= len)
        return -1;
    for (int i = start; i < len; ++i) {
        if (m_pszData[i] == ch)
            return i;
    }
    return -1;
}

template <class T, class Tr>
int CStringT<T, Tr>::ReverseFind(T ch) const {
    for (int i = GetLength() - 1; i >= 0; --i) {
        if (m_pszData[i] == ch)
            return i;
    }
    return -1;
}

template <class T, class Tr>
int CStringT<T, Tr>::FindOneOf(const T* set, int start) const {
    if (!set || start < 0 || start > GetLength())
        return -1;
    const T* hit = Tr::FindOneOf(m_pszData + start, set);
    // The index counts from the beginning of the string, not from start, so it can be passed on to
    // Mid or Left directly.
    return hit ? static_cast<int>(hit - m_pszData) : -1;
}

// ---- substrings ---------------------------------------------------------------------------

template <class T, class Tr>
CStringT<T, Tr> CStringT<T, Tr>::Mid(int start, int count) const {
    int len = GetLength();
    if (start < 0)
        start = 0;
    if (count < 0)
        count = 0;
    // Out-of-range values are clamped, not reported: with length 5, start 3 and count 10 give the
    // last 2 characters, and start 9 gives an empty string. The sum is 64 bits wide because count
    // may be close to the int limit.
    if (start > len) {
        start = len;
        count = 0;
    } else if (static_cast<int64_t>(start) + count > len) {
        count = len - start;
    }
    if (start == 0 && count == len)
        return *this;
    return CStringT(m_pszData + start, count);
}

template <class T, class Tr>
CStringT<T, Tr> CStringT<T, Tr>::Left(int n) const {
    if (n < 0)
        n = 0;
    // A count that reaches or exceeds the length returns the whole string; a negative one was
    // turned into 0 above and gives an empty result.
    if (n < GetLength())
        return CStringT(m_pszData, n);
    return *this;
}

template <class T, class Tr>
CStringT<T, Tr> CStringT<T, Tr>::Right(int n) const {
    if (n < 0)
        n = 0;
    int len = GetLength();
    // For "abcdef" and n 2 the copy starts at index 4 and yields "ef".
    if (n < len)
        return CStringT(m_pszData + len - n, n);
    return *this;
}

template <class T, class Tr>
CStringT<T, Tr> CStringT<T, Tr>::SpanIncluding(const T* set) const {
    if (!set) {
        AtlThrow(E_INVALIDARG, "ner-string", 2954);
        return CStringT();
    }
    // The span is counted on zero-terminated text, so an embedded zero ends it even if more
    // matching characters follow.
    return CStringT(m_pszData, Tr::SpanIncluding(m_pszData, set));
}

template <class T, class Tr>
CStringT<T, Tr> CStringT<T, Tr>::SpanExcluding(const T* set) const {
    if (!set) {
        AtlThrow(E_INVALIDARG, "ner-string", 2964);
        return CStringT();
    }
    return CStringT(m_pszData, Tr::SpanExcluding(m_pszData, set));
}

// Call it repeatedly with the same start, beginning at 0, until start becomes -1. For "a,,b" and
// the set "," the first call returns "a" and sets start to 2; the second skips the other comma,
// returns "b" and sets start to 5; the third finds 5 beyond the length 4 and ends with -1. A call
// with a negative start is reported as an error.
template <class T, class Tr>
CStringT<T, Tr> CStringT<T, Tr>::Tokenize(const T* set, int& start) const {
    if (start < 0) {
        AtlThrow(E_INVALIDARG, "ner-string", 2520);
        start = -1;
        return CStringT();
    }
    int len = GetLength();
    if (set && *set) {
        if (start < len) {
            int from = start + Tr::SpanIncluding(m_pszData + start, set);
            if (from < len) {
                int n = Tr::SpanExcluding(m_pszData + from, set);
                // The extra 1 steps over the separator that ended the token. After the last token
                // this can place start one past the length, which the test against len above
                // allows for.
                start = from + n + 1;
                return CStringT(m_pszData + from, n);
            }
        }
    } else if (start < len) {
        return CStringT(m_pszData + start); // the rest, up to an embedded zero
    }
    start = -1;
    return CStringT();
}

// ---- comparison ---------------------------------------------------------------------------

template <class T, class Tr>
bool CStringT<T, Tr>::StartsWith(const T* prefix) const {
    if (!prefix)
        return true;
    int len = GetLength();
    int i = 0;
    while (i < len && prefix[i] != 0 && m_pszData[i] == prefix[i])
        ++i;
    // The prefix matches only if the loop reached its end. If the text runs out first or a
    // character differs, prefix[i] is not zero. A null prefix matches every string.
    return prefix[i] == 0;
}

template <class T, class Tr>
bool CStringT<T, Tr>::StartsWith(const CStringT& prefix) const {
    int n = prefix.GetLength();
    // The length is tested first so that the comparison stays inside this text. Comparing memory
    // makes embedded zeros count like other characters.
    return n <= GetLength() &&
           std::memcmp(m_pszData, prefix.m_pszData, static_cast<size_t>(n) * sizeof(T)) == 0;
}

template <class T, class Tr>
bool CStringT<T, Tr>::StartsNoCase(const T* prefix, int n) const {
    // The length test keeps the loop within the text. Folding covers ASCII letters only, so other
    // letters must match exactly.
    if (n > GetLength())
        return false;
    for (int i = 0; i < n; ++i) {
        if (Tr::AsciiLower(m_pszData[i]) != Tr::AsciiLower(prefix[i]))
            return false;
    }
    return true;
}

template <class T, class Tr>
bool CStringT<T, Tr>::Ends(const T* suffix, int n, bool noCase) const {
    int len = GetLength();
    // A longer suffix is refused before the tail is computed, because its start would lie in front
    // of the buffer.
    if (n > len)
        return false;
    if (n == 0)
        return true;
    const T* tail = m_pszData + len - n;
    size_t count = static_cast<size_t>(n);
    return (noCase ? Tr::StringCompareIgnoreN(tail, suffix, count)
                   : Tr::StringCompareN(tail, suffix, count)) == 0;
}

// ---- changes in place ---------------------------------------------------------------------

template <class T, class Tr>
void CStringT<T, Tr>::SetAt(int i, T ch) {
    // An index equal to the length is refused too, since writing there would replace the
    // terminator.
    if (i < 0 || i >= GetLength()) {
        AtlThrow(E_INVALIDARG, "ner-string", 897);
        return;
    }
    // GetBuffer gives this string a private block first, so strings that shared the text do not
    // see the change.
    T* buf = GetBuffer();
    if (buf)
        buf[i] = ch;
}

template <class T, class Tr>
int CStringT<T, Tr>::Insert(int index, T ch) {
    int len = GetLength();
    // A negative index inserts at the front and one beyond the end appends.
    index = std::clamp(index, 0, len);
    T* buf = PrepareWrite(len + 1);
    if (!buf)
        return len;
    // The count includes the terminator. Inserting 'c' at index 2 of "abd" moves 'd' and the zero
    // one place up, then fills the gap to give "abcd".
    std::memmove(buf + index + 1, buf + index, static_cast<size_t>(len - index + 1) * sizeof(T));
    buf[index] = ch;
    return SetLength(len + 1);
}

template <class T, class Tr>
int CStringT<T, Tr>::Insert(int index, const T* psz) {
    int len = GetLength();
    int n = NerSafeStringLength(psz);
    if (n == 0)
        return len;
    if (static_cast<int64_t>(len) + n > CStringHeader::MaxChars(kCharSize))
        return len;
    index = std::clamp(index, 0, len);
    // The copy is declared outside the test because psz may point into it until the characters
    // have been inserted below.
    CStringT copy;
    if (InOwnBlock(psz)) {
        copy.SetString(psz, n); // the source would move under the insertion
        if (copy.GetLength() != n)
            return len;
        psz = copy.m_pszData;
    }
    T* buf = PrepareWrite(len + n);
    if (!buf)
        return len;
    std::memmove(buf + index + n, buf + index, static_cast<size_t>(len - index + 1) * sizeof(T));
    std::memcpy(buf + index, psz, static_cast<size_t>(n) * sizeof(T));
    return SetLength(len + n);
}

template <class T, class Tr>
int CStringT<T, Tr>::Delete(int index, int count) {
    int len = GetLength();
    if (index < 0)
        index = 0;
    if (count < 0)
        count = 0;
    // With length 5, index 3 and count 10 the count becomes 2. An index at or beyond the end makes
    // it 0 or negative, and the test below then returns without touching the block.
    if (static_cast<int64_t>(index) + count > len)
        count = len - index;
    if (count <= 0)
        return len;
    // Room is requested for the full old length, because the characters behind the gap are still
    // needed for the move.
    T* buf = PrepareWrite(len);
    if (!buf)
        return len;
    std::memmove(buf + index, buf + index + count, static_cast<size_t>(len - index - count + 1) * sizeof(T));
    return SetLength(len - count);
}

template <class T, class Tr>
int CStringT<T, Tr>::Replace(const T* pOld, const T* pNew) {
    int oldN = NerSafeStringLength(pOld);
    if (oldN == 0)
        return 0;
    // A null or empty replacement has length 0, so each match is simply removed.
    int newN = NerSafeStringLength(pNew);
    // Arguments that lie in this string's block would move or be overwritten.
    CStringT keepOld, keepNew;
    if (InOwnBlock(pOld)) {
        if (!keepOld.SetString(pOld, oldN))
            return 0;
        pOld = keepOld.m_pszData;
    }
    if (newN && InOwnBlock(pNew)) {
        if (!keepNew.SetString(pNew, newN))
            return 0;
        pNew = keepNew.m_pszData;
    }

    // First pass: count, run by run so that embedded zeros do not hide the rest.
    int len = GetLength();
    int64_t count = 0;
    for (const T* run = m_pszData; run < m_pszData + len; run += NerSafeStringLength(run) + 1) {
        // The search resumes behind each match, so matches do not overlap: "aa" occurs twice in
        // "aaaa". The second pass steps the same way, which keeps the count and the reserved room
        // in agreement.
        for (const T* hit = Tr::FindSubstring(run, pOld); hit; hit = Tr::FindSubstring(hit + oldN, pOld))
            ++count;
    }
    if (count == 0)
        return 0;
    // For "a-b-c" with "-" replaced by "--", len is 5 and count is 2, so newLen is 7. The
    // difference is negative when the replacement is shorter; count being 64 bits wide keeps the
    // product from overflowing.
    int64_t newLen = len + count * (newN - oldN);
    if (newLen > CStringHeader::MaxChars(kCharSize))
        return 0;
    // The buffer must hold the longer of the two texts: when the text shrinks, the old one is
    // still read from it.
    T* buf = PrepareWrite(static_cast<int>(std::max<int64_t>(newLen, len)));
    if (!buf)
        return 0;

    // Second pass in one sweep: when the text grows it is first moved to the end of the
    // buffer, so the writer (at the front) never overtakes the reader.
    int64_t shift = newLen > len ? newLen - len : 0;
    // In the example above shift is 2: the reader starts at index 2 and the writer at 0. Each
    // replacement uses up one place of that lead, so the writer catches up only after the last
    // match. The terminator moves along, as the searches depend on it.
    if (shift)
        std::memmove(buf + shift, buf, static_cast<size_t>(len + 1) * sizeof(T));
    const T* r = buf + shift;
    const T* end = r + len;
    T* w = buf;
    int done = 0;
    while (r < end) {
        const T* hit = Tr::FindSubstring(r, pOld);
        if (!hit) {
            size_t run = static_cast<size_t>(NerSafeStringLength(r));
            // Source and target may overlap when the lead is smaller than the run, so memmove is
            // required here and for the piece before a match.
            std::memmove(w, r, run * sizeof(T));
            w += run;
            r += run;
            // At end the zero is the terminator, which SetLength writes; any earlier zero belongs
            // to the text and is copied.
            if (r < end)
                *w++ = *r++; // the embedded zero that ends this run
            continue;
        }
        size_t before = static_cast<size_t>(hit - r);
        std::memmove(w, r, before * sizeof(T));
        w += before;
        if (newN) {
            std::memcpy(w, pNew, static_cast<size_t>(newN) * sizeof(T));
            w += newN;
        }
        r = hit + oldN;
        ++done;
    }
    SetLength(static_cast<int>(w - buf));
    return done;
}

template <class T, class Tr>
int CStringT<T, Tr>::ReplaceChar(T chOld, T chNew) {
    int len = GetLength();
    if (chOld == chNew || len == 0)
        return 0;
    // Searching before preparing the buffer leaves a string without a match sharing its block.
    // Equal characters return 0 even when they occur.
    int first = FindChar(chOld, 0);
    if (first < 0)
        return 0;
    T* buf = PrepareWrite(len);
    if (!buf)
        return 0;
    int count = 0;
    for (int i = first; i < len; ++i) {
        if (buf[i] == chOld) {
            buf[i] = chNew;
            ++count;
        }
    }
    return count;
}

template <class T, class Tr>
int CStringT<T, Tr>::Remove(T ch) {
    int len = GetLength();
    int first = FindChar(ch, 0);
    if (first < 0)
        return 0;
    T* buf = PrepareWrite(len);
    if (!buf)
        return 0;
    // Kept characters are packed towards the front; w never passes i, so nothing unread is
    // overwritten. Removing '-' from "a-b-" gives "ab" and returns 2.
    int w = first;
    for (int i = first; i < len; ++i) {
        if (buf[i] != ch)
            buf[w++] = buf[i];
    }
    SetLength(w);
    return len - w;
}

template <class T, class Tr>
CStringT<T, Tr>& CStringT<T, Tr>::TrimLeft() {
    int len = GetLength();
    int n = 0;
    // The stored length limits the scan, so text made up entirely of white space stops at its end,
    // and Delete then removes all of it.
    while (n < len && Tr::IsSpace(m_pszData[n]))
        ++n;
    if (n == 0)
        return *this;
    Delete(0, n);
    return *this;
}

template <class T, class Tr>
CStringT<T, Tr>& CStringT<T, Tr>::TrimLeft(T ch) {
    int len = GetLength();
    int n = 0;
    while (n < len && m_pszData[n] == ch)
        ++n;
    if (n)
        Delete(0, n);
    return *this;
}

template <class T, class Tr>
CStringT<T, Tr>& CStringT<T, Tr>::TrimRight() {
    // From the end backwards: an embedded zero is no white space and ends the run.
    int n = GetLength();
    while (n > 0 && Tr::IsSpace(m_pszData[n - 1]))
        --n;
    if (n < GetLength())
        Truncate(n);
    return *this;
}

template <class T, class Tr>
CStringT<T, Tr>& CStringT<T, Tr>::TrimRight(T ch) {
    int n = GetLength();
    while (n > 0 && m_pszData[n - 1] == ch)
        --n;
    // Cutting the end needs no characters moved, so Truncate is used; it is called only if
    // something was trimmed, which leaves an unaffected shared block alone.
    if (n < GetLength())
        Truncate(n);
    return *this;
}

template <class T, class Tr>
CStringT<T, Tr>& CStringT<T, Tr>::MapChars(T (*map)(T)) {
    // Unshare only when some character really changes.
    int len = GetLength();
    int i = 0;
    // The first character that changes is mapped here and again in the loop below, so map must
    // give the same result for the same input and have no side effects.
    while (i < len && map(m_pszData[i]) == m_pszData[i])
        ++i;
    if (i == len)
        return *this;
    T* buf = PrepareWrite(len);
    if (!buf)
        return *this;
    for (; i < len; ++i)
        buf[i] = map(buf[i]);
    return *this;
}

// ---- concatenation ------------------------------------------------------------------------

// The result is built in a fresh string and never shares an operand's block.
template <class T, class Tr>
inline CStringT<T, Tr> operator+(const CStringT<T, Tr>& a, const CStringT<T, Tr>& b) {
    CStringT<T, Tr> r;
    // If the total is too long or no block can be allocated, Concatenate leaves r as it was, so
    // the result is an empty string.
    r.Concatenate(a.GetString(), a.GetLength(), b.GetString(), b.GetLength());
    return r;
}
template <class T, class Tr>
inline CStringT<T, Tr> operator+(const CStringT<T, Tr>& a, const T* b) {
    CStringT<T, Tr> r;
    // A null b has length 0 and adds nothing.
    r.Concatenate(a.GetString(), a.GetLength(), b, NerSafeStringLength(b));
    return r;
}
template <class T, class Tr>
inline CStringT<T, Tr> operator+(const T* a, const CStringT<T, Tr>& b) {
    CStringT<T, Tr> r;
    r.Concatenate(a, NerSafeStringLength(a), b.GetString(), b.GetLength());
    return r;
}
template <class T, class Tr>
inline CStringT<T, Tr> operator+(const CStringT<T, Tr>& a, T ch) {
    CStringT<T, Tr> r;
    // The parameter itself serves as a text of one character; it needs no terminator because the
    // length is passed.
    r.Concatenate(a.GetString(), a.GetLength(), &ch, 1);
    return r;
}
template <class T, class Tr>
inline CStringT<T, Tr> operator+(T ch, const CStringT<T, Tr>& b) {
    CStringT<T, Tr> r;
    r.Concatenate(&ch, 1, b.GetString(), b.GetLength());
    return r;
}

} // namespace NER
