// The heap.  Each region holds blocks of 16-byte cells that tile its data
// area; the free blocks of a region form a ring in descending address order
// that wraps once from the lowest to the highest.  The relocator reads and
// carves this layout directly, so it must stay as it is.
//
// Freeing must find the free block right above the one released.  So that
// this does not walk the ring, the free blocks of two cells or more are
// also kept in a search tree by address (a treap whose priorities are a
// hash of the address), with its node in each block's second cell; the
// ring stays the truth and the tree only says where to look in it.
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

namespace {

// The tree node in the second cell of an indexed free block.  seal ties
// the children to the block, so that a stray write into freed memory
// stops the system instead of leading the search astray.
struct index_node {
  lumo_mm_header_t left;
  lumo_mm_header_t right;
  uint32_t seal;
  uint32_t unused;
};
static_assert(sizeof(index_node) == LUMO_MM_ALIGN);

constexpr uint32_t index_magic = 0x5e1f7a3bU;

// The tree and the region list it was built for.  It is built again from
// the rings when the list is another one (tests swap whole heaps) or when
// the relocator edited the rings (lumo_mm_reindex).
constinit lumo_mm_header_t index_root = nullptr;
constinit lumo_mm_region_t index_base = nullptr;
constinit bool index_stale = true;

bool indexed(lumo_mm_header_t h) { return h->size >= 2; }

index_node *node(lumo_mm_header_t h) { return reinterpret_cast<index_node *>(h + 1); }

uint32_t seal_of(lumo_mm_header_t h) {
  const index_node *n = node(h);
  return uint32_t(uintptr_t(h)) ^ uint32_t(uintptr_t(n->left)) * 3 ^
         uint32_t(uintptr_t(n->right)) * 5 ^ index_magic;
}

// A well mixed hash of the cell number, so that blocks at regular
// distances still make a tree of logarithmic depth.
uint32_t priority(lumo_mm_header_t h) {
  uint32_t x = uint32_t(uintptr_t(h)) / LUMO_MM_ALIGN;
  x ^= x >> 16;
  x *= 0x85ebca6bU;
  x ^= x >> 13;
  x *= 0xc2b2ae35U;
  x ^= x >> 16;
  return x;
}

// Every block the tree leads to is checked before its node is trusted.
lumo_mm_header_t visit(lumo_mm_header_t h) {
  if (h->magic != LUMO_MM_FREE_MAGIC)
    lumo_fatal("free magic is broken at %p: 0x%x", (void *)h, h->magic);
  if (node(h)->seal != seal_of(h))
    lumo_fatal("free block index is broken at %p", (void *)h);
  return h;
}

void set_child(lumo_mm_header_t parent, bool left, lumo_mm_header_t child) {
  if (!parent) {
    index_root = child;
    return;
  }
  if (left)
    node(parent)->left = child;
  else
    node(parent)->right = child;
  node(parent)->seal = seal_of(parent);
}

void index_insert(lumo_mm_header_t h) {
  uint32_t p = priority(h);
  lumo_mm_header_t parent = nullptr, x = index_root;
  bool left = false;
  while (x && priority(visit(x)) >= p) {
    parent = x;
    left = h < x;
    x = left ? node(x)->left : node(x)->right;
  }
  // The subtree at x splits into the blocks below h, which become h's
  // left subtree, and those above, its right one.
  node(h)->left = nullptr;
  node(h)->right = nullptr;
  lumo_mm_header_t low = nullptr, high = nullptr;
  while (x) {
    visit(x);
    if (x < h) {
      if (low)
        set_child(low, false, x);
      else
        node(h)->left = x;
      low = x;
      x = node(x)->right;
    } else {
      if (high)
        set_child(high, true, x);
      else
        node(h)->right = x;
      high = x;
      x = node(x)->left;
    }
  }
  if (low)
    set_child(low, false, nullptr);
  if (high)
    set_child(high, true, nullptr);
  node(h)->seal = seal_of(h);
  set_child(parent, left, h);
}

void index_remove(lumo_mm_header_t h) {
  lumo_mm_header_t parent = nullptr, x = index_root;
  bool left = false;
  while (x != h) {
    if (!x)
      lumo_fatal("free block index is broken at %p", (void *)h);
    parent = visit(x);
    left = h < x;
    x = left ? node(x)->left : node(x)->right;
  }
  // h's subtrees merge in priority order into its place.
  visit(h);
  lumo_mm_header_t a = node(h)->left, b = node(h)->right;
  while (a && b) {
    if (priority(visit(a)) > priority(visit(b))) {
      set_child(parent, left, a);
      parent = a;
      left = false;
      a = node(a)->right;
    } else {
      set_child(parent, left, b);
      parent = b;
      left = true;
      b = node(b)->left;
    }
  }
  set_child(parent, left, a ? a : b);
}

// The lowest indexed block above addr and below limit.
lumo_mm_header_t index_lowest_above(uintptr_t addr, uintptr_t limit) {
  lumo_mm_header_t best = nullptr;
  for (lumo_mm_header_t x = index_root; x;) {
    visit(x);
    if (uintptr_t(x) > addr) {
      best = x;
      x = node(x)->left;
    } else {
      x = node(x)->right;
    }
  }
  return best && uintptr_t(best) < limit ? best : nullptr;
}

void index_sync() {
  if (!index_stale && index_base == lumo_mm_base)
    return;
  index_root = nullptr;
  for (lumo_mm_region_t r = lumo_mm_base; r; r = r->next) {
    lumo_mm_header_t q = r->first;
    if (q->magic == LUMO_MM_ALLOC_MAGIC)
      continue;
    do {
      if (q->magic != LUMO_MM_FREE_MAGIC)
        lumo_fatal("free magic is broken at %p: 0x%x", (void *)q, q->magic);
      if (indexed(q))
        index_insert(q);
      q = q->next;
      if (!q)
        lumo_fatal("null in the ring");
    } while (q != r->first);
  }
  index_base = lumo_mm_base;
  index_stale = false;
}

lumo_mm_header_t ring_next(lumo_mm_header_t q) {
  if (q->magic != LUMO_MM_FREE_MAGIC)
    lumo_fatal("free magic is broken at %p: 0x%x", (void *)q, q->magic);
  if (!q->next)
    lumo_fatal("null in the ring");
  return q->next;
}

// The free block of region r after which a block at addr belongs in the
// ring: the lowest free block above addr, or, when there is none, the
// lowest of all.  The ring is walked only over one-cell blocks, which the
// tree leaves out.
lumo_mm_header_t ring_slot(lumo_mm_region_t r, uintptr_t addr) {
  uintptr_t data = uintptr_t(r + 1);
  uintptr_t end = data + r->size;
  lumo_mm_header_t x = index_lowest_above(addr, end);
  if (!x) {
    // Every free block above addr has one cell: from the lowest free
    // block the ring goes on to the highest.
    x = index_lowest_above(data - 1, end);
    if (!x)
      x = r->first;
    while (ring_next(x) < x)
      x = x->next;
    if (uintptr_t(x->next) < addr)
      return x;
    x = x->next;
  }
  for (;;) {
    lumo_mm_header_t next = ring_next(x);
    if (next >= x || uintptr_t(next) < addr)
      return x;
    x = next;
  }
}

} // namespace

void lumo_mm_reindex(void) { index_stale = true; }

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
      // q leaves the tree before anything is written over its node; a
      // free block made of the rest joins it once its header is written.
      bool was_indexed = indexed(q);
      lumo_mm_header_t rest = nullptr;
      if (e == 0 && q->size == n) {
        if (was_indexed)
          index_remove(q);
        prev->next = q->next;
        block = q;
      } else if (a == 1 || q->size == n + e) {
        q->size -= n;
        if (was_indexed && !indexed(q))
          index_remove(q);
        block = q + q->size;
      } else if (e == 0) {
        if (was_indexed)
          index_remove(q);
        rest = q + n;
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
        if (was_indexed && e < 2)
          index_remove(q);
        rest = q + e + n;
        rest->magic = LUMO_MM_FREE_MAGIC;
        rest->size = q->size - e - n;
        rest->next = q;
        prev->next = rest;
        q->size = e;
        block = q + e;
      }
      if (rest && indexed(rest))
        index_insert(rest);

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

    index_sync();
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
  index_sync();

  if (r->first->magic == LUMO_MM_ALLOC_MAGIC) {
    b->magic = LUMO_MM_FREE_MAGIC;
    b->next = b;
    r->first = b;
    if (indexed(b))
      index_insert(b);
    return;
  }

  // q is the free block with q > b > q->next, or the wrap point when b
  // lies above the highest or below the lowest free block.
  lumo_mm_header_t q = ring_slot(r, uintptr_t(b));
  b->magic = LUMO_MM_FREE_MAGIC;
  b->next = q->next;
  q->next = b;

  bool b_indexed = false;
  if (b->next + b->next->size == b) {
    b_indexed = indexed(b->next);
    b->magic = 0;
    b->next->size += b->size;
    q->next = b->next;
    b = q->next;
  }

  r->first = q;
  if (b + b->size == q) {
    // s is q's predecessor in the ring, q itself when q is alone there.
    lumo_mm_header_t s = ring_slot(r, uintptr_t(q) + 1);
    if (indexed(q))
      index_remove(q);
    b->size += q->size;
    q->magic = 0;
    if (s == q)
      s = b;
    s->next = b;
    r->first = s;
  }
  if (!b_indexed && indexed(b))
    index_insert(b);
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
  index_sync();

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
  if (indexed(block))
    index_insert(block);

  lumo_mm_region_t *link = &lumo_mm_base;
  while (*link && (*link)->size <= r->size)
    link = &(*link)->next;
  r->next = *link;
  *link = r;
  // The index was in step with the list and holds the new block.
  index_base = lumo_mm_base;
}
