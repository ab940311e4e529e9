// Wiping secrets: zeros that the compiler may not drop as dead stores
// before the memory is freed or goes out of scope.
#ifndef LUMO_WIPE_H
#define LUMO_WIPE_H 1

#include <lumo/misc.h>
#include <lumo/types.h>

#ifdef __cplusplus
namespace lumo {

inline void wipe(void *p, lumo_size_t n) {
  lumo_memset(p, 0, n);
  asm volatile("" : : "r"(p) : "memory");
}

} // namespace lumo
#endif

#endif
