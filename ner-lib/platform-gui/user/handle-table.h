// The tables behind the layer's handles. A handle is (kind << 24) | (reuse count << 16) | slot,
// slots counted from 1, so handles are small numbers that read the same in every run that
// makes the same objects in the same order, and a handle whose object is gone (its slot
// reused or empty) is refused.
//
// The table keeps its entries in fixed chunks that never move, and a slot's object pointer,
// reuse count and owner (a thread id, 0 for none) are atomics: the thread that owns an object
// may look it up without the layer's lock (GetOwned), because only that thread adds and removes
// it. Adding and removing happen under the layer's lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace NER::gui {

enum class HandleKind : uint8_t {
    None = 0,
    Window = 1,
    Dc = 2,
    Region = 3,
    Hook = 4,
    Monitor = 5,
    WinEventHook = 6,
    ComToken = 7,
    Cursor = 8,
    Brush = 9,
    Pen = 10,
    Font = 11,
    Bitmap = 12,
    Icon = 13,
    ImageList = 14,
    Global = 15,
    Resource = 16,
    Module = 17,
    Menu = 18,
    Accel = 19,
    PeerWindow = 20, // another program's window (shell/peer-windows.h)
};

constexpr uint32_t kMaxSlots = 65535;

inline uintptr_t MakeHandleValue(HandleKind kind, uint32_t reuse, uint32_t slot) {
    return (static_cast<uintptr_t>(kind) << 24) | ((reuse & 0xFF) << 16) | (slot & 0xFFFF);
}
inline HandleKind HandleKindOf(uintptr_t v) {
    if ((v >> 32) != 0)
        return HandleKind::None;
    return static_cast<HandleKind>((v >> 24) & 0xFF);
}

template <class T>
class HandleTable {
public:
    explicit HandleTable(HandleKind kind) : m_kind(kind) {}
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;
    ~HandleTable() {
        for (auto& chunk : m_chunks) {
            if (!chunk)
                continue;
            for (auto& e : *chunk)
                delete e.object.load();
        }
    }

    // Takes ownership; 0 when every slot is taken. owner: the thread that alone may remove the
    // object, and the one GetOwned answers to (the caller itself when not 0).
    uintptr_t Add(T* object, uint32_t owner = 0) {
        uint32_t slot = 0;
        if (!m_free.empty()) {
            slot = m_free.back();
            m_free.pop_back();
        } else if (m_next.load(std::memory_order_relaxed) <= kMaxSlots) {
            slot = m_next.load(std::memory_order_relaxed);
        } else {
            delete object;
            return 0;
        }
        Entry& e = EntryAt(slot, true);
        uint32_t reuse = (e.reuse.load(std::memory_order_relaxed) + 1) & 0xFF;
        if (reuse == 0)
            reuse = 1;
        e.reuse.store(reuse, std::memory_order_relaxed);
        e.owner.store(owner, std::memory_order_relaxed);
        e.object.store(object, std::memory_order_release);
        if (slot == m_next.load(std::memory_order_relaxed))
            m_next.store(slot + 1, std::memory_order_release);
        ++m_count;
        return MakeHandleValue(m_kind, reuse, slot);
    }

    T* Get(uintptr_t h) const {
        if (HandleKindOf(h) != m_kind)
            return nullptr;
        uint32_t slot = h & 0xFFFF;
        if (slot == 0 || slot >= m_next.load(std::memory_order_acquire))
            return nullptr;
        const Entry* e = EntryIfAny(slot);
        if (e == nullptr)
            return nullptr;
        T* p = e->object.load(std::memory_order_acquire);
        if (p == nullptr || e->reuse.load(std::memory_order_relaxed) != ((h >> 16) & 0xFF))
            return nullptr;
        return p;
    }

    // The object of h when it belongs to the thread owner, the caller, without the layer's lock.
    // The object is read before its reuse count and owner: whoever put it there wrote those
    // first, and an entry that reads as the caller's was last written by the caller itself.
    T* GetOwned(uintptr_t h, uint32_t owner) const {
        if (owner == 0 || HandleKindOf(h) != m_kind)
            return nullptr;
        uint32_t slot = h & 0xFFFF;
        if (slot == 0 || slot >= m_next.load(std::memory_order_acquire))
            return nullptr;
        const Entry* e = EntryIfAny(slot);
        if (e == nullptr)
            return nullptr;
        T* p = e->object.load(std::memory_order_acquire);
        if (p == nullptr || e->reuse.load(std::memory_order_relaxed) != ((h >> 16) & 0xFF) ||
            e->owner.load(std::memory_order_relaxed) != owner)
            return nullptr;
        return p;
    }

    // Gives the object back to the caller (who deletes it) and frees the slot.
    T* Remove(uintptr_t h) {
        T* p = Get(h);
        if (p == nullptr)
            return nullptr;
        uint32_t slot = h & 0xFFFF;
        EntryAt(slot, false).object.store(nullptr, std::memory_order_release);
        m_free.push_back(slot);
        --m_count;
        return p;
    }

    size_t GetCount() const { return m_count; }

    template <class F>
    void ForEach(F&& f) const {
        for (uint32_t slot = 1, n = m_next.load(std::memory_order_acquire); slot < n; ++slot) {
            const Entry* e = EntryIfAny(slot);
            if (e == nullptr)
                continue;
            if (T* p = e->object.load(std::memory_order_acquire))
                f(MakeHandleValue(m_kind, e->reuse.load(std::memory_order_relaxed), slot), p);
        }
    }

private:
    struct Entry {
        std::atomic<T*> object{nullptr};
        std::atomic<uint32_t> reuse{0};
        std::atomic<uint32_t> owner{0};
    };
    static constexpr uint32_t kChunk = 256;
    using Chunk = std::array<Entry, kChunk>;

    Entry& EntryAt(uint32_t slot, bool make) {
        auto& chunk = m_chunks[slot / kChunk];
        if (!chunk && make)
            chunk = std::make_unique<Chunk>();
        return (*chunk)[slot % kChunk];
    }
    const Entry* EntryIfAny(uint32_t slot) const {
        const auto& chunk = m_chunks[slot / kChunk];
        return chunk ? &(*chunk)[slot % kChunk] : nullptr;
    }

    HandleKind m_kind;
    std::array<std::unique_ptr<Chunk>, (kMaxSlots + 1) / kChunk + 1> m_chunks;
    std::vector<uint32_t> m_free;
    std::atomic<uint32_t> m_next{1};
    size_t m_count = 0;
};

} // namespace NER::gui
