// Element traits of the container templates: how a key or an element is passed, hashed,
// tested for equality and ordered, and the opaque POSITION through which every container walk
// goes.
//
// A container takes its traits as a template argument, by default CElementTraits<T>; a traits
// class offers:
//   INARGTYPE, OUTARGTYPE          how an element is passed in (scalars by value, strings and
//                                  records by reference to a constant) and out (a reference);
//   Hash(k)                        32-bit unsigned hash, unsigned arithmetic that wraps;
//   IsEqual(a, b)                  key identity of the hash map: keys that are equal have
//                                  the same Hash (the no-case traits fold case here);
//   CompareElements(a, b)          exact equality: lists search with it, and the ordered tree
//                                  tests equal keys with it (ordinal even for no-case traits);
//   CompareElementsOrdered(a, b)   negative, 0 or positive: the order of the ordered tree.
//
// What CElementTraits<T> gives for each kind of T:
//   integers and enumerations of 32 bits or fewer: hash is the value as a 32-bit unsigned
//     number, signed types sign-extended (the 8-bit key -1 hashes to 4294967295); equality and
//     order numeric in the type's own range;
//   64-bit values (64-bit integers, pointers, handles, and holders that convert to a pointer,
//     such as a reference-counting pointer): hash is the low 32 bits; equality all 64 bits;
//   records of two 32-bit members LowPart and HighPart (a locally unique identifier): hash is
//     LowPart XOR HighPart; equality of both members;
//   strings of either width (any class with GetString() returning const char* or
//     const char16_t*, that is CStringA and CStringW): hash = hash * 33 + unit from 0, wide
//     units zero-extended, narrow bytes sign-extended (the byte 0xE9 subtracts 23); equality
//     and order ordinal. Hashes and comparisons stop at the first zero unit;
//   other records: their own operator== (and operator< for the ordered tree), and their own
//     Hash() member when they serve as hash keys; a record without these may specialise
//     CElementTraits itself.
// CStringNoCaseTraits<S> for a string type S hashes and tests keys without regard to case:
// wide units are mapped with NerCharUpper for the hash and folded with NerCharLower for
// IsEqual (two units that NerCharLower folds together NerCharUpper also maps together, so equal
// keys hash equally); narrow bytes fold only a-z/A-Z in both. It orders with
// ChTraitsSingle<T>::StringCompareIgnore and keeps CompareElements ordinal.
//
// Pure compile-time traits and stateless functions: safe on any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

#include "portable/base/ner-chartraits.h"
#include "platform/types.h"

namespace NER {

// A position designates one element of one container: the address of its node, carried as an
// opaque value. Null designates none and ends every walk.
struct NerPositionTag;
using POSITION = NerPositionTag*;

template <class T>
concept NerCharUnit = std::same_as<T, char> || std::same_as<T, char16_t>;

// The library's strings: a zero-terminated text of char or char16_t behind GetString().
template <class S>
concept NerStringKey = std::is_class_v<S> && requires(const S& s) {
    {s.GetString()};
    requires std::is_pointer_v<decltype(s.GetString())>;
    requires NerCharUnit<std::remove_cv_t<std::remove_pointer_t<decltype(s.GetString())>>>;
};

template <class S>
using NerStringUnitOf =
    std::remove_cv_t<std::remove_pointer_t<decltype(std::declval<const S&>().GetString())>>;

template <class T>
concept NerSmallIntegerKey = (std::is_integral_v<T> || std::is_enum_v<T>)&&sizeof(T) <= 4;

template <class T>
concept NerLargeIntegerKey = (std::is_integral_v<T> || std::is_enum_v<T>)&&sizeof(T) == 8;

template <class T>
concept NerPointerKey = std::is_pointer_v<T> || std::is_null_pointer_v<T>;

// A class that converts to a pointer (the owning and reference-counting holders) and is not
// a string (the strings convert to their text pointer too).
template <class T>
concept NerPointerHolderKey =
    std::is_class_v<T> && !NerStringKey<T> && std::is_convertible_v<const T&, const volatile void*>;

template <class T>
concept NerLuidKey = std::is_class_v<T> && requires(const T& t) {
    requires sizeof(t.LowPart) == 4;
    requires sizeof(t.HighPart) == 4;
};

// Hash of a zero-terminated text: hash = hash * 33 + unit. Fold maps each unit to a uint32_t.
template <class TChar, class Fold>
inline uint32_t NerHashText(const TChar* s, Fold fold) {
    uint32_t h = 0;
    if (s == nullptr)
        return 0;
    for (; *s != 0; ++s)
        h = h * 33u + fold(*s);
    return h;
}

// The units as the hash adds them: wide zero-extended, narrow sign-extended.
inline uint32_t NerHashUnit(char16_t c) {
    return static_cast<uint32_t>(c);
}
inline uint32_t NerHashUnit(char c) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
}

inline char NerAsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
inline char NerAsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equality of two zero-terminated byte texts once A-Z are folded to a-z (no other byte folds).
inline bool NerEqualAsciiNoCase(const char* a, const char* b) {
    if (a == nullptr)
        a = "";
    if (b == nullptr)
        b = "";
    for (;; ++a, ++b) {
        if (NerAsciiLower(*a) != NerAsciiLower(*b))
            return false;
        if (*a == 0)
            return true;
    }
}

template <class T>
inline int NerCompareValues(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// The argument types shared by every traits class.
template <class T>
struct CNerElementArgTraits {
    using INARGTYPE = std::conditional_t<std::is_scalar_v<T>, T, const T&>;
    using OUTARGTYPE = T&;
};

// Other records: the record's own equality, order and hash.
template <class T>
struct CElementTraits : CNerElementArgTraits<T> {
    using INARGTYPE = typename CNerElementArgTraits<T>::INARGTYPE;

    static uint32_t Hash(INARGTYPE k) requires requires(const T& t) {
        { t.Hash() } -> std::convertible_to<uint32_t>;
    }
    { return static_cast<uint32_t>(k.Hash()); }
    static bool IsEqual(INARGTYPE a, INARGTYPE b) { return a == b; }
    static bool CompareElements(INARGTYPE a, INARGTYPE b) { return a == b; }
    static int CompareElementsOrdered(INARGTYPE a, INARGTYPE b) { return NerCompareValues(a, b); }
};

template <class T>
requires NerSmallIntegerKey<T>
struct CElementTraits<T> : CNerElementArgTraits<T> {
    using INARGTYPE = T;

    static uint32_t Hash(T k) {
        if constexpr (std::is_enum_v<T>)
            return static_cast<uint32_t>(static_cast<std::underlying_type_t<T>>(k));
        else if constexpr (std::is_signed_v<T>)
            return static_cast<uint32_t>(static_cast<int32_t>(k));
        else
            return static_cast<uint32_t>(k);
    }
    static bool IsEqual(T a, T b) { return a == b; }
    static bool CompareElements(T a, T b) { return a == b; }
    static int CompareElementsOrdered(T a, T b) { return NerCompareValues(a, b); }
};

template <class T>
requires NerLargeIntegerKey<T> || NerPointerKey<T>
struct CElementTraits<T> : CNerElementArgTraits<T> {
    using INARGTYPE = T;

    static uint64_t Bits(T k) {
        if constexpr (std::is_null_pointer_v<T>)
            return 0;
        else if constexpr (std::is_pointer_v<T>)
            return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(k));
        else if constexpr (std::is_enum_v<T>)
            return static_cast<uint64_t>(static_cast<std::underlying_type_t<T>>(k));
        else
            return static_cast<uint64_t>(k);
    }
    static uint32_t Hash(T k) { return static_cast<uint32_t>(Bits(k)); }
    static bool IsEqual(T a, T b) { return Bits(a) == Bits(b); }
    static bool CompareElements(T a, T b) { return Bits(a) == Bits(b); }
    static int CompareElementsOrdered(T a, T b) {
        if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>)
            return NerCompareValues(Bits(a), Bits(b));
        else
            return NerCompareValues(a, b);
    }
};

template <class T>
requires NerPointerHolderKey<T>
struct CElementTraits<T> : CNerElementArgTraits<T> {
    using INARGTYPE = const T&;

    static uint64_t Bits(const T& k) {
        const volatile void* p = k;
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
    }
    static uint32_t Hash(const T& k) { return static_cast<uint32_t>(Bits(k)); }
    static bool IsEqual(const T& a, const T& b) { return Bits(a) == Bits(b); }
    static bool CompareElements(const T& a, const T& b) { return Bits(a) == Bits(b); }
    static int CompareElementsOrdered(const T& a, const T& b) { return NerCompareValues(Bits(a), Bits(b)); }
};

template <class T>
requires NerLuidKey<T>
struct CElementTraits<T> : CNerElementArgTraits<T> {
    using INARGTYPE = const T&;

    static uint32_t Hash(const T& k) {
        return static_cast<uint32_t>(k.LowPart) ^ static_cast<uint32_t>(k.HighPart);
    }
    static bool IsEqual(const T& a, const T& b) { return a.LowPart == b.LowPart && a.HighPart == b.HighPart; }
    static bool CompareElements(const T& a, const T& b) { return IsEqual(a, b); }
    static int CompareElementsOrdered(const T& a, const T& b) {
        int c = NerCompareValues(a.HighPart, b.HighPart);
        return c != 0 ? c : NerCompareValues(a.LowPart, b.LowPart);
    }
};

// Strings, case-sensitive: ordinal code units (bytes compared as unsigned values).
template <class S>
requires NerStringKey<S>
struct CElementTraits<S> : CNerElementArgTraits<S> {
    using INARGTYPE = const S&;
    using XCHAR = NerStringUnitOf<S>;

    static uint32_t Hash(const S& k) {
        return NerHashText(k.GetString(), [](XCHAR c) { return NerHashUnit(c); });
    }
    static bool IsEqual(const S& a, const S& b) { return CompareElements(a, b); }
    // Copies of a string share its text, so one buffer is one key without a scan.
    static bool CompareElements(const S& a, const S& b) {
        return a.GetString() == b.GetString() ||
               ChTraitsSingle<XCHAR>::StringCompare(a.GetString(), b.GetString()) == 0;
    }
    static int CompareElementsOrdered(const S& a, const S& b) {
        return ChTraitsSingle<XCHAR>::StringCompare(a.GetString(), b.GetString());
    }
};

// Strings without regard to case. S is the string type (CStringW or CStringA).
template <class S>
struct CStringNoCaseTraits : CNerElementArgTraits<S> {
    static_assert(NerStringKey<S>, "CStringNoCaseTraits is for the library's string types");
    using INARGTYPE = const S&;
    using XCHAR = NerStringUnitOf<S>;

    static uint32_t Hash(const S& k) {
        if constexpr (std::is_same_v<XCHAR, char16_t>)
            return NerHashText(k.GetString(), [](char16_t c) { return NerHashUnit(NerCharUpper(c)); });
        else
            return NerHashText(k.GetString(), [](char c) { return NerHashUnit(NerAsciiUpper(c)); });
    }
    static bool IsEqual(const S& a, const S& b) {
        if (a.GetString() == b.GetString())
            return true;
        if constexpr (std::is_same_v<XCHAR, char16_t>)
            return ChTraitsSingle<char16_t>::StringCompareIgnore(a.GetString(), b.GetString()) == 0;
        else
            return NerEqualAsciiNoCase(a.GetString(), b.GetString());
    }
    static bool CompareElements(const S& a, const S& b) { return CElementTraits<S>::CompareElements(a, b); }
    static int CompareElementsOrdered(const S& a, const S& b) {
        return ChTraitsSingle<XCHAR>::StringCompareIgnore(a.GetString(), b.GetString());
    }
};

} // namespace NER

using NER::POSITION;
