// Milliseconds since start-up, from whatever time source machine start-up
// installed.
#include <lumo/time.h>

uint32_t lumo_tsc_rate;

namespace {

constinit lumo_get_time_ms_fn time_source = nullptr;

} // namespace

uint64_t lumo_get_time_ms(void) { return time_source ? time_source() : 0; }

void lumo_install_get_time_ms(lumo_get_time_ms_fn fn) { time_source = fn; }

void lumo_millisleep(uint32_t ms) {
  const uint64_t start = lumo_get_time_ms();
  while (lumo_get_time_ms() - start < ms)
    ;
}
