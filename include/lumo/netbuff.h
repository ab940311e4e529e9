// Packet buffers: one aligned block of storage with headroom in front, so
// each protocol layer adds or strips its header by moving a pointer.
#ifndef LUMO_NETBUFF_H
#define LUMO_NETBUFF_H 1

#include <lumo/types.h>

LUMO_BEGIN_DECLS

// head <= data <= tail <= end always holds: a moving operation that would
// break it fails with LUMO_ERR_INTERNAL and moves nothing.  The record
// sits at end, behind the storage, in the same allocation.
struct lumo_netbuff {
  uint8_t *head; // start of the storage
  uint8_t *data; // start of the valid bytes
  uint8_t *tail; // end of the valid bytes
  uint8_t *end;  // end of the storage
};

// Storage of max(len, 64) rounded up to 2048 bytes, data = tail = head.
LUMO_EXPORT struct lumo_netbuff *lumo_netbuff_alloc(lumo_size_t len);
LUMO_EXPORT void lumo_netbuff_free(struct lumo_netbuff *nb);
// len valid bytes behind LUMO_NETBUFF_HEADROOM bytes of headroom.
LUMO_EXPORT struct lumo_netbuff *lumo_netbuff_make_pkt(lumo_size_t len);
LUMO_EXPORT lumo_err_t lumo_netbuff_put(struct lumo_netbuff *nb, lumo_size_t len);
LUMO_EXPORT lumo_err_t lumo_netbuff_unput(struct lumo_netbuff *nb, lumo_size_t len);
LUMO_EXPORT lumo_err_t lumo_netbuff_push(struct lumo_netbuff *nb, lumo_size_t len);
// Bounded by the valid bytes: pulling past tail fails.
LUMO_EXPORT lumo_err_t lumo_netbuff_pull(struct lumo_netbuff *nb, lumo_size_t len);
LUMO_EXPORT lumo_err_t lumo_netbuff_reserve(struct lumo_netbuff *nb, lumo_size_t len);
LUMO_EXPORT lumo_err_t lumo_netbuff_clear(struct lumo_netbuff *nb);

LUMO_END_DECLS

#define LUMO_NETBUFF_ALIGN 2048
#define LUMO_NETBUFF_HEADROOM 512

#ifdef __cplusplus
static inline lumo_size_t lumo_netbuff_len(const struct lumo_netbuff *nb) {
  return static_cast<lumo_size_t>(nb->tail - nb->data);
}
static inline lumo_size_t lumo_netbuff_headroom(const struct lumo_netbuff *nb) {
  return static_cast<lumo_size_t>(nb->data - nb->head);
}

#include <lumo/guard.h>
namespace lumo {
// A packet buffer freed when the scope ends, unless released.
using netbuff_owner = owner<lumo_netbuff, lumo_netbuff_free>;
} // namespace lumo
#endif

#endif
