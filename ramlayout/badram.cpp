// The commands that hide memory from the operating system: cutmem removes
// an address range, badram the blocks that match address/mask pairs.  Both
// work on the firmware's usable descriptors one at a time, so that each
// registration covers pages of a single firmware type, and report every
// range the firmware refuses to hide.
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/ramlayout.h>

namespace {

// Whether the firmware refused to hide a range; each refusal is reported
// as it happens.
struct outcome {
  bool refused;
};

void hide(outcome *o, uint64_t start, uint64_t end) {
  if (start >= end)
    return;
  if (lumo_ramlayout_register(start, end - start, LUMO_MEMORY_HOLE))
    return;
  lumo_printf_("warning: cannot hide memory 0x%llx-0x%llx\n", (unsigned long long)start,
               (unsigned long long)end);
  o->refused = true;
}

lumo_err_t result(const outcome &o) {
  if (o.refused)
    return lumo_error(LUMO_ERR_IO, "some memory could not be hidden");
  return LUMO_ERR_NONE;
}

// The range to remove.
struct cut {
  uint64_t start;
  uint64_t end;
  outcome o;
};

uint64_t entry_end(uint64_t addr, uint64_t size) {
  return size > LUMO_UINT64_MAX - addr ? LUMO_UINT64_MAX : addr + size;
}

int cut_hook(uint64_t addr, uint64_t size, lumo_memory_type_t type, void *data) {
  auto *c = static_cast<cut *>(data);
  if (type != LUMO_MEMORY_AVAILABLE)
    return 0;
  uint64_t end = entry_end(addr, size);
  hide(&c->o, addr > c->start ? addr : c->start, end < c->end ? end : c->end);
  return 0;
}

// A number in C notation with an optional unit letter; parse errors give
// what was read so far and are not reported.
uint64_t parse_size(const char *arg) {
  const char *end;
  uint64_t value = lumo_strtoul(arg, &end, 0);
  lumo_errno = LUMO_ERR_NONE;
  switch (*end) {
  case 'K':
    return value << 10;
  case 'M':
    return value << 20;
  case 'G':
    return value << 30;
  case 'T':
    return value << 40;
  default:
    return value;
  }
}

lumo_err_t cmd_cutmem(lumo_command_t, int argc, char **argv) {
  if (argc != 2)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "two arguments expected");
  cut c = {parse_size(argv[0]), parse_size(argv[1]), {false}};
  if (c.start < c.end)
    lumo_machine_ramlayout_iterate(cut_hook, &c);
  return result(c.o);
}

// The bad blocks of one address/mask pair: block size 2^shift; the i-th
// block puts the bits of i, lowest first, into the free bits (the zero bits
// of the mask above the block size) of the masked address, so the blocks
// come in ascending order.
struct badram {
  uint64_t base;
  uint64_t free_bits;
  unsigned shift;
  uint64_t count; // 2^(number of free bits)
  outcome *o;

  uint64_t address(uint64_t i) const {
    uint64_t addr = base;
    for (unsigned bit = shift; bit < 64 && i; bit++)
      if (free_bits & 1ULL << bit) {
        if (i & 1)
          addr |= 1ULL << bit;
        i >>= 1;
      }
    return addr;
  }

  // The first block that ends above s.
  uint64_t first_ending_above(uint64_t s) const {
    uint64_t block = 1ULL << shift;
    if (s < block)
      return 0;
    uint64_t low = 0, high = count;
    while (low < high) {
      uint64_t mid = low + (high - low) / 2;
      if (address(mid) > s - block)
        high = mid;
      else
        low = mid + 1;
    }
    return low;
  }
};

int badram_hook(uint64_t addr, uint64_t size, lumo_memory_type_t type, void *data) {
  auto *b = static_cast<badram *>(data);
  lumo_dprintf("badram", "hook %llx+%llx\n", (unsigned long long)addr,
               (unsigned long long)size);
  if (type != LUMO_MEMORY_AVAILABLE)
    return 0;
  uint64_t end = entry_end(addr, size);
  uint64_t block = 1ULL << b->shift;
  for (uint64_t i = b->first_ending_above(addr); i < b->count; i++) {
    uint64_t bad = b->address(i);
    if (bad >= end)
      break;
    lumo_dprintf("badram", "%llx (size %llx) is a badram range\n",
                 (unsigned long long)bad, (unsigned long long)block);
    uint64_t bad_last = bad + (block - 1);
    hide(b->o, bad > addr ? bad : addr, bad_last < end - 1 ? bad_last + 1 : end);
  }
  return 0;
}

// A hexadecimal number and one optional comma after it; false at the end
// of the list.
bool read_hex(const char **p, uint64_t *value) {
  const char *end;
  *value = lumo_strtoull(*p, &end, 16);
  if (lumo_errno != LUMO_ERR_NONE) {
    lumo_errno = LUMO_ERR_NONE;
    return false;
  }
  *p = *end == ',' ? end + 1 : end;
  return true;
}

lumo_err_t cmd_badram(lumo_command_t, int argc, char **argv) {
  if (argc != 1)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "one argument expected");
  lumo_dprintf("badram", "executing badram\n");

  outcome all = {false};
  const char *p = argv[0];
  uint64_t addr, mask;
  while (read_hex(&p, &addr) && read_hex(&p, &mask)) {
    mask &= ~0x3ffULL;
    lumo_dprintf("badram", "badram %llx:%llx\n", (unsigned long long)addr,
                 (unsigned long long)mask);
    // Without a set bit there is no block size.
    if (mask == 0)
      return lumo_error(LUMO_ERR_BAD_ARGUMENT, "badram mask defines no block size");
    unsigned shift = 0;
    while (!(mask & 1ULL << shift))
      shift++;
    uint64_t free_bits = ~mask & ~((1ULL << shift) - 1);
    unsigned free_count = 0;
    for (uint64_t bits = free_bits; bits; bits &= bits - 1)
      free_count++;
    badram b = {addr & mask, free_bits, shift, 1ULL << free_count, &all};
    lumo_machine_ramlayout_iterate(badram_hook, &b);
  }
  return result(all);
}

constinit lumo_command_t cmd_badram_handle = nullptr;
constinit lumo_command_t cmd_cutmem_handle = nullptr;

} // namespace

LUMO_MOD_INIT(ramlayout) {
  cmd_badram_handle = lumo_register_command_lockdown(
      "badram", cmd_badram, "ADDR1,MASK1[,ADDR2,MASK2[,...]]",
      "Declare memory regions as faulty (badram).");
  cmd_cutmem_handle =
      lumo_register_command_lockdown("cutmem", cmd_cutmem, "FROM[K|M|G] TO[K|M|G]",
                                     "Remove any memory regions in specified range.");
}

LUMO_MOD_FINI(ramlayout) {
  if (cmd_badram_handle)
    lumo_unregister_command(cmd_badram_handle);
  if (cmd_cutmem_handle)
    lumo_unregister_command(cmd_cutmem_handle);
}
