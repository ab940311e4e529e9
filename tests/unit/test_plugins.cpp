// The real plug-ins of the target build, loaded into this process the way
// start-up loads them from the image, and run.
#include <gtest/gtest.h>

#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/dl_symbol.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/parser.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/env_scope.h"
#include "support/output_capture.h"

namespace {

std::vector<uint8_t> module_file(const std::string &name) {
  std::ifstream in(std::string(LUMO_BUILD_DIR) + "/i386-efi/" + name + ".mod",
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

lumo_dl_t load(const std::string &name) {
  std::vector<uint8_t> image = module_file(name);
  EXPECT_FALSE(image.empty()) << name;
  return lumo_dl_load_core(image.data(), lumo_size_t(image.size()));
}

void run(const char *line) {
  // The line runner takes a writable char pointer, so the literal is duplicated, and the copy is
  // freed once the line has run.
  char *copy = lumo_strdup(line);
  lumo_rescue_execute_line(copy, nullptr, nullptr);
  lumo_free(copy);
}

// Unloading is refused while something still refers to the module, as the test shows for optcall,
// so the count is brought down to zero first.
void drop(lumo_dl_t mod) {
  while (mod->ref_count > 0)
    lumo_dl_unref(mod);
  EXPECT_EQ(lumo_dl_unload(mod), 1) << mod->name;
}

TEST(Plugins, EchoRunsOnTopOfOptcallAndUnloadsCleanly) {
  // Keeps the exported symbols from being registered twice when the test is repeated in one
  // process.
  static bool exported;
  if (!exported)
    lumo_register_exported_symbols();
  exported = true;
  EnvScope env;
  OutputCapture out;
  lumo_dl_t echo_first = load("echo"); // its dependency is not loaded yet
  EXPECT_EQ(echo_first, nullptr);
  EXPECT_STREQ(lumo_errmsg, "variable `prefix' isn't set");
  lumo_errno = 0;

  lumo_dl_t optcall = load("optcall");
  ASSERT_NE(optcall, nullptr) << lumo_errmsg;
  lumo_dl_t echo = load("echo");
  ASSERT_NE(echo, nullptr) << lumo_errmsg;
  // One reference is the module's own and one is held for echo; dropping echo later brings the
  // count back to 1.
  EXPECT_EQ(optcall->ref_count, 2);
  lumo_command_t cmd = lumo_command_find("echo");
  ASSERT_NE(cmd, nullptr);
  EXPECT_TRUE(cmd->flags & LUMO_COMMAND_FLAG_OPTIONS);

  run("echo -e 'a\\tb'");
  run("echo -n one two");
  run("echo -x");
  // -n leaves out the newline, so the output of the third command follows "two" directly. -x is
  // not taken as an option and is printed as text.
  EXPECT_EQ(out.text(), "a\tb\none two-x\n");
  out.text().clear();
  run("echo --help");
  EXPECT_EQ(
      out.text().rfind("Usage: echo [-e|-n] STRING\nDisplay a line of text.\n\n", 0), 0u)
      << out.text();

  EXPECT_EQ(lumo_dl_unload(optcall), 0); // echo still needs it
  drop(echo);
  EXPECT_EQ(lumo_command_find("echo"), nullptr);
  // Another module may define the same name, so a hit is accepted as long as its owner is not
  // echo. Only the pointer value is compared.
  EXPECT_EQ(lumo_dl_resolve_symbol("lumo_mod_init") == nullptr ||
                lumo_dl_resolve_symbol("lumo_mod_init")->mod != echo,
            true);
  EXPECT_EQ(optcall->ref_count, 1);
  drop(optcall);
  EXPECT_EQ(lumo_dl_resolve_symbol("lumo_register_optcall"), nullptr);
}

} // namespace
