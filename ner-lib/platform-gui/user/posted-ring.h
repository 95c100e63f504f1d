// The posted messages of one queue, oldest first, in a ring that grows by doubling: taking the
// oldest and adding the newest cost an index step, and a retrieval with a filter may take one
// from the middle.
//
// Not thread-safe: a queue's ring belongs to the queue's own thread (posts from other threads
// wait in the queue's inbox until that thread moves them here).
#pragma once

#include <cstddef>
#include <memory>

#include "platform-gui/api/win-user.h"

namespace NER::gui {

class CPostedRing {
public:
    CPostedRing() = default;
    CPostedRing(const CPostedRing&) = delete;
    CPostedRing& operator=(const CPostedRing&) = delete;

    size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    size_t Room() const { return m_capacity - m_size; }
    size_t Capacity() const { return m_capacity; }

    // i counts from the oldest (0).
    const MSG& At(size_t i) const { return m_slots[(m_head + i) & (m_capacity - 1)]; }
    const MSG& Front() const { return m_slots[m_head]; }

    void PushBack(const MSG& m) {
        if (m_size == m_capacity)
            Grow();
        PushBackInRoom(m);
    }

    // PushBack when there is Room.
    void PushBackInRoom(const MSG& m) {
        m_slots[(m_head + m_size) & (m_capacity - 1)] = m;
        ++m_size;
    }

    void PopFront() {
        m_head = (m_head + 1) & (m_capacity - 1);
        --m_size;
    }

    // Takes out the i-th oldest; the others keep their order.
    void EraseAt(size_t i) {
        for (size_t k = i; k > 0; --k)
            Slot(k) = Slot(k - 1);
        PopFront();
    }

    // Takes out every message pred holds true for; answers how many went.
    template <class Pred>
    size_t EraseIf(Pred&& pred) {
        size_t kept = 0;
        for (size_t i = 0; i < m_size; ++i) {
            if (pred(Slot(i)))
                continue;
            if (kept != i)
                Slot(kept) = Slot(i);
            ++kept;
        }
        size_t gone = m_size - kept;
        m_size = kept;
        return gone;
    }

    void Clear() {
        m_head = 0;
        m_size = 0;
    }

    // Gives the storage back when it is empty and larger than a queue usually needs.
    void ShrinkIfIdle() {
        if (m_size == 0 && m_capacity > kKeepWhenIdle) {
            m_slots.reset();
            m_capacity = 0;
            m_head = 0;
        }
    }

private:
    static constexpr size_t kInitial = 64;
    static constexpr size_t kKeepWhenIdle = 1024;

    MSG& Slot(size_t i) { return m_slots[(m_head + i) & (m_capacity - 1)]; }

    [[gnu::noinline]] void Grow() {
        size_t capacity = m_capacity == 0 ? kInitial : m_capacity * 2;
        auto slots = std::make_unique<MSG[]>(capacity);
        for (size_t i = 0; i < m_size; ++i)
            slots[i] = Slot(i);
        m_slots = std::move(slots);
        m_capacity = capacity;
        m_head = 0;
    }

    std::unique_ptr<MSG[]> m_slots;
    size_t m_capacity = 0; // 0 or a power of two
    size_t m_head = 0;
    size_t m_size = 0;
};

} // namespace NER::gui
