// Runtime services (variables, the clock, reset, the virtual address map)
// and the boot services that wait, watch or leave: Stall, SetWatchdogTimer
// and Exit.
#include "internal.h"

namespace fake {
namespace {

constexpr int64_t seconds_per_day = 86400;
constexpr uint32_t nanoseconds_per_second = 1000000000;
// The value 2047 lies outside the -1440 to 1440 range that valid_time accepts, so it needs its own
// test there.
constexpr int16_t unspecified_time_zone = 0x7ff;
constexpr efi_guid_t global_variable = EFI_GLOBAL_VARIABLE_GUID;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the previous year, which puts the leap day at
  // the very end of the shifted year.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are moved down by 399 first: -1 becomes -400
  // / 400 = -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  // Months are numbered from March as 0, and (153 * month + 2) / 5 gives the days before each one:
  // 31 for April, 61 for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01.
  // That date has era 4 and day 135080 of the era: 584388 + 135080 - 719468 = 0.
  return era * 146097 + int64_t(doe) - 719468;
}

// The inverse of days_from_civil, using the same eras and years that begin in March. Day 0 gives
// year 369 of era 4, day 306 of that year and month index 10, which is January; the final step
// adds the year back, giving 1970.
void civil_from_days(int64_t z, int64_t *y, unsigned *m, unsigned *d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  // Leap days are taken out before dividing by 365, or the last day of a leap year would spill
  // into the next. The era's last day, 146096, gives 145999 / 365 = 399 rather than 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = int64_t(yoe) + era * 400 + (*m <= 2);
}

bool valid_time(const efi_time &t) {
  static constexpr unsigned month_days[] = {31, 29, 31, 30, 31, 30,
                                            31, 31, 30, 31, 30, 31};
  // The month is tested before it indexes month_days, so the order of these conditions matters.
  if (t.year < 1900 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > month_days[t.month - 1] || t.hour > 23 || t.minute > 59 || t.second > 59 ||
      t.nanosecond >= nanoseconds_per_second)
    return false;
  // The table allows 29 days in February, so this is the one date that depends on the year: 2000
  // passes, 1900 does not.
  if (t.month == 2 && t.day == 29) {
    const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
    if (!leap)
      return false;
  }
  return t.time_zone == unspecified_time_zone ||
         (t.time_zone >= -1440 && t.time_zone <= 1440);
}

// Stores the date and time as seconds since 1970 without applying the time zone, which is kept
// beside them so that read_clock gives back the same fields. The caller must have checked t with
// valid_time.
void set_clock(state &s, const efi_time &t) {
  s.clock_seconds = days_from_civil(t.year, t.month, t.day) * seconds_per_day +
                    t.hour * 3600 + t.minute * 60 + t.second;
  s.clock_nanoseconds = t.nanosecond;
  s.time_zone = t.time_zone;
  s.daylight = t.daylight;
}

efi_time read_clock(const state &s) {
  int64_t days = s.clock_seconds / seconds_per_day;
  int64_t rest = s.clock_seconds % seconds_per_day;
  // A time before 1970 leaves a negative remainder. For -1 second, days goes from 0 to -1 and rest
  // becomes 86399, which reads as 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += seconds_per_day;
    days--;
  }
  int64_t y;
  unsigned m, d;
  civil_from_days(days, &y, &m, &d);
  efi_time t = {};
  t.year = uint16_t(y);
  t.month = uint8_t(m);
  t.day = uint8_t(d);
  t.hour = uint8_t(rest / 3600);
  t.minute = uint8_t(rest / 60 % 60);
  t.second = uint8_t(rest % 60);
  t.nanosecond = s.clock_nanoseconds;
  t.time_zone = s.time_zone;
  t.daylight = s.daylight;
  return t;
}

// The name must not be null and must end in a zero unit; callers check for null first.
std::u16string name_of(const efi_char16_t *name) {
  std::u16string out;
  for (; *name; name++)
    out += char16_t(*name);
  return out;
}

efi_status_t EFIAPI get_time(efi_time *time, efi_time_capabilities *capabilities) {
  if (!time)
    return EFI_INVALID_PARAMETER;
  *time = read_clock(current());
  if (capabilities) {
    capabilities->resolution = 1;
    capabilities->accuracy = 50000000; // 50 ppm
    capabilities->sets_to_zero = 0;
  }
  return EFI_SUCCESS;
}

efi_status_t EFIAPI set_time(efi_time *time) {
  if (!time || !valid_time(*time))
    return EFI_INVALID_PARAMETER;
  set_clock(current(), *time);
  return EFI_SUCCESS;
}

efi_status_t EFIAPI get_variable(efi_char16_t *name, const efi_guid_t *guid,
                                 uint32_t *attributes, efi_uintn_t *data_size,
                                 void *data) {
  if (!name || !guid || !data_size)
    return EFI_INVALID_PARAMETER;
  state &s = current();
  auto it = s.variables.find({*guid, name_of(name)});
  // Once s.exited is set, a variable without runtime access is reported as missing although it is
  // still stored.
  if (it == s.variables.end() ||
      (s.exited && !(it->second.attributes & EFI_VARIABLE_RUNTIME_ACCESS)))
    return EFI_NOT_FOUND;
  const std::vector<uint8_t> &value = it->second.data;
  // The size test comes before the null test on data, so a caller can pass a null buffer and size
  // 0 to learn the size: a 4-byte value sets *data_size to 4.
  if (*data_size < value.size()) {
    *data_size = efi_uintn_t(value.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!data && !value.empty())
    return EFI_INVALID_PARAMETER;
  // An empty value may come with a null buffer, which must not reach memcpy even for zero bytes.
  if (!value.empty())
    std::memcpy(data, value.data(), value.size());
  *data_size = efi_uintn_t(value.size());
  if (attributes)
    *attributes = it->second.attributes;
  return EFI_SUCCESS;
}

efi_status_t EFIAPI set_variable(efi_char16_t *name, const efi_guid_t *guid,
                                 uint32_t attributes, efi_uintn_t data_size, void *data) {
  if (!name || !*name || !guid || (data_size && !data) ||
      ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) &&
       !(attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS)))
    return EFI_INVALID_PARAMETER;
  state &s = current();
  // Zero attributes are let through here because they mean deletion further down.
  if (s.exited && attributes && !(attributes & EFI_VARIABLE_RUNTIME_ACCESS))
    return EFI_INVALID_PARAMETER;
  variable_key key = {*guid, name_of(name)};
  auto it = s.variables.find(key);
  // This comes before the deletion below, so a read-only variable can be neither changed nor
  // removed.
  if (it != s.variables.end() && it->second.read_only)
    return EFI_WRITE_PROTECTED;
  // Writing nothing, or with no attributes, deletes.
  if (data_size == 0 || attributes == 0)
    return s.variables.erase(key) ? EFI_SUCCESS : EFI_NOT_FOUND;
  const auto *bytes = static_cast<const uint8_t *>(data);
  // The bytes are copied, so the caller may reuse its buffer. The old entry is replaced whole,
  // attributes included.
  s.variables[key] = {attributes, std::vector<uint8_t>(bytes, bytes + data_size)};
  return EFI_SUCCESS;
}

efi_status_t EFIAPI set_virtual_address_map(efi_uintn_t, efi_uintn_t, uint32_t,
                                            struct efi_memory_descriptor *) {
  state &s = current();
  // The call succeeds once, and only after s.exited is set; the map passed in is not read.
  if (!s.exited || s.virtual_map_set)
    return EFI_UNSUPPORTED;
  s.virtual_map_set = true;
  return EFI_SUCCESS;
}

// A global variable's 64-bit little-endian word; 0 when it is missing.
uint64_t word_of(const state &s, const char16_t *name) {
  uint64_t word = 0;
  auto it = s.variables.find({global_variable, name});
  if (it != s.variables.end())
    for (size_t i = 0; i < it->second.data.size() && i < 8; i++)
      word |= uint64_t(it->second.data[i]) << (8 * i);
  return word;
}

void EFIAPI reset_system(uint32_t reset_type, efi_status_t status, efi_uintn_t,
                         efi_char16_t *) {
  const state &s = current();
  // Both words must have the bit set, so a request the firmware does not advertise is ignored; a
  // shutdown does not enter setup either.
  const bool into_setup =
      reset_type != EFI_RESET_SHUTDOWN &&
      (word_of(s, u"OsIndications") & word_of(s, u"OsIndicationsSupported") &
       EFI_OS_INDICATIONS_BOOT_TO_FW_UI);
  end_run({lumo_host_end_kind::reset, status, reset_type, into_setup});
}

efi_status_t EFIAPI stall(efi_uintn_t microseconds) {
  if (boot_services_gone("Stall"))
    return EFI_UNSUPPORTED;
  state &s = current();
  s.stalls.push_back(microseconds);
  // The multiplication is done in 64 bits because efi_uintn_t may be narrower. With 600000000 ns
  // on the clock, a stall of 1500000 microseconds makes 2100000000 ns: 2 seconds are added and
  // 100000000 ns remain. No real time is spent waiting.
  uint64_t ns = uint64_t(s.clock_nanoseconds) + uint64_t(microseconds) * 1000;
  s.clock_seconds += int64_t(ns / nanoseconds_per_second);
  s.clock_nanoseconds = uint32_t(ns % nanoseconds_per_second);
  // The configured status comes last, so a stall that reports failure is still recorded and still
  // moves the clock.
  return s.config.stall_status;
}

efi_status_t EFIAPI set_watchdog_timer(efi_uintn_t timeout, efi_uint64_t code,
                                       efi_uintn_t, efi_char16_t *) {
  if (boot_services_gone("SetWatchdogTimer"))
    return EFI_UNSUPPORTED;
  // The request is just recorded, replacing the previous one; no timer is started here.
  current().watchdog = {true, timeout, code};
  return EFI_SUCCESS;
}

efi_status_t EFIAPI exit_image(efi_handle_t image_handle, efi_status_t status,
                               efi_uintn_t, efi_char16_t *) {
  if (boot_services_gone("Exit"))
    return EFI_UNSUPPORTED;
  if (image_handle != current().image_handle)
    return EFI_INVALID_PARAMETER;
  // This call must not come back: no return statement follows, and running off the end of a
  // function with a result is undefined.
  end_run({lumo_host_end_kind::exit, status, 0});
}

} // namespace

void reset_runtime(state &s) {
  efi_time t = s.config.time;
  if (!valid_time(t)) {
    // A bad configured time is reported, then the default configuration's time is used so that
    // set_clock still gets a checked date.
    violation("configured time is not a valid date");
    t = lumo_host_firmware_config().time;
  }
  set_clock(s, t);
  if (s.config.os_indications_supported) {
    // The lowest byte goes first, the order word_of reads: 0x0102 is stored as 02 01 and six
    // zeros.
    std::vector<uint8_t> word(8);
    for (size_t i = 0; i < word.size(); i++)
      word[i] = uint8_t(s.config.os_indications_supported >> (8 * i));
    // The final true marks the entry read-only, so set_variable answers EFI_WRITE_PROTECTED for
    // it.
    s.variables[{global_variable, u"OsIndicationsSupported"}] = {
        EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, word, true};
  }
}

void install_runtime_services(efi_runtime_services *rs, efi_boot_services *bs) {
  rs->get_time = get_time;
  rs->set_time = set_time;
  rs->get_variable = get_variable;
  rs->set_variable = set_variable;
  rs->set_virtual_address_map = set_virtual_address_map;
  rs->reset_system = reset_system;
  bs->stall = stall;
  bs->set_watchdog_timer = set_watchdog_timer;
  bs->exit = exit_image;
}

} // namespace fake

using namespace fake;

void lumo_host_plant_variable(const char *name, const efi_guid_t &guid,
                              uint32_t attributes, const std::vector<uint8_t> &data) {
  // This bypasses the checks of set_variable: it can store an empty value, use any attributes and
  // replace a read-only entry.
  current().variables[{guid, utf8_to_utf16(name)}] = {attributes, data};
}

// Unlike get_variable, this also finds variables without runtime access after s.exited is set.
// Either output may be null, and neither is written when the variable is missing.
bool lumo_host_read_variable(const char *name, const efi_guid_t &guid,
                             std::vector<uint8_t> *data, uint32_t *attributes) {
  state &s = current();
  auto it = s.variables.find({guid, utf8_to_utf16(name)});
  if (it == s.variables.end())
    return false;
  if (data)
    *data = it->second.data;
  if (attributes)
    *attributes = it->second.attributes;
  return true;
}

efi_time lumo_host_time() { return read_clock(current()); }

// The reference is to the live list, so later stalls show up in it.
const std::vector<efi_uintn_t> &lumo_host_stalls() { return current().stalls; }

lumo_host_watchdog lumo_host_watchdog_state() { return current().watchdog; }
