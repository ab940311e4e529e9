// minheap: a binary heap of fixed-size elements in one array that doubles
// when full.
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/minheap.h>
#include <lumo/misc.h>
#include <lumo/mm.h>

namespace {

constexpr lumo_size_t initial_capacity = 8;

uint8_t *element(lumo_minheap *heap, lumo_size_t i) {
  return heap->els + i * heap->elsize;
}

void swap(lumo_minheap *heap, lumo_size_t a, lumo_size_t b) {
  uint8_t *pa = element(heap, a);
  uint8_t *pb = element(heap, b);
  for (lumo_size_t i = 0; i < heap->elsize; i++) {
    uint8_t t = pa[i];
    pa[i] = pb[i];
    pb[i] = t;
  }
}

} // namespace

struct lumo_minheap *lumo_minheap_new(lumo_size_t elsize, lumo_minheap_cmp_t cmp) {
  if (elsize == 0 || elsize > LUMO_UINT32_MAX / (2 * initial_capacity)) {
    lumo_error(LUMO_ERR_BAD_ARGUMENT, "invalid element size");
    return nullptr;
  }
  auto *heap = static_cast<lumo_minheap *>(lumo_zalloc(sizeof(lumo_minheap)));
  if (!heap)
    return nullptr;
  heap->els = static_cast<uint8_t *>(lumo_malloc(elsize * initial_capacity));
  if (!heap->els) {
    lumo_free(heap);
    return nullptr;
  }
  heap->elsize = elsize;
  heap->allocated = initial_capacity;
  heap->cmp = cmp;
  return heap;
}

void lumo_minheap_destroy(struct lumo_minheap *heap) {
  if (!heap)
    return;
  lumo_free(heap->els);
  lumo_free(heap);
}

void *lumo_minheap_top(struct lumo_minheap *heap) {
  return heap->used ? heap->els : nullptr;
}

lumo_err_t lumo_minheap_push(struct lumo_minheap *heap, const void *el) {
  if (heap->used == heap->allocated) {
    if (heap->allocated > LUMO_UINT32_MAX / 2 / heap->elsize)
      return lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of memory");
    void *grown = lumo_realloc(heap->els, 2 * heap->allocated * heap->elsize);
    if (!grown)
      return lumo_errno;
    heap->els = static_cast<uint8_t *>(grown);
    heap->allocated *= 2;
  }
  lumo_size_t i = heap->used++;
  lumo_memmove(element(heap, i), el, heap->elsize);
  while (i > 0) {
    lumo_size_t parent = (i - 1) / 2;
    if (heap->cmp(element(heap, i), element(heap, parent)) <= 0)
      break;
    swap(heap, i, parent);
    i = parent;
  }
  return LUMO_ERR_NONE;
}

void lumo_minheap_pop(struct lumo_minheap *heap) {
  if (heap->used == 0)
    return;
  swap(heap, 0, --heap->used);
  lumo_size_t i = 0;
  for (;;) {
    lumo_size_t left = 2 * i + 1;
    lumo_size_t right = left + 1;
    if (left >= heap->used)
      break;
    lumo_size_t child = left;
    if (right < heap->used && heap->cmp(element(heap, left), element(heap, right)) <= 0)
      child = right;
    if (heap->cmp(element(heap, child), element(heap, i)) <= 0)
      break;
    swap(heap, i, child);
    i = child;
  }
}
