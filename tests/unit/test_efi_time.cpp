// The time base: which reference calibrates the counter, the PM timer wait,
// and the millisecond clock built on the installed source.
#include "support/firmware.h"

#include <lumo/time.h>

#include <algorithm>

namespace {

// The tests set up the fake firmware's timers in config, run the counter calibration, and tell
// which reference was used from the port reads, port writes and stalls the fake recorded. Config
// has to be filled in before Boot, which Calibrate calls ahead of lumo_tsc_init. The two wait
// tests call the PM timer loop directly, and the last test swaps in a counting clock and needs no
// firmware.
constexpr uint16_t pm_port = 0x608;

bool wrote(uint16_t port, uint32_t value) {
  const auto &writes = lumo_host_port_writes();
  return std::any_of(writes.begin(), writes.end(), [&](const lumo_host_port_write &w) {
    return w.port == port && w.value == value;
  });
}

class EfiTime : public FirmwareTest {
protected:
  void Calibrate() {
    Boot();
    // Cleared so that a rate left by an earlier calibration cannot satisfy the nonzero checks.
    lumo_tsc_rate = 0;
    lumo_tsc_init();
  }

  bool pit_programmed() { return wrote(0x43, 0xb0); }
};

TEST_F(EfiTime, PmTimerOfTheFadtComesFirst) {
  const struct {
    bool v1, v2, v2_without_rsdt;
  } cases[] = {{true, false, false}, {false, true, false}, {false, true, true}};
  for (const auto &c : cases) {
    config.acpi_v1 = c.v1;
    config.acpi_v2 = c.v2;
    config.acpi_v2_without_rsdt = c.v2_without_rsdt;
    config.pm_timer_port = pm_port;
    Calibrate();
    // One read takes the starting value and 3580 more see one tick each, about 1 ms at the PM
    // timer's 3.58 MHz.
    EXPECT_EQ(lumo_host_port_reads(pm_port), 3581U);
    EXPECT_FALSE(pit_programmed());
    EXPECT_TRUE(lumo_host_stalls().empty());
    EXPECT_NE(lumo_tsc_rate, 0U);
  }
}

TEST_F(EfiTime, WithoutAPmTimerThePitIntervalIsUsed) {
  for (bool acpi : {false, true}) {
    config.acpi_v1 = acpi;
    config.pm_timer_port = 0;
    Calibrate();
    EXPECT_TRUE(pit_programmed());
    EXPECT_TRUE(wrote(0x42, 0xff));
    // Two reads before the gate opens, then one per tick of the count.
    EXPECT_EQ(lumo_host_port_reads(0x61), 2U + 0xffff);
    const auto &writes = lumo_host_port_writes();
    // Searching backwards finds the final write to port 0x61; its bit 0 is the gate of PIT channel
    // 2, which must end up closed.
    auto last_gate =
        std::find_if(writes.rbegin(), writes.rend(),
                     [](const lumo_host_port_write &w) { return w.port == 0x61; });
    ASSERT_NE(last_gate, writes.rend());
    EXPECT_EQ(last_gate->value & 1, 0U);
    EXPECT_TRUE(lumo_host_stalls().empty());
    EXPECT_NE(lumo_tsc_rate, 0U);
  }
}

TEST_F(EfiTime, WithoutTimersTheFirmwareStallIsUsed) {
  config.pit = false;
  Calibrate();
  // Stall takes microseconds, so this is a single wait of 1 ms.
  EXPECT_EQ(lumo_host_stalls(), std::vector<efi_uintn_t>{1000});
  EXPECT_NE(lumo_tsc_rate, 0U);
}

TEST_F(EfiTime, WhenEverythingFailsTheRateIsFixed) {
  config.pit = false;
  config.stall_status = EFI_DEVICE_ERROR;
  Calibrate();
  // The exact value is compared because a nonzero check could not tell the fallback from a
  // measurement.
  EXPECT_EQ(lumo_tsc_rate, 5368U);
}

TEST_F(EfiTime, PmTimerWaitCountsAcrossTheWrap) {
  // The 24-bit counter wraps after 16 ticks, so a wait of 100 ends at 0x54, below its start.
  config.pm_timer_start = 0xfffff0;
  Boot();
  EXPECT_NE(lumo_pmtimer_wait_count_tsc(pm_port, 100), 0U);
  EXPECT_EQ(lumo_host_port_reads(pm_port), 101U);
}

TEST_F(EfiTime, StuckPmTimerGivesUp) {
  config.pm_ticks_per_read = 0;
  Boot();
  EXPECT_EQ(lumo_pmtimer_wait_count_tsc(pm_port, 3580), 0U);
  // With a counter that stands still, the loop is bounded by 2^24 reads after the first and
  // returns 0.
  EXPECT_EQ(lumo_host_port_reads(pm_port), 1U + (1U << 24));
}

uint64_t ticks;
uint64_t count_calls() { return ticks++; }

TEST(TimeSource, MillisleepWaitsForTheInstalledClockToAdvance) {
  ticks = 10;
  lumo_install_get_time_ms(count_calls);
  lumo_millisleep(5);
  // The first call returns 10 as the start; five more return 11 to 15, where 5 ms have passed,
  // leaving ticks at 16.
  EXPECT_EQ(ticks, 16U);
  EXPECT_EQ(lumo_get_time_ms(), 16U);
  lumo_install_get_time_ms(nullptr);
  EXPECT_EQ(lumo_get_time_ms(), 0U);
}

} // namespace
