// Dates: recording dates of records and the volume's date, taken as the
// local time of their zone and turned into seconds since 1970 UTC.
#include "iso9660_internal.h"

namespace lumo::iso9660 {

namespace {

constexpr int FIRST_YEAR = 1901;
constexpr int LAST_YEAR = 2038;
constexpr int64_t INT32_MIN_VALUE = -0x80000000LL;
constexpr int64_t INT32_MAX_VALUE = 0x7FFFFFFF;
constexpr int64_t ZONE_UNIT = 900; // seconds in 15 minutes

// Enough for 1901 to 2038, where 2000 is a leap year and neither 1900 nor 2100 occurs.
bool is_leap(int year) { return year % 4 == 0; }

int days_in_month(int year, int month) {
  constexpr uint8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

} // namespace

bool date_to_unix(int year, int month, int day, int hour, int minute, int second,
                  int zone, int64_t *out) {
  // The month is checked before days_in_month uses it as an index. Second 60 is accepted and
  // counts as the start of the next minute.
  if (year < FIRST_YEAR || year > LAST_YEAR || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, month) || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60)
    return false;
  int64_t days = 0;
  for (int y = 1970; y < year; y++)
    days += is_leap(y) ? 366 : 365;
  // Years before 1970 count backwards: 1969 starts at day -365, and 31 December adds 364 to give
  // -1.
  for (int y = year; y < 1970; y++)
    days -= is_leap(y) ? 366 : 365;
  for (int m = 1; m < month; m++)
    days += days_in_month(year, m);
  days += day - 1;
  // Zones east of UTC are ahead, so they are subtracted: 01:00 on 1970-01-01 in zone 4 gives 0.
  int64_t seconds = ((days * 24 + hour) * 60 + minute) * 60 + second - zone * ZONE_UNIT;
  if (seconds < INT32_MIN_VALUE || seconds > INT32_MAX_VALUE)
    return false;
  *out = seconds;
  return true;
}

// The year byte counts from 1900, so 124 is 2024 and 0 is rejected. The zone byte is signed: 0xF0
// is -16, four hours west.
bool record_date_to_unix(const uint8_t date[7], int64_t *out) {
  return date_to_unix(1900 + date[0], date[1], date[2], date[3], date[4], date[5],
                      int8_t(date[6]), out);
}

} // namespace lumo::iso9660
