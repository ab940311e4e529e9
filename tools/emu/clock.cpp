#include "clock.h"

#include <lumo/time.h>

#include <time.h>

namespace {

emu_clock_kind installed_kind = emu_clock_kind::host;
uint64_t base_ms;
uint64_t host_start_ms;
uint64_t readings;

uint64_t host_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// A fake reading moves time on by one millisecond, so that a busy wait
// (lumo_millisleep) ends and a countdown that polls the clock runs out at
// once, the same way in every run.
uint64_t emu_time_ms() {
  readings++;
  if (installed_kind == emu_clock_kind::fake)
    return base_ms + readings;
  return base_ms + (host_ms() - host_start_ms);
}

} // namespace

void emu_clock_install(emu_clock_kind kind) {
  base_ms = lumo_get_time_ms();
  host_start_ms = host_ms();
  installed_kind = kind;
  readings = 0;
  lumo_install_get_time_ms(emu_time_ms);
}

bool emu_clock_in_use() {
  const uint64_t before = readings;
  lumo_get_time_ms();
  if (readings == before)
    return false;
  readings = before; // looking does not move the fake clock
  return true;
}
