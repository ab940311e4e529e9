/*
 * Checks the global error state with its stack, the filter for debug messages, and the fatal exit.
 * The error tests share a fixture that empties the state before and after each one, because a
 * leftover error would show up in the next test's output. Printed text is compared through
 * OutputCapture, except for the fatal exit: that ends the process, so it runs in a child whose
 * stderr and exit status are examined.
 */
#include "support/env_scope.h"
#include "support/output_capture.h"

#include <gtest/gtest.h>
#include <lumo/efi/efi.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/term.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Compares by content and returns literals, which stay valid after the local string is gone. Texts
// it does not know come back unchanged.
const char *translate_to_test(const char *text) {
  std::string s(text);
  if (s == "error: %s.\n")
    return "erreur : %s.\n";
  if (s == "bad %s")
    return "mauvais %s";
  return text;
}

// Leaves no pending error, stacked error or overflow flag behind.
class Err : public ::testing::Test {
protected:
  void SetUp() override { drain(); }
  void TearDown() override { drain(); }

  // One print call empties the pending error, the stack and the overflow flag together; the
  // capture keeps its output out of the test log.
  static void drain() {
    OutputCapture quiet;
    lumo_print_error();
  }
};

} // namespace

TEST_F(Err, ErrorRecordsCodeAndFormattedMessage) {
  EXPECT_EQ(lumo_error(LUMO_ERR_FILE_NOT_FOUND, "no such device: %s", "hd9"),
            LUMO_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(lumo_errno, LUMO_ERR_FILE_NOT_FOUND);
  EXPECT_STREQ(lumo_errmsg, "no such device: hd9");

  // The old message may be an argument of the new one.
  lumo_error(LUMO_ERR_BAD_FS, "cannot mount: %s", lumo_errmsg);
  EXPECT_EQ(lumo_errno, LUMO_ERR_BAD_FS);
  EXPECT_STREQ(lumo_errmsg, "cannot mount: no such device: hd9");
}

TEST_F(Err, LongMessagesAreCutTo255Bytes) {
  std::string long_text(400, 'm');
  lumo_error(LUMO_ERR_BAD_ARGUMENT, "%s", long_text.c_str());
  EXPECT_EQ(lumo_errno, LUMO_ERR_BAD_ARGUMENT);
  EXPECT_EQ(std::string(lumo_errmsg), std::string(255, 'm'));
}

TEST_F(Err, ErrorFormatsAreTranslated) {
  // The message is translated when the error is raised and the frame around it when it is printed,
  // so the replacement stays in place over both steps. It is put back before the checks.
  lumo_lingua_fn saved = lumo_lingua;
  lumo_lingua = translate_to_test;
  lumo_error(LUMO_ERR_BAD_ARGUMENT, "bad %s", "x");
  std::string msg = lumo_errmsg;
  OutputCapture out;
  lumo_print_error();
  lumo_lingua = saved;

  EXPECT_EQ(msg, "mauvais x");
  EXPECT_EQ(out.text(), "erreur : mauvais x.\n");
}

TEST_F(Err, PushParksAndPopRestores) {
  lumo_error(LUMO_ERR_IO, "first");
  lumo_error_push();
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);

  lumo_error(LUMO_ERR_TIMEOUT, "second");
  EXPECT_EQ(lumo_error_pop(), 1);
  EXPECT_EQ(lumo_errno, LUMO_ERR_IO);
  EXPECT_STREQ(lumo_errmsg, "first");

  // With nothing left to restore, pop returns 0 and also clears the error that the first pop
  // brought back.
  EXPECT_EQ(lumo_error_pop(), 0);
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
}

TEST_F(Err, PrintErrorPrintsNewestFirstThenReportsOverflowOnce) {
  // The stack keeps ten errors: e0 to e9 are parked, while the eleventh push loses e10 and marks
  // the overflow.
  for (int i = 0; i < 11; i++) {
    lumo_error(LUMO_ERR_BAD_ARGUMENT + i, "e%d", i);
    lumo_error_push();
  }
  lumo_error(LUMO_ERR_MENU, "current");

  std::string want = "error: current.\n";
  for (int i = 9; i >= 0; i--)
    want += "error: e" + std::to_string(i) + ".\n";
  want += "assert: error stack overflow detected!\n";

  unsigned printed = lumo_err_printed_errors;
  {
    OutputCapture out;
    lumo_print_error();
    EXPECT_EQ(out.text(), want);
  }
  // The current error and the ten parked ones make 11; the overflow line is not counted.
  EXPECT_EQ(lumo_err_printed_errors - printed, 11U);
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
  EXPECT_EQ(lumo_error_pop(), 0);

  // A second print gives nothing, so the overflow mark was cleared along with the stack.
  OutputCapture again;
  lumo_print_error();
  EXPECT_EQ(again.text(), "");
  EXPECT_EQ(lumo_err_printed_errors - printed, 11U);
}

TEST_F(Err, PrintErrorSkipsEmptySlots) {
  lumo_error(LUMO_ERR_IO, "parked");
  lumo_error_push();
  lumo_error_push(); // nothing pending: parks an empty slot

  OutputCapture out;
  // The counter keeps running across tests, so only its difference is meaningful.
  unsigned printed = lumo_err_printed_errors;
  lumo_print_error();
  EXPECT_EQ(out.text(), "error: parked.\n");
  EXPECT_EQ(lumo_err_printed_errors - printed, 1U);
}

TEST(Debug, ConditionsFollowTheDebugVariable) {
  EnvScope env;
  struct Case {
    const char *debug;
    const char *condition;
    bool want;
  };
  // Conditions match whole words separated by commas or spaces: "disk,fs" enables "disk" but not
  // "efidisk". The word "all" enables every condition, wherever it stands in the list.
  const Case cases[] = {
      {nullptr, "disk", false}, {"disk,fs", "disk", true},
      {"disk,fs", "fs", true},  {"disk,fs", "efidisk", false},
      {"all", "efidisk", true}, {"net all", "video", true},
      {"tftp", "net", false},   {"", "disk", false},
  };
  for (const Case &c : cases) {
    if (c.debug) {
      ASSERT_EQ(lumo_env_set("debug", c.debug), LUMO_ERR_NONE);
    } else {
      lumo_env_unset("debug");
    }
    EXPECT_EQ(lumo_debug_enabled(c.condition) != 0, c.want)
        << (c.debug ? c.debug : "(unset)") << " / " << c.condition;
  }
}

TEST(Debug, DprintfPrefixesFileAndLine) {
  EnvScope env;
  OutputCapture out;
  lumo_env_set("debug", "fs");
  // Only the call whose condition is "fs" prints, and only while the variable is set, so one line
  // of the three appears.
  lumo_real_dprintf("kern/disk", 12, "disk", "hidden %d\n", 1);
  lumo_real_dprintf("fs/fat", 34, "fs", "shown %s\n", "yes");
  lumo_env_unset("debug");
  lumo_real_dprintf("fs/fat", 56, "fs", "hidden again\n");
  EXPECT_EQ(out.text(), "fs/fat:34: shown yes\n");
}

namespace {

// Differs from the 0 and 1 with which a test program normally ends, so this status shows that the
// firmware's exit was reached.
constexpr int FIRMWARE_EXIT_STATUS = 42;

efi_status_t EFIAPI firmware_exit(efi_handle_t, efi_status_t, efi_uintn_t,
                                  efi_char16_t *) {
  // _exit runs no exit handlers and flushes no streams. The output still arrives, because stderr
  // is not buffered.
  _exit(FIRMWARE_EXIT_STATUS);
}

void write_to_stderr(const char *s) { fputs(s, stderr); }

int getkey_to_stderr(lumo_term_input *) {
  fputs("<key>", stderr);
  return 'x';
}

// Runs in the death-test child: output goes to stderr, and the firmware's
// Exit ends the process with a known status.
void run_fatal(bool with_input) {
  // Static storage starts out zeroed, so every member not filled in below is null.
  static efi_boot_services boot_services;
  static efi_system_table system_table;
  static lumo_term_input input;
  boot_services.exit = firmware_exit;
  system_table.boot_services = &boot_services;
  lumo_efi_system_table = &system_table;
  lumo_xputs = write_to_stderr;
  input.getkey = getkey_to_stderr;
  // With no input there is no key to wait for, and the fatal path leaves at once without the
  // prompt.
  lumo_term_inputs = with_input ? &input : nullptr;
  lumo_fatal("boom %d", 7);
}

} // namespace

TEST(Fatal, PrintsAbortsAndLeavesThroughTheFirmware) {
  // This style starts the test binary again for the child. The global pointers that run_fatal
  // replaces are changed only there, not in the parent process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The closing $ ties the match to the end of the output, so a key prompt after "Aborted." would
  // fail this case.
  EXPECT_EXIT(run_fatal(false), ::testing::ExitedWithCode(FIRMWARE_EXIT_STATUS),
              "boom 7\nAborted\\.$");
  EXPECT_EXIT(run_fatal(true), ::testing::ExitedWithCode(FIRMWARE_EXIT_STATUS),
              "boom 7\nAborted\\. Press any key to exit\\.<key>$");
}
