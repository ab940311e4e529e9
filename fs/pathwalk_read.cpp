// Reading a byte range of a file whose blocks the driver maps to disk
// blocks; holes read as zeros.
#include <lumo/disk.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/pathwalk.h>
#include <lumo/safemath.h>

// Clips the request to the file size, asks get_block for each file block in turn and fills buf,
// merging neighbouring disk blocks into one pending run. The run is flushed before a hole, before
// a block that does not continue it, and after the loop. Errors show up through lumo_errno, which
// has to be clear on entry, and give -1; otherwise the clipped length is returned.
lumo_ssize_t lumo_pathwalk_read_file(lumo_disk_t disk, void *node,
                                     lumo_disk_read_hook_t read_hook,
                                     void *read_hook_data, uint64_t pos, lumo_size_t len,
                                     char *buf, lumo_pathwalk_get_block_t get_block,
                                     uint64_t filesize, int log2_block,
                                     lumo_disk_addr_t first_sector) {
  if (log2_block < 0 || log2_block > LUMO_PATHWALK_MAX_LOG2_BLOCK) {
    lumo_error(LUMO_ERR_OUT_OF_RANGE, "blocksize too large");
    return -1;
  }
  if (pos > filesize) {
    lumo_error(LUMO_ERR_OUT_OF_RANGE, "attempt to read past the end of file");
    return -1;
  }
  // Comparing with the difference avoids an overflow in pos + len; pos is already known not to
  // exceed filesize.
  if (len > filesize - pos)
    len = lumo_size_t(filesize - pos);

  const int shift = log2_block + LUMO_DISK_SECTOR_BITS;
  const uint64_t block_size = 1ULL << shift;
  const uint64_t end = pos + len;
  const uint64_t first_block = pos >> shift;
  const uint64_t end_block = (end + block_size - 1) >> shift;

  // Blocks that follow each other on disk are gathered into one read.
  lumo_disk_addr_t run_sector = 0;
  lumo_size_t run_start = 0, run_length = 0;
  uint64_t run_next = 0; // the disk block that would extend the run
  char *run_buf = buf;
  auto flush = [&]() {
    if (run_length == 0)
      return true;
    // The hook is set only around data reads, so disk reads get_block makes between flushes do not
    // reach it.
    disk->read_hook = read_hook;
    disk->read_hook_data = read_hook_data;
    lumo_disk_read(disk, run_sector, run_start, run_length, run_buf);
    disk->read_hook = nullptr;
    disk->read_hook_data = nullptr;
    run_length = 0;
    return lumo_errno == LUMO_ERR_NONE;
  };

  for (uint64_t i = first_block; i < end_block; i++) {
    uint64_t block = get_block(node, i);
    if (lumo_errno != LUMO_ERR_NONE)
      return -1;

    // With 4096-byte blocks, pos 5000 and len 4000 touch blocks 1 and 2: bytes 904 to 4096 of the
    // first, then 0 to 808 of the second, 3192 + 808 = 4000.
    lumo_size_t start = i == first_block ? lumo_size_t(pos & (block_size - 1)) : 0;
    lumo_size_t stop = lumo_size_t(block_size);
    if (i == end_block - 1 && (end & (block_size - 1)) != 0)
      stop = lumo_size_t(end & (block_size - 1));
    lumo_size_t piece = stop - start;

    if (block == 0) {
      if (!flush())
        return -1;
      lumo_memset(buf, 0, piece);
    } else if (run_length != 0 && block == run_next) {
      run_length += piece;
      run_next++;
    } else {
      if (!flush())
        return -1;
      // A block beyond every disk becomes a sector the range check refuses.
      lumo_disk_addr_t sector = 0;
      if (block > (LUMO_UINT64_MAX >> log2_block) ||
          lumo::add_overflow(first_sector, block << log2_block, &sector))
        sector = LUMO_UINT64_MAX;
      run_sector = sector;
      run_start = start;
      run_length = piece;
      // Block 0 takes the hole branch above, so a run_next of 0 matches nothing and a refused
      // sector is never extended.
      run_next = sector == LUMO_UINT64_MAX ? 0 : block + 1;
      run_buf = buf;
    }
    buf += piece;
  }
  if (!flush())
    return -1;
  return lumo_ssize_t(len);
}
