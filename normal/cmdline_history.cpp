// The command-line history: a ring of slots, entry i of which lives in
// slot (pos + i) mod size.  A size of 0 means no history at all: nothing
// is recorded and there is no slot to index.
#include <lumo/cmdline.h>
#include <lumo/err.h>
#include <lumo/mm.h>

#include "cmdline_internal.h"

namespace {

uint32_t **slots;
int size; // number of slots
int used; // entries in use
int pos;  // slot of entry 0
int end;  // slot after the oldest entry

int slot_of(int i) { return (pos + i) % size; }

int back_one(int slot) { return (slot + size - 1) % size; }

constexpr uint32_t empty_line[1] = {0};

} // namespace

namespace lumo::cmdline {

int history_used() { return size ? used : 0; }

const uint32_t *history_entry(int i) {
  const uint32_t *line = slots[slot_of(i)];
  return line ? line : empty_line;
}

void history_replace(int i, const uint32_t *line, lumo_size_t len) {
  int slot = slot_of(i);
  lumo_free(slots[slot]);
  slots[slot] = static_cast<uint32_t *>(lumo_calloc(len + 1, sizeof(uint32_t)));
  if (!slots[slot]) {
    lumo_print_error();
    lumo_errno = LUMO_ERR_NONE;
    return;
  }
  for (lumo_size_t k = 0; k < len; k++)
    slots[slot][k] = line[k];
}

void history_push_empty() {
  if (!size)
    return;
  if (used < size) {
    used++;
  } else {
    end = back_one(end);
    lumo_free(slots[end]);
    slots[end] = nullptr;
  }
  pos = back_one(pos);
  history_replace(0, empty_line, 0);
}

} // namespace lumo::cmdline

lumo_err_t lumo_set_history(int new_size) {
  if (new_size < 0)
    new_size = 0;
  uint32_t **fresh = nullptr;
  if (new_size) {
    fresh =
        static_cast<uint32_t **>(lumo_calloc(lumo_size_t(new_size), sizeof(uint32_t *)));
    if (!fresh) {
      // The old ring stays as it was.
      lumo_print_error();
      lumo_errno = LUMO_ERR_NONE;
      return LUMO_ERR_NONE;
    }
  }
  int keep = used < new_size ? used : new_size;
  for (int i = keep; i < used; i++)
    lumo_free(slots[slot_of(i)]);
  for (int i = 0; i < keep; i++)
    fresh[i] = slots[slot_of(i)];
  lumo_free(slots);
  slots = fresh;
  size = new_size;
  used = keep;
  pos = 0;
  end = keep;
  return LUMO_ERR_NONE;
}
