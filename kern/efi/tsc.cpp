// The time base: the processor's time-stamp counter, calibrated once at
// start against the first reference that works: the ACPI power-management
// timer, PIT channel 2, the firmware's Stall, or else a fixed guess.
#include <lumo/acpi.h>
#include <lumo/cpu/cpuid.h>
#include <lumo/cpu/io.h>
#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/reader.h>
#include <lumo/time.h>

namespace {

constinit uint64_t tsc_boot = 0;

constexpr uint32_t cpuid_edx_tsc = 1U << 4;

// 3.579545 MHz: this many timer ticks make about one millisecond.
constexpr uint16_t pm_ticks_per_ms = 3580;
constexpr uint32_t pm_timer_mask = 0xffffff;
constexpr uint32_t pm_timer_wrap = 0x1000000;
constexpr uint32_t pm_polls_between_checks = 0xffffff;
constexpr uint64_t pm_timeout_ticks = 5000000;

constexpr uint16_t pit_channel2_port = 0x42;
constexpr uint16_t pit_control_port = 0x43;
constexpr uint16_t pit_gate_port = 0x61;
constexpr uint8_t pit_gate = 0x01;
constexpr uint8_t pit_speaker = 0x02;
constexpr uint8_t pit_output = 0x20;
// Channel 2, low then high byte, mode 0 (interrupt on terminal count).
constexpr uint8_t pit_channel2_mode0 = 0xb0;
// 0xffff ticks of 1.193182 MHz take about 55 ms.
constexpr uint64_t pit_interval_ms = 55;

constexpr efi_uintn_t stall_interval_us = 1000;
// About 800 MHz.
constexpr uint32_t fallback_rate = 5368;

// CPUID serialises, so the counter is not read ahead of earlier work.
uint64_t read_tsc() {
  lumo::cpuid(0);
  uint32_t lo, hi;
  asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
  return uint64_t(hi) << 32 | lo;
}

uint64_t tsc_get_time_ms() { return ((read_tsc() - tsc_boot) * lumo_tsc_rate) >> 32; }

// 2^32 divided by the ticks per millisecond; 0 when it does not fit.
uint32_t rate_from(uint64_t ms, uint64_t ticks) {
  if (ticks == 0)
    return 0;
  uint64_t rate = lumo_divmod64(ms << 32, ticks, nullptr);
  return rate > LUMO_UINT32_MAX ? 0 : uint32_t(rate);
}

uint32_t calibrate_with_pmtimer() {
  const auto *fadt = static_cast<const lumo_acpi_table_header *>(lumo_acpi_find_fadt());
  if (!fadt)
    return 0;
  lumo::reader table(fadt, fadt->length);
  table.skip(LUMO_ACPI_FADT_PM_TIMER_OFFSET);
  uint16_t port = uint16_t(table.get_u32le());
  if (!table.ok() || port == 0)
    return 0;
  return rate_from(1, lumo_pmtimer_wait_count_tsc(port, pm_ticks_per_ms));
}

uint32_t calibrate_with_pit() {
  const uint8_t closed = uint8_t(lumo_inb(pit_gate_port) & ~(pit_gate | pit_speaker));
  lumo_outb(closed, pit_gate_port);
  lumo_outb(pit_channel2_mode0, pit_control_port);
  lumo_outb(0xff, pit_channel2_port);
  lumo_outb(0xff, pit_channel2_port);
  // Programming mode 0 drives the output low; high now means no PIT.
  if (lumo_inb(pit_gate_port) & pit_output)
    return 0;
  lumo_outb(closed | pit_gate, pit_gate_port);
  const uint64_t start = read_tsc();
  while (!(lumo_inb(pit_gate_port) & pit_output))
    ;
  const uint64_t end = read_tsc();
  lumo_outb(closed, pit_gate_port);
  return rate_from(pit_interval_ms, end - start);
}

uint32_t calibrate_with_stall() {
  const uint64_t start = read_tsc();
  efi_status_t status = lumo_efi_system_table->boot_services->stall(stall_interval_us);
  const uint64_t end = read_tsc();
  if (status != EFI_SUCCESS)
    return 0;
  return rate_from(1, end - start);
}

} // namespace

uint64_t lumo_pmtimer_wait_count_tsc(uint16_t pmtimer, uint16_t num_pm_ticks) {
  const uint32_t start = lumo_inl(pmtimer) & pm_timer_mask;
  const uint32_t target = start + num_pm_ticks;
  const uint64_t start_tsc = read_tsc();
  for (uint32_t polls = 1;; polls++) {
    uint32_t now = lumo_inl(pmtimer) & pm_timer_mask;
    if (now < start)
      now += pm_timer_wrap;
    if (now >= target)
      return read_tsc() - start_tsc;
    if ((polls & pm_polls_between_checks) == 0 &&
        read_tsc() - start_tsc > pm_timeout_ticks)
      return 0;
  }
}

void lumo_tsc_init(void) {
  if (!lumo::has_cpuid() || !(lumo::cpuid(1).edx & cpuid_edx_tsc))
    lumo_fatal("no TSC found");
  tsc_boot = read_tsc();

  uint32_t rate = calibrate_with_pmtimer();
  if (!rate)
    rate = calibrate_with_pit();
  if (!rate)
    rate = calibrate_with_stall();
  if (!rate)
    rate = fallback_rate;
  lumo_tsc_rate = rate;
  lumo_install_get_time_ms(tsc_get_time_ms);
}
