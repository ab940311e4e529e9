// The commands that leave the loader, reboot, halt, fwsetup and exit, run
// against the fake firmware until it ends the run the way each asks.
#include "support/firmware.h"
#include "support/output_capture.h"

#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/term.h>

#include <cstring>
#include <string>
#include <vector>

// Checks that the commands for restarting, switching off, entering the firmware setup and exiting
// hand control to the fake firmware in the right way. The fixture registers the four modules, and
// run() looks a command up and calls it inside lumo_host_run. That yields a description of how the
// run ended, or null if the command returned, in which case its error code is in result. The setup
// tests also compare the firmware variables before and after.
LUMO_EXTERN_C void lumo_mod_init_restart(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_restart(void);
LUMO_EXTERN_C void lumo_mod_init_switchoff(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_switchoff(void);
LUMO_EXTERN_C void lumo_mod_init_fwui(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_fwui(void);
LUMO_EXTERN_C void lumo_mod_init_fwreturn(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_fwreturn(void);

namespace {

const efi_guid_t global_variable = EFI_GLOBAL_VARIABLE_GUID;
constexpr uint32_t nv_bs_rt = EFI_VARIABLE_NON_VOLATILE |
                              EFI_VARIABLE_BOOTSERVICE_ACCESS |
                              EFI_VARIABLE_RUNTIME_ACCESS;

// The little-endian 8 bytes of a 64-bit variable: word(0x4) is 04 followed by seven zero bytes.
std::vector<uint8_t> word(uint64_t value) {
  std::vector<uint8_t> bytes(8);
  for (size_t i = 0; i < bytes.size(); i++)
    bytes[i] = uint8_t(value >> (8 * i));
  return bytes;
}

// Walks the active outputs, so it tells whether the console output is still linked in after a
// command has ended the run.
bool console_registered() {
  for (lumo_term_output_t t = lumo_term_outputs; t; t = t->next)
    if (std::strcmp(t->name, "console") == 0)
      return true;
  return false;
}

class Leaving : public FirmwareTest {
protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    lumo_mod_init_restart(nullptr);
    lumo_mod_init_switchoff(nullptr);
    lumo_mod_init_fwui(nullptr);
    lumo_mod_init_fwreturn(nullptr);
  }
  void TearDown() override {
    lumo_mod_fini_restart();
    lumo_mod_fini_switchoff();
    lumo_mod_fini_fwui();
    lumo_mod_fini_fwreturn();
    lumo_errno = LUMO_ERR_NONE;
  }

  // Runs the command named by the first word inside a firmware run.  The
  // words are made before the run: a run that ends skips the destructors
  // of what the body holds.
  std::unique_ptr<lumo_host_end> run(std::vector<std::string> words) {
    // words[0] only selects the command and is not passed on. {"reboot", "now"} gives argc 1 and
    // the arguments "now" and a null terminator.
    lumo_command_t cmd = lumo_command_find(words[0].c_str());
    EXPECT_NE(cmd, nullptr) << words[0];
    std::vector<char *> argv;
    for (size_t i = 1; i < words.size(); i++)
      argv.push_back(words[i].data());
    argv.push_back(nullptr);
    lumo_errno = LUMO_ERR_NONE;
    // A run that ends inside the command never reaches the assignment in the lambda, so result
    // then keeps this value and not that of an earlier run.
    result = LUMO_ERR_NONE;
    const int argc = int(words.size()) - 1;
    char **args = argv.data();
    return lumo_host_run([&] { result = cmd->func(cmd, argc, args); });
  }

  lumo_err_t result = LUMO_ERR_NONE;
};

TEST_F(Leaving, EachCommandEndsTheRunAsItAsksTheFirmwareAfterTheMachinesCleanUp) {
  const struct {
    const char *command;
    lumo_host_end_kind kind;
    uint32_t reset_type;
    bool into_setup;
  } cases[] = {
      {"reboot", lumo_host_end_kind::reset, EFI_RESET_COLD, false},
      {"halt", lumo_host_end_kind::reset, EFI_RESET_SHUTDOWN, false},
      {"fwsetup", lumo_host_end_kind::reset, EFI_RESET_COLD, true},
      {"exit", lumo_host_end_kind::exit, 0, false},
  };
  for (const auto &c : cases) {
    Boot();
    // Registers the console output first; otherwise the check that it is gone would pass without
    // any clean-up.
    lumo_console_init();
    auto end = run({c.command});
    // Has to be fatal, because end is null when the command returned and is dereferenced below.
    ASSERT_TRUE(end) << c.command << " returned " << result;
    EXPECT_EQ(end->kind, c.kind) << c.command;
    EXPECT_EQ(end->status, EFI_SUCCESS) << c.command;
    EXPECT_EQ(end->reset_type, c.reset_type) << c.command;
    EXPECT_EQ(end->into_setup, c.into_setup) << c.command;
    EXPECT_FALSE(console_registered()) << c.command;
  }
}

TEST_F(Leaving, FwsetupAddsItsBitToWhatOsIndicationsAlreadyAsks) {
  // Requests already present must survive: 0x4 becomes 0x4 with the setup bit added, and a bit
  // already set stays as it is. The three-byte value is not merged, so its 0x4 is lost.
  const struct {
    std::vector<uint8_t> before; // empty: no such variable
    uint64_t after;
  } cases[] = {
      {{}, EFI_OS_INDICATIONS_BOOT_TO_FW_UI},
      {word(0x4), 0x4 | EFI_OS_INDICATIONS_BOOT_TO_FW_UI},
      {word(EFI_OS_INDICATIONS_BOOT_TO_FW_UI), EFI_OS_INDICATIONS_BOOT_TO_FW_UI},
      {{0x4, 0, 0}, EFI_OS_INDICATIONS_BOOT_TO_FW_UI}, // not a 64-bit word: replaced
  };
  for (const auto &c : cases) {
    Boot();
    if (!c.before.empty())
      lumo_host_plant_variable("OsIndications", global_variable, nv_bs_rt, c.before);
    auto end = run({"fwsetup"});
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->into_setup);
    std::vector<uint8_t> stored;
    uint32_t attributes = 0;
    ASSERT_TRUE(
        lumo_host_read_variable("OsIndications", global_variable, &stored, &attributes));
    EXPECT_EQ(stored, word(c.after));
    // The attributes are expected to be the same three whether the variable was created or
    // rewritten.
    EXPECT_EQ(attributes, nv_bs_rt);
  }
}

TEST_F(Leaving, FwsetupRefusesWhereTheFirmwareDoesNotOfferItsSetup) {
  // The setup bit must be set in a variable of exactly 8 bytes. The last case sets the bit but has
  // the wrong size, so it counts as no offer.
  const struct {
    uint64_t published; // 0: no OsIndicationsSupported
    std::vector<uint8_t> planted;
  } cases[] = {
      {0, {}},
      {0x2, {}},                               // another request, not this one
      {0, {EFI_OS_INDICATIONS_BOOT_TO_FW_UI}}, // one byte, not a 64-bit word
  };
  for (const auto &c : cases) {
    // Set before Boot so that this start of the firmware publishes it; the malformed variable is
    // planted afterwards.
    config.os_indications_supported = c.published;
    Boot();
    // Attributes 6 are boot service and runtime access, without the non-volatile bit.
    if (!c.planted.empty())
      lumo_host_plant_variable("OsIndicationsSupported", global_variable, 6, c.planted);
    auto end = run({"fwsetup"});
    EXPECT_FALSE(end) << c.published;
    EXPECT_EQ(result, LUMO_ERR_INVALID_COMMAND);
    EXPECT_STREQ(lumo_errmsg, "this firmware does not offer to start into its setup");
    // The refusal must come before any write, so OsIndications may not exist afterwards. The null
    // pointers ask only whether it does.
    EXPECT_FALSE(
        lumo_host_read_variable("OsIndications", global_variable, nullptr, nullptr));
  }
}

TEST_F(Leaving, ArgumentsAreRefusedAndHelpLeavesNothing) {
  for (const char *command : {"reboot", "halt", "fwsetup", "exit"}) {
    // A plain word and an unknown option are both refused, and a null end shows that the command
    // returned instead of leaving.
    for (const char *extra : {"now", "-f"}) {
      EXPECT_FALSE(run({command, extra})) << command << " " << extra;
      EXPECT_EQ(result, LUMO_ERR_BAD_ARGUMENT) << command << " " << extra;
    }
    // Created after the refused runs and anew for each command, so the captured text starts with
    // this command's help.
    OutputCapture out;
    EXPECT_FALSE(run({command, "--help"})) << command;
    EXPECT_EQ(result, LUMO_ERR_NONE) << command;
    // rfind with position 0 matches only at the start, which makes this a prefix test; the options
    // listed after the usage line are not compared.
    EXPECT_EQ(out.text().rfind("Usage: " + std::string(command) + " \n", 0), 0u)
        << out.text();
    EXPECT_FALSE(
        lumo_host_read_variable("OsIndications", global_variable, nullptr, nullptr));
  }
}

} // namespace
