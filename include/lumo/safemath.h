// Arithmetic for sizes and offsets: checked adds and multiplies for values
// taken from outside data, and rounding up to an alignment.
#ifndef LUMO_SAFEMATH_H
#define LUMO_SAFEMATH_H 1

#include <stdint.h>

namespace lumo {

// Each checked helper stores the result, wrapped to the type of *out, and
// returns true when the exact result does not fit.

template <typename A, typename B, typename R>
constexpr bool add_overflow(A a, B b, R *out) {
  return __builtin_add_overflow(a, b, out);
}

template <typename A, typename B, typename R>
constexpr bool mul_overflow(A a, B b, R *out) {
  return __builtin_mul_overflow(a, b, out);
}

// value rounded up to a multiple of align, a power of two.  Not checked:
// it wraps past the top of T as unsigned arithmetic does, so a value that
// may come near the top is bounded first.
template <typename T> constexpr T align_up(T value, T align) {
  return (value + align - 1) & ~(align - 1);
}

// The page of the processor and of the firmware's page allocations.
constexpr uint32_t page_size = 4096;

// value rounded up to whole pages, wrapping as align_up() does.
template <typename T> constexpr T page_up(T value) {
  return align_up(value, T(page_size));
}

} // namespace lumo

#endif
