// The loader core: the one operating-system image that is loaded now, the
// boot command that starts it, and the hooks that run just before.
#ifndef LUMO_LOADER_H
#define LUMO_LOADER_H 1

#include <lumo/types.h>

LUMO_BEGIN_DECLS

// Starts the image; returns only when starting failed or the image came
// back.
typedef lumo_err_t (*lumo_loader_boot_fn)(void);
// Releases the image's memory and state.
typedef lumo_err_t (*lumo_loader_unload_fn)(void);
typedef lumo_err_t (*lumo_loader_preboot_fn)(unsigned flags);
typedef lumo_err_t (*lumo_loader_restore_fn)(void);

// A registered preboot hook; the handle is the record itself.
struct lumo_preboot;
typedef struct lumo_preboot *lumo_preboot_t;

// Unloads the image loaded before (when it has an unload function), then
// keeps the new one.  flags go to lumo_machine_fini and to every preboot
// hook.
void lumo_loader_set(lumo_loader_boot_fn boot, lumo_loader_unload_fn unload,
                     unsigned flags);
void lumo_loader_unset(void);
int lumo_loader_is_loaded(void);
lumo_err_t lumo_loader_boot(void);

// Higher priorities run earlier; among equal ones the newest first.  None
// when both functions are missing or memory is short.
lumo_preboot_t lumo_loader_register_preboot_hook(lumo_loader_preboot_fn preboot,
                                                 lumo_loader_restore_fn restore,
                                                 uint32_t priority);
void lumo_loader_unregister_preboot_hook(lumo_preboot_t hook);

struct lumo_file;

// The progress line of a long read: from begin to end, once FILE has been
// read for more than a second, one line on every active output rewritten
// in place ("NAME: R of T MiB, S MiB/s"), ended by a newline at the end.
// Nothing is shown when QUIET is non-zero or the variable load_progress is
// "0".  Only one file is watched at a time; begin ends the watch before.
void lumo_loader_progress_begin(struct lumo_file *file, int quiet);
void lumo_loader_progress_end(void);

LUMO_END_DECLS

#ifdef __cplusplus
namespace lumo {

// Watches a file's reads while in scope.
class load_progress {
public:
  load_progress(struct lumo_file *file, int quiet) {
    lumo_loader_progress_begin(file, quiet);
  }
  ~load_progress() { lumo_loader_progress_end(); }
  load_progress(const load_progress &) = delete;
  load_progress &operator=(const load_progress &) = delete;
};

} // namespace lumo
#endif

#endif
