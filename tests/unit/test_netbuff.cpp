// Packet buffers and the heap of the network stack.
#include <gtest/gtest.h>

#include <lumo/err.h>
#include <lumo/minheap.h>
#include <lumo/netbuff.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Owning the buffer this way frees it even when a failed ASSERT returns from the test early.
struct NetbuffFree {
  void operator()(lumo_netbuff *nb) const { lumo_netbuff_free(nb); }
};
using buffer = std::unique_ptr<lumo_netbuff, NetbuffFree>;

TEST(Netbuff, StorageIsWholeAlignedBlocksWithTheRecordBehind) {
  // A length of 0 still gets one block, 2048 fills exactly one, and 2049 takes a second.
  for (auto [len, storage] :
       {std::pair{0u, 2048u}, {64u, 2048u}, {2048u, 2048u}, {2049u, 4096u}}) {
    buffer nb(lumo_netbuff_alloc(len));
    ASSERT_TRUE(nb);
    EXPECT_EQ(nb->end - nb->head, ptrdiff_t(storage)) << len;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(nb->head) % 2048, 0u);
    // The record begins where the storage ends, so a write past end would land in the record
    // itself.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(nb.get()), nb->end);
    EXPECT_EQ(nb->data, nb->head);
    EXPECT_EQ(nb->tail, nb->head);
  }
  lumo_netbuff_free(nullptr);
}

TEST(Netbuff, MakePacketLeavesHeadroom) {
  buffer nb(lumo_netbuff_make_pkt(100));
  ASSERT_TRUE(nb);
  EXPECT_EQ(nb->data - nb->head, 512);
  EXPECT_EQ(nb->tail - nb->data, 100);
}

TEST(Netbuff, AFailedMoveChangesNothing) {
  buffer nb(lumo_netbuff_alloc(0));
  // Data now sits at offset 100 and tail at 110, which leaves 100 bytes of headroom and 2048 - 110
  // = 1938 of tailroom. Each length in the table is one more than its operation can take.
  ASSERT_EQ(lumo_netbuff_reserve(nb.get(), 100), LUMO_ERR_NONE);
  ASSERT_EQ(lumo_netbuff_put(nb.get(), 10), LUMO_ERR_NONE);
  lumo_netbuff before = *nb;
  struct step {
    lumo_err_t (*op)(lumo_netbuff *, lumo_size_t);
    lumo_size_t len;
    const char *message;
  };
  // Pulls and unputs are bounded by the valid bytes, not the storage: a
  // 10-byte frame cannot lose a 14-byte header.
  for (const step &s :
       {step{lumo_netbuff_pull, 11, "pull out of the packet range."},
        step{lumo_netbuff_unput, 11, "unput out of the packet range."},
        step{lumo_netbuff_push, 101, "push out of the packet range."},
        step{lumo_netbuff_put, 2048 - 109, "put out of the packet range."},
        step{lumo_netbuff_reserve, 2048 - 109, "reserve out of the packet range."}}) {
    lumo_errno = LUMO_ERR_NONE;
    EXPECT_EQ(s.op(nb.get(), s.len), LUMO_ERR_INTERNAL) << s.message;
    EXPECT_STREQ(lumo_errmsg, s.message);
    EXPECT_EQ(nb->data, before.data);
    EXPECT_EQ(nb->tail, before.tail);
  }
  lumo_errno = LUMO_ERR_NONE;
  // The exact limits succeed: pulling all 10 bytes brings data to tail at offset 110, and pushing
  // 110 takes it back to head.
  EXPECT_EQ(lumo_netbuff_pull(nb.get(), 10), LUMO_ERR_NONE);
  EXPECT_EQ(nb->data, nb->tail);
  EXPECT_EQ(lumo_netbuff_push(nb.get(), 110), LUMO_ERR_NONE);
  EXPECT_EQ(nb->data, nb->head);
  EXPECT_EQ(lumo_netbuff_clear(nb.get()), LUMO_ERR_NONE);
  EXPECT_EQ(nb->tail, nb->head);
}

TEST(Netbuff, SizesNearTheTopOfTheAddressSpaceFail) {
  // Near the 32-bit limit the arithmetic would wrap: 0xfffffe00 plus the 512 bytes of headroom is
  // exactly 2^32, which would leave a size of 0.
  EXPECT_EQ(lumo_netbuff_alloc(0xfffffff0u), nullptr);
  EXPECT_EQ(lumo_netbuff_make_pkt(0xfffffe00u), nullptr);
  lumo_errno = LUMO_ERR_NONE;
}

// The order is reversed, with a positive result when a is the smaller key, and this puts the
// smallest key on top: by_key of 1 and 5 gives 1.
int by_key(const void *a, const void *b) {
  uint32_t x = *static_cast<const uint32_t *>(a);
  uint32_t y = *static_cast<const uint32_t *>(b);
  return x < y ? 1 : x > y ? -1 : 0;
}

TEST(Minheap, PopsInOrderAndGrowsByDoubling) {
  lumo_minheap *heap = lumo_minheap_new(sizeof(uint32_t), by_key);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(lumo_minheap_top(heap), nullptr);
  for (uint32_t k : {5u, 3u, 9u, 1u})
    ASSERT_EQ(lumo_minheap_push(heap, &k), LUMO_ERR_NONE);
  std::vector<uint32_t> order;
  // An empty heap has a null top, which ends the loop. The key is copied out before the pop
  // removes it.
  while (void *top = lumo_minheap_top(heap)) {
    order.push_back(*static_cast<uint32_t *>(top));
    lumo_minheap_pop(heap);
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 3, 5, 9}));

  for (uint32_t k = 0; k < 9; k++) {
    // 7 and 9 share no factor, so the keys 0, 7, 5, 3, 1, 8, 6, 4, 2 cover 0 to 8 once each, out
    // of order.
    uint32_t key = (k * 7) % 9;
    ASSERT_EQ(lumo_minheap_push(heap, &key), LUMO_ERR_NONE);
    // The heap was drained above, so it holds k + 1 elements here, and the ninth push is the first
    // to outgrow 8 slots.
    EXPECT_EQ(heap->allocated, k < 8 ? 8u : 16u);
  }
  order.clear();
  while (void *top = lumo_minheap_top(heap)) {
    order.push_back(*static_cast<uint32_t *>(top));
    lumo_minheap_pop(heap);
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  lumo_minheap_destroy(heap);
}

} // namespace
