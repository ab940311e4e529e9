/* Checked arithmetic for sizes and offsets taken from outside data.  Each
   helper stores the result, wrapped to the type of *out, and returns true
   when the exact result does not fit. */
#ifndef LUMO_SAFEMATH_H
#define LUMO_SAFEMATH_H 1

namespace lumo {

template <typename A, typename B, typename R>
constexpr bool add_overflow(A a, B b, R *out) {
  return __builtin_add_overflow(a, b, out);
}

template <typename A, typename B, typename R>
constexpr bool mul_overflow(A a, B b, R *out) {
  return __builtin_mul_overflow(a, b, out);
}

} // namespace lumo

#endif
