// The system table, reset, misuse reports and the end of a run.
#include "internal.h"

#include <lumo/efi/efi.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace fake {
namespace {

// Fills the EFI tables handed to the loader, owns the state behind them and settles how a run
// finishes. A reset has to come first: it replaces the state, refills the tables and publishes the
// system table and image handle through the lumo_efi globals. Services then ask boot_services_gone
// before working and report misuse through violation. end_run leaves by jumping back to the
// innermost lumo_host_run, however deep the loader is at that moment.
constexpr uint64_t system_table_signature = 0x5453595320494249ULL;
constexpr uint64_t boot_services_signature = 0x56524553544f4f42ULL;
constexpr uint64_t runtime_services_signature = 0x56524553544e5552ULL;
// The major version sits in the high half and the minor times ten in the low half, so this reads
// as UEFI 2.7.
constexpr uint32_t uefi_revision = (2U << 16) | 70;

constinit efi_system_table system_table = {};
constinit efi_boot_services boot_services = {};
constinit efi_runtime_services runtime_services = {};

state *the_state;
std::vector<efi_configuration_table> *configuration;
std::u16string *vendor;

// Lives on the stack of lumo_host_run; outer links to the enclosing run, so runs can nest.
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

// Can return to the caller when on_violation is set, so callers still have to refuse the request
// themselves; without a handler the process aborts.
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
    // Copied before the jump because the caller's object may lie in a stack frame that the jump
    // abandons.
    innermost_run->end = end;
    std::longjmp(innermost_run->jump, 1);
  }
  // Outside a run nothing expects the loader to leave: a test that did not
  // plan for it must not pass by ending its process cleanly.
  std::fprintf(stderr, "fake firmware: the loader left (status 0x%x) outside a run\n",
               unsigned(end.status));
  // Skips atexit handlers, so none of them can change the exit status.
  _exit(LUMO_HOST_EXIT_OUTSIDE_RUN);
}

std::string utf16_to_utf8(const efi_char16_t *s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) {
    uint32_t c = s[i];
    // The pair d83d de00 becomes 0x10000 + (0x3d << 10) + 0x200 = 0x1f600; a lone surrogate is
    // kept and written as three bytes.
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < n && s[i + 1] >= 0xdc00 &&
        s[i + 1] < 0xe000) {
      c = 0x10000 + ((c - 0xd800) << 10) + (s[i + 1] - 0xdc00);
      i++;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xc0 | c >> 6);
      out += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += char(0xe0 | c >> 12);
      out += char(0x80 | ((c >> 6) & 0x3f));
      out += char(0x80 | (c & 0x3f));
    } else {
      out += char(0xf0 | c >> 18);
      out += char(0x80 | ((c >> 12) & 0x3f));
      out += char(0x80 | ((c >> 6) & 0x3f));
      out += char(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// Test input is well-formed UTF-8; anything else is taken byte by byte.
std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    uint8_t b = uint8_t(s[i]);
    uint32_t c = b;
    size_t len = 1;
    if (b >= 0xf0 && i + 3 < s.size()) {
      c = (b & 0x07U) << 18 | (uint8_t(s[i + 1]) & 0x3fU) << 12 |
          (uint8_t(s[i + 2]) & 0x3fU) << 6 | (uint8_t(s[i + 3]) & 0x3fU);
      len = 4;
    } else if (b >= 0xe0 && i + 2 < s.size()) {
      // The bytes e2 82 ac give 2 << 12 | 2 << 6 | 0x2c = 0x20ac.
      c = (b & 0x0fU) << 12 | (uint8_t(s[i + 1]) & 0x3fU) << 6 |
          (uint8_t(s[i + 2]) & 0x3fU);
      len = 3;
    } else if (b >= 0xc0 && i + 1 < s.size()) {
      c = (b & 0x1fU) << 6 | (uint8_t(s[i + 1]) & 0x3fU);
      len = 2;
    }
    if (c >= 0x10000) {
      out += char16_t(0xd800 + ((c - 0x10000) >> 10));
      out += char16_t(0xdc00 + ((c - 0x10000) & 0x3ff));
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

  // Also drops services added after the previous reset, such as the image services, which must be
  // installed again.
  system_table = {};
  boot_services = {};
  runtime_services = {};
  set_header(&system_table, system_table_signature);
  set_header(&boot_services, boot_services_signature);
  set_header(&runtime_services, runtime_services_signature);

  if (!vendor)
    vendor = new std::u16string;
  *vendor = config->vendor;
  system_table.firmware_vendor = reinterpret_cast<efi_char16_t *>(vendor->data());
  system_table.firmware_revision = config->firmware_revision;
  system_table.boot_services = &boot_services;
  system_table.runtime_services = &runtime_services;

  reset_memory(s);
  reset_handles(s, &system_table);
  reset_block_io(s);
  reset_runtime(s);
  reset_console(s, &system_table);
  if (!configuration)
    configuration = new std::vector<efi_configuration_table>;
  configuration->clear();
  reset_acpi(s, configuration);
  // Count and pointer are taken after reset_acpi has had the vector, since growth may move its
  // storage.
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
  // setjmp gives 0 on the first pass and 1 when end_run jumps here, so a null result means that
  // body returned by itself.
  if (setjmp(frame.jump)) {
    innermost_run = frame.outer;
    return std::make_unique<lumo_host_end>(frame.end);
  }
  body();
  innermost_run = frame.outer;
  return nullptr;
}

// Takes the same path as a loader exit, so on_end is called, and outside a run the process ends.
void lumo_host_stop_run() { end_run({lumo_host_end_kind::stopped, EFI_SUCCESS, 0}); }

unsigned lumo_host_violations() { return current().violations; }

bool lumo_host_boot_services_exited() { return current().exited; }
