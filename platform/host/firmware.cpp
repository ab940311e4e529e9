// The system table, reset, misuse reports and the end of a run.
#include "internal.h"

#include <lumo/efi/efi.h>
#include <lumo/utf8.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace fake {
namespace {

// Builds the UEFI tables the loader sees in a host process and decides how a run of the loader
// ends. lumo_host_firmware_reset replaces the state, refills the static tables in place and points
// the loader's globals at them, so it must come before anything that calls current().
// lumo_host_run then runs a body, and end_run jumps back from any depth to the innermost run.
// Misuse goes through violation, which counts it and then either tells the test or aborts.
constexpr uint64_t system_table_signature = 0x5453595320494249ULL;
constexpr uint64_t boot_services_signature = 0x56524553544f4f42ULL;
constexpr uint64_t runtime_services_signature = 0x56524553544e5552ULL;
// Major version in the upper 16 bits, minor in the lower: 2 and 70 give 0x20046, UEFI 2.7.
constexpr uint32_t uefi_revision = (2U << 16) | 70;

constinit efi_system_table system_table = {};
constinit efi_boot_services boot_services = {};
constinit efi_runtime_services runtime_services = {};

state *the_state;
std::vector<efi_configuration_table> *configuration;
std::u16string *vendor;

struct run_frame {
  std::jmp_buf jump;
  lumo_host_end end;
  run_frame *outer;
};
run_frame *innermost_run;

template <typename T> void set_header(T *table, uint64_t signature) {
  table->hdr.signature = signature;
  table->hdr.revision = uefi_revision;
  table->hdr.header_size = sizeof(T);
}

} // namespace

state &current() {
  if (!the_state) {
    std::fprintf(stderr, "fake firmware: used before lumo_host_firmware_reset\n");
    std::abort();
  }
  return *the_state;
}

efi_boot_services *current_boot_services() { return &boot_services; }

// Counted before the callback runs, so the callback already sees the new total. When it returns,
// control goes back to the service, which must then fail the call itself; boot_services_gone
// returns true for that.
void violation(const std::string &message) {
  state &s = current();
  s.violations++;
  if (s.config.on_violation) {
    s.config.on_violation(message);
    return;
  }
  std::fprintf(stderr, "fake firmware: %s\n", message.c_str());
  std::abort();
}

bool boot_services_gone(const char *service) {
  if (!current().exited)
    return false;
  violation(std::string(service) + " called after ExitBootServices");
  return true;
}

void end_run(const lumo_host_end &end) {
  if (current().config.on_end)
    current().config.on_end(end);
  if (innermost_run) {
    // Copied before the jump: end may refer to a temporary in a frame the jump abandons, as it
    // does from lumo_host_stop_run.
    innermost_run->end = end;
    std::longjmp(innermost_run->jump, 1);
  }
  // Outside a run nothing expects the loader to leave: a test that did not
  // plan for it must not pass by ending its process cleanly.
  std::fprintf(stderr, "fake firmware: the loader left (status 0x%x) outside a run\n",
               unsigned(end.status));
  _exit(LUMO_HOST_EXIT_OUTSIDE_RUN);
}

// A surrogate outside a pair is written as it is.
std::string utf16_to_utf8(const efi_char16_t *s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n;) {
    char bytes[4];
    uint32_t c = lumo::utf16::next([s](size_t k) { return s[k]; }, n, &i);
    // put returns the position after the last byte it wrote, so the difference is the length:
    // U+00E9 appends the two bytes C3 A9.
    out.append(bytes, lumo::utf8::put(bytes, c) - bytes);
  }
  return out;
}

// Test input is well-formed UTF-8: continuation bytes are not checked, a
// byte that starts nothing is taken alone (F8-FF as the lead of four), and
// a sequence cut by the end of the text is taken as a shorter one.
std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    uint8_t b = uint8_t(s[i]);
    size_t len = lumo::utf8::lead_length(b);
    if (len == 0)
      len = b < 0xc0 ? 1 : 4;
    len = std::min(len, s.size() - i);
    uint32_t c = lumo::utf8::lead_bits(b, unsigned(len));
    for (size_t k = 1; k < len; k++)
      c = lumo::utf8::add_continuation(c, uint8_t(s[i + k]));
    // Code points above the 16-bit range take two units: F0 9F 98 80 decodes to U+1F600 and is
    // stored as D83D DE00.
    if (c >= lumo::utf16::pair_first) {
      out += char16_t(lumo::utf16::high_unit(c));
      out += char16_t(lumo::utf16::low_unit(c));
    } else {
      out += char16_t(c);
    }
    i += len;
  }
  return out;
}

bool same_guid(const efi_guid_t &a, const efi_guid_t &b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

} // namespace fake

using namespace fake;

void lumo_host_firmware_reset(const lumo_host_firmware_config *config) {
  delete the_state;
  the_state = new state;
  state &s = *the_state;
  s.config = *config;

  system_table = {};
  boot_services = {};
  runtime_services = {};
  set_header(&system_table, system_table_signature);
  set_header(&boot_services, boot_services_signature);
  set_header(&runtime_services, runtime_services_signature);

  if (!vendor)
    vendor = new std::u16string;
  *vendor = config->vendor;
  // Taken after the assignment, which may move the string's storage.
  system_table.firmware_vendor = reinterpret_cast<efi_char16_t *>(vendor->data());
  system_table.firmware_revision = config->firmware_revision;
  system_table.boot_services = &boot_services;
  system_table.runtime_services = &runtime_services;

  reset_memory(s);
  reset_handles(s, &system_table);
  reset_block_io(s);
  reset_runtime(s);
  reset_console(s, &system_table);
  reset_graphics(s);
  if (!configuration)
    configuration = new std::vector<efi_configuration_table>;
  configuration->clear();
  reset_acpi(s, configuration);
  // Read only after reset_acpi has had the vector, since adding entries changes the count and can
  // move the data.
  system_table.num_table_entries = efi_uintn_t(configuration->size());
  system_table.configuration_table = configuration->data();
  reset_ports(*config);

  install_handle_services(&boot_services);
  install_memory_services(&boot_services);
  install_runtime_services(&runtime_services, &boot_services);

  lumo_efi_system_table = &system_table;
  lumo_efi_image_handle = s.image_handle;
}

std::unique_ptr<lumo_host_end> lumo_host_run(const std::function<void()> &body) {
  run_frame frame;
  frame.outer = innermost_run;
  innermost_run = &frame;
  // setjmp returns 0 at first and 1 when end_run jumps here. Either way the outer frame is put
  // back, so ending a nested run leaves the surrounding one active. Null means that body returned
  // by itself.
  if (setjmp(frame.jump)) {
    innermost_run = frame.outer;
    return std::make_unique<lumo_host_end>(frame.end);
  }
  body();
  innermost_run = frame.outer;
  return nullptr;
}

void lumo_host_stop_run() { end_run({lumo_host_end_kind::stopped, EFI_SUCCESS, 0}); }

unsigned lumo_host_violations() { return current().violations; }

bool lumo_host_boot_services_exited() { return current().exited; }
