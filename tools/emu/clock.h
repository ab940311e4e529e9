// The emulator's time source for the kernel.  The kernel's own clock is
// the time-stamp counter calibrated against the fake firmware's timers,
// which count port reads, so it runs neither in step with the host nor
// the same way twice; the emulator replaces it once start-up is over.
#ifndef LUMO_EMU_CLOCK_H
#define LUMO_EMU_CLOCK_H

#include <cstdint>

enum class emu_clock_kind {
  host, // the host's monotonic clock
  fake, // stands still but for one millisecond per reading
};

// Installs the clock; it goes on from the kernel clock's current value, so
// that time never runs backwards.
void emu_clock_install(emu_clock_kind kind);

// True when the kernel still reads the installed clock.
bool emu_clock_in_use();

#endif
