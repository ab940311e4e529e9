// Entry timestamps: local date and time fields read as UTC seconds since
// 1970, valid only when every field is in range and the result fits in a
// signed 32-bit number.
#include "fat_internal.h"

namespace lumo::fat {

namespace {

constexpr unsigned LAST_YEAR = 2038;
constexpr int64_t INT32_LIMIT = 0x7FFFFFFF;
// Days from 1970-01-01 to 1980-01-01.
constexpr int64_t DAYS_TO_1980 = 3652;

bool is_leap(unsigned year) { return year % 4 == 0; }

unsigned days_in_month(unsigned year, unsigned month) {
  constexpr uint8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

} // namespace

bool timestamp_to_unix(uint16_t date, uint16_t time, int64_t *out) {
  unsigned year = 1980 + (date >> 9);
  unsigned month = date >> 5 & 0x0F;
  unsigned day = date & 0x1F;
  unsigned hour = time >> 11;
  unsigned minute = time >> 5 & 0x3F;
  unsigned half_seconds = time & 0x1F;
  if (half_seconds > 29 || year > LAST_YEAR || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, month) || hour > 23 || minute > 59)
    return false;

  int64_t days = DAYS_TO_1980;
  for (unsigned y = 1980; y < year; y++)
    days += is_leap(y) ? 366 : 365;
  for (unsigned m = 1; m < month; m++)
    days += days_in_month(year, m);
  days += day - 1;
  int64_t seconds = ((days * 24 + hour) * 60 + minute) * 60 + half_seconds * 2;
  if (seconds > INT32_LIMIT)
    return false;
  *out = seconds;
  return true;
}

} // namespace lumo::fat
