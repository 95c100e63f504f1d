// The printf-style formatter of both character widths. Arguments travel as typed 64-bit
// slots, not C varargs: each variadic entry point packs its arguments with NerMakeFormatArg
// and passes the slot array on, so a directive that does not match its argument is reported
// and rendered from the tagged value instead of being read as garbage.
//
// A mismatch (for example a string for %d) is reported through NerAssertReport as source
// "ner-format", line kNerFormatReportMismatchLine, and rendered as the argument's own natural
// conversion with the directive's flags, width and precision. A directive with no argument left
// is reported at kNerFormatReportNoArgumentLine and the call fails with -1. Measuring (no
// buffer) reports only the missing argument, so the usual measure-then-write pair reports each
// fault once.
//
// The engine keeps no state between calls and allocates nothing: safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/types.h"

namespace NER {

// The line numbers that the formatter's reports carry.
constexpr int kNerFormatReportMismatchLine = 201;
constexpr int kNerFormatReportNoArgumentLine = 202;

enum class NerArgType : uint8_t {
    Int32,   // int, short, signed char, bool, and enums of those widths
    UInt32,  // unsigned, unsigned short, unsigned char
    Int64,   // long long (and Linux's 64-bit long)
    UInt64,  // unsigned long long (and Linux's unsigned long, size_t)
    Double,  // float and double
    Pointer, // any pointer that is not text, and nullptr
    CharA,   // char
    CharW,   // char16_t
    StrA,    // const char* (a CStringA passes its text)
    StrW,    // const char16_t* (a CStringW passes its text)
};

// One argument slot: 64 bits of value and the type the caller passed.
struct NerFormatArg {
    NerArgType type;
    union {
        int64_t i;
        uint64_t u;
        double d;
        const void* p;
    };
};

// The argument list of the ...V entry points: the slots, and how many there are.
struct NerArgList {
    const NerFormatArg* args = nullptr;
    int count = 0;
};

// Slot makers, chosen by overload resolution (and by argument-dependent lookup for the
// library's own classes, such as the strings, which add their own overloads).
inline NerFormatArg NerMakeFormatArg(char c) {
    NerFormatArg a{NerArgType::CharA, {}};
    a.u = static_cast<unsigned char>(c);
    return a;
}
inline NerFormatArg NerMakeFormatArg(char16_t c) {
    NerFormatArg a{NerArgType::CharW, {}};
    a.u = c;
    return a;
}
inline NerFormatArg NerMakeFormatArg(double v) {
    NerFormatArg a{NerArgType::Double, {}};
    a.d = v;
    return a;
}
inline NerFormatArg NerMakeFormatArg(float v) {
    return NerMakeFormatArg(static_cast<double>(v));
}
// The slot holds a double: a long double is rounded to one rather than rejected.
inline NerFormatArg NerMakeFormatArg(long double v) {
    return NerMakeFormatArg(static_cast<double>(v));
}
inline NerFormatArg NerMakeFormatArg(const char* s) {
    NerFormatArg a{NerArgType::StrA, {}};
    a.p = s;
    return a;
}
inline NerFormatArg NerMakeFormatArg(const char16_t* s) {
    NerFormatArg a{NerArgType::StrW, {}};
    a.p = s;
    return a;
}
inline NerFormatArg NerMakeFormatArg(std::nullptr_t) {
    NerFormatArg a{NerArgType::Pointer, {}};
    a.p = nullptr;
    return a;
}
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, char> &&
         !std::is_same_v<T, char16_t>) inline NerFormatArg NerMakeFormatArg(T v) {
    NerFormatArg a{};
    if constexpr (sizeof(T) <= 4) {
        a.type = std::is_signed_v<T> ? NerArgType::Int32 : NerArgType::UInt32;
        if constexpr (std::is_signed_v<T>)
            a.i = static_cast<int64_t>(v);
        else
            a.u = static_cast<uint64_t>(v);
    } else {
        a.type = std::is_signed_v<T> ? NerArgType::Int64 : NerArgType::UInt64;
        if constexpr (std::is_signed_v<T>)
            a.i = static_cast<int64_t>(v);
        else
            a.u = static_cast<uint64_t>(v);
    }
    return a;
}
template <class T>
requires std::is_enum_v<T>
inline NerFormatArg NerMakeFormatArg(T v) {
    return NerMakeFormatArg(static_cast<std::underlying_type_t<T>>(v));
}
template <class T>
requires(!std::is_same_v<std::remove_cv_t<T>, char> &&
         !std::is_same_v<std::remove_cv_t<T>, char16_t>) inline NerFormatArg NerMakeFormatArg(T* p) {
    NerFormatArg a{NerArgType::Pointer, {}};
    a.p = static_cast<const void*>(p);
    return a;
}

template <class... A>
inline std::array<NerFormatArg, sizeof...(A)> NerPackFormatArgs(const A&... a) {
    return {{NerMakeFormatArg(a)...}};
}

template <size_t N>
inline NerArgList NerArgListOf(const std::array<NerFormatArg, N>& slots) {
    return NerArgList{slots.data(), static_cast<int>(N)};
}

// The engine. buffer null measures: the result is then an upper bound of the length.
// format is char16_t text when wide is true, bytes when false; stop receives the format
// position where output stopped early (truncation or error), null otherwise.
int NerFormatCore(void* buffer, int capacity, bool wide, const void* format, const void** stop,
                  NerArgList args);

int NerVsnprintfA(char* buffer, int capacity, const char* format, NerArgList args,
                  const char** stop = nullptr);
int NerVsnprintfW(char16_t* buffer, int capacity, const char16_t* format, NerArgList args,
                  const char16_t** stop = nullptr);
int NerFormatLengthA(const char* format, NerArgList args);
int NerFormatLengthW(const char16_t* format, NerArgList args);

template <class... A>
inline int NerSnprintfA(char* buffer, int capacity, const char* format, const A&... a) {
    auto slots = NerPackFormatArgs(a...);
    return NerFormatCore(buffer, capacity, false, format, nullptr, NerArgListOf(slots));
}
template <class... A>
inline int NerSnprintfW(char16_t* buffer, int capacity, const char16_t* format, const A&... a) {
    auto slots = NerPackFormatArgs(a...);
    return NerFormatCore(buffer, capacity, true, format, nullptr, NerArgListOf(slots));
}

} // namespace NER
