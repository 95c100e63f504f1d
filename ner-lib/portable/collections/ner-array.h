// The growable arrays of the collection templates.
//
// CNerArray<T>: the general array. Its elements are contiguous in one zero-filled heap block
// that grows by the owner's fixed step or, with a step of 0, by a step taken from the count (4
// below a count of 32, an eighth of the count up to 8,199, 1,024 from 8,200 on), so large
// arrays do not double their memory. The block never shrinks while the count stays above 0; it
// is freed only when the count is set to 0 or the array is destroyed. Misuse and exhausted
// memory are reported through AtlThrow (source "ner-coll"); the array then stays as it was.
//
// Element moves: when the block is reallocated and when elements are inserted or removed in
// front of others, a type for which NER::kNerTriviallyRelocatable<T> is true (scalars,
// pointers, the library's strings, records made only of those) is moved as bytes, with no
// constructor or destructor run; every other type is moved one element at a time by move
// construction followed by destruction of the source, so an element that holds its own address
// is never corrupted. A relocatable array grows its block with realloc (a large block may then
// grow in place, without a copy) and clears everything behind its live elements, so the block
// reads exactly as a fresh zero-filled one into which the elements were copied.
//
// References to elements are invalidated by any growth, insertion or removal; an element of
// the array itself may still be passed to Add, SetAtGrow and InsertAt.
//
// CNerSimpleArray<T>: a small array of plain values and pointers with 16-bit count fields,
// doubling from one slot and assigning elements one by one (no bitwise moves). It holds at most
// 65,535 elements: an addition beyond that fails and leaves the array unchanged.
//
// Threads: neither template locks or uses atomic operations. One thread at a time, or under a
// lock the owner holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

#include "portable/base/ner-base.h"
#include "portable/collections/ner-collmem.h"
#include "portable/base/ner-relocate.h"

namespace NER {

template <class T>
class CNerArray {
public:
    CNerArray() = default;

    // nSize default elements in a block of max(nSize, nGrowBy) slots; a negative step is 0.
    // When the block cannot be had the array starts empty (the step is still kept).
    CNerArray(size_t nSize, int nGrowBy) {
        m_nGrowBy = nGrowBy > 0 ? nGrowBy : 0;
        size_t nMax =
            (nGrowBy > 0 && static_cast<size_t>(nGrowBy) > nSize) ? static_cast<size_t>(nGrowBy) : nSize;
        if (nMax == 0)
            return;
        m_pData = static_cast<T*>(NerCollAllocZero(0, nMax, sizeof(T)));
        if (m_pData == nullptr)
            return;
        m_nMaxSize = nMax;
        ConstructElements(m_pData, nSize);
        m_nSize = nSize;
    }

    CNerArray(const CNerArray& other) { Copy(other); }
    CNerArray& operator=(const CNerArray& other) {
        Copy(other);
        return *this;
    }

    ~CNerArray() {
        if (m_pData != nullptr) {
            DestroyElements(m_pData, m_nSize);
            NerCollFree(m_pData);
        }
    }

    size_t GetCount() const { return m_nSize; }
    bool IsEmpty() const { return m_nSize == 0; }
    // The number of slots of the block (the allocated size).
    size_t GetAllocatedCount() const { return m_nMaxSize; }
    int GetGrowBy() const { return m_nGrowBy; }
    T* GetData() { return m_pData; }
    const T* GetData() const { return m_pData; }

    // Room for at least nNewMax elements; false, with the array unchanged, when the block
    // cannot be had.
    bool GrowBuffer(size_t nNewMax) {
        if (nNewMax <= m_nMaxSize)
            return true;
        if (m_pData == nullptr) {
            size_t nAlloc =
                nNewMax > static_cast<size_t>(m_nGrowBy) ? nNewMax : static_cast<size_t>(m_nGrowBy);
            T* p = static_cast<T*>(NerCollAllocZero(0, nAlloc, sizeof(T)));
            if (p == nullptr)
                return false;
            m_pData = p;
            m_nMaxSize = nAlloc;
            return true;
        }
        size_t nStep = static_cast<size_t>(m_nGrowBy);
        if (nStep == 0) {
            nStep = m_nSize / 8;
            if (nStep < 4)
                nStep = 4;
            else if (nStep > 1024)
                nStep = 1024;
        }
        size_t nAlloc = m_nMaxSize + nStep;
        if (nAlloc < nNewMax)
            nAlloc = nNewMax;
        T* p;
        if constexpr (kNerTriviallyRelocatable<T>) {
            // The heap may extend a large block in place; what lies behind the live elements
            // is then cleared, so the block reads as a fresh zero-filled one with the
            // elements copied in.
            p = static_cast<T*>(NerCollRealloc(m_pData, nAlloc, sizeof(T)));
            if (p == nullptr)
                return false;
            std::memset(static_cast<void*>(p + m_nSize), 0, (nAlloc - m_nSize) * sizeof(T));
        } else {
            p = static_cast<T*>(NerCollAllocZero(0, nAlloc, sizeof(T)));
            if (p == nullptr)
                return false;
            Relocate(p, m_pData, m_nSize);
            NerCollFree(m_pData);
        }
        m_pData = p;
        m_nMaxSize = nAlloc;
        return true;
    }

    // Sets the count; new elements are default elements. A negative nGrowBy keeps the step.
    // A count of 0 frees the block. False only when the block cannot grow (array unchanged).
    bool SetCount(size_t nNewSize, int nGrowBy = -1) {
        if (nGrowBy >= 0)
            m_nGrowBy = nGrowBy;
        if (nNewSize == 0) {
            if (m_pData != nullptr) {
                DestroyElements(m_pData, m_nSize);
                NerCollFree(m_pData);
                m_pData = nullptr;
            }
            m_nSize = 0;
            m_nMaxSize = 0;
            return true;
        }
        if (nNewSize > m_nMaxSize) {
            if (!GrowBuffer(nNewSize))
                return false;
        } else if (nNewSize <= m_nSize) {
            DestroyElements(m_pData + nNewSize, m_nSize - nNewSize);
            m_nSize = nNewSize;
            return true;
        }
        ConstructElements(m_pData + m_nSize, nNewSize - m_nSize);
        m_nSize = nNewSize;
        return true;
    }

    // The index of the new element; on exhausted memory the report is made and the index the
    // element would have had (the unchanged count) is returned.
    size_t Add(const T& element) {
        if (m_nSize == m_nMaxSize) {
            if (IsOwnElement(element)) {
                T copy(element);
                return Add(copy);
            }
            if (!GrowBuffer(m_nSize + 1)) {
                AtlThrow(E_OUTOFMEMORY, "ner-coll", 692);
                return m_nSize;
            }
        }
        ::new (static_cast<void*>(m_pData + m_nSize)) T(element);
        return m_nSize++;
    }

    void Copy(const CNerArray& src) {
        if (!SetCount(src.m_nSize, -1)) {
            AtlThrow(E_OUTOFMEMORY, "ner-coll", 906);
            return;
        }
        for (size_t i = 0; i < src.m_nSize; ++i)
            m_pData[i] = src.m_pData[i];
    }

    void SetAtGrow(size_t nIndex, const T& element) {
        if (nIndex >= m_nSize) {
            if (IsOwnElement(element)) {
                T copy(element);
                SetAtGrow(nIndex, copy);
                return;
            }
            // An index at the top of the range would wrap the count to 0 and free the array.
            if (nIndex + 1 == 0 || !SetCount(nIndex + 1, -1)) {
                AtlThrow(E_OUTOFMEMORY, "ner-coll", 955);
                return;
            }
        }
        m_pData[nIndex] = element;
    }

    // n copies of element before nStart; a start at or past the end is first reached with
    // default elements. No copy inside the array changes nothing: a move by no slots would
    // construct every element behind the start onto itself.
    void InsertAt(size_t nStart, const T& element, size_t n = 1) {
        if (n == 0 && nStart < m_nSize)
            return;
        if (IsOwnElement(element)) {
            T copy(element);
            InsertAt(nStart, copy, n);
            return;
        }
        if (nStart < m_nSize) {
            size_t nOld = m_nSize;
            if (nOld + n < nOld || !SetCount(nOld + n, -1)) {
                AtlThrow(E_OUTOFMEMORY, "ner-coll", 995);
                return;
            }
            DestroyElements(m_pData + nOld, n);
            RelocateUp(m_pData + nStart, nOld - nStart, n);
            ConstructElements(m_pData + nStart, n);
        } else {
            if (nStart + n < nStart || !SetCount(nStart + n, -1)) {
                AtlThrow(E_OUTOFMEMORY, "ner-coll", 985);
                return;
            }
        }
        for (size_t i = nStart; i < nStart + n; ++i)
            m_pData[i] = element;
    }

    void RemoveAt(size_t nIndex, size_t n = 1) {
        size_t nEnd = nIndex + n;
        if (nEnd < nIndex || nEnd < n || nEnd > m_nSize) {
            AtlThrow(E_INVALIDARG, "ner-coll", 1033);
            return;
        }
        DestroyElements(m_pData + nIndex, n);
        if (m_nSize - nEnd > 0)
            RelocateDown(m_pData + nIndex, m_pData + nEnd, m_nSize - nEnd);
        m_nSize -= n;
    }

    void RemoveAll() { SetCount(0, -1); }

    const T& GetAt(size_t nIndex) const {
        if (nIndex >= m_nSize) {
            AtlThrow(E_INVALIDARG, "ner-coll", 624);
            return Spare();
        }
        return m_pData[nIndex];
    }
    void SetAt(size_t nIndex, const T& element) {
        if (nIndex >= m_nSize) {
            AtlThrow(E_INVALIDARG, "ner-coll", 634);
            return;
        }
        m_pData[nIndex] = element;
    }
    T& GetAt(size_t nIndex) {
        if (nIndex >= m_nSize) {
            AtlThrow(E_INVALIDARG, "ner-coll", 644);
            return Spare();
        }
        return m_pData[nIndex];
    }
    const T& operator[](size_t nIndex) const {
        if (nIndex >= m_nSize) {
            AtlThrow(E_INVALIDARG, "ner-coll", 710);
            return Spare();
        }
        return m_pData[nIndex];
    }
    T& operator[](size_t nIndex) {
        if (nIndex >= m_nSize) {
            AtlThrow(E_INVALIDARG, "ner-coll", 720);
            return Spare();
        }
        return m_pData[nIndex];
    }

    // Default construction of n slots: class types run their default constructor; types that
    // are trivially default-constructible (plain numbers, raw pointers) are left as they are,
    // so a slot keeps its bytes (zero when it has never held an element).
    static void ConstructElements(T* p, size_t n) {
        if constexpr (!std::is_trivially_default_constructible_v<T>) {
            for (size_t i = 0; i < n; ++i)
                ::new (static_cast<void*>(p + i)) T;
        }
    }

    static void DestroyElements(T* p, size_t n) {
        if constexpr (!std::is_trivially_destructible_v<T>) {
            for (size_t i = 0; i < n; ++i)
                p[i].~T();
        }
    }

private:
    bool IsOwnElement(const T& e) const {
        const T* p = &e;
        return m_pData != nullptr && std::less_equal<const T*>()(m_pData, p) &&
               std::less<const T*>()(p, m_pData + m_nMaxSize);
    }

    // n live elements from src into the uninitialised slots at dst (another block), for the
    // types that do not move as bytes.
    static void Relocate(T* dst, T* src, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            ::new (static_cast<void*>(dst + i)) T(std::move(src[i]));
            src[i].~T();
        }
    }

    // n live elements at p move up by nBy slots; the nBy slots above them hold no element.
    static void RelocateUp(T* p, size_t n, size_t nBy) {
        if constexpr (kNerTriviallyRelocatable<T>) {
            if (n > 0)
                std::memmove(static_cast<void*>(p + nBy), static_cast<const void*>(p), n * sizeof(T));
        } else {
            for (size_t i = n; i > 0; --i) {
                ::new (static_cast<void*>(p + i - 1 + nBy)) T(std::move(p[i - 1]));
                p[i - 1].~T();
            }
        }
    }

    // n live elements at src move down to dst (dst < src); the slots from dst to src hold no
    // element.
    static void RelocateDown(T* dst, T* src, size_t n) {
        if constexpr (kNerTriviallyRelocatable<T>) {
            std::memmove(static_cast<void*>(dst), static_cast<const void*>(src), n * sizeof(T));
        } else {
            for (size_t i = 0; i < n; ++i) {
                ::new (static_cast<void*>(dst + i)) T(std::move(src[i]));
                src[i].~T();
            }
        }
    }

    // What an index accessor yields after reporting an index past the count: a fresh default
    // element of the calling thread, never memory outside the block.
    static T& Spare() {
        static thread_local T s_spare{};
        s_spare = T{};
        return s_spare;
    }

    T* m_pData = nullptr;
    size_t m_nSize = 0;
    size_t m_nMaxSize = 0;
    int m_nGrowBy = 0;
};

template <class T>
class CNerSimpleArray {
public:
    static constexpr int kMaxElements = 0xFFFF;

    // The system passes 0 and 0. An allocated size below the count is raised to the count.
    explicit CNerSimpleArray(USHORT nSize = 0, USHORT nMaxSize = 0) : m_nSize(nSize), m_nMaxSize(nMaxSize) {
        if (m_nMaxSize < m_nSize)
            m_nMaxSize = m_nSize;
        if (m_nMaxSize > 0) {
            m_pData = AllocBlock(m_nMaxSize);
            if (m_pData == nullptr) {
                m_nSize = 0;
                m_nMaxSize = 0;
            }
        }
    }

    CNerSimpleArray(const CNerSimpleArray& other) { CopyFrom(other); }
    CNerSimpleArray& operator=(const CNerSimpleArray& other) {
        if (&other != this) {
            RemoveAll();
            CopyFrom(other);
        }
        return *this;
    }

    ~CNerSimpleArray() { RemoveAll(); }

    int GetSize() const { return m_nSize; }
    int GetAllocatedSize() const { return m_nMaxSize; }
    T* GetData() { return m_pData; }
    const T* GetData() const { return m_pData; }

    void RemoveAll() {
        delete[] m_pData;
        m_pData = nullptr;
        m_nSize = 0;
        m_nMaxSize = 0;
    }

    // Doubles the block when it is full. The doubled size is capped at 65,535 elements, the
    // most the 16-bit count holds; a full array of that size cannot grow.
    bool GrowIfFull() {
        if (m_nSize != m_nMaxSize)
            return true;
        if (m_nSize >= kMaxElements)
            return false;
        int32_t nNewMax = m_nMaxSize == 0 ? 1 : static_cast<int32_t>(m_nSize) * 2;
        if (nNewMax > kMaxElements)
            nNewMax = kMaxElements;
        if (nNewMax < 0 || static_cast<size_t>(nNewMax) > static_cast<size_t>(INT32_MAX) / sizeof(T))
            return false;
        T* p = AllocBlock(static_cast<size_t>(nNewMax));
        if (p == nullptr)
            return false;
        for (int i = 0; i < m_nSize; ++i)
            p[i] = m_pData[i];
        delete[] m_pData;
        m_pData = p;
        m_nMaxSize = static_cast<USHORT>(nNewMax);
        return true;
    }

    // The address of the new element; null, with the array unchanged, when it cannot grow.
    T* Add(const T& element) {
        if (m_nSize == m_nMaxSize && IsOwnElement(element)) {
            T copy(element);
            return Add(copy);
        }
        if (!GrowIfFull())
            return nullptr;
        m_pData[m_nSize] = element;
        return &m_pData[m_nSize++];
    }

    T* InsertAt(int nIndex, const T& element) {
        if (nIndex < 0 || nIndex > m_nSize) {
            NerAssertReport("ner-coll", 5823, 0, u"false", 0);
            return nullptr;
        }
        if (IsOwnElement(element)) {
            T copy(element);
            return InsertAt(nIndex, copy);
        }
        if (!GrowIfFull())
            return nullptr;
        for (int i = m_nSize; i > nIndex; --i)
            m_pData[i] = m_pData[i - 1];
        m_pData[nIndex] = element;
        ++m_nSize;
        return &m_pData[nIndex];
    }

    const T& operator[](UINT nIndex) const {
        if (nIndex >= m_nSize) {
            NerAssertReport("ner-coll", 5905, 0, u"nIndex < m_nSize", 1);
            return Spare();
        }
        return m_pData[nIndex];
    }
    T& operator[](UINT nIndex) {
        if (nIndex >= m_nSize) {
            NerAssertReport("ner-coll", 5914, 0, u"nIndex < m_nSize", 1);
            return Spare();
        }
        return m_pData[nIndex];
    }

private:
    static T* AllocBlock(size_t n) {
        if (NerCollAllocMustFail())
            return nullptr;
        return new (std::nothrow) T[n]();
    }

    void CopyFrom(const CNerSimpleArray& other) {
        if (other.m_nSize == 0)
            return;
        m_pData = AllocBlock(other.m_nSize);
        if (m_pData == nullptr)
            return;
        for (int i = 0; i < other.m_nSize; ++i)
            m_pData[i] = other.m_pData[i];
        m_nSize = other.m_nSize;
        m_nMaxSize = other.m_nSize;
    }

    bool IsOwnElement(const T& e) const {
        const T* p = &e;
        return m_pData != nullptr && std::less_equal<const T*>()(m_pData, p) &&
               std::less<const T*>()(p, m_pData + m_nMaxSize);
    }

    static T& Spare() {
        static thread_local T s_spare{};
        s_spare = T{};
        return s_spare;
    }

    T* m_pData = nullptr;
    USHORT m_nSize = 0;
    USHORT m_nMaxSize = 0;
};

} // namespace NER

using NER::CNerArray;
using NER::CNerSimpleArray;
