// The heap: 16-byte cells, one header cell per block, one free ring per
// region.  The layout is shared with the relocator.
#ifndef LUMO_MM_H
#define LUMO_MM_H 1

#include <lumo/types.h>

#define LUMO_MM_ALIGN 16
#define LUMO_MM_FREE_MAGIC 0x2d3c2808U
#define LUMO_MM_ALLOC_MAGIC 0x6db08fa4U

LUMO_BEGIN_DECLS

struct lumo_mm_header {
  struct lumo_mm_header *next;
  lumo_size_t size; // in cells, header included
  lumo_size_t magic;
  lumo_size_t reserved;
};

struct lumo_mm_region {
  struct lumo_mm_header *first;
  struct lumo_mm_region *next;
  lumo_size_t pre_size;
  lumo_size_t size;
};

extern struct lumo_mm_region *lumo_mm_base;

void *lumo_malloc(lumo_size_t size);
void *lumo_zalloc(lumo_size_t size);
void *lumo_calloc(lumo_size_t nmemb, lumo_size_t size);
void *lumo_memalign(lumo_size_t align, lumo_size_t size);
void *lumo_realloc(void *ptr, lumo_size_t size);
void lumo_free(void *ptr);

void *lumo_memalign_dma32(lumo_size_t align, lumo_size_t size);
void lumo_dma_free(void *ptr);
void *lumo_dma_get_virt(void *ptr);
uint32_t lumo_dma_get_phys(void *ptr);

void lumo_mm_add_region(uintptr_t addr, lumo_size_t size);
// Tells the heap that its free rings were edited from outside (the
// relocator cuts buffers out of free blocks): it rebuilds its index of
// free blocks from the rings before its next use.
void lumo_mm_reindex(void);
void lumo_efi_mm_init(void);

// Releases every cached disk block; the allocator calls it once before it
// gives up.  The disk layer installs it; empty until then.
extern void (*lumo_mm_release_hook)(void);

LUMO_END_DECLS

#endif
