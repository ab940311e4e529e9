// Basic types shared by the kernel, the plug-ins and the host build.
#ifndef LUMO_TYPES_H
#define LUMO_TYPES_H 1

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define LUMO_EXTERN_C extern "C"
#define LUMO_BEGIN_DECLS extern "C" {
#define LUMO_END_DECLS }
#else
#define LUMO_EXTERN_C extern
#define LUMO_BEGIN_DECLS
#define LUMO_END_DECLS
#endif

// Plug-ins are compiled with hidden visibility; what they offer to other
// plug-ins is marked with this.
#define LUMO_EXPORT __attribute__((visibility("default")))
#define LUMO_PACKED __attribute__((packed))
#define LUMO_NORETURN __attribute__((noreturn))
#define LUMO_PRINTF(f, a) __attribute__((format(printf, f, a)))

typedef int lumo_err_t;
typedef uint32_t lumo_size_t;
typedef int32_t lumo_ssize_t;
// Disk offsets and sizes, always in 512-byte units.
typedef uint64_t lumo_disk_addr_t;

#define LUMO_UINT32_MAX 0xffffffffU
#define LUMO_UINT64_MAX 0xffffffffffffffffULL

#define LUMO_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

#endif
