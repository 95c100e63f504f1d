// How strings lay out, grow, share, fork, lock and release their blocks.
#include <gtest/gtest.h>
#include <malloc.h>

#include <climits>
#include <thread>
#include <vector>

#include "portable/tests/support/string_test_util.h"

using namespace kr_string_test;
using NER::CStringHeader;

namespace {

// Typed fixture, run once for each type in StringTypes. kSize picks between wide and narrow
// expectations, because the same rounding in bytes gives different capacities for 2-byte and
// 1-byte characters.
template <class S>
class StringMemory : public ::testing::Test {
public:
    using T = typename S::XCHAR;
    static constexpr int kSize = static_cast<int>(sizeof(T));
};
TYPED_TEST_SUITE(StringMemory, StringTypes, StringTypeNames);

// ---- block sizes ---------------------------------------------------------------------------

struct BlockCase {
    int charsize;
    int need;
    int allocLength;
    int blockBytes;
};

TEST(StringBlocks, SizesFollowTheRoundingRule) {
    // The numbers follow from a 12-byte header, one terminator and rounding up to 8 bytes. Wide,
    // need 6: 12 + 2 * 7 = 26 becomes 32 bytes, and (32 - 12) / 2 - 1 = 9 characters. Narrow, need
    // 12: 12 + 13 = 25 becomes 32, which leaves 32 - 13 = 19. The small needs sit on both sides of
    // a rounding step.
    const BlockCase cases[] = {
        {2, 0, 1, 16},         {2, 1, 1, 16},         {2, 2, 5, 24},         {2, 5, 5, 24},   {2, 6, 9, 32},
        {1, 0, 3, 16},         {1, 3, 3, 16},         {1, 4, 11, 24},        {1, 11, 11, 24}, {1, 12, 19, 32},
        {2, 1021, 1021, 2056}, {2, 2042, 2045, 4104}, {2, 2049, 2049, 4112},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "charsize " << c.charsize << " need " << c.need);
        EXPECT_EQ(CStringHeader::BlockBytes(c.need, c.charsize), c.blockBytes);
        CStringHeader* h = CStringHeader::Allocate(c.need, c.charsize);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->m_nAllocLength, c.allocLength);
        EXPECT_EQ(h->m_nDataLength, 0);
        EXPECT_EQ(h->m_nRefs.load(), 1);
        // malloc_usable_size accepts only a pointer that came from malloc, so this line relies on
        // the header being the start of the heap block. The heap may give more than asked, hence
        // GE and not EQ.
        EXPECT_GE(malloc_usable_size(h), static_cast<size_t>(c.blockBytes));
        CStringHeader::Release(h);
    }
}

TEST(StringBlocks, AllocateRefusesLengthsNoBlockCanHold) {
    for (int charsize : {1, 2}) {
        EXPECT_EQ(CStringHeader::Allocate(-1, charsize), nullptr);
        // Adding the terminator to INT_MAX would overflow an int, so the range check has to come
        // before that sum. MaxChars + 1 on the next line is the smallest length above the limit.
        EXPECT_EQ(CStringHeader::Allocate(INT_MAX, charsize), nullptr);
        EXPECT_EQ(CStringHeader::Allocate(CStringHeader::MaxChars(charsize) + 1, charsize), nullptr);
    }
}

TEST(StringBlocks, ResizeKeepsLengthCountAndText) {
    CStringHeader* h = CStringHeader::Allocate(3, 2);
    ASSERT_NE(h, nullptr);
    auto* text = reinterpret_cast<char16_t*>(h + 1);
    text[0] = u'a';
    text[1] = u'b';
    text[2] = 0;
    h->m_nDataLength = 2;
    h->m_nRefs.store(-1); // locked: the count must survive the move too
    // 500 wide characters take 12 + 2 * 501 = 1014 bytes, rounded to 1016, hence the capacity of
    // 501 below. After a success only the returned pointer may be used, as the block may have
    // moved.
    CStringHeader* moved = CStringHeader::Resize(h, 500, 2);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->m_nDataLength, 2);
    EXPECT_EQ(moved->m_nRefs.load(), -1);
    EXPECT_EQ(moved->m_nAllocLength, 501);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(moved + 1)), u"ab");
    // Arms a failure for the next allocation. Resize must then return null without freeing its
    // argument, which is why moved can still be read and still has to be released.
    NER::NerStringFailAllocationsForTest(1);
    EXPECT_EQ(CStringHeader::Resize(moved, 5000, 2), nullptr); // the old block stays valid
    EXPECT_EQ(moved->m_nAllocLength, 501);
    CStringHeader::Release(moved);
}

TYPED_TEST(StringMemory, ExactCountConstructorOwnsItsBlock) {
    // The allocated lengths the rounding gives: 1 or 5 wide, 3 or 11 narrow.
    const int small = this->kSize == 2 ? 1 : 3;
    const int next = this->kSize == 2 ? 5 : 11;
    // n covers both sides of the step from the first capacity to the second. With n = 0 this
    // constructor still makes a block of its own instead of pointing at the shared empty header.
    for (int n = 0; n <= next; ++n) {
        auto t = Txt<typename TestFixture::T>("abcdefghijkl");
        TypeParam s(t.data(), n);
        EXPECT_NE(s.GetHeader(), EmptyHeader());
        EXPECT_EQ(s.GetLength(), n);
        EXPECT_EQ(s.GetAllocLength(), n <= small ? small : next) << n;
        EXPECT_EQ(s.GetString()[n], 0);
    }
}

// ---- growth --------------------------------------------------------------------------------

struct GrowCase {
    int start;      // length (and allocated length) before the append
    int appended;   // characters appended
    int allocAfter; // allocated length after it
};

TYPED_TEST(StringMemory, GrowthDoublesUpTo1024ThenAdds1024) {
    // Wide: 1021 doubles to a request of 2042 (2045 after rounding); 1025 grows by 1024 to
    // 2049; a request far above twice the capacity is met exactly (rounded). Narrow blocks
    // round to a multiple of 8 bytes with 13 bytes of header and terminator.
    const std::vector<GrowCase> wide = {{1021, 1, 2045}, {1025, 1, 2049}, {1, 1, 5}, {5, 10000, 10005}};
    // Each start is itself a capacity that the rounding produces; otherwise the string would begin
    // with spare room and the append might not grow it. Narrow 1019 doubles to 2038, plus 13 is
    // 2051, rounded to 2056, minus 13 gives 2043.
    const std::vector<GrowCase> narrow = {{1019, 1, 2043}, {1027, 1, 2051}, {3, 1, 11}, {11, 10000, 10011}};
    for (const auto& c : this->kSize == 2 ? wide : narrow) {
        SCOPED_TRACE(::testing::Message() << "start " << c.start << " + " << c.appended);
        std::basic_string<typename TestFixture::T> text(static_cast<size_t>(c.start), 'x');
        TypeParam s(text.data(), c.start);
        ASSERT_EQ(s.GetAllocLength(), c.start);
        std::basic_string<typename TestFixture::T> more(static_cast<size_t>(c.appended), 'y');
        s.Append(more.data(), c.appended);
        EXPECT_EQ(s.GetAllocLength(), c.allocAfter);
        EXPECT_EQ(s.GetLength(), c.start + c.appended);
        EXPECT_EQ(Text(s), text + more);
    }
}

TYPED_TEST(StringMemory, ManyAppendsStayAmortised) {
    TypeParam s;
    int reallocations = 0;
    const void* last = nullptr;
    for (int i = 0; i < 20000; ++i) {
        s.AppendChar(static_cast<typename TestFixture::T>('a' + i % 26));
        // last starts as null, so the first block is counted as well. A block enlarged in place
        // keeps its address and goes uncounted, so the total can be lower than the number of
        // growth steps.
        if (s.GetHeader() != last) {
            ++reallocations;
            last = s.GetHeader();
        }
    }
    ASSERT_EQ(s.GetLength(), 20000);
    EXPECT_EQ(s[19999], static_cast<typename TestFixture::T>('a' + 19999 % 26));
    // Doubling to 1024 and then steps of 1024: about 30 capacities, never one per append.
    EXPECT_LE(reallocations, 40);
}

TYPED_TEST(StringMemory, LargePieceAppendsStayAmortised) {
    // 8 MiB in 32 KiB pieces, as a response body is read: a fixed step of 1024 met each
    // append exactly, reallocating (and copying the whole text) 256 times.
    using T = typename TestFixture::T;
    const int piece = 32 * 1024;
    std::basic_string<T> chunk(static_cast<size_t>(piece), static_cast<T>('q'));
    TypeParam s;
    // Capacities, not block addresses: a block grown in place is still a new capacity.
    int reallocations = 0;
    int last = s.GetAllocLength();
    for (int i = 0; i < 256; ++i) {
        // Marks the start of each piece, so the checks after the loop can tell where piece 255
        // landed: 255 % 26 is 21, which gives 'v', followed by the unchanged 'q'.
        chunk[0] = static_cast<T>('a' + i % 26);
        s.Append(chunk.data(), piece);
        if (s.GetAllocLength() != last) {
            ++reallocations;
            last = s.GetAllocLength();
        }
    }
    ASSERT_EQ(s.GetLength(), 256 * piece);
    EXPECT_EQ(s[255 * piece], static_cast<T>('a' + 255 % 26));
    EXPECT_EQ(s[255 * piece + 1], static_cast<T>('q'));
    EXPECT_LE(reallocations, 64);
    // The slack stays bounded: at most an eighth over the length (plus one piece).
    EXPECT_LE(s.GetAllocLength(), s.GetLength() + s.GetLength() / 8 + piece);
}

// ---- sharing and copy on write -------------------------------------------------------------

TYPED_TEST(StringMemory, CopiesShareUntilOneIsWritten) {
    TypeParam a = Str<TypeParam>("abc");
    TypeParam b = a;
    EXPECT_EQ(a.GetHeader(), b.GetHeader());
    EXPECT_EQ(RefsOf(a), 2);
    TypeParam c;
    c = b;
    EXPECT_EQ(RefsOf(a), 3);

    // The block has three owners here, so SetAt copies it for b first. The old count drops from 3
    // to 2, for a and c, and b starts alone at 1.
    b.SetAt(0, 'x');
    EXPECT_NE(b.GetHeader(), a.GetHeader());
    EXPECT_EQ(Text(a), Txt<typename TestFixture::T>("abc"));
    EXPECT_EQ(Text(b), Txt<typename TestFixture::T>("xbc"));
    EXPECT_EQ(b.GetLength(), 3);
    EXPECT_EQ(RefsOf(a), 2);
    EXPECT_EQ(RefsOf(b), 1);
}

TYPED_TEST(StringMemory, EveryWritingMemberUnsharesFirst) {
    using T = typename TestFixture::T;
    struct Writer {
        const char* name;
        void (*write)(TypeParam&);
    };
    // Each call is one that really changes "abc"; a call with nothing to do may leave the block
    // shared and would fail the header check below. SetString takes its source from the block that
    // b is about to leave, so that text must stay readable until it is copied.
    const Writer writers[] = {
        {"GetBuffer", [](TypeParam& s) { s.GetBuffer()[0] = 'z'; }},
        {"GetBuffer(n)", [](TypeParam& s) { s.GetBuffer(10)[1] = 'z'; }},
        {"PrepareWrite", [](TypeParam& s) { s.PrepareWrite(2)[0] = 'z'; }},
        {"Truncate", [](TypeParam& s) { s.Truncate(1); }},
        {"AppendChar", [](TypeParam& s) { s.AppendChar('z'); }},
        {"Insert", [](TypeParam& s) { s.Insert(0, 'z'); }},
        {"Delete", [](TypeParam& s) { s.Delete(0, 1); }},
        {"Replace", [](TypeParam& s) { s.Replace(Txt<T>("b").c_str(), Txt<T>("zz").c_str()); }},
        {"ReplaceChar", [](TypeParam& s) { s.ReplaceChar('b', 'z'); }},
        {"MakeUpper", [](TypeParam& s) { s.MakeUpper(); }},
        {"TrimLeft", [](TypeParam& s) { s.TrimLeft('a'); }},
        {"LockBuffer", [](TypeParam& s) { s.LockBuffer()[0] = 'z'; }},
        {"SetString", [](TypeParam& s) { s.SetString(s.GetString() + 1, 1); }},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        TypeParam a = Str<TypeParam>("abc");
        TypeParam b = a;
        w.write(b);
        EXPECT_EQ(Text(a), Txt<T>("abc"));
        EXPECT_NE(a.GetHeader(), b.GetHeader());
        // A count of 1 means that b gave its reference back. Without this check a leaked block
        // would go unnoticed, as both texts would look right.
        EXPECT_EQ(RefsOf(a), 1);
    }
}

TYPED_TEST(StringMemory, EmptyStringsShareTheStaticHeaderAndGetABlockOnFirstWrite) {
    int before = EmptyHeader()->m_nRefs.load();
    EXPECT_GE(before, 2);
    {
        std::vector<TypeParam> many(1000);
        for (const auto& s : many)
            EXPECT_EQ(s.GetHeader(), EmptyHeader());
        // The shared header is not counted (its count would be one cache line every thread
        // writes), and its count stays at 2 or more, so no write ever goes to it.
        EXPECT_EQ(EmptyHeader()->m_nRefs.load(), before);
        std::vector<TypeParam> copies(many.begin(), many.end());
        EXPECT_EQ(EmptyHeader()->m_nRefs.load(), before);
        many[7].AppendChar('q');
        EXPECT_NE(many[7].GetHeader(), EmptyHeader());
        EXPECT_EQ(many[8].GetHeader(), EmptyHeader());
        EXPECT_EQ(many[8].GetLength(), 0);
        EXPECT_EQ(many[8].GetString()[0], 0);
    }
    EXPECT_EQ(EmptyHeader()->m_nRefs.load(), before);
    // Writing "nothing" through the shared header must not touch it.
    TypeParam e;
    // Both this call and SetLength(0) end in a length of 0. Carried out literally, they would
    // write a length and a terminator into static memory that other empty strings are reading.
    e.ReleaseBuffer();
    e.SetLength(0);
    e.Empty();
    EXPECT_EQ(e.GetHeader(), EmptyHeader());
    EXPECT_EQ(EmptyHeader()->m_nDataLength, 0);
    EXPECT_EQ(EmptyHeader()->m_nAllocLength, 0);
    EXPECT_EQ(NER::CStringHeader::EmptyInstance.m_nText, 0);
}

TYPED_TEST(StringMemory, EmptyReturnsToTheSharedHeaderUnlessLocked) {
    TypeParam s = Str<TypeParam>("abc");
    TypeParam keep = s;
    s.Empty();
    EXPECT_EQ(s.GetHeader(), EmptyHeader());
    EXPECT_EQ(RefsOf(keep), 1);
    EXPECT_EQ(Text(keep), Txt<typename TestFixture::T>("abc"));

    TypeParam locked = Str<TypeParam>("abcdef");
    // A locked block stays with its string because the caller may hold a raw pointer into it.
    // Empty therefore only sets the length and the terminator, and the count stays at -1.
    locked.LockBuffer();
    CStringHeader* h = locked.GetHeader();
    locked.Empty();
    EXPECT_EQ(locked.GetHeader(), h);
    EXPECT_EQ(locked.GetLength(), 0);
    EXPECT_EQ(locked.GetString()[0], 0);
    EXPECT_EQ(RefsOf(locked), -1);
}

// ---- locked buffers ------------------------------------------------------------------------

TYPED_TEST(StringMemory, LockedBuffersAreCopiedNeverShared) {
    using T = typename TestFixture::T;
    TypeParam s = Str<TypeParam>("abc");
    TypeParam other = s;
    T* p = s.LockBuffer();
    ASSERT_NE(p, nullptr);
    EXPECT_NE(s.GetHeader(), other.GetHeader()); // shared first, so it was forked
    EXPECT_EQ(RefsOf(s), -1);
    EXPECT_EQ(RefsOf(other), 1);
    // Locks count downwards, from -1 to -2, so a negative count tells how many times the buffer
    // was locked.
    s.LockBuffer();
    EXPECT_EQ(RefsOf(s), -2);

    // A locked block takes no further owners: its count is in use for the locks, and whoever holds
    // p may write at any moment. Copying duplicates the text into a new block with a count of 1.
    TypeParam copy(s);
    EXPECT_NE(copy.GetHeader(), s.GetHeader());
    EXPECT_EQ(RefsOf(copy), 1);
    EXPECT_EQ(Text(copy), Txt<T>("abc"));
    TypeParam assigned;
    assigned = s;
    EXPECT_NE(assigned.GetHeader(), s.GetHeader());
    EXPECT_EQ(RefsOf(assigned), 1);
    EXPECT_EQ(RefsOf(s), -2);

    // Writing through the locked pointer is seen only by the locked string.
    p[0] = 'X';
    EXPECT_EQ(Text(s), Txt<T>("Xbc"));
    EXPECT_EQ(Text(copy), Txt<T>("abc"));
}

TYPED_TEST(StringMemory, AssigningIntoALockedStringCopiesIntoItsBlock) {
    using T = typename TestFixture::T;
    TypeParam s = Str<TypeParam>("0123456789");
    T* p = s.LockBuffer();
    CStringHeader* h = s.GetHeader();
    TypeParam src = Str<TypeParam>("xy");
    // Assignment usually shares the block of the source. A locked target copies the characters
    // instead, since p must keep pointing at the live text, and so src stays at one owner.
    s = src;
    EXPECT_EQ(s.GetHeader(), h);
    EXPECT_EQ(s.GetString(), p);
    EXPECT_EQ(Text(s), Txt<T>("xy"));
    EXPECT_EQ(RefsOf(s), -1);
    EXPECT_EQ(RefsOf(src), 1);
    s = TypeParam();
    EXPECT_EQ(s.GetHeader(), h);
    EXPECT_EQ(s.GetLength(), 0);
    // Growing a locked buffer moves it but keeps it locked.
    std::basic_string<T> big(3000, 'b');
    // p must not be used after this call, as growing to 3000 characters can move the block. The
    // lock prevents sharing, not a change of address.
    s.AppendCString(big.c_str());
    EXPECT_EQ(s.GetLength(), 3000);
    EXPECT_EQ(RefsOf(s), -1);
}

TYPED_TEST(StringMemory, LockingTheEmptyStringGivesItABlock) {
    TypeParam s;
    // A lock is stored in the count, and the static header's count must not change, so the string
    // gets its own block first.
    auto* p = s.LockBuffer();
    ASSERT_NE(p, nullptr);
    EXPECT_NE(s.GetHeader(), EmptyHeader());
    EXPECT_GT(s.GetAllocLength(), 0);
    EXPECT_EQ(RefsOf(s), -1);
}

// ---- buffers and lengths -------------------------------------------------------------------

TYPED_TEST(StringMemory, ReleaseBufferMeasuresUpToTheFirstZeroWithinTheCapacity) {
    using T = typename TestFixture::T;
    TypeParam s;
    T* p = s.GetBuffer(8);
    ASSERT_NE(p, nullptr);
    int alloc = s.GetAllocLength();
    p[0] = 'h';
    p[1] = 'i';
    p[2] = 0;
    s.ReleaseBuffer();
    EXPECT_EQ(Text(s), Txt<T>("hi"));

    p = s.GetBuffer(8);
    // The block holds alloc + 1 characters, so i == alloc is the terminator slot and still inside
    // it. With no zero to find, ReleaseBuffer has to stop at alloc and put the terminator back.
    for (int i = 0; i <= alloc; ++i)
        p[i] = 'w'; // no zero anywhere, also not in the terminator slot
    s.ReleaseBuffer();
    EXPECT_EQ(s.GetLength(), alloc);
    EXPECT_EQ(s.GetString()[alloc], 0);

    s.GetBuffer(8);
    s.ReleaseBufferSetLength(3);
    EXPECT_EQ(Text(s), std::basic_string<T>(3, 'w'));
}

TYPED_TEST(StringMemory, SetLengthOutOfRangeIsReportedAndIgnored) {
    TypeParam s = Str<TypeParam>("abcd");
    const int alloc = s.GetAllocLength();
    // alloc + 1 is the first length past the capacity. alloc itself is accepted further down,
    // because the terminator has a slot of its own.
    for (int bad : {-1, -1000, alloc + 1, INT_MAX}) {
        SCOPED_TRACE(bad);
        ReportRecorder rec;
        s.SetLength(bad);
        EXPECT_TRUE(rec.Single(1207, E_INVALIDARG, 0));
        EXPECT_EQ(s.GetLength(), 4);
        rec.Clear();
        // For ReleaseBuffer -1 is the request to measure the text and no error, so -2 takes its
        // place here.
        s.ReleaseBuffer(bad == -1 ? -2 : bad);
        EXPECT_TRUE(rec.Single(1207, E_INVALIDARG, 0));
        EXPECT_EQ(s.GetLength(), 4);
    }
    ReportRecorder rec;
    EXPECT_EQ(s.SetLength(alloc), alloc);
    EXPECT_EQ(s.SetLength(2), 2);
    EXPECT_EQ(rec.Count(), 0u);
}

TYPED_TEST(StringMemory, TruncateShortensAndNeverLengthens) {
    using T = typename TestFixture::T;
    TypeParam s = Str<TypeParam>("abcdef");
    TypeParam shared = s;
    s.Truncate(2);
    EXPECT_EQ(Text(s), Txt<T>("ab"));
    EXPECT_EQ(Text(shared), Txt<T>("abcdef"));
    ReportRecorder rec;
    s.Truncate(4); // within the capacity but beyond the text: nothing to cut
    EXPECT_EQ(Text(s), Txt<T>("ab"));
    EXPECT_EQ(rec.Count(), 0u);
    s.Truncate(-1);
    EXPECT_TRUE(rec.Single(1207, E_INVALIDARG, 0));
    EXPECT_EQ(Text(s), Txt<T>("ab"));
}

// ---- failures ------------------------------------------------------------------------------

TYPED_TEST(StringMemory, ForkFailureIsReportedAndLeavesTheSharedBuffer) {
    using T = typename TestFixture::T;
    TypeParam a = Str<TypeParam>("abc");
    TypeParam b = a;
    {
        ReportRecorder rec;
        // b shares its block with a, so the request has to fork and the failure is reported as
        // 1087. A string that owns its block alone fails without a report, as the next test shows.
        EXPECT_EQ(b.GetBuffer(INT_MAX), nullptr); // no block can hold it
        EXPECT_TRUE(rec.Single(1087, 0, 0));
        EXPECT_EQ(rec.Get()[0].expr, u"FALSE");
        EXPECT_EQ(b.GetHeader(), a.GetHeader());
    }
    ReportRecorder rec;
    NER::NerStringFailAllocationsForTest(1);
    // The failed fork must stop the write, because writing anyway would change a as well. It also
    // gives up no reference, so the count is still 2 afterwards.
    b.SetAt(0, 'x');
    EXPECT_TRUE(rec.Single(1087, 0, 0));
    EXPECT_EQ(Text(b), Txt<T>("abc"));
    EXPECT_EQ(b.GetHeader(), a.GetHeader());
    EXPECT_EQ(RefsOf(a), 2);
    NER::NerStringFailAllocationsForTest(1);
    b.AppendCString(Txt<T>("def").c_str());
    EXPECT_EQ(Text(b), Txt<T>("abc"));
}

TYPED_TEST(StringMemory, HeapFailureInPlaceLeavesTheOldBufferSilently) {
    using T = typename TestFixture::T;
    TypeParam s = Str<TypeParam>("abc");
    CStringHeader* h = s.GetHeader();
    ReportRecorder rec;
    NER::NerStringFailAllocationsForTest(1);
    std::basic_string<T> big(100, 'z');
    // s is the only owner, so this grows its own block instead of forking. The failure keeps
    // header and text and sends no report; a caller can notice it by the unchanged length.
    s.AppendCString(big.c_str());
    EXPECT_EQ(rec.Count(), 0u);
    EXPECT_EQ(s.GetHeader(), h);
    EXPECT_EQ(Text(s), Txt<T>("abc"));
    EXPECT_EQ(s.GetBuffer(INT_MAX), nullptr);
    EXPECT_EQ(s.GetHeader(), h);
    EXPECT_EQ(rec.Count(), 0u);
}

TYPED_TEST(StringMemory, ResizeBufferRefusesLengthsThatDoNotGrow) {
    TypeParam s = Str<TypeParam>("abc");
    const int alloc = s.GetAllocLength();
    // The current capacity is in the list too: a call that would not enlarge the block counts as
    // an error and not as a request already met.
    for (int bad : {alloc, alloc - 1, 0, -5}) {
        SCOPED_TRACE(bad);
        ReportRecorder rec;
        EXPECT_FALSE(s.ResizeBuffer(bad));
        EXPECT_TRUE(rec.Single(1172, E_OUTOFMEMORY, 0));
        EXPECT_EQ(s.GetAllocLength(), alloc);
    }
    EXPECT_TRUE(s.ResizeBuffer(alloc + 100));
    EXPECT_GE(s.GetAllocLength(), alloc + 100);
    EXPECT_EQ(Text(s), Txt<typename TestFixture::T>("abc"));
}

TYPED_TEST(StringMemory, ResizeBufferOfASharedBlockCopiesInstead) {
    TypeParam a = Str<TypeParam>("abc");
    TypeParam b = a;
    // Reallocating the shared block would pull it from under a, so b gets a larger copy and drops
    // its reference.
    EXPECT_TRUE(b.ResizeBuffer(a.GetAllocLength() + 50));
    EXPECT_NE(a.GetHeader(), b.GetHeader());
    EXPECT_EQ(Text(a), Text(b));
    TypeParam e;
    EXPECT_TRUE(e.ResizeBuffer(10)); // the static empty header is never reallocated
    EXPECT_NE(e.GetHeader(), EmptyHeader());
}

TYPED_TEST(StringMemory, CopyOfALockedStringThatCannotBeAllocatedIsEmpty) {
    TypeParam s = Str<TypeParam>("locked text");
    s.LockBuffer();
    {
        ReportRecorder rec;
        NER::NerStringFailAllocationsForTest(1);
        // A locked source cannot be shared, so the copy needs a block, and that is the allocation
        // that fails. What remains is an empty string on the static header plus report 1241.
        TypeParam copy(s);
        EXPECT_TRUE(rec.Single(1241, E_OUTOFMEMORY, 0));
        EXPECT_EQ(copy.GetHeader(), EmptyHeader());
    }
    ReportRecorder rec;
    // Built before the failure is armed, since its own text needs an allocation. The failed
    // assignment leaves target empty and not at "old", whereas a failed append keeps the text it
    // had.
    TypeParam target = Str<TypeParam>("old");
    NER::NerStringFailAllocationsForTest(1);
    target = s;
    EXPECT_TRUE(rec.Single(1241, E_OUTOFMEMORY, 0));
    EXPECT_TRUE(target.IsEmpty());
    EXPECT_EQ(RefsOf(s), -1);
    EXPECT_EQ(Text(s), Txt<typename TestFixture::T>("locked text"));
}

// ---- the scratch buffer --------------------------------------------------------------------

TEST(StringScratchBuffer, KeepsSmallRequestsInsideAndLargeOnesOnTheHeap) {
    // The second template argument is the number of elements kept inside the object: 10 still fit,
    // 11 go to the heap. Once there, Allocate(5) returns the heap pointer again, so a small
    // request does not imply inside storage.
    NER::CNerTempBuffer<char16_t, 10> buf;
    char16_t* inside = buf.Allocate(10);
    ASSERT_NE(inside, nullptr);
    EXPECT_FALSE(buf.IsOnHeap());
    EXPECT_EQ(buf.Allocate(3), inside);
    char16_t* heap = buf.Allocate(11);
    ASSERT_NE(heap, nullptr);
    EXPECT_TRUE(buf.IsOnHeap());
    EXPECT_EQ(buf.Allocate(5), heap); // large enough: the current storage is kept
    EXPECT_EQ(buf.Allocate(11), heap);
}

TEST(StringScratchBuffer, ReallocateKeepsTheContentsAcrossTheFixedCount) {
    NER::CNerTempBuffer<int64_t, 32> buf;
    int64_t* p = buf.Reallocate(20);
    for (int i = 0; i < 20; ++i)
        p[i] = i * 7;
    p = buf.Reallocate(100);
    ASSERT_TRUE(buf.IsOnHeap());
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(p[i], i * 7);
    for (int i = 20; i < 100; ++i)
        p[i] = i;
    p = buf.Reallocate(5000);
    EXPECT_EQ(p[99], 99);
    // 30 fits the fixed count of 32, so Reallocate moves back inside, where Allocate would have
    // kept the heap block. The first 30 values move along: the second loop stored i from 20 on, so
    // p[29] is 29.
    p = buf.Reallocate(30);
    EXPECT_FALSE(buf.IsOnHeap());
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[29], 29);
}

TEST(StringScratchBuffer, ReportsImpossibleAndFailedRequests) {
    struct Case {
        const char* what;
        int line;
        bool (*run)();
    };
    const Case cases[] = {
        {"too many elements", 1859,
         [] {
             // At two bytes each this is SIZE_MAX - 1 bytes. The product does not wrap, yet the
             // request has to count as too many elements and not as an exhausted heap.
             NER::CNerTempBuffer<char16_t, 10> b;
             return b.Allocate(SIZE_MAX / 2) == nullptr;
         }},
        {"heap exhausted", 1860,
         [] {
             NER::CNerTempBuffer<char, 2048> b;
             NER::NerStringFailAllocationsForTest(1);
             return b.Allocate(4096) == nullptr;
         }},
        {"too many, kept", 1869,
         [] {
             NER::CNerTempBuffer<char, 4096> b;
             return b.Reallocate(SIZE_MAX) == nullptr;
         }},
        {"heap exhausted, kept", 1870,
         [] {
             NER::CNerTempBuffer<char16_t, 512> b;
             // 600 is above the fixed 512 and is granted before the failure is armed, so there is
             // a heap block with contents to lose when the second request fails.
             b.Reallocate(600)[0] = u'k';
             NER::NerStringFailAllocationsForTest(1);
             bool failed = b.Reallocate(6000) == nullptr;
             return failed && b.Get()[0] == u'k'; // the old storage survives
         }},
        {"read before any request", 1849,
         [] {
             // Get returns null until a first request is made, even though the fixed storage is
             // part of the object.
             NER::CNerTempBuffer<char, 16> b;
             return b.Get() == nullptr;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReportRecorder rec;
        EXPECT_TRUE(c.run());
        ASSERT_TRUE(rec.Single(c.line, 0, 1));
    }
}

// ---- threads -------------------------------------------------------------------------------

// Named for the reference-count suites that also run under ThreadSanitizer.
template <class S>
class RefStringThreads : public ::testing::Test {};
TYPED_TEST_SUITE(RefStringThreads, StringTypes, StringTypeNames);

TYPED_TEST(RefStringThreads, CopiesMadeAndDroppedOnTwoThreadsKeepTheCountRight) {
    const TypeParam shared = Str<TypeParam>("shared between threads");
    const auto expected = Text(shared);
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            // Each round adds five owners to the block, namely a, b and three vector elements, and
            // drops them at the end of the loop body. Two threads do this at once, so the count
            // has to change atomically.
            TypeParam a = shared;
            TypeParam b;
            b = a;
            std::vector<TypeParam> some(3, b);
            if (Text(some[2]) != expected) {
                ADD_FAILURE() << "a copy saw other text";
            }
        }
    };
    std::thread t1(work), t2(work);
    t1.join();
    t2.join();
    // Both threads are joined, so their copies are gone. An increment or decrement lost in one of
    // the 40,000 rounds would show as a count other than 1.
    EXPECT_EQ(RefsOf(shared), 1);
}

TYPED_TEST(RefStringThreads, WritingCopiesOnTwoThreadsNeverChangesTheSource) {
    using T = typename TypeParam::XCHAR;
    const TypeParam shared = Str<TypeParam>("abc");
    int emptyBefore = EmptyHeader()->m_nRefs.load();
    // The threads write different marks, so a write that lands in a block of the other thread
    // shows up as the wrong letter.
    auto work = [&](char mark) {
        for (int i = 0; i < 5000; ++i) {
            TypeParam c = shared;
            c.SetAt(1, mark);
            c.AppendChar(mark);
            TypeParam e; // the shared empty header is counted from both threads too
            if (c.GetAt(1) != static_cast<T>(mark) || c.GetLength() != 4) {
                ADD_FAILURE() << "copy lost its write";
            }
        }
    };
    std::thread t1(work, 'x'), t2(work, 'y');
    t1.join();
    t2.join();
    EXPECT_EQ(Text(shared), Txt<T>("abc"));
    EXPECT_EQ(RefsOf(shared), 1);
    EXPECT_EQ(EmptyHeader()->m_nRefs.load(), emptyBefore);
}

} // namespace
