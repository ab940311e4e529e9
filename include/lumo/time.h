// The time base: milliseconds since start-up.
#ifndef LUMO_TIME_H
#define LUMO_TIME_H 1

#include <lumo/types.h>

LUMO_BEGIN_DECLS

typedef uint64_t (*lumo_get_time_ms_fn)(void);

extern uint32_t lumo_tsc_rate;

uint64_t lumo_get_time_ms(void);
void lumo_install_get_time_ms(lumo_get_time_ms_fn fn);
void lumo_millisleep(uint32_t ms);
void lumo_tsc_init(void);
/* num_pm_ticks is 16 bits wide, so one call can ask for at most 65535 ticks; 65536 would arrive as
   0. */
uint64_t lumo_pmtimer_wait_count_tsc(uint16_t pmtimer, uint16_t num_pm_ticks);

LUMO_END_DECLS

#endif
