// Progress of the loaders' long reads: once a file has been read for more
// than a second, one line on every active output, rewritten in place a few
// times a second, tells its name, the MiB read of the total and the rate.
#include <lumo/env.h>
#include <lumo/file.h>
#include <lumo/loader.h>
#include <lumo/misc.h>
#include <lumo/time.h>

namespace {

constexpr uint64_t quiet_ms = 1000;
constexpr uint64_t update_ms = 250;
// The line stays within 79 columns so that a carriage return reaches its
// start on every terminal: a name of at most 36 bytes and figures of up
// to 4 digits leave room.
constexpr lumo_size_t name_max = 36;
constexpr unsigned mib_shift = 20;

struct watch {
  lumo_file_t file;
  lumo_disk_read_hook_t saved_hook;
  uint64_t start_ms;
  uint64_t shown_ms;
  // The read in progress: which file the hook last saw, where that read
  // began and how much of it has arrived.
  lumo_file_t reading;
  uint64_t read_start;
  uint64_t read_done;
  int shown;
  int line_len;
};

constinit watch load = {};

// The end of a name that fits the line, cut at a character boundary.
const char *name_tail(const char *name, int *cut) {
  lumo_size_t len = lumo_strlen(name);
  *cut = len > name_max;
  if (!*cut)
    return name;
  const char *tail = name + len - name_max;
  while ((uint8_t(*tail) & 0xc0) == 0x80)
    tail++;
  return tail;
}

// "N.N": a byte count in MiB with one decimal, truncated.
void tenths(uint64_t bytes, unsigned *whole, unsigned *tenth) {
  uint64_t rest;
  *whole = unsigned(lumo_divmod64((bytes * 10) >> mib_shift, 10, &rest));
  *tenth = unsigned(rest);
}

void show(uint64_t now) {
  const lumo_file_t f = load.reading;
  uint64_t done = load.read_start + load.read_done;
  if (f->size != LUMO_UINT64_MAX && done > f->size)
    done = f->size;
  uint64_t elapsed = now - load.start_ms;
  uint64_t rate = elapsed ? lumo_divmod64(done * 1000, elapsed, nullptr) : 0;
  unsigned dw, dt, rw, rt;
  tenths(done, &dw, &dt);
  tenths(rate, &rw, &rt);
  int cut;
  const char *name = name_tail(load.file->name, &cut);
  // The carriage return goes alone: a text layer that wraps lines counts
  // the columns of each string from where the cursor stood.
  lumo_printf("\r");
  int len;
  if (f->size == LUMO_UINT64_MAX) {
    len = lumo_printf("%s%s: %u.%u MiB, %u.%u MiB/s", cut ? "..." : "", name, dw, dt, rw,
                      rt);
  } else {
    unsigned tw, tt;
    tenths(f->size, &tw, &tt);
    len = lumo_printf("%s%s: %u.%u of %u.%u MiB, %u.%u MiB/s", cut ? "..." : "", name, dw,
                      dt, tw, tt, rw, rt);
  }
  // Spaces over what a longer line before left behind.
  static const char spaces[] = "                                        "
                               "                                        ";
  int pad = load.line_len - len;
  if (pad > 0)
    lumo_printf("%s", spaces + (int(sizeof spaces) - 1 - pad));
  if (len > load.line_len)
    load.line_len = len;
  load.shown = 1;
  load.shown_ms = now;
}

void on_read(lumo_disk_addr_t, unsigned, unsigned length, void *data) {
  auto *f = static_cast<lumo_file_t>(data);
  if (f != load.reading || f->progress_offset != load.read_start) {
    load.reading = f;
    load.read_start = f->progress_offset;
    load.read_done = 0;
  }
  load.read_done += length;
  uint64_t now = lumo_get_time_ms();
  if (now - load.start_ms < quiet_ms || (load.shown && now - load.shown_ms < update_ms))
    return;
  show(now);
}

} // namespace

LUMO_EXTERN_C LUMO_EXPORT void lumo_loader_progress_begin(lumo_file_t file, int quiet) {
  lumo_loader_progress_end();
  const char *var = lumo_env_get("load_progress");
  if (quiet || (var && lumo_strcmp(var, "0") == 0))
    return;
  load = {};
  load.file = file;
  load.saved_hook = lumo_file_progress_hook;
  load.start_ms = lumo_get_time_ms();
  lumo_file_progress_hook = on_read;
}

LUMO_EXTERN_C LUMO_EXPORT void lumo_loader_progress_end(void) {
  if (!load.file)
    return;
  lumo_file_progress_hook = load.saved_hook;
  if (load.shown) {
    show(lumo_get_time_ms());
    lumo_printf("\n");
  }
  load = {};
}
