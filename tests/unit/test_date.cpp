// Calendar dates: seconds since 1970 to dates, weekdays, and the firmware
// clock read and set through the runtime services.
#include <gtest/gtest.h>

#include <lumo/calendar.h>
#include <lumo/cmdline.h>
#include <lumo/err.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <string>

#include "support/env_scope.h"
#include "support/firmware.h"
#include "support/mem_disk.h"
#include "support/mem_fs.h"
#include "support/output_capture.h"

namespace {

std::string show(const lumo_calendar &d) {
  char buf[64];
  snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", d.year, d.month, d.day,
           d.hour, d.minute, d.second);
  return buf;
}

TEST(Date, SecondsToDates) {
  // Weekdays count from Sunday as 0, so the epoch, a Thursday, is 4. Times before 1970 must round
  // down: -1 is the last second of 1969-12-31, while -86400 is exactly its midnight and must not
  // slip back another day.
  const struct {
    int64_t seconds;
    const char *date;
    int weekday;
  } cases[] = {
      {0, "1970-01-01 00:00:00", 4},
      {-1, "1969-12-31 23:59:59", 3},
      {-86400, "1969-12-31 00:00:00", 3},
      {951782400, "2000-02-29 00:00:00", 2},
      {951868800, "2000-03-01 00:00:00", 3},
      {-2177452800, "1901-01-01 00:00:00", 2},
      {1078012799, "2004-02-28 23:59:59", 6},
      {1104451200, "2004-12-31 00:00:00", 5}, // the last day of a four-year cycle
      {4102444799, "2099-12-31 23:59:59", 4},
  };
  for (const auto &c : cases) {
    lumo_calendar d;
    lumo_unixtime2calendar(c.seconds, &d);
    EXPECT_EQ(show(d), c.date) << c.seconds;
    EXPECT_EQ(lumo_get_weekday(&d), c.weekday) << c.date;
  }
}

// Dates across the host's 32-bit time range agree with its C library.
TEST(Date, AgreesWithTheHostCalendar) {
  for (int64_t s = INT32_MIN; s <= INT32_MAX - 90071; s += 86400 + 3671) {
    time_t t = time_t(s);
    struct tm tm;
    ASSERT_NE(gmtime_r(&t, &tm), nullptr);
    lumo_calendar d;
    lumo_unixtime2calendar(s, &d);
    ASSERT_EQ(d.year, tm.tm_year + 1900) << s;
    ASSERT_EQ(d.month, tm.tm_mon + 1) << s;
    ASSERT_EQ(d.day, tm.tm_mday) << s;
    ASSERT_EQ(d.hour * 3600 + d.minute * 60 + d.second,
              tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec)
        << s;
    ASSERT_EQ(lumo_get_weekday(&d), tm.tm_wday) << s;
  }
}

TEST(Date, WeekdayNamesStayInsideTheTableForAnyFields) {
  lumo_calendar epoch = {1970, 1, 1, 0, 0, 0};
  EXPECT_STREQ(lumo_get_weekday_name(&epoch), "Thursday");
  // Firmware clocks can report fields outside their ranges.
  for (unsigned month : {0U, 13U, 255U})
    for (unsigned year : {0U, 1U, 65535U})
      for (unsigned day : {0U, 31U, 255U}) {
        // 65535 and 255 are the largest values these fields can hold; the casts only narrow the
        // loop's unsigned values to the field types.
        lumo_calendar d = {uint16_t(year), uint8_t(month), uint8_t(day), 0, 0, 0};
        int w = lumo_get_weekday(&d);
        // The weekday picks one of seven names, so a negative result or one above 6 would read
        // outside the table.
        EXPECT_GE(w, 0);
        EXPECT_LE(w, 6);
        EXPECT_NE(lumo_get_weekday_name(&d), nullptr);
      }
}

class DateClock : public FirmwareTest {};

// Matches the signature of the firmware service, so its address can replace the pointer in the
// runtime services table.
efi_status_t EFIAPI failing_get_time(efi_time *, efi_time_capabilities *) {
  return EFI_DEVICE_ERROR;
}
efi_status_t EFIAPI failing_set_time(efi_time *) { return EFI_DEVICE_ERROR; }

TEST_F(DateClock, ReadsAndSetsTheFirmwareClockKeepingItsOtherFields) {
  // The clock must be configured before Boot(). The time zone (60) and daylight (1) values have no
  // place in lumo_calendar.
  config.time = {2031, 7, 9, 13, 14, 15, 0, 500, 60, 1, 0};
  Boot();
  lumo_calendar d;
  ASSERT_EQ(lumo_get_calendar(&d), LUMO_ERR_NONE);
  EXPECT_EQ(show(d), "2031-07-09 13:14:15");

  lumo_calendar later = {2032, 2, 29, 1, 2, 3};
  ASSERT_EQ(lumo_set_calendar(&later), LUMO_ERR_NONE);
  efi_time now = lumo_host_time();
  EXPECT_EQ(now.year, 2032);
  EXPECT_EQ(now.month, 2);
  EXPECT_EQ(now.day, 29);
  EXPECT_EQ(now.hour, 1);
  EXPECT_EQ(now.minute, 2);
  // Setting the clock has to read the current time first and replace only the date and time
  // fields; otherwise the zone and daylight values would be lost.
  EXPECT_EQ(now.time_zone, 60);
  EXPECT_EQ(now.daylight, 1);
}

TEST_F(DateClock, FirmwareFailuresAreReported) {
  efi_runtime_services *rs = lumo_efi_system_table->runtime_services;
  auto saved_get = rs->get_time;
  auto saved_set = rs->set_time;
  lumo_calendar d = {2030, 1, 1, 0, 0, 0};

  // Only the set service fails here, so the read before it succeeds and the error comes from the
  // write.
  rs->set_time = failing_set_time;
  EXPECT_EQ(lumo_set_calendar(&d), LUMO_ERR_INVALID_COMMAND);
  EXPECT_STREQ(lumo_errmsg, "can't set calendar using efi");

  rs->get_time = failing_get_time;
  EXPECT_EQ(lumo_get_calendar(&d), LUMO_ERR_INVALID_COMMAND);
  EXPECT_STREQ(lumo_errmsg, "can't get calendar using efi");
  // Now the read fails too, and setting stops there: the message names getting the calendar, not
  // setting it.
  EXPECT_EQ(lumo_set_calendar(&d), LUMO_ERR_INVALID_COMMAND);
  EXPECT_STREQ(lumo_errmsg, "can't get calendar using efi");

  // The table outlives this test's local pointers, so both services are put back. The checks above
  // are all EXPECT, so a failed one still reaches these lines.
  rs->get_time = saved_get;
  rs->set_time = saved_set;
  lumo_errno = LUMO_ERR_NONE;
}

// The device description shows a file system's modification time as a
// date with its weekday; a failing mtime operation shows nothing.
lumo_err_t leap_day_mtime(lumo_device_t, int64_t *mtime) {
  *mtime = 951782400 + 3723;
  return LUMO_ERR_NONE;
}
// Raises an error on purpose; the description must leave the date out and still return success.
lumo_err_t failing_mtime(lumo_device_t, int64_t *) {
  return lumo_error(LUMO_ERR_BAD_FS, "no time");
}

TEST(Date, DeviceDescriptionShowsTheModificationTime) {
  const struct {
    lumo_err_t (*mtime)(lumo_device_t, int64_t *);
    const char *shown;
  } cases[] = {
      {leap_day_mtime, " - Last modification time 2000-02-29 01:02:03 Tuesday"},
      {failing_mtime, ""},
  };
  for (const auto &c : cases) {
    EnvScope env;
    MemDiskDriver disks;
    disks.add("m0", std::vector<uint8_t>(4096));
    MemFs fs("memfs");
    fs.fs.mtime = c.mtime;
    fs.register_fs();
    OutputCapture out;
    EXPECT_EQ(lumo_normal_print_device_info("m0"), LUMO_ERR_NONE);
    EXPECT_EQ(OutputCapture::text(), std::string("Device m0: Filesystem type memfs") +
                                         c.shown +
                                         " - Sector size 512B - Total size 4KiB\n");
  }
}

} // namespace
