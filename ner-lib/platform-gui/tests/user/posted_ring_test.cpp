// The ring of posted messages: order through growth and wrap-around, taking one from the
// middle, taking all of a window's, and giving the storage back when idle.
#include "platform-gui/user/posted-ring.h"

#include <gtest/gtest.h>

#include <vector>

namespace NER::gui::test {
namespace {

MSG Numbered(WPARAM n, uintptr_t window = 1) {
    return MSG{reinterpret_cast<HWND>(window), WM_USER, n, static_cast<LPARAM>(n) * 10, 0, {0, 0}};
}

std::vector<WPARAM> Contents(const CPostedRing& ring) {
    std::vector<WPARAM> out;
    for (size_t i = 0; i < ring.Size(); ++i)
        out.push_back(ring.At(i).wParam);
    return out;
}

TEST(PostedRing, KeepsOrderWhileGrowingAcrossTheWrap) {
    CPostedRing ring;
    EXPECT_TRUE(ring.Empty());
    EXPECT_EQ(0u, ring.Room());
    // Fill part of the first storage, take some so the head moves on, then grow past the end:
    // the messages that wrapped must come out after the ones before them.
    WPARAM next = 0, expect = 0;
    for (int i = 0; i < 40; ++i)
        ring.PushBack(Numbered(next++));
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(expect++, ring.Front().wParam);
        ring.PopFront();
    }
    size_t first = ring.Capacity();
    while (ring.Capacity() == first)
        ring.PushBack(Numbered(next++));
    EXPECT_GT(ring.Capacity(), first);
    EXPECT_EQ(next - expect, ring.Size());
    while (!ring.Empty()) {
        EXPECT_EQ(expect, ring.Front().wParam);
        EXPECT_EQ(static_cast<LPARAM>(expect) * 10, ring.Front().lParam);
        ++expect;
        ring.PopFront();
    }
    EXPECT_EQ(next, expect);
}

TEST(PostedRing, RoomCountsWhatFitsWithoutGrowing) {
    CPostedRing ring;
    ring.PushBack(Numbered(0));
    size_t capacity = ring.Capacity();
    EXPECT_EQ(capacity - 1, ring.Room());
    while (ring.Room() > 0)
        ring.PushBackInRoom(Numbered(ring.Size()));
    EXPECT_EQ(capacity, ring.Size());
    EXPECT_EQ(capacity, ring.Capacity());
    ring.PopFront();
    EXPECT_EQ(1u, ring.Room());
}

TEST(PostedRing, EraseAtTakesOneFromTheMiddleAcrossTheWrap) {
    CPostedRing ring;
    for (WPARAM i = 0; i < 60; ++i)
        ring.PushBack(Numbered(i));
    for (int i = 0; i < 50; ++i)
        ring.PopFront();
    for (WPARAM i = 60; i < 100; ++i)
        ring.PushBack(Numbered(i)); // these wrap to the start of the storage
    ring.EraseAt(5);                // 55
    ring.EraseAt(20);               // 71, past the wrap
    ring.EraseAt(0);                // 50, the oldest
    std::vector<WPARAM> expect;
    for (WPARAM i = 51; i < 100; ++i)
        if (i != 55 && i != 71)
            expect.push_back(i);
    EXPECT_EQ(expect, Contents(ring));
}

TEST(PostedRing, EraseIfTakesAWindowsMessagesAndCountsThem) {
    CPostedRing ring;
    for (int round = 0; round < 2; ++round) {
        // The second round starts with the head in the middle of the storage, so that the
        // messages wrap.
        ring.Clear();
        ring.PushBack(Numbered(999));
        for (int i = 0; i < round * 37; ++i) {
            ring.PushBack(Numbered(999));
            ring.PopFront();
        }
        for (WPARAM i = 0; i < 50; ++i)
            ring.PushBack(Numbered(i, i % 3 == 0 ? 2 : 1));
        ring.PopFront();
        size_t gone = ring.EraseIf([](const MSG& m) { return m.hwnd == reinterpret_cast<HWND>(2); });
        EXPECT_EQ(17u, gone);
        std::vector<WPARAM> expect;
        for (WPARAM i = 0; i < 50; ++i)
            if (i % 3 != 0)
                expect.push_back(i);
        EXPECT_EQ(expect, Contents(ring)) << "round " << round;
    }
}

TEST(PostedRing, AnIdleRingGivesItsStorageBackOnlyWhenLargeAndEmpty) {
    CPostedRing ring;
    for (WPARAM i = 0; i < 5000; ++i)
        ring.PushBack(Numbered(i));
    ring.ShrinkIfIdle();
    EXPECT_EQ(5000u, ring.Size()) << "not while messages wait";
    while (!ring.Empty())
        ring.PopFront();
    ring.ShrinkIfIdle();
    EXPECT_EQ(0u, ring.Capacity());
    ring.PushBack(Numbered(7));
    EXPECT_EQ(7u, ring.Front().wParam);
    size_t small = ring.Capacity();
    ring.PopFront();
    ring.ShrinkIfIdle();
    EXPECT_EQ(small, ring.Capacity()) << "a small ring keeps its storage";
    for (WPARAM i = 0; i < 1000; ++i)
        ring.PushBack(Numbered(i));
    while (!ring.Empty())
        ring.PopFront();
    ring.ShrinkIfIdle();
    EXPECT_EQ(1024u, ring.Capacity()) << "nor does one of a thousand";
}

} // namespace
} // namespace NER::gui::test
