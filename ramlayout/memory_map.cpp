// The merged memory map: the firmware's entries sorted by address, where
// entries overlap the one opened first wins, touching entries of one type
// are joined and gaps are left out.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/ramlayout.h>

namespace {

// No type is open.
constexpr int no_type = 0;

struct event {
  uint64_t pos;
  bool end;
  int type;
};

struct fill {
  event *events;
  size_t count;
  size_t capacity;
};

int count_entry(uint64_t, uint64_t, lumo_memory_type_t, void *data) {
  ++*static_cast<size_t *>(data);
  return 0;
}

// Two events per entry, as long as there is room: the map may have grown
// since it was counted.
int add_entry(uint64_t addr, uint64_t size, lumo_memory_type_t type, void *data) {
  auto *f = static_cast<fill *>(data);
  if (f->count + 2 > f->capacity)
    return 0;
  uint64_t end = size > LUMO_UINT64_MAX - addr ? LUMO_UINT64_MAX : addr + size;
  f->events[f->count++] = {addr, false, type};
  f->events[f->count++] = {end, true, type};
  return 0;
}

// At one position a start comes before an end, so that touching entries
// overlap for an instant and join.
bool before(const event &a, const event &b) {
  return a.pos < b.pos || (a.pos == b.pos && !a.end && b.end);
}

void sort_events(event *events, size_t count) {
  for (size_t i = 1; i < count; i++) {
    event e = events[i];
    size_t j = i;
    for (; j > 0 && before(e, events[j - 1]); j--)
      events[j] = events[j - 1];
    events[j] = e;
  }
}

// The open types: the first one opened, and behind it the others, newest
// last in the array.
struct open_types {
  int first;
  int *later;
  size_t count;

  void open(int type) {
    if (first == no_type)
      first = type;
    else
      later[count++] = type;
  }

  void close(int type) {
    if (first == type) {
      first = count ? later[--count] : no_type;
      return;
    }
    for (size_t i = count; i-- > 0;)
      if (later[i] == type) {
        lumo_memmove(&later[i], &later[i + 1], (count - i - 1) * sizeof(int));
        count--;
        return;
      }
  }
};

struct classic {
  uint64_t boundary;
  uint64_t size;
};

int find_lower(uint64_t addr, uint64_t size, lumo_memory_type_t type, void *data) {
  if (type == LUMO_MEMORY_AVAILABLE && addr == 0)
    static_cast<classic *>(data)->size = size < 0x100000 ? size : 0x100000;
  return 0;
}

// The usable memory from the boundary up to the end of the entry that
// crosses it; the last such entry wins.
int find_above(uint64_t addr, uint64_t size, lumo_memory_type_t type, void *data) {
  auto *c = static_cast<classic *>(data);
  if (type == LUMO_MEMORY_AVAILABLE && addr <= c->boundary && size > c->boundary - addr)
    c->size = addr + size - c->boundary;
  return 0;
}

uint64_t usable_above(uint64_t boundary) {
  classic c = {boundary, 0};
  lumo_ramlayout_iterate(find_above, &c);
  return c.size;
}

} // namespace

lumo_err_t lumo_ramlayout_iterate(lumo_memory_hook_t hook, void *data) {
  size_t entries = 0;
  lumo_machine_ramlayout_iterate(count_entry, &entries);
  if (entries == 0)
    return LUMO_ERR_NONE;

  fill f = {static_cast<event *>(lumo_calloc(entries, 2 * sizeof(event))), 0,
            2 * entries};
  int *later = static_cast<int *>(lumo_calloc(entries, sizeof(int)));
  if (!f.events || !later) {
    lumo_free(f.events);
    lumo_free(later);
    return LUMO_ERR_NONE;
  }
  lumo_machine_ramlayout_iterate(add_entry, &f);
  sort_events(f.events, f.count);

  open_types open = {no_type, later, 0};
  int current = no_type;
  uint64_t stretch_start = 0;
  for (size_t i = 0; i < f.count; i++) {
    const event &e = f.events[i];
    if (e.end)
      open.close(e.type);
    else
      open.open(e.type);
    // The type at a position is what all its events leave open: a type
    // open for no length in between must not split one type's stretch.
    if (i + 1 < f.count && f.events[i + 1].pos == e.pos)
      continue;
    if (open.first == current)
      continue;
    if (e.pos > stretch_start && current != no_type &&
        hook(stretch_start, e.pos - stretch_start, (lumo_memory_type_t)current, data))
      break;
    stretch_start = e.pos;
    current = open.first;
  }

  lumo_free(f.events);
  lumo_free(later);
  return LUMO_ERR_NONE;
}

uint64_t lumo_ramlayout_get_lower(void) {
  classic c = {0, 0};
  lumo_ramlayout_iterate(find_lower, &c);
  return c.size;
}

uint64_t lumo_ramlayout_get_upper(void) { return usable_above(0x100000); }

uint64_t lumo_ramlayout_get_post64(void) { return usable_above(0x4000000); }
