// Weekdays and the conversion of seconds since 1970 to calendar dates.
// Only unsigned 64-bit division is available on the target, so signed
// counts are divided with rounding towards minus infinity by hand.
#include <lumo/calendar.h>
#include <lumo/misc.h>

namespace {

constexpr const char *weekday_names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};

constexpr uint8_t month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr int64_t seconds_per_day = 86400;
// Days from 1901-01-01 to 1970-01-01, and in four years.
constexpr int64_t days_1901_to_1970 = 25202;
constexpr int64_t days_per_cycle = 1461;

// n = q * d + r with 0 <= r < d.
int64_t floor_divmod(int64_t n, int64_t d, int64_t *r) {
  uint64_t rem;
  if (n >= 0) {
    int64_t q = int64_t(lumo_divmod64(uint64_t(n), uint64_t(d), &rem));
    *r = int64_t(rem);
    return q;
  }
  // -(n + 1) cannot overflow, even for the least value.
  int64_t q = int64_t(lumo_divmod64(uint64_t(-(n + 1)), uint64_t(d), &rem));
  *r = d - 1 - int64_t(rem);
  return -q - 1;
}

} // namespace

int lumo_get_weekday(const lumo_calendar *date) {
  int a = date->month <= 2 ? 1 : 0;
  int y = int(date->year) - a;
  int m = int(date->month) + 12 * a - 2;
  int weekday = (int(date->day) + y + y / 4 - y / 100 + y / 400 + (31 * m) / 12) % 7;
  // A month of 0 makes the sum negative; the remainder is kept in 0..6.
  return weekday < 0 ? weekday + 7 : weekday;
}

const char *lumo_get_weekday_name(const lumo_calendar *date) {
  return lumo_lingua(weekday_names[lumo_get_weekday(date)]);
}

void lumo_unixtime2calendar(int64_t seconds, lumo_calendar *date) {
  int64_t rest;
  int64_t days = floor_divmod(seconds, seconds_per_day, &rest);
  int in_day = int(rest);
  date->hour = uint8_t(in_day / 3600);
  date->minute = uint8_t(in_day % 3600 / 60);
  date->second = uint8_t(in_day % 60);

  int64_t rem;
  int64_t cycles = floor_divmod(days + days_1901_to_1970, days_per_cycle, &rem);
  int in_cycle = int(rem);
  int64_t year;
  int day_of_year;
  if (in_cycle == days_per_cycle - 1) {
    year = 1901 + 4 * cycles + 3;
    day_of_year = 365;
  } else {
    year = 1901 + 4 * cycles + in_cycle / 365;
    day_of_year = in_cycle % 365;
  }
  date->year = uint16_t(year);
  bool leap = (year & 3) == 0;

  int month = 0;
  for (; month < 11; month++) {
    int length = month_days[month] + (month == 1 && leap ? 1 : 0);
    if (day_of_year < length)
      break;
    day_of_year -= length;
  }
  date->month = uint8_t(month + 1);
  date->day = uint8_t(day_of_year + 1);
}
