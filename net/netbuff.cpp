// Packet buffers: the storage and the record behind it in one 2048-byte
// aligned block, and the pointer moves that add and strip headers.
#include <lumo/err.h>
#include <lumo/mm.h>
#include <lumo/netbuff.h>
#include <lumo/safemath.h>

namespace {

// Hands out packet buffers and moves their data and tail pointers within fixed bounds. The moves
// keep head <= data <= tail <= end: the room left is checked before a pointer changes, so a
// refused call leaves the buffer as it was. A sender reserves headroom and pushes headers in front
// of the payload, and a receiver pulls them off.
constexpr lumo_size_t min_storage = 64;

lumo_err_t range_error(const char *what) {
  return lumo_error(LUMO_ERR_INTERNAL, "%s out of the packet range.", what);
}

} // namespace

struct lumo_netbuff *lumo_netbuff_alloc(lumo_size_t len) {
  // Rounding up keeps 0 at 0, so without this minimum an empty request would get no storage at
  // all.
  if (len < min_storage)
    len = min_storage;
  // The record and the rounding must fit in 32 bits.
  if (len > LUMO_UINT32_MAX - LUMO_NETBUFF_ALIGN - sizeof(lumo_netbuff)) {
    lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of memory");
    return nullptr;
  }
  lumo_size_t storage = lumo::align_up<lumo_size_t>(len, LUMO_NETBUFF_ALIGN);
  auto *head = static_cast<uint8_t *>(
      lumo_memalign(LUMO_NETBUFF_ALIGN, storage + sizeof(lumo_netbuff)));
  if (!head)
    return nullptr;
  // The record starts where the storage ends, so freeing head releases both. A request for 3000
  // bytes gets 4096 bytes of storage and its record at offset 4096.
  auto *nb = reinterpret_cast<lumo_netbuff *>(head + storage);
  nb->head = nb->data = nb->tail = head;
  nb->end = head + storage;
  return nb;
}

void lumo_netbuff_free(struct lumo_netbuff *nb) {
  if (nb)
    lumo_free(nb->head);
}

struct lumo_netbuff *lumo_netbuff_make_pkt(lumo_size_t len) {
  if (len > LUMO_UINT32_MAX - 2 * LUMO_NETBUFF_ALIGN) {
    lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of memory");
    return nullptr;
  }
  lumo_netbuff *nb = lumo_netbuff_alloc(len + LUMO_NETBUFF_HEADROOM);
  if (!nb)
    return nullptr;
  // The packet already counts len bytes of payload, which the caller still has to fill in.
  nb->data = nb->tail = nb->head + LUMO_NETBUFF_HEADROOM;
  nb->tail += len;
  return nb;
}

lumo_err_t lumo_netbuff_put(struct lumo_netbuff *nb, lumo_size_t len) {
  if (len > static_cast<lumo_size_t>(nb->end - nb->tail))
    return range_error("put");
  nb->tail += len;
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_netbuff_unput(struct lumo_netbuff *nb, lumo_size_t len) {
  if (len > static_cast<lumo_size_t>(nb->tail - nb->data))
    return range_error("unput");
  nb->tail -= len;
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_netbuff_push(struct lumo_netbuff *nb, lumo_size_t len) {
  if (len > static_cast<lumo_size_t>(nb->data - nb->head))
    return range_error("push");
  nb->data -= len;
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_netbuff_pull(struct lumo_netbuff *nb, lumo_size_t len) {
  if (len > static_cast<lumo_size_t>(nb->tail - nb->data))
    return range_error("pull");
  nb->data += len;
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_netbuff_reserve(struct lumo_netbuff *nb, lumo_size_t len) {
  if (len > static_cast<lumo_size_t>(nb->end - nb->tail))
    return range_error("reserve");
  // Both pointers move, so the length stays the same; on an empty buffer this turns len bytes into
  // headroom.
  nb->data += len;
  nb->tail += len;
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_netbuff_clear(struct lumo_netbuff *nb) {
  nb->data = nb->tail = nb->head;
  return LUMO_ERR_NONE;
}
