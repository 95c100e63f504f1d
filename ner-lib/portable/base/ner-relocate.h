// Which element types the containers may move with a plain memory copy.
//
// The growable arrays move their elements bitwise when they grow or close a gap. That is sound
// only for types whose object does not hold its own address: scalars, pointers, the library's
// strings (one pointer to a shared, reference-counted buffer) and records made only of those.
// Every other type is moved by move construction and destruction, so an element that points
// into itself is never corrupted. A type opts in by specialising NerTriviallyRelocatable.
//
// Pure compile-time traits: no state, safe everywhere.
#pragma once

#include <type_traits>

namespace NER {

template <class T>
struct NerTriviallyRelocatable : std::bool_constant<std::is_trivially_copyable_v<T>> {};

template <class T>
inline constexpr bool kNerTriviallyRelocatable = NerTriviallyRelocatable<std::remove_cv_t<T>>::value;

} // namespace NER
