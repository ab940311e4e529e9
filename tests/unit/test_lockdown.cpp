// The Secure Boot state, and what machine start-up does with it: lockdown,
// the lockdown and shim_lock verifiers, their variables, and commands
// registered as dangerous.  Lockdown is never lifted, so every start runs
// in a child process.
#include <gtest/gtest.h>

#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/efi/efi.h>
#include <lumo/efi/secureboot.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/kernel.h>
#include <lumo/lockdown.h>
#include <lumo/misc.h>
#include <lumo/optcall.h>
#include <lumo/verify.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/env_scope.h"
#include "support/file_scope.h"
#include "support/firmware.h"
#include "support/mem_disk.h"
#include "support/mem_fs.h"

namespace {

// Feeds chosen firmware variables, an optional shim protocol and a freshly built image to the
// start-up code, then checks what it decided. SecureBootState stops at the reported state, while
// Lockdown goes on to machine start-up and opens files by type. The open helper turns each attempt
// into one string, a driver name or an error text, so a test can tell unchecked, verified and
// refused files apart. Variables and protocol have to be in place before machine start-up, and the
// verify filter and the files before the first open.
constexpr efi_guid_t global_guid = EFI_GLOBAL_VARIABLE_GUID;
constexpr efi_guid_t shim_guid = EFI_SHIM_LOCK_GUID;
constexpr uint32_t bs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr uint32_t bs_rt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The guid is held by pointer, so a Variable must refer to a GUID that outlives it; the tables
// here point at the two namespace constants.
struct Variable {
  const char *name;
  const efi_guid_t *guid;
  uint32_t attributes;
  std::vector<uint8_t> data;
};

// Together with user_mode this is the smallest set that reports Secure Boot as enabled. Most rows
// of the state table replace one of the two or add a MokSBState to them.
const Variable secure_boot_on = {"SecureBoot", &global_guid, bs_rt, {1}};
const Variable user_mode = {"SetupMode", &global_guid, bs_rt, {0}};

class SecureBootState : public FirmwareTest {
protected:
  // Boots anew for every call, and before planting. The table relies on this: its "no SetupMode"
  // row expects UNKNOWN although the rows before it planted a SetupMode.
  lumo_secureboot_state state(const std::vector<Variable> &vars) {
    Boot();
    for (const Variable &v : vars)
      lumo_host_plant_variable(v.name, *v.guid, v.attributes, v.data);
    return lumo_efi_get_secureboot();
  }
};

// SecureBoot is decisive first: missing, empty or 0 gives DISABLED, and any other tested value, 2
// included, counts as on. Only then does a missing or empty SetupMode give UNKNOWN. A MokSBState
// of 1 turns the state off only under the shim GUID and without run-time access; with bs_rt
// instead of bs the same value is ignored.
TEST_F(SecureBootState, ComesFromTheFirmwareVariables) {
  struct Case {
    const char *what;
    std::vector<Variable> vars;
    lumo_secureboot_state state;
  } cases[] = {
      {"no variables", {}, LUMO_SECUREBOOT_DISABLED},
      {"empty SecureBoot",
       {{"SecureBoot", &global_guid, bs_rt, {}}, user_mode},
       LUMO_SECUREBOOT_DISABLED},
      {"SecureBoot under the shim GUID",
       {{"SecureBoot", &shim_guid, bs_rt, {1}}, user_mode},
       LUMO_SECUREBOOT_DISABLED},
      {"no SetupMode", {secure_boot_on}, LUMO_SECUREBOOT_UNKNOWN},
      {"empty SetupMode",
       {secure_boot_on, {"SetupMode", &global_guid, bs_rt, {}}},
       LUMO_SECUREBOOT_UNKNOWN},
      {"SecureBoot 0",
       {{"SecureBoot", &global_guid, bs_rt, {0}}, user_mode},
       LUMO_SECUREBOOT_DISABLED},
      {"setup mode",
       {secure_boot_on, {"SetupMode", &global_guid, bs_rt, {1}}},
       LUMO_SECUREBOOT_DISABLED},
      {"on", {secure_boot_on, user_mode}, LUMO_SECUREBOOT_ENABLED},
      {"SecureBoot 2",
       {{"SecureBoot", &global_guid, bs_rt, {2}}, user_mode},
       LUMO_SECUREBOOT_ENABLED},
      {"shim off",
       {secure_boot_on, user_mode, {"MokSBState", &shim_guid, bs, {1}}},
       LUMO_SECUREBOOT_DISABLED},
      {"shim off, run-time writable",
       {secure_boot_on, user_mode, {"MokSBState", &shim_guid, bs_rt, {1}}},
       LUMO_SECUREBOOT_ENABLED},
      {"shim on",
       {secure_boot_on, user_mode, {"MokSBState", &shim_guid, bs, {0}}},
       LUMO_SECUREBOOT_ENABLED},
      {"empty MokSBState",
       {secure_boot_on, user_mode, {"MokSBState", &shim_guid, bs, {}}},
       LUMO_SECUREBOOT_ENABLED},
      {"MokSBState under the global GUID",
       {secure_boot_on, user_mode, {"MokSBState", &global_guid, bs, {1}}},
       LUMO_SECUREBOOT_ENABLED},
  };
  for (const Case &c : cases)
    EXPECT_EQ(state(c.vars), c.state) << c.what;
}

// Accepts what starts with "SIGNED".
efi_status_t EFIAPI shim_verify(void *buffer, uint32_t size) {
  // The size test comes first so that memcmp never reads past a short buffer. "kernel" is exactly
  // 6 bytes, so it passes the size test and is rejected by the comparison.
  return size >= 6 && std::memcmp(buffer, "SIGNED", 6) == 0 ? EFI_SUCCESS
                                                            : EFI_SECURITY_VIOLATION;
}
// Has static storage because the firmware is given its address, which must stay valid for as long
// as the protocol is installed.
efi_shim_lock_protocol shim = {shim_verify};

// A bootcore.efi that carries no plug-ins, with or without the entry that
// keeps the shim_lock verifier away when there is no shim.
const std::vector<uint8_t> &image(bool disable_shim_lock) {
  // One slot for each value of the flag, false at 0 and true at 1, so the tool runs at most once
  // per variant in a process as long as it yields a non-empty image.
  static std::vector<uint8_t> images[2];
  std::vector<uint8_t> &bytes = images[disable_shim_lock];
  if (bytes.empty()) {
    // The process id keeps test processes that run side by side from writing over each other's
    // image.
    std::string out = "/tmp/lumo-lockdown-" + std::to_string(getpid()) + ".efi";
    std::string cmd = std::string(LUMO_BUILD_DIR) + "/tools/lumo-mkimage --kernel " +
                      LUMO_BUILD_DIR + "/kernel.elf --no-config --output " + out +
                      (disable_shim_lock ? " --disable-shim-lock" : "");
    // A fatal ASSERT cannot be used here, since it needs a function returning void. A failed build
    // is recorded and the code still goes on to read the file.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(out, std::ios::binary);
    // Stream buffer iterators copy the raw bytes; formatted extraction would skip those that look
    // like white space.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(out.c_str());
  }
  return bytes;
}

// False covers both a variable that is not exported and one that does not exist, so a true result
// proves that it is set and exported.
bool exported(const char *name) {
  for (lumo_env_var *v = lumo_env_update_get_sorted(); v; v = v->sorted_next)
    if (std::strcmp(v->name, name) == 0)
      return v->global;
  return false;
}

// Keeps the order of the list from its head, so the tests that compare the result pin the order of
// the verifiers as well as their presence.
std::vector<std::string> verifier_names() {
  std::vector<std::string> names;
  for (lumo_file_verifier *v = lumo_file_verifiers; v; v = v->next)
    names.push_back(v->name);
  return names;
}

// Always succeeds, so an error seen by a test must come from the way the command was registered
// and not from the handler.
lumo_err_t dangerous(lumo_command_t, int, char **) { return LUMO_ERR_NONE; }
lumo_err_t dangerous_optcall(lumo_optcall_context *, int, char **) {
  return LUMO_ERR_NONE;
}

// The tests fill this by position: {true, false, true} means Secure Boot on, no shim, and an image
// built with --disable-shim-lock.
struct Start {
  bool secure_boot;
  bool shim;
  bool disable_shim_lock;
};

// Machine start-up against the firmware, then start-up step 3; the disk
// holds a signed and an unsigned kernel, a plug-in and other files.
class Lockdown : public FirmwareTest {
protected:
  // The image goes into the configuration before Boot, and the variables and the shim are added
  // between Boot and lumo_machine_init, which acts on them. A failed ASSERT leaves only this
  // function, not the test that called it.
  void start(const Start &s) {
    std::string error;
    pe = lumo_host_load_pe_image(image(s.disable_shim_lock), &error);
    ASSERT_TRUE(pe) << error;
    config.image = pe.get();
    Boot();
    if (s.secure_boot) {
      lumo_host_plant_variable("SecureBoot", global_guid, bs_rt, {1});
      lumo_host_plant_variable("SetupMode", global_guid, bs_rt, {0});
    }
    if (s.shim)
      lumo_host_install_protocol(lumo_host_new_handle(), shim_guid, &shim);
    lumo_machine_init();
    // Sends later opens through the verifiers. Without this filter a registered verifier would not
    // be consulted by the opens below.
    lumo_file_filters[LUMO_FILE_FILTER_VERIFY] = lumo_verifiers_open;

    disks.add("mem0", std::vector<uint8_t>(8 * 512));
    memfs.register_fs();
    memfs.add("/signed", "SIGNED kernel");
    memfs.add("/unsigned", "kernel");
    memfs.add("/echo.mod", "plug-in");
    // None of these contents starts with "SIGNED", so shim_verify would reject them if they were
    // ever handed to it.
    for (const char *other : {"/initrd", "/lumo.cfg", "/font.pf2", "/de.mo"})
      memfs.add(other, "data");
  }

  // The driver that serves the opened file, or the error message.
  std::string open(const char *path, lumo_file_type_t type) {
    // Cleared first so that an error left by an earlier refused open cannot affect this one.
    lumo_errno = LUMO_ERR_NONE;
    lumo_file_t file = lumo_file_open((std::string("(mem0)") + path).c_str(), type);
    if (!file)
      return std::string("error: ") + lumo_errmsg;
    // Copied before the close, after which the file must not be touched. The name is "memfs" when
    // the file came straight from the driver and "verified_read" when a verifier took charge of
    // it.
    std::string fs = file->fs->name;
    lumo_file_close(file);
    return fs;
  }

  // The files every start treats alike.
  void expect_unchecked_kinds_pass() {
    EXPECT_EQ(open("/initrd", LUMO_FILE_TYPE_LINUX_INITRD | LUMO_FILE_TYPE_NO_DECOMPRESS),
              "memfs");
    EXPECT_EQ(open("/lumo.cfg", LUMO_FILE_TYPE_CONFIG), "memfs");
    EXPECT_EQ(open("/font.pf2", LUMO_FILE_TYPE_FONT), "memfs");
    EXPECT_EQ(open("/de.mo", LUMO_FILE_TYPE_CATALOG), "memfs");
    // The same plug-in that is refused as a plain module passes once its type carries the skip
    // flag.
    EXPECT_EQ(open("/echo.mod", LUMO_FILE_TYPE_MODULE | LUMO_FILE_TYPE_SKIP_SIGNATURE),
              "memfs");
  }

  // Calls the handler stored in the command directly, without arguments, so whatever registration
  // put in front of the real function is run too.
  lumo_err_t run(lumo_command_t cmd) {
    lumo_errno = LUMO_ERR_NONE;
    return cmd->func(cmd, 0, nullptr);
  }

  // Owned by the fixture because config.image keeps only the raw pointer.
  std::unique_ptr<lumo_host_pe_image> pe;
  EnvScope env;
  FileScope files;
  MemDiskDriver disks;
  MemFs memfs{"memfs"};
};

// The first 7 characters, "error: ", are added by open. Comparisons with lumo_errmsg itself skip
// them with + 7.
constexpr const char *refused_module =
    "error: verification requested but nobody cares: (mem0)/echo.mod";
constexpr const char *refused_kernel =
    "error: verification requested but nobody cares: (mem0)/unsigned";

TEST_F(Lockdown, SecureBootWithAShimChecksKernelsAndRefusesPlugIns) {
  EXPECT_TRUE(run_in_child([&] {
    start({true, true, false});
    EXPECT_EQ(lumo_is_lockdown(), 1);
    EXPECT_STREQ(lumo_env_get("lockdown"), "y");
    EXPECT_STREQ(lumo_env_get("shim_lock"), "y");
    EXPECT_TRUE(exported("lockdown"));
    EXPECT_TRUE(exported("shim_lock"));
    EXPECT_EQ(verifier_names(),
              (std::vector<std::string>{"shim_lock_verifier", "lockdown_verifier"}));

    EXPECT_EQ(open("/signed", LUMO_FILE_TYPE_LINUX_KERNEL), "verified_read");
    EXPECT_EQ(open("/signed", LUMO_FILE_TYPE_EFI_IMAGE), "verified_read");
    EXPECT_EQ(open("/unsigned", LUMO_FILE_TYPE_LINUX_KERNEL),
              "error: bad shim signature");
    EXPECT_EQ(lumo_errno, LUMO_ERR_BAD_SIGNATURE);
    // Nothing vouches for a plug-in, shim or not: verification is demanded and no verifier takes
    // it on, which is an access error and not a bad signature.
    EXPECT_EQ(open("/echo.mod", LUMO_FILE_TYPE_MODULE), refused_module);
    EXPECT_EQ(lumo_errno, LUMO_ERR_ACCESS_DENIED);
    expect_unchecked_kinds_pass();

    // Plug-in files go through the same check.
    EXPECT_EQ(lumo_dl_load_file("(mem0)/echo.mod"), nullptr);
    EXPECT_STREQ(lumo_errmsg, refused_module + 7);

    // Changing the variables changes nothing.
    lumo_env_unset("lockdown");
    // The enforced state is kept apart from the variable, which only reports it, so unsetting the
    // variable leaves the refusals in force.
    EXPECT_EQ(lumo_is_lockdown(), 1);
    EXPECT_EQ(open("/echo.mod", LUMO_FILE_TYPE_MODULE), refused_module);
    // Refused opens must close the underlying file as well, or the two counts would differ.
    EXPECT_EQ(memfs.opens, memfs.closes);
  }));
}

TEST_F(Lockdown, EnforcingTwiceKeepsOneVerifier) {
  EXPECT_TRUE(run_in_child([&] {
    start({true, true, false});
    // Start-up has already enforced lockdown once, so these calls are the second and third.
    lumo_lockdown();
    lumo_lockdown();
    unsigned lockdown_records = 0, walked = 0;
    // Linking a record into the list twice could make it point back to itself. The bound of 16
    // ends such a walk, and the check on walked then fails instead of the test hanging.
    for (lumo_file_verifier *v = lumo_file_verifiers; v && walked < 16;
         v = v->next, walked++)
      if (lumo_strcmp(v->name, "lockdown_verifier") == 0)
        lockdown_records++;
    EXPECT_LT(walked, 16u);
    EXPECT_EQ(lockdown_records, 1u);
  }));
}

TEST_F(Lockdown, CommandsRegisteredAsDangerousAreRefused) {
  EXPECT_TRUE(run_in_child([&] {
    start({true, true, false});
    lumo_command_t cmd = lumo_register_command_lockdown("badram", dangerous, "", "");
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(run(cmd), LUMO_ERR_ACCESS_DENIED);
    EXPECT_STREQ(lumo_errmsg,
                 "badram: the command is not allowed when lockdown is enforced");
    lumo_optcall_t oc =
        lumo_register_optcall_lockdown("cutmem", dangerous_optcall, 0, "", "", nullptr);
    ASSERT_NE(oc, nullptr);
    EXPECT_EQ(run(oc->cmd), LUMO_ERR_ACCESS_DENIED);
    EXPECT_STREQ(lumo_errmsg,
                 "cutmem: the command is not allowed when lockdown is enforced");
    // Same handler, ordinary registration: it still runs under lockdown, so the refusal depends on
    // how a command is registered.
    lumo_command_t plain = lumo_register_command_prio("plain", dangerous, "", "", 0);
    EXPECT_EQ(run(plain), LUMO_ERR_NONE);
    lumo_unregister_optcall(oc);
  }));
}

TEST_F(Lockdown, WithoutAShimKernelsCannotBeChecked) {
  EXPECT_TRUE(run_in_child([&] {
    start({true, false, false});
    EXPECT_EQ(verifier_names(),
              (std::vector<std::string>{"shim_lock_verifier", "lockdown_verifier"}));
    EXPECT_STREQ(lumo_env_get("shim_lock"), "y");
    // Even the signed kernel is refused, because the verifier is registered but has no protocol to
    // ask. The error is ACCESS_DENIED here, against BAD_SIGNATURE for a kernel the shim rejects.
    EXPECT_EQ(open("/signed", LUMO_FILE_TYPE_LINUX_KERNEL),
              "error: shim_lock protocol not found");
    EXPECT_EQ(lumo_errno, LUMO_ERR_ACCESS_DENIED);
    expect_unchecked_kinds_pass();
  }));
}

TEST_F(Lockdown, TheImageCanDoWithoutTheShimWhenThereIsNone) {
  EXPECT_TRUE(run_in_child([&] {
    start({true, false, true});
    EXPECT_EQ(lumo_is_lockdown(), 1);
    EXPECT_EQ(verifier_names(), (std::vector<std::string>{"lockdown_verifier"}));
    EXPECT_EQ(lumo_env_get("shim_lock"), nullptr);
    // Leaving out the shim verifier does not let kernels through: lockdown still demands
    // verification and nobody is left to provide it.
    EXPECT_EQ(open("/unsigned", LUMO_FILE_TYPE_LINUX_KERNEL), refused_kernel);
    EXPECT_EQ(open("/echo.mod", LUMO_FILE_TYPE_MODULE), refused_module);
    expect_unchecked_kinds_pass();
  }));
  // With a shim present the entry does not matter.
  EXPECT_TRUE(run_in_child([&] {
    start({true, true, true});
    EXPECT_EQ(verifier_names(),
              (std::vector<std::string>{"shim_lock_verifier", "lockdown_verifier"}));
    EXPECT_EQ(open("/signed", LUMO_FILE_TYPE_LINUX_KERNEL), "verified_read");
  }));
}

TEST_F(Lockdown, WithSecureBootOffNothingChanges) {
  // A shim alone must not bring in any verifier, so both values are tried, each in a child of its
  // own.
  for (bool shim : {false, true}) {
    EXPECT_TRUE(run_in_child([&] {
      start({false, shim, false});
      EXPECT_EQ(lumo_is_lockdown(), 0);
      EXPECT_TRUE(verifier_names().empty());
      EXPECT_EQ(lumo_env_get("lockdown"), nullptr);
      EXPECT_EQ(lumo_env_get("shim_lock"), nullptr);
      EXPECT_EQ(open("/unsigned", LUMO_FILE_TYPE_LINUX_KERNEL), "memfs");
      EXPECT_EQ(open("/echo.mod", LUMO_FILE_TYPE_MODULE), "memfs");
      expect_unchecked_kinds_pass();
      // Registered through the same call as under lockdown, but now the command reaches its
      // handler and succeeds.
      lumo_command_t cmd = lumo_register_command_lockdown("badram", dangerous, "", "");
      EXPECT_EQ(run(cmd), LUMO_ERR_NONE);
    })) << "shim "
        << shim;
  }
}

} // namespace
