/*
 * Runs the loader core and its boot command against fake images and preboot hooks that do nothing
 * but write their step to one shared log. A test registers hooks, sets an image, boots, and
 * compares the log with the expected order of preboot, boot, restore and unload steps. Unlike a
 * real system, a fake image returns from its boot function, which makes the restore steps visible.
 * The log, the names and the results are static and outlive a test, so the fixture resets the log
 * and the results and removes hooks and image after each one.
 */
#include <gtest/gtest.h>

#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/loader.h>

#include <string>
#include <vector>

#include "support/env_scope.h"
#include "support/no_heap.h"

LUMO_EXTERN_C void lumo_mod_init_boot(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_boot(void);

namespace {

// What the hooks and images of a test did, in order.
std::vector<std::string> &events() {
  // One log for all template instances, created on first use.
  static std::vector<std::string> log;
  return log;
}

// The name must not be empty, since its last character is read. On failure the name becomes the
// error message, which lets a test tell which hook's error was kept.
lumo_err_t result_of(const std::string &name) {
  // A name ending in '!' fails.
  return name.back() == '!' ? lumo_error(LUMO_ERR_IO, "%s", name.c_str()) : LUMO_ERR_NONE;
}

// Hooks are registered as plain function pointers without a data argument. The number gives each
// hook its own functions and its own static names, so several can be registered at once and told
// apart in the log.
template <int N> struct hook {
  static std::string &name() {
    static std::string n;
    return n;
  }
  static std::string &restore_name() {
    static std::string n;
    return n;
  }
  static lumo_err_t preboot(unsigned flags) {
    events().push_back("pre " + name() + " " + std::to_string(flags));
    return result_of(name());
  }
  static lumo_err_t restore() {
    events().push_back("restore " + restore_name());
    return result_of(restore_name());
  }
};

// Works like the hooks: the number gives each image its own functions and result. With a result
// other than no error, boot raises that error; otherwise it returns as if the system had ended
// normally.
template <int N> struct os_image {
  static lumo_err_t &result() {
    static lumo_err_t r;
    return r;
  }
  static lumo_err_t boot() {
    events().push_back("boot " + std::to_string(N));
    return result() ? lumo_error(result(), "image %d came back", N) : LUMO_ERR_NONE;
  }
  static lumo_err_t unload() {
    events().push_back("unload " + std::to_string(N));
    return LUMO_ERR_NONE;
  }
};

class LoaderCore : public ::testing::Test {
protected:
  void SetUp() override {
    events().clear();
    // An earlier test may have left an error here, and it would make this test's boot fail.
    os_image<1>::result() = LUMO_ERR_NONE;
    os_image<2>::result() = LUMO_ERR_NONE;
    lumo_mod_init_boot(nullptr);
  }
  void TearDown() override {
    // The image goes first, then the hooks, then the command. The hook list is global, so a handle
    // left registered would run in the next test. An unload logged here is cleared by the next
    // SetUp.
    lumo_loader_unset();
    for (lumo_preboot_t h : handles)
      lumo_loader_unregister_preboot_hook(h);
    lumo_mod_fini_boot();
  }

  // The restore step takes the hook's name unless given its own, which lets a test fail one step
  // and not the other. Handles are kept in order of registration, not of priority.
  template <int N>
  void add_hook(const std::string &name, uint32_t priority,
                const std::string &restore_name = "") {
    hook<N>::name() = name;
    hook<N>::restore_name() = restore_name.empty() ? name : restore_name;
    lumo_preboot_t h =
        lumo_loader_register_preboot_hook(hook<N>::preboot, hook<N>::restore, priority);
    ASSERT_NE(h, nullptr);
    handles.push_back(h);
  }

  lumo_err_t boot_command() {
    lumo_command_t cmd = lumo_command_find("boot");
    char *argv[] = {nullptr};
    return cmd->func(cmd, 0, argv);
  }

  EnvScope env;
  std::vector<lumo_preboot_t> handles;
};

TEST_F(LoaderCore, BootCommandIsRegisteredAndRemoved) {
  lumo_command_t cmd = lumo_command_find("boot");
  ASSERT_NE(cmd, nullptr);
  EXPECT_STREQ(cmd->description, "Boot an operating system.");
  EXPECT_STREQ(cmd->summary, "");
  EXPECT_EQ(cmd->prio, LUMO_COMMAND_ACTIVE);
  // The plug-in is started again below, so that TearDown has a command to remove.
  lumo_mod_fini_boot();
  EXPECT_EQ(lumo_command_find("boot"), nullptr);
  lumo_mod_init_boot(nullptr);
}

TEST_F(LoaderCore, BootWithNothingLoadedFails) {
  EXPECT_EQ(lumo_loader_is_loaded(), 0);
  EXPECT_EQ(boot_command(), LUMO_ERR_NO_KERNEL);
  EXPECT_STREQ(lumo_errmsg, "you need to load the kernel first");
  EXPECT_TRUE(events().empty());
}

// Higher priorities run first, and among equals the one registered last, so second300 precedes
// first300. Restoring goes exactly the other way.
TEST_F(LoaderCore, HooksRunByPriorityAndRestoreInReverse) {
  add_hook<1>("first300", 300);
  add_hook<2>("400", 400);
  add_hook<3>("second300", 300);
  lumo_loader_set(os_image<1>::boot, os_image<1>::unload, 0);
  os_image<1>::result() = LUMO_ERR_BAD_OS;
  EXPECT_EQ(boot_command(), LUMO_ERR_BAD_OS);
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "pre 400 0", "pre second300 0", "pre first300 0", "boot 1",
                          "restore first300", "restore second300", "restore 400"}));
}

// The failing hook is not restored itself, the later hook c and the image never run, and the image
// stays loaded.
TEST_F(LoaderCore, FailingPrebootRestoresOnlyTheHooksBeforeIt) {
  add_hook<1>("a", 30);
  add_hook<2>("b!", 20);
  add_hook<3>("c", 10);
  lumo_loader_set(os_image<1>::boot, os_image<1>::unload, 0);
  EXPECT_EQ(lumo_loader_boot(), LUMO_ERR_IO);
  EXPECT_STREQ(lumo_errmsg, "b!");
  EXPECT_EQ(events(), (std::vector<std::string>{"pre a 0", "pre b! 0", "restore a"}));
  EXPECT_EQ(lumo_loader_is_loaded(), 1);
}

// Both restores run although the first one fails, and only the first error is returned.
TEST_F(LoaderCore, FirstRestoreErrorReplacesASuccessfulBoot) {
  add_hook<1>("high", 20, "high!");
  add_hook<2>("low", 10, "low!");
  lumo_loader_set(os_image<1>::boot, os_image<1>::unload, 0);
  // Restores run lowest priority first: its error is the one kept.
  EXPECT_EQ(lumo_loader_boot(), LUMO_ERR_IO);
  EXPECT_EQ(events().back(), "restore high!");
  EXPECT_EQ(events()[events().size() - 2], "restore low!");

  events().clear();
  // When the boot itself fails, its error wins over those of the restores.
  os_image<1>::result() = LUMO_ERR_BAD_OS;
  EXPECT_EQ(lumo_loader_boot(), LUMO_ERR_BAD_OS);
}

TEST_F(LoaderCore, HooksMissingAFunctionAreSkippedAtThatStep) {
  lumo_preboot_t only_restore =
      lumo_loader_register_preboot_hook(nullptr, hook<1>::restore, 5);
  ASSERT_NE(only_restore, nullptr);
  handles.push_back(only_restore);
  hook<1>::restore_name() = "r";
  lumo_preboot_t only_preboot =
      lumo_loader_register_preboot_hook(hook<2>::preboot, nullptr, 5);
  ASSERT_NE(only_preboot, nullptr);
  handles.push_back(only_preboot);
  hook<2>::name() = "p";
  // A hook with neither function is refused.
  EXPECT_EQ(lumo_loader_register_preboot_hook(nullptr, nullptr, 5), nullptr);

  lumo_loader_set(os_image<1>::boot, nullptr, 0);
  EXPECT_EQ(lumo_loader_boot(), LUMO_ERR_NONE);
  EXPECT_EQ(events(), (std::vector<std::string>{"pre p 0", "boot 1", "restore r"}));
}

TEST_F(LoaderCore, UnregisteredHookNoLongerRuns) {
  add_hook<1>("a", 1);
  add_hook<2>("b", 2);
  add_hook<3>("c", 3);
  lumo_loader_unregister_preboot_hook(handles[1]);
  // TearDown unregisters what is left in the vector, so the handle just released has to leave it.
  handles.erase(handles.begin() + 1);
  lumo_loader_set(os_image<1>::boot, nullptr, 0);
  EXPECT_EQ(lumo_loader_boot(), LUMO_ERR_NONE);
  EXPECT_EQ(events(), (std::vector<std::string>{"pre c 0", "pre a 0", "boot 1",
                                                "restore a", "restore c"}));
}

TEST_F(LoaderCore, FlagsReachEveryHook) {
  add_hook<1>("a", 1);
  lumo_loader_set(os_image<1>::boot, nullptr, 6);
  EXPECT_EQ(lumo_loader_boot(), LUMO_ERR_NONE);
  EXPECT_EQ(events().front(), "pre a 6");
}

TEST_F(LoaderCore, RegisteringWithoutMemoryGivesNoHandle) {
  NoHeap no_heap;
  EXPECT_EQ(lumo_loader_register_preboot_hook(hook<1>::preboot, hook<1>::restore, 1),
            nullptr);
}

// Setting a second image unloads the first at once. A boot that returns keeps the image loaded;
// the first unset unloads it, and the second finds nothing to do.
TEST_F(LoaderCore, SecondImageUnloadsTheFirstOnce) {
  lumo_loader_set(os_image<1>::boot, os_image<1>::unload, 0);
  lumo_loader_set(os_image<2>::boot, os_image<2>::unload, 0);
  EXPECT_EQ(events(), (std::vector<std::string>{"unload 1"}));
  EXPECT_EQ(lumo_loader_boot(), LUMO_ERR_NONE);
  lumo_loader_unset();
  lumo_loader_unset();
  EXPECT_EQ(events(), (std::vector<std::string>{"unload 1", "boot 2", "unload 2"}));
  EXPECT_EQ(lumo_loader_is_loaded(), 0);
  EXPECT_EQ(lumo_loader_boot(), LUMO_ERR_NO_KERNEL);
}

// A failed boot neither unloads nor forgets the image, so the command works again without loading
// anew.
TEST_F(LoaderCore, FailedBootCanBeRetried) {
  lumo_loader_set(os_image<1>::boot, os_image<1>::unload, 0);
  os_image<1>::result() = LUMO_ERR_BAD_OS;
  EXPECT_EQ(boot_command(), LUMO_ERR_BAD_OS);
  EXPECT_EQ(boot_command(), LUMO_ERR_BAD_OS);
  EXPECT_EQ(events(), (std::vector<std::string>{"boot 1", "boot 1"}));
  EXPECT_EQ(lumo_loader_is_loaded(), 1);
}

} // namespace
