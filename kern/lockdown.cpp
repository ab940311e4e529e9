// Lockdown: once enforced, the kinds of files that carry code must be
// checked by some verifier, and commands registered as dangerous refuse to
// run.  It is never lifted.
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/lockdown.h>
#include <lumo/verify.h>

namespace {

int lockdown_enforced;

// The kinds that need a check.  Only plug-ins, Linux kernels and EFI
// images are opened in this system; the other kinds stay refused should
// anything open them.
constexpr unsigned required_kinds[] = {
    LUMO_FILE_TYPE_MODULE,
    LUMO_FILE_TYPE_LINUX_KERNEL,
    0x05,
    0x07,
    0x09,
    0x12,
    0x16,
    0x17,
    0x18,
    0x19,
    0x1A,
    0x1B,
    0x1C,
    LUMO_FILE_TYPE_EFI_IMAGE,
    0x29,
    0x2A,
};

lumo_err_t lockdown_init(lumo_file_t, lumo_file_type_t type, void **, uint32_t *flags) {
  *flags = LUMO_VERIFY_PASS;
  for (unsigned kind : required_kinds)
    if ((type & LUMO_FILE_TYPE_MASK) == kind)
      *flags = LUMO_VERIFY_REQUIRE;
  return LUMO_ERR_NONE;
}

lumo_file_verifier lockdown_verifier = {
    .next = nullptr,
    .prev = nullptr,
    .name = "lockdown_verifier",
    .init = lockdown_init,
    .write = nullptr,
    .fini = nullptr,
    .close = nullptr,
    .verify_string = nullptr,
};

} // namespace

// A second call changes nothing: pushing the verifier again would link the
// record into the list twice and make the list endless.
void lumo_lockdown(void) {
  if (lockdown_enforced)
    return;
  lockdown_enforced = 1;
  lumo_verifier_register(&lockdown_verifier);
  lumo_env_set("lockdown", "y");
  lumo_env_export("lockdown");
}

int lumo_is_lockdown(void) { return lockdown_enforced; }
