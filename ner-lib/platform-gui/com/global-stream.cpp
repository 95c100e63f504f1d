// Global memory blocks (moveable blocks are handles that lock to their bytes) and IStream over a
// block, which grows it as it is written.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform-gui/api/win-ole.h"
#include "platform-gui/user/handle-table.h"
#include "platform/errors.h"

namespace NER::gui {

namespace {

// The bytes of a block, always zero where nothing was written. They come from calloc: a large
// block is the system's fresh zero pages, not written once by us to zero them and again by
// whoever fills it (a 20 MiB clipboard text would cost a pass and its page faults twice).
class BlockBytes {
public:
    BlockBytes() = default;
    BlockBytes(const BlockBytes&) = delete;
    BlockBytes& operator=(const BlockBytes&) = delete;
    ~BlockBytes() { std::free(m_data); }

    // Drops the old content. The new memory is obtained before the old is freed, so a failure
    // leaves the block as it was.
    bool Assign(size_t n) {
        void* p = std::calloc(std::max<size_t>(n, 1), 1); // an empty block still has an address
        if (p == nullptr)
            return false;
        std::free(m_data);
        m_data = static_cast<uint8_t*>(p);
        m_size = n;
        m_capacity = std::max<size_t>(n, 1);
        PreferLargePages();
        return true;
    }
    // Keeps the content up to the smaller size. With a capacity of 100, a resize to 110 allocates
    // 150; from there 80 stays in place, while 60 is under half and reallocates to 60. Any
    // reallocation may move the bytes.
    bool Resize(size_t n) {
        if (m_data == nullptr)
            return Assign(n);
        if (n > m_capacity || n < m_capacity / 2) {
            // Growing by steps goes geometric, so a stream written in small pieces is linear.
            size_t want = n > m_capacity ? std::max(n, m_capacity + m_capacity / 2) : std::max<size_t>(n, 1);
            void* p = std::realloc(m_data, want);
            // A failed realloc leaves the old memory intact. When shrinking that memory is still
            // large enough, so only the size changes and the call succeeds.
            if (p == nullptr)
                return n <= m_capacity ? (m_size = n, true) : false;
            m_data = static_cast<uint8_t*>(p);
            m_capacity = want;
        }
        // Spare capacity can hold old bytes: after shrinking from 100 to 60 in place, growing to
        // 80 must clear bytes 60 to 79 to keep the promise of zeros.
        if (n > m_size)
            std::memset(m_data + m_size, 0, n - m_size);
        m_size = n;
        return true;
    }
    uint8_t* data() { return m_data; }
    size_t size() const { return m_size; }

private:
    // A large block is filled at once (a received text): in large pages it takes a fault for
    // each 2 MiB, not for each 4 KiB. A hint: where the system keeps none, nothing changes.
    void PreferLargePages() {
        constexpr size_t kLarge = size_t{4} << 20;
        if (m_capacity < kLarge)
            return;
        size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // madvise wants a page-aligned start, so the start is rounded up and the end down. With 4
        // KiB pages, data at 0x1010 starts the range at 0x2000, and no page shared with other heap
        // memory is touched.
        uintptr_t from = (reinterpret_cast<uintptr_t>(m_data) + page - 1) & ~(page - 1);
        uintptr_t to = (reinterpret_cast<uintptr_t>(m_data) + m_capacity) & ~(page - 1);
        if (to > from)
            madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }

    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// locks counts the GlobalLock calls not yet undone. While it is above 0, GlobalReAlloc refuses and
// a stream's Write does not grow the block, because either could move the address a locker holds.
struct Block {
    BlockBytes bytes;
    int locks = 0;
};

// One mutex guards the handle table and the bytes of every block. It is not recursive: code that
// holds it must not call GlobalSize, GlobalFree or another function here that takes it.
struct Blocks {
    std::mutex lock;
    HandleTable<Block> table{HandleKind::Global};
};

Blocks& Table() {
    static Blocks b;
    return b;
}

// The caller holds the table's mutex, and the pointer is good only while it does, since another
// thread may free the block afterwards. Null for a handle that names no block.
Block* BlockOfLocked(HGLOBAL h) {
    return Table().table.Get(reinterpret_cast<uintptr_t>(h));
}

// Blocks up to 1 GiB.
constexpr SIZE_T kMaxBlock = SIZE_T{1} << 30;

// The stream keeps the handle, not the address, and looks the block up in each call. So it follows
// a block that moves, and reading, writing or seeking fails with E_FAIL once the block is freed.
class CHGlobalStream final : public IStream {
public:
    CHGlobalStream(HGLOBAL block, bool deleteOnRelease) : m_block(block), m_delete(deleteOnRelease) {}

    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_ISequentialStream || iid == IID_IStream) {
            *ppv = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        // The count is kept in a local, as the member is gone after delete this.
        ULONG n = --m_refs;
        if (n == 0) {
            if (m_delete)
                GlobalFree(m_block);
            delete this;
        }
        return n;
    }

    HRESULT Read(void* buffer, ULONG bytes, ULONG* read) override {
        if (buffer == nullptr && bytes > 0)
            return STG_E_INVALIDPOINTER;
        Blocks& t = Table();
        std::lock_guard<std::mutex> g(t.lock);
        Block* b = BlockOfLocked(m_block);
        if (b == nullptr)
            return E_FAIL;
        // A position past the end counts as nothing left instead of wrapping below zero. With 10
        // bytes and position 8, a read of 4 copies 2, moves to 10 and returns S_FALSE.
        ULONGLONG have = m_pos < b->bytes.size() ? b->bytes.size() - m_pos : 0;
        ULONG n = static_cast<ULONG>(std::min<ULONGLONG>(bytes, have));
        if (n > 0)
            std::memcpy(buffer, b->bytes.data() + m_pos, n);
        m_pos += n;
        if (read != nullptr)
            *read = n;
        return n == bytes ? S_OK : S_FALSE;
    }
    HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) override {
        if (buffer == nullptr && bytes > 0)
            return STG_E_INVALIDPOINTER;
        Blocks& t = Table();
        std::lock_guard<std::mutex> g(t.lock);
        Block* b = BlockOfLocked(m_block);
        if (b == nullptr)
            return E_FAIL;
        // The sum cannot wrap: Seek leaves the position within a signed 64-bit value and bytes has
        // 32 bits, so a far position simply exceeds the limit.
        if (m_pos + bytes > kMaxBlock)
            return E_OUTOFMEMORY;
        // Writing past the end fills the gap with zeros through Resize: 5 bytes written at
        // position 20 of a 10-byte block make it 25 long, with 10 to 19 zero.
        if (m_pos + bytes > b->bytes.size()) {
            // A locked block keeps its address: it does not grow under its locker.
            if (b->locks > 0)
                return E_FAIL;
            if (!b->bytes.Resize(static_cast<size_t>(m_pos + bytes)))
                return E_OUTOFMEMORY;
        }
        if (bytes > 0)
            std::memcpy(b->bytes.data() + m_pos, buffer, bytes);
        m_pos += bytes;
        if (written != nullptr)
            *written = bytes;
        return S_OK;
    }
    // Moves the position without touching the block, so it may go past the end. An unknown origin
    // or a target below 0 is refused and the position stays.
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        Blocks& t = Table();
        std::lock_guard<std::mutex> g(t.lock);
        Block* b = BlockOfLocked(m_block);
        if (b == nullptr)
            return E_FAIL;
        long long base = origin == STREAM_SEEK_SET   ? 0
                         : origin == STREAM_SEEK_CUR ? static_cast<long long>(m_pos)
                         : origin == STREAM_SEEK_END ? static_cast<long long>(b->bytes.size())
                                                     : -1;
        if (base < 0)
            return STG_E_INVALIDFUNCTION;
        long long to = base + move.QuadPart;
        if (to < 0)
            return STG_E_INVALIDFUNCTION;
        m_pos = static_cast<ULONGLONG>(to);
        if (position != nullptr)
            position->QuadPart = m_pos;
        return S_OK;
    }
    // The position is left where it was; after a cut below it, Read finds nothing until the caller
    // seeks back.
    HRESULT SetSize(ULARGE_INTEGER size) override {
        if (size.QuadPart > kMaxBlock)
            return E_OUTOFMEMORY;
        Blocks& t = Table();
        std::lock_guard<std::mutex> g(t.lock);
        Block* b = BlockOfLocked(m_block);
        if (b == nullptr)
            return E_FAIL;
        return b->bytes.Resize(static_cast<size_t>(size.QuadPart)) ? S_OK : E_OUTOFMEMORY;
    }
    // Copies from the current position in pieces of up to 64 KiB and stops early, still with S_OK,
    // at the end of this stream.
    HRESULT CopyTo(IStream* to, ULARGE_INTEGER bytes, ULARGE_INTEGER* read,
                   ULARGE_INTEGER* written) override {
        if (to == nullptr)
            return STG_E_INVALIDPOINTER;
        ULONGLONG done = 0;
        uint8_t buf[65536];
        while (done < bytes.QuadPart) {
            ULONG n = 0;
            // Read gives up the table's mutex before Write is called, so the target may be another
            // stream over a global block, which takes the same mutex.
            Read(buf, static_cast<ULONG>(std::min<ULONGLONG>(sizeof buf, bytes.QuadPart - done)), &n);
            if (n == 0)
                break;
            ULONG w = 0;
            HRESULT hr = to->Write(buf, n, &w);
            done += n;
            if (hr < 0)
                return hr;
        }
        if (read != nullptr)
            read->QuadPart = done;
        if (written != nullptr)
            written->QuadPart = done;
        return S_OK;
    }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT Stat(STATSTG* stat, DWORD) override {
        if (stat == nullptr)
            return STG_E_INVALIDPOINTER;
        *stat = STATSTG{};
        stat->type = 2; // STGTY_STREAM
        // Taken from the block at the time of the call; 0 when the block has been freed.
        stat->cbSize.QuadPart = GlobalSize(m_block);
        return S_OK;
    }
    HRESULT Clone(IStream** copy) override {
        if (copy != nullptr)
            *copy = nullptr;
        return E_NOTIMPL;
    }

private:
    // Private, so the object can end only through Release.
    ~CHGlobalStream() = default;
    std::atomic<ULONG> m_refs{1};
    HGLOBAL m_block;
    bool m_delete;
    ULONGLONG m_pos = 0;
};

} // namespace

} // namespace NER::gui

using namespace NER::gui;

// The flags change nothing: even a request for fixed memory gets a handle that GlobalLock must
// turn into an address. Zero bytes is a valid request and gives an empty block.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    if (bytes > kMaxBlock) {
        NerSetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Blocks& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    auto* b = new Block;
    if (!b->bytes.Assign(bytes)) { // always zeroed: GMEM_ZEROINIT or not
        delete b;
        NerSetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    (void)flags;
    return reinterpret_cast<HGLOBAL>(t.table.Add(b));
}

// The handle stays the same while the bytes may move, so addresses from earlier locks must not be
// used afterwards. Added bytes are zero. On failure the block keeps its content.
HGLOBAL GlobalReAlloc(HGLOBAL block, SIZE_T bytes, UINT) {
    if (bytes > kMaxBlock)
        return nullptr;
    Blocks& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    Block* b = BlockOfLocked(block);
    if (b == nullptr || b->locks > 0) {
        NerSetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!b->bytes.Resize(bytes)) {
        NerSetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return block;
}

// Locks nest, and each needs its own GlobalUnlock. An empty block still gives an address, so null
// means a bad handle.
LPVOID GlobalLock(HGLOBAL block) {
    Blocks& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    Block* b = BlockOfLocked(block);
    if (b == nullptr) {
        NerSetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ++b->locks;
    return b->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL block) {
    Blocks& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    Block* b = BlockOfLocked(block);
    if (b == nullptr || b->locks == 0)
        return FALSE;
    // TRUE means still locked: after two locks the first unlock returns TRUE and the second FALSE.
    // FALSE therefore is not by itself a failure.
    return --b->locks > 0 ? TRUE : FALSE;
}

// An empty block and an unknown handle both give 0; CreateStreamOnHGlobal looks the handle up
// again to tell them apart.
SIZE_T GlobalSize(HGLOBAL block) {
    Blocks& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    Block* b = BlockOfLocked(block);
    return b != nullptr ? b->bytes.size() : 0;
}

// Null means success; a handle that names no block is handed back. Addresses obtained from
// GlobalLock end with the block.
HGLOBAL GlobalFree(HGLOBAL block) {
    Blocks& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    Block* b = t.table.Remove(reinterpret_cast<uintptr_t>(block));
    if (b == nullptr)
        return block;
    delete b;
    return nullptr;
}

HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, IStream** stream) {
    if (stream == nullptr)
        return E_INVALIDARG;
    *stream = nullptr;
    // Without a block the stream gets an empty one of its own, which grows as it is written.
    if (block == nullptr) {
        block = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (block == nullptr)
            return E_OUTOFMEMORY;
    } else if (GlobalSize(block) == 0) {
        Blocks& t = Table();
        std::lock_guard<std::mutex> g(t.lock);
        if (BlockOfLocked(block) == nullptr)
            return E_INVALIDARG;
    }
    *stream = new CHGlobalStream(block, deleteOnRelease != FALSE);
    return S_OK;
}
