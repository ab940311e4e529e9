// The firmware's real-time clock through the runtime services GetTime and
// SetTime.
#include <lumo/calendar.h>
#include <lumo/dl.h>
#include <lumo/efi/efi.h>

namespace {

// The null second argument means the clock's capabilities are not asked for. Setting the error is
// left to the callers.
bool read_clock(efi_time *time) {
  efi_runtime_services *rs = lumo_efi_system_table->runtime_services;
  return rs->get_time(time, nullptr) == EFI_SUCCESS;
}

} // namespace

lumo_err_t lumo_get_calendar(lumo_calendar *date) {
  efi_time time;
  if (!read_clock(&time))
    return lumo_error(LUMO_ERR_INVALID_COMMAND, "can't get calendar using efi");
  // Reached only after a successful read, so a failure leaves the caller's date untouched.
  date->year = time.year;
  date->month = time.month;
  date->day = time.day;
  date->hour = time.hour;
  date->minute = time.minute;
  date->second = time.second;
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_set_calendar(const lumo_calendar *date) {
  efi_time time;
  // The current time is read first because SetTime takes the whole structure: the fields a
  // lumo_calendar lacks, such as time zone and daylight, keep the firmware's values instead of
  // being uninitialized.
  if (!read_clock(&time))
    return lumo_error(LUMO_ERR_INVALID_COMMAND, "can't get calendar using efi");
  time.year = date->year;
  time.month = date->month;
  time.day = date->day;
  time.hour = date->hour;
  time.minute = date->minute;
  time.second = date->second;
  if (lumo_efi_system_table->runtime_services->set_time(&time) != EFI_SUCCESS)
    return lumo_error(LUMO_ERR_INVALID_COMMAND, "can't set calendar using efi");
  return LUMO_ERR_NONE;
}

LUMO_MOD_INIT(calendar) {}

LUMO_MOD_FINI(calendar) {}
