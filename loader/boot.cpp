// The loader core: holds the loaded image's boot and unload functions, the
// preboot hooks in decreasing priority, and the boot command.
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/loader.h>
#include <lumo/mm.h>

// Carries a boot attempt from the command to the image and back. A loader installs its functions
// with lumo_loader_set, which first unloads what was there. lumo_loader_boot then shuts the
// machine down, walks the hooks from head to tail, calls the boot function and, should that
// return, undoes the hooks from tail to head. The list is doubly linked so that the walk back and
// a removal from the middle need no search.
struct lumo_preboot {
  lumo_loader_preboot_fn preboot;
  lumo_loader_restore_fn restore;
  uint32_t priority;
  struct lumo_preboot *next;
  struct lumo_preboot *prev;
};

namespace {

struct loader_state {
  int loaded;
  lumo_loader_boot_fn boot;
  lumo_loader_unload_fn unload;
  unsigned flags;
};

constinit loader_state image = {};
constinit lumo_preboot *hooks_head = nullptr;
constinit lumo_preboot *hooks_tail = nullptr;
constinit lumo_command_t cmd_boot = nullptr;

void unload_current() {
  if (image.loaded && image.unload)
    image.unload();
}

// Runs the restore functions from `from` back to the head; the first
// failure replaces a zero result.
lumo_err_t restore_back(lumo_preboot *from, lumo_err_t result) {
  for (lumo_preboot *p = from; p; p = p->prev) {
    if (!p->restore)
      continue;
    // A failure does not stop the walk, so the remaining hooks are still undone.
    lumo_err_t err = p->restore();
    if (result == LUMO_ERR_NONE)
      result = err;
  }
  return result;
}

lumo_err_t cmd_boot_fn(lumo_command *, int, char **) { return lumo_loader_boot(); }

} // namespace

LUMO_EXTERN_C LUMO_EXPORT void
lumo_loader_set(lumo_loader_boot_fn boot, lumo_loader_unload_fn unload, unsigned flags) {
  unload_current();
  image.boot = boot;
  image.unload = unload;
  image.flags = flags;
  image.loaded = 1;
}

LUMO_EXTERN_C LUMO_EXPORT void lumo_loader_unset(void) {
  unload_current();
  image.boot = nullptr;
  image.unload = nullptr;
  image.loaded = 0;
}

LUMO_EXTERN_C LUMO_EXPORT int lumo_loader_is_loaded(void) { return image.loaded; }

LUMO_EXTERN_C LUMO_EXPORT lumo_err_t lumo_loader_boot(void) {
  if (!image.loaded)
    return lumo_error(LUMO_ERR_NO_KERNEL, "you need to load the kernel first");

  lumo_machine_fini(static_cast<int>(image.flags));

  // A hook without a preboot function is passed over here, but its restore function still runs on
  // the way back.
  for (lumo_preboot *p = hooks_head; p; p = p->next) {
    if (!p->preboot)
      continue;
    lumo_err_t err = p->preboot(image.flags);
    if (err != LUMO_ERR_NONE) {
      // The failing hook did nothing to undo; those before it did.
      restore_back(p->prev, err);
      return err;
    }
  }

  // A boot function may clear `image` itself, as the chainloader does through lumo_loader_unset,
  // so nothing after this call reads it.
  lumo_err_t result = image.boot();
  return restore_back(hooks_tail, result);
}

LUMO_EXTERN_C LUMO_EXPORT lumo_preboot_t lumo_loader_register_preboot_hook(
    lumo_loader_preboot_fn preboot, lumo_loader_restore_fn restore, uint32_t priority) {
  if (!preboot && !restore)
    return nullptr;
  auto *hook = static_cast<lumo_preboot *>(lumo_malloc(sizeof(lumo_preboot)));
  if (!hook)
    return nullptr;
  hook->preboot = preboot;
  hook->restore = restore;
  hook->priority = priority;

  lumo_preboot *at = hooks_head;
  while (at && at->priority > priority)
    at = at->next;
  hook->next = at;
  hook->prev = at ? at->prev : hooks_tail;
  if (hook->prev)
    hook->prev->next = hook;
  else
    hooks_head = hook;
  if (at)
    at->prev = hook;
  else
    hooks_tail = hook;
  return hook;
}

LUMO_EXTERN_C LUMO_EXPORT void lumo_loader_unregister_preboot_hook(lumo_preboot_t hook) {
  if (!hook)
    return;
  if (hook->prev)
    hook->prev->next = hook->next;
  else
    hooks_head = hook->next;
  if (hook->next)
    hook->next->prev = hook->prev;
  else
    hooks_tail = hook->prev;
  lumo_free(hook);
}

LUMO_MOD_INIT(boot) {
  cmd_boot =
      lumo_register_command_prio("boot", cmd_boot_fn, "", "Boot an operating system.", 0);
}

LUMO_MOD_FINI(boot) {
  if (cmd_boot)
    lumo_unregister_command(cmd_boot);
  cmd_boot = nullptr;
  // Unregistering the head moves hooks_head on, which is what ends this loop.
  while (hooks_head)
    lumo_loader_unregister_preboot_hook(hooks_head);
}
