// The heap.  Each region holds blocks of 16-byte cells that tile its data
// area; the free blocks of a region form a ring in descending address order
// that wraps once from the lowest to the highest.  The relocator reads and
// carves this layout directly, so it must stay as it is.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/safemath.h>

static_assert(sizeof(struct lumo_mm_header) == LUMO_MM_ALIGN);
static_assert(sizeof(struct lumo_mm_region) == LUMO_MM_ALIGN);

typedef struct lumo_mm_header *lumo_mm_header_t;
typedef struct lumo_mm_region *lumo_mm_region_t;

// Blocks of this many cells or more leave the roving start alone.
#define LUMO_MM_SMALL_CELLS (0x8000U / LUMO_MM_ALIGN)
// Requests whose alignment plus size go beyond this always fail.
#define LUMO_MM_MAX_REQUEST 0xffefffffU
// The heap stays below the last page under 4 GiB.
#define LUMO_MM_TOP 0xfffff000U

struct lumo_mm_region *lumo_mm_base;

// Cells for size usable bytes plus the header; never overflows since
// size / 16 + 2 fits in 32 bits.
static lumo_size_t cells_for(lumo_size_t size) {
  return size / LUMO_MM_ALIGN + (size % LUMO_MM_ALIGN != 0) + 1;
}

// The header and region of an allocated block, or a fatal stop.
static void lookup_block(void *ptr, lumo_mm_header_t *header, lumo_mm_region_t *region) {
  uintptr_t addr = (uintptr_t)ptr;
  if (addr % LUMO_MM_ALIGN)
    lumo_fatal("unaligned pointer %p", ptr);

  lumo_mm_region_t r;
  for (r = lumo_mm_base; r; r = r->next) {
    uintptr_t data = (uintptr_t)(r + 1);
    if (data < addr && addr <= data + r->size)
      break;
  }
  if (!r)
    lumo_fatal("out of range pointer %p", ptr);

  lumo_mm_header_t p = (lumo_mm_header_t)ptr - 1;
  if (p->magic == LUMO_MM_FREE_MAGIC)
    lumo_fatal("double free at %p", (void *)p);
  if (p->magic != LUMO_MM_ALLOC_MAGIC)
    lumo_fatal("alloc magic is broken at %p: %lx", (void *)p, (unsigned long)p->magic);
  *header = p;
  *region = r;
}

// Takes n cells whose usable memory starts at a multiple of a cells from
// region r, or returns nothing.  The caller bounds n and a so that n + a
// cannot overflow.
static void *region_alloc(lumo_mm_region_t r, lumo_size_t n, lumo_size_t a) {
  lumo_mm_header_t p = r->first;
  if (p->magic == LUMO_MM_ALLOC_MAGIC)
    return 0;

  lumo_mm_header_t prev = p;
  lumo_mm_header_t q = p->next;
  for (;;) {
    if (!q)
      lumo_fatal("null in the ring");
    if (q->magic != LUMO_MM_FREE_MAGIC)
      lumo_fatal("free magic is broken at %p: 0x%x", (void *)q, q->magic);

    lumo_size_t extra = ((uintptr_t)q / LUMO_MM_ALIGN + 1) % a;
    if (extra)
      extra = a - extra;

    if (q->size >= n + extra) {
      lumo_size_t e = extra + (q->size - n - extra) / a * a;
      lumo_mm_header_t block;
      if (e == 0 && q->size == n) {
        prev->next = q->next;
        block = q;
      } else if (a == 1 || q->size == n + e) {
        q->size -= n;
        block = q + q->size;
      } else if (e == 0) {
        lumo_mm_header_t rest = q + n;
        rest->magic = LUMO_MM_FREE_MAGIC;
        rest->size = q->size - n;
        if (q->next == q) {
          rest->next = rest;
          prev = rest;
        } else {
          rest->next = q->next;
          prev->next = rest;
        }
        block = q;
      } else {
        lumo_mm_header_t rest = q + e + n;
        rest->magic = LUMO_MM_FREE_MAGIC;
        rest->size = q->size - e - n;
        rest->next = q;
        prev->next = rest;
        q->size = e;
        block = q + e;
      }

      block->magic = LUMO_MM_ALLOC_MAGIC;
      block->size = n;
      if (n < LUMO_MM_SMALL_CELLS || block == r->first)
        r->first = prev;
      return block + 1;
    }

    if (q == p)
      return 0;
    prev = q;
    q = q->next;
  }
}

static void *heap_alloc(lumo_size_t n, lumo_size_t a) {
  for (lumo_mm_region_t r = lumo_mm_base; r; r = r->next) {
    void *ptr = region_alloc(r, n, a);
    if (ptr)
      return ptr;
  }
  return 0;
}

void *lumo_memalign(lumo_size_t align, lumo_size_t size) {
  lumo_size_t total;
  if (lumo_mm_base && !__builtin_add_overflow(align, size, &total) &&
      total <= LUMO_MM_MAX_REQUEST) {
    lumo_size_t n = cells_for(size);
    lumo_size_t a = align / LUMO_MM_ALIGN;
    if (a == 0)
      a = 1;

    void *ptr = heap_alloc(n, a);
    if (!ptr && lumo_mm_release_hook) {
      lumo_mm_release_hook();
      ptr = heap_alloc(n, a);
    }
    if (ptr)
      return ptr;
  }
  lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of memory");
  return 0;
}

void *lumo_malloc(lumo_size_t size) { return lumo_memalign(0, size); }

void *lumo_zalloc(lumo_size_t size) {
  void *ptr = lumo_malloc(size);
  if (ptr)
    lumo_memset(ptr, 0, size);
  return ptr;
}

void *lumo_calloc(lumo_size_t nmemb, lumo_size_t size) {
  lumo_size_t total;
  if (__builtin_mul_overflow(nmemb, size, &total)) {
    lumo_error(LUMO_ERR_OUT_OF_RANGE, "overflow is detected");
    return 0;
  }
  return lumo_zalloc(total);
}

void lumo_free(void *ptr) {
  if (!ptr)
    return;

  lumo_mm_header_t b;
  lumo_mm_region_t r;
  lookup_block(ptr, &b, &r);

  if (r->first->magic == LUMO_MM_ALLOC_MAGIC) {
    b->magic = LUMO_MM_FREE_MAGIC;
    b->next = b;
    r->first = b;
    return;
  }

  // Find q with q > b > q->next, or the wrap point when b lies above the
  // highest or below the lowest free block.
  lumo_mm_header_t s = r->first;
  lumo_mm_header_t q = s->next;
  for (;;) {
    if (q->magic != LUMO_MM_FREE_MAGIC)
      lumo_fatal("free magic is broken at %p: 0x%x", (void *)q, q->magic);
    if (q > b && b > q->next)
      break;
    if (q <= q->next && (b > q->next || b < q))
      break;
    s = q;
    q = s->next;
  }

  b->magic = LUMO_MM_FREE_MAGIC;
  b->next = q->next;
  q->next = b;

  if (b->next + b->next->size == b) {
    b->magic = 0;
    b->next->size += b->size;
    q->next = b->next;
    b = q->next;
  }

  r->first = q;
  if (b + b->size == q) {
    b->size += q->size;
    q->magic = 0;
    if (s == q)
      s = b;
    s->next = b;
    r->first = s;
  }
}

void *lumo_realloc(void *ptr, lumo_size_t size) {
  if (!ptr)
    return lumo_malloc(size);
  if (!size) {
    lumo_free(ptr);
    return 0;
  }

  lumo_mm_header_t p;
  lumo_mm_region_t r;
  lookup_block(ptr, &p, &r);
  if (p->size >= cells_for(size))
    return ptr;

  void *fresh = lumo_malloc(size);
  if (!fresh)
    return 0;
  lumo_memmove(fresh, ptr, (p->size - 1) * LUMO_MM_ALIGN);
  lumo_free(ptr);
  return fresh;
}

void *lumo_memalign_dma32(lumo_size_t align, lumo_size_t size) {
  if (align < 64)
    align = 64;
  lumo_size_t rem = size % align;
  if (rem && __builtin_add_overflow(size, align - rem, &size)) {
    lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of memory");
    return 0;
  }
  return lumo_memalign(align, size);
}

void lumo_dma_free(void *ptr) { lumo_free(ptr); }

// Heap memory lies below 4 GiB and is identity-mapped.
void *lumo_dma_get_virt(void *ptr) { return ptr; }

uint32_t lumo_dma_get_phys(void *ptr) { return (uint32_t)(uintptr_t)ptr; }

// Grows the region at *link, whose memory starts right where
// [addr, addr + size) ends, down to addr: the header moves to the bottom and
// the bytes it passed become a block that is freed into the ring.  All
// distances lie inside the address space, so none of the sums overflow.
static void region_grow_down(lumo_mm_region_t *link, uintptr_t addr, lumo_size_t size) {
  lumo_mm_region_t old = *link;
  lumo_mm_region_t r = (lumo_mm_region_t)lumo::align_up(addr, uintptr_t(LUMO_MM_ALIGN));
  lumo_size_t distance = size + old->pre_size;

  lumo_mm_header_t first = old->first;
  lumo_mm_region_t next = old->next;
  lumo_size_t pre_size = old->pre_size;
  lumo_size_t data_size = old->size;
  r->first = first;
  r->next = next;
  r->pre_size = pre_size;
  r->size = data_size;
  *link = r;

  lumo_size_t cells = distance / LUMO_MM_ALIGN;
  if (cells == 0)
    return;
  r->pre_size = distance % LUMO_MM_ALIGN;
  r->size += cells * LUMO_MM_ALIGN;
  lumo_mm_header_t block = (lumo_mm_header_t)(r + 1);
  block->size = cells;
  block->magic = LUMO_MM_ALLOC_MAGIC;
  lumo_free(block + 1);
}

void lumo_mm_add_region(uintptr_t addr, lumo_size_t size) {
  if (addr >= LUMO_MM_TOP)
    return;
  lumo_size_t end;
  if (__builtin_add_overflow(addr, size, &end) ||
      __builtin_add_overflow(end, 4096U, &end))
    size = LUMO_MM_TOP - addr;

  for (lumo_mm_region_t *link = &lumo_mm_base; *link; link = &(*link)->next) {
    lumo_mm_region_t r = *link;
    if ((uintptr_t)r - r->pre_size == addr + size) {
      region_grow_down(link, addr, size);
      return;
    }
  }

  uintptr_t start = lumo::align_up(addr, uintptr_t(LUMO_MM_ALIGN));
  lumo_size_t slack = start - addr;
  if (size < slack + 2 * LUMO_MM_ALIGN)
    return;

  lumo_mm_region_t r = (lumo_mm_region_t)start;
  lumo_mm_header_t block = (lumo_mm_header_t)(r + 1);
  r->pre_size = slack;
  r->size = (size - slack - LUMO_MM_ALIGN) & ~(lumo_size_t)(LUMO_MM_ALIGN - 1);
  r->first = block;
  block->next = block;
  block->size = r->size / LUMO_MM_ALIGN;
  block->magic = LUMO_MM_FREE_MAGIC;

  lumo_mm_region_t *link = &lumo_mm_base;
  while (*link && (*link)->size <= r->size)
    link = &(*link)->next;
  r->next = *link;
  *link = r;
}
